// The factor service: the numbering of the triplets' variables, the matrix
// held in factor order as its strict lower triangle (repeated terms added),
// L D L^T = M + diag(diag_added) read back through the column access, zero
// pivots of rank-deficient matrices, the trimmed factor, bad input, a limit
// reached inside, and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "barrier/cholesky_factor.h"
#include "barrier/factor_service.h"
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

// L D L^T from the column access, in model variables, and the positions'
// diag_added on its diagonal taken off: max |L D L^T - diag_added - M| /
// max |M|.
double factor_error(int32_t n, const FactorServiceWork *w, const CholeskyFactor *f,
                    const std::vector<double> &m) {
    // Dense n by n, row by row, in model variables, so it can be compared entry by entry with M.
    // Variables absent from the factor keep zero rows and columns.
    std::vector<double> ldl(size_t(n) * size_t(n), 0.0);
    // A column holds at most dim entries, its own diagonal included. The extra slot keeps the
    // buffers non-empty when dim is 0.
    std::vector<int32_t> vars(size_t(f->dim) + 1);
    std::vector<double> vals(size_t(f->dim) + 1);
    for (int32_t p = 0; p < f->dim; p++) {
        int32_t len = -1;
        double pivot = -1.0;
        const double d = q_factor_column_vars(p, w, f, &len, &pivot, vars.data(), vals.data());
        EXPECT_EQ(d, f->diag[p]);
        EXPECT_EQ(pivot, f->diag[p]);
        // A zero pivot adds nothing to the product and its column comes back with length 0, so
        // vars[0] and vals[0] must not be read for it.
        if (d == 0.0) {
            EXPECT_EQ(len, 0);
            continue;
        }
        // Entry 0 is the pivot's own variable with the unit diagonal of L, and the entries below
        // the diagonal follow. The double loop then adds d times the column times its transpose,
        // filling both triangles: d = 2 with values 1 and -0.5 adds 2, -1, -1 and 0.5.
        EXPECT_EQ(vars[0], w->order[p]);
        EXPECT_EQ(vals[0], 1.0);
        for (int32_t a = 0; a < len; a++)
            for (int32_t b = 0; b < len; b++)
                ldl[size_t(vars[size_t(a)]) * size_t(n) + size_t(vars[size_t(b)])] += vals[size_t(a)] * d * vals[size_t(b)];
    }
    // diag_added is null when no adjustments were asked for. It is indexed by position in the
    // factor, so order turns each position into the variable whose diagonal is corrected.
    if (f->diag_added != nullptr)
        for (int32_t p = 0; p < f->dim; p++) {
            const size_t v = size_t(w->order[p]);
            ldl[v * size_t(n) + v] -= f->diag_added[p];
        }
    double err = 0.0, scale = 0.0;
    for (size_t i = 0; i < m.size(); i++) {
        err = std::max(err, std::fabs(ldl[i] - m[i]));
        scale = std::max(scale, std::fabs(m[i]));
    }
    // An all-zero M has no scale to divide by, so the absolute error is returned instead.
    return scale > 0.0 ? err / scale : err;
}

struct ServiceCase {
    const char *name;
    int32_t n;  // model variables
    std::function<Triplets()> make;
    bool psd;              // no adjustment needed
    int32_t zero_pivots;   // expected count when psd, -1 unchecked
};

// Expected zero pivots are the number of variables in the triplets less the rank of the form: rank
// 10 over 30 variables leaves 20.
std::vector<ServiceCase> service_cases() {
    return {
        {"random G G^T of full rank", 40, [] { return quadratic_test::gram_triplets(40, 40, 4, 7); }, true, 0},
        {"G G^T of rank 10 over 30 variables", 30, [] { return quadratic_test::gram_triplets(30, 10, 5, 8); }, true, 20},
        {"indefinite x^2 + y^2 - 3xy", 2,
         [] {
             // At x = y = 1 the form is 1 + 1 - 3 = -1, so it has no factorization with
             // nonnegative pivots unless something is added to the diagonal.
             Triplets t;
             t.add(0, 0, 1.0);
             t.add(1, 1, 1.0);
             t.add(0, 1, -3.0);
             return t;
         },
         false, -1},
        // Terms of a few variables out of many, repeated diagonal and
        // off-diagonal terms in both orders, and a variable with a zero
        // diagonal that couples to nothing.
        {"repeated terms over scattered variables", 12,
         [] {
             // The diagonal terms sum to 1.5 + 0.5 = 2 on variable 9 and 2 + 0.25 = 2.25 on
             // variable 3. Variable 5 has an explicit zero term, which still gives it a place in
             // the factor and accounts for the one zero pivot.
             Triplets t;
             t.add(9, 9, 1.5);
             t.add(3, 9, -1.0);
             t.add(9, 3, -0.5);
             t.add(3, 3, 2.0);
             t.add(9, 9, 0.5);
             t.add(5, 5, 0.0);
             t.add(3, 3, 0.25);
             return t;
         },
         true, 1},
    };
}

class FactorServiceMatrices : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(FactorServiceMatrices, HoldsTheFormAndFactorsIt) {
    const ServiceCase &c = GetParam();
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    // The model carries no quadratic terms of its own. It supplies the environment, the status and
    // the range of valid variables, and the form arrives through the triplet arrays.
    KSMmodel *model = quadratic_test::quadratic_model(env, c.n, "", Triplets{});
    ASSERT_NE(model, nullptr);
    const Triplets t = c.make();
    const std::vector<double> m = quadratic_test::dense_form(c.n, t);
    FactorServiceWork *w = nullptr;
    CholeskyFactor *f = nullptr;
    WorkCounter counter;
    work_counter_init(&counter, 0);
    ASSERT_EQ(q_factor_triplets(model, &w, &f, 1, t.count(), t.rows.data(), t.cols.data(),
                                t.vals.data(), &counter),
              0);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(f, nullptr);
    // A limit reached inside also returns 0, so the unchanged status is part of what tells a
    // finished factorization from an interrupted one.
    EXPECT_EQ(model->status, KSM_LOADED);
    EXPECT_GT(counter.work, 0.0);

    // Local indices by first occurrence, the row before the column.
    std::vector<int32_t> first;
    // In the scattered case the variables first occur as 9, 3, 5, so dim is 3 and they get local
    // indices 0, 1 and 2, although the model has 12 variables.
    for (int64_t k = 0; k < t.count(); k++)
        for (int32_t v : {t.rows[size_t(k)], t.cols[size_t(k)]})
            if (std::find(first.begin(), first.end(), v) == first.end()) first.push_back(v);
    ASSERT_EQ(f->dim, int32_t(first.size()));
    // The maps must agree with each other: vars goes from local index to variable and var_pos
    // back, perm from local index to factor position and iperm back, and order straight from
    // position to variable.
    for (int32_t i = 0; i < f->dim; i++) {
        EXPECT_EQ(w->vars[i], first[size_t(i)]);
        EXPECT_EQ(w->var_pos[first[size_t(i)]], i);
        EXPECT_EQ(w->order[f->perm[i]], first[size_t(i)]);
        EXPECT_EQ(f->iperm[f->perm[i]], i);
    }
    // Compared without tolerance: the held entries, with repeated terms added, must equal the
    // dense form exactly. Rounding is allowed for in the factor's product alone.
    EXPECT_EQ(quadratic_test::held_matrix(c.n, w, f), m);
    EXPECT_LE(factor_error(c.n, w, f, m), 1e-12);

    double largest = 0.0;
    int32_t zeros = 0;
    for (int32_t p = 0; p < f->dim; p++) {
        // An adjustment may raise a diagonal entry but never lower it.
        EXPECT_GE(f->diag_added[p], 0.0);
        largest = std::max(largest, f->diag_added[p]);
        // The exact comparison is intended, since a dropped pivot is stored as 0.0 and not as a
        // tiny remainder.
        if (f->diag[p] == 0.0) zeros++;
    }
    if (c.psd) {
        EXPECT_LE(largest, 1e-10);
        EXPECT_TRUE(quadratic_test::dense_psd(m, c.n, 1e-9));
    } else {
        EXPECT_GT(largest, 0.1);
        EXPECT_FALSE(quadratic_test::dense_psd(m, c.n, 1e-9));
    }
    if (c.zero_pivots >= 0) { EXPECT_EQ(zeros, c.zero_pivots); }

    // Trimmed: the numbering goes, the columns stay.
    std::vector<int32_t> vars(size_t(f->dim) + 1);
    std::vector<double> vals(size_t(f->dim) + 1);
    std::vector<std::vector<double>> before;
    for (int32_t p = 0; p < f->dim; p++) {
        int32_t len = 0;
        double pivot = 0.0;
        q_factor_column_vars(p, w, f, &len, &pivot, vars.data(), vals.data());
        // The buffers are reused for the next column, so the values are copied out. A zero pivot
        // leaves an empty vector here.
        before.push_back(std::vector<double>(vals.begin(), vals.begin() + len));
    }
    q_factor_trim(model->env, w, f);
    // order has to survive the trim, because the column access and factor_error still map
    // positions to variables through it.
    EXPECT_TRUE(w->vars.empty());
    EXPECT_TRUE(w->var_pos.empty());
    EXPECT_LE(factor_error(c.n, w, f, m), 1e-12);
    for (int32_t p = 0; p < f->dim; p++) {
        int32_t len = 0;
        double pivot = 0.0;
        q_factor_column_vars(p, w, f, &len, &pivot, vars.data(), vals.data());
        // Exact equality again: trimming may release memory but must not change a value or the
        // order within a column.
        EXPECT_EQ(std::vector<double>(vals.begin(), vals.begin() + len), before[size_t(p)]);
    }
    // Work and factor go before the model, because the call needs the model's environment.
    EXPECT_EQ(barrier_free_work_and_factor(model->env, w, f), 0);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(Forms, FactorServiceMatrices, ::testing::ValuesIn(service_cases()),
                         [](const auto &info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "random G G^T of full rank" becomes random_G_G_T_of_full_rank. Case
                             // names must stay distinct after this replacement.
                             std::string s = info.param.name;
                             for (char &ch : s)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return s;
                         });

// Without adjustments asked for there is no record, and without terms an
// empty factor.
TEST(FactorService, EmptyListAndNoAdjustmentRecord) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    KSMmodel *model = quadratic_test::quadratic_model(env, 3, "", Triplets{});
    FactorServiceWork *w = nullptr;
    CholeskyFactor *f = nullptr;
    // Null arrays are accepted with a count of 0, while a count of 1 with a null array is an
    // error. The work counter may be null as well.
    ASSERT_EQ(q_factor_triplets(model, &w, &f, 1, 0, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->dim, 0);
    EXPECT_EQ(barrier_free_work_and_factor(model->env, w, f), 0);

    const Triplets t = quadratic_test::gram_triplets(3, 3, 2, 3);
    // w and f still hold the freed pointers here; the call treats them purely as outputs and
    // overwrites them.
    ASSERT_EQ(q_factor_triplets(model, &w, &f, 0, t.count(), t.rows.data(), t.cols.data(),
                                t.vals.data(), nullptr),
              0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->diag_added, nullptr);
    EXPECT_LE(factor_error(3, w, f, quadratic_test::dense_form(3, t)), 1e-12);
    EXPECT_EQ(barrier_free_work_and_factor(model->env, w, f), 0);
    // Freeing nothing succeeds, so callers can clean up without first checking whether a factor
    // was made.
    EXPECT_EQ(barrier_free_work_and_factor(model->env, nullptr, nullptr), 0);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

TEST(FactorService, BadInputIsRefused) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    KSMmodel *model = quadratic_test::quadratic_model(env, 3, "", Triplets{});
    // With rows and cols the second triplet is (1, 3), one past the last variable of a
    // three-variable model. Cases passing rows twice get the valid diagonal positions (0, 0) and
    // (1, 1).
    const int32_t rows[2] = {0, 1}, cols[2] = {1, 3};
    // The NaN sits in the second triplet, so cases with a count of 1 never reach it. In the
    // out-of-range case the same triplet has both faults, and the index error is the one expected.
    const double vals[2] = {1.0, std::numeric_limits<double>::quiet_NaN()};
    struct BadCase {
        const char *name;
        Model *model;
        int64_t count;
        const int32_t *rows, *cols;
        const double *vals;
        int code;
    };
    const BadCase cases[] = {
        {"null model", nullptr, 1, rows, rows, vals, ERR_NULL_ARGUMENT},
        {"negative count", model, -1, rows, rows, vals, ERR_INVALID_ARGUMENT},
        {"null arrays", model, 1, rows, nullptr, vals, ERR_NULL_ARGUMENT},
        {"variable outside the model", model, 2, rows, cols, vals, ERR_INDEX_OUT_OF_RANGE},
        {"value not finite", model, 2, rows, rows, vals, ERR_INVALID_ARGUMENT},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Both outputs start as non-null junk that is never dereferenced, so finding null
        // afterwards proves that the failing call cleared them.
        FactorServiceWork *w = reinterpret_cast<FactorServiceWork *>(&env);
        CholeskyFactor *f = reinterpret_cast<CholeskyFactor *>(&env);
        EXPECT_EQ(q_factor_triplets(c.model, &w, &f, 1, c.count, c.rows, c.cols, c.vals, nullptr), c.code);
        EXPECT_EQ(w, nullptr);
        EXPECT_EQ(f, nullptr);
    }
    // Nonzero starting values make the reset to 0 visible when there is no factor to read.
    double pivot = 1.0;
    int32_t len = 1;
    EXPECT_EQ(q_factor_column_vars(0, nullptr, nullptr, &len, &pivot, nullptr, nullptr), 0.0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(pivot, 0.0);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// A limit reached inside: the status holds it, 0 with no outputs, the
// output setting back, nothing left allocated.
TEST(FactorService, LimitLeavesItsStatusAndNoFactor) {
    // The hooked environment is freed by its destructor, so the test frees the model itself and
    // makes no KSMfreeenv call.
    HookedEnv h;
    ASSERT_EQ(KSMstartenv(h.env()), 0);
    KSMmodel *model = quadratic_test::quadratic_model(h.env(), 60, "", Triplets{});
    ASSERT_NE(model, nullptr);
    const Triplets t = quadratic_test::gram_triplets(60, 60, 4, 11);
    // Taken after the model is built, so the model's own blocks count on both sides of the
    // comparison.
    const long before = h.live();
    // Set once the model exists, so that the limit takes effect inside the factorization and not
    // during setup.
    model->env->pv.WorkLimit = 0.0;
    const int output = model->env->pv.OutputFlag;
    WorkCounter counter;
    work_counter_init(&counter, 0);
    FactorServiceWork *w = nullptr;
    CholeskyFactor *f = nullptr;
    // The return code is 0 although there is no factor, so a caller has to look at the status or
    // the outputs before using f.
    EXPECT_EQ(q_factor_triplets(model, &w, &f, 1, t.count(), t.rows.data(), t.cols.data(),
                                t.vals.data(), &counter),
              0);
    EXPECT_EQ(model->status, KSM_WORK_LIMIT);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(model->env->pv.OutputFlag, output);
    EXPECT_EQ(h.live(), before);
    KSMfreemodel(model);
}

// Every allocation failing in turn: 10001 with no outputs and nothing
// left, the output setting back; then the factor of the form.
TEST(FactorServiceAllocation, FailureSweep) {
    const Triplets t = quadratic_test::gram_triplets(30, 12, 4, 21);
    const std::vector<double> m = quadratic_test::dense_form(30, t);
    // A budget of 3 lets three allocations through and fails the fourth and all later ones. The
    // sweep has no upper bound: it ends at the first budget large enough for the whole call to
    // succeed.
    for (long budget = 0;; budget++) {
        // A fresh environment and model for each budget keep one failed run from affecting the
        // next.
        HookedEnv h;
        ASSERT_EQ(KSMstartenv(h.env()), 0);
        KSMmodel *model = quadratic_test::quadratic_model(h.env(), 30, "", Triplets{});
        ASSERT_NE(model, nullptr);
        const int output = model->env->pv.OutputFlag;
        const long before = h.live();
        // Armed after setup, so the budget is spent by the factorization alone.
        h.fail_after(budget);
        FactorServiceWork *w = nullptr;
        CholeskyFactor *f = nullptr;
        const int rc = q_factor_triplets(model, &w, &f, 1, t.count(), t.rows.data(), t.cols.data(),
                                         t.vals.data(), nullptr);
        h.never_fail();
        // Any other code ends the test here, which also keeps the unbounded loop from running on.
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
        EXPECT_EQ(model->env->pv.OutputFlag, output);
        if (rc != 0) {
            EXPECT_EQ(w, nullptr);
            EXPECT_EQ(f, nullptr);
        } else {
            ASSERT_NE(f, nullptr);
            EXPECT_LE(factor_error(30, w, f, m), 1e-12);
        }
        // After a failure both pointers are null and this does nothing. After success it must
        // return every block, so the live count below can be checked the same way in both cases.
        EXPECT_EQ(barrier_free_work_and_factor(model->env, w, f), 0);
        EXPECT_EQ(h.live(), before) << "budget " << budget;
        KSMfreemodel(model);
        if (rc == 0) break;
    }
}

}  // namespace
