#pragma once

// What the tests of the built VST3 module share: they read it the way a bare host does,
// through the SDK's own interfaces, with no part of the framework in between.

#include <gtest/gtest.h>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>
#include <public.sdk/source/common/memorystream.h>

#include <dlfcn.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#ifndef HARROWMERE_VST3_BINARY
    #error "HARROWMERE_VST3_BINARY must name the plug-in library inside the built bundle"
#endif

using namespace Steinberg;

namespace
{
using ModuleEntryFunction = bool (*) (void*);
using ModuleExitFunction = bool (*)();
using GetFactoryFunction = IPluginFactory*(PLUGIN_API*) ();

using ClassId = std::array<std::uint8_t, 16>;

/** The framework's class-ID scheme: two 32-bit words in the platform's UID byte order,
    then the manufacturer code and the plug-in code in reading order.
*/
inline ClassId makeClassId (std::uint32_t first, std::uint32_t second)
{
    ClassId id {};
    auto byte = [] (std::uint32_t word, int shift)
    { return (std::uint8_t) ((word >> shift) & 0xff); };

#if COM_COMPATIBLE
    // Windows GUID order: the first word little-endian, the second as two little-endian
    // 16-bit halves, high half first.
    const std::uint8_t words[] = { byte (first, 0), byte (first, 8), byte (first, 16), byte (first, 24), byte (second, 16), byte (second, 24), byte (second, 0), byte (second, 8) };
#else
    const std::uint8_t words[] = { byte (first, 24), byte (first, 16), byte (first, 8), byte (first, 0), byte (second, 24), byte (second, 16), byte (second, 8), byte (second, 0) };
#endif

    std::memcpy (id.data(), words, 8);
    std::memcpy (id.data() + 8, "Hrmw", 4);
    std::memcpy (id.data() + 12, "H001", 4);
    return id;
}

inline ClassId toClassId (const TUID tuid)
{
    ClassId id {};
    std::memcpy (id.data(), tuid, id.size());
    return id;
}

inline std::string hex (const ClassId& id)
{
    std::string text;
    char digits[3];

    for (auto b : id)
    {
        std::snprintf (digits, sizeof (digits), "%02X", b);
        text += digits;
    }

    return text;
}

inline std::u16string utf16 (const char16* text) { return std::u16string (reinterpret_cast<const char16_t*> (text)); }

//==============================================================================
/** Loads the module once for the whole suite, as a host scanning it would. */
class Vst3Factory : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        module = dlopen (HARROWMERE_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module, nullptr) << dlerror();

        auto entry = reinterpret_cast<ModuleEntryFunction> (dlsym (module, "ModuleEntry"));
        auto getFactory = reinterpret_cast<GetFactoryFunction> (dlsym (module, "GetPluginFactory"));
        ASSERT_NE (entry, nullptr);
        ASSERT_NE (getFactory, nullptr);

        moduleEntered = entry (module);
        factory = getFactory();
    }

    static void TearDownTestSuite()
    {
        // The factory comes with one reference, and every test gives back what it took.
        if (factory != nullptr)
        {
            EXPECT_EQ (factory->release(), 0u);
        }

        factory = nullptr;

        if (auto exit = reinterpret_cast<ModuleExitFunction> (dlsym (module, "ModuleExit")))
        {
            EXPECT_TRUE (exit());
        }

        // The module stays mapped: a host may keep it loaded until it quits, and the
        // framework's threads inside it end with the process.
    }

    void SetUp() override
    {
        ASSERT_TRUE (moduleEntered);
        ASSERT_NE (factory, nullptr);
    }

    template <typename Interface>
    static Interface* query (FUnknown* object)
    {
        void* result = nullptr;

        if (object->queryInterface (Interface::iid, &result) != kResultOk)
            return nullptr;

        return static_cast<Interface*> (result);
    }

    static inline void* module = nullptr;
    static inline bool moduleEntered = false;
    static inline IPluginFactory* factory = nullptr;
};

//==============================================================================
/** The component and its controller, made, initialised and connected to each other the way
    a host does before it asks either of them anything.
*/
class Vst3Plugin : public Vst3Factory
{
protected:
    void SetUp() override
    {
        Vst3Factory::SetUp();

        component = create<Vst::IComponent> (makeClassId (0xABCDEF01, 0x9182FAEB));
        controller = create<Vst::IEditController> (makeClassId (0xABCDEF01, 0x1234ABCD));
        ASSERT_NE (component, nullptr);
        ASSERT_NE (controller, nullptr);
        ASSERT_EQ (component->initialize (nullptr), kResultOk);
        ASSERT_EQ (controller->initialize (nullptr), kResultOk);

        componentPoint = query<Vst::IConnectionPoint> (component);
        controllerPoint = query<Vst::IConnectionPoint> (controller);
        ASSERT_NE (componentPoint, nullptr);
        ASSERT_NE (controllerPoint, nullptr);
        ASSERT_EQ (componentPoint->connect (controllerPoint), kResultOk);
        ASSERT_EQ (controllerPoint->connect (componentPoint), kResultOk);
    }

    void TearDown() override
    {
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }

        for (auto* point : { componentPoint, controllerPoint })
            if (point != nullptr)
                point->release();

        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }

        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    template <typename Interface>
    static Interface* create (const ClassId& id)
    {
        void* object = nullptr;

        if (factory->createInstance (reinterpret_cast<const char*> (id.data()), Interface::iid, &object) != kResultOk)
            return nullptr;

        return static_cast<Interface*> (object);
    }

    /** One stereo block of a known signal through the component's audio processor, input
        and output apart. Returns what process answered and tells whether the output is the
        input, which it is for a new instance: nothing recorded, the dry signal mixed in whole. */
    tresult processKnownBlock (bool& outputIsInput) const
    {
        auto* audio = query<Vst::IAudioProcessor> (component);

        if (audio == nullptr)
            return kNoInterface;

        constexpr int32 numSamples = 64;
        std::vector<float> inLeft (numSamples), inRight (numSamples), outLeft (numSamples, 7.0f), outRight (numSamples, 7.0f);

        for (int32 i = 0; i < numSamples; ++i)
        {
            inLeft[(size_t) i] = 0.5f * std::sin (0.1f * (float) i);
            inRight[(size_t) i] = -0.25f * std::cos (0.07f * (float) i);
        }

        float* inChannels[] = { inLeft.data(), inRight.data() };
        float* outChannels[] = { outLeft.data(), outRight.data() };
        Vst::AudioBusBuffers input, output;
        input.numChannels = output.numChannels = 2;
        input.channelBuffers32 = inChannels;
        output.channelBuffers32 = outChannels;

        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;

        const auto result = audio->process (data);
        audio->release();

        outputIsInput = outLeft == inLeft && outRight == inRight;
        return result;
    }

    /** The audio buses a host switches on before it processes. */
    void activateAudioBuses() const
    {
        ASSERT_EQ (component->activateBus (Vst::kAudio, Vst::kInput, 0, true), kResultTrue);
        ASSERT_EQ (component->activateBus (Vst::kAudio, Vst::kOutput, 0, true), kResultTrue);
    }

    /** What a host sets up before it activates the component. */
    tresult setUpProcessing (double sampleRate) const
    {
        auto* audio = query<Vst::IAudioProcessor> (component);

        if (audio == nullptr)
            return kNoInterface;

        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 64, sampleRate };
        const auto result = audio->setupProcessing (setup);
        audio->release();
        return result;
    }

    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
};

} // namespace
