// The log formatter with outside values: a pretty line is one line whose only escape
// sequences are its own colours, and a JSON line is one valid UTF-8 object whose values
// read back as the UTF-8 form of what was logged.

#include "common/text.hpp"
#include "fuzz/fuzz_check.hpp"
#include "shell/log.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace brenvik;
    using namespace brenvik::log;
    const std::string_view input = fuzz::as_text(data, size);
    // The input is split into a message and three values at its first NUL bytes.
    std::string_view parts[4];
    std::string_view rest = input;
    for (int i = 0; i < 4; ++i) {
        std::size_t cut = i == 3 ? rest.size() : std::min(rest.find('\0'), rest.size());
        parts[i] = rest.substr(0, cut);
        rest = cut < rest.size() ? rest.substr(cut + 1) : std::string_view{};
    }
    const std::vector<Field> fields{display("error", parts[1]), text("body", parts[2]), diagnostic("d", parts[3])};
    const Span span{"request", {display("uri", parts[3])}};
    const std::string_view ts = "2025-01-31T08:15:00.123456Z";

    for (const Span* s : {static_cast<const Span*>(nullptr), &span}) {
        const std::string plain = format_line(Format::Pretty, false, ts, Level::Warn, "t", parts[0], fields, s);
        FUZZ_CHECK(is_valid_utf8(plain));
        FUZZ_CHECK(plain.find('\n') == plain.size() - 1);
        FUZZ_CHECK(plain.find('\x1b') == std::string::npos);
        FUZZ_CHECK(plain.find('\r') == std::string::npos);

        const std::string colored = format_line(Format::Pretty, true, ts, Level::Warn, "t", parts[0], fields, s);
        FUZZ_CHECK(colored.find('\n') == colored.size() - 1);
        // Only the logger's own colour codes: ESC '[' digits 'm'.
        for (std::size_t i = colored.find('\x1b'); i != std::string::npos; i = colored.find('\x1b', i + 1)) {
            std::size_t j = i + 1;
            FUZZ_CHECK(j < colored.size() && colored[j] == '[');
            ++j;
            while (j < colored.size() && colored[j] >= '0' && colored[j] <= '9') ++j;
            FUZZ_CHECK(j < colored.size() && colored[j] == 'm');
        }

        const std::string json = format_line(Format::Json, false, ts, Level::Warn, "t", parts[0], fields, s);
        FUZZ_CHECK(is_valid_utf8(json));
        FUZZ_CHECK(json.find('\n') == json.size() - 1);
        boost::json::error_code ec;
        boost::json::value v = boost::json::parse(json, ec);
        FUZZ_CHECK(!ec);
        const auto& logged = v.at("fields").as_object();
        FUZZ_CHECK(logged.at("message").as_string() == utf8_lossy(parts[0]));
        FUZZ_CHECK(logged.at("error").as_string() == utf8_lossy(parts[1]));
        FUZZ_CHECK(logged.at("body").as_string() == utf8_lossy(parts[2]));
    }
    return 0;
}
