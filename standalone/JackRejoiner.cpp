#include "JackRejoiner.h"

namespace
{
const char* const jackTypeName = "JACK";
constexpr int waitInterval = 1000;
constexpr int settleInterval = 10;
constexpr juce::uint32 longestSettle = 2000;

/** A JACK device that its server shut down: the framework's device forgets its client and
    then, as the last thing its shutdown callback does on the JACK thread, marks itself closed.
    Once it shows closed, that thread is done with it, and it can be deleted.
*/
bool isLostJackDevice (juce::AudioIODevice* device)
{
    return device != nullptr
           && device->getTypeName() == jackTypeName
           && ! device->isOpen()
           && device->getCurrentSampleRate() <= 0.0;
}
} // namespace

JackRejoiner::JackRejoiner (juce::AudioDeviceManager& manager, juce::AudioProcessor& processorToHold)
    : deviceManager (manager)
    , processor (processorToHold)
{
    startTimer (waitInterval);
}

JackRejoiner::~JackRejoiner()
{
    stopTimer();

    if (settlingDevice != nullptr)
        processor.suspendProcessing (false);
}

void JackRejoiner::timerCallback()
{
    if (settlingDevice != nullptr)
    {
        holdUntilSettled();
        return;
    }

    if (! waiting)
    {
        auto* device = deviceManager.getCurrentAudioDevice();

        if (! isLostJackDevice (device))
        {
            if (device != nullptr && device->isOpen() && device->getTypeName() == jackTypeName)
            {
                heardInputs = device->getActiveInputChannels();
                heardOutputs = device->getActiveOutputChannels();
            }

            return;
        }

        waiting = true;
        waitingDevice = device;
        lostSetup = deviceManager.getAudioDeviceSetup();
    }

    if (! isStillWaitedFor())
    {
        waiting = false;
        waitingDevice = nullptr;
        return;
    }

    if (serverIsBack())
        rejoin();
}

bool JackRejoiner::isStillWaitedFor() const
{
    // Anything chosen in the settings replaces the device (or the device type).
    auto* device = deviceManager.getCurrentAudioDevice();

    return deviceManager.getCurrentAudioDeviceType() == jackTypeName
           && device == waitingDevice
           && (device == nullptr || isLostJackDevice (device));
}

bool JackRejoiner::serverIsBack()
{
    auto* type = deviceManager.getCurrentDeviceTypeObject();

    if (type == nullptr)
        return false;

    // Without a server this is one failed attempt to join it, which the framework keeps quiet.
    type->scanForDevices();

    const auto offers = [type] (const juce::String& name, bool isInput)
    {
        return name.isEmpty() || type->getDeviceNames (isInput).contains (name);
    };

    return offers (lostSetup.inputDeviceName, true) && offers (lostSetup.outputDeviceName, false);
}

void JackRejoiner::rejoin()
{
    // The device manager would reopen the current device, which has no client any more: it
    // goes, and the same setup makes a new one, with the processor held until it has settled.
    processor.suspendProcessing (true);
    deviceManager.closeAudioDevice();
    const auto error = deviceManager.setAudioDeviceSetup (lostSetup, false);

    // The setup is what it was, so the device manager announces nothing itself; the settings
    // dialog, if open, shows the device as it is now.
    deviceManager.sendChangeMessage();

    waitingDevice = deviceManager.getCurrentAudioDevice();

    // A server that went away again between the look and the try: the next try is a second later.
    waiting = error.isNotEmpty() || waitingDevice == nullptr || ! waitingDevice->isOpen();

    if (waiting)
    {
        processor.suspendProcessing (false);
        return;
    }

    settlingDevice = waitingDevice;
    waitingDevice = nullptr;
    settleDeadline = juce::Time::getMillisecondCounter() + longestSettle;
    startTimer (settleInterval);
    holdUntilSettled();
}

void JackRejoiner::holdUntilSettled()
{
    // The device's channels change on this thread, as its ports' connections are seen.
    auto* device = deviceManager.getCurrentAudioDevice();

    const auto settled = device == settlingDevice
                         && ((heardInputs.isZero() && heardOutputs.isZero())
                             || (device->getActiveInputChannels() == heardInputs
                                 && device->getActiveOutputChannels() == heardOutputs));

    if (settled || device != settlingDevice || juce::Time::getMillisecondCounter() >= settleDeadline)
        resume();
}

void JackRejoiner::resume()
{
    settlingDevice = nullptr;
    processor.suspendProcessing (false);
    startTimer (waitInterval);
}
