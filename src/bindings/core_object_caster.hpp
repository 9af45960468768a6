// How a bound function receives the core object of an MRVK_Core instance.
// pybind11 creates the instance before __init__ runs, and __new__ alone, a
// subclass that never reached the base __init__ or an __init__ that failed
// leave it without a core object. pybind11's own loading would then hand the
// function a freshly allocated block in which no core object was ever
// constructed. Every function that takes the core, self included, loads it
// through this caster, which refuses such an instance instead.
#pragma once

#include <pybind11/pybind11.h>

#include "core/mrvk_core.hpp"

namespace pybind11::detail {

template <>
class type_caster<mrvk::MRVK_Core> : public type_caster_base<mrvk::MRVK_Core> {
public:
    bool load(handle src, bool convert) { return load_impl<type_caster>(src, convert); }

    // Called by load_impl once src is known to be an MRVK_Core instance:
    // the core object exists exactly when __init__ has handed it to the
    // holder.
    void load_value(value_and_holder&& v_h) {
        if (!v_h.holder_constructed()) {
            throw type_error("this MRVK_Core object was not initialised: construct it with MRVK_Core(n, edges)");
        }
        type_caster_base<mrvk::MRVK_Core>::load_value(std::move(v_h));
    }
};

}  // namespace pybind11::detail
