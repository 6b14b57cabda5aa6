// The nonlinear barrier's records: the evaluation and iteration records
// carry zeroed arrays of the lengths of their counts (none for a count of
// 0), the iteration record starts at its documented values, the free
// routines null the caller's pointer and accept null, negative counts are
// refused, and every allocation failure leaves nothing allocated.
#include <gtest/gtest.h>

#include <functional>

#include "barrier/factor_test_env.h"
#include "nonlinear/nlbar_problem.h"
#include "nonlinear/nlbar_records.h"
#include "runtime/errors.h"

namespace {

// An entry passes if it compares equal to 0.0, so a NaN fails the check. A len of 0 gives true
// without reading the array, and the caller must keep len within the array's length.
bool all_zero(const EnvArray<double> &a, int64_t len) {
    for (int64_t k = 0; k < len; k++)
        if (a[k] != 0.0) return false;
    return true;
}

TEST(NlbarRecords, EvalArraysFollowTheCounts) {
    factor_test::HookedEnv he;
    NLBarEval *ev = nullptr;
    // The four counts are columns, rows, Jacobian entries and Hessian entries, in that order. They
    // all differ, so a swapped pair would show in the checks below.
    ASSERT_EQ(nlbar_eval_create(he.env(), 3, 5, 7, 0, &ev), 0);
    EXPECT_EQ(ev->num_cols, 3);
    EXPECT_EQ(ev->num_rows, 5);
    EXPECT_EQ(ev->jac_count, 7);
    EXPECT_EQ(ev->hess_count, 0);
    // Both work arrays are read over 5 entries, the larger of 3 columns and 5 rows, whereas grad
    // follows the columns alone.
    EXPECT_TRUE(all_zero(ev->work_x, 5) && all_zero(ev->work_b, 5));
    EXPECT_TRUE(all_zero(ev->grad, 3) && all_zero(ev->c, 5) && all_zero(ev->trial_c, 5));
    EXPECT_TRUE(all_zero(ev->jac_val, 7) && all_zero(ev->deriv_buf, 7));
    EXPECT_GE(ev->jac_row.capacity(), 7);
    // No Hessian entries: no Hessian arrays.
    EXPECT_TRUE(ev->hess_row.empty() && ev->hess_col.empty() && ev->hess_val.empty());
    nlbar_eval_free(he.env(), &ev);
    EXPECT_EQ(ev, nullptr);
    // The pointer is already null here, so this second call must do nothing. The next one passes
    // no pointer address at all.
    nlbar_eval_free(he.env(), &ev);
    nlbar_eval_free(he.env(), nullptr);
    // ev is null from the free above, so the check after this call shows that a refused create
    // leaves no record behind.
    EXPECT_EQ(nlbar_eval_create(he.env(), -1, 0, 0, 0, &ev), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ev, nullptr);
}

TEST(NlbarRecords, IterateStartsAtItsStartValues) {
    factor_test::HookedEnv he;
    NLBarIterate *it = nullptr;
    const int32_t N = 4, M = 2;
    ASSERT_EQ(nlbar_iterate_create(he.env(), N, M, &it), 0);
    EXPECT_EQ(it->mode, 0);
    EXPECT_EQ(it->rho, 1000.0);
    EXPECT_EQ(it->best.obj, 1e100);
    EXPECT_EQ(it->best.iter, -1);
    EXPECT_EQ(it->best.viol, 1e100);
    EXPECT_EQ(it->measures.prev_primal_res_inf, 1e100);
    EXPECT_EQ(it->steps.ls_trouble_iter, 2000000000);
    EXPECT_EQ(it->tol_met_iter, 2000000000);
    // The history starts at a huge value, so the unused entries cannot be taken for small
    // residuals.
    for (double v : it->measures.primal_hist) EXPECT_EQ(v, 1e100);
    for (double v : it->steps.step_hist) EXPECT_EQ(v, -1.0);
    // Per point there are N variables plus a slack, p and n for each row, then y per row and two
    // bound multipliers per variable. With N = 4 and M = 2 that gives P = 10, D = 10 and R = P + D
    // = 20.
    const int64_t P = N + 3 * M, D = M + 2 * N, R = 3 * N + 4 * M;
    EXPECT_TRUE(all_zero(it->primal, P) && all_zero(it->trial_primal, P));
    EXPECT_TRUE(all_zero(it->dual, D) && all_zero(it->rhs, R));
    EXPECT_TRUE(all_zero(it->best.primal, P) && all_zero(it->best.dual, D));
    EXPECT_TRUE(all_zero(it->newton.newton_residual, R) && all_zero(it->newton.kkt_sol, N + M));
    EXPECT_TRUE(all_zero(it->resto.ref_weight, N) && all_zero(it->newton.corr_dual, D));
    nlbar_iterate_free(he.env(), &it);
    EXPECT_EQ(it, nullptr);
    nlbar_iterate_free(he.env(), &it);

    // Without rows and variables nothing is allocated but the record.
    const long base = he.live();
    ASSERT_EQ(nlbar_iterate_create(he.env(), 0, 0, &it), 0);
    EXPECT_TRUE(it->primal.empty() && it->rhs.empty() && it->newton.kkt_rhs.empty());
    // The count base was taken after the previous record was freed, so the one extra live
    // allocation is the record itself.
    EXPECT_EQ(he.live(), base + 1);
    nlbar_iterate_free(he.env(), &it);
}

// Most offsets are checked against the end of their vector or a neighbouring block. With n = 5 and
// m = 3 the primal length is 14, so the n block must start at 11.
TEST(NlbarRecords, LayoutOffsetsTileTheVectors) {
    NLBarProblem pr;
    pr.n = 5;
    pr.m = 3;
    pr.n_lower = 2;
    pr.n_two = 1;
    NLBarLayout l;
    nlbar_layout_init(&pr, &l);
    EXPECT_EQ(l.primal_len, 5 + 9);
    // Variables are ordered lower-only, two-sided, free: 2 + 1 puts the first free one at 3.
    EXPECT_EQ(l.free_off, 3);
    EXPECT_EQ(l.two_off, 2);
    EXPECT_EQ(l.n_off + 3, l.primal_len);
    EXPECT_EQ(l.zu_off + 5, l.dual_len);
    EXPECT_EQ(l.r_n_off + 3, l.rhs_len);
    EXPECT_EQ(l.rhs_len, 3 * 5 + 4 * 3);
    EXPECT_EQ(l.r_zu_off, l.r_zl_off + 5);
    EXPECT_EQ(l.r_p_off, l.r_zu_off + 5);
}

TEST(NlbarRecords, AllocationFailuresLeaveNothingAllocated) {
    factor_test::HookedEnv he;
    Env *env = he.env();
    // Each maker creates a record, checks that the pointer is set exactly when the code is 0,
    // frees it and returns the code. The free also runs after a failed create, on a null pointer.
    const std::function<int()> makers[] = {
        [&] {
            NLBarEval *ev = nullptr;
            const int rc = nlbar_eval_create(env, 4, 3, 6, 5, &ev);
            EXPECT_EQ(rc == 0, ev != nullptr);
            nlbar_eval_free(env, &ev);
            return rc;
        },
        [&] {
            NLBarIterate *it = nullptr;
            const int rc = nlbar_iterate_create(env, 4, 3, &it);
            EXPECT_EQ(rc == 0, it != nullptr);
            nlbar_iterate_free(env, &it);
            return rc;
        },
        [&] {
            NLBarInput *in = nullptr;
            const int rc = nlbar_input_make(env, 4, 3, 2, 2, &in);
            EXPECT_EQ(rc == 0, in != nullptr);
            nlbar_input_free(env, &in);
            return rc;
        },
        [&] {
            NLBarProblem *pr = nullptr;
            const int rc = nlbar_problem_create(env, 4, 3, 0, 0, 6, 5, &pr);
            EXPECT_EQ(rc == 0, pr != nullptr);
            nlbar_problem_free(env, &pr);
            return rc;
        },
    };
    for (const auto &make : makers) {
        const long base = he.live();
        // The budget grows by one per round until a create succeeds, which moves the failure
        // through the allocations in turn.
        for (long budget = 0;; budget++) {
            he.fail_after(budget);
            const int rc = make();
            he.never_fail();
            // This holds for both outcomes: on success the maker has freed the record, on failure
            // the create must have released its partial work.
            EXPECT_EQ(he.live(), base) << budget;
            if (rc == 0) break;
            // Any other error code ends the test here; without the assertion the loop would have
            // no bound.
            ASSERT_EQ(rc, ERR_OUT_OF_MEMORY);
        }
    }
}

}  // namespace
