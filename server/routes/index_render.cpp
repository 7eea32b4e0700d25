/*
 * Builds the dashboard from two fetch results. render_index unwraps each into a list, has
 * valid_sorted_tags filter and sort it, turns both into JSON with tags_data_json and puts that,
 * escaped, into the template. Errors and counts travel back in the IndexPage beside the HTML.
 */
#include "server/routes/index_render.hpp"

#include "common/json_writer.hpp"
#include "server/routes/escaping.hpp"
#include "server/routes/tag_rule.hpp"

#include <algorithm>

namespace brenvik::routes {

std::vector<std::string> valid_sorted_tags(std::vector<std::string> tags, std::size_t& rejected) {
    // validate_tag returns a message for a bad tag, so no value means valid. Valid tags move to
    // the front and `invalid` marks where the others begin.
    auto invalid = std::stable_partition(tags.begin(), tags.end(),
                                         [](const std::string& t) { return !validate_tag(t).has_value(); });
    // Added, not assigned, so that one counter serves both lists: 2 bad server tags and 1 bad
    // client tag give 3. It must precede the erase, which invalidates the iterator.
    rejected += static_cast<std::size_t>(tags.end() - invalid);
    tags.erase(invalid, tags.end());
    // std::string's ordering compares as unsigned bytes (char_traits<char>::lt).
    std::stable_sort(tags.begin(), tags.end());
    return tags;
}

std::string tags_data_json(const std::vector<std::string>& servers, const std::vector<std::string>& clients,
                           std::uint64_t tag_health_refresh_secs) {
    std::string out;
    json::Writer w(out);
    auto list = [&w](std::string_view key, const std::vector<std::string>& tags) {
        w.key(key);
        w.begin_array();
        for (const auto& t : tags) w.string(t);
        w.end_array();
    };
    w.begin_object();
    list("servers", servers);
    list("clients", clients);
    w.key("tag_health_refresh_secs");
    w.unsigned_int(tag_health_refresh_secs);
    w.end_object();
    return out;
}

IndexPage render_index(std::string_view tmpl, TagsResult servers, TagsResult clients,
                       std::uint64_t tag_health_refresh_secs) {
    IndexPage page;
    // Moves the list out of a good result; for a failed one it keeps the error text and lets an
    // empty list stand in.
    auto take = [](TagsResult& r, std::optional<std::string>& error) {
        if (r.ok()) return std::move(r).value();
        error = r.error().display();
        return std::vector<std::string>{};
    };
    auto server_tags = valid_sorted_tags(take(servers, page.server_error), page.rejected);
    auto client_tags = valid_sorted_tags(take(clients, page.client_error), page.rejected);
    page.server_tags = server_tags.size();
    page.client_tags = client_tags.size();
    // Escapes the finished JSON as a whole, which covers every tag in it.
    std::string embed = json_for_script_block(tags_data_json(server_tags, client_tags, tag_health_refresh_secs));
    page.html = replace_all(tmpl, "__TAGS_DATA__", embed);
    return page;
}

}  // namespace brenvik::routes
