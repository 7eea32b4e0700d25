// Answers passed on as the upstream wrote them against the same answers decoded and
// written again: the record and series answers come out byte for byte the same, or fail
// with the same message. For every answer type the server reads, whatever the canonical
// scan accepts reads, and writing it again gives exactly the bytes accepted.

#include "common/json_canonical.hpp"
#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "fuzz/fuzz_check.hpp"
#include "server/routes/records_answer.hpp"
#include "server/routes/series_answer.hpp"
#include "server/upstream/records.hpp"

namespace {

using namespace brenvik;

template <class A>
bool same(const Result<A, std::string>& a, const Result<A, std::string>& b) {
    if (a.ok() != b.ok()) return false;
    return a.ok() ? a.value() == b.value() : a.error() == b.error();
}

bool same_series(const Result<routes::SeriesAnswer, std::string>& a,
                 const Result<routes::SeriesAnswer, std::string>& b) {
    if (a.ok() != b.ok()) return false;
    if (!a.ok()) return a.error() == b.error();
    const routes::SeriesAnswer& x = a.value();
    const routes::SeriesAnswer& y = b.value();
    return x.body == y.body && x.series == y.series && x.missing == y.missing && x.busy == y.busy &&
           x.failed == y.failed;
}

template <class T>
void accepted_is_written_form(std::string_view text) {
    auto accepted = json::canonical_text<T>(text);
    if (!accepted) return;
    auto read = json::read<T>(text);
    FUZZ_CHECK(read.ok());
    FUZZ_CHECK(json::to_json(read.value()) == *accepted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    FUZZ_CHECK(same(routes::records_answer<StatType::Client>(std::string(text)),
                    routes::decoded_records_answer<StatType::Client>(text)));
    FUZZ_CHECK(same(routes::records_answer<StatType::Server>(std::string(text)),
                    routes::decoded_records_answer<StatType::Server>(text)));
    FUZZ_CHECK(same_series(routes::series_answer(std::string(text)), routes::decoded_series_answer(text)));
    accepted_is_written_form<TagsResponse>(text);
    accepted_is_written_form<LatestResponse>(text);
    accepted_is_written_form<ServerLatestResponse>(text);
    accepted_is_written_form<StatusEnvelope>(text);
    accepted_is_written_form<SeriesRequest>(text);
    accepted_is_written_form<SeriesResponse>(text);
    return 0;
}
