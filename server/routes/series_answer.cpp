/*
 * Turns the upstream's series body into the browser's answer by one of two routes. The fast one
 * scans the text, counts the four lists in the same pass and reuses the buffer. When the scan does
 * not accept the text, the body is decoded and then either written anew or refused with the
 * reader's message.
 */
#include "server/routes/series_answer.hpp"

#include "common/json_canonical.hpp"
#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "server/upstream/records.hpp"

#include <array>

namespace brenvik::routes {

Result<SeriesAnswer, std::string> series_answer(std::string body) {
    const json::RecordDesc& response = *json::type_of<SeriesResponse>().record;
    std::array lists{
        json::Capture(response, "series"),
        json::Capture(response, "missing"),
        json::Capture(response, "busy"),
        json::Capture(response, "failed"),
    };
    auto text = json::canonical_text<SeriesResponse>(body, lists);
    if (!text) return decoded_series_answer(body);
    // Whitespace around the answer is what writing it again drops.
    const auto begin = static_cast<std::size_t>(text->data() - body.data());
    const std::size_t size = text->size();
    // The tail goes first because begin + size counts from the start of the untouched buffer: with
    // 2 leading spaces and 10 bytes of text it cuts at 12, then the next line drops the first 2.
    body.erase(begin + size);
    body.erase(0, begin);
    return SeriesAnswer{.body = std::move(body),
                        .series = lists[0].elements,
                        .missing = lists[1].elements,
                        .busy = lists[2].elements,
                        .failed = lists[3].elements};
}

Result<SeriesAnswer, std::string> decoded_series_answer(std::string_view body) {
    auto read = json::read<SeriesResponse>(body);
    if (!read) return Err{std::move(read.error())};
    const SeriesResponse& s = read.value();
    return SeriesAnswer{.body = json::to_json(s, encoded_size_hint(s)),
                        .series = s.series.size(),
                        .missing = s.missing.size(),
                        .busy = s.busy.size(),
                        .failed = s.failed.size()};
}

}  // namespace brenvik::routes
