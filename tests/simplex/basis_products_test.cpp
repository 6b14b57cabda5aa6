// Entering column, basis products, accuracy check, simplex limits and the
// model-level helpers of a simplex workspace.
#include "simplex/basis_products.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "held_clock.h"
#include "simplex/lu_update_fixture.h"
#include "simplex/refactor_control.h"

namespace {

// Expands either storage form of the vector into m values. A negative count marks it as dense,
// with val read by position; otherwise val[k] belongs to position idx[k] and the positions not
// listed stay 0.
template <typename Real>
std::vector<Real> dense_of(const SparseVectorT<Real> *v, int32_t m) {
    std::vector<Real> x(static_cast<size_t>(m), Real(0));
    if (v->count < 0) {
        for (int32_t i = 0; i < m; i++) x[size_t(i)] = v->val[i];
    } else {
        for (int32_t k = 0; k < v->count; k++) x[size_t(v->idx[k])] = v->val[k];
    }
    return x;
}

// A bench over a random 8 x 12 matrix with a basis of four structurals and
// four slacks.
class BasisProducts : public ::testing::Test {
protected:
    FactorBench<double> b;
    std::vector<int32_t> basis;
    static constexpr int32_t m = 8;
    static constexpr int32_t n = 12;

    // Starts from the all-slack basis and swaps in structurals one at a time, keeping a trial only
    // if it installs. Variables 0 to n-1 are structurals and n+i is the slack of row i.
    void SetUp() override {
        b.open(test_random_matrix(m, n, 3, 31), 100);
        std::mt19937 rng(31);
        for (int32_t i = 0; i < m; i++) basis.push_back(n + i);
        ASSERT_TRUE(b.install(basis));
        // Column j aims at position 3j mod 8, so columns 0, 1, 2, 3 try positions 0, 3, 6, 1. As 3
        // and 8 share no factor, the first eight columns each get a position of their own.
        for (int32_t j = 0, placed = 0; j < n && placed < 4; j++) {
            std::vector<int32_t> trial = basis;
            trial[size_t((j * 3) % m)] = j;
            if (!b.install(trial)) continue;
            basis = trial;
            placed++;
        }
        // The last trial may have been a rejected one, so the accepted basis is installed again
        // before a test uses the factor.
        ASSERT_TRUE(b.install(basis));
    }
    void TearDown() override { b.close(); }

    // The spike the entering-column FTRAN must keep for column j.
    std::vector<double> spike_values() {
        std::vector<double> v(static_cast<size_t>(m), 0.0);
        SpikeListT<double> *sp = b.f()->spike;
        // Here val is addressed by position, not by k as in the packed form that dense_of reads;
        // idx just lists which positions are filled.
        for (int32_t k = 0; k < sp->count; k++) v[size_t(sp->idx[k])] = sp->val[sp->idx[k]];
        return v;
    }
};

// Direction 1 negates the FTRAN result but not the spike, so one expected spike, computed without
// regard to dir, serves both directions.
TEST_F(BasisProducts, EnteringColumnKeepsTheUnnegatedSpike) {
    // A nonbasic structural and a nonbasic slack, each in both directions.
    int32_t structural = -1, slack = -1;
    for (int32_t j = 0; j < n + m; j++) {
        // A status of 0 or more is the variable's position in the basis, so a negative one means
        // nonbasic.
        if (b.sw->basis.status[j] >= 0) continue;
        if (j < n && structural < 0) structural = j;
        if (j >= n && slack < 0) slack = j;
    }
    ASSERT_GE(structural, 0);
    ASSERT_GE(slack, 0);
    for (int32_t j : {structural, slack}) {
        for (int dir : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "variable " << j << " direction " << dir);
            // The call takes no column argument: the variable to solve for is read from enter_var,
            // which has to be set first.
            b.sw->basis.enter_var = j;
            factor_ftran_column<double>(b.sw, dir, &b.wc);
            EXPECT_EQ(b.sw->basis.enter_dir, dir);
            std::vector<double> col = b.column(j);
            std::vector<double> alpha = b.ref_ftran(col);
            std::vector<double> x = dense_of(b.sw->arrays_d.ftran_col, m);
            std::vector<double> spike = spike_values();
            std::vector<double> expect_spike = b.ref_ftran(col, true);
            for (int32_t p = 0; p < m; p++) {
                EXPECT_NEAR(x[size_t(p)], dir == 1 ? -alpha[size_t(p)] : alpha[size_t(p)], 1e-12);
                EXPECT_NEAR(spike[size_t(p)], expect_spike[size_t(p)], 1e-12);
            }
        }
    }
    // Sign 2 keeps the direction set before.
    b.sw->basis.enter_var = slack;
    factor_ftran_column<double>(b.sw, 1, &b.wc);
    // With direction 1 already stored, the result must come out negated again, which shows that
    // sign 2 reads the stored direction and does not fall back to 0.
    factor_ftran_column<double>(b.sw, 2, &b.wc);
    EXPECT_EQ(b.sw->basis.enter_dir, 1);
    std::vector<double> x = dense_of(b.sw->arrays_d.ftran_col, m);
    std::vector<double> alpha = b.ref_ftran(b.column(slack));
    for (int32_t p = 0; p < m; p++) EXPECT_NEAR(x[size_t(p)], -alpha[size_t(p)], 1e-12);
}

// Checks y += B x, with x indexed by basis position and y by row. The expected sum is built column
// by column, with head[p] naming the variable at position p.
TEST_F(BasisProducts, MultiplyAddsTheBasisTimesAVector) {
    std::vector<double> x(static_cast<size_t>(m)), y(static_cast<size_t>(m)), expect(static_cast<size_t>(m));
    for (int32_t i = 0; i < m; i++) {
        // Positions 0, 2, 3 and 6 of x become 0 (position 2 through 0.5 * 2 - 1), the others -0.5,
        // 1, 1.5 and 2.5, so zero and nonzero multipliers of both signs occur. y starts at nonzero
        // values so that overwriting it instead of adding would show.
        x[size_t(i)] = i % 3 == 0 ? 0.0 : 0.5 * i - 1.0;
        y[size_t(i)] = expect[size_t(i)] = 1.0 + i;
    }
    for (int32_t p = 0; p < m; p++) {
        std::vector<double> c = b.column(b.f()->head[p]);
        for (int32_t i = 0; i < m; i++) expect[size_t(i)] += c[size_t(i)] * x[size_t(p)];
    }
    // The return value is the factor's own head array, compared as a pointer.
    EXPECT_EQ(basis_multiply<double>(b.sw, x.data(), y.data()), b.f()->head);
    for (int32_t i = 0; i < m; i++) EXPECT_DOUBLE_EQ(y[size_t(i)], expect[size_t(i)]);
    // Without a factor there is no header and nothing is added.
    BasisFactorT<double> *keep = b.sw->arrays_d.lu;
    b.sw->arrays_d.lu = nullptr;
    EXPECT_EQ(basis_multiply<double>(b.sw, x.data(), y.data()), nullptr);
    // The factor goes back before TearDown closes the bench. The comparison below uses the same
    // expected values as before, so a second addition would fail it.
    b.sw->arrays_d.lu = keep;
    for (int32_t i = 0; i < m; i++) EXPECT_DOUBLE_EQ(y[size_t(i)], expect[size_t(i)]);
}

TEST_F(BasisProducts, AccuracyCheckOfAnExactFactor) {
    int32_t interval = 0;
    // Not basic, or no variable: nothing but the default interval.
    int32_t nonbasic = 0;
    while (b.sw->basis.status[nonbasic] >= 0) nonbasic++;
    // The interval is reset to 0 for each call, so the 50 must have been written by that call.
    for (int32_t j : {-1, nonbasic}) {
        interval = 0;
        factor_check_accuracy<double>(b.sw, j, &interval, &b.wc);
        EXPECT_EQ(interval, 50);
    }
    for (int32_t p = 0; p < m; p++) {
        interval = 0;
        factor_check_accuracy<double>(b.sw, b.f()->head[p], &interval, &b.wc);
        EXPECT_EQ(interval, 50) << "position " << p;
    }
    // An accurate factor leaves the workspace untouched: no request, no trouble flag, and status
    // still 1.
    EXPECT_EQ(b.sw->factor.refactor_request, 0);
    EXPECT_EQ(b.sw->factor.numeric_trouble, 0);
    EXPECT_EQ(b.sw->status, 1);
}

// The slack basis: FTRAN of a slack column is 1 / pivot at its position, so
// a pivot of 1 / (1 - c) gives a deviation of c.
class AccuracyCheck : public ::testing::Test {
protected:
    FactorBench<double> b;
    void SetUp() override {
        b.open(test_random_matrix(6, 6, 2, 41), 100);
        std::vector<int32_t> slacks;
        for (int32_t i = 0; i < 6; i++) slacks.push_back(6 + i);
        ASSERT_TRUE(b.install(slacks));
    }
    void TearDown() override { b.close(); }
    int32_t check_with_deviation(double c) {
        const int32_t slack = 6 + 2;
        // The pivot is looked up through the slack's basis position and overwritten rather than
        // scaled, so calls in a row do not build on each other. For c = 1e-3 the pivot is about
        // 1.001, FTRAN gives 0.999 and the check sees a deviation of 1e-3.
        b.f()->pivot[b.sw->basis.status[slack]] = 1.0 / (1.0 - c);
        int32_t interval = 0;
        factor_check_accuracy<double>(b.sw, slack, &interval, &b.wc);
        return interval;
    }
};

// The larger the deviation, the shorter the interval until the next check, from 50 down to 5. The
// cases lie inside the bands, so they do not fix the exact edges, just that one falls between 2e-6
// and 5e-7, for example. Deviations of this size do not request a refactorization.
TEST_F(AccuracyCheck, IntervalFollowsTheDeviation) {
    struct Case {
        double deviation;
        int32_t interval;
    } cases[] = {{2e-6, 5}, {5e-7, 10}, {5e-8, 20}, {5e-9, 50}, {0.0, 50}};
    for (const Case &c : cases) {
        EXPECT_EQ(check_with_deviation(c.deviation), c.interval) << c.deviation;
        EXPECT_EQ(b.sw->factor.refactor_request, 0);
    }
}

TEST_F(AccuracyCheck, BadPivotRequestsRefactorization) {
    // The update limit is held twice, in the workspace and in the factor. Both start at 100 so
    // that the drop to 50 can be seen in each.
    b.sw->factor.lu_update_limit = b.f()->update_limit = 100;
    // The interval stays at the default 50 here: a deviation this large is answered by a
    // refactorization request, not by checking more often. Status remains 1, so the solve can go
    // on with the tighter tolerance.
    EXPECT_EQ(check_with_deviation(1e-3), 50);
    EXPECT_EQ(b.sw->factor.refactor_request, REFACTOR_NUMERIC);
    EXPECT_EQ(b.sw->factor.numeric_trouble, 1);
    EXPECT_EQ(b.sw->factor.markowitz_tol, 0.5);
    EXPECT_EQ(b.sw->factor.lu_update_limit, 50);
    EXPECT_EQ(b.f()->update_limit, 50);
    EXPECT_EQ(b.sw->status, 1);
}

TEST_F(AccuracyCheck, BadFreshFactorAtStrictToleranceIsNumericFailure) {
    // 0.5 is the tolerance that the previous case ends with. Starting from it, with endfac at 0,
    // the same deviation of 1e-3 sets status 12 and raises neither the request nor the trouble
    // flag.
    b.sw->factor.markowitz_tol = 0.5;
    b.sw->factor.endfac = 0;
    check_with_deviation(1e-3);
    EXPECT_EQ(b.sw->status, 12);
    EXPECT_EQ(b.sw->factor.refactor_request, 0);
    EXPECT_EQ(b.sw->factor.numeric_trouble, 0);
}

TEST_F(AccuracyCheck, ResultThatLostThePositionIsFlagged) {
    // A pivot so large that the value at the position drops out of the
    // result: the deviation there is 1, not 0.
    const int32_t slack = 6 + 2;
    // FTRAN would give 1e-20 here, too small to be kept. A check that looked just at stored
    // entries would find nothing to compare, so a missing entry has to count as the value 0
    // against the expected 1.
    b.f()->pivot[b.sw->basis.status[slack]] = 1e20;
    int32_t interval = 0;
    factor_check_accuracy<double>(b.sw, slack, &interval, &b.wc);
    EXPECT_EQ(b.sw->factor.refactor_request, REFACTOR_NUMERIC);
    EXPECT_EQ(b.sw->factor.numeric_trouble, 1);
}

// Runs the long double instantiation on a bench of its own, next to the fixture's double one.
// Variable 7 is the slack of row 1.
TEST_F(AccuracyCheck, ExtendedBuild) {
    FactorBench<long double> e;
    e.open(test_random_matrix(6, 6, 2, 42), 100);
    std::vector<int32_t> slacks;
    for (int32_t i = 0; i < 6; i++) slacks.push_back(6 + i);
    ASSERT_TRUE(e.install(slacks));
    int32_t interval = 0;
    factor_check_accuracy<long double>(e.sw, 7, &interval, &e.wc);
    EXPECT_EQ(interval, 50);
    // A pivot of 2 makes the FTRAN value 0.5, a deviation of 0.5 and far beyond what a shorter
    // interval would answer.
    e.f()->pivot[e.sw->basis.status[7]] = 2.0L;
    factor_check_accuracy<long double>(e.sw, 7, &interval, &e.wc);
    EXPECT_EQ(e.sw->factor.refactor_request, REFACTOR_NUMERIC);
    // TearDown closes the fixture's bench b, so this local one is closed here.
    e.close();
}

// ---------------------------------------------------------------------------
// Limits.

class SimplexLimits : public ::testing::Test {
protected:
    FactorBench<double> b;
    void SetUp() override { b.open(test_random_matrix(3, 3, 1, 51), 10); }
    void TearDown() override { b.close(); }
    // Parameters are set on the environment obtained from the model, which is the one the limit
    // check must read.
    void set(const char *name, double value) {
        ASSERT_EQ(KSMsetdblparam(KSMgetenv(b.model), name, value), 0) << name;
    }
    // Status starts at -1, so a result of 0 proves that the check wrote it. In these tests 0 means
    // no limit was hit, 7 the iteration limit and 9 a soft limit.
    int limit(WorkCounter *wc) {
        int status = -1;
        simplex_check_limits(b.sw, wc, &status);
        return status;
    }
};

// Prior and current iterations are added: 4 + 5 = 9 stays below the limit of 10, while 4 + 6 = 10
// reaches it, so equality is enough. The soft limit of 0 set in between would also be hit, yet 7
// is reported.
TEST_F(SimplexLimits, IterationLimitComesFirst) {
    b.sw->run.iteration_limit = 10;
    b.sw->stats.prior_iterations = 4;
    b.sw->stats.iterations = 5;
    EXPECT_EQ(limit(&b.wc), 0);
    b.sw->stats.iterations = 6;
    set("KEST_PAR_VTIMESOFTLIMIT", 0.0);
    EXPECT_EQ(limit(&b.wc), 7);
    // The iteration limit works without a counter.
    EXPECT_EQ(limit(nullptr), 7);
    b.sw->stats.iterations = 5;
    EXPECT_EQ(limit(nullptr), 0);  // soft limits need a counter
}

TEST_F(SimplexLimits, SoftLimitsAfterTheMinimumIterations) {
    set("KEST_PAR_VTIMESOFTLIMIT", 100.0);
    // Work equal to the limit counts as reached; 99 against 100 further down does not.
    b.wc.work = 100.0;
    // The minimum defaults to 5 iterations when the parameter is negative.
    b.sw->stats.iterations = 4;
    EXPECT_EQ(limit(&b.wc), 0);
    b.sw->stats.iterations = 5;
    EXPECT_EQ(limit(&b.wc), 9);
    b.wc.work = 99.0;
    EXPECT_EQ(limit(&b.wc), 0);
    set("KEST_PAR_SOFTLIMITMINITER", 10.0);
    b.wc.work = 100.0;
    // Five iterations were enough under the default minimum, but not once it is raised to 10, even
    // though the work limit is reached again.
    EXPECT_EQ(limit(&b.wc), 0);
}

TEST_F(SimplexLimits, TimeSoftLimitNeedsAClockStart) {
    HeldClock clock;
    // Well above the default minimum of 5, so the clock alone decides the outcome.
    b.sw->stats.iterations = 50;
    set("KEST_PAR_TIMESOFTLIMIT", 1.0);
    b.wc.start_time = -1.0;  // a counter without clock: elapsed time 0
    EXPECT_EQ(limit(&b.wc), 0);
    // Elapsed time is now 100 against a limit of 1.
    b.wc.start_time = clock.now - 100.0;
    EXPECT_EQ(limit(&b.wc), 9);
}

// ---------------------------------------------------------------------------
// Model-level helpers.

TEST(ModelLpHelpers, DataToLoadAndMemoryEstimate) {
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    // Column storage: column 0 holds 1 in row 0 and 2 in row 1, column 1 holds 3 in row 1.
    int beg[2] = {0, 2};
    int len[2] = {2, 1};
    int ind[3] = {0, 1, 1};
    double val[3] = {1.0, 2.0, 3.0};
    char sense[2] = {'<', '<'};
    double rhs[2] = {1.0, 1.0};
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMloadmodel(env, &model, "lp", 2, 2, 1, 0.0, nullptr, sense, rhs, beg, len, ind, val,
                           nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    ModelData *own = model->data;
    ModelData fake1{}, fake2{};
    // The lookup prefers workspace_data, then dual_data, then the model's own data. The pointers
    // are set in rising order of preference, so each step must change the answer.
    EXPECT_EQ(model_lp_data(model), own);
    model->dual_data = &fake1;
    EXPECT_EQ(model_lp_data(model), &fake1);
    model->workspace_data = &fake2;
    EXPECT_EQ(model_lp_data(model), &fake2);
    // The fakes live on the stack and do not belong to the model. Both pointers must be cleared
    // before the estimate and KSMfreemodel can follow them.
    model->dual_data = model->workspace_data = nullptr;

    double bytes = -1, base = -1;
    lp_memory_estimate(model, &bytes, &base);
    // m = n = 2 and 3 entries without a workspace: the vector part, 10 %
    // of the factor scratch and 1.2 times the fact-space estimate.
    EXPECT_EQ(base, 8.0 * 4);
    // The terms add up to 1444.8 bytes.
    EXPECT_DOUBLE_EQ(bytes, 352.0 + 1022.0 + 9.6 + 1.2 * 51.0);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

TEST(ModelLpHelpers, CopyMatrixValuesBetweenSignAndScalingStates) {
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    int beg[2] = {0, 2};
    int len[2] = {2, 1};
    int ind[3] = {0, 1, 1};
    double val[3] = {1.0, 2.0, 3.0};
    char sense[2] = {'<', '<'};
    double rhs[2] = {1.0, 1.0};
    KSMmodel *src = nullptr, *dst = nullptr;
    // Both models load the same arrays, so entry k means the same row and column in each and the
    // coefficients can be compared by index.
    for (KSMmodel **mp : {&src, &dst})
        ASSERT_EQ(KSMloadmodel(env, mp, "lp", 2, 2, 1, 0.0, nullptr, sense, rhs, beg, len, ind, val,
                               nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
    ModelData *d = dst->data;
    ModelData *s = src->data;
    ASSERT_NE(s->lin.inf_flags, nullptr);
    // Fills the destination with 99, a value that no expected result has, so an entry left
    // uncopied shows up.
    auto reset = [&]() {
        for (int k = 0; k < 3; k++) d->matrix.coef[k] = 99.0;
    };

    // Same states: a plain copy.
    reset();
    model_copy_matrix_values(dst, src);
    for (int k = 0; k < 3; k++) EXPECT_EQ(d->matrix.coef[k], val[k]);

    // The source holds column 0 negated: the destination gets it back.
    s->cols_flipped = 1;
    const uint8_t keep_flag = s->lin.inf_flags[0];
    // The flag marks column 0 as the negated one. Column 1 is not flagged, so its 3 must arrive
    // with its sign unchanged although cols_flipped is set.
    s->lin.inf_flags[0] = INF_FLAG_LOWER;
    s->matrix.coef[0] = -1.0;
    s->matrix.coef[1] = -2.0;
    reset();
    model_copy_matrix_values(dst, src);
    EXPECT_EQ(d->matrix.coef[0], 1.0);
    EXPECT_EQ(d->matrix.coef[1], 2.0);
    EXPECT_EQ(d->matrix.coef[2], 3.0);
    // The source returns to its plain state, so that the next part tests scaling alone.
    s->cols_flipped = 0;
    s->lin.inf_flags[0] = keep_flag;
    s->matrix.coef[0] = 1.0;
    s->matrix.coef[1] = 2.0;

    // The destination is scaled (columns 2 and 4, rows 0.5 and 10).
    double *scale = static_cast<double *>(env_malloc(dst->env, 4 * sizeof(double)));
    ASSERT_NE(scale, nullptr);
    scale[0] = 2.0;
    scale[1] = 4.0;
    scale[2] = 0.5;
    scale[3] = 10.0;
    // One block serves both arrays: two column factors, then two row factors. row_scale points
    // into its middle, so the block can be released through col_scale but not through row_scale.
    d->scaling.col_scale = scale;
    d->scaling.row_scale = scale + 2;
    reset();
    model_copy_matrix_values(dst, src);
    // Each stored value is the coefficient times its row and column factors, giving 1, 40 and 120.
    // The factors of entry 0 cancel (0.5 * 2), so entries 1 and 2 are the ones that reveal missing
    // scaling.
    EXPECT_DOUBLE_EQ(d->matrix.coef[0], 1.0 * 0.5 * 2.0);
    EXPECT_DOUBLE_EQ(d->matrix.coef[1], 2.0 * 10.0 * 2.0);
    EXPECT_DOUBLE_EQ(d->matrix.coef[2], 3.0 * 10.0 * 4.0);
    // And back: the scaled copy is the source of an unscaled one.
    for (int k = 0; k < 3; k++) s->matrix.coef[k] = 7.0;
    // Uses the scaled values left in dst by the copy above. The factors are divided out again: 40
    // / (10 * 2) = 2 and 120 / (10 * 4) = 3.
    model_copy_matrix_values(src, dst);
    for (int k = 0; k < 3; k++) EXPECT_DOUBLE_EQ(s->matrix.coef[k], val[k]);

    KSMfreemodel(src);
    KSMfreemodel(dst);
    KSMfreeenv(env);
}

}  // namespace
