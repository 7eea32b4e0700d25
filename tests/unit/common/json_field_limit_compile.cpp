// Not built: tests/unit/common/CMakeLists.txt compiles this file and expects it to fail, because
// a record table one field longer than the reader can track must not compile.

#include "common/json_schema.hpp"

namespace brenvik::json {

constexpr std::array<Field, MAX_FIELDS + 1> TOO_MANY_FIELDS{};
constexpr RecordDesc TOO_WIDE{.expecting = "struct TooWide", .fields = TOO_MANY_FIELDS};

}  // namespace brenvik::json
