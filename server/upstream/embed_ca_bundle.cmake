# Writes a C++ source holding the certificate authority bundle as bytes:
#   cmake -DINPUT=<bundle.crt> -DOUTPUT=<file.cpp> -P embed_ca_bundle.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "certificate bundle ${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
math(EXPR size "${hex_length} / 2")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.
#include \"server/upstream/ca_bundle.hpp\"

namespace brenvik {
namespace {
constexpr char BYTES[${size}] = {${bytes}};
}  // namespace
const std::string_view CA_BUNDLE_PEM(BYTES, sizeof BYTES);
}  // namespace brenvik
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
