// A model left with one row: the knapsack solvers, the three-column
// equality step, the guards that leave the row alone, and whole solves
// through the API whose answers and points are checked in the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "presolve/mip/one_row_model.h"
#include "runtime/numeric.h"
#include "small_mip_model.h"
#include "test_env.h"

namespace {

using small_mip::Entry;
using small_mip::Model;

// Builds one-row integer models and checks how the presolve pass treats them against answers
// worked out by hand or by enumeration. Most tests describe a row as a small Model, load it into a
// PresolveModel under a fresh environment, run presolve_solve_one_row and read the answer from the
// column bounds, where equal bounds mean a fixed column. A return code of 0 covers both a solved
// row and one left alone, so the bounds have to be read to tell the two apart, while 3 reports
// infeasibility. The API tests send the same kind of row through whole solves and check status,
// objective and point in the original model.
void defaults(Env *env) {
    env->pv.DualReductions = 1;
    env->pv.FeasibilityTol = 1e-6;
}

// One row over the columns in order, coefficients a.
Model one_row(std::vector<double> a, char sense, double rhs, std::vector<double> lb,
              std::vector<double> ub, std::vector<double> obj, std::string types) {
    // The entry list starts empty and is filled below with one entry per column, all in row 0. A
    // zero in a would become an explicit zero entry, which is why the callers pass nonzero
    // coefficients.
    Model m{lb, ub, obj, types, std::string(1, sense), {rhs}, {}};
    for (size_t j = 0; j < a.size(); j++) m.entries.push_back({0, int32_t(j), a[j]});
    return m;
}

// The comparison is exact, without a tolerance: the pass fixes a column by giving both bounds the
// same value.
bool fixed(const PresolveModel *pm, int32_t j) { return pm->col_lb[j] == pm->col_ub[j]; }

TEST(OneRowModel, SolvesOrLeavesTheRow) {
    struct Case {
        const char *what;
        Model model;
        // 0 when the row is solved or left alone, 3 when no point satisfies it.
        int rc;
        std::vector<double> x;  // the fixed values; empty: nothing is fixed
    };
    // The costs are minimised. In the first case all three items weigh 12, over the capacity 10,
    // so 5 + 4 = 9 wins with cost -9. In the complemented case x1 = 3 - y turns 3 x0 - 2 x1 <= 2
    // into 3 x0 + 2 y <= 8. In the shifted case the lower bounds use up 2 + 6 = 8 of 17, and the
    // remaining 9 is cheapest as three steps of the second column, giving (1, 5).
    const std::vector<Case> cases = {
        {"0-1 knapsack picks the best subset",
         one_row({3, 5, 4}, '<', 10, {0, 0, 0}, {1, 1, 1}, {-3, -5, -4}, "BBB"), 0, {0, 1, 1}},
        {"no subset weighs exactly 11",
         one_row({3, 5, 4}, '=', 11, {0, 0, 0}, {1, 1, 1}, {-3, -5, -4}, "BBB"), 3, {}},
        {"a negative coefficient enters complemented",
         one_row({3, -2}, '<', 2, {0, 0}, {3, 3}, {-1, 0.5}, "II"), 0, {2, 2}},
        {"ties go to the smallest capacity",
         one_row({3, 5}, '<', 10, {0, 0}, {1, 1}, {0, -5}, "BB"), 0, {0, 1}},
        {"wide ranges use the 32-bit choices",
         one_row({3, 2}, '<', 200, {0, 0}, {100, 100}, {-4, -3}, "II"), 0, {0, 100}},
        {"a fixed column moves into the capacity",
         one_row({3, 5, 4, 7}, '<', 17, {0, 0, 0, 1}, {1, 1, 1, 1}, {-3, -5, -4, 0}, "BBBB"), 0,
         {0, 1, 1, 1}},
        {"shifted lower bounds", one_row({2, 3}, '=', 17, {1, 2}, {5, 6}, {1, 1}, "II"), 0,
         {1, 5}},
        {"a fractional right-hand side rounds the capacity down",
         one_row({3, 8}, '<', 10.6, {0, 0}, {1, 1}, {-3, -8}, "BB"), 0, {0, 1}},
        {"an equality with a fractional right-hand side",
         one_row({3, 5, 4}, '=', 8.5, {0, 0, 0}, {1, 1, 1}, {-3, -5, -4}, "BBB"), 0, {}},
        {"a fractional coefficient",
         one_row({3, 2.5, 4}, '<', 10, {0, 0, 0}, {1, 1, 1}, {-3, -5, -4}, "BBB"), 0, {}},
        {"a continuous column",
         one_row({3, 5, 4}, '<', 10, {0, 0, 0}, {1, 1, 1}, {-3, -5, -4}, "BCB"), 0, {}},
        {"an infinite bound",
         one_row({3, 5}, '<', 10, {0, 0}, {1, 1e30}, {-3, -5}, "BI"), 0, {}},
        {"more than three items wider than the coefficient limit",
         one_row({1, 1, 1, 1}, '<', 150000, {0, 0, 0, 0}, {1e5, 1e5, 1e5, 1e5}, {-1, -1, -1, -1},
                 "IIII"),
         0, {}},
        {"the three-column equality takes the smallest costed column",
         one_row({2, 3, 5}, '=', 20, {0, 0, 0}, {10, 10, 10}, {1, 0, 0}, "III"), 0, {0, 0, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        defaults(env.get());
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        EXPECT_EQ(presolve_solve_one_row(env.get(), pm, 1e6, 1e6), c.rc);
        // The infeasibility must name the model's single row as its cause.
        if (c.rc == 3) {
            EXPECT_EQ(pm->infeas.row, 0);
        }
        for (int32_t j = 0; j < pm->num_cols; j++) {
            // An empty x demands that the pass fixed nothing new, so a column may have equal
            // bounds just where the input already had them. This covers the infeasible case too,
            // whose bounds must stay as they were.
            if (c.x.empty()) {
                EXPECT_EQ(fixed(pm, j), c.model.lb[j] == c.model.ub[j]) << "column " << j;
            } else {
                EXPECT_TRUE(fixed(pm, j)) << "column " << j;
                EXPECT_DOUBLE_EQ(pm->col_lb[j], c.x[j]) << "column " << j;
            }
        }
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// A row that needs more capacity times items than the value limit allows
// is left alone, the same row within it is solved.
TEST(OneRowModel, ValueLimit) {
    const Model m = one_row({3, 5, 4}, '<', 1000, {0, 0, 0}, {1, 1, 1}, {-3, -5, -4}, "BBB");
    // Capacity 1000 times 3 items is 3000, above the first limit and below the second. The weights
    // add up to 12, so the row cuts nothing off and a solved model takes all three items.
    for (const double limit : {1e2, 1e6}) {
        presolve_test::BudgetEnv env;
        defaults(env.get());
        PresolveModel *pm = small_mip::build(env.get(), m);
        ASSERT_NE(pm, nullptr);
        EXPECT_EQ(presolve_solve_one_row(env.get(), pm, limit, 1e6), 0);
        EXPECT_EQ(fixed(pm, 0), limit > 1e3);
        presolve_model_free(env.get(), &pm);
    }
}

// The tables of the dynamic programme grow with the capacity, not with
// the model: a row of three binaries with a capacity of 1.6e8 stays within
// the value and work limits of the pass inside a search (5e8 and 5e9) and
// would ask for more than a gigabyte.  The pass does not fit a model of
// that size and is skipped: nothing is fixed and no request of more than
// 256 MB is made (the environment refuses one).  With MemLimit the same
// holds for a capacity whose tables fit the model but not the limit.
TEST(OneRowModel, TablesFitTheModelAndTheMemoryLimit) {
    // Three unit weights with capacity 1.6e8 give 4.8e8 values, just under the limit of 5e8 passed
    // below. So the value limit does not stop the first case, and the skip has to come from the
    // size of the tables.
    struct Case {
        const char *what;
        double capacity;
        double mem_limit;  // gigabytes, 0 none
        bool solved;
    };
    const Case cases[] = {
        {"tables far beyond the model", 1.6e8, 0.0, false},
        {"tables within the model", 1000.0, 0.0, true},
        {"tables within the model beyond MemLimit", 1000.0, 1e-9, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Model m = one_row({1, 1, 1}, '<', c.capacity, {0, 0, 0}, {1, 1, 1}, {-1, -2, -3},
                                "BBB");
        presolve_test::BudgetEnv env;
        defaults(env.get());
        PresolveModel *pm = small_mip::build(env.get(), m);
        ASSERT_NE(pm, nullptr);
        // Set after the model is built, so the refusal applies to what the pass itself requests.
        env.refuse_above(size_t(256) << 20);
        // A limit of 1e-9 gigabytes is about one byte, so no table can fit under it.
        if (c.mem_limit > 0.0) env.get()->pv.MemLimit = c.mem_limit;
        EXPECT_EQ(presolve_solve_one_row(env.get(), pm, 5e8, 5e9), 0);
        // The limit is lifted again before the consistency check and the release, so that the
        // limit under test acts on the pass alone.
        env.get()->pv.MemLimit = 1e100;
        EXPECT_LE(env.largest_request(), size_t(256) << 20);
        for (int32_t j = 0; j < 3; j++) EXPECT_EQ(fixed(pm, j), c.solved) << "column " << j;
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(OneRowModel, Diophantine) {
    struct Case {
        int64_t a1, a2;
        double lb1, lb2, ub1, ub2;
        int64_t c;
        int result;
    };
    // Each pair of coefficients is coprime, so the inverses computed below exist. For 3 and 5, the
    // sum 20 is met by (0, 4) and (5, 1), while 7 has no nonnegative solution. The sum 35 from 4
    // and 9 is met within the bounds by (2, 3) alone, and 200 exceeds the largest reachable sum of
    // 30 + 50 = 80.
    const std::vector<Case> cases = {
        {3, 5, 0, 0, 10, 10, 20, 1},   {3, 5, 0, 0, 10, 10, 7, -1},  {3, 5, 0, 0, 1, 1, 4, -1},
        {1, 7, 0, 0, 100, 100, 50, 1}, {4, 9, 2, 1, 8, 5, 35, 1},    {3, 5, 0, 0, 10, 10, 200, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.a1) + " " + std::to_string(c.a2) + " " +
                     std::to_string(c.c));
        // Each coefficient is reduced modulo the other before the call, which also keeps the
        // arguments small enough for int32_t. For 3 and 5 the calls receive (3, 5) and (2, 3).
        const int64_t inv1 = int_mod_inverse(int32_t(c.a1 % c.a2), int32_t(c.a2));
        const int64_t inv2 = int_mod_inverse(int32_t(c.a2 % c.a1), int32_t(c.a1));
        // The start value -1 lies below every lower bound in the table, so a result of 1 that
        // leaves x unwritten fails the bound checks.
        double x[2] = {-1, -1};
        const int r =
            diophantine_2var_bounded(c.a1, c.a2, c.lb1, c.lb2, c.ub1, c.ub2, inv1, inv2, c.c,
                                     1e-9, x);
        EXPECT_EQ(r, c.result);
        // Where several points exist the test does not prescribe which one comes back; it has to
        // lie on the line and within the bounds.
        if (r == 1) {
            EXPECT_DOUBLE_EQ(c.a1 * x[0] + c.a2 * x[1], double(c.c));
            EXPECT_GE(x[0], c.lb1);
            EXPECT_LE(x[0], c.ub1);
            EXPECT_GE(x[1], c.lb2);
            EXPECT_LE(x[1], c.ub2);
        } else {
            // No point within the bounds: the enumeration agrees.
            for (double x1 = c.lb1; x1 <= c.ub1; x1++)
                for (double x2 = c.lb2; x2 <= c.ub2; x2++)
                    EXPECT_NE(c.a1 * x1 + c.a2 * x2, double(c.c));
        }
    }
}

// The optimum of a random row by enumeration against the point the pass
// fixes, for the '<' and '=' senses and mixed signs and ranges.
double enumerate(const Model &m, bool *feasible) {
    const size_t n = m.lb.size();
    std::vector<double> x(m.lb);
    // This value is returned unchanged when no point satisfies the row, so callers must look at
    // feasible before they use the result.
    double best = 1e100;
    *feasible = false;
    // A std::function held by reference lets the lambda call itself; each level sets one column
    // and the level after the last one judges the whole point.
    std::function<void(size_t)> walk = [&](size_t k) {
        if (k == n) {
            double act = 0.0, obj = 0.0;
            for (const Entry &e : m.entries) act += e.value * x[size_t(e.col)];
            for (size_t j = 0; j < n; j++) obj += m.obj[j] * x[j];
            // The tolerance of 1e-9 only absorbs rounding, since the random rows have integer
            // data.
            const bool ok = m.sense[0] == '=' ? std::fabs(act - m.rhs[0]) < 1e-9
                                              : act <= m.rhs[0] + 1e-9;
            if (ok && obj < best) best = obj;
            *feasible = *feasible || ok;
            return;
        }
        // Steps of one from the lower bound reach every integer value because the callers give
        // integer bounds. With at most five columns of at most five values each, a model has no
        // more than 5^5 = 3125 points.
        for (double v = m.lb[k]; v <= m.ub[k]; v++) {
            x[k] = v;
            walk(k + 1);
        }
    };
    walk(0);
    return best;
}

TEST(OneRowModel, RandomRowsKeepTheOptimum) {
    // The fixed seed makes each run produce the same 300 models.
    std::mt19937 gen(75);
    int solved = 0;
    for (int trial = 0; trial < 300; trial++) {
        const int n = 2 + int(gen() % 4);
        Model m;
        // Every third trial is an equality, where the enumeration may find no point at all.
        m.sense = trial % 3 == 0 ? "=" : "<";
        double span = 0.0;
        for (int j = 0; j < n; j++) {
            const double lb = double(gen() % 3) - 1.0;
            const double ub = lb + double(gen() % 4) + 1.0;
            // Coefficients run from -4 to 8, so some columns have to be complemented. A zero is
            // replaced so that each column really appears in the row.
            double a = double(int(gen() % 13) - 4);
            if (a == 0.0) a = 5.0;
            m.lb.push_back(lb);
            m.ub.push_back(ub);
            m.obj.push_back(double(int(gen() % 11) - 6));
            // Type B is kept for columns with bounds exactly 0 and 1; a range such as [-1, 0] also
            // has width one but is a general integer.
            m.types += (ub - lb == 1.0 && lb == 0.0) ? 'B' : 'I';
            m.entries.push_back({0, j, a});
            span += std::fabs(a) * (ub - lb);
        }
        // Takes between 0 and 99 percent of the distance from lowest to highest activity. Once the
        // lowest activity is added, the right-hand side is never below it, so a '<' row always has
        // a point. For -2 x with x in [0, 3] the span is 6 and the lowest activity -6, so the
        // right-hand side falls in [-6, -1].
        m.rhs = {std::floor(double(gen() % 100) / 100.0 * span)};
        // The columns' lowest activity fixes where the capacity starts.
        double low = 0.0;
        for (const Entry &e : m.entries)
            low += e.value * (e.value > 0 ? m.lb[size_t(e.col)] : m.ub[size_t(e.col)]);
        m.rhs[0] += low;
        SCOPED_TRACE("trial " + std::to_string(trial));
        bool feasible = false;
        const double best = enumerate(m, &feasible);
        presolve_test::BudgetEnv env;
        defaults(env.get());
        PresolveModel *pm = small_mip::build(env.get(), m);
        ASSERT_NE(pm, nullptr);
        const int rc = presolve_solve_one_row(env.get(), pm, 1e6, 1e6);
        // A claim of infeasibility must agree with the enumeration.
        if (rc == 3) {
            EXPECT_FALSE(feasible);
        } else {
            ASSERT_EQ(rc, 0);
            // A row that a guard left alone has free columns and is passed over; a point can be
            // compared only when all columns are fixed.
            bool all = true;
            for (int32_t j = 0; j < pm->num_cols; j++) all = all && fixed(pm, j);
            if (all) {
                solved++;
                ASSERT_TRUE(feasible);
                double act = 0.0, obj = 0.0;
                for (const Entry &e : m.entries) act += e.value * pm->col_lb[e.col];
                for (int32_t j = 0; j < pm->num_cols; j++) obj += m.obj[j] * pm->col_lb[j];
                if (m.sense[0] == '=') EXPECT_NEAR(act, m.rhs[0], 1e-9);
                else EXPECT_LE(act, m.rhs[0] + 1e-9);
                // The objective is compared rather than the point, since several points can share
                // the optimum.
                EXPECT_NEAR(obj, best, 1e-9);
            }
        }
        presolve_model_free(env.get(), &pm);
    }
    // Without this the test would also pass if the pass never solved a row.
    EXPECT_GT(solved, 0);
}

TEST(OneRowModel, AllocationFailures) {
    const std::vector<Model> models = {
        one_row({3, 5, 4}, '<', 10, {0, 0, 0}, {1, 1, 1}, {-3, -5, -4}, "BBB"),
        one_row({3, -2}, '<', 2, {0, 0}, {3, 3}, {-1, 0.5}, "II"),
        one_row({3, 2}, '<', 200, {0, 0}, {100, 100}, {-4, -3}, "II"),
        one_row({2, 3, 5}, '=', 20, {0, 0, 0}, {10, 10, 10}, {1, 0, 0}, "III"),
    };
    // The four models take different routes: a plain 0-1 knapsack, a complemented column, wide
    // ranges and the three-column equality. The sweep runs the callback under failing allocations,
    // and the callback sets the parameters on the environment it is handed.
    for (const Model &m : models)
        small_mip::allocation_sweep(m, [](Env *env, PresolveModel *pm) {
            defaults(env);
            return presolve_solve_one_row(env, pm, 1e6, 1e6);
        });
}

// Takes its environment from QuietEnvTest, so these tests pass through the public C interface
// instead of calling the pass directly.
class OneRowModelApi : public QuietEnvTest {};

// max 3x1 + 5x2 + 4x3 over binaries with the row at most 10, or equal to 11.
TEST_F(OneRowModelApi, KnapsackThroughPresolve) {
    struct Case {
        char sense;
        double rhs;
        int status;
    };
    for (const Case &c : {Case{'<', 10, KSM_OPTIMAL}, Case{'=', 11, KSM_INFEASIBLE}}) {
        SCOPED_TRACE(std::string(1, c.sense));
        double obj[3] = {3, 5, 4};
        char vtype[3] = {'B', 'B', 'B'};
        KSMmodel *m = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &m, "one_row", 3, obj, nullptr, nullptr, vtype, nullptr), 0);
        // Maximising turns the positive objective into the same problem as the negated costs in
        // the direct tests.
        ASSERT_EQ(KSMsetintattr(m, "ModelSense", -1), 0);
        int ind[3] = {0, 1, 2};
        // The objective array doubles as the row coefficients, so the objective value equals the
        // row's activity: 5 + 4 = 9 at the optimum.
        ASSERT_EQ(KSMaddconstr(m, 3, ind, obj, c.sense, c.rhs, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(m), 0);
        KSMmodel *p = nullptr;
        ASSERT_EQ(KSMpresolvemodel(m, &p), 0) << KSMgeterrormsg(env);
        // Presolve may succeed without handing back a model, so the checks on it are conditional.
        if (p != nullptr) {
            ASSERT_EQ(KSMoptimize(p), 0);
            int st = 0;
            ASSERT_EQ(KSMgetintattr(p, "Status", &st), 0);
            if (c.status == KSM_OPTIMAL) {
                ASSERT_EQ(st, KSM_OPTIMAL);
                double v = 0;
                ASSERT_EQ(KSMgetdblattr(p, "ObjVal", &v), 0);
                EXPECT_NEAR(v, 9.0, 1e-6);
            } else {
                // The presolved model may report the less specific status; the original model,
                // solved further down, must report plain infeasibility.
                EXPECT_TRUE(st == KSM_INFEASIBLE || st == KSM_INF_OR_UNBD) << st;
            }
            KSMfreemodel(p);
        }
        // Solving the original model itself checks that the point is carried back to its three
        // columns.
        ASSERT_EQ(KSMoptimize(m), 0);
        int st = 0;
        ASSERT_EQ(KSMgetintattr(m, "Status", &st), 0);
        EXPECT_EQ(st, c.status);
        if (c.status == KSM_OPTIMAL) {
            double v = 0, x[3];
            ASSERT_EQ(KSMgetdblattr(m, "ObjVal", &v), 0);
            EXPECT_NEAR(v, 9.0, 1e-6);
            ASSERT_EQ(KSMgetdblattrarray(m, "X", 0, 3, x), 0);
            EXPECT_NEAR(x[0], 0.0, 1e-6);
            EXPECT_NEAR(x[1], 1.0, 1e-6);
            EXPECT_NEAR(x[2], 1.0, 1e-6);
            EXPECT_LE(3 * x[0] + 5 * x[1] + 4 * x[2], 10 + 1e-6);
        }
        KSMfreemodel(m);
    }
}

// Random one-row models through whole solves under Presolve 1 and 2: the
// optimum of an enumeration, or its verdict that there is none, with the
// point feasible in the original row and bounds.
TEST_F(OneRowModelApi, RandomRowsThroughTheSolve) {
    std::mt19937 gen(2027);
    for (int trial = 0; trial < 20; trial++) {
        const int n = 2 + int(gen() % 4);
        Model m;
        m.sense = trial % 3 == 0 ? "=" : "<";
        for (int j = 0; j < n; j++) {
            const double lb = double(gen() % 2);
            m.lb.push_back(lb);
            m.ub.push_back(lb + double(gen() % 4) + 1.0);
            m.obj.push_back(double(int(gen() % 11) - 6));
            m.types += 'I';
            double a = double(int(gen() % 13) - 4);
            if (a == 0.0) a = 3.0;
            m.entries.push_back({0, j, a});
        }
        // Values from -5 to 24 are drawn without regard to the activity range, so here '<' rows
        // can be infeasible as well.
        m.rhs = {double(int(gen() % 30) - 5)};
        bool feasible = false;
        const double best = enumerate(m, &feasible);
        for (const int presolve : {1, 2}) {
            SCOPED_TRACE("trial " + std::to_string(trial) + " presolve " +
                         std::to_string(presolve));
            // Each presolve level gets its own copies, so both start from the same data as the
            // enumeration.
            std::vector<double> obj = m.obj, lb = m.lb, ub = m.ub;
            std::vector<char> vtype(m.types.begin(), m.types.end());
            KSMmodel *k = nullptr;
            ASSERT_EQ(KSMnewmodel(env, &k, "row", n, obj.data(), lb.data(), ub.data(),
                                  vtype.data(), nullptr),
                      0);
            std::vector<int> ind;
            std::vector<double> val;
            for (const Entry &e : m.entries) {
                ind.push_back(e.col);
                val.push_back(e.value);
            }
            ASSERT_EQ(KSMaddconstr(k, n, ind.data(), val.data(), m.sense[0], m.rhs[0], nullptr), 0);
            // Set on the environment obtained from the model, so the level belongs to this solve.
            ASSERT_EQ(KSMsetintparam(KSMgetenv(k), "Presolve", presolve), 0);
            ASSERT_EQ(KSMoptimize(k), 0);
            int st = 0;
            ASSERT_EQ(KSMgetintattr(k, "Status", &st), 0);
            if (!feasible) {
                EXPECT_TRUE(st == KSM_INFEASIBLE || st == KSM_INF_OR_UNBD) << st;
            } else {
                ASSERT_EQ(st, KSM_OPTIMAL);
                double v = 0.0;
                ASSERT_EQ(KSMgetdblattr(k, "ObjVal", &v), 0);
                // The tolerance grows with the size of the optimum and is never below 1e-6.
                EXPECT_NEAR(v, best, 1e-6 * std::max(1.0, std::fabs(best)));
                std::vector<double> x(size_t(n), 0.0);
                ASSERT_EQ(KSMgetdblattrarray(k, "X", 0, n, x.data()), 0);
                double act = 0.0;
                for (int j = 0; j < n; j++) {
                    EXPECT_GE(x[size_t(j)], m.lb[size_t(j)] - 1e-6);
                    EXPECT_LE(x[size_t(j)], m.ub[size_t(j)] + 1e-6);
                    EXPECT_NEAR(x[size_t(j)], std::round(x[size_t(j)]), 1e-6);
                    // Entry j belongs to column j because the entries were added in column order.
                    act += m.entries[size_t(j)].value * x[size_t(j)];
                }
                if (m.sense[0] == '=') EXPECT_NEAR(act, m.rhs[0], 1e-6);
                else EXPECT_LE(act, m.rhs[0] + 1e-6);
            }
            KSMfreemodel(k);
        }
    }
}

}  // namespace
