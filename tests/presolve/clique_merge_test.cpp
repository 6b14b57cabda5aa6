// The insertion of an entry at a chosen place of its lists, the conflict
// graph's clique search on small graphs (checked against the graph: every
// clique is pairwise in conflict and every pair is covered), the clique
// rows' literals, and the pass that merges two-literal packing rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "presolve/cliques/clique_merge.h"
#include "presolve/kernel/linked_purge.h"
#include "presolve/kernel/presolve_model.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "reduction_mip_fixture.h"

namespace {

using presolve_test::BudgetEnv;
using reduction_mip::Row;
using reduction_mip::Spec;

std::vector<int32_t> row_cols_in_order(const PresolveModel *pm, int32_t r) {
    std::vector<int32_t> out;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0) out.push_back(e->column);
    return out;
}

std::vector<int32_t> col_rows_in_order(const PresolveModel *pm, int32_t j) {
    std::vector<int32_t> out;
    for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col)
        if (e->column >= 0) out.push_back(e->row);
    return out;
}

// ---- Insertion at a chosen link ----

TEST(InsertNonzeroAfter, NextLinksBuildTheRowInOrderAndNullLinksInReverse) {
    BudgetEnv env;
    reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), [] {
                               Spec s = reduction_mip::binaries(3);
                               s.rows = {{{}, '<', 1}, {{}, '<', 1}};
                               return s;
                           }())};
    ASSERT_NE(g.pm, nullptr);
    PresolveNode **link = &g.pm->row_head[0];
    for (int32_t j = 0; j < 3; j++) {
        PresolveNode *node = nullptr;
        ASSERT_EQ(0, presolve_insert_nonzero_after(env.get(), g.pm, j, 0, 1.0 + j, nullptr, link,
                                                   &node));
        link = &node->next_in_row;
    }
    for (int32_t j = 0; j < 3; j++)
        ASSERT_EQ(0, presolve_insert_nonzero_after(env.get(), g.pm, j, 1, 1.0, nullptr, nullptr,
                                                   nullptr));
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), row_cols_in_order(g.pm, 0));
    EXPECT_EQ((std::vector<int32_t>{2, 1, 0}), row_cols_in_order(g.pm, 1));
    EXPECT_EQ(3, g.pm->row_len[0]);
    EXPECT_EQ(2, g.pm->col_len[1]);
    EXPECT_EQ(6, g.pm->num_nonzeros);
    EXPECT_EQ((std::map<int32_t, double>{{0, 1.0}, {1, 2.0}, {2, 3.0}}),
              reduction_mip::row_terms(g.pm, 0));
    presolve_test::expect_linked_form_consistent(g.pm);
}

// A link in the middle of a list: the new entry goes between, and the
// entries behind the link stay in the list.
TEST(InsertNonzeroAfter, ALinkInsideTheListKeepsTheEntriesBehindIt) {
    BudgetEnv env;
    Spec s = reduction_mip::binaries(4);
    s.rows = {{{{0, 1}, {1, 1}, {2, 1}}, '<', 1}, {{{3, 1}}, '<', 1}};
    reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
    ASSERT_NE(g.pm, nullptr);
    PresolveNode *first = g.pm->row_head[0];
    ASSERT_EQ(0, first->column);
    // Column 3's list holds row 1; insert row 0's entry behind that head.
    PresolveNode *head3 = g.pm->col_head[3];
    ASSERT_EQ(0, presolve_insert_nonzero_after(env.get(), g.pm, 3, 0, 5.0, &head3->next_in_col,
                                               &first->next_in_row, nullptr));
    EXPECT_EQ((std::vector<int32_t>{0, 3, 1, 2}), row_cols_in_order(g.pm, 0));
    EXPECT_EQ((std::vector<int32_t>{1, 0}), col_rows_in_order(g.pm, 3));
    presolve_test::expect_linked_form_consistent(g.pm);
}

TEST(InsertNonzeroAfter, AFailedPoolGrowthReportsOutOfMemoryAndChangesNothing) {
    BudgetEnv env;
    Spec s = reduction_mip::binaries(2);
    s.rows = {{{{0, 1}}, '<', 1}};
    reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
    ASSERT_NE(g.pm, nullptr);
    // Use up the free list.
    while (g.pm->nodes.free_head != nullptr)
        ASSERT_EQ(0, presolve_insert_nonzero(env.get(), g.pm, 0, 1, 1.0, nullptr));
    const int64_t nonzeros = g.pm->num_nonzeros;
    const int32_t row_len = g.pm->row_len[0], col_len = g.pm->col_len[0];
    PresolveNode *head = g.pm->row_head[0];
    env.fail_after(0);
    PresolveNode *node = nullptr;
    EXPECT_EQ(ERR_OUT_OF_MEMORY, presolve_insert_nonzero_after(env.get(), g.pm, 0, 0, 1.0, nullptr,
                                                               nullptr, &node));
    env.never_fail();
    EXPECT_EQ(nullptr, node);
    EXPECT_EQ(nonzeros, g.pm->num_nonzeros);
    EXPECT_EQ(row_len, g.pm->row_len[0]);
    EXPECT_EQ(col_len, g.pm->col_len[0]);
    EXPECT_EQ(head, g.pm->row_head[0]);
    EXPECT_EQ(nullptr, g.pm->nodes.free_head);
    EXPECT_EQ(ERR_INDEX_OUT_OF_RANGE, presolve_insert_nonzero_after(env.get(), g.pm, 2, 0, 1.0,
                                                                    nullptr, nullptr, nullptr));
}

// ---- The clique search on pairs ----

struct Cliques {
    int64_t count = 0, triangles = 0;
    std::vector<std::vector<int32_t>> members;
    std::vector<double> weights;
};

Cliques merge(Env *env, int32_t n, const std::vector<std::pair<int32_t, int32_t>> &pairs,
              const std::vector<double> &weights) {
    std::vector<int32_t> flat;
    for (const auto &p : pairs) {
        flat.push_back(p.first);
        flat.push_back(p.second);
    }
    Cliques c;
    int64_t *starts = nullptr;
    int32_t *members = nullptr;
    double *w = nullptr;
    EXPECT_EQ(0, clique_merge_pairs(env, n, int64_t(pairs.size()), flat.data(),
                                    weights.empty() ? nullptr : weights.data(), &c.count,
                                    &c.triangles, &starts, &members, &w, nullptr));
    for (int64_t k = 0; k < c.count; k++) {
        c.members.emplace_back(members + starts[k], members + starts[k + 1]);
        if (w != nullptr) c.weights.push_back(w[k]);
    }
    env_free(env, starts);
    env_free(env, members);
    env_free(env, w);
    return c;
}

// Every clique is pairwise in conflict, and every pair lies in a clique.
void expect_cover(const std::vector<std::pair<int32_t, int32_t>> &pairs, const Cliques &c) {
    std::set<std::pair<int32_t, int32_t>> edges, covered;
    for (const auto &p : pairs)
        if (p.first != p.second)
            edges.insert({std::min(p.first, p.second), std::max(p.first, p.second)});
    for (const auto &m : c.members) {
        ASSERT_GE(m.size(), 2u);
        for (size_t a = 0; a < m.size(); a++)
            for (size_t b = a + 1; b < m.size(); b++) {
                const std::pair<int32_t, int32_t> e{std::min(m[a], m[b]), std::max(m[a], m[b])};
                EXPECT_TRUE(edges.count(e)) << e.first << "-" << e.second << " is no conflict";
                covered.insert(e);
            }
    }
    EXPECT_EQ(edges, covered);
}

struct GraphCase {
    const char *name;
    int32_t n;
    std::vector<std::pair<int32_t, int32_t>> pairs;
    std::vector<double> weights;
    std::vector<std::vector<int32_t>> cliques;  // expected, triangles first
    int64_t triangles;
    std::vector<double> clique_weights;
};

std::vector<GraphCase> graph_cases() {
    return {
        {"Triangle", 3, {{0, 1}, {1, 2}, {0, 2}}, {3, 1, 2}, {{0, 1, 2}}, 1, {1}},
        {"FourClique", 4, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}, {}, {{0, 1, 2, 3}}, 1,
         {}},
        {"DisjointPairs", 4, {{0, 1}, {2, 3}, {5, 6}}, {1, 2, 3}, {{0, 1}, {2, 3}, {5, 6}}, 0,
         {1, 2, 3}},
        // Pairs given either way round, and a repeated pair that keeps the
        // larger weight.
        {"RepeatedPairKeepsTheLargerWeight", 3, {{1, 0}, {0, 1}, {2, 4}}, {1, 4, 2},
         {{0, 1}, {2, 4}}, 0, {4, 2}},
        // Complement nodes (n + c) are literals like any other.
        {"ComplementLiterals", 3, {{0, 4}, {4, 5}, {0, 5}, {1, 2}}, {}, {{0, 4, 5}, {1, 2}}, 1,
         {}},
        // A triangle with a pendant pair: the pendant stays a pair.
        {"TriangleAndPendant", 4, {{0, 1}, {1, 2}, {0, 2}, {2, 3}}, {}, {{0, 1, 2}, {2, 3}}, 1,
         {}},
        {"SelfPairIsLeftOut", 2, {{1, 1}, {0, 1}}, {}, {{0, 1}}, 0, {}},
        {"NoPairs", 3, {}, {}, {}, 0, {}},
    };
}

class CliqueMergePairs : public ::testing::TestWithParam<GraphCase> {};

TEST_P(CliqueMergePairs, FindsTheCliquesAndKeepsTheRestAsPairs) {
    BudgetEnv env;
    const GraphCase &c = GetParam();
    const Cliques out = merge(env.get(), c.n, c.pairs, c.weights);
    EXPECT_EQ(c.cliques, out.members);
    EXPECT_EQ(c.triangles, out.triangles);
    if (!c.weights.empty()) {
        EXPECT_EQ(c.clique_weights, out.weights);
    }
    expect_cover(c.pairs, out);
}

INSTANTIATE_TEST_SUITE_P(Graphs, CliqueMergePairs, ::testing::ValuesIn(graph_cases()),
                         [](const ::testing::TestParamInfo<GraphCase> &i) { return i.param.name; });

// Random graphs: the cliques hold only conflicts and cover every pair.
TEST(CliqueMergePairsRandom, CliquesAreConflictsAndCoverEveryPair) {
    BudgetEnv env;
    std::mt19937 rng(7);
    for (int trial = 0; trial < 40; trial++) {
        const int32_t n = 3 + trial % 9;
        std::uniform_int_distribution<int32_t> node(0, 2 * n - 1);
        std::vector<std::pair<int32_t, int32_t>> pairs;
        const int count = 2 + int(rng() % uint32_t(4 * n));
        for (int k = 0; k < count; k++) pairs.push_back({node(rng), node(rng)});
        expect_cover(pairs, merge(env.get(), n, pairs, {}));
    }
}

// A pair given twice is stored once; what becomes of the two labels.
struct RepeatCase {
    const char *name;
    int32_t first, second;           // the labels of the two copies
    // The label the stored pair keeps, and the marks of labels 0 and 1
    // afterwards; stored -1: of two pair rows (whose order the sort
    // leaves open) one is marked covered and the pair keeps the other.
    int32_t stored;
    std::vector<int64_t> marks;
};

class CliqueGraphRepeatedPair : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(CliqueGraphRepeatedPair, KeepsOneEntryAndMarksTheCoveredLabel) {
    BudgetEnv env;
    const RepeatCase &c = GetParam();
    const int32_t pairs[] = {0, 1, 1, 0};
    const int32_t labels[] = {c.first, c.second};
    CliqueGraph g{};
    ASSERT_EQ(0, clique_graph_build(env.get(), &g, 2, 2, 2, pairs, labels, nullptr, nullptr));
    ASSERT_EQ(1, g.start[1] - g.start[0]);
    EXPECT_EQ(1, g.neighbour[g.start[0]]);
    const int32_t stored = g.label[g.start[0]];
    if (c.stored == -1) {
        ASSERT_TRUE(stored == 0 || stored == 1) << stored;
        EXPECT_EQ(0, g.mark[stored]);
        EXPECT_EQ(-1, g.mark[1 - stored]);
    } else {
        EXPECT_EQ(c.stored, stored);
        EXPECT_EQ(c.marks, (std::vector<int64_t>{g.mark[0], g.mark[1]}));
    }
    clique_graph_free(env.get(), &g);
}

INSTANTIATE_TEST_SUITE_P(
    Labels, CliqueGraphRepeatedPair,
    ::testing::Values(RepeatCase{"TwoPairRows", 0, 1, -1, {}},
                      RepeatCase{"PairRowThenLongerRow", 0, CLIQUE_LABEL_PASSIVE,
                                 CLIQUE_LABEL_PASSIVE, {-1, 0}},
                      RepeatCase{"LongerRowThenPairRow", CLIQUE_LABEL_PASSIVE, 0,
                                 CLIQUE_LABEL_PASSIVE, {-1, 0}},
                      // No label to mark: neither copy is a pair row.
                      RepeatCase{"TwoLongerRows", CLIQUE_LABEL_PASSIVE, CLIQUE_LABEL_PASSIVE,
                                 CLIQUE_LABEL_PASSIVE, {0, 0}}),
    [](const ::testing::TestParamInfo<RepeatCase> &i) { return i.param.name; });

TEST(CliqueMergePairsErrors, ANodeOutOfRangeIsRejected) {
    BudgetEnv env;
    const int32_t pairs[] = {0, 1, 1, 4};
    int64_t count = -1, *starts = nullptr;
    int32_t *members = nullptr;
    EXPECT_EQ(ERR_INVALID_ARGUMENT, clique_merge_pairs(env.get(), 2, 2, pairs, nullptr, &count,
                                                       nullptr, &starts, &members, nullptr,
                                                       nullptr));
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, starts);
}

TEST(CliqueMergePairsAllocation, EveryFailureReportsOutOfMemoryWithNothingToFree) {
    const std::vector<int32_t> pairs = {0, 1, 0, 2, 0, 3, 1, 2, 1, 3, 2, 3, 4, 5};
    const std::vector<double> weights = {1, 2, 3, 4, 5, 6, 7};
    for (long budget = 0;; budget++) {
        BudgetEnv env;
        env.fail_after(budget);
        int64_t count = -1, *starts = nullptr;
        int32_t *members = nullptr;
        double *w = nullptr;
        const int rc = clique_merge_pairs(env.get(), 4, 7, pairs.data(), weights.data(), &count,
                                          nullptr, &starts, &members, &w, nullptr);
        env.never_fail();
        if (rc == 0) {
            EXPECT_EQ(2, count);
            env_free(env.get(), starts);
            env_free(env.get(), members);
            env_free(env.get(), w);
            break;
        }
        ASSERT_EQ(ERR_OUT_OF_MEMORY, rc) << "allocation " << budget;
        EXPECT_EQ(nullptr, starts);
        EXPECT_EQ(nullptr, members);
        EXPECT_EQ(nullptr, w);
        ASSERT_LT(budget, 100);
    }
}

// ---- Clique rows ----

struct LiteralCase {
    const char *name;
    Row row;
    std::vector<int32_t> literals;  // empty: no clique row
};

std::vector<LiteralCase> literal_cases() {
    // Columns 0..3 binary, 4 fixed at 1, 5 continuous.
    return {
        {"Plain", {{{0, 1}, {1, 1}, {2, 1}}, '<', 1}, {0, 1, 2}},
        {"Complemented", {{{0, -1}, {1, -1}}, '<', -1}, {6, 7}},
        {"Mixed", {{{0, 1}, {1, -1}}, '<', 0}, {0, 7}},
        {"Equality", {{{0, 1}, {1, 1}}, '=', 1}, {0, 1}},
        {"FixedColumnIsCounted", {{{0, 1}, {1, 1}, {4, 1}}, '<', 2}, {0, 1}},
        {"LooseRow", {{{0, 1}, {1, 1}}, '<', 2}, {}},
        {"UnitCoefficientsOnly", {{{0, 2}, {1, 2}}, '<', 2}, {}},
        {"ContinuousColumn", {{{0, 1}, {5, 1}}, '<', 1}, {}},
        {"OneLiteral", {{{0, 1}, {4, 1}}, '<', 1.5}, {}},
        {"NoSlackAtAll", {{{0, 1}, {1, 1}}, '<', 0}, {}},
    };
}

class RowCliqueLiterals : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(RowCliqueLiterals, ListsTheLiteralsOfCliqueRows) {
    BudgetEnv env;
    Spec s = reduction_mip::binaries(6);
    s.lb[4] = 1.0;
    s.types[5] = 'C';
    s.ub[5] = 3.0;
    s.rows = {GetParam().row};
    reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
    ASSERT_NE(g.pm, nullptr);
    std::vector<int32_t> lits(8, -1);
    const int32_t k = presolve_row_clique_literals(g.pm, 1e-6, 0, 8, lits.data());
    lits.resize(size_t(k));
    std::sort(lits.begin(), lits.end());
    EXPECT_EQ(GetParam().literals, lits);
    EXPECT_EQ(k, presolve_row_clique_literals(g.pm, 1e-6, 0, 8, nullptr));
    if (k > 2) {
        EXPECT_EQ(0, presolve_row_clique_literals(g.pm, 1e-6, 0, k - 1, nullptr));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RowCliqueLiterals, ::testing::ValuesIn(literal_cases()),
                         [](const ::testing::TestParamInfo<LiteralCase> &i) {
                             return i.param.name;
                         });

// ---- The pass ----

// Pair rows over columns first .. first + 2 count - 1, pairwise disjoint,
// so that they form no triangle: they make the pass worth running.
void add_fillers(Spec *s, int32_t first, int32_t count) {
    for (int32_t k = 0; k < count; k++)
        s->rows.push_back({{{first + 2 * k, 1}, {first + 2 * k + 1, 1}}, '<', 1});
}

struct MergeCase {
    const char *name;
    std::vector<Row> rows;        // over columns 0 .. 5
    int32_t fillers;              // filler pair rows behind them
    std::vector<int32_t> gone;    // rows deleted
    int32_t grown_row;            // row that became the clique (-1 none)
    std::map<int32_t, double> grown_terms;
    double grown_rhs;
    std::vector<int32_t> fixed_zero;  // columns fixed at 0
    bool one_of_gone = false;         // exactly one row of gone is deleted
    int rc = 0;                       // 3: infeas.col is column 4
};

std::vector<MergeCase> merge_cases() {
    return {
        {"TriangleBecomesOneRow",
         {{{{0, 1}, {1, 1}}, '<', 1}, {{{0, 1}, {2, 1}}, '<', 1}, {{{1, 1}, {2, 1}}, '<', 1}},
         8, {1, 2}, 0, {{0, 1}, {1, 1}, {2, 1}}, 1, {}},
        // Which of the two copies goes is not fixed; gone lists both.
        {"RepeatedPairRowGoesWithoutTriangle",
         {{{{0, 1}, {1, 1}}, '<', 1}, {{{0, 1}, {1, 1}}, '<', 1}, {{{0, 1}, {2, 1}}, '<', 1}},
         8, {0, 1}, -1, {}, 0, {}, true},
        {"EqualitySeedFixesTheThirdMember",
         {{{{0, 1}, {1, 1}}, '=', 1}, {{{0, 1}, {2, 1}}, '<', 1}, {{{1, 1}, {2, 1}}, '<', 1}},
         8, {1, 2}, -1, {}, 0, {2}},
        // (1 - x0) + (1 - x1) <= 1 and the like: the clique of the three
        // complements, written -x0 - x1 - x2 <= -2.
        {"ComplementedPairs",
         {{{{0, -1}, {1, -1}}, '<', -1}, {{{0, -1}, {2, -1}}, '<', -1},
          {{{1, -1}, {2, -1}}, '<', -1}},
         8, {1, 2}, 0, {{0, -1}, {1, -1}, {2, -1}}, -2, {}},
        // x0 + (1 - x1) <= 1, x0 + x2 <= 1, (1 - x1) + x2 <= 1: the pair of
        // the two smallest literals (x0, x2) seeds the clique.
        {"MixedLiterals",
         {{{{0, 1}, {1, -1}}, '<', 0}, {{{0, 1}, {2, 1}}, '<', 1}, {{{1, -1}, {2, 1}}, '<', 0}},
         8, {0, 2}, 1, {{0, 1}, {1, -1}, {2, 1}}, 0, {}},
        {"FewPairRowsDoNothing",
         {{{{0, 1}, {1, 1}}, '<', 1}, {{{0, 1}, {2, 1}}, '<', 1}, {{{1, 1}, {2, 1}}, '<', 1}},
         6, {}, -1, {}, 0, {}},
        // Two cliques share x4 in opposite senses: the first equality fixes
        // x4 at 0, the second at 1 (through its complement).
        {"OppositeFixingsAreCaught",
         {{{{0, 1}, {1, 1}}, '=', 1}, {{{0, 1}, {4, 1}}, '<', 1}, {{{1, 1}, {4, 1}}, '<', 1},
          {{{2, 1}, {3, 1}}, '=', 1}, {{{2, 1}, {4, -1}}, '<', 0}, {{{3, 1}, {4, -1}}, '<', 0}},
         4, {}, -1, {}, 0, {}, false, 3},
    };
}

class CliqueMergeRows : public ::testing::TestWithParam<MergeCase> {};

TEST_P(CliqueMergeRows, MergesPairRowsIntoCliques) {
    BudgetEnv env;
    env.get()->pv.FeasibilityTol = 1e-6;
    const MergeCase &c = GetParam();
    const int32_t base = 6;
    Spec s = reduction_mip::binaries(base + 2 * c.fillers);
    s.rows = c.rows;
    add_fillers(&s, base, c.fillers);
    reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
    ASSERT_NE(g.pm, nullptr);
    const int rc = presolve_clique_merge_rows(g.pm, env.get(), nullptr);
    if (c.rc != 0) {
        EXPECT_EQ(c.rc, rc);
        EXPECT_EQ(4, g.pm->infeas.col);
        return;
    }
    ASSERT_EQ(0, rc);
    std::vector<int32_t> gone;
    for (int32_t r = 0; r < g.pm->num_rows; r++)
        if (g.pm->row_len[r] < 0) gone.push_back(r);
    if (c.one_of_gone) {
        ASSERT_EQ(1u, gone.size());
        EXPECT_NE(c.gone.end(), std::find(c.gone.begin(), c.gone.end(), gone[0]));
    } else {
        EXPECT_EQ(c.gone, gone);
    }
    if (c.grown_row >= 0) {
        EXPECT_EQ(c.grown_terms, reduction_mip::row_terms(g.pm, c.grown_row));
        EXPECT_DOUBLE_EQ(c.grown_rhs, g.pm->row_rhs[c.grown_row]);
        // The activity data follow the grown row.
        EXPECT_DOUBLE_EQ(-1.0, g.pm->row_min_gap[c.grown_row]);
        EXPECT_DOUBLE_EQ(double(c.grown_terms.size()) - 1.0, g.pm->row_max_gap[c.grown_row]);
    }
    for (int32_t j : c.fixed_zero) EXPECT_EQ(0.0, g.pm->col_ub[j]) << "column " << j;
    presolve_purge_deleted_nonzeros(g.pm, 1);
    presolve_test::expect_linked_form_consistent(g.pm);
}

INSTANTIATE_TEST_SUITE_P(Rows, CliqueMergeRows, ::testing::ValuesIn(merge_cases()),
                         [](const ::testing::TestParamInfo<MergeCase> &i) { return i.param.name; });

TEST(CliqueMergeRowsAllocation, EveryFailureReportsOutOfMemoryAndKeepsTheRows) {
    const MergeCase c = merge_cases()[0];
    for (long budget = 0;; budget++) {
        BudgetEnv env;
        env.get()->pv.FeasibilityTol = 1e-6;
        Spec s = reduction_mip::binaries(6 + 2 * c.fillers);
        s.rows = c.rows;
        add_fillers(&s, 6, c.fillers);
        reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
        ASSERT_NE(g.pm, nullptr);
        env.fail_after(budget);
        const int rc = presolve_clique_merge_rows(g.pm, env.get(), nullptr);
        env.never_fail();
        if (rc == 0) {
            EXPECT_EQ(-2, g.pm->row_len[1]);
            break;
        }
        ASSERT_EQ(ERR_OUT_OF_MEMORY, rc) << "allocation " << budget;
        // Nothing is deleted before the clique that covers it is written.
        for (int32_t r = 0; r < g.pm->num_rows; r++) EXPECT_GE(g.pm->row_len[r], 0);
        ASSERT_LT(budget, 100);
    }
}

}  // namespace
