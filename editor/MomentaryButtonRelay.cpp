/*
 * A press writes 1 at once and records a read mark and the time. A release writes 0 at once unless
 * no block has read the controls since the press and the press is younger than the limit; in that
 * case the release is held back and a 1 ms timer polls releaseIsDue.
 */
#include "MomentaryButtonRelay.h"

namespace
{
// How often a held-back release looks for a block that has seen its press.
constexpr int pollIntervalMs = 1;
} // namespace

MomentaryButtonRelay::MomentaryButtonRelay (juce::AudioProcessorValueTreeState& s, const ControlReadCounter& reads, const char* id)
    : state (s)
    , controlReads (reads)
    , parameterID (id)
{
}

MomentaryButtonRelay::~MomentaryButtonRelay()
{
    // The timer stops first so that no callback runs during destruction; a release still held back
    // is written so the parameter does not stay at 1.
    stopTimer();

    if (releaseHeldBack)
        write (0.0f);
}

void MomentaryButtonRelay::buttonStateChanged (const juce::Button& button)
{
    if (button.getState() == juce::Button::buttonDown)
    {
        stopTimer();
        releaseHeldBack = false;
        write (1.0f);

        // Taken after the write: a block that begins after this has read the 1.
        pressMark = controlReads.mark();
        pressTimeMs = juce::Time::getMillisecondCounterHiRes();
        pressAwaitsBlock = true;
        return;
    }

    if (releaseHeldBack)
        return;

    if (pressAwaitsBlock && ! releaseIsDue())
    {
        releaseHeldBack = true;
        startTimer (pollIntervalMs);
        return;
    }

    pressAwaitsBlock = false;
    write (0.0f);
}

void MomentaryButtonRelay::timerCallback()
{
    if (! releaseIsDue())
        return;

    stopTimer();
    releaseHeldBack = false;
    pressAwaitsBlock = false;
    write (0.0f);
}

bool MomentaryButtonRelay::releaseIsDue() const noexcept
{
    // Either condition is enough: a release 600 ms after a press that no block has read is due,
    // because 600 >= 500.
    return controlReads.seenSince (pressMark)
           || juce::Time::getMillisecondCounterHiRes() - pressTimeMs >= heldReleaseLimitMs;
}

void MomentaryButtonRelay::write (float value)
{
    if (auto* parameter = state.getParameter (parameterID))
        parameter->setValueNotifyingHost (value);
}
