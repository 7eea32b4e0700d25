#pragma once
// Keeps the shared secret out of logged upstream text: an error page may echo the request's
// headers, so the secret and the Basic credentials made from it are shown as "<redacted>".

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik {

class SecretRedactor {
public:
    // Redacts nothing.
    SecretRedactor() = default;
    // Redacts the secret and its credentials; nothing for an empty secret, which is never sent.
    explicit SecretRedactor(std::string_view secret);

    struct Shown {
        std::string text;
        std::size_t cut = 0;  // bytes at the end of the input left out
    };

    // `text` with every occurrence of the secret or its credentials replaced by "<redacted>".
    // When `cut_off`, a cap ended the text where more followed, so a start of either left at
    // the end is left out too: its rest was never read, and the start alone gives part away.
    Shown redact(std::string_view text, bool cut_off) const;

private:
    std::vector<std::string> texts_;
};

}  // namespace brenvik
