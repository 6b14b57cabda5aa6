// The deterministic work deadline that another thread lowers while the
// barrier asks for its verdict (a finishing concurrent worker lowers the
// others' KEST_PAR_VTIMELIMIT): the verdict reads it through its atomic
// view, so the race is defined (the thread sanitizer checks it) and the
// lowered deadline stops the run.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "barrier/barrier_verdict.h"
#include "barrier/barrier_work.h"
#include "barrier_test_models_term.h"
#include "factor_test_env.h"
#include "kestrum_c.h"
#include "runtime/limits.h"
#include "runtime/work.h"

namespace {

using factor_test::HookedEnv;
using term_test::HandWork;

TEST(VerdictThreads, DeadlineLoweredByAnotherThread) {
    HookedEnv h;
    HandWork w(h.model(), 8);
    w->tol.conv = 1e-8;
    w.flat_history(3, 1e-2, 1e-2, 1e-2);
    w->lp.comp_pairs = 1;
    w->res.pinf_max = w->res.dinf_max = 1.0;
    w->objective.pobj = w->objective.pobj_int = 1.0;
    w->best.iter = w->best.iter2 = w->run.good_step_iter = 3;
    w->step.hist[0] = w->step.hist[1] = w->step.hist[2] = 0.5;
    w->norms.x_norm2 = w->norms.y_norm2 = 1.0;
    w->run.work_projection = 5000.0;
    WorkCounter counter = term_test::rated_counter(1.0);
    ASSERT_EQ(barrier_termination_verdict(h.model(), w.get(), &counter), KSM_LOADED);

    std::atomic<bool> lowered{false};
    std::thread finisher([&] {
        env_lower_vtime_limit(h.env(), 1e4);
        env_lower_vtime_limit(h.env(), 1e3);
        lowered.store(true);
    });
    int verdict = KSM_LOADED;
    while (verdict == KSM_LOADED && !lowered.load()) {
        counter.work = 0.0;
        verdict = barrier_termination_verdict(h.model(), w.get(), &counter);
    }
    finisher.join();
    counter.work = 0.0;
    EXPECT_EQ(barrier_termination_verdict(h.model(), w.get(), &counter), KSM_INTERRUPTED);
    EXPECT_TRUE(verdict == KSM_LOADED || verdict == KSM_INTERRUPTED);
}

}  // namespace
