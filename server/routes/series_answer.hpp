#pragma once
// The body of a /api/series answer made from the body of the upstream's series answer:
// passed on as it came when it is exactly what decoding and writing it again would give
// (the usual case), else decoded and written again, as the two ways agree. With it, the
// list sizes its log line reports.

#include "common/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace brenvik::routes {

struct SeriesAnswer {
    std::string body;
    std::size_t series = 0;
    std::size_t missing = 0;
    std::size_t busy = 0;
    std::size_t failed = 0;
};

// The answer, or the reader's message for a body that does not read as a series answer.
// The upstream's buffer becomes the answer's when it is passed on.
Result<SeriesAnswer, std::string> series_answer(std::string body);

// The answer made by decoding and writing again, whatever the body: what series_answer
// gives for any body.
Result<SeriesAnswer, std::string> decoded_series_answer(std::string_view body);

}  // namespace brenvik::routes
