#pragma once

#include "LoopTake.h"
#include "LooperAction.h"
#include "RingWalk.h"
#include "Slew.h"

#include <cstddef>
#include <cstdint>
#include <vector>

/** The looper engine as it processes one sample at a time: the model that the product's run
    engine (LooperEngine) is checked against, sample for sample and bit for bit.

    Its behaviour is frozen: it is the per-sample reference, not product code. Drive it as the
    product engine is driven: write the seven edges and feedback before every processSample(),
    the hold flags once per block and the fade times before playback.
*/
class ReferenceLooperEngine
{
public:
    static constexpr std::int64_t bufferSamples = 1440000;
    static constexpr std::uint64_t takeSlots = 5;

    /** Indices into fadeSeconds. */
    enum FadeIndex
    {
        gateRise = 0,
        gateFall = 1,
        outputRise = 2,
        outputFall = 3,
        retriggerRise = 4,
        retriggerFall = 5
    };

    /** Allocates and zero-fills the buffer; throws std::bad_alloc if that fails. */
    ReferenceLooperEngine();

    //==============================================================================
    // Inputs, written by the caller.
    int recordEdge = 0;
    int overdubEdge = 0;
    int multiplyEdge = 0;
    int undoEdge = 0;
    int redoEdge = 0;
    int retrigEdge = 0;
    int resetEdge = 0;

    bool recordHold = true;
    bool overdubHold = true;
    bool multiplyHold = true;

    float feedback = 1.0f;

    /** Fade times in seconds, indexed by FadeIndex. A time of 0 is an instant switch. Takes
        read them when they start, so a change leaves running takes alone. */
    float fadeSeconds[6] = { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };

    //==============================================================================
    /** Processes one sample: dt is the sample period in seconds, in the input sample. Returns
        the loop output, before any level, mute or dry mix. */
    float processSample (float dt, float in);

    //==============================================================================
    // Queries about the current take.
    bool isRecording() const { return currentTake().kind == TakeKind::Record && currentTake().writeGate.isActive(); }
    bool isOverdubbing() const { return currentTake().overdubGate.isActive(); }
    bool isMultiplying() const { return currentTake().kind == TakeKind::Multiply && currentTake().writeGate.isActive(); }
    bool isAtLoopStart() const { return ! empty && currentTake().position == currentTake().loopStart; }

    /** The gain for the dry input in "Insert" mode: 1 while recording or overdubbing, else 0. */
    float getDryGain() const { return dryGain.value; }

    //==============================================================================
    // Read-only inspection of the history and the takes, for diagnostics and tests.
    bool isEmpty() const { return empty; }
    std::uint64_t getOldestSlot() const { return oldest; }
    std::uint64_t getCurrentSlot() const { return current; }
    std::uint64_t getNewestSlot() const { return newest; }
    std::int64_t getProtectStart() const { return protectStart; }
    LooperAction getLastAction() const { return lastAction; }
    LooperAction getHistoryAction() const { return historyAction; }
    const LoopTake& getTake (std::uint64_t slot) const { return takes[static_cast<std::size_t> (slot % takeSlots)]; }
    float getSample (std::int64_t position) const { return buffer[wrapIndex (position)]; }

    /** Test seam: on an engine that has never recorded, makes the first take start at
        firstPosition instead of 0, so that long sessions can be reached quickly. */
    void startPositionsAtForTesting (std::int64_t firstPosition);

    //==============================================================================
    /** The buffer sample that a position addresses. The position is taken as unsigned, so a
        negative one still lands inside the buffer. */
    static std::size_t wrapIndex (std::int64_t position)
    {
        const auto p = static_cast<std::uint64_t> (position);
        constexpr auto size = static_cast<std::uint64_t> (bufferSamples);

        // Most positions already lie inside the buffer and need no division.
        return static_cast<std::size_t> (p < size ? p : p % size);
    }

    /** Forward distance from one offset in a take to another, for takes of the given length. */
    static std::int64_t ringDistance (std::int64_t from, std::int64_t to, std::int64_t length)
    {
        return from <= to ? to - from : to + length - from;
    }

private:
    //==============================================================================
    void allocateBuffers();

    static std::uint64_t nextSlot (std::uint64_t slot) { return slot + 1 == takeSlots ? 0 : slot + 1; }
    static std::uint64_t previousSlot (std::uint64_t slot) { return slot == 0 ? takeSlots - 1 : slot - 1; }

    LoopTake& takeAt (std::uint64_t slot) { return takes[static_cast<std::size_t> (slot)]; }
    LoopTake& currentTake() { return takeAt (current); }
    const LoopTake& currentTake() const { return takes[static_cast<std::size_t> (current)]; }
    float& sampleAt (std::int64_t position) { return buffer[wrapIndex (position)]; }

    LooperAction decideHistory() const;
    void stepHistory();
    void guardBufferFull();

    LooperAction decideAction() const;
    void performAction (LooperAction action);
    void advanceTakeSlot();
    void startRecord();
    void startMultiply();
    void startOverdub();
    void closeTake();

    float processTake (LoopTake& take, float dt, float in);
    float processRecordTake (LoopTake& take, float dt, float in);
    float processOverdubTake (LoopTake& take, float dt, float in);
    float processMultiplyTake (LoopTake& take, float dt, float in);
    float dryTarget() const;

    //==============================================================================
    std::vector<float> buffer;
    std::vector<LoopTake> takes;

    LooperAction historyAction = LooperAction::None;
    LooperAction lastAction = LooperAction::None;

    LoopTake* walkTake = nullptr;
    RingWalk walk;

    bool empty = true;
    std::uint64_t oldest = 0;
    std::uint64_t current = 0;
    std::uint64_t newest = 0;
    std::uint64_t previous = 0;
    std::int64_t protectStart = -1; // start of the oldest take, which a writing take must not reach

    Slew dryGain;
};
