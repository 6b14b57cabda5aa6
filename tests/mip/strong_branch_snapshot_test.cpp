// The strong-branching LP snapshot: after each child LP the live workspace
// gets the parent's optimal state back (statuses, values, weights and a
// factor that solves exactly as the parent's did), the child LPs solve to
// the optima fresh solves of the same bounds reach, and the storage the
// two factors share is freed exactly once however the call ends (the
// environment counts every block).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "counted_env.h"
#include "kestrum_c.h"
#include "mip/branching/strong_branch_snapshot.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/dual_pricing.h"
#include "simplex/node_resolve.h"
#include "simplex/precision_dispatch.h"
#include "simplex/rowwise_matrix.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

// A bounded LP: maximise c x over A x <= b, 0 <= x <= u, with A and b
// positive so that x = 0 is feasible.
struct SnapLp {
    int n = 0, m = 0;
    std::vector<double> obj, ub;
    std::vector<std::vector<double>> rows;
    std::vector<double> rhs;
};

SnapLp random_lp(std::mt19937 &rng, int n, int m) {
    std::uniform_int_distribution<int> coef(0, 6), cost(1, 9), cap(2, 6);
    SnapLp lp;
    lp.n = n;
    lp.m = m;
    for (int j = 0; j < n; j++) {
        lp.obj.push_back(-cost(rng));
        lp.ub.push_back(cap(rng));
    }
    for (int i = 0; i < m; i++) {
        std::vector<double> r(n);
        double sum = 0.0;
        for (int j = 0; j < n; j++) sum += (r[j] = coef(rng));
        lp.rows.push_back(r);
        lp.rhs.push_back(1.0 + std::floor(sum / 2.0));
    }
    return lp;
}

int load_lp(KSMenv *env, const SnapLp &lp, KSMmodel **out) {
    int rc = KSMnewmodel(env, out, "snap", lp.n, const_cast<double *>(lp.obj.data()), nullptr,
                         const_cast<double *>(lp.ub.data()), nullptr, nullptr);
    for (int i = 0; rc == 0 && i < lp.m; i++) {
        std::vector<int> ind;
        std::vector<double> val;
        for (int j = 0; j < lp.n; j++)
            if (lp.rows[i][j] != 0.0) {
                ind.push_back(j);
                val.push_back(lp.rows[i][j]);
            }
        rc = KSMaddconstr(*out, static_cast<int>(ind.size()), ind.data(), val.data(), '<',
                          lp.rhs[i], nullptr);
    }
    if (rc == 0) rc = KSMupdatemodel(*out);
    return rc;
}

// Status and objective of one dual simplex solve of the model as it is.
struct DualResult {
    int rc = -1;
    int status = 0;
    double obj = 0.0;
};
DualResult dual_solve(KSMmodel *model) {
    DualResult r;
    WorkCounter wc;
    work_counter_init(&wc, 0);
    r.rc = simplex_solve(model, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &wc,
                         nullptr);
    r.status = model->status;
    if (r.rc == 0 && r.status == KSM_OPTIMAL) {
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &r.obj), 0);
    }
    return r;
}

// What the optimal state of a workspace looks like from outside: the
// statuses, the pricing weights and B^-1 times every structural column
// through its factor.
struct OptimalState {
    std::vector<int32_t> status;
    std::vector<double> weights;
    std::vector<std::vector<double>> ftran;
};
OptimalState read_state(SimplexWork *w) {
    OptimalState s;
    const int32_t m = w->lp.num_rows, n = w->lp.num_cols;
    s.status.assign(w->basis.status, w->basis.status + n + m);
    const DualPricingT<double> *dp = w->arrays_d.dual_pricing;
    if (dp != nullptr && dp->weight != nullptr) s.weights.assign(dp->weight, dp->weight + m);
    WorkCounter wc;
    work_counter_init(&wc, 0);
    SparseVectorT<double> *a = w->arrays_d.work_vec_a, *b = w->arrays_d.work_vec_b;
    for (int32_t j = 0; j < n; j++) {
        a->count = 0;
        for (int32_t k = 0; k < w->lp.col_len[j]; k++) {
            const int64_t e = w->lp.col_start[j] + k;
            a->idx[a->count] = w->lp.row_ind[e];
            a->val[a->count++] = w->lp.values[e];
        }
        factor_ftran<double>(w->arrays_d.lu, a, b, 0, &wc);
        std::vector<double> col(m, 0.0);
        if (b->count >= 0) {
            for (int32_t k = 0; k < b->count; k++) col[b->idx[k]] = b->val[k];
        } else {
            for (int32_t p = 0; p < m; p++) col[p] = b->val[p];
        }
        s.ftran.push_back(col);
    }
    return s;
}
void expect_same_state(const OptimalState &want, const OptimalState &got) {
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.weights, want.weights);
    ASSERT_EQ(got.ftran.size(), want.ftran.size());
    for (size_t j = 0; j < want.ftran.size(); j++)
        for (size_t p = 0; p < want.ftran[j].size(); p++)
            EXPECT_NEAR(got.ftran[j][p], want.ftran[j][p], 1e-12) << "column " << j << " position " << p;
}

class StrongBranchSnapshotTest : public StartedCountedEnvTest {
  protected:
    // Saves the optimal state of live into a new snapshot, charging the
    // copy to wc (started at 0), and marks both factors shared, as a
    // strong-branching call does before its children.
    void save_and_share(SimplexWork *live, SimplexWork **snapshot, LuCopy **lu, WorkCounter *wc) {
        ASSERT_EQ(strong_branch_snapshot_create(live, snapshot, lu), 0);
        ASSERT_NE(*snapshot, nullptr);
        ASSERT_NE(*lu, nullptr);
        work_counter_init(wc, 0);
        strong_branch_snapshot_copy(live, *snapshot, *lu, 0, wc);
        strong_branch_snapshot_share(live, *snapshot);
    }
    // The objective a fresh model of lp with one bound changed reaches.
    DualResult fresh_child(const SnapLp &lp, int column, const char *which, double value) {
        KSMmodel *fresh = nullptr;
        DualResult r;
        EXPECT_EQ(load_lp(env, lp, &fresh), 0);
        EXPECT_EQ(KSMsetdblattrelement(fresh, which, column, value), 0);
        EXPECT_EQ(KSMupdatemodel(fresh), 0);
        r = dual_solve(fresh);
        KSMfreemodel(fresh);
        return r;
    }
};

// How a strong-branching call ends.
enum class Ending { Restored, ErrorBeforeRestore };

TEST_F(StrongBranchSnapshotTest, EveryChildStartsFromTheParentsOptimalState) {
    std::mt19937 rng(7);
    struct Shape {
        int n, m;
        Ending ending;
    };
    const std::vector<Shape> shapes = {{4, 2, Ending::Restored},
                                       {6, 4, Ending::Restored},
                                       {8, 5, Ending::Restored},
                                       {7, 7, Ending::ErrorBeforeRestore},
                                       {5, 3, Ending::ErrorBeforeRestore}};
    for (const Shape &shape : shapes) {
        SCOPED_TRACE("n " + std::to_string(shape.n) + " m " + std::to_string(shape.m));
        const SnapLp lp = random_lp(rng, shape.n, shape.m);
        KSMmodel *model = nullptr;
        ASSERT_EQ(load_lp(env, lp, &model), 0);
        const DualResult parent = dual_solve(model);
        ASSERT_EQ(parent.rc, 0);
        ASSERT_EQ(parent.status, KSM_OPTIMAL);
        ASSERT_NE(model->simplex, nullptr);
        const OptimalState saved = read_state(model->simplex);
        std::vector<double> x(lp.n);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, lp.n, x.data()), 0);

        SimplexWork *snapshot = nullptr;
        LuCopy *lu = nullptr;
        WorkCounter wc;
        ASSERT_NO_FATAL_FAILURE(save_and_share(model->simplex, &snapshot, &lu, &wc));
        EXPECT_GE(wc.work, 2.0 * lp.n + lp.m);

        // Both children of every column whose value is fractional or
        // strictly inside its bounds.
        int children = 0;
        int rowwise_checked = 0;
        for (int j = 0; j < lp.n; j++) {
            const double down = std::floor(x[j] - 1e-9), up = down + 1.0;
            for (int side = 0; side < 2; side++) {
                const char *which = side == 0 ? "UB" : "LB";
                const double value = side == 0 ? down : up;
                if (value < 0.0 || value > lp.ub[j]) continue;
                SCOPED_TRACE(std::string("column ") + std::to_string(j) + " " + which + " " +
                             std::to_string(value));
                ASSERT_EQ(KSMsetdblattrelement(model, which, j, value), 0);
                ASSERT_EQ(KSMupdatemodel(model), 0);
                const DualResult child = dual_solve(model);
                ASSERT_EQ(child.rc, 0);
                const DualResult fresh = fresh_child(lp, j, which, value);
                EXPECT_EQ(child.status, fresh.status);
                if (fresh.status == KSM_OPTIMAL) {
                    EXPECT_NEAR(child.obj, fresh.obj, 1e-7 * (1.0 + std::fabs(fresh.obj)));
                }
                children++;
                if (shape.ending == Ending::ErrorBeforeRestore) break;

                ASSERT_EQ(strong_branch_workspace_reset(model), 0);
                EXPECT_EQ(model->simplex->status, KSM_OPTIMAL);
                const int rowwise_kept = rowwise_matrix_valid(&model->simplex->lp.rowwise);
                strong_branch_snapshot_copy(snapshot, model->simplex, lu, 1, &wc);
                ASSERT_NO_FATAL_FAILURE(expect_same_state(saved, read_state(model->simplex)));
                // A row-wise copy of the nonbasic columns the child left
                // now holds the parent's nonbasic columns.
                if (rowwise_kept != 0) {
                    rowwise_checked++;
                    EXPECT_EQ(rowwise_matrix_debug_check(&model->simplex->lp.rowwise,
                                                         model->simplex),
                              0);
                }
                ASSERT_EQ(KSMsetdblattrelement(model, which, j, side == 0 ? lp.ub[j] : 0.0), 0);
                ASSERT_EQ(KSMupdatemodel(model), 0);
            }
            if (shape.ending == Ending::ErrorBeforeRestore && children > 0) break;
        }
        EXPECT_GT(children, 0);
        // The children of the restored calls reach the patching of the
        // row-wise copy.
        if (shape.ending == Ending::Restored) {
            EXPECT_GT(rowwise_checked, 0);
        }
        strong_branch_snapshot_release(model->simplex, &snapshot, &lu);
        EXPECT_EQ(snapshot, nullptr);
        EXPECT_EQ(lu, nullptr);

        // The model, with every bound back, still solves to the parent's
        // optimum from what the call left.
        if (shape.ending == Ending::ErrorBeforeRestore) {
            ASSERT_EQ(KSMsetdblattrarray(model, "LB", 0, lp.n,
                                         std::vector<double>(lp.n, 0.0).data()),
                      0);
            ASSERT_EQ(KSMsetdblattrarray(model, "UB", 0, lp.n, const_cast<double *>(lp.ub.data())),
                      0);
            ASSERT_EQ(KSMupdatemodel(model), 0);
        }
        const DualResult again = dual_solve(model);
        ASSERT_EQ(again.rc, 0);
        EXPECT_EQ(again.status, KSM_OPTIMAL);
        EXPECT_NEAR(again.obj, parent.obj, 1e-7 * (1.0 + std::fabs(parent.obj)));
        KSMfreemodel(model);
    }
}

// Children solved as strong branching solves them: the bound changes move
// into the kept workspace and the dual simplex continues there from the
// saved (first child) or restored state.  A child starts from that factor
// as it stands: one that needs no pivot makes no factorization at all,
// with or without an end factorization, and one that pivots makes at most
// one factorization per pivot (those its updates call for).  Without an
// end factorization the pivots after the last one are still updates of the
// run's factor, from which the solution is published; every child reaches
// the optimum of a fresh solve of its bounds.
TEST_F(StrongBranchSnapshotTest, ContinuedChildrenFactorizeOnlyForTheirOwnPivots) {
    std::mt19937 rng(17);
    struct Case {
        int n, m;
        int endfac;  // KEST_PAR_SIMPLEXENDFAC during the children
    };
    const std::vector<Case> cases = {{5, 3, 1}, {8, 5, 1}, {12, 7, 1},
                                     {5, 3, 0}, {8, 5, 0}, {12, 7, 0}};
    int still_children = 0, pivoting_children = 0, published_with_updates = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE("n " + std::to_string(c.n) + " m " + std::to_string(c.m) + " endfac " +
                     std::to_string(c.endfac));
        const SnapLp lp = random_lp(rng, c.n, c.m);
        KSMmodel *model = nullptr;
        ASSERT_EQ(load_lp(env, lp, &model), 0);
        ASSERT_EQ(dual_solve(model).status, KSM_OPTIMAL);
        std::vector<double> x(lp.n);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, lp.n, x.data()), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_SIMPLEXENDFAC", c.endfac), 0);
        SimplexWork *snapshot = nullptr;
        LuCopy *lu = nullptr;
        WorkCounter wc;
        ASSERT_NO_FATAL_FAILURE(save_and_share(model->simplex, &snapshot, &lu, &wc));
        // Per column: the two rounded children and a tighter upper bound
        // that the parent's point still meets.
        struct Child {
            int column;
            const char *which;
            double value, undo;
        };
        std::vector<Child> children;
        for (int j = 0; j < lp.n; j++) {
            const double down = std::floor(x[j] + 1e-9);
            if (x[j] - down > 1e-6) {
                children.push_back({j, "UB", down, lp.ub[j]});
                if (down + 1.0 <= lp.ub[j]) children.push_back({j, "LB", down + 1.0, 0.0});
            }
            if (x[j] <= lp.ub[j] - 1.0 + 1e-9) children.push_back({j, "UB", lp.ub[j] - 1.0, lp.ub[j]});
        }
        for (const Child &child : children) {
            SCOPED_TRACE(std::string("column ") + std::to_string(child.column) + " " + child.which +
                         " " + std::to_string(child.value));
            ASSERT_EQ(KSMsetdblattrelement(model, child.which, child.column, child.value), 0);
            ASSERT_EQ(KSMupdatemodel(model), 0);
            ASSERT_EQ(lp_kept_continue_after_bounds(model), 1);
            SimplexWork *w = model->simplex;
            const int64_t before = w->stats.factorizations;
            const DualResult got = dual_solve(model);
            ASSERT_EQ(got.rc, 0);
            ASSERT_EQ(model->simplex, w);  // the child ran in the kept workspace
            const int64_t made = w->stats.factorizations - before;
            double pivots = -1.0;
            ASSERT_EQ(KSMgetdblattr(model, "IterCount", &pivots), 0);
            if (pivots == 0.0) {
                still_children++;
                EXPECT_EQ(made, 0);
            } else {
                pivoting_children++;
                EXPECT_LE(static_cast<double>(made), pivots);
                if (c.endfac == 0) {
                    const int updates = factor_update_count(w);
                    EXPECT_LE(static_cast<double>(made + updates), pivots);
                    if (updates > 0 && got.status == KSM_OPTIMAL) published_with_updates++;
                }
            }
            const DualResult fresh = fresh_child(lp, child.column, child.which, child.value);
            EXPECT_EQ(got.status, fresh.status);
            if (fresh.status == KSM_OPTIMAL) {
                EXPECT_NEAR(got.obj, fresh.obj, 1e-9 * (1.0 + std::fabs(fresh.obj)));
            }
            // Back to the parent: the restore, the parent's statuses
            // published again (so that the model update keeps the
            // workspace), and the bound undone.
            ASSERT_EQ(strong_branch_workspace_reset(model), 0);
            strong_branch_snapshot_copy(snapshot, model->simplex, lu, 1, &wc);
            w = model->simplex;
            const int32_t nm = w->lp.num_cols + w->lp.num_rows;
            ASSERT_NE(w->basis.published, nullptr);
            ASSERT_GE(w->basis.published_len, nm);
            std::memcpy(w->basis.published, w->basis.status, sizeof(int32_t) * size_t(nm));
            ASSERT_EQ(KSMsetdblattrelement(model, child.which, child.column, child.undo), 0);
            ASSERT_EQ(KSMupdatemodel(model), 0);
        }
        strong_branch_snapshot_release(model->simplex, &snapshot, &lu);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_SIMPLEXENDFAC", 1), 0);
        KSMfreemodel(model);
    }
    EXPECT_GT(still_children, 0);
    EXPECT_GT(pivoting_children, 0);
    EXPECT_GT(published_with_updates, 0);
}

TEST_F(StrongBranchSnapshotTest, ReleaseRightAfterTheSaveHandsTheStorageToTheLiveFactor) {
    std::mt19937 rng(11);
    const SnapLp lp = random_lp(rng, 5, 3);
    KSMmodel *model = nullptr;
    ASSERT_EQ(load_lp(env, lp, &model), 0);
    ASSERT_EQ(dual_solve(model).status, KSM_OPTIMAL);
    const OptimalState saved = read_state(model->simplex);
    SimplexWork *snapshot = nullptr;
    LuCopy *lu = nullptr;
    WorkCounter wc;
    ASSERT_NO_FATAL_FAILURE(save_and_share(model->simplex, &snapshot, &lu, &wc));
    EXPECT_EQ(model->simplex->arrays_d.lu->mode, 2);
    strong_branch_snapshot_release(model->simplex, &snapshot, &lu);
    // The live factor owns the storage again and still solves as before.
    EXPECT_EQ(model->simplex->arrays_d.lu->mode, 0);
    ASSERT_NO_FATAL_FAILURE(expect_same_state(saved, read_state(model->simplex)));
    KSMfreemodel(model);
}

TEST_F(StrongBranchSnapshotTest, RestoreWritesTheSavedFactorBackIntoTheSharedStorage) {
    std::mt19937 rng(5);
    const SnapLp lp = random_lp(rng, 7, 5);
    KSMmodel *model = nullptr;
    ASSERT_EQ(load_lp(env, lp, &model), 0);
    ASSERT_EQ(dual_solve(model).status, KSM_OPTIMAL);
    const OptimalState saved = read_state(model->simplex);
    SimplexWork *snapshot = nullptr;
    LuCopy *lu = nullptr;
    WorkCounter wc;
    ASSERT_NO_FATAL_FAILURE(save_and_share(model->simplex, &snapshot, &lu, &wc));
    // A child that changes the shared factor in place, as updates do: the
    // L, U and pivot data and the update counters no longer describe the
    // parent's basis.
    BasisFactorT<double> *f = model->simplex->arrays_d.lu;
    for (int64_t k = 0; k < f->fact_cap; k++) f->fact_val[k] *= 2.0;
    for (int32_t p = 0; p <= f->dim; p++) f->pivot[p] *= 3.0;
    f->updates = 3;
    f->eta_count = 0;
    std::swap(model->simplex->basis.status[0], model->simplex->basis.status[lp.n]);
    ASSERT_EQ(strong_branch_workspace_reset(model), 0);
    EXPECT_EQ(model->simplex->arrays_d.lu->mode, 2);  // the shared storage stays
    strong_branch_snapshot_copy(snapshot, model->simplex, lu, 1, &wc);
    ASSERT_NO_FATAL_FAILURE(expect_same_state(saved, read_state(model->simplex)));
    EXPECT_EQ(model->simplex->arrays_d.lu->updates, 0);
    strong_branch_snapshot_release(model->simplex, &snapshot, &lu);
    const DualResult again = dual_solve(model);
    EXPECT_EQ(again.status, KSM_OPTIMAL);
    KSMfreemodel(model);
}

TEST_F(StrongBranchSnapshotTest, AQuadraticModelCopiesStatusesButNoWeightsOrValues) {
    std::mt19937 rng(13);
    const SnapLp lp = random_lp(rng, 4, 2);
    KSMmodel *model = nullptr;
    ASSERT_EQ(load_lp(env, lp, &model), 0);
    int q[1] = {0};
    double qv[1] = {1.0};
    ASSERT_EQ(KSMaddqpterms(model, 1, q, q, qv), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    const DualResult parent = dual_solve(model);
    ASSERT_EQ(parent.rc, 0);
    if (model->simplex == nullptr || model->simplex->arrays_d.lu == nullptr)
        GTEST_SKIP() << "the quadratic solve keeps no simplex factor";
    SimplexWork *snapshot = nullptr;
    LuCopy *lu = nullptr;
    ASSERT_EQ(strong_branch_snapshot_create(model->simplex, &snapshot, &lu), 0);
    EXPECT_EQ(snapshot->arrays_d.dual_pricing, nullptr);
    WorkCounter wc;
    work_counter_init(&wc, 0);
    strong_branch_snapshot_copy(model->simplex, snapshot, lu, 0, &wc);
    strong_branch_snapshot_share(model->simplex, snapshot);
    const int32_t nm = lp.n + lp.m;
    EXPECT_EQ(wc.work, static_cast<double>(nm));
    const std::vector<int32_t> status(model->simplex->basis.status,
                                      model->simplex->basis.status + nm);
    EXPECT_EQ(std::vector<int32_t>(snapshot->basis.status, snapshot->basis.status + nm), status);
    if (snapshot->x != nullptr) {
        for (int32_t k = 0; k < nm; k++) EXPECT_EQ(snapshot->x[k], 0.0) << k;
    }
    strong_branch_snapshot_release(model->simplex, &snapshot, &lu);
    KSMfreemodel(model);
}

TEST_F(StrongBranchSnapshotTest, CreateWithoutAFactorIsRefusedAndFailedAllocationsLeaveNothing) {
    SimplexWork *snapshot = nullptr;
    LuCopy *lu = nullptr;
    EXPECT_EQ(strong_branch_snapshot_create(nullptr, &snapshot, &lu), ERR_NULL_ARGUMENT);
    EXPECT_EQ(snapshot, nullptr);

    std::mt19937 rng(3);
    const SnapLp lp = random_lp(rng, 6, 4);
    KSMmodel *model = nullptr;
    ASSERT_EQ(load_lp(env, lp, &model), 0);
    ASSERT_EQ(dual_solve(model).status, KSM_OPTIMAL);
    // Every allocation of the creation in turn fails once.
    for (int fail = 0;; fail++) {
        const int before = blocks.live;
        blocks.fail_after = fail;
        const int rc = strong_branch_snapshot_create(model->simplex, &snapshot, &lu);
        blocks.fail_after = -1;
        if (rc == 0) {
            strong_branch_snapshot_release(nullptr, &snapshot, &lu);
            break;
        }
        EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
        EXPECT_EQ(snapshot, nullptr);
        EXPECT_EQ(lu, nullptr);
        EXPECT_EQ(blocks.live, before) << "after failing allocation " << fail;
        ASSERT_LT(fail, 1000);
    }
    KSMfreemodel(model);
}

}  // namespace
