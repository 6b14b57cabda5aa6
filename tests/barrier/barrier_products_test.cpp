// The barrier's products with [A I_s] and its transpose: the row product,
// the column product and the combined product against sums formed here in
// extended precision; empty columns, equality rows, common column
// coefficients (a NaN among them), the column walk while the row-wise copy
// is missing, and the work charged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "barrier/barrier_products.h"
#include "barrier/barrier_work.h"
#include "model/model.h"
#include "normal_test_problem.h"
#include "runtime/work.h"

namespace {

using namespace normal_test;

// A problem of the given shape with unit scaling (the products do not read
// it), laid out with its rows in their own order.
struct Laid {
    Problem pr;
    Built b;
    Model model{};
};

void lay(Laid *l) {
    l->pr.theta.assign(size_t(l->pr.n + l->pr.m), 1.0);
    lay_out_in_order(l->pr, &l->b);
    l->model.data = &l->b.md;
}

// The products written out: [A I_s] x and [A I_s]' y, each sum in extended
// precision.
std::vector<double> ref_ax(const Problem &pr, const std::vector<double> &x) {
    std::vector<long double> s(size_t(pr.m), 0.0L);
    for (int32_t j = 0; j < pr.n; j++)
        for (const auto &e : pr.cols[size_t(j)]) s[size_t(e.first)] += (long double)e.second * x[size_t(j)];
    std::vector<double> out(size_t(pr.m));
    for (int32_t i = 0; i < pr.m; i++)
        out[size_t(i)] = double(s[size_t(i)] + (pr.sense[size_t(i)] != '=' ? x[size_t(pr.n + i)] : 0.0L));
    return out;
}

std::vector<double> ref_aty(const Problem &pr, const std::vector<double> &y) {
    std::vector<double> out(size_t(pr.n + pr.m));
    for (int32_t j = 0; j < pr.n; j++) {
        long double s = 0.0L;
        for (const auto &e : pr.cols[size_t(j)]) s += (long double)e.second * y[size_t(e.first)];
        out[size_t(j)] = double(s);
    }
    for (int32_t i = 0; i < pr.m; i++) out[size_t(pr.n + i)] = pr.sense[size_t(i)] != '=' ? y[size_t(i)] : 0.0;
    return out;
}

void expect_close(const std::vector<double> &got, const std::vector<double> &want, const char *what) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_NEAR(got[i], want[i], 1e-13 * (1.0 + std::fabs(want[i]))) << what << " entry " << i;
}

std::vector<double> random_vector(size_t len, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    std::vector<double> v(len);
    for (double &x : v) x = u(rng);
    return v;
}

// All three products on random problems (every third row an equality) and
// on a problem with an empty column and an empty row: the sums agree with
// the extended-precision ones, an equality row's slack entry of x is
// ignored (it holds a NaN here) and its slack entry of aty is 0, and the
// combined product gives the single products' column sums bit for bit.
TEST(BarrierProducts, AgreeWithSumsWrittenOut) {
    struct Shape {
        const char *name;
        Problem pr;
    };
    std::vector<Shape> shapes = {{"random 30x70", random_problem(30, 70, 3)},
                                 {"random 9x5", random_problem(9, 5, 11)}};
    {
        Problem pr;
        pr.m = 4;
        pr.n = 3;
        pr.cols = {{{0, 1.5}, {3, -2.0}}, {}, {{0, 4.0}, {1, 0.25}, {3, 1.0}}};
        pr.sense = {'<', '=', '>', '='};  // row 2 has no entries
        shapes.push_back({"empty column and row", pr});
    }
    for (auto &s : shapes) {
        SCOPED_TRACE(s.name);
        Laid l;
        l.pr = s.pr;
        lay(&l);
        const int32_t m = l.pr.m, n = l.pr.n;
        std::vector<double> x = random_vector(size_t(n + m), 5), y = random_vector(size_t(m), 6);
        for (int32_t i = 0; i < m; i++)
            if (l.pr.sense[size_t(i)] == '=') x[size_t(n + i)] = std::numeric_limits<double>::quiet_NaN();

        std::vector<double> ax(size_t(m), 7.0), aty(size_t(n + m), 7.0);
        barrier_row_product(&l.model, &l.b.bw, x.data(), ax.data(), nullptr);
        expect_close(ax, ref_ax(l.pr, x), "row product");
        barrier_col_product(&l.model, &l.b.bw, y.data(), aty.data(), nullptr);
        expect_close(aty, ref_aty(l.pr, y), "column product");

        std::vector<double> ax2(size_t(m), 7.0), aty2(size_t(n + m), 7.0);
        barrier_both_products(&l.model, &l.b.bw, x.data(), y.data(), ax2.data(), aty2.data(), nullptr);
        expect_close(ax2, ref_ax(l.pr, x), "combined ax");
        for (size_t j = 0; j < aty.size(); j++) EXPECT_EQ(aty2[j], aty[j]) << "combined aty entry " << j;
        for (int32_t i = 0; i < m; i++) {
            if (l.pr.sense[size_t(i)] == '=') {
                EXPECT_EQ(aty2[size_t(n + i)], 0.0);
            }
        }
        if (s.pr.n == 3) {
            EXPECT_EQ(aty[1], 0.0);   // the empty column
            EXPECT_EQ(ax[2], x[size_t(n + 2)]);  // the empty inequality row: its slack alone
        }
    }
}

// A column whose values are all 2 up to 1e-10, with col_coef 2 and rows
// {1, 3}, gives aty_j = 2 (y_1 + y_3) exactly and adds 2 x_j to rows 1 and
// 3; a column without a common value (0) keeps its own values; a NaN
// coefficient counts as a common value.  The row product does not read
// col_coef.
TEST(BarrierProducts, CommonColumnCoefficient) {
    Laid l;
    l.pr.m = 4;
    l.pr.n = 3;
    l.pr.cols = {{{1, 2.0 + 5e-11}, {3, 2.0 - 5e-11}}, {{0, 3.0}, {1, -1.0}}, {{2, 1.0}}};
    l.pr.sense = {'<', '<', '=', '>'};
    lay(&l);
    std::vector<double> coef = {2.0, 0.0, 0.0};
    l.b.bw.lp.col_coef = coef.data();
    const std::vector<double> x = {0.375, -1.25, 2.5, 0.5, 0.25, 0.125, 1.0};
    const std::vector<double> y = {0.5, 1.75, -3.0, 0.625};

    std::vector<double> aty(7), aty2(7), ax(4), ax_row(4);
    barrier_col_product(&l.model, &l.b.bw, y.data(), aty.data(), nullptr);
    barrier_both_products(&l.model, &l.b.bw, x.data(), y.data(), ax.data(), aty2.data(), nullptr);
    barrier_row_product(&l.model, &l.b.bw, x.data(), ax_row.data(), nullptr);
    EXPECT_EQ(aty[0], 2.0 * (1.75 + 0.625));
    EXPECT_EQ(aty2[0], 2.0 * (1.75 + 0.625));
    EXPECT_EQ(aty[1], 3.0 * 0.5 - 1.75);
    EXPECT_EQ(ax[1], 2.0 * 0.375 - 1.0 * -1.25 + 0.25);
    EXPECT_EQ(ax[3], 2.0 * 0.375 + 1.0);
    // The row product keeps the stored values.
    EXPECT_EQ(ax_row[3], (2.0 - 5e-11) * 0.375 + 1.0);

    coef[1] = std::numeric_limits<double>::quiet_NaN();
    barrier_col_product(&l.model, &l.b.bw, y.data(), aty.data(), nullptr);
    EXPECT_TRUE(std::isnan(aty[1]));
    EXPECT_EQ(aty[2], -3.0);
}

// Without the row-wise copy the row product walks the columns and gives
// the same sums.
TEST(BarrierProducts, RowProductWithoutRowCopy) {
    Laid l;
    l.pr = random_problem(25, 40, 17);
    lay(&l);
    const std::vector<double> x = random_vector(65, 8);
    std::vector<double> with(25), without(25);
    barrier_row_product(&l.model, &l.b.bw, x.data(), with.data(), nullptr);
    l.b.md.matrix.row_beg = nullptr;
    barrier_row_product(&l.model, &l.b.bw, x.data(), without.data(), nullptr);
    expect_close(without, with, "column walk");
}

// The single products charge flops_est, the combined product twice that,
// at the counter's rate.
TEST(BarrierProducts, WorkCharged) {
    Laid l;
    l.pr = random_problem(12, 20, 2);
    lay(&l);
    EXPECT_GT(l.b.bw.run.flops_est, 0.0);
    const std::vector<double> x = random_vector(32, 1), y = random_vector(12, 2);
    std::vector<double> ax(12), aty(32);
    WorkCounter counter;
    work_counter_init(&counter, 0);
    counter.rate = 0.25;
    counter.work = 3.0;
    barrier_row_product(&l.model, &l.b.bw, x.data(), ax.data(), &counter);
    EXPECT_DOUBLE_EQ(counter.work, 3.0 + 0.25 * l.b.bw.run.flops_est);
    barrier_col_product(&l.model, &l.b.bw, y.data(), aty.data(), &counter);
    EXPECT_DOUBLE_EQ(counter.work, 3.0 + 0.5 * l.b.bw.run.flops_est);
    barrier_both_products(&l.model, &l.b.bw, x.data(), y.data(), ax.data(), aty.data(), &counter);
    EXPECT_DOUBLE_EQ(counter.work, 3.0 + l.b.bw.run.flops_est);
}

}  // namespace
