// Configuration text: parsing either fails with one line or gives a configuration whose
// logged forms hold neither the secret nor the URL's user information.

#include "fuzz/fuzz_check.hpp"
#include "server/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace brenvik;
    auto config = parse_config(fuzz::as_text(data, size), "fuzz.json");
    if (!config) {
        FUZZ_CHECK(config.error().find('\n') == std::string::npos);
        return 0;
    }
    const AppConfig& c = config.value();
    const std::string rendered = debug_render(c);
    FUZZ_CHECK(rendered.find('\n') == std::string::npos);
    if (c.auth && c.auth->brenvik_secret && c.auth->brenvik_secret->size() >= 8) {
        // Short secrets may occur in other fields by chance; long ones may not.
        FUZZ_CHECK(rendered.find(*c.auth->brenvik_secret) == std::string::npos ||
                   c.listen_addr.find(*c.auth->brenvik_secret) != std::string::npos ||
                   c.morvantile_url.find(*c.auth->brenvik_secret) != std::string::npos);
    }
    const std::string shown = redact_url_userinfo(c.morvantile_url);
    const std::size_t scheme = c.morvantile_url.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t end = c.morvantile_url.find_first_of("/?#", start);
    const std::string authority = c.morvantile_url.substr(start, end == std::string::npos ? end : end - start);
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos && at >= 8) {
        // The authority as shown holds no user information; the same text may still stand
        // in the path, which is not a credential.
        const std::size_t shown_end = start + std::string_view("<redacted>").size() + (authority.size() - at);
        FUZZ_CHECK(shown.substr(start, shown_end - start).find(authority.substr(0, at)) == std::string::npos);
        FUZZ_CHECK(shown.substr(shown_end) == c.morvantile_url.substr(start + authority.size()));
    }
    return 0;
}
