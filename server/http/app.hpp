#pragma once
// The HTTP application: route table, security headers on every answer, request trace.

#include "request.hpp"
#include "response.hpp"
#include "router.hpp"
#include "service.hpp"

namespace brenvik::http {

class App final : public Service {
public:
    App(AppState state, Router router) : state_(std::move(state)), router_(std::move(router)) {}
    // Trace, then security headers, then route and method match, then the handler.
    boost::asio::awaitable<Response> handle(const Request& request) const override;
    bool may_wait(const Request& request) const override;

private:
    AppState state_;
    Router router_;
};

// The path part of a request target.
std::string_view target_path(std::string_view target);

}  // namespace brenvik::http
