/*
 * Exposes the wrapped audio processor to a CLAP host through the audio-ports, note-ports and
 * latency extensions. Each extension table holds C-ABI free functions that turn the clap_plugin_t
 * back into the wrapper with fromPlugin and forward to a member. Each member first checks that it
 * is on the main thread and then reads the processor. Audio ports report at most one stereo main
 * port per side, with id 0; note ports report one port per side only when the processor takes or
 * makes MIDI.
 */
#include "ClapJuceWrapper.h"

//==============================================================================
// clap.audio-ports
namespace
{
uint32_t CLAP_ABI onAudioPortsCount (const clap_plugin_t* p, bool isInput)
{
    return ClapJuceWrapper::fromPlugin (p).audioPortsCount (isInput);
}

bool CLAP_ABI onAudioPortsGet (const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info)
{
    // A null info is rejected before the wrapper is looked up, so the member can take it by
    // reference.
    return info != nullptr && ClapJuceWrapper::fromPlugin (p).audioPortsGet (index, isInput, *info);
}
} // namespace

const clap_plugin_audio_ports_t ClapJuceWrapper::audioPortsExtension { onAudioPortsCount, onAudioPortsGet };

// One main stereo port each way, processed in place: the input's id pairs with the output's.
uint32_t ClapJuceWrapper::audioPortsCount (bool isInput) const noexcept
{
    expectMainThread ("audio_ports.count");
    // Only bus 0 is described, so three input buses still count as a single port.
    return processor->getBusCount (isInput) > 0 ? 1u : 0u;
}

bool ClapJuceWrapper::audioPortsGet (uint32_t index, bool isInput, clap_audio_port_info_t& info) const noexcept
{
    expectMainThread ("audio_ports.get");

    const auto* bus = processor->getBus (isInput, 0);

    // Index 0 is the only valid one and it needs bus 0; with no buses the count is 0 and this
    // fails, so the two calls agree.
    if (index != 0 || bus == nullptr)
        return false;

    info = {};
    info.id = 0;
    // The copy is capped at the field's size, so a long bus name is cut short but stays
    // terminated.
    bus->getName().copyToUTF8 (info.name, sizeof (info.name));
    info.flags = CLAP_AUDIO_PORT_IS_MAIN;
    info.channel_count = 2;
    info.port_type = CLAP_PORT_STEREO;
    info.in_place_pair = 0;
    return true;
}

//==============================================================================
// clap.note-ports
namespace
{
uint32_t CLAP_ABI onNotePortsCount (const clap_plugin_t* p, bool isInput)
{
    return ClapJuceWrapper::fromPlugin (p).notePortsCount (isInput);
}

bool CLAP_ABI onNotePortsGet (const clap_plugin_t* p, uint32_t index, bool isInput, clap_note_port_info_t* info)
{
    return info != nullptr && ClapJuceWrapper::fromPlugin (p).notePortsGet (index, isInput, *info);
}
} // namespace

const clap_plugin_note_ports_t ClapJuceWrapper::notePortsExtension { onNotePortsCount, onNotePortsGet };

uint32_t ClapJuceWrapper::notePortsCount (bool isInput) const noexcept
{
    expectMainThread ("note_ports.count");

    if (isInput)
        return processor->acceptsMidi() ? 1u : 0u;

    return processor->producesMidi() ? 1u : 0u;
}

bool ClapJuceWrapper::notePortsGet (uint32_t index, bool isInput, clap_note_port_info_t& info) const noexcept
{
    expectMainThread ("note_ports.get");

    // Reusing the count keeps the two calls in step: index 0 is valid only when that side has a
    // port.
    if (index >= notePortsCount (isInput))
        return false;

    info = {};
    info.id = 0;
    info.supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
    info.preferred_dialect = CLAP_NOTE_DIALECT_CLAP;
    juce::String (isInput ? "MIDI Input" : "MIDI Output").copyToUTF8 (info.name, sizeof (info.name));
    return true;
}

//==============================================================================
// clap.latency
namespace
{
uint32_t CLAP_ABI onLatencyGet (const clap_plugin_t* p) { return ClapJuceWrapper::fromPlugin (p).latencyGet(); }
} // namespace

const clap_plugin_latency_t ClapJuceWrapper::latencyExtension { onLatencyGet };

uint32_t ClapJuceWrapper::latencyGet() const noexcept
{
    expectMainThread ("latency.get");
    // jmax clamps a negative latency to 0 before the unsigned cast, so -1 is reported as 0 rather
    // than wrapping.
    return (uint32_t) juce::jmax (0, processor->getLatencySamples());
}
