#pragma once

#include "ButtonState.h"
#include "ControlReadCounter.h"
#include "LightFollower.h"
#include "StateIds.h"

#include <LooperEngine.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>

/** The looper's audio processor: one LooperEngine per channel, driven by twelve parameters
    and by MIDI notes 60 to 65 and 67.

    Create it through createPluginFilter() (the format wrappers do). The host calls
    prepareToPlay() and processBlock() as usual; processBlock() runs on the audio thread and
    is real-time safe. The editor reaches the processor on the message thread only through
    getParameterState(), statusLights (take() each at every refresh) and editorWidth /
    editorHeight. The state calls may run on any host thread outside processBlock().
*/
class LooperAudioProcessor : public juce::AudioProcessor
{
public:
    LooperAudioProcessor();
    ~LooperAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    using AudioProcessor::processBlock;

    /** Audio thread only. Real-time safe: allocates nothing, locks nothing, logs nothing and
        throws nothing; parameters are read through the atomics cached by the constructor.
        A block processed before any prepareToPlay() is safe too. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** The parameter state holding the twelve parameters and the "settings" child. */
    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return parameterState; }

    /** Editor size in pixels: read by the editor when it opens, written on every resize,
        saved and restored with the state. */
    std::atomic<int> editorWidth { 480 };
    std::atomic<int> editorHeight { 480 };

    /** The status lights, indexed by StatusLight. Published by the audio thread at the end of
        every block; the editor take()s them at each display refresh. */
    std::array<LightFollower, numStatusLights> statusLights;

    /** Counts the blocks that have read the button parameters, so that the editor can hold a
        button's release back until its press has been seen. */
    ControlReadCounter controlReads;

private:
    //==============================================================================
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    juce::AudioProcessorValueTreeState parameterState;

    // Bound once in the constructor; a state load that replaces the tree leaves them on the
    // child made here.
    juce::ValueTree settingsTree;
    juce::CachedValue<int> recordMidiNote;
    juce::CachedValue<int> overdubMidiNote;
    juce::CachedValue<int> multiplyMidiNote;
    juce::CachedValue<int> retrigMidiNote;
    juce::CachedValue<int> undoMidiNote;
    juce::CachedValue<int> redoMidiNote;
    juce::CachedValue<int> muteMidiNote;
    juce::CachedValue<int> resetMidiNote;

    std::array<float, 128> midiNoteState {};

    // The notes 60 to 67 (bit 0 is note 60) that are down only because they were tapped: on and
    // off again within one block. Block processing lets them go once a block has seen them.
    std::uint8_t tappedNotes = 0;
    void releaseTappedNotes() noexcept;
    float sampleSeconds = 1.0f;
    juce::dsp::ProcessSpec processSpec {}; // filled by prepareToPlay()

    std::array<LooperEngine, 2> engines; // 0 left, 1 right

    // One slot per button parameter: record, overdub, multiply, retrig, undo, redo, mute, reset.
    std::array<ButtonState, 8> buttonState { ButtonState::Undetermined,
                                             ButtonState::Undetermined,
                                             ButtonState::Undetermined,
                                             ButtonState::Undetermined,
                                             ButtonState::Undetermined,
                                             ButtonState::Undetermined,
                                             ButtonState::Undetermined,
                                             ButtonState::Undetermined };

    // Raw values of the twelve parameters in layout order, fetched by the constructor.
    std::array<std::atomic<float>*, 12> rawParameterValues {};

    // Block processing goes in runs of samples that carry no edge after their first and share
    // one feedback and one level value.
    struct RunControls
    {
        std::array<int, 7> edges {}; // record, overdub, multiply, retrig, undo, redo, reset
        float feedback = 0.0f;
        float level = 0.0f;

        /** True if a sample with these controls must begin a new run after one with current. */
        bool startsRun (const RunControls& current) const noexcept;
    };

    static constexpr int maxRunSamples = 512;

    void processRun (const RunControls& run, float* leftSamples, float* rightSamples, int numSamples, float dry, float loopGain) noexcept;

    // Scratch of a run: each engine's loop output and the left engine's queries per sample.
    std::array<std::array<float, maxRunSamples>, 2> runLoop {};
    std::array<std::uint8_t, maxRunSamples> runQueryFlags {};

    // Test seam: when set, block processing takes the values of the seven edge-detected
    // controls, feedback and level for each sample from here instead of reading the
    // parameters, so that tests can change them in the middle of a block.
    const std::array<float, 9>* scriptedControls = nullptr;

    friend struct LooperAudioProcessorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LooperAudioProcessor)
};
