// The sub-MIP environment (setup_submip_env, aux_env_make) and the
// copy of a model under column bounds (copy_model_to_submip).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "heuristics/submip.h"
#include "kestrum_c.h"
#include "mip/counted_env.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/submip_env.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// Holds one model built from env, so that a test gets a second environment to pass as the
// sub-MIP's. The model is made on demand and shared within a test, so settings written to its
// environment stay there until the test ends.
class SubmipEnv : public QuietEnvTest {
  protected:
    // A model of env's whose private environment plays the sub-MIP's.
    Env *child_env() {
        // The model is built on the first call and reused afterwards. The check inside is an
        // EXPECT because gtest's ASSERT macros need a function returning void; a failed build
        // therefore gives null, and callers test for it before use.
        if (child_ == nullptr) {
            const double obj[1] = {1.0}, lb[1] = {0.0}, ub[1] = {1.0};
            const char types[1] = {'B'};
            EXPECT_EQ(KSMnewmodel(env, &child_, "child", 1, obj, lb, ub, types, nullptr), 0);
        }
        return child_ != nullptr ? child_->env : nullptr;
    }
    void TearDown() override {
        // The child was made from env, so it goes before the base class tears its part down. A
        // test that did not call child_env reaches this with a null pointer.
        KSMfreemodel(child_);
        child_ = nullptr;
        QuietEnvTest::TearDown();
    }
    KSMmodel *child_ = nullptr;
};

// One row of the settings table: parent changes a fresh parent environment, restricted and
// node_limit are handed to setup_submip_env, and check reads the result. check also gets the
// parent, for settings expected to equal the parent's rather than a fixed number.
struct EnvCase {
    const char *name;
    std::function<void(Env *parent)> parent;
    int32_t restricted;
    double node_limit;
    std::function<void(const Env *sub, const Env *parent)> check;
};

TEST_F(SubmipEnv, SubEnvironmentTakesTheListedSettingsOnly) {
    // The seed cases pin the arithmetic: 5 becomes 5 + 19760722 = 19760727, while 2000000000 +
    // 19760722 = 2019760722 comes back as 19760721, which is that sum less 2000000001. For
    // NonConvex, a parent value of 0 is dropped and the sub-MIP keeps -1, while 2 is carried over.
    const std::vector<EnvCase> cases = {
        {"quiet, one thread, node limit and level",
         [](Env *) {},
         0,
         500.0,
         [](const Env *sub, const Env *) {
             EXPECT_EQ(sub->pv.OutputFlag, -1);
             EXPECT_EQ(sub->pv.Threads, 1);
             EXPECT_EQ(sub->pv.NodeLimit, 500.0);
             EXPECT_EQ(sub->context.sub_solve_level, 1);
             // With a node limit of 500 the MIP limit is lifted to 1e100 and the undercover
             // setting is 0; the next case, at 2000, expects both to equal the parent's. The
             // switch lies somewhere between the two limits, and these cases do not fix where.
             EXPECT_EQ(sub->pv.KEST_PAR_MIPLIM, 1e100);
             EXPECT_EQ(sub->pv.KEST_PAR_UNDERCOVERHEUR, 0);
             EXPECT_EQ(sub->pv.Disconnected, 0);
             EXPECT_EQ(sub->pv.LiftProjectCuts, 0);
         }},
        {"a node limit of 2000 keeps the default MIP limit",
         [](Env *) {},
         0,
         2000.0,
         [](const Env *sub, const Env *parent) {
             EXPECT_EQ(sub->pv.KEST_PAR_MIPLIM, parent->pv.KEST_PAR_MIPLIM);
             EXPECT_EQ(sub->pv.KEST_PAR_UNDERCOVERHEUR, parent->pv.KEST_PAR_UNDERCOVERHEUR);
             EXPECT_EQ(sub->pv.NodeLimit, 2000.0);
         }},
        {"restricted",
         [](Env *) {},
         1,
         500.0,
         [](const Env *sub, const Env *) {
             // The level tells the kinds of sub-MIP apart: 1 for an ordinary one, 2 for a
             // restricted one. A later case starts from a parent already at 2 with restricted 0
             // and still expects 2, so the restriction passes down through nested solves.
             EXPECT_EQ(sub->context.sub_solve_level, 2);
             EXPECT_EQ(sub->pv.KEST_PAR_PRESINGLECOL, 4);
             EXPECT_EQ(sub->pv.KEST_PAR_PREQLINEARSUBMIP, 0);
         }},
        {"a restricted parent makes a restricted sub-MIP",
         [](Env *p) { p->context.sub_solve_level = 2; },
         0,
         500.0,
         [](const Env *sub, const Env *) { EXPECT_EQ(sub->context.sub_solve_level, 2); }},
        {"the seed wraps around",
         [](Env *p) { p->pv.Seed = 2000000000; },
         0,
         500.0,
         [](const Env *sub, const Env *) { EXPECT_EQ(sub->pv.Seed, 19760722 - 1); }},
        {"the seed is shifted",
         [](Env *p) { p->pv.Seed = 5; },
         0,
         500.0,
         [](const Env *sub, const Env *) { EXPECT_EQ(sub->pv.Seed, 19760727); }},
        {"NonConvex 0 of the parent leaves the default",
         [](Env *p) { p->pv.NonConvex = 0; },
         0,
         500.0,
         [](const Env *sub, const Env *) { EXPECT_EQ(sub->pv.NonConvex, -1); }},
        {"NonConvex 2 of the parent is taken",
         [](Env *p) { p->pv.NonConvex = 2; },
         0,
         500.0,
         [](const Env *sub, const Env *) { EXPECT_EQ(sub->pv.NonConvex, 2); }},
        {"tolerances no looser than the defaults",
         [](Env *p) {
             // One tolerance is looser than the default and one tighter, so both sides of the
             // minimum are seen: 1e-3 against 1e-6 gives 1e-6, while 1e-7 survives as it is.
             p->pv.FeasibilityTol = 1e-3;
             p->pv.IntFeasTol = 1e-7;
         },
         0,
         500.0,
         [](const Env *sub, const Env *) {
             EXPECT_EQ(sub->pv.FeasibilityTol, 1e-6);
             EXPECT_EQ(sub->pv.IntFeasTol, 1e-7);
         }},
        {"user limits and gaps are not inherited, time limits are kept",
         [](Env *p) {
             // All four are moved off their defaults, so the checks can tell a value that was
             // reset (MIPGap, Cuts) from one that was passed on (TimeLimit, WorkLimit).
             p->pv.MIPGap = 0.3;
             p->pv.Cuts = 3;
             p->pv.TimeLimit = 100.0;
             p->pv.WorkLimit = 7.0;
         },
         0,
         500.0,
         [](const Env *sub, const Env *) {
             EXPECT_EQ(sub->pv.MIPGap, 1e-4);
             EXPECT_EQ(sub->pv.Cuts, -1);
             EXPECT_EQ(sub->pv.TimeLimit, 100.0);
             EXPECT_EQ(sub->pv.WorkLimit, 7.0);
         }},
    };
    // Every case gets its own parent and child, so a parameter changed for one case cannot reach
    // the next.
    for (const EnvCase &c : cases) {
        SCOPED_TRACE(c.name);
        Env *parent = nullptr;
        // A fatal failure inside a helper returns from the helper alone; the wrapper makes it end
        // the test before parent is used.
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&parent));
        // The change comes before the child model is made, so whatever the child's environment
        // takes over at creation already includes it, and the setup has to undo what must not be
        // inherited.
        c.parent(parent);
        const double obj[1] = {1.0}, lb[1] = {0.0}, ub[1] = {1.0};
        const char types[1] = {'B'};
        KSMmodel *child = nullptr;
        ASSERT_EQ(KSMnewmodel(parent, &child, "child", 1, obj, lb, ub, types, nullptr), 0);
        // A copy by value, taken after the case's own changes: the comparison below asks that the
        // setup leaves the parent alone, not that the parent is at its defaults.
        const ParamValues before = parent->pv;
        WorkCounter work;
        work_counter_init(&work, 0);
        // The last numbers are the work budget, 1e9, and the cutoff, where 1e100 stands for none.
        // CutoffAndWorkDeadline covers those two.
        setup_submip_env(child->env, parent, c.restricted, c.node_limit, 1e9, 1e100, &work);
        c.check(child->env, parent);
        // The parent's parameters read as they were.
        EXPECT_EQ(parent->pv.OutputFlag, before.OutputFlag);
        EXPECT_EQ(parent->pv.Seed, before.Seed);
        EXPECT_EQ(parent->pv.Threads, before.Threads);
        EXPECT_EQ(parent->pv.NodeLimit, before.NodeLimit);
        EXPECT_EQ(parent->pv.MIPGap, before.MIPGap);
        KSMfreemodel(child);
        KSMfreeenv(parent);
    }
}

TEST_F(SubmipEnv, CutoffAndWorkDeadline) {
    Env *sub = child_env();
    ASSERT_NE(sub, nullptr);
    WorkCounter work;
    work_counter_init(&work, 0);
    // The deadline is absolute, not a budget: 3e9 of work already counted plus the 1e9 allowed
    // gives the 4e9 expected in KEST_PAR_VTIMELIMIT.
    work.work = 3e9;
    // The smaller of the two cutoffs wins, here 5 over 8, and it must appear both as the parameter
    // and as the context's lp_cutoff.
    sub->pv.Cutoff = 8.0;
    setup_submip_env(sub, env, 0, 500.0, 1e9, 5.0, &work);
    EXPECT_EQ(sub->pv.Cutoff, 5.0);
    EXPECT_EQ(sub->context.lp_cutoff, 5.0);
    EXPECT_EQ(sub->pv.KEST_PAR_VTIMELIMIT, 4e9);
    // A smaller cutoff already in the environment stays; no budget, no
    // deadline.
    KSMmodel *other = nullptr;
    // A second model is needed because the first setup has already left a cutoff and a deadline in
    // sub. As 3e9 + 1e100 rounds to 1e100 in a double, the last expectation holds whether the
    // budget is added or treated as a special case.
    const double obj[1] = {1.0}, lb[1] = {0.0}, ub[1] = {1.0};
    const char types[1] = {'B'};
    ASSERT_EQ(KSMnewmodel(env, &other, "other", 1, obj, lb, ub, types, nullptr), 0);
    other->env->pv.Cutoff = 2.0;
    setup_submip_env(other->env, env, 0, 500.0, 1e100, 5.0, &work);
    EXPECT_EQ(other->env->pv.Cutoff, 2.0);
    EXPECT_EQ(other->env->context.lp_cutoff, 2.0);
    EXPECT_EQ(other->env->pv.KEST_PAR_VTIMELIMIT, 1e100);
    KSMfreemodel(other);
}

TEST_F(SubmipEnv, SetupWritesNoLine) {
    Env *sub = child_env();
    ASSERT_NE(sub, nullptr);
    // Everything the reset and the settings could write would show here.
    sub->pv.OutputFlag = 1;
    sub->pv.LogToConsole = 1;
    sub->pv.MIPGap = 0.5;
    sub->pv.Threads = 3;
    std::string log;
    // Output can leave by the console or by the callback, so both are watched: stdout is captured
    // around the call and the callback appends to log.
    sub->callbacks.log_callback = &append_log_line;
    sub->callbacks.log_callback_data = &log;
    WorkCounter work;
    work_counter_init(&work, 0);
    testing::internal::CaptureStdout();
    setup_submip_env(sub, env, 0, 500.0, 1e9, 1e100, &work);
    const std::string out = testing::internal::GetCapturedStdout();
    // log is a local, while the child model lives until TearDown. The callback is cleared first so
    // that a line written while the model is freed cannot reach a destroyed string.
    sub->callbacks.log_callback = nullptr;
    EXPECT_EQ(out, "");
    EXPECT_EQ(log, "");
    EXPECT_EQ(sub->pv.OutputFlag, -1);
    EXPECT_EQ(sub->pv.MIPGap, 1e-4);
}

TEST_F(SubmipEnv, LimitParametersGoBackToTheirDefaults) {
    Env *sub = child_env();
    ASSERT_NE(sub, nullptr);
    sub->pv.MIPGap = 0.5;
    sub->pv.TimeLimit = 10.0;
    sub->pv.NodeLimit = 3.0;
    sub->pv.SolutionLimit = 2;
    sub->pv.PoolSolutions = 40;
    sub->pv.PoolGapAbs = 1.0;
    sub->pv.KEST_PAR_VTIMELIMIT = 5e9;
    // Not a limit: stays.
    sub->pv.Seed = 11;
    ASSERT_EQ(aux_env_make(sub, AUX_ENV_SUBMODEL), 0);
    EXPECT_EQ(sub->pv.MIPGap, 1e-4);
    EXPECT_EQ(sub->pv.TimeLimit, 1e100);
    EXPECT_EQ(sub->pv.NodeLimit, 1e100);
    // The defaults of these three are read from env, which this test leaves untouched, so the test
    // does not repeat their numbers.
    EXPECT_EQ(sub->pv.SolutionLimit, env->pv.SolutionLimit);
    EXPECT_EQ(sub->pv.PoolSolutions, env->pv.PoolSolutions);
    EXPECT_EQ(sub->pv.PoolGapAbs, env->pv.PoolGapAbs);
    EXPECT_EQ(sub->pv.KEST_PAR_VTIMELIMIT, 1e100);
    EXPECT_EQ(sub->pv.Seed, 11);
}

// The copy of a small model under bounds: two integer columns and a
// continuous one, a '<' row over all three and an SOS1 over the integers.
struct CopySource {
    KSMmodel *model = nullptr;
    ~CopySource() { KSMfreemodel(model); }
};

// What one copy returned. map gives, for each source column, its index in the sub-model or -1 when
// the column was left out. sub belongs to the fixture, which destroys it in TearDown, so a test
// must not free it.
struct CopyOutcome {
    int rc = -1;
    Model *sub = nullptr;
    std::vector<int32_t> map;
};

// build makes the source model, copy runs copy_model_to_submip on it under the given bounds, and
// TearDown releases the copies, then the source, then what the base class holds.
class SubmipCopy : public QuietEnvTest {
  protected:
    // min x0 + 2 x1 - x2 over x0, x1 integer in [0, 4], x2 in [0, 10],
    // rows: x0 + x1 + x2 <= rhs0 and 2 x0 + x2 <= 9.
    void build(double rhs0, bool with_sos) {
        // A test may call build more than once, as EmptinessThresholds does for each right-hand
        // side, so the previous source is released first.
        KSMfreemodel(source_);
        const double obj[3] = {1, 2, -1}, lb[3] = {0, 0, 0}, ub[3] = {4, 4, 10};
        const char types[3] = {'I', 'I', 'C'};
        ASSERT_EQ(KSMnewmodel(env, &source_, "source", 3, obj, lb, ub, types, nullptr), 0);
        const int all[3] = {0, 1, 2};
        const double ones[3] = {1, 1, 1};
        ASSERT_EQ(KSMaddconstr(source_, 3, all, ones, '<', rhs0, nullptr), 0);
        const int two[2] = {0, 2};
        const double coef[2] = {2, 1};
        ASSERT_EQ(KSMaddconstr(source_, 2, two, coef, '<', 9, nullptr), 0);
        if (with_sos) {
            const int type = 1, beg = 0;
            const int members[2] = {0, 1};
            const double weights[2] = {1, 2};
            ASSERT_EQ(KSMaddsos(source_, 1, 2, &type, &beg, members, weights), 0);
        }
        ASSERT_EQ(KSMupdatemodel(source_), 0);
    }
    CopyOutcome copy(const std::vector<double> &lower, const std::vector<double> &upper,
                     const double *slack_ub = nullptr) {
        CopyOutcome o;
        // -7 is neither a column index nor the -1 of a dropped column, so an entry the copy failed
        // to write shows up in a comparison of the map.
        o.map.assign(3, -7);
        WorkCounter work;
        work_counter_init(&work, 0);
        // The struct points into the caller's vectors and the source's own type array, which all
        // outlive the call below. A null slack_ub means that no slack bounds are given.
        const SubmipSource from{.model = source_,
                                .col_types = source_->data->lin.vtype,
                                .lower = lower.data(),
                                .upper = upper.data(),
                                .slack_ub = slack_ub};
        o.rc = copy_model_to_submip(env, &from, &o.sub, o.map.data(), &work);
        // Recorded before any check, so the copy is released even when an assertion ends the test.
        // An empty box gives a null sub, and that null is stored too.
        subs_.push_back(o.sub);
        return o;
    }
    void TearDown() override {
        for (Model *m : subs_) model_destroy(&m);
        KSMfreemodel(source_);
        QuietEnvTest::TearDown();
    }
    KSMmodel *source_ = nullptr;
    std::vector<Model *> subs_;
};

TEST_F(SubmipCopy, FixedColumnsLeaveAndTheirValuesMoveIntoRowsAndObjective) {
    ASSERT_NO_FATAL_FAILURE(build(8.0, false));
    // x1 fixed at 3 (its upper bound 5e-7 below the lower one still counts
    // as fixed).
    const CopyOutcome o = copy({0, 3, 0}, {4, 3 - 5e-7, 10});
    ASSERT_EQ(o.rc, 0);
    ASSERT_NE(o.sub, nullptr);
    // The remaining columns close up: x0 stays 0, x1 is gone and x2 moves from 2 to 1.
    EXPECT_EQ(o.map, (std::vector<int32_t>{0, -1, 1}));
    EXPECT_EQ(o.sub->data->num_vars, 2);
    double con = 0.0;
    ASSERT_EQ(KSMgetdblattr(o.sub, "ObjCon", &con), 0);
    EXPECT_NEAR(con, 2.0 * (3 - 5e-7), 1e-9);
    ASSERT_EQ(o.sub->data->num_constrs, 2);
    double rhs = 0.0;
    ASSERT_EQ(KSMgetdblattrelement(o.sub, "RHS", 0, &rhs), 0);
    EXPECT_NEAR(rhs, 8.0 - (3 - 5e-7), 1e-9);
    char type = 0;
    ASSERT_EQ(KSMgetcharattrelement(o.sub, "VType", 0, &type), 0);
    EXPECT_EQ(type, 'I');
    ASSERT_EQ(KSMgetcharattrelement(o.sub, "VType", 1, &type), 0);
    EXPECT_EQ(type, 'C');
    EXPECT_EQ(o.sub->submip_depth, source_->submip_depth + 1);
    EXPECT_EQ(o.sub->env->pv.KEST_PAR_DUMP, 0);
}

// An empty box is a result, not an error: the copy returns 0 and leaves sub null. With all columns
// at 0 the first row reads 0 <= rhs0, so -2e-6 misses by more than the tolerance and gives no
// model, while -5e-7 is accepted and the row dropped.
TEST_F(SubmipCopy, EmptinessThresholds) {
    struct Case {
        const char *name;
        double rhs0;
        std::vector<double> lower, upper;
        bool model;
        int32_t rows;
    };
    const double tol = 1e-6;  // FeasibilityTol of the environment
    const std::vector<Case> cases = {
        {"bounds crossed by 2e-6", 8.0, {0, 3, 0}, {4, 3 - 2e-6, 10}, false, 0},
        // Every column fixed: the first row's right-hand side is what is
        // left of it; the second row holds and goes.
        {"every column of a row fixed, 2 tol short", -2 * tol, {0, 0, 0}, {0, 0, 0}, false, 0},
        {"every column of a row fixed, half a tol short", -0.5 * tol, {0, 0, 0}, {0, 0, 0},
         true, 0},
        {"every column of a row fixed, within", 0.0, {0, 0, 0}, {0, 0, 0}, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(build(c.rhs0, false));
        const CopyOutcome o = copy(c.lower, c.upper);
        ASSERT_EQ(o.rc, 0);
        EXPECT_EQ(o.sub != nullptr, c.model);
        if (o.sub != nullptr) {
            EXPECT_EQ(o.sub->data->num_constrs, c.rows);
        }
    }
}

TEST_F(SubmipCopy, RowWithoutSlackRoomBecomesAnEquality) {
    ASSERT_NO_FATAL_FAILURE(build(8.0, false));
    // One entry per row. A '<' row whose slack can be at most 0 holds with equality, so row 0
    // turns into '='; 1e30 leaves row 1 as it was.
    const double slack_ub[2] = {0.0, 1e30};
    const CopyOutcome o = copy({0, 0, 0}, {4, 4, 10}, slack_ub);
    ASSERT_EQ(o.rc, 0);
    ASSERT_NE(o.sub, nullptr);
    ASSERT_EQ(o.sub->data->num_constrs, 2);
    char sense = 0;
    ASSERT_EQ(KSMgetcharattrelement(o.sub, "Sense", 0, &sense), 0);
    EXPECT_EQ(sense, '=');
    ASSERT_EQ(KSMgetcharattrelement(o.sub, "Sense", 1, &sense), 0);
    EXPECT_EQ(sense, '<');
}

TEST_F(SubmipCopy, OpenSosKeepsEveryMemberAndASatisfiedOneGoes) {
    ASSERT_NO_FATAL_FAILURE(build(8.0, true));
    {
        // Both members fixed at 0: the SOS holds and goes with them.
        const CopyOutcome o = copy({0, 0, 0}, {0, 0, 10});
        ASSERT_EQ(o.rc, 0);
        ASSERT_NE(o.sub, nullptr);
        EXPECT_EQ(o.sub->data->num_sos, 0);
        EXPECT_EQ(o.map, (std::vector<int32_t>{-1, -1, 0}));
    }
    {
        // Both free: the SOS stays over both.
        const CopyOutcome o = copy({0, 0, 0}, {4, 4, 10});
        ASSERT_EQ(o.rc, 0);
        ASSERT_NE(o.sub, nullptr);
        EXPECT_EQ(o.sub->data->num_sos, 1);
        EXPECT_EQ(o.map, (std::vector<int32_t>{0, 1, 2}));
    }
    {
        // x0 fixed at 2, x1 free: the SOS still binds x1 and keeps x0,
        // which comes after the free columns.
        const CopyOutcome o = copy({2, 0, 0}, {2, 4, 10});
        ASSERT_EQ(o.rc, 0);
        ASSERT_NE(o.sub, nullptr);
        EXPECT_EQ(o.sub->data->num_sos, 1);
        // Elsewhere a fixed column maps to -1, but x0 at 2 is the nonzero member of an SOS1 and
        // forces x1 to 0; dropping it would lose that. x1 and x2 take 0 and 1, and x0 follows at
        // 2, held by equal bounds.
        EXPECT_EQ(o.map, (std::vector<int32_t>{2, 0, 1}));
        double lb0 = -1, ub0 = -1;
        ASSERT_EQ(KSMgetdblattrelement(o.sub, "LB", o.map[0], &lb0), 0);
        ASSERT_EQ(KSMgetdblattrelement(o.sub, "UB", o.map[0], &ub0), 0);
        EXPECT_EQ(lb0, 2.0);
        EXPECT_EQ(ub0, 2.0);
    }
}

// Every failing allocation of the copy returns 10001 with no model and
// leaves nothing behind.
using SubmipCopyMemory = StartedCountedEnvTest;

TEST_F(SubmipCopyMemory, FailedAllocationsReturnAnErrorAndLeakNothing) {
    const double obj[3] = {1, 2, -1}, lb[3] = {0, 0, 0}, ub[3] = {4, 4, 10};
    const char types[3] = {'I', 'I', 'C'};
    KSMmodel *source = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &source, "source", 3, obj, lb, ub, types, nullptr), 0);
    const int all[3] = {0, 1, 2};
    const double ones[3] = {1, 1, 1};
    ASSERT_EQ(KSMaddconstr(source, 3, all, ones, '<', 8, nullptr), 0);
    const int type = 1, beg = 0;
    const int members[2] = {0, 1};
    const double weights[2] = {1, 2};
    ASSERT_EQ(KSMaddsos(source, 1, 2, &type, &beg, members, weights), 0);
    // A squared term on x2 joins the row and the SOS, so that the failures also reach the copying
    // of quadratic terms.
    const int q[1] = {2};
    const double qv[1] = {0.5};
    ASSERT_EQ(KSMaddqpterms(source, 1, q, q, qv), 0);
    ASSERT_EQ(KSMupdatemodel(source), 0);
    // x1 is fixed at 1 but belongs to the SOS with the free x0, so it stays and the copy has three
    // columns.
    const double lower[3] = {0, 1, 0}, upper[3] = {4, 1, 10};
    bool completed = false;
    int errors = 0;
    // Each round lets one more allocation through before the failure, which moves the failure
    // point step by step through the copy.
    for (int fail = 0; fail < 100000 && !completed; fail++) {
        // The source's own blocks are part of this count, so the comparisons below see just what
        // the copy added.
        const int before = live_blocks();
        int32_t map[3] = {-7, -7, -7};
        Model *sub = nullptr;
        WorkCounter work;
        work_counter_init(&work, 0);
        blocks.fail_after = fail;
        const SubmipSource from{.model = source,
                                .col_types = source->data->lin.vtype,
                                .lower = lower,
                                .upper = upper};
        const int rc = copy_model_to_submip(env, &from, &sub, map, &work);
        // An allowance still above zero means the copy ended before the failure was due, so later
        // points need no try. It has to be read before the next line switches the failures off.
        completed = blocks.fail_after > 0;
        blocks.fail_after = -1;
        if (rc != 0) {
            errors++;
            EXPECT_EQ(rc, ERR_OUT_OF_MEMORY) << fail;
            EXPECT_EQ(sub, nullptr) << fail;
            EXPECT_EQ(live_blocks(), before) << "after failing allocation " << fail;
            continue;
        }
        ASSERT_NE(sub, nullptr) << fail;
        EXPECT_EQ(sub->data->num_vars, 3) << "the SOS keeps x1";
        EXPECT_EQ(sub->data->num_sos, 1);
        EXPECT_EQ(sub->data->num_qnzs, 1);
        model_destroy(&sub);
        // Destroying the sub-model must give back everything the successful copy took, so this
        // round is held to the same count as the failed ones.
        EXPECT_EQ(live_blocks(), before) << fail;
    }
    // These two keep the test from passing emptily: the first fails if the loop stopped at its
    // cap, the second if no allocation was ever made to fail.
    EXPECT_TRUE(completed);
    EXPECT_GT(errors, 0);
    KSMfreemodel(source);
}

}  // namespace
