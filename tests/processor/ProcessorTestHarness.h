#pragma once

#include "LooperAudioProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>

/** Reaches the processor's private members, so that tests can read what the block processing
    hands to the engines. */
struct LooperAudioProcessorTestAccess
{
    static LooperEngine& engine (LooperAudioProcessor& p, std::size_t index) { return p.engines[index]; }
    static juce::ValueTree settingsTree (LooperAudioProcessor& p) { return p.settingsTree; }

    /** Makes the next blocks take the values of the seven controls, feedback and level from
        values[i] at sample i (nullptr: from the parameters again). */
    static void scriptControls (LooperAudioProcessor& p, const std::array<float, 9>* values) { p.scriptedControls = values; }

    static std::array<int, 8> midiNoteSettings (LooperAudioProcessor& p)
    {
        return { p.recordMidiNote.get(), p.overdubMidiNote.get(), p.multiplyMidiNote.get(), p.retrigMidiNote.get(), p.undoMidiNote.get(), p.redoMidiNote.get(), p.muteMidiNote.get(), p.resetMidiNote.get() };
    }

    /** The seven edges that the last processed sample handed to an engine, in the order
        record, overdub, multiply, retrig, undo, redo, reset. */
    static std::array<int, 7> edges (LooperAudioProcessor& p, std::size_t index)
    {
        const auto& e = p.engines[index];
        return { e.recordEdge, e.overdubEdge, e.multiplyEdge, e.retrigEdge, e.undoEdge, e.redoEdge, e.resetEdge };
    }
};

namespace ProcessorTest
{
/** A smooth, never-silent test signal that differs between channels. */
inline float testSignal (int channel, juce::int64 sample)
{
    return 0.25f + 0.5f * std::sin (0.013f * static_cast<float> (sample) + 1.7f * static_cast<float> (channel));
}

inline float silence (int, juce::int64) { return 0.0f; }

using Signal = std::function<float (int channel, juce::int64 sample)>;

/** Accepts every layout, so a test can hand the processor more outputs than inputs, as a
        host that ignores the layout rule would. */
class PermissiveProcessor : public LooperAudioProcessor
{
public:
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
};

/** Owns a prepared processor and drives it the way a host would: parameters through their
        parameter objects, audio and MIDI through processBlock. */
class Harness
{
public:
    explicit Harness (int numChannels = 2, double sampleRate = 48000.0, int blockSize = 64)
        : Harness (std::make_unique<LooperAudioProcessor>(), numChannels, numChannels, sampleRate, blockSize)
    {
    }

    Harness (std::unique_ptr<LooperAudioProcessor> p, int numInputs, int numOutputs, double sampleRate, int blockSize)
        : processor (std::move (p))
        , rate (sampleRate)
        , maxBlock (blockSize)
    {
        setLayout (numInputs, numOutputs);
        processor->prepareToPlay (rate, maxBlock);
    }

    void setLayout (int numInputs, int numOutputs)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (numInputs));
        layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (numOutputs));
        ASSERT_TRUE (processor->setBusesLayout (layout));
    }

    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        auto* p = processor->getParameterState().getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    /** Sets a parameter's normalised value as a host or the editor does. */
    void set (const juce::String& id, float normalised) { parameter (id).setValueNotifyingHost (normalised); }

    /** Processes numSamples of the test signal in blocks of at most maxBlock samples, with the
            MIDI handed to the first block, and returns the output. */
    juce::AudioBuffer<float> render (int numSamples, const Signal& input = testSignal, const juce::MidiBuffer& midi = {})
    {
        const auto channels = juce::jmax (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
        juce::AudioBuffer<float> out (channels, numSamples);
        juce::AudioBuffer<float> block (channels, maxBlock);

        int done = 0;

        do // at least once, so that a 0-sample block is processed too
        {
            const auto n = juce::jmin (maxBlock, numSamples - done);
            block.setSize (channels, n, false, false, true);

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < n; ++i)
                    block.setSample (ch, i, input (ch, position + i));

            juce::MidiBuffer blockMidi;

            if (done == 0)
                blockMidi = midi;

            processor->processBlock (block, blockMidi);

            for (int ch = 0; ch < channels; ++ch)
                out.copyFrom (ch, done, block, ch, 0, n);

            position += n;
            done += n;
        } while (done < numSamples);

        return out;
    }

    /** One press of a button parameter lasting the given number of samples. */
    void press (const juce::String& id, int samples = 64, const Signal& input = testSignal)
    {
        set (id, 1.0f);
        render (samples, input);
        set (id, 0.0f);
    }

    /** Records a loop of about the given length in push mode "Toggle" and leaves it
            playing. Returns the output of the recording. */
    void recordLoop (int samples, const Signal& input = testSignal)
    {
        render (maxBlock, input); // every button seen released
        press ("record", maxBlock, input);
        render (samples - maxBlock, input);
        press ("record", maxBlock, input);
    }

    std::array<float, numStatusLights> takeLights()
    {
        std::array<float, numStatusLights> values {};

        for (std::size_t i = 0; i < numStatusLights; ++i)
            values[i] = processor->statusLights[i].take();

        return values;
    }

    float takeLight (StatusLight light) { return processor->statusLights[static_cast<std::size_t> (light)].take(); }

    LooperEngine& engine (std::size_t index) { return LooperAudioProcessorTestAccess::engine (*processor, index); }

    std::unique_ptr<LooperAudioProcessor> processor;
    double rate;
    int maxBlock;
    juce::int64 position = 0;
};

inline float peak (const juce::AudioBuffer<float>& buffer, int channel)
{
    return buffer.getMagnitude (channel, 0, buffer.getNumSamples());
}

/** Largest difference between two channels of two buffers of the same size. */
inline float maxDifference (const juce::AudioBuffer<float>& a, int channelA, const juce::AudioBuffer<float>& b, int channelB)
{
    float result = 0.0f;

    for (int i = 0; i < a.getNumSamples(); ++i)
        result = juce::jmax (result, std::abs (a.getSample (channelA, i) - b.getSample (channelB, i)));

    return result;
}
} // namespace ProcessorTest
