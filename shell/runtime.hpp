#pragma once
// The asynchronous runtime: one event loop and one worker thread per processor.
// Each connection lives on one loop, so its handlers never need a lock or a strand,
// and the loops share no scheduler queue.

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <vector>

namespace brenvik {

class Runtime {
public:
    // Throws std::system_error when a loop cannot be created.
    explicit Runtime(unsigned threads);
    // The first loop goes last: what the other loops still hold when they go (a request's
    // state, say) may own objects that live on the first, such as the upstream pool's.
    ~Runtime();

    boost::asio::io_context& main() { return *loops_.front(); }
    // The loop for the next connection (round robin).
    boost::asio::io_context& next() { return *loops_[next_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]; }
    unsigned size() const { return static_cast<unsigned>(loops_.size()); }

    // Runs every loop on its own thread (the calling thread runs the first) until stop().
    void run();
    void stop();

private:
    std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
    std::vector<std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>> guards_;
    std::atomic<unsigned> next_{0};
};

}  // namespace brenvik
