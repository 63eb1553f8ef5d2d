// Saving and loading on one thread while another runs processBlock, as hosts do. Built with
// the sanitizers this shows that the two share nothing but what is safe to share.

#include "StateTestSupport.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace StateTest;

namespace
{
// Reads each parameter's raw value from its atomic and checks it against that parameter's range;
// the test calls this from both threads while loads are running.
bool rawValuesInRange (LooperAudioProcessor& p)
{
    for (const auto* id : parameterIds)
    {
        // Each id in parameterIds must name a parameter, since the result of getParameter is used
        // without a check.
        const auto& range = p.getParameterState().getParameter (id)->getNormalisableRange();
        const auto raw = p.getParameterState().getRawParameterValue (id)->load();

        // The check is written as a negated conjunction so that a NaN counts as out of range: both
        // comparisons are false for NaN, so the condition becomes !(false && false) and the
        // function returns false.
        if (! (raw >= range.start && raw <= range.end))
            return false;
    }

    return true;
}

/** Blocks with random values, some outside their ranges or unreadable, and random sizes. */
juce::MemoryBlock randomStateBlock (juce::Random& random)
{
    // Uses the same layout as a saved block: a "parameters" root with both size attributes, one
    // PARAM per id and an empty settings child; nextInt (1000) gives 0 to 999, so the sizes run
    // from 100 to 1099.
    juce::XmlElement root ("parameters");
    root.setAttribute ("editorWidth", 100 + random.nextInt (1000));
    root.setAttribute ("editorHeight", 100 + random.nextInt (1000));

    for (const auto* id : parameterIds)
    {
        // About one PARAM in eight is left out, so loads also meet blocks with missing children.
        if (random.nextInt (8) == 0)
            continue;

        auto* param = root.createNewChildElement ("PARAM");
        param->setAttribute ("id", id);

        // There are six equal cases: 0 writes the text nan, 1 writes a value in [-3, 3), 2 writes
        // no value attribute, and 3 to 5 write either 1 or 0, so half the PARAMs carry a plain
        // boundary value.
        switch (random.nextInt (6))
        {
            case 0:
                param->setAttribute ("value", "nan");
                break;
            case 1:
                param->setAttribute ("value", random.nextFloat() * 6.0f - 3.0f);
                break;
            case 2:
                break;
            default:
                param->setAttribute ("value", random.nextBool() ? 1.0 : 0.0);
                break;
        }
    }

    root.createNewChildElement ("settings");
    return blockFromXml (root);
}
} // namespace

TEST (StateBlockConcurrency, SaveAndLoadWhileProcessing)
{
    constexpr int numChannels = 2;
    constexpr int blockSize = 256;
    constexpr int stateRounds = 2000;

    LooperAudioProcessor processor;
    processor.prepareToPlay (48000.0, blockSize);

    // These are shared between the threads: the audio thread reports its findings through these
    // flags and stops once stateDone turns true.
    std::atomic<bool> stateDone { false };
    std::atomic<int> blocksProcessed { 0 };
    std::atomic<bool> audioInRange { true };
    std::atomic<bool> audioFinite { true };

    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> buffer (numChannels, blockSize);
                           juce::MidiBuffer midi;
                           juce::Random random (7);
                           juce::int64 sample = 0;

                           // On until the state thread is done; it starts once audio runs.
                           while (! stateDone.load())
                           {
                               for (int ch = 0; ch < numChannels; ++ch)
                                   for (int i = 0; i < blockSize; ++i)
                                       buffer.setSample (ch, i, 0.5f * std::sin (0.01f * (float) (sample + i) + (float) ch));

                               midi.clear();

                               // About one block in eight carries a single note-on or note-off for
                               // a note from 60 to 67, at a random sample position.
                               if (random.nextInt (8) == 0)
                               {
                                   const auto note = 60 + random.nextInt (8);
                                   midi.addEvent (random.nextBool() ? juce::MidiMessage::noteOn (1, note, 1.0f)
                                                                    : juce::MidiMessage::noteOff (1, note),
                                                  random.nextInt (blockSize));
                               }

                               processor.processBlock (buffer, midi);
                               sample += blockSize;

                               if (! rawValuesInRange (processor))
                                   audioInRange = false;

                               for (int ch = 0; ch < numChannels; ++ch)
                                   for (int i = 0; i < blockSize; ++i)
                                       if (! std::isfinite (buffer.getSample (ch, i)))
                                           audioFinite = false;

                               ++blocksProcessed;
                           } });

    juce::Random random (11);
    auto stateInRange = true;
    const auto badBlock = blockFromText ("<parameters");

    // The state rounds wait for a first processed block, so loading overlaps processing rather
    // than finishing before processing starts.
    while (blocksProcessed.load() == 0)
        std::this_thread::yield();

    for (int round = 0; round < stateRounds; ++round)
    {
        load (processor, randomStateBlock (random));
        stateInRange = stateInRange && rawValuesInRange (processor);

        const auto saved = save (processor);
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (saved.getData()), 0x21324356u);

        // The unfinished text is expected to be refused and to change nothing; the saved block is
        // loaded back after it, so each round ends on a known good state.
        load (processor, badBlock);
        load (processor, saved);
        stateInRange = stateInRange && rawValuesInRange (processor);
    }

    stateDone = true;
    audio.join();

    EXPECT_TRUE (stateInRange);
    EXPECT_TRUE (audioInRange);
    EXPECT_TRUE (audioFinite);
}
