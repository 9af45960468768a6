// The one way a result vector reaches numpy: without a copy.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <utility>
#include <vector>

namespace mrvk::bindings {

/// A vector handed to numpy without a copy: the array owns it, and it is
/// freed with the array, or here if the array cannot be made.
template <class T, class Allocator>
pybind11::array_t<T> owned_array(std::vector<T, Allocator>&& values, std::vector<pybind11::ssize_t> shape) {
    using Vector = std::vector<T, Allocator>;
    auto owned = std::make_unique<Vector>(std::move(values));
    const pybind11::capsule owner(owned.get(), [](void* vector) { delete static_cast<Vector*>(vector); });
    Vector& held = *owned.release();
    return pybind11::array_t<T>(std::move(shape), held.data(), owner);
}

}  // namespace mrvk::bindings
