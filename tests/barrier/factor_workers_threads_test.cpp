// The factorization on several worker threads: the factor of 2, 4 and 8
// threads equals the one-thread factor bit for bit (random SPD matrices, a
// 3-D Laplacian, A D A^T of Netlib models; double and single precision);
// helper threads that cannot start leave the work to the others and the
// run reports 10001; an interrupt, a work limit and the barrier's projected
// work past its internal limit stop every worker; the barrier's worker team
// serves every pass and solve of a run with the one-thread results and is
// joined when its work record is freed; nothing leaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_numeric.h"
#include "barrier/cholesky_symbolic.h"
#include "barrier/cholesky_solve.h"
#include "barrier/factor_workers.h"
#include "barrier/factor_workers_team.h"
#include "barrier/normal_matrix.h"
#include "factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "sanitizer_build.h"
#include "test_env.h"

namespace {

using factor_test::HookedEnv;

constexpr int32_t MAX_THREADS = 8;

// A symmetric matrix as its diagonal and its off-diagonal entries (r, c, v)
// with r != c, each pair once.
struct Sym {
    int32_t n = 0;
    std::vector<double> diag;
    std::vector<std::pair<std::pair<int32_t, int32_t>, double>> off;
};

// Diagonally dominant with random entries on the given edges.
Sym dominant(int32_t n, const std::vector<std::pair<int32_t, int32_t>> &edges, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> v(-1.0, 1.0);
    Sym a;
    a.n = n;
    a.diag.assign(size_t(n), 1.0);
    std::vector<std::vector<int32_t>> have(static_cast<size_t>(n));
    for (auto [r, c] : edges) {
        if (r == c) continue;
        if (r < c) std::swap(r, c);
        bool dup = false;
        for (int32_t x : have[size_t(r)]) dup = dup || x == c;
        if (dup) continue;
        have[size_t(r)].push_back(c);
        const double x = v(rng);
        a.off.push_back({{r, c}, x});
        a.diag[size_t(r)] += std::fabs(x);
        a.diag[size_t(c)] += std::fabs(x);
    }
    return a;
}

std::vector<std::pair<int32_t, int32_t>> random_edges(int32_t n, int32_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> v(0, n - 1);
    std::vector<std::pair<int32_t, int32_t>> e;
    for (int32_t i = 0; i < count; i++) e.push_back({v(rng), v(rng)});
    return e;
}

Sym laplacian3d(int32_t k) {
    Sym a;
    a.n = k * k * k;
    a.diag.assign(size_t(a.n), 6.0);
    auto id = [k](int32_t x, int32_t y, int32_t z) { return (z * k + y) * k + x; };
    for (int32_t z = 0; z < k; z++)
        for (int32_t y = 0; y < k; y++)
            for (int32_t x = 0; x < k; x++) {
                if (x + 1 < k) a.off.push_back({{id(x + 1, y, z), id(x, y, z)}, -1.0});
                if (y + 1 < k) a.off.push_back({{id(x, y + 1, z), id(x, y, z)}, -1.0});
                if (z + 1 < k) a.off.push_back({{id(x, y, z + 1), id(x, y, z)}, -1.0});
            }
    return a;
}

// A D A^T of a Netlib model with D random positive and a small ridge;
// empty (n 0) when the model is not there.
Sym netlib_normal(const std::string &name) {
    Sym a;
    if (!netlib_missing(name).empty()) return a;
    KSMenv *env = nullptr;
    start_quiet_env(&env, 1);
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0);
    const ModelData *md = model->data;
    const int32_t m = md->num_constrs, n = md->num_vars;
    std::mt19937 rng(29);
    std::uniform_real_distribution<double> theta(0.01, 100.0);
    std::vector<double> dense(size_t(m) * size_t(m), 0.0);
    for (int32_t j = 0; j < n; j++) {
        const double t = theta(rng);
        const int64_t beg = md->matrix.col_beg[j];
        for (int32_t x = 0; x < md->matrix.col_len[j]; x++)
            for (int32_t y = 0; y < md->matrix.col_len[j]; y++)
                dense[size_t(md->matrix.row_ind[beg + x]) * size_t(m) + size_t(md->matrix.row_ind[beg + y])] +=
                    md->matrix.coef[beg + x] * t * md->matrix.coef[beg + y];
    }
    KSMfreemodel(model);
    KSMfreeenv(env);
    a.n = m;
    a.diag.resize(size_t(m));
    for (int32_t r = 0; r < m; r++) {
        a.diag[size_t(r)] = dense[size_t(r) * size_t(m) + size_t(r)] + 1e-8;
        for (int32_t c = 0; c < r; c++)
            if (dense[size_t(r) * size_t(m) + size_t(c)] != 0.0)
                a.off.push_back({{r, c}, dense[size_t(r) * size_t(m) + size_t(c)]});
    }
    return a;
}

template <typename T>
T *env_array(Env *env, int64_t count) {
    return static_cast<T *>(env_malloc(env, sizeof(T) * size_t(count > 0 ? count : 1)));
}

// A KKT-mode factor of a in a random order, analysed for MAX_THREADS
// threads, with the scratch of MAX_THREADS records and its storage.
int build_factor(Model *model, const Sym &a, CholeskyFactor **out) {
    Env *env = model->env;
    CholeskyFactor *f = nullptr;
    KSM_TRY(cholesky_factor_create(env, 0, a.n, &f));
    *out = f;
    f->threads = MAX_THREADS;
    f->matrix_mode = FACTOR_MODE_KKT;
    f->regular_dim = a.n;
    f->perm = env_array<int32_t>(env, a.n);
    f->iperm = env_array<int32_t>(env, a.n);
    if (f->perm == nullptr || f->iperm == nullptr) return ERR_OUT_OF_MEMORY;
    std::vector<int32_t> perm(size_t(a.n));
    for (int32_t i = 0; i < a.n; i++) perm[size_t(i)] = i;
    std::shuffle(perm.begin(), perm.end(), std::mt19937(7));
    for (int32_t i = 0; i < a.n; i++) {
        f->perm[i] = perm[size_t(i)];
        f->iperm[perm[size_t(i)]] = i;
    }
    std::vector<std::vector<std::pair<int32_t, double>>> cols(size_t(a.n));
    for (const auto &e : a.off) {
        cols[size_t(e.first.second)].push_back({e.first.first, e.second});
        cols[size_t(e.first.first)].push_back({e.first.second, e.second});
    }
    const int64_t nz = 2 * int64_t(a.off.size());
    f->mat_colptr = env_array<int64_t>(env, a.n + 1);
    f->mat_rowidx = env_array<int32_t>(env, nz);
    f->mat_values = env_array<double>(env, nz);
    f->mat_diag = env_array<double>(env, a.n);
    if (!f->mat_colptr || !f->mat_rowidx || !f->mat_values || !f->mat_diag) return ERR_OUT_OF_MEMORY;
    int64_t at = 0;
    for (int32_t c = 0; c < a.n; c++) {
        f->mat_colptr[c] = at;
        f->mat_diag[c] = a.diag[size_t(c)];
        for (const auto &e : cols[size_t(c)]) {
            f->mat_rowidx[at] = e.first;
            f->mat_values[at++] = e.second;
        }
    }
    f->mat_colptr[a.n] = at;
    KSM_TRY(cholesky_symbolic(model, nullptr, f, nullptr));
    KSM_TRY(cholesky_thread_work_create(model, nullptr, f, nullptr));
    return cholesky_values_alloc(env, f);
}

// The factor's values and pivots as bytes, with quality and counters.
struct Snapshot {
    std::vector<unsigned char> values;
    std::vector<double> diag;
    double quality = 0.0;
    int32_t perturbed = 0;
};

Snapshot snapshot(const CholeskyFactor *f) {
    Snapshot s;
    const size_t bytes = size_t(f->nnz) * (f->single_precision ? sizeof(float) : sizeof(double));
    const auto *v = reinterpret_cast<const unsigned char *>(f->col_values[0]);
    s.values.assign(v, v + bytes);
    s.diag.assign(f->diag, f->diag + f->dim);
    s.quality = f->quality;
    s.perturbed = f->perturbed_pivots;
    return s;
}

// Poisons the stored values so that a pass that skips a panel shows.
void poison(CholeskyFactor *f) {
    const size_t bytes = size_t(f->nnz) * (f->single_precision ? sizeof(float) : sizeof(double));
    std::memset(f->col_values[0], 0x7f, bytes);
}

bool all_panels_finished(const CholeskyFactor *f) {
    for (int32_t p = 0; p < f->dim; p += f->panel_map[p])
        if (f->panel_state[p] != -1) return false;
    return true;
}

// Live blocks once the pool's idle workers (kept by the environment for
// later tasks) are stopped.
long live_without_pool(HookedEnv *h) {
    thread_pool_stop_idle(h->env());
    return h->live();
}

struct BitwiseCase {
    const char *name;
    std::function<Sym()> make;
};

class WorkersBitwise : public ::testing::TestWithParam<BitwiseCase> {};

TEST_P(WorkersBitwise, EveryThreadCountGivesTheSameFactor) {
    const Sym a = GetParam().make();
    if (a.n == 0) GTEST_SKIP() << "model not available";
    HookedEnv h(MAX_THREADS);
    ASSERT_EQ(KSMstartenv(h.env()), 0);
    const long before = h.live();
    for (int32_t single : {0, 1}) {
        SCOPED_TRACE(single ? "single" : "double");
        CholeskyFactor *f = nullptr;
        ASSERT_EQ(build_factor(h.model(), a, &f), 0);
        ASSERT_GT(f->task_count, 1);
        Snapshot ref;
        for (int32_t threads : {1, 2, 4, 8, 1, 8}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            f->threads = threads;
            f->single_precision = single;
            poison(f);
            WorkCounter counter;
            work_counter_init(&counter, 0);
            ASSERT_EQ(cholesky_numeric_run(h.model(), nullptr, f, &counter), 0);
            EXPECT_EQ(h.model()->status, KSM_LOADED);
            ASSERT_TRUE(all_panels_finished(f));
            const Snapshot s = snapshot(f);
            if (threads == 1 && ref.values.empty()) {
                ref = s;
                continue;
            }
            EXPECT_TRUE(s.values == ref.values);
            EXPECT_TRUE(std::memcmp(s.diag.data(), ref.diag.data(), sizeof(double) * s.diag.size()) == 0);
            EXPECT_EQ(s.quality, ref.quality);
            EXPECT_EQ(s.perturbed, ref.perturbed);
        }
        f->threads = MAX_THREADS;
        cholesky_factor_free(h.env(), f);
    }
    EXPECT_EQ(live_without_pool(&h), before);
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, WorkersBitwise,
    ::testing::Values(
        BitwiseCase{"random_sparse", [] { return dominant(1500, random_edges(1500, 4500, 3), 3); }},
        BitwiseCase{"random_denser", [] { return dominant(800, random_edges(800, 16000, 5), 5); }},
        BitwiseCase{"laplacian_3d", [] { return laplacian3d(12); }},
        BitwiseCase{"netlib_25fv47", [] { return netlib_normal("25fv47"); }},
        BitwiseCase{"netlib_bnl1", [] { return netlib_normal("bnl1"); }},
        BitwiseCase{"netlib_degen3", [] { return netlib_normal("degen3"); }}),
    [](const auto &info) { return std::string(info.param.name); });

// Helper threads that cannot be started (their pool task's allocation
// refused): the calling thread factors everything, the factor equals the
// one-thread factor, the run reports 10001 and nothing leaks.
TEST(WorkersFailures, UnstartedThreadsLeaveACompleteFactor) {
    const Sym a = laplacian3d(10);
    HookedEnv h(MAX_THREADS);
    ASSERT_EQ(KSMstartenv(h.env()), 0);
    const long before = h.live();
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(build_factor(h.model(), a, &f), 0);
    f->threads = 1;
    ASSERT_EQ(cholesky_numeric_run(h.model(), nullptr, f, nullptr), 0);
    const Snapshot ref = snapshot(f);
    f->threads = MAX_THREADS;
    poison(f);
    h.fail_after(0);
    EXPECT_EQ(cholesky_numeric_run(h.model(), nullptr, f, nullptr), ERR_OUT_OF_MEMORY);
    h.never_fail();
    ASSERT_TRUE(all_panels_finished(f));
    EXPECT_TRUE(snapshot(f).values == ref.values);
    cholesky_factor_free(h.env(), f);
    EXPECT_EQ(live_without_pool(&h), before);
}

// An interrupt request: every worker stops, the model's status is the
// interrupt, the routine returns 0 and the factor is left incomplete.
TEST(WorkersFailures, InterruptStopsEveryWorker) {
    const Sym a = laplacian3d(12);
    for (int32_t threads : {1, 2, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        HookedEnv h(MAX_THREADS);
        ASSERT_EQ(KSMstartenv(h.env()), 0);
        const long before = h.live();
        CholeskyFactor *f = nullptr;
        ASSERT_EQ(build_factor(h.model(), a, &f), 0);
        f->threads = threads;
        volatile int32_t flag = 1;
        TerminateFlagNode node{};
        env_push_terminate_flag(h.env(), &node, &flag);
        WorkCounter counter;
        work_counter_init(&counter, 0);
        EXPECT_EQ(cholesky_numeric_run(h.model(), nullptr, f, &counter), 0);
        env_pop_terminate_flag(h.env());
        EXPECT_EQ(h.model()->status, KSM_INTERRUPTED);
        int32_t unfinished = 0;
        for (int32_t p = 0; p < f->dim; p += f->panel_map[p]) unfinished += f->panel_state[p] != -1;
        EXPECT_GT(unfinished, 0);
        f->threads = MAX_THREADS;
        cholesky_factor_free(h.env(), f);
        EXPECT_EQ(live_without_pool(&h), before);
    }
}

// A matrix entry outside the analysed pattern fails one panel: that worker
// stops the pass for all, the run returns the panel's error on every
// thread count and nothing leaks.
TEST(WorkersFailures, PanelErrorStopsEveryWorker) {
    const Sym a = laplacian3d(12);
    for (int32_t threads : {1, 2, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        HookedEnv h(MAX_THREADS);
        ASSERT_EQ(KSMstartenv(h.env()), 0);
        const long before = h.live();
        CholeskyFactor *f = nullptr;
        ASSERT_EQ(build_factor(h.model(), a, &f), 0);
        f->threads = threads;
        // Position 0 gets an entry in a row its column does not have.
        std::vector<char> in_pattern(size_t(f->dim), 0);
        for (int32_t i = 0; i < f->col_count[0]; i++) in_pattern[size_t(f->col_rows[0][i])] = 1;
        int32_t q = 1;
        while (q < f->dim && in_pattern[size_t(q)]) q++;
        ASSERT_LT(q, f->dim);
        const int32_t c = f->iperm[0];
        ASSERT_LT(f->mat_colptr[c], f->mat_colptr[c + 1]);
        f->mat_rowidx[f->mat_colptr[c]] = f->iperm[q];
        EXPECT_EQ(cholesky_numeric_run(h.model(), nullptr, f, nullptr), ERR_INVALID_ARGUMENT);
        EXPECT_EQ(h.model()->status, KSM_LOADED);
        f->threads = MAX_THREADS;
        cholesky_factor_free(h.env(), f);
        EXPECT_EQ(live_without_pool(&h), before);
    }
}

// A work limit reached before the pass: the same on every thread count.
TEST(WorkersFailures, WorkLimitStopsEveryWorker) {
    const Sym a = laplacian3d(8);
    HookedEnv h(MAX_THREADS);
    ASSERT_EQ(KSMstartenv(h.env()), 0);
    const long before = h.live();
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(build_factor(h.model(), a, &f), 0);
    f->factor_cost = 10.0;
    h.env()->pv.WorkLimit = 0.0;
    WorkCounter counter;
    work_counter_init(&counter, 0);
    EXPECT_EQ(cholesky_numeric_run(h.model(), nullptr, f, &counter), 0);
    EXPECT_EQ(h.model()->status, KSM_WORK_LIMIT);
    cholesky_factor_free(h.env(), f);
    EXPECT_EQ(live_without_pool(&h), before);
}

// The caller's projected work against KEST_PAR_VTIMELIMIT: above it every
// worker stops before claiming a task, the run returns 0 and leaves the
// status to the caller; at or below it the factor is complete.
TEST(WorkersFailures, ProjectedWorkStopsEveryWorker) {
    struct Case {
        const char *name;
        double projected, limit;
        bool stops;
    };
    const Case cases[] = {
        {"no limit", 5e9, 1e100, false},
        {"at the limit", 1e9, 1e9, false},
        {"past the limit", 1e9 + 1, 1e9, true},
    };
    const Sym a = laplacian3d(12);
    for (const Case &c : cases) {
        for (int32_t threads : {1, 2, 8}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            HookedEnv h(MAX_THREADS);
            ASSERT_EQ(KSMstartenv(h.env()), 0);
            const long before = h.live();
            CholeskyFactor *f = nullptr;
            ASSERT_EQ(build_factor(h.model(), a, &f), 0);
            f->threads = threads;
            // The normal matrix's caller projects its run to c.projected;
            // a numeric run lends the record to the factor for the pass.
            const double projected = c.projected;
            NormalMatrix nm{};
            nm.run.projected_work = &projected;
            ASSERT_EQ(f->thread_work_count, MAX_THREADS);
            f->normal = &nm;
            FactorTeam *team = nullptr;
            f->team_slot = &team;
            h.env()->pv.KEST_PAR_VTIMELIMIT = c.limit;
            EXPECT_EQ(factor_run_workers(h.model(), f, nullptr), 0);
            f->normal = nullptr;
            EXPECT_EQ(h.model()->status, KSM_LOADED);
            if (c.stops) {
                for (int32_t p = 0; p < f->dim; p += f->panel_map[p]) EXPECT_EQ(f->panel_state[p], -3) << p;
            } else {
                EXPECT_TRUE(all_panels_finished(f));
            }
            f->threads = MAX_THREADS;
            factor_team_free(&team);
            cholesky_factor_free(h.env(), f);
            EXPECT_EQ(live_without_pool(&h), before);
        }
    }
}

// A factor whose thread count was raised past the records made for it is
// refused instead of running on records that do not exist.
TEST(WorkersFailures, MoreThreadsThanRecordsAreRefused) {
    const Sym a = laplacian3d(5);
    HookedEnv h(MAX_THREADS);
    ASSERT_EQ(KSMstartenv(h.env()), 0);
    const long before = h.live();
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(build_factor(h.model(), a, &f), 0);
    // The analysis kept this small factor on one thread.
    ASSERT_EQ(f->thread_work_count, 1);
    f->threads = 4;
    EXPECT_EQ(factor_run_workers(h.model(), f, nullptr), ERR_INVALID_ARGUMENT);
    f->threads = 1;
    EXPECT_EQ(factor_run_workers(h.model(), f, nullptr), 0);
    EXPECT_TRUE(all_panels_finished(f));
    cholesky_factor_free(h.env(), f);
    EXPECT_EQ(live_without_pool(&h), before);
}

// The worker team of a barrier run: thread records that belong to a
// barrier work send every pass to the team made by the first pass on
// several threads, which stays (the same team) for the passes and solves
// that follow, whatever their thread counts; each gives the one-thread
// factor and solution bit for bit; freeing the work record joins the
// team's threads and nothing leaks.
TEST(WorkersTeam, EveryPassAndSolveOfARunUsesOneTeam) {
    const Sym a = SANITIZER_BUILD ? laplacian3d(10) : laplacian3d(14);
    HookedEnv h(MAX_THREADS);
    ASSERT_EQ(KSMstartenv(h.env()), 0);
    const long before = h.live();
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(build_factor(h.model(), a, &f), 0);
    ASSERT_EQ(f->thread_work_count, MAX_THREADS);
    std::vector<double> b(size_t(f->dim));
    for (int32_t i = 0; i < f->dim; i++) b[size_t(i)] = std::sin(1.0 + i);
    auto solve = [&](std::vector<double> *x) {
        *x = b;
        ASSERT_EQ(cholesky_forward_solve(h.model(), f, x->data()), 0);
        ASSERT_EQ(cholesky_backward_solve(h.model(), f, x->data()), 0);
    };
    f->threads = 1;
    ASSERT_EQ(cholesky_numeric_run(h.model(), nullptr, f, nullptr), 0);
    const Snapshot ref = snapshot(f);
    // A solve on one thread runs the panels as one task, on several it
    // gathers into single-panel tasks: the sums differ in their order, so
    // the threaded solves are compared with the first threaded one.
    std::vector<double> ref_x, serial_x;
    ASSERT_NO_FATAL_FAILURE(solve(&serial_x));

    FactorTeam *slot = nullptr;
    f->team_slot = &slot;
    FactorTeam *team = nullptr;
    for (int32_t threads : {1, 4, 8, 2, 8, 3}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        f->threads = threads;
        poison(f);
        ASSERT_EQ(cholesky_numeric_run(h.model(), nullptr, f, nullptr), 0);
        ASSERT_TRUE(all_panels_finished(f));
        EXPECT_TRUE(snapshot(f).values == ref.values);
        std::vector<double> x;
        ASSERT_NO_FATAL_FAILURE(solve(&x));
        if (threads == 1) {
            EXPECT_EQ(std::memcmp(x.data(), serial_x.data(), sizeof(double) * x.size()), 0);
            EXPECT_EQ(slot, nullptr);
            continue;
        }
        for (size_t i = 0; i < x.size(); i++)
            ASSERT_NEAR(x[i], serial_x[i], 1e-9 * (1.0 + std::fabs(serial_x[i]))) << i;
        if (ref_x.empty()) ref_x = x;
        EXPECT_EQ(std::memcmp(x.data(), ref_x.data(), sizeof(double) * x.size()), 0);
        ASSERT_NE(slot, nullptr);
        if (team == nullptr) team = slot;
        EXPECT_EQ(slot, team);
    }
    EXPECT_EQ(factor_team_size(team), MAX_THREADS);
    factor_team_free(&slot);
    f->threads = MAX_THREADS;
    cholesky_factor_free(h.env(), f);
    EXPECT_EQ(live_without_pool(&h), before);
}

// The team's passes one after another in quick succession, each worker
// writing its record: every record of a pass is run exactly once, the
// others not at all, and the caller sees the workers' writes on return.
TEST(WorkersTeam, EveryRecordOfAPassRunsOnce) {
    HookedEnv h(MAX_THREADS);
    ASSERT_EQ(KSMstartenv(h.env()), 0);
    const long before = h.live();
    FactorTeam *team = nullptr;
    ASSERT_EQ(factor_team_create(h.env(), MAX_THREADS, &team), 0);
    std::vector<FactorThreadWork> rec(static_cast<size_t>(MAX_THREADS));
    const int32_t passes = SANITIZER_BUILD ? 200 : 2000;
    for (int32_t k = 0; k < passes; k++) {
        const int32_t count = 1 + k % MAX_THREADS;
        for (auto &r : rec) r = FactorThreadWork{};
        factor_team_run(team, [](void *arg) { static_cast<FactorThreadWork *>(arg)->perturbed += 1; },
                        rec.data(), count);
        for (int32_t i = 0; i < MAX_THREADS; i++) ASSERT_EQ(rec[size_t(i)].perturbed, i < count ? 1 : 0) << k;
    }
    factor_team_free(&team);
    EXPECT_EQ(team, nullptr);
    EXPECT_EQ(live_without_pool(&h), before);
}

// Allocation failures at every point of the first threaded pass of a run
// (the team, its workers' pool tasks and threads): the pass reports 10001
// or succeeds; a pass that got its team but lost a worker still leaves the
// complete one-thread factor; the next pass without failures completes it;
// the record frees and nothing leaks.
TEST(WorkersTeam, AllocationFailuresOfTheTeam) {
    const Sym a = laplacian3d(10);
    HookedEnv h(MAX_THREADS);
    ASSERT_EQ(KSMstartenv(h.env()), 0);
    const long before = h.live();
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(build_factor(h.model(), a, &f), 0);
    ASSERT_EQ(f->thread_work_count, MAX_THREADS);
    f->threads = 1;
    ASSERT_EQ(cholesky_numeric_run(h.model(), nullptr, f, nullptr), 0);
    const Snapshot ref = snapshot(f);
    f->threads = MAX_THREADS;
    bool succeeded = false;
    for (long k = 0; !succeeded; k++) {
        SCOPED_TRACE("allocations allowed " + std::to_string(k));
        ASSERT_LT(k, 1000);
        thread_pool_stop_idle(h.env());
        FactorTeam *slot = nullptr;
        f->team_slot = &slot;
        poison(f);
        h.fail_after(k);
        const int rc = cholesky_numeric_run(h.model(), nullptr, f, nullptr);
        h.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << rc;
        EXPECT_EQ(h.model()->status, KSM_LOADED);
        succeeded = rc == 0;
        if (slot != nullptr || rc == 0) {
            ASSERT_TRUE(all_panels_finished(f));
            EXPECT_TRUE(snapshot(f).values == ref.values);
        }
        poison(f);
        ASSERT_EQ(cholesky_numeric_run(h.model(), nullptr, f, nullptr), 0);
        EXPECT_TRUE(snapshot(f).values == ref.values);
        factor_team_free(&slot);
    }
    f->team_slot = nullptr;
    cholesky_factor_free(h.env(), f);
    EXPECT_EQ(live_without_pool(&h), before);
}

// A team is only made for passes of several threads of a factor with a
// team slot: a one-thread factor and one without a slot (the KKT
// interface) start nothing that outlives the pass.
TEST(WorkersTeam, NoTeamWithoutABarrierOrThreads) {
    const Sym a = laplacian3d(10);
    HookedEnv h(MAX_THREADS);
    ASSERT_EQ(KSMstartenv(h.env()), 0);
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(build_factor(h.model(), a, &f), 0);
    FactorTeam *team = reinterpret_cast<FactorTeam *>(&f);
    f->threads = MAX_THREADS;
    EXPECT_EQ(factor_team_for(f, &team), 0);
    EXPECT_EQ(team, nullptr);
    EXPECT_EQ(factor_team_of(f), nullptr);
    FactorTeam *slot = nullptr;
    f->team_slot = &slot;
    f->threads = 1;
    EXPECT_EQ(factor_team_for(f, &team), 0);
    EXPECT_EQ(team, nullptr);
    f->threads = MAX_THREADS;
    EXPECT_EQ(factor_team_for(f, &team), 0);
    EXPECT_NE(team, nullptr);
    EXPECT_EQ(factor_team_of(f), team);
    factor_team_free(&slot);
    cholesky_factor_free(h.env(), f);
}

// The thread count by work: one thread below the work of two, one more
// per FACTOR_WORK_PER_THREAD, never more than offered, and one for a cost
// that is not a number.
TEST(WorkersTeam, ThreadsFollowTheWork) {
    struct Case {
        double cost;
        int32_t offered, expected;
    };
    const double w = FACTOR_WORK_PER_THREAD;
    const Case cases[] = {
        {0.0, 16, 1},      {1.99 * w, 16, 1}, {2.0 * w, 16, 2},  {5.5 * w, 16, 5},
        {5.5 * w, 4, 4},   {1e30, 16, 16},    {1e30, 1, 1},      {std::nan(""), 16, 1},
        {-w, 16, 1},       {3.0 * w, 0, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(factor_threads_for_work(c.cost, c.offered), c.expected) << c.cost << " " << c.offered;
}

// The solves' thread count by work: one thread below the work of two, one
// more per SOLVE_WORK_PER_THREAD, never more than offered, and one for a
// count that is not a number.
TEST(WorkersTeam, SolveThreadsFollowTheSolveWork) {
    struct Case {
        double ops;
        int32_t offered, expected;
    };
    const double w = SOLVE_WORK_PER_THREAD;
    const Case cases[] = {
        {0.0, 8, 1},    {8.2e5, 8, 1}, {1.99 * w, 8, 1}, {2.0 * w, 8, 2}, {3.5 * w, 8, 3},
        {1e30, 8, 8},   {1e30, 1, 1},  {std::nan(""), 8, 1}, {-w, 8, 1},  {5.0 * w, 0, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(solve_threads_for_work(c.ops, c.offered), c.expected) << c.ops << " " << c.offered;
}

// The barrier's choice on constructed counts: a factor whose one-thread
// cost keeps every thread offered still solves on one thread when a solve
// is small (the solve work of pilot87), and on as many threads as a solve
// of its own work carries, never more than the factorization's.
TEST(WorkersTeam, ChoiceGivesASmallSolveOneThreadWhateverTheFactorTakes) {
    const Sym a = laplacian3d(8);
    HookedEnv h(MAX_THREADS);
    ASSERT_EQ(KSMstartenv(h.env()), 0);
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(build_factor(h.model(), a, &f), 0);
    struct Case {
        double solve_ops;
        int32_t solve_threads;
    };
    const Case cases[] = {{8.2e5, 1}, {2.5 * SOLVE_WORK_PER_THREAD, 2}, {1e12, MAX_THREADS}};
    for (const Case &c : cases) {
        SCOPED_TRACE("solve operations " + std::to_string(c.solve_ops));
        f->threads = MAX_THREADS;
        f->ops = 1e12;
        f->factor_cost_serial = 1e30;
        f->solve_ops = c.solve_ops;
        ASSERT_EQ(factor_threads_choose(h.model(), f, MAX_THREADS), 0);
        EXPECT_EQ(f->threads, MAX_THREADS);
        EXPECT_EQ(f->solve_threads, c.solve_threads);
    }
    cholesky_factor_free(h.env(), f);
}

// A factorization on the team with solves kept on one thread: the solves
// take the one-task path of a one-thread factor (the same solution bit for
// bit, whatever the factorization's threads) and wake no worker; with
// solve_threads left at 0 they follow the factorization's threads again.
TEST(WorkersTeam, SolvesOnOneThreadBesideAThreadedFactorization) {
    const Sym a = SANITIZER_BUILD ? laplacian3d(10) : laplacian3d(14);
    HookedEnv h(MAX_THREADS);
    ASSERT_EQ(KSMstartenv(h.env()), 0);
    const long before = h.live();
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(build_factor(h.model(), a, &f), 0);
    std::vector<double> b(size_t(f->dim));
    for (int32_t i = 0; i < f->dim; i++) b[size_t(i)] = std::cos(0.5 + i);
    auto solve = [&](std::vector<double> *x) {
        *x = b;
        ASSERT_EQ(cholesky_forward_solve(h.model(), f, x->data()), 0);
        ASSERT_EQ(cholesky_backward_solve(h.model(), f, x->data()), 0);
    };
    f->threads = 1;
    ASSERT_EQ(cholesky_numeric_run(h.model(), nullptr, f, nullptr), 0);
    std::vector<double> serial_x, threaded_x;
    ASSERT_NO_FATAL_FAILURE(solve(&serial_x));

    FactorTeam *slot = nullptr;
    f->team_slot = &slot;
    f->threads = MAX_THREADS;
    ASSERT_EQ(cholesky_numeric_run(h.model(), nullptr, f, nullptr), 0);
    ASSERT_NE(slot, nullptr);
    ASSERT_NO_FATAL_FAILURE(solve(&threaded_x));
    for (int32_t solve_threads : {1, 0, 1}) {
        SCOPED_TRACE("solve threads " + std::to_string(solve_threads));
        f->solve_threads = solve_threads;
        // A record that a pass hands to a worker gets the vector; the solves
        // on the calling thread alone leave the others' untouched.
        for (int32_t i = 1; i < MAX_THREADS; i++) f->thread_work[i].vector = nullptr;
        std::vector<double> x;
        ASSERT_NO_FATAL_FAILURE(solve(&x));
        const std::vector<double> &want = solve_threads == 1 ? serial_x : threaded_x;
        EXPECT_EQ(std::memcmp(x.data(), want.data(), sizeof(double) * x.size()), 0);
        for (int32_t i = 1; i < MAX_THREADS; i++)
            EXPECT_EQ(f->thread_work[i].vector == nullptr, solve_threads == 1) << i;
    }
    factor_team_free(&slot);
    cholesky_factor_free(h.env(), f);
    EXPECT_EQ(live_without_pool(&h), before);
}

// Memory that the allocator hands out holds whatever it held before (here
// all bits set, a NaN in every double): the factor's workers read none of
// it before they write it.  pilot87 on four threads factors its normal
// matrix with pivoting panels on the workers, and a second solve in one
// process used to start from a NaN.
void *dirty_malloc(size_t size, void *) {
    void *p = std::malloc(size);
    if (p != nullptr) std::memset(p, 0xff, size);
    return p;
}
void *plain_calloc(size_t count, size_t size, void *) { return std::calloc(count, size); }
void *plain_realloc(void *p, size_t size, void *) { return std::realloc(p, size); }
void plain_free(void *p, void *) { std::free(p); }

TEST(FactorWorkersDirtyMemory, BarrierOnFourThreadsReadsNoStaleScratch) {
    const std::string name = "pilot87";
    if (!netlib_missing(name).empty()) GTEST_SKIP() << netlib_missing(name);
    if (netlib_optimised_build_only(name)) GTEST_SKIP() << name << " runs in the optimised build only";
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenvadvnocheck(&env, dirty_malloc, plain_calloc, plain_realloc, plain_free,
                                    nullptr, nullptr, nullptr),
              0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "Threads", 4), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0) << KSMgeterrormsg(env);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "Method", 2), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Crossover", 0), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    int status = 0;
    double obj = 0.0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    const double optimum = netlib_optimum(name);
    EXPECT_LE(std::fabs(obj - optimum), 1e-6 * std::fabs(optimum)) << obj;
    KSMfreemodel(model);
    KSMfreeenv(env);
}

}  // namespace
