#include "LooperAudioProcessor.h"
#include "LooperAudioProcessorEditor.h"

#include "ExactlyEqual.h"

#include <cstring>
#include <limits>

namespace
{
constexpr std::size_t numControls = 7; // the edge-detected controls, in the order of their edges

// Indices into rawParameterValues, in the parameter layout's order.
enum ParameterIndex : std::size_t
{
    recordParam,
    overdubParam,
    multiplyParam,
    retrigParam,
    undoParam,
    redoParam,
    muteParam,
    resetParam,
    feedbackParam,
    levelParam,
    triggerModeParam,
    mixModeParam
};

constexpr const char* parameterIds[] = { "record", "overdub", "multiply", "retrig", "undo", "redo", "mute", "reset", "feedback", "level", "triggerMode", "mixMode" };

// MIDI notes of the edge-detected controls. "mute" is a level, not a button, and has
// neither an edge nor a note.
constexpr int recordNote = 60;
constexpr int overdubNote = 61;
constexpr int multiplyNote = 62;
constexpr int retrigNote = 63;
constexpr int undoNote = 64;
constexpr int redoNote = 65;
constexpr int resetNote = 67;

constexpr float fadeTimeSeconds = 0.0025f;

// A note's bit in a set of the notes 60 to 67.
constexpr std::uint8_t noteBit (int note) noexcept
{
    return static_cast<std::uint8_t> (1u << (note - recordNote));
}

// Returns the edge (+1 press, -1 release, 0 none) for a control's summed value.
inline int detectEdge (ButtonState& state, float v) noexcept
{
    if (state == ButtonState::Released)
    {
        if (! (v >= 1.0f))
            return 0;

        state = ButtonState::Pressed;
        return 1;
    }

    if (state == ButtonState::Pressed)
    {
        if (v > 0.0f)
            return 0;

        state = ButtonState::Released;
        return -1;
    }

    // Undetermined: settles without an edge, so a control held from the start is not a press.
    if (v >= 1.0f)
        state = ButtonState::Pressed;
    else if (v <= 0.0f)
        state = ButtonState::Released;

    return 0;
}

inline LightFollower& light (std::array<LightFollower, numStatusLights>& lights, StatusLight index) noexcept
{
    return lights[static_cast<std::size_t> (index)];
}

inline std::uint32_t bitsOf (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}

inline float floatOf (std::uint32_t bits) noexcept
{
    float x;
    std::memcpy (&x, &bits, sizeof (x));
    return x;
}

/** The end of the stretch of equal bytes that begins at first, eight at a time where it can. */
inline int endOfStretch (const std::uint8_t* bytes, int first, int size) noexcept
{
    const auto value = bytes[first];
    const auto eight = std::uint64_t { 0x0101010101010101u } * value;
    auto end = first + 1;

    for (std::uint64_t word; end + 8 <= size; end += 8)
    {
        std::memcpy (&word, bytes + end, sizeof (word));

        if (word != eight)
            break;
    }

    while (end < size && bytes[end] == value)
        ++end;

    return end;
}

/** The values that block processing reads at every sample: the seven edge-detected controls,
    each with its note added, then feedback and level. */
class ControlValues
{
public:
    /** The raw values of one sample, as bit patterns: the seven controls, feedback, level. */
    using Reading = std::array<std::uint32_t, 9>;

    /** Reads the parameters, or, for tests, one scripted set of values per sample. */
    ControlValues (const std::array<std::atomic<float>*, 12>& raw, const std::array<float, 128>& noteStates, const std::array<float, 9>* scriptedValues) noexcept
        : script (scriptedValues)
    {
        for (std::size_t c = 0; c < numControls; ++c)
        {
            values[c] = raw[controlParams[c]];
            notes[c] = noteStates[static_cast<std::size_t> (controlNotes[c])];
        }

        values[numControls] = raw[feedbackParam];
        values[numControls + 1] = raw[levelParam];
    }

    /** The reading of the block's first sample. */
    Reading readFirst() const noexcept
    {
        if (script == nullptr)
            return read();

        Reading reading;

        for (std::size_t i = 0; i < reading.size(); ++i)
            reading[i] = bitsOf (script[0][i]);

        return reading;
    }

    /** The edges of the controls that the mask selects; the others give none. */
    std::array<int, numControls> edges (std::array<ButtonState, 8>& states, const Reading& reading, const std::array<bool, numControls>& changed) const noexcept
    {
        std::array<int, numControls> result {};

        for (std::size_t c = 0; c < numControls; ++c)
            if (changed[c])
                result[c] = detectEdge (states[controlParams[c]], floatOf (reading[c]) + notes[c]);

        return result;
    }

    /** Reads the samples from first on, each value once per sample, up to the first one whose
        reading differs from seen; returns its index (numSamples if none) and leaves its
        reading in changed. Most blocks are read through in this loop without a change, so it
        only compares; at a change the sample's values are read once more, and that reading
        is the sample's (a value that changes back in between then changes nothing). */
    int readUntilChange (int first, int numSamples, const Reading& seen, Reading& changed) const noexcept
    {
        if (script != nullptr)
            return readScriptUntilChange (first, numSamples, seen, changed);

        const auto* const record = values[0];
        const auto* const overdub = values[1];
        const auto* const multiply = values[2];
        const auto* const retrig = values[3];
        const auto* const undo = values[4];
        const auto* const redo = values[5];
        const auto* const reset = values[6];
        const auto* const feedbackValue = values[7];
        const auto* const levelValue = values[8];

        for (int i = first; i < numSamples; ++i)
        {
            const auto difference = (bitsOf (record->load (std::memory_order_relaxed)) ^ seen[0])
                                    | (bitsOf (overdub->load (std::memory_order_relaxed)) ^ seen[1])
                                    | (bitsOf (multiply->load (std::memory_order_relaxed)) ^ seen[2])
                                    | (bitsOf (retrig->load (std::memory_order_relaxed)) ^ seen[3])
                                    | (bitsOf (undo->load (std::memory_order_relaxed)) ^ seen[4])
                                    | (bitsOf (redo->load (std::memory_order_relaxed)) ^ seen[5])
                                    | (bitsOf (reset->load (std::memory_order_relaxed)) ^ seen[6])
                                    | (bitsOf (feedbackValue->load (std::memory_order_relaxed)) ^ seen[7])
                                    | (bitsOf (levelValue->load (std::memory_order_relaxed)) ^ seen[8]);

            if (difference != 0)
            {
                changed = read();
                return i;
            }
        }

        return numSamples;
    }

    static float feedback (const Reading& reading) noexcept { return floatOf (reading[numControls]); }
    static float level (const Reading& reading) noexcept { return floatOf (reading[numControls + 1]); }

private:
    /** Loads every value once, in the order of the control table. */
    Reading read() const noexcept
    {
        Reading reading;

        for (std::size_t i = 0; i < reading.size(); ++i)
            reading[i] = bitsOf (values[i]->load (std::memory_order_relaxed));

        return reading;
    }

    int readScriptUntilChange (int first, int numSamples, const Reading& seen, Reading& changed) const noexcept
    {
        for (int i = first; i < numSamples; ++i)
        {
            for (std::size_t v = 0; v < seen.size(); ++v)
                changed[v] = bitsOf (script[i][v]);

            if (changed != seen)
                return i;
        }

        return numSamples;
    }

    static constexpr std::size_t controlParams[numControls] = { recordParam, overdubParam, multiplyParam, retrigParam, undoParam, redoParam, resetParam };
    static constexpr int controlNotes[numControls] = { recordNote, overdubNote, multiplyNote, retrigNote, undoNote, redoNote, resetNote };

    std::array<const std::atomic<float>*, numControls + 2> values {};
    std::array<float, numControls> notes {};
    const std::array<float, 9>* script = nullptr;
};
} // namespace

//==============================================================================
LooperAudioProcessor::LooperAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameterState (*this, nullptr, juce::Identifier ("parameters"), createParameterLayout())
{
    settingsTree = parameterState.state.getChildWithName (StateIds::settings);

    if (! settingsTree.isValid())
    {
        settingsTree = juce::ValueTree (StateIds::settings);
        parameterState.state.appendChild (settingsTree, nullptr);
    }

    recordMidiNote.referTo (settingsTree, StateIds::recordMidiNote, nullptr, 60);
    overdubMidiNote.referTo (settingsTree, StateIds::overdubMidiNote, nullptr, 61);
    multiplyMidiNote.referTo (settingsTree, StateIds::multiplyMidiNote, nullptr, 62);
    retrigMidiNote.referTo (settingsTree, StateIds::retrigMidiNote, nullptr, 63);
    undoMidiNote.referTo (settingsTree, StateIds::undoMidiNote, nullptr, 64);
    redoMidiNote.referTo (settingsTree, StateIds::redoMidiNote, nullptr, 65);
    muteMidiNote.referTo (settingsTree, StateIds::muteMidiNote, nullptr, 66);
    resetMidiNote.referTo (settingsTree, StateIds::resetMidiNote, nullptr, 67);

    // Ready for a block before any prepareToPlay, which a careless host may send: the
    // parameters are read through these, and the lights' filters need their one channel.
    // Until then the lights run at the framework's default rate.
    for (std::size_t i = 0; i < rawParameterValues.size(); ++i)
        rawParameterValues[i] = parameterState.getRawParameterValue (parameterIds[i]);

    for (auto& follower : statusLights)
        follower.prepare ({ 44100.0, 0, 1 });
}

LooperAudioProcessor::~LooperAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout LooperAudioProcessor::createParameterLayout()
{
    const juce::StringArray mixModes { "Mix", "Insert", "Gate" };
    const juce::StringArray pushModes { "Toggle", "Hold" };
    const juce::NormalisableRange<float> unitRange { 0.0f, 1.0f };

    const auto floatParameter = [&unitRange] (const char* id, const char* name, float defaultValue)
    {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 0 },
                                                            name,
                                                            unitRange,
                                                            defaultValue,
                                                            juce::AudioParameterFloatAttributes());
    };

    const auto choiceParameter = [] (const char* id, const char* name, const juce::StringArray& choices)
    {
        return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 0 },
                                                             name,
                                                             choices,
                                                             0,
                                                             juce::AudioParameterChoiceAttributes());
    };

    // This order is the host's parameter order.
    return { floatParameter ("record", "Record", 0.0f),
             floatParameter ("overdub", "Overdub", 0.0f),
             floatParameter ("multiply", "Multiply", 0.0f),
             floatParameter ("retrig", "Trigger", 0.0f),
             floatParameter ("undo", "Undo", 0.0f),
             floatParameter ("redo", "Redo", 0.0f),
             floatParameter ("mute", "Mute", 0.0f),
             floatParameter ("reset", "Reset", 0.0f),
             floatParameter ("feedback", "Feedback", 1.0f),
             floatParameter ("level", "Level", 1.0f),
             choiceParameter ("triggerMode", "Push Mode", pushModes),
             choiceParameter ("mixMode", "Mix Mode", mixModes) };
}

//==============================================================================
const juce::String LooperAudioProcessor::getName() const
{
    return "Harrowmere Looper Demo";
}

void LooperAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Only what depends on the rate is renewed: recorded loops, note and button states and
    // published lights carry over.
    for (auto& engine : engines)
        for (auto& seconds : engine.fadeSeconds)
            seconds = fadeTimeSeconds;

    // A period beyond float's range (a rate below about 3e-39 Hz) is infinite in float; the
    // conversion itself would be undefined.
    const auto period = 1.0 / sampleRate;
    constexpr auto largest = static_cast<double> (std::numeric_limits<float>::max());
    constexpr auto infinite = std::numeric_limits<float>::infinity();
    sampleSeconds = period > largest ? infinite : (period < -largest ? -infinite : static_cast<float> (period));

    processSpec = { sampleRate, static_cast<juce::uint32> (juce::jmax (0, maximumExpectedSamplesPerBlock)), 1 };

    for (auto& follower : statusLights)
        follower.prepare (processSpec);
}

void LooperAudioProcessor::releaseResources()
{
    // The engines keep their buffers and takes, so the loop survives until the next prepare.
}

// Audio thread. Real-time safe: allocates nothing, locks nothing, logs nothing, throws
// nothing. Parameters are read through the atomics cached by the constructor; the lights'
// atomic values are the only data handed to another thread.
void LooperAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    const juce::ScopedNoDenormals noDenormals;

    const auto numInputs = getTotalNumInputChannels();
    const auto numOutputs = getTotalNumOutputChannels();
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();

    // The whole block's notes act from its first sample. The raw bytes are read in place, so
    // no event is ever copied (a long system-exclusive message would be copied to the heap).
    // A note that goes on within the block and ends it off is a tap: it stays down for this
    // block, so that the press is seen, and is let go at the start of the next one. A tap that
    // no sample has seen yet (in a block of 0 samples) counts as going on again in this block.
    auto notesOn = tappedNotes;
    releaseTappedNotes();

    for (const auto metadata : midiMessages)
    {
        if (metadata.numBytes < 2)
            continue;

        const auto status = metadata.data[0] & 0xf0;

        if (status != 0x90 && status != 0x80)
            continue;

        const auto note = static_cast<int> (metadata.data[1]);

        if (note < recordNote || note > resetNote)
            continue;

        const auto velocity = metadata.numBytes > 2 ? metadata.data[2] : 0;
        const auto on = status == 0x90 && velocity != 0;
        midiNoteState[static_cast<std::size_t> (note)] = on ? 1.0f : 0.0f;

        if (on)
            notesOn = static_cast<std::uint8_t> (notesOn | noteBit (note));
    }

    for (auto note = recordNote; note <= resetNote; ++note)
    {
        auto& noteState = midiNoteState[static_cast<std::size_t> (note)];

        if ((notesOn & noteBit (note)) != 0 && exactlyEqual (noteState, 0.0f))
        {
            noteState = 1.0f;
            tappedNotes = static_cast<std::uint8_t> (tappedNotes | noteBit (note));
        }
    }

    const auto hold = static_cast<int> (rawParameterValues[triggerModeParam]->load (std::memory_order_relaxed)) != 0;

    for (auto& engine : engines)
    {
        engine.recordHold = hold;
        engine.overdubHold = hold;
        engine.multiplyHold = hold;
    }

    const auto mixMode = static_cast<int> (rawParameterValues[mixModeParam]->load (std::memory_order_relaxed));
    const auto dry = mixMode == 1 ? engines[0].getDryGain() : (mixMode == 2 ? 0.0f : 1.0f);
    const auto mute = rawParameterValues[muteParam]->load (std::memory_order_relaxed);
    const auto loopGain = 1.0f - mute;

    for (auto channel = juce::jmax (0, numInputs); channel < juce::jmin (numOutputs, numChannels); ++channel)
        buffer.clear (channel, 0, numSamples);

    for (auto& follower : statusLights)
        follower.resetPeak();

    // A host that hands over no channel at all gets nothing processed.
    auto* leftSamples = numChannels > 0 ? buffer.getWritePointer (0) : nullptr;
    auto* rightSamples = (numInputs >= 2 && numChannels >= 2) ? buffer.getWritePointer (1) : nullptr;

    if (leftSamples == nullptr)
        return;

    // The block is processed in runs: a run starts at a sample that carries an edge or a new
    // feedback or level value, and goes on while the following samples carry none. The values
    // are still read at every sample, so a change that arrives mid-block acts from that sample
    // on: the run ends before it and the next one begins there.
    if (numSamples > 0)
    {
        controlReads.begin();
        const ControlValues controls { rawParameterValues, midiNoteState, scriptedControls };
        auto seen = controls.readFirst();

        RunControls run;
        run.edges = controls.edges (buttonState, seen, { true, true, true, true, true, true, true });
        run.feedback = ControlValues::feedback (seen);
        run.level = ControlValues::level (seen);

        // The mute light's input is the block's mute value at every sample.
        light (statusLights, StatusLight::Mute).pushRun (mute, numSamples);

        int runStart = 0;

        for (int i = 1;; ++i)
        {
            ControlValues::Reading now;
            i = controls.readUntilChange (i, numSamples, seen, now);
            RunControls next;

            if (i < numSamples)
            {
                // A control's state changes only where its value does: the state that a value
                // leads to stays put while the value stays the same.
                std::array<bool, numControls> changed {};

                for (std::size_t c = 0; c < numControls; ++c)
                    changed[c] = now[c] != seen[c];

                next.edges = controls.edges (buttonState, now, changed);
                next.feedback = ControlValues::feedback (now);
                next.level = ControlValues::level (now);
                seen = now;

                if (! next.startsRun (run))
                    continue;
            }

            processRun (run, leftSamples + runStart, rightSamples != nullptr ? rightSamples + runStart : nullptr, i - runStart, dry, loopGain);

            if (i >= numSamples)
                break;

            runStart = i;
            run = next;
        }

        controlReads.end();
        releaseTappedNotes();
    }

    for (auto& follower : statusLights)
        follower.publish();
}

void LooperAudioProcessor::releaseTappedNotes() noexcept
{
    for (auto note = recordNote; note <= resetNote; ++note)
        if ((tappedNotes & noteBit (note)) != 0)
            midiNoteState[static_cast<std::size_t> (note)] = 0.0f;

    tappedNotes = 0;
}

bool LooperAudioProcessor::RunControls::startsRun (const RunControls& current) const noexcept
{
    for (const auto edge : edges)
        if (edge != 0)
            return true;

    return bitsOf (feedback) != bitsOf (current.feedback) || bitsOf (level) != bitsOf (current.level);
}

void LooperAudioProcessor::processRun (const RunControls& run, float* leftSamples, float* rightSamples, int numSamples, float dry, float loopGain) noexcept
{
    auto& left = engines[0];
    auto& right = engines[1];

    // Both engines get the same edges and feedback. The edges act on the run's first sample.
    for (auto* engine : { &left, &right })
    {
        engine->recordEdge = run.edges[0];
        engine->overdubEdge = run.edges[1];
        engine->multiplyEdge = run.edges[2];
        engine->retrigEdge = run.edges[3];
        engine->undoEdge = run.edges[4];
        engine->redoEdge = run.edges[5];
        engine->resetEdge = run.edges[6];
        engine->feedback = run.feedback;
    }

    const auto pushEdgeLight = [this, numSamples] (StatusLight index, int edge)
    {
        auto& follower = light (statusLights, index);
        follower.pushSample (edge == 1 ? 1.0f : 0.0f);
        follower.pushRun (0.0f, numSamples - 1);
    };

    pushEdgeLight (StatusLight::Trig, run.edges[3]);
    pushEdgeLight (StatusLight::Undo, run.edges[4]);
    pushEdgeLight (StatusLight::Redo, run.edges[5]);
    pushEdgeLight (StatusLight::Reset, run.edges[6]);

    const auto level = run.level;

    for (int done = 0; done < numSamples;)
    {
        const auto n = juce::jmin (numSamples - done, maxRunSamples);
        auto* leftOut = leftSamples + done;
        auto* leftLoop = runLoop[0].data();
        auto* flags = runQueryFlags.data();

        left.processBlock (sampleSeconds, leftOut, leftLoop, n, flags);

        for (int k = 0; k < n; ++k)
            leftOut[k] = level * leftLoop[k] * loopGain + leftOut[k] * dry;

        if (rightSamples != nullptr)
        {
            auto* rightOut = rightSamples + done;
            auto* rightLoop = runLoop[1].data();
            right.processBlock (sampleSeconds, rightOut, rightLoop, n);

            for (int k = 0; k < n; ++k)
                rightOut[k] = level * rightLoop[k] * loopGain + rightOut[k] * dry;
        }

        // The take-state lights follow the left engine after each sample, in stretches of
        // equal state.
        for (int k = 0; k < n;)
        {
            const auto state = flags[k];
            const auto end = endOfStretch (flags, k, n);

            const auto count = end - k;
            light (statusLights, StatusLight::Rec).pushRun ((state & LooperEngine::recordingFlag) != 0 ? 1.0f : 0.0f, count);
            light (statusLights, StatusLight::Over).pushRun ((state & LooperEngine::overdubbingFlag) != 0 ? 1.0f : 0.0f, count);
            light (statusLights, StatusLight::Mult).pushRun ((state & LooperEngine::multiplyingFlag) != 0 ? 1.0f : 0.0f, count);
            light (statusLights, StatusLight::LoopStart).pushRun ((state & LooperEngine::atLoopStartFlag) != 0 ? 1.0f : 0.0f, count);
            k = end;
        }

        // Only the run's first sample carries the edges. After the run the engines hold those
        // of its last sample, as they did when every sample wrote them.
        if (done == 0 && numSamples > 1)
            for (auto* engine : { &left, &right })
                engine->recordEdge = engine->overdubEdge = engine->multiplyEdge = engine->retrigEdge = engine->undoEdge = engine->redoEdge = engine->resetEdge = 0;

        done += n;
    }
}

//==============================================================================
double LooperAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool LooperAudioProcessor::acceptsMidi() const { return true; }
bool LooperAudioProcessor::producesMidi() const { return false; }
bool LooperAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* LooperAudioProcessor::createEditor()
{
    return new LooperAudioProcessorEditor (*this);
}

bool LooperAudioProcessor::hasEditor() const { return true; }

int LooperAudioProcessor::getNumPrograms() { return 1; }
int LooperAudioProcessor::getCurrentProgram() { return 0; }
void LooperAudioProcessor::setCurrentProgram (int) {}
const juce::String LooperAudioProcessor::getProgramName (int) { return {}; }
void LooperAudioProcessor::changeProgramName (int, const juce::String&) {}

bool LooperAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new LooperAudioProcessor();
}
