/*
 * Implements the CLAP plug-in lifecycle around a processor. Construction fills the clap_plugin_t
 * table and one ParamSlot per parameter; init binds host extensions and fixes a stereo layout;
 * activate prepares the processor; process renders audio while applying host events. The
 * trampolines recover the wrapper from the plugin pointer and forward each call. The code keeps an
 * order: activate is refused while active, startProcessing while inactive, and process fails when
 * inactive, while deactivate also clears isProcessing. Thread checks only report, except in init
 * and on_main_thread, which stop when called off the main thread.
 */
#include "ClapEventLoop.h"
#include "ClapJuceWrapper.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace
{
// Room for this many MIDI events per block; further ones in the same block are dropped
// rather than allocated for on the audio thread.
constexpr size_t maxMidiEventsPerBlock = 2048;

// A MidiBuffer stores a 32-bit time stamp and a 16-bit size in front of each message.
constexpr size_t midiEventOverhead = sizeof (int32_t) + sizeof (uint16_t);

//==============================================================================
// clap_plugin trampolines
bool CLAP_ABI pluginInit (const clap_plugin_t* p) { return ClapJuceWrapper::fromPlugin (p).init(); }
// The wrapper's destructor does the teardown; the plugin pointer must not be used after this.
void CLAP_ABI pluginDestroy (const clap_plugin_t* p) { delete &ClapJuceWrapper::fromPlugin (p); }

bool CLAP_ABI pluginActivate (const clap_plugin_t* p, double sampleRate, uint32_t minFrames, uint32_t maxFrames)
{
    return ClapJuceWrapper::fromPlugin (p).activate (sampleRate, minFrames, maxFrames);
}

void CLAP_ABI pluginDeactivate (const clap_plugin_t* p) { ClapJuceWrapper::fromPlugin (p).deactivate(); }
bool CLAP_ABI pluginStartProcessing (const clap_plugin_t* p) { return ClapJuceWrapper::fromPlugin (p).startProcessing(); }
void CLAP_ABI pluginStopProcessing (const clap_plugin_t* p) { ClapJuceWrapper::fromPlugin (p).stopProcessing(); }
void CLAP_ABI pluginReset (const clap_plugin_t* p) { ClapJuceWrapper::fromPlugin (p).reset(); }

clap_process_status CLAP_ABI pluginProcess (const clap_plugin_t* p, const clap_process_t* process)
{
    // A null process is refused before the member takes a reference to it.
    if (process == nullptr)
        return CLAP_PROCESS_ERROR;

    return ClapJuceWrapper::fromPlugin (p).process (*process);
}

const void* CLAP_ABI pluginGetExtension (const clap_plugin_t* p, const char* id)
{
    return ClapJuceWrapper::fromPlugin (p).getExtension (id);
}

void CLAP_ABI pluginOnMainThread (const clap_plugin_t* p) { ClapJuceWrapper::fromPlugin (p).onMainThread(); }

/** Hosts store parameter ids with their projects, so an id is derived from the parameter's ID
    string alone (32-bit FNV-1a, kept to 31 bits), not from its index or the framework's hash. */
clap_id stableParamId (const juce::String& parameterId) noexcept
{
    // The FNV-1a offset basis; 16777619 below is its prime.
    uint32_t hash = 2166136261u;

    for (auto* c = parameterId.toRawUTF8(); *c != 0; ++c)
    {
        hash ^= (uint8_t) *c;
        hash *= 16777619u;
    }

    // The result depends only on the ID string's UTF-8 bytes, so it stays the same across
    // sessions.
    return hash & 0x7fffffffu;
}

template <typename Extension>
const Extension* getHostExtension (const clap_host_t& host, const char* id)
{
    // A host without get_extension yields null for every extension.
    return host.get_extension != nullptr ? static_cast<const Extension*> (host.get_extension (&host, id)) : nullptr;
}
} // namespace

//==============================================================================
ClapJuceWrapper::ClapJuceWrapper (const clap_host_t& h,
                                  std::unique_ptr<ClapEventLoop> loop,
                                  std::unique_ptr<juce::AudioProcessor> p)
    : plugin { &getClapDescriptor(),
               this,
               pluginInit,
               pluginDestroy,
               pluginActivate,
               pluginDeactivate,
               pluginStartProcessing,
               pluginStopProcessing,
               pluginReset,
               pluginProcess,
               pluginGetExtension,
               pluginOnMainThread }
    , host (h)
    , eventLoop (std::move (loop))
    , processor (std::move (p))
{
    const auto& parameters = processor->getParameters();
    // The parameter count is read once here and sizes the slot array.
    numParams = (uint32_t) parameters.size();
    params = std::make_unique<ParamSlot[]> (numParams);

    for (uint32_t i = 0; i < numParams; ++i)
    {
        auto& slot = params[i];
        slot.parameter = parameters[(int) i];
        // Null for parameters that are not RangedAudioParameter; those treat plain values as
        // normalised.
        slot.ranged = dynamic_cast<juce::RangedAudioParameter*> (slot.parameter);

        // A parameter without an ID string is keyed by its index, e.g. "3", so its id changes if
        // the parameters are reordered.
        const auto key = slot.ranged != nullptr ? slot.ranged->getParameterID() : juce::String ((int) i);
        slot.id = stableParamId (key);

        // Debug builds assert that no earlier slot has the same id; otherwise findParam would
        // return the first of two.
        jassert (std::none_of (params.get(), params.get() + i, [&] (const auto& other)
                               { return other.id == slot.id; }));

        // The wrapper listens to every parameter so the plug-in's own changes reach
        // parameterValueChanged.
        slot.parameter->addListener (this);
    }
}

ClapJuceWrapper::~ClapJuceWrapper()
{
    expectMainThread ("destroy");

    // The editor goes first; then the listeners are removed before the processor, which owns the
    // parameters, is destroyed.
    editorHolder.reset();

    for (uint32_t i = 0; i < numParams; ++i)
        params[i].parameter->removeListener (this);

    {
        // Gone before the message thread may move back to the background, whose timer
        // callbacks would otherwise race with its destruction.
        const juce::MessageManagerLock mmLock;
        processor.reset();
    }

    // The event loop is detached only after the processor is gone.
    eventLoop->detach (*this);
    eventLoop.reset();
}

//==============================================================================
bool ClapJuceWrapper::init() noexcept
{
    // The host's thread check first, so that it can tell whether this is its main thread.
    hostThreadCheck = getHostExtension<clap_host_thread_check_t> (host, CLAP_EXT_THREAD_CHECK);

    // Init fails off the main thread, before any extension but the thread check is bound.
    if (isCalledOffMainThread ("init"))
        return false;

    hostParams = getHostExtension<clap_host_params_t> (host, CLAP_EXT_PARAMS);
    hostGui = getHostExtension<clap_host_gui_t> (host, CLAP_EXT_GUI);
    hostState = getHostExtension<clap_host_state_t> (host, CLAP_EXT_STATE);

#if HARROWMERE_CLAP_HOST_PUMPS_EVENTS
    hostTimerSupport = getHostExtension<clap_host_timer_support_t> (host, CLAP_EXT_TIMER_SUPPORT);
    hostFdSupport = getHostExtension<clap_host_posix_fd_support_t> (host, CLAP_EXT_POSIX_FD_SUPPORT);

    // A timer or fd extension lacking its register or unregister function is treated as absent.
    if (hostTimerSupport != nullptr && (hostTimerSupport->register_timer == nullptr || hostTimerSupport->unregister_timer == nullptr))
        hostTimerSupport = nullptr;

    if (hostFdSupport != nullptr && (hostFdSupport->register_fd == nullptr || hostFdSupport->unregister_fd == nullptr))
        hostFdSupport = nullptr;
#endif

    // Only stereo is offered, so the processor runs its default stereo layout.
    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());

    // A processor that rejects stereo fails init, and the event loop is never attached.
    if (! processor->setBusesLayout (stereo))
        return false;

    // From here on the host's main thread runs the framework's messages, if the host can pump them.
    eventLoop->attach (*this);
    return true;
}

bool ClapJuceWrapper::activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames) noexcept
{
    expectMainThread ("activate");
    juce::ignoreUnused (minFrames);

    // Refuses a second activate, a sample rate that is zero, negative or NaN (the negated
    // comparison catches NaN), zero frames, and a maximum beyond int, which the processor's calls
    // take.
    if (isActive || ! (sampleRate > 0.0) || maxFrames == 0 || maxFrames > (uint32_t) std::numeric_limits<int>::max())
        return false;

    // Exceptions from the processor become a failed activate instead of leaving this noexcept
    // function.
    try
    {
        // 2048 events of 6 bytes overhead plus 3 data bytes give 18432 bytes, reserved here so
        // process need not allocate.
        midiBytesReserved = maxMidiEventsPerBlock * (midiEventOverhead + 3);
        midiEvents.ensureSize (midiBytesReserved);
        midiEvents.clear();

        processor->setNonRealtime (false);
        processor->setRateAndBufferSizeDetails (sampleRate, (int) maxFrames);
        processor->prepareToPlay (sampleRate, (int) maxFrames);
    }
    catch (...)
    {
        return false;
    }

    // Blocks larger than this are refused by process.
    maxFramesPrepared = maxFrames;
    isActive = true;
    return true;
}

void ClapJuceWrapper::deactivate() noexcept
{
    expectMainThread ("deactivate");

    // The exchange makes a second deactivate a no-op.
    if (! std::exchange (isActive, false))
        return;

    // A host that deactivates without stopping has stopped all the same.
    isProcessing = false;
    processor->releaseResources();
}

bool ClapJuceWrapper::startProcessing() noexcept
{
    expectAudioThread ("start_processing");

    // Only an active plug-in processes. While processing, changes wait for the next process
    // call, which an inactive plug-in would refuse.
    if (! isActive)
        return false;

    isProcessing = true;
    return true;
}

void ClapJuceWrapper::stopProcessing() noexcept
{
    expectAudioThread ("stop_processing");
    isProcessing = false;

    // Changes made from now on are delivered by a flush, which only the main thread may ask for.
    if (flushWanted.load())
        host.request_callback (&host);
}

void ClapJuceWrapper::reset() noexcept
{
    expectAudioThread ("reset");
    processor->reset();
}

//==============================================================================
clap_process_status ClapJuceWrapper::process (const clap_process_t& p) noexcept
{
    // Real time: nothing here allocates, locks, logs or throws.
    expectAudioThread ("process");

    const auto numFrames = p.frames_count;

    // A block longer than the prepared maximum is refused, as are missing audio ports.
    if (! isActive || numFrames > maxFramesPrepared
        || p.audio_inputs_count < 1 || p.audio_outputs_count < 1
        || p.audio_inputs == nullptr || p.audio_outputs == nullptr)
        return CLAP_PROCESS_ERROR;

    const auto& in = p.audio_inputs[0];
    auto& out = p.audio_outputs[0];

    if (in.channel_count != 2 || out.channel_count != 2 || in.data32 == nullptr || out.data32 == nullptr)
        return CLAP_PROCESS_ERROR;

    float* channels[2];

    for (uint32_t ch = 0; ch < 2; ++ch)
    {
        if (in.data32[ch] == nullptr || out.data32[ch] == nullptr)
            return CLAP_PROCESS_ERROR;

        // The processor works in place on the output buffers, so the input is copied there unless
        // the host already shares them.
        channels[ch] = out.data32[ch];

        if (in.data32[ch] != out.data32[ch])
            std::memcpy (out.data32[ch], in.data32[ch], sizeof (float) * numFrames);
    }

    // No output channel is reported as constant.
    out.constant_mask = 0;

    const auto numEvents = p.in_events != nullptr ? p.in_events->size (p.in_events) : 0u;
    uint32_t eventIndex = 0;
    uint32_t frame = 0;

    const juce::ScopedNoDenormals noDenormals;

    // The events at each frame are handled before the frames up to the next event are rendered.
    do
    {
        // The MIDI buffer and its byte budget start over for each span, so the event limit holds
        // per span.
        midiEvents.clear();
        midiBytesUsed = 0;
        uint32_t nextEventFrame = numFrames;

        {
            const HostChangeScope hostChanges (*this, HostPath::audio);

            for (; eventIndex < numEvents; ++eventIndex)
            {
                const auto* event = p.in_events->get (p.in_events, eventIndex);

                if (event == nullptr)
                    continue;

                // Events are taken in order; the first one past the current frame ends this pass,
                // and a time beyond the block is cut to its end.
                if (event->time > frame)
                {
                    nextEventFrame = std::min (event->time, numFrames);
                    break;
                }

                if (event->space_id != CLAP_CORE_EVENT_SPACE_ID)
                    continue;

                if (event->type == CLAP_EVENT_PARAM_VALUE)
                    applyParamEventAtFrame (*event);
                else
                    addMidiEvent (*event);
            }
        }

        if (nextEventFrame > frame)
        {
            const auto length = (int) (nextEventFrame - frame);
            // The buffer refers to the host's channels from this frame on; nothing is copied.
            hostBuffer.setDataToReferTo (channels, 2, (int) frame, length);
            processor->processBlock (hostBuffer, midiEvents);
            frame = nextEventFrame;
        }

        // Values held back at this frame are applied before the next frame's events.
        applyHeldBackParamValues();
    } while (frame < numFrames);

    // Parameter events stamped past the block still count, at its end.
    {
        const HostChangeScope hostChanges (*this, HostPath::audio);

        for (; eventIndex < numEvents; ++eventIndex)
            if (const auto* event = p.in_events->get (p.in_events, eventIndex))
                if (event->space_id == CLAP_CORE_EVENT_SPACE_ID && event->type == CLAP_EVENT_PARAM_VALUE)
                    applyParamEvent (*event);
    }

    // The plug-in's own parameter changes go to the host at the end of each block.
    pushOwedParamEvents (p.out_events);
    return CLAP_PROCESS_CONTINUE;
}

void ClapJuceWrapper::addMidiEvent (const clap_event_header_t& event) noexcept
{
    uint8_t bytes[3] {};
    int size = 0;

    switch (event.type)
    {
        case CLAP_EVENT_NOTE_ON:
        case CLAP_EVENT_NOTE_OFF:
        {
            if (event.size < sizeof (clap_event_note_t))
                return;

            const auto& note = reinterpret_cast<const clap_event_note_t&> (event);

            if (note.channel < 0 || note.channel > 15 || note.key < 0 || note.key > 127)
                return;

            // CLAP allows a note-on of velocity 0, which MIDI would read as a note-off.
            const auto velocity = (int) std::lround (juce::jlimit (0.0, 1.0, note.velocity) * 127.0);
            const auto isOn = event.type == CLAP_EVENT_NOTE_ON;

            bytes[0] = (uint8_t) ((isOn ? 0x90 : 0x80) | note.channel);
            bytes[1] = (uint8_t) note.key;
            bytes[2] = (uint8_t) (isOn ? juce::jmax (1, velocity) : velocity);
            size = 3;
            break;
        }

        case CLAP_EVENT_MIDI:
        {
            if (event.size < sizeof (clap_event_midi_t))
                return;

            const auto& midi = reinterpret_cast<const clap_event_midi_t&> (event);

            // Channel messages only: the processor reacts to notes, and system messages
            // would need more than the three bytes this event carries.
            if (midi.data[0] < 0x80 || midi.data[0] >= 0xf0)
                return;

            // The length comes from the status byte, e.g. 2 for a program change and 3 for a note;
            // never more than the 3 bytes copied.
            size = juce::MidiMessage::getMessageLengthFromFirstByte (midi.data[0]);
            std::memcpy (bytes, midi.data, (size_t) size);
            break;
        }

        default:
            return;
    }

    // The budget counts bytes as the MIDI buffer stores them; an event that would pass the reserve
    // is dropped instead of growing the buffer.
    if (midiBytesUsed + midiEventOverhead + (size_t) size > midiBytesReserved)
        return;

    // Position 0 is the start of the current span, which begins at this event's frame.
    midiEvents.addEvent (bytes, size, 0);
    midiBytesUsed += midiEventOverhead + (size_t) size;
}

//==============================================================================
const void* ClapJuceWrapper::getExtension (const char* id) const noexcept
{
    // A null id matches no extension.
    if (id == nullptr)
        return nullptr;

    const auto is = [id] (const char* name)
    { return std::strcmp (id, name) == 0; };

    if (is (CLAP_EXT_PARAMS))
        return &paramsExtension;
    if (is (CLAP_EXT_STATE))
        return &stateExtension;
    if (is (CLAP_EXT_AUDIO_PORTS))
        return &audioPortsExtension;
    if (is (CLAP_EXT_NOTE_PORTS))
        return &notePortsExtension;
    if (is (CLAP_EXT_LATENCY))
        return &latencyExtension;
    if (is (CLAP_EXT_GUI))
        return processor->hasEditor() ? &guiExtension : nullptr;
#if HARROWMERE_CLAP_HOST_PUMPS_EVENTS
    if (is (CLAP_EXT_TIMER_SUPPORT))
        return &timerSupportExtension;
    if (is (CLAP_EXT_POSIX_FD_SUPPORT))
        return &fdSupportExtension;
#endif

    return nullptr;
}

void ClapJuceWrapper::onMainThread() noexcept
{
    if (isCalledOffMainThread ("on_main_thread"))
        return;

    // The event loop's work runs first, then a flush that the audio thread could not request.
    eventLoop->handleMainThreadCallback();

    if (flushWanted.load() && ! isProcessing.load())
        requestFlushFromAnyThread();
}

//==============================================================================
bool ClapJuceWrapper::isHostMainThread() const noexcept
{
    // The host's own check is preferred; otherwise the main thread is taken to be the one in
    // creatingThread.
    if (hostThreadCheck != nullptr && hostThreadCheck->is_main_thread != nullptr)
        return hostThreadCheck->is_main_thread (&host);

    return juce::Thread::getCurrentThreadId() == creatingThread;
}

bool ClapJuceWrapper::isCalledOffMainThread (const char* where) const noexcept
{
    // Reports the wrong thread, then tells the caller whether to stop.
    expectMainThread (where);
    return ! isHostMainThread();
}

#if HARROWMERE_CLAP_THREAD_CHECKS
namespace
{
void reportWrongThread (const char* where, const char* expected) noexcept
{
    // The report goes to stderr and is flushed at once.
    std::fprintf (stderr, "%s (CLAP): %s called off the %s thread\n", JucePlugin_Name, where, expected);
    std::fflush (stderr);
}
} // namespace

void ClapJuceWrapper::expectMainThread (const char* where) const noexcept
{
    if (! isHostMainThread())
        reportWrongThread (where, "main");
}

void ClapJuceWrapper::expectAudioThread (const char* where) const noexcept
{
    // Without the host's audio-thread check nothing is reported.
    if (hostThreadCheck != nullptr && hostThreadCheck->is_audio_thread != nullptr
        && ! hostThreadCheck->is_audio_thread (&host))
        reportWrongThread (where, "audio");
}
#else
// With checks disabled both only do nothing; isCalledOffMainThread still refuses calls off the
// main thread.
void ClapJuceWrapper::expectMainThread (const char*) const noexcept
{
}
void ClapJuceWrapper::expectAudioThread (const char*) const noexcept {}
#endif
