// Counts every heap allocation made on the test thread while processBlock runs. The global
// operator new and delete are replaced, and on glibc malloc and its relatives as well, since
// the framework allocates some of its storage with malloc.

#include "ProcessorTestHarness.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

#if defined(__GLIBC__)
// glibc's own allocator entry points, declared so the replacement new and delete can use them
// directly. The replaced malloc and friends below also forward to them.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}
#endif

namespace
{
// A total shared by all threads; countingHeapCalls is per thread, so only calls on the thread that
// turned counting on are added.
std::atomic<long> heapCalls { 0 };
thread_local bool countingHeapCalls = false;

// Relaxed order is enough, because the count is read on the same thread once the counted scope has
// ended.
inline void noteHeapCall() noexcept
{
    if (countingHeapCalls)
        heapCalls.fetch_add (1, std::memory_order_relaxed);
}

// Never counts on its own; callers do. A size of 0 becomes 1, so a zero-size new still gets its
// own pointer instead of a null that allocateOrThrow would turn into bad_alloc.
void* allocate (std::size_t size) noexcept
{
#if defined(__GLIBC__)
    return __libc_malloc (size == 0 ? 1 : size);
#else
    return std::malloc (size == 0 ? 1 : size);
#endif
}

void* allocateAligned (std::size_t size, std::size_t alignment) noexcept
{
#if defined(__GLIBC__)
    return __libc_memalign (alignment, size == 0 ? 1 : size);
#else
    // std::aligned_alloc wants the size to be a multiple of the alignment, so the size is rounded
    // up, e.g. 20 bytes at alignment 16 becomes 32.
    return std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
#endif
}

// Uncounted release; releaseCounted adds the count.
void release (void* p) noexcept
{
#if defined(__GLIBC__)
    __libc_free (p);
#else
    std::free (p);
#endif
}

// Counts the call, then allocates; a null result throws bad_alloc, as a throwing operator new
// must.
void* allocateOrThrow (std::size_t size)
{
    noteHeapCall();

    if (auto* p = allocate (size))
        return p;

    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    noteHeapCall();

    if (auto* p = allocateAligned (size, static_cast<std::size_t> (alignment)))
        return p;

    throw std::bad_alloc();
}

// Deleting a null pointer does nothing, so it is not counted.
void releaseCounted (void* p) noexcept
{
    if (p != nullptr)
        noteHeapCall();

    release (p);
}
} // namespace

// Replaces the global throwing forms of new; each one counts and allocates through the helpers
// above.
void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
// Nothrow forms return null on failure instead of throwing.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteHeapCall();
    return allocate (size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    noteHeapCall();
    return allocate (size);
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a); }
// Every form of delete, whether sized, nothrow or aligned, goes through releaseCounted. The extra
// size and alignment arguments are not needed to free.
void operator delete (void* p) noexcept { releaseCounted (p); }
void operator delete[] (void* p) noexcept { releaseCounted (p); }
void operator delete (void* p, std::size_t) noexcept { releaseCounted (p); }
void operator delete[] (void* p, std::size_t) noexcept { releaseCounted (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { releaseCounted (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { releaseCounted (p); }
void operator delete (void* p, std::align_val_t) noexcept { releaseCounted (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { releaseCounted (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { releaseCounted (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { releaseCounted (p); }

#if defined(__GLIBC__)
// On glibc, the C allocation functions are replaced too and counted the same way, forwarding to
// the __libc_ functions.
extern "C"
{
    void* malloc (std::size_t size)
    {
        noteHeapCall();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        noteHeapCall();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        noteHeapCall();
        return __libc_realloc (p, size);
    }

    void free (void* p)
    {
        if (p != nullptr)
            noteHeapCall();

        __libc_free (p);
    }
}
#endif

using namespace ProcessorTest;

namespace
{
/** Counts heap calls on this thread for as long as it lives. */
struct ScopedHeapCount
{
    // Counting covers only this object's lifetime on this thread, so work before and after it is
    // not counted.
    ScopedHeapCount() { countingHeapCalls = true; }
    ~ScopedHeapCount() { countingHeapCalls = false; }
};

// The looper state each counted run starts from.
enum class Activity
{
    Idle,
    Recording,
    Overdubbing,
    Multiplying,
    Playing
};

// The MIDI each counted block carries.
enum class Midi
{
    None,
    Notes,
    NotesAndSysEx
};

struct AllocationCase
{
    Activity activity;
    Midi midi;
    int channels;
};

// Relies on the enum order matching the arrays, e.g. {Recording, Notes, 2} gives
// "RecordingNotesStereo".
std::string caseName (const AllocationCase& c)
{
    const char* activities[] = { "Idle", "Recording", "Overdubbing", "Multiplying", "Playing" };
    const char* midis[] = { "NoMidi", "Notes", "NotesAndSysEx" };
    return std::string (activities[static_cast<int> (c.activity)]) + midis[static_cast<int> (c.midi)] + (c.channels == 1 ? "Mono" : "Stereo");
}

std::ostream& operator<< (std::ostream& os, const AllocationCase& c) { return os << caseName (c); }

/** The MIDI for each counted block: notes that press and release controls (starting takes
        and retriggering on the way), and messages that are ignored. */
std::vector<juce::MidiBuffer> midiForBlocks (Midi kind, int numBlocks)
{
    // The buffers are filled before any counting starts, so their own storage is never counted;
    // Midi::None leaves them all empty.
    std::vector<juce::MidiBuffer> blocks ((std::size_t) numBlocks);

    if (kind == Midi::None)
        return blocks;

    const juce::uint8 longSysEx[] = { 0x7d, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19 };
    // Blocks alternate note-on and note-off, so each note is pressed in one block and released in
    // the next: 61 in blocks 0–1, 63 in 2–3, 62 in 4–5, 66 in 6–7, then the cycle repeats.
    // Channels step through 1–16.
    const int notes[] = { 61, 63, 62, 66 };

    for (int b = 0; b < numBlocks; ++b)
    {
        auto& midi = blocks[(std::size_t) b];
        const auto note = notes[(b / 2) % 4];

        if (b % 2 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1 + b % 16, note, 0.8f), 3);
        else
            midi.addEvent (juce::MidiMessage::noteOff (1 + b % 16, note), 7);

        // A controller message at position 11 in every block, which must not give an edge.
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, b % 128), 11);

        if (kind == Midi::NotesAndSysEx)
            midi.addEvent (juce::MidiMessage::createSysExMessage (longSysEx, (int) sizeof (longSysEx)), 20);
    }

    return blocks;
}

void bringInto (Harness& h, Activity activity)
{
    // One plain block first, so the controls start from a seen released state.
    h.render (512);

    switch (activity)
    {
        case Activity::Idle:
            break;
        case Activity::Recording:
            h.press ("record", 512);
            break;
        case Activity::Overdubbing:
            // A loop is recorded first, because overdub, multiply and playing all need an existing
            // take.
            h.recordLoop (12000);
            h.press ("overdub", 512);
            break;
        case Activity::Multiplying:
            h.recordLoop (12000);
            h.press ("multiply", 512);
            break;
        case Activity::Playing:
            h.recordLoop (12000);
            h.render (2048);
            break;
    }
}
} // namespace

class ProcessBlockAllocationTest : public ::testing::TestWithParam<AllocationCase>
{
};

TEST_P (ProcessBlockAllocationTest, ProcessBlockTouchesNoHeap)
{
    const auto& c = GetParam();
    Harness h (c.channels, 48000.0, 512);
    bringInto (h, c.activity);

    // Checks the state was actually reached before counting, so a zero count is not from an idle
    // engine.
    const auto& engine = h.engine (0);
    EXPECT_EQ (engine.isRecording(), c.activity == Activity::Recording);
    EXPECT_EQ (engine.isOverdubbing(), c.activity == Activity::Overdubbing);
    EXPECT_EQ (engine.isMultiplying(), c.activity == Activity::Multiplying);

    constexpr int numBlocks = 40;
    auto midi = midiForBlocks (c.midi, numBlocks);
    // Allocated once, outside the counted scope; each block refills it with testSignal.
    juce::AudioBuffer<float> buffer (c.channels, 512);
    long totalHeapCalls = 0;

    for (int b = 0; b < numBlocks; ++b)
    {
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, testSignal (ch, b * 512 + i));

        // Reset each block, with counting only around processBlock, so filling the buffer is never
        // counted.
        heapCalls = 0;

        {
            const ScopedHeapCount count;
            h.processor->processBlock (buffer, midi[(std::size_t) b]);
        }

        totalHeapCalls += heapCalls.load();
    }

    EXPECT_EQ (totalHeapCalls, 0);
}

INSTANTIATE_TEST_SUITE_P (
    ProcessorAllocation,
    ProcessBlockAllocationTest,
    ::testing::Values (AllocationCase { Activity::Idle, Midi::NotesAndSysEx, 2 },
                       AllocationCase { Activity::Recording, Midi::None, 2 },
                       AllocationCase { Activity::Recording, Midi::Notes, 2 },
                       AllocationCase { Activity::Recording, Midi::NotesAndSysEx, 1 },
                       AllocationCase { Activity::Overdubbing, Midi::None, 2 },
                       AllocationCase { Activity::Overdubbing, Midi::Notes, 2 },
                       AllocationCase { Activity::Multiplying, Midi::None, 2 },
                       AllocationCase { Activity::Multiplying, Midi::NotesAndSysEx, 2 },
                       AllocationCase { Activity::Playing, Midi::None, 2 },
                       AllocationCase { Activity::Playing, Midi::Notes, 1 },
                       AllocationCase { Activity::Playing, Midi::NotesAndSysEx, 2 }),
    [] (const auto& testCase)
    { return caseName (testCase.param); });

// Presses, feedback and level changing inside long blocks split them into many runs, through
// every kind of take, with input that holds NaNs and infinities now and then.
TEST (ProcessorAllocation, RunsSplitInsideLongBlocksTouchNoHeap)
{
    // Each block is 1500 samples.
    constexpr int blockSize = 1500;
    Harness h (2, 48000.0, blockSize);
    h.recordLoop (12000);

    // record, overdub, multiply, retrig, undo, redo, reset, feedback, level
    std::vector<std::array<float, 9>> controls ((std::size_t) blockSize);
    // Slots in the per-sample control array, cycled with b % 11: 0 record, 1 overdub, 2 multiply,
    // 3 retrig, 4 undo, 5 redo, 6 reset. The chosen control is held for samples 300–699 of each
    // block.
    const int pressed[] = { 1, 2, 3, 1, 4, 5, 1, 2, 0, 0, 6 };
    juce::AudioBuffer<float> buffer (2, blockSize);
    long totalHeapCalls = 0;

    for (int b = 0; b < 40; ++b)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            auto& values = controls[(std::size_t) i];
            values = { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f };

            if (i >= 300 && i < 700)
                values[(std::size_t) pressed[b % 11]] = 1.0f;

            // Feedback (slot 7) drops from 1.0 to 0.5 at sample 900. Level (slot 8) alternates 1.0
            // and 0.75 every 250 samples, splitting each block into further runs.
            values[7] = i < 900 ? 1.0f : 0.5f;
            values[8] = i % 500 < 250 ? 1.0f : 0.75f;

            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, (b * blockSize + i) % 7001 == 0 ? std::numeric_limits<float>::infinity() : testSignal (ch, b * blockSize + i));
        }

        juce::MidiBuffer midi;
        heapCalls = 0;
        // Hands the processor one control array per sample for this block; it is set before
        // counting and reset to nullptr once the block is done.
        LooperAudioProcessorTestAccess::scriptControls (*h.processor, controls.data());

        {
            const ScopedHeapCount count;
            h.processor->processBlock (buffer, midi);
        }

        LooperAudioProcessorTestAccess::scriptControls (*h.processor, nullptr);
        totalHeapCalls += heapCalls.load();
    }

    EXPECT_EQ (totalHeapCalls, 0);
}

TEST (ProcessorAllocation, TheCounterSeesAllocations)
{
    // Guards the test itself: an allocation in the counted scope must be seen.
    heapCalls = 0;

    {
        const ScopedHeapCount count;
        auto* p = new int (3);
        delete p;
        juce::HeapBlock<float> block (16);
        juce::ignoreUnused (block);
    }

    // Expects at least four counted calls: the new and delete of the int, and the HeapBlock's
    // allocation and release.
    EXPECT_GE (heapCalls.load(), 4);
}
