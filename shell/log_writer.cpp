#include "shell/log_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace brenvik::log {

void write_line(int fd, std::string_view line) {
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::string notice = "failed to write log line to standard output: ";
            notice += std::strerror(errno);
            notice += '\n';
            [[maybe_unused]] auto r = ::write(STDERR_FILENO, notice.data(), notice.size());
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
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
    }
    wake_.notify_one();
    return true;
}

std::size_t LineWriter::flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    drained_.wait_for(lock, limit, [this] { return drained(); });
    return queue_.size() + (writing_ ? 1 : 0);
}

void LineWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty() || dropped_ != 0; });
        if (queue_.empty() && dropped_ == 0) return;  // stopping with everything written

        Entry entry;
        if (!queue_.empty()) {
            entry = std::move(queue_.front());
            queue_.pop_front();
        } else {
            // Lines dropped after the last one taken, and none taken since.
            entry.dropped_before = std::exchange(dropped_, 0);
        }
        writing_ = true;
        lock.unlock();

        if (entry.dropped_before != 0) {
            if (std::string report = report_(entry.dropped_before); !report.empty()) write_line(fd_, report);
        }
        // A pipe may take a long line in several writes; with this thread the only
        // writer, nothing comes between them.
        write_line(fd_, entry.line);

        lock.lock();
        writing_ = false;
        queued_bytes_ -= entry.line.size();
        if (drained()) drained_.notify_all();
    }
}

}  // namespace brenvik::log
