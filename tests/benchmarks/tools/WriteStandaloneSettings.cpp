// Writes the stand-alone program's settings file so that the program opens its editor at a
// given size: the plug-in state ("filterState") of a new processor whose stored editor size is
// the one asked for. Used by scripts/idle-cpu to start the program at 960 by 960 and other sizes.
//
//   write_standalone_settings <home folder> <width> <height>
//
// The file lands where the program looks for it when HOME is that folder. Exit codes: 0 written,
// 1 the file could not be written, 2 bad arguments.

#include "LooperAudioProcessor.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: %s <home folder> <width> <height>\n", argv[0]);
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

    // The wrapper's settings: named after the product, in the framework's Linux settings folder.
    const auto file = home.getChildFile (".config").getChildFile (juce::String (JucePlugin_Name) + ".settings");

    juce::PropertiesFile::Options options;
    options.applicationName = JucePlugin_Name;
    options.filenameSuffix = ".settings";

    juce::PropertiesFile settings (file, options);
    settings.setValue ("filterState", state.toBase64Encoding());

    if (! file.getParentDirectory().createDirectory() || ! settings.save())
    {
        std::fprintf (stderr, "could not write %s\n", file.getFullPathName().toRawUTF8());
        return 1;
    }

    return 0;
}
