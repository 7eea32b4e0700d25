// Configuration text: parsing either fails with an error that logs as one line, or gives a
// configuration whose logged forms hold neither the secret nor the URL's user information.
// The logged forms are checked on every configuration the reader accepts, before validation
// too: a URL that validation refuses is still shown in the refusal.

#include "common/json_reader.hpp"
#include "fuzz/fuzz_check.hpp"
#include "server/config.hpp"
#include "shell/log.hpp"

namespace {

void check_logged_forms(const brenvik::AppConfig& c) {
    using namespace brenvik;
    const std::string rendered = debug_render(c);
    FUZZ_CHECK(rendered.find('\n') == std::string::npos);
    if (c.auth && c.auth->brenvik_secret) {
        // The logged form does not depend on the secret at all (its text may still occur in
        // the fixed field names by chance).
        AppConfig other = c;
        other.auth->brenvik_secret = *c.auth->brenvik_secret + "-other";
        FUZZ_CHECK(debug_render(other) == rendered);
    }
    const std::string shown = redact_url_userinfo(c.morvantile_url);
    const std::size_t scheme = c.morvantile_url.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t end = c.morvantile_url.find_first_of("/?#", start);
    const std::string authority = c.morvantile_url.substr(start, end == std::string::npos ? end : end - start);
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
        // What is shown does not depend on the user information at all (its text may still
        // stand in the host or the path, which are no credentials).
        std::string other = c.morvantile_url;
        other.replace(start, at, "someone-else");
        FUZZ_CHECK(redact_url_userinfo(other) == shown);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace brenvik;
    const std::string_view text = fuzz::as_text(data, size);
    if (auto read = json::read<AppConfig>(text)) check_logged_forms(read.value());
    auto config = parse_config(text, "fuzz.json");
    if (!config) {
        // The error quotes the file's own text (a key may hold a newline); as logged it is one line.
        for (const log::Format format : {log::Format::Pretty, log::Format::Json}) {
            const std::string line = log::format_line(format, false, "2025-01-31T08:15:00.123456Z", log::Level::Error,
                                                      "brenvik", "failed to load configuration",
                                                      {log::display("error", config.error())}, nullptr);
            FUZZ_CHECK(line.find('\n') == line.size() - 1);
        }
    }
    return 0;
}
