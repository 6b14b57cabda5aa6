// The cut rows of the node relaxation: the active cuts become rows after
// the search model's rows, in pool order and equal to their cuts; the rows
// follow the pool when cuts leave it (purge, subtrees left, outer-
// approximation cuts and columns dropped); whole searches with cuts reach
// their optimum with feasible points and repeat themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_adds.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_types.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/relaxation/relaxation_solve.h"
#include "mip/search/mip_search.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "model/model.h"
#include "relaxation_fixture.h"
#include "runtime/env.h"
#include "runtime/work.h"

namespace {

struct Cut {
    std::vector<int32_t> ind;
    std::vector<double> val;
    char sense;
    double rhs;
    int32_t type;
};

class CutRows : public RelaxationTest {
  protected:
    // max 2 x0 + x1 + x2 s.t. 2 x0 + 2 x1 + x2 <= 7, x1 + 2 x2 <= 4,
    // integers in [0, 3].
    void load_model() {
        load(-1, {2, 1, 1}, {0, 0, 0}, {3, 3, 3}, "III", {{2, 2, 1}, {0, 1, 2}}, "<<", {7, 4});
        work_counter_init(&work, 0);
        ASSERT_EQ(cut_manager_create(search), 0);
        ASSERT_NO_FATAL_FAILURE(create_relaxation());
    }
    CutManager *manager() { return search->parts.cut_manager; }
    // Stores the cut (normalised, global) and returns it.
    PoolCut *store(const Cut &c) {
        CutPool *stored = &manager()->stored;
        const CutOffer offer{.len = int32_t(c.ind.size()), .ind = c.ind.data(), .val = c.val.data(),
                             .sense = c.sense, .rhs = c.rhs, .type = c.type, .rank = 1};
        EXPECT_EQ(cut_pool_add_new(search, &offer, 1.0, stored, nullptr), 0);
        return stored->list.cuts[stored->list.count - 1];
    }
    // Stores the cut and makes it the active pool's next cut.
    PoolCut *store_active(const Cut &c) {
        PoolCut *cut = store(c);
        int dup = 0;
        cut->lp_row = manager()->active.list.count;
        EXPECT_EQ(cut_pool_add(env, &manager()->active, cut, 0, &dup), 0);
        return cut;
    }
    Model *lp() { return relaxation->lp_model; }
    int32_t model_rows() const { return search->header.model->data->num_constrs; }
    int solve(TestNode &node) {
        MipNode *handle = &node.node;
        const NodeLpSolve node_lp{.node_ref = &handle, .relaxation = relaxation};
        return mip_solve_relaxation(&node_lp, &work);
    }
    // The first count active cuts are the LP rows after the model's rows,
    // each equal to its cut, and the LP has no other rows.
    void expect_rows_are_cuts(int32_t count) {
        ASSERT_EQ(KSMupdatemodel(lp()), 0);
        const CutPoolList &active = manager()->active.list;
        ASSERT_LE(count, active.count);
        const int32_t m = model_rows();
        ASSERT_EQ(lp()->data->num_constrs, m + count);
        for (int32_t p = 0; p < active.count; p++)
            EXPECT_EQ(active.cuts[p]->lp_row, p);
        for (int32_t p = 0; p < count; p++) {
            const PoolCut *cut = active.cuts[p];
            int nz = 0;
            int beg = 0;
            std::vector<int> ind(cut->len + 1);
            std::vector<double> val(cut->len + 1);
            ASSERT_EQ(KSMgetconstrs(lp(), &nz, &beg, ind.data(), val.data(), m + p, 1), 0);
            ASSERT_EQ(nz, cut->len) << "row " << m + p;
            for (int32_t k = 0; k < cut->len; k++) {
                EXPECT_EQ(ind[k], cut->ind[k]) << "row " << m + p;
                EXPECT_NEAR(val[k], cut->val[k], 1e-12 * std::fabs(cut->val[k])) << "row " << m + p;
            }
            char sense = 0;
            double rhs = 0.0;
            ASSERT_EQ(KSMgetcharattrelement(lp(), "Sense", m + p, &sense), 0);
            ASSERT_EQ(KSMgetdblattrelement(lp(), "RHS", m + p, &rhs), 0);
            EXPECT_EQ(sense, cut->sense) << "row " << m + p;
            EXPECT_NEAR(rhs, cut->rhs, 1e-12 * std::max(1.0, std::fabs(cut->rhs)))
                << "row " << m + p;
        }
    }
    // The optimum of the continuous relaxation of the model with the
    // active cuts added as the pool holds them, by a fresh solve through
    // the public interface (minimizing sense of the search).
    double fresh_objective() {
        KSMmodel *copy = KSMcopymodel(model);
        EXPECT_NE(copy, nullptr);
        if (copy == nullptr) return 0.0;
        const int n = copy->data->num_vars;
        std::vector<char> cont(n, 'C');
        EXPECT_EQ(KSMsetcharattrarray(copy, "VType", 0, n, cont.data()), 0);
        const CutPoolList &active = manager()->active.list;
        for (int32_t p = 0; p < active.count; p++) {
            const PoolCut *cut = active.cuts[p];
            std::vector<double> val(cut->len);
            for (int32_t k = 0; k < cut->len; k++) val[k] = cut->val[k] * cut->scale;
            EXPECT_EQ(KSMaddconstr(copy, cut->len, const_cast<int *>(cut->ind.data()),
                                   val.data(), cut->sense, cut->rhs * cut->scale, nullptr),
                      0);
        }
        EXPECT_EQ(KSMoptimize(copy), 0);
        int status = 0;
        double obj = 0.0;
        EXPECT_EQ(KSMgetintattr(copy, "Status", &status), 0);
        EXPECT_EQ(status, KSM_OPTIMAL);
        EXPECT_EQ(KSMgetdblattr(copy, "ObjVal", &obj), 0);
        KSMfreemodel(copy);
        return -obj;  // the model maximizes; the relaxation's objective minimizes
    }

    WorkCounter work{};
};

// Cuts the activation takes at the root point become rows equal to them
// after the model's rows, and the relaxation's optimum is that of a fresh
// solve with the same rows, with and without scaling kept over the
// additions.
TEST_F(CutRows, ActivatedCutsBecomeRowsEqualToTheirCuts) {
    struct Case {
        int scale_flag;
        int method;
        bool keeps_factors;  // the appended rows get saved scale factors
    };
    const Case cases[] = {{-1, 1, true}, {0, 1, false}, {2, 1, true}, {1, 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "ScaleFlag " << c.scale_flag << " Method " << c.method);
        unload();
        ASSERT_NO_FATAL_FAILURE(load_model());
        lp()->env->pv.ScaleFlag = c.scale_flag;
        lp()->env->pv.Method = c.method;
        TestNode root(search, model, 0);
        search->root.root_node = &root.node;
        ASSERT_EQ(solve(root), 0);
        ASSERT_EQ(root.record.lp_data->status, KSM_OPTIMAL);
        EXPECT_NEAR(root.record.lp_objective, fresh_objective(), 1e-9);
        const double *x = root.record.lp_data->x;
        // The root point is (3, 0, 1): x0 + x2 <= 3 and x0 <= 2.5 cut it
        // off, the third holds there with room.
        const Cut offered[] = {{{0, 2}, {1, 1}, '<', 3, CUT_MIR},
                               {{0}, {1}, '<', 2.5, CUT_GOMORY},
                               {{1, 2}, {1, 1}, '<', 6, CUT_MIR}};
        std::vector<PoolCut *> cuts;
        for (const Cut &cut : offered) cuts.push_back(store(cut));
        ASSERT_GT(pool_cut_violation(cuts[0], x), 0.001);
        ASSERT_LT(pool_cut_violation(cuts[2], x), 0.0);
        int32_t added = 0;
        ASSERT_EQ(cut_manager_activate_violated(&root.node, 0, nullptr, &added, nullptr, &work), 0);
        ASSERT_GE(added, 1);
        EXPECT_GE(cuts[0]->lp_row, 0);
        EXPECT_EQ(cuts[2]->lp_row, -1);
        ASSERT_EQ(manager()->active.list.count, added);
        ASSERT_EQ(mip_lp_add_cut_rows(search, lp(), 1), 0);
        ASSERT_NO_FATAL_FAILURE(expect_rows_are_cuts(added));
        const ModelData *d = lp()->data;
        const int64_t columns_and_rows = int64_t(d->num_vars) + d->num_constrs;
        if (c.keeps_factors) {
            // The data is left unscaled with factors for every row saved
            // for the next scaling; the new rows' factors are powers of two.
            EXPECT_EQ(d->scaling.col_scale, nullptr);
            ASSERT_NE(d->scaling.saved, nullptr);
            EXPECT_EQ(d->scaling.saved_len, columns_and_rows);
            for (int32_t i = model_rows(); i < d->num_constrs; i++) {
                const double t = d->scaling.saved[d->num_vars + i];
                int exponent = 0;
                EXPECT_EQ(std::frexp(t, &exponent), 0.5) << "row " << i;
            }
        } else {
            EXPECT_EQ(d->scaling.col_scale, nullptr);
            EXPECT_TRUE(d->scaling.saved == nullptr || d->scaling.saved_len != columns_and_rows);
        }
        ASSERT_EQ(solve(root), 0);
        ASSERT_NO_FATAL_FAILURE(expect_rows_are_cuts(added));
        ASSERT_EQ(root.record.lp_data->status, KSM_OPTIMAL);
        EXPECT_NEAR(root.record.lp_objective, fresh_objective(), 1e-9);
        EXPECT_GT(root.record.lp_objective, -7.0 + 1e-6);  // the cuts raised the bound
        // Nothing new: a further call adds no row.
        ASSERT_EQ(mip_lp_add_cut_rows(search, lp(), 1), 0);
        ASSERT_NO_FATAL_FAILURE(expect_rows_are_cuts(added));
        search->root.root_node = nullptr;
    }
}

// Without all_types the rows end before the first outer-approximation cut
// (the rows stay the pool's leading cuts); with it every cut is a row.
TEST_F(CutRows, OuterApproximationCutsWaitForAllTypes) {
    ASSERT_NO_FATAL_FAILURE(load_model());
    store_active({{0, 1}, {1, 1}, '<', 3, CUT_MIR});
    store_active({{0, 2}, {1, 1}, '<', 3, CUT_OA});
    store_active({{1, 2}, {1, 1}, '<', 2, CUT_MIR});
    ASSERT_EQ(mip_lp_add_cut_rows(search, lp(), 0), 0);
    ASSERT_NO_FATAL_FAILURE(expect_rows_are_cuts(1));
    ASSERT_EQ(mip_lp_add_cut_rows(search, lp(), 0), 0);
    ASSERT_NO_FATAL_FAILURE(expect_rows_are_cuts(1));
    ASSERT_EQ(mip_lp_add_cut_rows(search, lp(), 1), 0);
    ASSERT_NO_FATAL_FAILURE(expect_rows_are_cuts(3));
}

// Cuts leave the active pool by a path that does not edit this
// relaxation; its next solve drops their rows and keeps the others in
// step, and the optimum is that of the model with the remaining cuts.
TEST_F(CutRows, RowsFollowThePoolWhenCutsLeaveIt) {
    enum Path { kSubtreeLeft, kOuterApproximation, kColumnDropped };
    struct Case {
        Path path;
        const char *name;
    };
    const Case cases[] = {{kSubtreeLeft, "subtree left"},
                          {kOuterApproximation, "outer approximation"},
                          {kColumnDropped, "column dropped"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unload();
        ASSERT_NO_FATAL_FAILURE(load_model());
        TestNode root(search, model, 0);
        search->root.root_node = &root.node;
        PoolCut *first = store_active({{0, 1}, {1, 1}, '<', 3, CUT_MIR});
        PoolCut *middle = store_active(
            {{0, 2}, {1, 1}, '<', 2.5, c.path == kOuterApproximation ? CUT_OA : CUT_MIR});
        PoolCut *last = store_active({{0, 1, 2}, {1, 1, 1}, '<', 4, CUT_GOMORY});
        ASSERT_EQ(solve(root), 0);
        ASSERT_NO_FATAL_FAILURE(expect_rows_are_cuts(3));
        const double with_all = root.record.lp_objective;
        EXPECT_NEAR(with_all, fresh_objective(), 1e-9);
        int32_t remaining = 2;
        switch (c.path) {
        case kSubtreeLeft: {
            middle->valid_node = 5.0;  // local to a subtree the root is not in
            int32_t removed = 0;
            ASSERT_EQ(cut_manager_leave_subtrees(&root.node, nullptr, &removed, &work), 0);
            EXPECT_EQ(removed, 1);
            break;
        }
        case kOuterApproximation:
            ASSERT_EQ(cut_pool_drop_oa_cuts(search, &manager()->active, &work), 0);
            break;
        case kColumnDropped:
            // Column x2 goes: the last cut has it too.
            cut_pool_drop_columns(env, &manager()->active, 3, 2, 1);
            remaining = 1;
            break;
        }
        EXPECT_EQ(middle->lp_row, -1);
        ASSERT_EQ(manager()->active.list.count, remaining);
        EXPECT_EQ(manager()->active.list.cuts[0], first);
        if (remaining == 2) {
            EXPECT_EQ(manager()->active.list.cuts[1], last);
        } else {
            EXPECT_EQ(last->lp_row, -1);
        }
        ASSERT_EQ(solve(root), 0);
        ASSERT_NO_FATAL_FAILURE(expect_rows_are_cuts(remaining));
        ASSERT_EQ(root.record.lp_data->status, KSM_OPTIMAL);
        EXPECT_NEAR(root.record.lp_objective, fresh_objective(), 1e-9);
        EXPECT_LE(root.record.lp_objective, with_all + 1e-9);
        search->root.root_node = nullptr;
    }
}

// The purge of the optimal root LP takes the basic cut rows with room out
// of the pool and the LP together: the binding cut stays as the only cut
// row, the root optimum is unchanged and the rows stay equal to the cuts
// through a further solve.
TEST_F(CutRows, PurgeKeepsTheLpAndThePoolInStep) {
    ASSERT_NO_FATAL_FAILURE(load_model());
    TestNode root(search, model, 0);
    search->root.root_node = &root.node;
    PoolCut *loose = store_active({{1, 2}, {1, 1}, '<', 5.5, CUT_MIR});
    PoolCut *binding = store_active({{0, 2}, {1, 1}, '<', 3, CUT_MIR});
    PoolCut *loose2 = store_active({{0, 1, 2}, {1, 1, 1}, '<', 10, CUT_GOMORY});
    ASSERT_EQ(solve(root), 0);
    ASSERT_NO_FATAL_FAILURE(expect_rows_are_cuts(3));
    ASSERT_EQ(root.record.lp_data->status, KSM_OPTIMAL);
    const double before = root.record.lp_objective;
    EXPECT_NEAR(before, fresh_objective(), 1e-9);
    ASSERT_EQ(cut_manager_purge_basic_cuts(&root.node, relaxation, &work), 0);
    EXPECT_EQ(loose->lp_row, -1);
    EXPECT_EQ(loose2->lp_row, -1);
    ASSERT_EQ(manager()->active.list.count, 1);
    EXPECT_EQ(manager()->active.list.cuts[0], binding);
    EXPECT_EQ(binding->lp_row, 0);
    ASSERT_NO_FATAL_FAILURE(expect_rows_are_cuts(manager()->active.list.count));
    ASSERT_EQ(root.record.lp_data->status, KSM_OPTIMAL);
    EXPECT_NEAR(root.record.lp_objective, before, 1e-9);
    ASSERT_EQ(solve(root), 0);
    ASSERT_NO_FATAL_FAILURE(expect_rows_are_cuts(manager()->active.list.count));
    EXPECT_NEAR(root.record.lp_objective, before, 1e-9);
    search->root.root_node = nullptr;
}

// Whole searches in which cuts reach the LP: the known optimum with a
// feasible point and a bound on the right side, and the same figures on
// a repeat with the same Threads and Seed.
TEST(CutRowsSearch, SmallModelsReachTheirOptimumAndRepeat) {
    struct Case {
        const char *name;
        TestMip (*make)();
        int threads;
        int cuts;
    };
    const Case cases[] = {{"F1", mip_f1, 1, -1}, {"F3", mip_f3, 1, -1}, {"F4", mip_f4, 1, -1},
                          {"F5", mip_f5, 1, -1}, {"F9", mip_f9, 1, -1}, {"F9", mip_f9, 1, 2},
                          {"F9", mip_f9, 2, -1}, {"F5", mip_f5, 2, 2}};
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMloadenv(&env, nullptr), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " Threads " << c.threads << " Cuts " << c.cuts);
        const TestMip m = c.make();
        ASSERT_EQ(KSMsetintparam(env, "Threads", c.threads), 0);
        ASSERT_EQ(KSMsetintparam(env, "Cuts", c.cuts), 0);
        KSMmodel *model = nullptr;
        MipRunFigures first, second;
        ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, -1, &first));
        ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, first));
        ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, -1, &second));
        expect_same_run(first, second);
        // Without presolve the search works on the model as built.
        ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, 0, &first));
        ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, first));
        KSMfreemodel(model);
    }
    KSMfreeenv(env);
}

}  // namespace
