// Conversion of the core's result map into a Python dict that lists its keys
// in the map's own enumeration order.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bucket_list_map.hpp"

namespace pybind11::detail {

template <>
struct type_caster<mrvk::Bucket_List_Map<std::int32_t>> {
    PYBIND11_TYPE_CASTER(mrvk::Bucket_List_Map<std::int32_t>, const_name("dict[int, int]"));

    // The map is only ever a result, never an argument.
    bool load(handle, bool) { return false; }

    /// One pass over the entry list, after one that counts the value objects
    /// needed; the partial dict is released when an int cannot be created
    /// (pybind11 then raises its TypeError for an unconvertible result,
    /// chained to the original error).
    ///
    /// Value objects are shared, since ints are immutable: a value equal to
    /// its key is the key's own object, and the others come from one table of
    /// the ints 0..k-1 when that makes fewer objects than one per entry (the
    /// values are community numbers, dense from 0, so k is the number of
    /// communities that some node other than the first of its number holds;
    /// a negative value, which no result holds, leaves the table out).
    /// The table is made in ascending order before the dict, so its objects
    /// lie together in memory. Which object a value is cannot change the
    /// dict: only equal ints are shared.
    static handle cast(const mrvk::Bucket_List_Map<std::int32_t>& map, return_value_policy, handle) {
        std::uint64_t values_apart = 0;  // entries whose value differs from the key
        std::int64_t table_size = 0;     // ints the table would need: up to the largest such value
        bool all_in_table = true;        // no such value is negative
        for (const auto& entry : map) {
            if (entry.value == entry.key) continue;
            ++values_apart;
            table_size = std::max(table_size, std::int64_t{entry.value} + 1);
            all_in_table = all_in_table && entry.value >= 0;
        }
        std::vector<object> table;
        if (all_in_table && static_cast<std::uint64_t>(table_size) < values_apart) {
            table.reserve(static_cast<std::size_t>(table_size));
            for (std::int64_t number = 0; number < table_size; ++number) {
                table.push_back(reinterpret_steal<object>(PyLong_FromLongLong(number)));
                if (!table.back()) return handle();
            }
        }

        dict result;
        for (const auto& entry : map) {
            const auto key = reinterpret_steal<object>(PyLong_FromLong(entry.key));
            if (!key) return handle();
            object fresh;
            handle value = key;
            if (entry.value != entry.key) {
                if (table.empty()) {
                    fresh = reinterpret_steal<object>(PyLong_FromLong(entry.value));
                    if (!fresh) return handle();
                    value = fresh;
                } else {
                    value = table[static_cast<std::size_t>(entry.value)];
                }
            }
            if (PyDict_SetItem(result.ptr(), key.ptr(), value.ptr()) != 0) throw error_already_set();
        }
        return result.release();
    }
};

}  // namespace pybind11::detail
