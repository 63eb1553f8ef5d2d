// The editor in a window of its own under the test run's X display, clicked through the X
// server as a person clicks, while block processing runs on another thread at the pace of an
// audio device with blocks of 4096 samples.

#include "ExactlyEqual.h"
#include "LooperAudioProcessorEditor.h"
#include "ProcessorTestHarness.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

using namespace WindowTestSupport;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 4096;

/** A press and release of the first mouse button at once, at a point of the screen, through
    the X server's test extension. The server handles the move before the click, so there is
    nothing to wait for (and a move to where the pointer already is would never be seen). */
bool clickAt (juce::Point<int> p)
{
    const auto command = "xdotool mousemove " + std::to_string (p.x) + " " + std::to_string (p.y) + " click 1";
    return std::system (command.c_str()) == 0;
}

/** Block processing on a thread of its own, one block per block's worth of time, as an audio
    device's callback runs it. After each block it notes whether the left engine records. */
class PacedProcessing
{
public:
    explicit PacedProcessing (LooperAudioProcessor& p)
        : processor (p)
        , thread ([this]
                  { run(); })
    {
    }

    ~PacedProcessing()
    {
        quit = true;
        thread.join();
    }

    std::atomic<bool> recording { false };
    std::atomic<int> blocks { 0 };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration<double> (blockSize / sampleRate);
        auto next = std::chrono::steady_clock::now();

        while (! quit)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            recording = LooperAudioProcessorTestAccess::engine (processor, 0).isRecording();
            ++blocks;

            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            std::this_thread::sleep_until (next);
        }
    }

    LooperAudioProcessor& processor;
    std::atomic<bool> quit { false };
    std::thread thread;
};

struct EditorClicks : ::testing::Test
{
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs an X display";

        processor.prepareToPlay (sampleRate, blockSize);
        editor = std::make_unique<LooperAudioProcessorEditor> (processor);
        editor->setTopLeftPosition (100, 100);
        editor->addToDesktop (0);
        editor->setVisible (true);

        // Clicks reach the window once the X server shows it.
        ASSERT_NE (display, nullptr);
        const auto window = (Window) (juce::pointer_sized_int) editor->getWindowHandle();
        ASSERT_TRUE (pumpMessagesUntil ([this, window]
                                        {
                                    XWindowAttributes attributes {};
                                    return XGetWindowAttributes (display, window, &attributes) != 0
                                           && attributes.map_state == IsViewable; }));
    }

    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeFromDesktop();

        editor.reset();

        if (display != nullptr)
            XCloseDisplay (display);
    }

    juce::Point<int> recordButtonCentre() { return editor->getMainPanel().recordButton.getScreenBounds().getCentre(); }

    float record() { return processor.getParameterState().getParameter ("record")->getValue(); }

    const ScopedForgivingXErrors forgivingXErrors;
    Display* const display = XOpenDisplay (nullptr);
    LooperAudioProcessor processor;
    std::unique_ptr<LooperAudioProcessorEditor> editor;
};
} // namespace

TEST_F (EditorClicks, EveryBareClickOnRecReachesTheBlocks)
{
    PacedProcessing processing (processor);
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return processing.blocks.load() > 1; }));

    // In "Toggle" each click starts a take or closes it: every one must change what the engine does.
    for (int click = 0; click < 12; ++click)
    {
        SCOPED_TRACE ("click " + std::to_string (click));
        const auto expected = click % 2 == 0;
        ASSERT_TRUE (clickAt (recordButtonCentre()));
        ASSERT_TRUE (pumpMessagesUntil ([&]
                                        { return processing.recording.load() == expected; }))
            << "the click was lost";
        ASSERT_TRUE (pumpMessagesUntil ([&]
                                        { return exactlyEqual (record(), 0.0f); }));
    }
}

TEST_F (EditorClicks, WithNoBlocksTheReleaseComesWithinTheBound)
{
    double pressedAt = 0.0, releasedAt = 0.0;

    struct Times : juce::AudioProcessorParameter::Listener
    {
        std::function<void (float)> onChange;
        void parameterValueChanged (int, float v) override { onChange (v); }
        void parameterGestureChanged (int, bool) override {}
    } times;

    times.onChange = [&] (float v)
    { (exactlyEqual (v, 1.0f) ? pressedAt : releasedAt) = juce::Time::getMillisecondCounterHiRes(); };

    auto* parameter = processor.getParameterState().getParameter ("record");
    parameter->addListener (&times);

    ASSERT_TRUE (clickAt (recordButtonCentre()));
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return pressedAt > 0.0 && releasedAt > pressedAt; }));
    parameter->removeListener (&times);

    EXPECT_GE (releasedAt - pressedAt, MomentaryButtonRelay::heldReleaseLimitMs);
    EXPECT_EQ (record(), 0.0f);
}
