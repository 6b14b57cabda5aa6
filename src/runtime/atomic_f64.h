// Monotone updates of a double that several threads share: raise it to a
// value when that is larger, or lower it when that is smaller, with one
// compare-and-swap loop; the other threads only ever see it move one way.
#pragma once

#include <atomic>

// Raises v to value when that is larger; returns what v holds afterwards.
inline double atomic_raise_f64(double &v, double value,
                               std::memory_order order = std::memory_order_acq_rel) {
    std::atomic_ref<double> slot(v);
    double seen = slot.load(std::memory_order_acquire);
    while (value > seen && !slot.compare_exchange_weak(seen, value, order))
        ;
    return value > seen ? value : seen;
}

// Lowers v to value when that is smaller; returns what v holds afterwards.
inline double atomic_lower_f64(double &v, double value,
                               std::memory_order order = std::memory_order_acq_rel) {
    std::atomic_ref<double> slot(v);
    double seen = slot.load(std::memory_order_acquire);
    while (value < seen && !slot.compare_exchange_weak(seen, value, order))
        ;
    return value < seen ? value : seen;
}
