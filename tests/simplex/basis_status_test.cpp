// Basis statuses in the user's orientation, start vectors of the stored
// basis, and dual norms of the workspace.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_status.h"
#include "simplex/dual_pricing.h"
#include "simplex/solved_lp_fixture.h"

namespace {

class BasisStatusTest : public SolvedLpTest {
protected:
    std::vector<int> vbasis(KSMmodel *model, int n) {
        std::vector<int> v(n, 99);
        EXPECT_EQ(KSMgetintattrarray(model, "VBasis", 0, n, v.data()), 0) << KSMgeterrormsg(env);
        return v;
    }
};

// Every nonbasic column's VBasis names the bound its value sits at, also
// for a column with only an upper bound (stored negated).
TEST_F(BasisStatusTest, NegatedColumnReportsItsUserBound) {
    // max x0 + x1, x0 + x1 <= 10, x0 <= 3 (no lower bound), 0 <= x1 <= 20.
    SmallLp lp{"upper_only", -1, {1, 1}, {-KSM_INFINITY, 0}, {3, 20}, {{1, 1}}, {'<'}, {10}};
    KSMmodel *model = load(lp);
    ASSERT_NE(model, nullptr);
    // The two columns are parallel with equal costs: presolve would move
    // x1 to its upper bound 20 and x0 to -10, another optimal vertex.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
    solve(model, 1);
    reflect_solved_model(model);
    ASSERT_EQ(model_lp_data(model)->cols_flipped, 1);
    const std::vector<int> v = vbasis(model, 2);
    EXPECT_EQ(v[0], -2);  // at its upper bound 3
    EXPECT_EQ(v[1], 0);
    double x0 = 0.0;
    ASSERT_EQ(KSMgetdblattrelement(model, "X", 0, &x0), 0);
    EXPECT_NEAR(x0, 3.0, 1e-9);
    // The same through a list and through the whole-array path.
    const int list[1] = {0};
    int one = 0;
    ASSERT_EQ(KSMgetintattrlist(model, "VBasis", 1, list, &one), 0);
    EXPECT_EQ(one, -2);
    KSMfreemodel(model);
}

// A fixed nonbasic column reports the bound its reduced cost points to
// (a zero reduced cost reads as the lower bound), in either sense.
TEST_F(BasisStatusTest, FixedColumnFollowsItsReducedCost) {
    for (int sense : {1, -1}) {
        SCOPED_TRACE(sense);
        // Columns: fixed with positive cost, fixed with negative cost, fixed
        // with zero cost, and a free-to-move column; one loose row.
        SmallLp lp{"fixed", sense,
                   {3.0 * sense, -1.0 * sense, 0.0, 1.0 * sense},
                   {2, 1, 4, 0},
                   {2, 1, 4, 5},
                   {{1, 1, 1, 1}},
                   {'<'},
                   {100}};
        KSMmodel *model = load(lp);
        ASSERT_NE(model, nullptr);
        solve(model, 1);
        std::vector<double> rc(4);
        ASSERT_EQ(KSMgetdblattrarray(model, "RC", 0, 4, rc.data()), 0);
        const std::vector<int> v = vbasis(model, 4);
        for (int j = 0; j < 3; j++) {
            ASSERT_NE(v[j], 0) << j;
            EXPECT_EQ(v[j], sense * rc[j] >= 0.0 ? -1 : -2) << j << " rc " << rc[j];
        }
        EXPECT_EQ(v[0], -1);
        EXPECT_EQ(v[1], -2);
        EXPECT_EQ(v[2], -1);
        KSMfreemodel(model);
    }
}

// A basis the user gives after a solve stays validated through the next
// solve; VBasis then reports that solve's statuses, not the start basis.
TEST_F(BasisStatusTest, SolveStatusesComeBeforeAStoredStartBasis) {
    SmallLp lp{"two", 1, {-1, -1}, {0, 0}, {4, 4}, {{1, 2}, {2, 1}}, {'<', '<'}, {6, 6}};
    KSMmodel *model = load(lp);
    ASSERT_NE(model, nullptr);
    solve(model, 1);
    EXPECT_EQ(vbasis(model, 2), (std::vector<int>{0, 0}));
    const int vb[2] = {-1, -2};
    const int cb[2] = {0, 0};
    ASSERT_EQ(KSMsetintattrarray(model, "VBasis", 0, 2, vb), 0);
    ASSERT_EQ(KSMsetintattrarray(model, "CBasis", 0, 2, cb), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    solve(model, 1);
    ASSERT_TRUE(basis_record_usable(model));
    EXPECT_EQ(model->basis->basis_state, BASIS_STATE_VALIDATED);
    EXPECT_EQ(vbasis(model, 2), (std::vector<int>{0, 0}));
    KSMfreemodel(model);
}

TEST_F(BasisStatusTest, StartVectorsByState) {
    SmallLp lp{"starts", 1, {1, 1}, {0, 0}, {1, 1}, {{1, 1}}, {'<'}, {1}};
    KSMmodel *model = load(lp);
    ASSERT_NE(model, nullptr);
    const double *primal = nullptr, *dual = nullptr;
    EXPECT_EQ(basis_record_start_vectors(model, &primal, &dual), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(warm_start_pending(model), 0);
    ASSERT_EQ(basis_record_ensure(model), 0);
    BasisRecord *rec = model->basis;
    ASSERT_NE(rec, nullptr);
    if (rec->start == nullptr)
        rec->start = static_cast<double *>(env_calloc(model->env, 3, sizeof(double)));
    rec->size = 3;
    struct Case {
        int state;
        int code;
        bool primal, dual, pending;
    };
    const Case cases[] = {
        {START_STATE_NONE, KSM_ERROR_DATA_NOT_AVAILABLE, false, false, false},
        {START_STATE_GIVEN, KSM_ERROR_DATA_NOT_AVAILABLE, false, false, true},
        {START_STATE_COMPLETE, 0, true, true, false},
        {START_STATE_PRIMAL, 0, true, false, false},
        {START_STATE_DUAL, 0, false, true, false},
    };
    for (const Case &c : cases) {
        rec->start_state = c.state;
        primal = dual = reinterpret_cast<const double *>(&c);
        EXPECT_EQ(basis_record_start_vectors(model, &primal, &dual), c.code) << c.state;
        EXPECT_EQ(primal, c.primal ? rec->start : nullptr) << c.state;
        EXPECT_EQ(dual, c.dual ? rec->start + 2 : nullptr) << c.state;
        EXPECT_EQ(warm_start_pending(model), c.pending ? 1 : 0) << c.state;
    }
    rec->start_state = START_STATE_COMPLETE;
    rec->size = -3;  // an invalidated record
    EXPECT_EQ(basis_record_start_vectors(model, &primal, &dual), KSM_ERROR_DATA_NOT_AVAILABLE);
    rec->size = 3;
    KSMfreemodel(model);
}

// Computed dual norms: 0 for nonbasic variables; for a basic one the
// squared norm of its row of the factor's inverse, which is row k of the
// user's B^-1 mapped into the workspace's scaling.
TEST_F(BasisStatusTest, ComputedNormsAreRowsOfTheInverse) {
    KSMmodel *model = read_netlib("sc50a");
    if (model == nullptr) GTEST_SKIP() << "Netlib data not found";
    solve(model, 1);
    const SimplexWork *w = model->simplex;
    ASSERT_NE(w, nullptr);
    const int n = w->lp.num_cols, m = w->lp.num_rows;
    std::vector<double> vn(n, -1.0), cn(m, -1.0);
    WorkCounter wc;
    work_counter_init(&wc, 0);
    ASSERT_EQ(simplex_get_norms(model, 0, n, nullptr, vn.data(), 0, 1, &wc), 0);
    ASSERT_EQ(simplex_get_norms(model, 0, m, nullptr, cn.data(), 1, 1, &wc), 0);
    const ModelData *d = model_lp_data(model);
    auto col = [&](int j) { return w->lp.col_scale != nullptr ? w->lp.col_scale[j] : 1.0; };
    auto row = [&](int i) { return w->lp.row_scale != nullptr ? w->lp.row_scale[i] : 1.0; };
    auto sigma = [&](int i) { return d->rows_negated != 0 && w->lp.sense[i] == '>' ? -1.0 : 1.0; };
    auto nu = [&](int j) {
        return d->cols_flipped == 1 && d->lin.inf_flags[j] == INF_FLAG_LOWER ? -1.0 : 1.0;
    };
    std::vector<int> head(m);
    ASSERT_EQ(KSMgetBasisHead(model, head.data()), 0);
    std::vector<int> idx(m);
    std::vector<double> val(m);
    for (int k = 0; k < m; k++) {
        const int v = head[k];
        const double e = v < n ? nu(v) * col(v) : sigma(v - n) / row(v - n);
        KSMsvec y{0, idx.data(), val.data()};
        ASSERT_EQ(KSMBinvi(model, k, &y), 0);
        double s = 0.0;
        for (int t = 0; t < y.count; t++) {
            const int i = y.index[t];
            const double beta = y.value[t] / (e * sigma(i) * row(i));
            s += beta * beta;
        }
        const double got = v < n ? vn[v] : cn[v - n];
        EXPECT_NEAR(got, s, 1e-9 * (1.0 + s)) << "position " << k;
    }
    for (int j = 0; j < n; j++) {
        if (w->basis.status[j] < 0) {
            EXPECT_EQ(vn[j], 0.0) << j;
        }
    }
    for (int i = 0; i < m; i++) {
        if (w->basis.status[n + i] < 0) {
            EXPECT_EQ(cn[i], 0.0) << i;
        }
    }

    // Pricing weights (kind 2) are those of the basis positions.
    if (w->arrays_d.dual_pricing != nullptr && w->arrays_d.dual_pricing->weight != nullptr) {
        std::vector<double> wn(n, -1.0);
        ASSERT_EQ(simplex_get_norms(model, 0, n, nullptr, wn.data(), 0, 2, &wc), 0);
        for (int j = 0; j < n; j++) {
            const int pos = w->basis.status[j];
            EXPECT_EQ(wn[j], pos >= 0 ? w->arrays_d.dual_pricing->weight[pos] : 0.0) << j;
        }
    }
    // Indices are checked.
    EXPECT_EQ(simplex_get_norms(model, n - 1, 2, nullptr, vn.data(), 0, 1, &wc),
              KSM_ERROR_INDEX_OUT_OF_RANGE);

    // The attributes give the norms of the kind HasDualNorm names.
    int has = -1;
    ASSERT_EQ(KSMgetintattr(model, "HasDualNorm", &has), 0);
    EXPECT_EQ(has, simplex_live_norms_kind(w));
    ASSERT_GT(has, 0);  // a dual solve leaves a factor and pricing records
    std::vector<double> an(n), expect(n);
    ASSERT_EQ(KSMgetdblattrarray(model, "VDualNorm", 0, n, an.data()), 0);
    ASSERT_EQ(simplex_get_norms(model, 0, n, nullptr, expect.data(), 0, has, &wc), 0);
    EXPECT_EQ(an, expect);
    KSMfreemodel(model);
}

TEST_F(BasisStatusTest, AllDualNormsOnlyWhenTheyAreWeights) {
    SmallLp lp{"norms", 1, {1, 1}, {0, 0}, {1, 1}, {{1, 1}, {1, -1}}, {'<', '<'}, {1, 0}};
    KSMmodel *model = load(lp);
    ASSERT_NE(model, nullptr);
    std::vector<double> out(4, 7.0);
    // No workspace: HasDualNorm is 0, the call answers 0 and writes nothing.
    EXPECT_EQ(lp_get_dual_norms(2, 2, model, out.data()), 0);
    EXPECT_EQ(out, std::vector<double>(4, 7.0));
    solve(model, 1);
    int has = 0;
    ASSERT_EQ(KSMgetintattr(model, "HasDualNorm", &has), 0);
    EXPECT_EQ(lp_get_dual_norms(2, 2, model, out.data()), 0);
    if (has != 2) {
        EXPECT_EQ(out, std::vector<double>(4, 7.0));
    } else {
        std::vector<double> v(2), c(2);
        ASSERT_EQ(KSMgetdblattrarray(model, "VDualNorm", 0, 2, v.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(model, "CDualNorm", 0, 2, c.data()), 0);
        EXPECT_EQ(out, (std::vector<double>{v[0], v[1], c[0], c[1]}));
    }
    KSMfreemodel(model);
}

}  // namespace
