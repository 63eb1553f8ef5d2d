// The run engine against the per-sample model: seeded random sessions of edges, hold flags,
// feedback and fade times, with the engine driven in runs of random length, half of them in
// place. Every output sample, every query and the whole engine state must match bit for bit.
//
// The short sessions run with the other engine tests. DISABLED_ManyLongSessions runs many more
// by hand: engine_tests --gtest_also_run_disabled_tests --gtest_filter='*ManyLongSessions*'

#include "EngineStateComparison.h"
#include "LooperEngine.h"
#include "reference/ReferenceLooperEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#if defined(__SSE__)
    #include <xmmintrin.h>
#endif

using namespace enginetest;

namespace
{
// Each session is fully determined by its seed, so a failing case replays exactly.
struct SessionCase
{
    std::string name;
    std::uint32_t seed;
    float sampleRate;
    float fadeSeconds;
    std::int64_t samples;
    double eventChance; // per run, that its first sample carries edges
    // Roughly one input sample in 4096 is taken from the odd values.
    bool oddInput; // NaN, infinities, -0, denormals and huge values now and then
    bool flushDenormals; // as the processor runs the engines
    // A nonzero value places the first take at that position. For example, 2^32 - 7000 makes
    // positions cross 2^32 after 7000 samples, early in a 30-second session.
    std::int64_t firstPosition = 0;
};

void PrintTo (const SessionCase& c, std::ostream* os)
{
    *os << c.name;
}

/** Sets flush-to-zero and denormals-are-zero for its lifetime, where the machine has them. */
class DenormalMode
{
public:
    explicit DenormalMode (bool flush)
    {
#if defined(__SSE__)
        // The control register is saved so that the destructor can restore it exactly.
        saved = _mm_getcsr();

        // 0x8040 sets the flush-to-zero and denormals-are-zero bits.
        if (flush)
            _mm_setcsr (saved | 0x8040);
#else
        (void) flush;
#endif
    }

    ~DenormalMode()
    {
#if defined(__SSE__)
        // Restored so that later tests run in the mode they expect.
        _mm_setcsr (saved);
#endif
    }

private:
    unsigned int saved = 0;
};

class Session
{
public:
    explicit Session (const SessionCase& c)
        : params (c)
        , rng (c.seed)
    {
        // Both engines get the same time for each of the six fade slots before any take starts.
        for (int i = 0; i < 6; ++i)
            engine->fadeSeconds[i] = model->fadeSeconds[i] = c.fadeSeconds;

        if (c.firstPosition != 0)
        {
            engine->startPositionsAtForTesting (c.firstPosition);
            model->startPositionsAtForTesting (c.firstPosition);
        }
    }

    /** Plays the whole session; stops at the first difference. */
    void play()
    {
        const float dt = 1.0f / params.sampleRate;
        std::vector<float> in, out, expected;
        std::vector<std::uint8_t> flags;

        while (done < params.samples)
        {
            // The last run is cut to the samples that remain.
            const auto n = static_cast<int> (std::min<std::int64_t> (runLength(), params.samples - done));
            // The edges and settings are written to both engines before the run.
            chooseControls();

            in.resize (static_cast<size_t> (n));
            out.assign (in.size(), 0.0f);
            expected.resize (in.size());
            flags.assign (in.size(), 0xff);

            for (auto& x : in)
                x = nextInput();

            for (int i = 0; i < n; ++i)
            {
                // The model runs one sample at a time and records its query flags after each
                // sample.
                expected[static_cast<size_t> (i)] = model->processSample (dt, in[static_cast<size_t> (i)]);
                const auto queries = queryFlagsOf (*model);
                // The run engine applies edges only on a run's first sample, so the model must not
                // see them again.
                setEdges (*model, {}); // edges act on a run's first sample only
                modelQueries.push_back (queries);
            }

            // A coin flip chooses between in-place processing and separate input and output
            // buffers.
            if (std::uniform_int_distribution<int> (0, 1) (rng) == 0)
            {
                out = in;
                engine->processBlock (dt, out.data(), out.data(), n, flags.data());
            }
            else
            {
                engine->processBlock (dt, in.data(), out.data(), n, flags.data());
            }

            for (int i = 0; i < n; ++i)
            {
                const auto k = static_cast<size_t> (i);
                // ASSERT returns from play, so the session stops at the first differing sample and
                // reports its global index.
                ASSERT_TRUE (sameFloat (out[k], expected[k])) << "sample " << done + i << " (run of " << n << "): " << out[k] << " instead of " << expected[k];
                ASSERT_EQ (flags[k], modelQueries[k]) << "queries after sample " << done + i;
            }

            // The run engine must leave the edge fields as written, while the model's were
            // cleared.
            ASSERT_EQ (edgesOf (*engine), pendingEdges) << "the edge fields are left as written";
            // The whole state is compared after every run, not only at the end.
            ASSERT_TRUE (sameEngineState (*engine, *model)) << "after sample " << done + n - 1;

            modelQueries.clear();
            done += n;
        }

        // The audio buffer is compared once, after the last run.
        ASSERT_TRUE (sameBuffer (*engine, *model));
    }

    // The number of samples completed, read by the by-hand test to report where a session stopped.
    std::int64_t done = 0;

private:
    using Edges = std::array<int, 7>;

    int runLength()
    {
        // Half the runs are short (1 to 64 samples) and half are long (up to 4096), so run
        // boundaries fall both often and far apart.
        if (std::uniform_int_distribution<int> (0, 1) (rng) == 0)
            return std::uniform_int_distribution<int> (1, 64) (rng);

        return std::uniform_int_distribution<int> (1, 4096) (rng);
    }

    // Edges for the run's first sample (sometimes several at once), and now and then new hold
    // flags and feedback, which hold for the whole run.
    void chooseControls()
    {
        std::uniform_real_distribution<double> chance (0.0, 1.0);
        pendingEdges = {};

        if (chance (rng) < params.eventChance)
        {
            // record, overdub, multiply, undo, redo, retrig, reset
            std::discrete_distribution<int> control ({ 30, 25, 15, 8, 7, 10, 5 });
            // A 15% chance of two or three picks. A pick may repeat a control, so fewer distinct
            // edges can result.
            const int count = chance (rng) < 0.15 ? 2 + std::uniform_int_distribution<int> (0, 1) (rng) : 1;

            for (int i = 0; i < count; ++i)
                pendingEdges[static_cast<size_t> (control (rng))] = chance (rng) < 0.3 ? -1 : 1;
        }

        if (chance (rng) < 0.05)
        {
            const bool hold = chance (rng) < 0.5;
            // The three hold flags always change together, on both engines.
            engine->recordHold = engine->overdubHold = engine->multiplyHold = hold;
            model->recordHold = model->overdubHold = model->multiplyHold = hold;
        }

        if (chance (rng) < 0.05)
        {
            const float choices[] = { 0.0f, 0.5f, 0.75f, 1.0f, static_cast<float> (chance (rng)) };
            // Feedback is one of four fixed levels or a random value in [0, 1).
            engine->feedback = model->feedback = choices[std::uniform_int_distribution<int> (0, 4) (rng)];
        }

        setEdges (*engine, pendingEdges);
        setEdges (*model, pendingEdges);
    }

    float nextInput()
    {
        std::uniform_real_distribution<float> audio (-1.0f, 1.0f);

        if (params.oddInput && std::uniform_int_distribution<int> (0, 4095) (rng) == 0)
        {
            const float odd[] = { std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  -0.0f,
                                  std::numeric_limits<float>::denorm_min(),
                                  -3.0e-39f,
                                  3.0e38f };
            return odd[std::uniform_int_distribution<int> (0, 6) (rng)];
        }

        return audio (rng);
    }

    // Templated so that the same edges go into both engine types.
    template <typename Engine>
    static void setEdges (Engine& e, const Edges& edges)
    {
        e.recordEdge = edges[0];
        e.overdubEdge = edges[1];
        e.multiplyEdge = edges[2];
        e.undoEdge = edges[3];
        e.redoEdge = edges[4];
        e.retrigEdge = edges[5];
        e.resetEdge = edges[6];
    }

    static Edges edgesOf (const LooperEngine& e)
    {
        return { e.recordEdge, e.overdubEdge, e.multiplyEdge, e.undoEdge, e.redoEdge, e.retrigEdge, e.resetEdge };
    }

    SessionCase params;
    std::mt19937 rng;
    // Both engines are default-constructed; Session then overwrites their fade times.
    std::unique_ptr<LooperEngine> engine = std::make_unique<LooperEngine>();
    std::unique_ptr<ReferenceLooperEngine> model = std::make_unique<ReferenceLooperEngine>();
    Edges pendingEdges {};
    std::vector<std::uint8_t> modelQueries;
};

class RunEngineMatchesModel : public ::testing::TestWithParam<SessionCase>
{
};

TEST_P (RunEngineMatchesModel, SampleForSample)
{
    // Lives for the whole session, so both engines run under the same floating-point mode.
    const DenormalMode mode (GetParam().flushDenormals);
    Session session (GetParam());
    session.play();
}

constexpr float fade = 0.0025f;
// Samples per second at 48 kHz. The 44.1 kHz cases use it too, so 20 * second there is 960000
// samples, about 21.8 seconds.
constexpr std::int64_t second = 48000;

INSTANTIATE_TEST_SUITE_P (
    Sessions,
    RunEngineMatchesModel,
    ::testing::Values (
        // name, seed, rate, fade, samples, event chance, odd input, flush denormals, first position
        SessionCase { "Busy48k", 1, 48000.0f, fade, 20 * second, 0.3, false, true },
        SessionCase { "Busy44k", 2, 44100.0f, fade, 20 * second, 0.3, false, false },
        SessionCase { "InstantFades", 3, 48000.0f, 0.0f, 20 * second, 0.3, false, true },
        SessionCase { "OddInput", 4, 48000.0f, fade, 20 * second, 0.3, true, false },
        SessionCase { "OddInputFlushed", 5, 44100.0f, fade, 20 * second, 0.3, true, true },
        SessionCase { "OddInputInstantFades", 6, 48000.0f, 0.0f, 20 * second, 0.3, true, false },
        SessionCase { "Sparse", 7, 48000.0f, fade, 60 * second, 0.02, false, true },
        SessionCase { "FillsTheBuffer", 8, 48000.0f, fade, 120 * second, 0.003, false, true },
        SessionCase { "FillsTheBuffer44k", 9, 44100.0f, fade, 120 * second, 0.003, true, false },
        SessionCase { "FarAlongThePositionLine", 10, 48000.0f, fade, 30 * second, 0.05, false, true, (std::int64_t { 1 } << 32) - 7000 }),
    [] (const auto& caseInfo)
    { return caseInfo.param.name; });

// Many more sessions, for a run by hand.
TEST (RunEngineMatchesModelByHand, DISABLED_ManyLongSessions)
{
    // 200 sessions of 90 seconds each.
    for (std::uint32_t seed = 100; seed < 300; ++seed)
    {
        const bool odd = seed % 3 == 0;
        // The settings come from the seed. For example, seed 105 runs at 44100 Hz with the 2.5 ms
        // fade, an event chance of 0.003 and odd input, with denormals flushed since 105 % 7 = 0.
        const SessionCase c { "seed " + std::to_string (seed), seed, seed % 2 == 0 ? 48000.0f : 44100.0f, seed % 4 < 2 ? fade : 0.0f, 90 * second, seed % 5 == 0 ? 0.003 : 0.2, odd, seed % 7 < 4 };
        const DenormalMode mode (c.flushDenormals);
        Session session (c);
        session.play();
        // play stops only itself at a failure; this check ends the loop and names the seed.
        ASSERT_FALSE (HasFatalFailure()) << c.name << " at sample " << session.done;
    }
}

//==============================================================================
TEST (RunEngine, EmptyRunChangesNothing)
{
    LooperEngine engine;
    engine.recordEdge = 1;
    float sample = 0.5f;
    // A zero-length run: no sample is touched, and no flags pointer is passed.
    engine.processBlock (1.0f / 48000.0f, &sample, &sample, 0);

    EXPECT_EQ (engine.getLastAction(), LooperAction::None);
    // With no sample processed, the pending edge stays as it was written.
    EXPECT_EQ (engine.recordEdge, 1);
    EXPECT_EQ (sample, 0.5f);
    EXPECT_TRUE (engine.isEmpty());
}
} // namespace
