// The clique separator and its machinery: the cliques read off rows, the
// pass over the clique table that counts and cuts violated cliques, the
// extension of a clique by the literals conflicting with all members, the
// local cliques of node bounds, the separator row of the cut loop, and
// every cut checked against every integer point of small random models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/threads.h"
#include "counted_env.h"
#include "cuts/clique_cuts.h"
#include "cuts/separator_rows.h"
#include "hand_node.h"
#include "kestrum_c.h"
#include "mip_answer_check.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "presolve/kernel/row_entry_order.h"
#include "random_mip.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

struct Row {
    std::vector<int> ind;
    std::vector<double> val;
    char sense;
    double rhs;
};

// A search over n binary columns and the rows, made on a copy of the model
// whose rows are ordered binary entries last (as presolve leaves them),
// without the root processing.
class CliqueSearch {
  public:
    CliqueSearch(KSMenv *env, int n, const std::vector<Row> &rows) {
        work_counter_init(&work, 0);
        std::vector<double> obj(n, -1.0), lb(n, 0.0), ub(n, 1.0);
        std::string types(n, 'B');
        EXPECT_EQ(KSMnewmodel(env, &model, "clique", n, obj.data(), lb.data(), ub.data(),
                              types.data(), nullptr),
                  0);
        for (const Row &r : rows)
            EXPECT_EQ(KSMaddconstr(model, int(r.ind.size()), const_cast<int *>(r.ind.data()),
                                   const_cast<double *>(r.val.data()), r.sense, r.rhs, nullptr),
                      0);
        EXPECT_EQ(KSMupdatemodel(model), 0);
        make_search();
    }
    // A search over a model read elsewhere, which the search takes over.
    explicit CliqueSearch(KSMmodel *taken) : model(taken) {
        work_counter_init(&work, 0);
        make_search();
    }
    ~CliqueSearch() {
        mip_free_search(model->env, &search);
        KSMfreemodel(model);
    }
    CliqueSearch(const CliqueSearch &) = delete;
    CliqueSearch &operator=(const CliqueSearch &) = delete;

    Env *env() const { return search->header.env; }
    CliqueTable *table() const { return search->parts.cliques[0]; }
    // A node of the search with a deferred buffer; below the root at depth
    // with its own bound arrays when bounds are given.
    std::unique_ptr<HandNode> node(int32_t depth = 0, const std::vector<double> &lower = {},
                                   const std::vector<double> &upper = {}) {
        auto h = std::make_unique<HandNode>(env(), search, 5.0 + depth, true);
        h->record()->depth = depth;
        if (!lower.empty()) {
            lower_ = lower;
            upper_ = upper;
            h->record()->lower = lower_.data();
            h->record()->upper = upper_.data();
        }
        return h;
    }

    KSMmodel *model = nullptr;
    MipSearch *search = nullptr;
    WorkCounter work{};

  private:
    void make_search() {
        KSMmodel *presolved = KSMcopymodel(model);
        EXPECT_NE(presolved, nullptr);
        EXPECT_EQ(build_row_matrix(presolved), 0);
        EXPECT_EQ(model_rowwise_sort_entries(presolved, presolved->data->lin.vtype, &work), 0);
        model->presolve_link.presolved = presolved;
        MipCreateOptions options;
        options.skip_root_processing = 1;
        EXPECT_EQ(mip_create_search_with(model, nullptr, 0, 0, &options, &search, &work), 0);
    }
    std::vector<double> lower_, upper_;
};

// A cut of the node's buffer as a map column -> coefficient.
struct HeldCut {
    std::map<int32_t, double> coef;
    double rhs;
    char sense;
    int32_t type;
    double valid_node;
};

std::vector<HeldCut> held_cuts(HandNode &node) {
    std::vector<HeldCut> out;
    const CutPoolList &list = node.buffer()->cuts.list;
    for (int32_t k = 0; k < list.count; k++) {
        const PoolCut *c = list.cuts[k];
        HeldCut h;
        for (int32_t e = 0; e < c->len; e++) h.coef[c->ind[e]] += c->val[e] * c->scale;
        h.rhs = c->rhs * c->scale;
        h.sense = c->sense;
        h.type = c->type;
        h.valid_node = c->valid_node;
        out.push_back(h);
    }
    return out;
}

double activity(const HeldCut &c, const std::vector<double> &x) {
    double s = 0.0;
    for (const auto &[j, a] : c.coef) s += a * x[j];
    return s;
}

std::vector<std::vector<int32_t>> table_cliques(const CliqueTable *t) {
    std::vector<std::vector<int32_t>> out;
    for (int32_t k = 0; k < t->count; k++)
        out.emplace_back(&t->literal[t->begin[k]], &t->literal[t->begin[k + 1]]);
    return out;
}

double literal_value(int32_t l, const std::vector<double> &z) {
    return l >= 0 ? z[l] : 1.0 - z[~l];
}

// Every 0/1 point satisfying the rows and lying in [lower, upper].
std::vector<std::vector<double>> feasible_points(int n, const std::vector<Row> &rows,
                                                 const std::vector<double> &lower = {},
                                                 const std::vector<double> &upper = {}) {
    std::vector<std::vector<double>> out;
    for (uint32_t mask = 0; mask < (1u << n); mask++) {
        std::vector<double> z(n);
        bool ok = true;
        for (int j = 0; j < n; j++) {
            z[j] = (mask >> j) & 1u;
            if (!lower.empty() && (z[j] < lower[j] || z[j] > upper[j])) ok = false;
        }
        for (const Row &r : rows) {
            double a = 0.0;
            for (size_t k = 0; k < r.ind.size(); k++) a += r.val[k] * z[r.ind[k]];
            if (r.sense == '<' && a > r.rhs + 1e-9) ok = false;
            if (r.sense == '>' && a < r.rhs - 1e-9) ok = false;
            if (r.sense == '=' && std::fabs(a - r.rhs) > 1e-9) ok = false;
        }
        if (ok) out.push_back(z);
    }
    return out;
}

// Every pair of columns i < j of n as a row x_i + x_j <= 1.
std::vector<Row> all_pairs(int n) {
    std::vector<Row> rows;
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++) rows.push_back({{i, j}, {1.0, 1.0}, '<', 1.0});
    return rows;
}

class CliqueSeparator : public QuietEnvTest {
  protected:
    CliqueSeparator() : QuietEnvTest(1) {}
};

TEST_F(CliqueSeparator, FivePairwiseExclusiveBinariesAtOneHalfGiveTheWholeClique) {
    CliqueSearch s(env, 5, all_pairs(5));
    auto node = s.node();
    const std::vector<double> x(5, 0.5);
    const int32_t before = s.table()->count;
    int32_t found = 0;
    ASSERT_EQ(separate_clique_cuts(node->get(), s.search, x.data(), nullptr, &found, &s.work), 0);
    const std::vector<HeldCut> cuts = held_cuts(*node);
    EXPECT_EQ(found, int32_t(cuts.size()));
    bool whole = false;
    for (const HeldCut &c : cuts) {
        EXPECT_EQ(c.type, CUT_CLIQUE);
        EXPECT_EQ(c.sense, '<');
        EXPECT_EQ(c.valid_node, -1.0);  // read off global bounds: a cut of the whole tree
        EXPECT_GT(activity(c, x), c.rhs + 0.01);
        if (c.coef.size() == 5 && c.rhs == 1.0 &&
            std::all_of(c.coef.begin(), c.coef.end(), [](const auto &e) { return e.second == 1.0; }))
            whole = true;
    }
    EXPECT_TRUE(whole);
    // The clique went into the search's table.
    bool stored = false;
    for (const auto &q : table_cliques(s.table()))
        if (q == std::vector<int32_t>{0, 1, 2, 3, 4}) stored = true;
    EXPECT_TRUE(stored);
    EXPECT_GT(s.table()->count, before);
}

// The LP relaxation of max sum (j + 1) x_j over the five pairwise
// exclusive binaries has its optimum 7.5 at x = 0.5; its point separated,
// the cuts added to the LP as rows and the LP solved again, the bound is 5,
// the optimum of the MIP.
TEST_F(CliqueSeparator, CutsOfTheRelaxationPointCloseTheGapOfFivePairwiseBinaries) {
    CliqueSearch s(env, 5, all_pairs(5));
    KSMmodel *lp = nullptr;
    ASSERT_EQ(KSMrelaxmodel(s.model, &lp), 0);
    for (int j = 0; j < 5; j++) ASSERT_EQ(KSMsetdblattrelement(lp, "Obj", j, j + 1.0), 0);
    ASSERT_EQ(KSMsetintattr(lp, "ModelSense", -1), 0);
    ASSERT_EQ(KSMoptimize(lp), 0);
    double bound = 0.0;
    ASSERT_EQ(KSMgetdblattr(lp, "ObjVal", &bound), 0);
    EXPECT_NEAR(bound, 7.5, 1e-6);
    std::vector<double> x(5);
    ASSERT_EQ(KSMgetdblattrarray(lp, "X", 0, 5, x.data()), 0);

    auto node = s.node();
    int32_t found = 0;
    ASSERT_EQ(separate_clique_cuts(node->get(), s.search, x.data(), nullptr, &found, &s.work), 0);
    const std::vector<HeldCut> cuts = held_cuts(*node);
    ASSERT_GE(found, 1);
    for (const HeldCut &c : cuts) {
        std::vector<int> ind;
        std::vector<double> val;
        for (const auto &[j, a] : c.coef) {
            ind.push_back(j);
            val.push_back(a);
        }
        ASSERT_EQ(KSMaddconstr(lp, int(ind.size()), ind.data(), val.data(), '<', c.rhs, nullptr), 0);
    }
    ASSERT_EQ(KSMoptimize(lp), 0);
    ASSERT_EQ(KSMgetdblattr(lp, "ObjVal", &bound), 0);
    EXPECT_NEAR(bound, 5.0, 1e-6);
    KSMfreemodel(lp);
}

TEST_F(CliqueSeparator, RowScanTakesTheLeadingExclusiveEntries) {
    struct Case {
        const char *name;
        int n;
        Row row;
        std::vector<double> x;
        std::vector<int32_t> clique;
    };
    const std::vector<Case> cases = {
        // Stops at x3 (4 + 3 - 8 < 0); the replacement scan stops at once.
        {"stop", 4, {{0, 1, 2, 3}, {5, 4, 3, 1}, '<', 8}, {0.5, 0.5, 0.5, 0.5}, {0, 1}},
        // x3 (0.7) takes the place of x2 (0.2): 5 + 4 - 8 >= 0.
        {"replace", 4, {{0, 1, 2, 3}, {5, 4, 4, 1}, '<', 8}, {0.5, 0.2, 0.7, 0.5}, {0, 2}},
        // -2y + 3x <= 1: x with ~y, since 3 + 2 - 3 > 0.
        {"complement", 2, {{0, 1}, {3, -2}, '<', 1}, {0.6, 0.5}, {0, ~1}},
        // The same row stated as >=.
        {"greater", 2, {{0, 1}, {-3, 2}, '>', -1}, {0.6, 0.5}, {0, ~1}},
        // Literals near their bound 0 are passed over.
        {"small values", 3, {{0, 1, 2}, {1, 1, 1}, '<', 1}, {0.5, 0.01, 0.5}, {0, 2}},
    };
    for (const Case &c : cases) {
        CliqueSearch s(env, c.n, {c.row});
        CliqueView view;
        ASSERT_EQ(clique_view_build(&view, nullptr, s.search, &s.work), 0) << c.name;
        std::vector<int32_t> lits(c.n);
        const int32_t len = clique_row_literals(&view, 0, c.x.data(), lits.data(), &s.work);
        lits.resize(len);
        std::vector<int32_t> got = lits, want = c.clique;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.name;
    }
}

TEST_F(CliqueSeparator, TablePassCutsOnlyViolatedCliquesWithMergedComplements) {
    struct Case {
        const char *name;
        int n;
        std::vector<int32_t> clique;
        std::vector<double> x;
        bool cut;
        std::map<int32_t, double> coef;
        double rhs;
    };
    const std::vector<Case> cases = {
        {"complemented member", 3, {0, 1, ~2}, {0.6, 0.5, 0.2}, true, {{0, 1}, {1, 1}, {2, -1}}, 0},
        {"value 1.005", 2, {0, 1}, {0.505, 0.5}, false, {}, 0},
        {"value 1.02", 2, {0, ~1}, {0.52, 0.5}, true, {{0, 1}, {1, -1}}, 0},
        // A column and its complement: the clique forces every other
        // literal to 0, and the cut merges the column's two entries.  The
        // clique is longer than the column count.
        {"column and complement", 2, {0, ~0, 1}, {0.3, 0.5}, true, {{1, 1}}, 0},
        // Every column with its complement: an infeasible clique, no row.
        {"all complements", 2, {0, ~0, 1, ~1}, {0.3, 0.5}, false, {}, 0},
    };
    for (const Case &c : cases) {
        CliqueSearch s(env, c.n, {});
        ASSERT_EQ(add_clique(s.env(), s.table(), s.search, int32_t(c.clique.size()),
                             c.clique.data(), 0),
                  0)
            << c.name;
        auto node = s.node();
        int32_t found = 0;
        ASSERT_EQ(clique_table_separate(node->get(), c.n, s.env(), s.table(), c.x.data(), nullptr,
                                        &found, &s.work),
                  0)
            << c.name;
        const std::vector<HeldCut> cuts = held_cuts(*node);
        ASSERT_EQ(cuts.size(), c.cut ? 1u : 0u) << c.name;
        EXPECT_EQ(found, int32_t(cuts.size())) << c.name;
        if (!c.cut) continue;
        EXPECT_EQ(cuts[0].coef, c.coef) << c.name;
        EXPECT_EQ(cuts[0].rhs, c.rhs) << c.name;
        EXPECT_EQ(cuts[0].type, CUT_CLIQUE) << c.name;

        // Counting mode counts the same cliques' literals and cuts none.
        LiteralCounts counts;
        ASSERT_EQ(literal_counts_make(s.env(), &counts, c.n), 0);
        ASSERT_EQ(clique_count_violated(node->get(), s.search, c.x.data(), &counts, &s.work), 0);
        for (int32_t l : c.clique) EXPECT_GE(literal_count(&counts, l), 1) << c.name;
        EXPECT_EQ(held_cuts(*node).size(), 1u) << c.name;
    }
}

TEST_F(CliqueSeparator, ExtensionAddsOnlyLiteralsCompatibleWithEveryMember) {
    struct Case {
        const char *name;
        int n;
        std::vector<Row> rows;
        std::vector<int32_t> clique;
        std::vector<int32_t> stored;
    };
    std::vector<Row> partial = {{{0, 1}, {1, 1}, '<', 1},
                                {{0, 2}, {1, 1}, '<', 1},
                                {{1, 2}, {1, 1}, '<', 1},
                                {{0, 3}, {1, 1}, '<', 1},          // x3 excludes only x0
                                {{4, 1, 5}, {4, 4, 4}, '<', 8}};  // no pair excludes another
    const std::vector<Case> cases = {
        {"pairs", 5, all_pairs(5), {0, 1}, {0, 1, 2, 3, 4}},
        {"partial", 6, partial, {0, 1}, {0, 1, 2}},
        // x0 + x1 + 2 x2 <= 2: x1 excludes x2 but not x0, so nothing is
        // added.
        {"knapsack row", 3, {{{0, 1, 2}, {1, 1, 2}, '<', 2}}, {2, 0}, {0, 2}},
        // Through an equality: x0 + x1 - x2 = 0 makes ~x2 exclude x0 and
        // x1.
        {"equality", 3, {{{0, 1, 2}, {1, 1, -1}, '=', 0}, {{0, 1}, {1, 1}, '<', 1}}, {0, 1},
         {~2, 0, 1}},
    };
    for (const Case &c : cases) {
        CliqueSearch s(env, c.n, c.rows);
        CliqueView view;
        ASSERT_EQ(clique_view_build(&view, nullptr, s.search, &s.work), 0) << c.name;
        auto node = s.node();
        const std::vector<double> x(c.n, 0.5);
        const int32_t before = s.table()->count;
        ASSERT_EQ(clique_extend_and_submit(node->get(), &view, x.data(), nullptr, nullptr,
                                           int32_t(c.clique.size()), c.clique.data(), 1, nullptr,
                                           &s.work),
                  0)
            << c.name;
        ASSERT_EQ(s.table()->count, before + 1) << c.name;
        const auto cliques = table_cliques(s.table());
        std::vector<int32_t> want = c.stored;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(cliques.back(), want) << c.name;
        // The stored clique holds at every integer point.
        for (const auto &z : feasible_points(c.n, c.rows)) {
            double sum = 0.0;
            for (int32_t l : cliques.back()) sum += literal_value(l, z);
            EXPECT_LE(sum, 1.0) << c.name;
        }
    }
}

TEST_F(CliqueSeparator, ConflictSearchAndTruncationEdgeCases) {
    {
        // 4a + 4b + 4c <= 8: no two of them exclude each other.
        CliqueSearch s(env, 3, {{{0, 1, 2}, {4, 4, 4}, '<', 8}});
        CliqueView view;
        ASSERT_EQ(clique_view_build(&view, nullptr, s.search, &s.work), 0);
        CliqueScratch scratch;
        ASSERT_EQ(clique_scratch_make(s.env(), &scratch, &view), 0);
        std::vector<int32_t> list(1 + 6, 0);
        int32_t end = 1;
        double effort = 0.0;
        ASSERT_EQ(clique_common_conflicts(&view, &scratch, 0, 1, &end, list.data(), &effort,
                                          &s.work),
                  0);
        EXPECT_EQ(end, 1);
        // The scratch is left zeroed.
        for (int32_t k = 0; k < 6; k++) EXPECT_EQ(scratch.conflicts[k], 0);
        for (int32_t k = 0; k < 6; k++) EXPECT_EQ(scratch.member_bits[k], 0);
        EXPECT_EQ(scratch.marks[0], 0);
    }
    {
        // A clique of 40 literals keeps the 30 of largest LP value.
        CliqueSearch s(env, 40, {});
        CliqueView view;
        ASSERT_EQ(clique_view_build(&view, nullptr, s.search, &s.work), 0);
        std::vector<int32_t> clique(40);
        std::vector<double> x(40);
        for (int j = 0; j < 40; j++) {
            clique[j] = j;
            x[j] = j / 100.0;
        }
        auto node = s.node();
        ASSERT_EQ(clique_extend_and_submit(node->get(), &view, x.data(), nullptr, nullptr, 40,
                                           clique.data(), 1, nullptr, &s.work),
                  0);
        const auto stored = table_cliques(s.table()).back();
        ASSERT_EQ(stored.size(), 30u);
        EXPECT_EQ(stored.front(), 10);
        EXPECT_EQ(stored.back(), 39);
    }
    {
        // A clique beyond the columns is not stored; one whose literals are
        // all counted already neither.
        CliqueSearch s(env, 3, all_pairs(3));
        CliqueView view;
        ASSERT_EQ(clique_view_build(&view, nullptr, s.search, &s.work), 0);
        auto node = s.node();
        const std::vector<double> x(3, 0.5);
        const int32_t before = s.table()->count;
        std::vector<int32_t> beyond = {0, 7};
        ASSERT_EQ(clique_extend_and_submit(node->get(), &view, x.data(), nullptr, nullptr, 2,
                                           beyond.data(), 1, nullptr, &s.work),
                  0);
        EXPECT_EQ(s.table()->count, before);
        LiteralCounts counts;
        ASSERT_EQ(literal_counts_make(s.env(), &counts, 3), 0);
        std::vector<int32_t> pair = {0, 1};
        literal_count(&counts, 0) = 1;
        literal_count(&counts, 1) = 1;
        ASSERT_EQ(clique_extend_and_submit(node->get(), &view, x.data(), nullptr, &counts, 2,
                                           pair.data(), 1, nullptr, &s.work),
                  0);
        EXPECT_EQ(s.table()->count, before);
    }
}

// x0 + x1 + 2 y <= 2, x0 + x2 + 2 y <= 2, x1 + x2 + 2 y <= 2: with y at 1
// the three x exclude each other; with y free they do not.
std::vector<Row> switched_rows() {
    return {{{0, 1, 3}, {1, 1, 2}, '<', 2},
            {{0, 2, 3}, {1, 1, 2}, '<', 2},
            {{1, 2, 3}, {1, 1, 2}, '<', 2}};
}

TEST_F(CliqueSeparator, CliquesOfNodeBoundsAreLocalCutsAndStayOutOfTheTable) {
    const std::vector<Row> rows = switched_rows();
    const std::vector<double> x = {0.5, 0.5, 0.5, 0.0};
    const std::vector<double> lower = {0, 0, 0, 1}, upper = {1, 1, 1, 1};
    struct Case {
        const char *name;
        int32_t depth;
        bool fixed;
        bool expect_local;
    };
    const std::vector<Case> cases = {
        {"y fixed below the root", 3, true, true},
        {"y free below the root", 3, false, false},
        {"y free at the root", 0, false, false},
    };
    for (const Case &c : cases) {
        CliqueSearch s(env, 4, rows);
        auto node = c.fixed ? s.node(c.depth, lower, upper)
                            : s.node(c.depth, std::vector<double>(4, 0.0),
                                     std::vector<double>(4, 1.0));
        const int32_t before = s.table()->count;
        int32_t found = 0;
        ASSERT_EQ(separate_clique_cuts(node->get(), s.search, x.data(), nullptr, &found, &s.work),
                  0)
            << c.name;
        const std::vector<HeldCut> cuts = held_cuts(*node);
        EXPECT_EQ(found, int32_t(cuts.size())) << c.name;
        // Nothing of node bounds enters the table.
        if (c.fixed) {
            EXPECT_EQ(s.table()->count, before) << c.name;
        }
        if (!c.expect_local) {
            // Globally no two x exclude each other: no clique, no cut.
            EXPECT_TRUE(cuts.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(cuts.size(), 1u) << c.name;
        const HeldCut &cut = cuts[0];
        EXPECT_EQ(cut.valid_node, node->get()->number) << c.name;
        EXPECT_EQ(cut.coef, (std::map<int32_t, double>{{0, 1}, {1, 1}, {2, 1}})) << c.name;
        EXPECT_EQ(cut.rhs, 1.0) << c.name;
        // It holds in the node's box, and not in the whole model.
        for (const auto &z : feasible_points(4, rows, lower, upper))
            EXPECT_LE(activity(cut, z), cut.rhs + 1e-9) << c.name;
        bool cuts_off_global_point = false;
        for (const auto &z : feasible_points(4, rows))
            if (activity(cut, z) > cut.rhs + 1e-9) cuts_off_global_point = true;
        EXPECT_TRUE(cuts_off_global_point) << c.name;
    }
}

TEST_F(CliqueSeparator, SeparatorRowOfTheCutLoop) {
    int32_t count = 0;
    const SeparatorPlugin *rows = cut_separator_rows(&count);
    const SeparatorPlugin *row = nullptr;
    for (int32_t k = 0; k < count; k++)
        if (rows[k].cut_type == CUT_CLIQUE) row = &rows[k];
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->exec, nullptr);

    struct Case {
        const char *name;
        double value;
        PluginOutcome outcome;
    };
    const std::vector<Case> cases = {{"violated", 0.5, PLUGIN_SEPARATED},
                                     {"satisfied", 0.2, PLUGIN_FOUND_NOTHING}};
    for (const Case &c : cases) {
        CliqueSearch s(env, 5, all_pairs(5));
        auto node = s.node();
        const std::vector<double> x(5, c.value);
        int32_t found = 3;  // the loop's counter only grows
        CutRound round;
        round.node = node->get();
        round.search = s.search;
        round.point = x.data();
        round.lp_point = x.data();
        round.found = &found;
        SeparatorCall call{};
        call.cut_round = &round;
        PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
        SeparatorPlugin self = *row;
        ASSERT_EQ(row->exec(&self, &call, &outcome, &s.work), 0) << c.name;
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_EQ(found, 3 + int32_t(held_cuts(*node).size())) << c.name;
    }
}

TEST_F(CliqueSeparator, ReducedCostsOrderTheExtensionCandidates) {
    // x1 and x2 each exclude x0 but not each other: the extension of {x0}
    // takes whichever comes first.
    const std::vector<Row> rows = {{{0, 1}, {1, 1}, '<', 1}, {{0, 2}, {1, 1}, '<', 1}};
    struct Case {
        const char *name;
        std::vector<double> reduced_costs;
        int32_t taken;
    };
    const std::vector<Case> cases = {
        {"zero reduced cost first", {0.0, 5.0, 0.0}, 2},
        {"smaller reduced cost first", {0.0, 1.0, 3.0}, 1},
        {"larger reduced cost last", {0.0, 3.0, 1.0}, 2},
    };
    for (const Case &c : cases) {
        CliqueSearch s(env, 3, rows);
        CliqueView view;
        ASSERT_EQ(clique_view_build(&view, nullptr, s.search, &s.work), 0) << c.name;
        auto node = s.node();
        const std::vector<double> x(3, 0.5);
        std::vector<int32_t> member = {0};
        ASSERT_EQ(clique_extend_and_submit(node->get(), &view, x.data(), c.reduced_costs.data(),
                                           nullptr, 1, member.data(), 1, nullptr, &s.work),
                  0)
            << c.name;
        EXPECT_EQ(table_cliques(s.table()).back(), (std::vector<int32_t>{0, c.taken})) << c.name;
    }
}

TEST_F(CliqueSeparator, ParallelPhaseAndStopsKeepTheTableAsItIs) {
    struct Case {
        const char *name;
        bool parallel;
        bool stopped;
    };
    const std::vector<Case> cases = {{"parallel phase", true, false},
                                     {"search stopped", false, true}};
    for (const Case &c : cases) {
        CliqueSearch s(env, 5, all_pairs(5));
        // A violated clique in the table beforehand: the final pass cuts it
        // whatever happened before.
        std::vector<int32_t> pair = {3, 4};
        ASSERT_EQ(add_clique(s.env(), s.table(), s.search, 2, pair.data(), 0), 0);
        const int32_t before = s.table()->count;
        if (c.parallel) s.search->header.in_parallel_phase = 1;
        if (c.stopped) s.search->header.status = KSM_TIME_LIMIT;
        auto node = s.node();
        std::vector<double> x(5, 0.5);
        x[3] = x[4] = 0.6;
        int32_t found = 0;
        ASSERT_EQ(separate_clique_cuts(node->get(), s.search, x.data(), nullptr, &found, &s.work),
                  0)
            << c.name;
        EXPECT_EQ(s.table()->count, before) << c.name;
        const std::vector<HeldCut> cuts = held_cuts(*node);
        ASSERT_EQ(found, int32_t(cuts.size())) << c.name;
        bool pair_cut = false;
        for (const HeldCut &h : cuts)
            if (h.coef == std::map<int32_t, double>{{3, 1}, {4, 1}} && h.rhs == 1.0) pair_cut = true;
        EXPECT_TRUE(pair_cut) << c.name;
        // Inside a phase the new clique waits in the node's buffer; a
        // stopped search collects none.
        const NodeDeferredBuffer *b = node->buffer();
        if (c.parallel) {
            ASSERT_GE(b->clq_count, 1) << c.name;
            std::vector<int32_t> q(b->clq_members[0], b->clq_members[0] + b->clq_sizes[0]);
            std::sort(q.begin(), q.end());
            EXPECT_EQ(q, (std::vector<int32_t>{0, 1, 2, 3, 4})) << c.name;
        } else {
            EXPECT_EQ(b->clq_count, 0) << c.name;
        }
        s.search->header.in_parallel_phase = 0;
        s.search->header.status = 1;
    }
}

// With allocations failing one after another, the separator answers 10001
// or 0, the cuts it added stay valid, and nothing is left behind (the
// fixture's environment counts every block).
class CliqueSeparatorMemory : public StartedCountedEnvTest {};

TEST_F(CliqueSeparatorMemory, FailedAllocationsReturn10001AndFreeEverything) {
    const std::vector<Row> rows = switched_rows();
    const std::vector<double> x = {0.5, 0.5, 0.5, 0.0};
    const std::vector<double> lower = {0, 0, 0, 1}, upper = {1, 1, 1, 1};
    bool failed = false;
    int rc = -1;
    for (int k = 0; k < 5000 && rc != 0; k++) {
        for (int at_node = 0; at_node < 2; at_node++) {
            CliqueSearch s(env, 4, rows);
            std::vector<int32_t> clique = {0, ~3};
            ASSERT_EQ(add_clique(s.env(), s.table(), s.search, 2, clique.data(), 0), 0);
            auto node = at_node ? s.node(1, lower, upper) : s.node();
            int32_t found = 0;
            blocks.fail_after = k;
            const int r = separate_clique_cuts(node->get(), s.search, x.data(), nullptr, &found,
                                               &s.work);
            blocks.fail_after = -1;
            ASSERT_TRUE(r == 0 || r == 10001) << k << " " << r;
            if (r != 0) failed = true;
            EXPECT_EQ(found, int32_t(held_cuts(*node).size())) << k;
            if (at_node) rc = r;
        }
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(rc, 0);
}

// A random model over n binaries: set-packing rows, knapsack rows with
// mixed signs, '>' rows and equalities.
std::vector<Row> random_rows(Lcg &rng, int n) {
    std::vector<Row> rows;
    const int count = rng.range(n / 2, n + 2);
    for (int r = 0; r < count; r++) {
        const int len = rng.range(2, std::min(n, 5));
        std::vector<int> cols;
        while (int(cols.size()) < len) {
            const int j = rng.range(0, n - 1);
            if (std::find(cols.begin(), cols.end(), j) == cols.end()) cols.push_back(j);
        }
        Row row;
        row.ind = cols;
        const int kind = rng.range(0, 5);
        if (kind <= 2) {  // set packing
            row.val.assign(len, 1.0);
            row.sense = '<';
            row.rhs = 1.0;
        } else if (kind == 3) {  // knapsack with mixed signs
            double pos = 0.0;
            for (int k = 0; k < len; k++) {
                const double a = rng.range(1, 9) * (rng.range(0, 3) == 0 ? -1.0 : 1.0);
                row.val.push_back(a);
                if (a > 0) pos += a;
            }
            row.sense = '<';
            row.rhs = std::floor(pos * 0.5);
        } else if (kind == 4) {  // a covering row as '>'
            row.val.assign(len, -1.0);
            row.sense = '>';
            row.rhs = -1.0;
        } else {  // a partitioning row
            row.val.assign(len, 1.0);
            row.sense = '=';
            row.rhs = 1.0;
        }
        rows.push_back(row);
    }
    return rows;
}

struct CutSignature {
    std::vector<std::pair<std::map<int32_t, double>, double>> cuts;
    double work;
    bool operator==(const CutSignature &o) const { return cuts == o.cuts && work == o.work; }
};

TEST_F(CliqueSeparator, EveryIntegerPointOfRandomModelsSatisfiesEveryCutAndClique) {
    int checked_cuts = 0;
    for (uint64_t seed = 1; seed <= 24; seed++) {
        Lcg rng{seed * 7919};
        const int n = rng.range(6, 12);
        const std::vector<Row> rows = random_rows(rng, n);
        const auto points = feasible_points(n, rows);
        std::vector<double> x(n);
        for (int j = 0; j < n; j++) x[j] = rng.range(0, 20) / 20.0;
        // With a node below the root that fixes a column, too: its cuts
        // need only hold in the node's box.
        std::vector<double> lower(n, 0.0), upper(n, 1.0);
        const int fixed = rng.range(0, n - 1);
        (rng.range(0, 1) == 0 ? lower : upper)[fixed] = rng.range(0, 1);
        if (lower[fixed] > upper[fixed]) std::swap(lower[fixed], upper[fixed]);
        for (int at_node = 0; at_node < 2; at_node++) {
            CutSignature first{};
            for (int repeat = 0; repeat < 2; repeat++) {
                CliqueSearch s(env, n, rows);
                auto node = at_node ? s.node(2, lower, upper) : s.node();
                int32_t found = 0;
                const double work_before = s.work.work;
                ASSERT_EQ(separate_clique_cuts(node->get(), s.search, x.data(), nullptr, &found,
                                               &s.work),
                          0)
                    << "seed " << seed;
                const std::vector<HeldCut> cuts = held_cuts(*node);
                EXPECT_EQ(found, int32_t(cuts.size())) << "seed " << seed;
                const auto box = at_node ? feasible_points(n, rows, lower, upper) : points;
                for (const HeldCut &c : cuts) {
                    const auto &valid = c.valid_node < 0 ? points : box;
                    if (c.valid_node >= 0) {
                        EXPECT_EQ(at_node, 1) << "seed " << seed;
                    }
                    for (const auto &z : valid)
                        EXPECT_LE(activity(c, z), c.rhs + 1e-9) << "seed " << seed;
                    EXPECT_GT(activity(c, x), c.rhs) << "seed " << seed;
                    checked_cuts++;
                }
                // Every clique of the search's table holds in the whole model.
                for (const auto &q : table_cliques(s.table()))
                    for (const auto &z : points) {
                        double sum = 0.0;
                        for (int32_t l : q) sum += literal_value(l, z);
                        EXPECT_LE(sum, 1.0 + 1e-9) << "seed " << seed;
                    }
                // Equal inputs give equal cuts and equal work.
                CutSignature sig;
                for (const HeldCut &c : cuts) sig.cuts.emplace_back(c.coef, c.rhs);
                sig.work = s.work.work - work_before;
                if (repeat == 0)
                    first = sig;
                else
                    EXPECT_TRUE(sig == first) << "seed " << seed;
            }
        }
    }
    EXPECT_GT(checked_cuts, 0);
}

// On MIPLIB models with their general rows (mixed signs, '>' rows,
// equalities, integer and continuous columns): every cut of the root LP
// point, every clique of the table, and every cut at a node that fixes a
// fractional binary to the value a feasible point gives it, holds at that
// point.
class CliqueSeparatorMiplib : public QuietEnvTest,
                              public ::testing::WithParamInterface<const char *> {
  protected:
    CliqueSeparatorMiplib() : QuietEnvTest(1) {}
};

TEST_P(CliqueSeparatorMiplib, CutsAndCliquesHoldAtAFeasiblePoint) {
    const std::string file = (miplib_folder() / (std::string(GetParam()) + ".mps.gz")).string();
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no " << file;
    KSMmodel *original = nullptr;
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &original), 0);
    int n = 0;
    ASSERT_EQ(KSMgetintattr(original, "NumVars", &n), 0);
    KSMmodel *searched = KSMcopymodel(original);
    ASSERT_NE(searched, nullptr);
    // Presolve types the integer columns of bounds 0 and 1 binary; the
    // copy searched here is not presolved.
    for (int j = 0; j < n; j++) {
        char t = 0;
        double lo = 0.0, up = 0.0;
        ASSERT_EQ(KSMgetcharattrelement(searched, "VType", j, &t), 0);
        ASSERT_EQ(KSMgetdblattrelement(searched, "LB", j, &lo), 0);
        ASSERT_EQ(KSMgetdblattrelement(searched, "UB", j, &up), 0);
        if (t == 'I' && lo == 0.0 && up == 1.0) {
            ASSERT_EQ(KSMsetcharattrelement(searched, "VType", j, 'B'), 0);
        }
    }
    ASSERT_EQ(KSMupdatemodel(searched), 0);
    // A feasible point: the first one a search of the model finds.
    KSMenv *menv = KSMgetenv(original);
    ASSERT_EQ(KSMsetdblparam(menv, "TimeLimit", 30.0), 0);
    ASSERT_EQ(KSMsetintparam(menv, "SolutionLimit", 1), 0);
    ASSERT_EQ(KSMoptimize(original), 0);
    int solutions = 0;
    ASSERT_EQ(KSMgetintattr(original, "SolCount", &solutions), 0);
    std::vector<double> feasible(n);
    if (solutions > 0) {
        ASSERT_EQ(KSMgetdblattrarray(original, "X", 0, n, feasible.data()), 0);
    }
    KSMmodel *lp = nullptr;
    ASSERT_EQ(KSMrelaxmodel(original, &lp), 0);
    ASSERT_EQ(KSMoptimize(lp), 0);
    std::vector<double> x(n);
    ASSERT_EQ(KSMgetdblattrarray(lp, "X", 0, n, x.data()), 0);
    KSMfreemodel(lp);
    KSMfreemodel(original);
    if (solutions == 0) {
        KSMfreemodel(searched);
        GTEST_SKIP() << "no feasible point of " << GetParam();
    }
    CliqueSearch s(searched);
    const double *glb = mip_domain_lb(s.search);
    const double *gub = mip_domain_ub(s.search);
    ASSERT_NE(glb, nullptr);
    const char *types = mip_column_types(s.search);
    // The node: the most fractional binary fixed to its value at the point.
    int32_t branch = -1;
    double best = 0.0;
    for (int j = 0; j < n; j++) {
        const double f = std::fabs(x[j] - std::round(x[j]));
        if (types[j] == 'B' && f > best) {
            best = f;
            branch = j;
        }
    }
    std::vector<double> lower(glb, glb + n), upper(gub, gub + n);
    if (branch >= 0) lower[branch] = upper[branch] = std::round(feasible[branch]);
    int total = 0;
    for (int at_node = 0; at_node < 2; at_node++) {
        auto node = at_node ? s.node(4, lower, upper) : s.node();
        int32_t found = 0;
        ASSERT_EQ(separate_clique_cuts(node->get(), s.search, x.data(), nullptr, &found, &s.work),
                  0);
        const std::vector<HeldCut> cuts = held_cuts(*node);
        EXPECT_EQ(found, int32_t(cuts.size()));
        for (const HeldCut &c : cuts) {
            EXPECT_LE(activity(c, feasible), c.rhs + 1e-6) << GetParam() << " node " << at_node;
            EXPECT_GT(activity(c, x), c.rhs) << GetParam();
        }
        total += int(cuts.size());
        for (const auto &q : table_cliques(s.table())) {
            double sum = 0.0;
            for (int32_t l : q) sum += literal_value(l, feasible);
            EXPECT_LE(sum, 1.0 + 1e-6) << GetParam();
        }
    }
    RecordProperty("clique_cuts", total);
}

INSTANTIATE_TEST_SUITE_P(Models, CliqueSeparatorMiplib,
                         ::testing::Values("p0033", "lseu", "p0201", "stein27", "mod008",
                                           "misc03", "p0548", "fiber"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
