// Activation of violated stored cuts on hand-made pools and LP points:
// ranking by efficacy (the incumbent's bonus, dense cuts last, re-added
// cuts first), the objective parallelism and pairwise parallelism tests,
// the violation threshold, the findings a cut needs below the root, the
// row limit, the skip list; and whole searches that receive hand-made
// valid cuts through their nodes' buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_adds.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/deferred_buffer.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

struct Row {
    std::vector<int32_t> ind;
    std::vector<double> val;
    char sense;
    double rhs;
    int32_t type = 3;  // cover cuts, unless a case names another type
};

// A node over the search's columns with the model's bounds and a point.
struct Node {
    MipNode node{};
    MipNodeRecord record{};
    std::vector<double> lower, upper, x;
    NodeLpData lp{};

    Node(MipSearch *search, double number, MipNode *parent, int32_t depth,
         const std::vector<double> &point) {
        const ModelData *d = search->header.model->data;
        lower.assign(d->lin.lb, d->lin.lb + d->num_vars);
        upper.assign(d->lin.ub, d->lin.ub + d->num_vars);
        x = point;
        node.number = number;
        node.parent = parent;
        node.record = &record;
        record.search = search;
        record.depth = depth;
        record.lower = lower.data();
        record.upper = upper.data();
        lp.x = x.data();
        record.lp_data = &lp;
    }
};

class CutActivation : public QuietEnvTest {
  protected:
    CutActivation() : QuietEnvTest(1) {}
    void SetUp() override {
        QuietEnvTest::SetUp();
        cut_pool_init(&source);
        cut_pool_init(&target);
    }
    void TearDown() override {
        cut_pool_free_arrays(env, &target);
        if (search != nullptr) {
            cut_pool_clear(search->header.env, &source);
            cut_pool_free_arrays(search->header.env, &source);
            search->root.root_node = nullptr;
        }
        mip_free_search(env, &search);
        QuietEnvTest::TearDown();
    }
    // Six continuous columns in [0, 10] with the objective given.
    void load(const std::vector<double> &obj = std::vector<double>(6, 0.0)) {
        const int n = 6;
        std::vector<double> lb(n, 0.0), ub(n, 10.0);
        std::string types(n, 'C');
        ASSERT_EQ(KSMnewmodel(env, &model, "activation", n, const_cast<double *>(obj.data()),
                              lb.data(), ub.data(), types.data(), nullptr),
                  0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
        double norm = 0.0;
        for (double c : obj) norm += c * c;
        search->objective.objective_norm = std::sqrt(norm);
    }
    // The rows, normalised, as the source pool's cuts in order.
    void fill(const std::vector<Row> &rows) {
        for (const Row &r : rows) {
            const CutOffer offer{.len = int32_t(r.ind.size()), .ind = r.ind.data(),
                                 .val = r.val.data(), .sense = r.sense, .rhs = r.rhs,
                                 .type = r.type, .rank = 1};
            ASSERT_EQ(cut_pool_add_new(search, &offer, 1.0, &source, &work), 0);
        }
    }
    struct Options {
        const double *xinc = nullptr;
        double orth = 0.0;
        double dense = 0.0;
        int32_t mincount = 0;
        int32_t rootpass = 10;
        int64_t maxrows = -1;
        int64_t maxcount = -1;
        std::vector<int32_t> skip;
    };
    // The target only refers to the source's cuts: emptied, never cleared.
    void reset_target() { cut_pool_free_arrays(env, &target); }
    // The selection at node; the source positions taken, in order.
    std::vector<int32_t> select(Node &node, const Options &o) {
        const int32_t before = target.list.count;
        int32_t added = -1;
        CutSelectRule rule;
        rule.orth = o.orth;
        rule.dense = o.dense;
        rule.mincount = o.mincount;
        rule.rootpass = o.rootpass;
        rule.maxrows = o.maxrows;
        rule.maxcount = o.maxcount;
        rule.nskip = int32_t(o.skip.size());
        rule.skip = o.skip.data();
        EXPECT_EQ(cut_pool_select_violated(&node.node, &source, &target, node.x.data(), o.xinc,
                                           &rule, &added, nullptr, &work),
                  0);
        EXPECT_EQ(added, target.list.count - before);
        std::vector<int32_t> taken;
        for (int32_t t = before; t < target.list.count; t++)
            for (int32_t p = 0; p < source.list.count; p++)
                if (source.list.cuts[p] == target.list.cuts[t]) taken.push_back(p);
        return taken;
    }

    MipSearch *search = nullptr;
    WorkCounter work{};
    CutPool source, target;
};

using Taken = std::vector<int32_t>;

// Violated cuts are taken in the order of their efficacy (violation over
// the norm of the entries that can move); satisfied ones never.  An
// incumbent on a cut's boundary multiplies its efficacy by 100; a cut
// longer than the density limit ranks after every other; a cut offered
// again is taken first, violated or not.
TEST_F(CutActivation, CutsRankByEfficacy) {
    load();
    Node root(search, 0, nullptr, 0, {1, 1, 1, 1, 0, 1});
    fill({
        {{0}, {1}, '<', 0.9},           // 0: efficacy 0.1
        {{1, 2}, {1, 1}, '<', 1.0},     // 1: 1 / sqrt 2 = 0.71
        {{5}, {1}, '<', 0.5},           // 2: 0.5
        {{4}, {1}, '<', 2.0},           // 3: satisfied
        {{3, 4}, {1, 1}, '<', 0.2},     // 4: x4 at its bound: 0.8 / 1
        {{2, 3}, {1, -1}, '>', -0.3},   // 5: satisfied (0 >= -0.3)
    });
    EXPECT_EQ(select(root, {}), (Taken{4, 1, 2, 0}));
    // Taken cuts are in the target now; the source keeps them.
    EXPECT_EQ(source.list.count, 6);

    // With an incumbent on the boundary of cut 0 (x0 = 0.9), it leads.
    reset_target();
    const double xinc[] = {0.9, 0, 0, 0, 0, 0};
    Options o;
    o.xinc = xinc;
    // The incumbent lies strictly inside the other violated cuts (0 <= 1,
    // 0 <= 0.5, 0 <= 0.2): no bonus for them.
    EXPECT_EQ(select(root, o), (Taken{0, 4, 1, 2}));

    // A satisfied cut with readd is forced in first, and its flag goes.
    reset_target();
    source.list.cuts[3]->readd = 1;
    EXPECT_EQ(select(root, {}), (Taken{3, 4, 1, 2, 0}));
    EXPECT_EQ(source.list.cuts[3]->readd, 0);
}

// Cuts longer than the density limit rank after every normal cut, by the
// inverse of their efficacy.
TEST_F(CutActivation, DenseCutsComeLast) {
    // One row over all 1200 columns: the length limit is dense z / (m + 1)
    // + 1000 = 600 dense + 1000, so that a cut of 1001 entries is dense
    // with dense 0.001 and not with dense 1.
    const int n = 1200;
    std::vector<double> obj(n, 0.0), lb(n, 0.0), ub(n, 10.0);
    std::string types(n, 'C');
    ASSERT_EQ(KSMnewmodel(env, &model, "dense", n, obj.data(), lb.data(), ub.data(),
                          types.data(), nullptr),
              0);
    std::vector<int> all(n);
    std::vector<double> ones(n, 1.0);
    for (int j = 0; j < n; j++) all[j] = j;
    ASSERT_EQ(KSMaddconstr(model, n, all.data(), ones.data(), '<', 1e6, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
    std::vector<double> x(n, 1.0);
    Node root(search, 0, nullptr, 0, x);
    Row dense_row{{}, {}, '<', 0.0};
    for (int32_t j = 0; j < 1001; j++) {
        dense_row.ind.push_back(j);
        dense_row.val.push_back(1.0);
    }
    fill({dense_row, {{1100}, {1}, '<', 0.99}, {{1101, 1102}, {1, 1}, '<', 1.0}});
    // Efficacies: the dense cut sqrt(1001) = 31.6, ranked as -1 / 31.6,
    // after 0.71 and 0.01; a negative score ends the walk once a cut was
    // taken.
    Options o;
    o.dense = 0.001;
    EXPECT_EQ(select(root, o), (Taken{2, 1}));
    // Alone it is still taken.
    reset_target();
    x[1100] = x[1101] = x[1102] = 0.0;
    Node other(search, 0, nullptr, 0, x);
    EXPECT_EQ(select(other, o), (Taken{0}));
    // With a density factor that allows it, it leads.
    reset_target();
    o.dense = 1.0;
    EXPECT_EQ(select(root, o), (Taken{0, 2, 1}));
}

// A cut nearly parallel to the objective (cosine above 0.99 with the
// objective's descent direction) is not taken, unless it carries readd or
// is a user cut; 0.98 passes.
TEST_F(CutActivation, CutsParallelToTheObjectiveStayOut) {
    // min -x0: the descent direction is x0.
    load({-1, 0, 0, 0, 0, 0});
    Node root(search, 0, nullptr, 0, {5, 5, 5, 0, 0, 0});
    const double c98 = 0.98, s98 = std::sqrt(1 - 0.98 * 0.98);
    const double c995 = 0.995, s995 = std::sqrt(1 - 0.995 * 0.995);
    fill({
        {{0, 1}, {c995, s995}, '<', 1.0},            // 0: cosine 0.995
        {{0, 2}, {c98, s98}, '<', 1.0},              // 1: cosine 0.98
        {{0, 1}, {c995, s995}, '<', 1.0, CUT_USER},  // 2: a user cut
        {{0}, {-1}, '<', -6.0},                      // 3: cosine -1
    });
    // Cut 0 stays out; the others pass (their pairwise measures are 1.475
    // and below).
    Taken t = select(root, {});
    std::sort(t.begin(), t.end());
    EXPECT_EQ(t, (Taken{1, 2, 3}));
    reset_target();
    source.list.cuts[0]->readd = 1;
    t = select(root, {});
    EXPECT_EQ(t.front(), 0);
}

// The pairwise test: a candidate whose measure against a chosen cut
// (agreeing minus disagreeing shared signs over the chosen cut's length,
// plus the dot product) is 1.6 is rejected with the default tolerance
// (1.5) and taken with KEST_PAR_CUTORTHTOL 0.9 (1.8); an '=' candidate is
// only compared with chosen '=' cuts.
TEST_F(CutActivation, NearlyParallelCutsAreRejected) {
    load();
    Node root(search, 0, nullptr, 0, {1, 1, 1, 1, 1, 1});
    const double b = 0.3 * std::sqrt(2.0);
    fill({
        {{0, 1}, {1, 1}, '<', 0.5},         // 0: efficacy (2 - 0.5) / sqrt 2 = 1.06
        {{0, 1, 2}, {b, b, 0.8}, '<', 1.0},  // 1: 0.65; measure 2 / 2 + 0.6 = 1.6
        {{3, 4}, {1, 1}, '<', 1.5},         // 2: 0.35, no shared column
    });
    EXPECT_EQ(select(root, {}), (Taken{0, 2}));
    reset_target();
    Options o;
    o.orth = 0.9;
    EXPECT_EQ(select(root, o), (Taken{0, 1, 2}));
    // The same candidate as an '=' cut against a chosen '<' cut: no test.
    reset_target();
    source.list.cuts[1]->sense = '=';
    EXPECT_EQ(select(root, {}), (Taken{0, 1, 2}));
}

// The violation threshold is 0.001; for Gomory, MIR and strong CG cuts at
// the root during the first root passes it is the feasibility tolerance.
TEST_F(CutActivation, ViolationThreshold) {
    load();
    Node root(search, 0, nullptr, 0, {1, 1, 0, 0, 0, 0});
    search->root.root_node = &root.node;
    fill({
        {{0}, {1}, '<', 1.0 - 0.0005},                    // 0: 0.0005
        {{0}, {2}, '<', 2.0 - 0.004},                     // 1: 0.002 once normalised
        {{1, 2}, {1, 1}, '<', 1.0 - 0.0005, CUT_GOMORY},  // 2: 0.00035
    });
    struct Case {
        int32_t rootpass;
        bool at_root;
        Taken taken;
    };
    Node other(search, 5, &root.node, 1, {1, 1, 0, 0, 0, 0});
    const Case cases[] = {
        {0, true, {1, 2}},  // early root passes take the Gomory cut
        {3, true, {1, 2}},
        {4, true, {1}},
        {0, false, {1}},
    };
    for (const Case &c : cases) {
        reset_target();
        Options o;
        o.rootpass = c.rootpass;
        EXPECT_EQ(select(c.at_root ? root : other, o), c.taken) << c.rootpass << " " << c.at_root;
    }
}

// Below the root a cut is taken the second time an activation finds it
// violated; at the root the first time.  A row limit one above the target
// takes two cuts: the first leaves room, the second reaches it.  Cuts on
// the skip list stay out even when violated, and lose their readd.
TEST_F(CutActivation, FindingsLimitsAndTheSkipList) {
    load();
    Node root(search, 0, nullptr, 0, {1, 1, 1, 1, 1, 1});
    Node deep(search, 9, &root.node, 3, {1, 1, 1, 1, 1, 1});
    std::vector<Row> rows;
    for (int32_t j = 0; j < 6; j++) rows.push_back({{j}, {1}, '<', 0.9 - 0.1 * j});
    for (int32_t j = 0; j < 3; j++) rows.push_back({{j, j + 3}, {1, -1}, '<', -0.5});
    fill(rows);  // 9 cuts: 0-5 single columns (efficacy 0.1 ... 0.6), 6-8 pairs (0.35)
    Options two;
    two.mincount = 2;
    EXPECT_EQ(select(deep, two), Taken{});
    EXPECT_EQ(source.list.cuts[5]->select_count, 1);
    EXPECT_EQ(select(deep, two).size(), 9u);

    reset_target();
    for (int32_t p = 0; p < 9; p++) source.list.cuts[p]->select_count = 0;
    Options limited;
    limited.maxrows = 1;
    EXPECT_EQ(select(root, limited), (Taken{5, 4}));

    reset_target();
    Options skip;
    skip.skip = {3, 7};
    source.list.cuts[3]->readd = 1;
    source.list.cuts[7]->readd = 1;
    Taken t = select(root, skip);
    EXPECT_EQ(std::count(t.begin(), t.end(), 3), 0);
    EXPECT_EQ(std::count(t.begin(), t.end(), 7), 0);
    EXPECT_EQ(t.size(), 7u);
    EXPECT_EQ(source.list.cuts[3]->readd, 0);
    EXPECT_EQ(source.list.cuts[7]->readd, 0);
    // A count limit of 2: three taken (the walk stops after the cut past it).
    reset_target();
    Options counted;
    counted.maxcount = 2;
    EXPECT_EQ(select(root, counted).size(), 3u);
}

// The manager's activation: from the node's point, into the active pool
// with LP rows; nothing when the active pool is at its row limit or once
// the search has switched its cuts off.
TEST_F(CutActivation, ManagerActivatesIntoTheActivePool) {
    load();
    CutManager *m = search->parts.cut_manager;
    Node root(search, 0, nullptr, 0, {1, 1, 0, 0, 0, 0});
    search->root.root_node = &root.node;
    search->header.env->pv.KEST_PAR_MIPCOESTRENGTH = 0;
    search->header.env->pv.KEST_PAR_MIPBDSTRENGTH = 0;
    const int32_t a[] = {0, 1};
    const double v[] = {1.0, 1.0};
    const CutOffer first{.len = 2, .ind = a, .val = v, .sense = '<', .rhs = 1.0};
    ASSERT_EQ(add_cut_with_strengthening(search, &first, nullptr, &work), 0);
    const int32_t c[] = {2};
    const CutOffer second{.len = 1, .ind = c, .val = v, .sense = '<', .rhs = 1.0};
    ASSERT_EQ(add_cut_with_strengthening(search, &second, nullptr, &work),
              0);
    ASSERT_EQ(m->stored.list.count, 2);
    m->row_limit = 0;
    int32_t added = -1;
    ASSERT_EQ(cut_manager_activate_violated(&root.node, 0, nullptr, &added, nullptr, &work), 0);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(m->activation_count, 0);
    m->row_limit = 100;
    search->symmetry.cuts_off = 1;
    ASSERT_EQ(cut_manager_activate_violated(&root.node, 0, nullptr, &added, nullptr, &work), 0);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(m->activation_count, 0);
    EXPECT_EQ(m->active.list.count, 0);
    search->symmetry.cuts_off = 0;
    ASSERT_EQ(cut_manager_activate_violated(&root.node, 0, nullptr, &added, nullptr, &work), 0);
    EXPECT_EQ(added, 1);
    EXPECT_EQ(m->activation_count, 1);
    ASSERT_EQ(m->active.list.count, 1);
    EXPECT_EQ(m->active.list.cuts[0], m->stored.list.cuts[0]);
    EXPECT_EQ(m->stored.list.cuts[0]->lp_row, 0);
    EXPECT_EQ(m->stored.list.cuts[1]->lp_row, -1);
    // In the LP it is no candidate again.
    ASSERT_EQ(cut_manager_activate_violated(&root.node, 0, nullptr, &added, nullptr, &work), 0);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(m->active.list.count, 1);
}

// Whole searches receive, at every node call of the callback, the cover
// inequalities of their knapsack rows through the node's buffer: they are
// stored, and the search reaches the known optimum with a feasible point,
// a bound on the right side, and the same figures when repeated.
struct CoverFeed {
    std::vector<Row> covers;
    int32_t columns = 0;
    int32_t offered = 0;
    int32_t stored = 0;
    int failures = 0;
};

int feed_covers(KSMmodel *, void *cbdata, int where, void *usrdata) {
    if (where != CB_WHERE_MIPNODE) return 0;
    CoverFeed *feed = static_cast<CoverFeed *>(usrdata);
    const CallbackContext *ctx = static_cast<const CallbackContext *>(cbdata);
    MipNode *node = static_cast<MipNode *>(ctx->where_data);
    MipSearch *search = ctx->search;
    if (node == nullptr || node->record == nullptr || node->record->deferred == nullptr ||
        search == nullptr || search->header.model->data->num_vars != feed->columns)
        return 0;
    if (search->parts.cut_manager != nullptr)
        feed->stored = std::max(feed->stored, search->parts.cut_manager->stored.list.count);
    for (const Row &r : feed->covers) {
        if (add_cut_to_pool(node, int32_t(r.ind.size()), r.ind.data(), r.val.data(), r.sense,
                            r.rhs, 0, nullptr) != 0)
            feed->failures++;
        else
            feed->offered++;
    }
    return 0;
}

// The minimal cover of each '<' row over binaries with positive weights:
// the heaviest columns until their weight exceeds the capacity.
std::vector<Row> knapsack_covers(const TestMip &m) {
    std::vector<Row> covers;
    for (const TestRow &r : m.rows) {
        bool knapsack = r.sense == '<' && r.rhs >= 0.0;
        for (size_t k = 0; k < r.ind.size(); k++)
            knapsack = knapsack && r.val[k] > 0.0 && m.types[r.ind[k]] == 'B';
        if (!knapsack) continue;
        std::vector<int> order(r.ind.size());
        for (size_t k = 0; k < order.size(); k++) order[k] = int(k);
        std::sort(order.begin(), order.end(), [&](int a, int b) { return r.val[a] > r.val[b]; });
        Row cover{{}, {}, '<', -1.0};
        double weight = 0.0;
        for (int k : order) {
            if (weight > r.rhs) break;
            weight += r.val[k];
            cover.ind.push_back(r.ind[k]);
            cover.val.push_back(1.0);
            cover.rhs += 1.0;
        }
        if (weight > r.rhs) covers.push_back(cover);
    }
    return covers;
}

class CutsThroughBuffers : public QuietEnvTest {
  protected:
    CutsThroughBuffers() : QuietEnvTest(1) {}
};

TEST_F(CutsThroughBuffers, SearchesWithOfferedCoversReachTheirOptimum) {
    const TestMip models[] = {mip_f9(), mip_f1(), mip_f4()};
    int32_t any_stored = 0;
    for (const TestMip &m : models) {
        CoverFeed feed;
        feed.covers = knapsack_covers(m);
        feed.columns = int32_t(m.obj.size());
        ASSERT_FALSE(feed.covers.empty());
        MipRunFigures first, second;
        for (MipRunFigures *f : {&first, &second}) {
            KSMfreemodel(model);
            model = nullptr;
            ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
            ASSERT_EQ(build_test_mip(env, m, &model), 0);
            ASSERT_EQ(KSMsetcallbackfunc(model, feed_covers, &feed), 0);
            ASSERT_EQ(KSMoptimize(model), 0);
            ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, f));
            ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, *f));
        }
        expect_same_run(first, second);
        EXPECT_EQ(feed.failures, 0);
        any_stored = std::max(any_stored, feed.stored);
    }
    // The offered covers reached a search's stored pool.
    EXPECT_GT(any_stored, 0);
}

}  // namespace
