// The buffer's columns drop their front without moving the rest and reclaim it later;
// checked against a plain deque through long random runs of what the buffer does to them.
#include "common/text_column.hpp"
#include "common/column.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace brenvik::engine {
namespace {

std::string text_of(std::uint64_t v) { return std::string("t").append(std::to_string(v)).append(v % 7, 'x'); }

template <class ValueColumn>
void expect_same(const std::deque<std::uint64_t>& model, const ValueColumn& values, const json::TextColumn& texts) {
    ASSERT_EQ(values.size(), model.size());
    ASSERT_EQ(texts.size(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(values[i], model[i]) << "row " << i;
        ASSERT_EQ(texts[i], text_of(model[i])) << "row " << i;
    }
    if (!model.empty()) {
        EXPECT_EQ(values.front(), model.front());
        EXPECT_EQ(values.back(), model.back());
        EXPECT_EQ(texts.back(), text_of(model.back()));
    }
}

TEST(Column, DropsAndGrowsLikeADeque) {
    std::mt19937_64 rng(11);
    Column<std::uint64_t> values;
    json::TextColumn texts;
    std::deque<std::uint64_t> model;
    std::uint64_t next = 0;
    for (int step = 0; step < 5'000; ++step) {
        const auto op = rng() % 7;
        const std::size_t n = rng() % 40;
        if (op <= 1) {  // a live answer: append a run
            // Rows from within a column whose own front was dropped, as an answer's
            // kept rows are.
            json::TextColumn run;
            run.push_back("dropped");
            run.push_back("skipped");
            std::vector<std::uint64_t> added;
            for (std::size_t i = 0; i < n; ++i, ++next) {
                added.push_back(next);
                run.push_back(text_of(next));
                model.push_back(next);
            }
            run.drop_front(1);
            std::uint64_t* at = values.grow(n);
            std::copy(added.begin(), added.end(), at);
            texts.append(run, 1, n);
        } else if (op == 2) {
            values.push_back(next);
            texts.push_back(text_of(next));
            model.push_back(next++);
        } else if (op == 3 || op == 4) {  // a trim of the oldest points
            const std::size_t k = std::min(n * 3 / 4, model.size());
            values.drop_front(n * 3 / 4);
            texts.drop_front(n * 3 / 4);
            model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(k));
        } else if (op == 5) {
            const std::size_t k = std::min(n / 4, model.size());
            values.drop_back(n / 4);
            texts.drop_back(n / 4);
            model.erase(model.end() - static_cast<std::ptrdiff_t>(k), model.end());
        } else if (step % 50 == 0) {
            values.clear();
            texts.clear();
            model.clear();
        } else {  // a copy sees only the live rows and compares equal to the original
            const Column<std::uint64_t> copy = values;
            json::TextColumn text_copy;
            text_copy.append(texts);
            ASSERT_EQ(copy, values);
            ASSERT_EQ(text_copy, texts);
            expect_same(model, copy, text_copy);
        }
        expect_same(model, values, texts);
    }
}

TEST(Column, ResizeFillsOnlyWhatItAdds) {
    Column<std::uint8_t> known{1, 1, 1, 1};
    known.drop_front(3);
    known.resize(4, 0);
    EXPECT_EQ(known, (Column<std::uint8_t>{1, 0, 0, 0}));
    known.resize(2);
    EXPECT_EQ(known, (Column<std::uint8_t>{1, 0}));
    EXPECT_NE(known, (Column<std::uint8_t>{1, 0, 0}));
}

}  // namespace
}  // namespace brenvik::engine
