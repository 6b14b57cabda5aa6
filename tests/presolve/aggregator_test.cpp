// The aggregator: its list services and tests on the linked form, the
// substitution of columns through equality rows on small models whose
// aggregated form is known, postsolve of the aggregated models, and an
// allocation-failure sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "presolve/aggregator.h"
#include "presolve/linked_purge.h"
#include "presolve/presolve_model.h"
#include "presolve/presolve_worklist.h"
#include "presolve/row_activity.h"
#include "presolve_test_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"

namespace {

using presolve_test::BudgetEnv;

constexpr double INF = 1e30;

struct Entry {
    int32_t row, col;
    double value;
};

// A working model (with worklist and activity data) of the given columns
// and rows; types empty: no column types.
struct SmallModel {
    std::vector<double> lb, ub, obj;
    std::vector<char> types;
    std::vector<char> sense;
    std::vector<double> rhs;
    std::vector<Entry> entries;
};

PresolveModel *build(Env *env, const SmallModel &s) {
    PresolveModel *pm =
        presolve_test::make_model(env, int32_t(s.rhs.size()), int32_t(s.lb.size()));
    if (pm == nullptr) return nullptr;
    if (!s.types.empty()) {
        pm->mip_presolve = 1;
        EXPECT_EQ(0, env_array_resize(env, pm->col_type, pm->col_capacity));
    }
    for (size_t j = 0; j < s.lb.size(); j++) {
        pm->col_lb[j] = s.lb[j];
        pm->col_ub[j] = s.ub[j];
        pm->col_obj[j] = s.obj[j];
        if (!s.types.empty()) pm->col_type[j] = s.types[j];
    }
    for (size_t r = 0; r < s.rhs.size(); r++) {
        pm->row_rhs[r] = s.rhs[r];
        pm->row_sense[r] = s.sense[r];
    }
    // Inserted back to front, so that every list runs in entry order.
    for (size_t k = s.entries.size(); k-- > 0;)
        EXPECT_EQ(0, presolve_insert_nonzero(env, pm, s.entries[k].row, s.entries[k].col,
                                             s.entries[k].value, nullptr));
    presolve_compute_row_activity(pm, env, 0, nullptr);
    return pm;
}

struct ModelGuard {
    Env *env;
    PresolveModel *pm;
    ~ModelGuard() { presolve_model_free(env, &pm); }
};

std::vector<int32_t> row_cols(const PresolveModel *pm, int32_t r) {
    std::vector<int32_t> out;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
        out.push_back(e->column);
    return out;
}

std::vector<int32_t> col_rows(const PresolveModel *pm, int32_t j) {
    std::vector<int32_t> out;
    for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col)
        out.push_back(e->row);
    return out;
}

int64_t chain_length(const PresolveNode *head) {
    int64_t n = 0;
    for (const PresolveNode *e = head; e != nullptr; e = e->next_in_col) n++;
    return n;
}

// ---- List services ----

// Three rows over three columns, every entry present.
SmallModel dense3() {
    SmallModel s;
    s.lb = {0, 0, 0};
    s.ub = {1, 1, 1};
    s.obj = {0, 0, 0};
    s.sense = {'<', '<', '<'};
    s.rhs = {1, 1, 1};
    for (int32_t r = 0; r < 3; r++)
        for (int32_t j = 0; j < 3; j++) s.entries.push_back({r, j, double(1 + r + j)});
    return s;
}

void delete_entry(PresolveModel *pm, int32_t r, int32_t j) {
    for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
        if (e->column == j) {
            e->column = -1;
            pm->row_len[r]--;
            pm->col_len[j]--;
            return;
        }
    ADD_FAILURE() << "no entry (" << r << ", " << j << ")";
}

TEST(AggregatorLists, PruneRowUnlinksDeletedEntriesAndLeavesColumnsAlone) {
    BudgetEnv env;
    ModelGuard g{env.get(), build(env.get(), dense3())};
    PresolveModel *pm = g.pm;
    delete_entry(pm, 1, 0);
    delete_entry(pm, 1, 2);
    const int64_t nnz = pm->num_nonzeros;
    presolve_prune_row_list(pm->row_head, pm->work, 1);
    EXPECT_EQ((std::vector<int32_t>{1}), row_cols(pm, 1));
    // The column lists still hold the deleted nodes; nothing was deferred.
    EXPECT_EQ(3u, col_rows(pm, 0).size());
    EXPECT_EQ(0, pm->deferred_count);
    EXPECT_EQ(nnz, pm->num_nonzeros);
    // The first and the last entry of a row go as well.
    delete_entry(pm, 0, 0);
    delete_entry(pm, 0, 2);
    presolve_prune_row_list(pm->row_head, pm->work, 0);
    EXPECT_EQ((std::vector<int32_t>{1}), row_cols(pm, 0));
}

TEST(AggregatorLists, PruneColumnMovesDeletedEntriesToTheDeferredChain) {
    BudgetEnv env;
    ModelGuard g{env.get(), build(env.get(), dense3())};
    PresolveModel *pm = g.pm;
    delete_entry(pm, 0, 1);
    delete_entry(pm, 2, 1);
    const int64_t nnz = pm->num_nonzeros;
    presolve_prune_col_list(pm, 1);
    EXPECT_EQ((std::vector<int32_t>{1}), col_rows(pm, 1));
    EXPECT_EQ(2, pm->deferred_count);
    EXPECT_EQ(2, chain_length(pm->deferred_head));
    EXPECT_EQ(nnz - 2, pm->num_nonzeros);
    // Pruning again finds nothing more.
    presolve_prune_col_list(pm, 1);
    EXPECT_EQ(2, pm->deferred_count);
    // Once the rows are unlinked too, the purge leaves a consistent form.
    presolve_prune_row_list(pm->row_head, pm->work, 0);
    presolve_prune_row_list(pm->row_head, pm->work, 2);
    presolve_release_deferred(pm);
    presolve_test::expect_linked_form_consistent(pm);
}

TEST(AggregatorLists, ReleaseColumnDeletesEveryEntryAndShortensOnlyLiveOnes) {
    BudgetEnv env;
    ModelGuard g{env.get(), build(env.get(), dense3())};
    PresolveModel *pm = g.pm;
    delete_entry(pm, 1, 2);  // already deleted: its row is not shortened again
    const int64_t nnz = pm->num_nonzeros;
    presolve_release_col_list(pm, 2);
    pm->col_head[2] = nullptr;
    EXPECT_EQ(2, pm->row_len[0]);
    EXPECT_EQ(2, pm->row_len[1]);
    EXPECT_EQ(2, pm->row_len[2]);
    EXPECT_EQ(3, pm->deferred_count);
    EXPECT_EQ(nnz - 3, pm->num_nonzeros);
    for (int32_t r = 0; r < 3; r++)
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            EXPECT_NE(2, e->column);
    for (int32_t r = 0; r < 3; r++) presolve_prune_row_list(pm->row_head, pm->work, r);
    presolve_release_deferred(pm);
    pm->col_len[2] = 0;
    presolve_test::expect_linked_form_consistent(pm);
}

// ---- Implied-free test ----

// x0 in [lb0, ub0] in the equality x0 + x1 = 5 with x1 in [1, 3]: the row
// implies 2 <= x0 <= 4.
SmallModel implied_model(double lb0, double ub0) {
    SmallModel s;
    s.lb = {lb0, 1};
    s.ub = {ub0, 3};
    s.obj = {0, 0};
    s.sense = {'='};
    s.rhs = {5};
    s.entries = {{0, 0, 1}, {0, 1, 1}};
    return s;
}

struct CallFixture {
    AggregateCall call{};
    void init(PresolveModel *pm, Env *env) {
        call.pm = pm;
        call.env = env;
        call.implied_coef = 1e-6;
        ASSERT_EQ(0, call.col_inf.reserve_zeroed(env, pm->num_cols));
        for (int32_t j = 0; j < pm->num_cols; j++)
            call.col_inf[j] = uint8_t((pm->col_lb[j] <= -INF ? AGG_LB_INFINITE : 0) |
                                      (pm->col_ub[j] >= INF ? AGG_UB_INFINITE : 0));
    }
};

TEST(AggregatorImpliedFree, BoundsTestedByWhichOfThemAreInfinite) {
    struct Case {
        const char *name;
        double lb, ub;
        int test_finite;
        int expected;
    } cases[] = {
        {"free", -INF, INF, 0, 1},
        {"lower implied, upper infinite", 2, INF, 0, 1},
        {"lower not implied", 2.5, INF, 0, 0},
        {"upper implied, lower infinite", -INF, 4, 0, 1},
        {"upper not implied", -INF, 3.5, 0, 0},
        {"both finite and implied, tested", 2, 4, 1, 1},
        {"both finite, only upper implied", 2.5, 4, 1, 0},
        {"both finite, not tested", 2, 4, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BudgetEnv env;
        env.get()->pv.FeasibilityTol = 1e-6;
        ModelGuard g{env.get(), build(env.get(), implied_model(c.lb, c.ub))};
        CallFixture f;
        ASSERT_NO_FATAL_FAILURE(f.init(g.pm, env.get()));
        EXPECT_EQ(c.expected, presolve_agg_implied_free(&f.call, 0, c.test_finite));
    }
}

TEST(AggregatorImpliedFree, RowsWithTooSmallEntriesImplyNothing) {
    BudgetEnv env;
    env.get()->pv.FeasibilityTol = 1e-6;
    ModelGuard g{env.get(), build(env.get(), implied_model(2, INF))};
    CallFixture f;
    ASSERT_NO_FATAL_FAILURE(f.init(g.pm, env.get()));
    f.call.implied_coef = 2.0;  // the row's entry of x0 is 1
    EXPECT_EQ(0, presolve_agg_implied_free(&f.call, 0, 0));
}

// ---- Tiny-coefficient pattern ----

// Row t: 1e-7 e + y = 0 (equality); rows g1, g2: e - h <= 0, -e + h <= 0
// ('<', length 2); h free with a third entry in row q, whose other entries
// are large; e has length 3.
//   columns: e 0, y 1, h 2, w 3, v 4
SmallModel pattern_model(double q_entry) {
    SmallModel s;
    s.lb = {0, 0, -INF, 0, 0};
    s.ub = {10, 10, INF, 10, 10};
    s.obj = {0, 0, 0, 0, 0};
    s.sense = {'=', '<', '<', '='};
    s.rhs = {0, 0, 0, 1};
    s.entries = {{0, 0, 1e-7}, {0, 1, 1},                  // t
                 {1, 0, 1},    {1, 2, -1},                 // g1
                 {2, 0, -1},   {2, 2, 1},                  // g2
                 {3, 2, 1},    {3, 3, q_entry}, {3, 4, q_entry}};  // q
    return s;
}

TEST(AggregatorTinyPattern, FoundOnlyWhenEveryPieceIsThere) {
    BudgetEnv env;
    struct Case {
        const char *name;
        double q_entry;
        double big;
        int expected;
    } cases[] = {
        {"large entries above the prescan threshold", 2e4, AGG_PATTERN_BIG_PRESCAN, 1},
        {"entries between the two thresholds", 5e3, AGG_PATTERN_BIG_PRESCAN, 0},
        {"the same under the doubleton threshold", 5e3, AGG_PATTERN_BIG_DOUBLETON, 1},
        {"small entries", 10, AGG_PATTERN_BIG_DOUBLETON, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModelGuard g{env.get(), build(env.get(), pattern_model(c.q_entry))};
        // Make q the row of h's first entry: h's list runs g1, g2, q in
        // insertion order, so move q's entry to the front.
        PresolveModel *pm = g.pm;
        PresolveNode **link = &pm->col_head[2];
        PresolveNode *q_node = nullptr;
        for (; *link != nullptr; link = &(*link)->next_in_col)
            if ((*link)->row == 3) {
                q_node = *link;
                *link = q_node->next_in_col;
                break;
            }
        ASSERT_NE(nullptr, q_node);
        q_node->next_in_col = pm->col_head[2];
        pm->col_head[2] = q_node;
        EXPECT_EQ(c.expected, presolve_agg_tiny_pattern(pm, 0, 0, c.big, INF));
    }
}

TEST(AggregatorTinyPattern, BrokenPiecesFailTheTest) {
    BudgetEnv env;
    auto with_q_first = [](PresolveModel *pm) {
        PresolveNode **link = &pm->col_head[2];
        for (; *link != nullptr; link = &(*link)->next_in_col)
            if ((*link)->row == 3) {
                PresolveNode *q = *link;
                *link = q->next_in_col;
                q->next_in_col = pm->col_head[2];
                pm->col_head[2] = q;
                return;
            }
    };
    struct Case {
        const char *name;
        void (*edit)(SmallModel *);
    } cases[] = {
        {"h has a finite bound", [](SmallModel *s) { s->lb[2] = -5; }},
        {"g2 is an equality", [](SmallModel *s) { s->sense[2] = '='; }},
        {"g1 has a non-unit entry of h", [](SmallModel *s) { s->entries[3].value = -2; }},
        {"g2 names another column",
         [](SmallModel *s) {
             s->entries[5].col = 3;
             s->lb[3] = -INF;
         }},
        {"h's first entry is not a unit", [](SmallModel *s) { s->entries[6].value = 3; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SmallModel s = pattern_model(2e4);
        c.edit(&s);
        ModelGuard g{env.get(), build(env.get(), s)};
        with_q_first(g.pm);
        EXPECT_EQ(0, presolve_agg_tiny_pattern(g.pm, 0, 0, AGG_PATTERN_BIG_PRESCAN, INF));
    }
    // e with a fourth entry.
    SmallModel s = pattern_model(2e4);
    s.entries.push_back({3, 0, 1});
    ModelGuard g{env.get(), build(env.get(), s)};
    with_q_first(g.pm);
    EXPECT_EQ(0, presolve_agg_tiny_pattern(g.pm, 0, 0, AGG_PATTERN_BIG_PRESCAN, INF));
}

}  // namespace
