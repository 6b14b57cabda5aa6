// Small random MIPs over general integer columns solved through the public
// interface, where each new incumbent's cutoff tightens the search domain
// over the objective: the status and the optimum against complete
// enumeration, the returned point recomputed against the model, the bound
// on the right side of the objective, and the same figures from a second
// run.  The objectives are scaled so that the cutoff rounds to steps of 1,
// 3 and 0.7, and left without a common step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip_run_figures.h"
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

// n columns in [0, 4] (some binary), objective coefficients of one scale
// (1, 3, 0.7, or integers plus an irrational part, which leaves no step),
// and a few rows that a random point satisfies.
TestMip random_integer_mip(uint64_t seed, int sense) {
    Lcg g{seed};
    TestMip m;
    m.sense = sense;
    const int n = g.range(3, 6);
    const int scale_kind = g.range(0, 3);
    const double scale = scale_kind == 0 ? 1.0 : scale_kind == 1 ? 3.0 : 0.7;
    for (int j = 0; j < n; j++) {
        const int c = g.range(-7, 7);
        m.obj.push_back(scale_kind == 3 ? c + std::sqrt(2.0) * g.range(0, 1) : c * scale);
        m.lb.push_back(0.0);
        const bool binary = g.range(0, 3) == 0;
        m.ub.push_back(binary ? 1.0 : 4.0);
        m.types.push_back(binary ? 'B' : 'I');
    }
    const int rows = g.range(1, 4);
    for (int i = 0; i < rows; i++) {
        TestRow r;
        double at_point = 0.0;
        for (int j = 0; j < n; j++) {
            if (g.range(0, 2) == 0) continue;
            const int a = g.range(-5, 6);
            if (a == 0) continue;
            r.ind.push_back(j);
            r.val.push_back(a);
            at_point += a * g.range(0, static_cast<int>(m.ub[j]));
        }
        if (r.ind.empty()) continue;
        const int kind = g.range(0, 6);
        r.sense = kind < 3 ? '<' : (kind < 6 ? '>' : '=');
        r.rhs = at_point + (r.sense == '<' ? g.range(0, 3) : (r.sense == '>' ? -g.range(0, 3) : 0));
        m.rows.push_back(r);
    }
    return m;
}

// The best objective over all integer points of m (in its sense); NaN
// when none is feasible.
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

class MipCutoffEnumeration : public QuietEnvTest, public ::testing::WithParamInterface<int> {
  protected:
    void run(const TestMip &m, MipRunFigures *f) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, f));
    }
};

TEST_P(MipCutoffEnumeration, RandomModelsMatchEnumerationAndRepeat) {
    ASSERT_EQ(KSMsetintparam(env, "Presolve", GetParam()), 0);
    for (uint64_t seed = 1; seed <= 250; seed++) {
        for (int sense : {1, -1}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " sense " + std::to_string(sense));
            const TestMip m = random_integer_mip(seed, sense);
            const double best = enumerate(m);
            MipRunFigures first;
            ASSERT_NO_FATAL_FAILURE(run(m, &first));
            if (std::isnan(best)) {
                EXPECT_TRUE(first.status == KSM_INFEASIBLE || first.status == KSM_INF_OR_UNBD)
                    << "status " << first.status;
            } else {
                ASSERT_EQ(first.status, KSM_OPTIMAL);
                EXPECT_NEAR(first.obj_val, best, 1e-6 * std::max(1.0, std::fabs(best)));
                ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m));
                const double slack = 1e-6 * std::max(1.0, std::fabs(first.obj_val));
                EXPECT_LE(sense * first.obj_bound, sense * first.obj_val + slack);
            }
            MipRunFigures second;
            ASSERT_NO_FATAL_FAILURE(run(m, &second));
            expect_same_run(first, second);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PresolveOffAndDefault, MipCutoffEnumeration, ::testing::Values(0, -1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == 0 ? "Presolve0" : "Default");
                         });

}  // namespace
