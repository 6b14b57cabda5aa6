// The solution pool of PoolSearchMode 2 on MIQPs of integer columns,
// against an enumeration of every integer point: the pool holds as many
// points as PoolSolutions allows of those there are, and their objective
// values are the best ones in order (points of equal objective may stand
// for each other); each point is distinct, feasible in the model as built
// and has the objective the pool gives it, quadratic terms included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "differential_mip.h"
#include "kestrum_c.h"
#include "mip_answer_check.h"
#include "sanitizer_build.h"
#include "test_env.h"

namespace {

struct Param {
    const char *name;
    const char *value;
};

struct Setting {
    const char *name;
    std::vector<Param> params;  // over Threads 1 unless they name Threads
};

const std::vector<Setting> &pool_settings() {
    static const std::vector<Setting> s = {
        {"defaults", {}},
        {"Presolve 0", {{"Presolve", "0"}}},
        {"DualReductions 0", {{"DualReductions", "0"}}},
        {"Cuts 0 Heuristics 0", {{"Cuts", "0"}, {"Heuristics", "0"}}},
        {"NodeMethod 1", {{"NodeMethod", "1"}}},
        {"Threads 4", {{"Threads", "4"}}},
    };
    return s;
}

// Every feasible point of m, whose columns are all integer with finite
// bounds, with its objective in the model's sense; best first.
struct Enumerated {
    std::vector<double> values;
    std::vector<std::vector<double>> points;
};

Enumerated enumerate_points(const DiffMip &m) {
    const int n = m.cols();
    std::vector<std::pair<double, std::vector<double>>> all;
    std::vector<double> x(n);
    for (int j = 0; j < n; j++) x[j] = std::ceil(m.lb[j]);
    while (true) {
        if (diff_point_faults(m, x).empty()) all.push_back({m.sense * diff_objective(m, x), x});
        int j = 0;
        for (; j < n; j++) {
            if (x[j] + 1.0 <= m.ub[j]) {
                x[j] += 1.0;
                break;
            }
            x[j] = std::ceil(m.lb[j]);
        }
        if (j == n) break;
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    Enumerated e;
    for (const auto &p : all) {
        e.values.push_back(m.sense * p.first);
        e.points.push_back(p.second);
    }
    return e;
}

// The first `limit` of the values and points, one a line.
std::string pool_text(const std::vector<double> &values,
                      const std::vector<std::vector<double>> &points, size_t limit) {
    std::ostringstream out;
    for (size_t k = 0; k < values.size() && k < limit; k++) {
        out << "\n  " << values[k] << " at (";
        for (size_t j = 0; j < points[k].size(); j++) out << (j ? ", " : "") << points[k][j];
        out << ")";
    }
    return out.str();
}

class MiqpPool : public QuietEnvTest {
  protected:
    // Optimizes m under PoolSearchMode 2 with `pool_size` and setting s,
    // and checks the pool against the enumeration e; the pool's points
    // are left in `points`.
    void check_pool(const DiffMip &m, const Enumerated &e, int pool_size, const Setting &s) {
        SCOPED_TRACE(std::string(s.name) + ", PoolSolutions " + std::to_string(pool_size));
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(diff_build(env, m, &model), 0);
        KSMenv *menv = KSMgetenv(model);
        bool threads = false;
        for (const Param &p : s.params) threads = threads || std::string(p.name) == "Threads";
        if (!threads) {
            ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
        }
        ASSERT_EQ(KSMsetintparam(menv, "PoolSearchMode", 2), 0);
        ASSERT_EQ(KSMsetintparam(menv, "PoolSolutions", pool_size), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "MIPGap", 0.0), 0);
        for (const Param &p : s.params) ASSERT_EQ(KSMsetparam(menv, p.name, p.value), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        int status = 0, count = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        ASSERT_EQ(status, KSM_OPTIMAL);
        ASSERT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
        const int n = m.cols();
        std::vector<double> values;
        points.clear();
        for (int k = 0; k < count; k++) {
            double v = 0.0;
            std::vector<double> x(n);
            ASSERT_EQ(KSMsetintparam(menv, "SolutionNumber", k), 0);
            ASSERT_EQ(KSMgetdblattr(model, "PoolNObjVal", &v), 0);
            ASSERT_EQ(KSMgetdblattrarray(model, "Xn", 0, n, x.data()), 0);
            values.push_back(v);
            points.push_back(x);
        }
        ASSERT_EQ(KSMsetintparam(menv, "SolutionNumber", 0), 0);
        const std::string pool = "the pool:" + pool_text(values, points, values.size()) +
                                 "\nthe best points:" +
                                 pool_text(e.values, e.points, pool_size + 2);
        const int want = std::min<int>(pool_size, static_cast<int>(e.values.size()));
        EXPECT_EQ(count, want) << pool;
        std::set<std::vector<double>> distinct;
        for (int k = 0; k < count; k++) {
            SCOPED_TRACE("pool solution " + std::to_string(k));
            if (k < want) {
                EXPECT_NEAR(values[k], e.values[k], 1e-6 * std::max(1.0, std::fabs(e.values[k])))
                    << pool;
            }
            MipPointViolations viol;
            ASSERT_EQ(mip_point_violations(model, points[k], &viol), 0);
            EXPECT_LE(viol.bound, 1e-6);
            EXPECT_LE(viol.row, 1e-6);
            EXPECT_LE(viol.integrality, 1e-5);
            double z = 0.0;
            ASSERT_EQ(mip_point_objective(model, points[k], &z), 0);
            EXPECT_NEAR(z, values[k], 1e-6 * std::max(1.0, std::fabs(z)));
            std::vector<double> rounded(points[k]);
            for (double &r : rounded) r = std::round(r);
            EXPECT_TRUE(distinct.insert(rounded).second) << "a point held twice" << pool;
        }
        double obj = 0.0, bound = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
        const double tol = 1e-6 * std::max(1.0, std::fabs(e.values[0]));
        EXPECT_NEAR(obj, e.values[0], tol);
        EXPECT_LE(m.sense * (bound - obj), tol);
    }

    std::vector<std::vector<double>> points;
};

// max -3 x1^2 with x0 + x1 + 8 x2 >= 15, x0 in [0, 3], x1 and x2 in
// [-1, 3]: the eight points with x1 = 0 (x2 = 2 or 3) tie at 0, the
// next ones have -3.  All eight belong in a pool of ten.
TEST_F(MiqpPool, TiedPointsAllEnterThePool) {
    DiffMip m;
    m.sense = -1;
    m.obj = {0, 0, 0};
    m.lb = {0, -1, -1};
    m.ub = {3, 3, 3};
    m.types = {'I', 'I', 'I'};
    m.rows = {{{0, 1, 2}, {1, 1, 8}, '>', 15}};
    m.qrow = {1};
    m.qcol = {1};
    m.qval = {-3};
    const Enumerated e = enumerate_points(m);
    ASSERT_GE(e.values.size(), 10u);
    ASSERT_EQ(e.values[7], 0.0);
    ASSERT_EQ(e.values[8], -3.0);
    for (const Setting &s : pool_settings()) {
        ASSERT_NO_FATAL_FAILURE(check_pool(m, e, 10, s));
        std::set<std::vector<double>> tied;
        for (const std::vector<double> &x : points)
            if (std::fabs(x[1]) < 0.5) tied.insert({std::round(x[0]), std::round(x[2])});
        EXPECT_EQ(tied.size(), 8u) << s.name;
    }
}

// Generated MIQPs of integer columns (convex objectives, or concave ones
// maximized) under every setting, with pools smaller than, about as large
// as and larger than their count of feasible points.
TEST_F(MiqpPool, GeneratedModelsAgainstEnumeration) {
    const int wanted = SANITIZER_BUILD ? 6 : 40;
    int models = 0;
    for (uint64_t seed = 1; models < wanted && seed < 2000; seed++) {
        DiffKind kind = DiffKind::Unknown;
        const DiffMip m = diff_generate({DiffFamily::Quadratic, seed, false}, &kind);
        if (std::count(m.types.begin(), m.types.end(), 'C') > 0 || m.qval.empty()) continue;
        const Enumerated e = enumerate_points(m);
        if (e.values.empty()) continue;
        models++;
        SCOPED_TRACE("quadratic seed " + std::to_string(seed));
        for (const Setting &s : pool_settings())
            for (int size : {3, 10, 30}) ASSERT_NO_FATAL_FAILURE(check_pool(m, e, size, s));
    }
    EXPECT_EQ(models, wanted);
}

}  // namespace
