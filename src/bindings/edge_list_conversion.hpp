// Conversion of the edge list argument. pybind11's standard conversion of a
// sequence of int pairs accepts many forms but looks at every item through
// several generic layers; for the two forms nearly every caller uses, it is
// bypassed:
// - a list or tuple of 2-tuples or 2-lists of plain ints, read item by item;
// - an object exporting a two-dimensional buffer of integers of shape (m, 2)
//   (a numpy array, a memoryview), read straight from its memory.
// Anything else, or any value a fast path does not accept outright, goes to
// the standard conversion, so what is accepted, the values and the errors are
// exactly pybind11's; an array yields the pairs its rows would.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "buffer_view.hpp"
#include "core/mrvk_core.hpp"

namespace pybind11::detail {

template <>
struct type_caster<std::vector<mrvk::Edge>> : list_caster<std::vector<mrvk::Edge>, mrvk::Edge> {
    bool load(handle src, bool convert) {
        return load_plain(src.ptr()) || load_buffer(src.ptr()) ||
               list_caster<std::vector<mrvk::Edge>, mrvk::Edge>::load(src, convert);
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

    // True when the buffer export of src's type is native code: its
    // __buffer__ is the slot wrapper of a C type (numpy's arrays, memoryview,
    // and Python subclasses of them that leave __buffer__ alone). A __buffer__
    // written in Python is not taken: it would run caller code in the middle
    // of the conversion, its failures would have to be swallowed, and its
    // buffer need not agree with the rows the object yields as a sequence, so
    // such objects get the standard conversion, as before. Looking a str key
    // up in the types' own dicts runs no Python code.
    static bool exports_native_buffer(PyObject* src) {
        const PyTypeObject* type = Py_TYPE(src);
        if (type->tp_as_buffer == nullptr || type->tp_as_buffer->bf_getbuffer == nullptr) return false;
        PyObject* mro = type->tp_mro;
        if (mro == nullptr || !PyTuple_Check(mro)) return false;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
            PyObject* dict = PyType_GetDict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)));
            if (dict == nullptr) {
                PyErr_Clear();
                return false;
            }
            PyObject* found = nullptr;
            const int status = PyDict_GetItemStringRef(dict, "__buffer__", &found);
            Py_DECREF(dict);
            if (status < 0) {
                PyErr_Clear();
                return false;
            }
            if (status == 1) {
                const bool native = Py_IS_TYPE(found, &PyWrapperDescr_Type);
                Py_DECREF(found);
                return native;
            }
        }
        return false;
    }

    // Reads the (m, 2) items of type T at the view's strides into pairs;
    // false, with nothing kept, at the first value outside int32. Items are
    // copied bytewise, since a strided view need not be aligned for T.
    template <typename T>
    bool read_pairs(const Py_buffer& view) {
        const auto* base = static_cast<const char*>(view.buf);
        const Py_ssize_t rows = view.shape[0];
        const Py_ssize_t row_stride = view.strides[0];
        const Py_ssize_t column_stride = view.strides[1];
        std::vector<mrvk::Edge> edges;
        edges.reserve(static_cast<std::size_t>(rows));
        for (Py_ssize_t r = 0; r < rows; ++r) {
            const char* row = base + r * row_stride;
            T first;
            T second;
            std::memcpy(&first, row, sizeof(T));
            std::memcpy(&second, row + column_stride, sizeof(T));
            if (!std::in_range<std::int32_t>(first) || !std::in_range<std::int32_t>(second)) return false;
            edges.emplace_back(static_cast<std::int32_t>(first), static_cast<std::int32_t>(second));
        }
        value = std::move(edges);
        return true;
    }

    // No Python code runs between taking the buffer and releasing it (the
    // export is native, see exports_native_buffer), and the exporter keeps
    // its memory in place while the view is held.
    bool load_buffer(PyObject* src) {
        if (!exports_native_buffer(src)) return false;
        mrvk::bindings::Buffer_View buffer;
        // Not exportable in this form (e.g. a datetime array): the standard
        // conversion.
        if (!buffer.take(src, PyBUF_RECORDS_RO)) return false;
        const Py_buffer& view = buffer.view();
        bool is_signed = false;
        if (!buffer.is_pair_table() || !mrvk::bindings::integer_format(view.format, is_signed)) return false;
        switch (view.itemsize) {
            case 1: return is_signed ? read_pairs<std::int8_t>(view) : read_pairs<std::uint8_t>(view);
            case 2: return is_signed ? read_pairs<std::int16_t>(view) : read_pairs<std::uint16_t>(view);
            case 4: return is_signed ? read_pairs<std::int32_t>(view) : read_pairs<std::uint32_t>(view);
            case 8: return is_signed ? read_pairs<std::int64_t>(view) : read_pairs<std::uint64_t>(view);
            default: return false;
        }
    }
};

}  // namespace pybind11::detail
