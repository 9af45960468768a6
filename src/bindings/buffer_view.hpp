// Reading integer buffers in place: the one reader of the buffers that both
// extensions take edges from (a numpy array, a memoryview).
#pragma once

#include <pybind11/pybind11.h>

#include <bit>

namespace mrvk::bindings {

/// The signedness of a struct-module integer code; false for any other
/// format. Only native byte order is read: "@" and "=" say so, and "<" or
/// ">" (also "!") when they name this machine's order. The item's width
/// comes from the buffer's itemsize, which every code's size matches.
inline bool integer_format(const char* format, bool& is_signed) noexcept {
    if (format == nullptr) return false;  // a null format means unsigned bytes
    const char order = *format;
    const bool little = std::endian::native == std::endian::little;
    if (order == '@' || order == '=' || (order == '<' && little) || ((order == '>' || order == '!') && !little)) {
        ++format;
    } else if (order == '<' || order == '>' || order == '!') {
        return false;
    }
    if (format[0] == '\0' || format[1] != '\0') return false;
    switch (format[0]) {
        case 'b': case 'h': case 'i': case 'l': case 'q': case 'n':
            is_signed = true;
            return true;
        case 'B': case 'H': case 'I': case 'L': case 'Q': case 'N':
            is_signed = false;
            return true;
        default:
            return false;
    }
}

/// A buffer view held for as long as it is read: the exporter can neither
/// free nor move its memory meanwhile.
class Buffer_View {
public:
    Buffer_View() = default;
    Buffer_View(const Buffer_View&) = delete;
    Buffer_View& operator=(const Buffer_View&) = delete;
    ~Buffer_View() { release(); }

    /// Takes src's buffer with `flags`; false, with no error set, when src
    /// does not export one in that form.
    bool take(PyObject* src, int flags) noexcept {
        release();
        if (PyObject_GetBuffer(src, &view_, flags) != 0) {
            PyErr_Clear();
            return false;
        }
        held_ = true;
        return true;
    }

    void release() noexcept {
        if (held_) PyBuffer_Release(&view_);
        held_ = false;
    }

    const Py_buffer& view() const noexcept { return view_; }

    /// A held view of m rows of 2 items, at any strides, without
    /// indirection.
    bool is_pair_table() const noexcept {
        return held_ && view_.ndim == 2 && view_.shape != nullptr && view_.strides != nullptr &&
               view_.suboffsets == nullptr && view_.shape[1] == 2;
    }

private:
    Py_buffer view_{};
    bool held_ = false;
};

}  // namespace mrvk::bindings
