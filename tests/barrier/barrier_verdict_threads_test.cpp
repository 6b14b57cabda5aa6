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
    w->conv_tol = 1e-8;
    w.flat_history(3, 1e-2, 1e-2, 1e-2);
    w->comp_pairs = 1;
    w->pinf_max = w->dinf_max = 1.0;
    w->pobj = w->pobj_int = 1.0;
    w->best_iter = w->best_iter2 = w->good_step_iter = 3;
    w->step_hist[0] = w->step_hist[1] = w->step_hist[2] = 0.5;
    w->x_norm2 = w->y_norm2 = 1.0;
    w->work_projection = 5000.0;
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
