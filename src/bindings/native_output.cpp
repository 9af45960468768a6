// mrvk._native: the text of the command line's result.
//
// The rows of a result, written as the csv module writes them (minimal
// quoting, "\n" line ends), without a Python object per field: an id is an
// int64 in decimal or a str in UTF-8, quoted when it holds the separator, a
// quote or a line break, or when it is empty and alone on its line.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "native.hpp"

namespace py = pybind11;

namespace mrvk::bindings::native {

namespace {

// The node ids of a result: int64 or str, in a one-dimensional array.
class Ids {
public:
    explicit Ids(const py::array& ids) {
        if (ids.ndim() != 1) throw py::value_error("ids must be a one-dimensional array");
        if (ids.dtype().kind() == 'O') {
            objects_ = py::array::ensure(ids, py::array::c_style);
            objects_data_ = static_cast<PyObject* const*>(objects_.data());
        } else if (ids.dtype().is(py::dtype::of<std::int64_t>())) {
            integers_ = py::array_t<std::int64_t, py::array::c_style>::ensure(ids);
            integers_data_ = integers_.data();
        } else {
            throw py::type_error("ids must be an int64 or an object array of str");
        }
        size_ = static_cast<std::size_t>(ids.shape(0));
    }

    std::size_t size() const noexcept { return size_; }

    // Appends the id at `i` to `out`, quoted where `separator` or a line
    // alone (`alone`: the one field of its line) calls for it.
    void append(std::string& out, std::size_t i, char separator, bool alone) const {
        if (integers_data_ != nullptr) {
            append_integer(out, integers_data_[i]);
            return;
        }
        PyObject* id = objects_data_[i];
        if (!PyUnicode_Check(id)) {
            throw py::type_error("ids must be str, got " + std::string(Py_TYPE(id)->tp_name));
        }
        Py_ssize_t length = 0;
        const char* text = PyUnicode_AsUTF8AndSize(id, &length);
        if (text == nullptr) throw py::error_already_set();
        const std::string_view field(text, static_cast<std::size_t>(length));
        if (!needs_quotes(field, separator) && !(alone && field.empty())) {
            out += field;
            return;
        }
        out += '"';
        for (const char c : field) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }

    template <class Integer>
    static void append_integer(std::string& out, Integer value) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out.append(digits, end);
    }

private:
    static bool needs_quotes(std::string_view field, char separator) noexcept {
        for (const char c : field) {
            if (c == separator || c == '"' || c == '\n' || c == '\r') return true;
        }
        return false;
    }

    py::array objects_;
    py::array_t<std::int64_t, py::array::c_style> integers_;
    PyObject* const* objects_data_ = nullptr;
    const std::int64_t* integers_data_ = nullptr;
    std::size_t size_ = 0;
};

void check_range(std::size_t start, std::size_t stop, std::size_t size) {
    if (start > stop || stop > size) throw py::index_error("rows out of range");
}

// Rows [start, stop) of a node table: "id<separator>community\n" each,
// led by the row's text of `prefixes` (str, written as it is) when given.
py::bytes format_rows(const py::array& ids, const py::array_t<std::int32_t, py::array::c_style>& communities,
                      char separator, std::size_t start, std::size_t stop, const std::optional<py::array>& prefixes) {
    const Ids nodes(ids);
    if (static_cast<std::size_t>(communities.size()) != nodes.size()) {
        throw py::value_error("ids and communities must be of one length");
    }
    check_range(start, stop, nodes.size());
    py::array leads;
    PyObject* const* lead = nullptr;
    if (prefixes) {
        if (prefixes->dtype().kind() != 'O' || prefixes->ndim() != 1 ||
            static_cast<std::size_t>(prefixes->shape(0)) != nodes.size()) {
            throw py::value_error("prefixes must be an object array of str, one a row");
        }
        leads = py::array::ensure(*prefixes, py::array::c_style);
        lead = static_cast<PyObject* const*>(leads.data());
    }
    const std::int32_t* community = communities.data();
    std::string out;
    out.reserve((stop - start) * 16);
    for (std::size_t i = start; i < stop; ++i) {
        if (lead != nullptr) {
            if (!PyUnicode_Check(lead[i])) throw py::type_error("prefixes must be str");
            Py_ssize_t length = 0;
            const char* text = PyUnicode_AsUTF8AndSize(lead[i], &length);
            if (text == nullptr) throw py::error_already_set();
            out.append(text, static_cast<std::size_t>(length));
        }
        nodes.append(out, i, separator, false);
        out += separator;
        Ids::append_integer(out, community[i]);
        out += '\n';
    }
    return {out.data(), out.size()};
}

// Fields [start, stop) of lines of ids: ids[members[k]], each followed by a
// line break where ends[k] is set and by a tab elsewhere.
py::bytes format_lines(const py::array& ids, const py::array_t<std::int64_t, py::array::c_style>& members,
                       const py::array_t<bool, py::array::c_style>& ends, std::size_t start, std::size_t stop) {
    const Ids nodes(ids);
    const auto count = static_cast<std::size_t>(members.size());
    if (static_cast<std::size_t>(ends.size()) != count) throw py::value_error("members and ends must be of one length");
    check_range(start, stop, count);
    const std::int64_t* member = members.data();
    const bool* end = ends.data();
    std::string out;
    out.reserve((stop - start) * 12);
    for (std::size_t k = start; k < stop; ++k) {
        const auto node = static_cast<std::size_t>(member[k]);
        if (member[k] < 0 || node >= nodes.size()) throw py::index_error("a member is not an index of ids");
        const bool alone = (k == 0 || end[k - 1]) && end[k];
        nodes.append(out, node, '\t', alone);
        out += end[k] ? '\n' : '\t';
    }
    return {out.data(), out.size()};
}

}  // namespace

void register_output(py::module_& m) {
    m.def("format_rows", &format_rows, py::arg("ids"), py::arg("communities"), py::arg("separator"), py::arg("start"),
          py::arg("stop"), py::arg("prefixes") = py::none(),
          "Rows start to stop of a node table as UTF-8 bytes: 'id<separator>community\\n' each, ids\n"
          "(int64 or str) quoted as the csv module quotes them; each led by prefixes[row] (str, as it\n"
          "is) when prefixes are given.");
    m.def("format_lines", &format_lines, py::arg("ids"), py::arg("members"), py::arg("ends"), py::arg("start"),
          py::arg("stop"),
          "Fields start to stop of tab-separated lines of ids as UTF-8 bytes: ids[members[k]], then a\n"
          "line break where ends[k], else a tab; ids quoted as the csv module quotes them.");
}

}  // namespace mrvk::bindings::native
