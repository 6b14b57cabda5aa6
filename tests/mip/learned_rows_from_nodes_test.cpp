// Learned rows from infeasible nodes: on random small models with random
// branchings, every row learned from a conflict row holds at every
// feasible integer point of the model's global box (enumeration) and is
// short; small cases of what is stored, tightened or dropped; rows read
// from the global bounds while the search domain holds a node's; and the
// store's contents after the purges and a change of search.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "mip/propagation/search_domain.h"
#include "traced_fixture.h"

namespace {

class LearnedFromNodeTest : public TracedTest {
  protected:
    void TearDown() override {
        learned_row_context_free(menv(), &ctx);
        TracedTest::TearDown();
    }
    void next_case() {
        learned_row_context_free(menv(), &ctx);
        restart();
    }
    // The model of c with a search domain, and proofs enabled.
    void setup(const TracedCase &c) {
        ASSERT_NO_FATAL_FAILURE(build(c));
        ASSERT_EQ(implication_table_create(search, &work), 0);
        search->header.infproof_level = 1;
    }
    // Learns from the dense proof vec . x <= rhs over every column.
    int learn(const std::vector<double> &vec, double rhs, int32_t tag = 7) {
        added = -1;
        changed = -1;
        const NodeProof proof{.vec = vec.data(), .rhs = rhs, .tag = tag};
        EXPECT_EQ(learned_rows_extract_at_node(&ctx, search, nullptr, &globals, &proof, &added,
                                               &changed, &work),
                  0);
        return added;
    }
    double dlb(int j) { return mip_domain_lb(search)[j]; }
    double dub(int j) { return mip_domain_ub(search)[j]; }
    // Sets the search domain's bounds of column j, as a node's bounds.
    void node_bounds(int j, double l, double u) {
        ASSERT_EQ(change_node_bound(search, j, '>', l, &work), 0);
        ASSERT_EQ(change_node_bound(search, j, '<', u, &work), 0);
    }
    // The activity of stored row r at x, less its right-hand side.
    double excess(int32_t r, const std::vector<double> &x) {
        double rhs = 0.0;
        int32_t len = 0;
        const int32_t *ind = nullptr;
        const double *val = nullptr;
        EXPECT_EQ(learned_row_get(ctx.store, r, &rhs, &len, &ind, &val, nullptr, nullptr), 0);
        double a = 0.0;
        for (int32_t k = 0; k < len; k++) a += val[k] * x[ind[k]];
        return a - rhs;
    }
    // Every feasible point of the model's global box satisfies row r.
    void expect_row_valid(int32_t r) {
        for_each_feasible(global_lb, global_ub, [&](const std::vector<double> &x) {
            EXPECT_LE(excess(r, x), 1e-7);
        });
    }

    LearnedRowContext ctx;
    int added = -1;
    int32_t changed = -1;
};

TEST_F(LearnedFromNodeTest, ConflictRowsGiveRowsValidInTheWholeTree) {
    std::mt19937 rng(11);
    int stored = 0;
    for (int trial = 0; trial < 300; trial++) {
        SCOPED_TRACE(trial);
        const int n = 5;
        const TracedCase tc = random_traced_case(rng);
        setup(tc);
        int points = 0;
        for_each_feasible(global_lb, global_ub, [&](const std::vector<double> &) { points++; });
        // Branch until infeasible; the search domain holds the node's
        // bounds, as while the node is processed.
        int infeasible = 0, conflict = -1;
        for (int step = 0; step < n && !infeasible; step++) {
            const int j = static_cast<int>(rng() % n);
            if (lb[j] == ub[j]) continue;
            const double v =
                lb[j] + static_cast<double>(rng() % static_cast<unsigned>(ub[j] - lb[j] + 1));
            node_bounds(j, v, v);
            if (apply(j, '>', v) || apply(j, '<', v)) break;
            queue_all_rows();
            infeasible = run(&conflict);
        }
        if (conflict == 1) {
            const NodeProof proof{.vec = pw->row_coef.data(),
                                  .rhs = pw->row_rhs,
                                  .nlist = pw->row_listed,
                                  .list = pw->row_cols.data(),
                                  .tag = 3};
            ASSERT_EQ(learned_rows_extract_at_node(&ctx, search, nullptr, &globals, &proof,
                                                   &added, &changed, &work),
                      0);
            if (added == 1) {
                stored++;
                ASSERT_EQ(learned_rows_count(ctx.store), 1);
                expect_row_valid(0);
                int32_t len = 0, tag = -1, id = 0;
                ASSERT_EQ(learned_row_get(ctx.store, 0, nullptr, &len, nullptr, nullptr, &tag,
                                          &id),
                          0);
                EXPECT_GE(len, 2);
                EXPECT_LE(len, n / 5 + 20);
                EXPECT_EQ(tag, 3);
                EXPECT_EQ(id, -1);
            }
            // The proof is violated by the node's bounds: the node is
            // infeasible, not the search.
            if (points > 0) {
                EXPECT_EQ(search->header.status, 1);
            }
        }
        next_case();
    }
    EXPECT_GT(stored, 0);
}

TEST_F(LearnedFromNodeTest, SmallProofs) {
    struct Case {
        const char *name;
        std::vector<double> lb, ub;
        std::vector<char> types;
        std::vector<double> vec;
        double rhs;
        int32_t infproof_level;
        int added;
        int32_t changes;
        std::vector<double> lb_after, ub_after;
    };
    const std::vector<Case> cases = {
        {"proofs off", {0, 0}, {3, 3}, {'I', 'I'}, {1, 1}, 1, 0, 0, 0, {0, 0}, {3, 3}},
        {"tightens and is stored", {0, 0}, {3, 3}, {'I', 'I'}, {1, 1}, 1, 1, 1, 2,
         {0, 0}, {1, 1}},
        {"every coefficient at most 0.001", {0, 0}, {3, 3}, {'I', 'I'}, {0.001, -0.0005}, -1, 1,
         0, 0, {0, 0}, {3, 3}},
        {"one entry only tightens", {0, 0}, {5, 5}, {'I', 'I'}, {2, 0}, 3, 1, 0, 1, {0, 0},
         {1, 5}},
        {"redundant over the global bounds", {0, 0}, {1, 1}, {'B', 'B'}, {1, 1}, 2, 1, 0, 0,
         {0, 0}, {1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TracedCase tc;
        tc.lb = c.lb;
        tc.ub = c.ub;
        tc.types = c.types;
        setup(tc);
        search->header.infproof_level = c.infproof_level;
        EXPECT_EQ(learn(c.vec, c.rhs), c.added);
        EXPECT_EQ(changed, c.changes);
        EXPECT_EQ(learned_rows_count(ctx.store), c.added);
        for (size_t j = 0; j < c.lb.size(); j++) {
            EXPECT_EQ(dlb(static_cast<int>(j)), c.lb_after[j]) << "x" << j;
            EXPECT_EQ(dub(static_cast<int>(j)), c.ub_after[j]) << "x" << j;
        }
        next_case();
    }
}

TEST_F(LearnedFromNodeTest, StoredRowCarriesTagStampAndScore) {
    TracedCase tc;
    tc.lb = {0, 0, 0};
    tc.ub = {3, 3, 3};
    tc.types = {'I', 'I', 'C'};
    setup(tc);
    ctx.owner = search;
    ctx.score_increment = 4.5;
    ASSERT_EQ(learn({1, 1, 0}, 1, 12), 1);
    ASSERT_EQ(learn({1, -1, 0}, 0, 13), 1);
    ASSERT_EQ(learned_rows_count(ctx.store), 2);
    // The worker's node row store: over the model's columns, column
    // coefficients kept, no ids.
    EXPECT_EQ(ctx.store->ncols, 3);
    EXPECT_EQ(ctx.store->keep_col_values, 1);
    EXPECT_EQ(ctx.store->keep_ids, 0);
    int32_t tag = 0, id = 0;
    ASSERT_EQ(learned_row_get(ctx.store, 1, nullptr, nullptr, nullptr, nullptr, &tag, &id), 0);
    EXPECT_EQ(tag, 13);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(ctx.score[0], 4.5);
    EXPECT_EQ(ctx.stamp[0], 0.0);
    // The column index of the store lists both rows for x0.
    int32_t count = 0;
    learned_rows_column_get(ctx.store, 0, &count, nullptr, nullptr);
    EXPECT_EQ(count, 2);
}

TEST_F(LearnedFromNodeTest, NodeBoundsNeverEnterTheStoredRow) {
    // x0 + x1 + 1e-5 x2 <= 1 over integers, x2 in [0, 10] globally and in
    // [5, 10] at the node.  Cleaning the small term with the node's lower
    // bound would give x0 + x1 <= 1 - 5e-5 and, rounded, x0 + x1 <= 0,
    // which cuts off (1, 0, 0) in the rest of the tree.
    TracedCase tc;
    tc.lb = {0, 0, 0};
    tc.ub = {1, 1, 10};
    tc.types = {'B', 'B', 'I'};
    tc.rows = {{{0, 1, 2}, {1, 1, 1e-5}, '<', 1}};
    setup(tc);
    node_bounds(2, 5, 10);
    ASSERT_EQ(learn({1, 1, 1e-5}, 1), 1);
    EXPECT_LE(excess(0, {1, 0, 0}), 1e-9);
    EXPECT_LE(excess(0, {0, 1, 0}), 1e-9);
    expect_row_valid(0);
}

// A proof entry far below every threshold still weighs over a wide global
// bound: x0 + x1 - 1e-11 x2 <= 1 over integers x0, x1 in [0, 3] and a
// continuous x2 up to 1e11 holds at (1, 1, 1e11), and so must the stored
// row (x0 + x1 <= 2); with x2 unbounded no right-hand side keeps the row
// valid without the entry, and nothing is stored.
TEST_F(LearnedFromNodeTest, TinyEntriesKeepTheRowValid) {
    struct Case {
        const char *name;
        double x2_ub;
        std::vector<std::vector<double>> points;  // model points to keep
        int added;
    };
    const Case cases[] = {
        {"bounded", 1e11, {{1, 1, 1e11}, {2, 0, 1e11}, {1, 0, 0}}, 1},
        {"unbounded", 1e100, {{1, 1, 1e11}, {3, 3, 1e12}, {1, 0, 0}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TracedCase tc;
        tc.lb = {0, 0, 0};
        tc.ub = {3, 3, c.x2_ub};
        tc.types = {'I', 'I', 'C'};
        tc.rows = {{{0, 1, 2}, {1, 1, -1e-11}, '<', 1}};
        setup(tc);
        EXPECT_EQ(learn({1, 1, -1e-11}, 1), c.added);
        for (int32_t r = 0; r < learned_rows_count(ctx.store); r++)
            for (const std::vector<double> &x : c.points)
                EXPECT_LE(excess(r, x), 1e-9) << "row " << r << " at x2 = " << x[2];
        next_case();
    }
}

// A conflict row lists the columns it touched; one whose coefficient
// cancelled holds CONFLICT_ZERO_MARK, a zero.  Over x0, x1 in [0, 3] and
// a free continuous x2 the conflict x0 + x1 <= 1 with x2 cancelled is
// stored as it stands: the mark is no entry whose weight over x2's
// infinite bound would leave no valid row.
TEST_F(LearnedFromNodeTest, ConflictRowsZeroMarksAreNoEntries) {
    TracedCase tc;
    tc.lb = {0, 0, -TRACED_INF};
    tc.ub = {3, 3, TRACED_INF};
    tc.types = {'I', 'I', 'C'};
    tc.rows = {{{0, 1, 2}, {1, 1, 1}, '<', 1}, {{0, 1, 2}, {1, 1, -1}, '<', 1}};
    setup(tc);
    const std::vector<double> coef = {1.0, 1.0, CONFLICT_ZERO_MARK};
    const std::vector<int32_t> listed = {2, 0, 1};
    const NodeProof proof{
        .vec = coef.data(), .rhs = 1.0, .nlist = 3, .list = listed.data(), .tag = 3};
    ASSERT_EQ(learned_rows_extract_at_node(&ctx, search, nullptr, &globals, &proof, &added,
                                           &changed, &work),
              0);
    EXPECT_EQ(added, 1);
    ASSERT_EQ(learned_rows_count(ctx.store), 1);
    int32_t len = 0;
    ASSERT_EQ(learned_row_get(ctx.store, 0, nullptr, &len, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(len, 2);
    for (const std::vector<double> &x : {std::vector<double>{1, 0, 0}, {0, 1, 0}})
        EXPECT_LE(excess(0, x), 1e-9);
}

TEST_F(LearnedFromNodeTest, ProofViolatedAtTheNodeLeavesTheSearchAlone) {
    // x0 + x1 <= 1 with the node at x0 = x1 = 1: the node is infeasible;
    // the row is stored and no bound is derived from it there.
    TracedCase tc;
    tc.lb = {0, 0};
    tc.ub = {1, 1};
    tc.types = {'I', 'I'};
    tc.rows = {{{0, 1}, {1, 1}, '<', 1}};
    setup(tc);
    node_bounds(0, 1, 1);
    node_bounds(1, 1, 1);
    ASSERT_EQ(learn({1, 1}, 1), 1);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(search->header.status, 1);
    EXPECT_EQ(dlb(0), 1.0);
    EXPECT_EQ(dub(0), 1.0);
    expect_row_valid(0);
}

TEST_F(LearnedFromNodeTest, ListedColumnsOnlyAreRead) {
    TracedCase tc;
    tc.lb = {0, 0, 0};
    tc.ub = {3, 3, 3};
    tc.types = {'I', 'I', 'I'};
    setup(tc);
    const std::vector<double> vec = {1, 5, 1};
    const int32_t list[] = {0, 2};
    const NodeProof proof{.vec = vec.data(), .rhs = 1.0, .scale = 2.0, .nlist = 2, .list = list};
    ASSERT_EQ(learned_rows_extract_at_node(&ctx, search, nullptr, &globals, &proof, &added,
                                           &changed, &work),
              0);
    ASSERT_EQ(added, 1);
    int32_t count = 0;
    learned_rows_column_get(ctx.store, 1, &count, nullptr, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(dub(1), 3.0);
    EXPECT_EQ(dub(0), 1.0);
    EXPECT_LE(excess(0, {1, 3, 0}), 1e-9);
    EXPECT_GT(excess(0, {1, 0, 1}), 1e-6);
}

TEST_F(LearnedFromNodeTest, MissingBoundsAndUnknownColumnsAreRefused) {
    TracedCase tc;
    tc.lb = {0, 0};
    tc.ub = {3, 3};
    tc.types = {'I', 'I'};
    setup(tc);
    const double vec[] = {1, 1};
    const int32_t outside[] = {0, 2};
    const NodeProof outside_proof{.vec = vec, .rhs = 1.0, .nlist = 2, .list = outside};
    EXPECT_EQ(learned_rows_extract_at_node(&ctx, search, nullptr, &globals, &outside_proof,
                                           &added, &changed, &work),
              KSM_ERROR_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(added, 0);
    ConflictGlobals none = globals;
    none.lb = nullptr;
    const NodeProof dense_proof{.vec = vec, .rhs = 1.0};
    EXPECT_EQ(learned_rows_extract_at_node(&ctx, search, nullptr, &none, &dense_proof, &added,
                                           &changed, &work),
              KSM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(learned_rows_count(ctx.store), 0);
    EXPECT_EQ(dub(0), 3.0);
}

// A store of `rows` rows of `width` entries each (row r tagged r, score
// r) in the context, as earlier nodes left it.
void fill_store(Env *env, MipSearch *search, LearnedRowContext *ctx, int32_t rows,
                int32_t width, WorkCounter *work) {
    ctx->owner = search;
    ASSERT_EQ(learned_rows_create(env, &ctx->store, search->header.model->data->num_vars, 1, 0),
              0);
    ASSERT_EQ(ctx->stamp.reserve(env, LEARNED_ROWS_NODE_LIMIT), 0);
    ASSERT_EQ(ctx->score.reserve(env, LEARNED_ROWS_NODE_LIMIT), 0);
    std::vector<int32_t> ind(width);
    std::vector<double> val(width, 1.0);
    for (int32_t k = 0; k < width; k++) ind[k] = k;
    for (int32_t r = 0; r < rows; r++) {
        ASSERT_EQ(learned_rows_stage(env, ctx->store, width, 1.0, ind.data(), val.data(), r, -1,
                                  work),
                  0);
        ctx->score[r] = static_cast<double>((r * 7919) % rows);
        ctx->stamp[r] = static_cast<double>(r);
    }
    ASSERT_EQ(learned_rows_merge(env, ctx->store, work), 0);
}

TEST_F(LearnedFromNodeTest, PurgeKeepsTheBetterHalfInOrder) {
    struct Case {
        const char *name;
        int32_t rows, width, rows_after;
    };
    const std::vector<Case> cases = {
        {"a full store", 1000, 2, 501},
        {"101 rows reaching the nonzero limit", 101, 20, 51},
        {"101 short rows", 101, 2, 102},
        {"99 long rows", 99, 30, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TracedCase tc;
        tc.lb.assign(30, 0.0);
        tc.ub.assign(30, 1.0);
        tc.types.assign(30, 'I');
        setup(tc);
        ASSERT_NO_FATAL_FAILURE(fill_store(menv(), search, &ctx, c.rows, c.width, &work));
        ctx.score_increment = 1e6;
        std::vector<double> vec(30, 0.0);
        vec[3] = 1.0;
        vec[4] = 1.0;
        ASSERT_EQ(learn(vec, 1.0, -5), 1);
        const int32_t n = learned_rows_count(ctx.store);
        ASSERT_EQ(n, c.rows_after);
        const bool purged = c.rows_after <= c.rows;
        const double cut = purged ? static_cast<double>(c.rows - c.rows / 2) : 0.0;
        int32_t prev_tag = -1;
        for (int32_t r = 0; r + 1 < n; r++) {
            int32_t tag = -1;
            ASSERT_EQ(learned_row_get(ctx.store, r, nullptr, nullptr, nullptr, nullptr, &tag,
                                      nullptr),
                      0);
            EXPECT_GT(tag, prev_tag) << "row " << r;  // the kept rows keep their order
            prev_tag = tag;
            // Stamps and scores moved with their rows; the kept scores are
            // the highest.
            EXPECT_EQ(ctx.stamp[r], static_cast<double>(tag));
            EXPECT_EQ(ctx.score[r], static_cast<double>((tag * 7919) % c.rows));
            EXPECT_GE(ctx.score[r], cut);
        }
        int32_t tag = 0;
        ASSERT_EQ(learned_row_get(ctx.store, n - 1, nullptr, nullptr, nullptr, nullptr, &tag,
                                  nullptr),
                  0);
        EXPECT_EQ(tag, -5);
        EXPECT_EQ(ctx.score[n - 1], 1e6);
        next_case();
    }
}

TEST_F(LearnedFromNodeTest, AnotherSearchStartsAFreshStore) {
    TracedCase tc;
    tc.lb = {0, 0};
    tc.ub = {3, 3};
    tc.types = {'I', 'I'};
    setup(tc);
    ASSERT_NO_FATAL_FAILURE(fill_store(menv(), search, &ctx, 10, 2, &work));
    int other = 0;
    ctx.owner = reinterpret_cast<MipSearch *>(&other);
    ctx.score_increment = 50.0;
    ASSERT_EQ(learn({1, 1}, 1), 1);
    EXPECT_EQ(ctx.owner, search);
    EXPECT_EQ(learned_rows_count(ctx.store), 1);
    EXPECT_EQ(ctx.score[0], 1.0);
}

}  // namespace
