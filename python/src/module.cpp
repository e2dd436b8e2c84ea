// Minimal bootstrap module; the full call frame replaces this.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "wek/json.hpp"
#include "wek/parser.hpp"

static PyObject* bl_parse(PyObject*, PyObject* arg) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(arg, &n);
    if (!s) return nullptr;
    auto r = wek::parse_wek(std::string_view(s, static_cast<size_t>(n)));
    if (!r) {
        auto msg = "Parse error: " + wek::parse_errors_to_text(r.error());
        PyErr_SetString(PyExc_ValueError, msg.c_str());
        return nullptr;
    }
    auto out = wek::write_json_ir(*r);
    return PyUnicode_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

static PyMethodDef methods[] = {{"parse", bl_parse, METH_O, nullptr}, {nullptr, nullptr, 0, nullptr}};
static PyModuleDef def = {PyModuleDef_HEAD_INIT, "brightloom", nullptr, 0, methods, nullptr, nullptr, nullptr, nullptr};

PyMODINIT_FUNC PyInit_brightloom(void) { return PyModule_Create(&def); }
