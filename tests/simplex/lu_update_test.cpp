// The Forrest-Tomlin update and the refactorization control.
#include "simplex/lu_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/errors.h"
#include "runtime/threads.h"
#include "sanitizer_build.h"
#include "simplex/basis_install.h"
#include "simplex/basis_products.h"
#include "simplex/dual_pricing.h"
#include "simplex/factor_builds.h"
#include "simplex/lu_update_fixture.h"
#include "simplex/netlib_columns.h"
#include "simplex/refactor_control.h"

namespace {

// The update's outcome (model/simplex_codes.h), or -1 when it failed with
// an error.
template <typename Real>
int32_t update_outcome(SimplexWork *sw, WorkCounter *wc) {
    int32_t outcome = -1;
    if (lu_update<Real>(sw, wc, &outcome) != 0) return -1;
    return outcome;
}

// Checks the structural invariants the update keeps: the U order and the
// slots are inverse, U is upper triangular in slot order, the row and
// column copies hold the same entries, the leading slots hold positions
// with empty columns (pure diagonal with an empty row, or listed block
// positions), and each column keeps rows of main positions before uc_mid
// and rows of block positions after it.
template <typename Real>
void expect_factor_consistent(FactorBench<Real> &b) {
    BasisFactorT<Real> *f = b.f();
    const int32_t m = f->dim;
    int32_t live = 0;
    for (int32_t s = 0; s < f->u_order_len; s++) {
        const int32_t p = f->u_order[s];
        if (p < 0) continue;
        live++;
        ASSERT_EQ(f->u_slot[p], s);
    }
    ASSERT_EQ(live, m);
    int64_t row_total = 0, col_total = 0;
    for (int32_t p = 0; p < m; p++) {
        const bool leading = f->u_slot[p] < f->n_lead;
        const bool row_empty = f->u_end[p] == f->u_start[p];
        ASSERT_LE(f->u_end[p], f->u_cap[p]);
        if (leading) {
            ASSERT_EQ(f->uc_end[p], f->uc_start[p]) << "leading position " << p << " has a column";
            if (f->u_kind[p] == -1) {
                ASSERT_TRUE(row_empty) << "pure-diagonal position " << p << " has a row";
            } else {
                ASSERT_GE(f->u_kind[p], 0);
                ASSERT_LT(f->u_kind[p], f->blk_count);
                ASSERT_EQ(f->blk_list[f->u_kind[p]], p);
            }
        } else {
            ASSERT_EQ(f->u_kind[p], -2) << "position " << p;
        }
        row_total += f->u_end[p] - f->u_start[p];
        col_total += f->uc_end[p] - f->uc_start[p];
        for (int64_t k = f->uc_start[p]; k < f->uc_end[p]; k++) {
            const int32_t i = f->uc_idx[k];
            ASSERT_LT(f->u_slot[i], f->u_slot[p]) << "U not triangular at column " << p;
            const bool block_row = f->u_slot[i] < f->n_lead;
            ASSERT_EQ(block_row, k >= f->uc_mid[p]) << "column " << p << " row " << i;
            if (block_row) {
                ASSERT_GE(f->u_kind[i], 0);
            }
            bool found = false;
            for (int64_t e = f->u_start[i]; e < f->u_end[i]; e++) {
                if (f->fact_idx[e] == p) {
                    ASSERT_EQ(f->fact_val[e], f->uc_val[k]);
                    found = true;
                }
            }
            ASSERT_TRUE(found) << "row " << i << " misses column " << p;
        }
    }
    ASSERT_EQ(row_total, col_total);
    // The spike's values are zero outside its list.
    std::vector<char> listed(static_cast<size_t>(m), 0);
    for (int32_t k = 0; k < f->spike->count; k++) listed[size_t(f->spike->idx[k])] = 1;
    for (int32_t p = 0; p < m; p++) {
        if (!listed[size_t(p)]) {
            ASSERT_EQ(f->spike->val[p], Real(0)) << "stale spike value at " << p;
        }
        ASSERT_EQ(f->mark[p], 0);
    }
}

template <typename Real>
std::vector<Real> random_vector(std::mt19937 &rng, int32_t m) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<Real> v(static_cast<size_t>(m));
    for (auto &x : v) x = Real(u(rng));
    return v;
}

// A basis of mostly structural columns: slacks everywhere, then as many
// structurals as the reference factorization accepts.
template <typename Real>
std::vector<int32_t> mixed_basis(FactorBench<Real> &b, std::mt19937 &rng, int32_t structurals) {
    const int32_t m = b.a.m, n = b.a.n;
    std::vector<int32_t> basis(static_cast<size_t>(m));
    for (int32_t i = 0; i < m; i++) basis[size_t(i)] = n + i;
    EXPECT_TRUE(b.install(basis));
    std::uniform_int_distribution<int32_t> col(0, n - 1), pos(0, m - 1);
    for (int32_t tries = 0; tries < 20 * structurals && structurals > 0; tries++) {
        std::vector<int32_t> trial = basis;
        const int32_t j = col(rng);
        if (std::find(trial.begin(), trial.end(), j) != trial.end()) continue;
        trial[size_t(pos(rng))] = j;
        if (!b.install(trial)) continue;
        basis = trial;
        structurals--;
    }
    EXPECT_TRUE(b.install(basis));
    return basis;
}

// One simplex-like pivot: a random nonbasic entering variable and a leaving
// position with a pivot that is not small relative to the column.  False
// when no acceptable pair was found.
template <typename Real>
bool choose_pivot(FactorBench<Real> &b, std::mt19937 &rng, int32_t *enter, int32_t *leave) {
    const int32_t m = b.a.m, n = b.a.n;
    std::uniform_int_distribution<int32_t> var(0, n + m - 1);
    for (int32_t tries = 0; tries < 50; tries++) {
        const int32_t j = var(rng);
        if (b.sw->basis.status[j] >= 0) continue;
        std::vector<Real> alpha = b.ref_ftran(b.column(j));
        double big = 0;
        for (auto v : alpha) big = std::max(big, double(std::fabs(v)));
        if (big < 1e-6) continue;
        std::vector<int32_t> ok;
        for (int32_t p = 0; p < m; p++)
            if (std::fabs(double(alpha[size_t(p)])) >= 0.2 * big) ok.push_back(p);
        *enter = j;
        *leave = ok[size_t(rng() % ok.size())];
        return true;
    }
    return false;
}

// Records the pivot in the header and the statuses, as the drivers do.
template <typename Real>
void apply_pivot(FactorBench<Real> &b, int32_t enter, int32_t leave) {
    BasisFactorT<Real> *f = b.f();
    b.sw->basis.status[f->head[leave]] = -1;
    f->head[leave] = enter;
    b.sw->basis.status[enter] = leave;
}

// One random basis change on the bench: a pivot is chosen, the entering
// column solved and the factor updated; when the update asks for a new
// factorization the basis is factored again and *refactored is set.
template <typename Real>
void random_update_step(FactorBench<Real> &b, std::mt19937 &rng, bool *refactored) {
    *refactored = false;
    int32_t enter = -1, leave = -1;
    ASSERT_TRUE(choose_pivot(b, rng, &enter, &leave));
    b.sw->basis.leave_pos = leave;
    b.sw->basis.enter_var = enter;
    factor_ftran_column<Real>(b.sw, 0, &b.wc);
    const int32_t rc = update_outcome<Real>(b.sw, &b.wc);
    ASSERT_TRUE(rc == BASIS_INSTALL_DONE || rc == BASIS_INSTALL_AGAIN) << rc;
    apply_pivot(b, enter, leave);
    if (rc == BASIS_INSTALL_AGAIN) {
        ASSERT_TRUE(b.refactor());
        *refactored = true;
    }
}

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

template <typename Real>
void expect_solves_accurate(FactorBench<Real> &b, std::mt19937 &rng) {
    const int32_t m = b.a.m;
    std::vector<Real> rhs = random_vector<Real>(rng, m);
    ASSERT_LT(b.ftran_residual(b.ref_ftran(rhs), rhs), 1e-9);
    std::vector<Real> c = random_vector<Real>(rng, m);
    ASSERT_LT(b.btran_residual(b.ref_btran(c), c), 1e-9);
    // A sparse right-hand side: one basic column gives its unit vector.
    const int32_t p = int32_t(rng() % uint32_t(m));
    std::vector<Real> x = b.ref_ftran(b.column(b.f()->head[p]));
    for (int32_t k = 0; k < m; k++)
        ASSERT_NEAR(double(x[size_t(k)]), k == p ? 1.0 : 0.0, 1e-9) << "position " << k;
}

// The residual of the library's BTRAN of the unit vector of position p,
// solved through the workspace's two spare vectors.
template <typename Real>
double unit_btran_residual(FactorBench<Real> &b, int32_t p) {
    const int32_t m = b.a.m;
    SparseVectorT<Real> *in = simplex_arrays<Real>(b.sw)->work_vec_a;
    SparseVectorT<Real> *out = simplex_arrays<Real>(b.sw)->work_vec_b;
    in->count = 1;
    in->idx[0] = p;
    in->val[0] = 1;
    factor_btran(b.f(), in, out, &b.wc);
    std::vector<Real> unit(static_cast<size_t>(m), Real(0));
    unit[size_t(p)] = 1;
    return b.btran_residual(dense_of(out, m), unit);
}

// The library's FTRAN (dense and sparse right-hand sides) and BTRAN of a
// unit vector on the updated factor.
template <typename Real>
void expect_library_solves_accurate(FactorBench<Real> &b, std::mt19937 &rng) {
    const int32_t m = b.a.m;
    SparseVectorT<Real> *in = simplex_arrays<Real>(b.sw)->work_vec_a;
    SparseVectorT<Real> *out = simplex_arrays<Real>(b.sw)->work_vec_b;
    std::vector<Real> rhs = random_vector<Real>(rng, m);
    for (int32_t i = 0; i < m; i++) in->val[i] = rhs[size_t(i)];
    in->count = -1;
    factor_ftran(b.f(), in, out, 0, &b.wc);
    ASSERT_LT(b.ftran_residual(dense_of(out, m), rhs), 1e-9);
    const int32_t p = int32_t(rng() % uint32_t(m));
    std::vector<Real> col = b.column(b.f()->head[p]);
    in->count = 0;
    for (int32_t i = 0; i < m; i++) {
        if (col[size_t(i)] == Real(0)) continue;
        in->idx[in->count] = i;
        in->val[in->count++] = col[size_t(i)];
    }
    factor_ftran(b.f(), in, out, 0, &b.wc);
    std::vector<Real> x = dense_of(out, m);
    for (int32_t k = 0; k < m; k++)
        ASSERT_NEAR(double(x[size_t(k)]), k == p ? 1.0 : 0.0, 1e-9) << "position " << k;
    ASSERT_LT(unit_btran_residual(b, p), 1e-9);
}

// Long runs of random column replacements, refactorizing whenever the
// refactorization test asks for it; after every update FTRAN and BTRAN of
// the updated factor must solve the current basis.
// With library_solves the spike comes from the entering-column FTRAN and
// the U-row vector from the update's own transposed-U solve, and the
// library's FTRAN and BTRAN are checked as well; otherwise the reference
// solves of the fixture provide both.
// With library_factor every factorization is the library's own.
// How moved positions are placed: by the normal rules, always by
// reordering (no room in the order list), or always appended (reordering
// abandoned).
enum OrderCase { ORDER_NORMAL, ORDER_CAP_IS_M, ORDER_APPEND };

template <typename Real>
void run_update_sequence(int32_t m, int32_t n, int32_t limit, uint32_t seed, OrderCase order,
                         bool library_solves, bool library_factor = false) {
    const bool cap_is_m = order == ORDER_CAP_IS_M;
    FactorBench<Real> b;
    b.open(test_random_matrix(m, n, 4, seed), limit);
    b.library_factor = library_factor;
    std::mt19937 rng(seed);
    mixed_basis(b, rng, std::min(m / 2, 12));
    if (cap_is_m) b.f()->u_order_cap = m;  // no room to append: always reorder
    if (order == ORDER_APPEND) b.f()->order_mode = 0;
    int32_t updates = 0, refactors = 0, etas_seen = 0, longest_order = 0;
    for (int32_t it = 0; it < 4 * limit + 20; it++) {
        int32_t enter = -1, leave = -1;
        ASSERT_TRUE(choose_pivot(b, rng, &enter, &leave));
        b.sw->basis.leave_pos = leave;
        b.sw->basis.enter_var = enter;
        if (library_solves) {
            factor_ftran_column<Real>(b.sw, 0, &b.wc);
        } else {
            b.set_spike(enter);
            b.set_saved_row(leave);
        }
        const int32_t rc = update_outcome<Real>(b.sw, &b.wc);
        ASSERT_TRUE(rc == BASIS_INSTALL_DONE || rc == BASIS_INSTALL_AGAIN) << rc;
        EXPECT_EQ(b.f()->saved_row_step, -1);
        apply_pivot(b, enter, leave);
        if (rc == BASIS_INSTALL_AGAIN) {
            ASSERT_TRUE(b.refactor());
            if (order == ORDER_APPEND) b.f()->order_mode = 0;
            refactors++;
            continue;
        }
        updates++;
        longest_order = std::max(longest_order, b.f()->u_order_len);
        // The entering column is now the unit vector of its position.
        std::vector<Real> unit = b.ref_ftran(b.column(enter));
        for (int32_t k = 0; k < m; k++)
            ASSERT_NEAR(double(unit[size_t(k)]), k == leave ? 1.0 : 0.0, 1e-9) << "position " << k;
        etas_seen = std::max(etas_seen, b.f()->eta_count);
        expect_factor_consistent(b);
        if (testing::Test::HasFatalFailure()) return;
        expect_solves_accurate(b, rng);
        if (testing::Test::HasFatalFailure()) return;
        if (library_solves) expect_library_solves_accurate(b, rng);
        if (testing::Test::HasFatalFailure()) return;
        BasisFactorT<Real> *f = b.f();
        factor_check_refactor(f->updates, f->update_limit, f->u_size, f->l_size, m,
                              f->update_work, f->eta_nnz, b.sw->factor.refactor_min_updates, b.sw, &b.wc);
        if (b.sw->factor.refactor_request != 0) {
            ASSERT_TRUE(b.refactor());
            if (order == ORDER_APPEND) b.f()->order_mode = 0;
            refactors++;
        }
    }
    EXPECT_EQ(b.sw->factor.numeric_trouble, 0);
    EXPECT_GT(updates, 2 * limit);
    EXPECT_GT(refactors, 0);
    EXPECT_GT(etas_seen, 0);
    if (cap_is_m) {
        EXPECT_EQ(longest_order, m);
    }
    if (order == ORDER_APPEND) {
        EXPECT_GT(longest_order, m);
    }
    b.close();
}

// A basis change: the entering variable and the leaving position.
struct BasisChange {
    int32_t enter, leave;
};

// What a recorded sequence of updates measured.
struct UpdateRun {
    double worst = 0.0;  // largest FTRAN and BTRAN residual after an update
    double work = 0.0;   // work counted by the factorizations, solves and updates
    int32_t updates = 0;
    int32_t refactors = 0;
};

// `count` basis changes from the triangular crash basis of matrix a, as
// the simplex makes them: the entering column solved by the entering
// FTRAN, the factor updated, and factored again when the update or the
// refactorization test asks.  After every update the library's FTRAN of a
// random right-hand side and BTRAN of a unit vector must pass the
// accuracy check (the workspace's big_tol).  With *changes empty the
// changes are chosen and recorded, else the recorded ones are made, so
// that both builds go through the same bases.
template <typename Real>
void run_recorded_updates(const TestMatrix &a, int32_t count, std::vector<BasisChange> *changes,
                          UpdateRun *run) {
    const int32_t m = a.m;
    FactorBench<Real> b;
    b.open(a, 100);
    b.library_factor = true;
    const bool record = changes->empty();
    ASSERT_TRUE(b.install(triangular_crash_basis(a)));
    std::mt19937 pick(7), draw(11);
    SparseVectorT<Real> *in = simplex_arrays<Real>(b.sw)->work_vec_a;
    SparseVectorT<Real> *out = simplex_arrays<Real>(b.sw)->work_vec_b;
    for (int32_t it = 0; it < count; it++) {
        BasisChange c{-1, -1};
        if (record) {
            ASSERT_TRUE(choose_pivot(b, pick, &c.enter, &c.leave));
            changes->push_back(c);
        } else {
            c = (*changes)[size_t(it)];
        }
        b.sw->basis.leave_pos = c.leave;
        b.sw->basis.enter_var = c.enter;
        factor_ftran_column<Real>(b.sw, 0, &b.wc);
        const int32_t rc = update_outcome<Real>(b.sw, &b.wc);
        ASSERT_TRUE(rc == BASIS_INSTALL_DONE || rc == BASIS_INSTALL_AGAIN) << rc;
        apply_pivot(b, c.enter, c.leave);
        if (rc == BASIS_INSTALL_AGAIN) {
            ASSERT_TRUE(b.refactor());
            run->refactors++;
            continue;
        }
        run->updates++;
        const std::vector<Real> rhs = random_vector<Real>(draw, m);
        for (int32_t i = 0; i < m; i++) in->val[i] = rhs[size_t(i)];
        in->count = -1;
        factor_ftran(b.f(), in, out, 0, &b.wc);
        const double r_ftran = b.ftran_residual(dense_of(out, m), rhs);
        const double r_btran = unit_btran_residual(b, int32_t(draw() % uint32_t(m)));
        ASSERT_LE(r_ftran, b.sw->run.big_tol) << "FTRAN after update " << run->updates;
        ASSERT_LE(r_btran, b.sw->run.big_tol) << "BTRAN after update " << run->updates;
        run->worst = std::max({run->worst, r_ftran, r_btran});
        BasisFactorT<Real> *f = b.f();
        factor_check_refactor(f->updates, f->update_limit, f->u_size, f->l_size, m,
                              f->update_work, f->eta_nnz, b.sw->factor.refactor_min_updates, b.sw,
                              &b.wc);
        if (b.sw->factor.refactor_request != 0) {
            ASSERT_TRUE(b.refactor());
            run->refactors++;
        }
    }
    run->work = b.wc.work;
    b.close();
}

// 500 basis changes on a Netlib basis in both builds: every update passes
// the accuracy check, and the extended factor's largest residual is no
// larger than the double one's.
TEST(LuUpdateBuilds, NetlibSequenceIsAccurateInBothBuilds) {
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    NetlibColumns nc;
    std::string why;
    const bool read = netlib_columns(env, "bandm", &nc, &why);
    KSMfreeenv(env);
    if (!read) GTEST_SKIP() << why;
    TestMatrix a;
    a.m = nc.m;
    a.n = nc.n;
    a.start = nc.start;
    a.len = nc.len;
    a.rows = nc.rows;
    a.vals = nc.vals;
    const int32_t count = SANITIZER_BUILD ? 150 : 500;
    std::vector<BasisChange> changes;
    UpdateRun d, x;
    run_recorded_updates<double>(a, count, &changes, &d);
    ASSERT_FALSE(HasFatalFailure());
    run_recorded_updates<long double>(a, count, &changes, &x);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(d.updates, count / 2);
    EXPECT_GT(d.refactors, 0);
    EXPECT_LE(x.worst, d.worst);
}

// The same basis factored, solved and updated in both builds is charged
// the same work.  (The counts follow the values where a solve skips an
// entry at or below the drop tolerance: on a basis where a cancellation
// leaves a rounding residue above the tolerance in one build only, the
// counts part, as they do on some Netlib bases; random values make that
// all but impossible.)
TEST(LuUpdateBuilds, BothBuildsCountTheSameWork) {
    for (uint32_t seed : {61u, 62u}) {
        SCOPED_TRACE(testing::Message() << "seed=" << seed);
        const TestMatrix a = test_random_matrix(150, 220, 4, seed);
        std::vector<BasisChange> changes;
        UpdateRun d, x;
        run_recorded_updates<double>(a, SANITIZER_BUILD ? 60 : 200, &changes, &d);
        ASSERT_FALSE(HasFatalFailure());
        run_recorded_updates<long double>(a, SANITIZER_BUILD ? 60 : 200, &changes, &x);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_GT(d.refactors, 0);
        EXPECT_EQ(x.updates, d.updates);
        EXPECT_EQ(x.refactors, d.refactors);
        EXPECT_EQ(x.work, d.work);
    }
}

// Every update test runs in both builds.
template <typename Real>
class LuUpdate : public ::testing::Test {};
TYPED_TEST_SUITE(LuUpdate, FactorBuilds, FactorBuildNames);

TYPED_TEST(LuUpdate, RandomReplacementsKeepTheSolvesAccurate) {
    struct Case {
        int32_t m, n, limit;
        uint32_t seed;
        OrderCase order;
    } cases[] = {
        {12, 20, 15, 1, ORDER_NORMAL},
        {30, 45, 25, 2, ORDER_NORMAL},
        {40, 30, 40, 3, ORDER_NORMAL},
        {25, 40, 30, 4, ORDER_CAP_IS_M},
        {30, 45, 25, 5, ORDER_APPEND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "m=" << c.m << " seed=" << c.seed);
        run_update_sequence<TypeParam>(c.m, c.n, c.limit, c.seed, c.order, false);
        if (testing::Test::HasFatalFailure()) return;
    }
}

TYPED_TEST(LuUpdate, WithTheLibrarySolves) {
    run_update_sequence<TypeParam>(30, 45, 25, 8, ORDER_NORMAL, true);
    if (testing::Test::HasFatalFailure()) return;
    // Large enough for the sparse kernels of the solves.
    run_update_sequence<TypeParam>(120, 180, 40, 10, ORDER_APPEND, true);
}

TYPED_TEST(LuUpdate, OnTheLibraryFactorization) {
    run_update_sequence<TypeParam>(40, 60, 30, 12, ORDER_NORMAL, true, true);
    if (testing::Test::HasFatalFailure()) return;
    run_update_sequence<TypeParam>(120, 180, 40, 13, ORDER_NORMAL, true, true);
    if (testing::Test::HasFatalFailure()) return;
    run_update_sequence<TypeParam>(30, 50, 25, 14, ORDER_CAP_IS_M, true, true);
    if (testing::Test::HasFatalFailure()) return;
    run_update_sequence<TypeParam>(60, 90, 30, 16, ORDER_APPEND, true, true);
}

// ---------------------------------------------------------------------------
// The dual pricing's row estimates and the solves' kernel choice after
// updates.

// A sparse vector with buffers of its own.
template <typename Real>
struct OwnedVector {
    std::vector<int32_t> idx;
    std::vector<Real> val;
    SparseVectorT<Real> v{};
    explicit OwnedVector(int32_t m) : idx(size_t(m) + 1), val(size_t(m) + 1) {
        v.idx = idx.data();
        v.val = val.data();
    }
};

// Entries above the drop tolerance in a solve's result, either form.
template <typename Real>
int32_t significant_count(const SparseVectorT<Real> *v, int32_t m, double tol) {
    int32_t c = 0;
    const int32_t len = v->count < 0 ? m : v->count;
    for (int32_t k = 0; k < len; k++)
        if (std::fabs(v->val[k]) > Real(tol)) c++;
    return c;
}

// Nonzero count of row p of the basis inverse, by the library's BTRAN.
template <typename Real>
int32_t inverse_row_count(FactorBench<Real> &b, OwnedVector<Real> &in, OwnedVector<Real> &out,
                          int32_t p) {
    in.v.count = 1;
    in.v.idx[0] = p;
    in.v.val[0] = 1.0;
    factor_btran(b.f(), &in.v, &out.v, &b.wc);
    return significant_count(&out.v, b.a.m, b.sw->run.zero_tol);
}

// Runs simplex-like pivots through the update as the dual iteration does
// (keep-row BTRAN of the leaving position, whose count is the pivot row's,
// then the entering-column FTRAN), with the row estimates of a dual
// pricing record set to the true counts of the rows of the basis inverse
// at every factorization.  In a merit mode above 0 the estimates must stay
// upper bounds of the true counts (up to their cap of m/2) through the
// updates, the leaving position's at least the pivot row's count plus
// 100, and rows the entering column misses keep theirs.  An entering
// column in dense form moves only the leaving position's estimate, so the
// rows it reached are not held to the bound until the next factorization.
// In merit mode 0 nothing changes.  Returns through *grown how often a
// row's true count passed its count at the factorization (so that the case
// needs the estimates to move).
template <typename Real>
void run_estimate_sequence(int32_t m, int32_t n, uint32_t seed, int merit_mode, int32_t steps,
                           int32_t *grown) {
    FactorBench<Real> b;
    b.open(test_random_matrix(m, n, 5, seed), 40);
    b.library_factor = true;
    std::mt19937 rng(seed);
    mixed_basis(b, rng, m / 3);
    if (testing::Test::HasFatalFailure()) return;
    std::vector<double> est(size_t(m), 0.0), at_factor(size_t(m), 0.0);
    std::vector<char> stale(size_t(m), 0);
    DualPricingT<Real> dp{};
    dp.merit_mode = merit_mode;
    dp.row_factor = est.data();
    simplex_arrays<Real>(b.sw)->dual_pricing = &dp;
    OwnedVector<Real> in(m), out(m);
    auto exact_estimates = [&]() {
        for (int32_t p = 0; p < m; p++) {
            est[size_t(p)] = at_factor[size_t(p)] = inverse_row_count(b, in, out, p);
            stale[size_t(p)] = 0;
        }
    };
    exact_estimates();
    *grown = 0;
    const double cap = 0.5 * m;
    const double tol = b.sw->run.zero_tol;
    for (int32_t it = 0; it < steps; it++) {
        int32_t enter = -1, leave = -1;
        ASSERT_TRUE(choose_pivot(b, rng, &enter, &leave));
        b.sw->basis.leave_pos = leave;
        b.sw->basis.enter_var = enter;
        in.v.count = 1;
        in.v.idx[0] = leave;
        in.v.val[0] = 1.0;
        factor_btran_keep_row(b.f(), &in.v, &out.v, &b.wc);
        const int32_t x = significant_count(&out.v, m, tol);
        dp.btran_nnz = x;
        factor_ftran_column<Real>(b.sw, 0, &b.wc);
        const SparseVectorT<Real> *col = simplex_arrays<Real>(b.sw)->ftran_col;
        const bool dense_col = col->count < 0;
        std::vector<char> reached(size_t(m), 0);
        if (dense_col) {
            for (int32_t p = 0; p < m; p++)
                if (std::fabs(col->val[p]) > Real(tol)) reached[size_t(p)] = 1;
        } else {
            for (int32_t k = 0; k < col->count; k++) reached[size_t(col->idx[k])] = 1;
        }
        const std::vector<double> before = est;
        const int32_t rc = update_outcome<Real>(b.sw, &b.wc);
        ASSERT_TRUE(rc == BASIS_INSTALL_DONE || rc == BASIS_INSTALL_AGAIN) << rc;
        apply_pivot(b, enter, leave);
        if (rc == BASIS_INSTALL_AGAIN) {
            ASSERT_TRUE(b.refactor());
            exact_estimates();
            continue;
        }
        for (int32_t p = 0; p < m; p++) {
            if (dense_col && reached[size_t(p)] && p != leave) stale[size_t(p)] = 1;
            const double now = inverse_row_count(b, in, out, p);
            if (now > at_factor[size_t(p)]) (*grown)++;
            if (merit_mode <= 0) {
                ASSERT_EQ(est[size_t(p)], before[size_t(p)]) << "position " << p;
                continue;
            }
            if (p == leave) {
                ASSERT_GE(est[size_t(p)], x + 100.0);
                ASSERT_GE(est[size_t(p)], now) << "leaving position " << p;
                continue;
            }
            if (dense_col || !reached[size_t(p)]) {
                ASSERT_EQ(est[size_t(p)], before[size_t(p)]) << "position " << p;
            }
            if (!stale[size_t(p)]) {
                ASSERT_GE(est[size_t(p)], std::min(cap, now)) << "position " << p;
            }
        }
        BasisFactorT<Real> *f = b.f();
        factor_check_refactor(f->updates, f->update_limit, f->u_size, f->l_size, m, f->update_work,
                              f->eta_nnz, b.sw->factor.refactor_min_updates, b.sw, &b.wc);
        if (b.sw->factor.refactor_request != 0) {
            ASSERT_TRUE(b.refactor());
            exact_estimates();
        }
    }
    simplex_arrays<Real>(b.sw)->dual_pricing = nullptr;
    b.close();
}

TYPED_TEST(LuUpdate, DualRowEstimatesFollowTheBasisChanges) {
    struct Case {
        int32_t m, n;
        uint32_t seed;
        int merit_mode;
    } cases[] = {
        {60, 90, 31, 1},
        {150, 200, 32, 1},
        {150, 200, 33, 2},  // saturated estimates are updated too
        {150, 200, 34, 0},  // plain merit: the estimates are not kept
    };
    const int32_t steps = SANITIZER_BUILD ? 25 : 80;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "m=" << c.m << " seed=" << c.seed
                                        << " merit_mode=" << c.merit_mode);
        int32_t grown = 0;
        run_estimate_sequence<TypeParam>(c.m, c.n, c.seed, c.merit_mode, steps, &grown);
        if (testing::Test::HasFatalFailure()) return;
        EXPECT_GT(grown, 0) << "no row of the inverse grew: the case does not test the refresh";
    }
}

// After each update, FTRAN and BTRAN solve the current basis whichever
// kernels the density statistics select: as the factorization left them,
// set so that every stage takes its dense kernel, and set so that every
// stage takes a sparse kernel where the vector allows it.
TYPED_TEST(LuUpdate, SolvesAfterUpdatesWithEitherKernel) {
    struct Setting {
        const char *what;
        bool change;
        int32_t l_limit;  // 0: m
        double u_avg;     // 0: m
    } settings[] = {
        {"as factored", false, 0, 0},
        {"dense", true, 0, 0},
        {"sparse", true, 1, 1.0},
    };
    struct Case {
        int32_t m, n;
        uint32_t seed;
        OrderCase order;
    } cases[] = {{120, 180, 41, ORDER_NORMAL}, {300, 400, 42, ORDER_APPEND}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "m=" << c.m << " seed=" << c.seed);
        FactorBench<TypeParam> b;
        b.open(test_random_matrix(c.m, c.n, 4, c.seed), 30);
        b.library_factor = true;
        std::mt19937 rng(c.seed);
        mixed_basis(b, rng, c.m / 3);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        if (c.order == ORDER_APPEND) b.f()->order_mode = 0;
        int32_t updates = 0;
        for (int32_t it = 0; it < (SANITIZER_BUILD ? 20 : 60); it++) {
            bool refactored = false;
            ASSERT_NO_FATAL_FAILURE(random_update_step(b, rng, &refactored));
            if (refactored) {
                if (c.order == ORDER_APPEND) b.f()->order_mode = 0;
                continue;
            }
            updates++;
            BasisFactorT<TypeParam> *f = b.f();
            const int32_t l_limit = f->l_sparse_limit;
            const double tail = f->u_avg_tail, mid = f->u_avg_mid;
            for (const Setting &s : settings) {
                SCOPED_TRACE(s.what);
                if (s.change) {
                    f->l_sparse_limit = s.l_limit > 0 ? s.l_limit : c.m;
                    f->u_avg_tail = f->u_avg_mid = s.u_avg > 0 ? s.u_avg : double(c.m);
                }
                expect_library_solves_accurate(b, rng);
                f->l_sparse_limit = l_limit;
                f->u_avg_tail = tail;
                f->u_avg_mid = mid;
                ASSERT_FALSE(testing::Test::HasFatalFailure());
            }
        }
        EXPECT_GT(updates, 0);
        b.close();
    }
}

// The partial solve on the updated factor against the full solve, at the
// positions asked: short lists (like the entering column of a pivot plus
// its leaving row) and every position, for sparse right-hand sides (a
// column of [A I]) and dense ones.  A count of 0 in the result is the zero
// vector, otherwise the values are in the order of the list.  The scratch
// arrays and the step kinds are as before each call.
template <typename Real>
void expect_partial_matches_full(FactorBench<Real> &b, std::mt19937 &rng) {
    const int32_t m = b.a.m, n = b.a.n;
    BasisFactorT<Real> *f = b.f();
    SparseVectorT<Real> *in = simplex_arrays<Real>(b.sw)->work_vec_a;
    SparseVectorT<Real> *out = simplex_arrays<Real>(b.sw)->work_vec_b;
    const std::vector<int32_t> kinds(f->u_kind, f->u_kind + m);
    std::vector<int32_t> all(static_cast<size_t>(m));
    for (int32_t p = 0; p < m; p++) all[size_t(p)] = p;
    for (int rhs = 0; rhs < 2; rhs++) {
        std::vector<Real> b_rows = rhs == 0 ? b.column(int32_t(rng() % uint32_t(n + m)))
                                            : random_vector<Real>(rng, m);
        auto load = [&]() {
            if (rhs == 1) {
                for (int32_t i = 0; i < m; i++) in->val[i] = b_rows[size_t(i)];
                in->count = -1;
                return;
            }
            in->count = 0;
            for (int32_t i = 0; i < m; i++) {
                if (b_rows[size_t(i)] == Real(0)) continue;
                in->idx[in->count] = i;
                in->val[in->count++] = b_rows[size_t(i)];
            }
        };
        load();
        factor_ftran(f, in, out, 0, &b.wc);
        const std::vector<Real> full = dense_of(out, m);
        std::shuffle(all.begin(), all.end(), rng);
        for (int32_t len : {1, 4, 5, m}) {
            SCOPED_TRACE(testing::Message() << (rhs == 0 ? "sparse" : "dense") << " rhs, "
                                            << len << " positions");
            std::vector<int32_t> want(all.begin(), all.begin() + len);
            load();
            factor_ftran_partial(f, in, out, len, want.data(), &b.wc);
            for (int32_t k = 0; k < len; k++) {
                const int32_t p = want[size_t(k)];
                const double got = out->count == 0 ? 0.0 : double(out->val[k]);
                ASSERT_NEAR(got, double(full[size_t(p)]), 1e-9)
                    << "position " << p << " (kind " << kinds[size_t(p)] << ", slot "
                    << f->u_slot[p] << ", leading part " << f->n_lead << ")";
            }
            for (int32_t p = 0; p < m; p++) {
                ASSERT_EQ(f->mark[p], 0);
                ASSERT_EQ(f->dense_work[p], Real(0));
                ASSERT_EQ(f->u_kind[p], kinds[size_t(p)]);
            }
        }
    }
}

// After each update the partial solve gives the full solve's values,
// whichever of its variants the density statistics select (as factored,
// dense, sparse with the heap phase).
TYPED_TEST(LuUpdate, PartialSolveAfterUpdatesMatchesTheFullSolve) {
    struct Setting {
        const char *what;
        bool change;
        double u_avg;  // 0: m
    } settings[] = {
        {"as factored", false, 0},
        {"dense", true, 0},
        {"sparse", true, 1.0},
    };
    struct Case {
        int32_t m, n, structurals;
        uint32_t seed;
        OrderCase order;
        bool library_factor;
    } cases[] = {{40, 60, 12, 51, ORDER_NORMAL, false},
                 {120, 180, 40, 52, ORDER_NORMAL, true},
                 {120, 180, 40, 53, ORDER_APPEND, true},
                 {60, 90, 20, 54, ORDER_CAP_IS_M, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "m=" << c.m << " seed=" << c.seed);
        FactorBench<TypeParam> b;
        b.open(test_random_matrix(c.m, c.n, 4, c.seed), 30);
        b.library_factor = c.library_factor;
        std::mt19937 rng(c.seed);
        mixed_basis(b, rng, c.structurals);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        auto order_setting = [&]() {
            if (c.order == ORDER_APPEND) b.f()->order_mode = 0;
            if (c.order == ORDER_CAP_IS_M) b.f()->u_order_cap = c.m;
        };
        order_setting();
        int32_t updates = 0;
        for (int32_t it = 0; it < (SANITIZER_BUILD ? 20 : 60); it++) {
            bool refactored = false;
            ASSERT_NO_FATAL_FAILURE(random_update_step(b, rng, &refactored));
            if (refactored) {
                order_setting();
                continue;
            }
            updates++;
            BasisFactorT<TypeParam> *f = b.f();
            const double tail = f->u_avg_tail, mid = f->u_avg_mid;
            for (const Setting &s : settings) {
                SCOPED_TRACE(testing::Message() << s.what << ", update " << f->updates);
                if (s.change) f->u_avg_tail = f->u_avg_mid = s.u_avg > 0 ? s.u_avg : double(c.m);
                expect_partial_matches_full(b, rng);
                f->u_avg_tail = tail;
                f->u_avg_mid = mid;
                ASSERT_FALSE(testing::Test::HasFatalFailure());
            }
        }
        EXPECT_GT(updates, 0);
        b.close();
    }
}

// A fixture with a started bench over a small matrix.
template <typename Real>
class LuUpdateCase : public ::testing::Test {
protected:
    FactorBench<Real> b;
    void TearDown() override { b.close(); }

    int update(int32_t enter, int32_t leave) {
        b.set_spike(enter);
        b.sw->basis.leave_pos = leave;
        b.sw->basis.enter_var = enter;
        const int32_t rc = update_outcome<Real>(b.sw, &b.wc);
        if (rc == BASIS_INSTALL_DONE) apply_pivot(b, enter, leave);
        return rc;
    }
};
TYPED_TEST_SUITE(LuUpdateCase, FactorBuilds, FactorBuildNames);

TYPED_TEST(LuUpdateCase, SpikeWithinTheSlotReplacesTheColumnInPlace) {
    // Basis: slacks of rows 0..3; column 0 of A has rows 0 and 1.
    TestMatrix a;
    a.m = 4;
    a.n = 2;
    a.start = {0, 2, 4};
    a.len = {2, 2};
    a.rows = {0, 1, 0, 2};
    a.vals = {2.0, 1.0, 3.0, 1.0};
    this->b.open(a, 10);
    // Slacks of rows 1..3 lead; x0 pivots last on row 0, its column
    // reaching the block row of slack 1.
    ASSERT_TRUE(this->b.install({a.n + 1, a.n + 2, a.n + 3, 0}));
    BasisFactorT<TypeParam> *f = this->b.f();
    const int32_t r = this->b.sw->basis.status[0];  // x0's position
    const int32_t slot = f->u_slot[r];
    // Replace x0 by x1 (rows 0 and 2): its spike lies in slots up to r.
    ASSERT_EQ(this->update(1, r), 0);
    EXPECT_EQ(f->eta_count, 0);
    EXPECT_EQ(f->u_slot[r], slot);
    EXPECT_EQ(f->updates, 1);
    std::vector<TypeParam> alpha = this->b.ref_ftran(this->b.column(1));
    EXPECT_NEAR(alpha[size_t(r)], 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(double(f->pivot[r]), 3.0);
    expect_factor_consistent(this->b);
}

TYPED_TEST(LuUpdateCase, EmptyURowMovesWithoutEta) {
    // Basis x0, x1, x2 pivots in that order on rows 0, 1, 2; the entry of
    // x2 in row 1 cancels in the elimination, so x1's U row is empty.
    // Entering x3 (rows 1 and 2) in x1's place reaches x2's slot: x1 moves
    // behind it, and no eta is needed.
    TestMatrix a;
    a.m = 3;
    a.n = 4;
    a.start = {0, 3, 4, 7, 9};
    a.len = {3, 1, 3, 2};
    a.rows = {0, 1, 2, 1, 0, 1, 2, 1, 2};
    a.vals = {4.0, 1.0, 1.0, 2.0, 1.0, 0.25, 3.0, 1.0, 1.0};
    this->b.open(a, 10);
    ASSERT_TRUE(this->b.install({0, 1, 2}));
    BasisFactorT<TypeParam> *f = this->b.f();
    const int32_t r = this->b.sw->basis.status[1];
    ASSERT_EQ(f->u_end[r], f->u_start[r]);
    ASSERT_EQ(f->u_slot[r], 1);
    ASSERT_EQ(this->update(3, r), 0);
    EXPECT_EQ(f->eta_count, 0);
    EXPECT_EQ(f->u_slot[r], 2);
    EXPECT_EQ(f->u_order_len, 3);
    expect_factor_consistent(this->b);
    std::mt19937 rng(5);
    expect_solves_accurate(this->b, rng);
}

TYPED_TEST(LuUpdateCase, TinyPivotAfterFactorizationCountsTrouble) {
    this->b.open(test_random_matrix(6, 8, 3, 11), 10);
    std::vector<int32_t> basis;
    for (int32_t i = 0; i < 6; i++) basis.push_back(8 + i);
    ASSERT_TRUE(this->b.install(basis));
    // The slack of row 0 replaced by a column without an entry in row 0:
    // the new pivot is 0.
    int32_t j = -1;
    for (int32_t c = 0; c < 8 && j < 0; c++) {
        bool row0 = false;
        for (int64_t k = this->b.a.start[c]; k < this->b.a.start[c] + this->b.a.len[c]; k++) row0 |= this->b.a.rows[k] == 0;
        if (!row0) j = c;
    }
    ASSERT_GE(j, 0);
    const int32_t r = this->b.sw->basis.status[8];
    for (int round = 1; round <= 10; round++) {
        this->b.sw->factor.refactor_request = 0;
        ASSERT_EQ(this->update(j, r), BASIS_INSTALL_AGAIN);
        EXPECT_EQ(this->b.sw->factor.refactor_request, REFACTOR_NUMERIC);
        EXPECT_EQ(this->b.sw->factor.numeric_trouble, 10 * round);
        EXPECT_EQ(this->b.f()->updates, 0);
    }
    // Past 99 the update gives up without a request.
    this->b.sw->factor.refactor_request = 0;
    EXPECT_EQ(this->update(j, r), BASIS_INSTALL_NUMERIC);
    EXPECT_EQ(this->b.sw->factor.refactor_request, 0);
    EXPECT_EQ(this->b.sw->factor.numeric_trouble, 100);
    expect_factor_consistent(this->b);
}

TYPED_TEST(LuUpdateCase, TinyPivotAfterUpdatesOnlyRequestsRefactorization) {
    this->b.open(test_random_matrix(6, 8, 3, 12), 10);
    std::vector<int32_t> basis;
    for (int32_t i = 0; i < 6; i++) basis.push_back(8 + i);
    ASSERT_TRUE(this->b.install(basis));
    std::mt19937 rng(3);
    int32_t enter, leave;
    ASSERT_TRUE(choose_pivot(this->b, rng, &enter, &leave));
    ASSERT_EQ(this->update(enter, leave), 0);
    // One update later the column just entered is offered again for another
    // position: the basis would hold it twice, so the new pivot is zero.
    // After an update that only asks for a refactorization.
    const int32_t other = (leave + 1) % 6;
    this->b.set_spike(enter);
    this->b.f()->spike->val[other] = 0;
    this->b.sw->basis.leave_pos = other;
    EXPECT_EQ(update_outcome<TypeParam>(this->b.sw, &this->b.wc), BASIS_INSTALL_AGAIN);
    EXPECT_EQ(this->b.sw->factor.refactor_request, REFACTOR_NUMERIC);
    EXPECT_EQ(this->b.sw->factor.numeric_trouble, 0);
}

TYPED_TEST(LuUpdateCase, FullOrderListRequestsRefactorization) {
    this->b.open(test_random_matrix(8, 10, 3, 13), 10);
    std::vector<int32_t> basis;
    for (int32_t i = 0; i < 8; i++) basis.push_back(10 + i);
    ASSERT_TRUE(this->b.install(basis));
    this->b.f()->u_order_len = this->b.f()->u_order_cap;
    this->b.sw->basis.leave_pos = 0;
    this->b.set_spike(0);
    EXPECT_EQ(update_outcome<TypeParam>(this->b.sw, &this->b.wc), BASIS_INSTALL_AGAIN);
    EXPECT_EQ(this->b.sw->factor.refactor_request, REFACTOR_FACT_SPACE);
}

TYPED_TEST(LuUpdateCase, ShortFactSpaceGrowsAndRequestsRefactorization) {
    this->b.open(test_random_matrix(8, 10, 3, 14), 10);
    std::vector<int32_t> basis;
    for (int32_t i = 0; i < 8; i++) basis.push_back(10 + i);
    ASSERT_TRUE(this->b.install(basis));
    BasisFactorT<TypeParam> *f = this->b.f();
    const int64_t cap = f->fact_cap;
    const int32_t grows = f->fact_grows;
    f->fact_high = f->fact_low;  // no free room at all
    // A column of two or more entries replacing the slack of its first row.
    int32_t enter = 0;
    while (this->b.a.len[enter] < 2) enter++;
    const int32_t leave = this->b.sw->basis.status[10 + this->b.a.rows[this->b.a.start[enter]]];
    this->b.set_spike(enter);
    this->b.sw->basis.leave_pos = leave;
    EXPECT_EQ(update_outcome<TypeParam>(this->b.sw, &this->b.wc), BASIS_INSTALL_AGAIN);
    EXPECT_EQ(this->b.sw->factor.refactor_request, REFACTOR_FACT_SPACE);
    EXPECT_GT(f->fact_cap, cap);
    EXPECT_EQ(f->fact_grows, grows + 1);
    EXPECT_EQ(f->fresh, 0);
    const int64_t grown = f->fact_cap;
    // After more than 30 updates the factor is only refactorized.
    ASSERT_TRUE(this->b.install(basis));
    f->updates = 31;
    f->fact_high = f->fact_low;
    this->b.set_spike(enter);
    this->b.sw->factor.refactor_request = 0;
    EXPECT_EQ(update_outcome<TypeParam>(this->b.sw, &this->b.wc), BASIS_INSTALL_AGAIN);
    EXPECT_EQ(this->b.sw->factor.refactor_request, REFACTOR_FACT_SPACE);
    EXPECT_EQ(f->fact_cap, grown);  // grown once, not again

    // A run that must stop at the next refactorization stops here.
    ASSERT_TRUE(this->b.install(basis));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(this->b.model), "KEST_PAR_REFACTORQUIT", 1), 0);
    this->b.sw->stats.iterations = 3;
    int dual_stand_in = 0;
    simplex_arrays<TypeParam>(this->b.sw)->dual_pricing = reinterpret_cast<DualPricingT<TypeParam> *>(&dual_stand_in);
    f->fact_high = f->fact_low;
    this->b.set_spike(enter);
    this->b.sw->factor.refactor_request = 0;
    EXPECT_EQ(update_outcome<TypeParam>(this->b.sw, &this->b.wc), BASIS_INSTALL_DONE);
    EXPECT_EQ(this->b.sw->status, SIMPLEX_STATUS_QUIT_AT_REFACTOR);
    EXPECT_EQ(this->b.sw->factor.refactor_request, 0);
    EXPECT_EQ(f->fact_cap, grown);  // grown once, not again
    simplex_arrays<TypeParam>(this->b.sw)->dual_pricing = nullptr;
    ASSERT_EQ(KSMsetintparam(KSMgetenv(this->b.model), "KEST_PAR_REFACTORQUIT", 0), 0);

    // A factor sharing its arrays with a strong-branching copy does not
    // release them: only the refactorization is requested.
    this->b.sw->status = 1;
    ASSERT_TRUE(this->b.install(basis));
    f->mode = 2;
    f->fact_high = f->fact_low;
    this->b.set_spike(enter);
    EXPECT_EQ(update_outcome<TypeParam>(this->b.sw, &this->b.wc), BASIS_INSTALL_AGAIN);
    EXPECT_EQ(this->b.sw->factor.refactor_request, REFACTOR_FACT_SPACE);
    EXPECT_EQ(f->fact_cap, grown);  // grown once, not again
    EXPECT_EQ(f->fact_grows, grows + 1);
    f->mode = 0;
}

TYPED_TEST(LuUpdateCase, CleanPassAndBoundFlipsLeaveTheFactor) {
    this->b.open(test_random_matrix(6, 8, 3, 15), 10);
    std::vector<int32_t> basis;
    for (int32_t i = 0; i < 6; i++) basis.push_back(8 + i);
    ASSERT_TRUE(this->b.install(basis));
    this->b.f()->saved_row_step = 2;
    this->b.sw->run.clean_pass = 1;
    this->b.sw->basis.leave_pos = 0;
    EXPECT_EQ(update_outcome<TypeParam>(this->b.sw, &this->b.wc), BASIS_INSTALL_DONE);
    EXPECT_EQ(this->b.f()->updates, 0);
    EXPECT_EQ(this->b.f()->saved_row_step, -1);
    this->b.sw->run.clean_pass = 0;
    this->b.sw->basis.leave_pos = -1;
    EXPECT_EQ(update_outcome<TypeParam>(this->b.sw, &this->b.wc), BASIS_INSTALL_DONE);
    EXPECT_EQ(this->b.f()->updates, 0);
}

TEST(LuUpdateReorder, MovesThePositionBehindItsColumn) {
    // Slots 0..4 hold positions 0..4; position 0 (at slot t = 0) must move
    // behind slot 4.  Position 4's column (one entry, row 2) is short: it
    // is exchanged with slot 0 and the walk goes on at slot 2, whose
    // position has an empty column and is exchanged too; then z = 0.
    int64_t start[5] = {0, 0, 0, 0, 1};
    int64_t end[5] = {0, 0, 0, 0, 2};
    int32_t rows[2] = {0, 2};
    int32_t order[5] = {0, 1, 2, 3, 4};
    int32_t slot[5] = {0, 1, 2, 3, 4};
    double cost = -1;
    WorkCounter wc;
    work_counter_init(&wc, 0);
    const int32_t z = lu_update_reorder(start, end, rows, order, slot, 0, 4, &cost, &wc);
    for (int32_t p = 0; p < 5; p++) EXPECT_EQ(order[slot[p]], p);
    EXPECT_EQ(slot[0], 4);
    EXPECT_EQ(slot[2], 0);
    EXPECT_EQ(slot[4], 2);
    EXPECT_EQ(z, 0);
    EXPECT_DOUBLE_EQ(cost, 12.0);
    EXPECT_DOUBLE_EQ(wc.work, cost);
}

// ---------------------------------------------------------------------------
// Refactorization control.

template <typename Real>
class RefactorControl : public ::testing::Test {
protected:
    FactorBench<Real> b;
    void SetUp() override { b.open(test_random_matrix(4, 4, 2, 21), 100); }
    void TearDown() override { b.close(); }
};
TYPED_TEST_SUITE(RefactorControl, FactorBuilds, FactorBuildNames);

TYPED_TEST(RefactorControl, CheckRefactorRules) {
    struct Case {
        const char *what;
        int32_t updates, limit;
        int64_t u_size, l_size;
        int32_t m;
        int64_t update_work;
        int32_t eta_nnz, min_updates;
        double cost, mark, work;
        bool counter;
        int expect;
    } cases[] = {
        // At the limit: REFACTOR_LIMIT even though the growth rule would fire
        // too.
        {"limit", 50, 50, 100, 100, 100, 1000000, 1000000, 10, 0, 0, 0, true, REFACTOR_LIMIT},
        // Growth: A = (1.5*400 + 2*200)*100 = 1e5 > B = min(4*10*1e4, 50^2).
        {"growth", 20, 50, 100, 100, 100, 400, 200, 10, 0, 0, 0, true, REFACTOR_CHEAPER},
        {"no growth", 20, 50, 100, 100, 100, 1, 1, 10, 0, 0, 0, true, 0},
        // Below min_updates only rules 1 and 3 apply.
        {"below min", 5, 50, 100, 100, 100, 400, 200, 10, 0, 0, 0, true, 0},
        // Rule 3 on every tenth update: work since the factorization above
        // 100 nnz + 14 cost.
        {"cost", 9, 50, 100, 100, 100, 0, 0, 10, 10.0, 5.0, 5.0 + 100 * 8 + 140 + 1, true,
         REFACTOR_CHEAPER},
        {"cost not tenth", 8, 50, 100, 100, 100, 0, 0, 10, 10.0, 5.0, 1e9, true, 0},
        {"cost unmeasured", 9, 50, 100, 100, 100, 0, 0, 10, 0.0, 5.0, 1e9, true, 0},
        {"no counter", 9, 50, 100, 100, 100, 0, 0, 10, 10.0, 0.0, 1e9, false, 0},
        // m beyond 46,340: m^2 and the products pass 32 bits.
        {"large m", 200, 1000, 3000000, 3000000, 2000000, 1000, 1000, 150, 0, 0, 0, true, 0},
        {"large m growth", 200, 1000, 2000000, 2000000, 2000000, 2000000000, 2000000000, 150, 0,
         0, 0, true, REFACTOR_CHEAPER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        this->b.sw->factor.refactor_request = 0;
        this->b.sw->lp.nnz = 8;
        this->b.sw->factor.factor_work_cost = c.cost;
        this->b.sw->factor.factor_work_mark = c.mark;
        this->b.wc.work = c.work;
        factor_check_refactor(c.updates, c.limit, c.u_size, c.l_size, c.m, c.update_work,
                              c.eta_nnz, c.min_updates, this->b.sw, c.counter ? &this->b.wc : nullptr);
        EXPECT_EQ(this->b.sw->factor.refactor_request, c.expect);
    }
}

TYPED_TEST(RefactorControl, LoweringTheUpdateLimit) {
    this->b.sw->lp.num_rows = 10000;
    this->b.sw->factor.lu_update_limit = 1000;
    this->b.f()->update_limit = 1000;
    const int32_t expect[] = {100, 90, 81, 72, 64, 57, 51, 50, 50};
    for (int32_t v : expect) {
        factor_lower_update_limit_dispatch(this->b.sw);
        EXPECT_EQ(this->b.sw->factor.lu_update_limit, v);
        EXPECT_EQ(this->b.f()->update_limit, v);
    }
    this->b.sw->lp.num_rows = 100;
    this->b.sw->factor.lu_update_limit = 200;
    factor_lower_update_limit<TypeParam>(this->b.sw);
    EXPECT_EQ(this->b.sw->factor.lu_update_limit, 50);
    // A fixed interval is kept through any trouble.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(this->b.model), "KEST_PAR_LUINTERVAL", 30), 0);
    this->b.sw->factor.lu_update_limit = 30;
    factor_lower_update_limit<TypeParam>(this->b.sw);
    EXPECT_EQ(this->b.sw->factor.lu_update_limit, 30);
}

// Allocation hooks that count live blocks and fail once a budget of
// allocations is used up.
struct OwnStorageBlocks {
    int live = 0;
    int budget = -1;  // allocations that still succeed; -1 no limit
};
bool own_storage_fails(OwnStorageBlocks *b) {
    if (b->budget < 0) return false;
    if (b->budget == 0) return true;
    b->budget--;
    return false;
}
void *own_storage_malloc(size_t size, void *data) {
    auto *b = static_cast<OwnStorageBlocks *>(data);
    if (own_storage_fails(b)) return nullptr;
    void *p = std::malloc(size);
    if (p != nullptr) b->live++;
    return p;
}
void *own_storage_calloc(size_t count, size_t size, void *data) {
    auto *b = static_cast<OwnStorageBlocks *>(data);
    if (own_storage_fails(b)) return nullptr;
    void *p = std::calloc(count, size);
    if (p != nullptr) b->live++;
    return p;
}
void *own_storage_realloc(void *ptr, size_t size, void *data) {
    auto *b = static_cast<OwnStorageBlocks *>(data);
    if (own_storage_fails(b)) return nullptr;
    void *p = std::realloc(ptr, size);
    if (p != nullptr && ptr == nullptr) b->live++;
    return p;
}
void own_storage_free(void *ptr, void *data) {
    if (ptr != nullptr) static_cast<OwnStorageBlocks *>(data)->live--;
    std::free(ptr);
}

// The storage pointers and the sharing state of a factor, for comparison.
template <typename Real>
std::vector<const void *> storage_state(const BasisFactorT<Real> &f) {
    return {f.fact_idx, f.fact_val,  f.step_row, f.step_pos, f.row_step, f.pos_step,
            f.pivot,    f.l_start,   f.lr_start, f.uc_start, f.uc_end,   f.uc_mid,
            f.u_start,  f.u_end,     f.u_cap,    f.blk_list, f.u_kind,   f.l_level,
            f.l_level_start, f.lt_level, f.lt_level_start, f.u_slot, f.u_order, f.u_idx,
            f.u_val,    f.l_idx,     f.l_val,    f.uc_idx,   f.uc_val,   f.lr_idx,
            f.lr_val,   reinterpret_cast<const void *>(static_cast<intptr_t>(f.mode)),
            reinterpret_cast<const void *>(static_cast<intptr_t>(f.fact_low)),
            reinterpret_cast<const void *>(static_cast<intptr_t>(f.fact_high)),
            reinterpret_cast<const void *>(static_cast<intptr_t>(f.u_order_cap)),
            reinterpret_cast<const void *>(static_cast<intptr_t>(f.l_levels)),
            reinterpret_cast<const void *>(static_cast<intptr_t>(f.lt_levels))};
}

// A factor that shares its arrays gets arrays of its own.  When one of the
// allocations fails, the factor is left exactly as it was (still sharing,
// every array and counter in place) and no block is kept, so that a later
// solve can rebuild it; once every allocation succeeds it owns new arrays.
template <typename Real>
class FactorOwnStorage : public ::testing::Test {};
TYPED_TEST_SUITE(FactorOwnStorage, FactorBuilds, FactorBuildNames);

TYPED_TEST(FactorOwnStorage, AFailedAllocationLeavesTheSharedFactorAsItWas) {
    constexpr int32_t m = 5;
    for (const int32_t with_fact_space : {0, 1}) {
        SCOPED_TRACE("fact space " + std::to_string(with_fact_space));
        OwnStorageBlocks blocks;
        KSMenv *env = nullptr;
        ASSERT_EQ(KSMemptyenvadvnocheck(&env, own_storage_malloc, own_storage_calloc,
                                        own_storage_realloc, own_storage_free, nullptr, nullptr,
                                        &blocks),
                  0);
        ASSERT_EQ(mutex_create(&env->owner.mem_count_lock), 0);
        // The other factor's storage, which the factor under test shares.
        BasisFactorT<TypeParam> owner{};
        owner.dim = m;
        owner.fact_cap = 40;
        owner.update_limit = 10;
        owner.mode = 1;
        ASSERT_EQ(factor_own_storage<TypeParam>(env, m, &owner, 1), 0);
        ASSERT_EQ(owner.mode, 0);
        ASSERT_NE(owner.pivot, nullptr);
        BasisFactorT<TypeParam> f = owner;
        f.mode = 2;
        f.fact_low = 3;
        f.fact_high = 30;
        f.l_levels = 2;
        f.lt_levels = 4;
        const std::vector<const void *> shared = storage_state(f);
        const int live = blocks.live;
        bool owned = false;
        for (int budget = 0; budget < 200 && !owned; budget++) {
            SCOPED_TRACE("budget " + std::to_string(budget));
            blocks.budget = budget;
            const int rc = factor_own_storage<TypeParam>(env, m, &f, with_fact_space);
            blocks.budget = -1;
            if (rc != 0) {
                EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
                EXPECT_EQ(storage_state(f), shared);
                EXPECT_EQ(blocks.live, live);
                continue;
            }
            owned = true;
            EXPECT_GT(budget, 0);
            EXPECT_EQ(f.mode, 0);
            EXPECT_GT(blocks.live, live);
            for (const void *p : {static_cast<const void *>(f.pivot),
                                  static_cast<const void *>(f.step_row),
                                  static_cast<const void *>(f.lt_level)}) {
                EXPECT_NE(p, nullptr);
                EXPECT_EQ(std::find(shared.begin(), shared.end(), p), shared.end());
            }
            if (with_fact_space == 1) {
                EXPECT_NE(f.fact_val, owner.fact_val);
                EXPECT_EQ(f.u_val, f.fact_val);
            } else {
                EXPECT_EQ(f.fact_val, nullptr);
            }
            factor_storage_release<TypeParam>(env, &f);
            EXPECT_EQ(blocks.live, live);
        }
        EXPECT_TRUE(owned);
        factor_storage_release<TypeParam>(env, &owner);
        KSMfreeenv(env);
        EXPECT_EQ(blocks.live, 0);
    }
}

TYPED_TEST(RefactorControl, QuitAfterRefactor) {
    EXPECT_EQ(simplex_quit_after_refactor(nullptr), 0);
    EXPECT_EQ(simplex_quit_after_refactor(this->b.sw), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(this->b.model), "KEST_PAR_REFACTORQUIT", 1), 0);
    EXPECT_EQ(simplex_quit_after_refactor(this->b.sw), 0);  // no iteration yet
    this->b.sw->stats.iterations = 1;
    EXPECT_EQ(simplex_quit_after_refactor(this->b.sw), 1);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(this->b.model), "KEST_PAR_REFACTORQUIT", 0), 0);
    EXPECT_EQ(simplex_quit_after_refactor(this->b.sw), 0);
    // A factor whose arrays are shared with a strong-branching copy does
    // not end the run: its refactorization gives it arrays of its own.
    this->b.f()->mode = 2;
    EXPECT_EQ(simplex_quit_after_refactor(this->b.sw), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(this->b.model), "KEST_PAR_REFACTORQUIT", 1), 0);
    EXPECT_EQ(simplex_quit_after_refactor(this->b.sw), 1);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(this->b.model), "KEST_PAR_REFACTORQUIT", 0), 0);
    this->b.f()->mode = 0;
}

}  // namespace
