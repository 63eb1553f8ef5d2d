// Starts the built stand-alone program under the test run's X display with a home folder of
// its own, closes its window the way a window manager asks it to, and reads the settings
// file that the program leaves behind.

#include "LooperAudioProcessor.h"
#include "StandaloneProgramSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>

#ifndef HARROWMERE_STANDALONE_PROGRAM
    #error "HARROWMERE_STANDALONE_PROGRAM must name the built stand-alone program"
#endif

namespace
{
using namespace StandaloneTest;

float parameterValue (LooperAudioProcessor& processor, const char* id)
{
    auto* p = processor.getParameterState().getParameter (id);
    return p != nullptr ? p->getValue() : -1.0f;
}

/** What a case writes into the settings before the start, and what the saved state holds. */
struct StateCase
{
    const char* name;
    bool seedSettings;
    float feedback;
    float mixMode; // normalised
    int editorSize;
};

void PrintTo (const StateCase& c, std::ostream* os) { *os << c.name; }

const StateCase defaults { "Defaults", false, 1.0f, 0.0f, 480 };
const StateCase earlierRun { "SavedStateFromAnEarlierRun", true, 0.25f, 1.0f, 560 };

class StandaloneProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! x.isOpen())
            GTEST_SKIP() << "no X display to run the stand-alone program under";

        home = newTemporaryHome ("harrowmere-standalone-home-");
        ASSERT_NE (home, juce::File());
    }

    void TearDown() override
    {
        if (home != juce::File())
            home.deleteRecursively();
    }

    void seedSettings (const StateCase& c)
    {
        LooperAudioProcessor processor;
        processor.getParameterState().getParameter ("feedback")->setValueNotifyingHost (c.feedback);
        processor.getParameterState().getParameter ("mixMode")->setValueNotifyingHost (c.mixMode);
        processor.editorWidth = c.editorSize;
        processor.editorHeight = c.editorSize;

        juce::MemoryBlock state;
        processor.getStateInformation (state);

        ASSERT_TRUE (updateSettings (home, [&] (juce::PropertiesFile& settings)
                                     { settings.setValue ("filterState", state.toBase64Encoding()); }));
    }

    /** Closes the window and waits for the program to end. */
    void closeAndWait (ChildProcess& program, Window window)
    {
        ASSERT_TRUE (x.closeAndWait (program, window)) << "the program did not end after its window was closed";
        EXPECT_EQ (program.exitCode(), 0);
    }

    /** Reads the settings file that the program left and loads its "filterState" into a new
        processor, whose level and editor size are first moved off their defaults so that
        the check sees what the state carries.
    */
    void expectSavedState (const StateCase& expected)
    {
        const auto file = settingsFileIn (home);
        ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();

        // The program starts with its input muted, to keep a microphone from feeding back.
        EXPECT_TRUE (juce::PropertiesFile (file, settingsOptions()).getBoolValue ("shouldMuteInput", false));

        LooperAudioProcessor processor;
        processor.getParameterState().getParameter ("level")->setValueNotifyingHost (0.0f);
        processor.editorWidth = 1;
        ASSERT_TRUE (loadSavedState (home, processor)) << "no \"filterState\" in the settings";

        EXPECT_FLOAT_EQ (parameterValue (processor, "feedback"), expected.feedback);
        EXPECT_FLOAT_EQ (parameterValue (processor, "mixMode"), expected.mixMode);
        EXPECT_FLOAT_EQ (parameterValue (processor, "level"), 1.0f);
        EXPECT_EQ (processor.editorWidth.load(), expected.editorSize);
        EXPECT_EQ (processor.editorHeight.load(), expected.editorSize);
    }

    XConnection x;
    juce::File home;
};

class StandaloneProgramState : public StandaloneProgram,
                               public ::testing::WithParamInterface<StateCase>
{
};

TEST_P (StandaloneProgramState, ClosingTheWindowKeepsTheStateInTheSettingsFile)
{
    const auto& c = GetParam();

    if (c.seedSettings)
        seedSettings (c);

    {
        ChildProcess program ({ HARROWMERE_STANDALONE_PROGRAM }, homeEnvironment (home));
        ASSERT_TRUE (program.started()) << "could not start " << HARROWMERE_STANDALONE_PROGRAM;

        const auto window = x.waitForWindow (program, productName);
        ASSERT_TRUE (window.has_value()) << "no window titled \"" << productName << "\" appeared";

        closeAndWait (program, *window);
    }

    expectSavedState (c);
}

INSTANTIATE_TEST_SUITE_P (Homes,
                          StandaloneProgramState,
                          ::testing::Values (StateCase { "FreshHome", false, 1.0f, 0.0f, 480 }, earlierRun),
                          [] (const auto& paramInfo)
                          { return std::string (paramInfo.param.name); });

TEST_F (StandaloneProgram, ResetToDefaultStateFromTheOptionsMenu)
{
    seedSettings (earlierRun);

    // Away from the windows of other programs of a parallel run: the clicks must reach this one.
    ASSERT_TRUE (updateSettings (home, [this] (juce::PropertiesFile& settings)
                                 { placeWindowTopRight (settings, x.screenWidth()); }));

    ChildProcess program ({ HARROWMERE_STANDALONE_PROGRAM }, homeEnvironment (home));
    ASSERT_TRUE (program.started()) << "could not start " << HARROWMERE_STANDALONE_PROGRAM;

    const auto window = x.waitForWindow (program, productName);
    ASSERT_TRUE (window.has_value()) << "no window titled \"" << productName << "\" appeared";

    // The reset drops "filterState" from the settings, which the wrapper then writes out.
    const auto settings = settingsFileIn (home);
    const auto stateWasDropped = [&]
    {
        x.wake (*window);
        return ! juce::PropertiesFile (settings, settingsOptions()).containsKey ("filterState");
    };

    // Another program of a parallel test run may take the keyboard focus and so close the
    // menu before it gets its keys; then the menu is opened again. A second reset does no
    // harm, so a slow save only costs an extra round.
    const auto windowId = std::to_string (*window);

    for (int attempt = 0; attempt < 5 && ! stateWasDropped(); ++attempt)
    {
        // The "Options" button sits at the left of the title bar.
        ASSERT_TRUE (runTool ({ HARROWMERE_XDOTOOL, "mousemove", "--window", windowId, "38", "15", "click", "1" }));

        if (! x.waitForWindow (program, "menu", 10))
            continue;

        // "Reset to default state" is the menu's last item; the open menu takes the keys.
        ASSERT_TRUE (runTool ({ HARROWMERE_XDOTOOL, "key", "--window", windowId, "Up", "Return" }));
        eventually (stateWasDropped, 8);
    }

    EXPECT_TRUE (eventually (stateWasDropped)) << "the reset did not remove the saved state";

    closeAndWait (program, *window);

    // What the window saved on closing is the fresh processor's state, not the earlier one.
    expectSavedState (defaults);
}
} // namespace
