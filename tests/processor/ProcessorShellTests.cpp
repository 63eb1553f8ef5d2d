/*
 * Checks what the looper processor reports to a host before any audio runs: its fixed
 * capabilities, its single program, its buses, its editor size and the settings child of its
 * parameter tree. Most tests build a LooperAudioProcessor directly, and one goes through
 * createPluginFilter as a host would. Private members are read through
 * LooperAudioProcessorTestAccess. Bus layouts come from a table of LayoutCase rows, which layoutOf
 * turns into one-input, one-output layouts for checkBusesLayoutSupported.
 */
#include "ProcessorTestHarness.h"

namespace
{
using Set = juce::AudioChannelSet;

// Builds a layout with exactly one input and one output bus, the bus count the processor is
// expected to have.
juce::AudioProcessor::BusesLayout layoutOf (const Set& input, const Set& output)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    return layout;
}
} // namespace

TEST (ProcessorShell, FactoryMakesTheLooperWithItsFixedAnswers)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    // If the factory result is not a LooperAudioProcessor, the ASSERT stops the test before any
    // further check.
    ASSERT_NE (dynamic_cast<LooperAudioProcessor*> (processor.get()), nullptr);

    EXPECT_EQ (processor->getName(), "Harrowmere Looper Demo");
    EXPECT_TRUE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    EXPECT_TRUE (processor->hasEditor());
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor->supportsDoublePrecisionProcessing());

    ASSERT_EQ (processor->getBusCount (true), 1);
    ASSERT_EQ (processor->getBusCount (false), 1);

    for (const auto isInput : { true, false })
    {
        const auto* bus = processor->getBus (isInput, 0);
        EXPECT_EQ (bus->getName(), isInput ? "Input" : "Output");
        EXPECT_EQ (bus->getCurrentLayout(), Set::stereo());
        EXPECT_TRUE (bus->isEnabled());
        EXPECT_TRUE (bus->isEnabledByDefault());
    }
}

TEST (ProcessorShell, HasOneProgramThatCannotBeChangedOrRenamed)
{
    LooperAudioProcessor processor;

    EXPECT_EQ (processor.getNumPrograms(), 1);
    // Index 5 is beyond the one program, so the current program stays 0.
    processor.setCurrentProgram (5);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    processor.changeProgramName (0, "Renamed");

    // No index gives a name, whether valid or out of range (including -1), and the rename above
    // leaves program 0 unnamed too.
    for (const auto index : { 0, 1, -1, 7 })
        EXPECT_TRUE (processor.getProgramName (index).isEmpty());
}

TEST (ProcessorShell, StartsWithDefaultEditorSizeAndAnEmptySettingsChild)
{
    LooperAudioProcessor processor;
    EXPECT_EQ (processor.editorWidth.load(), 480);
    EXPECT_EQ (processor.editorHeight.load(), 480);

    const auto& tree = processor.getParameterState().state;
    EXPECT_EQ (tree.getType().toString(), "parameters");
    ASSERT_GT (tree.getNumChildren(), 0);

    // The settings child is expected to be the last child, after the parameter nodes.
    const auto settings = tree.getChild (tree.getNumChildren() - 1);
    EXPECT_EQ (settings.getType().toString(), "settings");
    EXPECT_EQ (settings.getNumProperties(), 0);
    EXPECT_EQ (settings.getNumChildren(), 0);
    // ValueTree equality compares the shared node, so this checks that the processor holds this
    // very node, not an equal copy.
    EXPECT_EQ (settings, LooperAudioProcessorTestAccess::settingsTree (processor));

    // Counting every child of type settings catches a second settings child, which the last-child
    // check alone would miss.
    int settingsChildren = 0;

    for (const auto& child : tree)
        settingsChildren += child.hasType (StateIds::settings) ? 1 : 0;

    EXPECT_EQ (settingsChildren, 1);

    // Default notes in the order record, overdub, multiply, retrig, undo, redo, mute, reset: one
    // note each from 60 to 67.
    const std::array<int, 8> defaults { 60, 61, 62, 63, 64, 65, 66, 67 };
    EXPECT_EQ (LooperAudioProcessorTestAccess::midiNoteSettings (processor), defaults);
}

TEST (ProcessorShell, TwoProcessorsEachOwnTheirSettingsChild)
{
    LooperAudioProcessor first;
    LooperAudioProcessor second;

    const auto a = LooperAudioProcessorTestAccess::settingsTree (first);
    const auto b = LooperAudioProcessorTestAccess::settingsTree (second);
    // The nodes differ but share a type, so each processor makes its own settings child rather
    // than sharing one.
    EXPECT_NE (a, b);
    EXPECT_EQ (a.getType(), b.getType());
    EXPECT_EQ (a.getParent(), first.getParameterState().state);
    EXPECT_EQ (b.getParent(), second.getParameterState().state);
}

struct LayoutCase
{
    const char* name;
    Set input;
    Set output;
    bool supported;
};

// Lets gtest print a case by its name in failure messages.
std::ostream& operator<< (std::ostream& os, const LayoutCase& c) { return os << c.name; }

class BusLayoutTest : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P (BusLayoutTest, OnlyMatchingMonoOrStereoPasses)
{
    LooperAudioProcessor processor;
    const auto& c = GetParam();
    EXPECT_EQ (processor.checkBusesLayoutSupported (layoutOf (c.input, c.output)), c.supported);
}

// Discrete two-channel sets and single-left-channel sets fail even though their channel counts
// match stereo or mono, and any disabled bus fails. The name generator makes each case's name its
// test name.
INSTANTIATE_TEST_SUITE_P (
    ProcessorShell,
    BusLayoutTest,
    ::testing::Values (LayoutCase { "MonoToMono", Set::mono(), Set::mono(), true },
                       LayoutCase { "StereoToStereo", Set::stereo(), Set::stereo(), true },
                       LayoutCase { "MonoToStereo", Set::mono(), Set::stereo(), false },
                       LayoutCase { "StereoToMono", Set::stereo(), Set::mono(), false },
                       LayoutCase { "StereoToDisabled", Set::stereo(), Set::disabled(), false },
                       LayoutCase { "DisabledToDisabled", Set::disabled(), Set::disabled(), false },
                       LayoutCase { "DisabledToStereo", Set::disabled(), Set::stereo(), false },
                       LayoutCase { "DisabledToMono", Set::disabled(), Set::mono(), false },
                       LayoutCase { "TwoDiscreteChannels", Set::discreteChannels (2), Set::discreteChannels (2), false },
                       LayoutCase { "OneChannelThatIsNotCentre", Set::channelSetWithChannels ({ Set::left }), Set::channelSetWithChannels ({ Set::left }), false },
                       LayoutCase { "Surround", Set::create5point1(), Set::create5point1(), false }),
    [] (const auto& testCase)
    { return std::string (testCase.param.name); });

TEST (ProcessorShell, SwitchesToMonoAndBack)
{
    LooperAudioProcessor processor;
    ASSERT_TRUE (processor.setBusesLayout (layoutOf (Set::mono(), Set::mono())));
    EXPECT_EQ (processor.getTotalNumInputChannels(), 1);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 1);

    EXPECT_FALSE (processor.setBusesLayout (layoutOf (Set::mono(), Set::stereo())));
    ASSERT_TRUE (processor.setBusesLayout (layoutOf (Set::stereo(), Set::stereo())));
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}
