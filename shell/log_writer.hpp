#pragma once
// The log stream's writer: any thread queues whole lines, and one thread of the writer's
// own writes them in order, each whole, so lines never interleave and a slow reader of the
// stream never holds up the thread that logs. The writer lingers a moment after the first
// line and writes what has come by then at once: waking it for every line cost two thread
// switches a line where it shares a processor with the server's loop. The queue is bounded
// in bytes; a line that does not fit is dropped and counted, and the count goes out as a
// line of its own in the place of the lines it stands for.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace brenvik::log {

// Writes `text`, whole lines, to `fd` in as many writes as it takes; a failed write loses
// the line it was in, with one notice of the error on standard error, and the next line
// is tried on its own.
void write_lines(int fd, std::string_view text);

class LineWriter {
public:
    // The line that reports `dropped` lost lines; an empty string reports nothing.
    using DropReport = std::function<std::string(std::uint64_t dropped)>;

    // Writes to `fd`; a failed write is one notice on standard error per lost line.
    LineWriter(int fd, std::size_t max_queued_bytes, DropReport report);
    // Writes everything queued, then ends the thread: it waits as long as `fd` does.
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Never waits for the stream. False when the queue was full and the line was dropped;
    // after a drop, the queue counts as full until half of it is written. A line longer
    // than the whole bound is taken when nothing else is queued.
    bool push(std::string line);

    // Waits until every line taken so far is written (or reported dropped), or `limit`
    // passes. Returns how many taken lines are still unwritten.
    std::size_t flush(std::chrono::milliseconds limit);

private:
    struct Entry {
        std::string line;
        std::uint64_t dropped_before = 0;  // lines dropped since the entry before this one
    };

    void run();
    // Takes queued lines, up to a batch, into one text to write, each drop report in its
    // place; answers the number of lines taken.
    std::size_t take_batch(std::string& text);
    bool drained() const { return queue_.empty() && writing_ == 0 && dropped_ == 0; }

    const int fd_;
    const std::size_t max_queued_bytes_;
    const DropReport report_;

    std::mutex mutex_;  // held to push or pop, never across a write
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<Entry> queue_;
    std::size_t queued_bytes_ = 0;  // the queue's lines and the one being written
    std::uint64_t dropped_ = 0;     // since the last line taken
    std::size_t writing_ = 0;       // lines taken and not yet written
    std::size_t writing_bytes_ = 0;
    bool idle_ = false;             // the writer waits for a line and must be woken
    bool stopping_ = false;

    std::thread thread_;  // last: starts once the state above exists
};

}  // namespace brenvik::log
