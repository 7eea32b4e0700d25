// The two page builders with tags from outside: the tag lists of the dashboard (one tag
// per line of the input, split into servers and clients) and the pop-out query. No tag,
// whatever it holds, adds markup: the pages have exactly the tags '<' of the page built
// from plain tags.

#include "fuzz/fuzz_check.hpp"
#include "server/routes/index_render.hpp"
#include "server/routes/popout_page.hpp"
#include "server/web_files.hpp"

#include <algorithm>

namespace {

std::size_t markup(std::string_view html) { return static_cast<std::size_t>(std::count(html.begin(), html.end(), '<')); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace brenvik;
    using namespace brenvik::routes;
    const std::string_view text = fuzz::as_text(data, size);
    const std::string_view index_tmpl = web::file("index.html");
    const std::string_view popout_tmpl = web::file("popout.html");
    FUZZ_CHECK(!index_tmpl.empty() && !popout_tmpl.empty());

    std::vector<std::string> lists[2];
    std::size_t which = 0;
    for (std::size_t pos = 0; pos <= text.size();) {
        std::size_t nl = std::min(text.find('\n', pos), text.size());
        lists[which ^= 1].emplace_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    const std::size_t plain = markup(render_index(index_tmpl, std::vector<std::string>{"a"},
                                                  std::vector<std::string>{"b"}, 60).html);
    IndexPage page = render_index(index_tmpl, lists[0], lists[1], 60);
    FUZZ_CHECK(markup(page.html) == plain);

    const std::size_t plain_popout = markup(popout_answer(popout_tmpl, "tag=a&type=client").response.body());
    PopoutAnswer answer = popout_answer(popout_tmpl, text);
    if (answer.served) FUZZ_CHECK(markup(answer.response.body()) == plain_popout);
    return 0;
}
