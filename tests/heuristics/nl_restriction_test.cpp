// The nonlinear restriction heuristic: the crossing search along a
// constraint's curve, the mapping of the copy's point to the original
// model (a point of the presolved model through the presolve map, a point
// of the original model as it is, any other not at all), and the entry's
// whole path on continuous models of both kinds with its early exits.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "heuristics/nl_restriction.h"
#include "kestrum_c.h"
#include "mip/hand_node.h"
#include "mip/model_search_fixture.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "runtime/env_array.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// g(x) = a x^2 + b, or an error when fail is set.
struct Square {
    double a = 1.0;
    double b = 0.0;
    int fail = 0;
};

int square_value(void *data, double x, double *value) {
    const Square *q = static_cast<const Square *>(data);
    if (q->fail != 0) return q->fail;
    *value = q->a * x * x + q->b;
    return 0;
}

TEST(NlRestrictionCrossing, FindsTheTightPointOfTheRowOnTheCurve) {
    struct Case {
        const char *what;
        double s, lb_z, ub_z;
        double c_x, c_z, minact, rhs;
        double u[2], v[2];
        double x;  // the crossing's x
    };
    const double tol = 1e-6;
    const std::vector<Case> cases = {
        {"z <= 4 on z = x^2", 1, -1e100, 1e100, 0, 1, 0, 4, {3, 9}, {0, 0}, 2.0},
        {"z - x <= 2 on z = x^2", 1, -1e100, 1e100, -1, 1, 0, 2, {3, 9}, {0, 0}, 2.0},
        {"the other side, u below v", 1, -1e100, 1e100, 0, 1, 1, 5, {-3, 9}, {0, 0}, -2.0},
        {"z >= -x^2 clamped at -6 read as -z <= 1", -1, -6, 1e100, 0, -1, 0, 1, {3, -6}, {0, 0},
         1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Square q;
        NlRestrictionCurve curve{square_value, &q, c.lb_z, c.ub_z, c.s};
        double r[2] = {0, 0};
        ASSERT_EQ(nl_restriction_crossing(&curve, c.c_x, c.c_z, c.minact, c.rhs, tol, c.u, c.v, r),
                  0);
        double z = 0.0;
        ASSERT_EQ(nl_restriction_curve_value(&curve, r[0], &z), 0);
        EXPECT_EQ(r[1], z);  // on the curve
        EXPECT_LE(c.c_x * r[0] + c.c_z * r[1] + c.minact - c.rhs, tol);  // the row holds
        EXPECT_NEAR(r[0], c.x, 1e-5);
    }
}

TEST(NlRestrictionCrossing, RefusesSamplesThatDoNotStraddleTheRow) {
    Square q;
    NlRestrictionCurve curve{square_value, &q, -1e100, 1e100, 1.0};
    double r[2] = {0, 0};
    const double good_u[2] = {3, 9}, good_v[2] = {0, 0};
    struct Case {
        const char *what;
        double u[2], v[2];
        double tol;
        int code;
    };
    const std::vector<Case> cases = {
        {"u does not violate", {1, 1}, {0, 0}, 1e-6, KSM_ERROR_INVALID_ARGUMENT},
        {"v violates", {3, 9}, {2.5, 6.25}, 1e-6, KSM_ERROR_INVALID_ARGUMENT},
        {"the same x", {3, 9}, {3, 0}, 1e-6, KSM_ERROR_INVALID_ARGUMENT},
        {"a change beyond 1e10", {3, 2e10}, {0, 0}, 1e-6, KSM_ERROR_NUMERIC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(nl_restriction_crossing(&curve, 0, 1, 0, 4, c.tol, c.u, c.v, r), c.code);
    }
    q.fail = KSM_ERROR_OUT_OF_MEMORY;
    EXPECT_EQ(nl_restriction_crossing(&curve, 0, 1, 0, 4, 1e-6, good_u, good_v, r),
              KSM_ERROR_OUT_OF_MEMORY);
}

// A copy over x in [lx, ux] and z in [0, 10] with the row x + z <= 5 for
// the chords of z >= x^2.
class NlRestrictionChords : public QuietEnvTest {
  protected:
    void make(double lx, double ux) {
        KSMfreemodel(copy);
        copy = nullptr;
        double obj[2] = {0, 0}, lb[2] = {lx, 0}, ub[2] = {ux, 10};
        char types[2] = {'C', 'C'};
        ASSERT_EQ(KSMnewmodel(env, &copy, "chords", 2, obj, lb, ub, types, nullptr), 0);
        int ind[2] = {0, 1};
        double val[2] = {1, 1};
        ASSERT_EQ(KSMaddconstr(copy, 2, ind, val, '<', 5, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(copy), 0);
        ASSERT_EQ(build_row_matrix(copy), 0);
        slots.assign(1, -1);
    }
    // The rows the chords added (all rows after the first).
    struct Row {
        double a, b, rhs;
    };
    std::vector<Row> chords() {
        EXPECT_EQ(KSMupdatemodel(copy), 0);
        std::vector<Row> out;
        for (int32_t r = 1; r < copy->data->num_constrs; r++) {
            Row row{0, 0, copy->data->lin.rhs[r]};
            EXPECT_EQ(copy->data->lin.sense[r], '<');
            int nz = 0, beg[1] = {0}, ind[2] = {0, 0};
            double val[2] = {0, 0};
            EXPECT_EQ(KSMgetconstrs(copy, &nz, beg, ind, val, r, 1), 0);
            for (int k = 0; k < nz; k++) (ind[k] == 0 ? row.a : row.b) = val[k];
            out.push_back(row);
        }
        return out;
    }
    void TearDown() override {
        KSMfreemodel(copy);
        QuietEnvTest::TearDown();
    }
    KSMmodel *copy = nullptr;
    std::vector<int32_t> slots;
    WorkCounter work{};
};

// The chords are secants of the curve oriented to its feasible side, the
// point where the row x + z <= 5 meets the curve is a breakpoint, and no
// more than P + 1 chords are made.
TEST_F(NlRestrictionChords, ChordsOfAConvexCurveKeepToItsFeasibleSide) {
    for (int32_t P : {1, 4, 20}) {
        SCOPED_TRACE(P);
        ASSERT_NO_FATAL_FAILURE(make(0, 2));
        Square q;
        NlRestrictionCurve curve{square_value, &q, 0, 10, 1.0};
        int32_t handled = 0;
        ASSERT_EQ(nl_restriction_chords(copy->env, copy, &curve, 0, 1, P, slots.data(), &handled,
                                        &work),
                  0);
        EXPECT_EQ(handled, 1);
        const std::vector<Row> rows = chords();
        ASSERT_GE(rows.size(), 1u);
        EXPECT_LE(int32_t(rows.size()), P + 1);
        EXPECT_EQ(slots[0], 0);  // the row was collected
        for (const Row &r : rows) {
            // A secant of z = x^2: a x + b x^2 = rhs has two roots in [0, 2].
            ASSERT_GT(std::fabs(r.b), 1e-12);
            const double disc = r.a * r.a + 4 * r.b * r.rhs;
            ASSERT_GT(disc, 0.0);
            const double r1 = (-r.a - std::sqrt(disc)) / (2 * r.b);
            const double r2 = (-r.a + std::sqrt(disc)) / (2 * r.b);
            for (double root : {r1, r2}) {
                EXPECT_GE(root, -1e-9);
                EXPECT_LE(root, 2 + 1e-9);
            }
            // Oriented to the curve's feasible side: points at the top of
            // z's range satisfy every chord.
            for (double x = 0; x <= 2; x += 0.25) EXPECT_LE(r.a * x + r.b * 10, r.rhs + 1e-9);
        }
        if (P >= 4) {
            // x + x^2 = 5 at x = (sqrt(21) - 1) / 2: one chord ends there.
            const double xs = (std::sqrt(21.0) - 1.0) / 2.0, zs = xs * xs;
            double tight = 1e100;
            for (const Row &r : rows) {
                EXPECT_LE(r.a * xs + r.b * zs, r.rhs + 1e-6);
                tight = std::min(tight, std::fabs(r.a * xs + r.b * zs - r.rhs));
            }
            EXPECT_LE(tight, 1e-5);
        }
    }
}

TEST_F(NlRestrictionChords, AbandonsOrSkipsWhereNoChordsCanBeMade) {
    Square q;
    NlRestrictionCurve curve{square_value, &q, 0, 10, 1.0};
    struct Case {
        const char *what;
        double lx, ux;
        int32_t P;
        int code;
        int32_t handled;
    };
    const std::vector<Case> cases = {
        {"no breakpoints", 0, 2, 0, KSM_ERROR_NUMERIC, 0},
        {"an argument range of 1e-11", 1, 1 + 1e-11, 4, KSM_ERROR_NUMERIC, 0},
        {"an infinite argument range", 0, 1e100, 4, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(make(c.lx, c.ux));
        int32_t handled = -1;
        EXPECT_EQ(nl_restriction_chords(copy->env, copy, &curve, 0, 1, c.P, slots.data(),
                                        &handled, &work),
                  c.code);
        EXPECT_EQ(handled, c.handled);
        EXPECT_TRUE(chords().empty());
    }
    ASSERT_NO_FATAL_FAILURE(make(0, 2));
    q.fail = KSM_ERROR_OUT_OF_MEMORY;
    int32_t handled = -1;
    EXPECT_EQ(nl_restriction_chords(copy->env, copy, &curve, 0, 1, 4, slots.data(), &handled,
                                    &work),
              KSM_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(handled, 0);
}

// The sum-row model min x0 + x1 + x2 with x2 fixed at 3 and
// 3 x0 + 5 x1 >= 19, 5 x0 + 3 x1 >= 19, continuous, presolved to x0 and
// x1; a root search over the presolved model with the user's model as its
// original, and a node of it.
class NlRestriction : public QuietEnvTest {
  protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        // Presolved as a MIP (an LP presolve would solve it), then made
        // continuous in both forms: the heuristic acts on continuous models.
        ASSERT_EQ(build_test_mip(env, sum_row_mip({20, 20, 5}, "IIC", 30), &model), 0);
        ASSERT_NO_FATAL_FAILURE(presolve_fixing_x2(model, 3.0, &pre));
        for (Model *m : {static_cast<Model *>(model), pre}) {
            for (int32_t j = 0; j < m->data->num_vars; j++) m->data->lin.vtype[j] = 'C';
            m->data->num_int_vars = 0;
            m->data->num_bin_vars = 0;
        }
        ASSERT_NO_FATAL_FAILURE(make_pooled_search(pre, 0.0, model->presolve_link.log, &root));
        node = std::make_unique<HandNode>(model->env, root->get(), 7.0, false);
    }
    void TearDown() override {
        node.reset();
        root.reset();
        QuietEnvTest::TearDown();
    }
    MipSearch *search() { return root->get(); }
    const SolutionPool *pool() { return search()->parts.solution_pool; }

    Model *pre = nullptr;
    std::unique_ptr<SearchBuilder> root;
    std::unique_ptr<HandNode> node;
    WorkCounter work{};
};

TEST_F(NlRestriction, APointReachesTheOriginalModelOnlyFromAModelOfItsOwnSpace) {
    KSMmodel *other = nullptr;
    ASSERT_EQ(build_test_mip(env, sum_row_mip({1, 1, 1}, "CCC", 1), &other), 0);
    ASSERT_EQ(KSMaddvar(other, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(other), 0);
    struct Case {
        const char *what;
        const Model *given;
        std::vector<double> x;
        int32_t kind;
        std::vector<double> original;
    };
    const std::vector<Case> cases = {
        {"the presolved model", pre, {4, 6}, NL_POINT_UNCRUSH, {4, 6, 3}},
        {"the original model", model, {4, 6, 3}, NL_POINT_AS_IS, {4, 6, 3}},
        {"a model of neither size", other, {1, 0, 0, 0}, NL_POINT_NONE, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(nl_restriction_point_kind(search(), c.given), c.kind);
        EnvArray<double> out;
        int32_t kind = -1;
        ASSERT_EQ(nl_restriction_original_point(search(), c.given, c.x.data(), &out, &kind), 0);
        EXPECT_EQ(kind, c.kind);
        if (c.kind == NL_POINT_NONE) continue;
        for (size_t j = 0; j < c.original.size(); j++) EXPECT_EQ(out[j], c.original[j]) << j;
    }
    KSMfreemodel(other);
}

// The whole path on a model without function constraints (nothing to
// restrict): the copy is solved, its point passes the tolerances and
// reaches the pool in the original model's columns, from either model.
TEST_F(NlRestriction, SubmitsTheCopysOptimumFromThePresolvedAndTheOriginalModel) {
    // The optimum: x0 = x1 = 19/8, x2 = 3, objective 19/4 + 3.
    const double optimum = 19.0 / 4.0 + 3.0;
    for (Model *given : {pre, static_cast<Model *>(model)}) {
        SCOPED_TRACE(given == pre ? "presolved" : "original");
        // A fresh search each time: the pool would refuse the same point.
        node.reset();
        ASSERT_NO_FATAL_FAILURE(make_pooled_search(pre, 0.0, model->presolve_link.log, &root));
        node = std::make_unique<HandNode>(model->env, root->get(), 7.0, false);
        const int32_t before = pool()->count;
        double best = 0.0;
        ASSERT_EQ(run_nl_restriction_heuristic(node->get(), nullptr, given, 1e100, &best, &work),
                  0);
        ASSERT_EQ(pool()->count, before + 1);
        EXPECT_NEAR(best, optimum, 1e-9);
        const PoolEntry &e = pool()->entries[0];
        EXPECT_NEAR(e.obj, optimum, 1e-9);
        ASSERT_NE(e.solution, nullptr);
        // The pool keeps the point in the search's columns when it crushes,
        // else in the original model's, x2 there at its fixed value.
        const double *x = e.solution->x != nullptr ? e.solution->x : e.solution->x_orig;
        ASSERT_NE(x, nullptr);
        EXPECT_NEAR(x[0], 19.0 / 8.0, 1e-9);
        EXPECT_NEAR(x[1], 19.0 / 8.0, 1e-9);
        if (e.solution->x == nullptr) {
            EXPECT_NEAR(x[2], 3.0, 1e-9);
        }
        // The caller's parameters are untouched by the copy's settings.
        EXPECT_EQ(model->env->pv.OptimalityTarget, -1);
        EXPECT_EQ(given->env->pv.OutputFlag, model->env->pv.OutputFlag);
    }
}

// The early exits: nothing solved, nothing submitted, code 0.
TEST_F(NlRestriction, StopsWithoutASolveWhereItMayNotRun) {
    KSMmodel *mixed = nullptr;
    ASSERT_EQ(build_test_mip(env, sum_row_mip({20, 20, 5}, "ICC", 30), &mixed), 0);
    struct Case {
        const char *what;
        Model *given;
        double limit;
    };
    for (const Case &c : {Case{"no work", pre, 0.0}, Case{"a negative limit", pre, -1.0},
                          Case{"integer columns", mixed, 1e100}, Case{"no model", nullptr, 1e100}}) {
        SCOPED_TRACE(c.what);
        double best = 0.0;
        ASSERT_EQ(run_nl_restriction_heuristic(node->get(), nullptr, c.given, c.limit, &best, &work),
                  0);
        EXPECT_EQ(best, 1e100);
        EXPECT_EQ(pool()->count, 0);
    }
    KSMfreemodel(mixed);
}

}  // namespace
