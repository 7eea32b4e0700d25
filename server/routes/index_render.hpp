#pragma once
// The dashboard page without I/O: from the two tag-list fetch results to the HTML and
// the facts the handler logs.

#include "common/result.hpp"
#include "server/upstream/morv_error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::routes {

using TagsResult = Result<std::vector<std::string>, MorvError>;

// Drops tags that fail the tag rule (counting them in `rejected`) and sorts the rest
// byte-wise, stably; duplicates stay.
std::vector<std::string> valid_sorted_tags(std::vector<std::string> tags, std::size_t& rejected);

// {"servers":[...],"clients":[...],"tag_health_refresh_secs":N}, compact.
std::string tags_data_json(const std::vector<std::string>& servers, const std::vector<std::string>& clients,
                           std::uint64_t tag_health_refresh_secs);

struct IndexPage {
    std::string html;
    std::optional<std::string> server_error;  // display text of a failed server-tag fetch
    std::optional<std::string> client_error;
    std::size_t rejected = 0;
    std::size_t server_tags = 0;
    std::size_t client_tags = 0;
};

// A failed fetch contributes an empty list; the page is always produced.
IndexPage render_index(std::string_view tmpl, TagsResult servers, TagsResult clients,
                       std::uint64_t tag_health_refresh_secs);

}  // namespace brenvik::routes
