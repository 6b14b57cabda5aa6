// The re-solve of a quadratic program on its KKT workspace: the load (KKT
// data in the workspace, free reduced costs, the QP record's flags), the
// map of a KKT point back onto the program's X, Slack, Pi, RC, ObjVal and
// basis as the public interface reads them, and the allocation-failure
// sweep of the load.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "barrier/factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/simplex_codes.h"
#include "model/solution.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/precision_dispatch.h"
#include "simplex/qp_work.h"
#include "simplex/simplex_resolve.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e30;

struct Program {
    int sense;
    std::vector<double> obj, lb, ub;
    std::vector<int> beg, len, ind;
    std::vector<double> val;
    std::vector<char> senses;
    std::vector<double> rhs;
    std::vector<int> qr, qc;
    std::vector<double> qv;
};

KSMmodel *load(KSMenv *env, Program p) {
    KSMmodel *model = nullptr;
    const int n = int(p.obj.size());
    const int m = int(p.rhs.size());
    EXPECT_EQ(KSMloadmodel(env, &model, "qp", n, m, p.sense, 0.0, p.obj.data(), p.senses.data(),
                           p.rhs.data(), p.beg.data(), p.len.data(), p.ind.data(), p.val.data(),
                           p.lb.data(), p.ub.data(), nullptr, nullptr, nullptr),
              0);
    if (model == nullptr) return nullptr;
    EXPECT_EQ(KSMaddqpterms(model, int(p.qv.size()), p.qr.data(), p.qc.data(), p.qv.data()), 0);
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

// min 0.5 (x^2 + y^2) - x - y s.t. x + y <= 1.
Program small_qp() {
    return Program{1, {-1, -1}, {-INF, -INF}, {INF, INF}, {0, 1}, {1, 1}, {0, 0}, {1, 1},
                   {'<'}, {1}, {0, 1}, {0, 1}, {0.5, 0.5}};
}

// The same program as max -0.5 (x^2 + y^2) + x + y s.t. -x - y >= -1.
Program small_qp_max() {
    return Program{-1, {1, 1}, {-INF, -INF}, {INF, INF}, {0, 1}, {1, 1}, {0, 0}, {-1, -1},
                   {'>'}, {-1}, {0, 1}, {0, 1}, {-0.5, -0.5}};
}

// min 0.5 x^2 - 3 x + z s.t. x + z <= 10, x in [0, 2], z in [0, 1]: x at
// its upper bound with d = -1, z at its lower bound with d = 1, the row
// inactive (slack 8).
Program bound_qp() {
    return Program{1, {-3, 1}, {0, 0}, {2, 1}, {0, 1}, {1, 1}, {0, 0}, {1, 1},
                   {'<'}, {10}, {0}, {0}, {0.5}};
}

struct KktPoint {
    std::vector<int32_t> status;  // 2N statuses
    std::vector<double> xb;       // N basic values by position
};

struct ResolveCase {
    const char *name;
    Program program;
    KktPoint point;
    std::vector<double> x, slack, pi, rc;
    double obj;
    std::vector<int> vbasis, cbasis;
};

class QpResolveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    }
    void TearDown() override { KSMfreeenv(env); }
    KSMenv *env = nullptr;
    WorkCounter counter{};
};

TEST_F(QpResolveTest, LoadPutsTheKktSystemInTheWorkspace) {
    for (int method : {0, 1, -1}) {
        SCOPED_TRACE(method);
        KSMmodel *model = load(env, small_qp());
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(qp_resolve_load(model, method, &counter), 0);
        const SimplexWork *w = model->simplex;
        ASSERT_NE(w, nullptr);
        ASSERT_NE(model->workspace_data, nullptr);
        EXPECT_EQ(w->lp.num_cols, 3);
        EXPECT_EQ(w->lp.num_rows, 3);
        EXPECT_EQ(w->lp.nnz, 6);
        // d free, s of the '<' row in [0, inf), y0 in (-inf, 0].
        for (int32_t d : {3, 4}) {
            EXPECT_LE(w->lp.lb[d], -INF) << d;
            EXPECT_GE(w->lp.ub[d], INF) << d;
        }
        EXPECT_EQ(w->lp.lb[5], 0.0);
        EXPECT_GE(w->lp.ub[5], INF);
        EXPECT_LE(w->lp.lb[2], -INF);
        EXPECT_EQ(w->lp.ub[2], 0.0);
        EXPECT_EQ(w->lp.rhs[0], -1.0);
        EXPECT_EQ(w->lp.rhs[2], 1.0);
        ASSERT_NE(w->qp_work, nullptr);
        EXPECT_EQ(w->qp_work->dual_start, method != 0 ? 1 : 0);
        EXPECT_EQ(w->qp_work->warm, 0);
        KSMfreemodel(model);
    }
}

// A workspace whose last run ended optimal is kept, with its statuses, and
// marked warm; one that did not is not.
TEST_F(QpResolveTest, SecondLoadAfterOptimumIsWarm) {
    KSMmodel *model = load(env, small_qp());
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(qp_resolve_load(model, 1, &counter), 0);
    SimplexWork *first = model->simplex;
    first->basis.status[5] = NONBASIC_AT_LOWER;
    first->status = KSM_OPTIMAL;
    ASSERT_EQ(qp_resolve_load(model, 1, &counter), 0);
    EXPECT_EQ(model->simplex, first);
    EXPECT_EQ(model->simplex->qp_work->warm, 1);
    EXPECT_EQ(model->simplex->basis.status[5], NONBASIC_AT_LOWER);
    model->simplex->status = KSM_ITERATION_LIMIT;
    ASSERT_EQ(qp_resolve_load(model, 1, &counter), 0);
    EXPECT_EQ(model->simplex->qp_work->warm, 0);
    KSMfreemodel(model);
}

TEST_F(QpResolveTest, OptimalKktPointMapsBackToTheProgram) {
    const ResolveCase cases[] = {
        // x0, x1, y0 basic; d free; s0 at 0.
        {"min, '<' row active", small_qp(), {{0, 1, 2, -3, -3, -1}, {0.5, 0.5, -0.5}},
         {0.5, 0.5}, {0.0}, {-0.5}, {0.0, 0.0}, -0.75, {0, 0}, {-1}},
        // The same point of the negated '>' row of the maximization.
        {"max, '>' row active", small_qp_max(), {{0, 1, 2, -3, -3, -1}, {0.5, 0.5, -0.5}},
         {0.5, 0.5}, {0.0}, {-0.5}, {0.0, 0.0}, 0.75, {0, 0}, {-1}},
        // x at upper, z at lower, y0 at 0; d0, d1, s0 basic.
        {"columns at their bounds", bound_qp(), {{-2, -1, -2, 0, 1, 2}, {-1.0, 1.0, 8.0}},
         {2.0, 0.0}, {8.0}, {0.0}, {-1.0, 1.0}, -4.0, {-2, -1}, {0}},
    };
    for (const ResolveCase &c : cases) {
        SCOPED_TRACE(c.name);
        KSMmodel *model = load(env, c.program);
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(qp_resolve_load(model, 1, &counter), 0);
        SimplexWork *w = model->simplex;
        for (size_t j = 0; j < c.point.status.size(); j++) w->basis.status[j] = c.point.status[j];
        for (size_t p = 0; p < c.point.xb.size(); p++) w->arrays_d.xb[p] = c.point.xb[p];
        w->status = KSM_OPTIMAL;
        w->stats.iterations = 4;
        ASSERT_EQ(qp_resolve_finish(model), 0);

        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(status, KSM_OPTIMAL);
        double obj = 0.0, iters = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        EXPECT_NEAR(obj, c.obj, 1e-12);
        ASSERT_EQ(KSMgetdblattr(model, "IterCount", &iters), 0);
        EXPECT_EQ(iters, 4.0);
        const int n = int(c.x.size()), m = int(c.slack.size());
        std::vector<double> x(n), rc(n), slack(m), pi(m);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(model, "RC", 0, n, rc.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(model, "Slack", 0, m, slack.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(model, "Pi", 0, m, pi.data()), 0);
        for (int j = 0; j < n; j++) {
            EXPECT_NEAR(x[j], c.x[j], 1e-12) << j;
            EXPECT_NEAR(rc[j], c.rc[j], 1e-12) << j;
        }
        for (int i = 0; i < m; i++) {
            EXPECT_NEAR(slack[i], c.slack[i], 1e-12) << i;
            EXPECT_NEAR(pi[i], c.pi[i], 1e-12) << i;
        }
        // One element at a time takes the other path of the queries.
        double x1 = 0.0, pi0 = 0.0;
        ASSERT_EQ(KSMgetdblattrelement(model, "X", 1, &x1), 0);
        ASSERT_EQ(KSMgetdblattrelement(model, "Pi", 0, &pi0), 0);
        EXPECT_NEAR(x1, c.x[1], 1e-12);
        EXPECT_NEAR(pi0, c.pi[0], 1e-12);
        std::vector<int> vb(n), cb(m);
        ASSERT_EQ(KSMgetintattrarray(model, "VBasis", 0, n, vb.data()), 0);
        ASSERT_EQ(KSMgetintattrarray(model, "CBasis", 0, m, cb.data()), 0);
        EXPECT_EQ(vb, c.vbasis);
        EXPECT_EQ(cb, c.cbasis);
        KSMfreemodel(model);
    }
}

// A run that ends without an optimum leaves no solution values, only its
// status; a request nobody took up ends as numerical trouble.
TEST_F(QpResolveTest, OtherEndsLeaveNoSolution) {
    const struct {
        int end, model_status;
    } cases[] = {{KSM_INFEASIBLE, KSM_INFEASIBLE},
                 {KSM_ITERATION_LIMIT, KSM_ITERATION_LIMIT},
                 {SIMPLEX_STATUS_QUIT_AT_REFACTOR, KSM_NUMERIC}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.end);
        KSMmodel *model = load(env, small_qp());
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(qp_resolve_load(model, 0, &counter), 0);
        model->simplex->status = c.end;
        // What an earlier solve left.
        ASSERT_EQ(solution_info_ensure(model), 0);
        model->solution_info->obj_val = 123.0;
        ASSERT_EQ(qp_resolve_finish(model), 0);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(status, c.model_status);
        double x[2];
        EXPECT_NE(KSMgetdblattrarray(model, "X", 0, 2, x), 0);
        // A limit without X has no objective either, not even the one an
        // earlier solve left.
        double obj = 1.0;
        if (c.model_status == KSM_ITERATION_LIMIT) {
            EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj), KSM_ERROR_DATA_NOT_AVAILABLE);
        }
        KSMfreemodel(model);
    }
}

// More than a billion variables and rows: refused before anything is made.
TEST(QpResolveLimits, RefusesAHugeProgram) {
    factor_test::HookedEnv h;
    ModelData d{};
    d.num_vars = 999999999;
    d.num_constrs = 2;
    h.model()->data = &d;
    WorkCounter counter{};
    EXPECT_EQ(simplex_resolve(h.model(), 1, &counter), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(h.model()->simplex, nullptr);
    EXPECT_EQ(h.model()->workspace_data, nullptr);
    h.model()->data = nullptr;
    EXPECT_EQ(simplex_resolve(nullptr, 1, &counter), ERR_NULL_ARGUMENT);
}

// The extended build is not available: its branch of the dispatcher
// answers 10024 and leaves the outcome empty.
// A workspace loaded in the extended build (Quad 1) runs the extended QP
// simplex through the dispatcher to the program's optimum.
TEST_F(QpResolveTest, ExtendedBuildRunsThroughTheDispatcher) {
    if (!simplex_extended_available()) GTEST_SKIP() << "no 80-bit arithmetic here";
    KSMmodel *model = load(env, small_qp());
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Quad", 1), 0);
    ASSERT_EQ(qp_resolve_load(model, 1, &counter), 0);
    ASSERT_EQ(model->simplex->extended, 1);
    SimplexRunOutcome outcome = SIMPLEX_RUN_FINAL_STATUS;
    int final_status = 7;
    EXPECT_EQ(qp_simplex_dispatch(model, 0, &counter, &outcome, &final_status), 0);
    EXPECT_EQ(outcome, SIMPLEX_RUN_NONE);
    EXPECT_EQ(final_status, 0);
    EXPECT_EQ(model->simplex->status, KSM_OPTIMAL);
    ASSERT_EQ(qp_resolve_finish(model), 0);
    double obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, -0.75, 1e-12);
    KSMfreemodel(model);
}

TEST(QpResolveAlloc, LoadFailureSweep) {
    for (long budget = 0;; budget++) {
        factor_test::HookedEnv h;
        ASSERT_EQ(KSMsetintparam(h.env(), "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(h.env()), 0);
        const long before_model = h.live();
        KSMmodel *model = load(h.env(), bound_qp());
        ASSERT_NE(model, nullptr);
        WorkCounter counter{};
        h.fail_after(budget);
        const int rc = qp_resolve_load(model, 1, &counter);
        h.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
        if (rc != 0) {
            // Consistent: a second load without the failure works.
            ASSERT_EQ(qp_resolve_load(model, 1, &counter), 0) << "budget " << budget;
            EXPECT_NE(model->simplex->qp_work, nullptr);
        }
        KSMfreemodel(model);
        EXPECT_EQ(h.live(), before_model) << "budget " << budget;
        if (rc == 0) break;
    }
}

}  // namespace
