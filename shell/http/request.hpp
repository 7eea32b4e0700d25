#pragma once
// A request as the connection reads it.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <string_view>

namespace brenvik::http {

using Request = boost::beast::http::request<boost::beast::http::string_body>;

// The path part of a request target.
inline std::string_view target_path(std::string_view target) {
    auto q = target.find('?');
    return q == std::string_view::npos ? target : target.substr(0, q);
}

// The query string of a request target, without the "?"; empty when there is none.
inline std::string_view target_query(std::string_view target) {
    auto q = target.find('?');
    return q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
}

}  // namespace brenvik::http
