// Registration functions of mrvk._native, the private extension module of the
// mrvk package, called from native_module.cpp. Unlike _mrvk_core, this module
// runs the core on threads, lets Ctrl-C stop it and reports progress.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <utility>
#include <vector>

namespace mrvk::bindings::native {

/// A vector handed to numpy without a copy: the array owns it, and it is
/// freed with the array, or here if the array cannot be made.
template <class T>
pybind11::array_t<T> owned_array(std::vector<T>&& values, std::vector<pybind11::ssize_t> shape) {
    auto owned = std::make_unique<std::vector<T>>(std::move(values));
    const pybind11::capsule owner(owned.get(), [](void* vector) { delete static_cast<std::vector<T>*>(vector); });
    std::vector<T>& held = *owned.release();
    return pybind11::array_t<T>(std::move(shape), held.data(), owner);
}

/// Construction and clustering of edge arrays into label arrays.
void register_clustering(pybind11::module_& m);

/// Many graphs clustered in one call.
void register_batch(pybind11::module_& m);

/// The edge-list file reader and the factorization of node ids.
void register_reader(pybind11::module_& m);

}  // namespace mrvk::bindings::native
