/*
 * Merges identical upstream calls into one transfer. join starts a transfer or adds the caller to
 * a running one, finish answers the waiters and keeps the outcome until the window ends, leave
 * takes out one cancelled caller, and forget drops a call from the map. The map and the state of
 * its calls are touched only on the strand, which is why they need no lock; the two posting
 * functions bring work from other threads onto it.
 */
#include "server/upstream/call_sharing.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace brenvik {

std::string call_key(std::string_view url, const std::optional<std::string>& post_body) {
    std::string key(post_body ? "POST " : "GET ");
    // The extra byte is for the newline that separates the URL from a body.
    key.reserve(key.size() + url.size() + 1 + (post_body ? post_body->size() : 0));
    key += url;
    if (post_body) {
        key += '\n';
        key += *post_body;
    }
    return key;
}

// One shared transfer: its callers while it runs, then its outcome until the window ends.
struct CallSharing::Call {
    Call(boost::asio::strand<boost::asio::any_io_executor> strand, std::chrono::steady_clock::time_point start)
        : started(start), expiry(std::move(strand)) {}
    std::chrono::steady_clock::time_point started;
    std::vector<Waiter> waiters;
    std::optional<TransferOutcome> outcome;
    boost::asio::cancellation_signal cancel;  // removes the transfer from the pool
    boost::asio::steady_timer expiry;         // the end of the window, once answered
    bool cancelled = false;                   // every caller went before the answer
};

CallSharing::CallSharing(std::shared_ptr<CurlPool> pool, boost::asio::any_io_executor executor,
                         std::chrono::milliseconds window)
    : pool_(std::move(pool)), strand_(boost::asio::make_strand(std::move(executor))), window_(window) {}

void CallSharing::post_join(std::string key, std::uint64_t id, std::unique_ptr<Transfer> transfer, Answer answer) {
    // self keeps the sharing alive until the step has run. The lambda is mutable so that the
    // transfer and the answer can be moved onwards.
    boost::asio::post(strand_, [self = shared_from_this(), key = std::move(key), id, transfer = std::move(transfer),
                                answer = std::move(answer)]() mutable {
        self->join(key, id, std::move(transfer), std::move(answer));
    });
}

void CallSharing::post_leave(std::string key, std::uint64_t id) {
    boost::asio::post(strand_, [self = shared_from_this(), key = std::move(key), id] { self->leave(key, id); });
}

void CallSharing::join(const std::string& key, std::uint64_t id, std::unique_ptr<Transfer> transfer, Answer answer) {
    const auto now = std::chrono::steady_clock::now();
    if (auto it = calls_.find(key); it != calls_.end()) {
        Call& call = *it->second;
        if (!call.outcome) {
            call.waiters.push_back({id, std::move(answer)});
            return;
        }
        // The window runs from the start of the transfer, not from its end: with a window of 500
        // ms, a transfer that took 200 ms serves new callers for another 300 ms.
        if (now - call.started < window_) {
            answer({}, *call.outcome);
            return;
        }
        // Past its window, though its timer has not fired yet.
        forget(key, it->second);
    }
    auto call = std::make_shared<Call>(strand_, now);
    call->waiters.push_back({id, std::move(answer)});
    calls_.emplace(key, call);
    held_.store(calls_.size());
    // The handler holds self and call, so both last until the transfer completes, even if every
    // caller leaves. Binding it to the strand is what lets finish touch the map. The error code is
    // dropped, and waiters learn the result from the outcome.
    pool_->async_run(std::move(transfer),
                     boost::asio::bind_cancellation_slot(
                         call->cancel.slot(),
                         boost::asio::bind_executor(strand_, [self = shared_from_this(), key, call](
                                                                 boost::system::error_code, TransferOutcome outcome) {
                             self->finish(key, call, std::move(outcome));
                         })));
}

void CallSharing::leave(const std::string& key, std::uint64_t id) {
    auto it = calls_.find(key);
    if (it == calls_.end()) return;
    // A copy, because forget erases the map's reference while the call is still used below.
    const std::shared_ptr<Call> call = it->second;
    auto waiter = std::find_if(call->waiters.begin(), call->waiters.end(), [id](const Waiter& w) { return w.id == id; });
    // Already answered: the cancellation came too late to matter.
    if (waiter == call->waiters.end()) return;
    Answer answer = std::move(waiter->answer);
    call->waiters.erase(waiter);
    if (call->waiters.empty()) {
        // Nobody is left to read the answer: the transfer goes, and a later identical call
        // starts its own rather than joining one that is being cancelled.
        call->cancelled = true;
        forget(key, call);
        call->cancel.emit(boost::asio::cancellation_type::terminal);
    }
    TransferOutcome aborted;
    aborted.code = CURLE_ABORTED_BY_CALLBACK;
    answer(boost::asio::error::operation_aborted, std::move(aborted));
}

void CallSharing::finish(const std::string& key, const std::shared_ptr<Call>& call, TransferOutcome outcome) {
    // leave has already answered the last caller and taken this call out of the map.
    if (call->cancelled) return;
    std::vector<Waiter> waiters = std::move(call->waiters);
    // A moved-from vector has no promised content; clearing it makes sure that a late leave finds
    // no waiter and answers nobody twice.
    call->waiters.clear();
    for (Waiter& w : waiters) w.answer({}, outcome);
    const auto until = call->started + window_;
    // A transfer that outlasted the window has nothing left to share, so its outcome is not
    // stored.
    if (std::chrono::steady_clock::now() >= until) {
        forget(key, call);
        return;
    }
    call->outcome = std::move(outcome);
    call->expiry.expires_at(until);
    // The timer belongs to the call, so a strong reference here would make the call keep itself
    // alive while it waits. The weak ones let the call and the sharing go early.
    call->expiry.async_wait(boost::asio::bind_executor(
        strand_, [self = weak_from_this(), key, weak = std::weak_ptr<Call>(call)](boost::system::error_code ec) {
            if (ec) return;
            auto s = self.lock();
            auto c = weak.lock();
            if (s && c) s->forget(key, c);
        }));
}

void CallSharing::forget(const std::string& key, std::shared_ptr<Call> call) {
    // The identity test protects a newer call under the same key: a timer handler already queued
    // when join replaced its call still gets here, and must not erase the replacement.
    if (auto it = calls_.find(key); it != calls_.end() && it->second == call) calls_.erase(it);
    call->expiry.cancel();
    held_.store(calls_.size());
}

}  // namespace brenvik
