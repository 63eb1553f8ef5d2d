// Reads the built VST3 module the way a bare host does: through the SDK's own interfaces,
// with no part of the framework in between.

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
ClassId makeClassId (std::uint32_t first, std::uint32_t second)
{
    // Starts zeroed, though all 16 bytes are then written: 8 from the two words, then 4 for each
    // code.
    ClassId id {};
    // Picks out the byte at a given bit offset. For first = 0xABCDEF01, shift 24 gives 0xAB and
    // shift 0 gives 0x01.
    auto byte = [] (std::uint32_t word, int shift)
    { return (std::uint8_t) ((word >> shift) & 0xff); };

#if COM_COMPATIBLE
    // Windows GUID order: the first word little-endian, the second as two little-endian
    // 16-bit halves, high half first.
    const std::uint8_t words[] = { byte (first, 0), byte (first, 8), byte (first, 16), byte (first, 24), byte (second, 16), byte (second, 24), byte (second, 0), byte (second, 8) };
#else
    // Big-endian on other platforms: 0xABCDEF01 becomes AB CD EF 01, and the second word follows
    // it in the same order.
    const std::uint8_t words[] = { byte (first, 24), byte (first, 16), byte (first, 8), byte (first, 0), byte (second, 24), byte (second, 16), byte (second, 8), byte (second, 0) };
#endif

    // Copies exactly the 8 bytes of words, whichever branch built them, into bytes 0 to 7.
    std::memcpy (id.data(), words, 8);
    // Only the four characters are copied, not the string literal's terminating zero, so bytes 8
    // to 11 hold the code and the next copy starts at byte 12.
    std::memcpy (id.data() + 8, "Hrmw", 4);
    std::memcpy (id.data() + 12, "H001", 4);
    return id;
}

// Copies the SDK's 16-byte TUID into a std::array, so ids can be compared by value and passed to
// hex.
ClassId toClassId (const TUID tuid)
{
    ClassId id {};
    std::memcpy (id.data(), tuid, id.size());
    return id;
}

// Renders an id as 32 uppercase hex digits, so a failed EXPECT_EQ prints both ids readably instead
// of raw bytes.
std::string hex (const ClassId& id)
{
    std::string text;
    // Room for two digits and the terminator, which is all "%02X" writes for one byte.
    char digits[3];

    for (auto b : id)
    {
        std::snprintf (digits, sizeof (digits), "%02X", b);
        text += digits;
    }

    return text;
}

// Copies the SDK's 16-bit text up to its zero terminator, so names compare directly with u""
// literals. The text must be zero-terminated.
std::u16string utf16 (const char16* text) { return std::u16string (reinterpret_cast<const char16_t*> (text)); }

//==============================================================================
/** Loads the module once for the whole suite, as a host scanning it would. */
class Vst3Factory : public ::testing::Test
{
protected:
    // Runs once, before the suite's first test. An ASSERT failing here only ends this function, so
    // SetUp checks moduleEntered and factory again before every test.
    static void SetUpTestSuite()
    {
        // RTLD_NOW resolves every symbol at load time, so an unresolved symbol fails here and not
        // in the middle of a test. RTLD_LOCAL keeps the module's symbols out of the global scope.
        module = dlopen (HARROWMERE_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module, nullptr) << dlerror();

        // Both entry points are looked up before either is called. ModuleEntry must receive the
        // module handle before the factory is fetched, as a Linux host does.
        auto entry = reinterpret_cast<ModuleEntryFunction> (dlsym (module, "ModuleEntry"));
        auto getFactory = reinterpret_cast<GetFactoryFunction> (dlsym (module, "GetPluginFactory"));
        ASSERT_NE (entry, nullptr);
        ASSERT_NE (getFactory, nullptr);

        // The result is stored rather than asserted, so the factory is still fetched and released
        // at teardown. SetUp then fails each test if the entry returned false.
        moduleEntered = entry (module);
        factory = getFactory();
    }

    // Undoes SetUpTestSuite in reverse order: the factory reference is dropped first, and only
    // then is ModuleExit called.
    static void TearDownTestSuite()
    {
        // The factory comes with one reference, and every test gives back what it took.
        if (factory != nullptr)
        {
            // A count above zero means some test left a query or create without its release.
            EXPECT_EQ (factory->release(), 0u);
        }

        factory = nullptr;

        // ModuleExit is only looked up here and skipped if absent. The layout test makes its
        // presence a failure of its own.
        if (auto exit = reinterpret_cast<ModuleExitFunction> (dlsym (module, "ModuleExit")))
        {
            EXPECT_TRUE (exit());
        }

        // The module stays mapped: a host may keep it loaded until it quits, and the
        // framework's threads inside it end with the process.
    }

    // A failure during suite setup leaves the module not entered or the factory null. The ASSERTs
    // here stop the test body before it dereferences either.
    void SetUp() override
    {
        ASSERT_TRUE (moduleEntered);
        ASSERT_NE (factory, nullptr);
    }

    // Wraps queryInterface. On success the pointer carries its own reference, which every caller
    // here releases.
    template <typename Interface>
    static Interface* query (FUnknown* object)
    {
        void* result = nullptr;

        // Any result but kResultOk, kNoInterface included, yields nullptr, so callers need only a
        // null check.
        if (object->queryInterface (Interface::iid, &result) != kResultOk)
            return nullptr;

        return static_cast<Interface*> (result);
    }

    // Static inline, so one module handle, entry result and factory are shared by every test of
    // this fixture and of the fixtures derived from it.
    static inline void* module = nullptr;
    static inline bool moduleEntered = false;
    static inline IPluginFactory* factory = nullptr;
};

// Expects the path Bundle.vst3/Contents/<arch>-linux/<name>.so. Three parent_path steps climb from
// the .so file to the bundle folder.
TEST_F (Vst3Factory, BundleHasTheStandardLinuxLayout)
{
    namespace fs = std::filesystem;

#if defined(__x86_64__)
    const std::string architecture = "x86_64-linux";
#elif defined(__aarch64__)
    const std::string architecture = "aarch64-linux";
#else
    // Any target that is neither x86_64 nor aarch64 falls to the i386 folder name.
    const std::string architecture = "i386-linux";
#endif

    const fs::path binary (HARROWMERE_VST3_BINARY);
    // For ".../A.vst3/Contents/x86_64-linux/A.so", the steps give x86_64-linux, then Contents,
    // then A.vst3.
    const auto bundle = binary.parent_path().parent_path().parent_path();

    EXPECT_EQ (binary.filename(), "Harrowmere Looper Demo.so");
    EXPECT_EQ (binary.parent_path().filename(), architecture);
    EXPECT_EQ (binary.parent_path().parent_path().filename(), "Contents");
    EXPECT_EQ (bundle.filename(), "Harrowmere Looper Demo.vst3");
    EXPECT_TRUE (fs::is_directory (bundle));
    // Checked here as well, because teardown skips ModuleExit silently when it is absent.
    EXPECT_NE (dlsym (module, "ModuleExit"), nullptr);
}

TEST_F (Vst3Factory, FactoryInfoNamesTheVendorOnly)
{
    // Zeroed before the call, so the string comparisons below read terminated buffers.
    PFactoryInfo info {};
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);

    EXPECT_STREQ (info.vendor, "Harrowmere");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, 16); // Unicode names only

    // From JUCE 8 on the framework adds its plug-in compatibility class after the plug-in's two.
#if JUCE_MAJOR_VERSION >= 8
    constexpr int frameworkClasses = 1;
#else
    constexpr int frameworkClasses = 0;
#endif
    // ASSERT, because the loop below walks every class past the plug-in's two.
    ASSERT_EQ (factory->countClasses(), 2 + frameworkClasses);

    // Indexes 0 and 1 are covered by the parameterised test. Every class after them must carry the
    // compatibility category.
    for (int32 index = 2; index < factory->countClasses(); ++index)
    {
        PClassInfo extra {};
        ASSERT_EQ (factory->getClassInfo (index, &extra), kResultOk);
        EXPECT_STREQ (extra.category, "Plugin Compatibility Class");
    }
}

// One row per exported class: its factory index, its expected category, and the second word of its
// class id. The first word, 0xABCDEF01, is the same for both rows.
struct ClassCase
{
    int index;
    const char* category;
    std::uint32_t secondWord;
};

// Joins the shared-module fixture with gtest parameters, so each ClassCase runs against the one
// loaded factory.
class Vst3FactoryClass : public Vst3Factory,
                         public ::testing::WithParamInterface<ClassCase>
{
};

// Reads the same class through three interfaces a host may choose between: PClassInfo, PClassInfo2
// and PClassInfoW. All three must report the same identity.
TEST_P (Vst3FactoryClass, ClassInformationMatchesTheIdentity)
{
    const auto& c = GetParam();
    const auto expectedId = makeClassId (0xABCDEF01, c.secondWord);

    PClassInfo basic {};
    ASSERT_EQ (factory->getClassInfo (c.index, &basic), kResultOk);
    // Compared as hex strings, so a mismatch shows both ids in full.
    EXPECT_EQ (hex (toClassId (basic.cid)), hex (expectedId));
    // 0x7fffffff is the SDK's cardinality for a class that allows many instances.
    EXPECT_EQ (basic.cardinality, 0x7fffffff);
    EXPECT_STREQ (basic.category, c.category);
    EXPECT_STREQ (basic.name, "Harrowmere Looper Demo");

    // IPluginFactory2 is reached through queryInterface on the factory and is released as soon as
    // its info struct is filled.
    auto* factory2 = query<IPluginFactory2> (factory);
    ASSERT_NE (factory2, nullptr);

    PClassInfo2 info {};
    ASSERT_EQ (factory2->getClassInfo2 (c.index, &info), kResultOk);
    // The expectations that follow read only the copied info, so the interface can be released
    // first.
    factory2->release();

    EXPECT_EQ (hex (toClassId (info.cid)), hex (expectedId));
    EXPECT_EQ (info.cardinality, 0x7fffffff);
    EXPECT_STREQ (info.category, c.category);
    EXPECT_STREQ (info.name, "Harrowmere Looper Demo");
    // No class flags are expected: the classes advertise neither distributability nor simple-mode
    // support.
    EXPECT_EQ (info.classFlags, 0u);
    EXPECT_STREQ (info.subCategories, "Fx");
    EXPECT_STREQ (info.vendor, "Harrowmere");
    EXPECT_STREQ (info.version, "0.0.1");
    // This checks that the SDK version string the module reports matches the SDK headers this test
    // was built against.
    EXPECT_STREQ (info.sdkVersion, "VST 3.8.0");

    // Hosts that honour the Unicode flag read the wide form instead.
    auto* factory3 = query<IPluginFactory3> (factory);
    // IPluginFactory3 carries the wide-string class info that a host reads when the factory sets
    // the Unicode flag checked above.
    ASSERT_NE (factory3, nullptr);

    PClassInfoW wide {};
    ASSERT_EQ (factory3->getClassInfoUnicode (c.index, &wide), kResultOk);
    factory3->release();

    EXPECT_EQ (hex (toClassId (wide.cid)), hex (expectedId));
    EXPECT_EQ (wide.cardinality, 0x7fffffff);
    // Category and subCategories stay 8-bit strings in PClassInfoW. Only name, vendor and the
    // version strings are 16-bit, hence utf16 for those.
    EXPECT_STREQ (wide.category, c.category);
    EXPECT_EQ (utf16 (wide.name), u"Harrowmere Looper Demo");
    EXPECT_EQ (wide.classFlags, 0u);
    EXPECT_STREQ (wide.subCategories, "Fx");
    EXPECT_EQ (utf16 (wide.vendor), u"Harrowmere");
    EXPECT_EQ (utf16 (wide.version), u"0.0.1");
    EXPECT_EQ (utf16 (wide.sdkVersion), u"VST 3.8.0");
}

// Runs the test once per exported class, in factory order. The name generator turns indexes 0 and
// 1 into Component and Controller in test names.
INSTANTIATE_TEST_SUITE_P (InFactoryOrder,
                          Vst3FactoryClass,
                          ::testing::Values (ClassCase { 0, "Audio Module Class", 0x9182FAEB },
                                             ClassCase { 1, "Component Controller Class", 0x1234ABCD }),
                          [] (const auto& paramInfo)
                          { return paramInfo.param.index == 0 ? std::string ("Component") : std::string ("Controller"); });

// The id keeps the right first word and codes but has an unknown second word. createInstance must
// fail and must not fill the out pointer.
TEST_F (Vst3Factory, UnknownClassIdCreatesNothing)
{
    auto unknown = makeClassId (0xABCDEF01, 0x01020304);
    void* object = nullptr;

    // The cast is needed because createInstance takes its class id as the SDK's FIDString, a char
    // pointer.
    EXPECT_NE (factory->createInstance (reinterpret_cast<const char*> (unknown.data()), Vst::IComponent::iid, &object), kResultOk);
    EXPECT_EQ (object, nullptr);
}

// Buses must be queried after initialize, on an instance made through the factory as a host would.
TEST_F (Vst3Factory, ComponentOffersOneMidiInputBusAndTheFrameworkInterface)
{
    const auto componentId = makeClassId (0xABCDEF01, 0x9182FAEB);
    void* object = nullptr;

    ASSERT_EQ (factory->createInstance (reinterpret_cast<const char*> (componentId.data()), Vst::IComponent::iid, &object), kResultOk);
    ASSERT_NE (object, nullptr);

    auto* component = static_cast<Vst::IComponent*> (object);
    // Passes a null host context, which a bare host may do.
    ASSERT_EQ (component->initialize (nullptr), kResultOk);

    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kInput), 1);
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kOutput), 0);

    Vst::BusInfo midi {};
    ASSERT_EQ (component->getBusInfo (Vst::kEvent, Vst::kInput, 0, midi), kResultOk);
    EXPECT_EQ (utf16 (midi.name), u"MIDI Input");
    // The MIDI input bus reports 16 channels, one per MIDI channel.
    EXPECT_EQ (midi.channelCount, 16);

    struct AudioBusCase
    {
        Vst::BusDirection direction;
        const char16_t* name;
    };

    // Both audio directions are checked the same way: one stereo bus, named, and active by
    // default.
    for (const auto& bus : { AudioBusCase { Vst::kInput, u"Input" }, AudioBusCase { Vst::kOutput, u"Output" } })
    {
        SCOPED_TRACE (bus.direction == Vst::kInput ? "input" : "output");
        EXPECT_EQ (component->getBusCount (Vst::kAudio, bus.direction), 1);

        Vst::BusInfo audio {};
        ASSERT_EQ (component->getBusInfo (Vst::kAudio, bus.direction, 0, audio), kResultOk);
        EXPECT_EQ (utf16 (audio.name), bus.name);
        EXPECT_EQ (audio.channelCount, 2);
        // kDefaultActive tells a host it may process without switching the bus on first.
        EXPECT_NE (audio.flags & Vst::BusInfo::kDefaultActive, 0u);
    }

    // The framework's own processor interface, built from 0x0101ABAB and 0xABCDEF01.
    const auto frameworkInterface = makeClassId (0x0101ABAB, 0xABCDEF01);
    void* framework = nullptr;
    // A successful query returns a reference, which is released just below.
    EXPECT_EQ (component->queryInterface (reinterpret_cast<const char*> (frameworkInterface.data()), &framework), kResultOk);

    if (framework != nullptr)
        static_cast<FUnknown*> (framework)->release();

    // terminate before release, in reverse order of initialize and creation.
    EXPECT_EQ (component->terminate(), kResultOk);
    component->release();
}

//==============================================================================
/** The component and its controller, made, initialised and connected to each other the way
    a host does before it asks either of them anything.
*/
class Vst3Plugin : public Vst3Factory
{
protected:
    // Order matters: both objects are initialised before they are connected, and each side
    // connects to the other, so messages can flow both ways.
    void SetUp() override
    {
        Vst3Factory::SetUp();

        component = create<Vst::IComponent> (makeClassId (0xABCDEF01, 0x9182FAEB));
        controller = create<Vst::IEditController> (makeClassId (0xABCDEF01, 0x1234ABCD));
        ASSERT_NE (component, nullptr);
        ASSERT_NE (controller, nullptr);
        ASSERT_EQ (component->initialize (nullptr), kResultOk);
        ASSERT_EQ (controller->initialize (nullptr), kResultOk);

        // Each connection point comes from queryInterface with its own reference, and TearDown
        // releases it.
        componentPoint = query<Vst::IConnectionPoint> (component);
        controllerPoint = query<Vst::IConnectionPoint> (controller);
        ASSERT_NE (componentPoint, nullptr);
        ASSERT_NE (controllerPoint, nullptr);
        ASSERT_EQ (componentPoint->connect (controllerPoint), kResultOk);
        ASSERT_EQ (controllerPoint->connect (componentPoint), kResultOk);
    }

    // Undoes SetUp in reverse order: disconnect, release the points, then terminate and release
    // the controller before the component. The null checks let it run after an ASSERT stopped
    // SetUp part way.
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

    // Like query, but through the factory. A returned object carries one reference, which the
    // caller must terminate and release.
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
        // The audio processor interface is queried for this block only and released before
        // comparing.
        auto* audio = query<Vst::IAudioProcessor> (component);

        if (audio == nullptr)
            return kNoInterface;

        constexpr int32 numSamples = 64;
        // Output is prefilled with 7.0f, a value the input never reaches (its magnitude stays at
        // or below 0.5), so an output left untouched cannot pass as equal to the input.
        std::vector<float> inLeft (numSamples), inRight (numSamples), outLeft (numSamples, 7.0f), outRight (numSamples, 7.0f);

        for (int32 i = 0; i < numSamples; ++i)
        {
            // Left and right get different shapes and scales, so swapped channels fail the
            // comparison too.
            inLeft[(size_t) i] = 0.5f * std::sin (0.1f * (float) i);
            inRight[(size_t) i] = -0.25f * std::cos (0.07f * (float) i);
        }

        float* inChannels[] = { inLeft.data(), inRight.data() };
        float* outChannels[] = { outLeft.data(), outRight.data() };
        Vst::AudioBusBuffers input, output;
        input.numChannels = output.numChannels = 2;
        input.channelBuffers32 = inChannels;
        output.channelBuffers32 = outChannels;

        // Every field not set here keeps ProcessData's own defaults, so the block carries no
        // events, parameter changes or context.
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;

        const auto result = audio->process (data);
        audio->release();

        // Exact float equality: the output must be the input sample for sample, with no gain
        // applied at all.
        outputIsInput = outLeft == inLeft && outRight == inRight;
        return result;
    }

    /** The audio buses a host switches on before it processes. */
    void activateAudioBuses() const
    {
        // Index 0 is the only audio bus in each direction, as the component test above shows.
        ASSERT_EQ (component->activateBus (Vst::kAudio, Vst::kInput, 0, true), kResultTrue);
        ASSERT_EQ (component->activateBus (Vst::kAudio, Vst::kOutput, 0, true), kResultTrue);
    }

    /** What a host sets up before it activates the component. */
    tresult setUpProcessing (double sampleRate) const
    {
        auto* audio = query<Vst::IAudioProcessor> (component);

        if (audio == nullptr)
            return kNoInterface;

        // The maximum block size of 64 matches numSamples in processKnownBlock.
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

TEST_F (Vst3Plugin, ControllerExportsTheTwelveParametersThenBypassUnderTheirStoredIds)
{
    struct Exported
    {
        Vst::ParamID id;
        const char16_t* title;
    };

    // Hosts keep these IDs in their projects and automation: they must never change.
    const Exported exported[] = {
        { 1212574801u, u"Record" },
        { 1056188573u, u"Overdub" },
        { 653829668u, u"Multiply" },
        { 1213083855u, u"Trigger" },
        { 3594468u, u"Undo" },
        { 3496446u, u"Redo" },
        { 3363353u, u"Mute" },
        { 108404047u, u"Reset" },
        { 1955982213u, u"Feedback" },
        { 102865796u, u"Level" },
        { 1466328955u, u"Push Mode" },
        { 1072940575u, u"Mix Mode" },
        { 1652125811u, u"Bypass" },
    };

    // Thirteen entries: the twelve processor parameters, then the bypass added behind them.
    const auto count = (int32) std::size (exported);
    ASSERT_EQ (controller->getParameterCount(), count);

    for (int32 i = 0; i < count; ++i)
    {
        const auto& e = exported[i];
        SCOPED_TRACE (i);

        Vst::ParameterInfo info {};
        ASSERT_EQ (controller->getParameterInfo (i, info), kResultOk);
        EXPECT_EQ (info.id, e.id);
        EXPECT_EQ (utf16 (info.title), e.title);
        // Only the last entry may carry kIsBypass, and it must.
        EXPECT_EQ ((info.flags & Vst::ParameterInfo::kIsBypass) != 0, i == count - 1);
    }
}

TEST_F (Vst3Plugin, ControllerMapsNoMidiControllerToAParameter)
{
    auto* mapping = query<Vst::IMidiMapping> (controller);
    ASSERT_NE (mapping, nullptr);

    // Every channel and controller number, and one past the last number, which hosts' own
    // checks send on purpose.
    int assigned = 0;
    std::string first;

    // Probes two event buses, though the component offers only one input bus, so an out-of-range
    // bus must not report a mapping either.
    for (int32 bus = 0; bus < 2; ++bus)
        for (int16 channel = 0; channel < 16; ++channel)
            for (int16 number = 0; number <= Vst::kCountCtrlNumber; ++number)
            {
                Vst::ParamID id = Vst::kNoParamId;

                // Counts every result other than kResultFalse, error codes included. Only the
                // first hit is described, since assigned++ == 0 holds once.
                if (mapping->getMidiControllerAssignment (bus, channel, number, id) != kResultFalse && assigned++ == 0)
                    first = "bus " + std::to_string (bus) + " channel " + std::to_string (channel) + " controller " + std::to_string (number);
            }

    mapping->release();
    EXPECT_EQ (assigned, 0) << "the first one: " << first;
}

TEST_F (Vst3Plugin, NewInstanceStateIsTheProcessorsBlockThenTheBypass)
{
    // What hosts keep in their projects, byte for byte: the processor's block, with a new
    // instance's parameters in ID order, then the framework's private data, which holds the
    // bypass, its size and its mark.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <parameters editorWidth=\"480\" editorHeight=\"480\">";

    const std::pair<const char*, const char*> parameters[] = { { "feedback", "1.0" }, { "level", "1.0" }, { "mixMode", "0.0" }, { "multiply", "0.0" }, { "mute", "0.0" }, { "overdub", "0.0" }, { "record", "0.0" }, { "redo", "0.0" }, { "reset", "0.0" }, { "retrig", "0.0" }, { "triggerMode", "0.0" }, { "undo", "0.0" } };

    for (const auto& [id, value] : parameters)
        xml += std::string ("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>";

    xml += "<settings/></parameters>";

    std::string expected = "VC2!";

    // Four length bytes, low byte first. A size of 0x1234 would give 34 12 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        expected += (char) ((xml.size() >> shift) & 0xff);

    expected += xml;
    // A zero byte follows the text and is not counted in the length.
    expected += '\0';

    static const char privateData[] = "\0\0\0\0\0\0\0\0"
                                      "JUCEPrivateData\0\1\1Bypass\0\1\1\3\0"
                                      "\x1d\0\0\0\0\0\0\0"
                                      "JUCEPrivateData";
    // sizeof minus one drops the literal's own terminator while keeping its embedded zeros.
    // Appending with an explicit length copies those zeros too.
    expected.append (privateData, sizeof (privateData) - 1);

    // A new MemoryStream starts with a reference count of one.
    auto* stream = new MemoryStream(); // the test holds its one reference
    ASSERT_EQ (component->getState (stream), kResultOk);
    EXPECT_EQ (std::string (stream->getData(), (std::size_t) stream->getSize()), expected);
    EXPECT_EQ (stream->release(), 0u) << "the component kept a reference to the stream";
}
//==============================================================================
// What a careless host may do.

TEST_F (Vst3Plugin, ProcessesABlockBeforeBeingActivated)
{
    // The framework's wrapper lets such a block through to the processor, which has never
    // been prepared: first before any setup, then after a setup but still inactive.
    activateAudioBuses();

    // Two passes. The second sets up processing and leaves that setup in place, still without
    // activation.
    for (const auto setUpFirst : { false, true })
    {
        SCOPED_TRACE (setUpFirst ? "after setupProcessing" : "before setupProcessing");

        if (setUpFirst)
        {
            ASSERT_EQ (setUpProcessing (48000.0), kResultTrue);
        }

        auto outputIsInput = false;
        // In both passes the block must be accepted and must pass the dry input through unchanged.
        EXPECT_EQ (processKnownBlock (outputIsInput), kResultTrue);
        EXPECT_TRUE (outputIsInput);
    }

    // Activated afterwards, it processes as ever.
    ASSERT_EQ (component->setActive (true), kResultOk);
    auto outputIsInput = false;
    EXPECT_EQ (processKnownBlock (outputIsInput), kResultTrue);
    EXPECT_TRUE (outputIsInput);
    // Deactivated again, so TearDown terminates an inactive component.
    EXPECT_EQ (component->setActive (false), kResultOk);
}

TEST_F (Vst3Plugin, ActivatesAndProcessesAtAnyRateTheHostSetsUp)
{
    // The framework's wrapper hands on whatever rate a host sets up, numbers that are no
    // sample rate included: each must prepare in bounded time and process a block.
    activateAudioBuses();
    constexpr auto infinity = std::numeric_limits<double>::infinity();
    const std::pair<const char*, double> rates[] = {
        { "1 Hz", 1.0 },
        { "8 kHz", 8000.0 },
        { "44.1 kHz", 44100.0 },
        { "48 kHz", 48000.0 },
        { "96 kHz", 96000.0 },
        { "192 kHz", 192000.0 },
        { "384 kHz", 384000.0 },
        { "1 MHz", 1.0e6 },
        { "100 MHz", 1.0e8 },
        { "1 GHz", 1.0e9 },
        { "1e12 Hz", 1.0e12 },
        { "infinity", infinity },
        { "1e-300 Hz", 1.0e-300 },
        { "0 Hz", 0.0 },
        { "-48 kHz", -48000.0 },
        { "-0.1 Hz", -0.1 },
        { "-infinity", -infinity },
        { "NaN", std::numeric_limits<double>::quiet_NaN() },
    };

    // For each rate: set up, activate, process one block, deactivate. The setup always happens
    // while the component is inactive.
    for (const auto& [name, rate] : rates)
    {
        SCOPED_TRACE (name);
        // An ASSERT here ends the loop at the first refused rate, so the rates after it are not
        // tried.
        ASSERT_EQ (setUpProcessing (rate), kResultTrue);
        ASSERT_EQ (component->setActive (true), kResultOk);

        auto outputIsInput = false;
        EXPECT_EQ (processKnownBlock (outputIsInput), kResultTrue);
        EXPECT_TRUE (outputIsInput);

        EXPECT_EQ (component->setActive (false), kResultOk);
    }
}
} // namespace
