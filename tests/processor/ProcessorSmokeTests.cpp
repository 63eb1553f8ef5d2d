/*
 * Checks only that the plugin factory returns a processor whose default layout has two input and
 * two output channels.
 */
#include <gtest/gtest.h>

#include "LooperAudioProcessor.h"

TEST (ProcessorSmoke, FactoryMakesAStereoProcessor)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    ASSERT_NE (processor, nullptr);
    EXPECT_EQ (processor->getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor->getTotalNumOutputChannels(), 2);
}
