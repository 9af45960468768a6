// Entry point of the _mrvk_core extension. PYBIND11_MODULE provides the
// interpreter version guard, multi-phase initialisation with its module cache,
// and declares no sub-interpreter support and no free-threading support.
#include "bindings.hpp"

PYBIND11_MODULE(_mrvk_core, m) { mrvk::bindings::register_mrvk_core(m); }
