// A search for every point (PoolSearchMode 2) against the enumeration of
// every feasible point of small generated integer models: the pool holds
// all of them, or, with PoolSolutions k, k of the best with the k best
// objectives (points of equal objective included), each a distinct
// feasible point whose PoolObjVal is its objective.  Dual reductions would
// cut off feasible points that no optimum needs: the models have columns
// of equal or zero cost, duplicated coefficients and rows that dual
// arguments fix or remove.  The presolved model KSMpresolvemodel returns
// under PoolSearchMode 2 keeps every feasible point as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "test_env.h"

namespace {

// An integer model: min obj x over rows, x integer in [lb, ub].
struct IntModel {
    std::vector<double> obj, lb, ub;
    std::vector<std::vector<double>> rows;
    std::vector<char> sense;
    std::vector<double> rhs;
    int n() const { return static_cast<int>(obj.size()); }
};

bool feasible(const IntModel &m, const std::vector<double> &x, double tol) {
    for (int j = 0; j < m.n(); j++)
        if (x[j] < m.lb[j] - tol || x[j] > m.ub[j] + tol || std::fabs(x[j] - std::round(x[j])) > tol)
            return false;
    for (size_t i = 0; i < m.rows.size(); i++) {
        double act = 0.0;
        for (int j = 0; j < m.n(); j++) act += m.rows[i][j] * x[j];
        if (m.sense[i] != '>' && act > m.rhs[i] + tol) return false;
        if (m.sense[i] != '<' && act < m.rhs[i] - tol) return false;
    }
    return true;
}

double objective(const IntModel &m, const std::vector<double> &x) {
    double v = 0.0;
    for (int j = 0; j < m.n(); j++) v += m.obj[j] * x[j];
    return v;
}

// Every point of the box of m in turn.
void for_each_point(const IntModel &m, const std::function<void(const std::vector<double> &)> &f) {
    std::vector<double> x(m.lb);
    while (true) {
        f(x);
        int j = 0;
        while (j < m.n() && x[j] >= m.ub[j]) x[j] = m.lb[j], j++;
        if (j == m.n()) return;
        x[j] += 1.0;
    }
}

// The objectives of every feasible point, smallest first.
std::vector<double> enumerated_objectives(const IntModel &m) {
    std::vector<double> objs;
    for_each_point(m, [&](const std::vector<double> &x) {
        if (feasible(m, x, 1e-9)) objs.push_back(objective(m, x));
    });
    std::sort(objs.begin(), objs.end());
    return objs;
}

// Three to seven columns of small ranges (some with a lower bound of -1),
// costs in -2..2 that often repeat the previous column's, one to three
// rows whose coefficients often repeat the previous column's; rows '<',
// '>' or '='.
IntModel generated_model(std::mt19937 &rng) {
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    IntModel m;
    const int n = pick(3, 7), rows = pick(1, 3);
    for (int j = 0; j < n; j++) {
        m.obj.push_back(j > 0 && pick(0, 3) == 0 ? m.obj.back() : pick(-2, 2));
        m.lb.push_back(pick(0, 3) == 0 ? -1.0 : 0.0);
        m.ub.push_back(pick(1, 2));
    }
    for (int i = 0; i < rows; i++) {
        std::vector<double> r(n);
        double span = 0.0;
        for (int j = 0; j < n; j++) {
            r[j] = j > 0 && pick(0, 2) == 0 ? r[j - 1] : pick(-3, 4);
            span += std::fabs(r[j]) * std::max(std::fabs(m.lb[j]), m.ub[j]);
        }
        const int kind = pick(0, 4);
        m.rows.push_back(r);
        if (kind == 0) {
            m.sense.push_back('=');
            m.rhs.push_back(pick(0, 3));
        } else if (kind == 1) {
            m.sense.push_back('>');
            m.rhs.push_back(pick(-2, 2));
        } else {
            m.sense.push_back('<');
            m.rhs.push_back(pick(0, static_cast<int>(span / 2.0) + 1));
        }
    }
    return m;
}

class PoolEnumerationTest : public QuietEnvTest {
protected:
    PoolEnumerationTest() : QuietEnvTest(1) {}

    void load(const IntModel &m, KSMmodel **out) {
        std::vector<char> types(m.n());
        for (int j = 0; j < m.n(); j++) types[j] = m.lb[j] == 0.0 && m.ub[j] == 1.0 ? 'B' : 'I';
        ASSERT_EQ(KSMnewmodel(env, out, "pool", m.n(), const_cast<double *>(m.obj.data()),
                              const_cast<double *>(m.lb.data()), const_cast<double *>(m.ub.data()),
                              types.data(), nullptr),
                  0);
        for (size_t i = 0; i < m.rows.size(); i++) {
            std::vector<int> ind;
            std::vector<double> val;
            for (int j = 0; j < m.n(); j++)
                if (m.rows[i][j] != 0.0) ind.push_back(j), val.push_back(m.rows[i][j]);
            ASSERT_EQ(KSMaddconstr(*out, static_cast<int>(ind.size()), ind.data(), val.data(),
                                   m.sense[i], m.rhs[i], nullptr),
                      0);
        }
        ASSERT_EQ(KSMsetintparam(KSMgetenv(*out), "PoolSearchMode", 2), 0);
        ASSERT_EQ(KSMupdatemodel(*out), 0);
    }
};

TEST_F(PoolEnumerationTest, ThePoolHoldsTheBestPointsOfTheEnumeration) {
    struct Setting {
        const char *label;
        std::vector<std::pair<const char *, const char *>> params;
    };
    const std::vector<Setting> settings = {
        {"defaults", {}},
        {"Presolve 2", {{"Presolve", "2"}}},
        {"Threads 4", {{"Threads", "4"}}},
        {"no cuts, no heuristics", {{"Cuts", "0"}, {"Heuristics", "0"}}},
    };
    // PoolSolutions: room for every point, and a few so that ties at the
    // k-th objective count.
    const std::vector<int> pool_sizes = {100000, 3, 100000, 7, 100000, 1};
    int compared = 0;
    for (const Setting &s : settings) {
        SCOPED_TRACE(s.label);
        std::mt19937 rng(20270103);
        for (int trial = 0; trial < 60; trial++) {
            const IntModel m = generated_model(rng);
            const std::vector<double> want = enumerated_objectives(m);
            const int k = pool_sizes[trial % pool_sizes.size()];
            SCOPED_TRACE("model " + std::to_string(trial) + ", PoolSolutions " + std::to_string(k));
            KSMfreemodel(model);
            model = nullptr;
            ASSERT_NO_FATAL_FAILURE(load(m, &model));
            KSMenv *menv = KSMgetenv(model);
            ASSERT_EQ(KSMsetintparam(menv, "PoolSolutions", k), 0);
            for (const auto &p : s.params) ASSERT_EQ(KSMsetparam(menv, p.first, p.second), 0);
            ASSERT_EQ(KSMoptimize(model), 0);
            int count = -1;
            ASSERT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
            if (want.empty()) {
                EXPECT_EQ(status(), KSM_INFEASIBLE);
                EXPECT_EQ(count, 0);
                continue;
            }
            EXPECT_EQ(status(), KSM_OPTIMAL);
            const int expected = std::min<int>(k, static_cast<int>(want.size()));
            ASSERT_EQ(count, expected);
            std::vector<double> got;
            std::set<std::vector<double>> points;
            for (int r = 0; r < count; r++) {
                ASSERT_EQ(KSMsetintparam(menv, "SolutionNumber", r), 0);
                std::vector<double> x(m.n());
                double pobj = 0.0;
                ASSERT_EQ(KSMgetdblattrarray(model, "Xn", 0, m.n(), x.data()), 0);
                ASSERT_EQ(KSMgetdblattr(model, "PoolObjVal", &pobj), 0);
                EXPECT_TRUE(feasible(m, x, 1e-6)) << "pool point " << r;
                EXPECT_NEAR(pobj, objective(m, x), 1e-6);
                for (double &v : x) v = std::round(v);
                points.insert(x);
                got.push_back(pobj);
            }
            EXPECT_EQ(points.size(), static_cast<size_t>(count)) << "a point is in the pool twice";
            std::sort(got.begin(), got.end());
            for (int r = 0; r < expected; r++) EXPECT_NEAR(got[r], want[r], 1e-6) << r;
            compared++;
        }
    }
    EXPECT_GT(compared, 150);
}

// KSMpresolvemodel under PoolSearchMode 2 presolves as the search for
// every point does: without dual arguments, so the presolved model keeps
// every feasible point of the model (its feasible points, enumerated over
// its own columns, are as many as the model's).  In the first model two
// columns of positive cost have positive entries in '<' rows only: dual
// reductions would fix them at 0 and drop the points where one is 1.
TEST_F(PoolEnumerationTest, ThePresolvedModelOfAPoolSearchKeepsEveryPoint) {
    IntModel fixed;
    fixed.obj = {1.0, 2.0, -1.0};
    fixed.lb = {0.0, 0.0, 0.0};
    fixed.ub = {1.0, 1.0, 2.0};
    fixed.rows = {{1.0, 1.0, 0.0}, {0.0, 1.0, 1.0}};
    fixed.sense = {'<', '<'};
    fixed.rhs = {1.0, 2.0};
    std::vector<IntModel> models = {fixed};
    std::mt19937 rng(20270104);
    for (int trial = 0; trial < 30; trial++) models.push_back(generated_model(rng));
    int compared = 0, reduced = 0;
    for (size_t t = 0; t < models.size(); t++) {
        SCOPED_TRACE("model " + std::to_string(t));
        const IntModel &m = models[t];
        const size_t want = enumerated_objectives(m).size();
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(load(m, &model));
        KSMmodel *pre = nullptr;
        ASSERT_EQ(KSMpresolvemodel(model, &pre), 0);
        if (pre == nullptr) {
            // No presolved model: presolve proved the model infeasible.
            EXPECT_EQ(want, 0u);
            continue;
        }
        // The presolved model as an integer model of its own.
        IntModel p;
        int n = 0, rows = 0;
        ASSERT_EQ(KSMgetintattr(pre, "NumVars", &n), 0);
        ASSERT_EQ(KSMgetintattr(pre, "NumConstrs", &rows), 0);
        if (n < m.n()) reduced++;
        p.obj.resize(n);
        p.lb.resize(n);
        p.ub.resize(n);
        std::vector<char> types(n);
        if (n > 0) {
            ASSERT_EQ(KSMgetdblattrarray(pre, "Obj", 0, n, p.obj.data()), 0);
            ASSERT_EQ(KSMgetdblattrarray(pre, "LB", 0, n, p.lb.data()), 0);
            ASSERT_EQ(KSMgetdblattrarray(pre, "UB", 0, n, p.ub.data()), 0);
            ASSERT_EQ(KSMgetcharattrarray(pre, "VType", 0, n, types.data()), 0);
        }
        bool enumerable = true;
        for (int j = 0; j < n; j++)
            enumerable = enumerable && types[j] != 'C' && p.ub[j] - p.lb[j] <= 8.0;
        for (int i = 0; i < rows && enumerable; i++) {
            std::vector<double> r(n, 0.0);
            for (int j = 0; j < n; j++) ASSERT_EQ(KSMgetcoeff(pre, i, j, &r[j]), 0);
            char sense = '<';
            double rhs = 0.0;
            ASSERT_EQ(KSMgetcharattrelement(pre, "Sense", i, &sense), 0);
            ASSERT_EQ(KSMgetdblattrelement(pre, "RHS", i, &rhs), 0);
            p.rows.push_back(r);
            p.sense.push_back(sense);
            p.rhs.push_back(rhs);
        }
        KSMfreemodel(pre);
        if (!enumerable) continue;
        // A presolve that settles the model leaves its one point.
        const size_t have = n == 0 ? (want > 0 ? 1 : 0) : enumerated_objectives(p).size();
        EXPECT_EQ(have, want);
        compared++;
    }
    EXPECT_GT(compared, 20);
    (void)reduced;
}

}  // namespace
