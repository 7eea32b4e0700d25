#pragma once
// The body of a record API answer (/api/data, /api/oldest, /api/sequence) made from the body
// of the upstream's records answer. When the upstream wrote its records exactly as we would
// write them again (the usual case), its records array goes into the envelope as it came;
// otherwise the answer is decoded, enveloped and written again, as the two ways agree.

#include "common/result.hpp"
#include "common/stat_type.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace brenvik::routes {

// The answer, or the reader's message for a body that does not read as records of type T.
template <StatType T>
Result<std::string, std::string> records_answer(std::string body);

// The answer with the upstream's records array as it came, or nullopt when the body is not
// exactly in our written form (then it may still read, or say what is wrong with it).
template <StatType T>
std::optional<std::string> passed_records_answer(std::string_view body);

// The answer made by decoding and writing again, whatever the body: what records_answer
// gives for any body.
template <StatType T>
Result<std::string, std::string> decoded_records_answer(std::string_view body);

}  // namespace brenvik::routes
