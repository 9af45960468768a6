// The edges of the package's engine: an (m, 2) int32 buffer read in place.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "buffer_view.hpp"
#include "scored_graph.hpp"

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

}  // namespace mrvk::bindings
