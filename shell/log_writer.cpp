#include "shell/log_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace brenvik::log {

namespace {
// How long the writer waits after a first line for others to write with it, and the most
// it writes at once.
constexpr auto LINGER = std::chrono::milliseconds(1);
constexpr std::size_t BATCH_BYTES = 64 << 10;
}  // namespace

void write_lines(int fd, std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::string notice = "failed to write log line to standard output: ";
            notice += std::strerror(errno);
            notice += '\n';
            [[maybe_unused]] auto r = ::write(STDERR_FILENO, notice.data(), notice.size());
            // The line is lost; the next one gets a write of its own.
            at = text.find('\n', at);
            if (at == std::string_view::npos) return;
            ++at;
            continue;
        }
        at += static_cast<std::size_t>(n);
    }
}

LineWriter::LineWriter(int fd, std::size_t max_queued_bytes, DropReport report)
    : fd_(fd), max_queued_bytes_(max_queued_bytes), report_(std::move(report)), thread_([this] { run(); }) {}

LineWriter::~LineWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

bool LineWriter::push(std::string line) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        // After a drop, lines wait for half the queue to be written, so that a run of
        // dropped lines gets one report instead of a report between every two lines.
        const std::size_t limit = dropped_ == 0 ? max_queued_bytes_ : max_queued_bytes_ / 2;
        if (queued_bytes_ != 0 && queued_bytes_ + line.size() > limit) {
            // The writer is busy with what is queued, so it will see the count.
            ++dropped_;
            return false;
        }
        queued_bytes_ += line.size();
        queue_.push_back({std::move(line), std::exchange(dropped_, 0)});
        wake = std::exchange(idle_, false);
    }
    if (wake) wake_.notify_one();
    return true;
}

std::size_t LineWriter::flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    drained_.wait_for(lock, limit, [this] { return drained(); });
    return queue_.size() + writing_;
}

std::size_t LineWriter::take_batch(std::string& text) {
    std::size_t lines = 0;
    while (!queue_.empty() && (lines == 0 || text.size() + queue_.front().line.size() <= BATCH_BYTES)) {
        Entry& entry = queue_.front();
        if (entry.dropped_before != 0) text += report_(entry.dropped_before);
        text += entry.line;
        writing_bytes_ += entry.line.size();
        queue_.pop_front();
        ++lines;
    }
    // Lines dropped after the last one queued, and none queued since: reported once the
    // lines before them are written, when no more can be dropped until a line is queued,
    // so that a run of drops gets one report.
    if (lines == 0 && dropped_ != 0) text += report_(std::exchange(dropped_, 0));
    return lines;
}

void LineWriter::run() {
    std::unique_lock lock(mutex_);
    std::string text;
    for (;;) {
        if (queue_.empty() && dropped_ == 0) {
            if (stopping_) return;  // everything written
            idle_ = true;
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty() || dropped_ != 0; });
            idle_ = false;
            // Unwoken, the lines of the next moment queue up behind this one.
            if (!stopping_) wake_.wait_for(lock, LINGER, [this] { return stopping_; });
        }
        text.clear();
        writing_ = take_batch(text);
        lock.unlock();

        // A pipe may take the text in several writes; with this thread the only writer,
        // nothing comes between them.
        write_lines(fd_, text);

        lock.lock();
        queued_bytes_ -= writing_bytes_;
        writing_bytes_ = 0;
        writing_ = 0;
        if (drained()) drained_.notify_all();
    }
}

}  // namespace brenvik::log
