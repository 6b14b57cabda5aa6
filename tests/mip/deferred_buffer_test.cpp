// Queueing on a node's deferred buffer during a deterministic phase and
// the merge of a buffer: the order of queued solutions, the worker's
// cutoff, points the merge no longer checks, bound changes, implications,
// cliques, substitutions, signatures, cuts, and the same pool for every
// order in which a phase queued its points.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "hand_node.h"
#include "kestrum_c.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/deferred_buffer.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "model/solution.h"
#include "model_search_fixture.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

int count_mipsol(KSMmodel *, void *, int where, void *usrdata) {
    if (where == CB_WHERE_MIPSOL) ++*static_cast<int *>(usrdata);
    return 0;
}

class DeferredBuffer : public QuietEnvTest {
  protected:
    // min x0 + x1 + x2 over integers in [0, 20] with x0 + x1 + x2 <= 40.
    void SetUp() override {
        QuietEnvTest::SetUp();
        ASSERT_EQ(build_test_mip(env, sum_row_mip({20, 20, 20}, "III", 40), &model), 0);
        SetUpSearchOnly();
    }
    // A fresh root search over the model, in a phase with two workers.
    void SetUpSearchOnly() {
        ASSERT_NO_FATAL_FAILURE(make_pooled_search(model, 0.0, nullptr, &builder));
        s = builder->get();
        ASSERT_EQ(implication_table_create(s, &work), 0);
        ASSERT_EQ(s->header.workers.create(model->env, 2), 0);
        for (int w = 0; w < 2; w++) {
            s->header.workers[w].thread.search = s;
            s->header.workers[w].thread.index = w;
        }
        s->header.in_parallel_phase = 1;
    }
    void TearDown() override {
        nodes.clear();
        builder.reset();
        QuietEnvTest::TearDown();
    }
    MipNode *node(double number) {
        nodes.push_back(std::make_unique<HandNode>(model->env, s, number, true));
        return nodes.back()->get();
    }
    NodeDeferredBuffer *buffer(MipNode *n) { return n->record->deferred; }
    MipWorker *worker(int w) { return &s->header.workers[w]; }
    int heuristic(MipNode *n, int w, std::vector<double> x, int source = 5) {
        double out = -1;
        EXPECT_EQ(submit_heuristic_solution(n, worker(w), x.data(), x[0] + x[1] + x[2], source,
                                            &out, &work),
                  0);
        return out == -1 ? 0 : 1;  // 1: queued
    }
    int merge(MipNode *n) {
        int32_t activated = -1, cuts = -1;
        return apply_node_deferred_buffer(n, &activated, &cuts, 0, &work);
    }
    SolutionPool *pool() { return s->parts.solution_pool; }

    std::unique_ptr<SearchBuilder> builder;
    MipSearch *s = nullptr;
    std::vector<std::unique_ptr<HandNode>> nodes;
    WorkCounter work{};
};

// The first point lowers the worker's cutoff: a worse second point is
// dropped, a better one queued behind it.
TEST_F(DeferredBuffer, ASecondHeuristicPointMustBeatTheWorkersCutoff) {
    MipNode *n = node(1);
    EXPECT_EQ(heuristic(n, 0, {10, 0, 0}), 1);
    EXPECT_LT(worker(0)->deferred.deferred_best_obj, 10.0);
    EXPECT_EQ(heuristic(n, 0, {12, 0, 0}), 0);
    EXPECT_EQ(heuristic(n, 0, {5, 5, 0}), 0);  // equal objective: not below the cutoff
    EXPECT_EQ(heuristic(n, 0, {8, 0, 0}), 1);
    ASSERT_EQ(buffer(n)->sol_count, 2);
    EXPECT_EQ(buffer(n)->sols[1].obj, 8.0);
    EXPECT_EQ(node_best_known_obj(n), 8.0);
    // Another worker's cutoff is its own.
    EXPECT_EQ(heuristic(node(2), 1, {12, 0, 0}), 1);
    EXPECT_EQ(pool()->count, 0);  // nothing is checked during the phase
}

// The node's LP point goes before the first entry not above its objective,
// so that the list stays in descending order.
TEST_F(DeferredBuffer, ANodeLpPointIsPlacedBeforeABetterHeuristicPoint) {
    MipNode *n = node(1);
    EXPECT_EQ(heuristic(n, 0, {8, 0, 0}), 1);
    const double lp[3] = {9, 0, 0};
    ASSERT_EQ(submit_node_lp_solution(n, worker(0), lp, 9.0, &work), 0);
    const double lp2[3] = {7, 0, 0};
    ASSERT_EQ(submit_node_lp_solution(n, worker(0), lp2, 7.0, &work), 0);
    ASSERT_EQ(buffer(n)->sol_count, 3);
    EXPECT_EQ(buffer(n)->sols[0].obj, 9.0);
    EXPECT_EQ(buffer(n)->sols[1].obj, 8.0);
    EXPECT_EQ(buffer(n)->sols[2].obj, 7.0);
    EXPECT_EQ(buffer(n)->sols[0].solution->source, 0);
    EXPECT_EQ(buffer(n)->sols[0].solution->force, 1);

    // The merge checks them in list order: all three are pooled.
    s->header.in_parallel_phase = 0;
    ASSERT_EQ(merge(n), 0);
    EXPECT_EQ(buffer(n)->sol_count, 0);
    EXPECT_EQ(pool()->count, 3);
    EXPECT_EQ(pool()->entries[0].obj, 7.0);
}

// A point queued on a second node that an earlier merge made worse than
// the cutoff is cleared without a check (no MIPSOL call).
TEST_F(DeferredBuffer, AQueuedPointNoLongerBelowTheCutoffIsClearedUnchecked) {
    int calls = 0;
    ASSERT_NO_FATAL_FAILURE(watch_callback(model, count_mipsol, &calls));
    MipNode *a = node(1), *b = node(2);
    EXPECT_EQ(heuristic(a, 0, {6, 0, 0}), 1);
    EXPECT_EQ(heuristic(b, 1, {0, 7, 0}), 1);
    s->header.in_parallel_phase = 0;
    ASSERT_EQ(merge(a), 0);
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(merge(b), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(pool()->count, 1);
    EXPECT_EQ(buffer(b)->sol_count, 0);
}

// A MIPSOL callback that fails stops the merge at the first point: that
// point is gone, the two not reached stay queued in their order and are
// checked at the next merge.
int fail_first_mipsol(KSMmodel *, void *, int where, void *usrdata) {
    if (where != CB_WHERE_MIPSOL) return 0;
    return ++*static_cast<int *>(usrdata) == 1 ? ERR_INVALID_ARGUMENT : 0;
}

TEST_F(DeferredBuffer, AMergeStoppedByAnErrorKeepsThePointsNotReached) {
    int calls = 0;
    ASSERT_NO_FATAL_FAILURE(watch_callback(model, fail_first_mipsol, &calls));
    MipNode *n = node(1);
    EXPECT_EQ(heuristic(n, 0, {10, 0, 0}), 1);
    EXPECT_EQ(heuristic(n, 0, {0, 8, 0}), 1);
    EXPECT_EQ(heuristic(n, 0, {0, 0, 6}), 1);
    s->header.in_parallel_phase = 0;
    EXPECT_EQ(merge(n), ERR_INVALID_ARGUMENT);
    ASSERT_EQ(buffer(n)->sol_count, 2);
    EXPECT_EQ(buffer(n)->sols[0].obj, 8.0);
    EXPECT_EQ(buffer(n)->sols[1].obj, 6.0);
    ASSERT_NE(buffer(n)->sols[0].solution, nullptr);
    EXPECT_EQ(buffer(n)->sols[0].solution->x[1], 8.0);
    EXPECT_EQ(pool()->count, 0);
    ASSERT_EQ(merge(n), 0);
    EXPECT_EQ(calls, 3);
    ASSERT_EQ(pool()->count, 2);
    EXPECT_EQ(pool()->entries[0].obj, 6.0);
    EXPECT_EQ(pool()->entries[1].obj, 8.0);
}

// Points queued by two workers on their nodes in any order within the
// phase give the same pool when the nodes are merged in worker order.
TEST_F(DeferredBuffer, MergeInWorkerOrderGivesOnePoolForEveryQueueOrder) {
    const std::vector<std::vector<double>> first = {{9, 0, 0}, {0, 6, 0}, {5, 5, 5}};
    const std::vector<std::vector<double>> second = {{0, 0, 8}, {3, 3, 0}, {0, 0, 4}};
    std::vector<std::vector<double>> pools;
    for (int order = 0; order < 2; order++) {
        nodes.clear();
        builder.reset();
        SetUpSearchOnly();
        MipNode *a = node(1), *b = node(2);
        for (size_t k = 0; k < first.size(); k++) {
            if (order == 0) {
                heuristic(a, 0, first[k]);
                heuristic(b, 1, second[k]);
            } else {
                heuristic(b, 1, second[second.size() - 1 - k]);
                heuristic(a, 0, first[k]);
            }
        }
        s->header.in_parallel_phase = 0;
        ASSERT_EQ(merge(a), 0);
        ASSERT_EQ(merge(b), 0);
        std::vector<double> seen;
        for (int32_t i = 0; i < pool()->count; i++) {
            seen.push_back(pool()->entries[i].obj);
            double x[3];
            int found = 0;
            solution_pool_get_x(pool(), 3, i, x, &found);
            seen.insert(seen.end(), x, x + 3);
        }
        pools.push_back(seen);
    }
    EXPECT_FALSE(pools[0].empty());
    EXPECT_EQ(pools[0], pools[1]);
}

TEST_F(DeferredBuffer, BoundChangesWaitForTheMergeAndApplyInListOrder) {
    MipNode *n = node(1);
    ASSERT_EQ(submit_global_bound_change(n, 0, '<', 5.0), 0);
    ASSERT_EQ(submit_global_bound_change(n, 0, '<', 3.0), 0);
    ASSERT_EQ(submit_global_bound_change(n, 1, '>', 2.0), 0);
    NodeDomain *domain = s->parts.implications->domain;
    EXPECT_EQ(domain_upper_bounds(domain)[0], 20.0);
    ASSERT_EQ(buffer(n)->bnd_count, 3);
    EXPECT_EQ(buffer(n)->bnd_values[1], 3.0);
    ASSERT_EQ(merge(n), 0);
    EXPECT_EQ(buffer(n)->bnd_count, 0);
    EXPECT_EQ(domain_upper_bounds(domain)[0], 3.0);
    EXPECT_EQ(domain_lower_bounds(domain)[1], 2.0);
    // A node without a buffer gets one on first use.
    HandNode bare(model->env, s, 5, false);
    ASSERT_EQ(submit_global_bound_change(bare.get(), 1, '<', 9.0), 0);
    ASSERT_NE(bare.buffer(), nullptr);
    EXPECT_EQ(bare.buffer()->bnd_count, 1);
    // Outside a phase a change acts at once.
    s->header.in_parallel_phase = 0;
    ASSERT_EQ(submit_global_bound_change(n, 2, '<', 7.0), 0);
    EXPECT_EQ(domain_upper_bounds(domain)[2], 7.0);
    EXPECT_EQ(buffer(n)->bnd_count, 0);
}

TEST_F(DeferredBuffer, ASecondSubstitutionOfATargetIsRefused) {
    MipNode *n = node(1);
    int recorded = -1;
    ASSERT_EQ(submit_substitution(n, 0, 1, 2.0, 0.0, &recorded), 0);
    EXPECT_EQ(recorded, 1);
    ASSERT_EQ(submit_substitution(n, 2, 1, 3.0, 1.0, &recorded), 0);
    EXPECT_EQ(recorded, 0);
    ASSERT_EQ(submit_substitution(n, 0, 2, 1e20, 0.0, &recorded), 0);  // scale beyond the limit
    EXPECT_EQ(recorded, 0);
    EXPECT_EQ(buffer(n)->subst_count, 1);
    ASSERT_EQ(merge(n), 0);
    EXPECT_EQ(buffer(n)->subst_count, 0);
    // After the merge the target may be queued again.
    ASSERT_EQ(submit_substitution(n, 2, 1, 3.0, 1.0, &recorded), 0);
    EXPECT_EQ(recorded, 1);
}

// From 100 queued substitutions on the duplicate test reads a per-column
// mark; it refuses the same targets as the walk.
TEST_F(DeferredBuffer, SubstitutionMarksTakeOverFromAHundredQueued) {
    builder.reset();
    KSMfreemodel(model);
    std::vector<double> obj(300, 1.0);
    ASSERT_EQ(KSMnewmodel(env, &model, "wide", 300, obj.data(), nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    SetUpSearchOnly();
    MipNode *n = node(1);
    int recorded = 0;
    for (int t = 0; t < 150; t++) {
        ASSERT_EQ(submit_substitution(n, 299, t, 1.0, 0.0, &recorded), 0);
        EXPECT_EQ(recorded, 1) << t;
    }
    EXPECT_FALSE(buffer(n)->subst_queued.empty());
    for (int t : {0, 99, 100, 149}) {
        ASSERT_EQ(submit_substitution(n, 298, t, 1.0, 0.0, &recorded), 0);
        EXPECT_EQ(recorded, 0) << t;
    }
    ASSERT_EQ(submit_substitution(n, 298, 150, 1.0, 0.0, &recorded), 0);
    EXPECT_EQ(recorded, 1);
    ASSERT_EQ(merge(n), 0);
    ASSERT_EQ(submit_substitution(n, 298, 0, 1.0, 0.0, &recorded), 0);
    EXPECT_EQ(recorded, 1);
}

TEST_F(DeferredBuffer, ImplicationsOnlyWhenTheyTightenAndCliquesAsCopies) {
    MipNode *n = node(1);
    ASSERT_EQ(submit_implication(n, 0, 1, 1, '<', 25.0), 0);  // ub 20 already
    ASSERT_EQ(submit_implication(n, 0, 1, 1, '<', 4.0), 0);
    ASSERT_EQ(submit_implication(n, 0, 0, 2, '>', 0.0), 0);  // lb 0 already
    EXPECT_EQ(buffer(n)->impl_count, 1);
    std::vector<int32_t> literals = {0, -2, 2};
    ASSERT_EQ(submit_clique(n, s, 3, literals.data()), 0);
    literals[0] = 7;  // the buffer holds its own copy
    ASSERT_EQ(buffer(n)->clq_count, 1);
    EXPECT_EQ(buffer(n)->clq_members[0][0], 0);
    EXPECT_EQ(submit_clique(nullptr, s, 3, literals.data()), 0);  // no node: nothing
    ASSERT_EQ(merge(n), 0);
    EXPECT_EQ(buffer(n)->impl_count, 0);
    EXPECT_EQ(buffer(n)->clq_count, 0);
}

TEST_F(DeferredBuffer, SignaturesMergeIntoTheSearchWithoutRepeats) {
    MipNode *n = node(1);
    NodeDeferredBuffer *b = buffer(n);
    ASSERT_EQ(s->repair.sigs[1].grow(model->env, 1), 0);
    s->repair.sigs[1][0] = 0.5;
    s->repair.sig_count[1] = 1;
    ASSERT_EQ(b->sigs[1].grow(model->env, 3), 0);
    b->sigs[1][0] = 0.5;
    b->sigs[1][1] = 0.75;
    b->sigs[1][2] = 1.25;
    b->sig_count[1] = 3;
    ASSERT_EQ(merge(n), 0);
    EXPECT_EQ(b->sig_count[1], 0);
    ASSERT_EQ(s->repair.sig_count[1], 3);  // the cap is the column count, 3
    EXPECT_EQ(s->repair.sigs[1][1], 0.75);
    EXPECT_EQ(s->repair.sigs[1][2], 1.25);
}

TEST_F(DeferredBuffer, CutsStayWhileHeldAndGoAtTheMerge) {
    MipNode *n = node(1);
    const int32_t ind[2] = {1, 0};
    const double val[2] = {1.0, 2.0};
    ASSERT_EQ(add_cut_to_pool(n, 2, ind, val, '<', 4.0, 3, &work), 0);
    ASSERT_EQ(add_cut_to_pool(n, 2, ind, val, '<', 4.0, 3, &work), 0);  // the same cut
    ASSERT_EQ(buffer(n)->cuts.list.count, 1);
    EXPECT_EQ(buffer(n)->cuts.list.cuts[0]->ind[0], 0);  // entries by column
    node_deferred_buffer_hold_cuts(n, 1);
    ASSERT_EQ(merge(n), 0);
    EXPECT_EQ(buffer(n)->cuts.list.count, 1);
    node_deferred_buffer_hold_cuts(n, 0);
    ASSERT_EQ(merge(n), 0);
    EXPECT_EQ(buffer(n)->cuts.list.count, 0);
    // Without a buffer a cut has nowhere to go.
    HandNode bare(model->env, s, 9, false);
    EXPECT_EQ(add_cut_to_pool(bare.get(), 2, ind, val, '<', 4.0, 3, &work),
              KSM_ERROR_NULL_ARGUMENT);
}

// A separator's cut that holds only below a node on the path carries that
// node's number, so that the merge files it local to that subtree; the
// search's root or no node makes it global, a node off the path or a lazy
// type is refused with nothing held.
TEST_F(DeferredBuffer, ASeparatorCutCarriesTheSubtreeItHoldsIn) {
    MipNode *root = node(0);
    MipNode *parent = node(1);
    MipNode *leaf = node(4);
    MipNode *elsewhere = node(7);
    parent->parent = root;
    leaf->parent = parent;
    s->root.root_node = root;
    const int32_t ind[2] = {0, 1};
    const double val[2] = {1.0, 1.0};
    struct Case {
        const char *name;
        MipNode *owner;
        int32_t type;
        int code;
        double valid_node;  // of the cut held, when taken
    };
    const Case cases[] = {
        {"the parent", parent, 0, 0, 1.0},
        {"the node itself", leaf, 0, 0, 4.0},
        {"no node", nullptr, 0, 0, -1.0},
        {"the search's root", root, 0, 0, -1.0},
        {"a node off the path", elsewhere, 0, KSM_ERROR_INVALID_ARGUMENT, 0.0},
        {"a lazy row", parent, CUT_LAZY, KSM_ERROR_INVALID_ARGUMENT, 0.0},
        {"a model-lazy row", parent, CUT_MODEL_LAZY, KSM_ERROR_INVALID_ARGUMENT, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t before = buffer(leaf)->cuts.list.count;
        // A new right-hand side each time, so that no case repeats another.
        const double rhs = 1.0 + before + 0.5 * (c.code != 0);
        EXPECT_EQ(add_local_cut_to_pool(leaf, c.owner, 2, ind, val, '<', rhs, c.type, &work),
                  c.code);
        if (c.code != 0) {
            EXPECT_EQ(buffer(leaf)->cuts.list.count, before);
            continue;
        }
        ASSERT_EQ(buffer(leaf)->cuts.list.count, before + 1);
        EXPECT_EQ(buffer(leaf)->cuts.list.cuts[before]->valid_node, c.valid_node);
    }
    // The same row local to two subtrees is held twice; repeated, once.
    const int32_t before = buffer(leaf)->cuts.list.count;
    EXPECT_EQ(add_local_cut_to_pool(leaf, parent, 2, ind, val, '<', 9.0, 0, &work), 0);
    EXPECT_EQ(add_local_cut_to_pool(leaf, leaf, 2, ind, val, '<', 9.0, 0, &work), 0);
    EXPECT_EQ(add_local_cut_to_pool(leaf, leaf, 2, ind, val, '<', 9.0, 0, &work), 0);
    EXPECT_EQ(buffer(leaf)->cuts.list.count, before + 2);
    s->root.root_node = nullptr;
}

// A callback's partial point is completed over its missing values and
// queued with its objective; a point without any given value is not
// completed, not queued, and its objective is 1e101.
TEST_F(DeferredBuffer, ACallbackPointIsQueuedOnlyWhenCompleted) {
    constexpr double U = 1e101;
    struct Case {
        const char *label;
        std::vector<double> partial;
        double objective;  // 1e101: not queued
        std::vector<double> queued;
    };
    const Case cases[] = {
        {"x1 missing", {1, U, 0}, 1.0, {1, 0, 0}},
        {"x0 and x2 missing", {U, 3, U}, 3.0, {0, 3, 0}},
        {"nothing given", {U, U, U}, U, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        MipNode *n = node(1);
        double objective = 0.0;
        ASSERT_EQ(submit_callback_solution(n, model, c.partial.data(), &objective, &work), 0);
        EXPECT_EQ(objective, c.objective);
        if (c.objective == U) {
            EXPECT_TRUE(buffer(n) == nullptr || buffer(n)->cb_count == 0);
            continue;
        }
        ASSERT_NE(buffer(n), nullptr);
        ASSERT_EQ(buffer(n)->cb_count, 1);
        const double *point = buffer(n)->cb_points[0];
        for (size_t j = 0; j < c.queued.size(); j++) EXPECT_EQ(point[j], c.queued[j]) << j;
    }
}

// Callback points at the merge: each below the cutoff in the original
// model goes to the user's MIPSOL callback and into the original model's
// solution store; one not below it is passed over.  Every point is freed.
TEST_F(DeferredBuffer, CallbackPointsGoToTheCallbackAndTheUsersStore) {
    // x2 fixed at 2 and two rows that presolve keeps.
    Model *pre = nullptr;
    ASSERT_NO_FATAL_FAILURE(presolve_fixing_x2(model, 2.0, &pre));
    nodes.clear();
    ASSERT_NO_FATAL_FAILURE(make_pooled_search(pre, 0.0, model->presolve_link.log, &builder));
    s = builder->get();
    int calls = 0;
    ASSERT_NO_FATAL_FAILURE(watch_callback(model, count_mipsol, &calls));

    MipNode *n = node(1);
    NodeDeferredBuffer *buf = buffer(n);
    ASSERT_EQ(buf->cb_points.grow(model->env, 2), 0);
    const double points[2][3] = {{4, 4, 2}, {20, 20, 2}};
    for (int k = 0; k < 2; k++) {
        buf->cb_points[k] = env_calloc_n<double>(model->env, 3);
        ASSERT_NE(buf->cb_points[k], nullptr);
        for (int j = 0; j < 3; j++) buf->cb_points[k][j] = points[k][j];
    }
    buf->cb_count = 2;
    // A cutoff of 20 passes the second point (objective 42) over.
    s->parts.solution_pool->cutoff = 20.0;
    ASSERT_EQ(apply_callback_solutions(n, &work), 0);
    EXPECT_EQ(buf->cb_count, 0);
    EXPECT_EQ(calls, 1);
    ASSERT_NE(model->mip_result, nullptr);
    EXPECT_EQ(model->mip_result->store_count, 1);
    EXPECT_EQ(model->mip_result->store_points[0][0], 4.0);
    EXPECT_DOUBLE_EQ(model->mip_result->obj_val, 10.0);
}

}  // namespace
