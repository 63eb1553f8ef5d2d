#pragma once

// The checks that every host call into the VST3 plug-in passes before the framework's VST3
// wrapper sees it. The build compiles its own copy of the wrapper, in which the entry points
// named in vst3/wrapper-patches.cmake call these first; the wrapper's own code then runs only
// with arguments it can take. Included by that copy after the SDK's and the framework's
// headers, outside any namespace.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace harrowmere::vst3
{
using Steinberg::int32;
using Steinberg::int64;
using Steinberg::tresult;
using Steinberg::uint32;
using Steinberg::uint64;

//==============================================================================
/** The longest block setupProcessing accepts. Hosts announce 8192 samples at most in
    practice, offline renders 65536; beyond this a host's number is taken as garbage. The
    wrapper keeps scratch channels of this length in single and double precision (3 MB
    for the stereo buses), and the processor allocates nothing per block length.
*/
constexpr int32 maximumBlockSize = 1 << 17;

inline bool isSupportedMaximumBlockSize (int32 maxSamplesPerBlock) noexcept
{
    return maxSamplesPerBlock > 0 && maxSamplesPerBlock <= maximumBlockSize;
}

inline bool isIndexBelow (int32 index, int32 count) noexcept
{
    return index >= 0 && index < count;
}

//==============================================================================
// Normalised parameter values: NaN is refused where the call can say so, and every answer
// lies within 0 to 1.

inline bool isNumber (double value) noexcept
{
    return ! std::isnan (value);
}

inline double heldToUnitRange (double value) noexcept
{
    return std::isnan (value) ? 0.0 : std::clamp (value, 0.0, 1.0);
}

//==============================================================================
/** Whether the wrapper can split a saved block into the processor's part and its own
    trailer. The wrapper writes, after the processor's bytes, eight zero bytes, its private
    data, that data's size in eight little-endian bytes and the 15 bytes "JUCEPrivateData".
    A block with that mark is readable only if the size leaves room for all of it and the
    eight zero bytes are where the size puts them; a block without the mark goes to the
    processor whole, as it always has.
*/
inline bool isReadableState (const void* data, int size) noexcept
{
    static constexpr char mark[] = "JUCEPrivateData";
    constexpr auto markSize = sizeof (mark) - 1;
    constexpr auto fixedSize = markSize + 2 * sizeof (uint64);

    if (size < 0 || (size > 0 && data == nullptr))
        return false;

    const auto length = static_cast<uint64> (size);
    const auto* bytes = static_cast<const unsigned char*> (data);

    if (length < markSize + sizeof (uint64) || std::memcmp (bytes + length - markSize, mark, markSize) != 0)
        return true;

    if (length < fixedSize)
        return false;

    uint64 privateSize = 0;

    for (size_t i = 0; i < sizeof (uint64); ++i)
        privateSize |= static_cast<uint64> (bytes[length - markSize - sizeof (uint64) + i]) << (8 * i);

    if (privateSize > length - fixedSize)
        return false;

    const auto* zeros = bytes + (length - fixedSize - privateSize);
    return std::all_of (zeros, zeros + sizeof (uint64), [] (auto b)
                        { return b == 0; });
}

//==============================================================================
/** Speaker bits the SDK defines end with kSpeakerBrr (bit 37); an arrangement with any
    higher bit is no arrangement, and the framework's conversion of such channels is
    undefined.
*/
inline bool isKnownSpeakerArrangement (Steinberg::Vst::SpeakerArrangement arrangement) noexcept
{
    return (arrangement >> 38) == 0;
}

inline bool areKnownSpeakerArrangements (const Steinberg::Vst::SpeakerArrangement* arrangements, int32 count) noexcept
{
    if (count < 0 || (count > 0 && arrangements == nullptr))
        return false;

    return std::all_of (arrangements, arrangements + count, isKnownSpeakerArrangement);
}

//==============================================================================
/** The addresses of the live objects of one class, so that a number that claims to be one
    of them can be checked before it is used as a pointer.
*/
template <typename Object>
class LiveObjects
{
public:
    /** Registers its owner for the owner's lifetime. */
    class Registration
    {
    public:
        explicit Registration (const Object* ownerIn)
            : owner (ownerIn)
        {
            LiveObjects::change (owner, true);
        }
        ~Registration() { LiveObjects::change (owner, false); }

        Registration (const Registration&) = delete;
        Registration& operator= (const Registration&) = delete;

    private:
        const Object* owner;
    };

    static bool contains (int64 address)
    {
        const std::lock_guard<std::mutex> lock (getMutex());
        const auto& objects = getObjects();
        return std::any_of (objects.begin(), objects.end(), [address] (const Object* o)
                            { return static_cast<int64> (reinterpret_cast<std::intptr_t> (o)) == address; });
    }

private:
    static void change (const Object* object, bool add)
    {
        const std::lock_guard<std::mutex> lock (getMutex());
        auto& objects = getObjects();

        if (add)
            objects.push_back (object);
        else
            objects.erase (std::remove (objects.begin(), objects.end(), object), objects.end());
    }

    static std::mutex& getMutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    static std::vector<const Object*>& getObjects()
    {
        static std::vector<const Object*> objects;
        return objects;
    }
};

//==============================================================================
/** A connection message the plug-in's own halves send each other carries the controller's
    address under this attribute (hosts that put their own connection points between
    component and controller relay it). Messages without readable attributes are refused;
    one whose address is not a live controller is a forgery and is refused too.
*/
template <typename Controller>
tresult checkConnectionMessage (Steinberg::Vst::IMessage* message)
{
    if (message == nullptr)
        return Steinberg::kInvalidArgument;

    auto* attributes = message->getAttributes();

    if (attributes == nullptr)
        return Steinberg::kResultFalse;

    int64 address = 0;

    if (attributes->getInt ("JuceVST3EditController", address) == Steinberg::kResultTrue
        && ! LiveObjects<Controller>::contains (address))
        return Steinberg::kResultFalse;

    return Steinberg::kResultOk;
}

//==============================================================================
namespace detail
{
    /** Reference counting and interface queries for the short-lived views below, which live
        on the stack of one process call.
    */
    template <typename Interface>
    class StackObject : public Interface
    {
    public:
        tresult PLUGIN_API queryInterface (const Steinberg::TUID queried, void** object) override
        {
            if (Steinberg::FUnknownPrivate::iidEqual (queried, Interface::iid)
                || Steinberg::FUnknownPrivate::iidEqual (queried, Steinberg::FUnknown::iid))
            {
                *object = this;
                return Steinberg::kResultOk;
            }

            *object = nullptr;
            return Steinberg::kNoInterface;
        }

        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

    protected:
        StackObject() = default;
        ~StackObject() = default;
    };

    /** The samples [start, start + length) of a host block. Offsets before the block belong to
        its first piece and offsets past its end to its last, as a host's legal blocks would
        have carried them.
    */
    struct Piece
    {
        int32 start = 0, length = 0;
        bool first = true, last = true;

        bool contains (int32 offset) const noexcept
        {
            return (first || offset >= start) && (last || offset - start < length);
        }
    };

    /** A data event that points nowhere cannot be read. */
    inline bool isReadable (const Steinberg::Vst::Event& e) noexcept
    {
        return ! (e.type == Steinberg::Vst::Event::kDataEvent && e.data.bytes == nullptr && e.data.size > 0);
    }

    /** The host's input events that fall in one piece, with offsets from its start. */
    class PieceEvents final : public StackObject<Steinberg::Vst::IEventList>
    {
    public:
        PieceEvents (Steinberg::Vst::IEventList& hostIn, Piece pieceIn)
            : host (hostIn)
            , piece (pieceIn)
        {
            const auto total = host.getEventCount();

            for (int32 i = 0; i < total; ++i)
            {
                Steinberg::Vst::Event e {};

                if (host.getEvent (i, e) == Steinberg::kResultOk && isReadable (e) && piece.contains (e.sampleOffset))
                    ++count;
            }
        }

        int32 PLUGIN_API getEventCount() override { return count; }

        tresult PLUGIN_API getEvent (int32 index, Steinberg::Vst::Event& e) override
        {
            if (! isIndexBelow (index, count))
                return Steinberg::kInvalidArgument;

            // The framework reads the events in order; the search goes on from the last one.
            if (index <= lastIndex)
                lastIndex = lastHostIndex = -1;

            const auto total = host.getEventCount();

            for (auto i = lastHostIndex + 1; i < total; ++i)
            {
                Steinberg::Vst::Event found {};

                if (host.getEvent (i, found) != Steinberg::kResultOk || ! isReadable (found) || ! piece.contains (found.sampleOffset))
                    continue;

                lastHostIndex = i;

                if (++lastIndex == index)
                {
                    e = found;
                    e.sampleOffset -= piece.start;
                    return Steinberg::kResultOk;
                }
            }

            return Steinberg::kResultFalse;
        }

        tresult PLUGIN_API addEvent (Steinberg::Vst::Event&) override { return Steinberg::kResultFalse; }

    private:
        Steinberg::Vst::IEventList& host;
        const Piece piece;
        int32 count = 0, lastIndex = -1, lastHostIndex = -1;
    };

    /** What the plug-in sends in one piece, moved to the piece's place in the host's block. */
    class PieceOutputEvents final : public StackObject<Steinberg::Vst::IEventList>
    {
    public:
        PieceOutputEvents (Steinberg::Vst::IEventList& hostIn, int32 startIn)
            : host (hostIn)
            , start (startIn)
        {
        }

        int32 PLUGIN_API getEventCount() override { return host.getEventCount(); }
        tresult PLUGIN_API getEvent (int32 index, Steinberg::Vst::Event& e) override { return host.getEvent (index, e); }

        tresult PLUGIN_API addEvent (Steinberg::Vst::Event& e) override
        {
            auto moved = e;
            moved.sampleOffset += start;
            return host.addEvent (moved);
        }

    private:
        Steinberg::Vst::IEventList& host;
        const int32 start;
    };

    /** One parameter's input points that fall in one piece. */
    class PieceQueue final : public StackObject<Steinberg::Vst::IParamValueQueue>
    {
    public:
        void reset (Steinberg::Vst::IParamValueQueue* hostIn, Piece pieceIn)
        {
            host = hostIn;
            piece = pieceIn;
            count = 0;

            if (host == nullptr)
                return;

            const auto total = host->getPointCount();

            for (int32 i = 0; i < total; ++i)
            {
                int32 offset = 0;
                Steinberg::Vst::ParamValue value = 0;

                if (host->getPoint (i, offset, value) == Steinberg::kResultTrue && piece.contains (offset))
                    ++count;
            }
        }

        bool isValid() const noexcept { return host != nullptr; }

        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return host->getParameterId(); }
        int32 PLUGIN_API getPointCount() override { return count; }

        tresult PLUGIN_API getPoint (int32 index, int32& offset, Steinberg::Vst::ParamValue& value) override
        {
            if (! isIndexBelow (index, count))
                return Steinberg::kInvalidArgument;

            const auto total = host->getPointCount();

            for (int32 i = 0, found = -1; i < total; ++i)
            {
                int32 pointOffset = 0;
                Steinberg::Vst::ParamValue pointValue = 0;

                if (host->getPoint (i, pointOffset, pointValue) != Steinberg::kResultTrue || ! piece.contains (pointOffset))
                    continue;

                if (++found == index)
                {
                    offset = pointOffset - piece.start;
                    value = pointValue;
                    return Steinberg::kResultTrue;
                }
            }

            return Steinberg::kResultFalse;
        }

        tresult PLUGIN_API addPoint (int32, Steinberg::Vst::ParamValue, int32&) override { return Steinberg::kResultFalse; }

    private:
        Steinberg::Vst::IParamValueQueue* host = nullptr;
        Piece piece;
        int32 count = 0;
    };

    /** Points the plug-in reports in one piece, moved to the piece's place in the host's
        block.
    */
    class PieceOutputQueue final : public StackObject<Steinberg::Vst::IParamValueQueue>
    {
    public:
        Steinberg::Vst::IParamValueQueue* host = nullptr;
        int32 start = 0;

        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return host->getParameterId(); }
        int32 PLUGIN_API getPointCount() override { return host->getPointCount(); }

        tresult PLUGIN_API getPoint (int32 index, int32& offset, Steinberg::Vst::ParamValue& value) override
        {
            const auto result = host->getPoint (index, offset, value);
            offset -= start;
            return result;
        }

        tresult PLUGIN_API addPoint (int32 offset, Steinberg::Vst::ParamValue value, int32& index) override
        {
            return host->addPoint (offset + start, value, index);
        }
    };

    /** The framework gives at most one queue per parameter, and this plug-in has a dozen:
        queues past this number in one host block are not seen in its pieces.
    */
    constexpr int32 maximumQueues = 64;

    class PieceChanges final : public StackObject<Steinberg::Vst::IParameterChanges>
    {
    public:
        PieceChanges (Steinberg::Vst::IParameterChanges& host, Piece piece)
        {
            count = std::clamp (host.getParameterCount(), int32 {}, maximumQueues);

            for (int32 i = 0; i < count; ++i)
                queues[(size_t) i].reset (host.getParameterData (i), piece);
        }

        int32 PLUGIN_API getParameterCount() override { return count; }

        Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
        {
            if (! isIndexBelow (index, count) || ! queues[(size_t) index].isValid())
                return nullptr;

            return &queues[(size_t) index];
        }

        Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID&, int32& index) override
        {
            index = -1;
            return nullptr;
        }

    private:
        std::array<PieceQueue, (size_t) maximumQueues> queues;
        int32 count = 0;
    };

    class PieceOutputChanges final : public StackObject<Steinberg::Vst::IParameterChanges>
    {
    public:
        PieceOutputChanges (Steinberg::Vst::IParameterChanges& hostIn, int32 startIn)
            : host (hostIn)
            , start (startIn)
        {
        }

        int32 PLUGIN_API getParameterCount() override { return host.getParameterCount(); }

        Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
        {
            return wrap (host.getParameterData (index));
        }

        Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID& id, int32& index) override
        {
            return wrap (host.addParameterData (id, index));
        }

    private:
        Steinberg::Vst::IParamValueQueue* wrap (Steinberg::Vst::IParamValueQueue* queue)
        {
            if (queue == nullptr)
                return nullptr;

            const auto end = queues.begin() + used;
            const auto found = std::find_if (queues.begin(), end, [queue] (const auto& q)
                                             { return q.host == queue; });

            if (found != end)
                return &*found;

            if (used == maximumQueues)
                return nullptr;

            auto& added = queues[(size_t) used++];
            added.host = queue;
            added.start = start;
            return &added;
        }

        Steinberg::Vst::IParameterChanges& host;
        const int32 start;
        std::array<PieceOutputQueue, (size_t) maximumQueues> queues;
        int32 used = 0;
    };

    //==============================================================================
    inline void** getChannels (Steinberg::Vst::AudioBusBuffers& bus, bool doublePrecision) noexcept
    {
        return doublePrecision ? reinterpret_cast<void**> (bus.channelBuffers64)
                               : reinterpret_cast<void**> (bus.channelBuffers32);
    }

    /** A bus list the framework can walk: none, or an array where the count says there is
        one, with no negative channel count. A bus with no channel array ends the list for
        the framework (a host's miscount), and a missing channel of a bus it has switched off
        is allowed; every other missing channel is an error.
    */
    template <typename IsBusActive>
    bool areReadableBuses (Steinberg::Vst::AudioBusBuffers* buses, int32 count, bool doublePrecision, IsBusActive&& isBusActive)
    {
        if (count < 0 || (count > 0 && buses == nullptr))
            return false;

        for (int32 i = 0; i < count; ++i)
        {
            auto& bus = buses[i];

            if (bus.numChannels < 0)
                return false;

            auto** channels = getChannels (bus, doublePrecision);

            if (channels == nullptr)
                return true;

            if (std::any_of (channels, channels + bus.numChannels, [] (void* c)
                             { return c == nullptr; })
                && isBusActive (i))
                return false;
        }

        return true;
    }

    /** Silence in every output channel the host gave, for a block that cannot be processed. */
    inline void clearOutputs (Steinberg::Vst::ProcessData& data, bool doublePrecision)
    {
        if (data.outputs == nullptr || data.numOutputs <= 0 || data.numSamples <= 0)
            return;

        const auto bytesPerSample = doublePrecision ? sizeof (double) : sizeof (float);

        for (int32 i = 0; i < data.numOutputs; ++i)
        {
            auto& bus = data.outputs[i];
            auto** channels = getChannels (bus, doublePrecision);

            if (channels == nullptr)
                break;

            for (int32 c = 0; c < bus.numChannels; ++c)
                if (channels[c] != nullptr)
                    std::memset (channels[c], 0, (size_t) data.numSamples * bytesPerSample);
        }
    }

    /** The host's buses, every channel starting a number of samples later. */
    template <size_t maximumBuses, size_t maximumChannels>
    class PieceBuses
    {
    public:
        bool reset (Steinberg::Vst::AudioBusBuffers* hostBuses, int32 count, bool doublePrecision, int32 start)
        {
            if (hostBuses == nullptr || count <= 0)
            {
                numBuses = 0;
                return true;
            }

            if ((size_t) count > maximumBuses)
                return false;

            size_t used = 0;
            const auto bytesPerSample = doublePrecision ? sizeof (double) : sizeof (float);

            for (int32 i = 0; i < count; ++i)
            {
                auto& bus = (buses[(size_t) i] = hostBuses[i]);
                auto** hostChannels = getChannels (hostBuses[i], doublePrecision);

                if (hostChannels == nullptr)
                    continue;

                if (used + (size_t) bus.numChannels > maximumChannels)
                    return false;

                auto** pieceChannels = channels.data() + used;

                for (int32 c = 0; c < bus.numChannels; ++c)
                    pieceChannels[c] = hostChannels[c] == nullptr ? nullptr
                                                                  : static_cast<char*> (hostChannels[c]) + (size_t) start * bytesPerSample;

                if (doublePrecision)
                    bus.channelBuffers64 = reinterpret_cast<Steinberg::Vst::Sample64**> (pieceChannels);
                else
                    bus.channelBuffers32 = reinterpret_cast<Steinberg::Vst::Sample32**> (pieceChannels);

                used += (size_t) bus.numChannels;
            }

            numBuses = count;
            return true;
        }

        Steinberg::Vst::AudioBusBuffers* get() noexcept { return numBuses > 0 ? buses.data() : nullptr; }

    private:
        std::array<Steinberg::Vst::AudioBusBuffers, maximumBuses> buses {};
        std::array<void*, maximumChannels> channels {};
        int32 numBuses = 0;
    };

    /** The host's transport at a number of samples into its block. */
    inline Steinberg::Vst::ProcessContext advanced (Steinberg::Vst::ProcessContext context, int32 samples)
    {
        using Context = Steinberg::Vst::ProcessContext;

        context.projectTimeSamples += samples;

        if ((context.state & Context::kContTimeValid) != 0)
            context.continousTimeSamples += samples;

        if ((context.state & Context::kProjectTimeMusicValid) != 0 && (context.state & Context::kTempoValid) != 0
            && context.sampleRate > 0.0)
            context.projectTimeMusic += (double) samples / context.sampleRate * context.tempo / 60.0;

        return context;
    }
} // namespace detail

//==============================================================================
/** Checks a host's block and hands it to processBlock, which is the wrapper's own process:
    whole if it is no longer than the maximum setupProcessing accepted, else in pieces of
    that maximum. Each piece carries the events and parameter points that fall in it, with
    offsets from its own start, the transport moved on to it, and the plug-in's output
    points and events moved back to their place in the host's block: the host hears what
    legal blocks of the maximum length would have given it.

    isBusActive (isInput, index) tells whether the host has switched a bus on.
    Audio thread: allocates nothing, locks nothing.
*/
template <typename ProcessBlock, typename IsBusActive>
tresult process (Steinberg::Vst::ProcessData& data,
                 const Steinberg::Vst::ProcessSetup& setup,
                 IsBusActive&& isBusActive,
                 ProcessBlock&& processBlock)
{
    using namespace Steinberg;

    const auto doublePrecision = setup.symbolicSampleSize == Vst::kSample64;

    if (data.numSamples < 0 || data.numInputs < 0 || data.numOutputs < 0)
        return kInvalidArgument;

    if (! detail::areReadableBuses (data.inputs, data.numInputs, doublePrecision, [&] (int32 i)
                                    { return isBusActive (true, i); })
        || ! detail::areReadableBuses (data.outputs, data.numOutputs, doublePrecision, [&] (int32 i)
                                       { return isBusActive (false, i); }))
    {
        if (data.outputs != nullptr && data.numOutputs >= 0 && data.numSamples >= 0)
        {
            // Only outputs the framework could walk are silenced.
            if (detail::areReadableBuses (data.outputs, data.numOutputs, doublePrecision, [] (int32)
                                          { return false; }))
                detail::clearOutputs (data, doublePrecision);
        }

        return kInvalidArgument;
    }

    const auto maximum = setup.maxSamplesPerBlock;

    if (data.numSamples <= maximum)
    {
        if (data.inputEvents == nullptr)
            return processBlock (data);

        // Unreadable events are left out.
        detail::PieceEvents events (*data.inputEvents, {});
        auto checked = data;
        checked.inputEvents = &events;
        return processBlock (checked);
    }

    detail::PieceBuses<8, 32> inputs, outputs;
    const auto numPieces = (data.numSamples - 1) / maximum + 1;
    tresult result = kResultTrue;

    for (int32 p = 0; p < numPieces; ++p)
    {
        const detail::Piece piece { p * maximum, std::min (maximum, data.numSamples - p * maximum), p == 0, p == numPieces - 1 };

        auto pieceData = data;
        pieceData.numSamples = piece.length;

        if (! inputs.reset (data.inputs, data.numInputs, doublePrecision, piece.start)
            || ! outputs.reset (data.outputs, data.numOutputs, doublePrecision, piece.start))
        {
            // More buses or channels than this plug-in could ever have.
            detail::clearOutputs (data, doublePrecision);
            return kResultFalse;
        }

        pieceData.inputs = inputs.get();
        pieceData.outputs = outputs.get();

        Vst::ProcessContext context {};

        if (data.processContext != nullptr)
        {
            context = detail::advanced (*data.processContext, piece.start);
            pieceData.processContext = &context;
        }

        std::optional<detail::PieceEvents> events;
        std::optional<detail::PieceOutputEvents> outputEvents;
        std::optional<detail::PieceChanges> changes;
        std::optional<detail::PieceOutputChanges> outputChanges;

        if (data.inputEvents != nullptr)
            pieceData.inputEvents = &events.emplace (*data.inputEvents, piece);

        if (data.outputEvents != nullptr)
            pieceData.outputEvents = &outputEvents.emplace (*data.outputEvents, piece.start);

        if (data.inputParameterChanges != nullptr)
            pieceData.inputParameterChanges = &changes.emplace (*data.inputParameterChanges, piece);

        if (data.outputParameterChanges != nullptr)
            pieceData.outputParameterChanges = &outputChanges.emplace (*data.outputParameterChanges, piece.start);

        const auto pieceResult = processBlock (pieceData);

        if (result == kResultTrue)
            result = pieceResult;
    }

    return result;
}
} // namespace harrowmere::vst3
