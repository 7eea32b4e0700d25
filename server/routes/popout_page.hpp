#pragma once
// GET /popout?tag=…&type=…: the one-graph page for a valid tag, or 400.

#include "server/http/handler.hpp"
#include "shell/http/response.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace brenvik::routes {

// What the handler answers, decided without I/O. `served` holds the tag and type text
// to log when the page is served.
struct PopoutAnswer {
    http::Response response;
    std::optional<std::pair<std::string, std::string>> served;
};

PopoutAnswer popout_answer(std::string_view tmpl, std::string_view query);

boost::asio::awaitable<http::Response> popout_page(const http::RequestContext& ctx);

}  // namespace brenvik::routes
