// Start pivots of large models and the auxiliary zero-objective start of
// the primal start-up: when each runs, what it leaves in the workspace,
// and that solves from their starts reach the same optimum.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/driver/presolve_lp.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "simplex/basis_products.h"
#include "simplex/primal_fixture.h"
#include "simplex/primal_pricing.h"
#include "simplex/primal_simplex.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_work.h"

namespace {

constexpr double INF = LP_INF;

// ---------------------------------------------------------------------------
// Column-wise models built through the C interface.

struct ColumnLp {
    int m = 0;
    std::vector<double> obj, lb, ub, rhs;
    std::vector<char> sense;
    std::vector<int> beg, len, ind;
    std::vector<double> val;

    int n() const { return static_cast<int>(obj.size()); }
    // Appends a column with entries (row, value).
    void add_column(double c, double l, double u, const std::vector<std::pair<int, double>> &entries) {
        obj.push_back(c);
        lb.push_back(l);
        ub.push_back(u);
        beg.push_back(static_cast<int>(ind.size()));
        for (const auto &[i, a] : entries) {
            ind.push_back(i);
            val.push_back(a);
        }
        len.push_back(static_cast<int>(entries.size()));
    }
};

// m rows "<=" with right-hand side 1, no columns yet.
ColumnLp rows_le_one(int m) {
    ColumnLp lp;
    lp.m = m;
    lp.rhs.assign(m, 1.0);
    lp.sense.assign(m, '<');
    return lp;
}

// A sparse LP with a planted feasible point x* in [0, 1]^n: m rows, of
// which the first `active` carry the n columns (one to three entries of
// one sign each); rows "<=" b with b = A x* + margin, every tenth active
// row ">=" A x* - margin instead (violated at the origin, so the start has
// infeasible rows); bounds [0, 10] and negative costs.  Feasible and
// bounded by construction.
ColumnLp planted_lp(int m, int active, int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> row(0, active - 1);
    ColumnLp lp;
    lp.m = m;
    std::vector<double> activity(m, 0.0);
    for (int j = 0; j < n; j++) {
        const double xs = unit(gen);
        std::vector<std::pair<int, double>> e;
        e.push_back({j % active, 0.5 + unit(gen)});
        const int more = j % 3;
        for (int k = 0; k < more; k++) {
            const int i = row(gen);
            bool dup = false;
            for (const auto &p : e) dup = dup || p.first == i;
            if (!dup) e.push_back({i, 0.5 + 1.5 * unit(gen)});
        }
        for (const auto &[i, a] : e) activity[i] += a * xs;
        lp.add_column(-(1.0 + unit(gen)), 0.0, 10.0, e);
    }
    for (int i = 0; i < m; i++) {
        if (i < active && i % 10 == 3 && activity[i] > 0.5) {
            lp.sense.push_back('>');
            lp.rhs.push_back(activity[i] - 0.25 * unit(gen));
        } else {
            lp.sense.push_back('<');
            lp.rhs.push_back(activity[i] + unit(gen));
        }
    }
    return lp;
}

class StartsModel {
public:
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    WorkCounter wc{};

    ~StartsModel() { close(); }

    // crash: KEST_PAR_SIMPLEXCRASH, scale: ScaleFlag (0 keeps the
    // coefficients as given); the workspace is loaded for the primal.
    void open(const ColumnLp &lp, int crash, int scale = 0) {
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_SIMPLEXCRASH", crash), 0);
        ASSERT_EQ(KSMsetintparam(env, "ScaleFlag", scale), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
        ASSERT_EQ(KSMloadmodel(env, &model, "starts", lp.n(), lp.m, 1, 0.0, lp.obj.data(),
                               lp.sense.data(), lp.rhs.data(), lp.beg.data(), lp.len.data(),
                               lp.ind.data(), lp.val.data(), lp.lb.data(), lp.ub.data(), nullptr,
                               nullptr, nullptr),
                  0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        work_counter_init(&wc, 0);
        ASSERT_EQ(simplex_work_load(model, 0, &wc), 0);
        model->simplex->run.primdual_switch = 0;
    }
    void close() {
        if (model != nullptr) KSMfreemodel(model);
        if (env != nullptr) KSMfreeenv(env);
        model = nullptr;
        env = nullptr;
    }
    SimplexWork *sw() const { return model->simplex; }
    int start() { return warm_start_step(model, nullptr, &wc); }
};

bool refactor_pending(const SimplexWork *sw) {
    const int r = sw->factor.refactor_request;
    return r == 2 || r == 7 || r == 8;
}

// Optimum of a model of singleton columns x_j <= b_i / a with costs c_j:
// each column at min(b / a, ub).
double singleton_optimum(const ColumnLp &lp) {
    double s = 0.0;
    for (int j = 0; j < lp.n(); j++) {
        if (lp.len[j] != 1) continue;
        const double a = lp.val[lp.beg[j]];
        s += lp.obj[j] * std::min(lp.rhs[lp.ind[lp.beg[j]]] / a, lp.ub[j]);
    }
    return s;
}

// ---------------------------------------------------------------------------
// Start pivots.

// The start-up runs the start pivots only from 10001 rows on.
TEST(PrimalStartPivotsTest, RunOnlyFromTenThousandAndOneRows) {
    for (const int m : {10000, 10001}) {
        SCOPED_TRACE(m);
        ColumnLp lp = rows_le_one(m);
        for (int j = 0; j < 1500; j++) lp.add_column(-1.0, 0.0, 10.0, {{j, 1.0}});
        StartsModel s;
        s.open(lp, 0);
        ASSERT_EQ(s.start(), 0);
        if (m == 10000) {
            EXPECT_EQ(s.sw()->stats.iterations, 0);
            EXPECT_EQ(s.sw()->factor.refactor_request, REFACTOR_FIRST);
        } else {
            EXPECT_EQ(s.sw()->stats.iterations, 1500);
            EXPECT_TRUE(refactor_pending(s.sw()));
            EXPECT_TRUE(primal_crash_basis_is_permutation(s.sw()));
        }
        EXPECT_EQ(s.sw()->status, 1);
    }
}

struct PivotCase {
    const char *name;
    int singles;       // singleton columns, cost -1, coefficient 1, in rows 0, 1, ...
    int tiny;          // singleton columns with coefficient 5e-4 (pivot too small)
    int overlapping;   // two-entry columns over the rows of the singles
    double iterations; // start pivots made
    int factorizations;
};

// Candidate counts, pass productivity and the skips of a pass, on models
// whose start pivots are known: singleton columns pivot in their own rows,
// columns that meet a row marked by an earlier pivot and columns with a
// pivot element below 0.001 are skipped.
TEST(PrimalStartPivotsTest, CandidatesPassesAndSkips) {
    const PivotCase cases[] = {
        {"999 candidates", 999, 0, 0, 0, 1},
        {"1000 candidates, then no more", 1000, 0, 0, 1000, 2},
        {"500 pivots end the start pivots", 500, 0, 500, 500, 1},
        {"501 pivots start another pass", 501, 0, 499, 501, 2},
        {"tiny pivot elements are skipped", 600, 400, 0, 600, 2},
    };
    for (const PivotCase &c : cases) {
        SCOPED_TRACE(c.name);
        const int m = 1200;
        ColumnLp lp = rows_le_one(m);
        for (int j = 0; j < c.singles; j++) lp.add_column(-1.0, 0.0, 10.0, {{j, 1.0}});
        for (int j = 0; j < c.tiny; j++) lp.add_column(-1.0, 0.0, 1e4, {{c.singles + j, 5e-4}});
        // Keys |c| / (len + 1) put these after the singles.
        for (int j = 0; j < c.overlapping; j++)
            lp.add_column(-1.0, 0.0, 10.0, {{j, 1.0}, {(j + 1) % c.singles, 1.0}});
        StartsModel s;
        s.open(lp, 0);
        ASSERT_EQ(s.start(), 0);
        SimplexWork *sw = s.sw();
        ASSERT_EQ(sw->stats.iterations, 0);
        const int before = sw->factor.factor_count;
        ASSERT_EQ(start_pivots_step(sw, &s.wc), 0);
        EXPECT_EQ(sw->status, 1);
        EXPECT_EQ(sw->stats.iterations, c.iterations);
        EXPECT_EQ(sw->factor.factor_count - before, c.factorizations);
        EXPECT_TRUE(refactor_pending(sw));
        EXPECT_TRUE(primal_crash_basis_is_permutation(sw));
        // Skipped columns stay nonbasic.
        for (int j = c.singles; j < lp.n(); j++) EXPECT_LT(sw->basis.status[j], 0) << "column " << j;
        // The candidate list is the plain cyclic order again.
        for (int j = 0; j < lp.n() + m; j++) ASSERT_EQ(sw->pricing.primal_pricing->cand_list[j], j);

        // The iterations go on from there to the optimum.
        ASSERT_TRUE(primal_simplex_settles(s.model, &s.wc));
        EXPECT_EQ(sw->status, KSM_OPTIMAL);
        double expect = singleton_optimum(lp);
        if (c.overlapping > 0) expect = -static_cast<double>(c.singles);  // rows 0.. are full
        EXPECT_NEAR(sw->run.objective, expect, 1e-6 * std::max(1.0, std::fabs(expect)));
    }
}

// In phase 2 a column without blocking row and without upper bound ends
// the start pivots with a refactorization request and no pivot pending.
TEST(PrimalStartPivotsTest, UnboundedDirectionEndsWithRequestSeven) {
    ColumnLp lp = rows_le_one(1200);
    for (int j = 0; j < 1000; j++) lp.add_column(-1.0, 0.0, 10.0, {{j, 1.0}});
    lp.add_column(-10.0, 0.0, INF, {{1100, -1.0}});  // best key, no blocking row
    StartsModel s;
    s.open(lp, 0);
    ASSERT_EQ(s.start(), 0);
    SimplexWork *sw = s.sw();
    ASSERT_EQ(start_pivots_step(sw, &s.wc), 0);
    EXPECT_EQ(sw->factor.refactor_request, REFACTOR_UNBOUNDED);
    EXPECT_EQ(sw->basis.leave_pos, -1);
    EXPECT_EQ(sw->basis.enter_var, -1);
    EXPECT_EQ(sw->stats.iterations, 0);
    ASSERT_TRUE(primal_simplex_settles(s.model, &s.wc));
    EXPECT_EQ(sw->status, KSM_UNBOUNDED);
}

// A column whose range is shorter than its ratio flips to its upper bound.
TEST(PrimalStartPivotsTest, ShortRangeFlipsToTheUpperBound) {
    ColumnLp lp = rows_le_one(1200);
    for (int j = 0; j < 1000; j++) lp.add_column(-1.0, 0.0, 0.25, {{j, 1.0}});
    StartsModel s;
    s.open(lp, 0);
    ASSERT_EQ(s.start(), 0);
    SimplexWork *sw = s.sw();
    ASSERT_EQ(start_pivots_step(sw, &s.wc), 0);
    EXPECT_EQ(sw->stats.iterations, 1000);
    for (int j = 0; j < 1000; j++) ASSERT_EQ(sw->basis.status[j], NONBASIC_AT_UPPER);
    for (int i = 0; i < 1000; i++)
        EXPECT_NEAR(sw->arrays_d.xb[sw->basis.status[1000 + i]], 0.75, 1e-12);
    ASSERT_TRUE(primal_simplex_settles(s.model, &s.wc));
    EXPECT_EQ(sw->status, KSM_OPTIMAL);
    EXPECT_NEAR(sw->run.objective, -250.0, 1e-9);
}

// A planted feasible LP with 12000 rows, started from an infeasible crashed
// basis (scaled data, the auxiliary start kept off by PreCrush): the start
// pivots make iterations during the start-up, and the primal from there
// reaches the optimum of the dual.
TEST(PrimalStartPivotsTest, LargePlantedModelReachesTheDualOptimum) {
    const ColumnLp lp = planted_lp(12000, 3000, 3000, 7);
    double objective[2] = {0.0, 0.0};
    for (const int method : {0, 1}) {
        SCOPED_TRACE(method);
        StartsModel s;
        s.open(lp, -1, -1);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(s.model), "PreCrush", 1), 0);
        SimplexWork *sw = s.sw();
        if (method == 0) {
            ASSERT_EQ(s.start(), 0);
            EXPECT_GT(sw->stats.iterations, 0) << "no start pivots";
            EXPECT_TRUE(refactor_pending(sw));
            EXPECT_TRUE(primal_crash_basis_is_permutation(sw));
            ASSERT_TRUE(primal_simplex_settles(s.model, &s.wc));
        } else {
            ASSERT_EQ(KSMsetintparam(KSMgetenv(s.model), "Method", 1), 0);
            ASSERT_EQ(KSMoptimize(s.model), 0);
        }
        if (method == 0) {
            EXPECT_EQ(sw->status, KSM_OPTIMAL);
            objective[0] = sw->run.objective;
        } else {
            int status = 0;
            ASSERT_EQ(KSMgetintattr(s.model, "Status", &status), 0);
            EXPECT_EQ(status, KSM_OPTIMAL);
            ASSERT_EQ(KSMgetdblattr(s.model, "ObjVal", &objective[1]), 0);
        }
    }
    EXPECT_NEAR(objective[0], objective[1], 1e-6 * std::max(1.0, std::fabs(objective[1])));
}

// ---------------------------------------------------------------------------
// Auxiliary zero-objective start.

// The primal bench with the row senses the auxiliary start reads ('=' for
// the rows whose slack is fixed at 0).
class StartsBench : public PrimalBench {
public:
    std::vector<char> senses;
    void load_lp(const LpCase &c, int pricing = -1) {
        load(c, pricing);
        senses.assign(m(), '<');
        for (int i = 0; i < m(); i++)
            if (sw->lp.ub[n() + i] == 0.0) senses[i] = '=';
        sw->lp.sense = senses.data();
    }
};

// A small LP whose start fails the quick test whatever the crash does: no
// choice of bounds for x, y, z meets the equality row, a basic column has
// two entries, and the singleton w has no upper bound.
LpCase violated_lp() {
    LpCase c;
    c.name = "violated";
    c.a = {{1, 1, 1, 0}, {1, 2, 1, 1}};
    c.row_lo = {5, 3};
    c.row_hi = {5, INF};
    c.obj = {1, 3, 5, 4};
    c.lb = {0, 0, 0, 0};
    c.ub = {10, 10, 10, INF};
    c.expect_obj = 5.0;
    return c;
}

struct ConditionCase {
    const char *name;
    const char *param;  // integer parameter to set, or null
    int value;
    double prior_iterations;
    std::vector<double> obj;
    bool expect;
};

TEST(PrimalAuxStartTest, ConditionsOnParametersAndCosts) {
    const ConditionCase cases[] = {
        {"defaults", nullptr, 0, 0, {1, 3, 5, 4}, true},
        {"Presolve off", "Presolve", 0, 0, {1, 3, 5, 4}, false},
        {"PrePasses 0", "PrePasses", 0, 0, {1, 3, 5, 4}, false},
        {"DualReductions off", "DualReductions", 0, 0, {1, 3, 5, 4}, false},
        {"PreCrush on", "PreCrush", 1, 0, {1, 3, 5, 4}, false},
        {"earlier iterations", nullptr, 0, 5, {1, 3, 5, 4}, false},
        {"all-zero objective", nullptr, 0, 0, {0, 0, 0, 0}, false},
        {"cost beyond 1e8", nullptr, 0, 0, {1, -2e8, 0, 0}, false},
        {"cost of 1e8", nullptr, 0, 0, {0, 1e8, 0, 0}, true},
    };
    for (const ConditionCase &c : cases) {
        SCOPED_TRACE(c.name);
        StartsBench bench;
        LpCase lp = violated_lp();
        lp.obj = c.obj;
        bench.load_lp(lp);
        if (c.param != nullptr) {
            ASSERT_EQ(KSMsetintparam(bench.model->env, c.param, c.value), 0);
        }
        bench.sw->stats.prior_iterations = c.prior_iterations;
        EXPECT_EQ(primal_aux_start_conditions(bench.model->env, bench.sw), c.expect);
        bench.close();
    }
}

struct QuickCase {
    const char *name;
    LpCase lp;
    std::vector<int32_t> col_status;  // statuses of the columns; slacks basic in order
    bool expect;                      // true: the auxiliary start goes on
};

TEST(PrimalAuxStartTest, QuickTestOfTheCrashedStart) {
    auto lp_of = [](std::vector<std::vector<double>> a, std::vector<double> lo, std::vector<double> hi,
                    std::vector<double> lb, std::vector<double> ub) {
        LpCase c;
        c.a = std::move(a);
        c.row_lo = std::move(lo);
        c.row_hi = std::move(hi);
        c.lb = std::move(lb);
        c.ub = std::move(ub);
        c.obj.assign(c.lb.size(), 1.0);
        return c;
    };
    std::vector<QuickCase> cases = {
        {"feasible slack start stands",
         lp_of({{1, 1}, {1, 2}}, {-INF, -INF}, {4, 6}, {0, 0}, {10, 10}), {-1, -1}, false},
        {"violated row with one-signed columns",
         lp_of({{1, 1}}, {2}, {INF}, {0, 0}, {10, 10}), {-1, -1}, true},
        {"violated row, mixed signs and equalities only",
         lp_of({{1, -1}, {1, 1}}, {3, 0}, {INF, 0}, {0, 0}, {10, 10}), {-1, -1}, false},
        {"columns at upper bound overfill a row",
         lp_of({{1, 1}, {1, 2}}, {-INF, -INF}, {4, 6}, {0, 0}, {10, 10}), {-2, -2}, true},
        {"basic column with several entries",
         lp_of({{1, 1}, {1, 2}}, {-INF, -INF}, {4, 6}, {0, 0}, {10, 10}), {0, -1}, true},
        {"basic singleton within its row",
         lp_of({{1, 0}, {0, 1}}, {-INF, -INF}, {4, 6}, {0, 0}, {3, 5}), {0, -1}, false},
        {"violated equality, singleton with infinite upper bound",
         lp_of({{1, 1}}, {5}, {5}, {0, 0}, {INF, 10}), {-1, -1}, true},
        {"violated equality, second singleton in a claimed row",
         lp_of({{1, 1}}, {5}, {5}, {0, 0}, {10, 10}), {-1, -1}, true},
        {"violated equality, singletons in rows of their own",
         lp_of({{1, 0}, {0, 1}}, {5, 5}, {5, 5}, {0, 0}, {10, 10}), {-1, -1}, false},
    };
    for (QuickCase &c : cases) {
        SCOPED_TRACE(c.name);
        StartsBench bench;
        bench.negate_upper_only = false;
        bench.load_lp(c.lp);
        SimplexWork *sw = bench.sw;
        const int n = sw->lp.num_cols, m = sw->lp.num_rows;
        int32_t pos = 0;
        for (int j = 0; j < n; j++) sw->basis.status[j] = c.col_status[j] >= 0 ? pos++ : c.col_status[j];
        for (int i = 0; i < m; i++) sw->basis.status[n + i] = pos < m ? pos++ : -1;
        EXPECT_EQ(primal_aux_start_quick_test<double>(sw), c.expect);
        // The scratch vectors are left empty and zero.
        EXPECT_EQ(sw->arrays_d.work_vec_a->count, 0);
        for (int i = 0; i < m; i++) EXPECT_EQ(sw->arrays_d.work_vec_b->val[i], 0.0);
        bench.close();
    }
}

// With presolve off the auxiliary start does not run; with presolve on it
// runs and ends with the true objective back, the start statuses those of
// the crash, the scratch clean, and the primal reaches the optimum.
TEST(PrimalAuxStartTest, AbandonedStartKeepsTheCrashedBasisAndObjective) {
    LpCase lp = violated_lp();
    std::vector<int32_t> crashed;
    for (const int presolve : {0, -1}) {
        SCOPED_TRACE(presolve);
        StartsBench bench;
        bench.load_lp(lp, 0);
        ASSERT_EQ(KSMsetintparam(bench.model->env, "Presolve", presolve), 0);
        ASSERT_TRUE(primal_aux_start_conditions(bench.model->env, bench.sw) == (presolve != 0));
        const std::vector<double> obj(bench.sw->lp.obj, bench.sw->lp.obj + bench.n());
        ASSERT_EQ(warm_start_step(bench.model, nullptr, &bench.wc), 0);
        SimplexWork *sw = bench.sw;
        EXPECT_EQ(sw->status, 1);
        // Reaching presolve and giving up marks the factor fresh.
        if (presolve != 0) {
            EXPECT_EQ(sw->arrays_d.lu->fresh, 1);
        }
        for (int j = 0; j < bench.n(); j++) EXPECT_EQ(sw->lp.obj[j], obj[j]);
        for (int j = 0; j < bench.n() + bench.m(); j++) EXPECT_EQ(sw->arrays_d.dense_b[j], 0.0);
        EXPECT_EQ(sw->basis.superbasic_count, 0);
        EXPECT_TRUE(primal_crash_basis_is_permutation(sw));
        std::vector<int32_t> st(sw->basis.status, sw->basis.status + bench.n() + bench.m());
        if (presolve == 0)
            crashed = st;
        else
            EXPECT_EQ(st, crashed);
        EXPECT_EQ(bench.solve(), 0);
        EXPECT_EQ(sw->status, KSM_OPTIMAL);
        EXPECT_NEAR(bench.objective(), lp.expect_obj, 1e-9);
        EXPECT_LT(bench.primal_violation(), 1e-9);
        bench.close();
    }
}

// Objective of the dual simplex on lp through the C interface.
double dual_objective(const ColumnLp &lp) {
    StartsModel s;
    s.open(lp, -1, -1);
    EXPECT_EQ(KSMsetintparam(KSMgetenv(s.model), "Method", 1), 0);
    EXPECT_EQ(KSMoptimize(s.model), 0);
    int status = 0;
    double obj = 0.0;
    EXPECT_EQ(KSMgetintattr(s.model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    EXPECT_EQ(KSMgetdblattr(s.model, "ObjVal", &obj), 0);
    return obj;
}

// On data with in-place scaling or column negation the auxiliary start
// undoes both for presolve; after giving up, the data and the workspace
// are exactly as before (power-of-two factors), and the primal reaches the
// dual's optimum.
TEST(PrimalAuxStartTest, AbandonedStartRestoresScaledAndNegatedData) {
    // Two violated ">=" rows; column 1 has only an upper bound (stored
    // negated).
    ColumnLp negated;
    negated.m = 2;
    negated.sense = {'>', '>'};
    negated.rhs = {2, 3};
    negated.add_column(1.0, 0.0, 10.0, {{0, 1.0}, {1, 1.0}});
    negated.add_column(-3.0, -INF, 10.0, {{0, -1.0}, {1, -2.0}});
    negated.add_column(5.0, 0.0, 10.0, {{0, 1.0}, {1, 1.0}});
    struct Case {
        const char *name;
        ColumnLp lp;
        int scale;
    } cases[] = {
        {"column negation only", negated, 0},
        {"scaled", planted_lp(400, 300, 500, 11), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StartsModel s;
        s.open(c.lp, -1, c.scale);
        SimplexWork *sw = s.sw();
        const ModelData *d = model_lp_data(s.model);
        const int n = sw->lp.num_cols, m = sw->lp.num_rows;
        if (c.scale == 0) {
            ASSERT_EQ(d->cols_flipped, 1);
        } else {
            ASSERT_NE(sw->lp.col_scale, nullptr);
        }
        ASSERT_TRUE(primal_aux_start_conditions(s.model->env, sw));
        const std::vector<double> obj(sw->lp.obj, sw->lp.obj + n), lb(sw->lp.lb, sw->lp.lb + n + m),
            ub(sw->lp.ub, sw->lp.ub + n + m), rhs(sw->lp.rhs, sw->lp.rhs + m),
            val(sw->lp.values, sw->lp.values + sw->lp.nnz);
        const double *col_scale = sw->lp.col_scale;
        const double obj_scale = sw->lp.obj_scale;
        ASSERT_EQ(s.start(), 0);
        EXPECT_EQ(sw->status, 1);
        EXPECT_EQ(std::vector<double>(sw->lp.obj, sw->lp.obj + n), obj);
        EXPECT_EQ(std::vector<double>(sw->lp.lb, sw->lp.lb + n + m), lb);
        EXPECT_EQ(std::vector<double>(sw->lp.ub, sw->lp.ub + n + m), ub);
        EXPECT_EQ(std::vector<double>(sw->lp.rhs, sw->lp.rhs + m), rhs);
        EXPECT_EQ(std::vector<double>(sw->lp.values, sw->lp.values + sw->lp.nnz), val);
        EXPECT_EQ(d->cols_flipped, c.scale == 0 ? 1 : d->cols_flipped);
        EXPECT_EQ(sw->lp.col_scale == nullptr, col_scale == nullptr);
        if (sw->lp.col_scale != nullptr) {
            EXPECT_EQ(sw->lp.col_scale, d->scaling.col_scale);
        }
        EXPECT_EQ(sw->lp.obj_scale, obj_scale);
        ASSERT_TRUE(primal_simplex_settles(s.model, &s.wc));
        EXPECT_EQ(sw->status, KSM_OPTIMAL);
        const double expect = dual_objective(c.lp);
        EXPECT_NEAR(sw->run.objective, expect, 1e-6 * std::max(1.0, std::fabs(expect)));
    }
}

// Two equality rows over three columns on [0, 10] and a row that a free
// singleton column w relaxes: x + y + z = 5, x + 2y + 3z = 8,
// x + 2y + z + w >= 3, minimising x + 2y + 4z + 4w (optimum 8 at x = 2,
// y = 3, z = w = 0).  Under the auxiliary start's zero objective presolve
// removes w with its row and has no reduction for the two equalities, so
// the child it hands over needs iterations.
ColumnLp equality_column_lp() {
    ColumnLp lp;
    lp.m = 3;
    lp.rhs = {5.0, 8.0, 3.0};
    lp.sense = {'=', '=', '>'};
    lp.add_column(1.0, 0.0, 10.0, {{0, 1.0}, {1, 1.0}, {2, 1.0}});
    lp.add_column(2.0, 0.0, 10.0, {{0, 1.0}, {1, 2.0}, {2, 2.0}});
    lp.add_column(4.0, 0.0, 10.0, {{0, 1.0}, {1, 3.0}, {2, 1.0}});
    lp.add_column(4.0, 0.0, INF, {{2, 1.0}});
    return lp;
}

// Presolve hands a presolved model over; the auxiliary start solves that
// child, maps its optimal basis back (the child's iterations count as the
// run's prior ones), leaves nothing on the link and puts the true
// objective back, and the primal reaches the optimum from there.
TEST(PrimalAuxStartTest, PresolvedChildBasisBecomesTheStart) {
    StartsModel s;
    s.open(equality_column_lp(), -1);
    SimplexWork *sw = s.sw();
    ASSERT_TRUE(primal_aux_start_conditions(s.model->env, sw));
    const std::vector<double> obj(sw->lp.obj, sw->lp.obj + sw->lp.num_cols);
    ASSERT_EQ(s.start(), 0);
    EXPECT_EQ(sw->status, 1);
    EXPECT_GE(sw->stats.prior_iterations, 1.0);
    EXPECT_EQ(s.model->presolve_link.presolved, nullptr);
    EXPECT_EQ(s.model->presolve_link.log, nullptr);
    EXPECT_EQ(std::vector<double>(sw->lp.obj, sw->lp.obj + sw->lp.num_cols), obj);
    ASSERT_TRUE(primal_simplex_settles(s.model, &s.wc));
    EXPECT_EQ(sw->status, KSM_OPTIMAL);
    EXPECT_NEAR(sw->run.objective, 8.0, 1e-9);
}

}  // namespace

namespace {

// The child of the auxiliary start is a start heuristic whose status ends
// the run only for a limit or an interrupt (or a careful infeasibility):
// its iteration budget is the run's, so a budget of no iteration stops the
// child, and with it the run.
TEST(PrimalAuxStartTest, ChildIterationLimitEndsTheRun) {
    StartsModel s;
    s.open(equality_column_lp(), -1);
    ASSERT_TRUE(primal_aux_start_conditions(s.model->env, s.sw()));
    s.sw()->run.iteration_budget = 0;
    ASSERT_EQ(s.start(), 0);
    EXPECT_EQ(s.sw()->status, KSM_ITERATION_LIMIT);
}

}  // namespace
