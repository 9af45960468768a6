// The MRVK_Core class as Python sees it: a constructor and fit_predict, no
// attributes, no __dict__. The core object is owned by pybind11's default
// unique-ownership holder.
#include "bindings.hpp"
#include "core_object_caster.hpp"
#include "edge_list_conversion.hpp"
#include "core/mrvk_core.hpp"
#include "result_conversion.hpp"

namespace py = pybind11;

namespace mrvk::bindings {

namespace {

// Pickle protocols 0 and 1 (copyreg) take an object apart by calling the
// nearest class in its MRO that has a __new__ of its own. A pybind11 class
// has none, so that class would be pybind11's common base, whose instance
// creation finds no bound C++ type behind it and throws a C++ exception
// through the interpreter's C code: the process aborts. This gives the class the __new__ that CPython gives every
// type with a creation function of its own: the interpreter's standard
// wrapper of the type's creation slot, which stays pybind11's. copyreg then
// stops at this class and refuses to pickle it with its own TypeError.
void give_own_new(py::handle cls) {
    const auto object_new =
        py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type)).attr("__new__");
    if (!PyCFunction_Check(object_new.ptr())) py::pybind11_fail("object.__new__ is not a built-in function");
    PyMethodDef* const slot_wrapper = reinterpret_cast<PyCFunctionObject*>(object_new.ptr())->m_ml;
    const auto own_new = py::reinterpret_steal<py::object>(PyCFunction_NewEx(slot_wrapper, cls.ptr(), nullptr));
    if (!own_new) throw py::error_already_set();
    auto* const type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    const newfunc creation = type->tp_new;
    cls.attr("__new__") = own_new;
    // Assigning the standard wrapper keeps the slot as it was.
    if (type->tp_new != creation) py::pybind11_fail("assigning __new__ replaced the creation slot");
}

}  // namespace

void register_mrvk_core(py::module_& m) {
    py::class_<MRVK_Core> cls(m, "MRVK_Core");
    cls
        // Construction keeps the interpreter lock: it reads the converted
        // edge list and its failures surface as Python exceptions at once.
        .def(py::init<std::int32_t, const std::vector<Edge>&>())
        // The core only reads the object and touches no Python object, so
        // the lock is released for the whole computation; the dict is built
        // after it is taken back.
        .def("fit_predict", &MRVK_Core::fit_predict, py::arg("max_iter") = 50,
             py::call_guard<py::gil_scoped_release>());
    give_own_new(cls);
}

}  // namespace mrvk::bindings
