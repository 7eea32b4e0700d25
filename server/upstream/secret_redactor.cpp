#include "server/upstream/secret_redactor.hpp"

#include "common/basic_auth.hpp"

#include <algorithm>

namespace brenvik {

namespace {

constexpr std::string_view REDACTED = "<redacted>";

// The length of the longest end of `text` that is a start, but not the whole, of `secret`.
// Only the last |secret| - 1 bytes can hold one, so the cost follows the secret, not the text
// (a Knuth-Morris-Pratt scan of that tail).
std::size_t unfinished_tail(std::string_view text, std::string_view secret) {
    if (secret.size() < 2) return 0;
    const std::string_view tail = text.substr(text.size() - std::min(text.size(), secret.size() - 1));
    std::vector<std::size_t> border(tail.size());
    for (std::size_t i = 1, k = 0; i < tail.size(); ++i) {
        while (k > 0 && secret[i] != secret[k]) k = border[k - 1];
        if (secret[i] == secret[k]) ++k;
        border[i] = k;
    }
    std::size_t matched = 0;  // at most tail.size(), which is below secret.size()
    for (const char c : tail) {
        while (matched > 0 && secret[matched] != c) matched = border[matched - 1];
        if (secret[matched] == c) ++matched;
    }
    return matched;
}

}  // namespace

SecretRedactor::SecretRedactor(std::string_view secret) {
    if (secret.empty()) return;
    texts_.push_back(basic_credentials(secret));
    texts_.emplace_back(secret);
}

SecretRedactor::Shown SecretRedactor::redact(std::string_view text, bool cut_off) const {
    std::size_t end = text.size();
    if (cut_off) {
        for (const auto& s : texts_) end = std::min(end, text.size() - unfinished_tail(text, s));
    }
    Shown out;
    out.text.reserve(end);
    std::vector<std::size_t> next;  // the next occurrence of each text
    for (const auto& s : texts_) next.push_back(text.find(s));
    std::size_t at = 0;
    while (at < end) {
        // The earliest occurrence from `at` on, the longer text where two start together.
        std::size_t found = std::string_view::npos;
        std::size_t length = 0;
        for (std::size_t k = 0; k < texts_.size(); ++k) {
            if (next[k] < at) next[k] = text.find(texts_[k], at);
            if (next[k] < found || (next[k] == found && texts_[k].size() > length)) {
                found = next[k];
                length = texts_[k].size();
            }
        }
        if (found >= end) {
            out.text.append(text.substr(at, end - at));
            at = end;
            break;
        }
        out.text.append(text.substr(at, found - at));
        out.text += REDACTED;
        // An occurrence that runs past `end` is whole in the text and shown redacted.
        at = found + length;
    }
    out.cut = text.size() - at;
    return out;
}

}  // namespace brenvik
