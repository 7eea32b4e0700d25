/*
 * Converts between numeric "address:port" text and TCP endpoints. A leading '[' selects the IPv6
 * branch, and both branches share parse_port and yield nullopt on malformed input.
 */
#include "shell/http/socket_address.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace brenvik::http {

namespace {
std::optional<unsigned short> parse_port(std::string_view s) {
    // Five digits give at most 99999, so the sum cannot wrap before the range test; "00080" passes
    // as 80.
    if (s.empty() || s.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<unsigned short>(value);
}
}  // namespace

std::optional<boost::asio::ip::tcp::endpoint> parse_socket_address(std::string_view text) {
    namespace ip = boost::asio::ip;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        // For "[::1]:8080" close is 4, so the host is the 3 characters from 1, "::1", and the port
        // starts at 6.
        std::string host(text.substr(1, close - 1));
        auto port = parse_port(text.substr(close + 2));
        in6_addr a6{};
        if (!port || ::inet_pton(AF_INET6, host.c_str(), &a6) != 1) return std::nullopt;
        ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &a6, bytes.size());
        return ip::tcp::endpoint(ip::address_v6(bytes), *port);
    }
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string host(text.substr(0, colon));
    auto port = parse_port(text.substr(colon + 1));
    in_addr a4{};
    // inet_pton takes only the strict dotted-quad form, never a host name.
    if (!port || ::inet_pton(AF_INET, host.c_str(), &a4) != 1) return std::nullopt;
    return ip::tcp::endpoint(ip::address_v4(ntohl(a4.s_addr)), *port);
}

std::string format_socket_address(const boost::asio::ip::tcp::endpoint& e) {
    std::string port = std::to_string(e.port());
    if (e.address().is_v6()) return std::string("[").append(e.address().to_string()).append("]:").append(port);
    return e.address().to_string() + ":" + port;
}

}  // namespace brenvik::http
