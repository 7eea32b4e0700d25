#pragma once
// A column of short texts in one block of characters: appending, trimming and splicing
// move bytes, not one heap string per row (a series answer carries one timestamp per
// row, and the engine's buffers keep them). Dropping the oldest texts moves nothing: a
// live buffer trims on every poll, and the dead front is reclaimed when the column next
// runs out of room: in place when the live texts and the new ones fit the blocks, else
// into blocks twice what they then need.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::json {

class TextColumn {
public:
    std::size_t size() const { return ends_.size() - first_; }
    bool empty() const { return size() == 0; }
    std::string_view operator[](std::size_t i) const {
        const std::size_t row = first_ + i;
        const std::size_t begin = row == 0 ? 0 : ends_[row - 1];
        return std::string_view(chars_).substr(begin, ends_[row] - begin);
    }
    // Calls f(i, text) for the `count` texts from `first` (both within the column), walking
    // the block once instead of bound-checking each text.
    template <class F>
    void for_each(std::size_t first, std::size_t count, F&& f) const {
        const std::size_t row = first_ + first;
        const char* chars = chars_.data();
        std::uint32_t begin = row == 0 ? 0 : ends_[row - 1];
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t end = ends_[row + i];
            f(i, std::string_view(chars + begin, end - begin));
            begin = end;
        }
    }
    std::string_view front() const { return (*this)[0]; }
    std::string_view back() const { return (*this)[size() - 1]; }

    void push_back(std::string_view text) {
        if (first_ != 0) make_room(1, text.size());
        chars_.append(text);
        ends_.push_back(static_cast<std::uint32_t>(chars_.size()));
    }
    void reserve(std::size_t rows, std::size_t bytes_per_row = 24) {
        if (first_ != 0 && rows > size()) make_room(rows - size(), (rows - size()) * bytes_per_row);
        ends_.reserve(rows);
        chars_.reserve(rows * bytes_per_row);
    }
    void clear() {
        chars_.clear();
        ends_.clear();
        first_ = 0;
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

    bool operator==(const TextColumn& other) const {
        if (size() != other.size()) return false;
        for (std::size_t i = 0; i < size(); ++i) {
            if ((*this)[i] != other[i]) return false;
        }
        return true;
    }

private:
    std::size_t dead_chars() const { return first_ == 0 ? 0 : ends_[first_ - 1]; }
    // Before adding `rows` texts of `bytes` in all to a column with a dead front.
    void make_room(std::size_t rows, std::size_t bytes);

    std::string chars_;
    std::vector<std::uint32_t> ends_;  // end of each text in chars_
    std::size_t first_ = 0;            // rows before it are dropped
};

inline void TextColumn::make_room(std::size_t rows, std::size_t bytes) {
    if (ends_.size() + rows <= ends_.capacity() && chars_.size() + bytes <= chars_.capacity()) return;
    const std::uint32_t cut = static_cast<std::uint32_t>(dead_chars());
    const std::size_t live = size();
    if (live + rows <= ends_.capacity() && chars_.size() - cut + bytes <= chars_.capacity()) {
        chars_.erase(0, cut);
        std::uint32_t* ends = ends_.data();
        for (std::size_t r = 0; r < live; ++r) ends[r] = ends[first_ + r] - cut;
        ends_.resize(live);
        first_ = 0;
        return;
    }
    std::string chars;
    chars.reserve(2 * (chars_.size() - cut + bytes));
    chars.append(chars_, cut);
    std::vector<std::uint32_t> ends;
    ends.reserve(2 * (size() + rows));
    for (std::size_t r = first_; r < ends_.size(); ++r) ends.push_back(ends_[r] - cut);
    chars_ = std::move(chars);
    ends_ = std::move(ends);
    first_ = 0;
}

inline void TextColumn::drop_front(std::size_t n) {
    if (n >= size()) {
        clear();
        return;
    }
    first_ += n;
}

inline void TextColumn::drop_back(std::size_t n) {
    if (n >= size()) {
        clear();
        return;
    }
    ends_.resize(ends_.size() - n);
    chars_.resize(ends_.back());
}

inline void TextColumn::append(const TextColumn& other, std::size_t first, std::size_t count) {
    first = std::min(first, other.size());
    count = std::min(count, other.size() - first);
    if (count == 0) return;
    const std::size_t row = other.first_ + first;
    const std::uint32_t from = row == 0 ? 0 : other.ends_[row - 1];
    const std::uint32_t bytes = other.ends_[row + count - 1] - from;
    if (first_ != 0) make_room(count, bytes);
    const auto base = static_cast<std::uint32_t>(chars_.size());
    chars_.append(other.chars_, from, bytes);
    if (ends_.size() + count > ends_.capacity()) ends_.reserve(std::max(ends_.size() + count, 2 * ends_.capacity()));
    for (std::size_t i = row; i < row + count; ++i) ends_.push_back(base + (other.ends_[i] - from));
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
