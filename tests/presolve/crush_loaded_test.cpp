// Crush on Netlib models loaded into the presolve working model, reduced by
// hand (columns fixed at their optimal values, columns negated) and built
// into a presolved model: points come back from uncrush, original rows
// crush to the presolved rows, and the presolve attributes answer.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "param_names.h"
#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/load/presolve_load.h"
#include "presolve/load/presolved_model_build.h"
#include "presolve/postsolve/crush.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

using Row = std::map<int, double>;

// The rows of a model data in the orientation of presolve: '>' rows
// multiplied by -1 (the stored data already are while rows_negated is 1).
void data_rows(const ModelData *d, std::vector<Row> *rows, std::vector<double> *rhs) {
    rows->assign(d->num_constrs, Row{});
    rhs->assign(d->num_constrs, 0.0);
    // A row is negated only if it is '>' and the data are not already held negated; without a
    // sense array no row is. So 2x + y >= 3 is returned as -2x - y with right-hand side -3.
    auto flip = [&](int i) {
        return d->lin.sense != nullptr && d->lin.sense[i] == '>' && d->rows_negated != 1;
    };
    for (int j = 0; j < d->num_vars; j++)
        for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j];
             k++) {
            const int i = d->matrix.row_ind[k];
            (*rows)[i][j] += flip(i) ? -d->matrix.coef[k] : d->matrix.coef[k];
        }
    // The right-hand side uses the same test as the coefficients; if the two disagreed, the row
    // would describe a different constraint.
    for (int i = 0; i < d->num_constrs; i++) (*rhs)[i] = flip(i) ? -d->lin.rhs[i] : d->lin.rhs[i];
}

// Each test starts from an optimal point x and a freshly read model, calls presolve_by_hand, and
// then compares the log and the presolved model with the rows and values saved in SetUp. TearDown
// also runs after a skip or a failed SetUp, when the pointers may still be null.
class CrushLoaded : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        const std::string missing = netlib_missing(GetParam());
        if (!missing.empty()) GTEST_SKIP() << missing;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        // The optimal point from a solve of one copy (whose data the solve
        // leaves scaled); presolve runs on a fresh one, as it does before
        // any solve.
        KSMmodel *solved = nullptr;
        ASSERT_EQ(KSMreadmodel(env, netlib_file(GetParam()).c_str(), &solved), 0);
        ASSERT_EQ(KSMoptimize(solved), 0);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(solved, "Status", &status), 0);
        ASSERT_EQ(status, KSM_OPTIMAL);
        n = solved->data->num_vars;
        x.resize(n);
        ASSERT_EQ(KSMgetdblattrarray(solved, "X", 0, n, x.data()), 0);
        // The values of x have been copied out by now, so the solved copy can go.
        KSMfreemodel(solved);
        ASSERT_EQ(KSMreadmodel(env, netlib_file(GetParam()).c_str(), &model), 0);
        // x is indexed by column of the first copy, so the second read must give the same number
        // of columns.
        ASSERT_EQ(model->data->num_vars, n);
        m = model->data->num_constrs;
        // The rows are saved before the hand-made presolve runs, so the comparisons rest on the
        // data as read.
        data_rows(model->data, &orig_rows, &orig_rhs);
    }

    void TearDown() override {
        // The working model is freed through the model's environment, so it has to go before the
        // model, and the model before env.
        presolve_model_free(model != nullptr ? model->env : nullptr, &pm);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    // Loads the model in primal-only form, fixes every third column at its
    // optimal value and negates every fifth other column, and builds the
    // presolved model.
    void presolve_by_hand() {
        Env *menv = model->env;
        work_counter_init(&counter, 0);
        ASSERT_EQ(presolve_model_load(model, nullptr, 1, &counter, &pm), 0);
        std::vector<uint32_t> marks(pm->num_cols, 0);
        for (int j = 0; j < n; j++) {
            // The first test wins for multiples of both numbers: columns 0, 3, 6, 9, 12 and 15 are
            // fixed, while 5, 10 and 20 are marked for negation. A column with a negative length
            // is not marked.
            if (j % 3 == 0) {
                ASSERT_EQ(presolve_fix_col_with_q(menv, pm, j, x[j], presolve_inf_bound(menv), 1), 0);
                fixed.push_back(j);
            } else if (j % 5 == 0 && pm->col_len[j] >= 0) {
                marks[j] = 1;
            }
        }
        // The marks are applied in one call after all fixings, and the build must follow it to see
        // both kinds of reduction.
        ASSERT_EQ(presolve_negate_cols(menv, pm, marks.data(), &counter), 0);
        ASSERT_EQ(presolved_model_build(model, pm, nullptr, 0), 0);
        presolve_model_free(menv, &pm);
        // Both pointers are borrowed from the model's presolve link, so the fixture does not free
        // them itself.
        log = model->presolve_link.log;
        pre = model->presolve_link.presolved;
        ASSERT_NE(log, nullptr);
        ASSERT_NE(pre, nullptr);
        ASSERT_EQ(log->orig_num_vars, n);
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    int n = 0, m = 0;
    std::vector<double> x;
    std::vector<Row> orig_rows;
    std::vector<double> orig_rhs;
    WorkCounter counter;
    PresolveModel *pm = nullptr;
    std::vector<int> fixed;
    ReductionLog *log = nullptr;
    Model *pre = nullptr;
};

TEST_P(CrushLoaded, PointComesBackFromUncrushAndSatisfiesThePresolvedRows) {
    ASSERT_NO_FATAL_FAILURE(presolve_by_hand());
    Env *menv = model->env;
    const ModelData *pd = pre->data;
    std::vector<double> crushed(pd->num_vars);
    // Preset to -1 so that the 0 checked below must have been written by the call.
    int incomplete = -1;
    ASSERT_EQ(crush_primal(menv, log, nullptr, pre, x.data(), crushed.data(), &incomplete, 0,
                           nullptr),
              0);
    EXPECT_EQ(incomplete, 0);
    std::vector<double> back(n, 0.0);
    ASSERT_EQ(uncrush_primal(menv, log, crushed.data(), back.data(), n), 0);
    // Fixed columns have no entry in the crushed point, so their values must be restored from the
    // log. The tolerance grows with the value: for x = 999 it is 1e-6.
    for (int j = 0; j < n; j++)
        EXPECT_NEAR(back[j], x[j], 1e-9 * (1.0 + std::fabs(x[j]))) << "column " << j;

    // The crushed point meets the presolved model's bounds and rows.
    std::vector<Row> rows;
    std::vector<double> rhs;
    data_rows(pd, &rows, &rhs);
    for (int q = 0; q < pd->num_vars; q++) {
        EXPECT_GE(crushed[q], pd->lin.lb[q] - 1e-6) << q;
        EXPECT_LE(crushed[q], pd->lin.ub[q] + 1e-6) << q;
    }
    for (int i = 0; i < pd->num_constrs; i++) {
        double act = 0.0;
        for (const auto &[q, a] : rows[i]) act += a * crushed[q];
        // Wider than the round-trip tolerance, because x comes from a numerical solve and meets
        // its rows only approximately.
        const double tol = 1e-6 * (1.0 + std::fabs(rhs[i]));
        const char sense = pd->lin.sense[i];
        if (sense == '=') EXPECT_NEAR(act, rhs[i], tol) << "row " << i;
        else if (sense == '<') EXPECT_LE(act, rhs[i] + tol) << "row " << i;
        else EXPECT_GE(act, rhs[i] - tol) << "row " << i;
    }
}

TEST_P(CrushLoaded, OriginalRowsCrushToThePresolvedRows) {
    ASSERT_NO_FATAL_FAILURE(presolve_by_hand());
    Env *menv = model->env;
    std::vector<Row> rows;
    std::vector<double> rhs;
    data_rows(pre->data, &rows, &rhs);
    CrushRowWorkspace ws;
    ASSERT_EQ(crush_row_workspace_reserve(menv, &ws, log->num_cols), 0);
    // The extra element keeps the buffers non-empty even if the presolved model has no columns.
    std::vector<int> oc(pre->data->num_vars + 1);
    std::vector<double> ov(pre->data->num_vars + 1);
    int compared = 0;
    for (int i = 0; i < m; i++) {
        const int r = log->row_map[i];
        // A negative entry means that the original row has no counterpart in the presolved model,
        // so there is nothing to compare.
        if (r < 0) continue;
        std::vector<int> cols;
        std::vector<double> vals;
        for (const auto &[j, a] : orig_rows[i]) {
            cols.push_back(j);
            vals.push_back(a);
        }
        int count = -1;
        // Goes in as the original right-hand side and comes back adjusted for the fixed columns.
        // With x0 fixed at 3, the row 2 x0 + x1 <= 10 must come back as x1 with side 4; a negated
        // column only changes the sign of its coefficient.
        double side = orig_rhs[i];
        ASSERT_EQ(crush_sparse_row_rhs(menv, log, int(cols.size()), cols.data(), vals.data(),
                                       &count, &side, oc.data(), ov.data(), ws.dense.data(),
                                       nullptr, nullptr),
                  0)
            << "row " << i;
        Row got;
        for (int k = 0; k < count; k++) got[oc[k]] += ov[k];
        // Equal sizes, together with finding each presolved column in got, prove that both rows
        // have exactly the same columns.
        ASSERT_EQ(got.size(), rows[r].size()) << "row " << i;
        for (const auto &[q, a] : rows[r]) {
            ASSERT_TRUE(got.count(q)) << "row " << i << " column " << q;
            EXPECT_NEAR(got[q], a, 1e-12 * (1.0 + std::fabs(a))) << "row " << i;
        }
        EXPECT_NEAR(side, rhs[r], 1e-9 * (1.0 + std::fabs(rhs[r]))) << "row " << i;
        compared++;
    }
    // Without this check the test would pass without comparing anything if each row were skipped.
    EXPECT_GT(compared, 0);
    // The dense vector is shared by all the calls above, so each must leave it empty again, or
    // leftovers from one row would leak into the next.
    for (int64_t j = 0; j < ws.size; j++) ASSERT_EQ(ws.dense[j], CRUSH_EMPTY);
    ws.dense.reset();
}

TEST_P(CrushLoaded, PresolveAttributesOfTheVariables) {
    ASSERT_NO_FATAL_FAILURE(presolve_by_hand());
    std::vector<int> stat(n);
    std::vector<double> fix(n);
    ASSERT_EQ(KSMgetintattrarray(model, "VarPreStat", 0, n, stat.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(model, "PreFixVal", 0, n, fix.data()), 0);
    for (int j = 0; j < n; j++) {
        // These are the columns presolve_by_hand fixed: they report status -1 and the value they
        // were fixed at.
        if (j % 3 == 0) {
            EXPECT_EQ(stat[j], -1) << j;
            EXPECT_NEAR(fix[j], x[j], 1e-12 * (1.0 + std::fabs(x[j]))) << j;
        } else {
            // A remaining column, negated or not, reports its index in the presolved model. It
            // must not be negative, as only the fixed columns were taken out.
            EXPECT_EQ(stat[j], log->col_map[j]) << j;
            EXPECT_GE(stat[j], 0) << j;
            // Compared exactly, because this is a marker for "no fixed value" and not a computed
            // number.
            EXPECT_EQ(fix[j], CRUSH_UNKNOWN) << j;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Netlib, CrushLoaded, ::testing::Values("afiro", "adlittle", "sc50a"),
                         CaseName());

}  // namespace
