// Build-time tool: writes the sidebar's health counters as a script put in front of the
// dashboard's, so the page flags the very counters the status answer carries.
//   health_counters_js <output.js>

#include "common/counters.hpp"

#include <cstdio>
#include <fstream>
#include <string>

namespace {
std::string names(brenvik::StatType type) {
    std::string out = "[";
    for (std::string_view name : brenvik::counters::health_counters(type)) {
        if (out.size() > 1) out += ", ";
        out += "'" + std::string(name) + "'";
    }
    return out + "]";
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: health_counters_js <output.js>\n");
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << "// Generated from common/counters.hpp: the error counters of each tag type, in the\n"
           "// order the sidebar's health line shows them.\n"
           "var BRENVIK_HEALTH_COUNTERS = { server: "
        << names(brenvik::StatType::Server) << ", client: " << names(brenvik::StatType::Client) << " };\n";
    out.close();
    if (!out) {
        std::fprintf(stderr, "health_counters_js: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
