#pragma once
// The front-end files compiled into the executable (page templates, scripts, styles,
// icon and, when built, the graph engine), as views of read-only data.

#include <string_view>

namespace brenvik::web {

// The bytes of an embedded file by its name ("index.html", "js/glue.js"); empty when
// there is no such file. The view stays valid for the life of the process.
std::string_view file(std::string_view name);

}  // namespace brenvik::web
