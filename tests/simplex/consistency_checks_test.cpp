// Consistency checks of a solved simplex workspace: on the final workspace
// of Netlib models, in the double and the extended build and after the
// primal and the dual simplex, each check finds nothing; a value planted
// in the workspace is found.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <type_traits>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/work.h"
#include "sanitizer_build.h"
#include "simplex/basis_factor.h"
#include "simplex/consistency_checks.h"
#include "simplex/lp_analysis.h"
#include "simplex/dual_simplex.h"
#include "simplex/primal_pricing.h"
#include "simplex/pwl_lp_fixture.h"
#include "simplex/pwl_work.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_work.h"
#include "simplex/solved_lp_fixture.h"

namespace {

const char *const MODELS[] = {"afiro", "sc50a", "adlittle", "blend"};

class ConsistencyChecksTest : public SolvedLpTest {
protected:
    KSMmodel *model = nullptr;
    WorkCounter wc{};

    void TearDown() override {
        KSMfreemodel(model);
        SolvedLpTest::TearDown();
    }

    // Reads the Netlib model and optimizes it with Quad and Method; false
    // (the test skipped) without the data.
    bool solved(const std::string &name, int quad, int method) {
        KSMfreemodel(model);
        model = read_netlib(name);
        if (model == nullptr) return false;
        EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "Quad", quad), 0);
        EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
        solve(model, method);
        double obj = 0;
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        const double known = netlib_optimum(name);
        EXPECT_NEAR(obj, known, 1e-6 * std::fabs(known));
        work_counter_init(&wc, 0);
        EXPECT_NE(model->simplex, nullptr);
        return model->simplex != nullptr && !::testing::Test::HasFailure();
    }

    SimplexWork *work() { return model->simplex; }

    // A nonbasic structural column whose bounds are apart; -1 none.
    int nonbasic_column() {
        const SimplexWork *w = work();
        for (int j = 0; j < w->lp.num_cols; j++)
            if (w->basis.status[j] < 0 && w->lp.ub[j] - w->lp.lb[j] > 1e-6) return j;
        return -1;
    }

    template <typename Real>
    void checks_find_nothing_then_plants();
};

// The checks of one build on the solved workspace, then one planted
// deviation for each.
template <typename Real>
void ConsistencyChecksTest::checks_find_nothing_then_plants() {
    SimplexWork *w = work();
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    ASSERT_EQ((w->extended != 0), (!std::is_same_v<Real, double>));

    // The duals (the dual's record: its reduced costs).
    ConsistencyReport r{};
    ASSERT_EQ(ckdualeud<Real>(w, &r, &wc), 0);
    EXPECT_EQ(consistency_deviations(&r), 0) << r.worst_dual << " " << r.worst_cost;
    EXPECT_GT(r.checked, 0);
    if (w->run.method_in_use == 0 && w->pricing.primal_pricing != nullptr) {
        // With the primal's duals stale the published ones are compared.
        PrimalPricing *pp = w->pricing.primal_pricing;
        const int32_t kept = pp->duals_state;
        pp->duals_state = 0;
        ConsistencyReport published{};
        ASSERT_EQ(ckdualeud<Real>(w, &published, &wc), 0);
        EXPECT_EQ(published.duals, 0) << published.worst_dual;
        EXPECT_GT(published.checked, 0);
        w->pi[0] += 100.0 * (1.0 + std::fabs(w->pi[0]));
        ConsistencyReport planted{};
        ASSERT_EQ(ckdualeud<Real>(w, &planted, &wc), 0);
        EXPECT_GE(planted.duals, 1);
        w->pi[0] = 0;  // restored below from the published solution
        pp->duals_state = kept;
        ASSERT_EQ(simplex_publish_solution(model, &wc, nullptr), 0);
    }
    {
        // A dual and a reduced cost moved far beyond the tolerances,
        // wherever the check reads them.
        PrimalPricing *pp = w->pricing.primal_pricing;
        Real *duals = pp != nullptr ? primal_pricing_arrays<Real>(pp)->duals : nullptr;
        const int j = nonbasic_column();
        ASSERT_GE(j, 0);
        const double pi_moved = 100.0 * (1.0 + std::fabs(w->pi[0]));
        const double rc_moved = 100.0 * (1.0 + std::fabs(w->rc[j]));
        const Real dual_moved = 100 * (1 + (duals != nullptr ? std::fabs(duals[0]) : Real(0)));
        w->pi[0] += pi_moved;
        w->rc[j] += rc_moved;
        if (duals != nullptr) duals[0] += dual_moved;
        ConsistencyReport planted{};
        ASSERT_EQ(ckdualeud<Real>(w, &planted, &wc), 0);
        EXPECT_GE(consistency_deviations(&planted), 1);
        w->pi[0] -= pi_moved;
        w->rc[j] -= rc_moved;
        if (duals != nullptr) duals[0] -= dual_moved;
    }

    // The primal's reduced costs, while its record is there: the first call
    // makes them current, the second compares.
    if (w->pricing.primal_pricing != nullptr && w->pricing.row_state != nullptr &&
        primal_pricing_arrays<Real>(w->pricing.primal_pricing)->duals != nullptr) {
        PrimalPricing *pp = w->pricing.primal_pricing;
        // Stored values that are current (the weighted rules keep them)
        // agree already.
        ConsistencyReport first{};
        ASSERT_EQ(ckrdcupd<Real>(w, &first, &wc), 0);
        EXPECT_EQ(first.updated_costs, 0) << first.worst_updated_cost;
        EXPECT_EQ(pp->duals_state, 1);
        const int32_t kept = pp->dj_state;
        pp->dj_state = 1;
        ConsistencyReport again{};
        ASSERT_EQ(ckrdcupd<Real>(w, &again, &wc), 0);
        EXPECT_EQ(again.updated_costs, 0) << again.worst_updated_cost;
        EXPECT_GT(again.checked, 0);
        const int j = nonbasic_column();
        Real &dj = simplex_arrays<Real>(w)->dj[j];
        dj += 1 + 2 * std::fabs(dj);  // beyond the relative tolerance too
        ConsistencyReport planted{};
        ASSERT_EQ(ckrdcupd<Real>(w, &planted, &wc), 0);
        EXPECT_EQ(planted.updated_costs, 1);
        pp->dj_state = kept;
    }

    // No piecewise-linear columns: nothing to check.
    ConsistencyReport pieces{};
    EXPECT_EQ(pwdcheck<Real>(w, &pieces, &wc), 0);
    EXPECT_EQ(pieces.pieces, 0);

    // The FTRAN of a nonbasic column, placed as the entering column's.
    ASSERT_EQ(analysis_factor_ready<Real>(w, 1, &wc), 0);
    const int q = nonbasic_column();
    SparseVectorT<Real> *col = simplex_arrays<Real>(w)->ftran_col;
    ASSERT_NE(col, nullptr);
    {
        AnalysisSolveT<Real> solve;
        ASSERT_EQ(analysis_solve_init(w, &solve), 0);
        std::vector<Real> rhs(m, Real(0)), x(m, Real(0));
        for (int64_t p = w->lp.col_start[q]; p < w->lp.col_start[q] + w->lp.col_len[q]; p++)
            rhs[w->lp.row_ind[p]] = static_cast<Real>(w->lp.values[p]);
        analysis_ftran(w, &solve, rhs.data(), x.data(), &wc);
        for (int32_t p = 0; p < m; p++) col->val[p] = x[p];
        col->count = -1;
    }
    const int32_t saved_enter = w->basis.enter_var;
    w->basis.enter_var = q;
    ConsistencyReport ftran{};
    ASSERT_EQ(check_ftran_residual<Real>(w, &ftran, &wc), 0);
    EXPECT_LT(ftran.ftran_residual, 1e-9);
    // Position 0's share moved by 1: its basic column is left over.
    col->val[0] += 1;
    ConsistencyReport planted_ftran{};
    ASSERT_EQ(check_ftran_residual<Real>(w, &planted_ftran, &wc), 0);
    EXPECT_GT(planted_ftran.ftran_residual, 1e-3);
    for (int32_t p = 0; p < m; p++) col->val[p] = 0;
    col->count = 0;
    w->basis.enter_var = saved_enter;

    // The factor's rows against its column-wise copy.
    BasisFactorT<Real> *f = simplex_arrays<Real>(w)->lu;
    ConsistencyReport rows{};
    ASSERT_EQ(check_factor_rows<Real>(w, &rows, &wc), 0);
    EXPECT_LT(rows.factor_rows_residual, 1e-9);
    int32_t c = -1;
    for (int32_t k = 0; k < m && c < 0; k++)
        if (f->uc_end[k] > f->uc_start[k]) c = k;
    if (c >= 0) {
        const int64_t e = f->uc_start[c];
        const int32_t r0 = f->uc_idx[e];
        f->uc_val[e] += 1;
        ConsistencyReport planted_rows{};
        ASSERT_EQ(check_factor_rows<Real>(w, &planted_rows, &wc), 0);
        // U^-1 e_c moves by 1 / (pivot_c pivot_r) in entry r.
        const double expect = 1.0 / std::fabs(static_cast<double>(f->pivot[c] * f->pivot[r0]));
        EXPECT_GT(planted_rows.factor_rows_residual, 0.5 * expect);
        f->uc_val[e] -= 1;
    }
    simplex_diag_hook<Real>(w);
    (void)n;
}

TEST_F(ConsistencyChecksTest, SolvedNetlibWorkspacesInBothBuilds) {
    for (const char *name : MODELS) {
        for (int quad : {0, 1}) {
            for (int method : {0, 1}) {
                SCOPED_TRACE(std::string(name) + " Quad " + std::to_string(quad) + " Method " +
                             std::to_string(method));
                if (!solved(name, quad, method)) {
                    if (HasFailure()) return;
                    GTEST_SKIP() << "no Netlib data";
                }
                if (quad == 1)
                    checks_find_nothing_then_plants<long double>();
                else
                    checks_find_nothing_then_plants<double>();
                if (HasFatalFailure()) return;
            }
        }
    }
}

// The extended names are the extended build's checks; each refuses a
// workspace without what it reads.
TEST_F(ConsistencyChecksTest, ExtendedEntriesAndMissingInput) {
    if (!solved("afiro", 1, 1)) GTEST_SKIP() << "no Netlib data";
    SimplexWork *w = work();
    ConsistencyReport r{};
    const int32_t saved_enter = w->basis.enter_var;
    w->basis.enter_var = -1;
    EXPECT_EQ(check_ftran_residual_ext(w, &r, &wc), ERR_DATA_NOT_AVAILABLE);
    w->basis.enter_var = saved_enter;
    ASSERT_EQ(analysis_factor_ready<long double>(w, 1, &wc), 0);
    EXPECT_EQ(check_factor_rows_ext(w, &r, &wc), 0);
    EXPECT_LT(r.factor_rows_residual, 1e-9);
    simplex_diag_hook_ext(w);
    // The double build's checks find no double factor in an extended workspace.
    EXPECT_EQ(check_factor_rows<double>(w, &r, &wc), ERR_DATA_NOT_AVAILABLE);
    PrimalPricing *pp = w->pricing.primal_pricing;
    w->pricing.primal_pricing = nullptr;
    EXPECT_EQ(ckrdcupd<long double>(w, &r, &wc), ERR_DATA_NOT_AVAILABLE);
    w->pricing.primal_pricing = pp;
}

// The piecewise-linear columns of the optima the dual simplex reaches sit
// on their pieces; a column whose cost is not its piece's slope is found,
// and the check ends there; a column at the lower end of a piece whose
// previous piece is far dearer (moving down onto it would gain) is found.
TEST_F(ConsistencyChecksTest, PiecewiseLinearColumnsOnTheirPieces) {
    bool cost_planted = false, slope_planted = false;
    for (const PwlLp &c : pwl_lp_cases()) {
        SCOPED_TRACE(c.name);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(load_pwl_lp(env, c, &model));
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ScaleFlag", 0), 0);
        work_counter_init(&wc, 0);
        ASSERT_EQ(simplex_work_load(model, 1, &wc), 0);
        SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
        int final_status = 0;
        ASSERT_EQ(dual_simplex(model, &wc, &outcome, &final_status), 0);
        SimplexWork *w = work();
        if (w->status != KSM_OPTIMAL || w->pwl_work == nullptr) continue;
        PwlWork *pwl = w->pwl_work;
        ConsistencyReport r{};
        EXPECT_EQ(pwdcheck<double>(w, &r, &wc), 0);
        EXPECT_EQ(r.pieces, 0);
        for (int32_t j = 0; j < w->lp.num_cols; j++) {
            if (pwl->num_pieces[j] < 2 || pwl->cur_piece[j] < 0) continue;
            if (!cost_planted) {
                pwl->cost[j] += 1.0;
                ConsistencyReport planted{};
                EXPECT_EQ(pwdcheck<double>(w, &planted, &wc), 1);
                EXPECT_EQ(planted.pieces, 1);
                pwl->cost[j] -= 1.0;
                cost_planted = true;
            }
            const int32_t k = pwl->cur_piece[j];
            const int32_t p = pwl->first_piece[j] + k;
            if (slope_planted || k == 0 || w->basis.status[j] != NONBASIC_AT_LOWER ||
                pwl->lb[j] != pwl->piece_end[p - 1])
                continue;
            double *slope = const_cast<double *>(pwl->piece_slope);
            const double kept = slope[p - 1];
            slope[p - 1] = slope[p] + 1e6;
            ConsistencyReport down{};
            EXPECT_EQ(pwdcheck<double>(w, &down, &wc), 0);
            EXPECT_EQ(down.pieces, 1);
            slope[p - 1] = kept;
            slope_planted = true;
        }
    }
    EXPECT_TRUE(cost_planted);
    EXPECT_TRUE(slope_planted);
}

}  // namespace
