#pragma once

#include <juce_core/juce_core.h>

/** Identifiers of the "settings" child of the parameter tree and of its MIDI-note properties.

    Built during static initialisation, before any processor exists; read-only afterwards, so
    any thread may use them.
*/
namespace StateIds
{
extern const juce::Identifier settings;
extern const juce::Identifier recordMidiNote;
extern const juce::Identifier overdubMidiNote;
extern const juce::Identifier multiplyMidiNote;
extern const juce::Identifier retrigMidiNote;
extern const juce::Identifier undoMidiNote;
extern const juce::Identifier redoMidiNote;
extern const juce::Identifier muteMidiNote;
extern const juce::Identifier resetMidiNote;
} // namespace StateIds
