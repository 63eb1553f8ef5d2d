// The interface IDs and FUnknown helpers that a host built on the bare VST3 SDK links, and the
// SDK's memory stream.
#include <pluginterfaces/base/coreiids.cpp>
#include <pluginterfaces/base/funknown.cpp>
#include <public.sdk/source/common/memorystream.cpp>
#include <public.sdk/source/vst/vstinitiids.cpp>
