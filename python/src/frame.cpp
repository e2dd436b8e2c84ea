/*
 * Binds Python arguments to a row's parameters, converts them, runs the pipeline and maps its
 * result or failure to Python objects and exceptions. call fills a fixed array of up to kMaxParams
 * borrowed slots, holds a reference to each while the row's invoker converts and runs it, and
 * turns escaping C++ exceptions into MemoryError or the fault type. init_module creates the module
 * and the fault type on the first import and returns that same module on later imports. Failures
 * follow the C API convention: a null or false return with a Python error set.
 */
#include "frame.hpp"

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace brightloom {
namespace {

// The only process-wide state: the module, the interpreter that made it and
// the fault type it exposes. Written once, under the interpreter lock.
PyObject* g_module = nullptr;
// Null until the first module is created; until then raise_fault raises SystemError instead.
PyObject* g_fault_type = nullptr;
// -1 means no interpreter recorded yet; real interpreter IDs are never negative.
std::int64_t g_interpreter = -1;

constexpr const char* kFaultDoc =
    "An internal fault of the library: a broken invariant, never a property of the input.\n"
    "Derived from BaseException so that `except Exception` does not swallow it.";

// Owns one reference.
struct Ref {
    // Null means nothing is owned. release hands the reference to the caller so the destructor
    // does not drop it.
    PyObject* p = nullptr;
    Ref() = default;
    explicit Ref(PyObject* o) : p(o) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(p); }
    explicit operator bool() const { return p != nullptr; }
    PyObject* release() { return std::exchange(p, nullptr); }
};

// "'{}' object cannot be converted to '{}'" with the type's qualified name.
void raise_cannot_convert(PyObject* obj, const char* target) {
    // If the name lookup fails, its own error stays set in place of the TypeError.
    Ref qualname(PyType_GetQualName(Py_TYPE(obj)));
    if (!qualname) return;
    PyErr_Format(PyExc_TypeError, "'%U' object cannot be converted to '%s'", qualname.p, target);
}

// A conversion error of exactly TypeError becomes "argument '{}': {}", keeping
// the original error's cause; errors of any other type pass unchanged.
bool name_the_argument(const Param& param) {
    // Always returns false, so callers can return this call as their failure result; with no error
    // set it does nothing.
    if (!PyErr_Occurred()) return false;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type != PyExc_TypeError) {
        PyErr_Restore(type, value, traceback);
        return false;
    }
    // Normalising makes the value an exception instance, so str() and the cause lookup work on it.
    // The Refs take ownership of the fetched parts and drop the original error when they go out of
    // scope.
    PyErr_NormalizeException(&type, &value, &traceback);
    Ref t(type), v(value), tb(traceback);
    // If any step below fails, that step's error is left set instead.
    Ref text(PyObject_Str(v.p));
    if (!text) return false;
    Ref message(PyUnicode_FromFormat("argument '%s': %U", param.name, text.p));
    if (!message) return false;
    Ref error(PyObject_CallFunctionObjArgs(PyExc_TypeError, message.p, nullptr));
    if (!error) return false;
    // GetCause returns a new reference or null, and SetCause takes it over, so it needs no release
    // here.
    PyException_SetCause(error.p, PyException_GetCause(v.p));  // steals the new reference
    PyErr_SetObject(PyExc_TypeError, error.p);
    return false;
}

// The type's __name__ and __module__ identify it without importing numpy; both "bool_" and "bool"
// are accepted. Any lookup error is cleared, so a failure only means "not a numpy bool".
bool is_numpy_bool(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    Ref name(PyType_GetName(type));
    Ref module(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
    if (!name || !module) {
        PyErr_Clear();
        return false;
    }
    return PyUnicode_Check(module.p) && PyUnicode_CompareWithASCIIString(module.p, "numpy") == 0 &&
           (PyUnicode_CompareWithASCIIString(name.p, "bool_") == 0 ||
            PyUnicode_CompareWithASCIIString(name.p, "bool") == 0);
}

bool numpy_bool_value(PyObject* obj, bool& out) {
    // __bool__ is looked up on the type, not the instance, and called with obj as its first
    // argument.
    Ref method(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__bool__"));
    if (!method) {
        // Errors other than a missing attribute propagate unchanged.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        Ref qualname(PyType_GetQualName(Py_TYPE(obj)));
        if (qualname)
            PyErr_Format(PyExc_TypeError, "object of type '%U' does not define a '__bool__' conversion",
                         qualname.p);
        return false;
    }
    Ref result(PyObject_CallFunctionObjArgs(method.p, obj, nullptr));
    if (!result) return false;
    // The result must be exactly True or False; any other object, such as the int 1, raises
    // TypeError naming its type.
    if (result.p != Py_True && result.p != Py_False) {
        raise_cannot_convert(result.p, "PyBool");
        return false;
    }
    out = result.p == Py_True;
    return true;
}

// Fails with UnicodeDecodeError when the bytes are not valid UTF-8.
PyObject* new_str(std::string_view text) {
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Library text that is not valid UTF-8 is a broken invariant, not a user error.
PyObject* library_str(std::string_view text) {
    PyObject* s = new_str(text);
    // Only a decode error becomes a fault; other errors such as MemoryError are returned as they
    // are.
    if (!s && PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
        PyErr_Clear();
        return raise_fault("library produced text that is not valid UTF-8");
    }
    return s;
}

// Example: one name gives 'a', two give 'a' and 'b', and three give 'a', 'b', and 'c', with a
// comma before "and" only from three names up.
std::string quoted_names_joined(const std::vector<const char*>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            if (names.size() > 2) out += ",";
            out += i + 1 == names.size() ? " and " : " ";
        }
        out += '\'';
        out += names[i];
        out += '\'';
    }
    return out;
}

std::size_t required_count(const Function& f) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < f.param_count; ++i) n += f.params[i].required();
    return n;
}

// A key that is not a str returns -1, so the caller reports it as an unexpected keyword argument.
std::ptrdiff_t find_param(const Function& f, PyObject* key) {
    if (!PyUnicode_Check(key)) return -1;
    for (std::size_t i = 0; i < f.param_count; ++i)
        if (PyUnicode_CompareWithASCIIString(key, f.params[i].name) == 0) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// bound must start all null, and afterwards a null slot means "not passed". The stored pointers
// are borrowed from args and kwargs.
bool bind(const Function& f, PyObject* args, PyObject* kwargs, std::array<PyObject*, kMaxParams>& bound) {
    Py_ssize_t given = args ? PyTuple_Size(args) : 0;
    if (given < 0) return false;
    auto positional = static_cast<std::size_t>(given);
    if (positional > f.param_count) {
        std::size_t required = required_count(f);
        const char* verb = positional == 1 ? "was" : "were";
        // Example: for parameters (text, strict=False), 1 of 2 is required, so 3 positionals give
        // "takes from 1 to 2 positional arguments but 3 were given".
        if (required < f.param_count)
            PyErr_Format(PyExc_TypeError, "%s() takes from %zu to %zu positional arguments but %zu %s given",
                         f.name, required, f.param_count, positional, verb);
        else
            PyErr_Format(PyExc_TypeError, "%s() takes %zu positional arguments but %zu %s given", f.name,
                         f.param_count, positional, verb);
        return false;
    }
    // PyTuple_GetItem returns borrowed references.
    for (std::size_t i = 0; i < positional; ++i) bound[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));

    if (kwargs) {
        Py_ssize_t pos = 0;
        PyObject *key = nullptr, *value = nullptr;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            std::ptrdiff_t index = find_param(f, key);
            if (index < 0) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", f.name, key);
                return false;
            }
            auto& slot = bound[static_cast<std::size_t>(index)];
            // A dict's keys are distinct, so a filled slot here can only come from a positional
            // argument.
            if (slot) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", f.name,
                             f.params[static_cast<std::size_t>(index)].name);
                return false;
            }
            slot = value;
        }
    }

    // All missing required names are collected in parameter order, e.g. "f() missing 2 required
    // positional arguments: 'a' and 'b'".
    std::vector<const char*> missing;
    for (std::size_t i = 0; i < f.param_count; ++i)
        if (!bound[i] && f.params[i].required()) missing.push_back(f.params[i].name);
    if (!missing.empty()) {
        PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional %s: %s", f.name, missing.size(),
                     missing.size() == 1 ? "argument" : "arguments", quoted_names_joined(missing).c_str());
        return false;
    }
    return true;
}

}  // namespace

bool convert_argument(PyObject* obj, const Param& param, std::string_view& out) {
    // bind already rejects a missing required argument, and function() checks each default's type,
    // so a null obj always has a fallback of the matching type.
    if (!obj) {
        out = std::get<std::string_view>(param.fallback);
        return true;
    }
    // PyUnicode_Check also accepts str subclasses.
    if (!PyUnicode_Check(obj)) {
        raise_cannot_convert(obj, "PyString");
        return name_the_argument(param);
    }
    Py_ssize_t size = 0;
    // The view is valid only while obj lives; call keeps every argument referenced until the
    // invoker returns.
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);  // lives as long as obj
    if (!data) return name_the_argument(param);
    out = std::string_view(data, static_cast<std::size_t>(size));
    return true;
}

bool convert_argument(PyObject* obj, const Param& param, bool& out) {
    if (!obj) {
        out = std::get<bool>(param.fallback);
        return true;
    }
    if (obj == Py_True || obj == Py_False) {
        out = obj == Py_True;
        return true;
    }
    if (is_numpy_bool(obj)) return numpy_bool_value(obj, out) || name_the_argument(param);
    // An error already set by the numpy check is kept; otherwise the generic conversion error is
    // raised.
    if (!PyErr_Occurred()) raise_cannot_convert(obj, "PyBool");
    return name_the_argument(param);
}

bool convert_argument(PyObject* obj, const Param& param, double& out) {
    if (!obj) {
        out = std::get<double>(param.fallback);
        return true;
    }
    double value = PyFloat_AsDouble(obj);
    // -1.0 is also a real value, so only a set error marks a failure.
    if (value == -1.0 && PyErr_Occurred()) return name_the_argument(param);
    out = value;
    return true;
}

// Results go through library_str, so invalid UTF-8 from the library raises the fault type rather
// than a decode error.
PyObject* to_python(const std::string& text) { return library_str(text); }

PyObject* to_python(const OutputBuffer& text) { return library_str(*text); }

PyObject* to_python(const std::pair<std::string, std::string>& pair) {
    Ref first(library_str(pair.first));
    if (!first) return nullptr;
    Ref second(library_str(pair.second));
    if (!second) return nullptr;
    // PyTuple_Pack takes its own references, and the Refs drop theirs.
    return PyTuple_Pack(2, first.p, second.p);
}

PyObject* raise_failure(std::string_view message) {
    // A message that is not valid UTF-8 raises the fault type instead of ValueError; nullptr is
    // returned either way.
    Ref text(library_str(message));
    if (text) PyErr_SetObject(PyExc_ValueError, text.p);
    return nullptr;
}

PyObject* raise_fault(std::string_view message) noexcept {
    if (message.empty()) message = "internal fault";
    // Decoding with "replace" turns any bytes, such as an exception's what() text, into a message.
    Ref text(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    if (!text) return nullptr;
    PyErr_SetObject(g_fault_type ? g_fault_type : PyExc_SystemError, text.p);
    return nullptr;
}

// Must run inside a catch handler: the bare throw rethrows the exception being handled, and
// outside a handler it calls std::terminate.
PyObject* raise_current_exception() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        return raise_fault(e.what());
    } catch (...) {
        return raise_fault("unknown C++ exception");
    }
}

PyObject* call(const Function& f, PyObject* args, PyObject* kwargs) {
    std::array<PyObject*, kMaxParams> bound{};
    try {
        // Binding can throw std::bad_alloc while collecting missing names; the invoker catches its
        // own exceptions.
        if (!bind(f, args, kwargs, bound)) return nullptr;
    } catch (...) {
        return raise_current_exception();
    }
    // Converted strings point into the argument objects, and a conversion may
    // run Python code (__float__, __bool__): hold every argument for the call.
    for (PyObject* arg : bound) Py_XINCREF(arg);
    PyObject* result = f.invoke(f, bound.data());
    // Each held reference is released whether the call succeeded or failed.
    for (PyObject* arg : bound) Py_XDECREF(arg);
    return result;
}

namespace {

// An absent __all__ is created as an empty list; any other lookup error fails the call. Names are
// appended in the order of the methods.
bool append_to_all(PyObject* module, const char* name) {
    Ref all(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        all.p = PyList_New(0);
        if (!all || PyObject_SetAttrString(module, "__all__", all.p) < 0) return false;
    }
    Ref text(PyUnicode_FromString(name));
    return text && PyList_Append(all.p, text.p) == 0;
}

PyObject* create_module(PyModuleDef& def, std::span<PyMethodDef> methods) {
    Ref module(PyModule_Create(&def));
    if (!module) return nullptr;
    Ref module_name(PyModule_GetNameObject(module.p));
    if (!module_name) return nullptr;
    for (PyMethodDef& method : methods) {
        // Each function gets the module as its self and the module's name as its __module__.
        Ref fn(PyCFunction_NewEx(&method, module.p, module_name.p));
        if (!fn || !append_to_all(module.p, method.ml_name) ||
            PyObject_SetAttrString(module.p, method.ml_name, fn.p) < 0)
            return nullptr;
    }
    // The fault type is made once per process and survives a failed module creation, so a retry
    // reuses it.
    if (!g_fault_type) {
        std::string qualified = std::string(def.m_name) + ".InternalFault";
        g_fault_type = PyErr_NewExceptionWithDoc(qualified.c_str(), kFaultDoc, PyExc_BaseException, nullptr);
        if (!g_fault_type) return nullptr;
    }
    // AddObjectRef adds its own reference, so g_fault_type keeps the one it was created with.
    if (PyModule_AddObjectRef(module.p, "InternalFault", g_fault_type) < 0) return nullptr;
    return module.release();
}

}  // namespace

PyObject* init_module(PyModuleDef& def, std::span<PyMethodDef> methods) {
    PyInterpreterState* interpreter = PyInterpreterState_Get();
    std::int64_t id = interpreter ? PyInterpreterState_GetID(interpreter) : -1;
    // A negative or unobtainable ID sets SystemError unless the lookup already set an error.
    if (id < 0) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "cannot identify the current interpreter");
        return nullptr;
    }
    // The first successful identification records the interpreter; any later import from another
    // interpreter gets ImportError.
    if (g_interpreter < 0) g_interpreter = id;
    if (g_interpreter != id) {
        PyErr_SetString(PyExc_ImportError, "brightloom does not support sub-interpreters");
        return nullptr;
    }
    // If creation fails, g_module stays null and the next import tries again.
    if (!g_module) {
        g_module = create_module(def, methods);
        if (!g_module) return nullptr;
    }
    // Each import receives a new reference to the same cached module.
    return Py_NewRef(g_module);
}

}  // namespace brightloom
