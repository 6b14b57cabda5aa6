// Whole searches over models whose rows switch distances between integer
// columns by binaries: the literal graph's groups prove an all-different
// structure with spacing infeasible, its bound tightening keeps every
// optimum known by enumeration, and the pair-variable cuts, alone at the
// root and at nodes, keep those optima too, with and without presolve.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "test_env.h"

namespace {

void add_column(TestMip *m, double obj, double lb, double ub, char type) {
    m->obj.push_back(obj);
    m->lb.push_back(lb);
    m->ub.push_back(ub);
    m->types.push_back(type);
}

// Columns s_i (integers in [lo, hi]) and one binary z per pair i < j, in
// pair order after them: z = 1 puts s_j at least after_gap above s_i,
// z = 0 puts s_i at least before_gap above s_j (big-M rows with M = 100).
TestMip spaced_starts(int count, double lo, double hi, double after_gap, double before_gap) {
    TestMip m;
    for (int i = 0; i < count; i++) add_column(&m, 1.0, lo, hi, 'I');
    int z = count;
    for (int i = 0; i < count; i++)
        for (int j = i + 1; j < count; j++, z++) {
            add_column(&m, 0.0, 0, 1, 'B');
            // s_i - s_j + 100 z <= 100 - after_gap
            m.rows.push_back({{i, j, z}, {1, -1, 100}, '<', 100 - after_gap});
            // s_j - s_i - 100 z <= -before_gap
            m.rows.push_back({{j, i, z}, {1, -1, -100}, '<', -before_gap});
        }
    return m;
}

// The optimum over every integer point of the model's box; +-inf (by
// sense) when none is feasible.
double enumerated_optimum(const TestMip &m) {
    double best = m.sense * std::numeric_limits<double>::infinity();
    for_each_box_point(m.lb, m.ub, [&](const std::vector<double> &x) {
        if (!test_rows_hold(m.rows, x)) return;
        const double v = test_mip_objective(m, x);
        if (m.sense * v < m.sense * best) best = v;
    });
    return best;
}

class PairVarSearch : public QuietEnvTest {
protected:
    // m built afresh and solved with the parameters over their defaults.
    void solve(const TestMip &m, const std::vector<std::pair<const char *, int>> &params,
               MipRunFigures *f) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMresetparams(env), 0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        for (const auto &[name, value] : params) {
            ASSERT_EQ(KSMsetintparam(env, name, value), 0) << name;
        }
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, f));
    }
};

// The settings every model is solved under: the separator off and alone
// at the root and at nodes, with presolve and without.
const std::vector<std::vector<std::pair<const char *, int>>> kSettings = {
    {{"KEST_PAR_PAIRVARCUT", 0}},
    {{"KEST_PAR_PAIRVARCUT", 2}},
    {{"Presolve", 0}, {"KEST_PAR_PAIRVARCUT", 0}},
    {{"Presolve", 0}, {"Cuts", 0}, {"KEST_PAR_PAIRVARCUT", 2}},
};

std::string setting_name(const std::vector<std::pair<const char *, int>> &s) {
    std::string name;
    for (const auto &[p, v] : s) name += std::string(p) + "=" + std::to_string(v) + " ";
    return name;
}

// Three starts that pairwise differ by 2 need a range of 4: in [0, 3]
// there is none, in [0, 4] the smallest sum is 0 + 2 + 4.
TEST_F(PairVarSearch, SpacedStartsNeedTheirRange) {
    for (const auto &s : kSettings) {
        SCOPED_TRACE(setting_name(s));
        MipRunFigures f;
        ASSERT_NO_FATAL_FAILURE(solve(spaced_starts(3, 0, 3, 2, 2), s, &f));
        EXPECT_EQ(f.status, KSM_INFEASIBLE);
        TestMip wide = spaced_starts(3, 0, 4, 2, 2);
        wide.expected = 6;
        ASSERT_NO_FATAL_FAILURE(solve(wide, s, &f));
        ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, wide, f));
    }
}

// Models whose group bounds the set-up tightens, or would tighten if it
// took a wrong gap or a wrong range: the optimum by enumeration.
struct EnumeratedCase {
    const char *name;
    TestMip (*make)();
};

const EnumeratedCase kEnumeratedCases[] = {
    // Distances 2 after and 4 before: the pairs keep only 2 for sure, so
    // the starts 0, 2, 4 fit in [0, 7]; a group gap of 4 would need 8.
    {"UnequalGapsKeepTheSmaller", [] { return spaced_starts(3, 0, 7, 2, 4); }},
    // s_3 cannot be the smallest within [2, 7] (the others would need 5
    // and 8), so its bound rises to 3, which is its minimum.
    {"MemberThatCannotBeFirst",
     [] {
         TestMip m = spaced_starts(3, 0, 7, 3, 3);
         m.lb[2] = 2;
         m.obj = {0, 0, 1, 0, 0, 0};
         return m;
     }},
    // The mirror: s_1 cannot be the largest within [0, 5] of a range
    // [0, 7]; maximizing it gives 4.
    {"MemberThatCannotBeLast",
     [] {
         TestMip m = spaced_starts(3, 0, 7, 3, 3);
         m.ub[0] = 5;
         m.sense = -1;
         m.obj = {1, 0, 0, 0, 0, 0};
         return m;
     }},
    // Exactly the range the group needs: 0, 3 and 6 in some order.
    {"TightRange",
     [] {
         TestMip m = spaced_starts(3, 0, 6, 3, 3);
         m.obj = {1, 2, 3, 0, 0, 0};
         return m;
     }},
    // Four starts, distances 1 after and 2 before, bounds [0, 4] with one
    // start in [1, 2]: minimize a weighted sum.
    {"FourStartsMixedGaps",
     [] {
         TestMip m = spaced_starts(4, 0, 4, 1, 2);
         m.lb[1] = 1;
         m.ub[1] = 2;
         m.obj = {3, 1, 2, 1, 0, 0, 0, 0, 0, 0};
         return m;
     }},
    // Precedences without a decision back: the pair rows fix the order
    // s_1 < s_2 < s_3 by 3, z1 moves s_2 10 after s_1, z2 moves s_3 10
    // after s_1 and z3 moves s_3 3 after s_2.  Rewarding z2 and z3 gives
    // s = (0, 3, 10): a cut that took 10 as the distance behind s_1 for
    // every later start would ask s_3 >= 13.
    {"PrecedencesWithoutADecisionBack",
     [] {
         TestMip m;
         for (int i = 0; i < 3; i++) add_column(&m, i == 2 ? 1.0 : 0.0, 0, 20, 'I');
         for (int k = 0; k < 3; k++) add_column(&m, k == 0 ? 0.0 : -20.0, 0, 1, 'B');
         m.rows = {{{0, 1}, {1, -1}, '<', -3},
                   {{0, 2}, {1, -1}, '<', -3},
                   {{1, 2}, {1, -1}, '<', -3},
                   {{0, 1, 3}, {1, -1, 100}, '<', 90},
                   {{0, 2, 4}, {1, -1, 100}, '<', 90},
                   {{1, 2, 5}, {1, -1, 100}, '<', 97}};
         return m;
     }},
};

class PairVarEnumerated : public PairVarSearch,
                          public ::testing::WithParamInterface<EnumeratedCase> {};

TEST_P(PairVarEnumerated, EverySettingFindsTheEnumeratedOptimum) {
    TestMip m = GetParam().make();
    m.expected = enumerated_optimum(m);
    ASSERT_TRUE(std::isfinite(m.expected));
    for (const auto &s : kSettings) {
        SCOPED_TRACE(setting_name(s));
        MipRunFigures f;
        ASSERT_NO_FATAL_FAILURE(solve(m, s, &f));
        ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, f));
    }
}

INSTANTIATE_TEST_SUITE_P(Models, PairVarEnumerated, ::testing::ValuesIn(kEnumeratedCases),
                         [](const ::testing::TestParamInfo<EnumeratedCase> &info) {
                             return std::string(info.param.name);
                         });

// KEST_PAR_PAIRVARS 0 builds no graph: the infeasible spacing is then
// left to the search, which must find it too.
TEST_F(PairVarSearch, WithoutTheGraphTheSearchStillProvesInfeasibility) {
    MipRunFigures f;
    ASSERT_NO_FATAL_FAILURE(
        solve(spaced_starts(3, 0, 3, 2, 2), {{"Presolve", 0}, {"KEST_PAR_PAIRVARS", 0}}, &f));
    EXPECT_EQ(f.status, KSM_INFEASIBLE);
}

}  // namespace
