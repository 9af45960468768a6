// mrvk._native: the edge-list reader and the factorization of node ids.
#include "native.hpp"

namespace mrvk::bindings::native {

void register_reader(pybind11::module_& /*m*/) {}

}  // namespace mrvk::bindings::native
