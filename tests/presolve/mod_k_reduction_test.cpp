// Congruences of integer equality rows modulo 2, 3 and 5: what the pass
// makes of a system (infeasibility, fixings, tied pairs, residue classes)
// on the working model, and whole presolves through the API that keep the
// optimum an enumeration finds, with the point postsolve gives back
// feasible in the original model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "presolve/mip/mod_k_reduction.h"
#include "presolve/postsolve/reduction_records.h"
#include "small_mip_model.h"
#include "test_env.h"

namespace {

using small_mip::Entry;
using small_mip::Model;

// The search looks at the record type alone and not at the column it concerns, so a hit says that
// some column was reduced this way. An empty list gives false.
bool has_record(const PresolveModel *pm, int32_t type) {
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next)
        if (r->type == type) return true;
    return false;
}

// The value a column is held at: its bounds meet.
bool fixed_at(const PresolveModel *pm, int32_t j, double v) {
    // Exact comparison is enough here, because the values expected are small integers that a
    // double holds without rounding.
    return pm->col_lb[j] == v && pm->col_ub[j] == v;
}

TEST(ModKReduction, WhatASystemBecomes) {
    struct Case {
        const char *what;
        // The initialiser gives lower bounds, upper bounds, costs, column types, row senses,
        // right-hand sides and then entries as {row, column, coefficient}. The first six have one
        // item per column or per row, so a column added to a case must be added to four of them.
        Model model;
        int32_t k;
        // The pass is then expected to return 3 and to name a row or a column as the witness.
        bool infeasible;
        bool tied;     // a column replaced by +-(another) + offset
        bool residue;  // a column rewritten as k z + d
        // An empty list asserts nothing by itself. Together with three false flags it selects the
        // stricter check below, that the model was left as it was.
        std::vector<std::pair<int32_t, double>> fixed;  // columns held at a value
    };
    // The expected outcomes follow from listing the corners. For x + 2y + 3w = 7 modulo 3 the w
    // term vanishes and x + 2y == 1 remains: (2, 2) gives 6 == 0, (2, 3) gives 8 == 2, (3, 3)
    // gives 9 == 0, and (3, 2) gives 7 == 1, so both columns are fixed. Where two corners survive,
    // as (0, 0) and (1, 1) do for x + 2y == 0, the columns are tied instead.
    const Case cases[] = {
        {"x + y = 1 over binaries ties y to 1 - x (mod 2)",
         {{0, 0}, {1, 1}, {1, 2}, "BB", "=", {1}, {{0, 0, 1}, {0, 1, 1}}}, 2, false, true,
         false, {}},
        {"x + y = 2 over binaries ties y to x (mod 2)",
         {{0, 0}, {1, 1}, {1, 2}, "BB", "=", {2}, {{0, 0, 1}, {0, 1, 1}}}, 2, false, true,
         false, {}},
        {"2x + 2y = 3 keeps no residue: the row is not read",
         {{0, 0}, {5, 5}, {1, 1}, "II", "=", {3}, {{0, 0, 2}, {0, 1, 2}}}, 2, false, false,
         false, {}},
        {"a continuous column leaves the row out",
         {{0, 0}, {1, 1}, {1, 1}, "BC", "=", {1}, {{0, 0, 1}, {0, 1, 1}}}, 2, false, false,
         false, {}},
        {"a fractional coefficient leaves the row out",
         {{0, 0}, {1, 1}, {1, 1}, "BB", "=", {1}, {{0, 0, 1}, {0, 1, 1.5}}}, 2, false, false,
         false, {}},
        {"x + y = 1, y + z = 1, x + z = 1 sum to 0 == 1 (mod 2)",
         {{0, 0, 0}, {1, 1, 1}, {1, 1, 1}, "BBB", "===", {1, 1, 1},
          {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 2, 1}, {2, 0, 1}, {2, 2, 1}}},
         2, true, false, false, {}},
        {"x + y = 2 (mod 3) over binaries: only (1, 1)",
         {{0, 0}, {1, 1}, {1, 1}, "BB", "=", {2}, {{0, 0, 1}, {0, 1, 1}}}, 3, false, false,
         false, {{0, 1.0}, {1, 1.0}}},
        {"x + 2y = 3 (mod 3) over binaries ties y to x",
         {{0, 0}, {1, 1}, {1, 1}, "BB", "=", {3}, {{0, 0, 1}, {0, 1, 2}}}, 3, false, true,
         false, {}},
        {"x + 2y + 3w = 7 over x, y in [2, 3]: only (3, 2) (mod 3)",
         {{2, 2, 0}, {3, 3, 9}, {1, 1, 0}, "III", "=", {7}, {{0, 0, 1}, {0, 1, 2}, {0, 2, 3}}},
         3, false, false, false, {{0, 3.0}, {1, 2.0}}},
        {"a fixed column moves into the right-hand side: x + y + z = 2, z = 1 (mod 3)",
         {{0, 0, 1}, {1, 1, 1}, {1, 1, 0}, "BBI", "=", {2}, {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}}},
         3, false, true, false, {}},
        {"two columns of wider range are left alone (mod 3)",
         {{0, 0}, {9, 9}, {1, 1}, "II", "=", {3}, {{0, 0, 2}, {0, 1, 4}}}, 3, false, false,
         false, {}},
        {"5z + 2x = 7 puts x in the class 1 (mod 5)",
         {{0, 0}, {10, 20}, {0, 1}, "II", "=", {7}, {{0, 0, 5}, {0, 1, 2}}}, 5, false, false,
         true, {}},
        {"5z + 2x = 8 over binary x: no corner works (mod 5)",
         {{0, 0}, {10, 1}, {0, 1}, "IB", "=", {8}, {{0, 0, 5}, {0, 1, 2}}}, 5, true, false,
         true, {}},
        {"elimination: x + y + z = 2 and y + z + 2w = 2 tie y, z and leave x == 0 (mod 2)",
         {{0, 0, 0, 0}, {1, 1, 1, 1}, {-1, 1, 1, 0}, "BBBI", "==", {2, 2},
          {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 1, 1}, {1, 2, 1}, {1, 3, 2}}},
         2, false, true, true, {{0, 0.0}}},
        {"elimination modulo 5: x + y + 5w = 6 and x + 2y = 2 leave one column in a class",
         {{0, 0, 0}, {20, 20, 4}, {1, 1, 0}, "III", "==", {6, 2},
          {{0, 0, 1}, {0, 1, 1}, {0, 2, 5}, {1, 0, 1}, {1, 1, 2}}},
         5, false, false, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The environment is declared inside the loop, so no case sees state from the one before,
        // and it outlives the model that is freed at the end of the body.
        presolve_test::BudgetEnv env;
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        const int rc = presolve_mod_k_reduction(env.get(), pm, 1, c.k, nullptr);
        // Finding nothing to do is not an error: the cases whose row is left out expect 0, just as
        // those with a reduction do.
        EXPECT_EQ(rc, c.infeasible ? 3 : 0);
        if (c.infeasible) {
            EXPECT_TRUE(pm->infeas.row >= 0 || pm->infeas.col >= 0);
        }
        // Both record checks also run after an infeasible result. In 5z + 2x = 8 the congruence 2x
        // == 3 (mod 5) puts x in the class 4, so an affine record is expected even though no value
        // of a binary x belongs to that class.
        EXPECT_EQ(has_record(pm, REDREC_SUBST_COL), c.tied);
        EXPECT_EQ(has_record(pm, REDREC_COL_AFFINE), c.residue);
        for (const auto &[j, v] : c.fixed) {
            EXPECT_TRUE(fixed_at(pm, j, v)) << "column " << j;
        }
        // With no outcome expected, the pass must not have touched the columns: the bounds equal
        // those of the case exactly, and a positive length shows that the column still has entries
        // in the rows. A removed column has a negative length.
        if (!c.infeasible && !c.tied && !c.residue && c.fixed.empty())
            for (int32_t j = 0; j < pm->num_cols; j++) {
                EXPECT_EQ(pm->col_lb[j], c.model.lb[size_t(j)]);
                EXPECT_EQ(pm->col_ub[j], c.model.ub[size_t(j)]);
                EXPECT_GT(pm->col_len[j], 0);
            }
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// A column with a flag word (here an SOS member) is never the one replaced
// in a tie, but may stay as the one kept; two flagged columns stay apart.
TEST(ModKReduction, FlaggedColumnsAreNotReplaced) {
    // Without flags this row ties the two columns, as in the first case of the table above, so the
    // flag words alone decide what happens here.
    const Model m = {{0, 0}, {1, 1}, {1, 2}, "BB", "=", {1}, {{0, 0, 1}, {0, 1, 1}}};
    // Column 0 is flagged in both rounds and column 1 only in the second. The first round
    // therefore leaves column 1 as the one that can be replaced, and the second leaves none.
    for (const uint32_t flags_v : {0u, 1u}) {
        SCOPED_TRACE(flags_v);
        presolve_test::BudgetEnv env;
        PresolveModel *pm = small_mip::build(env.get(), m);
        ASSERT_NE(pm, nullptr);
        // The flags are written into the working model after it is built and before the pass runs,
        // since the pass has to see them when it chooses which column to replace.
        pm->col_flags[0] = COLFLAG_SOS1;
        pm->col_flags[1] = flags_v;
        ASSERT_EQ(presolve_mod_k_reduction(env.get(), pm, 1, 2, nullptr), 0);
        EXPECT_GE(pm->col_len[0], 0) << "the flagged column stays";
        // A negative length marks a removed column, so this one line covers both rounds: gone when
        // it carries no flag, still present when it does.
        EXPECT_EQ(pm->col_len[1] < 0, flags_v == 0);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(ModKReduction, AllocationFailuresAreReported) {
    // This is the elimination system from the table above. One call on it yields a tie, a fixing
    // and a residue class, so the sweep meets the allocations of several kinds of reduction.
    const Model m = {{0, 0, 0, 0}, {1, 1, 1, 1}, {-1, 1, 1, 0}, "BBBI", "==", {2, 2},
                     {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 1, 1}, {1, 2, 1}, {1, 3, 2}}};
    small_mip::allocation_sweep(m, [](Env *env, PresolveModel *pm) {
        return presolve_mod_k_reduction(env, pm, 1, 2, nullptr);
    });
}

// ---- Whole presolves through the API ----

struct IntModel {
    // The model is kept apart from the solver's own structures, so that the enumeration and the
    // final feasibility check do not depend on anything presolve may have changed.
    std::vector<double> lb, ub, obj;
    std::vector<char> vtype;
    // Each row is a list of (column, coefficient) pairs, with its sense and right-hand side at the
    // same index in the two vectors below.
    std::vector<std::vector<std::pair<int, double>>> rows;
    std::vector<char> sense;
    std::vector<double> rhs;
};

// Integrality is required of each column whatever its vtype says, and '<' means less than or
// equal. Any other sense than '=' and '<' would pass unchecked, so a new sense needs a branch
// here.
bool satisfies(const IntModel &m, const std::vector<double> &x, double tol) {
    for (size_t j = 0; j < x.size(); j++) {
        if (x[j] < m.lb[j] - tol || x[j] > m.ub[j] + tol) return false;
        if (std::fabs(x[j] - std::round(x[j])) > tol) return false;
    }
    for (size_t r = 0; r < m.rows.size(); r++) {
        double a = 0.0;
        for (const auto &[j, v] : m.rows[r]) a += v * x[size_t(j)];
        if (m.sense[r] == '=' && std::fabs(a - m.rhs[r]) > tol) return false;
        if (m.sense[r] == '<' && a > m.rhs[r] + tol) return false;
    }
    return true;
}

// The minimum over the integer points of the box; false when there is none.
bool enumerate(const IntModel &m, double *best) {
    const size_t n = m.lb.size();
    // The walk starts at the lower corner and moves in steps of one, so the bounds must be finite
    // and integral.
    std::vector<double> x(m.lb);
    bool found = false;
    for (;;) {
        if (satisfies(m, x, 1e-9)) {
            double v = 0.0;
            for (size_t j = 0; j < n; j++) v += m.obj[j] * x[j];
            // The output is written only once a point has been found; for a model without one the
            // caller's value stays as it was.
            if (!found || v < *best) *best = v;
            found = true;
        }
        // The vector counts like an odometer: columns at their upper bound go back to the lower
        // one and carry into the next. With upper bounds (1, 3) the order is (0, 0), (1, 0), (0,
        // 1), (1, 1) and so on. Eight columns on [0, 3] give 4^8 = 65536 points at most.
        size_t k = 0;
        while (k < n && x[k] >= m.ub[k]) {
            x[k] = m.lb[k];
            k++;
        }
        // A carry out of the last column means that the whole box has been visited.
        if (k == n) break;
        x[k] += 1.0;
    }
    return found;
}

// Equality rows whose coefficients are mostly multiples of the modulus,
// so that each leaves a congruence over a few columns, plus one knapsack.
IntModel generated(uint32_t seed, int modulus) {
    // The model depends on the order of the draws, so adding, removing or moving a call of coin
    // changes what follows it for a given seed.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> coin(0, 99);
    IntModel m;
    const int n = 8;
    for (int j = 0; j < n; j++) {
        const bool binary = coin(rng) < 50;
        m.lb.push_back(0);
        m.ub.push_back(binary ? 1 : 3);
        m.vtype.push_back(binary ? 'B' : 'I');
        // The remainder lies in 0 to 10, which gives integer costs from -5 to 5. Both signs occur,
        // so the optimum is not simply the smallest feasible point.
        m.obj.push_back(double(coin(rng) % 11) - 5.0);
    }
    std::vector<int> point;  // the rows hold here unless shifted
    for (int j = 0; j < n; j++) point.push_back(coin(rng) % int(m.ub[size_t(j)] + 1));
    // A shifted row no longer holds at the chosen point, but another point may still satisfy the
    // system. Feasibility is therefore left to the enumeration and not read off this flag.
    const bool shifted = coin(rng) < 25;
    for (int r = 0; r < 4; r++) {
        std::vector<std::pair<int, double>> row;
        double at_point = 0.0;
        for (int j = 0; j < n; j++) {
            if (coin(rng) < 45) continue;
            // The unit lies in 1 to modulus - 1 and so is never a multiple of the modulus. For
            // modulus 2 it can only be 1, and the conditional keeps a modulus of 1 from dividing
            // by zero.
            const int unit = 1 + coin(rng) % (modulus - 1 > 0 ? modulus - 1 : 1);
            // With modulus 5 this gives 5 or 10 about three times in five, which vanish in the
            // congruence, and otherwise one of 1 to 4, which stay in it.
            const double a = coin(rng) < 60 ? double(modulus * (1 + coin(rng) % 2)) : double(unit);
            row.push_back({j, a});
            at_point += a * double(point[size_t(j)]);
        }
        // A row with fewer than two entries is dropped. If that is the first row, the shift goes
        // with it and the model stays feasible at the point.
        if (row.size() < 2) continue;
        m.rows.push_back(row);
        m.sense.push_back('=');
        // In some models the first row is shifted by one.
        m.rhs.push_back(at_point + (shifted && r == 0 ? 1.0 : 0.0));
    }
    std::vector<std::pair<int, double>> knap;
    double used = 0.0;
    for (int j = 0; j < n; j++) {
        knap.push_back({j, double(1 + coin(rng) % 4)});
        used += knap.back().second * point[size_t(j)];
    }
    m.rows.push_back(knap);
    m.sense.push_back('<');
    // The limit is never below the activity at the point, so the knapsack cannot by itself cut
    // that point off.
    m.rhs.push_back(std::max(12.0, used));
    return m;
}

// Errors stop the work at once: the first nonzero code ends the row loop, skips the update and is
// returned. The const_casts are there because the C interface takes pointers to non-const data.
int load(KSMenv *env, const IntModel &m, KSMmodel **out) {
    int rc = KSMnewmodel(env, out, "modk", int(m.lb.size()), const_cast<double *>(m.obj.data()),
                         const_cast<double *>(m.lb.data()), const_cast<double *>(m.ub.data()),
                         const_cast<char *>(m.vtype.data()), nullptr);
    for (size_t r = 0; r < m.rows.size() && rc == 0; r++) {
        std::vector<int> ind;
        std::vector<double> val;
        for (const auto &[j, v] : m.rows[r]) {
            ind.push_back(j);
            val.push_back(v);
        }
        rc = KSMaddconstr(*out, int(ind.size()), ind.data(), val.data(), m.sense[r], m.rhs[r],
                          nullptr);
    }
    if (rc == 0) rc = KSMupdatemodel(*out);
    return rc;
}

class ModKPresolveApi : public QuietEnvTest {};

// Every presolved model keeps the enumerated optimum (or the proof that
// there is none), and the search with presolve maps its point back into
// the original model.
TEST_F(ModKPresolveApi, PresolvedModelsKeepTheOptimum) {
    for (const int modulus : {2, 3, 5}) {
        for (uint32_t seed = 1; seed <= 12; seed++) {
            SCOPED_TRACE("modulus " + std::to_string(modulus) + " seed " + std::to_string(seed));
            // The factor 7919 is larger than any modulus used, so the 36 combinations of seed and
            // modulus start from 36 different generator seeds.
            const IntModel m = generated(seed * 7919u + uint32_t(modulus), modulus);
            double best = 0.0;
            const bool feasible = enumerate(m, &best);
            KSMmodel *mine = nullptr;
            ASSERT_EQ(load(env, m, &mine), 0) << KSMgeterrormsg(env);
            KSMmodel *presolved = nullptr;
            ASSERT_EQ(KSMpresolvemodel(mine, &presolved), 0) << KSMgeterrormsg(env);
            // A successful call may still hand back no model. Then only the full solve below is
            // checked.
            if (presolved != nullptr) {
                // With presolve off, the reduced model is solved as it stands, so a wrong optimum
                // points to the reduction and not to a second round of presolve.
                ASSERT_EQ(KSMsetintparam(KSMgetenv(presolved), "Presolve", 0), 0);
                ASSERT_EQ(KSMoptimize(presolved), 0);
                int st = 0;
                ASSERT_EQ(KSMgetintattr(presolved, "Status", &st), 0);
                if (feasible) {
                    ASSERT_EQ(st, KSM_OPTIMAL);
                    double v = 0.0;
                    ASSERT_EQ(KSMgetdblattr(presolved, "ObjVal", &v), 0);
                    // The tolerance is relative for large optima and absolute below one: an
                    // optimum of 20 allows 2e-5, an optimum of 0 allows 1e-6.
                    EXPECT_NEAR(v, best, 1e-6 * std::max(1.0, std::fabs(best)));
                } else {
                    EXPECT_TRUE(st == KSM_INFEASIBLE || st == KSM_INF_OR_UNBD) << st;
                }
                KSMfreemodel(presolved);
            }
            ASSERT_EQ(KSMoptimize(mine), 0);
            int st = 0;
            ASSERT_EQ(KSMgetintattr(mine, "Status", &st), 0);
            if (!feasible) {
                EXPECT_TRUE(st == KSM_INFEASIBLE || st == KSM_INF_OR_UNBD) << st;
            } else {
                ASSERT_EQ(st, KSM_OPTIMAL);
                double v = 0.0;
                ASSERT_EQ(KSMgetdblattr(mine, "ObjVal", &v), 0);
                EXPECT_NEAR(v, best, 1e-6 * std::max(1.0, std::fabs(best)));
                std::vector<double> x(m.lb.size());
                ASSERT_EQ(KSMgetdblattrarray(mine, "X", 0, int(x.size()), x.data()), 0);
                // The point is tested against the rows and bounds that were generated, not against
                // the solver's copy. An objective value that agrees would not show a column
                // restored wrongly. The tolerance is wider than the 1e-9 of the enumeration
                // because this point comes from floating-point work.
                EXPECT_TRUE(satisfies(m, x, 1e-6));
            }
            KSMfreemodel(mine);
        }
    }
}

// x + y = 1, y + z = 1, x + z = 1 over binaries has no point: presolve
// proves it, and so does the search without presolve.
TEST_F(ModKPresolveApi, OddTriangleOfEqualitiesIsInfeasible) {
    IntModel m;
    m.lb = {0, 0, 0};
    m.ub = {1, 1, 1};
    m.obj = {1, 1, 1};
    m.vtype = {'B', 'B', 'B'};
    // Adding the rows gives 2(x + y + z) = 3, which no integers satisfy, while x = y = z = 1/2
    // satisfies all three. The proof thus needs integrality and cannot come from the linear
    // relaxation.
    m.rows = {{{0, 1}, {1, 1}}, {{1, 1}, {2, 1}}, {{0, 1}, {2, 1}}};
    m.sense = {'=', '=', '='};
    m.rhs = {1, 1, 1};
    for (const int presolve : {-1, 0}) {
        SCOPED_TRACE(presolve);
        KSMmodel *mine = nullptr;
        ASSERT_EQ(load(env, m, &mine), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(mine), "Presolve", presolve), 0);
        ASSERT_EQ(KSMoptimize(mine), 0);
        int st = 0;
        ASSERT_EQ(KSMgetintattr(mine, "Status", &st), 0);
        // Unlike the generated models above, this one must be reported as plainly infeasible in
        // both runs; the status that leaves unboundedness open is not accepted.
        EXPECT_EQ(st, KSM_INFEASIBLE);
        KSMfreemodel(mine);
    }
}

}  // namespace
