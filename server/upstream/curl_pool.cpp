#include "server/upstream/curl_pool.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace brenvik {

namespace {
constexpr auto MAX_HOST_CONNECTIONS = static_cast<long>(PoolShares::TOTAL);
// A length an upstream declares and never sends holds no more than this in advance.
constexpr std::uint64_t MAX_RESERVE_BYTES = 8U << 20;
// More kept handles than connections would only wait for a burst that cannot run at once.
constexpr std::size_t MAX_SPARE_HANDLES = PoolShares::TOTAL;

enum Direction : std::uint8_t { Read, Write };
constexpr std::array<int, 2> POLL_BIT{CURL_POLL_IN, CURL_POLL_OUT};
constexpr std::array<int, 2> SELECT_BIT{CURL_CSELECT_IN, CURL_CSELECT_OUT};
constexpr std::array<boost::asio::posix::descriptor_base::wait_type, 2> WAIT{
    boost::asio::posix::descriptor_base::wait_read, boost::asio::posix::descriptor_base::wait_write};
}  // namespace

// A socket of curl's registered with the event loop. The descriptor never owns it: curl
// closes its sockets, and the pool releases the descriptor first.
struct CurlPool::Watch {
    Watch(const boost::asio::strand<boost::asio::any_io_executor>& strand, curl_socket_t s, bool connection)
        : descriptor(strand), socket(s), kept(connection) {}
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    // A wait still pending may hold the watch past forget(): its socket must stay curl's.
    ~Watch() {
        if (descriptor.is_open()) descriptor.release();
    }
    boost::asio::posix::stream_descriptor descriptor;
    curl_socket_t socket;
    // A connection's socket stays registered between transfers: registering it anew for
    // each would cost three system calls per call. curl closes it through on_close.
    bool kept;
    int wanted = 0;                    // CURL_POLL_IN and/or CURL_POLL_OUT
    std::array<bool, 2> waiting{};     // a wait per direction is pending
    bool open = true;                  // false once curl is done with the socket
};

Transfer::Transfer(std::size_t body_cap, std::size_t error_body_cap, Lane lane)
    : body_cap_(body_cap), error_body_cap_(error_body_cap), lane_(lane) {}

Transfer::~Transfer() {
    if (easy_) curl_easy_cleanup(easy_);
    if (headers_) curl_slist_free_all(headers_);
}

void Transfer::add_header(const std::string& line) { headers_ = curl_slist_append(headers_, line.c_str()); }

void Transfer::set_timeouts(long connect_ms, long request_ms) {
    connect_timeout_ms_ = connect_ms;
    request_timeout_ms_ = request_ms;
}

void Transfer::set_post_body(std::string body) {
    post_ = true;
    post_body_ = std::move(body);
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t bytes = size * n;
    BodyBudget& budget = *t->budget_;
    if (t->ticket_ != budget.oldest_ticket && budget.held + bytes > budget.limit) {
        // curl keeps these bytes and offers them again once the pool resumes the transfer.
        t->paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    const std::size_t taken = t->keep_body(data, bytes);
    // Bytes received, not capacity: pages of a reserve that no byte has reached yet are
    // not the process's memory.
    const std::size_t held = t->outcome_.body.size();
    budget.held += held - t->held_bytes_;
    budget.peak = std::max(budget.peak, budget.held);
    t->held_bytes_ = held;
    return taken;
}

std::size_t Transfer::keep_body(const char* data, std::size_t bytes) {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        std::size_t room = error_body_cap_ - std::min(error_body_cap_, outcome_.body.size());
        std::size_t keep = std::min(room, bytes);
        outcome_.body.append(data, keep);
        outcome_.body_dropped += bytes - keep;
        return bytes;
    }
    if (outcome_.body.size() + bytes > body_cap_) {
        outcome_.body_over_cap = true;
        return 0;  // anything short of `bytes` makes curl fail the transfer
    }
    if (outcome_.body.empty()) {
        // A declared length within the cap is reserved at once, so the body is written
        // once, straight from curl's receive buffer, and never moved as the string grows.
        curl_off_t declared = -1;
        curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        if (declared > 0 && static_cast<std::uint64_t>(declared) <= body_cap_) {
            outcome_.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(declared, MAX_RESERVE_BYTES)));
        }
    }
    outcome_.body.append(data, bytes);
    return bytes;
}

TransferOutcome Transfer::finish(CURLcode code) {
    outcome_.code = code;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &outcome_.status);
    if (code != CURLE_OK) {
        outcome_.error = error_buffer_[0] != '\0' ? std::string(error_buffer_) : curl_easy_strerror(code);
        if (outcome_.body_over_cap) outcome_.error = "response body larger than the limit";
    }
    return std::move(outcome_);
}

CurlPool::CurlPool(boost::asio::any_io_executor executor, std::size_t body_budget_bytes, HandleSetup setup)
    : strand_(boost::asio::make_strand(std::move(executor))),
      timer_(strand_),
      setup_(std::move(setup)),
      budget_{.limit = body_budget_bytes} {}

Result<std::shared_ptr<CurlPool>, std::string> CurlPool::create(boost::asio::any_io_executor executor,
                                                                std::size_t body_budget_bytes, HandleSetup setup) {
    return std::shared_ptr<CurlPool>(new CurlPool(std::move(executor), body_budget_bytes, std::move(setup)));
}

const std::string& CurlPool::ensure_started() {
    std::call_once(started_, [this] {
        static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);  // once per process
        if (global != CURLE_OK) {
            start_error_ = curl_easy_strerror(global);
            return;
        }
        multi_ = curl_multi_init();
        if (!multi_) {
            start_error_ = "curl_multi_init failed";
            return;
        }
        // A burst of browser requests queues in the pool instead of opening a connection
        // each: the upstream sees at most this many at once, and idle ones stay open for
        // reuse.
        curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, MAX_HOST_CONNECTIONS);
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, MAX_HOST_CONNECTIONS);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlPool::on_socket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlPool::on_timer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    });
    return start_error_;
}

CurlPool::~CurlPool() {
    if (multi_) {
        // Nothing may be scheduled on the event loop from here on.
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, static_cast<curl_multi_timer_callback>(nullptr));
        for (auto& [easy, t] : running_) {
            curl_multi_remove_handle(multi_, easy);
            curl_easy_cleanup(std::exchange(t->easy_, nullptr));
        }
        // Out of the event loop before curl closes the idle connections' sockets.
        while (!watches_.empty()) forget(watches_.begin()->first);
        curl_multi_cleanup(multi_);
    }
    for (CURL* easy : spare_handles_) curl_easy_cleanup(easy);
}

void CurlPool::submit(std::unique_ptr<Transfer> transfer) {
    transfer->submitted_ = std::chrono::steady_clock::now();
    boost::asio::post(strand_, [pool = weak_from_this(), t = std::move(transfer)]() mutable {
        auto self = pool.lock();
        if (!self) return;
        t->budget_ = &self->budget_;
        t->ticket_ = self->next_ticket_++;
        self->waiting_[static_cast<std::size_t>(t->lane_)].push_back(std::move(t));
        self->start_waiting();
    });
}

void CurlPool::cancel_abandoned() {
    boost::asio::post(strand_, [pool = weak_from_this()] {
        if (auto self = pool.lock()) self->drop_abandoned();
    });
}

curl_socket_t CurlPool::on_open(void* pool, curlsocktype, curl_sockaddr* address) {
    auto& self = *static_cast<CurlPool*>(pool);
    if (self.steps_ && !self.steps_->pass(NetworkSteps::Step::Connect)) return CURL_SOCKET_BAD;
    const curl_socket_t socket = ::socket(address->family, address->socktype, address->protocol);
    if (socket != CURL_SOCKET_BAD) {
        self.forget(socket);
        self.watches_.emplace(socket, std::make_shared<Watch>(self.strand_, socket, true));
    }
    return socket;
}

int CurlPool::on_socket(CURL*, curl_socket_t socket, int what, void* pool, void*) {
    auto& self = *static_cast<CurlPool*>(pool);
    auto it = self.watches_.find(socket);
    if (what == CURL_POLL_REMOVE) {
        if (it == self.watches_.end()) return 0;
        if (!it->second->kept) {
            self.forget(socket);
            return 0;
        }
        it->second->wanted = 0;  // a wait still pending finds nothing wanted and ends
        return 0;
    }
    if (it == self.watches_.end()) {
        it = self.watches_.emplace(socket, std::make_shared<Watch>(self.strand_, socket, false)).first;
    }
    Watch& w = *it->second;
    if (!w.descriptor.is_open()) {
        boost::system::error_code ec;
        w.descriptor.assign(socket, ec);
        if (ec) {
            // The transfer then runs into its timeout, as on a silent network; an error
            // returned here would fail every transfer of the pool.
            return 0;
        }
    }
    w.wanted = what;
    self.watch(it->second);
    return 0;
}

void CurlPool::watch(const std::shared_ptr<Watch>& w) {
    for (Direction d : {Read, Write}) {
        if ((w->wanted & POLL_BIT[d]) == 0 || w->waiting[d]) continue;
        w->waiting[d] = true;
        w->descriptor.async_wait(WAIT[d], [pool = weak_from_this(), w, d](const boost::system::error_code& ec) {
            auto self = pool.lock();
            if (!self) return;
            w->waiting[d] = false;
            // A wait outlives its socket when curl let go of it, or stopped asking for
            // this direction, while the readiness was on its way.
            if (!w->open || ec == boost::asio::error::operation_aborted || (w->wanted & POLL_BIT[d]) == 0) return;
            self->act(w->socket, ec ? CURL_CSELECT_ERR : SELECT_BIT[d]);
            if (w->open) self->watch(w);
        });
    }
}

void CurlPool::forget(curl_socket_t socket) {
    auto it = watches_.find(socket);
    if (it == watches_.end()) return;
    it->second->open = false;
    if (it->second->descriptor.is_open()) it->second->descriptor.release();  // cancels its waits
    watches_.erase(it);
}

int CurlPool::on_timer(CURLM*, long timeout_ms, void* pool) {
    auto& self = *static_cast<CurlPool*>(pool);
    if (timeout_ms == 0) {
        // Due now (a transfer was just added), but curl must not be called from inside its
        // own callback: the strand's queue takes it, which costs no timer.
        boost::asio::post(self.strand_, [pool = self.weak_from_this()] {
            if (auto s = pool.lock()) s->act(CURL_SOCKET_TIMEOUT, 0);
        });
        return 0;
    }
    const auto now = std::chrono::steady_clock::now();
    self.curl_due_ = timeout_ms < 0 ? std::chrono::steady_clock::time_point::max()
                                    : now + std::chrono::milliseconds(timeout_ms);
    // curl moves its deadline with every transfer that starts or ends, and moving the
    // loop's earliest timer costs a system call: a timer armed earlier stays, and when it
    // fires it arms again for curl's deadline of then.
    if (self.curl_due_ < self.timer_due_) self.arm_timer(self.curl_due_);
    return 0;
}

void CurlPool::arm_timer(std::chrono::steady_clock::time_point due) {
    timer_due_ = due;
    timer_.expires_at(due);
    timer_.async_wait([pool = weak_from_this()](const boost::system::error_code& ec) {
        if (ec) return;
        auto self = pool.lock();
        if (!self) return;
        self->timer_due_ = std::chrono::steady_clock::time_point::max();
        if (self->curl_due_ == std::chrono::steady_clock::time_point::max()) return;
        if (self->curl_due_ > std::chrono::steady_clock::now()) {
            self->arm_timer(self->curl_due_);
            return;
        }
        self->act(CURL_SOCKET_TIMEOUT, 0);
    });
}

int CurlPool::on_close(void* pool, curl_socket_t socket) {
    static_cast<CurlPool*>(pool)->forget(socket);
    return ::close(socket);
}

void CurlPool::act(curl_socket_t socket, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, socket, events, &running);
    collect_finished();
}

void CurlPool::collect_finished() {
    int queued = 0;
    bool finished = false;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        CURLcode code = msg->data.result;
        curl_multi_remove_handle(multi_, easy);
        auto it = running_.find(easy);
        if (it == running_.end()) continue;
        std::unique_ptr<Transfer> t = std::move(it->second);
        running_.erase(it);
        release(*t);
        TransferOutcome outcome = t->finish(code);
        give_back(*t);
        t->done_(std::move(outcome));
        finished = true;
    }
    if (!finished) return;
    resume_paused();
    // Freed connections go to the oldest waiting transfers at once.
    start_waiting();
}

void CurlPool::drop_abandoned() {
    for (Queue& queue : waiting_) {
        for (auto it = queue.begin(); it != queue.end();) {
            if (!(*it)->abandoned_->load()) {
                ++it;
                continue;
            }
            end_abandoned(**it);
            it = queue.erase(it);
        }
    }
    bool freed = false;
    for (auto it = running_.begin(); it != running_.end();) {
        if (!it->second->abandoned_->load()) {
            ++it;
            continue;
        }
        // Removing a transfer in progress closes its connection, so the upstream stops
        // working on an answer nobody will read. Its handle goes with it, since what a
        // transfer cut short leaves in a handle is not worth trusting to the next.
        curl_multi_remove_handle(multi_, it->first);
        std::unique_ptr<Transfer> t = std::move(it->second);
        it = running_.erase(it);
        release(*t);
        end_abandoned(*t);
        freed = true;
    }
    if (!freed) return;
    resume_paused();
    start_waiting();
}

void CurlPool::end_abandoned(Transfer& transfer) {
    transfer.done_(TransferOutcome{.code = CURLE_ABORTED_BY_CALLBACK, .error = "abandoned"});
}

CurlPool::Queue* CurlPool::next_startable() {
    Queue* next = nullptr;
    for (std::size_t i = 0; i < LANE_COUNT; ++i) {
        Queue& queue = waiting_[i];
        if (queue.empty() || !shares_.may_start(static_cast<Lane>(i))) continue;
        if (!next || queue.front()->ticket_ < next->front()->ticket_) next = &queue;
    }
    return next;
}

void CurlPool::start_waiting() {
    // A full budget holds back new transfers too; one always runs, so the queue moves.
    while (budget_.held < budget_.limit || running_.empty()) {
        Queue* queue = next_startable();
        if (!queue) break;
        std::unique_ptr<Transfer> t = std::move(queue->front());
        queue->pop_front();
        if (t->abandoned_->load()) {
            end_abandoned(*t);
            continue;
        }
        long timeout_ms = t->request_timeout_ms_;
        if (timeout_ms > 0) {
            // The request limit counts from submission: what is left after the wait.
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - t->submitted_)
                                    .count();
            timeout_ms -= static_cast<long>(waited);
            if (timeout_ms <= 0) {
                t->done_(TransferOutcome{.code = CURLE_OPERATION_TIMEDOUT,
                                         .error = "Operation timed out after " + std::to_string(waited) +
                                                  " milliseconds waiting for a connection"});
                continue;
            }
        }
        t->easy_ = take_handle();
        if (!t->easy_) {
            t->done_(TransferOutcome{.code = CURLE_FAILED_INIT, .error = "could not create a transfer handle"});
            continue;
        }
        set_request_options(*t, timeout_ms);
        CURLMcode added = curl_multi_add_handle(multi_, t->easy_);
        if (added != CURLM_OK) {
            t->done_(TransferOutcome{.code = CURLE_FAILED_INIT, .error = curl_multi_strerror(added)});
            continue;
        }
        if (running_.empty()) budget_.oldest_ticket = t->ticket_;
        shares_.started(t->lane_);
        CURL* key = t->easy_;
        running_.emplace(key, std::move(t));
    }
}

void CurlPool::release(Transfer& transfer) {
    shares_.finished(transfer.lane_);
    budget_.held -= transfer.held_bytes_;
    transfer.held_bytes_ = 0;
    if (transfer.ticket_ != budget_.oldest_ticket) return;
    // The next oldest may now receive past the budget.
    budget_.oldest_ticket = UINT64_MAX;
    for (const auto& [easy, t] : running_) {
        if (t.get() != &transfer) budget_.oldest_ticket = std::min(budget_.oldest_ticket, t->ticket_);
    }
}

void CurlPool::resume_paused() {
    for (auto& [easy, t] : running_) {
        if (!t->paused_) continue;
        t->paused_ = false;
        curl_easy_pause(easy, CURLPAUSE_CONT);
    }
}

CURL* CurlPool::take_handle() {
    CURL* easy = nullptr;
    if (!spare_handles_.empty()) {
        easy = spare_handles_.back();
        spare_handles_.pop_back();
    } else {
        easy = curl_easy_init();
        if (!easy) return nullptr;
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    // Worker threads must never see SIGALRM/SIGPIPE from name resolution or sockets.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlPool::on_open);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlPool::on_close);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    if (setup_) setup_(easy);
    if (steps_) pass_steps_through(easy);
    return easy;
}

void CurlPool::give_back(Transfer& transfer) {
    CURL* easy = std::exchange(transfer.easy_, nullptr);
    // A transfer that ended while paused leaves curl holding back bytes of its answer:
    // such a handle is not reused.
    if (transfer.paused_ || spare_handles_.size() >= MAX_SPARE_HANDLES) {
        curl_easy_cleanup(easy);
        return;
    }
    // Nothing of this call reaches the next: its options, some of which point into the
    // transfer about to go, return to curl's defaults. The handle keeps only its receive
    // buffer; connections, names and TLS sessions belong to the multi handle.
    curl_easy_reset(easy);
    spare_handles_.push_back(easy);
}

void CurlPool::set_request_options(Transfer& t, long timeout_ms) const {
    CURL* easy = t.easy_;
    t.steps_ = steps_.get();
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error_buffer_);
    curl_easy_setopt(easy, CURLOPT_URL, t.url_.c_str());
    if (t.headers_) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headers_);
    if (t.post_) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.post_body_.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.post_body_.data());
    }
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, t.connect_timeout_ms_);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms);
}

void CurlPool::pass_steps_through(CURL* easy) const {
    using Step = NetworkSteps::Step;
    NetworkSteps* steps = steps_.get();
    curl_prereq_callback request = [](void* p, char*, char*, int, int) -> int {
        return static_cast<NetworkSteps*>(p)->pass(Step::Request) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
    };
    curl_write_callback header = [](char*, std::size_t size, std::size_t n, void* p) -> std::size_t {
        return static_cast<NetworkSteps*>(p)->pass(Step::Header) ? size * n : 0;
    };
    curl_write_callback body = [](char* data, std::size_t size, std::size_t n, void* self) -> std::size_t {
        if (!static_cast<Transfer*>(self)->steps_->pass(Step::Body)) return 0;
        return Transfer::on_body(data, size, n, self);
    };
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, request);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, steps);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, steps);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, body);
}

}  // namespace brenvik
