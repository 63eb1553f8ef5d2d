// Writes the stand-alone program's settings file so that the program opens its editor at a
// given size: the plug-in state ("filterState") of a new processor whose stored editor size is
// the one asked for. With --jack, the device setup selects JACK (the server's own capture and
// playback ports, 48 kHz) and the input is not muted. Used by scripts/idle-cpu to start the
// program at 960 by 960 and other sizes.
//
//   write_standalone_settings <home folder> <width> <height> [--jack]
//
// The file lands where the program looks for it when HOME is that folder. Exit codes: 0 written,
// 1 the file could not be written, 2 bad arguments.

#include "LooperAudioProcessor.h"
#include "StandaloneProgramSupport.h"

#include <cstdio>

int main (int argc, char** argv)
{
    const auto jack = argc == 5 && juce::String (argv[4]) == "--jack";

    if (argc != 4 && ! jack)
    {
        std::fprintf (stderr, "usage: %s <home folder> <width> <height> [--jack]\n", argv[0]);
        return 2;
    }

    const juce::File home (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const auto width = juce::String (argv[2]).getIntValue();
    const auto height = juce::String (argv[3]).getIntValue();

    if (width < 1 || height < 1)
    {
        std::fprintf (stderr, "width and height must be positive\n");
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;

    LooperAudioProcessor processor;
    processor.editorWidth = width;
    processor.editorHeight = height;

    juce::MemoryBlock state;
    processor.getStateInformation (state);

    const auto written = StandaloneTest::updateSettings (home, [&] (juce::PropertiesFile& settings)
                                                         {
                                                             settings.setValue ("filterState", state.toBase64Encoding());

                                                             if (jack)
                                                             {
                                                                 settings.setValue ("audioSetup", StandaloneTest::jackAudioSetup().get());
                                                                 settings.setValue ("shouldMuteInput", false);
                                                             } });

    if (! written)
    {
        std::fprintf (stderr, "could not write %s\n", StandaloneTest::settingsFileIn (home).getFullPathName().toRawUTF8());
        return 1;
    }

    return 0;
}
