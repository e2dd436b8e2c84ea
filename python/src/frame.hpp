// The call frame shared by every function of the module: binding Python
// arguments to a parameter list, converting them to C++ values, running the
// function's pipeline and turning its result, or its failure, into Python
// objects and exceptions.
//
// A function is a pipeline (plain C++ values in, a result out) plus one row
// made with `function<pipeline>(name, doc, {params...})`. Parameter types come
// from the pipeline's signature:
//   std::string_view  a Python str (subclasses too), as UTF-8; a default is a literal
//   bool              exactly True or False (numpy bools through __bool__)
//   double            whatever Python's own float conversion accepts
// Result types:
//   std::string                                   -> str
//   bool                                          -> bool
//   std::pair<std::string, std::string>           -> tuple of two str
//   std::expected<any of the above, std::string>  -> the value, or ValueError(message)
//   std::expected<any of the above, wek::Fault>   -> the value, or the module's InternalFault
//   std::expected<any of the above, Failure>      -> the value, or either of the two above
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "output_buffer.hpp"
#include "wek/fault.hpp"

namespace brightloom {

// A parameter: its name and, for an optional one, its default.
struct Param {
    const char* name = nullptr;
    std::variant<std::monostate, bool, double, std::string_view> fallback{};

    constexpr Param() = default;
    constexpr Param(const char* n) : name(n) {}
    constexpr Param(const char* n, bool d) : name(n), fallback(d) {}
    constexpr Param(const char* n, double d) : name(n), fallback(d) {}
    constexpr Param(const char* n, const char* d) : name(n), fallback(std::string_view(d)) {}

    constexpr bool required() const { return std::holds_alternative<std::monostate>(fallback); }
};

inline constexpr std::size_t kMaxParams = 3;

struct Function;

// Converts the bound arguments (nullptr: not passed) and runs the pipeline.
using Invoker = PyObject* (*)(const Function&, PyObject* const* bound);

struct Function {
    const char* name;
    const char* doc;  // "name(params)\n--\n\ndescription"
    std::array<Param, kMaxParams> params;
    std::size_t param_count;
    Invoker invoke;
};

// ---- conversions (each returns false with a Python error set) -------------

bool convert_argument(PyObject* obj, const Param& param, std::string_view& out);
bool convert_argument(PyObject* obj, const Param& param, bool& out);
bool convert_argument(PyObject* obj, const Param& param, double& out);

// ---- results -----------------------------------------------------------

PyObject* to_python(const std::string& text);
PyObject* to_python(const OutputBuffer& text);
PyObject* to_python(const std::pair<std::string, std::string>& pair);
template <std::same_as<bool> B>
PyObject* to_python(B value) {
    return Py_NewRef(value ? Py_True : Py_False);
}

// Raises ValueError with `message` as its only argument; returns nullptr.
PyObject* raise_failure(std::string_view message);

template <typename T>
PyObject* to_python(const std::expected<T, std::string>& result) {
    if (!result) return raise_failure(result.error());
    return to_python(*result);
}

// Raises the module's fault type (derived from BaseException) with `message`.
PyObject* raise_fault(std::string_view message) noexcept;

template <typename T>
PyObject* to_python(const std::expected<T, wek::Fault>& result) {
    if (!result) return raise_fault(result.error().message);
    return to_python(*result);
}

// A pipeline that can fail both ways: the caller's error or an internal fault.
using Failure = std::variant<std::string, wek::Fault>;

template <typename T>
PyObject* to_python(const std::expected<T, Failure>& result) {
    if (!result) {
        if (auto* message = std::get_if<std::string>(&result.error())) return raise_failure(*message);
        return raise_fault(std::get<wek::Fault>(result.error()).message);
    }
    return to_python(*result);
}

// Turns the C++ exception being handled into a Python exception: MemoryError
// for std::bad_alloc, the module's fault type for anything else.
PyObject* raise_current_exception() noexcept;

// ---- binding and the rows ----------------------------------------------

// Binds args/kwargs to f's parameters and runs it (METH_VARARGS | METH_KEYWORDS).
PyObject* call(const Function& f, PyObject* args, PyObject* kwargs);

template <typename F>
struct PipelineTraits;

template <typename R, typename... A>
struct PipelineTraits<R (*)(A...)> {
    using Args = std::tuple<std::remove_cvref_t<A>...>;
    static constexpr std::size_t arity = sizeof...(A);
};

template <auto Pipeline>
PyObject* invoke(const Function& f, PyObject* const* bound) {
    using Traits = PipelineTraits<decltype(Pipeline)>;
    typename Traits::Args values{};
    // Left to right; the first failed conversion ends the call.
    bool converted = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (convert_argument(bound[I], f.params[I], std::get<I>(values)) && ...);
    }(std::make_index_sequence<Traits::arity>{});
    if (!converted) return nullptr;
    try {
        return to_python(std::apply(Pipeline, std::move(values)));
    } catch (...) {
        return raise_current_exception();
    }
}

namespace detail {

constexpr bool starts_with(const char* text, const char* prefix) {
    while (*prefix)
        if (*text++ != *prefix++) return false;
    return true;
}

template <typename T>
constexpr bool default_fits(const Param& p) {
    if (p.required()) return true;
    if constexpr (std::is_same_v<T, bool>) return std::holds_alternative<bool>(p.fallback);
    if constexpr (std::is_same_v<T, double>) return std::holds_alternative<double>(p.fallback);
    if constexpr (std::is_same_v<T, std::string_view>) return std::holds_alternative<std::string_view>(p.fallback);
    return false;
}

}  // namespace detail

// One row of the function table. Checked while compiling: the doc begins
// with the name and "(", the parameter count matches the pipeline, defaults
// have the parameter's type and optional parameters come last.
template <auto Pipeline>
consteval Function function(const char* name, const char* doc,
                            std::array<Param, PipelineTraits<decltype(Pipeline)>::arity> params) {
    using Traits = PipelineTraits<decltype(Pipeline)>;
    static_assert(Traits::arity <= kMaxParams);
    if (!detail::starts_with(doc, name)) throw "doc must begin with the function's name";
    std::size_t n = 0;
    while (name[n]) ++n;
    if (doc[n] != '(') throw "doc must begin with the signature line";
    bool fits = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (detail::default_fits<std::tuple_element_t<I, typename Traits::Args>>(params[I]) && ...);
    }(std::make_index_sequence<Traits::arity>{});
    if (!fits) throw "a default must have its parameter's type";
    for (std::size_t i = 1; i < params.size(); ++i)
        if (params[i].required() && !params[i - 1].required()) throw "optional parameters come last";

    Function f{name, doc, {}, Traits::arity, &invoke<Pipeline>};
    for (std::size_t i = 0; i < params.size(); ++i) f.params[i] = params[i];
    return f;
}

// ---- method definitions over a table -----------------------------------

template <const auto& Table, std::size_t I>
PyObject* call_with_arguments(PyObject*, PyObject* args, PyObject* kwargs) {
    return call(Table[I], args, kwargs);
}

template <const auto& Table, std::size_t I>
PyObject* call_without_arguments(PyObject*, PyObject*) {
    return Table[I].invoke(Table[I], nullptr);
}

// PyMethodDef entries for every row. A function without parameters is
// METH_NOARGS, so Python itself rejects any argument.
template <const auto& Table>
auto method_defs() {
    constexpr std::size_t n = std::size(Table);
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<PyMethodDef, n>{PyMethodDef{
            Table[I].name,
            Table[I].param_count == 0
                ? reinterpret_cast<PyCFunction>(&call_without_arguments<Table, I>)
                : reinterpret_cast<PyCFunction>(
                      reinterpret_cast<void (*)(void)>(&call_with_arguments<Table, I>)),
            Table[I].param_count == 0 ? METH_NOARGS : METH_VARARGS | METH_KEYWORDS,
            Table[I].doc}...};
    }(std::make_index_sequence<n>{});
}

// Module initialisation: single-phase, one interpreter per process, the same
// module object on every import. Adds the functions in the order given and
// lists their names in __all__; the fault type is a module attribute.
PyObject* init_module(PyModuleDef& def, std::span<PyMethodDef> methods);

}  // namespace brightloom
