// The sub-methods of sifting that run through the optimize path, in both
// builds: SiftMethod 2 solves each sub-model by the barrier (with its
// crossover) and SiftMethod -1 on four threads by the concurrent optimizer;
// the log names them, the optimum is that of a solve without sifting, and
// Method reads as before afterwards.  The concurrent optimizer starts
// threads, hence a file of its own among the threaded tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "sanitizer_build.h"
#include "simplex/precision_dispatch.h"
#include "test_env.h"

namespace {

struct SubMethodRun {
    int status = -1;
    double obj = NAN;
    double max_vio = NAN;
    int method_after = -9;
    std::string log;
};

// min c x, A x >= 1, 0 <= x <= 1, entries of A present with probability
// 5% (and every row covered), costs in [1, 2].
SubMethodRun solve_covering(KSMenv *env, int m, int n, int quad, int sifting, int sift_method) {
    std::mt19937 rng(1150);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> obj, lb(size_t(n), 0.0), ub(size_t(n), 1.0), val;
    std::vector<int> beg, len, ind;
    for (int j = 0; j < n; j++) {
        beg.push_back(int(ind.size()));
        for (int i = 0; i < m; i++)
            if (unit(rng) < 0.05 || j == i) {
                ind.push_back(i);
                val.push_back(1.0);
            }
        len.push_back(int(ind.size()) - beg.back());
        obj.push_back(1.0 + unit(rng));
    }
    std::vector<double> rhs(size_t(m), 1.0);
    std::vector<char> sense(size_t(m), '>');
    SubMethodRun r;
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMloadmodel(env, &model, "cover", n, m, 1, 0.0, obj.data(), sense.data(), rhs.data(),
                           beg.data(), len.data(), ind.data(), val.data(), lb.data(), ub.data(),
                           nullptr, nullptr, nullptr),
              0);
    if (model == nullptr) return r;
    capture_model_log(model, &r.log);
    KSMenv *menv = KSMgetenv(model);
    EXPECT_EQ(KSMsetintparam(menv, "Method", 1), 0);
    EXPECT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
    EXPECT_EQ(KSMsetintparam(menv, "Threads", 4), 0);
    EXPECT_EQ(KSMsetintparam(menv, "Quad", quad), 0);
    EXPECT_EQ(KSMsetintparam(menv, "Sifting", sifting), 0);
    EXPECT_EQ(KSMsetintparam(menv, "SiftMethod", sift_method), 0);
    EXPECT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(KSMgetintattr(model, "Status", &r.status), 0);
    if (r.status == KSM_OPTIMAL) {
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &r.obj), 0);
        EXPECT_EQ(KSMgetdblattr(model, "MaxVio", &r.max_vio), 0);
    }
    EXPECT_EQ(KSMgetintparam(menv, "Method", &r.method_after), 0);
    KSMfreemodel(model);
    return r;
}

class SiftingSubMethods : public QuietEnvTest {};

TEST_F(SiftingSubMethods, BarrierAndConcurrentInBothBuilds) {
    if (!simplex_extended_available()) GTEST_SKIP() << "no 80-bit arithmetic here";
    const int m = 60, n = SANITIZER_BUILD ? 1500 : 8000;
    const SubMethodRun plain = solve_covering(env, m, n, 0, 0, -1);
    ASSERT_EQ(plain.status, KSM_OPTIMAL) << plain.log;
    struct Case {
        int sift_method;
        const char *line;
    };
    const Case cases[] = {
        {2, "Starting sifting (using barrier for sub-problems)...\n"},
        {-1, "Starting sifting (using simplex for sub-problems)...\n"},
    };
    for (const Case &c : cases)
        for (int quad : {0, 1}) {
            SCOPED_TRACE("SiftMethod " + std::to_string(c.sift_method) + " Quad " +
                         std::to_string(quad));
            const SubMethodRun r = solve_covering(env, m, n, quad, 1, c.sift_method);
            ASSERT_EQ(r.status, KSM_OPTIMAL) << r.log;
            EXPECT_NE(r.log.find(c.line), std::string::npos) << r.log;
            EXPECT_NE(r.log.find("Sifting complete\n"), std::string::npos) << r.log;
            EXPECT_NEAR(r.obj, plain.obj, 1e-7 * (1.0 + std::fabs(plain.obj)));
            EXPECT_LE(r.max_vio, 1e-6);
            EXPECT_EQ(r.method_after, 1);
        }
}

}  // namespace
