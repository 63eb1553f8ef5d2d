// The processor's cost per block: stereo, 512 samples at 48 kHz. "x_realtime" is seconds of
// audio processed per second of CPU time.
#include "LooperAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

/** Reaches the processor's engines, to check that the benchmark's loop is built as intended. */
struct LooperAudioProcessorTestAccess
{
    static const LooperEngine& engine (LooperAudioProcessor& p, std::size_t index) { return p.engines[index]; }
};

namespace
{
constexpr double benchmarkSampleRate = 48000.0;
constexpr int benchmarkBlockSize = 512;

/** A stereo block of test signal, copied into the processing buffer before every call. */
juce::AudioBuffer<float> makeInput()
{
    juce::AudioBuffer<float> input (2, benchmarkBlockSize);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < benchmarkBlockSize; ++i)
            input.setSample (ch, i, 0.4f * std::sin (0.021f * static_cast<float> (i) + static_cast<float> (ch)));

    return input;
}

class BenchLooper
{
public:
    BenchLooper() { processor.prepareToPlay (benchmarkSampleRate, benchmarkBlockSize); }

    void process (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            copyInput();
            processor.processBlock (buffer, midi);
        }
    }

    void press (const char* id)
    {
        processor.getParameterState().getParameter (id)->setValueNotifyingHost (1.0f);
        process (1);
        processor.getParameterState().getParameter (id)->setValueNotifyingHost (0.0f);
        process (1); // seen released before the next press
    }

    /** Push mode "Toggle": a one-second recording, then four overdub layers, each started
            once its predecessor's first pass is over, and the last overdub gate closed. */
    void buildFiveTakes()
    {
        const int loopBlocks = 94;

        process (1);
        press ("record");
        process (loopBlocks - 2);
        press ("record");

        press ("overdub");
        process (loopBlocks + 2);

        for (int layer = 0; layer < 3; ++layer)
        {
            press ("overdub"); // closes the open gate
            press ("overdub"); // starts the next layer
            process (loopBlocks + 2);
        }

        press ("overdub");
        process (4);
    }

    /** Push mode "Toggle": a one-second recording left playing. */
    void buildOneTake()
    {
        const int loopBlocks = 94;

        process (1);
        press ("record");
        process (loopBlocks - 2);
        press ("record");
        process (4);
    }

    int countTakes()
    {
        const auto& engine = LooperAudioProcessorTestAccess::engine (processor, 0);
        int takes = 0;

        for (std::uint64_t slot = 0; slot < LooperEngine::takeSlots; ++slot)
            takes += engine.getTake (slot).kind != TakeKind::Vacant ? 1 : 0;

        return takes;
    }

    void copyInput()
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input, ch, 0, benchmarkBlockSize);
    }

    LooperAudioProcessor processor;
    juce::AudioBuffer<float> input = makeInput();
    juce::AudioBuffer<float> buffer { 2, benchmarkBlockSize };
    juce::MidiBuffer midi;
};

void setRealTimeCounter (benchmark::State& state)
{
    state.counters["x_realtime"] = benchmark::Counter (benchmarkBlockSize / benchmarkSampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ProcessorPassThroughBaseline (benchmark::State& state)
{
    BenchLooper looper;

    for (auto _ : state)
    {
        looper.copyInput();
        benchmark::DoNotOptimize (looper.buffer.getWritePointer (0));
        benchmark::DoNotOptimize (looper.buffer.getWritePointer (1));
        benchmark::ClobberMemory();
    }

    setRealTimeCounter (state);
}

void BM_ProcessBlockEmptyLooper (benchmark::State& state)
{
    BenchLooper looper;
    looper.process (1);

    for (auto _ : state)
    {
        looper.process (1);
        benchmark::ClobberMemory();
    }

    setRealTimeCounter (state);
}

/** Builds a loop with the given member and measures the blocks that play it. */
void processBuiltLoop (benchmark::State& state, void (BenchLooper::*build)(), int takes)
{
    BenchLooper looper;
    (looper.*build)();

    if (looper.countTakes() != takes)
    {
        state.SkipWithError ("the loop does not hold the expected number of takes");
        return;
    }

    for (auto _ : state)
    {
        looper.process (1);
        benchmark::ClobberMemory();
    }

    setRealTimeCounter (state);
}

void BM_ProcessBlockOneTake (benchmark::State& state) { processBuiltLoop (state, &BenchLooper::buildOneTake, 1); }
void BM_ProcessBlockFiveTakes (benchmark::State& state) { processBuiltLoop (state, &BenchLooper::buildFiveTakes, 5); }
} // namespace

BENCHMARK (BM_ProcessorPassThroughBaseline);
BENCHMARK (BM_ProcessBlockEmptyLooper);
BENCHMARK (BM_ProcessBlockOneTake);
BENCHMARK (BM_ProcessBlockFiveTakes);
