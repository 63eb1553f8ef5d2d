/*
 * Bridges the host's CLAP parameter calls to the processor's parameters, which hold values
 * normalised to 0..1 while CLAP speaks in plain values. The free functions below forward each
 * entry of paramsExtension to the wrapper, which finds a ParamSlot by id and converts with toPlain
 * and toNormalised. Host changes arrive as events in a flush or a process call and are applied
 * through setFromHost inside a HostChangeScope, so the listener callbacks can tell them from the
 * plug-in's own changes. Those own changes are only recorded as pending flags on the slot plus a
 * flush request; pushOwedParamEvents later turns them into gesture and value events for the host.
 */
#include "ClapJuceWrapper.h"

#include <ExactlyEqual.h>
#include <Utf8Text.h>

#include <cmath>
#include <cstring>

//==============================================================================
// clap.params
namespace
{
uint32_t CLAP_ABI onParamsCount (const clap_plugin_t* p) { return ClapJuceWrapper::fromPlugin (p).paramsCount(); }

bool CLAP_ABI onParamsGetInfo (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info)
{
    // A null info pointer is refused here so that the member can take a reference.
    return info != nullptr && ClapJuceWrapper::fromPlugin (p).paramsGetInfo (index, *info);
}

bool CLAP_ABI onParamsGetValue (const clap_plugin_t* p, clap_id id, double* value)
{
    return value != nullptr && ClapJuceWrapper::fromPlugin (p).paramsGetValue (id, *value);
}

bool CLAP_ABI onParamsValueToText (const clap_plugin_t* p, clap_id id, double value, char* display, uint32_t size)
{
    // The display pointer and size are checked inside the member, not here.
    return ClapJuceWrapper::fromPlugin (p).paramsValueToText (id, value, display, size);
}

bool CLAP_ABI onParamsTextToValue (const clap_plugin_t* p, clap_id id, const char* display, double* value)
{
    return value != nullptr && ClapJuceWrapper::fromPlugin (p).paramsTextToValue (id, display, *value);
}

void CLAP_ABI onParamsFlush (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out)
{
    ClapJuceWrapper::fromPlugin (p).paramsFlush (in, out);
}

// Writes text as UTF-8 into a host buffer of capacity bytes; a zero capacity returns before the
// copy and leaves the buffer untouched.
void copyString (char* destination, size_t capacity, const juce::String& text) noexcept
{
    if (capacity == 0)
        return;

    text.copyToUTF8 (destination, capacity);
}
} // namespace

// The entries follow the field order of clap_plugin_params_t: count, get_info, get_value,
// value_to_text, text_to_value, flush.
const clap_plugin_params_t ClapJuceWrapper::paramsExtension {
    onParamsCount,
    onParamsGetInfo,
    onParamsGetValue,
    onParamsValueToText,
    onParamsTextToValue,
    onParamsFlush
};

//==============================================================================
uint32_t ClapJuceWrapper::paramsCount() const noexcept
{
    expectMainThread ("params.count");
    return numParams;
}

bool ClapJuceWrapper::paramsGetInfo (uint32_t index, clap_param_info_t& info) const noexcept
{
    expectMainThread ("params.get_info");

    // Here index is a position in params, unlike the id that the other calls take.
    if (index >= numParams)
        return false;

    const auto& slot = params[index];
    const auto& parameter = *slot.parameter;

    // Cleared first so that flags start at zero and unset string fields are empty.
    info = {};
    info.id = slot.id;
    // The cookie points at the slot; const_cast is needed because the field is a non-const
    // pointer. Incoming events ignore it and look the slot up by id.
    info.cookie = const_cast<ParamSlot*> (&slot);

    if (parameter.isAutomatable())
        info.flags |= CLAP_PARAM_IS_AUTOMATABLE;

    // Discrete parameters (the choices) have whole-number plain values: their indices.
    if (parameter.isDiscrete() && slot.ranged != nullptr)
        info.flags |= CLAP_PARAM_IS_STEPPED;

    // The name is asked for at most CLAP_NAME_SIZE - 1 characters to leave room for the
    // terminator; copyString still bounds the bytes, since one character can take several.
    copyString (info.name, sizeof (info.name), parameter.getName (CLAP_NAME_SIZE - 1));
    copyString (info.module, sizeof (info.module), {});

    // The range ends are the plain values at normalised 0 and 1; a slot without a ranged parameter
    // reports 0 and 1 themselves.
    info.min_value = toPlain (slot, 0.0f);
    info.max_value = toPlain (slot, 1.0f);
    info.default_value = toPlain (slot, parameter.getDefaultValue());
    return true;
}

bool ClapJuceWrapper::paramsGetValue (clap_id id, double& value) const noexcept
{
    expectMainThread ("params.get_value");

    if (auto* slot = findParam (id))
    {
        // The parameter holds a normalised value; for a linear range of 0 to 10, 0.25 is reported
        // as 2.5.
        value = toPlain (*slot, slot->parameter->getValue());
        return true;
    }

    return false;
}

bool ClapJuceWrapper::paramsValueToText (clap_id id, double value, char* display, uint32_t size) const noexcept
{
    expectMainThread ("params.value_to_text");

    auto* slot = findParam (id);

    // A non-finite value has no place in the range, and a size of 0 leaves no room even for the
    // terminator.
    if (slot == nullptr || display == nullptr || size == 0 || ! std::isfinite (value))
        return false;

    // The host's plain value is clamped and normalised before the parameter formats it; the text
    // is limited to size - 1 characters.
    copyString (display, size, slot->parameter->getText (toNormalised (*slot, value), (int) size - 1));
    return true;
}

bool ClapJuceWrapper::paramsTextToValue (clap_id id, const char* display, double& value) const noexcept
{
    expectMainThread ("params.text_to_value");

    auto* slot = findParam (id);

    // The framework's strings trust their bytes to be well-formed UTF-8: a host's text that
    // is not would be copied past the string made of it.
    if (slot == nullptr || display == nullptr || ! isWellFormedUtf8 (display, display + std::strlen (display)))
        return false;

    const auto text = juce::String::fromUTF8 (display);

    // A continuous parameter reads the number in the text as a float. A number that is not
    // finite has no value in the range. One beyond the range is held at the range's end here,
    // in double, so that none beyond float's range reaches that conversion.
    if (slot->ranged != nullptr && ! slot->parameter->isDiscrete())
    {
        const auto& range = slot->ranged->getNormalisableRange();
        const auto number = text.getDoubleValue();

        if (! std::isfinite (number))
            return false;

        if (number < (double) range.start || number > (double) range.end)
        {
            value = juce::jlimit ((double) range.start, (double) range.end, number);
            return true;
        }
    }

    // Discrete parameters, and numbers inside the range, go through the parameter's own parsing,
    // whose normalised result is converted back to plain.
    value = toPlain (*slot, slot->parameter->getValueForText (text));
    return true;
}

void ClapJuceWrapper::paramsFlush (const clap_input_events_t* in, const clap_output_events_t* out) noexcept
{
    // Flush runs on the audio thread while active and on the main thread otherwise; only the
    // thread check differs.
    if (isActive)
        expectAudioThread ("params.flush");
    else
        expectMainThread ("params.flush");

    if (in != nullptr)
    {
        // Marks this thread as making host changes, so the listener callbacks fired by setFromHost
        // do not echo them back.
        const HostChangeScope hostChanges (*this, HostPath::audio);
        const auto numEvents = in->size (in);

        // Only core parameter-value events are taken here; notes and other events are handled only
        // by process.
        for (uint32_t i = 0; i < numEvents; ++i)
            if (const auto* event = in->get (in, i))
                if (event->space_id == CLAP_CORE_EVENT_SPACE_ID && event->type == CLAP_EVENT_PARAM_VALUE)
                    applyParamEvent (*event);
    }

    // Runs even when in is null, so a flush with no input still delivers the plug-in's owed
    // events.
    pushOwedParamEvents (out);
}

//==============================================================================
ClapJuceWrapper::ParamSlot* ClapJuceWrapper::findParam (clap_id id) const noexcept
{
    // A linear search by id; the first matching slot wins, and the constructor asserts that ids
    // are unique.
    for (uint32_t i = 0; i < numParams; ++i)
        if (params[i].id == id)
            return &params[i];

    return nullptr;
}

double ClapJuceWrapper::toPlain (const ParamSlot& slot, float normalised) const noexcept
{
    // Without a ranged parameter the plain value is the normalised one.
    return slot.ranged != nullptr ? (double) slot.ranged->convertFrom0to1 (normalised) : (double) normalised;
}

float ClapJuceWrapper::toNormalised (const ParamSlot& slot, double plain) const noexcept
{
    // Held to the range in double first: a host's double beyond float's range has no float.
    if (slot.ranged == nullptr)
        return (float) juce::jlimit (0.0, 1.0, plain);

    const auto& range = slot.ranged->getNormalisableRange();
    // For a range of 0 to 10, a host value of 1e40 is held at 10, which normalises to 1.0.
    const auto value = (float) juce::jlimit ((double) range.start, (double) range.end, plain);
    // Clamped again so the result is always within 0..1.
    return juce::jlimit (0.0f, 1.0f, slot.ranged->convertTo0to1 (value));
}

void ClapJuceWrapper::applyParamEvent (const clap_event_header_t& event) noexcept
{
    // Shorter events are dropped before the cast, so no field is read past the event's own size.
    if (event.size < sizeof (clap_event_param_value_t))
        return;

    const auto& change = reinterpret_cast<const clap_event_param_value_t&> (event);

    // The cookie is only a hint; the id decides, so a stale cookie cannot reach the wrong object.
    auto* slot = findParam (change.param_id);

    if (slot == nullptr || ! std::isfinite (change.value))
        return;

    setFromHost (*slot, toNormalised (*slot, change.value));
}

// Used by process while it splits a block at event frames, unlike applyParamEvent, which flush and
// the end of a block use.
void ClapJuceWrapper::applyParamEventAtFrame (const clap_event_header_t& event) noexcept
{
    if (event.size < sizeof (clap_event_param_value_t))
        return;

    const auto& change = reinterpret_cast<const clap_event_param_value_t&> (event);
    auto* slot = findParam (change.param_id);

    if (slot == nullptr || ! std::isfinite (change.value))
        return;

    const auto normalised = toNormalised (*slot, change.value);

    // A press and its release at one frame: a value that reaches the top of its range stays
    // for the frames up to the next event, so that the processor sees it, and what follows it
    // at the same frame waits until they are rendered; the last of those values wins.
    if (slot->valueHeldBack || (slot->toppedAtFrame && normalised < 1.0f))
    {
        slot->valueHeldBack = true;
        slot->heldBackValue = normalised;
        paramsTouchedAtFrame = true;
        return;
    }

    setFromHost (*slot, normalised);

    if (normalised >= 1.0f)
    {
        slot->toppedAtFrame = true;
        paramsTouchedAtFrame = true;
    }
}

// Called by process after each rendered span; returns at once when no slot was touched at the last
// frame.
void ClapJuceWrapper::applyHeldBackParamValues() noexcept
{
    if (! paramsTouchedAtFrame)
        return;

    paramsTouchedAtFrame = false;
    // Its own scope, because process calls this outside the scope it opens for the events.
    const HostChangeScope hostChanges (*this, HostPath::audio);

    for (uint32_t i = 0; i < numParams; ++i)
    {
        auto& slot = params[i];

        if (slot.valueHeldBack)
            setFromHost (slot, slot.heldBackValue);

        // Both flags are cleared on every slot, including slots that were only topped.
        slot.toppedAtFrame = slot.valueHeldBack = false;
    }
}

void ClapJuceWrapper::setFromHost (ParamSlot& slot, float normalised) noexcept
{
    // An exactly equal value is skipped, so no redundant change notifies the listeners.
    if (! exactlyEqual (slot.parameter->getValue(), normalised))
        slot.parameter->setValueNotifyingHost (normalised);
}

//==============================================================================
ClapJuceWrapper::HostChangeScope::HostChangeScope (ClapJuceWrapper& w, HostPath path) noexcept
    : slot (w.hostChangeThreads[path == HostPath::audio ? 0 : 1])
{
    // Records the current thread in the audio slot or the other slot of hostChangeThreads, so a
    // host change on the main thread and one on the audio thread can overlap; the destructor
    // clears it.
    slot = juce::Thread::getCurrentThreadId();
}

ClapJuceWrapper::HostChangeScope::~HostChangeScope() noexcept
{
    slot = nullptr;
}

bool ClapJuceWrapper::isHostChangeOnThisThread() const noexcept
{
    const auto self = juce::Thread::getCurrentThreadId();
    // True while this thread holds either slot, i.e. while it is applying a change from the host.
    return hostChangeThreads[0].load() == self || hostChangeThreads[1].load() == self;
}

void ClapJuceWrapper::parameterValueChanged (int parameterIndex, float newValue)
{
    // Changes the host made itself are not sent back to it.
    if (isHostChangeOnThisThread())
        return;

    // Indices outside the slot array are ignored.
    if (! juce::isPositiveAndBelow (parameterIndex, (int) numParams))
        return;

    auto& slot = params[(uint32_t) parameterIndex];
    // Only the latest value is kept, so several changes between flushes reach the host as one
    // value event.
    slot.pendingValue = newValue;
    slot.valuePending = true;
    requestFlushFromAnyThread();
}

void ClapJuceWrapper::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    if (isHostChangeOnThisThread())
        return;

    if (! juce::isPositiveAndBelow (parameterIndex, (int) numParams))
        return;

    auto& slot = params[(uint32_t) parameterIndex];
    (gestureIsStarting ? slot.gestureBeginPending : slot.gestureEndPending) = true;
    requestFlushFromAnyThread();
}

// May run on any thread, including from parameter callbacks on the audio thread.
void ClapJuceWrapper::requestFlushFromAnyThread() noexcept
{
    flushWanted = true;

    // While processing, the next process call delivers the changes.
    if (isProcessing.load())
        return;

    // The host's flush request is preferred; without the host params extension a process request
    // is used instead, since process also pushes owed events.
    if (hostParams != nullptr && hostParams->request_flush != nullptr)
        hostParams->request_flush (&host);
    else
        host.request_process (&host);
}

void ClapJuceWrapper::pushOwedParamEvents (const clap_output_events_t* out) noexcept
{
    // The exchange clears the request at once; a change recorded after this sets it again and is
    // delivered by a later flush.
    if (out == nullptr || ! flushWanted.exchange (false))
        return;

    // The result of try_push is ignored, so an event the host refuses is dropped.
    const auto push = [out] (const clap_event_header_t& header)
    { return out->try_push (out, &header); };

    for (uint32_t i = 0; i < numParams; ++i)
    {
        auto& slot = params[i];

        if (slot.gestureBeginPending.exchange (false))
        {
            clap_event_param_gesture_t gesture {};
            // Header fields: size, time 0, event space, type, flags 0.
            gesture.header = { sizeof (gesture), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_GESTURE_BEGIN, 0 };
            gesture.param_id = slot.id;
            push (gesture.header);
        }

        if (slot.valuePending.exchange (false))
        {
            clap_event_param_value_t change {};
            change.header = { sizeof (change), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
            change.param_id = slot.id;
            change.cookie = &slot;
            // The -1 values are CLAP wildcards: the change applies to the whole parameter, not to
            // one note, port, channel or key.
            change.note_id = -1;
            change.port_index = -1;
            change.channel = -1;
            change.key = -1;
            // The pending value is normalised and is sent to the host as a plain value.
            change.value = toPlain (slot, slot.pendingValue.load());
            push (change.header);
        }

        if (slot.gestureEndPending.exchange (false))
        {
            clap_event_param_gesture_t gesture {};
            gesture.header = { sizeof (gesture), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_GESTURE_END, 0 };
            gesture.param_id = slot.id;
            push (gesture.header);
        }
    }
}
