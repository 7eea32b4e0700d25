#include "engine/web/exchange.hpp"

namespace brenvik::engine::web {
namespace {

std::string& in_buffer() {
    static std::string buffer;
    return buffer;
}

OutValues& out_values() {
    static OutValues values;
    return values;
}

}  // namespace

std::string_view InTexts::next(std::uint32_t length) {
    // A length past the end (a loader out of step) reads as the rest, never beyond.
    const std::string_view all = in_buffer();
    const std::string_view text = all.substr(std::min(at_, all.size()), length);
    at_ += text.size();
    return text;
}

OutValues& new_answer() {
    OutValues& v = out_values();
    v.text.clear();
    v.words.clear();
    v.numbers.clear();
    return v;
}

int answer_text(std::string text) {
    OutValues& v = new_answer();
    v.text = std::move(text);
    return static_cast<int>(v.text.size());
}

int answer_texts(const std::vector<std::string>& texts) {
    OutValues& v = new_answer();
    for (const std::string& t : texts) {
        v.text += t;
        v.words.push_back(static_cast<std::uint32_t>(t.size()));
    }
    return static_cast<int>(texts.size());
}

int answer_ids(const std::vector<std::uint32_t>& ids) {
    OutValues& v = new_answer();
    v.words = ids;
    return static_cast<int>(ids.size());
}

}  // namespace brenvik::engine::web

extern "C" {

// Room for `size` bytes of text arguments; valid until the next call into the module.
EMSCRIPTEN_KEEPALIVE char* brenvik_in(unsigned size) {
    std::string& buffer = brenvik::engine::web::in_buffer();
    buffer.resize(size);
    return buffer.data();
}

// Where the last answer lies: 0 its text, 1 its words, 2 its numbers; 3 the text's byte
// length, 4 the count of words, 5 of numbers.
EMSCRIPTEN_KEEPALIVE std::uintptr_t brenvik_out(int which) {
    const auto& v = brenvik::engine::web::out_values();
    switch (which) {
    case 0: return reinterpret_cast<std::uintptr_t>(v.text.data());
    case 1: return reinterpret_cast<std::uintptr_t>(v.words.data());
    case 2: return reinterpret_cast<std::uintptr_t>(v.numbers.data());
    case 3: return v.text.size();
    case 4: return v.words.size();
    case 5: return v.numbers.size();
    default: return 0;
    }
}

}
