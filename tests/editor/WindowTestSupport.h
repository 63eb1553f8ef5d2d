#pragma once

#include "LooperAudioProcessor.h"

#include "ExactlyEqual.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <ostream>
#include <vector>

// The framework's own plug-in wrappers pump the message queue through this on Linux.
#if JUCE_MAJOR_VERSION >= 8
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace frameworkDetail = juce::detail;
#else
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace frameworkDetail = juce;
#endif

namespace WindowTestSupport
{
/** Runs the next message waiting in the system's queue; false if there was none. */
inline bool dispatchNextMessage() { return frameworkDetail::dispatchNextMessageOnSystemQueue (true); }

/** Runs the message loop until the condition holds; false after the limit, which only keeps a
    broken wiring from hanging the run. */
inline bool pumpMessagesUntil (const std::function<bool()>& condition, double limitMs = 10000.0)
{
    const auto giveUp = juce::Time::getMillisecondCounterHiRes() + limitMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > giveUp)
            return false;

        if (! dispatchNextMessage())
            juce::Thread::sleep (1);
    }

    return true;
}

/** Processes one short block of silence, which reads the parameters as they are. */
inline void processOneBlock (juce::AudioProcessor& processor)
{
    juce::AudioBuffer<float> buffer (2, 16);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

/** A mouse event at the centre of the component, as a left-button press would give it. */
inline juce::MouseEvent mouseEventAtCentre (juce::Component& c)
{
    const auto centre = c.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             centre,
             juce::ModifierKeys::leftButtonModifier,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &c,
             &c,
             now,
             centre,
             now,
             1,
             false };
}

/** Presses the button the way the framework's mouse handling does, and paints it as a
    window would, so that the release does not have to flash the pressed state.
*/
inline void press (juce::Button& b)
{
    static_cast<juce::Component&> (b).mouseDown (mouseEventAtCentre (b));

    juce::Image image (juce::Image::ARGB, juce::jmax (1, b.getWidth()), juce::jmax (1, b.getHeight()), true);
    juce::Graphics g (image);
    b.paintEntireComponent (g, false);
}

/** Releases the button with the pointer away from it (there is no window to be over). */
inline void release (juce::Button& b) { static_cast<juce::Component&> (b).mouseUp (mouseEventAtCentre (b)); }

/** Records what the host is told: every parameter change and every change gesture. */
struct HostRecorder : juce::AudioProcessorListener
{
    struct Change
    {
        juce::String parameterID;
        float value;

        bool operator== (const Change& other) const { return parameterID == other.parameterID && exactlyEqual (value, other.value); }

        friend void PrintTo (const Change& c, std::ostream* os) { *os << c.parameterID << " = " << c.value; }
    };

    explicit HostRecorder (juce::AudioProcessor& p)
        : processor (p)
    {
        processor.addListener (this);
    }
    ~HostRecorder() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor* p, int index, float newValue) override
    {
        auto* withID = dynamic_cast<juce::AudioProcessorParameterWithID*> (p->getParameters()[index]);
        changes.push_back ({ withID != nullptr ? withID->paramID : juce::String(), newValue });
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gestures; }

    std::vector<Change> takeChanges() { return std::exchange (changes, {}); }

    juce::AudioProcessor& processor;
    std::vector<Change> changes;
    int gestures = 0;
};

/** Makes the follower publish exactly the given level, as one block with that peak would. */
inline void publishLight (LightFollower& light, float level)
{
    light.prepare ({ 44100.0, 512, 1 });
    light.resetPeak();
    light.pushSample (level);
    light.publish();
}

/** While it exists, X protocol errors are ignored instead of ending the process.

    The framework's windows set window-manager properties that a bare X server without a
    window manager has never interned, which is an X error. The framework's own applications
    install an error handler that ignores such errors; a test that puts a window on the
    desktop does the same.
*/
void setXErrorsIgnored (bool shouldIgnore);

struct ScopedForgivingXErrors
{
    ScopedForgivingXErrors() { setXErrorsIgnored (true); }
    ~ScopedForgivingXErrors() { setXErrorsIgnored (false); }
};

inline juce::String describe (juce::Colour c) { return c.toDisplayString (true); }
} // namespace WindowTestSupport
