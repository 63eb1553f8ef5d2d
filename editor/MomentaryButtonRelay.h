#pragma once

#include "ControlReadCounter.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** Writes a momentary transport button's state to its parameter, so that block processing sees
    every press, however short the click.

    At every state change of the button the parameter is set, with host notification, to 1
    when the button goes down and to 0 otherwise. A release that comes before any block has
    read the controls since the press is held back: it is written as soon as a block has, or
    once the press is heldReleaseLimitMs old, so that no parameter is left at 1 while no block
    runs (a stand-alone program without an audio device, a host that has stopped processing).
    Further releases of a held-back one are the same release; a new press drops it. A release
    still held back when the relay is destroyed is written then.

    The parameter is looked up by its ID at every write; an ID that the state does not know
    leaves the relay inert. Message thread only.
*/
class MomentaryButtonRelay : private juce::Timer
{
public:
    MomentaryButtonRelay (juce::AudioProcessorValueTreeState&, const ControlReadCounter&, const char* parameterID);
    ~MomentaryButtonRelay() override;

    /** Call at every state change of the button. */
    void buttonStateChanged (const juce::Button&);

    /** True while a release waits for its press to be seen. */
    bool isReleaseHeldBack() const noexcept { return releaseHeldBack; }

    /** The longest a release waits, from its press: longer than any block a host uses. */
    static constexpr double heldReleaseLimitMs = 500.0;

private:
    void timerCallback() override;
    bool releaseIsDue() const noexcept;
    void write (float value);

    juce::AudioProcessorValueTreeState& state;
    const ControlReadCounter& controlReads;
    const char* parameterID;

    // The latest press, until a block has seen it or it has grown too old to wait for one.
    bool pressAwaitsBlock = false;
    ControlReadCounter::Mark pressMark = 0;
    double pressTimeMs = 0.0;
    bool releaseHeldBack = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MomentaryButtonRelay)
};
