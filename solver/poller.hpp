// Polls an interruption once every block of search work, counted across all the searches that
// share the poller, so that many small searches poll as often as one large one.
#pragma once

#include "engine/interruption.hpp"

#include <cstdint>

namespace tavrin::solver {

class Poller {
  public:
    // Steps of work between two polls.
    static constexpr std::uint64_t INTERVAL = 4096;

    explicit Poller(const Interruption& interruption) : interruption_(interruption) {}

    // Counts a step of work; throws Interrupted when a poll finds a request to stop.
    void tick() {
        if (++count_ % INTERVAL == 0 && interruption_.requested()) {
            throw Interrupted();
        }
    }

  private:
    const Interruption& interruption_;
    std::uint64_t count_ = 0;
};

} // namespace tavrin::solver
