#include "LooperAudioProcessor.h"

void LooperAudioProcessor::getStateInformation (juce::MemoryBlock&)
{
}

void LooperAudioProcessor::setStateInformation (const void*, int)
{
}
