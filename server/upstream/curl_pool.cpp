#include "curl_pool.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <unordered_map>

namespace brenvik {

namespace {
constexpr auto MAX_HOST_CONNECTIONS = static_cast<long>(PoolShares::TOTAL);
constexpr long RECEIVE_BUFFER_BYTES = 128L << 10;
// A length an upstream declares and never sends holds no more than this in advance.
constexpr std::uint64_t MAX_RESERVE_BYTES = 8U << 20;
}  // namespace

Transfer::Transfer(std::size_t body_cap, std::size_t error_body_cap, Lane lane)
    : easy_(curl_easy_init()), body_cap_(body_cap), error_body_cap_(error_body_cap), lane_(lane) {
    if (!easy_) return;
    curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    // Worker threads must never see SIGALRM/SIGPIPE from name resolution or sockets.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // Answers run to hundreds of KiB: larger reads mean fewer calls into the socket and
    // into on_body than curl's 16 KiB default.
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_BYTES);
}

Transfer::~Transfer() {
    if (easy_) curl_easy_cleanup(easy_);
    if (headers_) curl_slist_free_all(headers_);
}

void Transfer::add_header(const std::string& line) {
    headers_ = curl_slist_append(headers_, line.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
}

void Transfer::set_timeouts(long connect_ms, long request_ms) {
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, request_ms);
    request_timeout_ms_ = request_ms;
}

void Transfer::set_post_body(std::string body) {
    post_body_ = std::move(body);
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body_.size()));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, post_body_.data());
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
        // A declared length within the cap is reserved at once, so a large body is not
        // copied again each time the string grows.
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

Result<std::shared_ptr<CurlPool>, std::string> CurlPool::create(std::size_t body_budget_bytes) {
    return std::shared_ptr<CurlPool>(new CurlPool(body_budget_bytes));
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
        thread_ = std::thread([this] { run(); });
    });
    return start_error_;
}

CurlPool::~CurlPool() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    curl_multi_wakeup(multi_);
    thread_.join();
    curl_multi_cleanup(multi_);
}

void CurlPool::submit(std::unique_ptr<Transfer> transfer) {
    transfer->submitted_ = std::chrono::steady_clock::now();
    transfer->budget_ = &budget_;
    {
        std::lock_guard lock(mutex_);
        transfer->ticket_ = next_ticket_++;
        incoming_.push_back(std::move(transfer));
    }
    curl_multi_wakeup(multi_);
}

void CurlPool::cancel_abandoned() {
    cancel_pending_ = true;
    curl_multi_wakeup(multi_);
}

void CurlPool::end_abandoned(Transfer& transfer) {
    transfer.done_(TransferOutcome{.code = CURLE_ABORTED_BY_CALLBACK, .error = "abandoned"});
}

CurlPool::Queue* CurlPool::next_startable(std::array<Queue, LANE_COUNT>& waiting) const {
    Queue* next = nullptr;
    for (std::size_t i = 0; i < LANE_COUNT; ++i) {
        Queue& queue = waiting[i];
        if (queue.empty() || !shares_.may_start(static_cast<Lane>(i))) continue;
        if (!next || queue.front()->ticket_ < next->front()->ticket_) next = &queue;
    }
    return next;
}

void CurlPool::start_waiting(std::array<Queue, LANE_COUNT>& waiting, Running& active) {
    // A full budget holds back new transfers too; one always runs, so the queue moves.
    while (budget_.held < budget_.limit || active.empty()) {
        Queue* queue = next_startable(waiting);
        if (!queue) break;
        std::unique_ptr<Transfer> t = std::move(queue->front());
        queue->pop_front();
        if (t->abandoned_->load()) {
            end_abandoned(*t);
            continue;
        }
        if (t->request_timeout_ms_ > 0) {
            // The request limit counts from submission: what is left after the wait.
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - t->submitted_)
                                    .count();
            const long left = t->request_timeout_ms_ - static_cast<long>(waited);
            if (left <= 0) {
                t->done_(TransferOutcome{.code = CURLE_OPERATION_TIMEDOUT,
                                         .error = "Operation timed out after " + std::to_string(waited) +
                                                  " milliseconds waiting for a connection"});
                continue;
            }
            curl_easy_setopt(t->easy(), CURLOPT_TIMEOUT_MS, left);
        }
        if (steps_) pass_steps_through(*t);
        CURLMcode added = curl_multi_add_handle(multi_, t->easy());
        if (added != CURLM_OK) {
            t->done_(TransferOutcome{.code = CURLE_FAILED_INIT, .error = curl_multi_strerror(added)});
            continue;
        }
        if (active.empty()) budget_.oldest_ticket = t->ticket_;
        shares_.started(t->lane_);
        CURL* key = t->easy();
        active.emplace(key, std::move(t));
    }
}

void CurlPool::release(Transfer& transfer, Running& active) {
    shares_.finished(transfer.lane_);
    budget_.held -= transfer.held_bytes_;
    transfer.held_bytes_ = 0;
    if (transfer.ticket_ != budget_.oldest_ticket) return;
    // The next oldest may now receive past the budget.
    budget_.oldest_ticket = UINT64_MAX;
    for (const auto& [easy, t] : active) {
        if (t.get() != &transfer) budget_.oldest_ticket = std::min(budget_.oldest_ticket, t->ticket_);
    }
}

void CurlPool::resume_paused(Running& active) {
    for (auto& [easy, t] : active) {
        if (!t->paused_) continue;
        t->paused_ = false;
        curl_easy_pause(easy, CURLPAUSE_CONT);
    }
}

void CurlPool::run() {
    Running active;
    // Transfers wait here, first come first served within their lane, rather than in
    // curl's own queue for a connection, where a newer transfer can take a freed
    // connection ahead of older ones.
    std::array<Queue, LANE_COUNT> waiting;
    std::vector<std::unique_ptr<Transfer>> batch;
    while (!stopping_) {
        {
            std::lock_guard lock(mutex_);
            batch.swap(incoming_);
        }
        for (auto& t : batch) waiting[static_cast<std::size_t>(t->lane_)].push_back(std::move(t));
        batch.clear();
        bool freed = false;
        if (cancel_pending_.exchange(false)) {
            for (Queue& queue : waiting) {
                for (auto it = queue.begin(); it != queue.end();) {
                    if (!(*it)->abandoned_->load()) {
                        ++it;
                        continue;
                    }
                    end_abandoned(**it);
                    it = queue.erase(it);
                }
            }
            for (auto it = active.begin(); it != active.end();) {
                if (!it->second->abandoned_->load()) {
                    ++it;
                    continue;
                }
                // Removing a transfer in progress closes its connection, so the upstream
                // stops working on an answer nobody will read.
                curl_multi_remove_handle(multi_, it->first);
                release(*it->second, active);
                end_abandoned(*it->second);
                it = active.erase(it);
                freed = true;
            }
        }
        if (freed) resume_paused(active);
        start_waiting(waiting, active);

        int running = 0;
        curl_multi_perform(multi_, &running);
        int queued = 0;
        bool finished = false;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* easy = msg->easy_handle;
            CURLcode code = msg->data.result;
            curl_multi_remove_handle(multi_, easy);
            auto it = active.find(easy);
            if (it == active.end()) continue;
            std::unique_ptr<Transfer> t = std::move(it->second);
            active.erase(it);
            release(*t, active);
            t->done_(t->finish(code));
            finished = true;
        }
        if (finished) resume_paused(active);
        // Freed connections go to the oldest waiting transfers at once, without a sleep.
        if (finished && std::any_of(waiting.begin(), waiting.end(), [](const Queue& q) { return !q.empty(); })) {
            continue;
        }
        // Sleeps until a socket is ready, a timer of curl's is due, or submit() wakes us.
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    for (auto& [easy, t] : active) curl_multi_remove_handle(multi_, easy);
}

void CurlPool::pass_steps_through(Transfer& transfer) const {
    using Step = NetworkSteps::Step;
    NetworkSteps* steps = steps_.get();
    CURL* easy = transfer.easy();
    transfer.steps_ = steps;
    curl_opensocket_callback open = [](void* p, curlsocktype, curl_sockaddr* address) -> curl_socket_t {
        if (!static_cast<NetworkSteps*>(p)->pass(Step::Connect)) return CURL_SOCKET_BAD;
        return ::socket(address->family, address->socktype, address->protocol);
    };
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
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, steps);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, request);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, steps);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, steps);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, body);
}

}  // namespace brenvik
