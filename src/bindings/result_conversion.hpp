// Conversion of the core's result map into a Python dict that lists its keys
// in the map's own enumeration order.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "bucket_list_map.hpp"

namespace pybind11::detail {

template <>
struct type_caster<mrvk::Bucket_List_Map<std::int32_t>> {
    PYBIND11_TYPE_CASTER(mrvk::Bucket_List_Map<std::int32_t>, const_name("dict[int, int]"));

    // The map is only ever a result, never an argument.
    bool load(handle, bool) { return false; }

    /// One pass over the entry list; the partial dict is released when an
    /// int cannot be created (pybind11 then raises its TypeError for an
    /// unconvertible result, chained to the original error).
    static handle cast(const mrvk::Bucket_List_Map<std::int32_t>& map, return_value_policy, handle) {
        dict result;
        for (const auto& entry : map) {
            const auto key = reinterpret_steal<object>(PyLong_FromLong(entry.key));
            if (!key) return handle();
            const auto value = reinterpret_steal<object>(PyLong_FromLong(entry.value));
            if (!value) return handle();
            if (PyDict_SetItem(result.ptr(), key.ptr(), value.ptr()) != 0) throw error_already_set();
        }
        return result.release();
    }
};

}  // namespace pybind11::detail
