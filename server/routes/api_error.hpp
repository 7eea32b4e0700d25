#pragma once
// The failure of an API handler and its JSON answer: {"error":"..."}.

#include "shell/http/response.hpp"
#include "server/upstream/morv_error.hpp"

#include <string>
#include <variant>

namespace brenvik::routes {

class ApiError {
public:
    static ApiError bad_request(std::string message) { return ApiError(std::move(message)); }
    // The client has already logged the upstream failure; its details never reach the browser.
    static ApiError upstream(MorvError error) { return ApiError(std::move(error)); }

    bool is_bad_request() const { return std::holds_alternative<std::string>(v_); }
    const std::string& message() const { return std::get<std::string>(v_); }  // BadRequest only

    // 400 with the message, or 502 "data source unavailable".
    http::Response to_response() const;

private:
    explicit ApiError(std::string m) : v_(std::move(m)) {}
    explicit ApiError(MorvError e) : v_(std::move(e)) {}
    std::variant<std::string, MorvError> v_;
};

// 502 "data source unavailable": what the browser learns of any upstream failure that has
// no answer of its own.
http::Response data_source_unavailable();


}  // namespace brenvik::routes
