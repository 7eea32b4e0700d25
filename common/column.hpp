#pragma once
// A column of plain values whose oldest entries are dropped without moving the rest.
// A live buffer trims its oldest points on every poll, and moving the kept points down
// each time was much of what applying an answer cost. The dead front is reclaimed when
// the column next runs out of room: the live part moves into a block twice what it then
// needs, so a column that trims as much as it appends moves its points only now and then.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <type_traits>

namespace brenvik {

template <class T>
class Column {
    static_assert(std::is_trivially_copyable_v<T>, "a column moves its values as bytes");

public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;

    Column() = default;
    Column(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
    Column(const Column& other) { assign(other.begin(), other.end()); }
    Column(Column&& other) noexcept { swap(other); }
    Column& operator=(const Column& other) {
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }
    Column& operator=(Column&& other) noexcept {
        Column(std::move(other)).swap(*this);
        return *this;
    }
    void swap(Column& other) noexcept {
        std::swap(block_, other.block_);
        std::swap(capacity_, other.capacity_);
        std::swap(first_, other.first_);
        std::swap(end_, other.end_);
    }

    std::size_t size() const { return end_ - first_; }
    bool empty() const { return end_ == first_; }
    T* data() { return block_.get() + first_; }
    const T* data() const { return block_.get() + first_; }
    T* begin() { return data(); }
    T* end() { return block_.get() + end_; }
    const T* begin() const { return data(); }
    const T* end() const { return block_.get() + end_; }
    T& operator[](std::size_t i) { return block_[first_ + i]; }
    const T& operator[](std::size_t i) const { return block_[first_ + i]; }
    T& front() { return block_[first_]; }
    const T& front() const { return block_[first_]; }
    T& back() { return block_[end_ - 1]; }
    const T& back() const { return block_[end_ - 1]; }

    bool operator==(const Column& other) const { return std::equal(begin(), end(), other.begin(), other.end()); }

    void clear() { first_ = end_ = 0; }
    void reserve(std::size_t n) {
        if (n > size()) make_room(n - size());
    }
    void push_back(T value) {
        make_room(1);
        block_[end_++] = value;
    }
    void assign(const T* from, const T* to) {
        clear();
        append(from, to);
    }
    void append(const T* from, const T* to) {
        const auto n = static_cast<std::size_t>(to - from);
        make_room(n);
        if (n > 0) std::memcpy(block_.get() + end_, from, n * sizeof(T));
        end_ += n;
    }
    // Adds `n` values after the last and answers the first of them, uninitialised: for a
    // caller that writes them all, so that nothing is written twice.
    T* grow(std::size_t n) {
        make_room(n);
        T* added = block_.get() + end_;
        end_ += n;
        return added;
    }
    // New values are `fill`.
    void resize(std::size_t n, T fill = T{}) {
        if (n <= size()) {
            end_ = first_ + n;
            return;
        }
        T* added = grow(n - size());
        std::fill(added, end(), fill);
    }
    void drop_front(std::size_t n) {
        first_ += std::min(n, size());
        if (empty()) clear();
    }
    void drop_back(std::size_t n) {
        end_ -= std::min(n, size());
        if (empty()) clear();
    }

private:
    void make_room(std::size_t n) {
        if (end_ + n <= capacity_) return;
        const std::size_t live = size();
        const std::size_t capacity = std::max<std::size_t>(2 * (live + n), 16);
        std::unique_ptr<T[]> block(new T[capacity]);
        if (live > 0) std::memcpy(block.get(), data(), live * sizeof(T));
        block_ = std::move(block);
        capacity_ = capacity;
        first_ = 0;
        end_ = live;
    }

    std::unique_ptr<T[]> block_;
    std::size_t capacity_ = 0;
    std::size_t first_ = 0;  // values before it are dropped, reclaimed at the next move
    std::size_t end_ = 0;
};

}  // namespace brenvik
