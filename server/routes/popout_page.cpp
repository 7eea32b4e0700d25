/*
 * Serves the one-graph page. popout_answer reads the query, checks the tag and then the type, and
 * returns either a 400 with the reason or the filled template. popout_page supplies the template
 * and the query, and logs only when `served` is set, so a rejected request leaves no line from
 * here.
 */
#include "server/routes/popout_page.hpp"

#include "common/json_writer.hpp"
#include "common/result.hpp"
#include "server/routes/escaping.hpp"
#include "server/routes/api_checks.hpp"
#include "server/routes/query_reader.hpp"
#include "common/stat_type.hpp"
#include "server/web_files.hpp"
#include "server/routes/tag_rule.hpp"

#include <array>

namespace brenvik::routes {

namespace {

constexpr std::string_view TARGET = "brenvik::routes::popout";

struct PopoutQuery {
    std::string tag;
    std::string type;
};

// Repeat stays at its default, Reject, so a second tag or type is refused just as a missing one
// is.
constexpr std::array POPOUT_QUERY{
    query_param<&PopoutQuery::tag>("tag", Presence::Required),
    query_param<&PopoutQuery::type>("type", Presence::Required),
};


}  // namespace

PopoutAnswer popout_answer(std::string_view tmpl, std::string_view query) {
    auto q = read_query<PopoutQuery>(query, POPOUT_QUERY);
    if (!q) return {query_rejection(q.error()), std::nullopt};
    // These names refer into `q`, which must stay in place until the answer is built.
    const auto& [tag, type] = q.value();
    if (auto bad = validate_tag(tag)) return {http::json_error(http::bhttp::status::bad_request, "invalid tag: " + *bad), std::nullopt};
    auto stat = parse_stat_type(type);
    if (!stat) {
        return {http::json_error(http::bhttp::status::bad_request, "invalid type: " + invalid_type_message(type)), std::nullopt};
    }
    const bool server = *stat == StatType::Server;

    // The JSON for the page's script; the writer escapes quotes and the like, and
    // json_for_script_block below deals with "<".
    std::string data;
    json::Writer w(data);
    w.begin_object();
    w.key("tag");
    w.string(tag);
    w.key("type");
    w.string(type);
    w.end_object();

    // For type "server" and tag "web1" the title reads "server — web1".
    std::string title = type + " \u2014 " + tag;
    // Each value is escaped for the place it lands in: entities for title and tag, the script form
    // for the JSON. The badge values are literals and need neither.
    std::string html = replace_all(tmpl, "__POPOUT_TITLE__", escape_html(title));
    html = replace_all(html, "__POPOUT_TAG__", escape_html(tag));
    html = replace_all(html, "__BADGE_CLASS__", server ? "badge-server" : "badge-client");
    html = replace_all(html, "__BADGE_LETTER__", server ? "S" : "C");
    html = replace_all(html, "__POPOUT_DATA__", json_for_script_block(data));
    return {http::text_response(http::bhttp::status::ok, "text/html; charset=utf-8", std::move(html)),
            std::pair{tag, type}};
}

boost::asio::awaitable<http::Response> popout_page(const http::RequestContext& ctx) {
    PopoutAnswer answer = popout_answer(web::file("popout.html"), ctx.query());
    if (answer.served) {
        BRENVIK_INFO(TARGET, "serving pop-out page",
                     {log::display("tag", answer.served->first), log::display("stat_type", answer.served->second)},
                     ctx.span);
    }
    // The explicit move is needed: a member of a local variable is not moved from by itself.
    co_return std::move(answer.response);
}

}  // namespace brenvik::routes
