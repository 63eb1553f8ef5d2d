#pragma once

#include "LooperEngine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace enginetest
{
constexpr float sampleRate = 48000.0f;
constexpr float dt = 1.0f / sampleRate;
constexpr float processorFadeSeconds = 0.0025f;

enum class Control
{
    record,
    overdub,
    multiply,
    undo,
    redo,
    retrig,
    reset
};

/** A distinct, exactly representable test signal: 1/256 to 251/256, repeating. */
inline float testSignal (std::int64_t index)
{
    return static_cast<float> (index % 251 + 1) / 256.0f;
}

/** Drives one engine sample by sample as the processor does: edges last for one sample.
        Fades are instant unless a fade time is given. */
class EngineDriver
{
public:
    explicit EngineDriver (float fadeSeconds = 0.0f)
        : engine (std::make_unique<LooperEngine>())
    {
        for (auto& seconds : engine->fadeSeconds)
            seconds = fadeSeconds;
    }

    LooperEngine& operator*() { return *engine; }
    LooperEngine* operator->() { return engine.get(); }

    void setHold (bool record, bool overdub, bool multiply)
    {
        engine->recordHold = record;
        engine->overdubHold = overdub;
        engine->multiplyHold = multiply;
    }

    void setAllHold (bool hold) { setHold (hold, hold, hold); }

    /** The next sample carries a press (+1) or a release (-1) of the control. */
    void press (Control control) { edgeOf (control) = 1; }
    void release (Control control) { edgeOf (control) = -1; }

    /** Processes one sample with the pending edges, then clears them. */
    float step (float in)
    {
        const float out = engine->processSample (dt, in);
        engine->recordEdge = engine->overdubEdge = engine->multiplyEdge = 0;
        engine->undoEdge = engine->redoEdge = engine->retrigEdge = engine->resetEdge = 0;
        ++samplesProcessed;
        return out;
    }

    /** Presses the control and processes one sample. */
    float tap (Control control, float in = 0.0f)
    {
        press (control);
        return step (in);
    }

    /** Processes n samples; input receives the engine's sample count. */
    std::vector<float> run (
        std::int64_t n,
        const std::function<float (std::int64_t)>& input = [] (std::int64_t)
        { return 0.0f; })
    {
        std::vector<float> out;
        out.reserve (static_cast<std::size_t> (n));

        for (std::int64_t i = 0; i < n; ++i)
            out.push_back (step (input (samplesProcessed)));

        return out;
    }

    const LoopTake& currentTake() const { return engine->getTake (engine->getCurrentSlot()); }

    std::int64_t samplesProcessed = 0;

private:
    int& edgeOf (Control control)
    {
        switch (control)
        {
            case Control::record:
                return engine->recordEdge;
            case Control::overdub:
                return engine->overdubEdge;
            case Control::multiply:
                return engine->multiplyEdge;
            case Control::undo:
                return engine->undoEdge;
            case Control::redo:
                return engine->redoEdge;
            case Control::retrig:
                return engine->retrigEdge;
            case Control::reset:
                break;
        }

        return engine->resetEdge;
    }

    std::unique_ptr<LooperEngine> engine;
};

/** Records testSignal (0) to testSignal (length - 1) in "Toggle" mode and closes the take
        with a sample of silence. Returns the index of that close sample, on which the loop's
        first sample plays. */
inline std::int64_t recordLoop (EngineDriver& driver, std::int64_t length)
{
    driver.setAllHold (false);
    driver.tap (Control::record, testSignal (0));

    for (std::int64_t i = 1; i < length; ++i)
        driver.step (testSignal (i));

    const auto closeAt = driver.samplesProcessed;
    driver.tap (Control::record, 0.0f);
    return closeAt;
}
} // namespace enginetest
