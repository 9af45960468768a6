// The MRVK_Core class as Python sees it: a constructor and fit_predict, no
// attributes, no __dict__. The core object is owned by pybind11's default
// unique-ownership holder.
#include "bindings.hpp"
#include "edge_list_conversion.hpp"
#include "mrvk_core.hpp"
#include "result_conversion.hpp"

namespace py = pybind11;

namespace mrvk::bindings {

void register_mrvk_core(py::module_& m) {
    py::class_<MRVK_Core>(m, "MRVK_Core")
        // Construction keeps the interpreter lock: it reads the converted
        // edge list and its failures surface as Python exceptions at once.
        .def(py::init<std::int32_t, const std::vector<Edge>&>())
        // The core only reads the object and touches no Python object, so
        // the lock is released for the whole computation; the dict is built
        // after it is taken back.
        .def("fit_predict", &MRVK_Core::fit_predict, py::arg("max_iter") = 50,
             py::call_guard<py::gil_scoped_release>());
}

}  // namespace mrvk::bindings
