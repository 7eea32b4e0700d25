#pragma once
// A reader-writer lock for a single-threaded engine: nothing ever waits, so finding the
// lock held means the engine re-entered itself. Acquisition reports that as a failure
// the caller turns into its failure result, instead of trapping.

#include <optional>
#include <utility>

namespace brenvik::engine {

class RwLock {
public:
    class Guard {
    public:
        Guard(Guard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)), write_(o.write_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (lock_ == nullptr) return;
            if (write_) {
                lock_->writer_ = false;
            } else {
                --lock_->readers_;
            }
        }

    private:
        friend class RwLock;
        Guard(RwLock* l, bool w) : lock_(l), write_(w) {}
        RwLock* lock_;
        bool write_;
    };

    std::optional<Guard> try_read() {
        if (writer_) return std::nullopt;
        ++readers_;
        return Guard(this, false);
    }
    std::optional<Guard> try_write() {
        if (writer_ || readers_ > 0) return std::nullopt;
        writer_ = true;
        return Guard(this, true);
    }

private:
    int readers_ = 0;
    bool writer_ = false;
};

}  // namespace brenvik::engine
