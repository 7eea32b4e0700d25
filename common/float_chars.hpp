#pragma once
// Shortest round-trip text of a double. libstdc++ has floating-point std::to_chars; the
// libc++ that Emscripten 3.1.6 ships does not, so the engine build falls back to the
// shortest printf form that reads back to the same value (read as the JSON reader reads).

#include "common/float_parse.hpp"

#include <charconv>
#include <cstdio>
#include <string>

namespace brenvik {

enum class FloatForm { Shortest, Fixed };

inline std::string double_text(double v, FloatForm form) {
#if defined(__cpp_lib_to_chars) || defined(__GLIBCXX__)
    char buf[400];
    const auto r = form == FloatForm::Fixed ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed)
                                            : std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
#else
    char buf[1200];
    const int limit = form == FloatForm::Fixed ? 1100 : 17;
    for (int p = form == FloatForm::Fixed ? 0 : 1; p <= limit; ++p) {
        std::snprintf(buf, sizeof buf, form == FloatForm::Fixed ? "%.*f" : "%.*g", p, v);
        if (parse_double(buf) == v) break;
    }
    return std::string(buf);
#endif
}

}  // namespace brenvik
