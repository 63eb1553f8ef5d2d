/*
 * Checks that the plug-in's state extension round-trips every parameter and rejects broken
 * streams. ReadStream and WriteStream implement the CLAP stream callbacks over in-memory vectors
 * and can hand out few bytes per call or fail on demand. The helpers move every parameter off its
 * default on a source instance and save it. Tests then load the bytes into a second instance and
 * compare values in host order. The last test pads the saved text with a four-megabyte comment and
 * counts heap allocations during the load.
 */
#include "ClapTestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace clap_test;

namespace
{
/** A host stream that reads from memory, at most maxPerRead bytes per call, and fails with -1
    once failAfter bytes have been handed out. With readSizeCycle set, the reads hand out at
    most 1, 2 ... readSizeCycle bytes in turn instead. */
struct ReadStream
{
    // The bytes handed out in order; position is the index of the next one.
    std::vector<uint8_t> data;
    // reads counts calls only for the readSizeCycle rotation.
    size_t maxPerRead = SIZE_MAX, failAfter = SIZE_MAX, position = 0, readSizeCycle = 0, reads = 0;
    // The size the plug-in asked for on each call, failing calls included.
    std::vector<uint64_t> requests;

    clap_istream_t stream { this, [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t
                            {
                                // ctx is the owning ReadStream, so the struct must stay put while
                                // the stream is in use.
                                auto& self = *static_cast<ReadStream*> (s->ctx);
                                self.requests.push_back (size);

                                // Once failAfter bytes are out, every later call fails, even when
                                // no data is left.
                                if (self.position >= self.failAfter)
                                    return -1;

                                // With readSizeCycle 7 the limits run 1, 2 ... 7, then 1 again,
                                // because reads is bumped after the modulo.
                                const auto limit = self.readSizeCycle > 0 ? self.reads++ % self.readSizeCycle + 1 : self.maxPerRead;
                                // The smallest of the request, the limit, the bytes left and the
                                // bytes before failAfter. With 10 bytes, position 8 and a request
                                // of 4096, n is 2; at the end n is 0 and the call returns 0.
                                const auto n = std::min ({ (size_t) size, limit, self.data.size() - self.position, self.failAfter - self.position });
                                // An empty vector's data() may be null, which memcpy must not get.
                                if (n > 0)
                                    std::memcpy (buffer, self.data.data() + self.position, n);
                                self.position += n;
                                return (int64_t) n;
                            } };
};

/** A host stream that writes to memory, at most maxPerWrite bytes per call, or fails with -1. */
struct WriteStream
{
    std::vector<uint8_t> data;
    size_t maxPerWrite = SIZE_MAX;
    bool fail = false;

    clap_ostream_t stream { this, [] (const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t
                            {
                                // ctx is the owning WriteStream, set by the brace initialiser to
                                // this.
                                auto& self = *static_cast<WriteStream*> (s->ctx);

                                if (self.fail)
                                    return -1;

                                // With maxPerWrite 0 every call returns 0, so a writer that loops
                                // until done makes no progress.
                                const auto n = std::min ((size_t) size, self.maxPerWrite);
                                const auto* bytes = static_cast<const uint8_t*> (buffer);
                                self.data.insert (self.data.end(), bytes, bytes + n);
                                return (int64_t) n;
                            } };
};

/** Every parameter's value, in host order. */
std::vector<double> valuesOf (const Instance& instance)
{
    std::vector<double> values;

    // The plug-in's count and info order decide the order of the returned values.
    for (uint32_t i = 0; i < instance.params->count (instance.plugin); ++i)
    {
        clap_param_info_t info {};
        instance.params->get_info (instance.plugin, i, &info);
        values.push_back (instance.paramValue (info.id));
    }

    return values;
}

/** Moves every parameter away from its default, through a flush as a host would. */
void changeEveryParameter (Instance& instance)
{
    EventList events;
    // Each value is picked to differ from the parameter's default, which the round-trip test
    // checks before relying on it.
    const std::pair<const char*, double> changes[] = { { "Feedback", 0.25 }, { "Level", 0.5 }, { "Mute", 1.0 }, { "Push Mode", 1.0 }, { "Mix Mode", 2.0 }, { "Undo", 0.75 } };

    for (const auto& [name, value] : changes)
        events.paramValue (0, instance.paramId (name), value);

    // The events reach the plug-in through the params flush entry point, with no output list.
    instance.params->flush (instance.plugin, events.get(), nullptr);
}

std::vector<uint8_t> savedState (Instance& instance)
{
    WriteStream out;
    // EXPECT rather than ASSERT, because an ASSERT cannot return from a function with a value.
    EXPECT_TRUE (instance.state->save (instance.plugin, &out.stream));
    return out.data;
}

class ClapStateRoundTrip : public testing::TestWithParam<size_t>
{
};
} // namespace

//==============================================================================
TEST_P (ClapStateRoundTrip, BringsBackEveryParameterWhateverTheStreamHandsOutPerRead)
{
    TestHost host;
    Instance source (host), target (host);
    ASSERT_NE (source.state, nullptr);

    changeEveryParameter (source);
    const auto expected = valuesOf (source);
    // Without this the round trip could pass with a load that changes nothing.
    ASSERT_NE (expected, valuesOf (target));

    ReadStream in;
    in.data = savedState (source);
    in.maxPerRead = GetParam();

    // The first four bytes are the magic and must be present before they are compared.
    ASSERT_GE (in.data.size(), 4u);
    EXPECT_EQ (std::string (in.data.begin(), in.data.begin() + 4), "VC2!");

    // Snapshot so that only rescans caused by the load count.
    const auto rescansBefore = host.rescans.load();
    ASSERT_TRUE (target.state->load (target.plugin, &in.stream));

    EXPECT_EQ (valuesOf (target), expected);
    EXPECT_EQ (in.position, in.data.size()) << "the stream is read to its end";
    // The plug-in is expected to ask for 4096 bytes on every call, however little each read
    // returns.
    EXPECT_TRUE (std::all_of (in.requests.begin(), in.requests.end(), [] (auto size)
                              { return size == 4096; }));
    EXPECT_GT (host.rescans.load(), rescansBefore) << "the host is told to reread the values";
}

// Runs once with whole 4096-byte reads and once with one byte per read.
INSTANTIATE_TEST_SUITE_P (ReadSizes, ClapStateRoundTrip, testing::Values (4096u, 1u), [] (const auto& info)
                          { return "UpTo" + std::to_string (info.param) + "BytesPerRead"; });

TEST (ClapState, AFailingOrEmptyStreamFailsAndChangesNothing)
{
    TestHost host;
    Instance source (host), target (host);
    ASSERT_NE (source.state, nullptr);

    changeEveryParameter (source);
    const auto saved = savedState (source);
    const auto before = valuesOf (target);

    struct Case
    {
        const char* what;
        std::vector<uint8_t> data;
        size_t failAfter;
    };

    // In the last case every byte arrives, but the next read gets -1 instead of 0. The load must
    // still fail.
    for (const auto& c : { Case { "empty stream", {}, SIZE_MAX },
                           Case { "read error at once", saved, 0 },
                           Case { "read error after some bytes", saved, saved.size() / 2 },
                           Case { "read error after every byte", saved, saved.size() } })
    {
        SCOPED_TRACE (c.what);
        ReadStream in;
        in.data = c.data;
        in.failAfter = c.failAfter;

        EXPECT_FALSE (target.state->load (target.plugin, &in.stream));
        // A failed load must leave the target's values untouched.
        EXPECT_EQ (valuesOf (target), before);
    }
}

TEST (ClapState, SaveSucceedsOnlyWhenEveryByteIsWritten)
{
    TestHost host;
    Instance instance (host);
    ASSERT_NE (instance.state, nullptr);

    const auto whole = savedState (instance);
    ASSERT_FALSE (whole.empty());

    WriteStream trickle;
    trickle.maxPerWrite = 1;
    // One byte per write forces the plug-in to keep writing until the whole state is out.
    EXPECT_TRUE (instance.state->save (instance.plugin, &trickle.stream));
    EXPECT_EQ (trickle.data, whole);

    WriteStream broken;
    broken.fail = true;
    EXPECT_FALSE (instance.state->save (instance.plugin, &broken.stream));

    WriteStream stalled;
    stalled.maxPerWrite = 0;
    // A stream that accepts nothing must make save fail.
    EXPECT_FALSE (instance.state->save (instance.plugin, &stalled.stream));
}

TEST (ClapState, LoadsAStateOfSeveralMegabytesHandedOverAFewBytesAtATime)
{
    TestHost host;
    Instance source (host), target (host);
    ASSERT_NE (source.state, nullptr);

    changeEveryParameter (source);
    const auto expected = valuesOf (source);

    // The saved state with a comment of four megabytes inside its text, which the reader skips.
    auto saved = savedState (source);
    ASSERT_GE (saved.size(), 9u);
    const std::string declarationEnd = "?>";
    // Index just past the first "?>". When none is found, search returns end and at becomes size +
    // 2, which the next assertion rejects.
    const auto at = std::search (saved.begin(), saved.end(), declarationEnd.begin(), declarationEnd.end()) - saved.begin() + 2;
    ASSERT_LT ((size_t) at, saved.size());

    // 4 << 20 is 4194304 filler characters.
    const auto comment = "<!--" + std::string (4 << 20, 'c') + "-->";
    saved.insert (saved.begin() + at, comment.begin(), comment.end());

    const auto textLength = (uint32_t) (saved.size() - 9); // after the magic and the length, before the final 0
    // Rewrites bytes 4 to 7 with the new length, least significant byte first. A length of
    // 0x00400123 becomes 0x23, 0x01, 0x40, 0x00.
    for (int i = 0; i < 4; ++i)
        saved[4 + (size_t) i] = (uint8_t) (textLength >> (8 * i));

    ReadStream in;
    in.data = saved;
    // Reads then average four bytes, so over a million calls are needed.
    in.readSizeCycle = 7;

    bool loaded = false;
    int allocations = 0;

    {
        // The watch's scope ends before the assertions, so only the load's allocations on this
        // thread are counted.
        const AllocationWatch watch;
        loaded = target.state->load (target.plugin, &in.stream);
        allocations = AllocationWatch::count();
    }

    ASSERT_TRUE (loaded);
    EXPECT_EQ (in.position, in.data.size());
    EXPECT_EQ (valuesOf (target), expected);

    // Growing the buffer by each read would take over a million allocations here. (A sanitizer
    // build counts none: its runtime owns the allocator.)
    EXPECT_LT (allocations, 2000);
}
