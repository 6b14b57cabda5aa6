// The refinement of the factor service's diagonal adjustments: Gershgorin
// shifts of binaries, the reduction by inverse iteration (per component,
// confirmed by a refactorization, the eigenvector's variable), the uniform
// shift of all-binary matrices, the binary eigen-variable and per-variable
// queries, the refined objective check, a limit, and allocation failures.
// Every refined K = M + diag(diag_added) is checked PSD by a dense Cholesky
// test, and a second factorization of it must need no raise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_numeric.h"
#include "barrier/factor_service.h"
#include "barrier/q_adjust.h"
#include "barrier/q_psd.h"
#include "factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "quadratic_test_model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

using factor_test::HookedEnv;
using quadratic_test::Triplets;

Triplets terms(std::initializer_list<std::tuple<int32_t, int32_t, double>> list) {
    Triplets t;
    for (const auto &[r, c, v] : list) t.add(r, c, v);
    return t;
}

// A quiet model with the objective terms (user coefficients) and the
// service's factor of its stored objective, with adjustments.
class Factored {
  public:
    Factored(int32_t n, const std::string &types, const Triplets &q) : n_(n) {
        start_quiet_env(&env_, 1);
        model_ = quadratic_test::quadratic_model(env_, n, types, q);
        if (model_ == nullptr) return;
        const ModelData *d = model_->data;
        EXPECT_EQ(q_factor_triplets(model_, &w_, &f_, 1, d->num_qnzs, d->quad.q_row, d->quad.q_col,
                                    d->quad.q_val, nullptr),
                  0);
    }
    ~Factored() {
        if (model_ != nullptr) barrier_free_work_and_factor(model_->env, w_, f_);
        KSMfreemodel(model_);
        KSMfreeenv(env_);
    }
    Factored(const Factored &) = delete;
    Factored &operator=(const Factored &) = delete;

    Model *model() { return model_; }
    FactorServiceWork *work() { return w_; }
    CholeskyFactor *factor() { return f_; }
    // diag_added per model variable (0 for the others).
    std::vector<double> added() const {
        std::vector<double> a(size_t(n_), 0.0);
        for (int32_t p = 0; p < f_->dim; p++) a[size_t(w_->order[p])] = f_->diag_added[p];
        return a;
    }
    double total() const {
        double s = 0.0;
        for (int32_t p = 0; p < f_->dim; p++) s += f_->diag_added[p];
        return s;
    }
    // K PSD by the dense test, and a refactorization of it needs no raise.
    void expect_confirmed() {
        EXPECT_TRUE(quadratic_test::dense_psd(quadratic_test::factored_matrix(n_, w_, f_), n_, 1e-9));
        const std::vector<double> before = added();
        ASSERT_EQ(cholesky_numeric(model_, nullptr, f_, nullptr), 0);
        const std::vector<double> after = added();
        for (size_t j = 0; j < before.size(); j++) EXPECT_NEAR(after[j], before[j], 1e-10) << j;
    }

  private:
    int32_t n_;
    KSMenv *env_ = nullptr;
    Model *model_ = nullptr;
    FactorServiceWork *w_ = nullptr;
    CholeskyFactor *f_ = nullptr;
};

// Objective Hessian [[-1, 0.05], [0.05, -1]] over two binaries: the pivot
// rule raises the first pivot by 1.0025 (to 0.05^2) and the second by 2
// (3.0025 in all); the Gershgorin shifts are 1.05 each.
const Triplets NEGATIVE_BINARY_PAIR = terms({{0, 0, -0.5}, {1, 1, -0.5}, {0, 1, 0.05}});

TEST(QAdjustGershgorin, ReplacesBinaryRaisesWhenLower) {
    struct GershCase {
        const char *name;
        int32_t n;
        std::string types;
        Triplets q;
        bool replaced;
    };
    const GershCase cases[] = {
        {"binaries with a lower shift", 2, "BB", NEGATIVE_BINARY_PAIR, true},
        {"no binaries", 2, "", NEGATIVE_BINARY_PAIR, false},
        {"a continuous row not dominant", 3, "BBC",
         terms({{0, 0, -0.5}, {1, 1, -0.5}, {0, 1, 0.05}, {2, 2, 0.5}, {1, 2, 2.0}}), false},
        {"shifts no lower than the raises", 2, "BB", terms({{0, 1, 1.0}}), false},
        // A dominant continuous row keeps its own (zero) adjustment.
        {"binaries beside a dominant continuous row", 3, "BBC",
         terms({{0, 0, -0.5}, {1, 1, -0.5}, {0, 1, 0.05}, {2, 2, 1.0}, {1, 2, 0.1}}), true},
    };
    for (const GershCase &c : cases) {
        SCOPED_TRACE(c.name);
        Factored s(c.n, c.types, c.q);
        ASSERT_NE(s.factor(), nullptr);
        const std::vector<double> before = s.added();
        ASSERT_EQ(q_adjust_gershgorin(s.model(), s.work()->vars.data(), s.factor(), nullptr), 0);
        const std::vector<double> after = s.added();
        if (!c.replaced) {
            EXPECT_EQ(after, before);
            continue;
        }
        // Row radius minus diagonal: 0.05 + 1 for the first binary, and
        // 0.05 + 1 (+ 0.1 for the coupling to the continuous variable) for
        // the second.
        EXPECT_NEAR(after[0], 1.05, 1e-12);
        EXPECT_NEAR(after[1], c.n == 3 ? 1.15 : 1.05, 1e-12);
        if (c.n == 3) {
            EXPECT_EQ(after[2], before[2]);
        }
        s.expect_confirmed();
    }
}

// K = M + diag(added) over binaries only, lowered: PSD, confirmed, and the
// total below the start; without binaries and without a variable output
// nothing happens (and no work is done); a zero pivot stops it.
TEST(QAdjustReduce, LowersBinariesAndLeavesOthers) {
    struct ReduceCase {
        const char *name;
        int32_t n;
        std::string types;
        Triplets q;
        bool lowered;
    };
    const ReduceCase cases[] = {
        {"positive definite binaries", 2, "BB", terms({{0, 0, 1.0}, {1, 1, 1.0}, {0, 1, 1.0}}), true},
        {"binaries beside a continuous variable", 3, "BBC",
         terms({{0, 0, 1.0}, {1, 1, 1.0}, {2, 2, 1.5}, {0, 1, 1.0}, {0, 2, 0.5}, {1, 2, 0.5}}), true},
        {"continuous only", 2, "", terms({{0, 0, 1.0}, {1, 1, 1.0}, {0, 1, 1.0}}), false},
        {"zero pivot", 2, "BB", terms({{0, 0, 1.0}, {1, 1, 1.0}, {0, 1, 2.0}}), false},
    };
    for (const ReduceCase &c : cases) {
        SCOPED_TRACE(c.name);
        Factored s(c.n, c.types, c.q);
        ASSERT_NE(s.factor(), nullptr);
        const std::vector<double> before = s.added();
        const double total = s.total();
        WorkCounter counter;
        work_counter_init(&counter, 0);
        ASSERT_EQ(q_adjust_reduce(s.model(), s.work()->vars.data(), s.factor(), nullptr, &counter), 0);
        if (!c.lowered) {
            EXPECT_EQ(s.added(), before);
            if (c.types.empty()) {
                EXPECT_EQ(counter.work, 0.0);
            }
            continue;
        }
        EXPECT_LT(s.total(), total - 1e-3);
        EXPECT_GT(counter.work, 0.0);
        for (size_t j = c.types.find('C'); j < c.types.size(); j++) EXPECT_EQ(s.added()[j], before[j]);
        s.expect_confirmed();
    }
}

// Two disconnected blocks are lowered each by its own estimate: the same
// adjustments as each block alone.
TEST(QAdjustReduce, DisconnectedBlocksAreReducedApart) {
    const Triplets a = terms({{0, 0, 1.0}, {1, 1, 1.0}, {0, 1, 1.0}});
    const Triplets b = terms({{0, 0, 2.5}, {1, 1, 0.5}, {0, 1, -2.0}});
    Triplets both = a;
    for (int64_t k = 0; k < b.count(); k++) both.add(b.rows[size_t(k)] + 2, b.cols[size_t(k)] + 2, b.vals[size_t(k)]);
    std::vector<double> alone;
    for (const Triplets *t : {&a, &b}) {
        Factored s(2, "BB", *t);
        ASSERT_EQ(q_adjust_reduce(s.model(), s.work()->vars.data(), s.factor(), nullptr, nullptr), 0);
        for (double v : s.added()) alone.push_back(v);
        EXPECT_LT(s.total(), -1e-3);
    }
    Factored s(4, "BBBB", both);
    ASSERT_EQ(q_adjust_reduce(s.model(), s.work()->vars.data(), s.factor(), nullptr, nullptr), 0);
    const std::vector<double> together = s.added();
    for (size_t j = 0; j < 4; j++) EXPECT_NEAR(together[j], alone[j], 1e-6 * (1.0 + std::fabs(alone[j]))) << j;
    s.expect_confirmed();
}

// With a variable output every variable is lowered uniformly, and the
// variable of the smallest eigenvalue's direction is named.
TEST(QAdjustReduce, VariableOutputNamesTheWeakestDirection) {
    // Stored diagonal 6, 2, 8 on variables 5, 6, 7 with weak couplings: the
    // smallest eigenvalue lies along variable 6.
    Factored s(8, "", terms({{5, 5, 3.0}, {6, 6, 1.0}, {7, 7, 4.0}, {5, 6, 0.01}, {6, 7, 0.01}}));
    int32_t var = -1;
    ASSERT_EQ(q_adjust_reduce(s.model(), s.work()->vars.data(), s.factor(), &var, nullptr), 0);
    EXPECT_EQ(var, 6);
    const std::vector<double> added = s.added();
    // Lowered by nearly the smallest eigenvalue (just under 2), the same
    // on every variable.
    EXPECT_NEAR(added[5], added[6], 1e-12);
    EXPECT_NEAR(added[5], added[7], 1e-12);
    EXPECT_LT(added[5], -1.99);
    EXPECT_GT(added[5], -2.0);
    s.expect_confirmed();
}

TEST(QAdjustUniform, ShiftsAllBinaryMatricesOnly) {
    struct UniformCase {
        const char *name;
        std::string types;
        Triplets q;
        bool changed;
    };
    const UniformCase cases[] = {
        {"all binary", "BBB", terms({{0, 1, 1.0}, {1, 2, -2.0}, {0, 2, 0.5}}), true},
        {"one continuous", "BBC", terms({{0, 1, 1.0}, {1, 2, -2.0}, {0, 2, 0.5}}), false},
        {"eigenvalue above 1e8", "BBB", terms({{0, 1, 1e8}, {1, 2, -2.0}}), false},
    };
    for (const UniformCase &c : cases) {
        SCOPED_TRACE(c.name);
        Factored s(3, c.types, c.q);
        ASSERT_NE(s.factor(), nullptr);
        const std::vector<double> before = s.added();
        const double total = s.total();
        int32_t var = -7;
        ASSERT_EQ(q_adjust_uniform(s.model(), s.work()->vars.data(), s.factor(), nullptr, nullptr), 0);
        EXPECT_LE(s.total(), total);
        if (!c.changed) {
            EXPECT_EQ(s.added(), before);
            ASSERT_EQ(q_adjust_uniform(s.model(), s.work()->vars.data(), s.factor(), &var, nullptr), 0);
            EXPECT_EQ(var, -7);
        }
        s.expect_confirmed();
    }
}

TEST(QBinaryEigenVar, NamesTheVariableOfMostNegativeCurvature) {
    struct EigenCase {
        const char *name;
        std::string types;
        Triplets q;
        std::vector<double> obj;
        int32_t var;
    };
    const EigenCase cases[] = {
        // Stored diagonal 2, 2, -10, 2 with weak couplings: the most
        // negative direction is variable 2.
        {"binaries", "BBBB", terms({{0, 0, 1.0}, {1, 1, 1.0}, {2, 2, -5.0}, {3, 3, 1.0}, {0, 2, 0.1}, {1, 3, 0.1}}),
         {}, 2},
        // The linear part counts: 2 x1 makes x1^2 weigh 2 + 2 * 4 on the
        // diagonal, and -6 x0 makes x0 the negative one.
        {"linear part taken in", "BB", terms({{0, 0, 1.0}, {1, 1, 1.0}, {0, 1, 0.1}}), {-6.0, 4.0}, 0},
        {"a continuous variable", "BC", terms({{0, 0, 1.0}, {1, 1, -5.0}, {0, 1, 0.1}}), {}, -1},
    };
    for (const EigenCase &c : cases) {
        SCOPED_TRACE(c.name);
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
        KSMmodel *model = quadratic_test::quadratic_model(env, int32_t(c.types.size()), c.types, c.q, c.obj);
        int32_t var = -7;
        EXPECT_EQ(q_binary_eigen_var(model, &var, nullptr), 0);
        EXPECT_EQ(var, c.var);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

TEST(QDiagAdjustments, HowFarEachDiagonalCanBeLowered) {
    // Stored objective [[2, 1], [1, 2]] (eigenvalues 1 and 3) on variables
    // 0 and 2; variable 1 has no term.
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    KSMmodel *model = quadratic_test::quadratic_model(env, 3, "", terms({{0, 0, 1.0}, {2, 2, 1.0}, {0, 2, 1.0}}));
    std::vector<double> out(3, -1.0);
    EXPECT_EQ(q_diag_adjustments(model, out.data(), nullptr), 0);
    EXPECT_NEAR(out[0], 1.0, 1e-5);
    EXPECT_NEAR(out[2], 1.0, 1e-5);
    EXPECT_LE(out[0], 1.0 + 1e-9);
    EXPECT_EQ(out[1], 0.0);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// The objective check refines before it applies: the binaries' pair gets
// its Gershgorin shifts (2.1 in all) instead of the raises of the pivot
// rule (3.0025), with the objective the same on every 0/1 point.
TEST(QPsdRefinement, AppliesTheRefinedAdjustment) {
    for (const int presolve : {0, -1}) {
        SCOPED_TRACE(presolve);
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
        KSMmodel *model = quadratic_test::quadratic_model(env, 2, "BB", NEGATIVE_BINARY_PAIR, {0.25, -0.5});
        model->env->pv.Presolve = presolve;
        const std::vector<double> h0 = quadratic_test::model_hessian(model);
        const std::vector<double> c0(model->data->lin.obj, model->data->lin.obj + 2);
        int adjusted = 0;
        EXPECT_EQ(q_psd_check(model, 1, nullptr, nullptr, nullptr, nullptr, nullptr, &adjusted, nullptr), 0);
        EXPECT_EQ(adjusted, 1);
        const std::vector<double> h = quadratic_test::model_hessian(model);
        EXPECT_TRUE(quadratic_test::dense_psd(h, 2, 1e-9));
        const double shift = (h[0] - h0[0]) + (h[3] - h0[3]);
        EXPECT_NEAR(shift, presolve == 0 ? 3.0025 : 2.1, 1e-9);
        for (int mask = 0; mask < 4; mask++) {
            const double x[2] = {double(mask & 1), double(mask >> 1)};
            double f0 = 0.0, f1 = 0.0;
            for (int i = 0; i < 2; i++) {
                f0 += c0[size_t(i)] * x[i];
                f1 += model->data->lin.obj[i] * x[i];
                for (int j = 0; j < 2; j++) {
                    f0 += 0.5 * x[i] * h0[size_t(2 * i + j)] * x[j];
                    f1 += 0.5 * x[i] * h[size_t(2 * i + j)] * x[j];
                }
            }
            EXPECT_NEAR(f1, f0, 1e-12) << mask;
        }
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

// A limit reached in a refactorization ends the reduction with 0 and the
// status left in the model.
TEST(QAdjustReduce, LimitEndsTheReduction) {
    Factored s(2, "BB", terms({{0, 0, 1.0}, {1, 1, 1.0}, {0, 1, 1.0}}));
    s.model()->env->pv.WorkLimit = 0.0;
    WorkCounter counter;
    work_counter_init(&counter, 0);
    EXPECT_EQ(q_adjust_reduce(s.model(), s.work()->vars.data(), s.factor(), nullptr, &counter), 0);
    EXPECT_EQ(s.model()->status, KSM_WORK_LIMIT);
}

// Every allocation failing in turn: 10001 with nothing left allocated and
// the model's objective as it was, then the result of a run without
// failures.
TEST(QAdjustAllocation, FailureSweep) {
    struct SweepCase {
        const char *name;
        std::string types;
        Triplets q;
        std::function<int(Model *, std::vector<double> *)> run;
    };
    const SweepCase cases[] = {
        {"refined objective check", "BB", NEGATIVE_BINARY_PAIR,
         [](Model *m, std::vector<double> *out) {
             int adjusted = 0;
             const int rc = q_psd_check(m, 1, nullptr, nullptr, nullptr, nullptr, nullptr, &adjusted, nullptr);
             *out = quadratic_test::model_hessian(m);
             return rc;
         }},
        {"per-variable adjustments", "", terms({{0, 0, 1.0}, {1, 1, 1.0}, {0, 1, 1.0}}),
         [](Model *m, std::vector<double> *out) {
             out->assign(2, 0.0);
             return q_diag_adjustments(m, out->data(), nullptr);
         }},
        {"binary eigen-variable", "BB", NEGATIVE_BINARY_PAIR,
         [](Model *m, std::vector<double> *out) {
             int32_t var = -1;
             const int rc = q_binary_eigen_var(m, &var, nullptr);
             out->assign(1, double(var));
             return rc;
         }},
    };
    for (const SweepCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> reference;
        {
            KSMenv *env = nullptr;
            ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
            KSMmodel *model = quadratic_test::quadratic_model(env, 2, c.types, c.q);
            ASSERT_EQ(c.run(model, &reference), 0);
            KSMfreemodel(model);
            KSMfreeenv(env);
        }
        for (long budget = 0;; budget++) {
            HookedEnv h;
            ASSERT_EQ(KSMsetintparam(h.env(), "OutputFlag", 0), 0);
            ASSERT_EQ(KSMstartenv(h.env()), 0);
            const long live = h.live();
            KSMmodel *model = quadratic_test::quadratic_model(h.env(), 2, c.types, c.q);
            ASSERT_NE(model, nullptr);
            const std::vector<double> h0 = quadratic_test::model_hessian(model);
            const std::vector<double> c0(model->data->lin.obj, model->data->lin.obj + 2);
            h.fail_after(budget);
            std::vector<double> result;
            const int rc = c.run(model, &result);
            h.never_fail();
            ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
            if (rc != 0) {
                EXPECT_EQ(quadratic_test::model_hessian(model), h0) << "budget " << budget;
                EXPECT_EQ(std::vector<double>(model->data->lin.obj, model->data->lin.obj + 2), c0);
            }
            KSMfreemodel(model);
            EXPECT_EQ(h.live(), live) << "budget " << budget;
            if (rc == 0) {
                ASSERT_EQ(result.size(), reference.size());
                for (size_t j = 0; j < result.size(); j++) EXPECT_NEAR(result[j], reference[j], 1e-12);
                break;
            }
        }
    }
}

}  // namespace
