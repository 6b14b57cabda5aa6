// The dual simplex on small LPs with piecewise-linear objective terms, run
// directly on the loaded workspace: the optimum matches the same model
// written with one column per piece, and the point is feasible.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/simplex_codes.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/precision_dispatch.h"
#include "simplex/pwl_work.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_work.h"
#include "simplex/pwl_lp_fixture.h"

namespace {

// The cases: several terms with rows, optima on breakpoints and inside
// pieces, a row that drives a column across several breakpoints at once,
// an unbounded last piece, equality rows, and a concave maximization.
std::vector<PwlLp> cases() {
    std::vector<PwlLp> v;
    // min f1(x) + f2(y), x + y >= 3: the optimum (1, 2) lies on a
    // breakpoint of each term.
    v.push_back({"two_terms_on_breakpoints",
                 {1, {0, 0}, {{1, 1}}, ">", {3}, {0, 0}, {4, 4}},
                 {{0, {0, 1, 2, 4}, {0, 1, 3, 9}}, {1, {0, 2, 4}, {0, 1, 5}}}});
    // min f(x) + 10 z, x + z >= 3.5: x passes four breakpoints.
    v.push_back({"across_several_breakpoints",
                 {1, {0, 10}, {{1, 1}}, ">", {3.5}, {0, 0}, {5, INF}},
                 {{0, {0, 1, 2, 3, 4, 5}, {0, 1, 3, 6, 10, 15}}}});
    // min f(x) + 2 y, x + y >= 6, x - y <= 5 with the last piece of f open
    // above.
    v.push_back({"open_last_piece",
                 {1, {0, 2}, {{1, 1}, {1, -1}}, "><", {6, 5}, {0, 0}, {INF, INF}},
                 {{0, {0, 2, 4}, {0, 1, 4}}}});
    // min f(x) + g(y) + 3 w, x + y + w = 5, x - y = 1.
    v.push_back({"equality_rows",
                 {1, {0, 0, 3}, {{1, 1, 1}, {1, -1, 0}}, "==", {5, 1}, {0, 0, 0}, {10, 10, INF}},
                 {{0, {0, 2, 5}, {0, 2, 8}}, {1, {0, 1, 3}, {0, 0.5, 3}}}});
    // max g(x) + h(y), x + y <= 4 with concave terms: the optimum x = 2
    // lies inside a piece.
    v.push_back({"concave_maximum",
                 {-1, {0, 0}, {{1, 1}}, "<", {4}, {0, 0}, {6, 4}},
                 {{0, {0, 1, 3, 6}, {0, 3, 5, 6}}, {1, {0, 2, 4}, {0, 4, 5}}}});
    // min f1(x) + f2(y) + f3(z) over two rows, one of them ranged by a
    // second row: three terms interact.
    v.push_back({"three_terms_two_rows",
                 {1, {0, 0, 0}, {{1, 2, 1}, {1, 0, -1}}, "><", {8, 1}, {0, 0, 0}, {6, 6, 6}},
                 {{0, {0, 1, 3, 6}, {0, 0.5, 3.5, 11}},
                  {1, {0, 2, 6}, {0, 3, 15}},
                  {2, {0, 1, 2, 6}, {0, 2, 4.5, 20}}}});
    return v;
}

class PwlDualSolveTest : public QuietEnvTest {
public:
    // The reference optimum: the model with one column per piece.
    double reference(const PwlLp &c) {
        double constant = 0;
        const DenseLp lp = pwl_lp_by_pieces(c, &constant);
        KSMmodel *ref = nullptr;
        load_dense_lp(env, "pieces", lp, &ref);
        EXPECT_EQ(KSMoptimize(ref), 0);
        int s = 0;
        double z = 0;
        EXPECT_EQ(KSMgetintattr(ref, "Status", &s), 0);
        EXPECT_EQ(s, KSM_OPTIMAL) << c.name;
        EXPECT_EQ(KSMgetdblattr(ref, "ObjVal", &z), 0);
        KSMfreemodel(ref);
        return z + constant;
    }

    // Loads the workspace and runs the dual simplex on it.
    int run_dual(const PwlLp &c, int primdual_switch = 1) {
        KSMfreemodel(model);
        model = nullptr;
        load_pwl_lp(env, c, &model);
        EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "ScaleFlag", 0), 0);
        model->env->pv.KEST_PAR_PRIMDUALSWITCH = primdual_switch;
        WorkCounter wc{};
        work_counter_init(&wc, 0);
        EXPECT_EQ(simplex_work_load(model, 1, &wc), 0);
        SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
        int final_status = 0;
        const int rc = dual_simplex(model, &wc, &outcome, &final_status);
        EXPECT_EQ(outcome, SIMPLEX_RUN_NONE);
        return rc;
    }

    // The point of the model's columns in the workspace.
    std::vector<double> point(size_t n) const {
        const SimplexWork *sw = model->simplex;
        std::vector<double> x(n, 0.0);
        for (size_t j = 0; j < n; j++) {
            const int s = sw->basis.status[j];
            if (s >= 0)
                x[j] = sw->arrays_d.xb[s];
            else if (s == NONBASIC_AT_UPPER || s == NONBASIC_WIDE_UPPER)
                x[j] = sw->lp.ub[j];
            else if (s == NONBASIC_AT_LOWER || s == NONBASIC_WIDE_LOWER)
                x[j] = sw->lp.lb[j];
        }
        return x;
    }
};

TEST_F(PwlDualSolveTest, OptimaMatchTheModelWithOneColumnPerPiece) {
    for (const PwlLp &c : cases()) {
        SCOPED_TRACE(c.name);
        const double want = reference(c);
        ASSERT_EQ(run_dual(c), 0);
        const SimplexWork *sw = model->simplex;
        ASSERT_EQ(sw->status, KSM_OPTIMAL);
        const std::vector<double> x = point(c.lp.obj.size());
        expect_pwl_lp_feasible(c, x, 1e-7);
        const double got = pwl_lp_objective(c, x);
        EXPECT_NEAR(got, want, 1e-6 * std::max(1.0, std::fabs(want)));
        // The run's own objective includes the intercepts of the pieces.
        EXPECT_NEAR(sw->lp.obj_sense * sw->run.objective, want, 1e-6 * std::max(1.0, std::fabs(want)));
    }
}

}  // namespace

namespace {

// Random convex terms on boxed columns with random rows around a feasible
// point: the optimum of the model with one column per piece.
PwlLp random_case(uint32_t seed) {
    uint32_t s = seed * 2654435761u + 12345u;
    auto next = [&s]() {
        s = s * 1664525u + 1013904223u;
        return double(s >> 8) / double(1u << 24);
    };
    const int n = 4 + int(next() * 12), m = 2 + int(next() * 8);
    PwlLp c;
    c.name = "random_" + std::to_string(seed);
    // Every third case maximizes concave terms.
    const double sense = seed % 3 == 0 ? -1.0 : 1.0;
    c.lp.model_sense = int(sense);
    c.lp.obj.assign(size_t(n), 0.0);
    c.lp.lb.assign(size_t(n), 0.0);
    c.lp.ub.assign(size_t(n), 0.0);
    std::vector<double> x0(static_cast<size_t>(n), 0.0);
    for (int j = 0; j < n; j++) {
        c.lp.ub[size_t(j)] = 2.0 + std::floor(next() * 8);
        x0[size_t(j)] = next() * c.lp.ub[size_t(j)];
        if (next() < 0.25) {
            c.lp.obj[size_t(j)] = sense * (std::floor(next() * 7) - 3);
            continue;
        }
        PwlTerm t{j, {}, {}};
        double xv = 0, yv = 0, slope = std::floor(next() * 9) - 6, last = slope;
        t.x.push_back(xv);
        t.y.push_back(yv);
        while (xv < c.lp.ub[size_t(j)]) {
            const double w = 0.5 + std::floor(next() * 4) * 0.5;
            xv += w;
            yv += slope * w;
            t.x.push_back(xv);
            t.y.push_back(sense * yv);
            last = slope;
            slope += 0.5 + std::floor(next() * 4);
        }
        // Some terms go on without an upper bound; their last slope keeps
        // the optimum finite.
        if (next() < 0.2 && last > 0) c.lp.ub[size_t(j)] = INF;
        c.terms.push_back(t);
    }
    for (int i = 0; i < m; i++) {
        std::vector<double> row(size_t(n), 0.0);
        double act = 0;
        for (int j = 0; j < n; j++) {
            if (next() < 0.6) row[size_t(j)] = std::floor(next() * 7) - 2;
            act += row[size_t(j)] * x0[size_t(j)];
        }
        const double r = next();
        char sense = r < 0.4 ? '<' : (r < 0.8 ? '>' : '=');
        c.lp.a.push_back(row);
        c.lp.sense += sense;
        c.lp.rhs.push_back(sense == '<' ? act + 1 : (sense == '>' ? act - 1 : act));
    }
    return c;
}

TEST_F(PwlDualSolveTest, RandomConvexModelsMatchTheModelWithOneColumnPerPiece) {
    for (uint32_t seed = 1; seed <= 300; seed++) {
        const PwlLp c = random_case(seed);
        SCOPED_TRACE(c.name);
        if (c.terms.empty()) continue;
        const double want = reference(c);
        // Without the hand-over to the primal simplex, columns and slacks
        // whose reduced costs call for an infinite bound rest at artificial
        // bounds until the dual simplex moves them away.
        ASSERT_EQ(run_dual(c, 0), 0);
        const SimplexWork *sw = model->simplex;
        ASSERT_EQ(sw->status, KSM_OPTIMAL);
        const std::vector<double> x = point(c.lp.obj.size());
        expect_pwl_lp_feasible(c, x, 1e-7);
        EXPECT_NEAR(pwl_lp_objective(c, x), want, 1e-6 * std::max(1.0, std::fabs(want)));
    }
}

}  // namespace

namespace {

TEST_F(PwlDualSolveTest, RowsNoPieceCanSatisfyAreInfeasible) {
    const std::vector<PwlLp> infeasible = {
        // x + y >= 10 with both columns ending at 3.
        {"sum_out_of_reach",
         {1, {0, 0}, {{1, 1}}, ">", {10}, {0, 0}, {3, 3}},
         {{0, {0, 1, 3}, {0, 1, 5}}, {1, {0, 2, 3}, {0, -1, 2}}}},
        // x - y = 4 and x + y <= 2 with x, y >= 0.
        {"conflicting_rows",
         {1, {0, 1}, {{1, -1}, {1, 1}}, "=<", {4, 2}, {0, 0}, {10, INF}},
         {{0, {0, 1, 2, 10}, {0, -1, 0, 20}}}},
    };
    for (const PwlLp &c : infeasible) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run_dual(c, 0), 0);
        EXPECT_EQ(model->simplex->status, KSM_INFEASIBLE);
    }
}

}  // namespace
