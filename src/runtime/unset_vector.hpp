// Arrays whose elements are all written before they are read, so that sizing
// them writes nothing: the first write to a page then faults it in, on the
// thread that makes it, and the threads of a pass share that cost.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace mrvk {

/// std::allocator, except that an element made without arguments is left
/// unset (default-initialised), as `new T` leaves it.
template <class T>
struct Unset_Allocator : std::allocator<T> {
    using std::allocator<T>::allocator;

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

/// A std::vector whose resize() leaves new elements of a trivial type unset.
template <class T>
using Unset_Vector = std::vector<T, Unset_Allocator<T>>;

}  // namespace mrvk
