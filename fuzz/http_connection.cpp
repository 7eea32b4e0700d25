// Raw bytes into the connection loop over an in-memory stream: requests, pipelining,
// chunked framing, trailers and limits. Properties: every request handed on took no more
// bytes than the limits allow; nothing is handed on after a request whose framing ends
// the connection (an HTTP/1.0 request with a Transfer-Encoding, or one that asked to
// close); every request handed on is answered; the loop ends and closes the stream.
//
// The first input byte sets how many bytes one read delivers (1 to 32), so requests
// arrive split at every place; the rest is what the peer sends.

#include "fuzz/fuzz_check.hpp"
#include "shell/http/connection_loop.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>

namespace {

namespace asio = boost::asio;
using namespace brenvik::http;

// Small limits, so that inputs of a few hundred bytes reach them.
constexpr ConnectionLimits LIMITS{.header_bytes = 128, .body_bytes = 64};
constexpr std::size_t MAX_READ_BYTES = 32;

class MemoryIo {
public:
    MemoryIo(std::string_view input, std::size_t read_bytes) : input_(input), read_bytes_(read_bytes) {}

    void expires_after(std::chrono::seconds) {}

    asio::awaitable<std::pair<boost::system::error_code, std::size_t>> read_some(asio::mutable_buffer into) {
        FUZZ_CHECK(!closed_);
        if (delivered_ == input_.size()) co_return std::pair{boost::system::error_code(asio::error::eof), 0};
        const std::size_t n = std::min({into.size(), read_bytes_, input_.size() - delivered_});
        std::memcpy(into.data(), input_.data() + delivered_, n);
        delivered_ += n;
        co_return std::pair{boost::system::error_code{}, n};
    }

    asio::awaitable<boost::system::error_code> write(const std::array<asio::const_buffer, 2>& buffers,
                                                     std::chrono::seconds) {
        FUZZ_CHECK(!closed_);
        FUZZ_CHECK(!refused_);  // a refusal is the last answer
        const auto* head = static_cast<const char*>(buffers[0].data());
        const std::string_view status(head, std::min<std::size_t>(buffers[0].size(), 12));
        if (status == "HTTP/1.1 200" || status == "HTTP/1.0 200") {
            ++answers_;
        } else {
            FUZZ_CHECK(status == "HTTP/1.1 400" || status == "HTTP/1.1 413" || status == "HTTP/1.1 431");
            refused_ = true;
        }
        co_return boost::system::error_code{};
    }

    // A peer that has sent everything has shut down its side: it counts as gone.
    asio::awaitable<bool> client_gone() {
        if (delivered_ == input_.size()) co_return true;
        asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
        co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return false;
    }

    void close() { closed_ = true; }

    std::size_t delivered() const { return delivered_; }
    std::size_t answers() const { return answers_; }
    bool refused() const { return refused_; }
    bool closed() const { return closed_; }

private:
    std::string_view input_;
    std::size_t read_bytes_;
    std::size_t delivered_ = 0;
    std::size_t answers_ = 0;  // to requests handed on
    bool refused_ = false;
    bool closed_ = false;
};

// Answers every request at once; "/wait" targets are raced against the peer leaving.
class CheckingService final : public Service {
public:
    explicit CheckingService(const MemoryIo& io) : io_(io) {}

    asio::awaitable<Response> handle(const Request& request) const override {
        FUZZ_CHECK(!ended_);
        // One request's bytes, plus what the read that completed it brought of the next.
        const std::size_t read_since = io_.delivered() - delivered_at_last_;
        FUZZ_CHECK(read_since <= LIMITS.header_bytes + LIMITS.body_bytes + MAX_READ_BYTES);
        delivered_at_last_ = io_.delivered();
        ended_ = !request.keep_alive() ||
                 (request.version() < 11 && request.count(boost::beast::http::field::transfer_encoding) > 0);
        ++handled_;
        co_return text_response(boost::beast::http::status::ok, "text/plain", "ok");
    }

    bool may_wait(const Request& request) const override { return request.target().starts_with("/wait"); }

    std::size_t handled() const { return handled_; }

private:
    const MemoryIo& io_;
    mutable std::size_t delivered_at_last_ = 0;
    mutable bool ended_ = false;
    mutable std::size_t handled_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size == 0) return 0;
    MemoryIo io(brenvik::fuzz::as_text(data + 1, size - 1), 1 + data[0] % MAX_READ_BYTES);
    CheckingService service(io);
    asio::io_context context;
    bool ended = false;
    asio::co_spawn(context, run_connection(io, service, LIMITS), [&](std::exception_ptr e) { ended = !e; });
    context.run();
    FUZZ_CHECK(ended);
    FUZZ_CHECK(io.closed());
    // Each request handed on is answered, but for the last one when its peer left.
    FUZZ_CHECK(io.answers() == service.handled() || io.answers() + 1 == service.handled());
    return 0;
}
