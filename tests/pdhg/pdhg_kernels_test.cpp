// The PDHG kernels on a team of threads: the products against a plain
// serial product (and bitwise against themselves across repeats, the
// re-balancing of their partition and a clock that measures nothing), the
// balanced split, the reductions and dot products (the same bits on every
// thread and every repeat), the work they count, and the plan's allocation
// failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "barrier/barrier_test_models_setup.h"
#include "barrier/factor_test_env.h"
#include "held_clock.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "netlib_data.h"
#include "pdhg/pdhg_kernels.h"
#include "pdhg/pdhg_state.h"
#include "runtime/errors.h"
#include "runtime/sync_barrier.h"
#include "runtime/vector_dot.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

using factor_test::HookedEnv;
using setup_test::ModelSpec;
using setup_test::Row;

// Runs body(t) on threads t = 0 .. count - 1, thread 0 on the caller.
template <typename Body>
void run_team(int count, Body body) {
    std::vector<std::thread> others;
    for (int t = 1; t < count; t++) others.emplace_back([&body, t] { body(t); });
    body(0);
    for (std::thread &th : others) th.join();
}

// A random sparse model: each entry present with the given density, rows
// and columns listed as empty left out, one dense row when asked.
struct MatrixCase {
    std::string name;
    int m, n;
    double density;
    int threads;
    int empty_every;  // rows i and columns j with i % k == 0 (k > 0) stay empty
    bool dense_row;   // row m / 2 holds every column
};

ModelSpec random_spec(const MatrixCase &c, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> coef(-2.0, 2.0), pick(0.0, 1.0);
    ModelSpec s;
    s.n = c.n;
    const char senses[3] = {'<', '>', '='};
    for (int i = 0; i < c.m; i++) {
        Row r;
        r.sense = senses[i % 3];
        r.rhs = coef(gen);
        const bool empty_row = c.empty_every > 0 && i % c.empty_every == 0;
        for (int j = 0; j < c.n && !empty_row; j++) {
            if (c.empty_every > 0 && j % c.empty_every == 0) continue;
            if ((c.dense_row && i == c.m / 2) || pick(gen) < c.density) r.terms.push_back({j, coef(gen)});
        }
        s.rows.push_back(r);
    }
    return s;
}

// The products by a plain loop over the stored column-wise matrix.
void serial_products(const ModelData *d, const std::vector<double> &x, const std::vector<double> &y,
                     std::vector<double> *ax, std::vector<double> *aty) {
    ax->assign(size_t(d->num_constrs), 0.0);
    aty->assign(size_t(d->num_vars), 0.0);
    const LinearMatrix &a = d->matrix;
    for (int32_t j = 0; j < d->num_vars; j++)
        for (int64_t k = a.col_beg[j]; k < a.col_beg[j] + a.col_len[j]; k++) {
            (*ax)[size_t(a.row_ind[k])] += a.coef[k] * x[size_t(j)];
            (*aty)[size_t(j)] += a.coef[k] * y[size_t(a.row_ind[k])];
        }
}

std::vector<double> random_vector(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> v(-1.0, 1.0);
    std::vector<double> out(size > 0 ? size : 1);
    for (double &e : out) e = v(gen);
    return out;
}

// A split over items is a partition: starts at 0, never decreases, ends
// at the item count.
void expect_partition(const int32_t *split, int threads, int32_t items) {
    EXPECT_EQ(split[0], 0);
    for (int t = 0; t < threads; t++) EXPECT_LE(split[t], split[t + 1]);
    EXPECT_EQ(split[threads], items);
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

// Relative difference scaled by the size of the entries summed.
double max_error(const std::vector<double> &got, const std::vector<double> &want, size_t count) {
    double worst = 0.0;
    for (size_t i = 0; i < count; i++) {
        const double e = std::fabs(got[i] - want[i]) / (1.0 + std::fabs(want[i]));
        if (e > worst) worst = e;
    }
    return worst;
}

// Runs `rounds` product pairs on a team over the model and checks every
// round's bits against the first and the first against the serial product.
// The plan's call counts and the work on thread 0's counter are checked too.
// A lone_row at 0 or above must start a slice of the first split.
void check_products(KSMmodel *model, int threads, int rounds, std::vector<double> *ax_out = nullptr,
                    int32_t lone_row = -1) {
    ModelData *d = model->data;
    ASSERT_EQ(build_row_matrix(model), 0);
    const int32_t m = d->num_constrs, n = d->num_vars;
    SyncBarrier *barrier = nullptr;
    ASSERT_EQ(sync_barrier_create(model->env, threads, &barrier), 0);
    PdhgKernelPlan plan{};
    ASSERT_EQ(pdhg_kernel_plan_build(&plan, model, barrier, threads), 0);
    expect_partition(plan.row_split, threads, m);
    expect_partition(plan.column_split, threads, n);
    if (lone_row >= 0) {
        bool starts = false;
        for (int t = 0; t < threads; t++) starts = starts || plan.row_split[t] == lone_row;
        EXPECT_TRUE(starts) << "the long row shares a slice with rows before it";
    }

    const std::vector<double> x = random_vector(size_t(n), 11), y = random_vector(size_t(m), 12);
    std::vector<double> want_ax, want_aty;
    serial_products(d, x, y, &want_ax, &want_aty);
    std::vector<double> ax(size_t(m > 0 ? m : 1)), aty(size_t(n > 0 ? n : 1));
    std::vector<double> first_ax, first_aty;
    std::vector<WorkCounter> work(static_cast<size_t>(threads));
    for (WorkCounter &w : work) work_counter_init(&w, 0);
    bool bits_kept = true;
    for (int r = 0; r < rounds; r++) {
        std::fill(ax.begin(), ax.end(), std::nan(""));
        std::fill(aty.begin(), aty.end(), std::nan(""));
        run_team(threads, [&](int t) {
            pdhg_multiply_a(&plan, t, x.data(), ax.data(), &work[size_t(t)]);
            pdhg_multiply_at(&plan, t, y.data(), aty.data(), &work[size_t(t)]);
        });
        if (r == 0) {
            first_ax = ax;
            first_aty = aty;
            EXPECT_LE(max_error(ax, want_ax, size_t(m)), 1e-13);
            EXPECT_LE(max_error(aty, want_aty, size_t(n)), 1e-13);
        } else if (!same_bits(ax, first_ax) || !same_bits(aty, first_aty)) {
            bits_kept = false;
        }
    }
    EXPECT_TRUE(bits_kept) << "a product changed its bits on a repeat";
    expect_partition(plan.row_split, threads, m);
    expect_partition(plan.column_split, threads, n);
    EXPECT_EQ(plan.a_calls, uint64_t(rounds));
    EXPECT_EQ(plan.at_calls, uint64_t(rounds));
    const double per_product = 3.0 * double(d->num_nzs) / threads;
    EXPECT_DOUBLE_EQ(work[0].work, 2.0 * rounds * per_product);
    for (int t = 1; t < threads; t++) EXPECT_EQ(work[size_t(t)].work, 0.0) << "thread " << t;
    if (ax_out != nullptr) *ax_out = first_ax;
    pdhg_kernel_plan_free(&plan);
    EXPECT_EQ(plan.row_split, nullptr);
    EXPECT_EQ(plan.weights, nullptr);
    sync_barrier_destroy(model->env, &barrier);
}

class PdhgProducts : public QuietEnvTest, public ::testing::WithParamInterface<MatrixCase> {};

// Enough rounds to pass the timed calls 0 to 5 and 100, which re-split.
constexpr int PRODUCT_ROUNDS = 110;

TEST_P(PdhgProducts, MatchSerialProductAndKeepTheirBits) {
    const MatrixCase &c = GetParam();
    model = setup_test::build_model(env, random_spec(c, 7));
    ASSERT_NE(model, nullptr);
    check_products(model, c.threads, PRODUCT_ROUNDS, nullptr, c.dense_row ? c.m / 2 : -1);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PdhgProducts,
    ::testing::Values(MatrixCase{"one_thread", 30, 40, 0.2, 1, 0, false},
                      MatrixCase{"four_threads", 200, 150, 0.05, 4, 0, false},
                      MatrixCase{"empty_rows_and_columns", 60, 70, 0.2, 3, 5, false},
                      MatrixCase{"no_rows", 0, 25, 0.2, 3, 0, false},
                      MatrixCase{"no_columns", 12, 0, 0.2, 2, 0, false},
                      MatrixCase{"more_threads_than_rows", 3, 50, 0.3, 8, 0, false},
                      MatrixCase{"one_dense_row", 80, 120, 0.02, 4, 0, true}),
    [](const ::testing::TestParamInfo<MatrixCase> &info) { return info.param.name; });

// With the clock held every timed slice measures 0 seconds, so the
// re-splits move all rows and columns to one thread: the bits stay those of
// an unheld run.
TEST_F(QuietEnvTest, PdhgProductsKeepTheirBitsWhenTheClockMeasuresNothing) {
    const MatrixCase c{"held", 90, 70, 0.1, 4, 0, false};
    model = setup_test::build_model(env, random_spec(c, 3));
    ASSERT_NE(model, nullptr);
    std::vector<double> free_ax, held_ax;
    check_products(model, c.threads, 8, &free_ax);
    {
        HeldClock clock;
        check_products(model, c.threads, 8, &held_ax);
    }
    EXPECT_TRUE(same_bits(free_ax, held_ax));
}

// A Netlib matrix on four threads, and on one: the same bits.
TEST_F(QuietEnvTest, PdhgProductsOnANetlibMatrix) {
    const char *name = SANITIZER_BUILD ? "afiro" : "25fv47";
    if (!netlib_missing(name).empty()) GTEST_SKIP() << netlib_missing(name);
    ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0) << KSMgeterrormsg(env);
    std::vector<double> four, one;
    check_products(model, 4, PRODUCT_ROUNDS, &four);
    check_products(model, 1, 3, &one);
    EXPECT_TRUE(same_bits(four, one));
}

// The balanced split of items with given lengths (weights 1): the
// expected slice starts.
struct SplitCase {
    std::string name;
    std::vector<int64_t> lengths;
    int threads;
    std::vector<int32_t> split;
};

class PdhgBalancedSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(PdhgBalancedSplit, GivesTheExpectedSlices) {
    const SplitCase &c = GetParam();
    const int32_t k = int32_t(c.lengths.size());
    std::vector<int64_t> prefix(size_t(k) + 1, 0);
    for (int32_t i = 0; i < k; i++) prefix[size_t(i) + 1] = prefix[size_t(i)] + c.lengths[size_t(i)];
    std::vector<double> weights(size_t(k > 0 ? k : 1), 1.0);
    std::vector<int32_t> split(size_t(c.threads) + 1, -1);
    pdhg_balanced_split(k, prefix.data(), weights.data(), c.threads, split.data());
    EXPECT_EQ(split, c.split);
}

INSTANTIATE_TEST_SUITE_P(
    Loads, PdhgBalancedSplit,
    ::testing::Values(
        SplitCase{"even", {2, 2, 2, 2, 2, 2}, 3, {0, 2, 4, 6}},
        // The long row is not added to a slice that already holds load and
        // gets a slice of its own.
        SplitCase{"long_row_alone", {1, 1, 10, 1, 1}, 3, {0, 2, 3, 5}},
        SplitCase{"more_threads_than_items", {1, 1}, 4, {0, 1, 2, 2, 2}},
        SplitCase{"no_items", {}, 3, {0, 0, 0, 0}},
        SplitCase{"one_thread", {5, 1, 7}, 1, {0, 3}},
        // Items without load go with the slice that reaches them.
        SplitCase{"empty_items", {0, 0, 4, 0, 4, 0}, 2, {0, 4, 6}}),
    [](const ::testing::TestParamInfo<SplitCase> &info) { return info.param.name; });

// A team of `threads` with its scratch and contexts, for the reductions.
struct ReduceTeam {
    SyncBarrier *barrier = nullptr;
    std::vector<double> scratch;
    std::vector<PdhgThreadCtx> ctx;
    Env *env;

    ReduceTeam(Env *e, int threads) : env(e) {
        EXPECT_EQ(sync_barrier_create(env, threads, &barrier), 0);
        scratch.assign(size_t(threads), 0.0);
        ctx.assign(size_t(threads), PdhgThreadCtx{});
        for (int t = 0; t < threads; t++) {
            PdhgThreadCtx &c = ctx[size_t(t)];
            c.barrier = barrier;
            c.scratch = scratch.data();
            c.thread_index = t;
            c.thread_count = threads;
        }
    }
    ~ReduceTeam() { sync_barrier_destroy(env, &barrier); }
};

// Values whose sum depends on the order of the additions.
double awkward_value(int t, int r) {
    const double big = (t % 2 == 0 ? 1.0 : -1.0) * std::ldexp(1.0, 53 - (t % 5));
    return big + 0.3 * (t + 1) + 1e-3 * r;
}

class PdhgReductions : public QuietEnvTest, public ::testing::WithParamInterface<int> {};

TEST_P(PdhgReductions, GiveTheSameBitsOnEveryThreadAndRepeat) {
    const int threads = GetParam();
    ReduceTeam team(env, threads);
    const int32_t length = 1000 + 37;
    const std::vector<double> p = random_vector(size_t(length), 5), q = random_vector(size_t(length), 6);
    double exact_dot = 0.0, exact_dist = 0.0;
    for (int32_t i = 0; i < length; i++) {
        exact_dot += p[size_t(i)] * q[size_t(i)];
        exact_dist += (p[size_t(i)] - q[size_t(i)]) * (p[size_t(i)] - q[size_t(i)]);
    }
    const int repeats = 20;
    std::vector<std::vector<double>> seen(size_t(threads), std::vector<double>(size_t(repeats) * 5));
    run_team(threads, [&](int t) {
        PdhgThreadCtx *c = &team.ctx[size_t(t)];
        for (int r = 0; r < repeats; r++) {
            double *out = &seen[size_t(t)][size_t(r) * 5];
            out[0] = pdhg_reduce_sum(c, awkward_value(t, 0));
            out[1] = pdhg_reduce_max(c, awkward_value(t, r));
            out[2] = pdhg_parallel_dot(c, length, p.data(), q.data());
            out[3] = pdhg_parallel_distance_squared(c, length, p.data(), q.data());
            out[4] = pdhg_reduce_max(c, t == threads - 1 ? std::nan("") : double(t));
        }
    });
    double max_value = -1e300;
    for (int t = 0; t < threads; t++) max_value = std::max(max_value, awkward_value(t, repeats - 1));
    for (int t = 0; t < threads; t++) {
        for (int r = 0; r < repeats; r++) {
            const double *out = &seen[size_t(t)][size_t(r) * 5];
            const double *ref = &seen[0][0];
            EXPECT_EQ(std::memcmp(&out[0], &ref[0], sizeof(double)), 0) << "sum, thread " << t << " repeat " << r;
            EXPECT_EQ(std::memcmp(&out[2], &ref[2], sizeof(double)), 0) << "dot, thread " << t << " repeat " << r;
            EXPECT_EQ(std::memcmp(&out[3], &ref[3], sizeof(double)), 0) << "distance, thread " << t;
            EXPECT_TRUE(std::isnan(out[4])) << "a NaN partial is lost, thread " << t;
        }
        EXPECT_EQ(seen[size_t(t)][size_t(repeats - 1) * 5 + 1], max_value);
    }
    EXPECT_NEAR(seen[0][2], exact_dot, 1e-12 * length);
    EXPECT_NEAR(seen[0][3], exact_dist, 1e-12 * length);
    if (threads == 1) {
        EXPECT_EQ(seen[0][2], vector_dot(length, p.data(), q.data()));
    }
}

INSTANTIATE_TEST_SUITE_P(Teams, PdhgReductions, ::testing::Values(1, 2, 3, 8, 11),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return "threads_" + std::to_string(info.param);
                         });

// Short vectors: threads without entries add nothing.
TEST_F(QuietEnvTest, PdhgParallelDotOfVectorsShorterThanTheTeam) {
    const int threads = 6;
    ReduceTeam team(env, threads);
    const double p[3] = {1.5, -2.0, 4.0}, q[3] = {2.0, 3.0, 0.25};
    std::vector<double> dot(static_cast<size_t>(threads)), dist(dot), none(dot);
    run_team(threads, [&](int t) {
        PdhgThreadCtx *c = &team.ctx[size_t(t)];
        dot[size_t(t)] = pdhg_parallel_dot(c, 3, p, q);
        dist[size_t(t)] = pdhg_parallel_distance_squared(c, 3, p, q);
        none[size_t(t)] = pdhg_parallel_dot(c, 0, p, q);
    });
    for (int t = 0; t < threads; t++) {
        EXPECT_EQ(dot[size_t(t)], -2.0);
        EXPECT_EQ(dist[size_t(t)], 0.25 + 25.0 + 14.0625);
        EXPECT_EQ(none[size_t(t)], 0.0);
    }
}

TEST(PdhgKernelPlan, BadArgumentsAreRefused) {
    HookedEnv h;
    PdhgKernelPlan plan{};
    EXPECT_EQ(pdhg_kernel_plan_build(nullptr, h.model(), nullptr, 1), ERR_NULL_ARGUMENT);
    EXPECT_EQ(pdhg_kernel_plan_build(&plan, nullptr, nullptr, 1), ERR_NULL_ARGUMENT);
    pdhg_kernel_plan_free(nullptr);
    pdhg_kernel_plan_free(&plan);
}

TEST_F(QuietEnvTest, PdhgKernelPlanRefusesAnEmptyTeam) {
    model = setup_test::build_model(env, random_spec(MatrixCase{"t0", 4, 4, 0.5, 0, 0, false}, 1));
    ASSERT_NE(model, nullptr);
    PdhgKernelPlan plan{};
    EXPECT_EQ(pdhg_kernel_plan_build(&plan, model, nullptr, 0), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(plan.row_split, nullptr);
}

// Every allocation of the plan failing in turn: 10001, nothing left
// allocated, and a later build on the same model gives the plan of an
// undisturbed one.
TEST(PdhgKernelPlan, AllocationFailureSweep) {
    const MatrixCase c{"sweep", 20, 30, 0.2, 3, 0, false};
    for (long budget = 0;; budget++) {
        HookedEnv h;
        ASSERT_EQ(KSMstartenv(h.env()), 0);
        h.env()->pv.OutputFlag = 0;
        KSMmodel *mdl = setup_test::build_model(h.env(), random_spec(c, 9));
        ASSERT_NE(mdl, nullptr);
        ASSERT_EQ(build_row_matrix(mdl), 0);
        const long before = h.live();
        PdhgKernelPlan plan{};
        h.fail_after(budget);
        const int rc = pdhg_kernel_plan_build(&plan, mdl, nullptr, c.threads);
        h.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
        if (rc != 0) {
            EXPECT_EQ(h.live(), before) << "budget " << budget;
            EXPECT_EQ(plan.row_split, nullptr);
            EXPECT_EQ(plan.weights, nullptr);
            ASSERT_EQ(pdhg_kernel_plan_build(&plan, mdl, nullptr, c.threads), 0);
        }
        expect_partition(plan.row_split, c.threads, c.m);
        expect_partition(plan.column_split, c.threads, c.n);
        EXPECT_EQ(plan.row_nonzeros[c.m], mdl->data->num_nzs);
        EXPECT_EQ(plan.column_nonzeros[c.n], mdl->data->num_nzs);
        pdhg_kernel_plan_free(&plan);
        EXPECT_EQ(h.live(), before) << "budget " << budget;
        KSMfreemodel(mdl);
        if (rc == 0) break;
    }
}

}  // namespace
