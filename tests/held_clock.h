// The library's clock held at a reading that a test sets and moves: checks
// of elapsed seconds then see exactly the seconds the test arranged, however
// long the machine has been up and however slowly the test runs.
#pragma once

#include "runtime/work.h"

// Holds wall_clock at now for the life of the object (one at a time).
struct HeldClock {
    double now = 2e6;  // above every start a test stamps in the past

    HeldClock() { wall_clock_hold(now); }
    ~HeldClock() { wall_clock_hold(0.0); }
    HeldClock(const HeldClock &) = delete;
    HeldClock &operator=(const HeldClock &) = delete;

    // Lets seconds pass on the held clock.
    void advance(double seconds) {
        now += seconds;
        wall_clock_hold(now);
    }
};
