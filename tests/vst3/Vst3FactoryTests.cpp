// Reads the built VST3 module the way a bare host does: through the SDK's own interfaces,
// with no part of the framework in between.

#include "Vst3SdkFixture.h"

namespace
{
TEST_F (Vst3Factory, BundleHasTheStandardLinuxLayout)
{
    namespace fs = std::filesystem;

#if defined(__x86_64__)
    const std::string architecture = "x86_64-linux";
#elif defined(__aarch64__)
    const std::string architecture = "aarch64-linux";
#else
    const std::string architecture = "i386-linux";
#endif

    const fs::path binary (HARROWMERE_VST3_BINARY);
    const auto bundle = binary.parent_path().parent_path().parent_path();

    EXPECT_EQ (binary.filename(), "Harrowmere Looper Demo.so");
    EXPECT_EQ (binary.parent_path().filename(), architecture);
    EXPECT_EQ (binary.parent_path().parent_path().filename(), "Contents");
    EXPECT_EQ (bundle.filename(), "Harrowmere Looper Demo.vst3");
    EXPECT_TRUE (fs::is_directory (bundle));
    EXPECT_NE (dlsym (module, "ModuleExit"), nullptr);
}

TEST_F (Vst3Factory, FactoryInfoNamesTheVendorOnly)
{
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
    ASSERT_EQ (factory->countClasses(), 2 + frameworkClasses);

    for (int32 index = 2; index < factory->countClasses(); ++index)
    {
        PClassInfo extra {};
        ASSERT_EQ (factory->getClassInfo (index, &extra), kResultOk);
        EXPECT_STREQ (extra.category, "Plugin Compatibility Class");
    }
}

struct ClassCase
{
    int index;
    const char* category;
    std::uint32_t secondWord;
};

class Vst3FactoryClass : public Vst3Factory,
                         public ::testing::WithParamInterface<ClassCase>
{
};

TEST_P (Vst3FactoryClass, ClassInformationMatchesTheIdentity)
{
    const auto& c = GetParam();
    const auto expectedId = makeClassId (0xABCDEF01, c.secondWord);

    PClassInfo basic {};
    ASSERT_EQ (factory->getClassInfo (c.index, &basic), kResultOk);
    EXPECT_EQ (hex (toClassId (basic.cid)), hex (expectedId));
    EXPECT_EQ (basic.cardinality, 0x7fffffff);
    EXPECT_STREQ (basic.category, c.category);
    EXPECT_STREQ (basic.name, "Harrowmere Looper Demo");

    auto* factory2 = query<IPluginFactory2> (factory);
    ASSERT_NE (factory2, nullptr);

    PClassInfo2 info {};
    ASSERT_EQ (factory2->getClassInfo2 (c.index, &info), kResultOk);
    factory2->release();

    EXPECT_EQ (hex (toClassId (info.cid)), hex (expectedId));
    EXPECT_EQ (info.cardinality, 0x7fffffff);
    EXPECT_STREQ (info.category, c.category);
    EXPECT_STREQ (info.name, "Harrowmere Looper Demo");
    EXPECT_EQ (info.classFlags, 0u);
    EXPECT_STREQ (info.subCategories, "Fx");
    EXPECT_STREQ (info.vendor, "Harrowmere");
    EXPECT_STREQ (info.version, "0.0.1");
    EXPECT_STREQ (info.sdkVersion, "VST 3.8.0");

    // Hosts that honour the Unicode flag read the wide form instead.
    auto* factory3 = query<IPluginFactory3> (factory);
    ASSERT_NE (factory3, nullptr);

    PClassInfoW wide {};
    ASSERT_EQ (factory3->getClassInfoUnicode (c.index, &wide), kResultOk);
    factory3->release();

    EXPECT_EQ (hex (toClassId (wide.cid)), hex (expectedId));
    EXPECT_EQ (wide.cardinality, 0x7fffffff);
    EXPECT_STREQ (wide.category, c.category);
    EXPECT_EQ (utf16 (wide.name), u"Harrowmere Looper Demo");
    EXPECT_EQ (wide.classFlags, 0u);
    EXPECT_STREQ (wide.subCategories, "Fx");
    EXPECT_EQ (utf16 (wide.vendor), u"Harrowmere");
    EXPECT_EQ (utf16 (wide.version), u"0.0.1");
    EXPECT_EQ (utf16 (wide.sdkVersion), u"VST 3.8.0");
}

INSTANTIATE_TEST_SUITE_P (InFactoryOrder,
                          Vst3FactoryClass,
                          ::testing::Values (ClassCase { 0, "Audio Module Class", 0x9182FAEB },
                                             ClassCase { 1, "Component Controller Class", 0x1234ABCD }),
                          [] (const auto& paramInfo)
                          { return paramInfo.param.index == 0 ? std::string ("Component") : std::string ("Controller"); });

TEST_F (Vst3Factory, UnknownClassIdCreatesNothing)
{
    auto unknown = makeClassId (0xABCDEF01, 0x01020304);
    void* object = nullptr;

    EXPECT_NE (factory->createInstance (reinterpret_cast<const char*> (unknown.data()), Vst::IComponent::iid, &object), kResultOk);
    EXPECT_EQ (object, nullptr);
}

TEST_F (Vst3Factory, ComponentOffersOneMidiInputBusAndTheFrameworkInterface)
{
    const auto componentId = makeClassId (0xABCDEF01, 0x9182FAEB);
    void* object = nullptr;

    ASSERT_EQ (factory->createInstance (reinterpret_cast<const char*> (componentId.data()), Vst::IComponent::iid, &object), kResultOk);
    ASSERT_NE (object, nullptr);

    auto* component = static_cast<Vst::IComponent*> (object);
    ASSERT_EQ (component->initialize (nullptr), kResultOk);

    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kInput), 1);
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kOutput), 0);

    Vst::BusInfo midi {};
    ASSERT_EQ (component->getBusInfo (Vst::kEvent, Vst::kInput, 0, midi), kResultOk);
    EXPECT_EQ (utf16 (midi.name), u"MIDI Input");
    EXPECT_EQ (midi.channelCount, 16);

    struct AudioBusCase
    {
        Vst::BusDirection direction;
        const char16_t* name;
    };

    for (const auto& bus : { AudioBusCase { Vst::kInput, u"Input" }, AudioBusCase { Vst::kOutput, u"Output" } })
    {
        SCOPED_TRACE (bus.direction == Vst::kInput ? "input" : "output");
        EXPECT_EQ (component->getBusCount (Vst::kAudio, bus.direction), 1);

        Vst::BusInfo audio {};
        ASSERT_EQ (component->getBusInfo (Vst::kAudio, bus.direction, 0, audio), kResultOk);
        EXPECT_EQ (utf16 (audio.name), bus.name);
        EXPECT_EQ (audio.channelCount, 2);
        EXPECT_NE (audio.flags & Vst::BusInfo::kDefaultActive, 0u);
    }

    // The framework's own processor interface, built from 0x0101ABAB and 0xABCDEF01.
    const auto frameworkInterface = makeClassId (0x0101ABAB, 0xABCDEF01);
    void* framework = nullptr;
    EXPECT_EQ (component->queryInterface (reinterpret_cast<const char*> (frameworkInterface.data()), &framework), kResultOk);

    if (framework != nullptr)
        static_cast<FUnknown*> (framework)->release();

    EXPECT_EQ (component->terminate(), kResultOk);
    component->release();
}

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

    for (int32 bus = 0; bus < 2; ++bus)
        for (int16 channel = 0; channel < 16; ++channel)
            for (int16 number = 0; number <= Vst::kCountCtrlNumber; ++number)
            {
                Vst::ParamID id = Vst::kNoParamId;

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

    for (int shift = 0; shift < 32; shift += 8)
        expected += (char) ((xml.size() >> shift) & 0xff);

    expected += xml;
    expected += '\0';

    static const char privateData[] = "\0\0\0\0\0\0\0\0"
                                      "JUCEPrivateData\0\1\1Bypass\0\1\1\3\0"
                                      "\x1d\0\0\0\0\0\0\0"
                                      "JUCEPrivateData";
    expected.append (privateData, sizeof (privateData) - 1);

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

    for (const auto setUpFirst : { false, true })
    {
        SCOPED_TRACE (setUpFirst ? "after setupProcessing" : "before setupProcessing");

        if (setUpFirst)
        {
            ASSERT_EQ (setUpProcessing (48000.0), kResultTrue);
        }

        auto outputIsInput = false;
        EXPECT_EQ (processKnownBlock (outputIsInput), kResultTrue);
        EXPECT_TRUE (outputIsInput);
    }

    // Activated afterwards, it processes as ever.
    ASSERT_EQ (component->setActive (true), kResultOk);
    auto outputIsInput = false;
    EXPECT_EQ (processKnownBlock (outputIsInput), kResultTrue);
    EXPECT_TRUE (outputIsInput);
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

    for (const auto& [name, rate] : rates)
    {
        SCOPED_TRACE (name);
        ASSERT_EQ (setUpProcessing (rate), kResultTrue);
        ASSERT_EQ (component->setActive (true), kResultOk);

        auto outputIsInput = false;
        EXPECT_EQ (processKnownBlock (outputIsInput), kResultTrue);
        EXPECT_TRUE (outputIsInput);

        EXPECT_EQ (component->setActive (false), kResultOk);
    }
}
} // namespace
