#include "ClapJuceWrapper.h"

#include <algorithm>
#include <limits>
#include <vector>

//==============================================================================
// clap.state
namespace
{
// The host's stream is read in chunks of this size until it reports its end.
constexpr uint64_t readChunkSize = 4096;

bool CLAP_ABI onStateSave (const clap_plugin_t* p, const clap_ostream_t* stream)
{
    return stream != nullptr && stream->write != nullptr && ClapJuceWrapper::fromPlugin (p).stateSave (*stream);
}

bool CLAP_ABI onStateLoad (const clap_plugin_t* p, const clap_istream_t* stream)
{
    return stream != nullptr && stream->read != nullptr && ClapJuceWrapper::fromPlugin (p).stateLoad (*stream);
}
} // namespace

const clap_plugin_state_t ClapJuceWrapper::stateExtension { onStateSave, onStateLoad };

//==============================================================================
bool ClapJuceWrapper::stateSave (const clap_ostream_t& stream) noexcept
{
    expectMainThread ("state.save");

    try
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);

        const auto* data = static_cast<const char*> (block.getData());
        uint64_t remaining = block.getSize();

        while (remaining > 0)
        {
            const auto written = stream.write (&stream, data, remaining);

            // A stream that takes nothing, or claims more than it was given, has failed.
            if (written <= 0 || (uint64_t) written > remaining)
                return false;

            data += written;
            remaining -= (uint64_t) written;
        }

        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool ClapJuceWrapper::stateLoad (const clap_istream_t& stream) noexcept
{
    expectMainThread ("state.load");

    try
    {
        std::vector<char> content;
        char chunk[readChunkSize];

        for (;;)
        {
            const auto numRead = stream.read (&stream, chunk, readChunkSize);

            if (numRead == 0)
                break;

            if (numRead < 0 || (uint64_t) numRead > readChunkSize
                || content.size() + (size_t) numRead > (size_t) std::numeric_limits<int>::max())
                return false;

            // The room doubles whenever it runs out: a host may hand over a large state a few
            // bytes at a time, and growing by each read would copy it over and over wherever
            // the allocator cannot grow a block in place.
            if (content.capacity() - content.size() < (size_t) numRead)
                content.reserve (std::max (2 * content.capacity(), content.size() + (size_t) numRead));

            content.insert (content.end(), chunk, chunk + numRead);
        }

        if (content.empty())
            return false;

        {
            const HostChangeScope hostChanges (*this, HostPath::main);
            processor->setStateInformation (content.data(), (int) content.size());
        }

        // The host rereads the values rather than getting them as automation.
        if (hostParams != nullptr && hostParams->rescan != nullptr)
            hostParams->rescan (&host, CLAP_PARAM_RESCAN_VALUES);

        return true;
    }
    catch (...)
    {
        return false;
    }
}
