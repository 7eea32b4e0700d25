// Boost.JSON compiled header-only into the module: the library is not built for wasm.
#include <boost/json/src.hpp>

#include <cstdlib>
#include <exception>

// Built without exceptions, Boost asks the program how to "throw". Our reader reports
// every input error as a value, so only an invariant failure (allocation) lands here.
namespace boost {
void throw_exception(const std::exception&) { std::abort(); }
void throw_exception(const std::exception&, const boost::source_location&) { std::abort(); }
}  // namespace boost
