// The aggregator: its list services and tests on the linked form, the
// substitution of columns through equality rows on small models whose
// aggregated form is known, postsolve of the aggregated models, and an
// allocation-failure sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "presolve/aggregation/aggregator.h"
#include "presolve/kernel/linked_purge.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve_test_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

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
        pm->load.mip_presolve = 1;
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
    EXPECT_EQ(0, pm->nodes.deferred_count);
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
    EXPECT_EQ(2, pm->nodes.deferred_count);
    EXPECT_EQ(2, chain_length(pm->nodes.deferred_head));
    EXPECT_EQ(nnz - 2, pm->num_nonzeros);
    // Pruning again finds nothing more.
    presolve_prune_col_list(pm, 1);
    EXPECT_EQ(2, pm->nodes.deferred_count);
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
    EXPECT_EQ(3, pm->nodes.deferred_count);
    EXPECT_EQ(nnz - 3, pm->num_nonzeros);
    for (int32_t r = 0; r < 3; r++)
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            EXPECT_NE(2, e->column);
    for (int32_t r = 0; r < 3; r++) presolve_prune_row_list(pm->row_head, pm->work, r);
    presolve_release_deferred(pm);
    pm->col_len[2] = 0;
    presolve_test::expect_linked_form_consistent(pm);
}

TEST(AggregatorLists, CompactionUnlinksDeferredNodesFromUnflaggedRows) {
    // An entry deleted without the prune bit on its row, then taken off its
    // column onto the deferred chain: the compaction must not hand the node
    // out while row 1 still links it.
    BudgetEnv env;
    ModelGuard g{env.get(), build(env.get(), dense3())};
    PresolveModel *pm = g.pm;
    delete_entry(pm, 1, 2);
    presolve_touch_col(pm->worklist, 2);
    presolve_prune_col_list(pm, 2);
    ASSERT_EQ(1, pm->nodes.deferred_count);
    presolve_agg_compact_lists(pm);
    EXPECT_EQ(0, pm->nodes.deferred_count);
    EXPECT_EQ((std::vector<int32_t>{0, 1}), row_cols(pm, 1));
    for (const PresolveNode *e = pm->nodes.free_head; e != nullptr; e = e->next_in_col)
        for (int32_t r = 0; r < 3; r++)
            for (const PresolveNode *x = pm->row_head[r]; x != nullptr; x = x->next_in_row)
                EXPECT_NE(e, x) << "free node linked in row " << r;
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


// ---- The pass on small models ----

// Every parameter at its default.
void set_defaults(ParamValues &pv) {
#define KSM_PARAM_INT(name, flags, mn, mx, def, doc) pv.name = def;
#define KSM_PARAM_DBL(name, flags, mn, mx, def, doc) pv.name = def;
#define KSM_PARAM_STR(name, flags, def, doc)
#define KSM_PARAM_END_PUBLIC
#include "runtime/param_defs.inc"
#undef KSM_PARAM_INT
#undef KSM_PARAM_DBL
#undef KSM_PARAM_STR
#undef KSM_PARAM_END_PUBLIC
}

// An environment for the pass: the parameter defaults, AggFill 0 (what the
// main presolve runs it with), and DualReductions 0, which keeps the
// slack substitution and the paired aggregation out, so that what the
// pass does here is the substitution through equality rows.
struct PassEnv {
    BudgetEnv budget;
    PassEnv() {
        ParamValues &pv = budget.get()->pv;
        set_defaults(pv);
        pv.AggFill = 0;
        pv.DualReductions = 0;
    }
    Env *get() { return budget.get(); }
};

// Nodes reachable from the row lists and from the column lists.
void expect_no_free_node_linked(const PresolveModel *pm) {
    std::set<const PresolveNode *> linked;
    for (int32_t r = 0; r < pm->num_rows; r++)
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            linked.insert(e);
    std::set<const PresolveNode *> in_cols;
    for (int32_t j = 0; j < pm->num_cols; j++)
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            linked.insert(e);
            in_cols.insert(e);
        }
    int64_t n = 0;
    for (const PresolveNode *e = pm->nodes.free_head; e != nullptr && n <= pm->nodes.free_count;
         e = e->next_in_col, n++)
        EXPECT_EQ(0u, linked.count(e)) << "a free node is still linked";
    n = 0;
    for (const PresolveNode *e = pm->nodes.deferred_head; e != nullptr && n <= pm->nodes.deferred_count;
         e = e->next_in_col, n++)
        EXPECT_EQ(0u, in_cols.count(e)) << "a deferred node is still in a column list";
}

// The activity data of every live row equal a fresh computation (outward
// rounding allowed for).
void expect_activity_current(PresolveModel *pm, Env *env) {
    const int32_t m = pm->num_rows;
    std::vector<double> max_gap(pm->row_max_gap, pm->row_max_gap + m),
        min_gap(pm->row_min_gap, pm->row_min_gap + m);
    std::vector<int32_t> max_inf(pm->row_max_inf, pm->row_max_inf + m),
        min_inf(pm->row_min_inf, pm->row_min_inf + m);
    presolve_compute_row_activity(pm, env, 0, nullptr);
    for (int32_t r = 0; r < m; r++) {
        if (pm->row_len[r] < 0) continue;
        SCOPED_TRACE(r);
        EXPECT_EQ(max_inf[size_t(r)], pm->row_max_inf[r]);
        EXPECT_EQ(min_inf[size_t(r)], pm->row_min_inf[r]);
        const double tol = 1e-9 * (1.0 + std::fabs(pm->row_rhs[r]));
        EXPECT_NEAR(max_gap[size_t(r)], pm->row_max_gap[r], tol);
        EXPECT_NEAR(min_gap[size_t(r)], pm->row_min_gap[r], tol);
    }
}

// x of every column: random values for the columns that stay, the
// substituted ones from their records (newest first).
std::vector<double> replay_point(const PresolveModel *pm, std::mt19937 *rng) {
    std::uniform_real_distribution<double> value(-3.0, 3.0);
    std::vector<double> x(size_t(pm->num_cols), 0.0);
    for (int32_t j = 0; j < pm->num_cols; j++)
        if (pm->col_len[j] > -3) x[size_t(j)] = value(*rng);
    for (const ReductionRecord *rec = pm->reductions.records; rec != nullptr; rec = rec->next) {
        EXPECT_EQ(REDREC_SUBST_COL, rec->type);
        EXPECT_EQ(REDREC_FORM_SHORT, rec->form);
        const RedSubstColShort *p = redrec_payload<RedSubstColShort>(rec);
        double v = p->constant;
        for (int32_t k = 0; k < p->n; k++) v += p->coefs[k] * x[size_t(p->columns[k])];
        x[size_t(p->column)] = v;
    }
    return x;
}

// The aggregated model is the original one with the substituted columns
// and their rows taken out: at any point of the columns that stay (the
// others from their records) every removed row holds with equality,
// every other row has the same slack as in the original, and the
// objective is the same.
void expect_equivalent(const SmallModel &orig, const PresolveModel *pm, double objcon = 0.0) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 5; trial++) {
        const std::vector<double> x = replay_point(pm, &rng);
        std::vector<double> act(orig.rhs.size(), 0.0);
        for (const Entry &e : orig.entries) act[size_t(e.row)] += e.value * x[size_t(e.col)];
        for (int32_t r = 0; r < int32_t(orig.rhs.size()); r++) {
            SCOPED_TRACE(r);
            const double slack = act[size_t(r)] - orig.rhs[size_t(r)];
            if (pm->row_len[r] == -3) {
                EXPECT_NEAR(0.0, slack, 1e-9);
                continue;
            }
            double now = -pm->row_rhs[r];
            for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
                if (e->column >= 0) now += e->value * x[size_t(e->column)];
            EXPECT_NEAR(slack, now, 1e-9);
            EXPECT_EQ(orig.sense[size_t(r)], pm->row_sense[r]);
        }
        double obj = objcon, now = pm->obj_constant;
        for (size_t j = 0; j < orig.obj.size(); j++) {
            obj += orig.obj[j] * x[j];
            if (pm->col_len[j] > -3) now += pm->col_obj[j] * x[j];
        }
        EXPECT_NEAR(obj, now, 1e-9);
    }
}

// Runs the pass and checks the linked form, the activity data and the
// equivalence with the original; 0 or the pass's code.
int run_pass(PassEnv *env, PresolveModel *pm, const SmallModel &orig) {
    const int rc = presolve_aggregate(pm, env->get(), nullptr);
    if (rc != 0) return rc;
    expect_no_free_node_linked(pm);
    expect_activity_current(pm, env->get());
    expect_equivalent(orig, pm);
    presolve_purge_deleted_nonzeros(pm, 1);
    presolve_test::expect_linked_form_consistent(pm);
    return 0;
}

bool substituted_through(const PresolveModel *pm, int32_t j, int32_t r) {
    return pm->col_len[j] == -3 - r && pm->row_len[r] == -3;
}

// The equality row r0: x0 + x1 + x2 = 4 with x0 free; x0 also sits in
// r1: x0 + x1 <= 3 (where x1 cancels) and r2: x0 - x2 <= 1.
SmallModel free_column_model() {
    SmallModel s;
    s.lb = {-INF, 0, 0};
    s.ub = {INF, 5, 5};
    s.obj = {1, 2, 3};
    s.types = {'C', 'C', 'C'};
    s.sense = {'=', '<', '<'};
    s.rhs = {4, 3, 1};
    s.entries = {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 0, 1}, {1, 1, 1}, {2, 0, 1}, {2, 2, -1}};
    return s;
}

TEST(AggregatorPass, FreeColumnLeavesThroughItsEqualityRow) {
    PassEnv env;
    const SmallModel s = free_column_model();
    ModelGuard g{env.get(), build(env.get(), s)};
    PresolveModel *pm = g.pm;
    ASSERT_EQ(0, run_pass(&env, pm, s));
    EXPECT_TRUE(substituted_through(pm, 0, 0));
    EXPECT_EQ(1, pm->counts.cols_removed);
    EXPECT_EQ(1, pm->counts.rows_removed);
    // r1: (4 - x1 - x2) + x1 <= 3, that is -x2 <= -1; r2: 4 - x1 - 2 x2 <= 1.
    std::map<std::pair<int32_t, int32_t>, double> entries;
    for (int32_t r = 1; r < 3; r++)
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0) entries[{r, e->column}] = e->value;
    EXPECT_EQ((std::map<std::pair<int32_t, int32_t>, double>{
                  {{1, 2}, -1.0}, {{2, 1}, -1.0}, {{2, 2}, -2.0}}),
              entries);
    EXPECT_DOUBLE_EQ(-1.0, pm->row_rhs[1]);
    EXPECT_DOUBLE_EQ(-3.0, pm->row_rhs[2]);
    EXPECT_DOUBLE_EQ(4.0, pm->obj_constant);
    EXPECT_DOUBLE_EQ(1.0, pm->col_obj[1]);
    EXPECT_DOUBLE_EQ(2.0, pm->col_obj[2]);
}

// x leaves through 0.1 x + 0.1 y + 0.1 z = 0.2: y's cost 3 - 0.1 * 3 / 0.1
// cancels to a rounding residue, which is no cost; z takes -3.
TEST(AggregatorPass, CostsThatCancelLeaveNoResidue) {
    PassEnv env;
    SmallModel s;
    s.lb = {-INF, 1, 0};
    s.ub = {INF, INF, 4};
    s.obj = {3, 3, 0};
    s.types = {'C', 'C', 'C'};
    s.sense = {'='};
    s.rhs = {0.2};
    s.entries = {{0, 0, 0.1}, {0, 1, 0.1}, {0, 2, 0.1}};
    ModelGuard g{env.get(), build(env.get(), s)};
    ASSERT_EQ(0, run_pass(&env, g.pm, s));
    ASSERT_TRUE(substituted_through(g.pm, 0, 0));
    EXPECT_EQ(0.0, g.pm->col_obj[1]);
    EXPECT_NEAR(-3.0, g.pm->col_obj[2], 1e-12);
}

TEST(AggregatorPass, ModelWithoutRowsChangesNothing) {
    PassEnv env;
    SmallModel s;
    s.lb = {-INF, 0};
    s.ub = {INF, 1};
    s.obj = {1, 1};
    ModelGuard g{env.get(), build(env.get(), s)};
    EXPECT_EQ(0, presolve_aggregate(g.pm, env.get(), nullptr));
    EXPECT_EQ(0, g.pm->counts.cols_removed);
    EXPECT_EQ(nullptr, g.pm->reductions.records);
}

// Which column is substituted through which row, for models whose
// aggregated form is known.
struct PassCase {
    const char *name;
    SmallModel model;
    int agg_fill;
    // (column, row) pairs substituted; every other column stays.
    std::vector<std::pair<int32_t, int32_t>> substituted;
};

SmallModel implied_free_model(double lb0) {
    // r0: x0 + x1 = 5 with x1 in [1, 3] implies x0 in [2, 4]; r1: x0 + x2 <= 6.
    SmallModel s;
    s.lb = {lb0, 1, 0};
    s.ub = {10, 3, 2};
    s.obj = {1, -1, 1};
    s.types = {'C', 'C', 'C'};
    s.sense = {'=', '<'};
    s.rhs = {5, 6};
    s.entries = {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 2, 1}};
    return s;
}

// A free x0 in an equality row of `row_len` entries and in c - 1 other
// '<' rows (c its length), every other column bounded.  Scores stay
// within the row count, so ten more rows of one more column are added.
SmallModel fill_model(int c, int row_len) {
    SmallModel s;
    const int n = row_len + c;
    s.lb.assign(size_t(n), 0.0);
    s.ub.assign(size_t(n), 1.0);
    s.obj.assign(size_t(n), 1.0);
    s.lb[0] = -INF;
    s.ub[0] = INF;
    s.types.assign(size_t(n), 'C');
    s.sense.push_back('=');
    s.rhs.push_back(1.0);
    for (int k = 0; k < row_len; k++) s.entries.push_back({0, k, 1.0});
    for (int i = 1; i < c; i++) {
        s.sense.push_back('<');
        s.rhs.push_back(2.0);
        s.entries.push_back({i, 0, 1.0});
        s.entries.push_back({i, row_len + i - 1, 1.0});
    }
    for (int i = 0; i < 10; i++) {
        s.sense.push_back('<');
        s.rhs.push_back(1.0);
        s.entries.push_back({c + i, n - 1, double(i + 1)});
    }
    return s;
}

SmallModel ratio_model() {
    // x0 free in r0: x0 + 10 x1 + x2 = 1 and r1: 2 x0 + x3 + x4 = 2; the
    // largest entry of r1 against x0's is the smaller one.
    SmallModel s;
    s.lb = {-INF, 0, 0, 0, 0};
    s.ub = {INF, 1, 1, 1, 1};
    s.obj = {1, 0, 0, 0, 0};
    s.types = {'C', 'C', 'C', 'C', 'C'};
    s.sense = {'=', '='};
    s.rhs = {1, 2};
    s.entries = {{0, 0, 1}, {0, 1, 10}, {0, 2, 1}, {1, 0, 2}, {1, 3, 1}, {1, 4, 1}};
    return s;
}

SmallModel singleton_row_model() {
    // x0 free with the row x0 = 3 and r1: x0 + x1 + x2 = 4.
    SmallModel s;
    s.lb = {-INF, 0, 0};
    s.ub = {INF, 5, 5};
    s.obj = {1, 1, 1};
    s.types = {'C', 'C', 'C'};
    s.sense = {'=', '='};
    s.rhs = {4, 3};
    s.entries = {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 0, 1}};
    return s;
}

SmallModel integer_model(char t1, char t2, double a1) {
    // x0 integer and free in r0: x0 + a1 x1 + x2 = 4 and r1: x0 + x2 <= 5;
    // x1 and x2 bounded, of types t1 and t2.
    SmallModel s;
    s.lb = {-INF, 0, 0};
    s.ub = {INF, 5, 5};
    s.obj = {1, 2, 3};
    s.types = {'I', t1, t2};
    s.sense = {'=', '<'};
    s.rhs = {4, 5};
    s.entries = {{0, 0, 1}, {0, 1, a1}, {0, 2, 1}, {1, 0, 1}, {1, 2, 1}};
    return s;
}

std::vector<PassCase> pass_cases() {
    return {
        {"free column", free_column_model(), 0, {{0, 0}}},
        {"bounds implied by the row", implied_free_model(0), 0, {{0, 0}}},
        {"lower bound not implied", implied_free_model(2.5), 0, {}},
        {"AggFill 0: length 3 through a row of 4", fill_model(3, 4), 0, {{0, 0}}},
        {"AggFill 0: length 3, no row of 5", fill_model(3, 5), 0, {}},
        {"AggFill 0: length 4 through a row of 3", fill_model(4, 3), 0, {{0, 0}}},
        {"AggFill 0: length 4, no row of 4", fill_model(4, 4), 0, {}},
        {"AggFill 10: length 4 through a row of 4", fill_model(4, 4), 10, {{0, 0}}},
        {"equal lengths: the smaller ratio wins", ratio_model(), 0, {{0, 1}}},
        {"a row of length 1 is never used", singleton_row_model(), 0, {}},
        {"integer column through a divisor row", integer_model('I', 'I', 1), 0, {{0, 0}}},
        {"integer column, continuous row", integer_model('C', 'I', 1), 0, {}},
        {"integer column, row without divisor", integer_model('I', 'I', 0.5), 0, {}},
    };
}

TEST(AggregatorPass, ColumnsLeaveThroughTheExpectedRows) {
    for (const PassCase &c : pass_cases()) {
        SCOPED_TRACE(c.name);
        PassEnv env;
        env.get()->pv.AggFill = c.agg_fill;
        ModelGuard g{env.get(), build(env.get(), c.model)};
        PresolveModel *pm = g.pm;
        ASSERT_EQ(0, run_pass(&env, pm, c.model));
        std::set<int32_t> gone;
        for (auto [j, r] : c.substituted) {
            EXPECT_TRUE(substituted_through(pm, j, r)) << "column " << j << " row " << r;
            gone.insert(j);
        }
        for (int32_t j = 0; j < pm->num_cols; j++)
            if (gone.count(j) == 0) {
                EXPECT_GE(pm->col_len[j], 0) << "column " << j;
            }
        EXPECT_EQ(int32_t(c.substituted.size()), pm->counts.cols_removed);
    }
}

// Row r0: x0 - x1 = 0 with x0 integer and free, x1 continuous and used
// outside the linear rows (a quadratic constraint's linear part), so that
// the aggregator cannot take x1 itself; r1: x0 + x2 <= 5.
SmallModel plus_minus_model(double a1, double lb1, double ub1) {
    SmallModel s;
    s.lb = {-INF, lb1, 0};
    s.ub = {INF, ub1, 5};
    s.obj = {1, 1, 1};
    s.types = {'I', 'C', 'C'};
    s.sense = {'=', '<'};
    s.rhs = {0, 5};
    s.entries = {{0, 0, 1}, {0, 1, a1}, {1, 0, 1}, {1, 2, 1}};
    return s;
}

TEST(AggregatorPass, IntegerColumnThroughPlusMinusRowMakesItsPartnerInteger) {
    struct Case {
        const char *name;
        double a1;
        double lb1, ub1;
        double lb_after, ub_after;
    } cases[] = {
        {"x0 = x1", -1.0, -2.5, 7.3, -2.0, 7.0},
        {"x0 = -x1", 1.0, -2.5, 7.3, -2.0, 7.0},
        {"bounds within IntFeasTol of an integer", -1.0, 0.999999, 3.000001, 1.0, 3.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PassEnv env;
        const SmallModel s = plus_minus_model(c.a1, c.lb1, c.ub1);
        ModelGuard g{env.get(), build(env.get(), s)};
        PresolveModel *pm = g.pm;
        pm->settings.int_feas_tol = env.get()->pv.IntFeasTol;
        pm->col_flags[1] = COLFLAG_QC_LIN;
        pm->load.num_integer = 1;
        ASSERT_EQ(0, run_pass(&env, pm, s));
        EXPECT_TRUE(substituted_through(pm, 0, 0));
        EXPECT_EQ('I', pm->col_type[1]);
        EXPECT_EQ(2, pm->load.num_integer);
        EXPECT_DOUBLE_EQ(c.lb_after, pm->col_lb[1]);
        EXPECT_DOUBLE_EQ(c.ub_after, pm->col_ub[1]);
    }
}

TEST(AggregatorPass, PlusMinusRowWithoutIntegerValueIsInfeasible) {
    PassEnv env;
    SmallModel s = plus_minus_model(-1.0, 0.2, 0.8);
    ModelGuard g{env.get(), build(env.get(), s)};
    PresolveModel *pm = g.pm;
    pm->settings.int_feas_tol = env.get()->pv.IntFeasTol;
    pm->col_flags[1] = COLFLAG_QC_LIN;
    EXPECT_EQ(3, presolve_aggregate(pm, env.get(), nullptr));
    EXPECT_EQ(1, pm->infeas.col);
    EXPECT_EQ(0, pm->counts.cols_removed);
}

TEST(AggregatorPass, PlainPartnerOfAnIntegerColumnIsNotUsed) {
    // Without a flag on x1 the row x0 = x1 is left for x1 itself, which
    // the aggregator takes (x1 continuous, free).
    PassEnv env;
    SmallModel s = plus_minus_model(-1.0, -INF, INF);
    ModelGuard g{env.get(), build(env.get(), s)};
    PresolveModel *pm = g.pm;
    ASSERT_EQ(0, run_pass(&env, pm, s));
    EXPECT_TRUE(substituted_through(pm, 1, 0));
    EXPECT_GE(pm->col_len[0], 0);
    EXPECT_EQ('I', pm->col_type[0]);
}

// Both merge orders: row r0 (the pivot row) long over long columns and
// x0's other rows short, or the other way round; the aggregated model is
// the same either way up to its list order.
SmallModel merge_model(bool long_pivot_row) {
    SmallModel s;
    const int n = 8;
    s.lb.assign(n, 0.0);
    s.ub.assign(n, 2.0);
    s.obj = {1, 2, -1, 3, 1, -2, 1, 1};
    s.types.assign(n, 'C');
    s.lb[0] = -INF;
    s.ub[0] = INF;
    if (long_pivot_row) {
        // r0 over x0..x5; x1..x5 in five '<' rows each; x0 in one more row.
        s.sense = {'=', '<', '<', '<', '<', '<', '<'};
        s.rhs = {3, 4, 4, 4, 4, 4, 1};
        for (int k = 0; k < 6; k++) s.entries.push_back({0, k, double(k + 1)});
        for (int i = 1; i <= 5; i++)
            for (int k = 1; k < 6; k++) s.entries.push_back({i, k, double((i + k) % 3 + 1)});
        s.entries.push_back({6, 0, 2});
        s.entries.push_back({6, 6, 1});
    } else {
        // r0: x0 + x1 = 1; x0 in five long rows with x1 (cancelling in one).
        s.sense = {'=', '<', '<', '<', '<', '<'};
        s.rhs = {1, 4, 4, 4, 4, 4};
        s.entries = {{0, 0, 1}, {0, 1, 1}};
        for (int i = 1; i <= 5; i++) {
            s.entries.push_back({i, 0, double(i)});
            if (i == 3) s.entries.push_back({i, 1, 3.0});
            for (int k = 2; k < 8; k++) s.entries.push_back({i, k, double((i * k) % 4 + 1)});
        }
    }
    return s;
}

TEST(AggregatorPass, BothMergeOrdersKeepTheModel) {
    for (bool long_pivot_row : {true, false}) {
        SCOPED_TRACE(long_pivot_row);
        PassEnv env;
        env.get()->pv.AggFill = 1000;
        const SmallModel s = merge_model(long_pivot_row);
        ModelGuard g{env.get(), build(env.get(), s)};
        PresolveModel *pm = g.pm;
        ASSERT_EQ(0, run_pass(&env, pm, s));
        EXPECT_TRUE(substituted_through(pm, 0, 0));
    }
}

TEST(AggregatorPass, ChangedColumnsAreTheCandidatesOnceTheArraysAreCurrent) {
    // With pass_state.arrays_current set the candidates are the columns the previous
    // calls changed: none at first, x0 once it is marked.
    for (bool marked : {false, true}) {
        SCOPED_TRACE(marked);
        PassEnv env;
        const SmallModel s = free_column_model();
        ModelGuard g{env.get(), build(env.get(), s)};
        PresolveModel *pm = g.pm;
        pm->pass_state.arrays_current = 2;
        if (marked) presolve_touch_col(pm->worklist, 0);
        ASSERT_EQ(0, run_pass(&env, pm, s));
        EXPECT_EQ(marked, substituted_through(pm, 0, 0));
    }
}

// x0 binary, implied free by r0: x0 + z1 + z2 = 1 and r1: z1 - x0 <= 0
// (z1, z2 binary); with vub_coef non-zero also r2: y + vub_coef x0 <= 0
// with y continuous in [0, 1], a variable upper bound that x0 switches.
SmallModel switch_model(double vub_coef) {
    SmallModel s;
    s.lb = {0, 0, 0, 0};
    s.ub = {1, 1, 1, 1};
    s.obj = {1, 2, 3, -1};
    s.types = {'B', 'B', 'B', 'C'};
    s.sense = {'=', '<'};
    s.rhs = {1, 0};
    s.entries = {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 1, 1}, {1, 0, -1}};
    if (vub_coef != 0.0) {
        s.sense.push_back('<');
        s.rhs.push_back(0);
        s.entries.push_back({2, 3, 1});
        s.entries.push_back({2, 0, vub_coef});
    }
    return s;
}

TEST(AggregatorPass, BinarySwitchOfAVariableUpperBoundStays) {
    struct Case {
        const char *name;
        double vub_coef;
        bool substituted;
    } cases[] = {
        {"no switch row", 0.0, true},
        {"switch of a continuous column", -1.0, false},
        {"switch with a larger coefficient", -2.0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PassEnv env;
        const SmallModel s = switch_model(c.vub_coef);
        ModelGuard g{env.get(), build(env.get(), s)};
        PresolveModel *pm = g.pm;
        pm->load.num_binary = 3;
        pm->load.num_integer = 3;
        ASSERT_EQ(0, run_pass(&env, pm, s));
        EXPECT_EQ(c.substituted, substituted_through(pm, 0, 0));
    }
}

TEST(AggregatorPass, LpModelWritesTheFullRecord) {
    // Without column types the model is the LP presolve loop's: the record
    // keeps the column's other entries for dual postsolve.
    PassEnv env;
    SmallModel s = free_column_model();
    s.types.clear();
    ModelGuard g{env.get(), build(env.get(), s)};
    PresolveModel *pm = g.pm;
    ASSERT_EQ(0, presolve_aggregate(pm, env.get(), nullptr));
    ASSERT_TRUE(substituted_through(pm, 0, 0));
    ASSERT_NE(nullptr, pm->reductions.records);
    EXPECT_EQ(REDREC_SUBST_COL, pm->reductions.records->type);
    EXPECT_EQ(REDREC_FORM_FULL, pm->reductions.records->form);
    const RedSubstCol *p = redrec_payload<RedSubstCol>(pm->reductions.records);
    EXPECT_EQ(0, p->column);
    EXPECT_EQ(0, p->row);
    EXPECT_DOUBLE_EQ(4.0, p->row_constant);
    EXPECT_DOUBLE_EQ(1.0, p->pivot);
    EXPECT_DOUBLE_EQ(1.0, p->obj);
    EXPECT_EQ(2, p->n);
    // Kind 0 (the column free): the column's length less its pivot entry.
    EXPECT_EQ(2, p->m);
    ASSERT_EQ(2, p->num_other);
    std::set<int32_t> other(p->other_rows, p->other_rows + p->num_other);
    EXPECT_EQ((std::set<int32_t>{1, 2}), other);
}

// x0 continuous and free: its equality row r0 has six entries (longer
// than AggFill 0 allows) over columns of the given type; its other
// equality row r3 is short but its entry is too small to pivot on, so that
// x0 scores and then finds no row within the fill.  Ten rows of one more
// column keep the scores within the row count.
SmallModel perfect_model(char other_type) {
    SmallModel s;
    s.lb = {-INF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    s.ub = {INF, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    s.obj = {1, 1, 2, 1, 2, 1, 0, 0, 0, 1, 1};
    s.types = {'C', other_type, 'I', 'I', 'I', 'I', 'C', 'C', 'I', 'C', 'C'};
    s.sense = {'=', '<', '<', '='};
    s.rhs = {2, 4, 4, 1};
    for (int k = 0; k < 6; k++) s.entries.push_back({0, k, 1.0});
    s.entries.push_back({1, 0, 1.0});
    s.entries.push_back({1, 6, 1.0});
    s.entries.push_back({2, 0, -1.0});
    s.entries.push_back({2, 7, 1.0});
    s.entries.push_back({3, 0, 0.001});
    s.entries.push_back({3, 9, 1.0});
    s.entries.push_back({3, 10, 1.0});
    for (int i = 0; i < 10; i++) {
        s.sense.push_back('<');
        s.rhs.push_back(2.0);
        s.entries.push_back({4 + i, 8, double(i + 1)});
    }
    return s;
}

TEST(AggregatorPass, PerfectFillTakesLongerRowsOverIntegerColumns) {
    struct Case {
        const char *name;
        char other_type;
        int perfect_fill;
        bool substituted;
    } cases[] = {
        {"the perfect fill allows the row", 'I', -1, true},
        {"perfect fill off", 'I', 0, false},
        {"a continuous column in the row", 'C', -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PassEnv env;
        env.get()->pv.KEST_PAR_PERFECTAGGFILL = c.perfect_fill;
        const SmallModel s = perfect_model(c.other_type);
        ModelGuard g{env.get(), build(env.get(), s)};
        PresolveModel *pm = g.pm;
        pm->load.orig_cols = pm->num_cols;
        pm->load.num_integer = 0;
        for (int32_t j = 0; j < pm->num_cols; j++)
            if (pm->col_type[j] != 'C') pm->load.num_integer++;
        ASSERT_EQ(0, run_pass(&env, pm, s));
        EXPECT_EQ(c.substituted, substituted_through(pm, 0, 0));
    }
}

// Random sparse models with free and bounded columns and a mix of
// equality and inequality rows: whatever the pass substitutes, the linked
// form stays consistent, the activity data current and the model the
// original one.
SmallModel random_model(uint32_t seed, bool integers = false) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    SmallModel s;
    const int n = 10 + pick(6), m = 8 + pick(6);
    for (int j = 0; j < n; j++) {
        const bool free = pick(3) == 0;
        s.lb.push_back(free ? -INF : -double(pick(3)));
        s.ub.push_back(free ? INF : double(1 + pick(4)));
        s.obj.push_back(double(pick(7)) - 3.0);
        s.types.push_back(integers && pick(2) == 0 ? 'I' : 'C');
    }
    for (int i = 0; i < m; i++) {
        s.sense.push_back(pick(2) == 0 ? '=' : '<');
        s.rhs.push_back(double(pick(9)) - 4.0);
        std::set<int> cols;
        const int len = 2 + pick(4);
        while (int(cols.size()) < len) cols.insert(pick(n));
        for (int j : cols) {
            double v = double(pick(5)) - 2.0;
            if (v == 0.0) v = 0.5;
            s.entries.push_back({i, j, v});
        }
    }
    return s;
}

TEST(AggregatorPass, RandomModelsStayEquivalent) {
    int substituted = 0;
    for (uint32_t seed = 1; seed <= 60; seed++) {
        SCOPED_TRACE(seed);
        PassEnv env;
        env.get()->pv.AggFill = 20;
        const SmallModel s = random_model(seed);
        ModelGuard g{env.get(), build(env.get(), s)};
        ASSERT_EQ(0, run_pass(&env, g.pm, s));
        substituted += g.pm->counts.cols_removed;
        if (::testing::Test::HasFatalFailure()) return;
    }
    // The models are built so that the pass has work to do.
    EXPECT_GT(substituted, 20);
}

TEST(AggregatorPass, RandomModelsKeepTheLinkedFormThroughEveryStage) {
    // With the later stages on as well, on the main presolve's model and on
    // the LP loop's: no node is handed out while a list still links it.
    for (bool lp : {false, true}) {
        for (uint32_t seed = 1; seed <= 60; seed++) {
            SCOPED_TRACE(seed);
            PassEnv env;
            env.get()->pv.AggFill = 20;
            env.get()->pv.DualReductions = 1;
            SmallModel s = random_model(seed);
            if (lp) s.types.clear();
            ModelGuard g{env.get(), build(env.get(), s)};
            ASSERT_EQ(0, presolve_aggregate(g.pm, env.get(), nullptr));
            expect_no_free_node_linked(g.pm);
            presolve_purge_deleted_nonzeros(g.pm, 1);
            presolve_test::expect_linked_form_consistent(g.pm);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST(AggregatorPass, RandomIntegerModelsSubstituteIntegersByIntegralTerms) {
    // A substituted integer column is an integral combination of integer
    // columns (a divisor row) or +-1 times its partner (made integer).
    int substituted = 0;
    for (uint32_t seed = 1; seed <= 60; seed++) {
        SCOPED_TRACE(seed);
        PassEnv env;
        env.get()->pv.AggFill = 20;
        const SmallModel s = random_model(seed, true);
        ModelGuard g{env.get(), build(env.get(), s)};
        PresolveModel *pm = g.pm;
        pm->settings.int_feas_tol = env.get()->pv.IntFeasTol;
        // Every fourth column is used outside the rows, so that x = +-y
        // rows get their turn.
        for (int32_t j = 0; j < pm->num_cols; j += 4) pm->col_flags[j] = COLFLAG_QC_LIN;
        const int rc = presolve_aggregate(pm, env.get(), nullptr);
        if (rc == 3) continue;  // an x = +-y row left no integer value
        ASSERT_EQ(0, rc);
        expect_no_free_node_linked(pm);
        expect_equivalent(s, pm);
        auto integral = [](double v) { return std::fabs(v - std::round(v)) <= 1e-9; };
        for (const ReductionRecord *rec = pm->reductions.records; rec != nullptr; rec = rec->next) {
            const RedSubstColShort *p = redrec_payload<RedSubstColShort>(rec);
            if (s.types[size_t(p->column)] == 'C') continue;
            substituted++;
            EXPECT_TRUE(integral(p->constant)) << "column " << p->column;
            for (int32_t k = 0; k < p->n; k++) {
                EXPECT_TRUE(integral(p->coefs[k])) << "column " << p->column;
                EXPECT_NE('C', pm->col_type[p->columns[k]]) << "column " << p->column;
            }
        }
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(substituted, 0);
}

// ---- The pattern counter and the thresholds ----

TEST(AggregatorPrescan, PatternCounterDecidesThePrescanAndTheThresholds) {
    struct Case {
        const char *name;
        int mip;
        int32_t count_before;
        bool pattern;
        double min_pivot;
        int32_t count_after;
    } cases[] = {
        {"LP model, pattern found", 0, 0, true, 1e-8, 0},
        {"LP model, no pattern", 0, 0, false, 1e-6, -1},
        {"LP model, counter -1: no prescan", 0, -1, true, 1e-6, -1},
        {"LP model, patterns handled before", 0, 2, false, 1e-8, 2},
        {"main presolve never prescans", 1, 0, true, 1e-6, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PassEnv env;
        SmallModel s = pattern_model(c.pattern ? 2e4 : 10.0);
        ModelGuard g{env.get(), build(env.get(), s)};
        PresolveModel *pm = g.pm;
        // h's first entry in q.
        PresolveNode **link = &pm->col_head[2];
        for (; *link != nullptr; link = &(*link)->next_in_col)
            if ((*link)->row == 3) {
                PresolveNode *q = *link;
                *link = q->next_in_col;
                q->next_in_col = pm->col_head[2];
                pm->col_head[2] = q;
                break;
            }
        pm->load.mip_presolve = c.mip;
        pm->pass_state.agg_pattern_count = c.count_before;
        AggregateCall call{};
        ASSERT_EQ(0, presolve_agg_call_begin(&call, pm, env.get(), nullptr));
        EXPECT_EQ(c.min_pivot, call.min_pivot);
        EXPECT_EQ(c.min_pivot == 1e-8 ? 1e-8 : env.get()->pv.FeasibilityTol, call.implied_coef);
        EXPECT_EQ(c.count_after, pm->pass_state.agg_pattern_count);
        EXPECT_EQ(c.mip == 0 && c.count_before == 0 && c.pattern ? 1 : 0, call.pattern_found);
    }
}

// ---- Allocation failures ----

TEST(AggregatorPass, AllocationFailuresReturnOutOfMemory) {
    for (bool long_pivot_row : {true, false}) {
        SCOPED_TRACE(long_pivot_row);
        bool succeeded = false;
        for (long budget = 0; budget < 200 && !succeeded; budget++) {
            PassEnv env;
            env.get()->pv.AggFill = 1000;
            const SmallModel s = merge_model(long_pivot_row);
            ModelGuard g{env.get(), build(env.get(), s)};
            env.budget.fail_after(budget);
            const int rc = presolve_aggregate(g.pm, env.get(), nullptr);
            env.budget.never_fail();
            if (rc == 0) {
                succeeded = true;
                EXPECT_TRUE(substituted_through(g.pm, 0, 0));
            } else {
                EXPECT_EQ(ERR_OUT_OF_MEMORY, rc) << "budget " << budget;
            }
        }
        EXPECT_TRUE(succeeded);
    }
}

}  // namespace
