// Strong branching through KSMstrongbranch and the kernel: the checks of
// the exported call (nothing written before they pass), the states of the
// relaxation it refuses, children of models without constraints, the
// child values against fresh solves of the same LPs with the bound
// changed, the model left as it was (bounds and optimal basis), the
// positions a stride skips, the probe of a continuous column, and the
// consequences a node's search adds to a branching bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "counted_env.h"
#include "hand_node.h"
#include "kestrum_c.h"
#include "mip/branching/branching.h"
#include "mip/branching/strong_branch_kernel.h"
#include "mip/cutpool/clique_table.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "netlib_data.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "simplex/node_resolve.h"
#include "simplex/precision_dispatch.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e100;
constexpr double UNTOUCHED = 12345.0;

// An LP of bounded columns: min obj x over rows (coefficients, sense,
// right-hand side).
struct SbLp {
    std::vector<double> obj, lb, ub;
    std::vector<std::vector<double>> rows;
    std::vector<char> sense;
    std::vector<double> rhs;
    int n() const { return static_cast<int>(obj.size()); }
};

// Loads lp into a new model of env with Presolve 0 and Method 1 (dual
// simplex), so that the solve leaves its simplex workspace.
int load(KSMenv *env, const SbLp &lp, KSMmodel **out) {
    int rc = KSMnewmodel(env, out, "sb", lp.n(), const_cast<double *>(lp.obj.data()),
                         const_cast<double *>(lp.lb.data()), const_cast<double *>(lp.ub.data()),
                         nullptr, nullptr);
    for (size_t i = 0; rc == 0 && i < lp.rows.size(); i++) {
        std::vector<int> ind;
        std::vector<double> val;
        for (int j = 0; j < lp.n(); j++)
            if (lp.rows[i][j] != 0.0) {
                ind.push_back(j);
                val.push_back(lp.rows[i][j]);
            }
        rc = KSMaddconstr(*out, static_cast<int>(ind.size()), ind.data(), val.data(), lp.sense[i],
                          lp.rhs[i], nullptr);
    }
    if (rc == 0) rc = KSMsetintparam(KSMgetenv(*out), "Presolve", 0);
    if (rc == 0) rc = KSMsetintparam(KSMgetenv(*out), "Method", 1);
    if (rc == 0) rc = KSMupdatemodel(*out);
    return rc;
}

// The outcome of a fresh solve of lp with some bounds changed: its
// objective, or INF when infeasible.
double fresh_value(KSMenv *env, const SbLp &lp, const std::vector<int> &cols,
                   const std::vector<const char *> &which, const std::vector<double> &values) {
    KSMmodel *m = nullptr;
    EXPECT_EQ(load(env, lp, &m), 0);
    for (size_t k = 0; k < cols.size(); k++)
        EXPECT_EQ(KSMsetdblattrelement(m, which[k], cols[k], values[k]), 0);
    EXPECT_EQ(KSMoptimize(m), 0);
    int status = 0;
    EXPECT_EQ(KSMgetintattr(m, "Status", &status), 0);
    double v = INF;
    if (status == KSM_OPTIMAL) {
        EXPECT_EQ(KSMgetdblattr(m, "ObjVal", &v), 0);
    } else {
        EXPECT_EQ(status, KSM_INFEASIBLE);
    }
    KSMfreemodel(m);
    return v;
}

// The two children of column j at parent value x: upper bound floor(x),
// lower bound floor(x) + 1 (as the kernel rounds, with IntFeasTol 1e-5).
double fresh_down(KSMenv *env, const SbLp &lp, int j, double x) {
    return fresh_value(env, lp, {j}, {"UB"}, {std::floor(x + 1e-5)});
}
double fresh_up(KSMenv *env, const SbLp &lp, int j, double x) {
    return fresh_value(env, lp, {j}, {"LB"}, {std::floor(x + 1e-5) + 1.0});
}

void expect_value(double got, double want, const std::string &what) {
    if (want >= INF) {
        EXPECT_GE(got, INF) << what;
    } else {
        EXPECT_NEAR(got, want, 1e-7 * (1.0 + std::fabs(want))) << what;
    }
}

// LP1: min x s.t. 2x >= 3, x in [0, 10].
SbLp lp1() {
    SbLp lp;
    lp.obj = {1.0};
    lp.lb = {0.0};
    lp.ub = {10.0};
    lp.rows = {{2.0}};
    lp.sense = {'>'};
    lp.rhs = {3.0};
    return lp;
}

class StrongBranchApiTest : public QuietEnvTest {
  protected:
    // Bounds and iterations of a re-optimize: the model is as before the call.
    void expect_model_unchanged(const SbLp &lp, double objective) {
        const int n = lp.n();
        std::vector<double> lb(n), ub(n);
        ASSERT_EQ(KSMgetdblattrarray(model, "LB", 0, n, lb.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(model, "UB", 0, n, ub.data()), 0);
        EXPECT_EQ(lb, lp.lb);
        EXPECT_EQ(ub, lp.ub);
        ASSERT_EQ(KSMoptimize(model), 0);
        EXPECT_EQ(status(), KSM_OPTIMAL);
        double iters = -1.0;
        ASSERT_EQ(KSMgetdblattr(model, "IterCount", &iters), 0);
        EXPECT_EQ(iters, 0.0);
        EXPECT_NEAR(objval(), objective, 1e-9 * (1.0 + std::fabs(objective)));
    }
};

TEST_F(StrongBranchApiTest, CallOutcomesOnTheOneColumnLp) {
    enum class Prep { Optimize, None, Maximize, Infeasible };
    struct Case {
        const char *name;
        Prep prep;
        int num;
        std::vector<int> candidates;
        bool null_status;
        int rc;
        int status;    // expected *status; 777: left as it was
        bool written;  // the arrays receive values
        const char *log_line;
    };
    const int kNotWritten = 777;
    const std::vector<Case> cases = {
        {"optimal", Prep::Optimize, 1, {0}, false, 0, 0, true, nullptr},
        {"never optimized", Prep::None, 1, {0}, false, 0, 1, false, nullptr},
        {"maximization", Prep::Maximize, 1, {0}, false, 0, -1, false, nullptr},
        {"no candidates", Prep::Optimize, 0, {}, false, 0, 0, false, nullptr},
        {"infeasible", Prep::Infeasible, 1, {0}, false, 0, 1, false,
         "Warning: relaxation becomes infeasible in strong branch.\n"},
        {"index -1", Prep::Optimize, 1, {-1}, false, 10003, kNotWritten, false, nullptr},
        {"index NumVars", Prep::Optimize, 1, {1}, false, 10003, kNotWritten, false, nullptr},
        {"num -1", Prep::Optimize, -1, {0}, false, 10003, kNotWritten, false, nullptr},
        {"null status", Prep::Optimize, 1, {0}, true, 10002, kNotWritten, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KSMfreemodel(model);
        model = nullptr;
        SbLp lp = lp1();
        if (c.prep == Prep::Infeasible) lp.ub = {1.0};
        ASSERT_EQ(load(env, lp, &model), 0);
        std::string log;
        capture_model_log(model, &log);
        if (c.prep == Prep::Maximize) {
            ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
            ASSERT_EQ(KSMupdatemodel(model), 0);
        }
        if (c.prep != Prep::None) {
            ASSERT_EQ(KSMoptimize(model), 0);
        }
        double dn[1] = {UNTOUCHED}, up[1] = {UNTOUCHED};
        int st = kNotWritten;
        std::vector<int> cand = c.candidates;
        log.clear();
        const int rc = KSMstrongbranch(model, c.num, cand.empty() ? nullptr : cand.data(), dn, up,
                                       c.null_status ? nullptr : &st);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(st, c.status);
        if (c.written) {
            EXPECT_NEAR(up[0], 2.0, 1e-9);
            EXPECT_GE(dn[0], INF);
            ASSERT_NO_FATAL_FAILURE(expect_model_unchanged(lp, 1.5));
        } else {
            EXPECT_EQ(dn[0], UNTOUCHED);
            EXPECT_EQ(up[0], UNTOUCHED);
        }
        if (c.log_line != nullptr) {
            EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
        }
    }
    int st = 777;
    int cand[1] = {0};
    double dn[1] = {UNTOUCHED}, up[1] = {UNTOUCHED};
    EXPECT_EQ(KSMstrongbranch(nullptr, 1, cand, dn, up, &st), 10002);
    EXPECT_EQ(st, 777);
    EXPECT_EQ(dn[0], UNTOUCHED);
}

TEST_F(StrongBranchApiTest, NullArraysWithCandidatesAreRefusedBeforeAnythingIsWritten) {
    ASSERT_EQ(load(env, lp1(), &model), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    int cand[1] = {0};
    double values[1] = {UNTOUCHED};
    struct Case {
        int *candidates;
        double *down, *up;
    };
    for (const Case &c : {Case{nullptr, values, values}, Case{cand, nullptr, values},
                          Case{cand, values, nullptr}}) {
        int st = 777;
        EXPECT_EQ(KSMstrongbranch(model, 1, c.candidates, c.down, c.up, &st), 10002);
        EXPECT_EQ(st, 777);
        EXPECT_EQ(values[0], UNTOUCHED);
    }
}

TEST_F(StrongBranchApiTest, ChildrenOfAModelWithoutConstraintsComeFromTheColumnBounds) {
    // min -x - y with x in [0, 1.5], y in [0, 1] and a column z of cost 0
    // in [0, 4] that the optimum leaves wherever it puts it.
    SbLp lp;
    lp.obj = {-1.0, -1.0, 0.0};
    lp.lb = {0.0, 0.0, 0.0};
    lp.ub = {1.5, 1.0, 4.0};
    ASSERT_EQ(load(env, lp, &model), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(status(), KSM_OPTIMAL);
    ASSERT_NEAR(objval(), -2.5, 1e-12);
    double z = 0.0;
    ASSERT_EQ(KSMgetdblattrelement(model, "X", 2, &z), 0);
    int cand[3] = {0, 1, 2};
    double dn[3], up[3];
    int st = 777;
    ASSERT_EQ(KSMstrongbranch(model, 3, cand, dn, up, &st), 0);
    ASSERT_EQ(st, 0);
    EXPECT_NEAR(dn[0], -2.0, 1e-12);  // x <= 1
    EXPECT_GE(up[0], INF);            // x >= 2 leaves [0, 1.5]
    EXPECT_NEAR(dn[1], -2.5, 1e-12);  // y <= 1 changes nothing
    EXPECT_GE(up[1], INF);            // y >= 2
    // z's children: both -2.5 unless a rounded bound leaves [0, 4].
    const double f = std::floor(z + 1e-5);
    EXPECT_NEAR(dn[2], -2.5, 1e-12);
    if (f + 1.0 > 4.0) {
        EXPECT_GE(up[2], INF);
    } else {
        EXPECT_NEAR(up[2], -2.5, 1e-12);
    }
    // Each value agrees with a fresh solve of the changed bounds.
    double x[3];
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 3, x), 0);
    for (int j = 0; j < 3; j++) {
        expect_value(dn[j], fresh_down(env, lp, j, x[j]), "down " + std::to_string(j));
        expect_value(up[j], fresh_up(env, lp, j, x[j]), "up " + std::to_string(j));
    }
}

// A MIP without constraints, once optimized, holds its integral solution,
// not an LP relaxation to branch from: the call reports the relaxation not
// ready and writes nothing.
TEST_F(StrongBranchApiTest, AnOptimizedMipWithoutConstraintsIsNotARelaxation) {
    // min x, x integer in [0.5, 3]: the MIP's x is 1, its LP relaxation's
    // 0.5 (whose up child x >= 1 is worth 1, not the 2 that x = 1 gives).
    double obj = 1.0, lb = 0.5, ub = 3.0;
    char vtype = 'I';
    ASSERT_EQ(KSMnewmodel(env, &model, "mip", 1, &obj, &lb, &ub, &vtype, nullptr), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(status(), KSM_OPTIMAL);
    int cand = 0, st = 777;
    double dn = UNTOUCHED, up = UNTOUCHED;
    ASSERT_EQ(KSMstrongbranch(model, 1, &cand, &dn, &up, &st), 0);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(dn, UNTOUCHED);
    EXPECT_EQ(up, UNTOUCHED);
}

// Random LPs: min -c x over A x <= b with positive A, b, bounded columns,
// and one '>' row so that the dual simplex has to work; kept when the
// optimum has a fractional column.
SbLp random_lp(std::mt19937 &rng, int n, int m) {
    std::uniform_int_distribution<int> coef(0, 5), cost(1, 9), cap(1, 5);
    SbLp lp;
    for (int j = 0; j < n; j++) {
        lp.obj.push_back(-cost(rng));
        lp.lb.push_back(0.0);
        lp.ub.push_back(cap(rng));
    }
    for (int i = 0; i < m; i++) {
        std::vector<double> r(n);
        double sum = 0.0;
        for (int j = 0; j < n; j++) sum += (r[j] = coef(rng));
        lp.rows.push_back(r);
        lp.sense.push_back('<');
        lp.rhs.push_back(0.5 + std::floor(sum / 2.0));
    }
    std::vector<double> cover(n, 1.0);
    lp.rows.push_back(cover);
    lp.sense.push_back('>');
    lp.rhs.push_back(1.5);
    return lp;
}

TEST_F(StrongBranchApiTest, ChildValuesEqualFreshSolvesAndTheModelIsLeftAsItWas) {
    std::mt19937 rng(20261231);
    int models = 0, fractional_children = 0, skipped = 0;
    for (int trial = 0; trial < 40 && models < 12; trial++) {
        const int n = 3 + trial % 5, m = 2 + trial % 3;
        const SbLp lp = random_lp(rng, n, m);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(load(env, lp, &model), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        if (status() != KSM_OPTIMAL) continue;
        const double z = objval();
        std::vector<double> x(n);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
        std::vector<int> frac;
        for (int j = 0; j < n; j++)
            if (std::fabs(x[j] - std::round(x[j])) > 1e-6) frac.push_back(j);
        if (frac.empty()) continue;
        models++;
        SCOPED_TRACE("trial " + std::to_string(trial));
        std::vector<double> want_dn(n), want_up(n);
        for (int j = 0; j < n; j++) {
            want_dn[j] = std::max(fresh_down(env, lp, j, x[j]), z);
            want_up[j] = std::max(fresh_up(env, lp, j, x[j]), z);
        }
        // One candidate per call: nothing to skip, every value exact.
        for (int j = 0; j < n; j++) {
            SCOPED_TRACE("column " + std::to_string(j));
            double dn = UNTOUCHED, up = UNTOUCHED;
            int st = 777;
            ASSERT_EQ(KSMstrongbranch(model, 1, &j, &dn, &up, &st), 0);
            ASSERT_EQ(st, 0);
            // The call's last re-solve starts from the parent's optimal
            // basis again: it makes no iteration.
            double last_iters = -1.0;
            ASSERT_EQ(KSMgetdblattr(model, "IterCount", &last_iters), 0);
            EXPECT_EQ(last_iters, 0.0);
            // An infeasible up child leaves the down child unsolved: the
            // call reports the parent's value for it.
            if (want_up[j] >= INF) {
                EXPECT_GE(up, INF);
                EXPECT_NEAR(dn, z, 1e-9 * (1.0 + std::fabs(z)));
            } else {
                expect_value(up, want_up[j], "up");
                expect_value(dn, want_dn[j], "down");
            }
            if (std::find(frac.begin(), frac.end(), j) != frac.end()) fractional_children++;
        }
        ASSERT_NO_FATAL_FAILURE(expect_model_unchanged(lp, z));
        // All columns in one call: each side is exact or, skipped because
        // its caps could not beat the best score, the parent's value; the
        // true children of a skipped candidate confirm that it could not.
        std::vector<int> all(n);
        for (int j = 0; j < n; j++) all[j] = j;
        std::vector<double> dn(n, UNTOUCHED), up(n, UNTOUCHED);
        int st = 777;
        ASSERT_EQ(KSMstrongbranch(model, n, all.data(), dn.data(), up.data(), &st), 0);
        ASSERT_EQ(st, 0);
        auto same = [](double a, double b) {
            return b >= INF ? a >= INF : std::fabs(a - b) <= 1e-7 * (1.0 + std::fabs(b));
        };
        double best = 0.0;
        std::vector<bool> exact(n, false);
        for (int j = 0; j < n; j++) {
            SCOPED_TRACE("column " + std::to_string(j));
            if (want_up[j] >= INF) {
                EXPECT_GE(up[j], INF);
                EXPECT_TRUE(same(dn[j], z)) << dn[j];
                continue;
            }
            exact[j] = same(up[j], want_up[j]) && same(dn[j], want_dn[j]);
            if (exact[j] && want_dn[j] < INF)
                best = std::max(best, strong_branch_score(dn[j] - z, up[j] - z));
        }
        for (int j = 0; j < n; j++) {
            if (want_up[j] >= INF || exact[j]) continue;
            SCOPED_TRACE("column " + std::to_string(j));
            skipped++;
            EXPECT_TRUE(same(up[j], want_up[j]) || same(up[j], z)) << up[j];
            EXPECT_TRUE(same(dn[j], want_dn[j]) || same(dn[j], z)) << dn[j];
            if (want_dn[j] < INF) {
                EXPECT_LE(strong_branch_score(want_dn[j] - z, want_up[j] - z), best + 1e-9);
            }
        }
        ASSERT_NO_FATAL_FAILURE(expect_model_unchanged(lp, z));
    }
    EXPECT_GE(models, 5);
    EXPECT_GT(fractional_children, 0);
    (void)skipped;
}

// The relaxation of a MIP with free columns, under the default parameters:
// children that bound a free column from one side change how the data is
// stored (the update then drops the workspace the parent state was saved
// from), and a child's solve may move to the unscaled data.  Whatever an
// earlier child did, every child starts from the parent: each value is a
// fresh solve of the relaxation with that bound (or, for a candidate the
// caps skip, the parent's value), in every order of the candidates; a
// second call gives the same values, and the relaxation stays at its
// optimum.
TEST_F(StrongBranchApiTest, EveryChildStartsFromTheParentWhateverEarlierChildrenChanged) {
    const std::string file =
        (test_data_folder() / "mip-faults" / "strongbranch-false-infeasible.mps").string();
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no model file " << file;
    KSMmodel *mip = nullptr;
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &mip), 0);
    // The relaxation with the bounds given changed: its optimum, or INF.
    auto relaxed = [&](const std::vector<std::pair<const char *, std::pair<int, double>>> &bounds,
                       double *objective, std::vector<double> *x) {
        KSMmodel *r = nullptr;
        ASSERT_EQ(KSMrelaxmodel(mip, &r), 0);
        for (const auto &b : bounds)
            ASSERT_EQ(KSMsetdblattrelement(r, b.first, b.second.first, b.second.second), 0);
        ASSERT_EQ(KSMoptimize(r), 0);
        int st = 0;
        ASSERT_EQ(KSMgetintattr(r, "Status", &st), 0);
        *objective = INF;
        if (st == KSM_OPTIMAL) {
            ASSERT_EQ(KSMgetdblattr(r, "ObjVal", objective), 0);
            if (x != nullptr) {
                int n = 0;
                ASSERT_EQ(KSMgetintattr(r, "NumVars", &n), 0);
                x->resize(n);
                ASSERT_EQ(KSMgetdblattrarray(r, "X", 0, n, x->data()), 0);
            }
        } else {
            // A bound that empties the relaxation; with a free column the
            // verdict may also read infeasible or unbounded.
            ASSERT_TRUE(st == KSM_INFEASIBLE || st == KSM_INF_OR_UNBD) << st;
        }
        KSMfreemodel(r);
    };
    double z = 0.0;
    std::vector<double> x;
    ASSERT_NO_FATAL_FAILURE(relaxed({}, &z, &x));
    std::vector<int> frac;
    char type = 'C';
    for (int j = 0; j < static_cast<int>(x.size()); j++) {
        ASSERT_EQ(KSMgetcharattrelement(mip, "VType", j, &type), 0);
        if (type != 'C' && std::fabs(x[j] - std::round(x[j])) > 1e-6) frac.push_back(j);
    }
    ASSERT_GE(frac.size(), 3u);
    // Fresh children of every fractional column, clamped to z as the call
    // clamps them.
    std::vector<double> want_dn(x.size(), z), want_up(x.size(), z);
    for (int j : frac) {
        const double f = std::floor(x[j] + 1e-5);
        double v = 0.0;
        ASSERT_NO_FATAL_FAILURE(relaxed({{"UB", {j, f}}}, &v, nullptr));
        want_dn[j] = std::max(v, z);
        ASSERT_NO_FATAL_FAILURE(relaxed({{"LB", {j, f + 1.0}}}, &v, nullptr));
        want_up[j] = std::max(v, z);
    }
    auto same = [](double a, double b) {
        return b >= INF ? a >= INF : std::fabs(a - b) <= 1e-7 * (1.0 + std::fabs(b));
    };
    const std::vector<std::vector<int>> orders = {
        {9, 12, 20}, {20, 9, 12}, {12, 20, 9}, frac, {frac.rbegin(), frac.rend()}};
    for (const std::vector<int> &order : orders) {
        std::string label;
        for (int j : order) label += std::to_string(j) + " ";
        SCOPED_TRACE("candidates " + label);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMrelaxmodel(mip, &model), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        const int num = static_cast<int>(order.size());
        std::vector<int> cand = order;
        std::vector<double> first_dn, first_up;
        for (int call = 0; call < 2; call++) {
            SCOPED_TRACE("call " + std::to_string(call));
            std::vector<double> dn(num, UNTOUCHED), up(num, UNTOUCHED);
            int st = 777;
            ASSERT_EQ(KSMstrongbranch(model, num, cand.data(), dn.data(), up.data(), &st), 0);
            ASSERT_EQ(st, 0);
            for (int p = 0; p < num; p++) {
                const int j = cand[p];
                SCOPED_TRACE("column " + std::to_string(j));
                if (want_up[j] >= INF) {
                    EXPECT_GE(up[p], INF);
                    EXPECT_TRUE(same(dn[p], z)) << dn[p];
                    continue;
                }
                EXPECT_TRUE(same(up[p], want_up[j]) || same(up[p], z)) << up[p];
                EXPECT_TRUE(same(dn[p], want_dn[j]) || same(dn[p], z)) << dn[p];
            }
            if (call == 0) {
                first_dn = dn;
                first_up = up;
            } else {
                for (int p = 0; p < num; p++) {
                    EXPECT_TRUE(same(dn[p], first_dn[p])) << dn[p] << " " << first_dn[p];
                    EXPECT_TRUE(same(up[p], first_up[p])) << up[p] << " " << first_up[p];
                }
            }
        }
        // The relaxation is where it was: its optimum, in no iteration.
        ASSERT_EQ(KSMoptimize(model), 0);
        EXPECT_EQ(status(), KSM_OPTIMAL);
        EXPECT_NEAR(objval(), z, 1e-9 * (1.0 + std::fabs(z)));
        double iters = -1.0;
        ASSERT_EQ(KSMgetdblattr(model, "IterCount", &iters), 0);
        EXPECT_EQ(iters, 0.0);
    }
    KSMfreemodel(mip);
}

// A convex QP solved by the QP simplex: the call reads the parent's point
// from the model's solution (its workspace holds the point of the KKT
// system) and each child value is a fresh solve of the QP with that bound.
TEST_F(StrongBranchApiTest, AQuadraticRelaxationBranchesLikeFreshSolves) {
    // min c x + sum_j q_j x_j^2 + sum_j p_j x_j x_{j+1} over a '<' and a
    // '>' row, x in boxes; Presolve 0 and the QP simplex.
    const int n = 6;
    const std::vector<double> c = {1.3, -2.1, 0.7, -3.4, 2.2, -0.9};
    const std::vector<double> q = {1.2, 0.8, 1.4, 0.9, 1.1, 1.3};
    const std::vector<double> p = {0.3, -0.25, 0.2, -0.3, 0.15};
    const std::vector<double> a = {1.5, 2.0, -1.0, 1.0, 2.5, -2.0};
    const std::vector<double> b = {1.2, 0.6, 1.8, 0.9, 1.4, 0.3};
    auto build = [&](const char *which, int col, double value, KSMmodel **out) {
        std::vector<double> lb(n), ub(n);
        for (int j = 0; j < n; j++) {
            lb[j] = j % 2 == 0 ? -3.0 : -4.0;
            ub[j] = -lb[j];
        }
        ASSERT_EQ(KSMnewmodel(env, out, "qp", n, const_cast<double *>(c.data()), lb.data(),
                              ub.data(), nullptr, nullptr),
                  0);
        std::vector<int> qi, qj, ind;
        std::vector<double> qv;
        for (int j = 0; j < n; j++) {
            qi.push_back(j), qj.push_back(j), qv.push_back(q[j]), ind.push_back(j);
            if (j + 1 < n) qi.push_back(j), qj.push_back(j + 1), qv.push_back(p[j]);
        }
        ASSERT_EQ(KSMaddqpterms(*out, int(qv.size()), qi.data(), qj.data(), qv.data()), 0);
        ASSERT_EQ(KSMaddconstr(*out, n, ind.data(), const_cast<double *>(a.data()), '<', 2.0,
                               nullptr),
                  0);
        ASSERT_EQ(KSMaddconstr(*out, n, ind.data(), const_cast<double *>(b.data()), '>', -2.5,
                               nullptr),
                  0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(*out), "Presolve", 0), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(*out), "Method", 1), 0);
        if (which != nullptr) {
            ASSERT_EQ(KSMsetdblattrelement(*out, which, col, value), 0);
        }
        ASSERT_EQ(KSMoptimize(*out), 0);
    };
    auto fresh = [&](const char *which, int col, double value) {
        KSMmodel *m = nullptr;
        double v = INF;
        build(which, col, value, &m);
        int st = 0;
        EXPECT_EQ(KSMgetintattr(m, "Status", &st), 0);
        if (st == KSM_OPTIMAL) {
            EXPECT_EQ(KSMgetdblattr(m, "ObjVal", &v), 0);
        } else {
            EXPECT_EQ(st, KSM_INFEASIBLE);
        }
        KSMfreemodel(m);
        return v;
    };
    ASSERT_NO_FATAL_FAILURE(build(nullptr, 0, 0.0, &model));
    ASSERT_EQ(status(), KSM_OPTIMAL);
    const double z = objval();
    std::vector<double> x(n);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
    std::vector<int> all(n);
    std::vector<double> want_dn(n), want_up(n);
    int fractional = 0;
    for (int j = 0; j < n; j++) {
        all[j] = j;
        const double f = std::floor(x[j] + 1e-5);
        want_dn[j] = std::max(fresh("UB", j, f), z);
        want_up[j] = std::max(fresh("LB", j, f + 1.0), z);
        if (std::fabs(x[j] - std::round(x[j])) > 1e-6) fractional++;
    }
    ASSERT_GE(fractional, 3);
    // One candidate per call: every value exact; then all in one call.
    for (int j = 0; j < n; j++) {
        SCOPED_TRACE("column " + std::to_string(j));
        double dn = UNTOUCHED, up = UNTOUCHED;
        int st = 777;
        ASSERT_EQ(KSMstrongbranch(model, 1, &j, &dn, &up, &st), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(st, 0);
        expect_value(up, want_up[j], "up");
        if (want_up[j] < INF) expect_value(dn, want_dn[j], "down");
    }
    std::vector<double> dn(n, UNTOUCHED), up(n, UNTOUCHED);
    int st = 777;
    ASSERT_EQ(KSMstrongbranch(model, n, all.data(), dn.data(), up.data(), &st), 0);
    ASSERT_EQ(st, 0);
    for (int j = 0; j < n; j++) {
        SCOPED_TRACE("column " + std::to_string(j) + " of all");
        const double tol = 1e-7 * (1.0 + std::fabs(z));
        if (std::fabs(up[j] - z) > tol) expect_value(up[j], want_up[j], "up");
        if (std::fabs(dn[j] - z) > tol && want_up[j] < INF)
            expect_value(dn[j], want_dn[j], "down");
    }
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(status(), KSM_OPTIMAL);
    EXPECT_NEAR(objval(), z, 1e-9 * (1.0 + std::fabs(z)));
}

// The kernel itself on an LP whose relaxation KSMstrongbranch has brought
// into the kernel's state (a call with no candidates).
class StrongBranchKernelTest : public StrongBranchApiTest {
  protected:
    void ready(const SbLp &lp) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(load(env, lp, &model), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        int st = 777;
        ASSERT_EQ(KSMstrongbranch(model, 0, nullptr, nullptr, nullptr, &st), 0);
        ASSERT_EQ(st, 0);
        ASSERT_NE(model->simplex, nullptr);
        ASSERT_EQ(factor_update_count(model->simplex), 0);
        work_counter_init(&work, 0);
    }
    WorkCounter work{};
};

TEST_F(StrongBranchKernelTest, AStrideSkipsPositionsAndAContinuousColumnIsProbedAtZero) {
    std::mt19937 rng(99);
    int checked = 0;
    for (int trial = 0; trial < 30 && checked < 4; trial++) {
        const SbLp lp = random_lp(rng, 5, 3);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(load(env, lp, &model), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        if (status() != KSM_OPTIMAL) continue;
        ASSERT_NO_FATAL_FAILURE(ready(lp));
        const double z = objval();
        std::vector<double> x(5);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 5, x.data()), 0);
        // Positions 0, 2 and 4 of the list are used; 1 and 3 name columns
        // that must not be touched.  Column 1 is probed as continuous.
        const std::vector<int32_t> list = {1, 0, 3, 0, 4};
        const std::string types = "ICIII";
        std::vector<double> dn(5, UNTOUCHED), up(5, UNTOUCHED);
        double iters = 0.0;
        const StrongBranchCall probe{.count = 5,
                                     .stride = 2,
                                     .candidates = list.data(),
                                     .types = types.data(),
                                     .down = dn.data(),
                                     .up = up.data(),
                                     .iterations = &iters};
        ASSERT_EQ(strong_branch_dispatch(model, &probe, &work), 0);
        checked++;
        SCOPED_TRACE("trial " + std::to_string(trial));
        for (int p : {1, 3}) {
            EXPECT_EQ(dn[p], UNTOUCHED);
            EXPECT_EQ(up[p], UNTOUCHED);
        }
        // The probe: up is the parent's value, down the LP with the column at 0.
        EXPECT_EQ(up[0], z);
        const double fixed = fresh_value(env, lp, {1, 1}, {"LB", "UB"}, {0.0, 0.0});
        if (dn[0] > -INF) expect_value(dn[0], std::max(fixed, z), "probe");
        for (int p : {2, 4}) {
            const int j = list[p];
            // A side is -1e100 when its caps skipped it, or (down) when the
            // up child is infeasible; a value it holds is exact.
            const double fu = std::max(fresh_up(env, lp, j, x[j]), z);
            const double fd = std::max(fresh_down(env, lp, j, x[j]), z);
            if (up[p] > -INF) expect_value(up[p], fu, "up " + std::to_string(j));
            if (dn[p] > -INF) expect_value(dn[p], fd, "down " + std::to_string(j));
        }
        EXPECT_GE(iters, 0.0);
        // The model is as before.
        ASSERT_NO_FATAL_FAILURE(expect_model_unchanged(lp, z));
    }
    EXPECT_GT(checked, 0);
}

// The kernel's own argument checks come before anything is written; a
// call without a work counter counts on one of its own.
TEST_F(StrongBranchKernelTest, ArgumentsAreCheckedBeforeAnythingIsWritten) {
    ASSERT_NO_FATAL_FAILURE(ready(lp1()));
    struct Case {
        const char *name;
        int32_t count, stride, column;
        int rc;
    };
    const std::vector<Case> cases = {{"stride 0", 1, 0, 0, 10003},
                                     {"negative count", -1, 1, 0, 10003},
                                     {"column -1", 1, 1, -1, 10003},
                                     {"column NumVars", 1, 1, 1, 10003},
                                     {"a valid call", 1, 1, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        double dn = UNTOUCHED, up = UNTOUCHED, iters = 0.0;
        const StrongBranchCall probe{.count = c.count,
                                     .stride = c.stride,
                                     .candidates = &c.column,
                                     .types = "I",
                                     .down = &dn,
                                     .up = &up,
                                     .iterations = &iters};
        EXPECT_EQ(strong_branch_kernel(model, &probe, nullptr), c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(dn, UNTOUCHED);
            EXPECT_EQ(up, UNTOUCHED);
        } else {
            EXPECT_GE(dn, INF);
            EXPECT_NEAR(up, 2.0, 1e-9);
        }
    }
    double dn = UNTOUCHED, up = UNTOUCHED, iters = 0.0;
    const int32_t column = 0;
    const StrongBranchCall probe{.count = 1,
                                 .candidates = &column,
                                 .types = nullptr,
                                 .down = &dn,
                                 .up = &up,
                                 .iterations = &iters};
    EXPECT_EQ(strong_branch_kernel(model, &probe, nullptr), 10002);
    EXPECT_EQ(dn, UNTOUCHED);
}

// Bounds that leave a column's range: the rounded bound of a column with
// fractional bounds, and the probe at 0 of a continuous column whose range
// excludes 0 (its lower bound 0 must not be loosened to make the fixing
// possible).  Such a child is infeasible, as a fresh solve confirms.
TEST_F(StrongBranchKernelTest, AChildWhoseBoundLeavesTheColumnsRangeIsInfeasible) {
    // min -2 x0 - x1 s.t. x0 + x1 <= 2.2, x0 in [0.3, 0.8], x1 in [1, 5]:
    // x = (0.8, 1.4), objective -3.
    SbLp lp;
    lp.obj = {-2.0, -1.0};
    lp.lb = {0.3, 1.0};
    lp.ub = {0.8, 5.0};
    lp.rows = {{1.0, 1.0}};
    lp.sense = {'<'};
    lp.rhs = {2.2};
    ASSERT_NO_FATAL_FAILURE(ready(lp));
    const double z = objval();
    ASSERT_NEAR(z, -3.0, 1e-9);
    struct Case {
        const char *name;
        int32_t column;
        const char *types;
        double down, up;  // -INF: not solved
    };
    const std::vector<Case> cases = {
        {"x0 rounded out of [0.3, 0.8] both ways", 0, "II", -INF, INF},
        {"x1 rounded: the up child's LP is infeasible, the down child is not solved", 1, "II",
         -INF, fresh_value(env, lp, {1}, {"LB"}, {2.0})},
        {"x1 probed at 0 outside [1, 5]", 1, "IC", INF, z},
    };
    EXPECT_GE(fresh_value(env, lp, {0}, {"LB"}, {1.0}), INF);
    EXPECT_GE(fresh_value(env, lp, {1}, {"UB"}, {0.0}), INF);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        double dn = UNTOUCHED, up = UNTOUCHED, iters = 0.0;
        const StrongBranchCall probe{.count = 1,
                                     .candidates = &c.column,
                                     .types = c.types,
                                     .down = &dn,
                                     .up = &up,
                                     .iterations = &iters};
        ASSERT_EQ(strong_branch_kernel(model, &probe, &work), 0);
        if (c.down <= -INF) {
            EXPECT_EQ(dn, -INF);
        } else {
            expect_value(dn, c.down, "down");
        }
        expect_value(up, c.up, "up");
        ASSERT_NO_FATAL_FAILURE(expect_model_unchanged(lp, z));
    }
}

TEST_F(StrongBranchKernelTest, ANodesSosSetZeroesTheOtherMembersOfTheUpChild) {
    // min -(x0 + 2 x1 + 2 x2) s.t. x0 + x1 + x2 <= 2.5, x0 in [0, 3],
    // x1, x2 in [0, 1]: x = (0.5, 1, 1).  With the SOS1 set {x0, x1, x2}
    // of the node's search, x0 >= 1 forces x1 = x2 = 0.
    SbLp lp;
    lp.obj = {-1.0, -2.0, -2.0};
    lp.lb = {0.0, 0.0, 0.0};
    lp.ub = {3.0, 1.0, 1.0};
    lp.rows = {{1.0, 1.0, 1.0}};
    lp.sense = {'<'};
    lp.rhs = {2.5};
    ASSERT_NO_FATAL_FAILURE(ready(lp));
    const double z = objval();
    ASSERT_NEAR(z, -4.5, 1e-9);

    KSMmodel *sos_model = nullptr;
    ASSERT_EQ(load(env, lp, &sos_model), 0);
    const int type = 1, beg = 0;
    const int members[3] = {0, 1, 2};
    const double weights[3] = {1.0, 2.0, 3.0};
    ASSERT_EQ(KSMaddsos(sos_model, 1, 3, &type, &beg, const_cast<int *>(members),
                        const_cast<double *>(weights)),
              0);
    ASSERT_EQ(KSMupdatemodel(sos_model), 0);
    {
        SearchBuilder builder(sos_model->env);
        builder.model(sos_model);
        builder.get()->header.env = sos_model->env;
        HandNode node(sos_model->env, builder.get(), 0.0, false);

        struct Case {
            MipNode *node;
            double up_want;
        };
        const double plain_up = fresh_value(env, lp, {0}, {"LB"}, {1.0});
        const double sos_up =
            fresh_value(env, lp, {0, 1, 2}, {"LB", "UB", "UB"}, {1.0, 0.0, 0.0});
        ASSERT_NEAR(plain_up, -4.0, 1e-9);
        ASSERT_NEAR(sos_up, -2.5, 1e-9);
        const double down_want = fresh_value(env, lp, {0}, {"UB"}, {0.0});
        for (const Case &c : {Case{nullptr, plain_up}, Case{node.get(), sos_up}}) {
            SCOPED_TRACE(c.node == nullptr ? "plain" : "node");
            const int32_t cand[1] = {0};
            double dn = UNTOUCHED, up = UNTOUCHED, iters = 0.0;
            const StrongBranchCall probe{.node = c.node,
                                         .count = 1,
                                         .candidates = cand,
                                         .types = "III",
                                         .down = &dn,
                                         .up = &up,
                                         .iterations = &iters};
            ASSERT_EQ(strong_branch_kernel(model, &probe, &work), 0);
            expect_value(up, c.up_want, "up");
            expect_value(dn, std::max(down_want, z), "down");
            ASSERT_NO_FATAL_FAILURE(expect_model_unchanged(lp, z));
            ASSERT_NO_FATAL_FAILURE(ready(lp));
        }
    }
    KSMfreemodel(sos_model);
}


// The loop's end by the work limit or the stall count: from the first
// position at which the kernel's own bookkeeping says it stops, every
// later position holds only what earlier children settled (the parent's
// value) or nothing (-1e100).  The changed parameters are back afterwards.
TEST_F(StrongBranchKernelTest, TheWorkLimitAndTheStallCountEndTheLoop) {
    struct Case {
        const char *name;
        double limit;
        int32_t max_no_improve;
    };
    const std::vector<Case> cases = {{"work limit", 1e-9, 2000000000}, {"stall count 1", 1e100, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(404);
        int stopped = 0;
        for (int trial = 0; trial < 40 && stopped < 3; trial++) {
            const SbLp lp = random_lp(rng, 6, 3);
            KSMfreemodel(model);
            model = nullptr;
            ASSERT_EQ(load(env, lp, &model), 0);
            ASSERT_EQ(KSMoptimize(model), 0);
            if (status() != KSM_OPTIMAL) continue;
            ASSERT_NO_FATAL_FAILURE(ready(lp));
            Env *menv = model->env;
            menv->pv.Threads = 3;
            menv->pv.Quad = -1;
            menv->pv.KEST_PAR_SIMPLEXENDFAC = 1;
            menv->pv.KEST_PAR_PRIMDUALSWITCH = 1;
            const double z = objval();
            std::vector<int32_t> list = {0, 1, 2, 3, 4, 5};
            std::vector<double> dn(6, UNTOUCHED), up(6, UNTOUCHED);
            double iters = 0.0;
            const StrongBranchCall probe{.count = 6,
                                         .candidates = list.data(),
                                         .types = "IIIIII",
                                         .limit = c.limit,
                                         .max_no_improve = c.max_no_improve,
                                         .down = dn.data(),
                                         .up = up.data(),
                                         .iterations = &iters};
            ASSERT_EQ(strong_branch_kernel(model, &probe, &work), 0);
            EXPECT_EQ(menv->pv.Threads, 3);
            EXPECT_EQ(menv->pv.Quad, -1);
            EXPECT_EQ(menv->pv.KEST_PAR_SIMPLEXENDFAC, 1);
            EXPECT_EQ(menv->pv.KEST_PAR_PRIMDUALSWITCH, 1);
            // Where the loop stops: after the first position for the work
            // limit (its children did work), else at the first position
            // whose values did not raise the best score.
            int32_t stop = -1;
            if (c.limit < 1e100) {
                stop = 0;
            } else {
                double best = 0.0;
                for (int32_t p = 0; p < 6 && stop < 0; p++) {
                    if (dn[p] >= INF || up[p] >= INF) continue;
                    const double s = strong_branch_score(dn[p] - z, up[p] - z);
                    if (s > best) best = s;
                    else stop = p;
                }
            }
            if (stop < 0 || stop == 5) continue;
            stopped++;
            for (int32_t p = stop + 1; p < 6; p++) {
                EXPECT_TRUE(dn[p] <= -INF || dn[p] == z) << "position " << p << " " << dn[p];
                EXPECT_TRUE(up[p] <= -INF || up[p] == z) << "position " << p << " " << up[p];
            }
            ASSERT_NO_FATAL_FAILURE(expect_model_unchanged(lp, z));
        }
        EXPECT_GT(stopped, 0);
    }
}

// A child that stops at the iteration limit reports the larger of the
// parent's value and the dual bound it reached: never above the child's
// true optimum.
TEST_F(StrongBranchKernelTest, AChildStoppedByTheIterationLimitReportsAValidBound) {
    std::mt19937 rng(77);
    int limited = 0, raised = 0;  // children stopped early; those above the parent
    for (int trial = 0; trial < 30 && limited < 3; trial++) {
        const SbLp lp = random_lp(rng, 6, 4);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(load(env, lp, &model), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        if (status() != KSM_OPTIMAL) continue;
        ASSERT_NO_FATAL_FAILURE(ready(lp));
        const double z = objval();
        std::vector<double> x(6);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 6, x.data()), 0);
        model->env->pv.IterationLimit = 1.0;
        for (int32_t j = 0; j < 6; j++) {
            SCOPED_TRACE("trial " + std::to_string(trial) + " column " + std::to_string(j));
            double dn = UNTOUCHED, up = UNTOUCHED, iters = 0.0;
            const StrongBranchCall probe{.count = 1,
                                         .candidates = &j,
                                         .types = "IIIIII",
                                         .down = &dn,
                                         .up = &up,
                                         .iterations = &iters};
            ASSERT_EQ(strong_branch_kernel(model, &probe, &work), 0);
            const double fu = std::max(fresh_up(env, lp, j, x[j]), z);
            const double fd = std::max(fresh_down(env, lp, j, x[j]), z);
            EXPECT_GE(up, z);
            EXPECT_LE(up, fu + 1e-7 * (1.0 + std::fabs(fu)));
            if (dn > -INF) {
                EXPECT_GE(dn, z);
                EXPECT_LE(dn, fd + 1e-7 * (1.0 + std::fabs(fd)));
            }
            if (up < fu - 1e-6 * (1.0 + std::fabs(fu))) {
                limited++;
                if (up > z + 1e-9 * (1.0 + std::fabs(z))) raised++;
            }
        }
        model->env->pv.IterationLimit = 1e100;
        ASSERT_NO_FATAL_FAILURE(expect_model_unchanged(lp, z));
    }
    EXPECT_GT(limited, 0);
    // The dual bound a stopped child reached counts, not only the parent's.
    EXPECT_GT(raised, 0);
}

// A QP child stopped by the iteration limit proves nothing: the QP simplex
// is primal, and the objective bound its early stop leaves is no bound of
// the child.  min sum_j (x_j^2 - 2 a_j x_j) - 4 x_0 with a_j = j / 100 for
// x_1..x_60 in [0, 1], x_0 in [0, 1000], and 20 x_0 + x_1 + ... + x_60 <=
// 22.75: at the optimum x_0 = 0.5, x_j = max(0, a_j - 0.1).  The up child
// (x_0 >= 1) squeezes the others into 2.75, driving some 26 of them to 0,
// the down child (x_0 <= 0) lets the first ten rise from 0: both need more
// pivots than the limit of 5.  A stopped child's value lies between the
// parent's and the child's true optimum.
TEST_F(StrongBranchKernelTest, AQpChildStoppedByTheIterationLimitKeepsTheParentsValue) {
    constexpr int kN = 61;
    auto build = [&](const char *which, double value, KSMmodel **out) {
        std::vector<double> lb(kN, 0.0), ub(kN, 1.0), obj(kN, 0.0);
        ub[0] = 1000.0;
        obj[0] = -4.0;
        std::vector<int> ind(kN), q;
        std::vector<double> row(kN, 1.0), ones;
        for (int j = 0; j < kN; j++) ind[j] = j;
        row[0] = 20.0;
        for (int j = 1; j < kN; j++) {
            obj[j] = -2.0 * j / 100.0;
            q.push_back(j);
            ones.push_back(1.0);
        }
        ASSERT_EQ(KSMnewmodel(env, out, "qp", kN, obj.data(), lb.data(), ub.data(), nullptr,
                              nullptr),
                  0);
        ASSERT_EQ(KSMaddconstr(*out, kN, ind.data(), row.data(), '<', 22.75, nullptr), 0);
        ASSERT_EQ(KSMaddqpterms(*out, int(q.size()), q.data(), q.data(), ones.data()), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(*out), "Presolve", 0), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(*out), "Method", 1), 0);
        if (which != nullptr) {
            ASSERT_EQ(KSMsetdblattrelement(*out, which, 0, value), 0);
        }
        ASSERT_EQ(KSMoptimize(*out), 0);
    };
    auto fresh = [&](const char *which, double value) {
        KSMmodel *m = nullptr;
        double v = INF;
        build(which, value, &m);
        int st = 0;
        EXPECT_EQ(KSMgetintattr(m, "Status", &st), 0);
        EXPECT_EQ(st, KSM_OPTIMAL);
        EXPECT_EQ(KSMgetdblattr(m, "ObjVal", &v), 0);
        KSMfreemodel(m);
        return v;
    };
    const double want_dn = fresh("UB", 0.0), want_up = fresh("LB", 1.0);
    KSMfreemodel(model);
    model = nullptr;
    ASSERT_NO_FATAL_FAILURE(build(nullptr, 0.0, &model));
    ASSERT_EQ(status(), KSM_OPTIMAL);
    const double z = objval();
    double x0 = 0.0;
    ASSERT_EQ(KSMgetdblattrelement(model, "X", 0, &x0), 0);
    ASSERT_NEAR(x0, 0.5, 1e-9);
    ASSERT_GT(want_dn, z + 1.0);
    ASSERT_GT(want_up, z + 1.0);
    int st = 777;
    ASSERT_EQ(KSMstrongbranch(model, 0, nullptr, nullptr, nullptr, &st), 0);
    ASSERT_EQ(st, 0);
    work_counter_init(&work, 0);
    const std::string types(kN, 'I');
    model->env->pv.IterationLimit = 5.0;
    int32_t j = 0;
    double dn = UNTOUCHED, up = UNTOUCHED, iters = 0.0;
    const StrongBranchCall probe{.count = 1,
                                 .candidates = &j,
                                 .types = types.c_str(),
                                 .down = &dn,
                                 .up = &up,
                                 .iterations = &iters};
    ASSERT_EQ(strong_branch_kernel(model, &probe, &work), 0);
    model->env->pv.IterationLimit = 1e100;
    // The premise: both children ran into the limit.
    EXPECT_GE(iters, 10.0);
    const double tol = 1e-7 * (1.0 + std::fabs(z));
    EXPECT_GE(up, z - tol);
    EXPECT_LE(up, want_up + tol);
    EXPECT_GE(dn, z - tol);
    EXPECT_LE(dn, want_dn + tol);
    // The model is as before: its optimum again without a pivot.
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(status(), KSM_OPTIMAL);
    EXPECT_NEAR(objval(), z, tol);
}

// Children continue in the kept workspace from the restored parent state:
// no child loads the workspace again (only the call's closing re-solve of
// the parent may), and a child that refactorizes the
// restored factor (more iterations than the refactorization interval)
// still ends optimal with the value of a fresh solve.  The parent's basis
// is factorized once for the call; the children and the closing re-solve
// start from that factor as it stands: over a call in the kept workspace
// the factorizations made are at most that one and one per pivot of the
// children, only that one when no child pivots.
TEST_F(StrongBranchKernelTest, ChildrenContinueInTheKeptWorkspaceAndLongChildrenEndExact) {
    constexpr int INTERVAL = 2;
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_LUINTERVAL", INTERVAL), 0);
    std::mt19937 rng(4242);
    int calls = 0, long_calls = 0, kept_calls = 0;
    for (int trial = 0; trial < 20 && long_calls < 3; trial++) {
        const int n = 14 + trial % 4, m = 8 + trial % 3;
        const SbLp lp = random_lp(rng, n, m);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(load(env, lp, &model), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        if (status() != KSM_OPTIMAL) continue;
        ASSERT_NO_FATAL_FAILURE(ready(lp));
        const double z = objval();
        std::vector<double> x(n);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
        const std::string types(static_cast<size_t>(n), 'I');
        for (int32_t j = 0; j < n; j++) {
            if (std::fabs(x[j] - std::round(x[j])) <= 1e-6) continue;
            SCOPED_TRACE("trial " + std::to_string(trial) + " column " + std::to_string(j));
            const int64_t loads = lp_kept_full_loads(model);
            ASSERT_GT(loads, 0);
            const SimplexWork *kept = model->simplex;
            const int64_t factorizations = kept->stats.factorizations;
            double dn = UNTOUCHED, up = UNTOUCHED, iters = 0.0;
            const StrongBranchCall probe{.count = 1,
                                         .candidates = &j,
                                         .types = types.c_str(),
                                         .down = &dn,
                                         .up = &up,
                                         .iterations = &iters};
            ASSERT_EQ(strong_branch_kernel(model, &probe, &work), 0);
            // The call's closing re-solve of the parent, after its bounds
            // went back, may load the workspace; no child does.
            EXPECT_LE(lp_kept_full_loads(model) - loads, 1);
            if (lp_kept_full_loads(model) == loads && model->simplex == kept) {
                const int64_t made = model->simplex->stats.factorizations - factorizations;
                EXPECT_LE(static_cast<double>(made), iters + 1.0);
                if (iters == 0.0) {
                    EXPECT_LE(made, 1);
                }
                kept_calls++;
            }
            const double fu = std::max(fresh_up(env, lp, j, x[j]), z);
            const double fd = std::max(fresh_down(env, lp, j, x[j]), z);
            expect_value(up, fu, "up");
            // An infeasible up child leaves the down child unsolved.
            if (fu < INF) expect_value(dn, fd, "down");
            calls++;
            if (iters > 2.0 * INTERVAL) long_calls++;
        }
        ASSERT_NO_FATAL_FAILURE(expect_model_unchanged(lp, z));
    }
    EXPECT_GT(calls, 0);
    EXPECT_GT(long_calls, 0);
    EXPECT_GT(kept_calls, 0);
}

TEST_F(StrongBranchKernelTest, ANodesCliqueFixesThePartnersOfTheUpChild) {
    // min -(x0 + 2 x1 + 2 x2) s.t. x0 + x1 + x2 <= 2.5 over binaries (as
    // the search types them): x = (0.5, 1, 1).  With the clique
    // x0 + x1 <= 1 of the node's search, x0 >= 1 forces x1 = 0; the down
    // child x0 <= 0 has no consequence.
    SbLp lp;
    lp.obj = {-1.0, -2.0, -2.0};
    lp.lb = {0.0, 0.0, 0.0};
    lp.ub = {1.0, 1.0, 1.0};
    lp.rows = {{1.0, 1.0, 1.0}};
    lp.sense = {'<'};
    lp.rhs = {2.5};
    ASSERT_NO_FATAL_FAILURE(ready(lp));
    const double z = objval();
    ASSERT_NEAR(z, -4.5, 1e-9);

    KSMmodel *search_model = nullptr;
    ASSERT_EQ(load(env, lp, &search_model), 0);
    {
        Env *senv = search_model->env;
        SearchBuilder builder(senv);
        builder.model(search_model);
        builder.get()->header.env = senv;
        ASSERT_EQ(builder.get()->copies.col_types.reserve(senv, 3), 0);
        for (int j = 0; j < 3; j++) builder.get()->copies.col_types[j] = 'B';
        CliqueTable *table = nullptr;
        ASSERT_EQ(clique_table_create(&table, builder.get(), 4, 100000), 0);
        const int32_t clique[2] = {0, 1};
        ASSERT_EQ(add_clique(senv, table, builder.get(), 2, clique, 0), 0);
        builder.get()->parts.cliques[0] = table;
        HandNode node(senv, builder.get(), 0.0, false);

        const double clique_up = fresh_value(env, lp, {0, 1}, {"LB", "UB"}, {1.0, 0.0});
        const double plain_up = fresh_value(env, lp, {0}, {"LB"}, {1.0});
        const double down_want = std::max(fresh_value(env, lp, {0}, {"UB"}, {0.0}), z);
        ASSERT_NEAR(clique_up, -3.0, 1e-9);
        ASSERT_NEAR(plain_up, -4.0, 1e-9);
        struct Case {
            MipNode *node;
            double up_want;
        };
        for (const Case &c : {Case{node.get(), clique_up}, Case{nullptr, plain_up}}) {
            SCOPED_TRACE(c.node == nullptr ? "plain" : "node");
            const int32_t cand[1] = {0};
            double dn = UNTOUCHED, up = UNTOUCHED, iters = 0.0;
            const StrongBranchCall probe{.node = c.node,
                                         .count = 1,
                                         .candidates = cand,
                                         .types = "III",
                                         .down = &dn,
                                         .up = &up,
                                         .iterations = &iters};
            ASSERT_EQ(strong_branch_kernel(model, &probe, &work), 0);
            expect_value(up, c.up_want, "up");
            expect_value(dn, down_want, "down");
            ASSERT_NO_FATAL_FAILURE(expect_model_unchanged(lp, z));
            ASSERT_NO_FATAL_FAILURE(ready(lp));
        }
        builder.get()->parts.cliques[0] = nullptr;
        clique_table_free(senv, &table);
    }
    KSMfreemodel(search_model);
}

// Each allocation of a kernel call fails in turn, alone, in both members
// (the model solved in the double or in the extended build, then called
// under Quad -1, so that the member's Quad is seen to come back): the call
// returns 10001, its parameters are back, the model gets its bounds back
// with its next update and solves to the parent's optimum again, and once
// the model is freed every block is back (the environment counts them).
class StrongBranchKernelMemoryTest : public StartedCountedEnvTest {};

TEST_F(StrongBranchKernelMemoryTest, EveryFailedAllocationLeavesTheModelAndTheBlocksAsTheyWere) {
    std::mt19937 rng(5);
    SbLp lp;
    double z = 0.0;
    // A model with an optimum.
    for (int trial = 0; trial < 20; trial++) {
        lp = random_lp(rng, 5, 3);
        KSMmodel *m = nullptr;
        ASSERT_EQ(load(env, lp, &m), 0);
        ASSERT_EQ(KSMoptimize(m), 0);
        int st = 0;
        ASSERT_EQ(KSMgetintattr(m, "Status", &st), 0);
        if (st == KSM_OPTIMAL) {
            ASSERT_EQ(KSMgetdblattr(m, "ObjVal", &z), 0);
        }
        KSMfreemodel(m);
        if (st == KSM_OPTIMAL) break;
    }
    const int n = lp.n();
    const std::vector<int32_t> list = {0, 1, 2, 3, 4};
    for (int quad : {0, 1}) {
    SCOPED_TRACE(quad);
    int failures = 0;
    for (int fail = 0;; fail++) {
        SCOPED_TRACE("failing allocation " + std::to_string(fail));
        KSMmodel *m = nullptr;
        ASSERT_EQ(load(env, lp, &m), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "Quad", quad), 0);
        ASSERT_EQ(KSMoptimize(m), 0);
        int st = 777;
        ASSERT_EQ(KSMstrongbranch(m, 0, nullptr, nullptr, nullptr, &st), 0);
        ASSERT_EQ(st, 0);
        ASSERT_EQ(m->simplex->extended, quad);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "Quad", -1), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "Threads", 2), 0);
        Env *menv = m->env;
        const int threads = menv->pv.Threads, quad = menv->pv.Quad;
        const int endfac = menv->pv.KEST_PAR_SIMPLEXENDFAC;
        const int switch_ = menv->pv.KEST_PAR_PRIMDUALSWITCH;
        std::vector<double> dn(n), up(n);
        double iters = 0.0;
        WorkCounter work;
        work_counter_init(&work, 0);
        blocks.fail_once = true;
        blocks.fail_after = fail;
        const StrongBranchCall probe{.count = n,
                                     .candidates = list.data(),
                                     .types = "IIIII",
                                     .down = dn.data(),
                                     .up = up.data(),
                                     .iterations = &iters};
        const int rc = strong_branch_dispatch(m, &probe, &work);
        // The call is over when the count has not come down to its turn.
        const bool reached = blocks.fail_after == -1;
        blocks.fail_after = -1;
        blocks.fail_once = false;
        EXPECT_EQ(menv->pv.Threads, threads);
        EXPECT_EQ(menv->pv.Quad, quad);
        EXPECT_EQ(menv->pv.KEST_PAR_SIMPLEXENDFAC, endfac);
        EXPECT_EQ(menv->pv.KEST_PAR_PRIMDUALSWITCH, switch_);
        if (rc != 0) {
            failures++;
            EXPECT_EQ(rc, 10001);
        }
        // An allocation that fails may be one a routine gets along without.
        if (rc == 0) {
            EXPECT_EQ(KSMgetdblattr(m, "ObjVal", &iters), 0);
        }
        ASSERT_EQ(KSMupdatemodel(m), 0);
        std::vector<double> lb(n), ub(n);
        ASSERT_EQ(KSMgetdblattrarray(m, "LB", 0, n, lb.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(m, "UB", 0, n, ub.data()), 0);
        EXPECT_EQ(lb, lp.lb);
        EXPECT_EQ(ub, lp.ub);
        ASSERT_EQ(KSMoptimize(m), 0);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(m, "Status", &status), 0);
        EXPECT_EQ(status, KSM_OPTIMAL);
        double again = 0.0;
        ASSERT_EQ(KSMgetdblattr(m, "ObjVal", &again), 0);
        EXPECT_NEAR(again, z, 1e-9 * (1.0 + std::fabs(z)));
        KSMfreemodel(m);
        EXPECT_EQ(blocks.live, base_blocks);
        if (!reached) break;
        ASSERT_LT(fail, 20000);
    }
    EXPECT_GT(failures, 0);
    }
}

}  // namespace
