#include "server/upstream/proxy_environment.hpp"

#include <cstdlib>

namespace brenvik {

void adopt_upper_case_http_proxy() {
    // libcurl takes the proxy of an http URL from http_proxy alone and ignores HTTP_PROXY on
    // purpose: in a CGI program that variable can come from a request's Proxy header. This
    // server is no CGI program, and HTTP_PROXY is one of the proxy variables it documents.
    // Handing the value on under the lower-case name lets libcurl's own detection see it, so
    // NO_PROXY, the order against ALL_PROXY and redirects to https keep libcurl's rules.
    const char* lower = std::getenv("http_proxy");
    if (lower != nullptr && *lower != '\0') return;
    const char* upper = std::getenv("HTTP_PROXY");
    if (upper == nullptr || *upper == '\0') return;
    ::setenv("http_proxy", upper, 1);
}

}  // namespace brenvik
