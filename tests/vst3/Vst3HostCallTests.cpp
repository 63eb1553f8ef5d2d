// Calls a careless or hostile host makes into the built VST3 module: each one must get the
// interface's answer for a bad argument and stay inside the host's and the plug-in's memory
// (the sanitizer build runs these too), and what a well-behaved host does must stay as it was.

#include "Vst3SdkFixture.h"

#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <tuple>

namespace
{
//==============================================================================
/** FUnknown for the test host's own objects. Heap objects count references; the ones
    that live on a test's stack never reach zero.
*/
template <typename Interface>
class HostObject : public Interface
{
public:
    // Answers only for the one interface this object implements and for FUnknown; any other IID
    // gets kNoInterface with the out-pointer cleared, so a caller never reads a stale pointer.
    tresult PLUGIN_API queryInterface (const TUID queried, void** object) override
    {
        if (FUnknownPrivate::iidEqual (queried, Interface::iid) || FUnknownPrivate::iidEqual (queried, FUnknown::iid))
        {
            // The caller receives its own reference, so every successful query must later be
            // matched by one release.
            addRef();
            *object = this;
            return kResultOk;
        }

        *object = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return (uint32) ++references; }

    // Decrements first and decides on the result, so only the call that takes the count to zero
    // deletes the object. Example: count 2, two releases return 1, then 0 and delete.
    uint32 PLUGIN_API release() override
    {
        const auto left = --references;

        if (left == 0)
            delete this;

        return (uint32) left;
    }

    virtual ~HostObject() = default;

private:
    // Starts at one for the creator's reference; a heap object dies when that reference and every
    // reference handed out by queryInterface have been released.
    std::atomic<int> references { 1 };
};

// Input event list a test fills before a process call; the plug-in reads it back through
// getEventCount and getEvent.
class Events final : public HostObject<Vst::IEventList>
{
public:
    std::vector<Vst::Event> events;

    int32 PLUGIN_API getEventCount() override { return (int32) events.size(); }

    // Range-checks the index against the vector size, so the plug-in can probe past the end
    // without reading outside the vector.
    tresult PLUGIN_API getEvent (int32 index, Vst::Event& e) override
    {
        if (index < 0 || index >= getEventCount())
            return kInvalidArgument;

        e = events[(size_t) index];
        return kResultOk;
    }

    tresult PLUGIN_API addEvent (Vst::Event& e) override
    {
        events.push_back (e);
        return kResultOk;
    }

    // Appends a note at a sample offset within the block; notes on use full velocity, notes off
    // carry only the pitch.
    void addNote (int32 offset, int16 pitch, bool on)
    {
        Vst::Event e {};
        e.sampleOffset = offset;

        if (on)
        {
            e.type = Vst::Event::kNoteOnEvent;
            e.noteOn.pitch = pitch;
            e.noteOn.velocity = 1.0f;
        }
        else
        {
            e.type = Vst::Event::kNoteOffEvent;
            e.noteOff.pitch = pitch;
        }

        events.push_back (e);
    }
};

// One parameter's automation points, in the order they were added; serves both input changes the
// test writes and output changes the plug-in writes.
class Queue final : public HostObject<Vst::IParamValueQueue>
{
public:
    explicit Queue (Vst::ParamID idIn)
        : id (idIn)
    {
    }

    Vst::ParamID id;
    std::vector<std::pair<int32, Vst::ParamValue>> points;

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return (int32) points.size(); }

    // Points are returned only for indices 0 to count minus one; anything else gets kResultFalse
    // and leaves offset and value as they were.
    tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= getPointCount())
            return kResultFalse;

        std::tie (offset, value) = points[(size_t) index];
        return kResultTrue;
    }

    // Appends without sorting or merging; the returned index is the new point's position, e.g. 0
    // for the first point and 1 for the second.
    tresult PLUGIN_API addPoint (int32 offset, Vst::ParamValue value, int32& index) override
    {
        index = (int32) points.size();
        points.emplace_back (offset, value);
        return kResultTrue;
    }
};

class Changes final : public HostObject<Vst::IParameterChanges>
{
public:
    // Each queue is owned through its reference count: the deleter releases the creator's
    // reference instead of deleting, so a queue the plug-in still holds outlives this list.
    std::vector<std::unique_ptr<Queue, void (*) (Queue*)>> queues;

    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? queues[(size_t) index].get() : nullptr;
    }

    // Looks for an existing queue with the same ID first, so repeated calls for one parameter add
    // to a single queue and return its index; only an unseen ID creates a new queue at the end.
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        for (size_t i = 0; i < queues.size(); ++i)
        {
            if (queues[i]->id == id)
            {
                index = (int32) i;
                return queues[i].get();
            }
        }

        index = (int32) queues.size();
        queues.emplace_back (new Queue (id), [] (Queue* q)
                             { q->release(); });
        return queues.back().get();
    }

    void add (Vst::ParamID id, int32 offset, Vst::ParamValue value)
    {
        int32 index = 0;
        // index only receives the two out-parameters in turn; its values are never read.
        addParameterData (id, index)->addPoint (offset, value, index);
    }
};

// Attribute list that stores integers only, keyed by the attribute name's text.
class Attributes final : public HostObject<Vst::IAttributeList>
{
public:
    std::map<std::string, int64> ints;

    tresult PLUGIN_API setInt (AttrID id, int64 value) override
    {
        ints[id] = value;
        return kResultOk;
    }

    tresult PLUGIN_API getInt (AttrID id, int64& value) override
    {
        const auto found = ints.find (id);

        if (found == ints.end())
            return kResultFalse;

        value = found->second;
        return kResultTrue;
    }

    // Every non-integer attribute is refused with kResultFalse and nothing is stored.
    tresult PLUGIN_API setFloat (AttrID, double) override { return kResultFalse; }
    tresult PLUGIN_API getFloat (AttrID, double&) override { return kResultFalse; }
    tresult PLUGIN_API setString (AttrID, const Vst::TChar*) override { return kResultFalse; }
    tresult PLUGIN_API getString (AttrID, Vst::TChar*, uint32) override { return kResultFalse; }
    tresult PLUGIN_API setBinary (AttrID, const void*, uint32) override { return kResultFalse; }
    tresult PLUGIN_API getBinary (AttrID, const void*&, uint32&) override { return kResultFalse; }
};

class Message final : public HostObject<Vst::IMessage>
{
public:
    // The attribute list comes from the member initializer with one reference; a message built
    // without attributes releases it at once, which deletes it, so getAttributes then returns
    // null.
    explicit Message (bool withAttributes = true)
    {
        if (! withAttributes)
        {
            attributes->release();
            attributes = nullptr;
        }
    }

    ~Message() override
    {
        if (attributes != nullptr)
            attributes->release();
    }

    FIDString PLUGIN_API getMessageID() override { return id.c_str(); }
    // A null ID is stored as an empty string, so getMessageID never returns a null pointer.
    void PLUGIN_API setMessageID (FIDString newId) override { id = newId != nullptr ? newId : ""; }
    // Hands out the pointer the message owns without adding a reference; the message's destructor
    // gives up its own reference.
    Vst::IAttributeList* PLUGIN_API getAttributes() override { return attributes; }

    Attributes* attributes = new Attributes();

private:
    std::string id;
};

/** The host application a controller asks for its messages. */
class HostApplication final : public HostObject<Vst::IHostApplication>
{
public:
    // Writes an empty, terminated name into the caller's buffer.
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        name[0] = 0;
        return kResultOk;
    }

    // Creates only messages, and only when both the class ID and the interface ID are IMessage;
    // the new message carries one reference that belongs to the caller.
    tresult PLUGIN_API createInstance (TUID cid, TUID interfaceId, void** object) override
    {
        if (FUnknownPrivate::iidEqual (cid, Vst::IMessage::iid) && FUnknownPrivate::iidEqual (interfaceId, Vst::IMessage::iid))
        {
            *object = static_cast<Vst::IMessage*> (new Message());
            return kResultOk;
        }

        *object = nullptr;
        return kResultFalse;
    }
};

/** A host's own connection point between the two halves, as some hosts put there: it hands
    every message on to the other side.
*/
class RelayPoint final : public HostObject<Vst::IConnectionPoint>
{
public:
    // Keeps a plain reference without addRef, so the target connection point must stay alive for
    // as long as this relay can be notified.
    explicit RelayPoint (Vst::IConnectionPoint& targetIn)
        : target (targetIn)
    {
    }

    // Connecting and disconnecting store nothing; the relay only forwards notify calls.
    tresult PLUGIN_API connect (IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect (IConnectionPoint*) override { return kResultOk; }
    // Passes the message and the target's answer through unchanged, null included.
    tresult PLUGIN_API notify (Vst::IMessage* message) override { return target.notify (message); }

private:
    Vst::IConnectionPoint& target;
};

//==============================================================================
/** Stereo buffers for one block and the ProcessData that points at them. Samples are compared
    exactly (std::equal_to keeps the warning against float comparisons for every other place).
*/
struct StereoBlock
{
    // Both instances built with the same seed get the same input samples, since minstd_rand with a
    // given seed always yields the same sequence in one program.
    explicit StereoBlock (int32 length, std::uint32_t seed = 1)
        : in { std::vector<float> ((size_t) length), std::vector<float> ((size_t) length) }
        , out { std::vector<float> ((size_t) length, 7.0f), std::vector<float> ((size_t) length, 7.0f) }
    {
        std::minstd_rand random (seed);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

        for (auto& channel : in)
            for (auto& sample : channel)
                sample = noise (random);

        // ProcessData points into this object's own arrays and vectors; copying a StereoBlock
        // would leave the copy's data aimed at the original's buffers.
        inChannels = { in[0].data(), in[1].data() };
        outChannels = { out[0].data(), out[1].data() };
        input.numChannels = output.numChannels = 2;
        input.channelBuffers32 = inChannels.data();
        output.channelBuffers32 = outChannels.data();

        // One stereo bus in and one out, 32-bit samples, in real-time mode; the tests damage these
        // fields to build bad blocks.
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = length;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;
    }

    // Compares whole channels sample for sample, so a single changed sample or a changed length
    // fails the check.
    bool outputIsInput() const { return out[0] == in[0] && out[1] == in[1]; }

    bool outputIsSilent() const
    {
        return std::all_of (out.begin(), out.end(), [] (const auto& channel)
                            { return std::all_of (channel.begin(), channel.end(), [] (float s)
                                                  { return std::equal_to<float>() (s, 0.0f); }); });
    }

    bool outputIsUntouched() const
    {
        return std::all_of (out.begin(), out.end(), [] (const auto& channel)
                            { return std::all_of (channel.begin(), channel.end(), [] (float s)
                                                  { return std::equal_to<float>() (s, 7.0f); }); });
    }

    std::array<std::vector<float>, 2> in, out;
    std::array<float*, 2> inChannels {}, outChannels {};
    Vst::AudioBusBuffers input, output;
    Vst::ProcessData data;
};

// Parameter IDs the tests pass to the controller and to processing exactly as given.
constexpr Vst::ParamID levelId = 102865796u;
constexpr Vst::ParamID bypassId = 1652125811u;
constexpr Vst::ParamID recordId = 1212574801u;

// Test fixture on top of Vst3Plugin, which provides the component, controller and factory; it adds
// the component's audio-processor interface and helpers for setup, activation and state.
class Vst3HostCalls : public Vst3Plugin
{
protected:
    // The queried interface carries its own reference, which TearDown releases before the base
    // fixture tears the plug-in down.
    void SetUp() override
    {
        Vst3Plugin::SetUp();
        audio = query<Vst::IAudioProcessor> (component);
        ASSERT_NE (audio, nullptr);
    }

    void TearDown() override
    {
        if (audio != nullptr)
            audio->release();

        Vst3Plugin::TearDown();
    }

    // Sets up at 48 kHz with 32-bit real-time processing; the processor argument lets a test set
    // up a second instance with the same settings.
    tresult setUp (int32 maximum, Vst::IAudioProcessor* processor = nullptr) const
    {
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maximum, 48000.0 };
        return (processor != nullptr ? processor : audio)->setupProcessing (setup);
    }

    /** Set up for blocks of at most maximum samples, buses on and active. */
    void start (int32 maximum) const
    {
        // Buses are switched on and setup is done before activation; each step must succeed or the
        // test stops there.
        activateAudioBuses();
        ASSERT_EQ (setUp (maximum), kResultTrue);
        ASSERT_EQ (component->setActive (true), kResultOk);
    }

    // Copies the stream's bytes into a string, so the result stays valid after the stream is
    // released and two states can be compared byte for byte.
    std::string saveState() const
    {
        auto* stream = new MemoryStream();
        EXPECT_EQ (component->getState (stream), kResultOk);
        std::string bytes (stream->getData(), (std::size_t) stream->getSize());
        stream->release();
        return bytes;
    }

    tresult loadState (const std::string& bytes) const
    {
        auto* stream = new MemoryStream();
        int32 written = 0;
        // setState receives the stream just after these bytes are written into it.
        stream->write (const_cast<char*> (bytes.data()), (int32) bytes.size(), &written);
        const auto result = component->setState (stream);
        stream->release();
        return result;
    }

    Vst::IAudioProcessor* audio = nullptr;
};

//==============================================================================
TEST_F (Vst3HostCalls, ProcessRefusesBlocksItCannotReadAndSilencesTheOutputs)
{
    // 8192 is the maximum that the overlong cases below exceed.
    start (8192);

    // damage turns a well-formed block into the bad one; outcome names what the outputs must look
    // like after process returns.
    struct Case
    {
        const char* name;
        int32 length;
        void (*damage) (StereoBlock&);
        tresult expected;
        enum
        {
            passesInputThrough,
            silent,
            untouched
        } outcome;
    };

    // The first three cases show that a block longer than the setup's maximum is still processed
    // and passes its input through; the rest must be refused with kInvalidArgument, leaving the
    // outputs untouched or zeroed as each case states.
    const Case cases[] = {
        { "a legal block of the maximum", 8192, [] (StereoBlock&) {}, kResultTrue, Case::passesInputThrough },
        { "8193 samples after a maximum of 8192", 8193, [] (StereoBlock&) {}, kResultTrue, Case::passesInputThrough },
        { "three times the maximum and one", 3 * 8192 + 1, [] (StereoBlock&) {}, kResultTrue, Case::passesInputThrough },
        { "a negative length", 64, [] (StereoBlock& b)
          { b.data.numSamples = -64; },
          kInvalidArgument,
          Case::untouched },
        { "one input bus and no array", 64, [] (StereoBlock& b)
          { b.data.inputs = nullptr; },
          kInvalidArgument,
          Case::silent },
        { "one output bus and no array", 64, [] (StereoBlock& b)
          { b.data.outputs = nullptr; },
          kInvalidArgument,
          Case::untouched },
        { "a negative bus count", 64, [] (StereoBlock& b)
          { b.data.numInputs = -1; },
          kInvalidArgument,
          Case::untouched },
        { "a null input channel", 64, [] (StereoBlock& b)
          { b.inChannels[1] = nullptr; },
          kInvalidArgument,
          Case::silent },
        { "a null output channel", 64, [] (StereoBlock& b)
          { b.outChannels[0] = nullptr; },
          kInvalidArgument,
          Case::untouched },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every case gets a new block, so one case's damage or written output cannot leak into the
        // next.
        StereoBlock block (c.length);
        c.damage (block);

        EXPECT_EQ (audio->process (block.data), c.expected);

        // With the first output channel null, only the second channel can be checked, and it must
        // hold zeros; the null channel's buffer is not looked at.
        if (c.outcome == Case::passesInputThrough)
            EXPECT_TRUE (block.outputIsInput());
        else if (c.outcome == Case::silent)
            EXPECT_TRUE (block.outputIsSilent());
        else if (block.outChannels[0] == nullptr)
            EXPECT_TRUE (std::all_of (block.out[1].begin(), block.out[1].end(), [] (float s)
                                      { return std::equal_to<float>() (s, 0.0f); }));
        else
            EXPECT_TRUE (block.outputIsUntouched());
    }

    // The instance goes on as before.
    StereoBlock after (64);
    // A legal block after all the refusals still passes its input through, so no refused call left
    // the instance in a changed state.
    EXPECT_EQ (audio->process (after.data), kResultTrue);
    EXPECT_TRUE (after.outputIsInput());
    EXPECT_EQ (component->setActive (false), kResultOk);
}

/** A take recorded from the second block (the first shows the controls released), closed in
    the third, changes of level, and an overdub while the loop plays: sent once as one block over three times the
    maximum, and once as the legal blocks of the maximum that carry the same notes and
    parameter points.
*/
TEST_F (Vst3HostCalls, OverlongBlockSoundsLikeTheSameAudioInLegalBlocks)
{
    constexpr int32 maximum = 1024;
    // 3 times 1024 plus 500 is 3572 samples, which the legal run splits into three full blocks and
    // one of 500.
    constexpr int32 length = 3 * maximum + 500;

    struct Note
    {
        int32 offset;
        int16 pitch;
        bool on;
    };

    // In the legal blocks the first note on (1100) lands in block two at offset 76, the note off
    // at 2300 in block three at offset 252, and the one at 3400 in block four at offset 328.
    const Note notes[] = { { 1100, 60, true }, { 1110, 60, false }, { 2200, 60, true }, { 2300, 60, false }, { 2600, 61, true }, { 3400, 61, false } };
    // The point at 2047 is the last sample of block two, so a shift of one sample at a block edge
    // would show; 3100 falls at offset 28 of block four.
    const std::pair<int32, double> levelPoints[] = { { 2000, 0.5 }, { 2047, 0.25 }, { 3100, 0.75 } };

    // Seed 42 for both gives the long block and the reference the same input samples.
    StereoBlock whole (length, 42);
    StereoBlock reference (length, 42);

    // Takes the notes and level points that fall in the half-open range start to end and rebases
    // their offsets onto that range; with start 0 and end length, every offset stays absolute.
    const auto fill = [&] (Events& events, Changes& changes, int32 start, int32 end)
    {
        for (const auto& n : notes)
            if (n.offset >= start && n.offset < end)
                events.addNote (n.offset - start, n.pitch, n.on);

        for (const auto& [offset, value] : levelPoints)
            if (offset >= start && offset < end)
                changes.add (levelId, offset - start, value);
    };

    // The long block through this fixture's instance.
    ASSERT_EQ (component->activateBus (Vst::kEvent, Vst::kInput, 0, true), kResultTrue);
    // The fixture's instance is told that blocks hold at most 1024 samples, then receives all 3572
    // at once.
    start (maximum);
    Events wholeEvents;
    Changes wholeChanges, wholeOutput;
    fill (wholeEvents, wholeChanges, 0, length);
    whole.data.inputEvents = &wholeEvents;
    whole.data.inputParameterChanges = &wholeChanges;
    whole.data.outputParameterChanges = &wholeOutput;
    ASSERT_EQ (audio->process (whole.data), kResultTrue);
    EXPECT_EQ (component->setActive (false), kResultOk);

    // Legal blocks through a second instance.
    auto* second = create<Vst::IComponent> (makeClassId (0xABCDEF01, 0x9182FAEB));
    ASSERT_NE (second, nullptr);
    // This instance is initialized without a host context.
    ASSERT_EQ (second->initialize (nullptr), kResultOk);
    auto* secondAudio = query<Vst::IAudioProcessor> (second);
    ASSERT_NE (secondAudio, nullptr);
    ASSERT_EQ (second->activateBus (Vst::kAudio, Vst::kInput, 0, true), kResultTrue);
    ASSERT_EQ (second->activateBus (Vst::kAudio, Vst::kOutput, 0, true), kResultTrue);
    ASSERT_EQ (second->activateBus (Vst::kEvent, Vst::kInput, 0, true), kResultTrue);
    // Set up with the same maximum as the first instance, so both differ only in how the samples
    // are cut into blocks.
    ASSERT_EQ (setUp (maximum, secondAudio), kResultTrue);
    ASSERT_EQ (second->setActive (true), kResultOk);

    std::vector<std::pair<int32, Vst::ParamValue>> referenceLevelOutput;

    // Each piece writes through pointers offset by start into the reference buffers, so the pieces
    // fill one contiguous output that can be compared with the long block's output.
    for (int32 start = 0; start < length; start += maximum)
    {
        // Three pieces of 1024, then the remaining 3572 minus 3072, which is 500.
        const auto pieceLength = std::min (maximum, length - start);
        float* inChannels[] = { reference.in[0].data() + start, reference.in[1].data() + start };
        float* outChannels[] = { reference.out[0].data() + start, reference.out[1].data() + start };
        Vst::AudioBusBuffers input, output;
        input.numChannels = output.numChannels = 2;
        input.channelBuffers32 = inChannels;
        output.channelBuffers32 = outChannels;

        Events events;
        Changes changes, outputChanges;
        fill (events, changes, start, start + pieceLength);

        // Copying the ProcessData keeps its mode and sample size; the sample count, buffers,
        // events and parameter changes are replaced for each piece.
        auto data = reference.data;
        data.numSamples = pieceLength;
        data.inputs = &input;
        data.outputs = &output;
        data.inputEvents = &events;
        data.inputParameterChanges = &changes;
        data.outputParameterChanges = &outputChanges;
        ASSERT_EQ (secondAudio->process (data), kResultTrue);

        // Output points carry offsets within their piece; adding start turns them into offsets
        // within the whole run.
        for (const auto& queue : outputChanges.queues)
            if (queue->id == levelId)
                for (const auto& [offset, value] : queue->points)
                    referenceLevelOutput.emplace_back (offset + start, value);
    }

    // Deactivates, drops the queried interface, terminates, then releases the component last.
    EXPECT_EQ (second->setActive (false), kResultOk);
    secondAudio->release();
    second->terminate();
    second->release();

    // If the output equalled the input, no recorded take was audible and the comparison below
    // would prove nothing.
    EXPECT_FALSE (whole.outputIsInput()) << "the loop never played";
    EXPECT_TRUE (whole.out[0] == reference.out[0] && whole.out[1] == reference.out[1]);

    // What the plug-in reports of the level lands where the legal blocks report it.
    std::vector<std::pair<int32, Vst::ParamValue>> wholeLevelOutput;

    // addParameterData keeps one queue per ID, so the level's output points sit in at most one
    // queue.
    for (const auto& queue : wholeOutput.queues)
        if (queue->id == levelId)
            wholeLevelOutput = queue->points;

    EXPECT_EQ (wholeLevelOutput, referenceLevelOutput);
}

// Accepted maximums run from 1 to 1 << 17 (131072); 131073, 0 and any negative value must be
// refused.
TEST_F (Vst3HostCalls, SetupProcessingRefusesAMaximumBlockBeyondTheLimit)
{
    activateAudioBuses();

    struct Case
    {
        int32 maximum;
        tresult expected;
    };

    const Case cases[] = {
        { 1, kResultTrue },
        { 8192, kResultTrue },
        { 1 << 17, kResultTrue },
        { (1 << 17) + 1, kInvalidArgument },
        { std::numeric_limits<int32>::max(), kInvalidArgument },
        { 0, kInvalidArgument },
        { -1, kInvalidArgument },
        { std::numeric_limits<int32>::min(), kInvalidArgument },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.maximum);
        // Every case first sets a maximum of 256, so a refused setup must leave 256 in force and
        // the block below is 256 samples long.
        ASSERT_EQ (setUp (256), kResultTrue);
        EXPECT_EQ (setUp (c.maximum), c.expected);

        // A refused setup leaves the last one in place.
        const auto maximum = c.expected == kResultTrue ? c.maximum : 256;
        // Each case activates and then deactivates again, so the next setupProcessing call is made
        // on an inactive instance.
        ASSERT_EQ (component->setActive (true), kResultOk);
        StereoBlock block (maximum);
        EXPECT_EQ (audio->process (block.data), kResultTrue);
        EXPECT_TRUE (block.outputIsInput());
        EXPECT_EQ (component->setActive (false), kResultOk);
    }
}

// Loading any state whose trailer size is wrong must fail as a whole and keep the state loaded
// before it.
TEST_F (Vst3HostCalls, StateWhoseTrailerDoesNotFitTheBlockChangesNothing)
{
    const auto fresh = saveState();

    // A saved block unlike a new instance's: another level, and bypassed.
    start (64);
    // A level of 0.25 and bypass on, both at offset 0, make the saved state differ from a new
    // instance's.
    Changes changes;
    changes.add (levelId, 0, 0.25);
    changes.add (bypassId, 0, 1.0);
    StereoBlock block (64);
    block.data.inputParameterChanges = &changes;
    ASSERT_EQ (audio->process (block.data), kResultTrue);
    ASSERT_EQ (component->setActive (false), kResultOk);
    const auto saved = saveState();
    ASSERT_NE (saved, fresh);

    // The trailer's size: the eight bytes before the 15-byte mark, little-endian.
    const auto sizeAt = saved.size() - 15 - 8;
    // Writes the given size as eight little-endian bytes at sizeAt; for example 0x0102 becomes
    // 0x02 then 0x01 followed by six zero bytes.
    const auto withSize = [&] (std::uint64_t size)
    {
        auto bytes = saved;

        for (int i = 0; i < 8; ++i)
            bytes[sizeAt + (size_t) i] = (char) ((size >> (8 * i)) & 0xff);

        return bytes;
    };

    std::vector<std::pair<std::string, std::string>> damaged;

    // Eight cases, each inverting every bit of one size byte.
    for (size_t i = 0; i < 8; ++i)
    {
        auto bytes = saved;
        bytes[sizeAt + i] = (char) ~bytes[sizeAt + i];
        damaged.emplace_back ("size byte " + std::to_string (i) + " flipped", bytes);
    }

    // Five more cases, giving thirteen damaged states in all, from a zero size up to 2^63.
    for (const auto& [name, size] : { std::pair<const char*, std::uint64_t> { "size 0", 0 },
                                      { "size 1", 1 },
                                      { "the block's length", saved.size() },
                                      { "past the block", saved.size() + 100 },
                                      { "2^63", std::uint64_t { 1 } << 63 } })
        damaged.emplace_back (name, withSize (size));

    // Each case loads the new instance's state first, so the save after the refusal must equal
    // fresh byte for byte if nothing was applied.
    for (const auto& [name, bytes] : damaged)
    {
        SCOPED_TRACE (name);
        ASSERT_EQ (loadState (fresh), kResultTrue);
        EXPECT_EQ (loadState (bytes), kResultFalse);
        EXPECT_EQ (saveState(), fresh);
    }

    // The intact block loads whole.
    EXPECT_EQ (loadState (saved), kResultTrue);
    // The intact state loads and saves back to the same bytes it was loaded from.
    EXPECT_EQ (saveState(), saved);
}

TEST_F (Vst3HostCalls, ParameterIndicesPastTheCountAreRefused)
{
    const auto count = controller->getParameterCount();

    // Valid indices are 0 to count minus 1, so count is the first index out of range.
    for (const auto index : { count, count + 1, -1, std::numeric_limits<int32>::max(), std::numeric_limits<int32>::min() })
    {
        SCOPED_TRACE (index);
        Vst::ParameterInfo info {};
        EXPECT_EQ (controller->getParameterInfo (index, info), kInvalidArgument);
    }
}

TEST_F (Vst3HostCalls, ClassIndicesPastTheTableAreRefused)
{
    // Each query adds a reference that is released at the end of the test.
    auto* factory2 = query<IPluginFactory2> (factory);
    auto* factory3 = query<IPluginFactory3> (factory);
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);
    const auto classes = factory->countClasses();

    // Every one of the three lookups must refuse the index, not only the basic one.
    for (const auto index : { classes, classes + 1, 1000, -1, std::numeric_limits<int32>::min() })
    {
        SCOPED_TRACE (index);
        PClassInfo basic {};
        PClassInfo2 info2 {};
        PClassInfoW wide {};
        EXPECT_EQ (factory->getClassInfo (index, &basic), kInvalidArgument);
        EXPECT_EQ (factory2->getClassInfo2 (index, &info2), kInvalidArgument);
        EXPECT_EQ (factory3->getClassInfoUnicode (index, &wide), kInvalidArgument);
    }

    factory3->release();
    factory2->release();
}

TEST_F (Vst3HostCalls, ParameterValuesStayWithinTheirRange)
{
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto infinity = std::numeric_limits<double>::infinity();

    for (const auto id : { levelId, recordId, bypassId })
    {
        SCOPED_TRACE (id);
        // Each parameter starts at 0.5 so a refused value can be seen to leave it unchanged.
        ASSERT_EQ (controller->setParamNormalized (id, 0.5), kResultTrue);

        EXPECT_EQ (controller->setParamNormalized (id, nan), kInvalidArgument);
        EXPECT_EQ (controller->getParamNormalized (id), 0.5);

        // Values beyond the range are held to it.
        for (const auto& [value, held] : { std::pair { 1.5, 1.0 }, { infinity, 1.0 }, { -3.0, 0.0 }, { -infinity, 0.0 } })
        {
            // Clamped values are accepted with kResultTrue, and reading back gives the bound: 1.5
            // and infinity give 1.0, while -3.0 and negative infinity give 0.0.
            EXPECT_EQ (controller->setParamNormalized (id, value), kResultTrue);
            EXPECT_EQ (controller->getParamNormalized (id), held);
        }

        // Both conversions are expected to give the same answer for these parameters: the value
        // clamped to 0 to 1, with NaN giving 0.
        for (const auto& [plain, normalised] : { std::pair { 3.5e38, 1.0 }, { -1.0e300, 0.0 }, { nan, 0.0 }, { 0.25, 0.25 } })
        {
            EXPECT_EQ (controller->plainParamToNormalized (id, plain), normalised) << plain;
            EXPECT_EQ (controller->normalizedParamToPlain (id, plain), normalised) << plain;
        }

        // The three characters are copied one by one into the UTF-16 buffer; the zeroed rest of
        // the buffer terminates the text.
        Vst::String128 nanText {};
        for (size_t i = 0; i < 3; ++i)
            nanText[i] = (Vst::TChar) "nan"[i];

        // A number parameter reads no number from it; the bypass reads "off".
        Vst::ParamValue parsed = 0.5;
        const auto read = controller->getParamValueByString (id, nanText, parsed);
        EXPECT_TRUE (id == bypassId ? read == kResultTrue && std::equal_to<double>() (parsed, 0.0) : read == kResultFalse) << read << " " << parsed;
        // A null text pointer is refused before anything is parsed.
        EXPECT_EQ (controller->getParamValueByString (id, nullptr, parsed), kInvalidArgument);

        Vst::String128 text {};
        // A NaN value is refused instead of being formatted into text.
        EXPECT_EQ (controller->getParamStringByValue (id, nan, text), kInvalidArgument);
    }
}

TEST_F (Vst3HostCalls, SysExWithoutBytesIsLeftOut)
{
    // The SysEx event claims 100 bytes but has no byte pointer; the block must still be processed
    // and pass its input through, so the event is dropped without being read.
    start (64);

    Events events;
    Vst::Event sysex {};
    sysex.type = Vst::Event::kDataEvent;
    sysex.data.type = Vst::DataEvent::kMidiSysEx;
    sysex.data.size = 100;
    sysex.data.bytes = nullptr;
    events.events.push_back (sysex);

    StereoBlock block (64);
    block.data.inputEvents = &events;
    EXPECT_EQ (audio->process (block.data), kResultTrue);
    EXPECT_TRUE (block.outputIsInput());
    EXPECT_EQ (component->setActive (false), kResultOk);
}

TEST_F (Vst3HostCalls, ArrangementsOfUnknownSpeakersAreRefused)
{
    // Every bit set, which includes speakers that have no SDK meaning.
    Vst::SpeakerArrangement everySpeaker = ~Vst::SpeakerArrangement {};
    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;

    // A refusal is expected whenever either side is unknown, and also when a count of one comes
    // with a null array.
    EXPECT_EQ (audio->setBusArrangements (&everySpeaker, 1, &everySpeaker, 1), kResultFalse);
    EXPECT_EQ (audio->setBusArrangements (&everySpeaker, 1, &stereo, 1), kResultFalse);
    EXPECT_EQ (audio->setBusArrangements (nullptr, 1, &stereo, 1), kResultFalse);

    // After the refusals both buses still report stereo, so no refused call changed them.
    for (const auto direction : { Vst::kInput, Vst::kOutput })
    {
        Vst::SpeakerArrangement arrangement = 0;
        EXPECT_EQ (audio->getBusArrangement (direction, 0, arrangement), kResultTrue);
        EXPECT_EQ (arrangement, Vst::SpeakerArr::kStereo);
    }

    // A host's own choice between the speakers the SDK knows is answered as before.
    Vst::SpeakerArrangement mono = Vst::SpeakerArr::kMono;
    // Mono and stereo are still accepted; stereo comes last, which leaves the buses in stereo.
    EXPECT_EQ (audio->setBusArrangements (&mono, 1, &mono, 1), kResultTrue);
    EXPECT_EQ (audio->setBusArrangements (&stereo, 1, &stereo, 1), kResultTrue);
}

TEST_F (Vst3HostCalls, ForgedConnectionMessagesAreRefusedAndRelayedOnesStillConnect)
{
    // A new pair, not yet connected: the component takes a controller from the first message
    // that names one.
    auto* host = new HostApplication();
    auto* lonelyComponent = create<Vst::IComponent> (makeClassId (0xABCDEF01, 0x9182FAEB));
    auto* lonelyController = create<Vst::IEditController> (makeClassId (0xABCDEF01, 0x1234ABCD));
    ASSERT_NE (lonelyComponent, nullptr);
    ASSERT_NE (lonelyController, nullptr);
    // Both halves receive the same host context, so the host object must outlive them and is
    // released last.
    ASSERT_EQ (lonelyComponent->initialize (host), kResultOk);
    ASSERT_EQ (lonelyController->initialize (host), kResultOk);
    auto* componentSide = query<Vst::IConnectionPoint> (lonelyComponent);
    auto* controllerSide = query<Vst::IConnectionPoint> (lonelyController);
    ASSERT_NE (componentSide, nullptr);
    ASSERT_NE (controllerSide, nullptr);

    // Builds a message whose ID and integer attribute both use the name the plug-in's connection
    // message uses, carrying an arbitrary address; the caller owns the one reference.
    const auto forged = [] (int64 address)
    {
        auto* message = new Message();
        message->setMessageID ("JuceVST3EditController");
        message->attributes->setInt ("JuceVST3EditController", address);
        return message;
    };

    // Both sides must refuse every forged address, a message without attributes, and a null
    // message.
    for (auto* point : { componentSide, controllerSide })
    {
        for (const int64 address : { int64 { 0x1234 }, int64 { -1 }, int64 { 0 } })
        {
            SCOPED_TRACE (address);
            auto* message = forged (address);
            EXPECT_EQ (point->notify (message), kResultFalse);
            message->release();
        }

        // getAttributes returns null for this message, so a side that reads attributes without
        // checking would fail here.
        auto* bare = new Message (false);
        bare->setMessageID ("TextMessage");
        EXPECT_EQ (point->notify (bare), kResultFalse);
        bare->release();
        EXPECT_EQ (point->notify (nullptr), kInvalidArgument);
    }

    // A host that relays through its own connection points: the controller announces itself
    // by message, and the component takes it.
    EXPECT_EQ (lonelyController->getParameterCount(), 0);
    // The relay forwards to the component's connection point, which therefore must outlive it; it
    // is released before componentSide.
    auto* relay = new RelayPoint (*componentSide);
    // Connecting sends the controller's message through the relay; the parameter count then
    // matches the fixture's connected controller.
    EXPECT_EQ (controllerSide->connect (relay), kResultTrue);
    EXPECT_EQ (lonelyController->getParameterCount(), controller->getParameterCount());

    // Disconnects before releasing, drops the queried interfaces, then terminates and releases
    // each half; the host context goes last.
    controllerSide->disconnect (relay);
    relay->release();
    componentSide->release();
    controllerSide->release();
    lonelyController->terminate();
    lonelyController->release();
    lonelyComponent->terminate();
    lonelyComponent->release();
    host->release();
}
} // namespace
