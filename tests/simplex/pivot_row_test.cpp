// Pivot-row kernels against a dense reference: alpha = rho^T [A_N I] for
// rho a row of the basis inverse, over one slice with and without the
// common-magnitude form and over several slices, by the single-entry, the
// dense and the sparse path, contiguous and segmented; and the subtraction
// of y^T [A_N I] from a dense vector.  Both scalar builds.
#include "simplex/pivot_row.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "runtime/work.h"
#include "simplex/rowwise_workspace.h"

namespace {

template <typename Real>
using Row = std::map<int, Real>;  // variable -> pivot-row value

// A sparse vector over storage owned by the test.
template <typename Real>
struct TestVector {
    std::vector<int32_t> idx;
    std::vector<Real> val;
    SparseVectorT<Real> vec{};

    explicit TestVector(int capacity) : idx(std::max(capacity, 1), -1), val(std::max(capacity, 1)) {
        vec.idx = idx.data();
        vec.val = val.data();
    }
    void set(const std::vector<std::pair<int, Real>> &entries) {
        vec.count = static_cast<int32_t>(entries.size());
        for (size_t k = 0; k < entries.size(); k++) {
            idx[k] = entries[k].first;
            val[k] = entries[k].second;
        }
    }
    Row<Real> row() const {
        Row<Real> out;
        for (int k = 0; k < vec.count; k++) out[idx[k]] = val[k];
        return out;
    }
};

template <typename Real>
class PivotRowTest : public RowwiseWorkspaceTest {
protected:
    // Row r of the inverse of the basis whose position k holds variable
    // head[k] (a column, or the slack n + i): solves B^T rho = e_r densely.
    std::vector<long double> inverse_row(const std::vector<int> &head, int r) const {
        const int m = rows(), n = cols();
        std::vector<std::vector<long double>> t(m, std::vector<long double>(m + 1, 0.0L));
        for (int k = 0; k < m; k++) {
            for (int i = 0; i < m; i++)
                t[k][i] = head[k] < n ? A[i][head[k]] : (head[k] - n == i ? 1.0L : 0.0L);
            t[k][m] = k == r ? 1.0L : 0.0L;
        }
        for (int c = 0; c < m; c++) {
            int p = c;
            for (int k = c + 1; k < m; k++)
                if (std::fabs(t[k][c]) > std::fabs(t[p][c])) p = k;
            EXPECT_GT(std::fabs(t[p][c]), 1e-9L) << "singular test basis";
            std::swap(t[p], t[c]);
            for (int k = 0; k < m; k++) {
                if (k == c || t[k][c] == 0.0L) continue;
                const long double f = t[k][c] / t[c][c];
                for (int i = c; i <= m; i++) t[k][i] -= f * t[c][i];
            }
        }
        std::vector<long double> rho(m);
        for (int i = 0; i < m; i++) rho[i] = t[i][m] / t[i][i];
        return rho;
    }

    // The pivot row by definition, from the dense matrix: alpha_j for the
    // columns at -1, -2, -3 (-2 times sign), then the slacks; products at
    // or below tol dropped unless rho has one entry of magnitude >= 1.
    Row<Real> reference(const std::vector<std::pair<int, Real>> &rho, double sign, int negate,
                        double tol) const {
        const int n = cols();
        const Real f = negate ? -1 : 1;
        const bool keep_all = rho.size() == 1 && std::fabs(rho[0].second) >= 1;
        Row<Real> out;
        for (int j = 0; j < n; j++) {
            const int st = var_status[j];
            if (st > NONBASIC_AT_LOWER || st < NONBASIC_FREE) continue;
            Real alpha = 0;
            for (auto [i, y] : rho) alpha += y * static_cast<Real>(A[i][j]);
            if (st == NONBASIC_AT_UPPER) alpha *= static_cast<Real>(sign);
            const bool any = std::any_of(rho.begin(), rho.end(),
                                         [&](const auto &e) { return A[e.first][j] != 0.0; });
            if (any && (keep_all || std::fabs(alpha) > tol)) out[j] = f * alpha;
        }
        for (auto [i, y] : rho) {
            Real v = f * y;
            if (work.pricing.dual_infeas_count != 0 && sign == -1.0 &&
                var_status[n + i] == NONBASIC_AT_UPPER)
                v = -v;
            out[n + i] = v;
        }
        return out;
    }

    static void expect_rows_near(const Row<Real> &got, const Row<Real> &want) {
        ASSERT_EQ(got.size(), want.size());
        for (auto [j, v] : want) {
            auto it = got.find(j);
            ASSERT_NE(it, got.end()) << "variable " << j;
            EXPECT_NEAR(static_cast<double>(it->second), static_cast<double>(v),
                        1e-12 * (1.0 + std::fabs(static_cast<double>(v))))
                << "variable " << j;
        }
    }

    bool scatter_at_rest() const {
        if constexpr (std::is_same_v<Real, double>)
            return std::all_of(scatter.begin(), scatter.end(),
                               [](double v) { return v == 1e-200; });
        else
            return std::all_of(scatter_ext.begin(), scatter_ext.end(), [](long double v) {
                return v == pivot_row_scatter_mark<long double>();
            });
    }

    // Runs pivot_row_compute after the callers' load accounting; returns
    // the row and checks the layout of the output.
    Row<Real> compute(const std::vector<std::pair<int, Real>> &rho, int dense, int negate,
                      double *work_done = nullptr, std::vector<int> *order = nullptr) {
        TestVector<Real> in(rows());
        in.set(rho);
        TestVector<Real> out(cols() + rows());
        rowwise_matrix_clear_load(&work.lp.rowwise);
        rowwise_matrix_load_rows(&work.lp.rowwise, in.vec.count, in.vec.idx);
        WorkCounter wc{};
        wc.rate = 1.0;
        int32_t structural = -1;
        pivot_row_compute<Real>(&work.lp.rowwise, &work, work.run.zero_tol, dense, negate, &in.vec,
                                &out.vec, &structural, &wc);
        EXPECT_EQ(out.vec.count, structural + in.vec.count);
        for (int k = 0; k < out.vec.count; k++) EXPECT_EQ(out.idx[k] < cols(), k < structural);
        EXPECT_TRUE(scatter_at_rest());
        if (work_done != nullptr) *work_done = wc.work;
        if (order != nullptr) order->assign(out.idx.begin(), out.idx.begin() + structural);
        return out.row();
    }

    // The work the kernel must charge for rho by the given path.
    double expected_work(const std::vector<std::pair<int, Real>> &rho, int dense) const {
        const RowwiseMatrix &rw = work.lp.rowwise;
        const double k = static_cast<double>(rho.size());
        double ops = 5.5 * k;
        if (work.pricing.dual_infeas_count != 0 && rw.sign == -1.0) ops += 4.0 * k;
        for (int s = 0; s < rw.slices; s++) {
            const int a = rw.slice_first[s], b = rw.slice_first[s + 1];
            if (a >= b || rho.empty()) continue;
            const double load = static_cast<double>(rw.slice_load[s]);
            if (rho.size() == 1) {
                const double len = rw.seg_count[static_cast<int64_t>(s) * rw.rows + rho[0].first];
                ops += 5.0 + (std::fabs(rho[0].second) >= 1 ? 4.0 : 5.0) * len;
            } else if (dense) {
                ops += 2.5 * (b - a) + 2.0 * load + 3.0 * k;
            } else {
                // Touched columns: stored columns of the slice with an entry
                // in some row of rho.
                double touched = 0;
                for (int j = a; j < b; j++) {
                    if (var_status[j] > NONBASIC_AT_LOWER || var_status[j] < NONBASIC_FREE)
                        continue;
                    for (auto [i, y] : rho)
                        if (A[i][j] != 0.0) {
                            touched++;
                            break;
                        }
                }
                ops += 3.5 * load + 6.0 * k + 3.0 * touched;
            }
        }
        return ops;
    }

    // rho as the callers pass it: the entries of a dense row above zero_tol.
    std::vector<std::pair<int, Real>> compact(const std::vector<long double> &dense_rho) const {
        std::vector<std::pair<int, Real>> out;
        for (int i = 0; i < static_cast<int>(dense_rho.size()); i++)
            if (std::fabs(dense_rho[i]) > work.run.zero_tol)
                out.push_back({i, static_cast<Real>(dense_rho[i])});
        return out;
    }
};

using Scalars = ::testing::Types<double, long double>;
TYPED_TEST_SUITE(PivotRowTest, Scalars);

// m = 6 rows over 150 columns: rows 0 to 3 of about 140 entries, rows 4
// and 5 of a few; values mostly +-1 (one slice then uses the
// common-magnitude form) or of many magnitudes.
Dense pivot_matrix(bool unit_values, TestRandom &rnd) {
    const int m = 6, n = 150;
    Dense a(m, std::vector<double>(n, 0.0));
    for (int i = 0; i < m; i++)
        for (int j = 0; j < n; j++) {
            if (rnd.below(100) >= (i < 4 ? 98 : 4)) continue;
            double v = 0.25 + 4.0 * rnd.unit();
            if (unit_values) v = rnd.below(100) < 98 ? 1.0 : (rnd.below(2) == 0 ? 0.5 : 2.5);
            a[i][j] = rnd.below(2) == 0 ? v : -v;
        }
    // A few columns touch a single row, so that short rows of rho leave
    // most columns untouched.
    for (int j = 140; j < n; j++)
        for (int i = 0; i < m; i++) a[i][j] = i == j % m ? 2.0 : 0.0;
    return a;
}

TYPED_TEST(PivotRowTest, MatchesTheDenseReferenceOnEveryPath) {
    using Real = TypeParam;
    struct Case {
        int slices;
        bool unit_values;
        int negative;
        bool form;
    };
    const Case cases[] = {
        {1, true, 1, true}, {1, false, 0, false}, {3, true, 1, false}, {4, false, 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "slices " << c.slices << " unit " << c.unit_values
                                        << " negative " << c.negative);
        rowwise_matrix_free(this->env, &this->work.lp.rowwise);
        TestRandom rnd{777};
        const int m = 6, n = 150;
        std::vector<int> status(n + m);
        for (int j = 0; j < n; j++) status[j] = -1 - rnd.below(5);  // -1 .. -5
        // Basis: the slacks of rows 1, 3, 4, 5 and the first two columns
        // that are independent on rows 0 and 2.
        const Dense a = pivot_matrix(c.unit_values, rnd);
        int j1 = 0, j2 = 1;
        while (std::fabs(a[0][j1] * a[2][j2] - a[0][j2] * a[2][j1]) < 0.1)
            if (++j2 == n) j2 = ++j1 + 1;
        std::vector<int> head = {j1, n + 1, j2, n + 3, n + 4, n + 5};
        for (int k = 0; k < m; k++) status[head[k]] = k;
        status[n + 0] = -1;
        status[n + 2] = -2;
        this->build(a, n, status);
        ASSERT_EQ(rowwise_matrix_create(&this->work, &this->work.lp.rowwise, c.slices), 0);
        ASSERT_EQ(this->work.lp.rowwise.row_magnitude != nullptr, c.form);
        rowwise_matrix_fill(&this->work.lp.rowwise, &this->work, c.negative, nullptr);
        const double sign = c.negative ? -1.0 : 1.0;
        this->work.pricing.dual_infeas_count = 1;

        for (int r = 0; r < m; r++) {
            const std::vector<long double> dense_rho = this->inverse_row(head, r);
            // The reference row itself: rho^T B = e_r^T.
            for (int k = 0; k < m; k++) {
                long double v = 0;
                for (int i = 0; i < m; i++)
                    v += dense_rho[i] * (head[k] < n ? this->A[i][head[k]] : (head[k] - n == i));
                EXPECT_NEAR(static_cast<double>(v), k == r ? 1.0 : 0.0, 1e-12);
            }
            const auto rho = this->compact(dense_rho);
            for (int negate : {0, 1}) {
                const auto want = this->reference(rho, sign, negate, this->work.run.zero_tol);
                double work_dense = 0, work_sparse = 0;
                std::vector<int> order;
                const Row<Real> dense_row = this->compute(rho, 1, negate, &work_dense, &order);
                this->expect_rows_near(dense_row, want);
                EXPECT_EQ(work_dense, this->expected_work(rho, 1));
                // The dense path yields increasing columns within a slice.
                const int width = c.slices == 1 ? n : this->work.lp.rowwise.slice_first[1];
                for (size_t q = 1; q < order.size(); q++) {
                    if (order[q - 1] / width == order[q] / width) {
                        EXPECT_LT(order[q - 1], order[q]);
                    }
                }
                const Row<Real> sparse_row = this->compute(rho, 0, negate, &work_sparse);
                this->expect_rows_near(sparse_row, want);
                EXPECT_EQ(work_sparse, this->expected_work(rho, 0));
            }
        }

        // The load rule of the dual chooses the path: rho over the two short
        // rows takes the sparse path, a full one the dense path; both give
        // the reference.
        for (int full : {0, 1}) {
            std::vector<std::pair<int, Real>> rho;
            for (int i = full ? 0 : 4; i < m; i++) rho.push_back({i, static_cast<Real>(0.5 + i)});
            TestVector<Real> in(m);
            in.set(rho);
            rowwise_matrix_clear_load(&this->work.lp.rowwise);
            const int64_t load =
                rowwise_matrix_load_rows(&this->work.lp.rowwise, in.vec.count, in.vec.idx);
            const int dense = 1.8 * static_cast<double>(load) > n ? 1 : 0;
            EXPECT_EQ(dense, full);
            double done = 0;
            this->expect_rows_near(this->compute(rho, dense, 0, &done),
                                   this->reference(rho, sign, 0, this->work.run.zero_tol));
            EXPECT_EQ(done, this->expected_work(rho, dense));
        }

        // A single entry copies the row's segments scaled, implicit entries
        // included.
        for (Real y : {Real(3), Real(-0.25)}) {
            const std::vector<std::pair<int, Real>> rho = {{4, y}};
            double done = 0;
            for (int dense : {0, 1}) {
                this->expect_rows_near(this->compute(rho, dense, 1, &done),
                                       this->reference(rho, sign, 1, this->work.run.zero_tol));
                EXPECT_EQ(done, this->expected_work(rho, dense));
            }
        }
    }
}

TYPED_TEST(PivotRowTest, SmallProductsAndCancellation) {
    using Real = TypeParam;
    // Row 0 holds 1e-14 in column 0; columns 2 and 3 cancel between rows 0
    // and 1.
    const Dense a = {{1e-14, 3.0, 3.0, 0.5}, {1.0, 0.0, 3.0, 0.5}};
    this->build(a, 4, {-1, -1, -1, -1, -1, -1});
    ASSERT_EQ(rowwise_matrix_create(&this->work, &this->work.lp.rowwise, 1), 0);
    rowwise_matrix_fill(&this->work.lp.rowwise, &this->work, 0, nullptr);

    // One entry 0.5: 5e-15 is dropped; 2.0: 2e-14 is kept, since no
    // tolerance applies when |y| >= 1.
    Row<Real> half = this->compute({{0, Real(0.5)}}, 0, 0);
    EXPECT_EQ(half.count(0), 0u);
    EXPECT_EQ(half.at(1), Real(1.5));
    Row<Real> two = this->compute({{0, Real(2)}}, 0, 0);
    EXPECT_EQ(two.at(0), Real(2e-14));

    // Exact cancellation leaves 0.0 in the scatter array (not the marker);
    // the column is dropped and the marker restored.  The slack part is
    // never filtered: a rho entry of 1e-14 still yields a slack entry.
    for (int dense : {0, 1}) {
        Row<Real> row = this->compute({{0, Real(1)}, {1, Real(-1)}}, dense, 0);
        EXPECT_EQ(row.count(2), 0u);
        EXPECT_EQ(row.count(3), 0u);
        EXPECT_EQ(row.at(0), Real(1e-14) - Real(1));
        Row<Real> tiny = this->compute({{0, Real(1e-14)}, {1, Real(1e-14)}}, dense, 1);
        EXPECT_EQ(tiny, (Row<Real>{{4, Real(-1e-14)}, {5, Real(-1e-14)}}));
    }

    // A row whose segments are empty yields only its slack; an empty rho
    // yields nothing.
    this->var_status[0] = 0;
    rowwise_matrix_fill(&this->work.lp.rowwise, &this->work, 0, nullptr);
    this->var_status[2] = NONBASIC_WIDE_LOWER;
    this->var_status[3] = NONBASIC_WIDE_UPPER;
    rowwise_matrix_fill(&this->work.lp.rowwise, &this->work, 0, nullptr);
    for (int dense : {0, 1}) {
        EXPECT_EQ(this->compute({{1, Real(0.5)}}, dense, 0), (Row<Real>{{5, Real(0.5)}}));
        EXPECT_EQ(this->compute({{1, Real(0.5)}, {0, Real(0.25)}}, dense, 0),
                  (Row<Real>{{1, Real(0.75)}, {4, Real(0.25)}, {5, Real(0.5)}}));
        EXPECT_TRUE(this->compute({}, dense, 0).empty());
    }
}

TYPED_TEST(PivotRowTest, SlackSignAtUpperBound) {
    using Real = TypeParam;
    // The slack of row 1 rests at its upper bound.  While the dual has
    // variables at artificial bounds and keeps the copy negated, its entry
    // carries the sign; otherwise it keeps rho's sign.
    struct Case {
        int dual_infeas;
        int negative;
        int negate;
        Real want;
    };
    const Case cases[] = {{0, 1, 0, Real(0.5)},
                          {1, 1, 0, Real(-0.5)},
                          {1, 0, 0, Real(0.5)},
                          {1, 1, 1, Real(0.5)},
                          {0, 0, 1, Real(-0.5)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dual_infeas << " " << c.negative << " " << c.negate);
        rowwise_matrix_free(this->env, &this->work.lp.rowwise);
        this->build({{1.0, 2.0}, {0.0, 1.0}}, 2, {-1, -2, 0, -2});
        ASSERT_EQ(rowwise_matrix_create(&this->work, &this->work.lp.rowwise, 1), 0);
        rowwise_matrix_fill(&this->work.lp.rowwise, &this->work, c.negative, nullptr);
        this->work.pricing.dual_infeas_count = c.dual_infeas;
        const std::vector<std::pair<int, Real>> rho = {{0, Real(0.25)}, {1, Real(0.5)}};
        for (int dense : {0, 1}) {
            Row<Real> row = this->compute(rho, dense, c.negate);
            EXPECT_EQ(row.at(3), c.want);
            this->expect_rows_near(
                row, this->reference(rho, c.negative ? -1.0 : 1.0, c.negate, this->work.run.zero_tol));
        }
    }
}

// The segmented form built slice by slice on one thread (as thread 0 does
// when no worker team runs) holds the same row as the contiguous kernel.
TYPED_TEST(PivotRowTest, SegmentedFormMatchesTheContiguousRow) {
    using Real = TypeParam;
    TestRandom rnd{99};
    const int m = 6, n = 150;
    std::vector<int> status(n + m);
    for (int j = 0; j < n; j++) status[j] = j < m ? j : -1 - rnd.below(3);
    for (int i = 0; i < m; i++) status[n + i] = i % 2 == 0 ? -1 : -2;
    this->build(pivot_matrix(false, rnd), n, status);
    ASSERT_EQ(rowwise_matrix_create(&this->work, &this->work.lp.rowwise, 4), 0);
    rowwise_matrix_fill(&this->work.lp.rowwise, &this->work, 1, nullptr);
    PivotRowSlicesT<Real> *rows = nullptr;
    ASSERT_EQ(pivot_row_slices_create<Real>(this->env, &rows, n + m), 0);
    Real *scatter = simplex_arrays<Real>(&this->work)->scatter_work;

    const std::vector<std::vector<std::pair<int, Real>>> rhos = {{{2, Real(0.5)}},
                                                                 {{0, Real(1.5)}, {3, Real(-2)}},
                                                                 {{0, Real(0.1)},
                                                                  {1, Real(0.2)},
                                                                  {2, Real(0.3)},
                                                                  {3, Real(0.4)},
                                                                  {4, Real(0.5)},
                                                                  {5, Real(0.6)}}};
    for (const auto &rho : rhos)
        for (int dense : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "entries " << rho.size() << " dense " << dense);
            TestVector<Real> in(m);
            in.set(rho);
            rowwise_matrix_clear_load(&this->work.lp.rowwise);
            rowwise_matrix_load_rows(&this->work.lp.rowwise, in.vec.count, in.vec.idx);
            const int slices = rowwise_matrix_slices(&this->work.lp.rowwise);
            int active = 0;
            double slice_work = 0, slack_work = 0;
            for (int s = 0; s < slices; s++) {
                if (rowwise_matrix_slice_load(&this->work.lp.rowwise, s) == 0) continue;
                const int written = pivot_row_compute_slice<Real>(
                    &this->work.lp.rowwise, s, active, this->work.run.zero_tol, dense, 1, &in.vec, rows,
                    scatter, &slice_work);
                EXPECT_EQ(rows->segment_first[active], this->work.lp.rowwise.slice_first[s]);
                EXPECT_EQ(rows->segment_len[active], written);
                EXPECT_LE(written, this->work.lp.rowwise.slice_first[s + 1] -
                                       this->work.lp.rowwise.slice_first[s]);
                active++;
            }
            EXPECT_EQ(pivot_row_append_slacks<Real>(&this->work.lp.rowwise, &this->work, active, 1,
                                                    &in.vec, rows, &slack_work),
                      in.vec.count);
            EXPECT_EQ(rows->segment_first[active], n);
            EXPECT_EQ(rows->segment_len[active], in.vec.count);
            EXPECT_TRUE(this->scatter_at_rest());

            Row<Real> segmented;
            for (int t = 0; t <= active; t++)
                for (int q = 0; q < rows->segment_len[t]; q++) {
                    const int p = rows->segment_first[t] + q;
                    segmented[rows->vec->idx[p]] = rows->vec->val[p];
                }
            double contiguous_work = 0;
            EXPECT_EQ(segmented, this->compute(rho, dense, 1, &contiguous_work));
            EXPECT_EQ(slice_work + slack_work, contiguous_work);
        }
    pivot_row_slices_free<Real>(this->env, &rows);
    EXPECT_EQ(rows, nullptr);
}

TYPED_TEST(PivotRowTest, SubtractRowsMatchesTheReference) {
    using Real = TypeParam;
    for (int slices : {1, 3}) {
        SCOPED_TRACE(slices);
        rowwise_matrix_free(this->env, &this->work.lp.rowwise);
        TestRandom rnd{4242};
        const int m = 6, n = 150;
        std::vector<int> status(n + m);
        for (int j = 0; j < n; j++) status[j] = j < m ? j : -1 - rnd.below(5);
        for (int i = 0; i < m; i++) status[n + i] = -1;
        this->build(pivot_matrix(true, rnd), n, status);
        ASSERT_EQ(rowwise_matrix_create(&this->work, &this->work.lp.rowwise, slices), 0);
        ASSERT_EQ(this->work.lp.rowwise.row_magnitude != nullptr, slices == 1);
        rowwise_matrix_fill(&this->work.lp.rowwise, &this->work, 1, nullptr);

        // Row 2's multiplier lies below the tolerance and is skipped.
        std::vector<Real> y = {Real(0.5), Real(-1.25), Real(1e-14), Real(2), Real(0), Real(-0.125)};
        std::vector<Real> d(n + m), want(n + m);
        for (int j = 0; j < n + m; j++) d[j] = want[j] = Real(j % 7) - Real(3);
        for (int i = 0; i < m; i++) {
            if (std::fabs(y[i]) <= this->work.run.zero_tol) continue;
            want[n + i] -= y[i];
            for (int j = 0; j < n; j++) {
                const int st = this->var_status[j];
                if (st > NONBASIC_AT_LOWER || st < NONBASIC_FREE || this->A[i][j] == 0.0) continue;
                want[j] -= y[i] * static_cast<Real>(this->A[i][j]) *
                           (st == NONBASIC_AT_UPPER ? Real(-1) : Real(1));
            }
        }
        EXPECT_EQ(rowwise_matrix_subtract_rows<Real>(&this->work.lp.rowwise, d.data(), y.data(),
                                                     this->work.run.zero_tol),
                  m);
        for (int j = 0; j < n + m; j++)
            EXPECT_NEAR(static_cast<double>(d[j]), static_cast<double>(want[j]), 1e-12) << j;

        // Multipliers all below the tolerance leave d unchanged.
        const std::vector<Real> before = d;
        std::vector<Real> small(m, Real(1e-14));
        rowwise_matrix_subtract_rows<Real>(&this->work.lp.rowwise, d.data(), small.data(),
                                           this->work.run.zero_tol);
        EXPECT_EQ(d, before);
    }
}

}  // namespace
