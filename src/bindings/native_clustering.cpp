// mrvk._native: construction and clustering of edge arrays.
#include "native.hpp"

namespace mrvk::bindings::native {

void register_clustering(pybind11::module_& /*m*/) {}

}  // namespace mrvk::bindings::native
