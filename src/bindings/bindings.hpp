// Registration functions of the _mrvk_core extension, called from module.cpp.
#pragma once

#include <pybind11/pybind11.h>

namespace mrvk::bindings {

void register_mrvk_core(pybind11::module_& m);

}  // namespace mrvk::bindings
