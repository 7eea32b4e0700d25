/*
 * Carries a success value or an error in one variant and tells them apart by index, so T and E may
 * be the same type. Reading the side that is not held throws std::bad_variant_access, so test ok()
 * first.
 */
#pragma once
// A value or an error, for failures that travel as values (no exceptions across modules).

#include <utility>
#include <variant>

namespace brenvik {

template <class E>
struct Err {
    E error;
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E>
class Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    // The error only has to construct an E; it need not be one.
    template <class F>
    Result(Err<F> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const E& error() const { return std::get<1>(v_); }
    E& error() { return std::get<1>(v_); }

private:
    std::variant<T, E> v_;
};

}  // namespace brenvik
