// A small plug-in host of the project's own, cross-built for Windows and run under Wine.
//
//   harrowmere_wine_host vst3 <library inside the bundle>
//
// Loads the Windows VST3 through the framework's VST3 hosting and checks its description
// and parameters, records a phrase by automating "Record" and hears it back as a loop,
// and round-trips the state. Prints each check; exits 0 when all pass, 1 otherwise.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <iostream>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

int failures = 0;

void check (bool condition, const juce::String& what)
{
    std::cout << (condition ? "ok:   " : "FAIL: ") << what << std::endl;
    if (! condition)
        ++failures;
}

// The phrase: a tone whose pitch rises, so that no part of it repeats another.
float phraseSample (int i)
{
    const auto t = (double) i / sampleRate;
    return (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 200.0 * t) * t));
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

// Sets a choice parameter to the value whose text is the given choice.
bool setChoice (juce::AudioProcessorParameter& p, const juce::String& choice)
{
    const auto steps = juce::jmax (2, p.getNumSteps());
    for (int i = 0; i < steps; ++i)
    {
        const auto value = (float) i / (float) (steps - 1);
        if (p.getText (value, 100) == choice)
        {
            p.setValueNotifyingHost (value);
            return true;
        }
    }
    return false;
}

/** Runs blocks through the plug-in, the input taken from a function of the sample index. */
struct Runner
{
    juce::AudioPluginInstance& plugin;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;
    int position = 0;

    template <typename Input>
    std::vector<float> run (int blocks, Input input)
    {
        std::vector<float> left;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < blockSize; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, input (position + i));
            midi.clear();
            plugin.processBlock (buffer, midi);
            for (int i = 0; i < blockSize; ++i)
                left.push_back (buffer.getSample (0, i));
            position += blockSize;
        }
        return left;
    }
};

// The largest normalised correlation of the heard signal with the phrase, over small lags.
double bestCorrelation (const std::vector<float>& heard, const std::vector<float>& phrase, int maxLag)
{
    double best = 0.0;
    const auto n = (int) phrase.size() - 2 * maxLag;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double xy = 0, xx = 0, yy = 0;
        for (int i = maxLag; i < maxLag + n; ++i)
        {
            const auto x = (double) phrase[(size_t) i];
            const auto y = (double) heard[(size_t) (i + lag)];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        if (xx > 0 && yy > 0)
            best = juce::jmax (best, xy / std::sqrt (xx * yy));
    }
    return best;
}

void testVst3 (const juce::String& path)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, path);
    check (found.size() == 1, "the bundle holds one plug-in (found " + juce::String (found.size()) + ")");
    if (found.isEmpty())
        return;

    const auto& d = *found[0];
    check (d.name == "Harrowmere Looper Demo", "name \"" + d.name + "\"");
    check (d.manufacturerName == "Harrowmere", "manufacturer \"" + d.manufacturerName + "\"");
    check (d.version == "0.0.1", "version \"" + d.version + "\"");
    check (d.category.contains ("Fx"), "category \"" + d.category + "\"");
    check (! d.isInstrument, "an effect, not an instrument");
    check (d.numInputChannels == 2 && d.numOutputChannels == 2,
           "stereo in and out (" + juce::String (d.numInputChannels) + "/" + juce::String (d.numOutputChannels) + ")");

    juce::String error;
    auto plugin = format.createInstanceFromDescription (d, sampleRate, blockSize, error);
    check (plugin != nullptr, "the plug-in is created" + (error.isEmpty() ? juce::String() : ": " + error));
    if (plugin == nullptr)
        return;

    check (plugin->acceptsMidi() && ! plugin->producesMidi(), "takes MIDI in and sends none");

    const juce::StringArray expectedNames { "Record", "Overdub", "Multiply", "Trigger", "Undo", "Redo", "Mute", "Reset", "Feedback", "Level", "Push Mode", "Mix Mode", "Bypass" };
    const auto& params = plugin->getParameters();
    juce::StringArray names;
    for (int i = 0; i < juce::jmin (params.size(), expectedNames.size()); ++i)
        names.add (params[i]->getName (100));
    check (names == expectedNames, "parameters in order: " + names.joinIntoString (", "));

    auto* record = parameterNamed (*plugin, "Record");
    auto* pushMode = parameterNamed (*plugin, "Push Mode");
    auto* mixMode = parameterNamed (*plugin, "Mix Mode");
    auto* feedback = parameterNamed (*plugin, "Feedback");
    if (record == nullptr || pushMode == nullptr || mixMode == nullptr || feedback == nullptr)
    {
        check (false, "the parameters needed for the loop test exist");
        return;
    }

    plugin->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    plugin->prepareToPlay (sampleRate, blockSize);

    // Toggle: a press starts the take and the next closes it. Gate: only the loop is heard.
    check (setChoice (*pushMode, "Toggle") && setChoice (*mixMode, "Gate"), "push mode Toggle, mix mode Gate");

    Runner runner { *plugin };
    const auto silence = [] (int)
    { return 0.0f; };
    runner.run (2, silence);

    constexpr int phraseBlocks = 40; // about 0.46 s
    const int phraseStart = runner.position;
    const auto phrase = [phraseStart] (int i)
    { return phraseSample (i - phraseStart); };

    record->setValueNotifyingHost (1.0f);
    runner.run (1, phrase);
    record->setValueNotifyingHost (0.0f);
    runner.run (phraseBlocks - 2, phrase);
    record->setValueNotifyingHost (1.0f);
    runner.run (1, phrase);
    record->setValueNotifyingHost (0.0f);

    // Two passes of the loop, with nothing at the input.
    const auto heard = runner.run (2 * phraseBlocks, silence);
    const auto loopLength = (phraseBlocks - 1) * blockSize;

    double energy = 0;
    for (auto s : heard)
        energy += (double) s * s;
    const auto rms = std::sqrt (energy / (double) heard.size());
    check (rms > 0.2, "the loop plays with silence at the input (rms " + juce::String (rms, 3) + ")");

    // The loop repeats the phrase: its second pass matches its first.
    const std::vector<float> firstPass (heard.begin(), heard.begin() + loopLength);
    const std::vector<float> secondPass (heard.begin() + loopLength, heard.begin() + 2 * loopLength);
    const auto repeat = bestCorrelation (secondPass, firstPass, blockSize);
    check (repeat > 0.95, "the loop repeats (correlation " + juce::String (repeat, 3) + ")");

    // And what repeats is the recorded phrase.
    std::vector<float> recorded;
    for (int i = 0; i < loopLength; ++i)
        recorded.push_back (phraseSample (i));
    const auto match = bestCorrelation (heard, recorded, 2 * blockSize);
    check (match > 0.9, "the loop is the recorded phrase (correlation " + juce::String (match, 3) + ")");

    // State round trip through the host: save, change, load.
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    check (saved.getSize() > 0, "the state is saved (" + juce::String ((int) saved.getSize()) + " bytes)");
    const auto before = feedback->getValue();
    feedback->setValueNotifyingHost (0.25f);
    runner.run (1, silence);
    check (std::abs (feedback->getValue() - 0.25f) < 1.0e-4f, "feedback changed to 0.25");
    plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    runner.run (1, silence);
    check (std::abs (feedback->getValue() - before) < 1.0e-4f,
           "loading the state brings feedback back to " + juce::String (before) + " (is "
               + juce::String (feedback->getValue()) + ")");

    plugin->releaseResources();
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 3 || juce::String (argv[1]) != "vst3")
    {
        std::cerr << "usage: harrowmere_wine_host vst3 <library inside the bundle>" << std::endl;
        return 2;
    }

    // The tests pass the build tree's paths, which Wine shows under drive Z:.
    auto path = juce::String::fromUTF8 (argv[2]);
    if (path.startsWithChar ('/'))
        path = "Z:" + path.replaceCharacter ('/', '\\');

    juce::ScopedJuceInitialiser_GUI framework;
    testVst3 (path);
    std::cout << (failures == 0 ? "passed" : juce::String (failures) + " checks failed") << std::endl;
    return failures == 0 ? 0 : 1;
}
