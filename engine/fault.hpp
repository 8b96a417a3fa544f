// The one failure an engine operation can end in, with where it arose; the binding turns it into
// InternalFault.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <version>
#ifdef __cpp_lib_source_location
#include <source_location>
#endif

namespace tavrin {

#ifdef __cpp_lib_source_location
using SourceLocation = std::source_location;
#else
// clang 14 with libstdc++ 12 has no std::source_location; the builtins behind it tell the same.
class SourceLocation {
  public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            std::uint_least32_t line = __builtin_LINE(),
                                            const char* function = __builtin_FUNCTION()) noexcept {
        SourceLocation where;
        where.file_ = file;
        where.line_ = line;
        where.function_ = function;
        return where;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr std::uint_least32_t line() const noexcept { return line_; }
    constexpr const char* function_name() const noexcept { return function_; }

  private:
    const char* file_ = "";
    std::uint_least32_t line_ = 0;
    const char* function_ = "";
};
#endif

class Fault : public std::runtime_error {
  public:
    explicit Fault(const std::string& text, SourceLocation where = SourceLocation::current())
        : std::runtime_error(text), where_(where) {}

    const SourceLocation& where() const noexcept { return where_; }

  private:
    SourceLocation where_;
};

} // namespace tavrin
