// The normal-equations assembly inside the numeric factorization: the
// factor of A Theta A^T (with slacks, dense columns as extra rows, cone
// columns, uniform columns and column groups) against the same matrix
// formed explicitly here, ||L D L^T - M|| / ||M||, for every panel cut
// (wide panels take the direct path, narrow ones the accumulator); bad
// barrier data refused with the accumulator left clean; allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_numeric.h"
#include "barrier/cholesky_symbolic.h"
#include "factor_test_env.h"
#include "normal_test_problem.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "param_names.h"
#include "runtime/errors.h"
#include "test_env.h"
#include "barrier_work_builder.h"

namespace {

using factor_test::HookedEnv;
using namespace normal_test;

// ||L D L^T - M||_F / ||M||_F from the panel storage.
double residual(const CholeskyFactor *f, const std::vector<double> &a) {
    const int32_t dim = f->dim;
    std::vector<double> l(size_t(dim) * size_t(dim), 0.0);
    for (int32_t j = 0; j < dim; j++) {
        l[size_t(j) * size_t(dim) + size_t(j)] = 1.0;
        const int32_t p = j + std::min(f->panel_map[j], 0);
        const int32_t o = j - p, w = f->panel_map[p], c = f->col_count[p];
        for (int32_t i = o + 1; i < c; i++) {
            const int64_t at = i < w ? int64_t(i) * (i + 1) / 2 + o : int64_t(w) * (w + 1) / 2 + int64_t(i - w) * w + o;
            const double v = f->single_precision ? double(reinterpret_cast<const float *>(f->col_values[p])[at])
                                                 : f->col_values[p][at];
            l[size_t(f->col_rows[p][i]) * size_t(dim) + size_t(j)] = v;
        }
    }
    double err = 0.0, norm = 0.0;
    for (int32_t r = 0; r < dim; r++)
        for (int32_t s = 0; s <= r; s++) {
            double x = 0.0;
            for (int32_t k = 0; k <= s; k++)
                x += l[size_t(r) * size_t(dim) + size_t(k)] * f->diag[k] * l[size_t(s) * size_t(dim) + size_t(k)];
            const double ref = a[size_t(r) * size_t(dim) + size_t(s)];
            err += (x - ref) * (x - ref);
            norm += ref * ref;
        }
    return std::sqrt(err / std::max(norm, 1e-300));
}

void recut_panels(Model *model, CholeskyFactor *f, int32_t width) {
    for (int32_t s = 0; s < f->dim; s += f->supernode_map[s]) {
        const int32_t end = s + f->supernode_map[s];
        for (int32_t p = s; p < end; p += width) {
            const int32_t w = std::min(width, end - p);
            for (int32_t i = 0; i < w; i++) f->panel_map[p + i] = i == 0 ? w : -i;
        }
    }
    ASSERT_EQ(cholesky_update_lists(model->env, f), 0);
    ASSERT_EQ(cholesky_task_partition(model->env, f), 0);
    ASSERT_EQ(cholesky_thread_work_create(model, nullptr, f, nullptr), 0);
}

struct Case {
    std::string name;
    Problem pr;
    bool groups;
};

// The cases: a plain random A; with dense columns; with uniform columns
// (all coefficients one value) and an empty row; with sparse and dense
// cones; with column groups.
std::vector<Case> cases() {
    std::vector<Case> out;
    out.push_back({"random", random_problem(120, 300, 3), false});
    {
        Problem pr = random_problem(100, 250, 5);
        for (int32_t j : {4, 50, 51, 200}) {
            pr.cols[size_t(j)].clear();
            for (int32_t i = 0; i < pr.m; i += 2) pr.cols[size_t(j)].push_back({i, 1.0 + 0.01 * i});
            pr.dense.push_back(j);
        }
        out.push_back({"dense_columns", pr, false});
    }
    {
        Problem pr = random_problem(90, 200, 7);
        pr.uniform.assign(size_t(pr.n), false);
        for (int32_t j = 0; j < pr.n; j += 3) {
            for (auto &e : pr.cols[size_t(j)]) e.second = j % 2 ? -2.5 : 1.5;
            pr.uniform[size_t(j)] = true;
        }
        // Row 0 (an equality) and row 1 (an inequality) hold no entries.
        for (auto &c : pr.cols)
            c.erase(std::remove_if(c.begin(), c.end(), [](auto &e) { return e.first <= 1; }), c.end());
        out.push_back({"uniform_and_empty_rows", pr, false});
    }
    {
        Problem pr = random_problem(80, 160, 9);
        pr.dense.push_back(11);
        std::mt19937 rng(9);
        std::uniform_real_distribution<double> val(0.5, 2.0);
        for (int32_t c = 0; c < 4; c++) {
            Problem::Cone cone;
            for (int32_t i = 3 * c; i < pr.m; i += 7 + c) cone.entries.push_back({i, val(rng)});
            cone.theta = 0.3 + c;
            cone.head = 20 + c;
            cone.dense = c == 2;
            pr.cones.push_back(cone);
        }
        out.push_back({"cones", pr, false});
    }
    {
        // Rows 0..59 sparse; 128 columns sharing rows 60..199 (each also
        // with one row of its own above them), so that two groups of 64 form.
        Problem pr;
        pr.m = 200;
        pr.n = 158;
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> val(-2.0, 2.0), lt(-1.0, 1.0);
        pr.cols.resize(size_t(pr.n));
        for (int32_t j = 0; j < 128; j++) {
            pr.cols[size_t(j)].push_back({j % 60, val(rng)});
            for (int32_t i = 60; i < 200; i++) pr.cols[size_t(j)].push_back({i, val(rng)});
        }
        for (int32_t j = 128; j < pr.n; j++) {
            pr.cols[size_t(j)].push_back({2 * (j - 128), val(rng)});
            pr.cols[size_t(j)].push_back({2 * (j - 128) + 1, val(rng)});
        }
        for (int32_t j = 0; j < pr.n + pr.m; j++) pr.theta.push_back(std::pow(10.0, lt(rng)));
        for (int32_t i = 0; i < pr.m; i++) pr.sense.push_back(i % 4 == 0 ? '=' : '<');
        pr.sparse_rows = 60;
        out.push_back({"column_groups", pr, true});
    }
    return out;
}

class NormalAssembly : public ::testing::TestWithParam<Case> {};

TEST_P(NormalAssembly, FactorMatchesExplicitMatrixForEveryCut) {
    const Case &c = GetParam();
    for (int single = 0; single < 2; single++) {
        for (int32_t width : {0, 1, 2, 3, CHOLESKY_PANEL_MAX}) {
            SCOPED_TRACE("width " + std::to_string(width) + " single " + std::to_string(single));
            HookedEnv h;
            Built b;
            CholeskyFactor *f = nullptr;
            ASSERT_EQ(build(h.model(), c.pr, 21, c.groups, &b, &f), 0);
            if (c.groups) {
                EXPECT_GT(f->group_count, 0);
            }
            if (width > 0) {
                ASSERT_NO_FATAL_FAILURE(recut_panels(h.model(), f, width));
                // The panels' group lists follow the new cut.
                if (c.groups) {
                    ASSERT_EQ(cholesky_column_groups(h.model(), barrier_test::normal_view(h.model(), &b.bw), f), 0);
                }
            }
            f->single_precision = single;
            ASSERT_EQ(cholesky_numeric(h.model(), barrier_test::normal_view(h.model(), &b.bw), f, nullptr), 0);
            const double res = residual(f, explicit_matrix(c.pr, b, f->dim));
            // Single precision is redone in double when its quality is poor.
            EXPECT_LE(res, f->single_precision ? 1e-5 : 1e-10);
            // Factored a second time, the same result (the accumulator was
            // left zero).
            ASSERT_EQ(cholesky_numeric(h.model(), barrier_test::normal_view(h.model(), &b.bw), f, nullptr), 0);
            EXPECT_LE(residual(f, explicit_matrix(c.pr, b, f->dim)), f->single_precision ? 1e-5 : 1e-10);
            cholesky_factor_free(h.env(), f);
            h.model()->data = nullptr;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, NormalAssembly, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return info.param.name; });

// The members of each column group in the order of their values in the
// column-wise arrays (the order inside a group is free), so that groups of
// consecutive columns with equal lengths are read where their values are:
// the same factor as through the copy, for every cut and both precisions.
TEST(NormalAssemblyGroups, ValuesReadInPlace) {
    // Rows 0..59 sparse (pairs); columns 0..63 on rows 60..199 and 64..127
    // on rows 60..198: two patterns, one group each, of 64 columns stored
    // one after another.
    Case c{"two_patterns", Problem{}, true};
    Problem &pr = c.pr;
    pr.m = 200;
    pr.n = 158;
    std::mt19937 rng(19);
    std::uniform_real_distribution<double> val(-2.0, 2.0), lt(-1.0, 1.0);
    pr.cols.resize(size_t(pr.n));
    for (int32_t j = 0; j < 128; j++)
        for (int32_t i = 60; i < (j < 64 ? 200 : 199); i++) pr.cols[size_t(j)].push_back({i, val(rng)});
    for (int32_t j = 128; j < pr.n; j++) {
        pr.cols[size_t(j)].push_back({2 * (j - 128), val(rng)});
        pr.cols[size_t(j)].push_back({2 * (j - 128) + 1, val(rng)});
    }
    for (int32_t j = 0; j < pr.n + pr.m; j++) pr.theta.push_back(std::pow(10.0, lt(rng)));
    for (int32_t i = 0; i < pr.m; i++) pr.sense.push_back(i % 4 == 0 ? '=' : '<');
    pr.sparse_rows = 60;
    for (int single = 0; single < 2; single++) {
        for (int32_t width : {0, 3, CHOLESKY_PANEL_MAX}) {
            SCOPED_TRACE("width " + std::to_string(width) + " single " + std::to_string(single));
            HookedEnv h;
            Built b;
            CholeskyFactor *f = nullptr;
            ASSERT_EQ(build(h.model(), c.pr, 21, true, &b, &f), 0);
            if (width > 0) {
                ASSERT_NO_FATAL_FAILURE(recut_panels(h.model(), f, width));
                ASSERT_EQ(cholesky_column_groups(h.model(), barrier_test::normal_view(h.model(), &b.bw), f), 0);
            }
            ASSERT_GT(f->group_count, 0);
            int32_t consecutive = 0;
            for (int32_t g = 0; g < f->group_count; g++) {
                int32_t *cols = f->group_cols + f->group_ptr[g];
                std::sort(cols, cols + f->group_size[g]);
                bool follows = f->group_size[g] > 1;
                for (int32_t t = 1; t < f->group_size[g]; t++)
                    follows = follows && b.col_len[size_t(cols[t])] == b.col_len[size_t(cols[t - 1])] &&
                              b.col_beg[size_t(cols[t])] == b.col_beg[size_t(cols[t - 1])] + b.col_len[size_t(cols[t - 1])];
                consecutive += follows;
            }
            EXPECT_GT(consecutive, 0);
            f->single_precision = single;
            ASSERT_EQ(cholesky_numeric(h.model(), barrier_test::normal_view(h.model(), &b.bw), f, nullptr), 0);
            EXPECT_LE(residual(f, explicit_matrix(c.pr, b, f->dim)), f->single_precision ? 1e-5 : 1e-10);
            cholesky_factor_free(h.env(), f);
            h.model()->data = nullptr;
        }
    }
}

// A Theta A^T of Netlib models, Theta random positive, the slacks of the
// inequality rows on the diagonal.
class NormalAssemblyNetlib : public ::testing::TestWithParam<const char *> {};

TEST_P(NormalAssemblyNetlib, FactorMatchesExplicitMatrix) {
    const std::string name = GetParam();
    const std::string missing = netlib_missing(name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    Problem pr;
    ASSERT_NO_FATAL_FAILURE(netlib_problem(name, 17, &pr));
    // Every row needs a positive term: equality rows without entries would
    // leave a zero pivot, which the reference need not reproduce.
    HookedEnv h;
    Built b;
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(build(h.model(), pr, 5, false, &b, &f), 0);
    ASSERT_EQ(cholesky_numeric(h.model(), barrier_test::normal_view(h.model(), &b.bw), f, nullptr), 0);
    EXPECT_LE(residual(f, explicit_matrix(pr, b, f->dim)), 1e-10);
    cholesky_factor_free(h.env(), f);
    h.model()->data = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Models, NormalAssemblyNetlib,
                         ::testing::Values("afiro", "sc50a", "adlittle", "blend", "share2b",
                                           "israel"),
                         CaseName());

// Bad barrier data: refused with a clear code; an entry outside the
// analysed pattern leaves the accumulator clean, so that the repaired data
// then factor correctly.
TEST(NormalAssemblyErrors, BadInputIsRefused) {
    const Problem pr = random_problem(60, 140, 13);
    struct Bad {
        const char *what;
        int rc;
        void (*spoil)(Built *);
    };
    const Bad bads[] = {
        {"no theta", ERR_NULL_ARGUMENT, [](Built *b) { b->bw.scaling.theta = nullptr; }},
        {"no entry map", ERR_NULL_ARGUMENT, [](Built *b) { b->bw.order.row_entry_pos = nullptr; }},
        {"rows disagree", ERR_INVALID_ARGUMENT, [](Built *b) { b->bw.rows = b->bw.rows - 1; }},
        {"entry map wrong", ERR_INVALID_ARGUMENT, [](Built *b) { b->row_entry_pos[3] += 1; }},
        {"column rows unsorted", ERR_INVALID_ARGUMENT,
         [](Built *b) {
             for (int32_t j = 0;; j++)
                 if (b->col_len[size_t(j)] >= 2) {
                     std::swap(b->row_ind[size_t(b->col_beg[size_t(j)])],
                               b->row_ind[size_t(b->col_beg[size_t(j)]) + 1]);
                     break;
                 }
         }},
    };
    for (const Bad &bad : bads) {
        SCOPED_TRACE(bad.what);
        HookedEnv h;
        Built b;
        CholeskyFactor *f = nullptr;
        ASSERT_EQ(build(h.model(), pr, 3, false, &b, &f), 0);
        bad.spoil(&b);
        EXPECT_EQ(cholesky_numeric(h.model(), barrier_test::normal_view(h.model(), &b.bw), f, nullptr), bad.rc);
        cholesky_factor_free(h.env(), f);
        h.model()->data = nullptr;
    }
    {
        // A chain: column j on rows j and j + 1, so that L stays sparse.
        Problem chain;
        chain.m = 60;
        chain.n = 59;
        chain.cols.resize(59);
        for (int32_t j = 0; j < 59; j++) chain.cols[size_t(j)] = {{j, 1.0 + 0.1 * j}, {j + 1, -1.0}};
        for (int32_t j = 0; j < 59 + 60; j++) chain.theta.push_back(0.5 + 0.01 * j);
        chain.sense.assign(60, '<');
        const Problem &pr = chain;
        HookedEnv h;
        Built b;
        CholeskyFactor *f = nullptr;
        ASSERT_EQ(build(h.model(), pr, 3, false, &b, &f), 0);
        EXPECT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), ERR_NULL_ARGUMENT);
        // A column given a row that the analysed pattern does not pair
        // with its first row: refused on both paths.
        for (int32_t width : {CHOLESKY_PANEL_MAX, 1}) {
            SCOPED_TRACE("width " + std::to_string(width));
            ASSERT_NO_FATAL_FAILURE(recut_panels(h.model(), f, width));
            Problem moved = pr;
            // A column and a row whose pair with the column's first row (in
            // factor order) is not in that row's column of L.
            int32_t far = -1, cc = -1;
            for (int32_t col = 0; col < pr.n && far < 0; col++) {
                const int32_t s0 = b.row_ind[size_t(b.col_beg[size_t(col)])];
                const int32_t p0 = s0 + std::min(f->panel_map[s0], 0);
                const int32_t *list = f->col_rows[p0] + (s0 - p0);
                const int32_t len = f->col_count[p0] - (s0 - p0);
                for (int32_t t = pr.m - 1; t > s0 && far < 0; t--)
                    if (std::find(list, list + len, t) == list + len)
                        for (int32_t i = 0; i < pr.m; i++)
                            if (f->perm[i] == t) {
                                far = i;
                                cc = col;
                            }
            }
            ASSERT_GE(far, 0);
            moved.cols[size_t(cc)].push_back({far, 1.0});
            // Laid out in the analysis's row order, as b is.
            Built spoiled;
            lay_out(moved, std::vector<int32_t>(f->perm, f->perm + pr.m), {}, &spoiled);
            h.model()->data = &spoiled.md;
            const int rc = cholesky_numeric(h.model(), barrier_test::normal_view(h.model(), &spoiled.bw), f, nullptr);
            EXPECT_EQ(rc, ERR_INVALID_ARGUMENT);
            h.model()->data = &b.md;
            ASSERT_EQ(cholesky_numeric(h.model(), barrier_test::normal_view(h.model(), &b.bw), f, nullptr), 0);
            EXPECT_LE(residual(f, explicit_matrix(pr, b, f->dim)), 1e-10);
        }
        cholesky_factor_free(h.env(), f);
        h.model()->data = nullptr;
    }
}

// Every allocation of building and factoring failing in turn: 10001 or a
// correct factor, nothing leaked.
TEST(NormalAssemblyAllocation, FailureSweep) {
    const Case c = cases()[1];
    for (long budget = 0;; budget++) {
        HookedEnv h;
        const long before = h.live();
        h.fail_after(budget);
        Built b;
        CholeskyFactor *f = nullptr;
        int rc = build(h.model(), c.pr, 21, false, &b, &f);
        if (rc == 0) rc = cholesky_numeric(h.model(), barrier_test::normal_view(h.model(), &b.bw), f, nullptr);
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
        if (rc == 0) {
            EXPECT_LE(residual(f, explicit_matrix(c.pr, b, f->dim)), 1e-10);
        }
        h.never_fail();
        cholesky_factor_free(h.env(), f);
        h.model()->data = nullptr;
        EXPECT_EQ(h.live(), before) << "budget " << budget;
        if (rc == 0) break;
    }
}

}  // namespace
