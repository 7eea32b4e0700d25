#pragma once
// The HTTP application: route table, security headers on every answer, request trace.

#include "server/http/handler.hpp"
#include "server/http/router.hpp"
#include "shell/http/service.hpp"

namespace brenvik::http {

class App final : public Service {
public:
    App(AppState state, Router router) : state_(std::move(state)), router_(std::move(router)) {}
    // Trace, then security headers, then route and method match, then the handler.
    boost::asio::awaitable<Response> handle(const Request& request) const override;
    bool may_wait(const Request& request) const override;
    // Unreadable requests get the security headers too.
    Response refusal(bhttp::status status) const override;

private:
    AppState state_;
    Router router_;
};

}  // namespace brenvik::http
