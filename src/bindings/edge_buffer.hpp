// The edges of the package's engine: an (m, 2) int32 buffer read in place,
// and their weights: a float64 buffer of m, or none.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "buffer_view.hpp"
#include "core/scored_graph.hpp"

namespace mrvk::bindings {

/// The (m, 2) int32 edges of the package's engine, read in place and held as
/// a buffer view for the whole call, so that the core can read them with the
/// lock released. An object that is not already such a buffer is converted
/// once, by numpy's safe casting, which refuses values outside int32.
class Edge_Buffer {
public:
    explicit Edge_Buffer(pybind11::handle edges) {
        if (take(edges)) return;
        converted_ = pybind11::array_t<std::int32_t, pybind11::array::c_style>::ensure(edges);
        if (!converted_) {
            throw pybind11::type_error("edges must be an (m, 2) array of node ids that fit in int32");
        }
        if (!take(converted_)) {
            throw pybind11::value_error("edges must be an (m, 2) array of node ids, got shape " +
                                        pybind11::repr(converted_.attr("shape")).cast<std::string>());
        }
    }

    Edge_Span span() const noexcept {
        const Py_buffer& view = buffer_.view();
        return {static_cast<const std::int32_t*>(view.buf), static_cast<std::size_t>(view.shape[0])};
    }

private:
    bool take(pybind11::handle source) {
        if (!buffer_.take(source.ptr(), PyBUF_C_CONTIGUOUS | PyBUF_FORMAT)) return false;
        const Py_buffer& view = buffer_.view();
        bool is_signed = false;
        if (view.ndim == 2 && view.shape[1] == 2 && view.itemsize == 4 && integer_format(view.format, is_signed) &&
            is_signed) {
            return true;
        }
        buffer_.release();
        return false;
    }

    Buffer_View buffer_;
    pybind11::object converted_;
};

/// The weights of the edges, one float64 each, read in place and held like
/// the edges; or none. Anything else is converted once, by numpy's safe
/// casting (numbers, not text), into an aligned array of its own.
class Weight_Buffer {
public:
    explicit Weight_Buffer(pybind11::handle weights) {
        if (weights.is_none() || take(weights)) return;
        using Float64_Array = pybind11::array_t<double, pybind11::array::c_style>;
        converted_ = Float64_Array::ensure(weights);
        if (!converted_) throw pybind11::type_error("weights must be a 1-D array of numbers, one per edge");
        // A float64 array already, but not aligned: a copy is.
        if (!take(converted_)) converted_ = Float64_Array(pybind11::module_::import("numpy").attr("array")(converted_));
        if (!take(converted_)) {
            throw pybind11::value_error("weights must be a 1-D array of numbers, one per edge, got shape " +
                                        pybind11::repr(converted_.attr("shape")).cast<std::string>());
        }
    }

    /// The first weight, or null when no weights were given.
    const double* data() const noexcept { return held_ ? static_cast<const double*>(buffer_.view().buf) : nullptr; }

    /// None when no weights were given.
    Weight_Span span() const noexcept {
        if (!held_) return {};
        const Py_buffer& view = buffer_.view();
        return {static_cast<const double*>(view.buf), static_cast<std::size_t>(view.shape[0])};
    }

private:
    bool take(pybind11::handle source) {
        if (!buffer_.take(source.ptr(), PyBUF_C_CONTIGUOUS | PyBUF_FORMAT)) return false;
        const Py_buffer& view = buffer_.view();
        held_ = view.ndim == 1 && view.itemsize == sizeof(double) && native_order_code(view.format) == 'd' &&
                reinterpret_cast<std::uintptr_t>(view.buf) % alignof(double) == 0;
        if (!held_) buffer_.release();
        return held_;
    }

    Buffer_View buffer_;
    bool held_ = false;
    pybind11::object converted_;
};

}  // namespace mrvk::bindings
