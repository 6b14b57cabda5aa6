// The clique presolve of rows on small working models: redundant rows,
// bounds and coefficients under the cliques of other rows, infeasible
// rows, the guard for cliques over continuous columns, the rounding of
// integer bounds, and every point of random binary models kept feasible
// or infeasible as it was, among binaries and small integers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "presolve/cliques/clique_rows.h"
#include "presolve/kernel/linked_purge.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve_test_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

using presolve_test::BudgetEnv;

struct Row {
    std::vector<std::pair<int32_t, double>> terms;
    char sense;  // '<' or '='
    double rhs;
};

struct SmallMip {
    std::string types;           // one letter per column
    std::vector<double> lb, ub;  // empty: [0, 1] for every column
    std::vector<Row> rows;
};

void set_tolerances(Env *env) {
    env->pv.FeasibilityTol = 1e-6;
    env->pv.IntFeasTol = 1e-5;
    env->pv.KEST_PAR_ZERO = 1e-10;
}

// The small model in linked form with its activity data, every row and
// column pending.
PresolveModel *load(Env *env, const SmallMip &s) {
    const int32_t n = int32_t(s.types.size());
    PresolveModel *pm = presolve_test::make_model(env, int32_t(s.rows.size()), n);
    if (pm == nullptr) return nullptr;
    pm->load.mip_presolve = 1;
    EXPECT_EQ(0, env_array_resize(env, pm->col_type, pm->col_capacity));
    for (int32_t j = 0; j < n; j++) {
        pm->col_type[j] = s.types[size_t(j)];
        pm->col_lb[j] = s.lb.empty() ? 0.0 : s.lb[size_t(j)];
        pm->col_ub[j] = s.ub.empty() ? 1.0 : s.ub[size_t(j)];
        if (pm->col_type[j] == 'B') pm->load.num_binary++;
    }
    for (size_t r = 0; r < s.rows.size(); r++) {
        pm->row_sense[r] = s.rows[r].sense;
        pm->row_rhs[r] = s.rows[r].rhs;
        for (auto [j, v] : s.rows[r].terms)
            EXPECT_EQ(0, presolve_insert_nonzero(env, pm, int32_t(r), j, v, nullptr));
    }
    presolve_compute_row_activity(pm, env, 0, nullptr);
    return pm;
}

// The live coefficient of column j in row r (0 when absent).
double coef(const PresolveModel *pm, int32_t r, int32_t j) {
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
        if (e->column == j) return e->value;
    return 0.0;
}

struct Ran {
    int rc;
    PresolveModel *pm;
};

Ran run(Env *env, const SmallMip &s) {
    PresolveModel *pm = load(env, s);
    EXPECT_NE(nullptr, pm);
    if (pm == nullptr) return {-1, nullptr};
    return {presolve_clique_rows(pm, env, nullptr), pm};
}

// Rows 0: x1 + x2 <= 1 gives the clique every case uses.
Row clique_x0_x1() { return {{{0, 1}, {1, 1}}, '<', 1}; }

TEST(CliqueRows, ARowImpliedByACliqueOfAnotherRowIsRemoved) {
    BudgetEnv env;
    set_tolerances(env.get());
    Ran r = run(env.get(), {"BB", {}, {}, {clique_x0_x1(), {{{0, 1}, {1, 1}}, '<', 1.5}}});
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(-2, r.pm->row_len[1]);
    EXPECT_EQ(2, r.pm->row_len[0]);
    EXPECT_EQ(1, r.pm->col_len[0]);
    EXPECT_EQ(1, r.pm->col_len[1]);
    presolve_purge_deleted_nonzeros(r.pm, 1);
    presolve_test::expect_linked_form_consistent(r.pm);
    presolve_model_free(env.get(), &r.pm);
}

TEST(CliqueRows, ARowThatGaveACliqueStays) {
    // x0 + x1 + x2 <= 1 covers row 1 wholly, so that its maximum meets
    // its right-hand side; but {x0, x1} was taken from row 1 itself.
    BudgetEnv env;
    set_tolerances(env.get());
    Ran r = run(env.get(), {"BBB",
                            {},
                            {},
                            {{{{0, 1}, {1, 1}, {2, 1}}, '<', 1},
                             {{{0, 2}, {1, 2}, {2, 0.5}}, '<', 2}}});
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(3, r.pm->row_len[1]);
    presolve_model_free(env.get(), &r.pm);
}

// Column bounds after the pass, as a table: the model, the column, and
// its expected bounds.
struct BoundCase {
    const char *name;
    SmallMip model;
    int32_t column;
    double lb, ub;
};

TEST(CliqueRows, BoundsUnderTheCover) {
    const BoundCase cases[] = {
        // L = -3 + 1 = -2 under the clique (-5 without it): y <= 2.
        {"uncovered upper bound",
         {"BBC", {0, 0, 0}, {1, 1, 10}, {clique_x0_x1(), {{{0, -3}, {1, -3}, {2, 1}}, '<', -1}}},
         2, 0, 2},
        // x0 = 1 would leave x1 at 0 and the row at -1 + y > -2.5.
        {"member that cannot move",
         {"BBC", {0, 0, 0}, {1, 1, 1}, {clique_x0_x1(), {{{0, -1}, {1, -3}, {2, 1}}, '<', -2.5}}},
         0, 0, 0},
        {"uncovered bound beside it",
         {"BBC", {0, 0, 0}, {1, 1, 1}, {clique_x0_x1(), {{{0, -1}, {1, -3}, {2, 1}}, '<', -2.5}}},
         2, 0, 0.5},
        // z >= 1 forces x to 0 ({z, x} from z + 4x <= 4), so 2z <= 1.
        {"integer member rounded down",
         {"IBC", {0, 0, 0}, {5, 1, 1}, {{{{0, 1}, {1, 4}}, '<', 4}, {{{0, 2}, {1, -3}, {2, 1}}, '<', 1}}},
         0, 0, 0},
        // A candidate of 2.9999995 is an integer bound of 3, either side.
        {"integer upper bound rounded",
         {"BBI", {0, 0, 0}, {1, 1, 10}, {clique_x0_x1(), {{{0, -3}, {1, -3}, {2, 1}}, '<', -5e-7}}},
         2, 0, 3},
        {"integer lower bound rounded",
         {"BBI", {0, 0, 0}, {1, 1, 10}, {clique_x0_x1(), {{{0, -3}, {1, -3}, {2, -1}}, '<', -5.9999995}}},
         2, 3, 10},
        // An equality's maximum phase: x0 + x1 + y = 1.5 with at most one of
        // x0, x1 at 1 needs y >= 0.5.
        {"equality lower bound",
         {"BBC", {0, 0, 0}, {1, 1, 1}, {clique_x0_x1(), {{{0, 1}, {1, 1}, {2, 1}}, '=', 1.5}}},
         2, 0.5, 1},
    };
    for (const BoundCase &c : cases) {
        SCOPED_TRACE(c.name);
        BudgetEnv env;
        set_tolerances(env.get());
        Ran r = run(env.get(), c.model);
        ASSERT_EQ(0, r.rc);
        EXPECT_NEAR(c.lb, r.pm->col_lb[c.column], 1e-9);
        EXPECT_NEAR(c.ub, r.pm->col_ub[c.column], 1e-9);
        EXPECT_GT(r.pm->counts.bound_changes, 0);
        presolve_purge_deleted_nonzeros(r.pm, 1);
        presolve_test::expect_linked_form_consistent(r.pm);
        presolve_model_free(env.get(), &r.pm);
    }
}

TEST(CliqueRows, ContinuousCliqueMembersKeepTheirBounds) {
    // y0 + y1 <= 1 over continuous columns lets both move part way:
    // y0 = 0.1, y1 = 0.9 and w = 0.2 satisfy -y0 - 3 y1 + w <= -2.5, so
    // y0 must not be held at 0; w <= 0.5 still holds.
    BudgetEnv env;
    set_tolerances(env.get());
    Ran r = run(env.get(), {"CCC", {0, 0, 0}, {1, 1, 1},
                            {clique_x0_x1(), {{{0, -1}, {1, -3}, {2, 1}}, '<', -2.5}}});
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(1.0, r.pm->col_ub[0]);
    EXPECT_EQ(1.0, r.pm->col_ub[1]);
    EXPECT_NEAR(0.5, r.pm->col_ub[2], 1e-9);
    presolve_model_free(env.get(), &r.pm);
}

TEST(CliqueRows, CoefficientsShrinkToTheRoomTheCliqueLeaves) {
    // x0 + x1 + 5y <= 5 with {x0, x1}: U = 1, so y's coefficient and the
    // right-hand side become 1.
    {
        BudgetEnv env;
        set_tolerances(env.get());
        Ran r = run(env.get(), {"BBB", {}, {}, {clique_x0_x1(), {{{0, 1}, {1, 1}, {2, 5}}, '<', 5}}});
        ASSERT_EQ(0, r.rc);
        EXPECT_DOUBLE_EQ(1.0, coef(r.pm, 1, 2));
        EXPECT_DOUBLE_EQ(1.0, coef(r.pm, 1, 0));
        EXPECT_DOUBLE_EQ(1.0, r.pm->row_rhs[1]);
        EXPECT_EQ(1, r.pm->counts.coef_changes);
        EXPECT_EQ(0, r.pm->counts.bound_changes);
        presolve_model_free(env.get(), &r.pm);
    }
    // x0 + 2 x1 + 2y <= 3: the clique's slack of 1 comes off its members
    // and the right-hand side; x0's coefficient reaches 0 and the entry
    // goes: x1 + y <= 1.
    {
        BudgetEnv env;
        set_tolerances(env.get());
        Ran r = run(env.get(), {"BBB", {}, {}, {clique_x0_x1(), {{{0, 1}, {1, 2}, {2, 2}}, '<', 3}}});
        ASSERT_EQ(0, r.rc);
        EXPECT_EQ(2, r.pm->row_len[1]);
        EXPECT_EQ(1, r.pm->col_len[0]);
        EXPECT_DOUBLE_EQ(0.0, coef(r.pm, 1, 0));
        EXPECT_DOUBLE_EQ(1.0, coef(r.pm, 1, 1));
        EXPECT_DOUBLE_EQ(1.0, coef(r.pm, 1, 2));
        EXPECT_DOUBLE_EQ(1.0, r.pm->row_rhs[1]);
        presolve_purge_deleted_nonzeros(r.pm, 1);
        presolve_test::expect_linked_form_consistent(r.pm);
        presolve_model_free(env.get(), &r.pm);
    }
}

TEST(CliqueRows, InfeasibleRowsAndColumns) {
    struct Case {
        const char *name;
        SmallMip model;
        int32_t row, col;  // the expected witness, -1 for none
    } cases[] = {
        // At most one of x0, x1, x2 at 1 and y <= 1: at most 2 < 2.5.
        {"equality out of reach",
         {"BBBC",
          {},
          {},
          {{{{0, 1}, {1, 1}, {2, 1}}, '<', 1}, {{{0, 1}, {1, 1}, {2, 1}, {3, 1}}, '=', 2.5}}},
         1, -1},
        // -x0 - x1 + 0.4 y <= -1.5: at least 1.5 from two columns of a clique.
        {"minimum above the right-hand side",
         {"BBC", {}, {}, {clique_x0_x1(), {{{0, -1}, {1, -1}, {2, 0.4}}, '<', -1.5}}},
         1, -1},
        {"crossed bounds",
         {"BBC", {0, 0, 2}, {1, 1, 1}, {clique_x0_x1(), {{{0, 1}, {1, 1}, {2, 1}}, '<', 3}}},
         -1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BudgetEnv env;
        set_tolerances(env.get());
        Ran r = run(env.get(), c.model);
        EXPECT_EQ(3, r.rc);
        if (c.row >= 0) {
            EXPECT_EQ(c.row, r.pm->infeas.row);
        }
        if (c.col >= 0) {
            EXPECT_EQ(c.col, r.pm->infeas.col);
        }
        presolve_model_free(env.get(), &r.pm);
    }
}

TEST(CliqueRows, AReachedTimerEndsThePassBeforeTheFirstRow) {
    BudgetEnv env;
    set_tolerances(env.get());
    PresolveModel *pm =
        load(env.get(), {"BB", {}, {}, {clique_x0_x1(), {{{0, 1}, {1, 1}}, '<', 1.5}}});
    ASSERT_NE(nullptr, pm);
    Timer timer;
    timer_init(&timer, 0);
    timer_set_limit(&timer, -1.0);
    EXPECT_EQ(0, presolve_clique_rows(pm, env.get(), &timer));
    EXPECT_EQ(2, pm->row_len[1]);
    // With room left the same row goes.
    timer_set_limit(&timer, 0.0);
    EXPECT_EQ(0, presolve_clique_rows(pm, env.get(), &timer));
    EXPECT_EQ(-2, pm->row_len[1]);
    presolve_model_free(env.get(), &pm);
}

TEST(CliqueRows, NothingToDoWithoutCliquesOrPendingRows) {
    BudgetEnv env;
    set_tolerances(env.get());
    // 2x0 + 2x1 <= 3 has no clique.
    Ran r = run(env.get(), {"BB", {}, {}, {{{{0, 2}, {1, 2}}, '<', 3}}});
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(2, r.pm->row_len[0]);
    EXPECT_EQ(0, r.pm->counts.coef_changes);
    presolve_model_free(env.get(), &r.pm);
    EXPECT_EQ(ERR_NULL_ARGUMENT, presolve_clique_rows(nullptr, env.get(), nullptr));
}

// ---- every point of random small integer models ------------------------------

// The points of the box of the original bounds, column j taking values
// 0 .. ub[j], as a mixed-radix counter.
struct BoxPoints {
    std::vector<int> ub;
    std::vector<int> x;
    bool next() {
        for (size_t j = 0; j < x.size(); j++) {
            if (x[j] < ub[j]) {
                x[j]++;
                return true;
            }
            x[j] = 0;
        }
        return false;
    }
};

// Whether the point satisfies the working model's bounds and live rows.
bool feasible(const PresolveModel *pm, const std::vector<int> &x) {
    for (size_t j = 0; j < x.size(); j++)
        if (x[j] < pm->col_lb[j] - 1e-9 || x[j] > pm->col_ub[j] + 1e-9) return false;
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (pm->row_len[r] < 0) continue;
        double act = 0.0;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0) act += e->value * double(x[size_t(e->column)]);
        const double rhs = pm->row_rhs[r];
        if (act > rhs + 1e-7) return false;
        if (pm->row_sense[r] == '=' && act < rhs - 1e-7) return false;
    }
    return true;
}

TEST(CliqueRows, RandomSmallModelsKeepTheirFeasiblePoints) {
    // Binaries only, and binaries among integers of range 2 (cliques
    // that hold only for whole moves, and pair cliques derived through
    // the integers' rows).
    for (const std::string &types : {std::string("BBBBBBB"), std::string("BBIBIBI")}) {
        SCOPED_TRACE(types);
        std::mt19937 rng(20261220);
        const int32_t n = int32_t(types.size());
        int changed = 0, infeasible = 0;
        for (int trial = 0; trial < 400; trial++) {
            SmallMip s{types, {}, {}, {}};
            s.lb.assign(size_t(n), 0.0);
            for (char t : types) s.ub.push_back(t == 'I' ? 2.0 : 1.0);
            std::uniform_int_distribution<int> nrows(2, 6), len(2, 5), col(0, n - 1), val(-4, 4);
            const int m = nrows(rng);
            for (int r = 0; r < m; r++) {
                Row row{{}, rng() % 6 == 0 ? '=' : '<', 0.0};
                std::vector<bool> used(size_t(n), false);
                double pos = 0.0, neg = 0.0;
                const int k = len(rng);
                for (int t = 0; t < k; t++) {
                    const int32_t j = col(rng);
                    if (used[size_t(j)]) continue;
                    used[size_t(j)] = true;
                    // Clique rows now and then, so that covers exist.
                    const double a = r % 2 == 0 ? 1.0 : double(val(rng));
                    if (a == 0.0) continue;
                    row.terms.push_back({j, a});
                    if (a > 0) pos += a * s.ub[size_t(j)];
                    if (a < 0) neg += a * s.ub[size_t(j)];
                }
                if (row.terms.size() < 2) continue;
                // Right-hand sides between the smallest and the largest
                // activity, so that some models are infeasible.
                row.rhs = r % 2 == 0 ? 1.0
                                     : std::floor(neg + (pos - neg) * double(rng() % 100) / 100.0);
                s.rows.push_back(row);
            }
            if (s.rows.empty()) continue;
            SCOPED_TRACE(testing::Message() << "trial " << trial);
            BudgetEnv env;
            set_tolerances(env.get());
            PresolveModel *pm = load(env.get(), s);
            ASSERT_NE(nullptr, pm);
            BoxPoints box{std::vector<int>(s.ub.begin(), s.ub.end()), std::vector<int>(size_t(n), 0)};
            std::vector<bool> before;
            bool any = false;
            do {
                before.push_back(feasible(pm, box.x));
                any = any || before.back();
            } while (box.next());
            const int rc = presolve_clique_rows(pm, env.get(), nullptr);
            if (rc == 3) {
                EXPECT_FALSE(any) << "a feasible model was found infeasible";
                infeasible++;
            } else {
                ASSERT_EQ(0, rc);
                if (pm->counts.coef_changes + pm->counts.bound_changes + pm->counts.rows_removed > 0) changed++;
                size_t p = 0;
                do {
                    ASSERT_EQ(before[p], feasible(pm, box.x)) << "point " << p;
                    p++;
                } while (box.next());
                presolve_purge_deleted_nonzeros(pm, 1);
                presolve_test::expect_linked_form_consistent(pm);
            }
            presolve_model_free(env.get(), &pm);
        }
        // The models reach changes and infeasibility proofs.
        EXPECT_GT(changed, 20);
        EXPECT_GT(infeasible, 0);
    }
}

// ---- allocation failures -------------------------------------------------------

TEST(CliqueRowsAllocation, EveryFailedAllocationReturnsOutOfMemory) {
    // Removal, bounds and coefficient changes in one model.
    const SmallMip s{"BBBCB",
                     {0, 0, 0, 0, 0},
                     {1, 1, 1, 10, 1},
                     {{{{0, 1}, {1, 1}, {2, 1}}, '<', 1},
                      {{{0, 1}, {1, 1}}, '<', 1.5},
                      {{{0, -3}, {1, -3}, {3, 1}}, '<', -1},
                      {{{0, 1}, {2, 1}, {4, 5}}, '<', 5}}};
    bool finished = false;
    for (long budget = 0; budget < 200 && !finished; budget++) {
        SCOPED_TRACE(testing::Message() << "budget " << budget);
        BudgetEnv env;
        set_tolerances(env.get());
        PresolveModel *pm = load(env.get(), s);
        ASSERT_NE(nullptr, pm);
        env.fail_after(budget);
        const int rc = presolve_clique_rows(pm, env.get(), nullptr);
        env.never_fail();
        if (rc == 0) {
            finished = true;
            EXPECT_EQ(-2, pm->row_len[1]);
            EXPECT_NEAR(2.0, pm->col_ub[3], 1e-9);
            EXPECT_DOUBLE_EQ(1.0, coef(pm, 3, 4));
        } else {
            EXPECT_EQ(ERR_OUT_OF_MEMORY, rc);
        }
        presolve_purge_deleted_nonzeros(pm, 1);
        presolve_test::expect_linked_form_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
    EXPECT_TRUE(finished);
}

}  // namespace
