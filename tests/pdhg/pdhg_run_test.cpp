// One PDHG run (pdhg/pdhg_run.h): bound strengthening on the run's bound
// copies, the saved unscaled data that come back exactly, the thread count
// of a small model, the device check, and allocation failures at every
// point of a run on a tiny LP.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../barrier/factor_test_env.h"
#include "../optimize/symmetric_lp_fixture.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_scaling.h"
#include "model/row_matrix.h"
#include "model/solution.h"
#include "pdhg/pdhg_run.h"
#include "pdhg/pdhg_state.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e100;

struct Row {
    std::vector<int> ind;
    std::vector<double> val;
    char sense;
    double rhs;
};

struct Lp {
    std::vector<double> obj, lb, ub;
    std::vector<Row> rows;
};

KSMmodel *build(KSMenv *env, const Lp &lp) {
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMnewmodel(env, &model, "run", int(lp.obj.size()),
                          const_cast<double *>(lp.obj.data()), const_cast<double *>(lp.lb.data()),
                          const_cast<double *>(lp.ub.data()), nullptr, nullptr),
              0);
    if (model == nullptr) return nullptr;
    for (const Row &r : lp.rows)
        EXPECT_EQ(KSMaddconstr(model, int(r.ind.size()), const_cast<int *>(r.ind.data()),
                               const_cast<double *>(r.val.data()), r.sense, r.rhs, nullptr),
                  0);
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

// min x0 + 2 x1 s.t. x0 + x1 >= 2, x0 - x1 <= 1, 0 <= x <= 10.
Lp tiny_lp() { return {{1, 2}, {0, 0}, {10, 10}, {{{0, 1}, {1, 1}, '>', 2}, {{0, 1}, {1, -1}, '<', 1}}}; }

// One strengthening pass over a model's rows: the bound copies after it.
struct StrengthenCase {
    const char *name;
    Lp lp;
    std::vector<double> lower, upper;  // the run's copies before the pass (empty: the model's)
    std::vector<double> want_lower, want_upper;
};

TEST(PdhgStrengthenBounds, OnePassTightensTheRunsCopiesInRowOrder) {
    const StrengthenCase cases[] = {
        {"<= row, all bounds finite",
         {{0, 0}, {1, 0}, {10, 10}, {{{0, 1}, {1, 1}, '<', 4}}},
         {}, {}, {1, 0}, {4, 3}},
        {">= row (stored negated) lifts a lower bound",
         {{0, 0}, {0, 0}, {10, 1}, {{{0, 1}, {1, 1}, '>', 2}}},
         {}, {}, {1, 0}, {10, 1}},
        {"equality row in both directions",
         {{0, 0}, {0, 0}, {10, 1}, {{{0, 1}, {1, 1}, '=', 4}}},
         {}, {}, {3, 0}, {4, 1}},
        {"one infinite term bounds that term only",
         {{0, 0}, {-INF, 1}, {10, 10}, {{{0, 1}, {1, 1}, '<', 4}}},
         {}, {}, {-1e100, 1}, {3, 10}},
        {"two infinite terms only clamp",
         {{0, 0, 0}, {-INF, -INF, 0}, {INF, INF, 1}, {{{0, 1, 2}, {1, 1, 1}, '<', 4}}},
         {-1e300, -1e300, 0}, {1e300, 1e300, 1}, {-1e100, -1e100, 0}, {1e100, 1e100, 1}},
        {"tiny coefficients tighten nothing",
         {{0, 0}, {0, 0}, {10, 10}, {{{0, 1}, {1e-9, 1}, '<', 4}}},
         {}, {}, {0, 0}, {10, 4}},
        {"a later row sees the earlier tightening",
         {{0, 0}, {0, 0}, {10, 10}, {{{0}, {1}, '<', 2}, {{0, 1}, {-1, 1}, '<', 1}}},
         {}, {}, {0, 0}, {2, 3}},
    };
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    for (const StrengthenCase &c : cases) {
        SCOPED_TRACE(c.name);
        KSMmodel *model = build(env, c.lp);
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(build_row_matrix(model), 0);
        std::vector<double> lower = c.lower.empty() ? c.lp.lb : c.lower;
        std::vector<double> upper = c.upper.empty() ? c.lp.ub : c.upper;
        for (double &v : lower) v = std::max(v, -INF);
        PdhgState st{};
        st.lower = lower.data();
        st.upper = upper.data();
        double lb0_before = 0.0;
        ASSERT_EQ(KSMgetdblattrelement(model, "LB", 0, &lb0_before), 0);
        WorkCounter counter{};
        work_counter_init(&counter, 0);
        pdhg_strengthen_bounds(model, &st, &counter);
        for (size_t j = 0; j < lower.size(); j++) {
            EXPECT_DOUBLE_EQ(lower[j], c.want_lower[j]) << "lower " << j;
            EXPECT_DOUBLE_EQ(upper[j], c.want_upper[j]) << "upper " << j;
        }
        // The model's own bounds are not touched.
        double lb0 = 0.0;
        ASSERT_EQ(KSMgetdblattrelement(model, "LB", 0, &lb0), 0);
        EXPECT_EQ(lb0, lb0_before);
        KSMfreemodel(model);
    }
    KSMfreeenv(env);
}

class PdhgRunTest : public QuietEnvTest {
public:
    PdhgRunTest() : QuietEnvTest(1) {}

    void load(const Lp &lp) {
        KSMfreemodel(model);
        log.clear();
        model = build(env, lp);
        ASSERT_NE(model, nullptr);
        capture_model_log(model, &log);
    }

    int run() {
        WorkCounter counter{};
        work_counter_init(&counter, 0);
        model->status = KSM_LOADED;
        return pdhg_run(model, &counter);
    }

    bool logged(const std::string &text) const { return log.find(text) != std::string::npos; }

    std::string log;
};

// With ScaleFlag -1 and KEST_PAR_PDHGSAVEMATRIX 1 the run leaves the data
// scaled by powers of two of the saved values: unscaling gives back the
// values before the run bit for bit.
TEST_F(PdhgRunTest, SavedDataComeBackExactly) {
    const Lp lp = {{0.3, -7.1, 1e-3},
                   {-1, 0, 0.5},
                   {3.3, 1e3, 7},
                   {{{0, 1, 2}, {3.7, 1e-2, 11.3}, '<', 9.1},
                    {{0, 2}, {1e3, -0.37}, '>', -2.9},
                    {{1, 2}, {0.77, 5.5}, '=', 3.3}}};
    ASSERT_NO_FATAL_FAILURE(load(lp));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_PDHGSAVEMATRIX", 1), 0);
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "PDHGIterLimit", 50), 0);
    const ModelData *d = model->data;
    const std::vector<double> coef(d->matrix.coef, d->matrix.coef + d->num_nzs);
    const std::vector<double> lb(d->lin.lb, d->lin.lb + d->num_vars);
    const std::vector<double> ub(d->lin.ub, d->lin.ub + d->num_vars);
    const std::vector<double> obj(d->lin.obj, d->lin.obj + d->num_vars);
    const std::vector<double> rhs(d->lin.rhs, d->lin.rhs + d->num_constrs);
    ASSERT_EQ(run(), 0);
    EXPECT_NE(d->scaling.col_scale, nullptr);
    for (int32_t j = 0; j < d->num_vars && d->scaling.col_scale != nullptr; j++) {
        int e = 0;
        EXPECT_EQ(std::frexp(d->scaling.col_scale[j], &e), 0.5) << "column factor " << j;
    }
    model_unscale(model, 0);
    EXPECT_EQ(std::memcmp(coef.data(), d->matrix.coef, sizeof(double) * coef.size()), 0);
    EXPECT_EQ(std::memcmp(lb.data(), d->lin.lb, sizeof(double) * lb.size()), 0);
    EXPECT_EQ(std::memcmp(ub.data(), d->lin.ub, sizeof(double) * ub.size()), 0);
    EXPECT_EQ(std::memcmp(obj.data(), d->lin.obj, sizeof(double) * obj.size()), 0);
    EXPECT_EQ(std::memcmp(rhs.data(), d->lin.rhs, sizeof(double) * rhs.size()), 0);
}

// A model far below 150,001 nonzeros runs on one thread whatever Threads
// says.
TEST_F(PdhgRunTest, SmallModelRunsOnOneThread) {
    ASSERT_NO_FATAL_FAILURE(load(tiny_lp()));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Threads", 4), 0);
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "PDHGIterLimit", 10), 0);
    ASSERT_EQ(run(), 0);
    EXPECT_TRUE(logged("Start PDHG using 1 threads")) << log;
}

// Asking for the device: this build has none, so the run goes on on the
// host with a note, or stops with 10033 when the device is required.
TEST_F(PdhgRunTest, DeviceRequestIsAnsweredByTheHost) {
    struct Case {
        int require;
        int rc;
        const char *line;
    };
    const Case cases[] = {
        {0, 0, "Not a GPU build - running on CPU instead"},
        {1, ERR_DEVICE_UNAVAILABLE, "Not a GPU build - but KEST_PAR_REQUIREGPU is 1. Stopping."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.require);
        ASSERT_NO_FATAL_FAILURE(load(tiny_lp()));
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "PDHGGPU", 1), 0);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_REQUIREGPU", c.require), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "PDHGIterLimit", 10), 0);
        EXPECT_EQ(run(), c.rc);
        EXPECT_TRUE(logged(c.line)) << log;
        EXPECT_EQ(logged("Start PDHG using"), c.rc == 0) << log;
    }
}

// A symmetric LP (four copies of a block) with the symmetry reduction
// asked for, with and without presolve of the reduced model: the run
// solves the reduced LP and maps its solution back to a feasible optimum,
// with equal values in every copy.
TEST_F(PdhgRunTest, SymmetryReducedRunMapsTheOptimumBack) {
    const LpSpec spec = replicate_block(small_block(), 4);
    for (int presolve : {0, -1}) {
        SCOPED_TRACE(presolve);
        KSMfreemodel(model);
        log.clear();
        model = build_lp(env, spec);
        ASSERT_NE(model, nullptr);
        capture_model_log(model, &log);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_PRESYMMPASSES", 1), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
        ASSERT_EQ(run(), 0) << KSMgetmerrormsg(model);
        EXPECT_EQ(model->status, KSM_OPTIMAL) << log;
        // One column and row per copy's element: the block's size.
        EXPECT_TRUE(logged("Symmetry reduction: created model with 2 rows, 2 columns")) << log;
        EXPECT_EQ(model->sym.model, nullptr);
        int passes = 0;
        ASSERT_EQ(KSMgetintparam(menv, "KEST_PAR_PRESYMMPASSES", &passes), 0);
        EXPECT_EQ(passes, 1);
        const std::vector<double> x = read_dbl_array(model, "X", int(spec.obj.size()));
        EXPECT_LE(max_violation(spec, x), 1e-5);
        EXPECT_NEAR(objective_of(spec, x), 4 * -3.4, 1e-5 * 14.6);
        for (int b = 1; b < 4; b++) {
            EXPECT_EQ(x[size_t(2 * b)], x[0]) << "copy " << b;
            EXPECT_EQ(x[size_t(2 * b + 1)], x[1]) << "copy " << b;
        }
    }
}

// Every allocation of a run failing in turn: 10001, nothing left behind
// once the model is freed, and the model solves afterwards.
TEST(PdhgRunAllocation, FailureSweep) {
    bool done = false;
    for (long budget = 0; !done; budget++) {
        factor_test::HookedEnv h;
        ASSERT_EQ(KSMstartenv(h.env()), 0);
        h.env()->pv.OutputFlag = 0;
        const long before = h.live();
        KSMmodel *model = build(h.env(), tiny_lp());
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "PDHGIterLimit", 20), 0);
        WorkCounter counter{};
        work_counter_init(&counter, 0);
        model->status = KSM_LOADED;
        h.fail_after(budget);
        const int rc = pdhg_run(model, &counter);
        h.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
        if (rc == 0) {
            done = true;
        } else {
            // The model is left usable: a run without failures ends.
            model->status = KSM_LOADED;
            EXPECT_EQ(pdhg_run(model, &counter), 0) << "budget " << budget;
        }
        EXPECT_NE(model->status, KSM_LOADED) << "budget " << budget;
        KSMfreemodel(model);
        EXPECT_EQ(h.live(), before) << "budget " << budget;
    }
}

}  // namespace
