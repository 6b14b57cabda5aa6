// Scaling of the LP data in place: the sparse transposes, the scaling
// methods, the objective and right-hand-side factors, the column negation,
// exact round trips through the saved factors and the solution conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/model.h"
#include "model/model_scaling.h"
#include "model/solution.h"
#include "optimize/dense_lp_fixture.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/sparse_transpose.h"
#include "runtime/work.h"
#include "simplex/simplex_work.h"

namespace {

// ---- Sparse transposes ----

// A 3 x 4 column-wise matrix; column 2 is empty.
struct SmallCsc {
    // Column j occupies ind and val from beg[j] for len[j] entries, so the rows are {0:1, 3:4},
    // {1:3, 3:5} and {0:2, 3:6}. The columns are packed, hence beg[j + 1] is also the end of
    // column j. That is what lets the tests leave the lengths out and expect the same result.
    std::vector<int64_t> beg{0, 2, 3, 3, 6};
    std::vector<int32_t> len{2, 1, 0, 3};
    std::vector<int32_t> ind{0, 2, 1, 0, 1, 2};
    std::vector<double> val{1, 2, 3, 4, 5, 6};
};

// Each case lists the full expected row-wise form. With m = 2 the entries 2 and 6 of row 2
// disappear and the other rows are unaffected. With base = 10 both the starts and the write
// positions move up by ten, which is why the output arrays hold 16 places: 10 plus the 6 entries.
TEST(SparseTransposeTest, RowsKeepColumnOrderAndTheRowFilterDropsRowsBeyondM) {
    SmallCsc a;
    struct Case {
        int32_t m;
        int64_t base;
        std::vector<int64_t> starts;
        std::vector<int32_t> cols;
        std::vector<double> vals;
    };
    const Case cases[] = {
        {3, 0, {0, 2, 4, 6}, {0, 3, 1, 3, 0, 3}, {1, 4, 3, 5, 2, 6}},
        {2, 0, {0, 2, 4}, {0, 3, 1, 3}, {1, 4, 3, 5}},
        {3, 10, {10, 12, 14, 16}, {0, 3, 1, 3, 0, 3}, {1, 4, 3, 5, 2, 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.m * 100 + c.base);
        // The sentinel -1 makes a start that is not written show up in the comparison. There are m
        // + 1 starts, the last being one past the final row.
        std::vector<int64_t> starts(c.m + 1, -1);
        std::vector<int32_t> count(c.m), cols(16, -1);
        std::vector<double> vals(16, 0.0);
        WorkCounter counter{};
        work_counter_init(&counter, 0);
        // Column ends come from the lengths, or from the next start.
        for (bool with_len : {true, false}) {
            // Both rounds write into the same output arrays, so the second also shows that the old
            // contents of starts and count do not leak into the result.
            sparse_transpose(c.m, 4, a.beg.data(), with_len ? a.len.data() : nullptr,
                             a.ind.data(), a.val.data(), starts.data(), count.data(),
                             cols.data(), vals.data(), c.base, &counter);
            EXPECT_EQ(starts, c.starts);
            for (size_t k = 0; k < c.cols.size(); k++) {
                EXPECT_EQ(cols[c.base + k], c.cols[k]);
                EXPECT_EQ(vals[c.base + k], c.vals[k]);
            }
            // The separate row counts must agree with the differences of neighbouring starts,
            // whatever the base is.
            for (int32_t i = 0; i < c.m; i++) EXPECT_EQ(count[i], c.starts[i + 1] - c.starts[i]);
        }
        EXPECT_GT(counter.work, 0.0);
    }
}

// Optional arguments and degenerate sizes. A null value output asks for the column indices alone,
// although input values are passed, and a null work counter is accepted in each of these calls.
TEST(SparseTransposeTest, PatternOnlyAndEmptyMatrices) {
    SmallCsc a;
    std::vector<int64_t> starts(4);
    std::vector<int32_t> count(3), cols(6);
    sparse_transpose(3, 4, a.beg.data(), a.len.data(), a.ind.data(), a.val.data(), starts.data(),
                     count.data(), cols.data(), nullptr, 0, nullptr);
    EXPECT_EQ(cols, (std::vector<int32_t>{0, 3, 1, 3, 0, 3}));

    // No entries at all: every start is zero.
    std::vector<int64_t> beg(4, 0);
    std::vector<int32_t> len(3, 0), ind(1), out(1);
    std::vector<double> val(1), outv(1);
    // Prefilled with -1 so that the zeros expected below have to be written by the call, even
    // though there is no entry to place. Five starts belong to four rows.
    std::vector<int64_t> empty_starts(5, -1);
    std::vector<int32_t> empty_count(4, -1);
    sparse_transpose(4, 3, beg.data(), len.data(), ind.data(), val.data(), empty_starts.data(),
                     empty_count.data(), out.data(), outv.data(), 0, nullptr);
    EXPECT_EQ(empty_starts, std::vector<int64_t>(5, 0));
    EXPECT_EQ(empty_count, std::vector<int32_t>(4, 0));

    std::vector<int32_t> beg32(3, 0), starts32(3, -1), count32(2, -1);
    // The argument order differs from sparse_transpose: here the row counts come after the column
    // and value outputs, not right after the starts. Swapping them compiles, since both are
    // int32_t pointers.
    sparse_transpose_i32(2, 2, beg32.data(), nullptr, ind.data(), val.data(), starts32.data(),
                         out.data(), outv.data(), count32.data(), nullptr);
    EXPECT_EQ(starts32, std::vector<int32_t>(3, 0));
    std::vector<int32_t> csr_count(4, -1);
    // Despite its name, csr_count receives row starts: this form has no count output, and three
    // rows yield four starts. Its columns end at the next start, so it takes no length array
    // either.
    sparse_transpose_csr(3, 2, beg32.data(), ind.data(), val.data(), csr_count.data(), out.data(),
                         outv.data(), nullptr);
    EXPECT_EQ(csr_count, std::vector<int32_t>(4, 0));
}

// One matrix goes through three variants with different index widths and must give the same rows
// as the 64-bit form. beg32 is a narrowed copy of the column starts; the other inputs are shared.
TEST(SparseTransposeTest, ThirtyTwoBitAndCompressedFormsAgree) {
    SmallCsc a;
    const std::vector<int32_t> beg32{0, 2, 3, 3, 6};
    const std::vector<int32_t> want_cols{0, 3, 1, 3, 0, 3};
    const std::vector<double> want_vals{1, 4, 3, 5, 2, 6};

    std::vector<int32_t> starts(4), count(3), cols(6);
    std::vector<double> vals(6);
    sparse_transpose_i32(3, 4, beg32.data(), a.len.data(), a.ind.data(), a.val.data(),
                         starts.data(), cols.data(), vals.data(), count.data(), nullptr);
    EXPECT_EQ(starts, (std::vector<int32_t>{0, 2, 4, 6}));
    EXPECT_EQ(cols, want_cols);
    EXPECT_EQ(vals, want_vals);

    std::vector<int32_t> csr(4);
    WorkCounter counter{};
    // The counter has to start at zero because the work is checked as an exact total below, which
    // comes to 12 + 4 + 30 + 12 = 58.
    work_counter_init(&counter, 0);
    sparse_transpose_csr(3, 4, beg32.data(), a.ind.data(), a.val.data(), csr.data(), cols.data(),
                         vals.data(), &counter);
    EXPECT_EQ(csr, (std::vector<int32_t>{0, 2, 4, 6}));
    EXPECT_EQ(cols, want_cols);
    EXPECT_EQ(vals, want_vals);
    // 2 per entry and 1 per line counting, 5 per entry and 3 per line
    // scattering.
    EXPECT_DOUBLE_EQ(counter.work, 2.0 * 6 + 4 + 5.0 * 6 + 3.0 * 4);

    std::vector<int64_t> csr64(4);
    // 64-bit starts with a null value output: cols still holds the right answer from the previous
    // call, so of the two checks below the one on csr64 is the stronger.
    sparse_transpose_csr64(3, 4, a.beg.data(), a.ind.data(), a.val.data(), csr64.data(),
                           cols.data(), nullptr, nullptr);
    EXPECT_EQ(csr64, (std::vector<int64_t>{0, 2, 4, 6}));
    EXPECT_EQ(cols, want_cols);
}

// The ranges are taken over absolute values, and zeros do not count towards the minimum: from {0,
// -3, 0.5, 8} come 8 and 0.5. The four outputs are passed in the order vector maximum, matrix
// minimum, matrix maximum, vector minimum, which is easy to mix up.
TEST(SparseTransposeTest, CoefficientRanges) {
    SmallCsc a;
    std::vector<double> vec{0.0, -3.0, 0.5, 8.0};
    double vmax, vmin, amin, amax;
    coef_range_stats(4, a.beg.data(), a.len.data(), a.val.data(), vec.data(), &vmax, &amin, &amax,
                     &vmin);
    EXPECT_EQ(vmax, 8.0);
    EXPECT_EQ(vmin, 0.5);
    EXPECT_EQ(amax, 6.0);
    EXPECT_EQ(amin, 1.0);
    // With no columns the outputs are the neutral start values, 0 for a maximum and 1e100 for a
    // minimum, and the vector may be null. A caller can tell an empty range by the minimum
    // exceeding the maximum.
    coef_range_stats(0, a.beg.data(), a.len.data(), a.val.data(), nullptr, &vmax, &amin, &amax,
                     &vmin);
    EXPECT_EQ(vmax, 0.0);
    EXPECT_EQ(vmin, 1e100);
    EXPECT_EQ(amax, 0.0);
    EXPECT_EQ(amin, 1e100);
}

// ---- Scaling of model data ----

bool power_of_two(double v) {
    int e = 0;
    // frexp splits v into a mantissa in [0.5, 1) and an exponent, and the mantissa is exactly 0.5
    // only for a power of two: 8 is 0.5 * 2^4, while 3 is 0.75 * 2^2. The test v > 0 rules out
    // zero and negative factors first.
    return v > 0.0 && std::frexp(v, &e) == 0.5;
}

// Copies of the arrays scaling rewrites.
struct Snapshot {
    std::vector<double> obj, lb, ub, rhs, coef;
    // Compares element by element with no tolerance, so equal snapshots mean that a round trip
    // lost no digit.
    bool operator==(const Snapshot &) const = default;
};

// Coefficients are gathered column by column through col_beg and col_len, so any gap between
// columns is left out. A position in coef therefore equals the storage position only while the
// columns are packed from zero.
Snapshot snapshot(const ModelData *d) {
    Snapshot s;
    s.obj.assign(d->lin.obj, d->lin.obj + d->num_vars);
    s.lb.assign(d->lin.lb, d->lin.lb + d->num_vars);
    s.ub.assign(d->lin.ub, d->lin.ub + d->num_vars);
    s.rhs.assign(d->lin.rhs, d->lin.rhs + d->num_constrs);
    for (int32_t j = 0; j < d->num_vars; j++)
        for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + d->matrix.col_len[j]; p++)
            s.coef.push_back(d->matrix.coef[p]);
    return s;
}

// Entries spread over many decades, bounds of both kinds, a column with
// only an upper bound (x3) and a '>' row.
DenseLp badly_scaled_lp() {
    // Four rows and five columns. x2 is free, x3 is the one column that scaling negates, and the
    // last right-hand side of 1e30 counts as infinite. The tests below address these by index, so
    // a change here must be carried into their checks.
    return {1,
            {1e4, 2e-3, 0, -1, 3e2},
            {{1e3, 1, 0, 0, 2e-4}, {0, 1e-2, 1e5, 0, 0}, {4, 0, 0, 1e-3, -1}, {0, 7, 3e3, 0, 0}},
            "<=><",
            {10, 3, 1, 1e30},
            {0, 2, -INF, -INF, 1},
            {INF, 2e3, INF, 5, 3}};
}

class ModelScalingTest : public DenseLpTest {
public:
    // Reads the pointer at each call. Tests that load or update again fetch it anew instead of
    // keeping the earlier one.
    ModelData *data() { return model->data; }
};

// Column 0 has upper bound 5 and no lower bound, so it is replaced by its negative: the range
// (-inf, 5] becomes [-5, inf), the cost 2 becomes -2 and the coefficient 1 becomes -1. Flag 0 does
// this without creating any scale factors.
TEST_F(ModelScalingTest, FlagZeroOnlyNegatesColumnsWithJustAnUpperBound) {
    load({1, {2, 1}, {{1, 1}}, "<", {4}, {-INF, 0}, {5, INF}});
    ModelData *d = data();
    ASSERT_EQ(model_scale(model, 0), 0);
    EXPECT_EQ(d->scaling.col_scale, nullptr);
    EXPECT_EQ(d->cols_flipped, 1);
    EXPECT_EQ(d->lin.obj[0], -2.0);
    EXPECT_EQ(d->lin.lb[0], -5.0);
    EXPECT_GE(d->lin.ub[0], 1e30);
    EXPECT_EQ(d->matrix.coef[d->matrix.col_beg[0]], -1.0);
    EXPECT_EQ(d->lin.obj[1], 1.0);
    // The user's view is unchanged.
    double lb = 0, ub = 0, c = 0, a = 0;
    EXPECT_EQ(KSMgetdblattrelement(model, "LB", 0, &lb), 0);
    EXPECT_EQ(KSMgetdblattrelement(model, "UB", 0, &ub), 0);
    EXPECT_EQ(KSMgetdblattrelement(model, "Obj", 0, &c), 0);
    EXPECT_EQ(KSMgetcoeff(model, 0, 0, &a), 0);
    EXPECT_LE(lb, -1e30);
    EXPECT_EQ(ub, 5.0);
    EXPECT_EQ(c, 2.0);
    EXPECT_EQ(a, 1.0);

    // Mode 2 keeps the negation, modes 0 and 1 undo it.
    model_unscale(model, 2);
    EXPECT_EQ(d->lin.obj[0], -2.0);
    EXPECT_EQ(d->cols_flipped, 1);
    model_unscale(model, 0);
    EXPECT_EQ(d->cols_flipped, 0);
    EXPECT_EQ(d->lin.obj[0], 2.0);
    EXPECT_LE(d->lin.lb[0], -1e30);
    EXPECT_EQ(d->lin.ub[0], 5.0);
    EXPECT_EQ(d->matrix.coef[d->matrix.col_beg[0]], 1.0);

    // Nothing to negate: decided, none negated.
    load({1, {1}, {{1}}, "<", {4}, {}, {}});
    ASSERT_EQ(model_scale(model, 0), 0);
    // cols_flipped has three states: 1 when columns are negated, -1 when the columns were examined
    // and none qualified, and 0 when no decision is in force, as after a full unscale.
    EXPECT_EQ(model->data->cols_flipped, -1);
}

TEST_F(ModelScalingTest, QuadraticObjectiveKeepsColumnsUnnegated) {
    load({1, {2, 1}, {{1, 1}}, "<", {4}, {-INF, 0}, {5, INF}});
    const int q = 1;
    const double v = 1.0;
    // The term is on x1, while x0 is the column that would be negated. One quadratic term anywhere
    // is thus enough to keep x0 as it is, and cols_flipped stays 0 rather than becoming -1.
    ASSERT_EQ(KSMaddqpterms(model, 1, &q, &q, &v), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(model_scale(model, 0), 0);
    EXPECT_EQ(model->data->cols_flipped, 0);
    EXPECT_EQ(model->data->lin.obj[0], 2.0);
}

// A piecewise-linear objective is defined on the user's variables: nothing
// is negated, and the infinite-bound flags of the columns stay as the
// bounds say, also when the objective term is on another column and when a
// bound changes afterwards (the store derives the new flags from the old).
TEST_F(ModelScalingTest, PiecewiseLinearObjectiveNegatesNothingAndKeepsTheFlags) {
    // The three columns cover the three flag patterns: x0 lacks a lower bound, x1 an upper bound
    // and x2 both. The piecewise-linear term is placed on x1, away from x0, which would otherwise
    // be negated.
    load({1, {2, 0, 1}, {{1, 1, 1}}, "<", {4}, {-INF, 0, -INF}, {5, INF, INF}});
    const double px[2] = {0, 1}, py[2] = {0, 3};
    ASSERT_EQ(KSMsetpwlobj(model, 1, 2, px, py), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ModelData *d = data();
    const uint8_t both = INF_FLAG_LOWER | INF_FLAG_UPPER;
    auto flags = [&]() { return std::vector<uint8_t>(d->lin.inf_flags, d->lin.inf_flags + 3); };
    const std::vector<uint8_t> expected{INF_FLAG_LOWER, INF_FLAG_UPPER, both};
    ASSERT_EQ(flags(), expected);
    for (int flag : {0, 1}) {
        SCOPED_TRACE(flag);
        ASSERT_EQ(model_scale(model, flag), 0);
        EXPECT_EQ(d->cols_flipped, 0);
        EXPECT_EQ(flags(), expected);
        double c = 0;
        EXPECT_EQ(KSMgetdblattrelement(model, "Obj", 0, &c), 0);
        EXPECT_EQ(c, 2.0);
        // The modes are crossed so that both ways of undoing are run: mode 1 after flag 0, and
        // mode 0 after flag 1.
        model_unscale(model, flag == 0 ? 1 : 0);
        EXPECT_EQ(d->lin.obj[0], 2.0);
        EXPECT_EQ(flags(), expected);
    }

    // A finite lower bound on the free column leaves its upper bound
    // infinite.
    ASSERT_EQ(model_scale(model, 0), 0);
    // The bound is changed while the scaling call is still in effect, so the update has to get
    // from that state to correct flags. For x2 only the lower flag may go, and x0, whose bounds
    // were not touched, must keep its own.
    ASSERT_EQ(KSMsetdblattrelement(model, "LB", 2, 0.0), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    d = data();
    EXPECT_EQ(d->lin.inf_flags[2], INF_FLAG_UPPER);
    EXPECT_EQ(d->lin.inf_flags[0], INF_FLAG_LOWER);
}

// Takes each method through scale, unscale with the factors kept, scale again and full unscale.
// Except for method 4 the factors are powers of two, so applying and removing them changes only
// exponents and the user's data must come back bit for bit. Method 4 gets a relative tolerance of
// 1e-12 instead.
TEST_F(ModelScalingTest, EveryMethodScalesConsistentlyAndUnscalesExactly) {
    for (int flag : {-1, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE(flag);
        load(badly_scaled_lp());
        ModelData *d = data();
        const Snapshot user = snapshot(d);
        ASSERT_EQ(model_scale(model, flag), 0);
        ASSERT_NE(d->scaling.col_scale, nullptr);
        // Column and row factors share one block, five column factors followed by four row
        // factors. This is why the loop below reaches the row factors through s[5] to s[8], and
        // why the saved length is 9.
        ASSERT_EQ(d->scaling.row_scale, d->scaling.col_scale + 5);
        const double *s = d->scaling.col_scale;
        const double *t = d->scaling.row_scale;
        const double w = d->scaling.obj_scale;
        // The automatic flag records the method it settled on, here 3, not -1.
        EXPECT_EQ(d->scaling.method, flag == -1 ? 3 : flag);
        for (int k = 0; k < 9; k++) {
            EXPECT_GE(s[k], SCALE_FACTOR_MIN);
            EXPECT_LE(s[k], SCALE_FACTOR_MAX);
            if (flag != 4) {
                EXPECT_TRUE(power_of_two(s[k])) << k << " " << s[k];
            }
        }
        EXPECT_TRUE(power_of_two(w));
        // Scaled space against the user's data (column 3 is negated).
        for (int j = 0; j < 5; j++) {
            const double sign = j == 3 ? -1.0 : 1.0;
            // Costs take the objective factor and the column factor, whereas coefficients take the
            // row and column factors and never w. The sign belongs to the negated column 3.
            // Indexing user.coef with the storage position p works because the loaded columns are
            // packed.
            EXPECT_DOUBLE_EQ(d->lin.obj[j], sign * w * s[j] * user.obj[j]);
            for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + d->matrix.col_len[j];
                 p++)
                EXPECT_DOUBLE_EQ(d->matrix.coef[p],
                                 sign * t[d->matrix.row_ind[p]] * s[j] * user.coef[p]);
        }
        // Bounds are divided by the column factor, since the scaled variable is x / s. For x3 the
        // negation comes on top: the user's upper bound 5 turns into the lower bound -5 / s[3],
        // and its missing lower bound into an infinite upper one.
        EXPECT_DOUBLE_EQ(d->lin.lb[1], 2.0 / s[1]);
        EXPECT_DOUBLE_EQ(d->lin.ub[1], 2e3 / s[1]);
        EXPECT_DOUBLE_EQ(d->lin.lb[3], -5.0 / s[3]);
        EXPECT_GE(d->lin.ub[3], 1e30);
        EXPECT_LE(d->lin.lb[2], -1e30);
        EXPECT_DOUBLE_EQ(d->lin.rhs[0], 10.0 * t[0]);
        EXPECT_EQ(d->lin.rhs[3], 1e30);  // infinite values are never scaled

        // Unscale keeping the factors, then the same scaling again.
        const Snapshot scaled = snapshot(d);
        const int choice = d->scaling.method;
        // Mode 1 takes the data back to user values but moves the factors to the saved array, so
        // col_scale is null while saved_len is 9.
        model_unscale(model, 1);
        EXPECT_EQ(d->scaling.col_scale, nullptr);
        EXPECT_EQ(d->scaling.obj_scale, 1.0);
        EXPECT_EQ(d->scaling.saved_len, 9);
        if (flag != 4) {
            EXPECT_EQ(snapshot(d), user);
        }
        // The second scaling uses up the saved factors rather than computing new ones, which is
        // why it must reproduce the first scaled data exactly.
        ASSERT_EQ(model_scale(model, flag), 0);
        EXPECT_EQ(d->scaling.saved, nullptr);
        EXPECT_EQ(d->scaling.method, choice);
        if (flag != 4) {
            EXPECT_EQ(snapshot(d), scaled);
        }
        // Mode 0 also forgets the factors, the recorded method and the negation, leaving the
        // scaling fields as they were before the first call.
        model_unscale(model, 0);
        EXPECT_EQ(d->scaling.col_scale, nullptr);
        EXPECT_EQ(d->scaling.saved, nullptr);
        EXPECT_EQ(d->scaling.method, 0);
        EXPECT_EQ(d->cols_flipped, 0);
        const Snapshot back = snapshot(d);
        for (size_t k = 0; k < user.coef.size(); k++)
            EXPECT_NEAR(back.coef[k], user.coef[k], 1e-12 * std::fabs(user.coef[k]));
        if (flag != 4) {
            EXPECT_EQ(back, user);
        }
    }
}

// While the data is scaled, the attribute queries have to undo the factors and the negation on the
// fly. x3 is the telling case: its bound is stored as a lower one with the opposite sign, yet it
// must be read as UB = 5.
TEST_F(ModelScalingTest, AttributesReadUserValuesWhileScaled) {
    load(badly_scaled_lp());
    ASSERT_EQ(model_scale(model, 3), 0);
    const std::vector<double> obj = dbl_array("Obj", 5);
    const std::vector<double> rhs = dbl_array("RHS", 4);
    const std::vector<double> lb = dbl_array("LB", 5);
    const std::vector<double> ub = dbl_array("UB", 5);
    const DenseLp lp = badly_scaled_lp();
    for (int j = 0; j < 5; j++) {
        EXPECT_DOUBLE_EQ(obj[j], lp.obj[j]);
        // Infinite bounds are skipped here, and the right-hand-side loop stops before row 3,
        // because only finite values are converted back and comparable.
        if (lp.lb[j] > -1e30) {
            EXPECT_DOUBLE_EQ(lb[j], lp.lb[j]);
        }
        if (lp.ub[j] < 1e30) {
            EXPECT_DOUBLE_EQ(ub[j], lp.ub[j]);
        }
    }
    for (int i = 0; i < 3; i++) EXPECT_DOUBLE_EQ(rhs[i], lp.rhs[i]);
    double a = 0;
    ASSERT_EQ(KSMgetcoeff(model, 2, 3, &a), 0);
    EXPECT_DOUBLE_EQ(a, 1e-3);
}

TEST_F(ModelScalingTest, PresetOfOtherLengthIsDiscarded) {
    load(badly_scaled_lp());
    ModelData *d = data();
    ModelData *dd = d;
    Env *e = model->env;
    // The buffer comes from the environment's allocator because model_scale takes it over; the
    // test does not free it. Four factors cannot fit five columns and four rows, so the array must
    // be dropped and the factors computed afresh. The value 1024 makes a wrongly used preset
    // visible.
    dd->scaling.saved = static_cast<double *>(env_malloc(e, 4 * sizeof(double)));
    for (int k = 0; k < 4; k++) dd->scaling.saved[k] = 1024.0;
    dd->scaling.saved_len = 4;
    ASSERT_EQ(model_scale(model, 3), 0);
    EXPECT_EQ(d->scaling.saved, nullptr);
    EXPECT_EQ(d->scaling.saved_len, 0);
    EXPECT_NE(d->scaling.col_scale[0], 1024.0);

    // A preset of the right length is taken as it is.
    model_unscale(model, 0);
    d->scaling.saved = static_cast<double *>(env_malloc(e, 9 * sizeof(double)));
    for (int k = 0; k < 9; k++) d->scaling.saved[k] = 1.0;
    // Entry 0 belongs to column 0 and entry 5 to row 0, following the columns-then-rows layout.
    // The cost becomes 1e4 * 0.5 * 2 = 1e4, the first coefficient 1e3 * 4 * 0.5 = 2000 and the
    // first right-hand side 10 * 4 = 40.
    d->scaling.saved[0] = 0.5;
    d->scaling.saved[5] = 4.0;
    d->scaling.saved_len = 9;
    d->scaling.saved_obj_scale = 2.0;
    ASSERT_EQ(model_scale(model, 1), 0);
    EXPECT_EQ(d->scaling.col_scale[0], 0.5);
    EXPECT_EQ(d->scaling.obj_scale, 2.0);
    EXPECT_EQ(d->lin.obj[0], 1e4 * 0.5 * 2.0);
    EXPECT_EQ(d->matrix.coef[d->matrix.col_beg[0]], 1e3 * 4.0 * 0.5);
    EXPECT_EQ(d->lin.rhs[0], 40.0);
}

TEST_F(ModelScalingTest, FileFactorsSurviveAFullUnscale) {
    load(badly_scaled_lp());
    ModelData *d = data();
    ASSERT_EQ(model_scale(model, 3), 0);
    const std::vector<double> factors(d->scaling.col_scale, d->scaling.col_scale + 9);
    // With keep set, even mode 0 moves the factors to the saved array instead of discarding them,
    // in contrast to the full unscale without it, which leaves saved null.
    d->scaling.keep = 1;
    model_unscale(model, 0);
    ASSERT_NE(d->scaling.saved, nullptr);
    EXPECT_EQ(std::vector<double>(d->scaling.saved, d->scaling.saved + 9), factors);
    d->scaling.keep = 0;
}

TEST_F(ModelScalingTest, NoColumnsMeansNothingToDo) {
    load({1, {}, {}, "", {}, {}, {}});
    ASSERT_EQ(model_scale(model, -1), 0);
    EXPECT_EQ(data()->scaling.col_scale, nullptr);
    // With no columns the call succeeds but takes no decision on negation: the state stays 0,
    // unlike the -1 of a model whose columns were looked at.
    EXPECT_EQ(data()->cols_flipped, 0);
}

TEST_F(ModelScalingTest, StatisticsAfterScalingArePrintedOnce) {
    load(badly_scaled_lp());
    model->env->pv.KEST_PAR_SCALINGSTATS = 1;
    ASSERT_EQ(model_scale(model, 3), 0);
    EXPECT_TRUE(logged("Coefficient statistics after scaling:")) << log;
    // The call clears the parameter itself after printing, so a later scaling of the same
    // environment stays silent until it is set again.
    EXPECT_EQ(model->env->pv.KEST_PAR_SCALINGSTATS, 0);
    EXPECT_NE(data()->scaling.col_scale, nullptr);
}

TEST_F(ModelScalingTest, AppendedRowsGetFactorsFromTheSavedColumns) {
    load({1, {1, 1}, {{1, 2}, {3, 0}, {0, 0}}, "<<<", {1, 1, 1}, {}, {}});
    ModelData *d = data();
    Env *e = model->env;
    d->scaling.saved = static_cast<double *>(env_malloc(e, 5 * sizeof(double)));
    // Two column factors, one factor for the old row and two places marked -7 for the appended
    // rows. The buffer already has room for five entries while saved_len declares only the first
    // three valid; the call fills the rest and raises the length.
    const double preset[5] = {1.0, 0.5, 2.0, -7.0, -7.0};
    for (int k = 0; k < 5; k++) d->scaling.saved[k] = preset[k];
    d->scaling.saved_len = 3;
    double smallest = 0;
    // Row 1 is the first new row. Its largest scaled entry is 3 * 1.0 = 3, and 1/3 rounded down to
    // a power of two is 0.25. The row without entries gets 1, and the smallest new factor is
    // reported back.
    model_scale_new_rows(d, 1, &smallest);
    EXPECT_EQ(d->scaling.saved_len, 5);
    EXPECT_EQ(d->scaling.saved[2], 2.0);   // old row untouched
    EXPECT_EQ(d->scaling.saved[3], 0.25);  // largest |a s| is 3
    EXPECT_EQ(d->scaling.saved[4], 1.0);   // no entries
    EXPECT_EQ(smallest, 0.25);
    // Starting at row 3, the number of rows, leaves nothing to scale, so the minimum keeps its
    // start value of 1e100.
    model_scale_new_rows(d, 3, &smallest);
    EXPECT_EQ(smallest, 1e100);
}

TEST_F(ModelScalingTest, SolutionConversionsFollowTheScaledSpace) {
    load(badly_scaled_lp());
    ASSERT_EQ(model_scale(model, 3), 0);
    const ModelData *d = data();
    const double *s = d->scaling.col_scale;
    const double *t = d->scaling.row_scale;
    const double w = d->scaling.obj_scale;
    std::vector<double> x{1, 2, 3, 4, 5}, slack{1, 2, 3, 4}, rc{1, -1, 2, -2, 3}, y{1, 2, 3, 4};
    std::vector<double> x2 = x, slack2 = slack, rc2 = rc, y2 = y;
    // Primal values and reduced costs go opposite ways, x divided by s and rc multiplied by w * s;
    // slacks and duals do the same with t. No signs are applied here: x3 is a negated column, yet
    // x2[3] is simply x[3] / s[3]. Negation is a separate step.
    solution_scale(model, x2.data(), slack2.data(), rc2.data(), y2.data());
    for (int j = 0; j < 5; j++) {
        EXPECT_DOUBLE_EQ(x2[j], x[j] / s[j]);
        EXPECT_DOUBLE_EQ(rc2[j], w * s[j] * rc[j]);
    }
    for (int i = 0; i < 4; i++) {
        EXPECT_DOUBLE_EQ(slack2[i], t[i] * slack[i]);
        EXPECT_DOUBLE_EQ(y2[i], w * y[i] / t[i]);
    }
    // Exact equality is justified because method 3 yields powers of two, so multiplying and
    // dividing by them rounds nothing.
    solution_unscale(model, x2.data(), slack2.data(), rc2.data(), y2.data());
    EXPECT_EQ(x2, x);
    EXPECT_EQ(slack2, slack);
    EXPECT_EQ(rc2, rc);
    EXPECT_EQ(y2, y);

    row_vector_negate(model, y2.data());
    EXPECT_EQ(y2[3], -4.0);
    // Each vector is optional, and a call with none of them is allowed.
    solution_unscale(model, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(ModelScalingTest, SignsOfNegatedColumnsAndGreaterRows) {
    // No column negated: the '>' row still flips.
    load({1, {1, 1}, {{1, 1}, {1, -1}}, "><", {1, 0}, {}, {}});
    std::vector<double> x{1, 2}, slack{3, 4}, rc{5, 6}, y{7, 8};
    // Slack and dual of a '>' row change sign whether or not columns are negated, as such rows are
    // held in the opposite direction in the solver's vectors. The '<' row and the column vectors
    // stay as they are.
    solution_undo_negation(data(), x.data(), slack.data(), rc.data(), y.data());
    EXPECT_EQ(x, (std::vector<double>{1, 2}));
    EXPECT_EQ(rc, (std::vector<double>{5, 6}));
    EXPECT_EQ(slack, (std::vector<double>{-3, 4}));
    EXPECT_EQ(y, (std::vector<double>{-7, 8}));

    load({1, {2, 1}, {{1, 1}}, "<", {4}, {-INF, 0}, {5, INF}});
    ASSERT_EQ(model_scale(model, 0), 0);
    x = {1, 2};
    rc = {3, 4};
    // Now column 0 is negated, so its value and reduced cost change sign together while column 1
    // is untouched. The null row vectors are skipped.
    solution_undo_negation(data(), x.data(), nullptr, rc.data(), nullptr);
    EXPECT_EQ(x, (std::vector<double>{-1, 2}));
    EXPECT_EQ(rc, (std::vector<double>{-3, 4}));
}

TEST_F(ModelScalingTest, SolutionVectorsOfTheModel) {
    load({1, {2, 1}, {{1, 1}}, ">", {4}, {-INF, 0}, {5, INF}});
    ASSERT_EQ(model_scale(model, 3), 0);
    const ModelData *d = data();
    Env *e = model->env;
    auto *sv = static_cast<SolutionVectors *>(env_calloc(e, 1, sizeof(SolutionVectors)));
    sv->x = static_cast<double *>(env_malloc(e, 2 * sizeof(double)));
    sv->rc = static_cast<double *>(env_malloc(e, 2 * sizeof(double)));
    sv->slack = static_cast<double *>(env_malloc(e, sizeof(double)));
    sv->pi = static_cast<double *>(env_malloc(e, sizeof(double)));
    sv->x[0] = 3.0;
    sv->x[1] = 1.0;
    sv->rc[0] = sv->rc[1] = 0.5;
    sv->slack[0] = 2.0;
    sv->pi[0] = 1.0;
    // Whatever the model holds is released before its pointer is overwritten. From then on the
    // model owns sv, which is why its arrays come from the environment's allocator.
    solution_vectors_free(model);
    model->solution_vectors = sv;
    // Combines the factor conversion with the sign changes in one call. x0 is negated and the row
    // is '>', so x[0], rc[0] and slack[0] change sign as well as size, and x[1] only its size.
    model_solution_unscale(model);
    EXPECT_DOUBLE_EQ(sv->x[0], -3.0 * d->scaling.col_scale[0]);
    EXPECT_DOUBLE_EQ(sv->x[1], 1.0 * d->scaling.col_scale[1]);
    EXPECT_DOUBLE_EQ(sv->rc[0], -0.5 / (d->scaling.col_scale[0] * d->scaling.obj_scale));
    EXPECT_DOUBLE_EQ(sv->slack[0], -2.0 / d->scaling.row_scale[0]);
    // Negated once for the dual convention and once for the '>' row.
    EXPECT_DOUBLE_EQ(sv->pi[0], d->scaling.row_scale[0] / d->scaling.obj_scale);
    // The reverse call has to restore signs as well as magnitudes, otherwise x[0] would come back
    // as -3.
    model_solution_scale(model);
    EXPECT_DOUBLE_EQ(sv->x[0], 3.0);
    EXPECT_DOUBLE_EQ(sv->rc[1], 0.5);
    EXPECT_DOUBLE_EQ(sv->slack[0], 2.0);
    EXPECT_DOUBLE_EQ(sv->pi[0], 1.0);
}

// ---- Methods ----

class ScalingMethodTest : public DenseLpTest {
public:
    // Runs one method on the loaded model's data with fresh factors;
    // returns (column factors, row factors).
    std::pair<std::vector<double>, std::vector<double>> run(int method) {
        ModelData *d = model->data;
        const int n = d->num_vars, m = d->num_constrs;
        // A negative column factor marks one the method may still choose, with its magnitude as
        // the current value; a positive one is fixed on entry. Starting all columns at -1 leaves
        // every column free. The methods return positive factors.
        std::vector<double> s(n, -1.0), t(m, 1.0), work(m);
        const ScaleMatrix a = scale_matrix_of(d, 1e30);
        // EXPECT is used since the ASSERT macros return without a value and cannot appear in a
        // function that returns a pair.
        EXPECT_EQ(scale_run_method(model, d, &a, method, t.data(), s.data(), work.data()), 0);
        return {s, t};
    }
};

TEST_F(ScalingMethodTest, UnitMatricesKeepUnitFactors) {
    for (int method : {1, 2, 3}) {
        SCOPED_TRACE(method);
        // Mixed signs show that only magnitudes matter: each entry already has absolute value 1,
        // so the methods have nothing to improve.
        load({1, {1, 1, 1}, {{1, -1, 1}, {-1, 1, 1}}, "<<", {1, 1}, {}, {}});
        auto [s, t] = run(method);
        EXPECT_EQ(s, std::vector<double>(3, 1.0));
        EXPECT_EQ(t, std::vector<double>(2, 1.0));
    }
}

TEST_F(ScalingMethodTest, RowTargetsAndTheDeadZone) {
    struct Case {
        int method;
        double entry;
        double row_factor;
    };
    // One row; a second unit row keeps the column factor at 1.
    const Case cases[] = {{1, 0.75, 1.0}, {3, 0.75, 1.0}, {1, 3.0, 0.25}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method * 100 + c.entry);
        load({1, {1, 1}, {{c.entry, 0}, {0, 1}}, "<<", {1, 1}, {}, {}});
        auto [s, t] = run(c.method);
        EXPECT_EQ(t[0], c.row_factor);
    }
}

TEST_F(ScalingMethodTest, BoundedColumnPassMovesByAtMostTheLimit) {
    load({1, {1}, {{1}}, "<", {1}, {0}, {1e6}});
    ModelData *d = model->data;
    const ScaleMatrix a{1,
                        1,
                        d->matrix.col_beg,
                        d->matrix.col_len,
                        d->matrix.row_ind,
                        d->matrix.coef,
                        d->lin.lb,
                        d->lin.ub,
                        1e30};
    double s = -1.0, t = 1.0;
    int changed = 0;
    // The fourth argument limits the change of a factor in one pass. From magnitude 1 with limit 2
    // the pass stops at 2 and sets changed; with 1e100 it reaches 512 at once and changed stays 0.
    // So the flag tells that the limit cut the step short, not that the factor moved.
    scale_column_pass(&a, &t, &s, 2.0, 1, &changed);
    EXPECT_EQ(s, -2.0);  // wanted 512
    EXPECT_EQ(changed, 1);
    s = -1.0;
    changed = 0;
    scale_column_pass(&a, &t, &s, 1e100, 1, &changed);
    EXPECT_EQ(s, -512.0);
    EXPECT_EQ(changed, 0);
    // A fixed (positive) factor is left alone.
    s = 4.0;
    scale_column_pass(&a, &t, &s, 2.0, 1, &changed);
    EXPECT_EQ(s, 4.0);
}

TEST_F(ScalingMethodTest, FixedConeColumnsKeepTheirFactorOnlyInTheBoundedMethods) {
    for (int method : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(method);
        load({1, {1, 1}, {{1e3, 1e-2}, {5e2, 3}}, "<<", {1, 1}, {}, {}});
        ModelData *d = model->data;
        const int m = 2;
        // Column 0 enters with a positive, hence fixed, factor and column 1 is free. Methods 1 to
        // 3 honour this and methods 4 and 5 overwrite it, so a caller that needs fixed factors
        // must stay with the first three.
        std::vector<double> s{1.0, -1.0}, t(m, 1.0), work(m);
        const ScaleMatrix a = scale_matrix_of(d, 1e30);
        ASSERT_EQ(scale_run_method(model, d, &a, method, t.data(), s.data(), work.data()), 0);
        if (method <= 3) {
            EXPECT_EQ(s[0], 1.0);
        } else {
            EXPECT_NE(s[0], 1.0);
        }
    }
}

TEST_F(ScalingMethodTest, FactorsStayInsideTheirRangeOnExtremeEntries) {
    for (int method : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(method);
        // 1e29 is near the largest coefficient a model takes; it and 1e-40
        // both need factors beyond the clamp.
        load({1, {1, 1}, {{1e-40, 0}, {0, 1e29}}, "<<", {1, 1}, {}, {}});
        auto [s, t] = run(method);
        for (double v : s) {
            EXPECT_GE(v, SCALE_FACTOR_MIN);
            EXPECT_LE(v, SCALE_FACTOR_MAX);
        }
        for (double v : t) {
            EXPECT_GE(v, SCALE_FACTOR_MIN);
            EXPECT_LE(v, SCALE_FACTOR_MAX);
        }
    }
}

TEST_F(ScalingMethodTest, AutomaticChoice) {
    load(badly_scaled_lp());
    model->data->lp_kind = 4;
    // The factors are ignored; only the method recorded in the model data matters. Kind 4 selects
    // method 1, and a valid record then wins over the kind until it is reset to 0. An out-of-range
    // record such as 7 is replaced by the default choice 3.
    run(-1);
    EXPECT_EQ(model->data->scaling.method, 1);
    // The recorded choice is reused by the automatic flag.
    model->data->lp_kind = 0;
    run(-1);
    EXPECT_EQ(model->data->scaling.method, 1);
    model->data->scaling.method = 0;
    run(-1);
    EXPECT_EQ(model->data->scaling.method, 3);
    model->data->scaling.method = 7;
    run(-1);
    EXPECT_EQ(model->data->scaling.method, 3);
}

TEST(ScalingPow2Test, LargestPowerOfTwoNotAbove) {
    const std::pair<double, double> cases[] = {{1.0, 1.0},     {3.0, 2.0},
                                               {0.3, 0.25},    {1e-3, 1.0 / 1024},
                                               {1024.0, 1024}, {1023.9, 512}};
    // Rounding is always downwards: 1e-3 gives 2^-10, about 0.000977, and 1023.9 gives 512
    // although 1024 is much nearer.
    for (auto [v, want] : cases) EXPECT_EQ(scale_pow2down(v), want) << v;
    std::vector<double> t{3.0, 0.7}, s{5.0};
    // The row count and row factors come before the column count's factors in the arguments: two
    // entries of t and one of s are rounded in place.
    scale_round_pow2(2, 1, t.data(), s.data());
    EXPECT_EQ(t, (std::vector<double>{2.0, 0.5}));
    EXPECT_EQ(s[0], 4.0);
}

// ---- Objective and right-hand-side factors ----

class ScalingFactorTest : public DenseLpTest {};

TEST_F(ScalingFactorTest, ObjectiveFactorByObjScale) {
    struct Case {
        std::vector<double> obj;
        double obj_scale;
        double want;
    };
    // A positive setting divides the costs, rounded to a power of two: 4 gives 1/4, and 3 gives
    // 1/3, which becomes 1/4. A negative one is an exponent on the largest cost: 1e6^-0.5 = 1e-3,
    // which becomes 1/1024. Zero leaves the choice to the code, which here raises tiny costs and
    // leaves the others at 1.
    const Case cases[] = {
        {{1, 2}, 4.0, 0.25},
        {{1, 2}, 3.0, 0.25},
        {{1, 2}, 1.0, 1.0},
        {{1e6, 2}, -0.5, 1.0 / 1024},
        {{1e3, 1e5}, 0.0, 1.0},
        {{1e-6, 1e-5}, 0.0, 512.0},
        {{0, 0}, 0.0, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.obj_scale);
        load({1, c.obj, {{1, 1}}, "<", {1}, {}, {}});
        const ModelData *d = model->data;
        EXPECT_EQ(scale_objective_factor(d, scale_objective_code(d, c.obj_scale), 1.0), c.want);
    }
    // No rows: no objective factor.
    load({1, {1e-6, 1e-5}, {}, "", {}, {}, {}});
    // The same tiny costs gave 512 above; without rows the factor stays 1.
    EXPECT_EQ(scale_objective_factor(model->data, 0.0, 1.0), 1.0);
}

TEST_F(ScalingFactorTest, ObjScaleReachesTheScaledObjective) {
    load({1, {1, 2}, {{1, 1}}, "<", {1}, {}, {}});
    model->env->pv.ObjScale = 4.0;
    ASSERT_EQ(model_scale(model, 3), 0);
    EXPECT_EQ(model->data->scaling.obj_scale, 0.25);
    // The cost 2 of x1 carries both the objective factor 0.25 and its column factor.
    EXPECT_EQ(model->data->lin.obj[1], 2.0 * 0.25 * model->data->scaling.col_scale[1]);
}

TEST_F(ScalingFactorTest, SeparatedTopGroupOfCostsIsLeftOut) {
    // Kind 1 data: costs near 1 plus one cost of 1e12; the eight empty
    // decades between them leave the big cost out of the reference.
    load({1, {1.5, 1.5, 1e12}, {{1, 1, 1}}, "<", {1}, {}, {}});
    model->data->lp_kind = 1;
    const double code = scale_objective_code(model->data, 0.0);
    EXPECT_EQ(code, -2.0);
    // Reference 10^1 against 1.5: sqrt(15) -> 2^-2.
    EXPECT_EQ(scale_objective_factor(model->data, code, 1.0), 0.25);
}

TEST_F(ScalingFactorTest, QuadraticPrelude) {
    load({1, {1e6, 1}, {{1, 1}}, "<", {1}, {}, {}});
    std::vector<double> s{-1.0, -1.0};
    // Without quadratic terms the result depends on the linear costs only, 1e6 giving 1/1024, for
    // either value of the barrier argument.
    for (int barrier : {0, 1})
        EXPECT_EQ(scale_quadratic_prelude(model->data, 0.0, barrier, s.data()), 1.0 / 1024);
    const int q0 = 0;
    const double qv = 8.0;
    ASSERT_EQ(KSMaddqpterms(model, 1, &q0, &q0, &qv), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // Stored diagonal 16 times 2^-10: rho = 1/8, factor 8, now fixed.
    const double w0 = scale_quadratic_prelude(model->data, 0.0, 0, s.data());
    EXPECT_EQ(w0, 1.0 / 1024);
    EXPECT_EQ(s[0], 8.0);
    EXPECT_EQ(s[1], -1.0);
}

TEST_F(ScalingFactorTest, RightHandSideFactorLeavesTheMatrix) {
    const DenseLp lp{1, {1, 1}, {{3, 1}, {1, 7}}, "<<", {300, 7000}, {0, 0}, {800, INF}};
    load(lp);
    ASSERT_EQ(model_scale(model, 3), 0);
    const Snapshot plain = snapshot(model->data);
    load(lp);
    // The setting 1000 is rounded down to 512, the divisor seen in the checks below. Only finite
    // right-hand sides and bounds are divided; the infinite upper bound of x1 must not become a
    // large finite number.
    model->env->pv.KEST_PAR_RHSSCALE = 1000.0;
    ASSERT_EQ(model_scale(model, 3), 0);
    const Snapshot shifted = snapshot(model->data);
    EXPECT_EQ(shifted.coef, plain.coef);
    EXPECT_EQ(shifted.obj, plain.obj);
    for (int i = 0; i < 2; i++) EXPECT_EQ(shifted.rhs[i], plain.rhs[i] / 512);
    EXPECT_EQ(shifted.ub[0], plain.ub[0] / 512);
    EXPECT_EQ(shifted.ub[1], plain.ub[1]);
    // The attributes still read the user's values.
    const std::vector<double> rhs = dbl_array("RHS", 2);
    EXPECT_DOUBLE_EQ(rhs[1], 7000.0);
    const std::vector<double> ub = dbl_array("UB", 2);
    EXPECT_DOUBLE_EQ(ub[0], 800.0);
}

TEST_F(ScalingFactorTest, RowsOfTinyCoefficientsAreBroughtUp) {
    // Row 0: tiny entries, a one-entry column x2 and right-hand side 1e-4;
    // every other cost at most 0.01.
    load({1, {1e-3, 2e-3, 5.0}, {{1e-4, 2e-4, 1}, {1, 1, 0}}, "<<", {1e-4, 1}, {}, {}});
    ModelData *d = model->data;
    std::vector<double> s(3, 1.0), t(2, 1.0);
    std::vector<int32_t> marked(2);
    double w = 1.0;
    // The return value tells whether the rescaling was applied. The reference 1e-4 asks for 1e4,
    // rounded down to 8192 for both the row and w. Column x2 takes the inverse, so its coefficient
    // stays 1 * 8192 / 8192 = 1 and its cost becomes 5 / 8192. The cost array does not contain w,
    // which is only handed back.
    EXPECT_EQ(scale_small_coefficients(d, 1e30, marked.data(), t.data(), s.data(), &w), 1);
    // a = max(2e-3, 2e-4) lowered to the right-hand side 1e-4.
    EXPECT_EQ(w, 8192.0);
    EXPECT_EQ(t[0], 8192.0);
    EXPECT_EQ(t[1], 1.0);
    EXPECT_EQ(s[2], 1.0 / 8192);
    EXPECT_EQ(d->lin.obj[2], 5.0 / 8192);
    EXPECT_EQ(d->matrix.coef[d->matrix.col_beg[0]], 1e-4 * 8192);
    EXPECT_EQ(d->matrix.coef[d->matrix.col_beg[2]], 1.0);
    EXPECT_EQ(d->lin.rhs[0], 1e-4 * 8192);

    // A large cost elsewhere abandons the rescaling.
    load({1, {1.0, 2e-3, 5.0}, {{1e-4, 2e-4, 1}, {1, 1, 0}}, "<<", {1e-4, 1}, {}, {}});
    s.assign(3, 1.0);
    t.assign(2, 1.0);
    // The cost of x0 is now 1.0, above the 0.01 allowed, so the call returns 0 and the row factor
    // remains 1.
    EXPECT_EQ(scale_small_coefficients(model->data, 1e30, marked.data(), t.data(), s.data(), &w),
              0);
    EXPECT_EQ(t[0], 1.0);
}

// ---- The workspace takes the scaled data ----

TEST_F(ModelScalingTest, OptimizeSolvesTheScaledDataAndReportsUserValues) {
    // At the optimum x0 = 500 uses 0.5 of the row, leaving x1 = 0.5 and an objective of 1000 + 500
    // = 1500. x1 has only an upper bound, so it is negated under each flag, including 0, where no
    // factors exist. The row's dual is the cost of x1, 1e3.
    for (int flag : {-1, 0, 1, 2, 3}) {
        SCOPED_TRACE(flag);
        // max 2 x0 + 1e3 x1 s.t. 1e-3 x0 + x1 <= 1, x0 <= 500, x1 <= 0.9
        load({-1, {2, 1e3}, {{1e-3, 1}}, "<", {1}, {0, -INF}, {500, 0.9}});
        model->env->pv.ScaleFlag = flag;
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(status(), 2);
        EXPECT_NEAR(objval(), 1000 + 1e3 * 0.5, 1e-6);
        const std::vector<double> x = dbl_array("X", 2);
        EXPECT_NEAR(x[0], 500, 1e-7);
        EXPECT_NEAR(x[1], 0.5, 1e-9);
        EXPECT_EQ(model->data->scaling.col_scale != nullptr, flag != 0);
        EXPECT_EQ(model->data->cols_flipped, 1);
        const std::vector<double> pi = dbl_array("Pi", 1);
        EXPECT_NEAR(pi[0], 1e3, 1e-6);
        // A change of the model unscales it before the update.
        ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 0, 3.0), 0);
        // The new cost is given in user terms, so the update must first drop the factors and the
        // negation. The next solve then scales again and reaches 3 * 500 + 500 = 2000 at the same
        // point.
        ASSERT_EQ(KSMupdatemodel(model), 0);
        EXPECT_EQ(model->data->scaling.col_scale, nullptr);
        EXPECT_EQ(model->data->cols_flipped, 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        EXPECT_NEAR(objval(), 1500 + 1e3 * 0.5, 1e-6);
    }
}

}  // namespace
