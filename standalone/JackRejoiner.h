#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

/** Brings the stand-alone program back onto its JACK server when the server returns after it
    went away (shut down, killed, or dropping the program's client).

    The framework's JACK device then stops for good: it stays the device manager's current
    device, closed and without a client, shown at 0 Hz. Once a second, on the message thread,
    the rejoiner looks at the device manager; while its device is such a lost JACK device it
    asks the JACK device type for the server's ports, and once the ports that the setup names
    are back it has the device manager open that same setup again (the same device names and
    channels, and so the same port names and connections). The processor is stopped and
    prepared again as for any change of device, which keeps its loops; the audio thread does
    nothing for any of this. The setup is reopened as a passing state, not a new choice of the
    user's: the settings keep what the user chose.

    The reopened device connects its ports one after another, and until it sees them all it
    runs with fewer channels: the framework's player would then run the processor in mono, the
    right engine would stand still for those blocks and the two channels of the loop would come
    back out of step. So the processor stays suspended (silent, its engines where they stood)
    until the device has the channels it had before the loss, or for two seconds at most.

    The user's choice wins: a device type or device chosen while it waits ends the wait.

    Create and delete it on the message thread, after and before the device manager.
*/
class JackRejoiner : private juce::Timer
{
public:
    JackRejoiner (juce::AudioDeviceManager& deviceManager, juce::AudioProcessor& processor);
    ~JackRejoiner() override;

    /** Whether a lost JACK device waits to be opened again. */
    bool isWaiting() const noexcept { return waiting; }

private:
    void timerCallback() override;

    /** Whether the current device is still the one given up on, with nothing chosen since. */
    bool isStillWaitedFor() const;

    /** Whether the server offers the ports that the setup names again. */
    bool serverIsBack();

    void rejoin();

    /** Ends the suspension once the rejoined device has its channels, is replaced, or the time is up. */
    void holdUntilSettled();
    void resume();

    juce::AudioDeviceManager& deviceManager;
    juce::AudioProcessor& processor;
    // The channels the open JACK device had when last looked at, which a rejoin waits for.
    juce::BigInteger heardInputs, heardOutputs;
    juce::AudioIODevice* settlingDevice = nullptr;
    juce::uint32 settleDeadline = 0;
    juce::AudioDeviceManager::AudioDeviceSetup lostSetup;
    // The current device while it waits: the lost one, or none after a try that failed.
    juce::AudioIODevice* waitingDevice = nullptr;
    bool waiting = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackRejoiner)
};
