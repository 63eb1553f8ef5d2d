#pragma once

#include <atomic>
#include <cstdint>

/** Counts the blocks whose samples have read the control parameters, so that another thread
    can tell when a value it wrote has been seen by block processing.

    The audio thread calls begin() before a block's first sample reads the controls and end()
    after its last. A thread that has written a value takes mark() afterwards; once
    seenSince() holds for that mark, a block that began after the write has read the controls
    through to its end, so the value was read at its first sample at the latest (if nothing
    wrote another in between). Lock-free on both sides.
*/
class ControlReadCounter
{
public:
    using Mark = std::uint32_t;

    /** Any thread, after writing a value. */
    Mark mark() const noexcept { return begun.load(); }

    /** Any thread: true once a block that began after the mark was taken has ended. */
    bool seenSince (Mark m) const noexcept
    {
        return static_cast<std::int32_t> (ended.load() - m) > 0;
    }

    /** Audio thread, before the first sample reads the controls. */
    void begin() noexcept
    {
        begun.fetch_add (1);

        // Orders the reads that follow after the count: a writer whose mark() read the count
        // from before this block had written its value before the block's first read.
        std::atomic_thread_fence (std::memory_order_seq_cst);
    }

    /** Audio thread, after the last sample has read the controls. */
    void end() noexcept { ended.fetch_add (1); }

private:
    std::atomic<Mark> begun { 0 };
    std::atomic<Mark> ended { 0 };
};
