// The search on generated MIPs of every family of differential_mip.h,
// under every setting of differential_runs.h, against a reference that does not use the
// search: the enumeration for the small models, CBC (under a time limit)
// for the larger linear ones, the construction for the unbounded ones.
// Each run's status, objective, bound, solution count and point are
// checked, the pool under PoolSearchMode 2, and on a subset of models a
// second run and a run after KSMreset(model, 0) repeat the first.  The
// enumeration itself is checked first on models with known answers.  A
// small size runs with the other tests; the larger one is in the suite
// MipDifferentialLarge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "differential_cbc.h"
#include "differential_runs.h"
#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "sanitizer_build.h"
#include "temp_folder.h"
#include "test_env.h"

namespace {

// A model of known answer for the enumeration: `optimum` NaN for an
// infeasible one.
struct KnownModel {
    const char *what;
    DiffMip model;
    double optimum;
};

DiffMip known(int sense, std::vector<char> types, std::vector<double> lb, std::vector<double> ub,
              std::vector<double> obj, std::vector<TestRow> rows) {
    DiffMip m;
    m.sense = sense;
    m.types = types;
    m.lb = lb;
    m.ub = ub;
    m.obj = obj;
    m.rows = rows;
    return m;
}

std::vector<KnownModel> known_models() {
    std::vector<KnownModel> k;
    // max 8x1 + 11x2 + 6x3 + 4x4, 5x1 + 7x2 + 4x3 + 3x4 <= 14: 21.
    k.push_back({"binary knapsack",
                 known(-1, {'B', 'B', 'B', 'B'}, {0, 0, 0, 0}, {1, 1, 1, 1}, {8, 11, 6, 4},
                       {{{0, 1, 2, 3}, {5, 7, 4, 3}, '<', 14}}),
                 21});
    // min x with 3x + 6y = 9 over the integers in [0, 10]: 1.
    k.push_back({"integer equality",
                 known(1, {'I', 'I'}, {0, 0}, {10, 10}, {1, 0}, {{{0, 1}, {3, 6}, '=', 9}}), 1});
    // 2x + 2y = 3 has no integer point.
    k.push_back({"no integer point",
                 known(1, {'I', 'I'}, {0, 0}, {10, 10}, {1, 1}, {{{0, 1}, {2, 2}, '=', 3}}),
                 std::nan("")});
    // min -x - 2y, x integer in [0, 3], y in [0, 2.5], x + y <= 3.7: x = 1,
    // y = 2.5, -6.
    k.push_back({"mixed",
                 known(1, {'I', 'C'}, {0, 0}, {3, 2.5}, {-1, -2}, {{{0, 1}, {1, 1}, '<', 3.7}}),
                 -6});
    // min -x - y + z with x + y <= 2 z + 0.5 over y, z continuous: the
    // continuous part has a vertex of two rows. x = 2, z = 1.5, y = 1.5:
    // -2.
    k.push_back({"continuous vertex",
                 known(1, {'I', 'C', 'C'}, {0, 0, 0}, {2, 4, 3}, {-1, -1, 1},
                       {{{0, 1, 2}, {1, 1, -2}, '<', 0.5}, {{1, 2}, {1, -1}, '=', 0}}),
                 -2});
    // min x, semi-continuous in {0} u [2, 5], x >= 0.5: 2.
    k.push_back({"semi-continuous on",
                 known(1, {'S'}, {2}, {5}, {1}, {{{0}, {1}, '>', 0.5}}), 2});
    // max -x + y, semi-integer x in {0} u [3, 4], y <= x: 0 (x = y = 0 or 3).
    k.push_back({"semi-integer",
                 known(-1, {'N', 'C'}, {3, 0}, {4, 4}, {-1, 1}, {{{1, 0}, {1, -1}, '<', 0}}), 0});
    KnownModel sos1{"sos1 continuous",
                    known(-1, {'C', 'C'}, {0, 0}, {3, 3}, {1, 2}, {{{0, 1}, {1, 1}, '<', 4}}), 6};
    sos1.model.sos.push_back({1, {0, 1}, {1, 2}});
    k.push_back(sos1);
    // max 1 x0 + 3 x1 + 1 x2 over [0, 2] with the weights putting x1, x2,
    // x0 in order: the adjacent pairs are (x1, x2) and (x2, x0), 8.
    KnownModel sos2{"sos2 continuous",
                    known(-1, {'C', 'C', 'C'}, {0, 0, 0}, {2, 2, 2}, {1, 3, 1}, {}), 8};
    sos2.model.sos.push_back({2, {0, 1, 2}, {3, 1, 2}});
    k.push_back(sos2);
    // min y^2 - 2.6 y + x^2 - 3x, y in [0, 3], x integer in [0, 3]:
    // y = 1.3, x = 1 or 2, -3.69.
    KnownModel qp{"convex quadratic",
                  known(1, {'C', 'I'}, {0, 0}, {3, 3}, {-2.6, -3}, {}), -3.69};
    qp.model.qrow = {0, 1};
    qp.model.qcol = {0, 1};
    qp.model.qval = {1, 1};
    k.push_back(qp);
    // max -(x + y)^2 + 3x + 2y, x integer in [0, 2], y in [0, 2]: at x = 1,
    // y = 0: 2; at x = 0, y = 1: 1; at x = 1 the best y is 0.
    KnownModel cross{"concave maximum with a cross term",
                     known(-1, {'I', 'C'}, {0, 0}, {2, 2}, {3, 2}, {}), 2};
    cross.model.qrow = {0, 0, 1};
    cross.model.qcol = {0, 1, 1};
    cross.model.qval = {-1, -2, -1};
    k.push_back(cross);
    return k;
}

TEST(MipDifferential, EnumerationGivesKnownAnswers) {
    for (const KnownModel &k : known_models()) {
        SCOPED_TRACE(k.what);
        DiffReference ref;
        ASSERT_TRUE(diff_enumerate(k.model, &ref));
        if (std::isnan(k.optimum)) {
            EXPECT_EQ(ref.kind, DiffKind::Infeasible);
        } else {
            ASSERT_EQ(ref.kind, DiffKind::Optimal);
            EXPECT_NEAR(ref.optimum, k.optimum, 1e-9);
        }
    }
}

// The CBC runs of one test: the program, a folder of its own, and the
// count of models it left undecided.
struct CbcPeer {
    std::string program;
    TempFolder folder;
    int undecided = 0;

    // The solution file of CBC with `options` on m, written by the
    // library into the folder; "" when it did not run.
    std::string solve(KSMenv *env, const DiffMip &m, const std::vector<std::string> &options) {
        return diff_cbc_solve(env, m, options, program, folder.path());
    }
};

// The cases of one size: every family with `seeds` seeds from first_seed;
// the larger size has no quadratic family (CBC solves linear models).
std::vector<DiffCase> diff_cases(bool large, uint64_t first_seed, int seeds) {
    std::vector<DiffCase> cases;
    for (int f = 0; f <= static_cast<int>(DiffFamily::Quadratic); f++) {
        const DiffFamily family = static_cast<DiffFamily>(f);
        if (large && family == DiffFamily::Quadratic) continue;
        for (int s = 0; s < seeds; s++) cases.push_back({family, first_seed + s, large});
    }
    return cases;
}

class MipDifferentialRuns : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    }
    void TearDown() override { KSMfreeenv(env); }

    // Case c under every setting; every 3rd seed also repeats the runs of
    // the settings that say so, fresh and after KSMreset(model, 0).
    void check(const DiffCase &c, CbcPeer *cbc) {
        DiffKind kind = DiffKind::Unknown;
        const DiffMip m = diff_generate(c, &kind);
        DiffCbc peer;
        if (cbc != nullptr)
            peer = [&](const DiffMip &lin, const std::vector<std::string> &options) {
                return cbc->solve(env, lin, options);
            };
        const DiffReference ref = diff_reference(c, m, kind, peer);
        const std::string name = diff_case_name(c);
        if (ref.kind == DiffKind::Unknown) {
            if (c.large && ref.how.rfind("cbc", 0) == 0) {
                cbc->undecided++;
                return;
            }
            ADD_FAILURE() << name << ": no reference (" << ref.how << ")";
            return;
        }
        // The reference against what the model is by construction.
        if ((kind == DiffKind::Infeasible && ref.kind != DiffKind::Infeasible) ||
            (kind == DiffKind::Optimal && ref.kind != DiffKind::Optimal))
            ADD_FAILURE() << name << ": the reference ("
                          << diff_reference_text(ref, DiffCutoff::None)
                          << ") is not what the model was built to be";
        for (const DiffSetting &s : diff_settings()) {
            if (s.cutoff != DiffCutoff::None && ref.kind != DiffKind::Optimal) continue;
            DiffRun run;
            const std::string faults = diff_setting_faults(env, m, ref, s, c.seed % 3 == 0, &run);
            runs++;
            if (!faults.empty())
                ADD_FAILURE() << name << " under " << s.name << ": " << faults << "(reported "
                              << diff_run_text(run) << "; right "
                              << diff_reference_text(ref, s.cutoff) << ")";
        }
    }

    KSMenv *env = nullptr;
    int runs = 0;
};

// Sanitizer builds run one seed of each family.
TEST_F(MipDifferentialRuns, SmallModelsAgainstEnumeration) {
    for (const DiffCase &c : diff_cases(false, 1, SANITIZER_BUILD ? 1 : 8))
        ASSERT_NO_FATAL_FAILURE(check(c, nullptr));
    EXPECT_GT(runs, 0);
}

TEST_F(MipDifferentialRuns, LargerModelsAgainstCbc) {
    CbcPeer cbc;
    cbc.program = peer_find("cbc");
    if (cbc.program.empty()) GTEST_SKIP() << "cbc is not installed";
    for (const DiffCase &c : diff_cases(true, 3, 1)) {
        ASSERT_NO_FATAL_FAILURE(check(c, &cbc));
        if (PEER_SKIPPED()) return;
    }
    RecordProperty("models_cbc_left_undecided", cbc.undecided);
    EXPECT_GT(runs, 0);
}

// The larger size: chunks of seeds past those of the small size, each
// with models of both sizes, run side by side as entries of their own.
constexpr int kLargeChunks = 80;

class MipDifferentialLarge : public MipDifferentialRuns,
                             public ::testing::WithParamInterface<int> {};

TEST_P(MipDifferentialLarge, Chunk) {
    const int chunk = GetParam();
    CbcPeer cbc;
    cbc.program = peer_find("cbc");
    for (const DiffCase &c : diff_cases(false, 1000 + 6 * chunk, 6))
        ASSERT_NO_FATAL_FAILURE(check(c, nullptr));
    if (!cbc.program.empty()) {
        for (const DiffCase &c : diff_cases(true, 1000 + 2 * chunk, 2)) {
            ASSERT_NO_FATAL_FAILURE(check(c, &cbc));
            if (PEER_SKIPPED()) return;
        }
        RecordProperty("models_cbc_left_undecided", cbc.undecided);
    }
    EXPECT_GT(runs, 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, MipDifferentialLarge, ::testing::Range(0, kLargeChunks));

}  // namespace
