// Small random pure-integer MIPs solved through the public interface and
// checked against complete enumeration: the status, the optimum, the
// returned point recomputed against the model, and the bound on the right
// side of the objective, for both senses, presolve on and off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "kestrum_c.h"
#include "mip_test_models.h"
#include "test_env.h"

namespace {

// A fixed linear congruential stream, so that every platform builds the
// same models.
struct Lcg {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(s >> 33);
    }
    int range(int lo, int hi) { return lo + static_cast<int>(next() % (hi - lo + 1)); }
};

// A model of n columns, binary or integer in [0, 2], with a few rows of
// every sense whose right-hand sides a random point satisfies most times.
TestMip random_mip(uint64_t seed, int sense) {
    Lcg g{seed};
    TestMip m;
    m.sense = sense;
    const int n = g.range(6, 12);
    for (int j = 0; j < n; j++) {
        m.obj.push_back(g.range(-9, 9));
        m.lb.push_back(0.0);
        const bool general = g.range(0, 3) == 0;
        m.ub.push_back(general ? 2.0 : 1.0);
        m.types.push_back(general ? 'I' : 'B');
    }
    const int rows = g.range(2, 5);
    for (int i = 0; i < rows; i++) {
        TestRow r;
        double at_point = 0.0;
        for (int j = 0; j < n; j++) {
            if (g.range(0, 2) == 0) continue;
            const int a = g.range(-6, 8);
            if (a == 0) continue;
            r.ind.push_back(j);
            r.val.push_back(a);
            at_point += a * g.range(0, static_cast<int>(m.ub[j]));
        }
        if (r.ind.empty()) continue;
        const int kind = g.range(0, 5);
        r.sense = kind < 3 ? '<' : (kind < 5 ? '>' : '=');
        r.rhs = at_point + (r.sense == '<' ? g.range(0, 4) : (r.sense == '>' ? -g.range(0, 4) : 0));
        m.rows.push_back(r);
    }
    return m;
}

// The best objective over all integer points of m; NaN when none is
// feasible.
double enumerate(const TestMip &m) {
    const int n = static_cast<int>(m.obj.size());
    std::vector<int> x(n, 0);
    double best = std::nan("");
    for (;;) {
        bool feasible = true;
        for (const TestRow &r : m.rows) {
            double a = 0.0;
            for (size_t k = 0; k < r.ind.size(); k++) a += r.val[k] * x[r.ind[k]];
            if ((r.sense == '<' && a > r.rhs) || (r.sense == '>' && a < r.rhs) ||
                (r.sense == '=' && a != r.rhs)) {
                feasible = false;
                break;
            }
        }
        if (feasible) {
            double z = 0.0;
            for (int j = 0; j < n; j++) z += m.obj[j] * x[j];
            if (std::isnan(best) || m.sense * z < m.sense * best) best = z;
        }
        int j = 0;
        while (j < n && x[j] == static_cast<int>(m.ub[j])) x[j++] = 0;
        if (j == n) break;
        x[j]++;
    }
    return best;
}

class MipEnumeration : public QuietEnvTest, public ::testing::WithParamInterface<int> {};

TEST_P(MipEnumeration, RandomModelsMatchEnumeration) {
    const int presolve = GetParam();
    ASSERT_EQ(KSMsetintparam(env, "Presolve", presolve), 0);
    for (uint64_t seed = 1; seed <= 600; seed++) {
        for (int sense : {1, -1}) {
            const TestMip m = random_mip(seed, sense);
            const double best = enumerate(m);
            KSMfreemodel(model);
            model = nullptr;
            ASSERT_EQ(build_test_mip(env, m, &model), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << "seed " << seed << " sense " << sense;
            int st = 0;
            ASSERT_EQ(KSMgetintattr(model, "Status", &st), 0);
            if (std::isnan(best)) {
                EXPECT_TRUE(st == KSM_INFEASIBLE || st == KSM_INF_OR_UNBD)
                    << "seed " << seed << " sense " << sense << " status " << st;
                continue;
            }
            ASSERT_EQ(st, KSM_OPTIMAL) << "seed " << seed << " sense " << sense;
            double objval = 0, objbound = 0;
            ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objval), 0);
            ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &objbound), 0);
            EXPECT_NEAR(objval, best, 1e-6 * std::max(1.0, std::fabs(best)))
                << "seed " << seed << " sense " << sense;
            const double slack = 1e-6 * std::max(1.0, std::fabs(objval));
            EXPECT_LE(sense * objbound, sense * objval + slack)
                << "seed " << seed << " sense " << sense;
            ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m)) << "seed " << seed;
        }
    }
}

// A Cutoff just past the optimum (in the model's own sense) leaves the
// optimum to be found; one just short of it makes the run end with
// status CUTOFF.
TEST_P(MipEnumeration, CutoffOnEitherSideOfTheOptimum) {
    ASSERT_EQ(KSMsetintparam(env, "Presolve", GetParam()), 0);
    for (uint64_t seed = 1; seed <= 200; seed++) {
        for (int sense : {1, -1}) {
            const TestMip m = random_mip(seed, sense);
            const double best = enumerate(m);
            if (std::isnan(best)) continue;
            for (double step : {0.5, -0.5}) {
                ASSERT_EQ(KSMsetdblparam(env, "Cutoff", best + sense * step), 0);
                KSMfreemodel(model);
                model = nullptr;
                ASSERT_EQ(build_test_mip(env, m, &model), 0);
                ASSERT_EQ(KSMoptimize(model), 0);
                int st = 0;
                ASSERT_EQ(KSMgetintattr(model, "Status", &st), 0);
                if (step > 0) {
                    ASSERT_EQ(st, KSM_OPTIMAL) << "seed " << seed << " sense " << sense;
                    double objval = 0;
                    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objval), 0);
                    EXPECT_NEAR(objval, best, 1e-6 * std::max(1.0, std::fabs(best)))
                        << "seed " << seed << " sense " << sense;
                    ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m)) << "seed " << seed;
                } else {
                    EXPECT_EQ(st, KSM_CUTOFF) << "seed " << seed << " sense " << sense;
                    // No point beats the cutoff: the bound is at least there.
                    double objbound = 0;
                    ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &objbound), 0);
                    EXPECT_GE(sense * objbound, sense * (best + sense * step) - 1e-6)
                        << "seed " << seed << " sense " << sense;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PresolveOffAndDefault, MipEnumeration, ::testing::Values(0, -1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == 0 ? "Presolve0" : "Default");
                         });

}  // namespace
