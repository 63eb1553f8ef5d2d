#include "ReferenceLooperEngine.h"

#include <limits>

namespace
{
// Advances a position by one sample, back to the take's start once it passes its end.
void advanceWithinTake (std::int64_t& position, const LoopTake& take)
{
    ++position;

    if (position > take.end)
        position = take.start;
}

// A source position past its take's end goes back to the take's start. The comparison
// is unsigned, so a source taken from a vacant slot (end -1) never wraps.
void advanceSourcePosition (LoopTake& take)
{
    ++take.sourcePosition;

    if (static_cast<std::uint64_t> (take.sourcePosition) > static_cast<std::uint64_t> (take.sourceEnd))
        take.sourcePosition = take.sourceStart;
}

bool isStillWriting (const LoopTake& take)
{
    if (take.kind == TakeKind::Record)
        return take.writeGate.isActive();

    return take.writeGate.isActive() || take.overdubGate.isActive();
}
} // namespace

//==============================================================================
ReferenceLooperEngine::ReferenceLooperEngine()
{
    dryGain.value = 0.0f;
    allocateBuffers();
}

void ReferenceLooperEngine::allocateBuffers()
{
    buffer.assign (static_cast<std::size_t> (bufferSamples), 0.0f);
    takes.assign (static_cast<std::size_t> (takeSlots), LoopTake {});
    empty = true;
    oldest = current = newest = previous = 0;
    protectStart = -1;

    for (auto& seconds : fadeSeconds)
        seconds = 0.0f;

    const auto instant = std::numeric_limits<float>::infinity();
    dryGain.setRates (instant, instant);
}

void ReferenceLooperEngine::startPositionsAtForTesting (std::int64_t firstPosition)
{
    // The first take starts after the end of the slot before the current one.
    takeAt (previousSlot (current)).end = firstPosition - 1;
}

//==============================================================================
float ReferenceLooperEngine::processSample (float dt, float in)
{
    stepHistory();
    guardBufferFull();

    lastAction = decideAction();
    performAction (lastAction);

    if (protectStart == -1)
        protectStart = takeAt (oldest).start;

    float sum = 0.0f;

    for (walk.restart (oldest, newest, takeSlots); ! walk.done; walk.next())
    {
        walkTake = &takeAt (walk.index);

        if (walkTake->kind != TakeKind::Vacant)
            sum += processTake (*walkTake, dt, in);
    }

    dryGain.step (dt, dryTarget());
    return sum;
}

//==============================================================================
LooperAction ReferenceLooperEngine::decideHistory() const
{
    if (resetEdge > 0)
        return LooperAction::Reset;

    if (undoEdge > 0)
        return LooperAction::Undo;

    if (redoEdge > 0)
        return LooperAction::Redo;

    return LooperAction::None;
}

void ReferenceLooperEngine::stepHistory()
{
    historyAction = decideHistory();

    if (historyAction == LooperAction::Reset)
    {
        // Every take fades out; the buffer, the history range and the mark stay for a redo.
        for (walk.restart (oldest, newest, takeSlots); ! walk.done; walk.next())
        {
            auto& take = takeAt (walk.index);
            take.writeGate.release();
            take.overdubGate.release();
            take.outputRamp.release();
        }

        empty = true;
    }
    else if (historyAction == LooperAction::Undo)
    {
        if (empty)
            return;

        auto& left = currentTake();
        left.outputRamp.release();
        left.writeGate.release();
        left.overdubGate.release();

        if (current == oldest)
        {
            empty = true;
        }
        else
        {
            current = previousSlot (current);
            currentTake().outputRamp.start();
        }
    }
    else if (historyAction == LooperAction::Redo)
    {
        if (empty)
        {
            currentTake().outputRamp.start();
            empty = false;
        }
        else if (current != newest)
        {
            currentTake().outputRamp.release();
            current = nextSlot (current);
            currentTake().outputRamp.start();
        }
    }
}

void ReferenceLooperEngine::guardBufferFull()
{
    auto& take = currentTake();

    if (! take.writeGate.isActive() || wrapIndex (take.position + 1) != wrapIndex (protectStart))
        return;

    if (oldest != newest)
    {
        oldest = nextSlot (oldest);
        protectStart = takeAt (oldest).start;
    }
    else if (take.kind != TakeKind::Overdub)
    {
        // A lone take that would overwrite its own start is closed. A Multiply take's output is
        // already playing, so it is left alone, as a normal close leaves it.
        take.writeGate.release();
        take.overdubGate.release();

        if (take.kind == TakeKind::Record)
            take.outputRamp.start();
    }
    // A lone Overdub take wraps inside its own fixed length.
}

//==============================================================================
LooperAction ReferenceLooperEngine::decideAction() const
{
    const auto& take = currentTake();
    const auto kind = take.kind;
    const bool writeActive = take.writeGate.isActive();
    const bool gateOpen = take.overdubGate.isActive();
    const bool writingRecord = kind == TakeKind::Record && writeActive;
    const bool writingMultiply = kind == TakeKind::Multiply && writeActive;

    if (recordEdge > 0)
    {
        if (! recordHold)
            return writingRecord ? LooperAction::CloseTake : LooperAction::StartRecord;

        if (! writingRecord)
            return LooperAction::StartRecord;
    }

    if (recordEdge < 0 && recordHold && writingRecord)
        return LooperAction::CloseTake;

    if ((overdubEdge > 0 || multiplyEdge > 0) && empty)
        return LooperAction::StartRecord;

    if (retrigEdge > 0)
        return LooperAction::CloseOverdubGate;

    if (overdubEdge > 0)
    {
        if (kind == TakeKind::Overdub)
        {
            if (! overdubHold)
            {
                if (gateOpen)
                    return LooperAction::CloseOverdubGate;

                return writeActive ? LooperAction::OpenOverdubGate : LooperAction::StartOverdub;
            }

            if (! writeActive)
                return LooperAction::StartOverdub;

            if (! gateOpen)
                return LooperAction::OpenOverdubGate;

            // Held down during a first pass with the gate already open: nothing to do yet.
        }
        else if (kind == TakeKind::Multiply)
        {
            if (writeActive && ! gateOpen)
                return LooperAction::OpenOverdubGate;

            if (overdubHold)
                return LooperAction::StartOverdub;

            return gateOpen ? LooperAction::CloseOverdubGate : LooperAction::StartOverdub;
        }
        else
        {
            return LooperAction::StartOverdub;
        }
    }

    if (overdubEdge < 0 && overdubHold && (kind == TakeKind::Overdub || kind == TakeKind::Multiply) && gateOpen)
        return LooperAction::CloseOverdubGate;

    if (multiplyEdge > 0)
    {
        if (writingMultiply)
            return multiplyHold ? LooperAction::None : LooperAction::CloseTake;

        return LooperAction::StartMultiply;
    }

    if (multiplyEdge < 0 && multiplyHold && writingMultiply)
        return LooperAction::CloseTake;

    return LooperAction::None;
}

void ReferenceLooperEngine::performAction (LooperAction action)
{
    switch (action)
    {
        case LooperAction::StartRecord:
            startRecord();
            break;
        case LooperAction::StartMultiply:
            startMultiply();
            break;
        case LooperAction::StartOverdub:
            startOverdub();
            break;
        case LooperAction::CloseTake:
            closeTake();
            break;
        case LooperAction::OpenOverdubGate:
            currentTake().overdubGate.start();
            break;
        case LooperAction::CloseOverdubGate:
            currentTake().overdubGate.release();
            break;
        case LooperAction::None:
        case LooperAction::Undo:
        case LooperAction::Redo:
        case LooperAction::Reset:
            break;
    }
}

void ReferenceLooperEngine::advanceTakeSlot()
{
    const auto& left = currentTake();
    const auto leftLength = left.end - left.start;

    if (empty)
    {
        // The first take on an empty engine reuses the current slot and ends the old history.
        oldest = current;
        empty = false;
    }
    else
    {
        current = nextSlot (current);

        if (current == oldest || leftLength == bufferSamples - 1)
        {
            oldest = nextSlot (oldest);
            protectStart = takeAt (oldest).start;
        }
    }

    newest = current;
    previous = previousSlot (current);

    // When the new take is the oldest one, its own start is the mark, not the start that its
    // slot's earlier occupant left behind: otherwise the take could be closed long before it
    // has filled the buffer.
    if (oldest == current)
        protectStart = takeAt (previous).end + 1;
}

void ReferenceLooperEngine::startRecord()
{
    advanceTakeSlot();

    auto& p = takeAt (previous);
    auto& c = currentTake();

    if (p.kind != TakeKind::Overdub)
        p.writeGate.release();

    p.overdubGate.release();
    p.outputRamp.release();

    c.writeGate.setFadeTimes (0.0f, fadeSeconds[gateFall]);
    c.outputRamp.setFadeTimes (fadeSeconds[outputRise], fadeSeconds[outputFall]);
    c.retriggerRamp.setFadeTimes (fadeSeconds[retriggerRise], fadeSeconds[retriggerFall]);
    c.kind = TakeKind::Record;
    c.start = c.end = c.position = p.end + 1;
    c.loopStart = c.position;
    c.writeGate.start();
    c.outputRamp.setOff();
    c.retriggerRamp.setOn();
    c.started = false;
}

void ReferenceLooperEngine::startMultiply()
{
    advanceTakeSlot();

    auto& p = takeAt (previous);
    auto& c = currentTake();

    if (p.kind != TakeKind::Overdub)
        p.writeGate.release();

    c.writeGate.setFadeTimes (fadeSeconds[gateRise], fadeSeconds[gateFall]);
    c.overdubGate.setFadeTimes (fadeSeconds[gateRise], fadeSeconds[gateFall]);
    c.outputRamp.setFadeTimes (fadeSeconds[outputRise], fadeSeconds[outputFall]);
    c.retriggerRamp.setFadeTimes (fadeSeconds[retriggerRise], fadeSeconds[retriggerFall]);
    c.kind = TakeKind::Multiply;
    c.start = c.end = c.position = p.end + 1;
    c.source = previous;
    c.sourceReturn = p.position;
    c.sourceStart = p.start;
    c.sourceEnd = p.end;
    c.sourcePosition = p.position;
    c.loopStart = c.position;
    c.writeGate.start();
    c.outputRamp.start();
    c.retriggerRamp.setOn();
    c.started = false;

    // An overdub in progress carries on into the new take.
    if (p.overdubGate.isActive())
        c.overdubGate.start();

    p.overdubGate.release();
    p.outputRamp.release();
}

void ReferenceLooperEngine::startOverdub()
{
    advanceTakeSlot();

    auto& p = takeAt (previous);
    auto& c = currentTake();

    if (p.kind != TakeKind::Overdub)
        p.writeGate.release();

    p.overdubGate.release();
    p.outputRamp.release();

    c.writeGate.setFadeTimes (0.0f, 0.0f);
    c.overdubGate.setFadeTimes (fadeSeconds[gateRise], fadeSeconds[gateFall]);
    c.outputRamp.setFadeTimes (fadeSeconds[outputRise], fadeSeconds[outputFall]);
    c.retriggerRamp.setFadeTimes (fadeSeconds[retriggerRise], fadeSeconds[retriggerFall]);
    c.kind = TakeKind::Overdub;
    c.start = c.end = c.position = p.end + 1;
    c.source = previous;
    c.sourceReturn = p.position;
    c.sourceStart = p.start;
    c.sourceEnd = p.end;
    c.sourcePosition = p.position;

    // The source moves one sample on before this take latches it, so the loop-start mark
    // lands on the sample that copies the source's loop start.
    c.loopStart = c.start + ringDistance (p.position - p.start + 1, p.loopStart - p.start, p.end - p.start + 1);

    c.writeGate.start();
    c.overdubGate.start();
    c.outputRamp.start();
    c.retriggerRamp.setOn();
    c.started = false;
}

void ReferenceLooperEngine::closeTake()
{
    auto& c = currentTake();

    if (c.kind != TakeKind::Overdub)
        c.writeGate.release();

    if (c.kind == TakeKind::Record)
        c.outputRamp.start();
}

//==============================================================================
float ReferenceLooperEngine::processTake (LoopTake& take, float dt, float in)
{
    // A take that is still writing keeps its place, so nothing it records is lost and it
    // stays in step with its source; it is processed as usual below.
    if (retrigEdge > 0 && ! isStillWriting (take))
    {
        take.fadeFromPosition = take.position;
        take.position = take.loopStart - 1;
        take.retriggerRamp.start();
    }

    switch (take.kind)
    {
        case TakeKind::Record:
            return processRecordTake (take, dt, in);
        case TakeKind::Overdub:
            return processOverdubTake (take, dt, in);
        case TakeKind::Multiply:
            return processMultiplyTake (take, dt, in);
        case TakeKind::Vacant:
            break;
    }

    return 0.0f;
}

float ReferenceLooperEngine::processRecordTake (LoopTake& take, float dt, float in)
{
    const float w = take.writeGate.step (dt);
    const float o = take.outputRamp.step (dt);
    const float r = take.retriggerRamp.step (dt);

    if (take.started)
    {
        if (take.writeGate.isActive())
            ++take.end;

        advanceWithinTake (take.position, take);
        advanceWithinTake (take.fadeFromPosition, take);
    }

    take.started = true;

    auto& here = sampleAt (take.position);
    float s = 0.0f;

    if (take.writeGate.isActive())
        here = in;
    else
        s = here;

    // Just after the close the input goes on over the loop's first samples, fading out, so
    // the seam between the loop's end and its start is hidden.
    if (take.writeGate.isReleasing())
        here = (1.0f - w) * s + w * in;

    return o * ((1.0f - r) * sampleAt (take.fadeFromPosition) + r * s);
}

float ReferenceLooperEngine::processOverdubTake (LoopTake& take, float dt, float in)
{
    take.writeGate.step (dt);
    const float d = take.overdubGate.step (dt);
    const float o = take.outputRamp.step (dt);
    const float r = take.retriggerRamp.step (dt);

    if (take.started)
    {
        if (take.writeGate.isActive())
        {
            advanceSourcePosition (take);

            if (static_cast<std::uint64_t> (take.sourcePosition) == static_cast<std::uint64_t> (take.sourceReturn))
                take.writeGate.release(); // the first pass is complete
        }

        advanceWithinTake (take.position, take);
        advanceWithinTake (take.fadeFromPosition, take);
    }
    else
    {
        // The source has already moved on in this sample.
        take.sourceReturn = take.sourcePosition = takeAt (take.source).position;
        take.end = take.start + (take.sourceEnd - take.sourceStart);
    }

    take.started = true;

    auto& here = sampleAt (take.position);
    const float t = take.writeGate.isActive() ? sampleAt (take.sourcePosition) : here;
    const float f = (1.0f - r) * sampleAt (take.fadeFromPosition);
    here = (1.0f - (d - d * feedback)) * t + d * in;

    return o * (t * r + f);
}

float ReferenceLooperEngine::processMultiplyTake (LoopTake& take, float dt, float in)
{
    const float w = take.writeGate.step (dt);
    const float d = take.overdubGate.step (dt);
    const float o = take.outputRamp.step (dt);
    const float r = take.retriggerRamp.step (dt);

    if (take.started)
        advanceSourcePosition (take);
    else
        take.sourceReturn = take.sourcePosition = takeAt (take.source).position;

    if (take.started)
    {
        if (take.writeGate.isActive())
            ++take.end;

        advanceWithinTake (take.position, take);
        advanceWithinTake (take.fadeFromPosition, take);
    }

    take.started = true;

    auto& here = sampleAt (take.position);
    const float src = sampleAt (take.sourcePosition);
    const float cur = here;
    const float f = (1.0f - r) * sampleAt (take.fadeFromPosition);
    const float keep = 1.0f - (d - d * feedback);
    float t = 0.0f;

    switch (take.writeGate.phase)
    {
        case RampPhase::Active:
            // Still growing: the source is copied whole, no feedback applies to it.
            here = in * d + src;
            t = src;
            break;
        case RampPhase::Off:
            here = d * in + keep * cur;
            t = cur;
            break;
        case RampPhase::Releasing:
            // Just closed: the take's first samples cross-fade from the source to its own.
            t = keep * cur * (1.0f - w) + w * src;
            here = in * d + t;
            break;
    }

    return o * (t * r + f);
}

float ReferenceLooperEngine::dryTarget() const
{
    const auto& take = currentTake();
    const bool recording = take.kind == TakeKind::Record && take.writeGate.isActive();
    return recording || take.overdubGate.isActive() ? 1.0f : 0.0f;
}
