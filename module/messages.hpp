// Every text the binding shows to Python or writes to standard error, in one place.
#pragma once

#include "arguments.hpp"

#include <source_location>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::py {

// Every text this layer shows to Python or writes to standard error.
namespace messages {
inline constexpr const char* NO_ERROR_SET = "attempted to fetch exception but none was set";
inline constexpr const char* ALREADY_MUTABLY_BORROWED = "Already mutably borrowed";
inline constexpr const char* ALREADY_BORROWED = "Already borrowed";
inline constexpr const char* API_CALL_FAILED = "Python API call failed";
inline constexpr const char* TYPE_CREATION_FAILED = "Failed to initialize new exception type.";
inline constexpr const char* UNNAMED_TYPE = "<failed to extract type name>";
inline constexpr const char* UNPRINTABLE_OBJECT = "<unprintable object>";
inline constexpr const char* GENERIC_FAULT = "An internal fault occurred in native code.";
inline constexpr const char* UNPRINTABLE_RESUMED_FAULT =
    "An internal fault was taken back from Python code and cannot be shown.";
inline constexpr const char* RESUME_BANNER =
    "tavrin: resuming an internal fault that was raised in Python code\n"
    "Python stack trace below:\n";
inline constexpr const char* ESCAPED_FAULT =
    "tavrin: an internal fault escaped the module boundary; aborting.\n";
// %s: the module's name.
inline constexpr const char* MAIN_INTERPRETER_ONLY =
    "module %s supports only the main interpreter and cannot be imported in a subinterpreter";
inline constexpr const char* INTERNAL_FAULT_NAME = "binding_faults.InternalFault";
inline constexpr const char* INTERNAL_FAULT_DOC =
    "Raised when native code called from Python hits an internal fault. Like SystemExit, it "
    "is derived from BaseException so that it will typically propagate all the way through "
    "the stack and cause the interpreter to exit.";

inline std::string function_label(const ArgumentSpec& spec) {
    return std::string(spec.class_name) + "." + std::string(spec.function_name) + "()";
}
inline std::string too_many_arguments(const ArgumentSpec& spec, std::size_t given) {
    return function_label(spec) + " takes " + std::to_string(spec.positional_names.size()) +
           " positional arguments but " + std::to_string(given) +
           (given == 1 ? " was given" : " were given");
}
inline std::string multiple_values(const ArgumentSpec& spec, std::string_view name) {
    return function_label(spec) + " got multiple values for argument '" + std::string(name) + "'";
}
// The key goes in as str() of the key object, so it is formatted by the interpreter.
inline std::string unexpected_keyword_prefix(const ArgumentSpec& spec) {
    return function_label(spec) + " got an unexpected keyword argument '";
}
inline std::string missing_arguments(const ArgumentSpec& spec,
                                     std::span<const std::string_view> names) {
    std::string text = function_label(spec) + " missing " + std::to_string(names.size()) +
                       " required positional " + (names.size() == 1 ? "argument" : "arguments") +
                       ": ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "'" : ", '") + std::string(names[i]) + "'";
    }
    return text;
}
// The texts that take in a Python text (a type's name, an error's message) are made as Python
// text, never through UTF-8, so that a lone surrogate in it is shown as it is.
inline Object not_convertible(PyObject* type_name, const char* target) {
    return checked(
        PyUnicode_FromFormat("'%U' object cannot be converted to '%s'", type_name, target));
}
inline Object relabelled(std::string_view name, PyObject* message) {
    return checked(PyUnicode_FromFormat("argument '%s': %U", std::string(name).c_str(), message));
}
inline Object unprintable(PyObject* type_name) {
    return checked(PyUnicode_FromFormat("<unprintable %U object>", type_name));
}
inline std::string fault_diagnostic(const char* text, const std::source_location& where) {
    return std::string("tavrin: internal fault at ") + where.file_name() + ":" +
           std::to_string(where.line()) + " in " + where.function_name() + ": " + text + "\n";
}
} // namespace messages

} // namespace tavrin::py
