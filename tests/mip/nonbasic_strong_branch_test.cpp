// Nonbasic strong branching and implicit equalities: every fixing and
// every equality the call reports holds (a fresh LP of the relaxation with
// the bound moved is infeasible or reaches the cutoff, or no LP point
// moves off; no point of a small MIP better than the cutoff is cut off,
// by enumeration), the conditional bounds it offers are valid bounds of
// their children, the LP ends with its bounds and optimal basis, and a
// probe whose solve ends without an answer fixes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/nonbasic_strong_branch.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/implications.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "mip_test_models.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

namespace {

constexpr double NO_CUTOFF = 1e100;

// What one call on a MIP's relaxation gives back.
struct CallResult {
    int rc = -1;
    int32_t fixed = -1;
    std::vector<double> lb0, ub0;  // the bounds given (columns, then row slacks)
    std::vector<double> lb, ub;    // the bounds returned
    // Conditional bound of each column as the implication store holds it
    // after the call: the bound a child pushed off the column's lower
    // bound (up) or upper bound (down) inherits, -1e100 for none.
    std::vector<double> up_bound, down_bound;
};

// The LP relaxation of m with its bounds changed and objective obj (the
// model's own when empty), solved fresh: status and objective.
struct FreshLp {
    int status = 0;
    double obj = 0.0;
};

class NonbasicStrongBranchTest : public QuietEnvTest {
  protected:
    // Quad of the LP's environment for its solve before the call, and for
    // the call: the member the call runs is the extended one when the call
    // sees Quad 1 or an extended workspace, and every solve of the call
    // stays in its build.
    int solve_quad = 0;
    int call_quad = 0;
    FreshLp fresh_lp(const TestMip &m, const std::vector<double> &lb, const std::vector<double> &ub,
                     const std::vector<double> &obj) {
        TestMip relaxed = m;
        relaxed.lb = lb;
        relaxed.ub = ub;
        relaxed.types.assign(m.obj.size(), 'C');
        if (!obj.empty()) relaxed.obj = obj;
        KSMmodel *lp = nullptr;
        FreshLp r;
        EXPECT_EQ(build_test_mip(env, relaxed, &lp), 0);
        EXPECT_EQ(KSMoptimize(lp), 0);
        EXPECT_EQ(KSMgetintattr(lp, "Status", &r.status), 0);
        if (r.status == KSM_OPTIMAL) {
            EXPECT_EQ(KSMgetdblattr(lp, "ObjVal", &r.obj), 0);
        }
        KSMfreemodel(lp);
        return r;
    }

    // Builds m, a search over it and its LP relaxation, solves the LP,
    // runs the call with the search domain's bounds and checks that the LP
    // ends with its bounds and its optimal basis.  log, when given,
    // receives the LP's log lines.
    void run(const TestMip &m, double cutoff, int implicit, double limit, CallResult *out,
             std::string *log = nullptr) {
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        // The search domain starts at the model's bounds: the row pairs of
        // the search's creation, and its rows propagated at creation, would
        // fix columns of these models first.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_CANCEL", 0), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_ROOTBOUNDPROP", 0), 0);
        WorkCounter work;
        MipSearch *search = nullptr;
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
        KSMmodel *lp = nullptr;
        ASSERT_EQ(KSMrelaxmodel(model, &lp), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(lp), "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(lp), "Quad", solve_quad), 0);
        const int n = static_cast<int>(m.obj.size());
        const int rows = static_cast<int>(m.rows.size());
        ASSERT_EQ(simplex_solve(lp, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                &work, nullptr),
                  0);
        ASSERT_EQ(lp->status, KSM_OPTIMAL);
        double z0 = 0.0;
        ASSERT_EQ(KSMgetdblattr(lp, "ObjVal", &z0), 0);
        std::vector<int> vbasis(n), cbasis(rows);
        ASSERT_EQ(KSMgetintattrarray(lp, "VBasis", 0, n, vbasis.data()), 0);
        ASSERT_EQ(KSMgetintattrarray(lp, "CBasis", 0, rows, cbasis.data()), 0);
        if (log != nullptr) capture_model_log(lp, log);

        const double *dlb = mip_domain_lb(search);
        const double *dub = mip_domain_ub(search);
        out->lb0.assign(dlb, dlb + n + rows);
        out->ub0.assign(dub, dub + n + rows);
        out->lb = out->lb0;
        out->ub = out->ub0;
        const std::vector<char> types(m.types.begin(), m.types.end());
        ASSERT_EQ(KSMsetintparam(KSMgetenv(lp), "Quad", call_quad), 0);
        const int extended = call_quad == 1 || solve_quad == 1 ? 1 : 0;
        const Env *lenv = lp->env;
        const int endfac = lenv->pv.KEST_PAR_SIMPLEXENDFAC;
        const int prim_dual = lenv->pv.KEST_PAR_PRIMDUALSWITCH;
        const int rc_fix = lenv->pv.KEST_PAR_RCFIX;
        const double vtime = lenv->pv.KEST_PAR_VTIMELIMIT;
        out->rc = nonbasic_strong_branch_dispatch(implicit, search, lp, cutoff, types.data(),
                                                  out->lb.data(), out->ub.data(), &out->fixed,
                                                  limit, &work);
        if (log != nullptr) lp->env->callbacks.log_callback = nullptr;
        // The member's build held for every solve; the parameters back.
        if (lp->simplex != nullptr) { EXPECT_EQ(lp->simplex->extended, extended); }
        EXPECT_EQ(lenv->pv.Quad, call_quad);
        EXPECT_EQ(lenv->pv.KEST_PAR_SIMPLEXENDFAC, endfac);
        EXPECT_EQ(lenv->pv.KEST_PAR_PRIMDUALSWITCH, prim_dual);
        EXPECT_EQ(lenv->pv.KEST_PAR_RCFIX, rc_fix);
        EXPECT_EQ(lenv->pv.KEST_PAR_VTIMELIMIT, vtime);

        const ImplicationStore *store = search->parts.implications->store;
        for (int j = 0; j < n; j++) {
            out->up_bound.push_back(branch_objective_bound(store, j, '>', out->lb0[j] + 1.0));
            out->down_bound.push_back(branch_objective_bound(store, j, '<', out->ub0[j] - 1.0));
        }

        // The LP keeps its bounds and its optimal basis: a solve from what
        // the call left needs no pivot and ends at the same basis.
        std::vector<double> lp_lb(n), lp_ub(n);
        EXPECT_EQ(KSMgetdblattrarray(lp, "LB", 0, n, lp_lb.data()), 0);
        EXPECT_EQ(KSMgetdblattrarray(lp, "UB", 0, n, lp_ub.data()), 0);
        EXPECT_EQ(lp_lb, m.lb);
        EXPECT_EQ(lp_ub, m.ub);
        if (out->rc == 0) {
            EXPECT_EQ(simplex_solve(lp, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    &work, nullptr),
                      0);
            EXPECT_EQ(lp->status, KSM_OPTIMAL);
            double again = 0.0, iterations = -1.0;
            EXPECT_EQ(KSMgetdblattr(lp, "ObjVal", &again), 0);
            EXPECT_NEAR(again, z0, 1e-9 * (1.0 + std::fabs(z0)));
            EXPECT_EQ(KSMgetdblattr(lp, "IterCount", &iterations), 0);
            EXPECT_EQ(iterations, 0.0);
            std::vector<int> vb(n), cb(rows);
            EXPECT_EQ(KSMgetintattrarray(lp, "VBasis", 0, n, vb.data()), 0);
            EXPECT_EQ(KSMgetintattrarray(lp, "CBasis", 0, rows, cb.data()), 0);
            EXPECT_EQ(vb, vbasis);
            EXPECT_EQ(cb, cbasis);
        }
        KSMfreemodel(lp);
        mip_free_search(model->env, &search);
        KSMfreemodel(model);
        model = nullptr;
    }

    // Every tightening holds, and *fixed counts them: a column fixed at a
    // bound cannot leave it in the LP relaxation, or (an integer column)
    // its LP one unit off is infeasible or reaches the cutoff; a row made
    // an equality cannot fall below its right-hand side in the LP; on a
    // pure integer model no feasible point better than the cutoff leaves
    // the new bounds; every conditional bound is at most the objective of
    // its child's LP.
    void expect_sound(const TestMip &m, double cutoff, const CallResult &r) {
        const int n = static_cast<int>(m.obj.size());
        const int rows = static_cast<int>(m.rows.size());
        int changed = 0;
        for (int k = 0; k < n + rows; k++) {
            SCOPED_TRACE("entry " + std::to_string(k));
            EXPECT_GE(r.lb[k], r.lb0[k]);
            EXPECT_LE(r.ub[k], r.ub0[k]);
            if (r.lb[k] == r.lb0[k] && r.ub[k] == r.ub0[k]) continue;
            changed++;
            EXPECT_EQ(r.lb[k], r.ub[k]);
            if (k >= n) {
                // Lowest activity of the row over the LP: its right-hand side.
                const TestRow &row = m.rows[k - n];
                EXPECT_EQ(row.sense, '<');
                std::vector<double> obj(n, 0.0);
                for (size_t e = 0; e < row.ind.size(); e++) obj[row.ind[e]] = row.val[e];
                const FreshLp f = fresh_lp(m, m.lb, m.ub, obj);
                ASSERT_EQ(f.status, KSM_OPTIMAL);
                EXPECT_GE(f.obj, row.rhs - 1e-6);
                continue;
            }
            const bool at_lower = r.ub[k] == r.lb0[k];
            EXPECT_TRUE(at_lower || r.lb[k] == r.ub0[k]);
            // No LP point beyond the fixed value ...
            std::vector<double> obj(n, 0.0);
            obj[k] = at_lower ? -1.0 : 1.0;
            const FreshLp reach = fresh_lp(m, m.lb, m.ub, obj);
            ASSERT_EQ(reach.status, KSM_OPTIMAL);
            const bool stuck =
                at_lower ? -reach.obj <= r.lb[k] + 1e-6 : reach.obj >= r.lb[k] - 1e-6;
            if (stuck) continue;
            // ... or one unit off it is infeasible or reaches the cutoff.
            ASSERT_NE(m.types[k], 'C') << "a continuous column was fixed by a probe";
            std::vector<double> lb = m.lb, ub = m.ub;
            if (at_lower) {
                lb[k] = r.lb0[k] + 1.0;
            } else {
                ub[k] = r.ub0[k] - 1.0;
            }
            const FreshLp off = fresh_lp(m, lb, ub, {});
            if (off.status != KSM_INFEASIBLE) {
                ASSERT_EQ(off.status, KSM_OPTIMAL);
                EXPECT_GE(off.obj, cutoff - 1e-6);
            }
        }
        EXPECT_EQ(r.fixed, changed);

        // The conditional bounds are bounds of their children.
        for (int j = 0; j < n; j++) {
            for (int side = 0; side < 2; side++) {
                const double bound = side == 0 ? r.up_bound[j] : r.down_bound[j];
                if (bound <= -1e100) continue;
                std::vector<double> lb = m.lb, ub = m.ub;
                if (side == 0) {
                    lb[j] = r.lb0[j] + 1.0;
                } else {
                    ub[j] = r.ub0[j] - 1.0;
                }
                const FreshLp child = fresh_lp(m, lb, ub, {});
                if (child.status == KSM_OPTIMAL) {
                    EXPECT_LE(bound, child.obj + 1e-6) << "column " << j << " side " << side;
                }
            }
        }

        // No point better than the cutoff is lost.
        if (std::find(m.types.begin(), m.types.end(), 'C') != m.types.end()) return;
        int lost = 0;
        std::vector<double> first_lost;
        for_each_box_point(m.lb, m.ub, [&](const std::vector<double> &x) {
            if (!test_rows_hold(m.rows, x) || !(test_mip_objective(m, x) < cutoff)) return;
            bool kept = true;
            for (int j = 0; j < n; j++) kept = kept && x[j] >= r.lb[j] && x[j] <= r.ub[j];
            for (int i = 0; i < rows; i++) {
                if (r.ub[n + i] != 0.0) continue;
                double activity = 0.0;
                for (size_t e = 0; e < m.rows[i].ind.size(); e++)
                    activity += m.rows[i].val[e] * x[m.rows[i].ind[e]];
                kept = kept && std::fabs(activity - m.rows[i].rhs) <= 1e-9;
            }
            if (kept) return;
            if (lost++ == 0) first_lost = x;
        });
        EXPECT_EQ(lost, 0) << "points better than the cutoff cut off, the first: "
                           << ::testing::PrintToString(first_lost);
    }
};

TestMip make_mip(std::vector<double> obj, std::vector<double> lb, std::vector<double> ub,
                 std::string types, std::vector<TestRow> rows) {
    TestMip m;
    m.obj = std::move(obj);
    m.lb = std::move(lb);
    m.ub = std::move(ub);
    m.types.assign(types.begin(), types.end());
    m.rows = std::move(rows);
    return m;
}

// A column fixed at value.
struct Fixing {
    int column;
    double value;
};

struct TighteningCase {
    const char *name;
    TestMip mip;
    double cutoff;
    int implicit;
    std::vector<Fixing> columns;  // the columns fixed, with their values
    std::vector<int> equalities;  // the rows made equalities
    // Conditional bounds offered: column, side (0 up from the lower bound,
    // 1 down from the upper bound) and the bound, or -1e100 for none.
    std::vector<Fixing> up_bounds, down_bounds;
};

TEST_F(NonbasicStrongBranchTest, TighteningsOfHandMadeModels) {
    const std::vector<TighteningCase> cases = {
        // min -x0 + x1, x0 + 2 x1 <= 1: raising x1 to 1 leaves no LP
        // point, so x1 is fixed at 0; lowering x0 reaches 0 < 100, which
        // is offered as x0's conditional bound.
        {"an infeasible probe fixes its column",
         make_mip({-1, 1}, {0, 0}, {1, 3}, "II", {{{0, 1}, {1, 2}, '<', 1}}),
         100.0, 1, {{1, 0.0}}, {}, {}, {{0, 0.0}}},
        // The same with cutoff -0.5: lowering x0 reaches 0 >= -0.5.
        {"a probe at the upper bound reaching the cutoff fixes it",
         make_mip({-1, 1}, {0, 0}, {1, 3}, "II", {{{0, 1}, {1, 2}, '<', 1}}),
         -0.5, 1, {{0, 1.0}, {1, 0.0}}, {}, {}, {}},
        // min 3 x0 + x1, x0 + x1 >= 2: x0 = 1 costs 4.
        {"a probe reaching the cutoff fixes at the lower bound",
         make_mip({3, 1}, {0, 0}, {5, 5}, "II", {{{0, 1}, {-1, -1}, '<', -2}}),
         3.5, 1, {{0, 0.0}}, {}, {}, {}},
        {"a probe below the cutoff offers its objective as a conditional bound",
         make_mip({3, 1}, {0, 0}, {1, 5}, "BI", {{{0, 1}, {-1, -1}, '<', -2}}),
         10.0, 1, {}, {}, {{0, 4.0}}, {}},
        // min -2 x0 - x1, x0 + x1 <= 5, x0 in [0, 3]: x0 = 2 costs -7.
        {"a column at its upper bound is fixed there",
         make_mip({-2, -1}, {0, 0}, {3, 10}, "II", {{{0, 1}, {1, 1}, '<', 5}}),
         -7.5, 1, {{0, 3.0}}, {}, {}, {}},
        {"a column at its upper bound below the cutoff offers a bound",
         make_mip({-2, -1}, {0, 0}, {3, 10}, "II", {{{0, 1}, {1, 1}, '<', 5}}),
         0.0, 1, {}, {}, {}, {{0, -7.0}}},
        // x0 = x1 through two rows and x0 + x1 <= 0: both columns stay at
        // 0 and the three rows stay tight; x2 >= 1 can loosen.  Without a
        // cutoff nothing is probed.
        {"implicit equalities fix columns and rows without a cutoff",
         make_mip({1, 1, 1}, {0, 0, 0}, {3, 3, 3}, "III",
                  {{{0, 1}, {1, -1}, '<', 0},
                   {{0, 1}, {-1, 1}, '<', 0},
                   {{0, 1}, {1, 1}, '<', 0},
                   {{2}, {-1}, '<', -1}}),
         NO_CUTOFF, 1, {{0, 0.0}, {1, 0.0}}, {0, 1, 2}, {}, {}},
        {"without the implicit test nothing is fixed",
         make_mip({1, 1, 1}, {0, 0, 0}, {3, 3, 3}, "III",
                  {{{0, 1}, {1, -1}, '<', 0},
                   {{0, 1}, {-1, 1}, '<', 0},
                   {{0, 1}, {1, 1}, '<', 0},
                   {{2}, {-1}, '<', -1}}),
         NO_CUTOFF, 0, {}, {}, {}, {}},
        // min -x0 - x1, x0 + x1 <= 4: the tight row can loosen and every
        // column can move along it.
        {"a tight row that can loosen stays an inequality",
         make_mip({-1, -1}, {0, 0}, {3, 3}, "II", {{{0, 1}, {1, 1}, '<', 4}}),
         NO_CUTOFF, 1, {}, {}, {}, {}},
        // min 5 y + x1, y + x1 >= 1.5: y = 1 would cost 5.5 > 2.5, but
        // y = 0.05, x1 = 2 costs 2.25: a continuous column is never probed.
        {"a continuous column is never probed",
         make_mip({5, 1}, {0, 0}, {4, 4}, "CI", {{{0, 1}, {-1, -1}, '<', -1.5}}),
         2.5, 1, {}, {}, {}, {}},
        // min sum (j+1) x_j, sum x_j >= 1: x0 is basic, the others sit at
        // 0 with reduced cost j.  The five largest are probed, each below
        // the cutoff; then the probing ends and x1, x2 are not probed.
        {"five probes in a row below the cutoff end the probing",
         make_mip({1, 2, 3, 4, 5, 6, 7, 8}, std::vector<double>(8, 0.0),
                  std::vector<double>(8, 3.0), "IIIIIIII",
                  {{{0, 1, 2, 3, 4, 5, 6, 7}, std::vector<double>(8, -1.0), '<', -1}}),
         100.0, 1, {}, {}, {{3, 4.0}, {4, 5.0}, {5, 6.0}, {6, 7.0}, {7, 8.0}}, {}},
    };
    // Both members, and the choice of the member: Quad 1 for the call
    // takes the extended member with a double workspace, an extended
    // workspace takes it under any Quad.
    struct Build {
        int solve_quad, call_quad;
    };
    for (const Build b : {Build{0, 0}, Build{1, 1}, Build{0, 1}, Build{1, 0}, Build{1, -1}})
    for (const TighteningCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " quad " << b.solve_quad << " then "
                                        << b.call_quad);
        solve_quad = b.solve_quad;
        call_quad = b.call_quad;
        CallResult r;
        ASSERT_NO_FATAL_FAILURE(run(c.mip, c.cutoff, c.implicit, 1e100, &r));
        ASSERT_EQ(r.rc, 0);
        ASSERT_NO_FATAL_FAILURE(expect_sound(c.mip, c.cutoff, r));
        const int n = static_cast<int>(c.mip.obj.size());
        std::vector<double> want_lb = r.lb0, want_ub = r.ub0;
        for (const Fixing &f : c.columns) want_lb[f.column] = want_ub[f.column] = f.value;
        for (int i : c.equalities) want_ub[n + i] = 0.0;
        EXPECT_EQ(r.lb, want_lb);
        EXPECT_EQ(r.ub, want_ub);
        // Each fixing counts once; an entry the domain already held where
        // the call would put it is no fixing.
        int32_t want_fixed = 0;
        for (size_t k = 0; k < want_lb.size(); k++)
            if (want_lb[k] != r.lb0[k] || want_ub[k] != r.ub0[k]) want_fixed++;
        EXPECT_EQ(r.fixed, want_fixed);
        for (int j = 0; j < n; j++) {
            double up = -1e100, down = -1e100;
            for (const Fixing &f : c.up_bounds)
                if (f.column == j) up = f.value;
            for (const Fixing &f : c.down_bounds)
                if (f.column == j) down = f.value;
            if (up > -1e100) {
                EXPECT_NEAR(r.up_bound[j], up, 1e-6) << "column " << j;
            } else {
                EXPECT_EQ(r.up_bound[j], -1e100) << "column " << j;
            }
            if (down > -1e100) {
                EXPECT_NEAR(r.down_bound[j], down, 1e-6) << "column " << j;
            } else {
                EXPECT_EQ(r.down_bound[j], -1e100) << "column " << j;
            }
        }
    }
}

TEST_F(NonbasicStrongBranchTest, AProbeWithoutAnAnswerCountsAsTheParentsBound) {
    struct StatusCase {
        int status;
        double want;  // with objective 7, z0 3 and dual bound 5
        int unexpected;
    };
    const std::vector<StatusCase> cases = {
        {KSM_OPTIMAL, 7.0, 0},        {KSM_INFEASIBLE, 1e100, 0},
        {KSM_CUTOFF, 1e100, 0},       {KSM_ITERATION_LIMIT, 5.0, 0},
        {KSM_INTERRUPTED, 5.0, 0},    {-1000, 5.0, 0},
        {KSM_INF_OR_UNBD, 3.0, 1},    {KSM_UNBOUNDED, 3.0, 1},
        {KSM_TIME_LIMIT, 3.0, 1},     {KSM_NUMERIC, 3.0, 1},
        {KSM_SUBOPTIMAL, 3.0, 1},     {KSM_WORK_LIMIT, 3.0, 1},
        {KSM_NODE_LIMIT, 3.0, 1},     {-1001, 3.0, 1},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE("status " + std::to_string(c.status));
        int unexpected = -1;
        EXPECT_EQ(nonbasic_probe_objective(c.status, 7.0, 3.0, 5.0, &unexpected), c.want);
        EXPECT_EQ(unexpected, c.unexpected);
    }
    // A dual bound below the parent's objective does not lower it.
    int unexpected = -1;
    EXPECT_EQ(nonbasic_probe_objective(KSM_ITERATION_LIMIT, 7.0, 3.0, -1e100, &unexpected), 3.0);
}

// The stall model, in which no probe reaches the cutoff: whatever work
// limit stops a probe's solve, nothing is fixed and the call still leaves
// the LP as it found it.  Some limit of the sweep stops a probe in the
// middle of its solve, which the log reports.
TEST_F(NonbasicStrongBranchTest, AProbeStoppedByTheWorkLimitFixesNothing) {
    const TestMip m = make_mip({1, 2, 3, 4, 5, 6, 7, 8}, std::vector<double>(8, 0.0),
                               std::vector<double>(8, 3.0), "IIIIIIII",
                               {{{0, 1, 2, 3, 4, 5, 6, 7}, std::vector<double>(8, -1.0), '<', -1}});
    // The work of a whole call, on a counter of its own, with no probe
    // stopped early.
    double whole = 0.0;
    {
        CallResult r;
        std::string log;
        ASSERT_NO_FATAL_FAILURE(run(m, 100.0, 0, 1e100, &r, &log));
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(log.find("Strong branch result:"), std::string::npos);
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        KSMmodel *lp = nullptr;
        ASSERT_EQ(KSMrelaxmodel(model, &lp), 0);
        WorkCounter work;
        work_counter_init(&work, 0);
        std::vector<double> lb(m.lb), ub(m.ub);
        lb.push_back(0.0);
        ub.push_back(1e100);
        int32_t fixed = -1;
        const std::vector<char> types(m.types.begin(), m.types.end());
        ASSERT_EQ(nonbasic_strong_branch(0, nullptr, lp, 100.0, types.data(), lb.data(),
                                         ub.data(), &fixed, 1e100, &work),
                  0);
        EXPECT_EQ(fixed, 0);
        whole = work.work;
        KSMfreemodel(lp);
        KSMfreemodel(model);
        model = nullptr;
    }
    ASSERT_GT(whole, 0.0);
    // In both members: a probe that a work limit stops fixes nothing.
    for (int quad : {0, 1}) {
    SCOPED_TRACE(quad);
    solve_quad = call_quad = quad;
    int reported = 0;
    for (int step = 1; step <= 60; step++) {
        const double limit = whole * step / 60.0;
        SCOPED_TRACE("limit " + std::to_string(limit));
        CallResult r;
        std::string log;
        ASSERT_NO_FATAL_FAILURE(run(m, 100.0, 0, limit, &r, &log));
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.fixed, 0);
        EXPECT_EQ(r.lb, r.lb0);
        EXPECT_EQ(r.ub, r.ub0);
        ASSERT_NO_FATAL_FAILURE(expect_sound(m, 100.0, r));
        if (log.find("Strong branch result:") != std::string::npos) reported++;
    }
    EXPECT_GT(reported, 0);
    }
}

}  // namespace
