#include "LooperAudioProcessor.h"
#include "LooperAudioProcessorEditor.h"

namespace
{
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

    sampleSeconds = static_cast<float> (1.0 / sampleRate);

    for (std::size_t i = 0; i < rawParameterValues.size(); ++i)
        rawParameterValues[i] = parameterState.getRawParameterValue (parameterIds[i]);

    processSpec = { sampleRate, static_cast<juce::uint32> (juce::jmax (0, maximumExpectedSamplesPerBlock)), 1 };

    for (auto& follower : statusLights)
        follower.prepare (processSpec);
}

void LooperAudioProcessor::releaseResources()
{
    // The engines keep their buffers and takes, so the loop survives until the next prepare.
}

// Audio thread. Real-time safe: allocates nothing, locks nothing, logs nothing, throws
// nothing. Parameters are read through the atomics cached by prepareToPlay(); the lights'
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
        midiNoteState[static_cast<std::size_t> (note)] = (status == 0x90 && velocity != 0) ? 1.0f : 0.0f;
    }

    const auto hold = static_cast<int> (rawParameterValues[triggerModeParam]->load (std::memory_order_relaxed)) != 0;

    for (auto& engine : engines)
    {
        engine.recordHold = hold;
        engine.overdubHold = hold;
        engine.multiplyHold = hold;
    }

    auto& left = engines[0];
    auto& right = engines[1];

    const auto mixMode = static_cast<int> (rawParameterValues[mixModeParam]->load (std::memory_order_relaxed));
    const auto dry = mixMode == 1 ? left.getDryGain() : (mixMode == 2 ? 0.0f : 1.0f);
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

    const auto* feedback = rawParameterValues[feedbackParam];
    const auto* level = rawParameterValues[levelParam];

    // Parameter and note add up, so panel, automation and note act as one control.
    const auto edgeOf = [this] (std::size_t slot, int note) noexcept
    {
        const auto v = rawParameterValues[slot]->load (std::memory_order_relaxed) + midiNoteState[static_cast<std::size_t> (note)];
        return detectEdge (buttonState[slot], v);
    };

    for (int i = 0; i < numSamples; ++i)
    {
        const auto recordEdge = edgeOf (recordParam, recordNote);
        const auto overdubEdge = edgeOf (overdubParam, overdubNote);
        const auto multiplyEdge = edgeOf (multiplyParam, multiplyNote);
        const auto retrigEdge = edgeOf (retrigParam, retrigNote);
        const auto undoEdge = edgeOf (undoParam, undoNote);
        const auto redoEdge = edgeOf (redoParam, redoNote);
        const auto resetEdge = edgeOf (resetParam, resetNote);
        const auto feedbackValue = feedback->load (std::memory_order_relaxed);

        // Both engines get the same edges and feedback, written from locals rather than copied
        // from the left engine, which would read back what was only just stored.
        for (auto* engine : { &left, &right })
        {
            engine->recordEdge = recordEdge;
            engine->overdubEdge = overdubEdge;
            engine->multiplyEdge = multiplyEdge;
            engine->retrigEdge = retrigEdge;
            engine->undoEdge = undoEdge;
            engine->redoEdge = redoEdge;
            engine->resetEdge = resetEdge;
            engine->feedback = feedbackValue;
        }

        const auto levelValue = level->load (std::memory_order_relaxed);

        light (statusLights, StatusLight::Trig).pushSample (retrigEdge == 1 ? 1.0f : 0.0f);
        light (statusLights, StatusLight::Undo).pushSample (undoEdge == 1 ? 1.0f : 0.0f);
        light (statusLights, StatusLight::Redo).pushSample (redoEdge == 1 ? 1.0f : 0.0f);
        light (statusLights, StatusLight::Mute).pushSample (mute);
        light (statusLights, StatusLight::Reset).pushSample (resetEdge == 1 ? 1.0f : 0.0f);

        const auto leftIn = leftSamples[i];
        const auto leftLoop = left.processSample (sampleSeconds, leftIn);
        leftSamples[i] = levelValue * leftLoop * loopGain + leftIn * dry;

        if (rightSamples != nullptr)
        {
            const auto rightIn = rightSamples[i];
            const auto rightLoop = right.processSample (sampleSeconds, rightIn);
            rightSamples[i] = levelValue * rightLoop * loopGain + rightIn * dry;
        }

        light (statusLights, StatusLight::Rec).pushSample (left.isRecording() ? 1.0f : 0.0f);
        light (statusLights, StatusLight::Over).pushSample (left.isOverdubbing() ? 1.0f : 0.0f);
        light (statusLights, StatusLight::Mult).pushSample (left.isMultiplying() ? 1.0f : 0.0f);
        light (statusLights, StatusLight::LoopStart).pushSample (left.isAtLoopStart() ? 1.0f : 0.0f);
    }

    for (auto& follower : statusLights)
        follower.publish();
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
