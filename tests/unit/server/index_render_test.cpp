/*
 * Checks how tag lists from two fetches become the JSON embedded in the index page. Lists go in as
 * results, either tags or an error, and the returned page carries the HTML along with counts and
 * errors. A failed fetch still yields a page, with an empty list in its place.
 */
#include "server/routes/index_render.hpp"

#include <gtest/gtest.h>

using namespace brenvik;
using namespace brenvik::routes;

namespace {
TagsResult tags(std::vector<std::string> t) { return t; }
TagsResult failed() { return Err{MorvError::status(503, "busy")}; }
constexpr std::string_view TEMPLATE = R"(<script id="tags-data" type="application/json">__TAGS_DATA__</script>)";
// Cuts out the text between the first > and the last closing tag, so it suits TEMPLATE, whose
// opening tag holds no earlier >.
std::string embedded(const IndexPage& p) {
    auto open = p.html.find('>') + 1;
    return p.html.substr(open, p.html.rfind("</script>") - open);
}
}  // namespace

TEST(IndexRender, FiltersInvalidTagsAndSortsByteWise) {
    // Byte order puts - before digits, then capitals, _ and small letters, hence a-1 before a_1.
    // Of ten server tags one has a space, leaving nine with the repeated b kept; the 65-character
    // client tag is the second one rejected.
    IndexPage p = render_index(TEMPLATE, tags({"b", "A", "a_1", "has space", "a-1", "Z9", "_x", "-", "0", "b"}),
                               tags({"lab_a", std::string(65, 'c'), std::string(64, 'c')}), 60);
    EXPECT_EQ(embedded(p), R"({"servers":["-","0","A","Z9","_x","a-1","a_1","b","b"],"clients":[")" +
                               std::string(64, 'c') + R"(","lab_a"],"tag_health_refresh_secs":60})");
    EXPECT_EQ(p.rejected, 2u);
    EXPECT_EQ(p.server_tags, 9u);
    EXPECT_EQ(p.client_tags, 2u);
    EXPECT_FALSE(p.server_error);
    EXPECT_FALSE(p.client_error);
}

TEST(IndexRender, PrefixSortsBeforeLongerTag) {
    std::size_t rejected = 0;
    EXPECT_EQ(valid_sorted_tags({"edge-10", "edge-1", "edge", "edge-1"}, rejected),
              (std::vector<std::string>{"edge", "edge-1", "edge-1", "edge-10"}));
    EXPECT_EQ(rejected, 0u);
}

TEST(IndexRender, FailedFetchGivesEmptyListAndItsError) {
    IndexPage p = render_index(TEMPLATE, failed(), tags({"lab_a"}), 7);
    EXPECT_EQ(embedded(p), R"({"servers":[],"clients":["lab_a"],"tag_health_refresh_secs":7})");
    EXPECT_EQ(p.server_error, "morvantile returned HTTP 503: busy");
    EXPECT_FALSE(p.client_error);

    IndexPage both = render_index(TEMPLATE, failed(), failed(), 60);
    EXPECT_EQ(embedded(both), R"({"servers":[],"clients":[],"tag_health_refresh_secs":60})");
    EXPECT_TRUE(both.client_error);
}

TEST(IndexRender, ReplacesEveryPlaceholder) {
    IndexPage p = render_index("__TAGS_DATA__|__TAGS_DATA__", tags({}), tags({}), 60);
    EXPECT_EQ(p.html, R"({"servers":[],"clients":[],"tag_health_refresh_secs":60}|)"
                      R"({"servers":[],"clients":[],"tag_health_refresh_secs":60})");
}
