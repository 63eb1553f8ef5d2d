#pragma once

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>

#include <juce_audio_processors/juce_audio_processors.h>

// On Linux the host pumps the framework's event loop through its timer and file-descriptor
// support; on Windows the host's own message loop already runs the framework's messages.
#if JUCE_LINUX || JUCE_BSD
    #define HARROWMERE_CLAP_HOST_PUMPS_EVENTS 1
    #include "ClapPosixFdSupport.h"
#else
    #define HARROWMERE_CLAP_HOST_PUMPS_EVENTS 0
#endif

#include <atomic>
#include <memory>

class ClapEventLoop;
class ClapEditorHolder;

/** The plug-in's CLAP descriptor: one plug-in, one fixed identifier. */
const clap_plugin_descriptor_t& getClapDescriptor() noexcept;

/** The CLAP version this plug-in reports in its entry and its descriptor. */
constexpr clap_version_t clapVersionReported { 1, 2, 7 };

//==============================================================================
/**
    Presents one juce::AudioProcessor to a CLAP host.

    The host talks to the clap_plugin_t that getPlugin() returns; static trampolines in the
    extension files recover the wrapper from it and forward to the noexcept members below.
    Each member runs on the thread CLAP assigns to its entry point: the main thread for the
    lifecycle, parameter info, state, ports and GUI, the audio thread for processing.

    The wrapper owns the processor for the life of the plug-in instance.
*/
class ClapJuceWrapper : private juce::AudioProcessorParameter::Listener
{
public:
    ClapJuceWrapper (const clap_host_t& host,
                     std::unique_ptr<ClapEventLoop> eventLoop,
                     std::unique_ptr<juce::AudioProcessor> processor);
    ~ClapJuceWrapper() override;

    const clap_plugin_t* getPlugin() const noexcept { return &plugin; }
    static ClapJuceWrapper& fromPlugin (const clap_plugin_t* p) noexcept { return *static_cast<ClapJuceWrapper*> (p->plugin_data); }

    const clap_host_t& getHost() const noexcept { return host; }

    //==============================================================================
    // clap_plugin
    bool init() noexcept;
    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames) noexcept;
    void deactivate() noexcept;
    bool startProcessing() noexcept;
    void stopProcessing() noexcept;
    void reset() noexcept;
    clap_process_status process (const clap_process_t& process) noexcept;
    const void* getExtension (const char* id) const noexcept;
    void onMainThread() noexcept;

    //==============================================================================
    // clap.params
    uint32_t paramsCount() const noexcept;
    bool paramsGetInfo (uint32_t index, clap_param_info_t& info) const noexcept;
    bool paramsGetValue (clap_id id, double& value) const noexcept;
    bool paramsValueToText (clap_id id, double value, char* display, uint32_t size) const noexcept;
    bool paramsTextToValue (clap_id id, const char* display, double& value) const noexcept;
    void paramsFlush (const clap_input_events_t* in, const clap_output_events_t* out) noexcept;

    //==============================================================================
    // clap.state
    bool stateSave (const clap_ostream_t& stream) noexcept;
    bool stateLoad (const clap_istream_t& stream) noexcept;

    //==============================================================================
    // clap.audio-ports, clap.note-ports, clap.latency
    uint32_t audioPortsCount (bool isInput) const noexcept;
    bool audioPortsGet (uint32_t index, bool isInput, clap_audio_port_info_t& info) const noexcept;
    uint32_t notePortsCount (bool isInput) const noexcept;
    bool notePortsGet (uint32_t index, bool isInput, clap_note_port_info_t& info) const noexcept;
    uint32_t latencyGet() const noexcept;

    //==============================================================================
    // clap.gui
    bool guiIsApiSupported (const char* api, bool isFloating) const noexcept;
    bool guiGetPreferredApi (const char** api, bool* isFloating) const noexcept;
    bool guiCreate (const char* api, bool isFloating) noexcept;
    void guiDestroy() noexcept;
    bool guiSetScale (double scale) noexcept;
    bool guiGetSize (uint32_t& width, uint32_t& height) const noexcept;
    bool guiCanResize() const noexcept;
    bool guiGetResizeHints (clap_gui_resize_hints_t& hints) const noexcept;
    bool guiAdjustSize (uint32_t& width, uint32_t& height) const noexcept;
    bool guiSetSize (uint32_t width, uint32_t height) noexcept;
    bool guiSetParent (const clap_window_t& window) noexcept;
    bool guiShow() noexcept;
    bool guiHide() noexcept;

    /** Called by the editor holder when the editor changes its own size. */
    void guiEditorResized (int width, int height) noexcept;

#if HARROWMERE_CLAP_HOST_PUMPS_EVENTS
    //==============================================================================
    // clap.timer-support, clap.posix-fd-support
    void timerFired (clap_id timerId) noexcept;
    void fdReady (int fd, clap_posix_fd_flags_t flags) noexcept;

    const clap_host_timer_support_t* getHostTimerSupport() const noexcept { return hostTimerSupport; }
    const clap_host_posix_fd_support_t* getHostFdSupport() const noexcept { return hostFdSupport; }
#endif

    /** True when the host says this is its main thread. A host that cannot say made the
        plug-in on its main thread, so then it is true on that thread. */
    bool isHostMainThread() const noexcept;

    static const clap_plugin_params_t paramsExtension;
    static const clap_plugin_state_t stateExtension;
    static const clap_plugin_audio_ports_t audioPortsExtension;
    static const clap_plugin_note_ports_t notePortsExtension;
    static const clap_plugin_latency_t latencyExtension;
    static const clap_plugin_gui_t guiExtension;
#if HARROWMERE_CLAP_HOST_PUMPS_EVENTS
    static const clap_plugin_timer_support_t timerSupportExtension;
    static const clap_plugin_posix_fd_support_t fdSupportExtension;
#endif

private:
    /** One host-visible parameter, with the changes made elsewhere still owed to the host. */
    struct ParamSlot
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        juce::RangedAudioParameter* ranged = nullptr;
        clap_id id = CLAP_INVALID_ID;
        std::atomic<float> pendingValue { 0.0f };
        std::atomic<bool> valuePending { false }, gestureBeginPending { false }, gestureEndPending { false };

        // Audio thread: set to the top of its range at the frame being handled, and the value
        // that a later event of that frame left waiting for the frames after it.
        bool toppedAtFrame = false, valueHeldBack = false;
        float heldBackValue = 0.0f;
    };

    struct EditorHolderDeleter
    {
        void operator() (ClapEditorHolder*) const noexcept;
    };

    //==============================================================================
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    void expectMainThread (const char* where) const noexcept;
    void expectAudioThread (const char* where) const noexcept;

    /** Reports a call off the main thread, as expectMainThread() does, and tells whether the
        caller is not the host's main thread (isHostMainThread()). The entry points that reach the
        framework's message thread then refuse: acting there would make a thread that never
        runs the framework's messages the message thread, and the next message-manager lock
        on the main thread (destroy takes one) would wait for it forever. */
    bool isCalledOffMainThread (const char* where) const noexcept;

    ParamSlot* findParam (clap_id id) const noexcept;
    double toPlain (const ParamSlot&, float normalised) const noexcept;
    float toNormalised (const ParamSlot&, double plain) const noexcept;

    void applyParamEvent (const clap_event_header_t& event) noexcept;
    void applyParamEventAtFrame (const clap_event_header_t& event) noexcept;
    void applyHeldBackParamValues() noexcept;
    void setFromHost (ParamSlot&, float normalised) noexcept;
    void addMidiEvent (const clap_event_header_t& event) noexcept;
    void pushOwedParamEvents (const clap_output_events_t* out) noexcept;
    void requestFlushFromAnyThread() noexcept;

    /** Marks changes made on this thread as coming from the host, so they are not echoed.
        The audio path (process, flush) and the main path (state loading) each have a slot.
    */
    enum class HostPath
    {
        audio,
        main
    };

    struct HostChangeScope
    {
        HostChangeScope (ClapJuceWrapper& w, HostPath path) noexcept;
        ~HostChangeScope() noexcept;
        std::atomic<juce::Thread::ThreadID>& slot;
    };

    bool isHostChangeOnThisThread() const noexcept;

    //==============================================================================
    clap_plugin_t plugin;
    const clap_host_t& host;
    const juce::Thread::ThreadID creatingThread = juce::Thread::getCurrentThreadId();

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::unique_ptr<ClapEventLoop> eventLoop;
    std::unique_ptr<juce::AudioProcessor> processor;

    const clap_host_params_t* hostParams = nullptr;
    const clap_host_thread_check_t* hostThreadCheck = nullptr;
    const clap_host_gui_t* hostGui = nullptr;
    const clap_host_state_t* hostState = nullptr;
#if HARROWMERE_CLAP_HOST_PUMPS_EVENTS
    const clap_host_timer_support_t* hostTimerSupport = nullptr;
    const clap_host_posix_fd_support_t* hostFdSupport = nullptr;
#endif

    std::unique_ptr<ParamSlot[]> params;
    uint32_t numParams = 0;

    juce::AudioBuffer<float> hostBuffer;
    juce::MidiBuffer midiEvents;
    size_t midiBytesReserved = 0, midiBytesUsed = 0;
    uint32_t maxFramesPrepared = 0;

    bool isActive = false;
    bool paramsTouchedAtFrame = false; // audio thread: some slot is topped or holds a value back
    std::atomic<bool> isProcessing { false }, flushWanted { false };
    std::atomic<juce::Thread::ThreadID> hostChangeThreads[2] { { nullptr }, { nullptr } };

    std::unique_ptr<ClapEditorHolder, EditorHolderDeleter> editorHolder;
    double guiScale = 1.0;
#if JUCE_WINDOWS
    bool guiScaleFromHost = false; // else the editor follows the DPI of the host's window
#endif

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClapJuceWrapper)
};
