#pragma once
// An event loop run by threads of its own, as the server's loops are, for tests that hand
// the upstream pool an executor while their own thread waits on the calls.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>
#include <vector>

namespace brenvik::test_support {

class LoopThreads {
public:
    explicit LoopThreads(unsigned count = 1) {
        for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    LoopThreads(const LoopThreads&) = delete;
    LoopThreads& operator=(const LoopThreads&) = delete;
    ~LoopThreads() {
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
    std::vector<std::thread> threads_;
};

}  // namespace brenvik::test_support
