// Releasing the interpreter lock around C++ work that touches no Python object.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace brightloom {

// Releases the interpreter lock for its lifetime; the text arguments of the
// call stay alive in the caller's frame meanwhile.
class WithoutLock {
public:
    WithoutLock() : state_(PyEval_SaveThread()) {}
    ~WithoutLock() { PyEval_RestoreThread(state_); }
    WithoutLock(const WithoutLock&) = delete;
    WithoutLock& operator=(const WithoutLock&) = delete;

private:
    PyThreadState* state_;
};

}  // namespace brightloom
