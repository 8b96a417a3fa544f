// The boundary between the interpreter and native code, by concern: owned references and errors,
// argument binding, and access to an instance's engine value.
#pragma once

#include "access.hpp"
#include "arguments.hpp"
#include "errors.hpp"
