// The strict JSON reader on every upstream answer type (and the series request the
// server writes): whatever it accepts is JSON by a generic parser's verdict too, and
// writing it and reading that back gives the same text again.

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "fuzz/fuzz_check.hpp"
#include "server/upstream/records.hpp"

#include <boost/json/parse.hpp>

namespace {

template <class T>
void write_and_reread(std::string_view text, bool json_text) {
    using namespace brenvik;
    auto read = json::read<T>(text);
    if (!read) return;
    FUZZ_CHECK(json_text);
    const std::string out = json::to_json(*read);
    auto again = json::read<T>(out);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(json::to_json(*again) == out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace brenvik;
    const std::string_view text = fuzz::as_text(data, size);
    boost::json::error_code ec;
    boost::json::parse(text, ec);
    const bool json_text = !ec;
    write_and_reread<TagsResponse>(text, json_text);
    write_and_reread<LatestResponse>(text, json_text);
    write_and_reread<ServerLatestResponse>(text, json_text);
    write_and_reread<StatusEnvelope>(text, json_text);
    write_and_reread<SeriesRequest>(text, json_text);
    write_and_reread<SeriesResponse>(text, json_text);
    return 0;
}
