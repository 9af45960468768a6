// Conversion of the edge list argument. pybind11's standard conversion of a
// sequence of int pairs accepts many forms but looks at every item through
// several generic layers; for the form nearly every caller uses, a list or
// tuple of 2-tuples or 2-lists of plain ints, this reads the items directly.
// Anything else, or any value it does not accept outright, goes to the
// standard conversion, so what is accepted, the values and the errors are
// exactly pybind11's.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "mrvk_core.hpp"

namespace pybind11::detail {

template <>
struct type_caster<std::vector<mrvk::Edge>> : list_caster<std::vector<mrvk::Edge>, mrvk::Edge> {
    bool load(handle src, bool convert) {
        return load_plain(src.ptr()) || list_caster<std::vector<mrvk::Edge>, mrvk::Edge>::load(src, convert);
    }

private:
    // An exact int within 32 bits; bools, int subclasses and larger values
    // are left to the standard conversion.
    static bool plain_int32(PyObject* item, std::int32_t& out) {
        if (!PyLong_CheckExact(item)) return false;
        int overflow = 0;
        const long v = PyLong_AsLongAndOverflow(item, &overflow);
        if (overflow != 0 || v < std::numeric_limits<std::int32_t>::min() ||
            v > std::numeric_limits<std::int32_t>::max()) {
            return false;
        }
        out = static_cast<std::int32_t>(v);
        return true;
    }

    static bool plain_pair(PyObject* item, mrvk::Edge& out) {
        PyObject* first = nullptr;
        PyObject* second = nullptr;
        if (PyTuple_CheckExact(item) && PyTuple_GET_SIZE(item) == 2) {
            first = PyTuple_GET_ITEM(item, 0);
            second = PyTuple_GET_ITEM(item, 1);
        } else if (PyList_CheckExact(item) && PyList_GET_SIZE(item) == 2) {
            first = PyList_GET_ITEM(item, 0);
            second = PyList_GET_ITEM(item, 1);
        } else {
            return false;
        }
        return plain_int32(first, out.first) && plain_int32(second, out.second);
    }

    // No Python code runs in this loop (exact types only), so the container
    // cannot change under it.
    bool load_plain(PyObject* src) {
        const bool is_list = PyList_CheckExact(src);
        if (!is_list && !PyTuple_CheckExact(src)) return false;
        const Py_ssize_t size = is_list ? PyList_GET_SIZE(src) : PyTuple_GET_SIZE(src);
        std::vector<mrvk::Edge> edges(static_cast<std::size_t>(size));
        for (Py_ssize_t i = 0; i < size; ++i) {
            PyObject* item = is_list ? PyList_GET_ITEM(src, i) : PyTuple_GET_ITEM(src, i);
            if (!plain_pair(item, edges[static_cast<std::size_t>(i)])) return false;
        }
        value = std::move(edges);
        return true;
    }
};

}  // namespace pybind11::detail
