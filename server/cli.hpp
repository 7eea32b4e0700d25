#pragma once
// The command line: --config [<CONFIG>], --log-format <LOG_FORMAT>, -h/--help, -V/--version.

#include "shell/log.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace brenvik::cli {

struct Cli {
    // nullopt: --config not given; "": given without a value; otherwise the path.
    std::optional<std::string> config;
    log::Format log_format = log::Format::Pretty;
};

// Help, version and errors end the process: the text goes to stdout (status 0) or
// stderr (status 2).
struct Exit {
    int status;
    std::string out;
    std::string err;
};

// `args` excludes the program name.
std::variant<Cli, Exit> parse(std::span<const std::string_view> args);

}  // namespace brenvik::cli
