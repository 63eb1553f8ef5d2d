// The looper engine's cost per sample, for one channel at 48 kHz, against a pass-through
// baseline. "x_realtime" is seconds of audio processed per second of CPU time.
#include "LooperEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
constexpr float engineSampleRate = 48000.0f;
constexpr float engineSamplePeriod = 1.0f / engineSampleRate;
constexpr std::int64_t blockSamples = 4800;

float benchInput (std::int64_t i) { return static_cast<float> (i % 480) / 480.0f - 0.5f; }

void press (LooperEngine& engine, int LooperEngine::*edge, std::int64_t& sample)
{
    engine.*edge = 1;
    engine.processSample (engineSamplePeriod, benchInput (sample++));
    engine.*edge = 0;
}

void run (LooperEngine& engine, std::int64_t samples, std::int64_t& sample)
{
    for (std::int64_t i = 0; i < samples; ++i)
        engine.processSample (engineSamplePeriod, benchInput (sample++));
}

/** An engine playing a 2 s loop built from the given number of takes: a recording and
        then overdub layers, each left to finish its first pass. Every take stays in the
        history, so the engine processes all of them on every sample. */
std::unique_ptr<LooperEngine> makeLoop (int takes)
{
    auto engine = std::make_unique<LooperEngine>();

    for (auto& seconds : engine->fadeSeconds)
        seconds = 0.0025f;

    engine->recordHold = engine->overdubHold = engine->multiplyHold = false;
    engine->feedback = 0.9f;

    const std::int64_t loop = 96000;
    std::int64_t sample = 0;
    press (*engine, &LooperEngine::recordEdge, sample);
    run (*engine, loop - 1, sample);
    press (*engine, &LooperEngine::recordEdge, sample);

    for (int layer = 1; layer < takes; ++layer)
    {
        // In "Toggle" mode a press on an overdub whose gate is open only closes the gate,
        // so every layer after the first needs one press to close and one to start.
        if (layer > 1)
            press (*engine, &LooperEngine::overdubEdge, sample);

        press (*engine, &LooperEngine::overdubEdge, sample);
        run (*engine, loop + 10, sample);
    }

    return engine;
}

int countTakes (const LooperEngine& engine)
{
    int count = 0;

    for (std::uint64_t slot = 0; slot < LooperEngine::takeSlots; ++slot)
        count += engine.getTake (slot).kind != TakeKind::Vacant ? 1 : 0;

    return count;
}

void setCounters (benchmark::State& state)
{
    const auto samples = static_cast<double> (blockSamples);
    state.counters["per_sample"] = benchmark::Counter (samples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter (samples / static_cast<double> (engineSampleRate), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PassThroughBaseline (benchmark::State& state)
{
    std::vector<float> input (static_cast<size_t> (blockSamples)), output (input.size());
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = benchInput (static_cast<std::int64_t> (i));

    for (auto _ : state)
    {
        for (size_t i = 0; i < input.size(); ++i)
            output[i] = input[i];

        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
    }

    setCounters (state);
}

/** Plays the loop of the benchmark's number of takes with the given processing of one block
    of input into one block of output. */
template <typename ProcessBlock>
void playLoop (benchmark::State& state, ProcessBlock&& processBlock)
{
    const auto takes = static_cast<int> (state.range (0));
    auto engine = makeLoop (takes);

    if (countTakes (*engine) != takes)
    {
        state.SkipWithError ("the loop does not hold the expected number of takes");
        return;
    }

    std::vector<float> input (static_cast<size_t> (blockSamples)), output (input.size());
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = benchInput (static_cast<std::int64_t> (i));

    for (auto _ : state)
    {
        processBlock (*engine, input, output);
        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
    }

    setCounters (state);
}

// One sample per call: the per-sample path, the baseline of the run path below.
void BM_LooperEngine (benchmark::State& state)
{
    playLoop (state,
              [] (LooperEngine& engine, const std::vector<float>& input, std::vector<float>& output)
              {
                  for (size_t i = 0; i < input.size(); ++i)
                      output[i] = engine.processSample (engineSamplePeriod, input[i]);
              });
}

// Runs of 512 samples, as the processor hands them over between edges.
void BM_LooperEngineBlock (benchmark::State& state)
{
    playLoop (state,
              [] (LooperEngine& engine, const std::vector<float>& input, std::vector<float>& output)
              {
                  constexpr size_t runSamples = 512;

                  for (size_t i = 0; i < input.size(); i += runSamples)
                  {
                      const auto n = std::min (runSamples, input.size() - i);
                      engine.processBlock (engineSamplePeriod, input.data() + i, output.data() + i, static_cast<int> (n));
                  }
              });
}
} // namespace

BENCHMARK (BM_PassThroughBaseline);
BENCHMARK (BM_LooperEngine)->ArgName ("takes")->Arg (1)->Arg (5);
BENCHMARK (BM_LooperEngineBlock)->ArgName ("takes")->Arg (1)->Arg (5);
