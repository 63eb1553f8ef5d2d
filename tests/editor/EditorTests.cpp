/*
 * Exercises the plugin editor against a processor prepared at 48 kHz with 64-sample blocks. The
 * tests cover how a stored size opens, is clamped, is scaled and is written back, and how button
 * state changes reach parameters as host-visible changes. They also cover how status lights are
 * taken and shown on each refresh, and in what order destruction drops the editor's look-and-feel.
 * Most tests call updateStatusLights directly; one puts the editor on the desktop and lets its
 * display refreshes drive the lights.
 */
#include "LooperAudioProcessorEditor.h"
#include "ExactlyEqual.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace WindowTestSupport;

namespace
{
using Change = HostRecorder::Change;

struct EditorTest : ::testing::Test
{
    EditorTest() { processor.prepareToPlay (48000.0, 64); }

    LooperAudioProcessor processor;

    std::unique_ptr<LooperAudioProcessorEditor> openEditor()
    {
        return std::make_unique<LooperAudioProcessorEditor> (processor);
    }

    // Sets the size the next editor opens at. The editor also writes its own size back into these
    // fields, which storedSize reads.
    void storeSize (int width, int height)
    {
        processor.editorWidth = width;
        processor.editorHeight = height;
    }

    juce::Point<int> storedSize() const { return { processor.editorWidth.load(), processor.editorHeight.load() }; }
};

// Requires a pure uniform scale with no translation, and panel bounds fixed at 480 by 480, so the
// editor's size changes only the transform. The comparisons are exact, so the scale must match to
// the last float bit.
void expectScale (const LooperAudioProcessorEditor& editor, float scale)
{
    auto& panel = const_cast<LooperAudioProcessorEditor&> (editor).getMainPanel();
    const auto t = panel.getTransform();
    EXPECT_EQ (t.mat00, scale);
    EXPECT_EQ (t.mat11, scale);
    EXPECT_EQ (t.mat01, 0.0f);
    EXPECT_EQ (t.mat10, 0.0f);
    EXPECT_EQ (t.mat02, 0.0f);
    EXPECT_EQ (t.mat12, 0.0f);
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 480, 480));
}

//==============================================================================
struct SizeCase
{
    const char* name;
    juce::Point<int> stored;
    // The size the editor must open at and also write back to the processor.
    juce::Point<int> opened;
    // The expected scale, compared exactly. The cases equal the smaller opened side times
    // 0.0020833334f in single precision: 480 gives 1, 960 gives 2, and 600 gives one float step
    // above 1.25, which is why that case uses nextafter.
    float scale;

    friend void PrintTo (const SizeCase& c, std::ostream* os) { *os << c.name; }
};

// The stored size comes from the state block unchecked: sides below 1 open at the default
// size, sides above 8192 are capped, and anything else opens exactly as stored.
const SizeCase sizeCases[] {
    { "Default", { 480, 480 }, { 480, 480 }, 1.0f },
    { "Double", { 960, 960 }, { 960, 960 }, 2.0f },
    { "SinglePrecisionConstant", { 600, 600 }, { 600, 600 }, std::nextafter (1.25f, 2.0f) },
    { "NotSquare", { 600, 480 }, { 600, 480 }, 1.0f },
    { "TallNotSquare", { 300, 700 }, { 300, 700 }, 300 * 0.0020833334f },
    { "Smallest", { 1, 1 }, { 1, 1 }, 0.0020833334f },
    { "ZeroByZero", { 0, 0 }, { 480, 480 }, 1.0f },
    { "ZeroWidth", { 0, 600 }, { 480, 480 }, 1.0f },
    { "NegativeHeight", { 600, -20 }, { 480, 480 }, 1.0f },
    { "Largest", { 8192, 8192 }, { 8192, 8192 }, 8192 * 0.0020833334f },
    { "HugeCapped", { 100000, 100000 }, { 8192, 8192 }, 8192 * 0.0020833334f },
    { "OneSideCapped", { 9000, 600 }, { 8192, 600 }, 1.2500001f },
};

struct EditorSizeTest : EditorTest, ::testing::WithParamInterface<SizeCase>
{
};
} // namespace

TEST_P (EditorSizeTest, OpensAtStoredSizeWithUniformScaleAndWritesItBack)
{
    const auto& c = GetParam();
    storeSize (c.stored.x, c.stored.y);

    auto editor = openEditor();

    EXPECT_EQ (editor->getWidth(), c.opened.x);
    EXPECT_EQ (editor->getHeight(), c.opened.y);
    expectScale (*editor, c.scale);
    // The opened size is stored back, so a defaulted or capped size replaces what was stored:
    // ZeroWidth's (0, 600) becomes (480, 480).
    EXPECT_EQ (storedSize(), c.opened);
}

INSTANTIATE_TEST_SUITE_P (Sizes, EditorSizeTest, ::testing::ValuesIn (sizeCases), [] (const auto& testCase)
                          { return std::string (testCase.param.name); });

TEST_F (EditorTest, ResizeRescalesStoresTheSizeAndTheNextEditorOpensAtIt)
{
    {
        auto editor = openEditor();
        EXPECT_TRUE (editor->isResizable());
        ASSERT_NE (editor->getConstrainer(), nullptr);
        // A fixed ratio of 1 is what makes the later request for 600 by 900 come out square.
        EXPECT_EQ (editor->getConstrainer()->getFixedAspectRatio(), 1.0);

        editor->setSize (960, 960);
        expectScale (*editor, 2.0f);
        EXPECT_EQ (storedSize(), juce::Point<int> (960, 960));

        // The host's resizes go through the constrainer, which keeps the window square.
        editor->setBoundsConstrained ({ 0, 0, 600, 900 });
        EXPECT_EQ (editor->getWidth(), editor->getHeight());
        EXPECT_EQ (storedSize(), juce::Point<int> (editor->getWidth(), editor->getHeight()));

        editor->setSize (600, 600);
        // 600 gives one float step above 1.25, not 1.25 itself, the same value as the
        // SinglePrecisionConstant size case.
        expectScale (*editor, std::nextafter (1.25f, 2.0f));
    }

    // The first editor was destroyed at the closing brace. The new one opens at 600 by 600, the
    // last size stored, not the earlier 960.
    auto next = openEditor();
    EXPECT_EQ (next->getBounds(), juce::Rectangle<int> (0, 0, 600, 600));
}

TEST_F (EditorTest, SizeTravelsInTheStateBlockToTheNextProcessorsEditor)
{
    {
        auto editor = openEditor();
        editor->setSize (720, 720);
    }

    juce::MemoryBlock block;
    // The size was set on an editor, which stored it in the processor; the state block carries it
    // to a new processor that never had an editor.
    processor.getStateInformation (block);

    LooperAudioProcessor restored;
    restored.setStateInformation (block.getData(), (int) block.getSize());

    LooperAudioProcessorEditor editor (restored);
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 720, 720));
    // 720 × 0.0020833334f in single precision, the same product the size cases use.
    expectScale (editor, 720 * 0.0020833334f);
}

TEST_F (EditorTest, ResizeToZeroKeepsTheLastUsableScale)
{
    auto editor = openEditor();
    editor->setSize (960, 960);
    // A zero size is stored as (0, 0), but the panel keeps scale 2 instead of getting a zero
    // transform.
    editor->setSize (0, 0);

    EXPECT_FALSE (editor->getMainPanel().getTransform().isSingularity());
    expectScale (*editor, 2.0f);
    EXPECT_EQ (storedSize(), juce::Point<int> (0, 0));

    editor.reset();
    // The stored (0, 0) has sides below 1, so the next editor opens at the default 480 by 480.
    EXPECT_EQ (openEditor()->getBounds(), juce::Rectangle<int> (0, 0, 480, 480));
}

//==============================================================================
namespace
{
struct MomentaryCase
{
    const char* parameterID;
    // A pointer to member, so each case picks its button out of whichever editor the test opens.
    TextButtonWithStatusLight MainPanelComponent::*button;

    friend void PrintTo (const MomentaryCase& c, std::ostream* os) { *os << c.parameterID; }
};

// Every button except mute, which flips its parameter instead and has its own test.
const MomentaryCase momentaryCases[] {
    { "record", &MainPanelComponent::recordButton },
    { "overdub", &MainPanelComponent::overdubButton },
    { "multiply", &MainPanelComponent::multiplyButton },
    { "retrig", &MainPanelComponent::retrigButton },
    { "undo", &MainPanelComponent::undoButton },
    { "redo", &MainPanelComponent::redoButton },
    { "reset", &MainPanelComponent::resetButton },
};

struct MomentaryButtonTest : EditorTest, ::testing::WithParamInterface<MomentaryCase>
{
};
} // namespace

TEST_P (MomentaryButtonTest, SendsOneWhileDownAndZeroOnEveryOtherStateChange)
{
    const auto& c = GetParam();
    auto editor = openEditor();
    auto& button = editor->getMainPanel().*c.button;
    HostRecorder host (processor);
    const juce::String id (c.parameterID);

    // Press and release with the pointer over the button. A block sees each press before its
    // release, which is then sent at once.
    button.setState (juce::Button::buttonOver);
    press (button);
    processOneBlock (processor);
    button.setState (juce::Button::buttonOver);
    button.setState (juce::Button::buttonNormal);
    // Entering hover is a state change that is not down and sends 0, and the press sends 1. Going
    // back to hover and then to normal each send 0, so there are four values in all.
    EXPECT_EQ (host.takeChanges(), (std::vector<Change> { { id, 0.0f }, { id, 1.0f }, { id, 0.0f }, { id, 0.0f } }));

    // Dragging off a held button and back on, then a release away from it.
    press (button);
    processOneBlock (processor);
    button.setState (juce::Button::buttonNormal);
    button.setState (juce::Button::buttonDown);
    processOneBlock (processor);
    release (button);
    // Leaving the held button sends 0 and coming back down sends 1 again, so the value follows
    // whether the button is down.
    EXPECT_EQ (host.takeChanges(), (std::vector<Change> { { id, 1.0f }, { id, 0.0f }, { id, 1.0f }, { id, 0.0f } }));

    // The same state again is no change and sends nothing.
    button.setState (juce::Button::buttonNormal);
    EXPECT_TRUE (host.takeChanges().empty());

    // None of these changes came inside a host gesture.
    EXPECT_EQ (host.gestures, 0);
}

INSTANTIATE_TEST_SUITE_P (Buttons, MomentaryButtonTest, ::testing::ValuesIn (momentaryCases), [] (const auto& testCase)
                          { return std::string (testCase.param.parameterID); });

TEST_F (EditorTest, MuteFlipsItsParameterOnEachPressAndSendsNothingOtherwise)
{
    auto editor = openEditor();
    auto& mute = editor->getMainPanel().muteButton;
    HostRecorder host (processor);

    mute.setState (juce::Button::buttonOver);
    press (mute);
    release (mute);
    // One press and release flips the parameter once, from 0 to 1.
    EXPECT_EQ (host.takeChanges(), (std::vector<Change> { { "mute", 1.0f } }));

    press (mute);
    mute.setState (juce::Button::buttonOver);
    mute.setState (juce::Button::buttonNormal);
    // The second flip arrives even though this press ends with state changes and no release, and
    // those changes send nothing more.
    EXPECT_EQ (host.takeChanges(), (std::vector<Change> { { "mute", 0.0f } }));

    // Changing the parameter directly shows that the flip is 1 minus the current value. The take
    // after it discards the 0.25 set here, so from 0.25 the press sends 0.75.
    processor.getParameterState().getParameter ("mute")->setValueNotifyingHost (0.25f);
    host.takeChanges();
    press (mute);
    release (mute);
    EXPECT_EQ (host.takeChanges(), (std::vector<Change> { { "mute", 0.75f } }));

    // The button's own toggle state stays off; only the parameter holds mute.
    EXPECT_FALSE (mute.getToggleState());
    EXPECT_EQ (host.gestures, 0);
}

TEST_F (EditorTest, UnknownParameterIdLeavesAButtonInert)
{
    HostRecorder host (processor);
    auto& state = processor.getParameterState();
    juce::TextButton button;

    {
        // "recordd" and the empty ID name no parameter, so no button state sends anything. The
        // relay is destroyed at the closing brace, before the check.
        MomentaryButtonRelay relay (state, processor.controlReads, "recordd");

        for (auto s : { juce::Button::buttonDown, juce::Button::buttonOver, juce::Button::buttonNormal })
        {
            button.setState (s);
            relay.buttonStateChanged (button);
            LooperAudioProcessorEditor::toggleStateChanged (state, button, "");
        }
    }

    EXPECT_TRUE (host.changes.empty());

    // The same handlers do act on a known ID.
    button.setState (juce::Button::buttonDown);
    // A static handler with the state and ID passed in, so it acts without any editor.
    LooperAudioProcessorEditor::toggleStateChanged (state, button, "mute");
    EXPECT_EQ (host.takeChanges(), (std::vector<Change> { { "mute", 1.0f } }));
}

//==============================================================================
namespace
{
struct LightCase
{
    StatusLight light;
    TextButtonWithStatusLight MainPanelComponent::*button;
};

const LightCase lightCases[] {
    { StatusLight::Rec, &MainPanelComponent::recordButton },
    { StatusLight::Over, &MainPanelComponent::overdubButton },
    { StatusLight::Mult, &MainPanelComponent::multiplyButton },
    { StatusLight::Trig, &MainPanelComponent::retrigButton },
    { StatusLight::Undo, &MainPanelComponent::undoButton },
    { StatusLight::Redo, &MainPanelComponent::redoButton },
    { StatusLight::Mute, &MainPanelComponent::muteButton },
    { StatusLight::Reset, &MainPanelComponent::resetButton },
};

LightFollower& lightOf (LooperAudioProcessor& p, StatusLight light) { return p.statusLights[(size_t) light]; }

// Levels in lightCases order: REC, OVER, MULT, TRIG, UNDO, REDO, MUTE, RESET.
std::vector<float> lightLevels (LooperAudioProcessorEditor& editor)
{
    std::vector<float> levels;
    for (auto& c : lightCases)
        levels.push_back ((editor.getMainPanel().*c.button).getLightLevel());
    return levels;
}
} // namespace

TEST_F (EditorTest, EachButtonShowsItsOwnLight)
{
    auto editor = openEditor();

    for (size_t i = 0; i < std::size (lightCases); ++i)
    {
        publishLight (lightOf (processor, lightCases[i].light), 0.5f);
        // Each refresh takes the lights it shows, so the previous case's 0.5 is gone. At i = 1,
        // only OVER reads 0.5 and REC is back to 0.
        editor->updateStatusLights();

        std::vector<float> expected (std::size (lightCases), 0.0f);
        expected[i] = 0.5f;
        EXPECT_EQ (lightLevels (*editor), expected) << "light " << i;
    }
}

TEST_F (EditorTest, LoopStartShareGoesToEveryButtonAndAddsToItsOwnLight)
{
    auto editor = openEditor();
    // Each button gets 0.35 of the loop-start light. Narrowing the double product gives exactly
    // the float 0.35f.
    const auto share = (float) (1.0 * 0.35);

    publishLight (lightOf (processor, StatusLight::LoopStart), 1.0f);
    editor->updateStatusLights();
    EXPECT_EQ (lightLevels (*editor), std::vector<float> (8, share));

    publishLight (lightOf (processor, StatusLight::LoopStart), 1.0f);
    publishLight (lightOf (processor, StatusLight::Rec), 1.0f);
    editor->updateStatusLights();

    auto expected = std::vector<float> (8, share);
    expected[0] = share + 1.0f;
    EXPECT_EQ (lightLevels (*editor), expected);
    // The sum is in float, so 0.35f + 1.0f must round to the literal 1.35f for REC's expectation
    // to hold exactly.
    EXPECT_EQ (expected[0], 1.35f);
}

TEST_F (EditorTest, EveryLightIsTakenOncePerRefresh)
{
    // Every light, LoopStart included, is published before the editor exists.
    for (size_t i = 0; i < numStatusLights; ++i)
        publishLight (processor.statusLights[i], 1.0f);

    auto editor = openEditor();
    editor->updateStatusLights();

    // Each light reads 0 after one refresh, so the refresh took every light, not only the eight
    // button lights.
    for (size_t i = 0; i < numStatusLights; ++i)
        EXPECT_EQ (processor.statusLights[i].take(), 0.0f) << "light " << i;

    // Lights published while the next refresh is pending are shown once, then nothing.
    for (size_t i = 0; i < numStatusLights; ++i)
        publishLight (processor.statusLights[i], 1.0f);

    editor->updateStatusLights();
    // Each button shows its own 1 plus the loop-start share of 0.35, giving 1.35. The next refresh
    // finds nothing, so every button drops to 0.
    EXPECT_EQ (lightLevels (*editor), std::vector<float> (8, 1.35f));

    editor->updateStatusLights();
    EXPECT_EQ (lightLevels (*editor), std::vector<float> (8, 0.0f));
}

TEST_F (EditorTest, LightsPublishedWithNoEditorOpenShowInTheNextEditor)
{
    // An editor is opened and closed first, so the light is published while no editor exists.
    openEditor().reset();
    publishLight (lightOf (processor, StatusLight::Over), 0.75f);

    auto editor = openEditor();
    editor->updateStatusLights();
    EXPECT_EQ (editor->getMainPanel().overdubButton.getLightLevel(), 0.75f);
}

TEST_F (EditorTest, DisplayRefreshesInAWindowTakeTheLights)
{
    const ScopedForgivingXErrors forgivingXErrors;
    auto editor = openEditor();
    publishLight (lightOf (processor, StatusLight::Rec), 1.0f);
    publishLight (lightOf (processor, StatusLight::LoopStart), 1.0f);

    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);

    // The display refreshes of the window's peer drive updateStatusLights; the deadline
    // only keeps a broken wiring from hanging the run.
    auto& rec = editor->getMainPanel().recordButton;
    // A bounded wait that dispatches messages until REC shows any level, sleeping 2 ms whenever no
    // message was dispatched.
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;

    while (exactlyEqual (rec.getLightLevel(), 0.0f) && juce::Time::getMillisecondCounter() < deadline)
        if (! WindowTestSupport::dispatchNextMessage())
            juce::Thread::sleep (2);

    // REC shows its 1 plus the 0.35 loop-start share. MUTE has no light of its own published, so
    // it shows only the share. REC's light has been taken, so take() returns 0.
    EXPECT_EQ (rec.getLightLevel(), 1.35f);
    EXPECT_EQ (editor->getMainPanel().muteButton.getLightLevel(), 0.35f);
    EXPECT_EQ (lightOf (processor, StatusLight::Rec).take(), 0.0f);

    editor->removeFromDesktop();
}

//==============================================================================
namespace
{
/** Records the look-and-feel it sees whenever the framework says it changed. */
struct LookAndFeelProbe : juce::Component
{
    // Appends once per notification, so the vectors' lengths count notifications.
    void lookAndFeelChanged() override
    {
        sawHarrowmere.push_back (dynamic_cast<HarrowmereLookAndFeel*> (&getLookAndFeel()) != nullptr);
        hadParent.push_back (getParentComponent() != nullptr);
    }

    std::vector<bool> sawHarrowmere, hadParent;
};
} // namespace

TEST_F (EditorTest, DestructionClearsTheLookAndFeelFirst)
{
    LookAndFeelProbe probe;
    auto editor = openEditor();

    EXPECT_NE (dynamic_cast<HarrowmereLookAndFeel*> (&editor->getLookAndFeel()), nullptr);
    EXPECT_NE (dynamic_cast<HarrowmereLookAndFeel*> (&editor->getMainPanel().recordButton.getLookAndFeel()), nullptr);

    editor->addAndMakeVisible (probe);
    // Clearing after the probe is added leaves only the notifications that destruction triggers.
    probe.sawHarrowmere.clear();
    probe.hadParent.clear();

    // The probe was declared before the editor, so it outlives the editor and can still be
    // inspected.
    editor.reset();

    // One notification, while the probe was still in the editor, away from the editor's look-and-feel.
    EXPECT_EQ (probe.sawHarrowmere, std::vector<bool> { false });
    EXPECT_EQ (probe.hadParent, std::vector<bool> { true });
    // The probe was parented when notified and is unparented now, so the look-and-feel was cleared
    // before the children were detached.
    EXPECT_EQ (probe.getParentComponent(), nullptr);
}
