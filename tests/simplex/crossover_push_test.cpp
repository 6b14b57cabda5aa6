// The two push phases of crossover on interior points made by the tests:
// a model is solved, its optimal point is moved towards the centre of the
// bounds (the duals stay those of the optimum), the pushes run from the
// slack basis, and a simplex clean-up from the pushed basis must reach the
// known optimum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "netlib_data.h"
#include "model/failing_heap.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_install.h"
#include "simplex/crossover_push.h"
#include "simplex/refactor_control.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

// Which phase runs first.
enum class Order { PrimalFirst, DualFirst };

struct PushOutcome {
    int rc_primal = -1;
    int rc_dual = -1;
    int failed_primal = 0;
    int failed_dual = 0;
    int left = 0;
    std::vector<int32_t> status;  // statuses after both pushes
    std::vector<int32_t> head;
    double work = 0.0;  // the work counter after the pushes
};

class CrossoverPushTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        work_counter_init(&wc, 0);
    }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    bool read_netlib(const std::string &name) {
        const fs::path file = netlib_folder() / (name + ".mps.gz");
        if (!fs::exists(file)) return false;
        EXPECT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
        return model != nullptr;
    }

    // Dense small LP: rows with senses, bounds lb/ub (1e100 infinite).
    void load_dense(const std::vector<double> &obj, const std::vector<std::vector<double>> &a,
                    std::string sense, std::vector<double> rhs, std::vector<double> lb,
                    std::vector<double> ub) {
        const int n = static_cast<int>(obj.size()), m = static_cast<int>(a.size());
        std::vector<int> beg(n), len(n), ind;
        std::vector<double> val;
        for (int j = 0; j < n; j++) {
            beg[j] = static_cast<int>(ind.size());
            for (int i = 0; i < m; i++)
                if (a[i][j] != 0.0) {
                    ind.push_back(i);
                    val.push_back(a[i][j]);
                }
            len[j] = static_cast<int>(ind.size()) - beg[j];
        }
        ind.push_back(0);
        val.push_back(0.0);
        ASSERT_EQ(KSMloadmodel(env, &model, "small", n, m, 1, 0.0, const_cast<double *>(obj.data()),
                               sense.data(), rhs.data(), beg.data(), len.data(), ind.data(),
                               val.data(), lb.data(), ub.data(), nullptr, nullptr, nullptr),
                  0)
            << KSMgeterrormsg(env);
    }

    void set_int(const char *name, int value) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), name, value), 0);
    }

    SimplexWork *sw() {
        return model->simplex;
    }

    // Solves the model with the dual simplex and computes the optimal point
    // (x of columns, then slacks) and duals in the workspace's space.
    void solve_optimum() {
        ASSERT_EQ(simplex_solve(model, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &wc,
                                nullptr),
                  0);
        ASSERT_EQ(model->status, 2);
        SimplexWork *w = sw();
        ASSERT_NE(w, nullptr);
        ASSERT_NE(w->arrays_d.lu, nullptr);
        const int32_t n = w->lp.num_cols, m = w->lp.num_rows;
        w->status = 1;  // a loaded workspace, as crossover hands it over
        w->factor.refactor_request = REFACTOR_LIMIT;
        int32_t outcome = -1;
        ASSERT_EQ(basis_install_repeat<double>(w, &wc, &outcome), 0);
        ASSERT_EQ(outcome, BASIS_INSTALL_DONE);
        w->factor.refactor_request = 0;
        x.assign(n + m, 0.0);
        for (int32_t j = 0; j < n + m; j++) {
            const int32_t s = w->basis.status[j];
            if (s == NONBASIC_AT_LOWER || s == NONBASIC_WIDE_LOWER) x[j] = w->lp.lb[j];
            if (s == NONBASIC_AT_UPPER || s == NONBASIC_WIDE_UPPER) x[j] = w->lp.ub[j];
        }
        std::vector<double> r(w->lp.rhs, w->lp.rhs + m);
        for (int32_t j = 0; j < n + m; j++) {
            if (w->basis.status[j] >= 0 || x[j] == 0.0) continue;
            subtract_column(j, x[j], r);
        }
        // Basic values and duals through the factor.
        SparseVectorT<double> *a = w->arrays_d.work_vec_a, *b = w->arrays_d.work_vec_b;
        a->count = 0;
        for (int32_t i = 0; i < m; i++)
            if (r[i] != 0.0) {
                a->idx[a->count] = i;
                a->val[a->count++] = r[i];
            }
        factor_ftran<double>(w->arrays_d.lu, a, b, 0, &wc);
        for (int32_t p = 0; p < m; p++) x[w->arrays_d.lu->head[p]] = vector_entry(b, p);
        a->count = 0;
        for (int32_t p = 0; p < m; p++) {
            const double c = w->lp.obj[w->arrays_d.lu->head[p]];
            if (c != 0.0) {
                a->idx[a->count] = p;
                a->val[a->count++] = c;
            }
        }
        factor_btran<double>(w->arrays_d.lu, a, b, &wc);
        y.assign(m, 0.0);
        for (int32_t i = 0; i < m; i++) y[i] = vector_entry(b, i);
        rc.assign(n, 0.0);
        for (int32_t j = 0; j < n; j++) {
            double d = w->lp.obj[j];
            for (int32_t k = 0; k < w->lp.col_len[j]; k++) {
                const int64_t e = w->lp.col_start[j] + k;
                d -= y[w->lp.row_ind[e]] * w->lp.values[e];
            }
            rc[j] = d;
        }
    }

    static double vector_entry(const SparseVectorT<double> *v, int32_t p) {
        if (v->count < 0) return v->val[p];
        for (int32_t k = 0; k < v->count; k++)
            if (v->idx[k] == p) return v->val[k];
        return 0.0;
    }

    void subtract_column(int32_t j, double v, std::vector<double> &r) {
        SimplexWork *w = sw();
        if (j >= w->lp.num_cols) {
            r[j - w->lp.num_cols] -= v;
            return;
        }
        for (int32_t k = 0; k < w->lp.col_len[j]; k++) {
            const int64_t e = w->lp.col_start[j] + k;
            r[w->lp.row_ind[e]] -= w->lp.values[e] * v;
        }
    }

    // Moves the optimum a fraction `move` towards the centre of each
    // column's bounds (one-sided columns by move * max(1, |x|)), recomputes
    // the slacks, and sets the start: columns inside their bounds
    // superbasic, the others at their bound, every slack basic.
    void make_interior_start(double move) {
        SimplexWork *w = sw();
        const int32_t n = w->lp.num_cols, m = w->lp.num_rows;
        const double inf = w->lp.inf_bound, tau = w->run.feas_tol;
        for (int32_t j = 0; j < n; j++) {
            const double l = w->lp.lb[j], u = w->lp.ub[j];
            if (u - l <= w->run.fix_tol) continue;
            if (l > -inf && u < inf)
                x[j] += move * (0.5 * (l + u) - x[j]);
            else if (l > -inf)
                x[j] += move * std::max(1.0, std::fabs(x[j]));
        }
        std::vector<double> r(w->lp.rhs, w->lp.rhs + m);
        for (int32_t j = 0; j < n; j++) subtract_column(j, x[j], r);
        for (int32_t i = 0; i < m; i++) x[n + i] = r[i];
        for (int32_t j = 0; j < n; j++) {
            const double l = w->lp.lb[j], u = w->lp.ub[j];
            int32_t s;
            if (u - l <= w->run.fix_tol)
                s = NONBASIC_WIDE_LOWER;
            else if (l > -inf && x[j] < l + tau)
                s = NONBASIC_AT_LOWER;
            else if (u < inf && x[j] > u - tau)
                s = NONBASIC_AT_UPPER;
            else
                s = NONBASIC_FREE;
            w->basis.status[j] = s;
        }
        for (int32_t i = 0; i < m; i++) {
            w->basis.status[n + i] = i;
            w->arrays_d.lu->head[i] = n + i;
        }
        w->basis.start_basis_intact = 0;
        w->status = 1;
        w->stats.iterations = 0;
        w->stats.prior_iterations = 0;
        w->run.last_log_iter = -1;
        w->pricing.primal_infeas_sum = 0.0;
        w->factor.numeric_trouble = 0;
    }

    // Runs both pushes in the given order from the interior start.
    PushOutcome run_pushes(Order order) {
        PushOutcome out;
        SimplexWork *w = sw();
        const int32_t n = w->lp.num_cols, m = w->lp.num_rows;
        double *primal = x.data(), *slack = x.data() + n;
        const double t = w->run.opt_tol;
        double kappa = 0.0;
        if (order == Order::PrimalFirst) {
            out.rc_primal =
                crossover_primal_push<double>(w, 2, 1, primal, slack, 1, w->run.feas_tol, &kappa,
                                              &out.failed_primal, &out.left, nullptr, &wc);
            if (out.rc_primal == 0 && !out.failed_primal && w->status == 1)
                out.rc_dual =
                    crossover_dual_push<double>(w, 2, 1, rc.data(), y.data(), primal, slack, 0, t,
                                                &kappa, &out.failed_dual, nullptr, &wc);
        } else {
            out.rc_dual = crossover_dual_push<double>(w, 2, 1, rc.data(), y.data(), primal, slack,
                                                      1, t, &kappa, &out.failed_dual, nullptr, &wc);
            if (out.rc_dual == 0 && !out.failed_dual && w->status == 1)
                out.rc_primal = crossover_primal_push<double>(
                    w, 2, 1, primal, slack, 0, w->run.feas_tol, &kappa, &out.failed_primal,
                    &out.left, nullptr, &wc);
        }
        out.status.assign(w->basis.status, w->basis.status + n + m);
        out.head.assign(w->arrays_d.lu->head, w->arrays_d.lu->head + m);
        out.work = wc.work;
        return out;
    }

    // The basis header and the statuses describe the same m basic variables.
    void expect_consistent_basis() {
        SimplexWork *w = sw();
        const int32_t n = w->lp.num_cols, m = w->lp.num_rows;
        int32_t basic = 0;
        for (int32_t j = 0; j < n + m; j++) {
            const int32_t s = w->basis.status[j];
            if (s < 0) continue;
            basic++;
            ASSERT_LT(s, m);
            EXPECT_EQ(w->arrays_d.lu->head[s], j);
        }
        EXPECT_EQ(basic, m);
    }

    // Clean-up simplex from the pushed basis; returns the objective.
    double clean_up(int method) {
        EXPECT_EQ(simplex_solve(model, method, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                &wc, nullptr),
                  0);
        EXPECT_EQ(model->status, 2);
        double obj = 0.0;
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        return obj;
    }

    FailingHeap heap;  // the allocation hooks of an environment a test makes
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    WorkCounter wc{};
    std::vector<double> x, y, rc;
};

bool matches(double obj, double want) {
    return std::fabs(obj - want) <= 1e-6 * std::max(1.0, std::fabs(want));
}

TEST_F(CrossoverPushTest, PushesFromInteriorPointsReachTheOptimum) {
    struct Case {
        const char *name;
        Order order;
    };
    const Case cases[] = {
        {"afiro", Order::PrimalFirst},    {"afiro", Order::DualFirst},
        {"sc50a", Order::PrimalFirst},    {"sc50b", Order::DualFirst},
        {"adlittle", Order::PrimalFirst}, {"adlittle", Order::DualFirst},
        {"blend", Order::PrimalFirst},    {"share2b", Order::DualFirst},
        {"kb2", Order::PrimalFirst},      {"stocfor1", Order::DualFirst},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) +
                     (c.order == Order::PrimalFirst ? " primal first" : " dual first"));
        KSMfreemodel(model);
        model = nullptr;
        if (const std::string missing = netlib_missing(c.name); !missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_TRUE(read_netlib(c.name));
        const double want = netlib_optimum(c.name);
        ASSERT_FALSE(std::isnan(want));
        set_int("Crossover", 0);
        if (getenv("X2LOG")) set_int("OutputFlag", 1);
        solve_optimum();
        make_interior_start(0.01);
        const PushOutcome out = run_pushes(c.order);
        ASSERT_EQ(out.rc_primal, 0);
        ASSERT_EQ(out.rc_dual, 0);
        EXPECT_EQ(out.failed_primal, 0);
        EXPECT_EQ(out.failed_dual, 0);
        expect_consistent_basis();
        // With Crossover 0 every variable the primal push could not move
        // is put at its nearer bound: no bounded superbasic remains.
        for (int32_t j = 0; j < sw()->lp.num_cols; j++) {
            if (sw()->lp.lb[j] > -sw()->lp.inf_bound || sw()->lp.ub[j] < sw()->lp.inf_bound) {
                EXPECT_NE(sw()->basis.status[j], NONBASIC_FREE) << "column " << j;
            }
        }
        EXPECT_GE(out.left, 0);
        const double obj = clean_up(1);
        EXPECT_TRUE(matches(obj, want)) << obj << " vs " << want;
    }
}

// A dense LP whose solved columns are long enough for batches of several
// column solves (which then run on worker threads): max sum c_j x_j with
// rows sum a_ij x_j <= b_i, 0 <= x <= 10, coefficients from a fixed
// sequence.
void dense_random_lp(int m, int n, std::vector<double> &obj, std::vector<std::vector<double>> &a,
                     std::vector<double> &rhs) {
    uint64_t state = 12345;
    auto next = [&state]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>((state >> 11) & ((1ULL << 40) - 1)) /
               static_cast<double>(1ULL << 40);
    };
    obj.assign(n, 0.0);
    for (int j = 0; j < n; j++) obj[j] = -(0.5 + next());
    a.assign(m, std::vector<double>(n, 0.0));
    rhs.assign(m, 0.0);
    for (int i = 0; i < m; i++) {
        for (int j = 0; j < n; j++) a[i][j] = 0.1 + next();
        rhs[i] = 0.5 * n;
    }
}

TEST_F(CrossoverPushTest, SameBasisWithOneAndFourThreads) {
    for (const char *name : {"afiro", "sc105", "25fv47", "dense"}) {
        SCOPED_TRACE(name);
        std::vector<PushOutcome> outs;
        for (int threads : {1, 4}) {
            KSMfreemodel(model);
            model = nullptr;
            if (std::string(name) == "dense") {
                std::vector<double> obj, rhs;
                std::vector<std::vector<double>> a;
                dense_random_lp(300, 450, obj, a, rhs);
                load_dense(obj, a, std::string(300, '<'), rhs, std::vector<double>(450, 0.0),
                           std::vector<double>(450, 10.0));
            } else if (!read_netlib(name)) {
                GTEST_SKIP() << "Netlib data not found in " << netlib_folder();
            }
            // The same optimum for both runs; only the pushes see the
            // thread count.
            set_int("Threads", 1);
            work_counter_init(&wc, 0);
            solve_optimum();
            make_interior_start(0.05);
            set_int("Threads", threads);
            outs.push_back(run_pushes(Order::PrimalFirst));
            ASSERT_EQ(outs.back().rc_primal, 0);
            expect_consistent_basis();
        }
        EXPECT_EQ(outs[0].status, outs[1].status);
        EXPECT_EQ(outs[0].head, outs[1].head);
        EXPECT_EQ(outs[0].left, outs[1].left);
        EXPECT_EQ(outs[0].work, outs[1].work);
    }
}

// Every allocation of the two pushes (their arrays, the batch columns and
// the worker buffers, the factorizations) may fail: the push then returns
// 10001 with nothing leaked, until a run gets through.
TEST_F(CrossoverPushTest, FailedAllocationsEndThePushesWithOutOfMemory) {
    KSMfreeenv(env);
    env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    std::vector<double> obj, rhs;
    std::vector<std::vector<double>> a;
    dense_random_lp(40, 60, obj, a, rhs);
    load_dense(obj, a, std::string(40, '<'), rhs, std::vector<double>(60, 0.0),
               std::vector<double>(60, 10.0));
    // Batches of column solves on worker threads.
    set_int("Threads", 4);
    solve_optimum();
    const std::vector<double> optimum = x;
    bool through = false;
    long k = 0;
    for (; k < 20000 && !through; k++) {
        x = optimum;
        make_interior_start(0.05);
        heap.countdown = k;
        const PushOutcome out = run_pushes(Order::PrimalFirst);
        heap.countdown = -1;
        ASSERT_TRUE(out.rc_primal == 0 || out.rc_primal == 10001)
            << "allocation " << k << ": " << out.rc_primal;
        if (out.rc_primal != 0) continue;
        ASSERT_TRUE(out.rc_dual == 0 || out.rc_dual == 10001)
            << "allocation " << k << ": " << out.rc_dual;
        through = out.rc_dual == 0;
    }
    EXPECT_TRUE(through);
    EXPECT_GT(k, 20);
}

// min x0 subject to x0 + x1 = 2 with x2 free and in no row: nothing blocks
// x2 either way, so it stays superbasic and is reported as left (negative).
TEST_F(CrossoverPushTest, FreeVariableWithNothingBlockingStaysSuperbasic) {
    load_dense({1, 0, 0}, {{1, 1, 0}}, "=", {2}, {0, 0, -1e100}, {1e100, 1e100, 1e100});
    solve_optimum();
    x = {0.5, 1.5, 3.0, 0.0};
    SimplexWork *w = sw();
    w->basis.status[0] = NONBASIC_FREE;
    w->basis.status[1] = NONBASIC_FREE;
    w->basis.status[2] = NONBASIC_FREE;
    w->basis.status[3] = 0;
    w->arrays_d.lu->head[0] = 3;
    double kappa = 0.0;
    int failed = -1, left = 0;
    ASSERT_EQ(crossover_primal_push<double>(w, 2, 1, x.data(), x.data() + 3, 1, w->run.feas_tol,
                                            &kappa, &failed, &left, nullptr, &wc),
              0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(left, -1);
    EXPECT_EQ(w->basis.status[2], NONBASIC_FREE);
    EXPECT_EQ(x[2], 3.0);
    expect_consistent_basis();
    // The equality row's slack left the basis; one of x0, x1 replaced it.
    EXPECT_LT(w->basis.status[3], 0);
}

// A basic slack of an equality row is always a candidate of the dual push
// and leaves with status -4; a basic column whose interior reduced cost is
// 0 is never a candidate.
TEST_F(CrossoverPushTest, EqualitySlackLeavesFixedAndZeroCostBasicsStay) {
    // min x0 + 2 x1: x0 + x1 = 2, x0 - x2 <= 1 (x2 basic with reduced cost 0).
    load_dense({1, 2, 0}, {{1, 1, 0}, {1, 0, -1}}, "=<", {2, 1}, {0, 0, 0}, {1e100, 1e100, 1e100});
    solve_optimum();
    SimplexWork *w = sw();
    const int32_t n = w->lp.num_cols;
    // Start: slack of row 0 and x2 basic, x0 and x1 at their lower bound.
    w->basis.status[0] = NONBASIC_AT_LOWER;
    w->basis.status[1] = NONBASIC_AT_LOWER;
    w->basis.status[2] = 1;
    w->basis.status[n] = 0;
    w->basis.status[n + 1] = NONBASIC_AT_LOWER;
    w->arrays_d.lu->head[0] = n;
    w->arrays_d.lu->head[1] = 2;
    std::vector<double> primal = {0.0, 0.0, 0.0, 2.0, 1.0};
    std::vector<double> rcz(rc.size(), 0.0);
    std::vector<double> duals = y;
    rcz[0] = rc[0];
    rcz[1] = rc[1];
    ASSERT_EQ(rcz[2], 0.0);
    double kappa = 0.0;
    int failed = -1;
    ASSERT_EQ(crossover_dual_push<double>(w, 2, 1, rcz.data(), duals.data(), primal.data(),
                                          primal.data() + n, 1, w->run.opt_tol, &kappa, &failed,
                                          nullptr, &wc),
              0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(w->basis.status[n], NONBASIC_WIDE_LOWER);
    EXPECT_GE(w->basis.status[2], 0);
    expect_consistent_basis();
    EXPECT_TRUE(matches(clean_up(1), 2.0));
}

// When no candidate finds an entering variable the dual push ends without
// failing and the candidates stay basic: here the only candidate is the
// slack of an equality row whose columns are all fixed.
TEST_F(CrossoverPushTest, DualPushEndsWhenNoCandidateCanLeave) {
    load_dense({1, 1}, {{1, 1}}, "=", {1}, {0.5, 0.5}, {0.5, 0.5});
    solve_optimum();
    SimplexWork *w = sw();
    const int32_t n = w->lp.num_cols;
    w->basis.status[0] = NONBASIC_WIDE_LOWER;
    w->basis.status[1] = NONBASIC_WIDE_LOWER;
    w->basis.status[n] = 0;
    w->arrays_d.lu->head[0] = n;
    w->basis.start_basis_intact = 0;
    std::vector<double> primal = {0.5, 0.5, 0.0};
    std::vector<double> duals = {1.0}, rcs = {0.0, 0.0};
    double kappa = 0.0;
    int failed = -1;
    ASSERT_EQ(crossover_dual_push<double>(w, 2, 1, rcs.data(), duals.data(), primal.data(),
                                          primal.data() + n, 1, w->run.opt_tol, &kappa, &failed,
                                          nullptr, &wc),
              0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(w->basis.status[n], 0);
    EXPECT_EQ(w->status, 1);
    expect_consistent_basis();
}

void capture(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

// Basic values far larger than the right-hand side (2e10 against 1) make
// the primal push tighten the Markowitz tolerance to 0.5, with one warning.
TEST_F(CrossoverPushTest, LargeBasicValuesTightenTheMarkowitzTolerance) {
    load_dense({1}, {{5e-11}}, "<", {1}, {0}, {1e100});
    set_int("ScaleFlag", 0);  // scaling would even the magnitudes out
    solve_optimum();
    SimplexWork *w = sw();
    w->basis.status[0] = 0;
    w->basis.status[1] = NONBASIC_AT_LOWER;
    w->arrays_d.lu->head[0] = 0;
    w->basis.start_basis_intact = 0;
    w->factor.markowitz_tol = 0.0078125;
    std::string log;
    Env *menv = model->env;
    menv->pv.OutputFlag = 1;
    menv->pv.LogToConsole = 0;
    menv->callbacks.log_callback = &capture;
    menv->callbacks.log_callback_data = &log;
    std::vector<double> primal = {2e10, 0.0};
    double kappa = 0.0;
    int failed = -1, left = -1;
    ASSERT_EQ(crossover_primal_push<double>(w, 2, 1, primal.data(), primal.data() + 1, 1,
                                            w->run.feas_tol, &kappa, &failed, &left, nullptr, &wc),
              0);
    EXPECT_EQ(w->basis.status[0], 0);
    EXPECT_EQ(w->factor.markowitz_tol, 0.5);
    const std::string warning = "Warning: Markowitz tolerance tightened to 0.5\n";
    const size_t at = log.find(warning);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(warning, at + 1), std::string::npos) << log;
    EXPECT_EQ(left, 0);
}

// A limit reached inside a push becomes the workspace status; the phase
// returns 0 without failing and leaves a consistent basis.
TEST_F(CrossoverPushTest, IterationLimitEndsBothPushesWithTheLimitStatus) {
    for (Order order : {Order::PrimalFirst, Order::DualFirst}) {
        SCOPED_TRACE(order == Order::PrimalFirst ? "primal first" : "dual first");
        KSMfreemodel(model);
        model = nullptr;
        if (!read_netlib("sc50a")) GTEST_SKIP() << "Netlib data not found in " << netlib_folder();
        solve_optimum();
        make_interior_start(0.01);
        sw()->run.iteration_limit = 3;
        const PushOutcome out = run_pushes(order);
        const int rc_first = order == Order::PrimalFirst ? out.rc_primal : out.rc_dual;
        EXPECT_EQ(rc_first, 0);
        EXPECT_EQ(out.failed_primal + out.failed_dual, 0);
        EXPECT_EQ(sw()->status, 7);
        expect_consistent_basis();
    }
}

TEST_F(CrossoverPushTest, ReducedCostStatisticsByStatus) {
    load_dense({1, 1, 1, 1}, {{1, 1, 1, 1}}, "<", {4}, {0, 0, 0, 0}, {1, 1, 1, 1});
    solve_optimum();
    SimplexWork *w = sw();
    // Statuses: basic, superbasic, at lower, at upper; slack at lower.
    const int32_t st[] = {0, -3, -1, -2, -1};
    for (int j = 0; j < 5; j++) w->basis.status[j] = st[j];
    const double Q = w->run.opt_tol;
    const double S[] = {-0.5, 0.25, -3.0, -0.5 * Q, -2.0};
    ReducedCostStats s{};
    reduced_cost_stats(w, S, &s);
    EXPECT_EQ(s.basic_max, 0.5);
    EXPECT_EQ(s.basic_sum, 0.5);
    EXPECT_EQ(s.free_max, 0.25);
    EXPECT_EQ(s.infeas_max, 3.0);
    EXPECT_EQ(s.infeas_sum, 5.0);  // -0.5 Q is below Q and does not count
}

}  // namespace
