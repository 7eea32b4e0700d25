/*
 * Makes the record API's JSON from an upstream body in one of two ways. The first copies the
 * records array and the sequence digits as text, without building records, and applies only if
 * canonical_text accepts the body. Otherwise the body is decoded, wrapped by make_envelope and
 * written anew; errors come only from this second way.
 */
#include "server/routes/records_answer.hpp"

#include "common/json_canonical.hpp"
#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "server/routes/envelope.hpp"

#include <array>
#include <optional>

namespace brenvik::routes {

// The envelope around the upstream's records array, written into one buffer reserved
// once: DataResponse's members in byte order of their names, each number in the digits
// the upstream wrote (which the scan accepted as the form they are written in).
template <StatType T>
std::optional<std::string> passed_records_answer(std::string_view body) {
    using Record = StatsRecordOf<T>;
    const json::RecordDesc& response = *json::type_of<RecordsResponse<Record>>().record;
    const json::RecordDesc& metadata = *json::type_of<LatestMetadata>().record;
    // The order here must match the names bound to the captures below.
    std::array captures{
        json::Capture(response, "records"),
        json::Capture(metadata, "min_sequence"),
        json::Capture(metadata, "max_sequence"),
        json::Capture(*json::type_of<Record>().record, "sequence"),
    };
    // A refusal is no error: records_answer then decodes the body instead.
    if (!json::canonical_text<RecordsResponse<Record>>(body, captures)) return std::nullopt;
    const auto& [records, global_min, global_max, sequence] = captures;

    std::string out;
    // Beyond the records, four numbers of 20 digits take 80 characters and the braces, keys,
    // colons and commas 70, so 160 avoids a second allocation.
    out.reserve(records.first.size() + 160);
    json::Writer w(out);
    w.begin_object();
    // One test decides for both members, so they appear or stay out together.
    if (global_min.count > 0) {
        w.key("global_seq_max");
        w.raw(global_max.first);
        w.key("global_seq_min");
        w.raw(global_min.first);
    }
    w.key("records");
    w.raw(records.first);
    // Position counts, not size, as in make_envelope: sequences 7, 9, 8 give seq_min 7 and seq_max
    // 8. With no records both members stay out.
    if (sequence.count > 0) {
        w.key("seq_max");
        w.raw(sequence.last);
        w.key("seq_min");
        w.raw(sequence.first);
    }
    w.end_object();
    return out;
}

template <StatType T>
Result<std::string, std::string> records_answer(std::string body) {
    if (auto passed = passed_records_answer<T>(body)) return std::move(*passed);
    // The first attempt only viewed the body, so it is still whole here.
    return decoded_records_answer<T>(body);
}

template <StatType T>
Result<std::string, std::string> decoded_records_answer(std::string_view body) {
    auto read = json::read<RecordsResponseOf<T>>(body);
    if (!read) return Err{std::move(read.error())};
    // Must be computed before the next line moves the records away.
    const std::size_t size_hint = encoded_size_hint(read.value());
    return json::to_json(make_envelope(std::move(read).value()), size_hint);
}

// The templates are defined in this source file, so other files can link only to the
// instantiations listed here; a further StatType would need its own three.
template Result<std::string, std::string> records_answer<StatType::Client>(std::string);
template Result<std::string, std::string> records_answer<StatType::Server>(std::string);
template std::optional<std::string> passed_records_answer<StatType::Client>(std::string_view);
template std::optional<std::string> passed_records_answer<StatType::Server>(std::string_view);
template Result<std::string, std::string> decoded_records_answer<StatType::Client>(std::string_view);
template Result<std::string, std::string> decoded_records_answer<StatType::Server>(std::string_view);

}  // namespace brenvik::routes
