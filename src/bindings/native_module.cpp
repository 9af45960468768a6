// Entry point of mrvk._native, the private extension module of the mrvk
// package: the same core as _mrvk_core, on threads, with interrupts.
#include "native.hpp"

PYBIND11_MODULE(_native, m) {
    m.doc() = "Private engine of the mrvk package; its interface may change without notice.";
    mrvk::bindings::native::register_clustering(m);
    mrvk::bindings::native::register_reader(m);
    mrvk::bindings::native::register_output(m);
    mrvk::bindings::native::register_batch(m);
}
