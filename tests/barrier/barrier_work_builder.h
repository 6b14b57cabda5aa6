// Barrier work records for the tests of the barrier's routines, which set
// up only what the routine under test reads.
#pragma once

#include "barrier/barrier_work.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/work.h"

namespace barrier_test {

// A zeroed record from the model's environment with its timers stopped and
// without the wall clock; barrier_work_free releases it together with every
// array a test attaches from the same environment.  Null when memory runs
// out.
inline BarrierWork *zeroed_work(Model *model) {
    BarrierWork *w = static_cast<BarrierWork *>(env_calloc(model->env, 1, sizeof(BarrierWork)));
    if (w == nullptr) return nullptr;
    for (Timer &t : w->timers) timer_init(&t, 0);
    return w;
}

}  // namespace barrier_test
