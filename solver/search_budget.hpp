// A stop for searches that may run long: the caller's interruption, and the calling thread's
// processor time past a deadline, which other work on a shared machine barely moves.
#pragma once

#include "engine/interruption.hpp"

#include <ctime>

namespace tavrin::solver {

class SearchBudget {
  public:
    SearchBudget(const Interruption& outer, double seconds)
        : outer_(outer), deadline_(thread_seconds() + seconds) {}

    // Polls the caller's interruption first, then the deadline.
    Interruption interruption() noexcept { return {&poll, this}; }
    // Whether the deadline, not the caller, stopped the searches.
    bool exhausted() const noexcept { return exhausted_; }
    // Processor time left before the deadline; negative past it.
    double remaining() const noexcept { return deadline_ - thread_seconds(); }

  private:
    static double thread_seconds() noexcept {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    }

    static bool poll(void* context) {
        auto& budget = *static_cast<SearchBudget*>(context);
        if (budget.outer_.requested()) {
            return true;
        }
        budget.exhausted_ = thread_seconds() > budget.deadline_;
        return budget.exhausted_;
    }

    const Interruption& outer_;
    double deadline_;
    bool exhausted_ = false;
};

} // namespace tavrin::solver
