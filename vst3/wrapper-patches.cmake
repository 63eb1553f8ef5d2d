# Every change the build makes to its copy of the framework's VST3 wrapper (vst3/CMakeLists.txt
# applies them in this order). Each one names the fault it mends, the anchor it is found by
# (text that must occur exactly once in the wrapper at that point, or the build stops) and the
# text that replaces the anchor. Most keep the wrapper's entry point under a new name and put a
# check in front of it; the checks are in vst3/Vst3HostCallGuard.h.
#
# harrowmere_wrapper_change(<fault> <anchor> <replacement>)

harrowmere_wrapper_change(
    "The checks are the project's own code."
    [==[#include <juce_audio_processors/format_types/juce_VST3Common.h>]==]
    [==[#include <juce_audio_processors/format_types/juce_VST3Common.h>
#include "Vst3HostCallGuard.h"]==])

#===============================================================================
# The factory.

harrowmere_wrapper_change(
    "getClassInfo read past the class table for an index past the class count."
    [==[tresult PLUGIN_API getClassInfo (Steinberg::int32 index, PClassInfo* info) override]==]
    [==[tresult PLUGIN_API getClassInfo (Steinberg::int32 index, PClassInfo* info) override
    {
        return harrowmere::vst3::isIndexBelow (index, countClasses()) ? getCheckedClassInfo (index, info) : kInvalidArgument;
    }

    tresult getCheckedClassInfo (Steinberg::int32 index, PClassInfo* info)]==])

harrowmere_wrapper_change(
    "getClassInfo2 read past the class table for an index past the class count."
    [==[tresult PLUGIN_API getClassInfo2 (Steinberg::int32 index, PClassInfo2* info) override]==]
    [==[tresult PLUGIN_API getClassInfo2 (Steinberg::int32 index, PClassInfo2* info) override
    {
        return harrowmere::vst3::isIndexBelow (index, countClasses()) ? getCheckedClassInfo2 (index, info) : kInvalidArgument;
    }

    tresult getCheckedClassInfo2 (Steinberg::int32 index, PClassInfo2* info)]==])

harrowmere_wrapper_change(
    "getClassInfoUnicode read past the class table for an index past the class count."
    [==[tresult PLUGIN_API getClassInfoUnicode (Steinberg::int32 index, PClassInfoW* info) override]==]
    [==[tresult PLUGIN_API getClassInfoUnicode (Steinberg::int32 index, PClassInfoW* info) override
    {
        return harrowmere::vst3::isIndexBelow (index, countClasses()) ? getCheckedClassInfoUnicode (index, info) : kInvalidArgument;
    }

    tresult getCheckedClassInfoUnicode (Steinberg::int32 index, PClassInfoW* info)]==])

#===============================================================================
# The component.

harrowmere_wrapper_change(
    "process cleared its scratch channels past their end for a block longer than the maximum, cleared a negative length, and read through null bus arrays and channels; a data event with no bytes was read."
    [==[tresult PLUGIN_API process (Vst::ProcessData& data) override]==]
    [==[tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        const auto isBusActive = [this] (bool isInput, Steinberg::int32 index)
        {
            return (isInput ? bufferMapper.getRequestedLayoutForInputBus ((size_t) index)
                            : bufferMapper.getRequestedLayoutForOutputBus ((size_t) index)) != AudioChannelSet::disabled();
        };

        return harrowmere::vst3::process (data, processSetup, isBusActive, [this] (Vst::ProcessData& block) { return processCheckedBlock (block); });
    }

    tresult processCheckedBlock (Vst::ProcessData& data)]==])

harrowmere_wrapper_change(
    "setupProcessing allocated scratch channels of any length the host named, up to 2^31 samples, and a failed allocation ended the host."
    [==[tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& newSetup) override]==]
    [==[tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& newSetup) override
    {
        if (! harrowmere::vst3::isSupportedMaximumBlockSize (newSetup.maxSamplesPerBlock))
            return kInvalidArgument;

        return setupCheckedProcessing (newSetup);
    }

    tresult setupCheckedProcessing (Vst::ProcessSetup& newSetup)]==])

harrowmere_wrapper_change(
    "setState answered success for a block it could not read (see the next change)."
    [==[tresult PLUGIN_API setState (IBStream* state) override]==]
    [==[tresult PLUGIN_API setState (IBStream* state) override
    {
        stateWasReadable = true;
        const auto result = setCheckedState (state);
        return stateWasReadable ? result : kResultFalse;
    }

    bool stateWasReadable = true;

    tresult setCheckedState (IBStream* state)]==])

harrowmere_wrapper_change(
    "A saved block's trailer size was taken unchecked: a damaged size read far outside the block and gave the processor a length that was not the block's. Such a block now changes nothing."
    [==[void setStateInformation (const void* data, int sizeAsInt)]==]
    [==[void setStateInformation (const void* data, int sizeAsInt)
    {
        if (harrowmere::vst3::isReadableState (data, sizeAsInt))
            setCheckedStateInformation (data, sizeAsInt);
        else
            stateWasReadable = false;
    }

    void setCheckedStateInformation (const void* data, int sizeAsInt)]==])

harrowmere_wrapper_change(
    "setBusArrangements converted speaker bits the SDK does not define, undefined in the channel count."
    [==[tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, Steinberg::int32 numIns,
                                           Vst::SpeakerArrangement* outputs, Steinberg::int32 numOuts) override]==]
    [==[tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, Steinberg::int32 numIns,
                                           Vst::SpeakerArrangement* outputs, Steinberg::int32 numOuts) override
    {
        if (! harrowmere::vst3::areKnownSpeakerArrangements (inputs, numIns) || ! harrowmere::vst3::areKnownSpeakerArrangements (outputs, numOuts))
            return kResultFalse;

        return setCheckedBusArrangements (inputs, numIns, outputs, numOuts);
    }

    tresult setCheckedBusArrangements (Vst::SpeakerArrangement* inputs, Steinberg::int32 numIns,
                                       Vst::SpeakerArrangement* outputs, Steinberg::int32 numOuts)]==])

harrowmere_wrapper_change(
    "The component's notify took any number in a host-relayed message as the controller's address."
    [==[tresult PLUGIN_API notify (Vst::IMessage* message) override]==]
    [==[tresult PLUGIN_API notify (Vst::IMessage* message) override
    {
        const auto check = harrowmere::vst3::checkConnectionMessage<JuceVST3EditController> (message);
        return check == kResultOk ? notifyChecked (message) : check;
    }

    tresult notifyChecked (Vst::IMessage* message)]==])

#===============================================================================
# The controller.

harrowmere_wrapper_change(
    "The controllers' addresses, which the component's notify checks."
    [==[bool inSetState = false;]==]
    [==[bool inSetState = false;
    harrowmere::vst3::LiveObjects<JuceVST3EditController>::Registration liveRegistration { this };]==])

harrowmere_wrapper_change(
    "getParameterInfo threw std::out_of_range through the C interface for an index past the count; setParamNormalized kept NaN; plainParamToNormalized answered far outside 0 to 1; getParamValueByString answered NaN; the controller's notify read a message without attributes."
    [==[tresult PLUGIN_API setChannelContextInfos (Vst::IAttributeList* list) override]==]
    [==[tresult PLUGIN_API getParameterInfo (Steinberg::int32 index, Vst::ParameterInfo& info) override
    {
        return harrowmere::vst3::isIndexBelow (index, getParameterCount()) ? EditController::getParameterInfo (index, info) : kInvalidArgument;
    }

    tresult PLUGIN_API setParamNormalized (Vst::ParamID id, Vst::ParamValue value) override
    {
        return harrowmere::vst3::isNumber (value) ? EditController::setParamNormalized (id, harrowmere::vst3::heldToUnitRange (value)) : kInvalidArgument;
    }

    tresult PLUGIN_API getParamStringByValue (Vst::ParamID id, Vst::ParamValue value, Vst::String128 text) override
    {
        return harrowmere::vst3::isNumber (value) ? EditController::getParamStringByValue (id, harrowmere::vst3::heldToUnitRange (value), text) : kInvalidArgument;
    }

    tresult PLUGIN_API getParamValueByString (Vst::ParamID id, Vst::TChar* text, Vst::ParamValue& value) override
    {
        if (text == nullptr)
            return kInvalidArgument;

        const auto result = EditController::getParamValueByString (id, text, value);

        if (result == kResultTrue && ! harrowmere::vst3::isNumber (value))
            return kResultFalse;

        value = harrowmere::vst3::heldToUnitRange (value);
        return result;
    }

    Vst::ParamValue PLUGIN_API normalizedParamToPlain (Vst::ParamID id, Vst::ParamValue value) override
    {
        return EditController::normalizedParamToPlain (id, harrowmere::vst3::heldToUnitRange (value));
    }

    Vst::ParamValue PLUGIN_API plainParamToNormalized (Vst::ParamID id, Vst::ParamValue plain) override
    {
        return harrowmere::vst3::heldToUnitRange (EditController::plainParamToNormalized (id, plain));
    }

    tresult PLUGIN_API notify (Vst::IMessage* message) override
    {
        const auto check = harrowmere::vst3::checkConnectionMessage<JuceVST3EditController> (message);
        return check == kResultOk ? EditController::notify (message) : check;
    }

    tresult PLUGIN_API setChannelContextInfos (Vst::IAttributeList* list) override]==])
