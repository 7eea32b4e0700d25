#pragma once
// Numeric socket addresses: "127.0.0.1:8080" or "[::1]:8080"; no host names.

#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace brenvik::http {

std::optional<boost::asio::ip::tcp::endpoint> parse_socket_address(std::string_view text);

// The address as logged: IPv4 "a.b.c.d:port", IPv6 "[addr]:port".
std::string format_socket_address(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace brenvik::http
