// Whole searches with the node-bound cut classes: probing conflict cuts
// (KEST_PAR_KSMCUT1), sub-MIP cuts (SubMIPCuts) and relaxation sub-MIP
// cuts (KEST_PAR_RELSUBMIPCUTS), each alone at level 2 without presolve,
// on small random models whose optimum an enumeration gives; their cuts
// depend on the node's bounds, and a cut filed for the whole tree would
// cut off the optimum of another subtree.  stein27 with both sub-MIP
// classes at 2 keeps the sub-searches silent.  The seeds of the
// sub-searches wrap around in 32 bits and stay in the Seed's range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "cuts/submip_cuts.h"
#include "kestrum_c.h"
#include "mip_answer_check.h"
#include "mip_test_models.h"
#include "random_mip.h"
#include "test_env.h"

namespace {

// n columns, binary or integer in [0, 3], rows of every sense.
TestMip random_model(uint64_t seed, int sense) {
    const RandomColumnShape columns{
        .obj_lo = -9, .obj_hi = 9, .obj_scale = 1.0, .obj_extra = 0.0, .other_draw_hi = 3,
        .ub = 1.0, .type = 'B', .other_ub = 3.0, .other_type = 'I'};
    const RandomRowShape rows{
        .min_count = 4, .max_count = 8, .coef_lo = -6, .coef_hi = 9, .min_len = 2, .less = 3,
        .greater = 2, .equal = 1, .slack_hi = 5};
    Lcg g{seed};
    TestMip m;
    m.sense = sense;
    const int n = g.range(10, 15);
    add_random_columns(&m, &g, columns, n);
    add_random_rows(&m, &g, rows);
    return m;
}

// The class alone (Cuts 0), or beside the other classes where it runs
// only from the third root round on, which the others have to reach.
struct ClassCase {
    const char *name;
    const char *param;
    int cuts;
};

const ClassCase kClasses[] = {
    {"ProbingConflict", "KEST_PAR_KSMCUT1", 0},
    {"SubMip", "SubMIPCuts", 0},
    {"RelaxationSubMip", "KEST_PAR_RELSUBMIPCUTS", -1},
};

// Each class searches the models of seeds 1 to kSeeds in kSeedChunks
// chunks, an entry each (tests/CMakeLists.txt), so that ctest runs them side
// by side.
constexpr uint64_t kSeeds = 300;
constexpr int kSeedChunks = 3;

class NodeBoundCutClasses : public QuietEnvTest,
                            public ::testing::WithParamInterface<std::tuple<ClassCase, int>> {};

TEST_P(NodeBoundCutClasses, RandomModelsKeepTheEnumeratedOptimum) {
    const ClassCase &c = std::get<0>(GetParam());
    const uint64_t chunk_size = kSeeds / kSeedChunks;
    const uint64_t first_seed = 1 + chunk_size * uint64_t(std::get<1>(GetParam()));
    ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "Cuts", c.cuts), 0);
    ASSERT_EQ(KSMsetintparam(env, c.param, 2), 0);
    // Without heuristics the trees are deeper, so the class runs at nodes.
    ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.0), 0);
    // One worker: the runs do not depend on the machine's cores.
    ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
    int solved = 0;
    for (uint64_t seed = first_seed; seed < first_seed + chunk_size; seed++) {
        for (int sense : {1, -1}) {
            const TestMip m = random_model(seed, sense);
            const double best = test_mip_enumerated_optimum(m);
            KSMfreemodel(model);
            model = nullptr;
            ASSERT_EQ(build_test_mip(env, m, &model), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << "seed " << seed << " sense " << sense;
            const int st = status();
            if (std::isnan(best)) {
                EXPECT_TRUE(st == KSM_INFEASIBLE || st == KSM_INF_OR_UNBD)
                    << "seed " << seed << " sense " << sense << " status " << st;
                continue;
            }
            ASSERT_EQ(st, KSM_OPTIMAL) << "seed " << seed << " sense " << sense;
            solved++;
            double objval = 0, objbound = 0;
            ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objval), 0);
            ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &objbound), 0);
            EXPECT_NEAR(objval, best, 1e-6 * std::max(1.0, std::fabs(best)))
                << "seed " << seed << " sense " << sense;
            EXPECT_LE(sense * objbound, sense * objval + 1e-6 * std::max(1.0, std::fabs(objval)))
                << "seed " << seed << " sense " << sense;
            ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m)) << "seed " << seed;
        }
    }
    EXPECT_GT(solved, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, NodeBoundCutClasses,
    ::testing::Combine(::testing::ValuesIn(kClasses), ::testing::Range(0, kSeedChunks)),
    [](const ::testing::TestParamInfo<std::tuple<ClassCase, int>> &info) {
        return std::string(std::get<0>(info.param).name) + "_chunk" +
               std::to_string(std::get<1>(info.param));
    });

TEST(SubMipCutSeed, WrapsAroundAndStaysInTheSeedRange) {
    struct Case {
        int32_t seed, rounds, branch, depth;
    };
    const Case cases[] = {
        {0, 0, -1, 0},
        {2000000000, 99, 123456, 700},
        {1234567, 1000000, 2147483647, 2147483647},
        {2000000000, 2147483647, -1, 2147483647},
    };
    for (const Case &c : cases) {
        const uint64_t wrapped =
            (uint64_t(uint32_t(c.seed)) + 19750807ull * uint32_t(c.rounds) +
             1928ull * uint32_t(c.branch) + 92371821ull * uint32_t(c.depth) + 19750807ull) %
            (uint64_t(1) << 32);
        const int32_t s = submip_cut_seed(c.seed, c.rounds, c.branch, c.depth);
        EXPECT_GE(s, 0);
        EXPECT_LE(s, 2000000000);
        EXPECT_EQ(uint64_t(s), wrapped % 2000000001ull) << c.seed << " " << c.depth;
    }
}

}  // namespace
