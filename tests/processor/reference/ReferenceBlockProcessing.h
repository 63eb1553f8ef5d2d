#pragma once

#include "ExactlyEqual.h"
#include "reference/ReferenceLooperEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>
#include <vector>

namespace ProcessorTest
{
/** A status light as the processor fed it one sample at a time: the model of the run-wise
    LightFollower. */
class ReferenceLightFollower
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        filter.prepare (spec);
        filter.setAttackTime (0.0f);
        filter.setReleaseTime (250.0f);
        filter.reset();
        atRest = true;
    }

    void resetPeak() { blockPeak = 0.0f; }

    void pushSample (float x)
    {
        if (atRest && exactlyEqual (x, 0.0f))
            return;

        const auto y = filter.processSample (0, x);
        atRest = exactlyEqual (y, 0.0f);

        if (! (blockPeak > y))
            blockPeak = y;
    }

    void publish()
    {
        if (blockPeak > 0.0f)
            value = blockPeak;
    }

    float take()
    {
        const auto taken = value;
        value = 0.0f;
        return taken;
    }

private:
    float value = 0.0f;
    float blockPeak = 0.0f;
    juce::dsp::BallisticsFilter<float> filter;
    bool atRest = true;
};

/** The processor's block processing one sample at a time, on the per-sample engine: the model
    that the processor's run-wise processing is checked against. It reads the twelve raw
    parameter values once per block, where the processor reads those of the controls, feedback
    and level at every sample; a test that changes parameters only between blocks sees no
    difference. */
class ReferenceBlockProcessing
{
public:
    /** The raw values of the twelve parameters, in layout order. */
    using Parameters = std::array<float, 12>;

    /** The values read at each sample: record, overdub, multiply, retrig, undo, redo, reset,
        feedback, level. */
    using SampleControls = std::array<float, 9>;

    explicit ReferenceBlockProcessing (double sampleRate, int maximumBlockSize)
    {
        for (auto& engine : engines)
            for (auto& seconds : engine->fadeSeconds)
                seconds = 0.0025f;

        sampleSeconds = static_cast<float> (1.0 / sampleRate);

        for (auto& light : lights)
            light.prepare ({ sampleRate, static_cast<juce::uint32> (maximumBlockSize), 1 });
    }

    /** Processes a block whose controls, feedback and level hold the parameters' values. */
    void processBlock (const Parameters& p, juce::AudioBuffer<float>& buffer, int numInputs, int numOutputs, const juce::MidiBuffer& midi)
    {
        const SampleControls steady { p[0], p[1], p[2], p[3], p[4], p[5], p[7], p[8], p[9] };
        const std::vector<SampleControls> perSample (static_cast<std::size_t> (buffer.getNumSamples()), steady);
        processBlock (p, perSample.data(), buffer, numInputs, numOutputs, midi);
    }

    /** Processes a block whose controls, feedback and level take perSample[i] at sample i; the
        block's mute and modes come from p. */
    void processBlock (const Parameters& p, const SampleControls* perSample, juce::AudioBuffer<float>& buffer, int numInputs, int numOutputs, const juce::MidiBuffer& midi)
    {
        const juce::ScopedNoDenormals noDenormals;
        const auto numSamples = buffer.getNumSamples();
        const auto numChannels = buffer.getNumChannels();

        // A note that went on in the block (or is still an unseen tap) and ends it off is held
        // for this block and let go after the first block that processes samples.
        auto wentOn = tapped;

        for (std::size_t note = 0; note < noteState.size(); ++note)
            if (tapped[note])
                noteState[note] = 0.0f;

        for (const auto metadata : midi)
        {
            if (metadata.numBytes < 2)
                continue;

            const auto status = metadata.data[0] & 0xf0;
            const auto note = static_cast<int> (metadata.data[1]);

            if ((status != 0x90 && status != 0x80) || note < 60 || note > 67)
                continue;

            const auto velocity = metadata.numBytes > 2 ? metadata.data[2] : 0;
            const auto on = status == 0x90 && velocity != 0;
            noteState[static_cast<std::size_t> (note)] = on ? 1.0f : 0.0f;
            wentOn[static_cast<std::size_t> (note)] = wentOn[static_cast<std::size_t> (note)] || on;
        }

        for (std::size_t note = 0; note < noteState.size(); ++note)
        {
            tapped[note] = wentOn[note] && exactlyEqual (noteState[note], 0.0f);

            if (tapped[note])
                noteState[note] = 1.0f;
        }

        const auto hold = static_cast<int> (p[10]) != 0;

        for (auto& engine : engines)
            engine->recordHold = engine->overdubHold = engine->multiplyHold = hold;

        auto& left = *engines[0];
        auto& right = *engines[1];

        const auto mixMode = static_cast<int> (p[11]);
        const auto dry = mixMode == 1 ? left.getDryGain() : (mixMode == 2 ? 0.0f : 1.0f);
        const auto mute = p[6];
        const auto loopGain = 1.0f - mute;

        for (auto channel = juce::jmax (0, numInputs); channel < juce::jmin (numOutputs, numChannels); ++channel)
            buffer.clear (channel, 0, numSamples);

        for (auto& light : lights)
            light.resetPeak();

        auto* leftSamples = numChannels > 0 ? buffer.getWritePointer (0) : nullptr;
        auto* rightSamples = (numInputs >= 2 && numChannels >= 2) ? buffer.getWritePointer (1) : nullptr;

        if (leftSamples == nullptr)
            return;

        // record, overdub, multiply, retrig, undo, redo, reset: button slot and note.
        constexpr std::size_t slots[] = { 0, 1, 2, 3, 4, 5, 7 };
        constexpr std::size_t notes[] = { 60, 61, 62, 63, 64, 65, 67 };

        for (int i = 0; i < numSamples; ++i)
        {
            const auto& values = perSample[i];
            std::array<int, 7> e {};

            for (std::size_t c = 0; c < 7; ++c)
                e[c] = detectEdge (buttonState[slots[c]], values[c] + noteState[notes[c]]);

            for (auto* engine : { &left, &right })
            {
                engine->recordEdge = e[0];
                engine->overdubEdge = e[1];
                engine->multiplyEdge = e[2];
                engine->retrigEdge = e[3];
                engine->undoEdge = e[4];
                engine->redoEdge = e[5];
                engine->resetEdge = e[6];
                engine->feedback = values[7];
            }

            const auto levelValue = values[8];

            lights[3].pushSample (e[3] == 1 ? 1.0f : 0.0f);
            lights[4].pushSample (e[4] == 1 ? 1.0f : 0.0f);
            lights[5].pushSample (e[5] == 1 ? 1.0f : 0.0f);
            lights[6].pushSample (mute);
            lights[7].pushSample (e[6] == 1 ? 1.0f : 0.0f);

            const auto leftIn = leftSamples[i];
            const auto leftLoop = left.processSample (sampleSeconds, leftIn);
            leftSamples[i] = levelValue * leftLoop * loopGain + leftIn * dry;

            if (rightSamples != nullptr)
            {
                const auto rightIn = rightSamples[i];
                const auto rightLoop = right.processSample (sampleSeconds, rightIn);
                rightSamples[i] = levelValue * rightLoop * loopGain + rightIn * dry;
            }

            lights[0].pushSample (left.isRecording() ? 1.0f : 0.0f);
            lights[1].pushSample (left.isOverdubbing() ? 1.0f : 0.0f);
            lights[2].pushSample (left.isMultiplying() ? 1.0f : 0.0f);
            lights[8].pushSample (left.isAtLoopStart() ? 1.0f : 0.0f);
        }

        if (numSamples > 0)
        {
            for (std::size_t note = 0; note < noteState.size(); ++note)
                if (tapped[note])
                    noteState[note] = 0.0f;

            tapped = {};
        }

        for (auto& light : lights)
            light.publish();
    }

    std::array<float, 9> takeLights()
    {
        std::array<float, 9> values {};

        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = lights[i].take();

        return values;
    }

    const ReferenceLooperEngine& engine (std::size_t index) const { return *engines[index]; }

private:
    enum class Button
    {
        released,
        pressed,
        undetermined
    };

    static int detectEdge (Button& state, float v)
    {
        if (state == Button::released)
        {
            if (! (v >= 1.0f))
                return 0;

            state = Button::pressed;
            return 1;
        }

        if (state == Button::pressed)
        {
            if (v > 0.0f)
                return 0;

            state = Button::released;
            return -1;
        }

        if (v >= 1.0f)
            state = Button::pressed;
        else if (v <= 0.0f)
            state = Button::released;

        return 0;
    }

    std::array<std::unique_ptr<ReferenceLooperEngine>, 2> engines { std::make_unique<ReferenceLooperEngine>(), std::make_unique<ReferenceLooperEngine>() };
    std::array<ReferenceLightFollower, 9> lights;
    std::array<float, 128> noteState {};
    std::array<bool, 128> tapped {};
    std::array<Button, 8> buttonState { Button::undetermined, Button::undetermined, Button::undetermined, Button::undetermined, Button::undetermined, Button::undetermined, Button::undetermined, Button::undetermined };
    float sampleSeconds = 1.0f;
};
} // namespace ProcessorTest
