// The KKT model data of a quadratic program, entry by entry against systems
// written out by hand, its refusal of oversized programs, and its
// allocation-failure sweep; the QP record's allocation and release.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "barrier/factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "simplex/qp_work.h"
#include "simplex/simplex_resolve.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e30;

// A quadratic program given as the public interface takes it.
struct QpSpec {
    int sense;  // 1 minimize, -1 maximize
    std::vector<double> obj, lb, ub;
    std::vector<std::vector<double>> rows;  // dense rows of A
    std::vector<char> senses;
    std::vector<double> rhs;
    std::vector<int> qr, qc;
    std::vector<double> qv;  // terms qv * x_qr * x_qc
};

KSMmodel *load_qp(KSMenv *env, const QpSpec &s) {
    const int n = int(s.obj.size());
    const int m = int(s.rhs.size());
    std::vector<int> beg, len, ind;
    std::vector<double> val;
    for (int j = 0; j < n; j++) {
        beg.push_back(int(ind.size()));
        for (int i = 0; i < m; i++)
            if (s.rows[i][j] != 0.0) {
                ind.push_back(i);
                val.push_back(s.rows[i][j]);
            }
        len.push_back(int(ind.size()) - beg.back());
    }
    KSMmodel *model = nullptr;
    std::vector<char> senses = s.senses;
    std::vector<double> obj = s.obj, lb = s.lb, ub = s.ub, rhs = s.rhs;
    // A program without rows still passes arrays.
    senses.push_back('<');
    rhs.push_back(0.0);
    ind.push_back(0);
    val.push_back(0.0);
    EXPECT_EQ(KSMloadmodel(env, &model, "qp", n, m, s.sense, 0.0, obj.data(), senses.data(),
                           rhs.data(), beg.data(), len.data(), ind.data(), val.data(), lb.data(),
                           ub.data(), nullptr, nullptr, nullptr),
              0);
    if (model == nullptr) return nullptr;
    std::vector<int> qr = s.qr, qc = s.qc;
    std::vector<double> qv = s.qv;
    EXPECT_EQ(KSMaddqpterms(model, int(qv.size()), qr.data(), qc.data(), qv.data()), 0);
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

// The dense N x N matrix of the KKT data, row-major.
std::vector<double> dense_matrix(const ModelData *k) {
    const int32_t N = k->num_vars;
    std::vector<double> a(size_t(N) * size_t(N), 0.0);
    for (int32_t j = 0; j < N; j++)
        for (int64_t p = k->matrix.col_beg[j]; p < k->matrix.col_beg[j] + k->matrix.col_len[j]; p++) {
            EXPECT_EQ(a[size_t(k->matrix.row_ind[p]) * N + j], 0.0) << "duplicate entry in column " << j;
            a[size_t(k->matrix.row_ind[p]) * N + j] += k->matrix.coef[p];
        }
    return a;
}

struct KktExpect {
    const char *name;
    QpSpec qp;
    std::vector<std::vector<double>> matrix;  // N x N by rows
    std::vector<double> rhs;
    std::string senses;
    std::vector<double> lb, ub;  // 2N: columns then slacks
};

class QpKktTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    }
    void TearDown() override { KSMfreeenv(env); }
    KSMenv *env = nullptr;
};

// x0 boxed, x1 free, x2 with a lower bound only, x3 boxed; rows '<', '>'
// and '='; a diagonal term, an off-diagonal one and one given in both
// orders.  The '>' row appears in '<' form (negated); its multiplier has
// upper bound 0 like the '<' row's, the '=' row's is free.
KktExpect mixed_case() {
    KktExpect e;
    e.name = "mixed rows and bounds";
    e.qp.sense = 1;
    e.qp.obj = {1, -2, 0, 3};
    e.qp.lb = {0, -INF, -1, 0};
    e.qp.ub = {10, INF, INF, 5};
    e.qp.rows = {{1, 2, 0, 0}, {0, 1, -1, 1}, {1, 0, 0, 1}};
    e.qp.senses = {'<', '>', '='};
    e.qp.rhs = {4, 1, 2};
    // 2 x0^2 + x0 x1 + 3 x1^2 + 0.5 x2 x3 + 0.5 x3 x2: Hessian
    // [[4, 1, 0, 0], [1, 6, 0, 0], [0, 0, 0, 1], [0, 0, 1, 0]].
    e.qp.qr = {0, 0, 1, 2, 3};
    e.qp.qc = {0, 1, 1, 3, 2};
    e.qp.qv = {2, 1, 3, 0.5, 0.5};
    //            x0  x1  x2  x3  y0  y1  y2
    e.matrix = {{-4, -1, 0, 0, 1, 0, 1},    // stationarity x0
                {-1, -6, 0, 0, 2, -1, 0},   // stationarity x1
                {0, 0, 0, -1, 0, 1, 0},     // stationarity x2
                {0, 0, -1, 0, 0, -1, 1},    // stationarity x3
                {1, 2, 0, 0, 0, 0, 0},      // c0 <=
                {0, -1, 1, -1, 0, 0, 0},    // c1 >= as <=
                {1, 0, 0, 1, 0, 0, 0}};     // c2 =
    e.rhs = {1, -2, 0, 3, 4, -1, 2};
    e.senses = "====<<=";
    e.lb = {0, -INF, -1, 0, -INF, -INF, -INF, -INF, -INF, -INF, -INF, 0, 0, 0};
    e.ub = {10, INF, INF, 5, 0, 0, INF, INF, INF, INF, INF, INF, INF, 0};
    return e;
}

// A maximization: costs and Hessian appear in minimization form (negated).
KktExpect max_case() {
    KktExpect e;
    e.name = "maximization";
    e.qp.sense = -1;
    e.qp.obj = {1, 1};
    e.qp.lb = {0, 0};
    e.qp.ub = {INF, INF};
    e.qp.rows = {{1, 1}};
    e.qp.senses = {'<'};
    e.qp.rhs = {3};
    e.qp.qr = {0, 1};
    e.qp.qc = {0, 1};
    e.qp.qv = {-1, -0.5};  // -x0^2 - 0.5 x1^2, concave
    e.matrix = {{-2, 0, 1}, {0, -1, 1}, {1, 1, 0}};
    e.rhs = {-1, -1, 3};
    e.senses = "==<";
    e.lb = {0, 0, -INF, -INF, -INF, 0};
    e.ub = {INF, INF, 0, INF, INF, INF};
    return e;
}

// No rows at all: the KKT system is the stationarity rows alone.
KktExpect no_rows_case() {
    KktExpect e;
    e.name = "no rows";
    e.qp.sense = 1;
    e.qp.obj = {-1, 0};
    e.qp.lb = {-INF, 0};
    e.qp.ub = {INF, 1};
    e.qp.qr = {0, 0};
    e.qp.qc = {0, 1};
    e.qp.qv = {1, 4};
    e.matrix = {{-2, -4}, {-4, 0}};  // x0^2 + 4 x0 x1
    e.rhs = {-1, 0};
    e.senses = "==";
    e.lb = {-INF, 0, -INF, -INF};
    e.ub = {INF, 1, INF, INF};
    return e;
}

TEST_F(QpKktTest, SystemMatchesHandMadeOne) {
    for (const KktExpect &e : {mixed_case(), max_case(), no_rows_case()}) {
        SCOPED_TRACE(e.name);
        KSMmodel *model = load_qp(env, e.qp);
        ASSERT_NE(model, nullptr);
        ModelData *kkt = nullptr;
        ASSERT_EQ(qp_kkt_build(model->env, model->data, INF, &kkt), 0);
        ASSERT_NE(kkt, nullptr);
        const int32_t N = int32_t(e.rhs.size());
        ASSERT_EQ(kkt->num_vars, N);
        ASSERT_EQ(kkt->num_constrs, N);
        const std::vector<double> a = dense_matrix(kkt);
        for (int32_t r = 0; r < N; r++)
            for (int32_t c = 0; c < N; c++)
                EXPECT_DOUBLE_EQ(a[size_t(r) * N + c], e.matrix[r][c]) << "row " << r << " col " << c;
        int64_t nnz = 0;
        for (int32_t j = 0; j < N; j++) nnz += kkt->matrix.col_len[j];
        EXPECT_EQ(nnz, kkt->num_nzs);
        for (int32_t r = 0; r < N; r++) {
            EXPECT_DOUBLE_EQ(kkt->lin.rhs[r], e.rhs[r]) << "row " << r;
            EXPECT_EQ(kkt->lin.sense[r], e.senses[r]) << "row " << r;
        }
        for (int32_t j = 0; j < 2 * N; j++) {
            EXPECT_DOUBLE_EQ(kkt->lin.lb[j], e.lb[j]) << "variable " << j;
            EXPECT_DOUBLE_EQ(kkt->lin.ub[j], e.ub[j]) << "variable " << j;
            EXPECT_EQ(kkt->lin.obj[j], 0.0);
            EXPECT_EQ(kkt->lin.vtype[j], 'C');
        }
        model_data_free(model->env, &kkt);
        KSMfreemodel(model);
    }
}

// The KKT row of x_i reads d_i = c_i + (Hx)_i - (A^T y)_i: at the optimum of
// min 0.5 (x^2 + y^2) - x - y s.t. x + y <= 1 (x = y = 0.5, multiplier
// -0.5) every row holds with d = 0 and s = 0.
TEST_F(QpKktTest, OptimumSatisfiesSystem) {
    QpSpec s;
    s.sense = 1;
    s.obj = {-1, -1};
    s.lb = {-INF, -INF};
    s.ub = {INF, INF};
    s.rows = {{1, 1}};
    s.senses = {'<'};
    s.rhs = {1};
    s.qr = {0, 1};
    s.qc = {0, 1};
    s.qv = {0.5, 0.5};
    KSMmodel *model = load_qp(env, s);
    ASSERT_NE(model, nullptr);
    ModelData *kkt = nullptr;
    ASSERT_EQ(qp_kkt_build(model->env, model->data, INF, &kkt), 0);
    const std::vector<double> point = {0.5, 0.5, -0.5};
    const std::vector<double> a = dense_matrix(kkt);
    for (int r = 0; r < 3; r++) {
        double act = 0.0;
        for (int c = 0; c < 3; c++) act += a[size_t(r) * 3 + c] * point[c];
        EXPECT_NEAR(act, kkt->lin.rhs[r], 1e-15) << "row " << r;
    }
    model_data_free(model->env, &kkt);
    KSMfreemodel(model);
}

TEST(QpKktLimits, RefusesMoreThanABillionVariablesAndRows) {
    ModelData d{};
    d.num_vars = 600000000;
    d.num_constrs = 400000001;
    ModelData *kkt = reinterpret_cast<ModelData *>(&d);  // must be cleared
    EXPECT_EQ(qp_kkt_build(nullptr, &d, INF, &kkt), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(kkt, nullptr);
    EXPECT_EQ(qp_kkt_build(nullptr, nullptr, INF, &kkt), ERR_NULL_ARGUMENT);
}

TEST(QpKktAlloc, FailureSweepLeaksNothing) {
    const KktExpect e = mixed_case();
    for (long budget = 0;; budget++) {
        factor_test::HookedEnv h;
        ASSERT_EQ(KSMsetintparam(h.env(), "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(h.env()), 0);
        KSMmodel *model = load_qp(h.env(), e.qp);
        ASSERT_NE(model, nullptr);
        const long live = h.live();
        ModelData *kkt = nullptr;
        h.fail_after(budget);
        const int rc = qp_kkt_build(model->env, model->data, INF, &kkt);
        h.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget;
        if (rc != 0) {
            EXPECT_EQ(kkt, nullptr);
            EXPECT_EQ(h.live(), live) << "budget " << budget;
        } else {
            EXPECT_EQ(kkt->num_vars, 7);
            model_data_free(model->env, &kkt);
            EXPECT_EQ(h.live(), live);
        }
        KSMfreemodel(model);
        if (rc == 0) break;
    }
}

TEST(QpWorkAlloc, AllocFreeAndFailure) {
    for (long budget = 0; budget < 2; budget++) {
        factor_test::HookedEnv h;
        SimplexWork w{};
        w.model = h.model();
        const long live = h.live();
        h.fail_after(budget);
        const int rc = qp_work_alloc(&w);
        h.never_fail();
        if (budget == 0) {
            EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
            EXPECT_EQ(w.qp_work, nullptr);
            EXPECT_EQ(h.live(), live);
            continue;
        }
        ASSERT_EQ(rc, 0);
        ASSERT_NE(w.qp_work, nullptr);
        QpWork *first = w.qp_work;
        EXPECT_EQ(first->driving, 0);  // zero-filled
        EXPECT_EQ(qp_work_alloc(&w), 0);
        EXPECT_EQ(w.qp_work, first);  // kept when present
        // Arrays the start makes are freed with the record.
        first->marked = static_cast<int32_t *>(env_calloc(h.env(), 4, sizeof(int32_t)));
        first->history_status = static_cast<int32_t *>(env_calloc(h.env(), 4, sizeof(int32_t)));
        first->violation = static_cast<double *>(env_calloc(h.env(), 4, sizeof(double)));
        qp_work_free(&w);
        EXPECT_EQ(w.qp_work, nullptr);
        EXPECT_EQ(h.live(), live);
        qp_work_free(&w);  // nothing without a record
    }
}

TEST(QpNumbering, ComplementsAndMembers) {
    const int32_t n = 3, m = 2, N = n + m;
    for (int32_t j = 0; j < 2 * N; j++) {
        EXPECT_EQ(qp_complement(N, qp_complement(N, j)), j);
        const int kinds = int(qp_is_x(n, j)) + int(qp_is_y(n, N, j)) + int(qp_is_d(n, N, j)) +
                          int(qp_is_s(n, N, j));
        EXPECT_EQ(kinds, 1) << j;
        EXPECT_NE(qp_is_primal(n, N, j), qp_is_primal(n, N, qp_complement(N, j))) << j;
        EXPECT_TRUE(qp_is_primal(n, N, qp_primal_member(n, N, j)));
        EXPECT_TRUE(qp_is_dual(n, N, qp_dual_member(n, N, j)));
    }
    EXPECT_EQ(qp_complement(N, qp_var_x(1)), qp_var_d(N, 1));
    EXPECT_EQ(qp_complement(N, qp_var_y(n, 1)), qp_var_s(n, N, 1));
    QpWork qp{};
    const struct {
        int phase, dual_start;
        bool dual;
    } modes[] = {{1, 0, true}, {2, 0, false}, {1, 1, false}, {2, 1, true}};
    for (const auto &c : modes) {
        qp.phase = c.phase;
        qp.dual_start = c.dual_start;
        EXPECT_EQ(qp_dual_mode(&qp), c.dual) << c.phase << " " << c.dual_start;
    }
}

}  // namespace
