#pragma once
// What crosses between the loader and the module's plain C exports, in place of embind's
// conversions (26 KB of generated JS and 7 KB of module for a few dozen functions taking
// and answering texts and numbers).
//
// In: the loader writes a call's text arguments, UTF-8 and one after another, into the
// buffer brenvik_in() answers, and passes their byte lengths; `InTexts` takes them back
// in that order. Out: an operation answers texts, 32-bit words (text lengths or job ids)
// and doubles in `new_answer()`, which the loader reads through brenvik_out() right after
// the call.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <emscripten/emscripten.h>

namespace brenvik::engine::web {

class InTexts {
public:
    std::string_view next(std::uint32_t length);

private:
    std::size_t at_ = 0;
};

struct OutValues {
    std::string text;
    std::vector<std::uint32_t> words;
    std::vector<double> numbers;
};

// The answer of the running operation, emptied of the last one's.
OutValues& new_answer();

// One text as the answer; its byte length is returned for the call's own result.
int answer_text(std::string text);

// Texts one after another, their byte lengths in the words; their count is returned.
int answer_texts(const std::vector<std::string>& texts);

// Job ids in the words; their count is returned.
int answer_ids(const std::vector<std::uint32_t>& ids);

}  // namespace brenvik::engine::web
