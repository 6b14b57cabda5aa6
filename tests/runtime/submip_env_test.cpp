// The environment of a sub-model: defaults with the parent's tolerances,
// limits and a few settings carried over, one thread, no output, and the
// work deadline counted from the caller's counter.
#include <gtest/gtest.h>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/submip_env.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

TEST(SubmipEnv, SettingsOfTheSubModel) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    KSMmodel *parent = nullptr, *sub = nullptr;
    ASSERT_EQ(0, KSMnewmodel(env, &parent, "parent", 0, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(0, KSMnewmodel(env, &sub, "sub", 0, nullptr, nullptr, nullptr, nullptr, nullptr));
    Env *p = parent->env, *s = sub->env;
    p->pv.FeasibilityTol = 1e-8;
    p->pv.IntFeasTol = 1e-3;
    p->pv.IntegralityFocus = 1;
    p->pv.Threads = 8;
    p->pv.MIPGap = 0.5;
    s->pv.IntFeasTol = 1e-6;
    s->pv.TimeLimit = 100.0;
    s->pv.MIPGap = 0.25;
    s->pv.Cutoff = 7.0;
    s->pv.Seed = 3;
    WorkCounter counter;
    work_counter_init(&counter, 0);
    counter.work = 1000.0;
    struct Case {
        const char *what;
        int parent_level, sub_level;
    };
    const Case cases[] = {{"below a top-level run", 0, 1}, {"below a sub-solve", 2, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        p->context.sub_solve_level = c.parent_level;
        ASSERT_EQ(0, setup_submip_env(s, p, 0, 500.0, 5e6, 1e100, &counter));
        // The tighter of the default and the parent's.
        EXPECT_EQ(1e-8, s->pv.FeasibilityTol);
        EXPECT_EQ(1e-5, s->pv.IntFeasTol);
        EXPECT_EQ(1, s->pv.IntegralityFocus);
        EXPECT_EQ(100.0, s->pv.TimeLimit);
        EXPECT_EQ(1e-4, s->pv.MIPGap);  // back at its default
        EXPECT_EQ(1, s->pv.Threads);
        EXPECT_EQ(-1, s->pv.OutputFlag);
        EXPECT_EQ(500.0, s->pv.NodeLimit);
        EXPECT_EQ(0, s->pv.Disconnected);
        EXPECT_EQ(c.sub_level, s->context.sub_solve_level);
        EXPECT_EQ(1000.0 + 5e6, s->pv.KEST_PAR_VTIMELIMIT);
    }
    // A restricted sub-model is one level deeper at once.
    p->context.sub_solve_level = 0;
    ASSERT_EQ(0, setup_submip_env(s, p, 1, 500.0, 5e6, 1e100, &counter));
    EXPECT_EQ(2, s->context.sub_solve_level);
    EXPECT_EQ(ERR_NULL_ARGUMENT, setup_submip_env(nullptr, p, 0, 500.0, 5e6, 1e100, &counter));
    KSMfreemodel(sub);
    KSMfreemodel(parent);
    KSMfreeenv(env);
}

// A quiet environment with one empty model, whose environment a test sets
// up by kind.
class AuxModelEnv : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        ASSERT_EQ(0, KSMnewmodel(env, &aux, "aux", 0, nullptr, nullptr, nullptr, nullptr, nullptr));
        a = aux->env;
    }
    void TearDown() override {
        KSMfreemodel(aux);
        KSMfreeenv(env);
    }
    KSMenv *env = nullptr;
    KSMmodel *aux = nullptr;
    Env *a = nullptr;
};

// An auxiliary model's environment by kind: an LP beside the search is
// silent, single-threaded and dual simplex with the run's limits at their
// defaults; a sub-model has every limit, stopping rule and pool setting at
// its default and keeps the rest of what it was copied with.
TEST_F(AuxModelEnv, AuxiliaryEnvironmentByKind) {
    struct Case {
        const char *what;
        AuxEnvKind kind;
        int threads, method;
        double mip_gap, pool_gap;
    };
    const Case cases[] = {
        {"an LP beside the search", AUX_ENV_LP, 1, 1, 0.5, 0.25},
        {"a sub-model", AUX_ENV_SUBMODEL, 8, 2, 1e-4, 1e100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        a->pv.OutputFlag = 1;
        a->pv.Threads = 8;
        a->pv.Method = 2;
        a->pv.TimeLimit = 10.0;
        a->pv.IterationLimit = 50.0;
        a->pv.NodeLimit = 3.0;
        a->pv.BestObjStop = -4.0;
        a->pv.MIPGap = 0.5;
        a->pv.PoolGap = 0.25;
        a->pv.Seed = 11;
        ASSERT_EQ(0, aux_env_make(a, c.kind));
        EXPECT_EQ(-1, a->pv.OutputFlag);
        EXPECT_EQ(1e100, a->pv.TimeLimit);
        EXPECT_EQ(1e100, a->pv.IterationLimit);
        EXPECT_EQ(1e100, a->pv.NodeLimit);
        EXPECT_EQ(-1e100, a->pv.BestObjStop);
        EXPECT_EQ(c.threads, a->pv.Threads);
        EXPECT_EQ(c.method, a->pv.Method);
        EXPECT_EQ(c.mip_gap, a->pv.MIPGap);
        EXPECT_EQ(c.pool_gap, a->pv.PoolGap);
        EXPECT_EQ(11, a->pv.Seed);  // not a limit: kept
    }
    EXPECT_EQ(ERR_NULL_ARGUMENT, aux_env_make(nullptr, AUX_ENV_LP));
    EXPECT_EQ(ERR_INVALID_ARGUMENT, aux_env_make(a, static_cast<AuxEnvKind>(99)));
}

// A sub-model a separator solves at its root for the cuts of its root LP:
// the sub-model's limits at their defaults, then one node, no presolve,
// dual reductions, heuristics, restarts, lazy constraints or cutoff from
// solutions, on one thread; the cut settings, method and seed are the
// caller's and stay as they were.
TEST_F(AuxModelEnv, CutSubMipSolvesOneRootNode) {
    a->pv.OutputFlag = 1;
    a->pv.Threads = 8;
    a->pv.TimeLimit = 10.0;
    a->pv.NodeLimit = 3.0;
    a->pv.Heuristics = 0.5;
    a->pv.LazyConstraints = 1;
    a->pv.Cuts = 2;
    a->pv.CutPasses = 7;
    a->pv.Method = 2;
    a->pv.Seed = 11;
    ASSERT_EQ(0, aux_env_make(a, AUX_ENV_CUT_SUBMIP));
    EXPECT_EQ(-1, a->pv.OutputFlag);
    EXPECT_EQ(1e100, a->pv.TimeLimit);
    EXPECT_EQ(1.0, a->pv.NodeLimit);
    EXPECT_EQ(1, a->pv.Threads);
    EXPECT_EQ(0, a->pv.Presolve);
    EXPECT_EQ(0, a->pv.DualReductions);
    EXPECT_EQ(0.0, a->pv.Heuristics);
    EXPECT_EQ(1, a->pv.VarBranch);
    EXPECT_EQ(0, a->pv.DegenMoves);
    EXPECT_EQ(1e100, a->pv.KEST_PAR_MIPLIM);
    EXPECT_EQ(0, a->pv.KEST_PAR_WIDESPLITCUTS);
    EXPECT_EQ(1, a->pv.KEST_PAR_NOSOLCUTOFF);
    EXPECT_EQ(0, a->pv.LazyConstraints);
    EXPECT_EQ(2, a->pv.Cuts);
    EXPECT_EQ(7, a->pv.CutPasses);
    EXPECT_EQ(2, a->pv.Method);
    EXPECT_EQ(11, a->pv.Seed);
}

// An LP presolve solves for itself takes the sub-model settings and work
// deadline of setup_submip_env, then drops the Cutoff it would inherit,
// runs without presolve, by the dual simplex on one thread, and with no
// user callback.
TEST(SubmipEnv, PresolveLpDropsCutoffPresolveAndCallback) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    KSMmodel *parent = nullptr, *lp = nullptr;
    ASSERT_EQ(0, KSMnewmodel(env, &parent, "parent", 0, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(0, KSMnewmodel(env, &lp, "lp", 0, nullptr, nullptr, nullptr, nullptr, nullptr));
    Env *p = parent->env, *s = lp->env;
    s->pv.Cutoff = 7.0;
    s->pv.Presolve = 2;
    s->pv.Method = 2;
    s->callbacks.callback = [](KSMmodel *, void *, int, void *) { return 0; };
    WorkCounter counter;
    work_counter_init(&counter, 0);
    counter.work = 1000.0;
    ASSERT_EQ(0, setup_submip_env(s, p, 0, 1e100, 5e6, 1e100, &counter));
    EXPECT_EQ(7.0, s->pv.Cutoff);  // what the sub-model set-up keeps
    ASSERT_EQ(0, aux_env_make(s, AUX_ENV_PRESOLVE_LP));
    EXPECT_EQ(1e100, s->pv.Cutoff);
    EXPECT_EQ(1e100, s->context.lp_cutoff);
    EXPECT_EQ(0, s->pv.Presolve);
    EXPECT_EQ(1, s->pv.Method);
    EXPECT_EQ(1, s->pv.Threads);
    EXPECT_EQ(nullptr, s->callbacks.callback);
    EXPECT_EQ(nullptr, s->callbacks.active_callback);
    EXPECT_EQ(-1, s->pv.OutputFlag);
    EXPECT_EQ(1000.0 + 5e6, s->pv.KEST_PAR_VTIMELIMIT);
    KSMfreemodel(lp);
    KSMfreemodel(parent);
    KSMfreeenv(env);
}

// A component sub-model's environment has no user callback and its output
// off (0: lines would go to a callback its solver installs), every limit at
// its default, no gap and no cutoff; a quiet copy is silent with no dump and
// keeps everything else it was copied with, its limits included.
TEST_F(AuxModelEnv, ComponentAndQuietCopyKinds) {
    struct Case {
        const char *what;
        AuxEnvKind kind;
        int output_flag;
        double time_limit, mip_gap, cutoff;
        int threads;
    };
    const Case cases[] = {
        {"a component", AUX_ENV_COMPONENT, 0, 1e100, 0.0, 1e100, 8},
        {"a quiet copy", AUX_ENV_QUIET_COPY, -1, 10.0, 0.5, 7.0, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        a->pv.OutputFlag = 1;
        a->pv.KEST_PAR_DUMP = 1;
        a->pv.TimeLimit = 10.0;
        a->pv.MIPGap = 0.5;
        a->pv.Cutoff = 7.0;
        a->pv.Threads = 8;
        a->callbacks.callback = [](KSMmodel *, void *, int, void *) { return 0; };
        ASSERT_EQ(0, aux_env_make(a, c.kind));
        EXPECT_EQ(c.output_flag, a->pv.OutputFlag);
        EXPECT_EQ(0, a->pv.KEST_PAR_DUMP);
        EXPECT_EQ(c.time_limit, a->pv.TimeLimit);
        EXPECT_EQ(c.mip_gap, a->pv.MIPGap);
        EXPECT_EQ(c.cutoff, a->pv.Cutoff);
        EXPECT_EQ(c.threads, a->pv.Threads);
        EXPECT_EQ(c.kind == AUX_ENV_COMPONENT, a->callbacks.callback == nullptr);
    }
    a->callbacks.callback = nullptr;
}

}  // namespace
