// Model queries read back exactly what was built, in the user's form, also
// after deletions, and never write outside the caller's buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

// The tests build a small LP, add what they need to it, and compare what the query calls return
// with literal values. Edits reach the queries only through KSMupdatemodel, so it runs between
// building and reading. The row, col and coeff helpers turn the query output into maps or single
// numbers, so a comparison does not depend on entry order. Refused calls are checked by their
// numeric return code and, in most cases, by the text left on the model.
class QueryTest : public ::testing::Test {
public:
    void SetUp() override {
        // An ASSERT inside a helper leaves only that helper. The wrapper stops SetUp as well, so
        // no model is created from an environment that failed to start.
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        // The model starts with no variables, so the three that build_lp adds get the indices 0, 1
        // and 2 that the tests use.
        ASSERT_EQ(KSMnewmodel(env, &model, "q", 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
    }
    // GoogleTest runs this even after a fatal failure in SetUp, when model may still be null. The
    // model goes first because it was created from env.
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    // x0, x1, x2 and
    //   r0:  x0 + 2 x1      <= 4
    //   r1: 3 x0      + x2  >= 1
    //   r2:       x1 -  x2   = 0
    void build_lp() {
        for (int j = 0; j < 3; j++)
            ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 1.0, 0.0, 10.0, 'C', nullptr), 0);
        // The columns are applied before the rows below refer to them by index.
        ASSERT_EQ(KSMupdatemodel(model), 0);
        // Index and value arrays pair up by position: i1 = {0, 2} with v1 = {3, 1} is 3 x0 + x2.
        int i0[2] = {0, 1}, i1[2] = {0, 2}, i2[2] = {1, 2};
        double v0[2] = {1, 2}, v1[2] = {3, 1}, v2[2] = {1, -1};
        ASSERT_EQ(KSMaddconstr(model, 2, i0, v0, '<', 4.0, "r0"), 0);
        ASSERT_EQ(KSMaddconstr(model, 2, i1, v1, '>', 1.0, "r1"), 0);
        ASSERT_EQ(KSMaddconstr(model, 2, i2, v2, '=', 0.0, "r2"), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    // Row i of the matrix as a map from column to value, through KSMgetconstrs.
    std::map<int, double> row(int i) {
        int nz = -1;
        // With null arrays the call reports only the number of entries. That count sizes the
        // buffers for the second call, which fills them.
        EXPECT_EQ(KSMgetconstrs(model, &nz, nullptr, nullptr, nullptr, i, 1), 0);
        // The extra slot keeps data() non-null for a row without entries. If the first call failed
        // and nz is still -1, the sum wraps round to 0 instead of asking for a huge vector.
        std::vector<int> beg(1), ind(size_t(nz) + 1);
        std::vector<double> val(size_t(nz) + 1);
        EXPECT_EQ(KSMgetconstrs(model, &nz, beg.data(), ind.data(), val.data(), i, 1), 0);
        std::map<int, double> out;
        for (int k = 0; k < nz; k++) out[ind[size_t(k)]] = val[size_t(k)];
        return out;
    }

    // Column j as a map from row to value, with the same count-then-fill calls as row but through
    // KSMgetvars.
    std::map<int, double> col(int j) {
        int nz = -1;
        EXPECT_EQ(KSMgetvars(model, &nz, nullptr, nullptr, nullptr, j, 1), 0);
        std::vector<int> beg(1), ind(size_t(nz) + 1);
        std::vector<double> val(size_t(nz) + 1);
        EXPECT_EQ(KSMgetvars(model, &nz, beg.data(), ind.data(), val.data(), j, 1), 0);
        std::map<int, double> out;
        for (int k = 0; k < nz; k++) out[ind[size_t(k)]] = val[size_t(k)];
        return out;
    }

    double coeff(int i, int j) {
        // No test expects -99, so a failed query cannot pass for a coefficient of 0.
        double v = -99;
        EXPECT_EQ(KSMgetcoeff(model, i, j, &v), 0) << KSMgetmerrormsg(model);
        return v;
    }

    // Copying into a std::string makes EXPECT_EQ compare the text and not the pointers.
    std::string message() { return KSMgetmerrormsg(model); }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
};

using Row = std::map<int, double>;

// The same entries are read by row, by column and one at a time. The 3 of r1 must show up in
// row(1) under key 0, in col(0) under key 1 and in coeff(1, 0).
TEST_F(QueryTest, MatrixReadsBackAsBuiltIncludingGreaterRows) {
    build_lp();
    EXPECT_EQ(row(0), (Row{{0, 1.0}, {1, 2.0}}));
    EXPECT_EQ(row(1), (Row{{0, 3.0}, {2, 1.0}}));
    EXPECT_EQ(row(2), (Row{{1, 1.0}, {2, -1.0}}));
    EXPECT_EQ(col(0), (Row{{0, 1.0}, {1, 3.0}}));
    EXPECT_EQ(col(2), (Row{{1, 1.0}, {2, -1.0}}));
    EXPECT_EQ(coeff(1, 0), 3.0);
    EXPECT_EQ(coeff(2, 2), -1.0);
    EXPECT_EQ(coeff(0, 2), 0.0);  // no stored entry

    // A range query: begins are running positions from the range start.
    int nz = 0, beg[3] = {-1, -1, -1}, ind[6];
    double val[6];
    // Rows 1 and 2 hold two entries each, so the count is 4 and the begins are 0 and 2.
    ASSERT_EQ(KSMgetconstrs(model, &nz, beg, ind, val, 1, 2), 0);
    EXPECT_EQ(nz, 4);
    EXPECT_EQ(beg[0], 0);
    EXPECT_EQ(beg[1], 2);
    // The untouched -1 shows that one begin is written per requested row, with no closing end
    // position after them. A caller may therefore size beg by the length of the range.
    EXPECT_EQ(beg[2], -1);
    // The X variant reports through size_t. Three columns with two entries each give 6 entries and
    // the begins 0, 2 and 4.
    size_t xnz = 0, xbeg[3] = {9, 9, 9};
    ASSERT_EQ(KSMXgetvars(model, &xnz, xbeg, ind, val, 0, 3), 0);
    EXPECT_EQ(xnz, 6u);
    EXPECT_EQ(xbeg[0], 0u);
    EXPECT_EQ(xbeg[1], 2u);
    EXPECT_EQ(xbeg[2], 4u);
}

TEST_F(QueryTest, QueriesFollowDeletionsAndIgnorePendingEdits) {
    build_lp();
    // Both deletions name indices of the model as it stands before the update, and a single update
    // applies them together.
    int del_row = 0, del_col = 1;
    ASSERT_EQ(KSMdelconstrs(model, 1, &del_row), 0);
    ASSERT_EQ(KSMdelvars(model, 1, &del_col), 0);
    // Not yet applied: the queries still see the old model data.
    EXPECT_EQ(coeff(0, 1), 2.0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // Rows r1, r2 and columns x0, x2 remain.
    EXPECT_EQ(row(0), (Row{{0, 3.0}, {1, 1.0}}));
    // The old r2 was x1 - x2. Its x1 term went with the column, and x2 has moved from index 2 to
    // index 1.
    EXPECT_EQ(row(1), (Row{{1, -1.0}}));
    EXPECT_EQ(col(1), (Row{{0, 1.0}, {1, -1.0}}));
    double v = 0;
    // Two rows and two columns are left, so 2 is now the first invalid index in either direction.
    EXPECT_EQ(KSMgetcoeff(model, 2, 0, &v), 10006);
    EXPECT_EQ(KSMgetcoeff(model, 0, 2, &v), 10006);

    // A coefficient change after the row copy was built reaches the queries.
    int ci = 1, vi = 0;
    double nv = 5.0;
    // The old r2 had no x0 term, so this change must insert a new entry into the matrix and not
    // just overwrite a stored one.
    ASSERT_EQ(KSMchgcoeffs(model, 1, &ci, &vi, &nv), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(row(1), (Row{{0, 5.0}, {1, -1.0}}));
    EXPECT_EQ(coeff(1, 0), 5.0);
}

TEST_F(QueryTest, ScaledAndFlippedStorageIsUndone) {
    build_lp();
    ModelData *d = model->data;
    // Store column 0 flipped (variable with only an infinite lower bound)
    // and everything scaled, the way the solvers leave it.
    std::vector<double> scales = {2.0, 4.0, 8.0, 0.5, 0.25, 10.0};
    // Both values are put back at the end, so that TearDown frees a model in its normal state.
    int saved_flip = d->cols_flipped;
    uint8_t saved_flag = d->lin.inf_flags[0];
    d->cols_flipped = 1;
    d->lin.inf_flags[0] = INF_FLAG_LOWER;
    // The first three scales belong to the columns and the last three to the rows. The model only
    // borrows the vector's memory, so both pointers have to be cleared before the vector is
    // destroyed.
    d->scaling.col_scale = scales.data();
    d->scaling.row_scale = scales.data() + 3;
    // The entry 3 of r1 in x0 is stored as 3 * 0.25 * 2 * -1 = -1.5, and the query has to turn it
    // back into 3. A column ends at col_beg + col_len, so the loop does not rely on the next
    // column's begin.
    for (int j = 0; j < 3; j++)
        for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j];
             k++) {
            int i = d->matrix.row_ind[k];
            d->matrix.coef[k] *=
                d->scaling.row_scale[i] * d->scaling.col_scale[j] * (j == 0 ? -1.0 : 1.0);
        }
    EXPECT_EQ(coeff(1, 0), 3.0);
    EXPECT_EQ(coeff(0, 1), 2.0);
    EXPECT_EQ(col(0), (Row{{0, 1.0}, {1, 3.0}}));
    EXPECT_EQ(row(2), (Row{{1, 1.0}, {2, -1.0}}));
    // The checks above are EXPECT ones, which do not leave the function, so this clean-up is
    // reached even when one of them fails.
    d->scaling.col_scale = nullptr;
    d->scaling.row_scale = nullptr;
    d->cols_flipped = saved_flip;
    d->lin.inf_flags[0] = saved_flag;
}

TEST_F(QueryTest, RangeAndArgumentErrors) {
    build_lp();
    // The 7 must survive the two refused queries below: an index error leaves the output alone.
    double v = 7.0;
    EXPECT_EQ(KSMgetcoeff(model, 3, 0, &v), 10006);
    EXPECT_EQ(message(), "Row index 3 out of range in coefficient query");
    EXPECT_EQ(KSMgetcoeff(model, 0, -1, &v), 10006);
    EXPECT_EQ(message(), "Column index -1 out of range in coefficient query");
    EXPECT_EQ(v, 7.0);
    // A null output has a different code from a bad index, and a general message without any
    // numbers.
    EXPECT_EQ(KSMgetcoeff(model, 0, 0, nullptr), 10002);
    EXPECT_EQ(message(), "Failed to retrieve coefficient");
    EXPECT_EQ(KSMgetcoeff(nullptr, 0, 0, &v), 10002);

    size_t xnz = 0;
    // The X variants refuse an empty range. The second number in the message is start plus length:
    // start 2 with length 2 gives [2, 4], which is beyond the three variables.
    EXPECT_EQ(KSMXgetvars(model, &xnz, nullptr, nullptr, nullptr, 0, 0), 10006);
    EXPECT_EQ(message(), "Invalid index range for variable query: [0, 0]");
    EXPECT_EQ(KSMXgetvars(model, &xnz, nullptr, nullptr, nullptr, 2, 2), 10006);
    EXPECT_EQ(message(), "Invalid index range for variable query: [2, 4]");
    EXPECT_EQ(KSMXgetconstrs(model, &xnz, nullptr, nullptr, nullptr, -1, 2), 10006);
    EXPECT_EQ(message(), "Invalid index range for constraint query: [-1, 1]");
    EXPECT_EQ(KSMXgetvars(model, nullptr, nullptr, nullptr, nullptr, 0, 1), 10002);
    EXPECT_EQ(message(), "Failed to retrieve variables");
    EXPECT_EQ(KSMXgetconstrs(model, nullptr, nullptr, nullptr, nullptr, 0, 1), 10002);
    EXPECT_EQ(message(), "Failed to retrieve constraints");

    int nz = 5;
    // The int variants, in contrast, accept a length of 0 and set the count to 0. It is preset to
    // 5 to show that it is written.
    EXPECT_EQ(KSMgetvars(model, &nz, nullptr, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(nz, 0);
    nz = 5;
    EXPECT_EQ(KSMgetconstrs(model, &nz, nullptr, nullptr, nullptr, 1, 0), 0);
    EXPECT_EQ(nz, 0);
    EXPECT_EQ(KSMgetconstrs(model, &nz, nullptr, nullptr, nullptr, 1, 5), 10006);
    EXPECT_EQ(KSMgetvars(nullptr, &nz, nullptr, nullptr, nullptr, 0, 1), 10002);
}

TEST_F(QueryTest, QuadraticObjectiveInTheUsersForm) {
    build_lp();
    int qr[2] = {0, 1}, qc[2] = {0, 2};
    double qv[2] = {3.0, -1.5};
    // Minimizing and maximizing must return the same values, so a sign change made for the sense
    // may not show in the result.
    for (int sense : {1, -1}) {
        SCOPED_TRACE(sense);
        ASSERT_EQ(KSMsetobjective(model, sense, 0.0, 0, nullptr, nullptr, 2, qr, qc, qv), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        int n = -1;
        ASSERT_EQ(KSMgetq(model, &n, nullptr, nullptr, nullptr), 0);
        // This has to be an ASSERT: the arrays below hold two terms, and a larger count would
        // overrun them.
        ASSERT_EQ(n, 2);
        int r[2], c[2];
        double v[2];
        ASSERT_EQ(KSMgetq(model, &n, r, c, v), 0);
        std::map<std::pair<int, int>, double> got;
        // A term may come back as (i, j) or (j, i). Ordering the pair gives both the same key.
        for (int k = 0; k < n; k++) got[{std::min(r[k], c[k]), std::max(r[k], c[k])}] = v[k];
        EXPECT_EQ(got[std::make_pair(0, 0)], 3.0);
        EXPECT_EQ(got[std::make_pair(1, 2)], -1.5);
    }
    EXPECT_EQ(KSMgetq(model, nullptr, nullptr, nullptr, nullptr), 10002);
    EXPECT_EQ(message(), "Failed to retrieve Q matrix");
}

TEST_F(QueryTest, SosMembersAndPartialOutputs) {
    build_lp();
    // The begins 0 and 2 split the five members: the first set has type 1 and variables 0 and 1,
    // the second has type 2 and variables 0, 1 and 2.
    int types[2] = {1, 2}, beg[2] = {0, 2}, ind[5] = {0, 1, 0, 1, 2};
    double wt[5] = {1, 2, 1, 2, 3};
    ASSERT_EQ(KSMaddsos(model, 2, 5, types, beg, ind, wt), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);

    int count = -1, t[2] = {-1, -1}, b[2] = {-1, -1};
    // Without ind and weight only the count is written.
    ASSERT_EQ(KSMgetsos(model, &count, t, b, nullptr, nullptr, 0, 2), 0);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(t[0], -1);
    EXPECT_EQ(b[0], -1);

    int gi[3];
    double gw[3];
    ASSERT_EQ(KSMgetsos(model, &count, t, b, gi, gw, 1, 1), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(t[0], 2);
    // Begins count from the start of the requested range, so this is 0 although the set began at
    // position 2 when it was added.
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(std::vector<int>(gi, gi + 3), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(std::vector<double>(gw, gw + 3), (std::vector<double>{1, 2, 3}));

    // SOS 1 exists, but a length of 2 reaches to 3 and there are only two sets. The range is
    // refused as a whole.
    EXPECT_EQ(KSMgetsos(model, &count, t, b, gi, gw, 1, 2), 10006);
    EXPECT_EQ(message(), "Invalid index range for SOS query: [1, 3]");
    EXPECT_EQ(KSMgetsos(model, nullptr, t, b, gi, gw, 0, 1), 10002);
    EXPECT_EQ(message(), "Failed to retrieve SOS constraints");

    // After deleting the first SOS the second is SOS 0.
    int del = 0;
    ASSERT_EQ(KSMdelsos(model, 1, &del), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMgetsos(model, &count, t, b, gi, gw, 0, 1), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(t[0], 2);
}

TEST_F(QueryTest, QuadraticConstraintParts) {
    build_lp();
    int li[2] = {0, 2}, qr[1] = {1}, qc[1] = {1};
    double lv[2] = {1.0, -2.0}, qv[1] = {4.0};
    // The constraint is x0 - 2 x2 + 4 x1 * x1 <= 3, with two linear terms and one quadratic term.
    ASSERT_EQ(KSMaddqconstr(model, 2, li, lv, 1, qr, qc, qv, '<', 3.0, "q0"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);

    int nl = -1, nq = -1;
    ASSERT_EQ(KSMgetqconstr(model, 0, &nl, nullptr, nullptr, &nq, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(nl, 2);
    EXPECT_EQ(nq, 1);
    int gli[2], gqr[1], gqc[1];
    double glv[2], gqv[1];
    ASSERT_EQ(KSMgetqconstr(model, 0, &nl, gli, glv, &nq, gqr, gqc, gqv), 0);
    EXPECT_EQ(std::vector<int>(gli, gli + 2), (std::vector<int>{0, 2}));
    EXPECT_EQ(std::vector<double>(glv, glv + 2), (std::vector<double>{1.0, -2.0}));
    EXPECT_EQ(gqr[0], 1);
    EXPECT_EQ(gqc[0], 1);
    EXPECT_EQ(gqv[0], 4.0);

    EXPECT_EQ(KSMgetqconstr(model, 1, &nl, gli, glv, &nq, gqr, gqc, gqv), 10006);
    EXPECT_EQ(message(), "Invalid index (1) for quadratic constraint query");
    // A missing quadratic count fails the call even though the linear count has somewhere to go.
    EXPECT_EQ(KSMgetqconstr(model, 0, &nl, gli, glv, nullptr, gqr, gqc, gqv), 10002);
    EXPECT_EQ(message(), "Failed to retrieve constraints");
}

TEST_F(QueryTest, PiecewiseLinearObjectiveWithoutPoints) {
    build_lp();
    int npts = -1;
    // A variable without a piecewise-linear objective is no error: the call succeeds and reports 0
    // points.
    ASSERT_EQ(KSMgetpwlobj(model, 2, &npts, nullptr, nullptr), 0);
    EXPECT_EQ(npts, 0);
    EXPECT_EQ(KSMgetpwlobj(model, 3, &npts, nullptr, nullptr), 10006);
    EXPECT_EQ(message(), "Invalid variable index for getpwobj query");
    EXPECT_EQ(KSMgetpwlobj(model, 0, nullptr, nullptr, nullptr), 10002);
}

TEST_F(QueryTest, GeneralConstraintsByType) {
    build_lp();
    int ops[2] = {1, 2};
    // General constraints are numbered in the order they are added, whatever their type: MAX is 0,
    // ABS 1, PWL 2 and EXPA 3. This one says x0 = max(x1, x2, 1.5).
    ASSERT_EQ(KSMaddgenconstrMax(model, "m", 0, 2, ops, 1.5), 0);
    ASSERT_EQ(KSMaddgenconstrAbs(model, "a", 1, 2), 0);
    double xp[3] = {0, 1, 2}, yp[3] = {0, 2, 3};
    ASSERT_EQ(KSMaddgenconstrPWL(model, "p", 0, 1, 3, xp, yp), 0);
    ASSERT_EQ(KSMaddgenconstrExpA(model, "e", 1, 2, 2.5, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);

    int res = -1, n = -1, vars[2] = {-1, -1};
    double c = 0;
    ASSERT_EQ(KSMgetgenconstrMax(model, 0, &res, &n, vars, &c), 0);
    EXPECT_EQ(res, 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(vars[0], 1);
    EXPECT_EQ(vars[1], 2);
    EXPECT_EQ(c, 1.5);
    // Every output is optional.
    n = -1;
    ASSERT_EQ(KSMgetgenconstrMax(model, 0, nullptr, &n, nullptr, nullptr), 0);
    EXPECT_EQ(n, 2);

    int arg = -1;
    ASSERT_EQ(KSMgetgenconstrAbs(model, 1, &res, &arg), 0);
    EXPECT_EQ(res, 1);
    EXPECT_EQ(arg, 2);

    int xv = -1, yv = -1, np = -1;
    double gx[3], gy[3];
    ASSERT_EQ(KSMgetgenconstrPWL(model, 2, &xv, &yv, &np, gx, gy), 0);
    EXPECT_EQ(np, 3);
    EXPECT_EQ(std::vector<double>(gy, gy + 3), (std::vector<double>{0, 2, 3}));

    double a = 0;
    ASSERT_EQ(KSMgetgenconstrExpA(model, 3, &xv, &yv, &a), 0);
    EXPECT_EQ(xv, 1);
    EXPECT_EQ(yv, 2);
    EXPECT_EQ(a, 2.5);

    // The type message stays; the general message is not written over it.
    EXPECT_EQ(KSMgetgenconstrAbs(model, 0, &res, &arg), 10003);
    EXPECT_EQ(message(), "General constraint has type 0, but called get method for type 2");
    // Constraint 3 was added with a base of 2.5, as EXPA. The getter for EXP treats that as a
    // different type and refuses it.
    EXPECT_EQ(KSMgetgenconstrExp(model, 3, &xv, &yv), 10003);
    EXPECT_EQ(KSMgetgenconstrMax(model, 4, &res, &n, vars, &c), 10006);
    EXPECT_EQ(message(), "Invalid index range for general constraint query: 4");

    // After deleting the first one, the others move down.
    int del = 0;
    ASSERT_EQ(KSMdelgenconstrs(model, 1, &del), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // The ABS constraint was number 1 and is number 0 now, with its argument x2 unchanged.
    ASSERT_EQ(KSMgetgenconstrAbs(model, 0, &res, &arg), 0);
    EXPECT_EQ(arg, 2);
}

}  // namespace
