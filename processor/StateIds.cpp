#include "StateIds.h"

// Defined together, in this order, so they are built and destroyed in a known order.
namespace StateIds
{
const juce::Identifier settings { "settings" };
const juce::Identifier recordMidiNote { "recordMidiNote" };
const juce::Identifier overdubMidiNote { "overdubMidiNote" };
const juce::Identifier multiplyMidiNote { "multiplyMidiNote" };
const juce::Identifier retrigMidiNote { "retrigMidiNote" };
const juce::Identifier undoMidiNote { "undoMidiNote" };
const juce::Identifier redoMidiNote { "redoMidiNote" };
const juce::Identifier muteMidiNote { "muteMidiNote" };
const juce::Identifier resetMidiNote { "resetMidiNote" };
} // namespace StateIds
