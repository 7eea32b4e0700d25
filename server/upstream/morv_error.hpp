#pragma once
// The failure of one upstream call, in three kinds, with its display text.

#include <cstdint>
#include <string>

namespace brenvik {

class MorvError {
public:
    enum class Kind : std::uint8_t { Request, Status, Parse };

    static MorvError request(std::string description) { return {Kind::Request, 0, std::move(description)}; }
    static MorvError status(std::uint16_t code, std::string body) { return {Kind::Status, code, std::move(body)}; }
    static MorvError parse(std::string description) { return {Kind::Parse, 0, std::move(description)}; }

    Kind kind() const { return kind_; }
    std::uint16_t status_code() const { return status_; }  // Status only
    const std::string& detail() const { return detail_; }  // description, or the body for Status

    // "request failed: …", "morvantile returned HTTP 503: busy", "failed to parse response: …"
    std::string display() const {
        switch (kind_) {
        case Kind::Request: return "request failed: " + detail_;
        case Kind::Status: return "morvantile returned HTTP " + std::to_string(status_) + ": " + detail_;
        case Kind::Parse: return "failed to parse response: " + detail_;
        }
        return detail_;
    }

private:
    MorvError(Kind kind, std::uint16_t status, std::string detail)
        : kind_(kind), status_(status), detail_(std::move(detail)) {}
    Kind kind_;
    std::uint16_t status_;
    std::string detail_;
};

}  // namespace brenvik
