#pragma once
// A column of short texts in one block of characters: appending, trimming and splicing
// move bytes, not one heap string per row (a series answer carries one timestamp per
// row, and the engine's buffers keep them). Characters and text ends are both columns
// whose front drops without moving the rest, so a live buffer's trim on every poll moves
// nothing either. Each end is an offset counted from the column's first character ever,
// modulo 2^32: the differences that locate a text stay exact however much was dropped.

#include "common/column.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace brenvik::json {

class TextColumn {
public:
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](std::size_t i) const { return text(i == 0 ? start_ : ends_[i - 1], ends_[i]); }
    // Calls f(i, text) for the `count` texts from `first` (both within the column), walking
    // the block once.
    template <class F>
    void for_each(std::size_t first, std::size_t count, F&& f) const {
        std::uint32_t begin = first == 0 ? start_ : ends_[first - 1];
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t end = ends_[first + i];
            f(i, text(begin, end));
            begin = end;
        }
    }
    std::string_view front() const { return (*this)[0]; }
    std::string_view back() const { return (*this)[size() - 1]; }

    void push_back(std::string_view text) {
        chars_.append(text.data(), text.data() + text.size());
        ends_.push_back(end_offset());
    }
    void reserve(std::size_t rows, std::size_t bytes_per_row = 24) {
        ends_.reserve(rows);
        chars_.reserve(rows * bytes_per_row);
    }
    void clear() {
        chars_.clear();
        ends_.clear();
        start_ = 0;
    }
    // Replaces text `i` (tests that break one row on purpose).
    void set(std::size_t i, std::string_view text) {
        TextColumn out;
        for (std::size_t r = 0; r < size(); ++r) out.push_back(r == i ? text : (*this)[r]);
        *this = std::move(out);
    }

    void drop_front(std::size_t n) {
        if (n == 0) return;
        if (n >= size()) {
            clear();
            return;
        }
        const std::uint32_t start = ends_[n - 1];
        chars_.drop_front(static_cast<std::uint32_t>(start - start_));
        ends_.drop_front(n);
        start_ = start;
    }
    void drop_back(std::size_t n) {
        if (n >= size()) {
            clear();
            return;
        }
        ends_.drop_back(n);
        chars_.resize(static_cast<std::uint32_t>(ends_.back() - start_));
    }
    // Appends `count` texts of `other` from `first` (all of them by default) in one copy.
    void append(const TextColumn& other, std::size_t first = 0, std::size_t count = SIZE_MAX) {
        first = std::min(first, other.size());
        count = std::min(count, other.size() - first);
        if (count == 0) return;
        const std::uint32_t from = first == 0 ? other.start_ : other.ends_[first - 1];
        const std::string_view bytes = other.text(from, other.ends_[first + count - 1]);
        const std::uint32_t base = end_offset();
        chars_.append(bytes.data(), bytes.data() + bytes.size());
        std::uint32_t* ends = ends_.grow(count);
        for (std::size_t i = 0; i < count; ++i) ends[i] = base + (other.ends_[first + i] - from);
    }
    // Keeps the rows whose flag is set, in order.
    void keep(const std::vector<std::uint8_t>& flags) {
        TextColumn out;
        out.reserve(size());
        for (std::size_t i = 0; i < size() && i < flags.size(); ++i) {
            if (flags[i]) out.push_back((*this)[i]);
        }
        *this = std::move(out);
    }

    bool operator==(const TextColumn& other) const {
        if (size() != other.size()) return false;
        for (std::size_t i = 0; i < size(); ++i) {
            if ((*this)[i] != other[i]) return false;
        }
        return true;
    }

private:
    std::uint32_t end_offset() const { return start_ + static_cast<std::uint32_t>(chars_.size()); }
    std::string_view text(std::uint32_t begin, std::uint32_t end) const {
        return std::string_view(chars_.data() + static_cast<std::uint32_t>(begin - start_), end - begin);
    }

    Column<char> chars_;
    Column<std::uint32_t> ends_;  // offset after each text
    std::uint32_t start_ = 0;     // offset of the first character held
};

}  // namespace brenvik::json
