// Registration functions of mrvk._native, the private extension module of the
// mrvk package, called from native_module.cpp. Unlike _mrvk_core, this module
// runs the core on threads, lets Ctrl-C stop it and reports progress.
#pragma once

#include <pybind11/pybind11.h>

namespace mrvk::bindings::native {

/// Construction and clustering of edge arrays into label arrays.
void register_clustering(pybind11::module_& m);

/// The edge-list file reader and the factorization of node ids.
void register_reader(pybind11::module_& m);

}  // namespace mrvk::bindings::native
