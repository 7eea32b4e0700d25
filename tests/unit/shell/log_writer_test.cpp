#include "shell/log_writer.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace brenvik::log {
namespace {

using namespace std::chrono_literals;

// A pipe whose write end the writer takes; the test reads the other end when it chooses.
struct Pipe {
    std::array<int, 2> fds{-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fds.data()), 0); }
    ~Pipe() {
        for (int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    int read_end() const { return fds[0]; }
    int write_end() const { return fds[1]; }
    void close_write() {
        ::close(fds[1]);
        fds[1] = -1;
    }
};

// Reads a descriptor to its end on a thread of its own, `chunk` bytes at a time with
// `pause` between reads. Its end comes when the write end is closed, so a test must not
// return between starting a reader and closing the write end (EXPECT, not ASSERT).
class PipeReader {
public:
    PipeReader(int fd, std::size_t chunk, std::chrono::microseconds pause)
        : thread_([this, fd, chunk, pause] {
              std::string buf(chunk, '\0');
              for (;;) {
                  ssize_t n = ::read(fd, buf.data(), buf.size());
                  if (n <= 0) return;
                  text_.append(buf.data(), static_cast<std::size_t>(n));
                  std::this_thread::sleep_for(pause);
              }
          }) {}
    ~PipeReader() {
        if (thread_.joinable()) thread_.join();
    }
    // Waits for the end of the stream: the write end must be closed.
    std::vector<std::string> lines() {
        thread_.join();
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t nl; (nl = text_.find('\n', start)) != std::string::npos; start = nl + 1) {
            out.push_back(text_.substr(start, nl - start));
        }
        EXPECT_EQ(start, text_.size()) << "the stream ends inside a line";
        return out;
    }

private:
    std::string text_;
    std::thread thread_;
};

std::string numbered(std::size_t n, std::size_t size) {
    std::string line = "line " + std::to_string(n) + " ";
    line.append(size - line.size() - 1, static_cast<char>('a' + n % 26));
    return line + '\n';
}

const LineWriter::DropReport NO_REPORT = [](std::uint64_t) { return std::string(); };

// Lines far longer than a pipe writes atomically, from several threads at once, through a
// reader that takes a few KiB at a time: each line arrives whole, each thread's in its order.
TEST(LogWriter, ConcurrentLongLinesArriveWholeAndInOrder) {
    constexpr std::size_t THREADS = 4, LINES = 40, SIZE = 20000;
    Pipe pipe;
    PipeReader reader(pipe.read_end(), 4096, 100us);
    {
        LineWriter writer(pipe.write_end(), 64 << 20, NO_REPORT);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < THREADS; ++t) {
            threads.emplace_back([&writer, t] {
                for (std::size_t i = 0; i < LINES; ++i) EXPECT_TRUE(writer.push(numbered(t * LINES + i, SIZE)));
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(writer.flush(10s), 0u);
    }
    pipe.close_write();

    std::vector<std::size_t> next(THREADS, 0);
    const auto lines = reader.lines();
    ASSERT_EQ(lines.size(), THREADS * LINES);
    for (const auto& line : lines) {
        std::size_t n = THREADS * LINES;
        if (line.starts_with("line ")) std::from_chars(line.data() + 5, line.data() + line.size(), n);
        ASSERT_TRUE(n < THREADS * LINES && line + '\n' == numbered(n, SIZE)) << "broken: " << line.substr(0, 40);
        EXPECT_EQ(n % LINES, next[n / LINES]++) << "out of order: " << line.substr(0, 40);
    }
}

// With the stream unread, pushes go on without waiting and the queue overflows; then the
// reader comes back and lines fit again. Every line taken is written, and each run of
// dropped lines is one report in its place: before the next line taken, or last.
TEST(LogWriter, DroppedLinesAreReportedInTheirPlace) {
    constexpr std::size_t BOUND = 16 << 10, LINES = 3000, SIZE = 200;
    Pipe pipe;
    auto report = [](std::uint64_t n) { return "dropped " + std::to_string(n) + "\n"; };
    LineWriter writer(pipe.write_end(), BOUND, report);

    std::vector<std::string> expected;
    std::uint64_t dropped = 0;        // since the last line taken
    std::uint64_t dropped_total = 0;
    auto push = [&](const std::string& line) {
        if (!writer.push(line)) {
            ++dropped;
            ++dropped_total;
            return;
        }
        if (dropped != 0) expected.push_back("dropped " + std::to_string(std::exchange(dropped, 0)));
        expected.push_back(line.substr(0, line.size() - 1));
    };
    // Longer than the whole bound, and taken because nothing else is queued.
    EXPECT_TRUE(writer.push(numbered(0, 2 * BOUND)));
    expected.push_back(numbered(0, 2 * BOUND).substr(0, 2 * BOUND - 1));
    for (std::size_t i = 1; i < LINES / 2; ++i) push(numbered(i, SIZE));
    EXPECT_NE(dropped_total, 0u);

    // Slower than the pushes, so that the queue fills again and again.
    PipeReader reader(pipe.read_end(), 256, 100us);
    for (std::size_t i = LINES / 2; i < LINES; ++i) {
        push(numbered(i, SIZE));
        std::this_thread::sleep_for(20us);
    }
    if (dropped != 0) expected.push_back("dropped " + std::to_string(dropped));

    EXPECT_EQ(writer.flush(10s), 0u);
    pipe.close_write();
    EXPECT_EQ(reader.lines(), expected);
    // The report that ends the first run stands between lines.
    EXPECT_NE(std::find_if(expected.begin(), expected.end() - 1, [](auto& l) { return l.starts_with("dropped"); }),
              expected.end() - 1);
}

// A process that ends flushes its log; a reader that never reads must not hold it.
TEST(LogWriter, FlushGivesUpOnAReaderThatNeverReads) {
    constexpr std::size_t LINES = 300, SIZE = 1000;  // more than any pipe buffers
    Pipe pipe;
    LineWriter writer(pipe.write_end(), 1 << 20, NO_REPORT);
    for (std::size_t i = 0; i < LINES; ++i) EXPECT_TRUE(writer.push(numbered(i, SIZE)));

    const auto start = std::chrono::steady_clock::now();
    const std::size_t left = writer.flush(200ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GT(left, 0u);
    EXPECT_LT(left, LINES);  // the pipe took some
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 5s);

    // Read at last: the rest goes out, and the writer can end.
    PipeReader reader(pipe.read_end(), 65536, 0us);
    EXPECT_EQ(writer.flush(10s), 0u);
    pipe.close_write();
    EXPECT_EQ(reader.lines().size(), LINES);
}

}  // namespace
}  // namespace brenvik::log
