/*
 * Owns the event loops: work guards keep idle loops running, and run() returns once stop() has
 * ended every loop.
 */
#include "shell/runtime.hpp"

#include <thread>

namespace brenvik {

Runtime::Runtime(unsigned threads) {
    for (unsigned i = 0; i < std::max(1u, threads); ++i) {
        loops_.push_back(std::make_unique<boost::asio::io_context>(1));
        guards_.push_back(std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
            loops_.back()->get_executor()));
    }
}

Runtime::~Runtime() {
    // Each guard holds an executor of a loop, so the guards go before the loops.
    guards_.clear();
    while (!loops_.empty()) loops_.pop_back();
}

void Runtime::run() {
    std::vector<std::thread> workers;
    for (std::size_t i = 1; i < loops_.size(); ++i) workers.emplace_back([this, i] { loops_[i]->run(); });
    loops_.front()->run();
    for (auto& w : workers) w.join();
}

void Runtime::stop() {
    for (auto& l : loops_) l->stop();
}

}  // namespace brenvik
