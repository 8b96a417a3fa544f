// A way for long engine work to stop early, supplied by whoever runs it. The engines know nothing
// of who asks or why: they poll every block of work and, when asked to stop, leave a consistent
// state behind and throw Interrupted.
#pragma once

#include <exception>

namespace tavrin {

class Interruption {
  public:
    // Returns true when the work should stop; called every few milliseconds of work at most.
    using Poll = bool (*)(void* context);

    constexpr Interruption() noexcept = default;
    constexpr Interruption(Poll poll, void* context) noexcept : poll_(poll), context_(context) {}

    bool requested() const { return poll_ != nullptr && poll_(context_); }

  private:
    Poll poll_ = nullptr;
    void* context_ = nullptr;
};

// Thrown by engine work that stopped because its Interruption asked it to. The caller that
// supplied the poll knows why (for the Python binding: the error its poll left pending).
class Interrupted : public std::exception {
  public:
    const char* what() const noexcept override { return "interrupted"; }
};

} // namespace tavrin
