#pragma once
// The class and the member type behind a pointer to a data member, for tables that name
// their members by pointer (JSON records, query parameters).

namespace brenvik {

template <class M>
struct member_pointer;

template <class C, class T>
struct member_pointer<T C::*> {
    using record = C;
    using type = T;
};

}  // namespace brenvik
