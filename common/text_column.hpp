#pragma once
// A column of short texts in one block of characters: appending, trimming and splicing
// move bytes, not one heap string per row (a series answer carries one timestamp per
// row, and the engine's buffers keep them).

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::json {

class TextColumn {
public:
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(chars_).substr(begin, ends_[i] - begin);
    }
    std::string_view front() const { return (*this)[0]; }
    std::string_view back() const { return (*this)[size() - 1]; }

    void push_back(std::string_view text) {
        chars_.append(text);
        ends_.push_back(static_cast<std::uint32_t>(chars_.size()));
    }
    void reserve(std::size_t rows, std::size_t bytes_per_row = 24) {
        ends_.reserve(rows);
        chars_.reserve(rows * bytes_per_row);
    }
    void clear() {
        chars_.clear();
        ends_.clear();
    }
    // Replaces text `i` (tests that break one row on purpose).
    void set(std::size_t i, std::string_view text) {
        TextColumn out;
        for (std::size_t r = 0; r < size(); ++r) out.push_back(r == i ? text : (*this)[r]);
        *this = std::move(out);
    }

    void drop_front(std::size_t n);
    void drop_back(std::size_t n);
    // Appends `count` texts of `other` from `first` (all of them by default) in one copy.
    void append(const TextColumn& other, std::size_t first = 0, std::size_t count = SIZE_MAX);
    // Keeps the rows whose flag is set, in order.
    void keep(const std::vector<std::uint8_t>& flags);

    bool operator==(const TextColumn&) const = default;

private:
    std::string chars_;
    std::vector<std::uint32_t> ends_;  // end of each text in chars_
};

inline void TextColumn::drop_front(std::size_t n) {
    if (n >= size()) {
        clear();
        return;
    }
    if (n == 0) return;
    const std::uint32_t cut = ends_[n - 1];
    chars_.erase(0, cut);
    ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(n));
    for (auto& e : ends_) e -= cut;
}

inline void TextColumn::drop_back(std::size_t n) {
    if (n >= size()) {
        clear();
        return;
    }
    ends_.resize(size() - n);
    chars_.resize(ends_.empty() ? 0 : ends_.back());
}

inline void TextColumn::append(const TextColumn& other, std::size_t first, std::size_t count) {
    first = std::min(first, other.size());
    count = std::min(count, other.size() - first);
    if (count == 0) return;
    const std::uint32_t from = first == 0 ? 0 : other.ends_[first - 1];
    const auto base = static_cast<std::uint32_t>(chars_.size());
    chars_.append(other.chars_, from, other.ends_[first + count - 1] - from);
    ends_.reserve(ends_.size() + count);
    for (std::size_t i = first; i < first + count; ++i) ends_.push_back(base + (other.ends_[i] - from));
}

inline void TextColumn::keep(const std::vector<std::uint8_t>& flags) {
    TextColumn out;
    out.reserve(size());
    for (std::size_t i = 0; i < size() && i < flags.size(); ++i) {
        if (flags[i]) out.push_back((*this)[i]);
    }
    *this = std::move(out);
}

}  // namespace brenvik::json
