/*
 * Checks how MomentaryButtonRelay turns a button's press and release into writes of 1 and 0 to a
 * parameter. A release is held back until an audio block that began after the press has run,
 * tracked through the processor's controlReads begin and end calls. A release is also let through
 * once the press is at least heldReleaseLimitMs old. A new press drops a held release, and
 * destroying the relay writes it. HostRecorder collects the values that reach the host so each
 * test can compare them in order.
 */
#include "LooperAudioProcessorEditor.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

using namespace WindowTestSupport;

namespace
{
using Change = HostRecorder::Change;

/** A relay on the "record" parameter of a prepared processor, driven through a plain button. */
struct RelayTest : ::testing::Test
{
    // The processor is prepared so that processOneBlock can run blocks.
    RelayTest() { processor.prepareToPlay (48000.0, 64); }

    void setButton (juce::Button::ButtonState s)
    {
        // The state is set first so the relay reads the new state when it is called directly, with
        // no listener involved.
        button.setState (s);
        relay.buttonStateChanged (button);
    }

    void processBlock() { processOneBlock (processor); }

    /** Runs the message loop until the host has been told something. */
    bool pumpUntilChanged()
    {
        // A held release arrives later through the message loop, so the test waits for it rather
        // than checking at once.
        return pumpMessagesUntil ([this]
                                  { return ! host.changes.empty(); });
    }

    float record() { return processor.getParameterState().getParameter ("record")->getValue(); }

    LooperAudioProcessor processor;
    HostRecorder host { processor };
    juce::TextButton button;
    // Declared last, the relay is destroyed first, while the processor and host it writes to still
    // exist.
    MomentaryButtonRelay relay { processor.getParameterState(), processor.controlReads, "record" };
};
} // namespace

TEST_F (RelayTest, AReleaseBeforeAnyBlockWaitsForABlockThatSeesThePress)
{
    setButton (juce::Button::buttonDown);
    // Leaving buttonDown counts as the release; the press is written at once but the 0 is held
    // back.
    setButton (juce::Button::buttonOver);
    EXPECT_EQ (host.takeChanges(), (std::vector<Change> { { "record", 1.0f } }));
    EXPECT_TRUE (relay.isReleaseHeldBack());
    EXPECT_EQ (record(), 1.0f);

    // Further state changes are the same release.
    setButton (juce::Button::buttonNormal);
    // Neither state change sends anything more while the release is held.
    setButton (juce::Button::buttonOver);
    EXPECT_TRUE (host.changes.empty());

    // A full block after the press lets the held 0 through, delivered through the message loop.
    processBlock();
    ASSERT_TRUE (pumpUntilChanged());
    EXPECT_EQ (host.takeChanges(), (std::vector<Change> { { "record", 0.0f } }));
    EXPECT_FALSE (relay.isReleaseHeldBack());

    // With the press seen, later state changes send 0 at once again.
    setButton (juce::Button::buttonNormal);
    EXPECT_EQ (host.takeChanges(), (std::vector<Change> { { "record", 0.0f } }));
}

TEST_F (RelayTest, ABlockAlreadyRunningAtThePressDoesNotCount)
{
    // A block that began before the press may have read the controls before it.
    processor.controlReads.begin();
    // The press falls inside a block's read bracket, so that block may not have seen it.
    setButton (juce::Button::buttonDown);
    processor.controlReads.end();

    setButton (juce::Button::buttonOver);
    EXPECT_TRUE (relay.isReleaseHeldBack());
    EXPECT_EQ (host.takeChanges(), (std::vector<Change> { { "record", 1.0f } }));

    // Only this later block counts as having seen the press.
    processBlock();
    ASSERT_TRUE (pumpUntilChanged());
    EXPECT_EQ (host.takeChanges(), (std::vector<Change> { { "record", 0.0f } }));
}

TEST_F (RelayTest, ANewPressDropsTheHeldRelease)
{
    setButton (juce::Button::buttonDown);
    setButton (juce::Button::buttonOver);
    // A press while the release is held sends 1 again and discards the held 0.
    setButton (juce::Button::buttonDown);
    EXPECT_FALSE (relay.isReleaseHeldBack());
    EXPECT_EQ (host.takeChanges(), (std::vector<Change> { { "record", 1.0f }, { "record", 1.0f } }));

    // After a block has seen the new press, the release goes out at once.
    processBlock();
    setButton (juce::Button::buttonOver);
    EXPECT_EQ (host.takeChanges(), (std::vector<Change> { { "record", 0.0f } }));
}

TEST_F (RelayTest, WithNoBlockRunningTheReleaseComesOnceThePressIsOldEnough)
{
    // The press time lets the test check that the release waited at least the limit.
    const auto pressed = juce::Time::getMillisecondCounterHiRes();
    setButton (juce::Button::buttonDown);
    setButton (juce::Button::buttonOver);
    // The press's 1 is discarded so the next check sees only the release.
    host.takeChanges();

    ASSERT_TRUE (pumpUntilChanged());
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - pressed, MomentaryButtonRelay::heldReleaseLimitMs);
    EXPECT_EQ (host.takeChanges(), (std::vector<Change> { { "record", 0.0f } }));
    EXPECT_EQ (record(), 0.0f);

    // A press held longer than that is released at once.
    setButton (juce::Button::buttonDown);
    // Sleeping past the limit means the release is not held back, so both values arrive at once.
    juce::Thread::sleep ((int) MomentaryButtonRelay::heldReleaseLimitMs + 10);
    setButton (juce::Button::buttonOver);
    EXPECT_EQ (host.takeChanges(), (std::vector<Change> { { "record", 1.0f }, { "record", 0.0f } }));
}

TEST_F (RelayTest, AHeldReleaseIsWrittenWhenTheRelayGoes)
{
    // This recorder outlives the inner relay, so it can see what the relay writes as it is
    // destroyed.
    HostRecorder watcher (processor);

    {
        MomentaryButtonRelay overdub (processor.getParameterState(), processor.controlReads, "overdub");
        button.setState (juce::Button::buttonDown);
        overdub.buttonStateChanged (button);
        button.setState (juce::Button::buttonNormal);
        overdub.buttonStateChanged (button);
        EXPECT_TRUE (overdub.isReleaseHeldBack());
    }

    // The held 0 reaches the host when the overdub relay is destroyed, with no block having run.
    EXPECT_EQ (watcher.takeChanges(), (std::vector<Change> { { "overdub", 1.0f }, { "overdub", 0.0f } }));
}
