// Barrier work records for the tests of the barrier's routines, which set
// up only what the routine under test reads.
#pragma once

#include "barrier/barrier_setup.h"
#include "barrier/barrier_work.h"
#include "barrier/normal_matrix.h"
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
    for (Timer &t : w->run.timers) timer_init(&t, 0);
    return w;
}

// The factor's view of a record's normal matrix (barrier_normal_matrix),
// for the one call it is passed to: a routine of the factor that takes a
// normal matrix gets normal_view(model, work) where it would read the
// record.
struct NormalView {
    NormalMatrix nm;
    operator const NormalMatrix *() const { return &nm; }
};

inline NormalView normal_view(const Model *model, const BarrierWork *work) {
    NormalView v;
    barrier_normal_matrix(model, work, &v.nm);
    return v;
}

}  // namespace barrier_test
