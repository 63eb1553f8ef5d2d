// Loads the built VST3 bundle through the framework's VST3 hosting, as a host would, and
// checks what that host sees: the description, the parameters, looping, state and editor.

#include "TestNoise.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>

#ifndef HARROWMERE_VST3_BINARY
    #error "HARROWMERE_VST3_BINARY must name the plug-in library inside the built bundle"
#endif

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

/** The bundle folder, three levels above the library it holds. */
juce::File bundle()
{
    return juce::File (HARROWMERE_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

/** Scans the bundle once per test program, as a host's plug-in scan would. */
const juce::PluginDescription* description()
{
    static juce::OwnedArray<juce::PluginDescription> found = []
    {
        juce::OwnedArray<juce::PluginDescription> result;
        juce::VST3PluginFormat format;
        format.findAllTypesForFile (result, bundle().getFullPathName());
        return result;
    }();

    return found.size() == 1 ? found.getFirst() : nullptr;
}

std::unique_ptr<juce::AudioPluginInstance> createInstance()
{
    auto* desc = description();

    if (desc == nullptr)
        return {};

    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*desc, sampleRate, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* p : instance.getParameters())
        if (p->getName (256) == name)
            return p;

    return nullptr;
}

//==============================================================================
class Vst3Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (description(), nullptr) << "no single plug-in found in " << bundle().getFullPathName();
        instance = createInstance();
        ASSERT_NE (instance, nullptr);
    }

    void TearDown() override
    {
        if (instance != nullptr)
            instance->releaseResources();
    }

    /** Sets a parameter by name as host automation does, in normalised units. */
    void automate (const juce::String& name, float normalised)
    {
        auto* p = parameterNamed (*instance, name);
        ASSERT_NE (p, nullptr) << name;
        p->setValue (normalised);
    }

    /** Runs one block of silence so that the processor takes up pending changes. */
    void processSilentBlock()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear();
        juce::MidiBuffer midi;
        instance->processBlock (buffer, midi);
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
};

TEST_F (Vst3Host, DescriptionIsAStereoEffectWithMidiInput)
{
    const auto& desc = *description();

    EXPECT_EQ (desc.name, "Harrowmere Looper Demo");
    EXPECT_EQ (desc.manufacturerName, "Harrowmere");
    EXPECT_EQ (desc.version, "0.0.1");
    EXPECT_EQ (desc.category, "Fx");
    EXPECT_EQ (desc.pluginFormatName, "VST3");
    EXPECT_FALSE (desc.isInstrument);

    // JUCE 8's scan reads the bundle's moduleinfo.json, which holds no channel counts.
#if JUCE_MAJOR_VERSION >= 8
    constexpr int scannedChannels = 0;
#else
    constexpr int scannedChannels = 2;
#endif
    EXPECT_EQ (desc.numInputChannels, scannedChannels);
    EXPECT_EQ (desc.numOutputChannels, scannedChannels);

    // The loaded plug-in describes itself in full, as the one it was scanned as.
    const auto loaded = instance->getPluginDescription();
    EXPECT_EQ (loaded.uniqueId, desc.uniqueId);
    EXPECT_EQ (loaded.deprecatedUid, desc.deprecatedUid);
    EXPECT_EQ (loaded.name, desc.name);
    EXPECT_EQ (loaded.manufacturerName, desc.manufacturerName);
    EXPECT_EQ (loaded.version, desc.version);
    EXPECT_EQ (loaded.category, desc.category);
    EXPECT_EQ (loaded.numInputChannels, 2);
    EXPECT_EQ (loaded.numOutputChannels, 2);

    EXPECT_EQ (instance->getName(), "Harrowmere Looper Demo");
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_TRUE (instance->hasEditor());

    ASSERT_EQ (instance->getBusCount (true), 1);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
}

TEST_F (Vst3Host, TwelveParametersInLayoutOrderThenBypass)
{
    struct Expected
    {
        const char* id;
        const char* name;
        float defaultValue;
        int numSteps; // 0: continuous
        const char* defaultText;
    };

    const Expected expected[] = {
        { "record", "Record", 0.0f, 0, nullptr },
        { "overdub", "Overdub", 0.0f, 0, nullptr },
        { "multiply", "Multiply", 0.0f, 0, nullptr },
        { "retrig", "Trigger", 0.0f, 0, nullptr },
        { "undo", "Undo", 0.0f, 0, nullptr },
        { "redo", "Redo", 0.0f, 0, nullptr },
        { "mute", "Mute", 0.0f, 0, nullptr },
        { "reset", "Reset", 0.0f, 0, nullptr },
        { "feedback", "Feedback", 1.0f, 0, nullptr },
        { "level", "Level", 1.0f, 0, nullptr },
        { "triggerMode", "Push Mode", 0.0f, 2, "Toggle" },
        { "mixMode", "Mix Mode", 0.0f, 3, "Mix" },
    };

    const auto& params = instance->getParameters();
    ASSERT_EQ (params.size(), 13) << "the twelve, Bypass and nothing else";

    for (int i = 0; i < 12; ++i)
    {
        const auto& e = expected[i];
        auto* p = params[i];
        SCOPED_TRACE (e.id);

        EXPECT_EQ (p->getName (256), e.name);
        EXPECT_FLOAT_EQ (p->getDefaultValue(), e.defaultValue);
        EXPECT_FLOAT_EQ (p->getValue(), e.defaultValue);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_EQ (p->getLabel(), "");

        // The framework's VST3 wrapper derives each host-side ID from the parameter's string ID.
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        ASSERT_NE (hosted, nullptr);
        EXPECT_EQ (hosted->getParameterID(), juce::String (juce::String (e.id).hashCode() & 0x7fffffff));

        if (e.numSteps == 0)
        {
            EXPECT_FALSE (p->isDiscrete());
        }
        else
        {
            EXPECT_TRUE (p->isDiscrete());
            EXPECT_EQ (p->getNumSteps(), e.numSteps);
            EXPECT_EQ (p->getText (e.defaultValue, 64), e.defaultText);
        }
    }

    auto* bypass = params[12];
    EXPECT_EQ (bypass->getName (256), "Bypass");
    EXPECT_EQ (instance->getBypassParameter(), bypass);
    EXPECT_FLOAT_EQ (bypass->getValue(), 0.0f);
}

TEST_F (Vst3Host, ChoiceParametersMapNormalisedValuesToTheirChoices)
{
    struct Case
    {
        const char* name;
        float normalised;
        const char* text;
    };

    for (const auto& c : { Case { "Push Mode", 0.0f, "Toggle" },
                           Case { "Push Mode", 1.0f, "Hold" },
                           Case { "Mix Mode", 0.0f, "Mix" },
                           Case { "Mix Mode", 0.5f, "Insert" },
                           Case { "Mix Mode", 1.0f, "Gate" } })
    {
        SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (c.normalised));
        auto* p = parameterNamed (*instance, c.name);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getText (c.normalised, 64), c.text);
    }
}

//==============================================================================
float noise (int channel, int index) { return TestNoise::at (channel, index); }

/** How the test presses "record": through automation of the parameter, or with note 60. */
enum class PressSource
{
    automation,
    midiNote
};

class Vst3HostLooping : public Vst3Host,
                        public ::testing::WithParamInterface<PressSource>
{
protected:
    static constexpr int phraseBlocks = 24;
    static constexpr int phraseLength = phraseBlocks * blockSize;
    static constexpr int firstPressBlock = 1; // the first block only shows the control released
    static constexpr int closePressBlock = firstPressBlock + phraseBlocks;

    static float phrase (int channel, int index) { return noise (channel, index); }

    /** Drives "record" on this block: a press on the given blocks, a release on the next. */
    void driveRecord (int block, juce::MidiBuffer& midi)
    {
        const bool pressing = block == firstPressBlock || block == closePressBlock;
        const bool releasing = block == firstPressBlock + 1 || block == closePressBlock + 1;

        if (! pressing && ! releasing)
            return;

        if (GetParam() == PressSource::automation)
            automate ("Record", pressing ? 1.0f : 0.0f);
        else
            midi.addEvent (pressing ? juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)
                                    : juce::MidiMessage::noteOff (1, 60),
                           0);
    }

    /** Records the phrase in two presses, then plays on with silent input; returns the output. */
    juce::AudioBuffer<float> recordAndPlay (int cyclesAfterClose)
    {
        const int totalBlocks = closePressBlock + cyclesAfterClose * phraseBlocks;
        juce::AudioBuffer<float> output (2, totalBlocks * blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);

        instance->prepareToPlay (sampleRate, blockSize);

        for (int block = 0; block < totalBlocks; ++block)
        {
            juce::MidiBuffer midi;
            driveRecord (block, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    const int t = (block - firstPressBlock) * blockSize + i;
                    buffer.setSample (ch, i, t >= 0 && t < phraseLength ? phrase (ch, t) : 0.0f);
                }

            instance->processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, block * blockSize, buffer, ch, 0, blockSize);
        }

        return output;
    }

    /** Largest difference between one loop cycle of the output and the phrase, away from
        the fades at the loop's ends, with the loop shifted by offset samples.
    */
    static float cycleError (const juce::AudioBuffer<float>& output, int channel, int cycleStart, int offset)
    {
        float worst = 0.0f;

        for (int p = blockSize; p < phraseLength - blockSize; ++p)
            worst = std::max (worst, std::abs (output.getSample (channel, cycleStart + p + offset) - phrase (channel, p)));

        return worst;
    }
};

TEST_P (Vst3HostLooping, RecordedPhrasePlaysBackAsALoop)
{
    const auto output = recordAndPlay (3);
    const int closeSample = closePressBlock * blockSize;

    // While the take records, the dry input passes ("Mix") and nothing else is heard.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
        {
            const int t = 4 * blockSize + i;
            ASSERT_FLOAT_EQ (output.getSample (ch, (firstPressBlock * blockSize) + t), phrase (ch, t));
        }

    // With the input silent, the phrase comes back in every cycle at one and the same
    // alignment: the loop repeats with the phrase's length. The alignment allows for the
    // few samples of slack at the presses' edges.
    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE ("channel " + std::to_string (ch));
        int bestOffset = 0;
        float bestError = 1.0f;

        for (int offset = -8; offset <= 8; ++offset)
        {
            const auto error = cycleError (output, ch, closeSample + phraseLength, offset);

            if (error < bestError)
            {
                bestError = error;
                bestOffset = offset;
            }
        }

        EXPECT_LT (bestError, 1.0e-5f);
        EXPECT_LT (cycleError (output, ch, closeSample, bestOffset), 1.0e-5f);
        EXPECT_LT (cycleError (output, ch, closeSample + 2 * phraseLength, bestOffset), 1.0e-5f);
    }
}

INSTANTIATE_TEST_SUITE_P (PressedBy,
                          Vst3HostLooping,
                          ::testing::Values (PressSource::automation, PressSource::midiNote),
                          [] (const auto& paramInfo)
                          { return paramInfo.param == PressSource::automation ? "RecordAutomation" : "MidiNote60"; });

//==============================================================================
/** Taps of note 60, its note-on and note-off in one block of 4096, in either push mode. */
class Vst3HostTaps : public Vst3Host,
                     public ::testing::WithParamInterface<bool>
{
};

TEST_P (Vst3HostTaps, MidiTapsInBlocksOf4096RecordALoop)
{
    constexpr int frames = 4096;
    const auto hold = GetParam();

    // "Toggle": a tap in block 1 starts the take and one in block 4 closes it. "Hold": the tap
    // in block 1 records that one block. The whole block's notes act from its first sample.
    const int length = (hold ? 1 : 3) * frames;
    const int recordStart = frames;
    const int closed = recordStart + length;
    const int totalBlocks = (closed + 3 * length) / frames;

    automate ("Push Mode", hold ? 1.0f : 0.0f);
    automate ("Mix Mode", 1.0f); // "Gate": only the loop is heard
    instance->prepareToPlay (sampleRate, frames);

    juce::AudioBuffer<float> output (2, totalBlocks * frames);
    juce::AudioBuffer<float> buffer (2, frames);

    for (int block = 0; block < totalBlocks; ++block)
    {
        juce::MidiBuffer midi;

        if (block * frames == recordStart || (! hold && block * frames == closed))
        {
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 1000);
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), 1010);
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (ch, i, noise (ch, block * frames + i));

        instance->processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, block * frames, buffer, ch, 0, frames);
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE ("channel " + std::to_string (ch));
        EXPECT_EQ (output.getMagnitude (ch, 0, closed), 0.0f) << "nothing plays before the take is closed";

        // From its second turn on, each turn is the take's noise, sample for sample the same.
        const int secondTurn = closed + length;
        float worstRepeat = 0.0f, worstPhrase = 0.0f;

        for (int i = 0; i < length; ++i)
        {
            const auto turn = output.getSample (ch, secondTurn + i);
            worstRepeat = std::max (worstRepeat, std::abs (output.getSample (ch, secondTurn + length + i) - turn));

            if (i >= 256 && i < length - 256)
                worstPhrase = std::max (worstPhrase, std::abs (turn - noise (ch, recordStart + i)));
        }

        EXPECT_EQ (worstRepeat, 0.0f);
        EXPECT_LT (worstPhrase, 1.0e-5f);
    }
}

INSTANTIATE_TEST_SUITE_P (PushModes, Vst3HostTaps, ::testing::Bool(), [] (const auto& paramInfo)
                          { return paramInfo.param ? "Hold" : "Toggle"; });

//==============================================================================
TEST_F (Vst3Host, StateRoundTripThroughTheHost)
{
    struct Setting
    {
        const char* name;
        float saved;
        float changed;
    };

    const Setting settings[] = {
        { "Feedback", 0.25f, 0.9f },
        { "Level", 0.5f, 1.0f },
        { "Mute", 1.0f, 0.0f },
        { "Push Mode", 1.0f, 0.0f },
        { "Mix Mode", 0.5f, 1.0f },
    };

    instance->prepareToPlay (sampleRate, blockSize);

    for (const auto& s : settings)
        automate (s.name, s.saved);

    processSilentBlock();

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    for (const auto& s : settings)
        automate (s.name, s.changed);

    processSilentBlock();

    for (const auto& s : settings)
        ASSERT_FLOAT_EQ (parameterNamed (*instance, s.name)->getValue(), s.changed) << s.name;

    instance->setStateInformation (state.getData(), (int) state.getSize());

    for (const auto& s : settings)
        EXPECT_FLOAT_EQ (parameterNamed (*instance, s.name)->getValue(), s.saved) << s.name;

    // A second instance, as when the host reopens the project.
    auto reopened = createInstance();
    ASSERT_NE (reopened, nullptr);
    reopened->setStateInformation (state.getData(), (int) state.getSize());

    for (const auto& s : settings)
        EXPECT_FLOAT_EQ (parameterNamed (*reopened, s.name)->getValue(), s.saved) << s.name;

    // The parameters that were left alone keep their defaults.
    EXPECT_FLOAT_EQ (parameterNamed (*reopened, "Record")->getValue(), 0.0f);
    EXPECT_FLOAT_EQ (parameterNamed (*reopened, "Bypass")->getValue(), 0.0f);
}

TEST_F (Vst3Host, EditorOpensAtItsDefaultSizeAndCloses)
{
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        GTEST_SKIP() << "no display to open the editor on";

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (instance->getActiveEditor(), editor.get());

    {
        juce::DocumentWindow window ("Test host", juce::Colours::black, 0);
        window.setContentNonOwned (editor.get(), true);
        window.setVisible (true);

        // Let the plug-in's own window embed itself and draw.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

        EXPECT_TRUE (editor->isShowing());
        EXPECT_EQ (editor->getWidth(), 480);
        EXPECT_EQ (editor->getHeight(), 480);

        window.clearContentComponent();
    }

    editor.reset();
    EXPECT_EQ (instance->getActiveEditor(), nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}
} // namespace
