// The LU factor of the simplex basis: creation and the fact-space estimate,
// the factorization of random simplex-like bases (checked by multiplying
// the packed factors back), the packed-layout invariants, singular bases,
// the fact-space growth loop and the extended-precision instantiation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "sanitizer_build.h"
#include "simplex/basis_factor.h"
#include "simplex/factor_builds.h"
#include "simplex/netlib_columns.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

namespace {

struct Rng {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(state >> 33);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
    double unit() { return next() / 2147483648.0; }
};

// A column-wise matrix with n columns over m rows.
struct Columns {
    int m = 0;
    std::vector<std::vector<std::pair<int, double>>> cols;
    std::vector<int> home;  // home row of each column, -1 none
};

// Random simplex-like matrix: column j has its "home" row perm[j] with a
// large entry and a few further random entries.  With `home` false the
// columns get only random entries.
Columns random_columns(Rng &rng, int m, int n, int extra, bool home) {
    Columns a;
    a.m = m;
    a.cols.resize(n);
    a.home.assign(n, -1);
    std::vector<int> perm(m);
    for (int i = 0; i < m; i++) perm[i] = i;
    for (int i = m - 1; i > 0; i--) std::swap(perm[i], perm[rng.below(i + 1)]);
    for (int j = 0; j < n; j++) {
        std::vector<char> used(m, 0);
        if (home) {
            int r = perm[j % m];
            if (j < m) a.home[j] = r;
            a.cols[j].push_back({r, 4.0 + rng.unit()});
            used[r] = 1;
        }
        int want = 1 + rng.below(extra + 1);
        for (int t = 0; t < want; t++) {
            int r = rng.below(m);
            if (used[r]) continue;
            used[r] = 1;
            a.cols[j].push_back({r, rng.unit() * 2.0 - 1.0});
        }
    }
    return a;
}

}  // namespace

template <typename Real>
class LuFactorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        ASSERT_EQ(KSMnewmodel(env, &model, "lu", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        work_counter_init(&counter, 0);
        counter.rate = 1.0;
    }
    void TearDown() override {
        factor_free(&work);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    // Loads the matrix into the workspace (no factor yet).
    void load(const Columns &a) {
        const int n = static_cast<int>(a.cols.size());
        col_start.assign(n + 1, 0);
        col_len.assign(n, 0);
        row_ind.clear();
        values.clear();
        for (int j = 0; j < n; j++) {
            col_start[j] = static_cast<int64_t>(row_ind.size());
            for (auto &e : a.cols[j]) {
                row_ind.push_back(e.first);
                values.push_back(e.second);
            }
            col_len[j] = static_cast<int32_t>(a.cols[j].size());
        }
        col_start[n] = static_cast<int64_t>(row_ind.size());
        work.model = model;
        work.lp.num_rows = a.m;
        work.lp.num_cols = n;
        work.lp.nnz = static_cast<int64_t>(row_ind.size());
        work.lp.col_start = col_start.data();
        work.lp.col_len = col_len.data();
        work.lp.row_ind = row_ind.data();
        work.lp.values = values.data();
        work.run.zero_tol = 1e-13;
        work.factor.markowitz_tol = 0.0078125;
        work.factor.lu_update_limit = 100;
        work.factor.simplex_allocs = 5;
        work.lp.inf_bound = 1e30;
        work.extended = kExtendedFlag<Real>;
        cols = a;
    }

    // The factor of the build under test.
    BasisFactorT<Real> *f() { return simplex_arrays<Real>(&work)->lu; }
    // Creates it through the precision dispatcher, which reads the
    // workspace's flag.
    int create() { return factor_create_dispatch(&work); }

    // Factorizes with the fact-space growth loop of basis installation.
    int factorize(const std::vector<int> &head, int32_t *dropped, int *grows = nullptr) {
        BasisFactorT<Real> *f = this->f();
        for (size_t p = 0; p < head.size(); p++) f->head[p] = head[p];
        int32_t error = 0;
        int count = 0;
        for (;;) {
            f->scratch->used = 0;
            f->fact_low = 0;
            f->fact_high = f->fact_cap - 1;
            int rc = lu_factorize(&work, f, dropped, &error, &counter);
            EXPECT_EQ(error, 0);
            if (rc != -1) {
                if (grows) *grows = count;
                return rc;
            }
            int64_t cap = f->fact_high == f->fact_cap
                              ? f->fact_cap
                              : static_cast<int64_t>(1.5 * static_cast<double>(f->fact_cap));
            if (factor_fact_realloc(model->env, f, cap) != 0) return 10001;
            f->fact_grows++;
            count++;
        }
    }

    // Checks P B Q = L U over the pivoted columns with random vectors
    // (and, for small m, every column), and the packed layout.
    // The products are formed in long double, so that the residual shows
    // the error of the factor of either build.
    void check_factor(const std::vector<int> &head, int32_t dropped, double tol = kFactorTolerance<Real>) {
        BasisFactorT<Real> *f = this->f();
        const int m = cols.m;
        const int n = static_cast<int>(cols.cols.size());
        const int live = m - dropped;
        // Permutations.
        for (int k = 0; k < m; k++) {
            ASSERT_EQ(f->row_step[f->step_row[k]], k);
            ASSERT_EQ(f->pos_step[f->step_pos[k]], k);
        }
        for (int k = live; k < m; k++) {
            EXPECT_EQ(static_cast<double>(f->pivot[k]), 1.0);
            EXPECT_EQ(f->l_start[k], f->l_start[k + 1]);
            EXPECT_EQ(f->u_start[k], f->u_start[k + 1]);
        }
        // Packed U and L: triangular in step order.
        const int64_t nu = f->u_start[m];
        const int64_t nl = f->l_start[m];
        EXPECT_EQ(f->fact_low, 2 * (nu + nl));
        EXPECT_EQ(f->l_idx, f->fact_idx + nu);
        for (int k = 0; k < m; k++) {
            ASSERT_LE(f->u_start[k], f->u_start[k + 1]);
            ASSERT_LE(f->l_start[k], f->l_start[k + 1]);
            for (int64_t q = f->u_start[k]; q < f->u_start[k + 1]; q++) ASSERT_GT(f->u_idx[q], k);
            for (int64_t q = f->l_start[k]; q < f->l_start[k + 1]; q++) ASSERT_GT(f->l_idx[q], k);
            if (k >= f->n_rowsing && k < f->n_tri) {
                EXPECT_EQ(f->l_start[k], f->l_start[k + 1]);
            }
            if (k < f->n_slack) {
                EXPECT_EQ(f->u_start[k], f->u_start[k + 1]);
            }
        }
        EXPECT_EQ(f->n_lead, f->n_colsing);
        EXPECT_LE(f->n_rowsing, f->n_slack);
        EXPECT_LE(f->n_slack, f->n_colsing);
        EXPECT_LE(f->n_colsing, f->n_tri);
        // Row-wise L copy: the transpose, column steps decreasing per row.
        std::vector<std::vector<std::pair<int, double>>> lrows(m), ucols(m);
        for (int k = 0; k < m; k++)
            for (int64_t q = f->l_start[k]; q < f->l_start[k + 1]; q++)
                lrows[f->l_idx[q]].push_back({k, static_cast<double>(f->l_val[q])});
        for (int i = 0; i < m; i++) {
            const int64_t b = f->lr_start[i], e = f->lr_start[i + 1];
            ASSERT_EQ(e - b, static_cast<int64_t>(lrows[i].size()));
            for (int64_t q = b; q < e; q++) {
                const auto &want = lrows[i][lrows[i].size() - 1 - (q - b)];
                EXPECT_EQ(f->lr_idx[q], want.first);
                EXPECT_EQ(static_cast<double>(f->lr_val[q]), want.second);
            }
        }
        // Column-wise U copy: main-step rows first, block-step rows from
        // uc_mid on, each part in decreasing row steps.
        for (int k = 0; k < m; k++)
            for (int64_t q = f->u_start[k]; q < f->u_start[k + 1]; q++)
                ucols[f->u_idx[q]].push_back({k, static_cast<double>(f->u_val[q])});
        for (int j = 0; j < m; j++) {
            const int64_t b = f->uc_start[j], mid = f->uc_mid[j], e = f->uc_start[j + 1];
            if (ucols[j].empty()) {
                EXPECT_EQ(b, e);
                continue;
            }
            ASSERT_LE(b, mid);
            ASSERT_LE(mid, e);
            ASSERT_EQ(e - b, static_cast<int64_t>(ucols[j].size()));
            for (int64_t q = b; q < e; q++) {
                if (q + 1 < mid || (q >= mid && q + 1 < e)) {
                    EXPECT_GT(f->uc_idx[q], f->uc_idx[q + 1]);
                }
                if (q < mid) {
                    EXPECT_GE(f->uc_idx[q], f->n_lead);
                } else {
                    EXPECT_LT(f->uc_idx[q], f->n_lead);
                }
            }
        }
        // Scratch arrays are left zero.
        for (int i = 0; i < m; i++) {
            ASSERT_EQ(f->mark[i], 0);
            ASSERT_EQ(static_cast<double>(f->dense_work[i]), 0.0);
        }
        // Products with random vectors over the pivoted steps.
        Rng rng{12345};
        const int tries = m <= 60 ? m : 4;
        for (int t = 0; t < tries; t++) {
            std::vector<long double> x(m, 0.0L);
            if (m <= 60) {
                if (t >= live) break;
                x[t] = 1.0;  // every pivoted column in turn
            } else {
                for (int k = 0; k < live; k++) x[k] = rng.unit() - 0.5;
            }
            std::vector<long double> y(m, 0.0L), w(m, 0.0L), z(m, 0.0L);
            for (int k = 0; k < m; k++) {
                if (x[k] == 0.0) continue;
                const int v = head[f->step_pos[k]];
                if (v >= n) {
                    y[f->row_step[v - n]] += x[k];
                } else {
                    for (auto &e : cols.cols[v]) y[f->row_step[e.first]] += e.second * x[k];
                }
            }
            for (int k = 0; k < m; k++) {
                long double s = static_cast<long double>(f->pivot[k]) * x[k];
                for (int64_t q = f->u_start[k]; q < f->u_start[k + 1]; q++)
                    s += static_cast<long double>(f->u_val[q]) * x[f->u_idx[q]];
                w[k] = s;
            }
            for (int k = 0; k < m; k++) z[k] = w[k];
            for (int k = 0; k < m; k++)
                for (int64_t q = f->l_start[k]; q < f->l_start[k + 1]; q++)
                    z[f->l_idx[q]] += static_cast<long double>(f->l_val[q]) * w[k];
            long double scale = 1.0L;
            for (int i = 0; i < m; i++) scale = std::fmax(scale, std::fabs(y[i]));
            for (int i = 0; i < m; i++) ASSERT_LE(std::fabs(z[i] - y[i]), tol * scale) << "row step " << i;
        }
    }

    // A basis of the first structural columns (about 1 - slack_share of the
    // positions) and the slacks of the rows that are no home row of them,
    // in random position order.
    std::vector<int> mixed_head(Rng &rng, double slack_share) {
        const int m = cols.m;
        const int n = static_cast<int>(cols.cols.size());
        int s = static_cast<int>((1.0 - slack_share) * m);
        if (s > n) s = n;
        if (s > m) s = m;
        std::vector<char> taken(m, 0);
        std::vector<int> head;
        for (int j = 0; j < s; j++) {
            head.push_back(j);
            if (cols.home[j] >= 0) taken[cols.home[j]] = 1;
        }
        for (int i = 0; i < m && static_cast<int>(head.size()) < m; i++)
            if (!taken[i]) head.push_back(n + i);
        for (int p = m - 1; p > 0; p--) std::swap(head[p], head[rng.below(p + 1)]);
        return head;
    }

    Env *env = nullptr;
    KSMmodel *model = nullptr;
    WorkCounter counter{};
    SimplexWork work{};
    Columns cols;
    std::vector<int64_t> col_start;
    std::vector<int32_t> col_len;
    std::vector<int32_t> row_ind;
    std::vector<double> values;
};

TYPED_TEST_SUITE(LuFactorTest, FactorBuilds, FactorBuildNames);

// ---------------------------------------------------------------------------
// Creation.

// The fact space is sized from the matrix: it holds at least the matrix's
// non-zeros, starts empty (free from fact_low to fact_high), and is larger
// for a model whose factors had to grow before (fact_grows_max).
TYPED_TEST(LuFactorTest, CreateSizesTheFactSpaceFromTheMatrix) {
    struct Case {
        int m, n, nnz_per_col;
    };
    const Case cases[] = {{10, 20, 2}, {10, 2, 15}, {0, 0, 0}, {0, 5, 0}};
    for (const Case &c : cases) {
        Columns a;
        a.m = c.m;
        a.cols.resize(c.n);
        for (int j = 0; j < c.n; j++)
            for (int t = 0; t < c.nnz_per_col; t++) a.cols[j].push_back({t % (c.m > 0 ? c.m : 1), 1.0});
        this->load(a);
        int64_t caps[2] = {0, 0};
        for (int grown : {0, 1}) {
            this->model->data->fact_grows_max = grown ? 2 : 0;
            this->work.basis.start_basis_intact = 1;
            ASSERT_EQ(this->create(), 0);
            BasisFactorT<TypeParam> *f = this->f();
            caps[grown] = f->fact_cap;
            EXPECT_GE(f->fact_cap, int64_t(c.n) * c.nnz_per_col) << c.m << "x" << c.n;
            EXPECT_EQ(f->fact_high, f->fact_cap - 1);
            EXPECT_EQ(f->fact_low, 0);
            EXPECT_EQ(this->work.basis.start_basis_intact, 0);
            EXPECT_EQ(this->work.factor.fact_space_short, 0);
            EXPECT_EQ(f->fresh, 1);
            EXPECT_EQ(f->saved_row_step, -1);
            EXPECT_GT(f->u_order_cap, c.m);
            if (c.m == 0) {
                EXPECT_EQ(f->head, nullptr);
                EXPECT_EQ(f->step_row, nullptr);
                EXPECT_NE(f->l_start, nullptr);
                EXPECT_NE(f->u_start, nullptr);
                int32_t dropped = -1, error = -1;
                EXPECT_EQ(lu_factorize(&this->work, f, &dropped, &error, &this->counter), 0);
                EXPECT_EQ(dropped, 0);
                EXPECT_EQ(error, 0);
            }
            factor_free(&this->work);
            EXPECT_EQ(this->f(), nullptr);
        }
        if (c.m > 0) {
            EXPECT_GT(caps[1], caps[0]) << c.m << "x" << c.n;
        }
    }
    this->model->data->fact_grows_max = 0;
}

namespace {
size_t refuse_above = 0;
void *refusing_malloc(size_t size, void *) {
    return size > refuse_above ? nullptr : std::malloc(size);
}
}  // namespace

TYPED_TEST(LuFactorTest, CreateShrinksTheFactSpaceWhenMemoryIsShort) {
    Rng rng{7};
    this->load(random_columns(rng, 50, 80, 3, true));
    Env *menv = this->model->env;
    std::string log;
    menv->pv.OutputFlag = 1;
    menv->pv.LogToConsole = 0;
    menv->callbacks.log_callback = [](const char *text, void *data) {
        *static_cast<std::string *>(data) += text;
    };
    menv->callbacks.log_callback_data = &log;
    // The unrestricted capacity first.
    ASSERT_EQ(this->create(), 0);
    const int64_t full = this->f()->fact_cap;
    factor_free(&this->work);
    // Refuse every block of more than 60 % of the unrestricted space: the
    // create retries with less.
    refuse_above = static_cast<size_t>(static_cast<double>(full) * 0.6 * sizeof(TypeParam));
    // Blocks made through the hook are released while it is installed.
    menv->shared.hooks.malloc_hook = refusing_malloc;
    int rc = this->create();
    ASSERT_EQ(rc, 0);
    EXPECT_LT(this->f()->fact_cap, full);
    EXPECT_EQ(this->work.factor.fact_space_short, 1);
    EXPECT_EQ(log, "Warning: insufficient memory, speed may be affected.\n");
    factor_free(&this->work);
    // Nothing fits at all: 10001, and the partly built record is freed
    // by factor_free without leaks.
    refuse_above = 16;
    rc = this->create();
    EXPECT_EQ(rc, 10001);
    factor_free(&this->work);
    menv->shared.hooks.malloc_hook = nullptr;
    menv->callbacks.log_callback = nullptr;
}

// ---------------------------------------------------------------------------
// Factorization of random bases.

TYPED_TEST(LuFactorTest, RandomBasesFactorToLTimesU) {
    struct Case {
        int m, n, extra;
        double slack_share;
        bool home;
        uint64_t seed;
    };
    const Case cases[] = {
        {1, 1, 0, 0.0, true, 1},        // a single structural column
        {8, 12, 2, 0.3, true, 2},
        {30, 40, 3, 0.5, true, 3},      // slack-heavy
        {40, 40, 4, 0.0, true, 4},      // no slacks: a real nucleus
        {45, 45, 2, 0.0, false, 5},     // random pattern: singular positions likely
        {50, 60, 6, 0.1, true, 6},      // denser
        {400, 600, 3, 0.6, true, 7},    // simplex-like, larger
        {3000, 4000, 2, 0.7, true, 8},  // large and sparse
        {150, 150, 3, 0.0, true, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "m=" << c.m << " seed=" << c.seed);
        Rng rng{c.seed};
        this->load(random_columns(rng, c.m, c.n, c.extra, c.home));
        std::vector<int> head = this->mixed_head(rng, c.slack_share);
        ASSERT_EQ(this->create(), 0);
        int32_t dropped = -1;
        ASSERT_EQ(this->factorize(head, &dropped), 0);
        if (c.home) {
            EXPECT_EQ(dropped, 0);
        }
        this->check_factor(head, dropped);
        EXPECT_GT(this->counter.work, 0.0);
        factor_free(&this->work);
    }
}

// The triangular crash bases of the Netlib models, as the simplex starts
// from them.
TYPED_TEST(LuFactorTest, NetlibCrashBasesFactorToLTimesU) {
    std::vector<std::string> names = {"25fv47", "bandm",   "degen2", "pilot4", "scfxm2",
                                      "ship08l", "stair",  "d2q06c", "degen3", "pilot87"};
    if (SANITIZER_BUILD) names.resize(3);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        NetlibColumns nc;
        std::string why;
        if (!netlib_columns(this->env, name, &nc, &why)) GTEST_SKIP() << why;
        Columns a;
        a.m = nc.m;
        a.cols.resize(static_cast<size_t>(nc.n));
        for (int32_t j = 0; j < nc.n; j++)
            for (int64_t k = nc.start[j]; k < nc.start[j] + nc.len[j]; k++)
                a.cols[j].push_back({nc.rows[k], nc.vals[k]});
        this->load(a);
        const std::vector<int32_t> crash = triangular_crash_basis(nc);
        const std::vector<int> head(crash.begin(), crash.end());
        ASSERT_EQ(this->create(), 0);
        int32_t dropped = -1;
        ASSERT_EQ(this->factorize(head, &dropped), 0);
        EXPECT_EQ(dropped, 0);
        this->check_factor(head, dropped);
        factor_free(&this->work);
    }
}

TYPED_TEST(LuFactorTest, SlackBasisAndTriangularBasis) {
    // Slacks only: every step a pure slack row, no L or U entries.
    Rng rng{11};
    this->load(random_columns(rng, 20, 30, 3, true));
    std::vector<int> head(20);
    for (int p = 0; p < 20; p++) head[p] = 30 + (19 - p);
    ASSERT_EQ(this->create(), 0);
    int32_t dropped = -1;
    ASSERT_EQ(this->factorize(head, &dropped), 0);
    EXPECT_EQ(dropped, 0);
    BasisFactorT<TypeParam> *f = this->f();
    EXPECT_EQ(f->u_start[20], 0);
    EXPECT_EQ(f->l_start[20], 0);
    EXPECT_EQ(f->n_rowsing, 0);
    EXPECT_EQ(f->n_slack, 20);
    this->check_factor(head, dropped);
    factor_free(&this->work);

    // Lower triangular: column j has entries in rows j..j+2, so all pivots
    // are singletons (no Markowitz search) and L and U are exact.  Entries
    // below the drop tolerance stay in the triangular phases.
    Columns a;
    a.m = 12;
    a.cols.resize(12);
    a.home.assign(12, -1);
    for (int j = 0; j < 12; j++)
        for (int i = j; i < 12 && i <= j + 2; i++) a.cols[j].push_back({i, i == j ? 2.0 : 1.0});
    a.cols[3][1].second = 1e-15;
    this->load(a);
    std::vector<int> th(12);
    for (int p = 0; p < 12; p++) th[p] = p;
    ASSERT_EQ(this->create(), 0);
    ASSERT_EQ(this->factorize(th, &dropped), 0);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(this->f()->n_tri, 12);
    EXPECT_EQ(this->f()->l_start[12], 21);  // every off-diagonal entry
    this->check_factor(th, dropped, 1e-14);
}

// ---------------------------------------------------------------------------
// Singular bases.

TYPED_TEST(LuFactorTest, SingularBasesReportUnpivotedPositionsAndRows) {
    // Column 0 = column 1 (duplicate), column 2 empty in the basis rows, and
    // column 3 numerically a multiple of column 4.
    Columns a;
    a.m = 6;
    a.cols = {
        {{0, 1.0}, {1, 2.0}, {2, 1.0}},
        {{0, 1.0}, {1, 2.0}, {2, 1.0}},
        {},
        {{3, 1.0}, {4, 2.0}, {5, 3.0}},
        {{3, 2.0}, {4, 4.0}, {5, 6.0}},
        {{1, 1.0}, {2, -1.0}},
    };
    struct Case {
        std::vector<int> head;
        int dropped;
        std::vector<int> bad_positions;
    };
    const Case cases[] = {
        // duplicated column: one of the two positions goes
        {{0, 1, 5, 6 + 3, 6 + 4, 6 + 5}, 1, {0, 1}},
        // an empty column
        {{2, 6 + 1, 6 + 2, 6 + 3, 6 + 4, 6 + 5}, 1, {0}},
        // dependent columns 3 and 4 over rows 3..5 with one slack
        {{3, 4, 6 + 0, 6 + 1, 6 + 2, 6 + 5}, 1, {0, 1}},
        // a repeated slack
        {{6 + 0, 6 + 0, 6 + 1, 6 + 2, 6 + 3, 6 + 4}, 1, {0, 1}},
    };
    for (const Case &c : cases) {
        this->load(a);
        ASSERT_EQ(this->create(), 0);
        int32_t dropped = -1;
        ASSERT_EQ(this->factorize(c.head, &dropped), 0);
        EXPECT_EQ(dropped, c.dropped);
        BasisFactorT<TypeParam> *f = this->f();
        for (int k = 6 - dropped; k < 6; k++) {
            bool listed = false;
            for (int p : c.bad_positions) listed = listed || f->step_pos[k] == p;
            EXPECT_TRUE(listed) << "rejected position " << f->step_pos[k];
        }
        this->check_factor(c.head, dropped);
        // Repair as basis installation does: the slack of each row left
        // goes to the rejected position; the result factors fully.
        std::vector<int> repaired = c.head;
        for (int k = 6 - dropped; k < 6; k++) repaired[f->step_pos[k]] = 6 + f->step_row[k];
        ASSERT_EQ(this->factorize(repaired, &dropped), 0);
        EXPECT_EQ(dropped, 0);
        this->check_factor(repaired, dropped);
        factor_free(&this->work);
    }
}

TYPED_TEST(LuFactorTest, RandomSingularBasisIsRepairedWithSlacks) {
    // Structural columns only, random pattern, with a few columns copied:
    // the factorization drops positions, the repaired basis factors.
    Rng rng{21};
    Columns a = random_columns(rng, 80, 80, 3, false);
    for (int j = 0; j < 10; j++) a.cols[70 + j] = a.cols[j];
    this->load(a);
    std::vector<int> head(80);
    for (int p = 0; p < 80; p++) head[p] = p;
    ASSERT_EQ(this->create(), 0);
    int32_t dropped = -1;
    ASSERT_EQ(this->factorize(head, &dropped), 0);
    EXPECT_GE(dropped, 10);
    this->check_factor(head, dropped);
    BasisFactorT<TypeParam> *f = this->f();
    for (int k = 80 - dropped; k < 80; k++) head[f->step_pos[k]] = 80 + f->step_row[k];
    ASSERT_EQ(this->factorize(head, &dropped), 0);
    EXPECT_EQ(dropped, 0);
    this->check_factor(head, dropped);
}

// ---------------------------------------------------------------------------
// Fact space.

TYPED_TEST(LuFactorTest, ExhaustedFactSpaceGrowsUntilTheFactorFits) {
    Rng rng{31};
    this->load(random_columns(rng, 120, 150, 5, true));
    std::vector<int> head = this->mixed_head(rng, 0.1);
    ASSERT_EQ(this->create(), 0);
    int32_t dropped = -1;
    ASSERT_EQ(this->factorize(head, &dropped), 0);
    std::vector<TypeParam> pivots(this->f()->pivot, this->f()->pivot + 120);
    // Far too small: -1 from the start, then the growth loop succeeds with
    // the same factor.
    ASSERT_EQ(factor_fact_realloc(this->model->env, this->f(), 64), 0);
    int32_t error = -1;
    this->f()->fact_high = this->f()->fact_cap - 1;
    EXPECT_EQ(lu_factorize(&this->work, this->f(), &dropped, &error, &this->counter), -1);
    EXPECT_EQ(error, 0);
    for (int i = 0; i < 120; i++) {
        ASSERT_EQ(this->f()->mark[i], 0);
        ASSERT_EQ(this->f()->dense_work[i], 0.0);
    }
    int grows = 0;
    ASSERT_EQ(this->factorize(head, &dropped, &grows), 0);
    EXPECT_GT(grows, 0);
    EXPECT_EQ(dropped, 0);
    for (int k = 0; k < 120; k++) EXPECT_EQ(this->f()->pivot[k], pivots[k]);
    this->check_factor(head, dropped);
}

TYPED_TEST(LuFactorTest, LevelsFollowTheLColumns) {
    // m >= 250 with L entries beyond the sparse limit: level data exist.
    Rng rng{41};
    this->load(random_columns(rng, 300, 300, 4, true));
    std::vector<int> head(300);
    for (int p = 0; p < 300; p++) head[p] = p;
    ASSERT_EQ(this->create(), 0);
    int32_t dropped = -1;
    ASSERT_EQ(this->factorize(head, &dropped), 0);
    BasisFactorT<TypeParam> *f = this->f();
    // Dense rows and no slacks: entries below the drop tolerance go, and
    // the factor is exact to their size only.
    this->check_factor(head, dropped, 1e-9);
    ASSERT_GT(f->l_start[300], 300);
    ASSERT_GE(f->l_levels, 1);
    // Every L entry of column i sits at a higher forward level, every entry
    // of row j of the row-wise copy at a higher transposed level.
    for (int i = 0; i < 300; i++)
        for (int64_t q = f->l_start[i]; q < f->l_start[i + 1]; q++)
            EXPECT_GT(f->l_level[f->l_idx[q]], f->l_level[i]);
    for (int j = 0; j < 300; j++)
        for (int64_t q = f->lr_start[j]; q < f->lr_start[j + 1]; q++)
            EXPECT_GT(f->lt_level[f->lr_idx[q]], f->lt_level[j]);
    std::vector<int> per_level(f->l_levels + 1, 0);
    for (int i = 0; i < 300; i++) per_level[f->l_level[i]]++;
    for (int v = 0; v <= f->l_levels; v++)
        EXPECT_EQ(f->l_level_start[v + 1] - f->l_level_start[v], per_level[v]);
    EXPECT_EQ(f->l_level_start[f->l_levels + 1], 300);
}

// ---------------------------------------------------------------------------
// 2x2 blocks.

namespace {

// Blocks of two rows and two columns, chained: column 2b also has an entry
// in row 2b + 2.  Transposed, the chain runs through the columns.  Block
// `singular` (when >= 0) has proportional rows.  A last row without
// structural entries holds a slack (the triangular phases must pivot
// something before the 2x2 phase runs).
Columns block_chain(int blocks, bool transposed, int singular) {
    const int m = 2 * blocks;
    std::vector<std::vector<double>> dense(m, std::vector<double>(m, 0.0));
    for (int b = 0; b < blocks; b++) {
        const int i = 2 * b;
        dense[i][i] = 1.0 + 0.1 * b;
        dense[i][i + 1] = 2.0;
        dense[i + 1][i] = b == singular ? 2.0 + 0.2 * b : 3.0;
        dense[i + 1][i + 1] = b == singular ? 4.0 : -1.0;
        if (i + 2 < m) dense[i + 2][i] = 0.5;
    }
    Columns a;
    a.m = m + 1;
    a.cols.resize(m);
    a.home.assign(m, -1);
    for (int i = 0; i < m; i++)
        for (int j = 0; j < m; j++) {
            const double v = transposed ? dense[j][i] : dense[i][j];
            if (v != 0.0) a.cols[j].push_back({i, v});
        }
    return a;
}

}  // namespace

TYPED_TEST(LuFactorTest, PairsOfRowsOrColumnsPivotAsTwoByTwoBlocks) {
    struct Case {
        bool transposed;
        int singular;
        int lu2x2_before, factor_count;
        int dropped, lu2x2_after;
    };
    const Case cases[] = {
        {false, -1, 0, 0, 0, 1},           // row pairs: 60 steps gained
        {true, -1, 0, 0, 0, 1},            // column pairs
        {false, 7, 2000000000, 0, 1, 2000000000},  // a singular block is skipped
        {true, 7, 2000000000, 0, 1, 2000000000},
        {false, -1, 0, 21, 0, 2000000000},  // frozen on after 20 factorizations
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "transposed=" << c.transposed << " singular=" << c.singular);
        this->load(block_chain(30, c.transposed, c.singular));
        this->work.factor.lu2x2 = c.lu2x2_before;
        this->work.factor.lu2x2_tries = 0;
        this->work.factor.factor_count = c.factor_count;
        std::vector<int> head(61);
        for (int p = 0; p < 60; p++) head[p] = p;
        head[60] = 60 + 60;  // the slack of the empty row
        ASSERT_EQ(this->create(), 0);
        int32_t dropped = -1;
        ASSERT_EQ(this->factorize(head, &dropped), 0);
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_EQ(this->work.factor.lu2x2_tries, 1);
        EXPECT_EQ(this->work.factor.lu2x2, c.lu2x2_after);
        EXPECT_EQ(this->f()->n_tri, 1);
        this->check_factor(head, dropped, 1e-12);
        factor_free(&this->work);
    }
    // Switched off, the phase never runs: the pairs go to the Markowitz
    // phase and the factor is the same product.
    this->load(block_chain(30, false, -1));
    this->work.factor.lu2x2 = -1;
    this->work.factor.lu2x2_tries = 0;
    this->work.factor.factor_count = 0;
    {
        std::vector<int> head(61);
        for (int p = 0; p < 60; p++) head[p] = p;
        head[60] = 60 + 60;
        ASSERT_EQ(this->create(), 0);
        int32_t dropped = -1;
        ASSERT_EQ(this->factorize(head, &dropped), 0);
        EXPECT_EQ(dropped, 0);
        EXPECT_EQ(this->work.factor.lu2x2_tries, 0);
        EXPECT_EQ(this->work.factor.lu2x2, -1);
        this->check_factor(head, dropped, 1e-12);
        factor_free(&this->work);
    }
    // Without a gain the phase switches itself off after 20 factorizations;
    // a nucleus below 50 rows gets no phase while the switch is adaptive.
    Rng rng{61};
    this->load(random_columns(rng, 61, 60, 6, false));
    std::vector<int> head(61);
    for (int p = 0; p < 60; p++) head[p] = p;
    head[60] = 60 + 60;
    this->work.factor.lu2x2 = 0;
    this->work.factor.lu2x2_tries = 0;
    this->work.factor.factor_count = 21;
    ASSERT_EQ(this->create(), 0);
    int32_t dropped = -1;
    ASSERT_EQ(this->factorize(head, &dropped), 0);
    this->check_factor(head, dropped);
    if (this->work.factor.lu2x2_tries == 1) {
        EXPECT_EQ(this->work.factor.lu2x2, -1);
    }
    factor_free(&this->work);
    this->load(block_chain(24, false, -1));
    head.resize(49);
    for (int p = 0; p < 48; p++) head[p] = p;
    head[48] = 48 + 48;
    this->work.factor.lu2x2 = 0;
    this->work.factor.lu2x2_tries = 0;
    ASSERT_EQ(this->create(), 0);
    ASSERT_EQ(this->factorize(head, &dropped), 0);
    EXPECT_EQ(this->work.factor.lu2x2_tries, 0);
    this->check_factor(head, dropped);
}

// ---------------------------------------------------------------------------
// Bordered elimination.

namespace {

// Inner rows and variables 0..s-1, border rows and variables s..m-1: an
// inner column has its pivot in its own inner row and further entries in
// border rows; an inner row's further entries lie in border columns.
Columns bordered(Rng &rng, int s, int m) {
    Columns a;
    a.m = m;
    a.cols.resize(m);
    a.home.assign(m, -1);
    for (int j = 0; j < s; j++) {
        a.cols[j].push_back({j, 3.0 + rng.unit()});
        for (int t = 0; t < 2; t++) a.cols[j].push_back({s + rng.below(m - s), rng.unit() - 0.5});
    }
    for (int c = s; c < m; c++) {
        std::vector<char> used(m, 0);
        for (int t = 0; t < 2; t++) {
            int i = rng.below(s);
            if (!used[i]) a.cols[c].push_back({i, rng.unit() - 0.5});
            used[i] = 1;
        }
        a.cols[c].push_back({c, 5.0 + rng.unit()});
        used[c] = 1;
        for (int t = 0; t < 3; t++) {
            int i = s + rng.below(m - s);
            if (!used[i]) a.cols[c].push_back({i, rng.unit() - 0.5});
            used[i] = 1;
        }
    }
    // Inner columns may repeat a border row: merge such entries.
    for (int j = 0; j < s; j++) {
        auto &col = a.cols[j];
        if (col[1].first == col[2].first) col.pop_back();
    }
    return a;
}

}  // namespace

TYPED_TEST(LuFactorTest, BorderedEliminationPivotsTheInnerColumnsFirst) {
    for (uint64_t seed = 71; seed < 74; seed++) {
        SCOPED_TRACE(testing::Message() << "seed=" << seed);
        Rng rng{seed};
        this->load(bordered(rng, 30, 45));
        std::vector<int> head(45);
        for (int p = 0; p < 45; p++) head[p] = p;
        this->work.factor.lu_border_start = 30;
        ASSERT_EQ(this->create(), 0);
        int32_t dropped = -1;
        ASSERT_EQ(this->factorize(head, &dropped), 0);
        EXPECT_EQ(dropped, 0);
        this->check_factor(head, dropped);
        // Every inner position of the nucleus pivots on its own row, in
        // increasing order, right after the triangular phases.
        BasisFactorT<TypeParam> *f = this->f();
        int prev = -1;
        for (int k = f->n_tri; k < 45 && f->step_pos[k] < 30 && head[f->step_pos[k]] < 30; k++) {
            EXPECT_EQ(f->step_row[k], f->step_pos[k]);
            EXPECT_GT(f->step_pos[k], prev);
            prev = f->step_pos[k];
        }
        EXPECT_GE(prev, 0);
        factor_free(&this->work);
    }
    // A nucleus without that structure: the bordered elimination stands
    // aside and the factor is still exact.
    Rng rng{75};
    this->load(random_columns(rng, 60, 60, 4, true));
    std::vector<int> head(60);
    for (int p = 0; p < 60; p++) head[p] = p;
    this->work.factor.lu_border_start = 20;
    ASSERT_EQ(this->create(), 0);
    int32_t dropped = -1;
    ASSERT_EQ(this->factorize(head, &dropped), 0);
    EXPECT_EQ(dropped, 0);
    this->check_factor(head, dropped);
    this->work.factor.lu_border_start = 0;
}

// ---------------------------------------------------------------------------
// Dense nuclei and the pivot limit.

TYPED_TEST(LuFactorTest, DenseNucleiAreHandedToTheDensePhases) {
    struct Case {
        int m, per_col;
        int duplicate;  // column copied onto the next one, -1 none
        int dropped;
    };
    const Case cases[] = {
        {70, 70, -1, 0},   // fully dense: the dense LU takes the nucleus
        {70, 70, 10, 1},   // a dependent column in the dense block
        {260, 14, -1, 0},  // moderately dense, k' in the dense-array range
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "m=" << c.m);
        Rng rng{static_cast<uint64_t>(81 + c.m + c.duplicate)};
        Columns a = random_columns(rng, c.m, c.m, c.per_col, true);
        if (c.duplicate >= 0) a.cols[c.duplicate + 1] = a.cols[c.duplicate];
        this->load(a);
        std::vector<int> head(c.m);
        for (int p = 0; p < c.m; p++) head[p] = p;
        ASSERT_EQ(this->create(), 0);
        int32_t dropped = -1;
        ASSERT_EQ(this->factorize(head, &dropped), 0);
        EXPECT_EQ(dropped, c.dropped);
        this->check_factor(head, dropped, 1e-8);
        factor_free(&this->work);
    }
}

TYPED_TEST(LuFactorTest, PivotAboveTheLimitOfAWarmStartFails) {
    // Before the first iteration of a warm start the pivot limit is
    // inf_bound: a searched pivot above it is refused with 10034.
    Rng rng{91};
    Columns a = random_columns(rng, 40, 40, 4, true);
    for (auto &col : a.cols)
        for (auto &e : col) e.second *= 1e6;
    this->load(a);
    std::vector<int> head(40);
    for (int p = 0; p < 40; p++) head[p] = p;
    this->work.basis.warm_basis = 1;
    this->work.lp.inf_bound = 1e3;
    ASSERT_EQ(this->create(), 0);
    int32_t dropped = -1;
    EXPECT_EQ(this->factorize(head, &dropped), 10034);
    for (int i = 0; i < 40; i++) {
        ASSERT_EQ(this->f()->mark[i], 0);
        ASSERT_EQ(this->f()->dense_work[i], 0.0);
    }
    // After an iteration the limit is 1e99 again.
    this->work.stats.iterations = 1;
    ASSERT_EQ(this->factorize(head, &dropped), 0);
    this->check_factor(head, dropped, 1e-9);
}
