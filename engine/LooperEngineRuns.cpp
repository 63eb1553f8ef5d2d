// Run processing of LooperEngine: stretches of samples without edges, processed take by take in
// tight loops, with exactly the arithmetic of the per-sample step in LooperEngine.cpp.
//
// A stretch is processed in bulk only while nothing in it can change the engine's course: no
// ramp moves, no position wraps at a take's end or at the buffer's end, no first pass ends and
// the buffer-full guard does not fire. Everything else goes through processSample(), one sample
// at a time. Inside a stretch every ramp output is a constant, and every buffer access of a take
// is a contiguous range, so the loops below are plain elementwise arithmetic that the compiler
// vectorises without changing a bit: IEEE operations on vectors round like the scalar ones, and
// the engine is built without contraction or fast-math.
//
// Taking the takes one after the other over a whole stretch, rather than sample by sample, keeps
// the per-sample order of every buffer access as long as two accesses of which one writes either
// touch the same sample on the same step or do not meet at all during the stretch. The planner
// below shortens a stretch until that holds.

#include "LooperEngine.h"

#include <algorithm>
#include <cstring>

namespace
{
using Index = std::int64_t;

constexpr Index ringSamples = LooperEngine::bufferSamples;

bool sameBits (float a, float b)
{
    std::uint32_t x, y;
    std::memcpy (&x, &a, sizeof (x));
    std::memcpy (&y, &b, sizeof (y));
    return x == y;
}

// A ramp whose step leaves it exactly as it is stays so for as long as nothing else touches it.
bool isAtRest (const Ramp& ramp, float dt)
{
    auto next = ramp;
    next.step (dt);
    return next.phase == ramp.phase && sameBits (next.value, ramp.value) && sameBits (next.output, ramp.output);
}

// A position that moves on one sample per sample and goes back to its take's start once it
// passes the take's end (which grows with it while the take grows). Limits the stretch so that
// it neither wraps in the take nor crosses the buffer's end, and gives the buffer index that
// the stretch's first sample uses. Returns false if the very next sample already wraps.
bool planTakeStream (Index position, const LoopTake& take, bool growing, Index& limit, Index& first)
{
    if (position < 0)
        return false;

    if (growing)
    {
        if (position > take.end)
            return false;
    }
    else
    {
        const auto room = take.end - position;

        if (room <= 0)
            return false;

        limit = std::min (limit, room);
    }

    first = (position + 1) % ringSamples;
    limit = std::min (limit, ringSamples - first);
    return true;
}

// The same for the source position, which wraps by unsigned comparison (a source end of -1
// never wraps) and, during an Overdub take's first pass, ends the pass when it comes back to
// where it began.
bool planSourceStream (const LoopTake& take, bool endsFirstPass, bool reads, Index& limit, Index& first)
{
    const auto position = take.sourcePosition;

    if (position < 0)
        return false;

    if (take.sourceEnd >= 0)
    {
        const auto room = take.sourceEnd - position;

        if (room <= 0)
            return false;

        limit = std::min (limit, room);
    }

    if (endsFirstPass && take.sourceReturn > position)
    {
        const auto beforeReturn = take.sourceReturn - position - 1;

        if (beforeReturn <= 0)
            return false;

        limit = std::min (limit, beforeReturn);
    }

    if (reads)
    {
        first = (position + 1) % ringSamples;
        limit = std::min (limit, ringSamples - first);
    }

    return true;
}

// Two accesses that start on different samples must not meet during the stretch.
void keepApart (Index a, Index b, Index& limit)
{
    if (a != b)
        limit = std::min (limit, a > b ? a - b : b - a);
}

//==============================================================================
// The take loops, in two passes per take. The first writes the take's samples and leaves in
// "played" the part of its contribution that comes from its own place or its source; the second
// adds the contribution, fading in what "faded" holds: the samples at the place that goes on
// playing under a retrigger fade, as the per-sample step reads them. Only the contribution reads
// that place and no write depends on it, so splitting the passes changes nothing.

// Record take, by the phase of its write gate.
template <RampPhase phase>
void writeRecordTake (float* __restrict here, const float* __restrict in, float* __restrict played, int n, float w, float r)
{
    const float old = 1.0f - w;

    for (int k = 0; k < n; ++k)
    {
        if constexpr (phase == RampPhase::Active)
        {
            here[k] = in[k];
            played[k] = r * 0.0f;
        }
        else if constexpr (phase == RampPhase::Off)
        {
            played[k] = r * here[k];
        }
        else
        {
            const float s = here[k];
            here[k] = old * s + w * in[k];
            played[k] = r * s;
        }
    }
}

// Overdub take: copies its source during the first pass, then keeps its own samples; the
// input is mixed in through the overdub gate.
template <bool firstPass>
void writeOverdubTake (float* __restrict here, const float* __restrict source, const float* __restrict in, float* __restrict played, int n, float keep, float d, float r)
{
    for (int k = 0; k < n; ++k)
    {
        const float t = firstPass ? source[k] : here[k];
        here[k] = keep * t + d * in[k];
        played[k] = t * r;
    }
}

// Multiply take, by the phase of its write gate.
template <RampPhase phase>
void writeMultiplyTake (float* __restrict here, const float* __restrict source, const float* __restrict in, float* __restrict played, int n, float keep, float w, float d, float r)
{
    const float old = 1.0f - w;

    for (int k = 0; k < n; ++k)
    {
        const float cur = here[k];
        float t;

        if constexpr (phase == RampPhase::Active)
        {
            t = source[k];
            here[k] = in[k] * d + t;
        }
        else if constexpr (phase == RampPhase::Off)
        {
            here[k] = d * in[k] + keep * cur;
            t = cur;
        }
        else
        {
            t = keep * cur * old + w * source[k];
            here[k] = in[k] * d + t;
        }

        played[k] = t * r;
    }
}

// The contribution of a take: a Record take plays o * ((1 - r) * faded + r * s), the others
// o * (t * r + (1 - r) * faded).
template <bool record>
void addTakeContribution (const float* __restrict played, const float* __restrict faded, float* __restrict sum, int n, float o, float r)
{
    const float fade = 1.0f - r;

    for (int k = 0; k < n; ++k)
    {
        const float f = fade * faded[k];
        sum[k] = sum[k] + o * (record ? f + played[k] : played[k] + f);
    }
}

//==============================================================================
// One visited take's part in a stretch: its buffer indices at the stretch's first sample and
// what it does with them.
struct RunTake
{
    LoopTake* take = nullptr;
    Index here = 0, from = 0, source = 0;
    bool growing = false, writes = false, readsSource = false, advancesSource = false;
};

struct RunAccess
{
    Index first;
    int take;
    bool writes;
};
} // namespace

//==============================================================================
bool LooperEngine::hasEdges() const
{
    return (recordEdge | overdubEdge | multiplyEdge | undoEdge | redoEdge | retrigEdge | resetEdge) != 0;
}

void LooperEngine::clearEdges()
{
    recordEdge = overdubEdge = multiplyEdge = undoEdge = redoEdge = retrigEdge = resetEdge = 0;
}

void LooperEngine::processBlock (float dt, const float* in, float* out, int numSamples, std::uint8_t* queryFlags)
{
    if (numSamples <= 0)
        return;

    const int edges[] = { recordEdge, overdubEdge, multiplyEdge, undoEdge, redoEdge, retrigEdge, resetEdge };
    int done = 0;

    // Edges act on the first sample only: that one goes through the per-sample step.
    if (hasEdges())
    {
        out[0] = processSample (dt, in[0]);

        if (queryFlags != nullptr)
            queryFlags[0] = getQueryFlags();

        done = 1;
        clearEdges();
    }

    while (done < numSamples)
    {
        const auto ran = processRun (dt, in + done, out + done, numSamples - done, queryFlags != nullptr ? queryFlags + done : nullptr);

        if (ran > 0)
        {
            done += ran;
            continue;
        }

        out[done] = processSample (dt, in[done]);

        if (queryFlags != nullptr)
            queryFlags[done] = getQueryFlags();

        ++done;
    }

    recordEdge = edges[0];
    overdubEdge = edges[1];
    multiplyEdge = edges[2];
    undoEdge = edges[3];
    redoEdge = edges[4];
    retrigEdge = edges[5];
    resetEdge = edges[6];
}

int LooperEngine::processRun (float dt, const float* in, float* out, int maxSamples, std::uint8_t* queryFlags)
{
    Index limit = std::min (maxSamples, maxRunSamples);

    // The per-sample step fills in a missing mark; a stretch must find nothing to fill in.
    if (protectStart == -1 && takeAt (oldest).start != -1)
        return 0;

    std::array<RunTake, takeSlots> takesInRun;
    std::array<RunAccess, 3 * takeSlots> accesses;
    int numTakes = 0;
    int numAccesses = 0;

    RingWalk slots;

    for (slots.restart (oldest, newest, takeSlots); ! slots.done; slots.next())
    {
        auto& take = takeAt (slots.index);

        if (take.kind == TakeKind::Vacant)
            continue;

        const bool record = take.kind == TakeKind::Record;

        if (! take.started || ! isAtRest (take.writeGate, dt) || ! isAtRest (take.outputRamp, dt)
            || ! isAtRest (take.retriggerRamp, dt) || (! record && ! isAtRest (take.overdubGate, dt)))
            return 0;

        const auto phase = take.writeGate.phase;
        const bool writeOpen = phase == RampPhase::Active;
        const bool multiply = take.kind == TakeKind::Multiply;
        const bool firstPass = take.kind == TakeKind::Overdub && writeOpen;

        auto& t = takesInRun[static_cast<std::size_t> (numTakes)];
        t.take = &take;
        t.growing = (record || multiply) && writeOpen;
        t.writes = ! record || phase != RampPhase::Off;
        t.advancesSource = multiply || firstPass;
        t.readsSource = firstPass || (multiply && phase != RampPhase::Off);

        if (! planTakeStream (take.position, take, t.growing, limit, t.here)
            || ! planTakeStream (take.fadeFromPosition, take, t.growing, limit, t.from)
            || (t.advancesSource && ! planSourceStream (take, firstPass, t.readsSource, limit, t.source)))
            return 0;

        // The source feeds the writes, so it must keep out of the take's own place.
        if (t.writes && t.readsSource)
        {
            if (t.source == t.here)
                return 0;

            keepApart (t.here, t.source, limit);
        }

        accesses[static_cast<std::size_t> (numAccesses++)] = { t.here, numTakes, t.writes };

        if (t.from != t.here)
            accesses[static_cast<std::size_t> (numAccesses++)] = { t.from, numTakes, false };

        if (t.readsSource)
            accesses[static_cast<std::size_t> (numAccesses++)] = { t.source, numTakes, false };

        ++numTakes;
    }

    for (int a = 0; a < numAccesses; ++a)
        for (int b = a + 1; b < numAccesses; ++b)
        {
            const auto& x = accesses[static_cast<std::size_t> (a)];
            const auto& y = accesses[static_cast<std::size_t> (b)];

            if (x.take != y.take && (x.writes || y.writes))
                keepApart (x.first, y.first, limit);
        }

    // The buffer-full guard must not fire inside the stretch.
    auto& cur = currentTake();

    if (cur.writeGate.isActive())
    {
        const auto mark = static_cast<Index> (wrapIndex (protectStart));

        if (cur.kind == TakeKind::Vacant)
        {
            if (static_cast<Index> (wrapIndex (cur.position + 1)) == mark)
                return 0;
        }
        else
        {
            const auto next = static_cast<Index> (wrapIndex (cur.position + 1));

            if (mark >= next)
                limit = std::min (limit, mark - next);
        }
    }

    if (limit <= 0)
        return 0;

    const auto n = static_cast<int> (limit);
    const auto currentPosition = cur.position;
    const bool currentMoves = cur.kind != TakeKind::Vacant;
    float* const sum = runSum.data();
    float* const played = runPlayed.data();
    float* const samples = buffer.data();

    std::fill_n (sum, n, 0.0f);

    for (int i = 0; i < numTakes; ++i)
    {
        const auto& t = takesInRun[static_cast<std::size_t> (i)];
        auto& take = *t.take;
        float* const here = samples + t.here;
        const float* const source = samples + t.source;
        const float w = take.writeGate.output;
        const float d = take.overdubGate.output;
        const float o = take.outputRamp.output;
        const float r = take.retriggerRamp.output;
        const float keep = 1.0f - (d - d * feedback);
        const bool record = take.kind == TakeKind::Record;

        // The per-sample step reads the fade-from place after a Record take's write and before
        // the others' write. Where that place lies ahead of the take's own within the stretch,
        // or is the same place read before the write, its samples are kept before they change.
        const float* faded = samples + t.from;
        const auto ahead = t.from - t.here;

        if (ahead < limit && (ahead > 0 || (ahead == 0 && ! record)))
        {
            std::copy_n (faded, n, runFaded.data());
            faded = runFaded.data();
        }

        switch (take.kind)
        {
            case TakeKind::Record:
                switch (take.writeGate.phase)
                {
                    case RampPhase::Active:
                        writeRecordTake<RampPhase::Active> (here, in, played, n, w, r);
                        break;
                    case RampPhase::Off:
                        writeRecordTake<RampPhase::Off> (here, in, played, n, w, r);
                        break;
                    case RampPhase::Releasing:
                        writeRecordTake<RampPhase::Releasing> (here, in, played, n, w, r);
                        break;
                }
                break;
            case TakeKind::Overdub:
                if (t.advancesSource)
                    writeOverdubTake<true> (here, source, in, played, n, keep, d, r);
                else
                    writeOverdubTake<false> (here, source, in, played, n, keep, d, r);
                break;
            case TakeKind::Multiply:
                switch (take.writeGate.phase)
                {
                    case RampPhase::Active:
                        writeMultiplyTake<RampPhase::Active> (here, source, in, played, n, keep, w, d, r);
                        break;
                    case RampPhase::Off:
                        writeMultiplyTake<RampPhase::Off> (here, source, in, played, n, keep, w, d, r);
                        break;
                    case RampPhase::Releasing:
                        writeMultiplyTake<RampPhase::Releasing> (here, source, in, played, n, keep, w, d, r);
                        break;
                }
                break;
            case TakeKind::Vacant:
                break;
        }

        if (record)
            addTakeContribution<true> (played, faded, sum, n, o, r);
        else
            addTakeContribution<false> (played, faded, sum, n, o, r);

        if (t.growing)
            take.end += n;

        if (t.advancesSource)
            take.sourcePosition += n;

        take.position += n;
        take.fadeFromPosition += n;
    }

    // What the per-sample step does besides the walk, for samples without edges.
    historyAction = LooperAction::None;
    lastAction = LooperAction::None;

    const float target = dryTarget();

    for (int k = 0; k < n; ++k)
    {
        const float before = dryGain.value;
        dryGain.step (dt, target);

        if (sameBits (dryGain.value, before))
            break;
    }

    if (queryFlags != nullptr)
    {
        // Only the loop-start query can change inside a stretch, on the one sample where the
        // current take's position arrives at its loop start.
        const auto steady = static_cast<std::uint8_t> (getQueryFlags() & ~atLoopStartFlag);
        std::fill_n (queryFlags, n, static_cast<std::uint8_t> (steady | (isAtLoopStart() && ! currentMoves ? atLoopStartFlag : 0)));

        if (currentMoves && ! empty)
        {
            const auto hit = cur.loopStart - currentPosition - 1;

            if (hit >= 0 && hit < n)
                queryFlags[hit] = static_cast<std::uint8_t> (steady | atLoopStartFlag);
        }
    }

    std::copy_n (sum, n, out);
    return n;
}
