// The PSD checks of the factor service: the objective check's verdicts,
// messages, warnings and adjustments (the adjusted Hessian PSD by a dense
// Cholesky test, the objective unchanged on binary points), repeated terms
// summed, the statistics mode, the hand-back and reuse of work and factor,
// the triplet check with its zero pivots, the adjustment of caller
// triplets, and allocation failures leaving the model as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "barrier/cholesky_factor.h"
#include "barrier/factor_service.h"
#include "barrier/q_psd.h"
#include "factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "quadratic_test_model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "sanitizer_build.h"
#include "test_env.h"

namespace {

using factor_test::HookedEnv;
using quadratic_test::Triplets;

const char *const NEGATIVE_OBJ =
    "Objective Q not PSD (negative diagonal entry). Set NonConvex parameter to -1 or 2 to solve "
    "model.";
const char *const NEGATIVE_CON =
    "Constraint Q not PSD (negative diagonal entry). Set NonConvex parameter to -1 or 2 to solve "
    "model.";

std::string would_require(const char *what, const char *value) {
    return std::string(what) + " Q not PSD (diagonal adjustment of " + value +
           " would be required). Set NonConvex parameter to -1 or 2 to solve model.";
}

Triplets terms(std::initializer_list<std::tuple<int32_t, int32_t, double>> list) {
    Triplets t;
    for (const auto &[r, c, v] : list) t.add(r, c, v);
    return t;
}

// The stored objective of a model: linear part and Hessian (minimization
// form), and its value at x.
struct Objective {
    std::vector<double> obj, hessian;
    int32_t n = 0;
    explicit Objective(const Model *model)
        : obj(model->data->lin.obj, model->data->lin.obj + model->data->num_vars),
          hessian(quadratic_test::model_hessian(model)),
          n(model->data->num_vars) {}
    double at(const std::vector<double> &x) const {
        double f = 0.0;
        for (int32_t i = 0; i < n; i++) {
            f += obj[size_t(i)] * x[size_t(i)];
            for (int32_t j = 0; j < n; j++) f += 0.5 * x[size_t(i)] * hessian[size_t(i) * size_t(n) + size_t(j)] * x[size_t(j)];
        }
        return f;
    }
};

// Every 0/1 point of the binary variables (others at 0).
std::vector<std::vector<double>> binary_points(const std::string &types, int32_t n) {
    std::vector<int32_t> bins;
    for (int32_t j = 0; j < n; j++)
        if (j < int32_t(types.size()) && types[size_t(j)] == 'B') bins.push_back(j);
    std::vector<std::vector<double>> out;
    for (uint32_t mask = 0; mask < (1u << bins.size()); mask++) {
        std::vector<double> x(size_t(n), 0.0);
        for (size_t b = 0; b < bins.size(); b++) x[size_t(bins[b])] = (mask >> b) & 1u ? 1.0 : 0.0;
        out.push_back(x);
    }
    return out;
}

class QuietModel {
  public:
    QuietModel(int32_t n, const std::string &types, const Triplets &q,
               const std::vector<double> &obj = {}, int sense = 1) {
        start_quiet_env(&env_, 1);
        model_ = quadratic_test::quadratic_model(env_, n, types, q, obj, sense);
        if (model_ != nullptr) capture_model_log(model_, &log_);
    }
    ~QuietModel() {
        KSMfreemodel(model_);
        KSMfreeenv(env_);
    }
    QuietModel(const QuietModel &) = delete;
    QuietModel &operator=(const QuietModel &) = delete;
    Model *model() { return model_; }
    const std::string &log() const { return log_; }
    std::string message() { return KSMgeterrormsg(model_->env); }

  private:
    KSMenv *env_ = nullptr;
    Model *model_ = nullptr;
    std::string log_;
};

struct CheckCase {
    const char *name;
    int32_t n;
    std::string types;
    std::function<Triplets()> q;  // user coefficients
    std::vector<double> obj;
    int sense;
    int skip;
    int code;
    std::string message;  // exact, when code is 10020
    std::string logged;   // expected in the log ("" none)
    int adjusted;
};

std::vector<CheckCase> check_cases() {
    const auto fixed = [](Triplets t) { return [t] { return t; }; };
    return {
        {"min -x^2 + y", 2, "", fixed(terms({{0, 0, -1.0}})), {0.0, 1.0}, 1, 0,
         KSM_ERROR_Q_NOT_PSD, NEGATIVE_OBJ, "", 0},
        {"x^2 + y^2 - 3xy", 2, "", fixed(terms({{0, 0, 1.0}, {1, 1, 1.0}, {0, 1, -3.0}})), {}, 1, 0,
         KSM_ERROR_Q_NOT_PSD, would_require("Objective", "2.5e+00"), "", 0},
        {"just short of PSD", 2, "", fixed(terms({{0, 0, 0.5}, {1, 1, 0.5}, {0, 1, -1.0 - 1e-7}})), {}, 1, 0,
         0, "", "Warning: diagonal adjustment of 2.0e-07 performed to make Q PSD\n", 1},
        // The second variable occurs only in an off-diagonal term: it gets a
        // diagonal term of its own, also when maximizing.
        {"variable without a diagonal term", 2, "", fixed(terms({{0, 0, 1.0}, {0, 1, 5e-4}})), {}, 1, 0,
         0, "", "performed to make Q PSD", 1},
        {"maximized, variable without a diagonal term", 2, "", fixed(terms({{0, 0, -1.0}, {0, 1, -5e-4}})), {},
         -1, 0, 0, "", "performed to make Q PSD", 1},
        {"diagonal with binaries", 3, "BCB", fixed(terms({{0, 0, 2.0}, {1, 1, 1.0}, {2, 2, -3.0}})),
         {1.0, 1.0, 1.0}, 1, 1, 0, "", "", 0},
        {"binary product, binaries skipped", 2, "BB", fixed(terms({{0, 1, 4.0}})), {1.0, -1.0}, 1, 1,
         0, "", "", 1},
        {"binary product, binaries not skipped", 2, "BB", fixed(terms({{0, 1, 4.0}})), {}, 1, 0,
         KSM_ERROR_Q_NOT_PSD, would_require("Objective", "4.0e+00"), "", 0},
        {"negative binary diagonal, binaries not skipped", 2, "BC", fixed(terms({{0, 0, -1.0}, {1, 1, 1.0}})),
         {}, 1, 0, KSM_ERROR_Q_NOT_PSD, NEGATIVE_OBJ, "", 0},
        {"random G G^T", 20, "", [] { return quadratic_test::gram_triplets(20, 20, 3, 5); }, {}, 1, 0,
         0, "", "", 0},
        {"G G^T of rank 5", 20, "", [] { return quadratic_test::gram_triplets(20, 5, 4, 6); }, {}, 1, 0,
         0, "", "", 0},
        {"maximized concave", 3, "", [] {
             Triplets t = quadratic_test::gram_triplets(3, 3, 2, 9);
             for (double &v : t.vals) v = -v;
             return t;
         },
         {}, -1, 0, 0, "", "", 0},
    };
}

class QPsdCheckCases : public ::testing::TestWithParam<CheckCase> {};

TEST_P(QPsdCheckCases, VerdictMessageAndAdjustment) {
    const CheckCase &c = GetParam();
    QuietModel qm(c.n, c.types, c.q(), c.obj, c.sense);
    Model *model = qm.model();
    ASSERT_NE(model, nullptr);
    const Objective before(model);
    const bool was_psd = quadratic_test::dense_psd(before.hessian, c.n, 1e-9);
    int adjusted = -1;
    WorkCounter counter;
    work_counter_init(&counter, 0);
    const int rc = q_psd_check(model, c.skip, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &adjusted, &counter);
    EXPECT_EQ(rc, c.code);
    EXPECT_EQ(adjusted, c.adjusted);
    EXPECT_EQ(model->status, KSM_LOADED);
    if (c.code != 0) { EXPECT_EQ(qm.message(), c.message); }
    if (c.logged.empty())
        EXPECT_EQ(qm.log().find("diagonal adjustment"), std::string::npos) << qm.log();
    else
        EXPECT_NE(qm.log().find(c.logged), std::string::npos) << qm.log();

    const Objective after(model);
    if (c.code != 0 || (c.adjusted == 0 && c.types.find('B') == std::string::npos)) {
        EXPECT_EQ(after.obj, before.obj);
        EXPECT_EQ(after.hessian, before.hessian);
        EXPECT_EQ(was_psd, c.code == 0);
        return;
    }
    // The objective solved from now on is convex and the same on every
    // 0/1 point of the binaries; a continuous variable moved by at most
    // PSDTol on its diagonal.
    EXPECT_TRUE(quadratic_test::dense_psd(after.hessian, c.n, 1e-12));
    for (const auto &x : binary_points(c.types, c.n)) EXPECT_NEAR(after.at(x), before.at(x), 1e-12);
    for (int32_t i = 0; i < c.n; i++)
        for (int32_t j = 0; j < c.n; j++) {
            const size_t at = size_t(i) * size_t(c.n) + size_t(j);
            const double moved = after.hessian[at] - before.hessian[at];
            if (i != j) { EXPECT_EQ(moved, 0.0); }
            if (i == j && c.types.size() <= size_t(i)) { EXPECT_LE(std::fabs(moved), model->env->pv.PSDTol); }
        }
    // The adjusted objective needs nothing more.
    double largest = -1.0;
    EXPECT_EQ(q_psd_check(model, c.skip, &largest, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_LE(largest, 1e-10);
}

INSTANTIATE_TEST_SUITE_P(Objectives, QPsdCheckCases, ::testing::ValuesIn(check_cases()),
                         [](const auto &info) {
                             std::string s = info.param.name;
                             for (char &ch : s)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return s;
                         });

// The model data with the given stored terms in place of its own (the
// update merges repeated terms; presolve may hand over lists that repeat).
void store_terms(Model *model, const Triplets &t) {
    ModelData *d = model->data;
    Env *env = model->env;
    env_free_clear(env, d->quad.q_row);
    env_free_clear(env, d->quad.q_col);
    env_free_clear(env, d->quad.q_val);
    const size_t k = size_t(t.count());
    d->quad.q_row = static_cast<int32_t *>(env_malloc(env, 4 * k));
    d->quad.q_col = static_cast<int32_t *>(env_malloc(env, 4 * k));
    d->quad.q_val = static_cast<double *>(env_malloc(env, 8 * k));
    ASSERT_TRUE(d->quad.q_row != nullptr && d->quad.q_col != nullptr && d->quad.q_val != nullptr);
    std::memcpy(d->quad.q_row, t.rows.data(), 4 * k);
    std::memcpy(d->quad.q_col, t.cols.data(), 4 * k);
    std::memcpy(d->quad.q_val, t.vals.data(), 8 * k);
    d->num_qnzs = int32_t(k);
    d->cap.qnzs = int32_t(k);
}

// Repeated terms of one variable add up like all repeated terms.  Keeping
// the later one would pass the indefinite form -x^2 + 1.5x^2 + y^2 - 2xy
// (as x^2 (1.5) ...) and refuse the PSD form 2x^2 - x^2 + y^2 - 2xy for
// its negative term.
TEST(QPsdRepeatedTerms, AreSummed) {
    struct RepeatCase {
        const char *name;
        Triplets t;
        int code;
        std::string message;
    };
    const RepeatCase cases[] = {
        {"indefinite once summed", terms({{0, 0, -1.0}, {0, 0, 1.5}, {1, 1, 1.0}, {0, 1, -2.0}}),
         KSM_ERROR_Q_NOT_PSD, "would be required"},
        {"PSD once summed", terms({{0, 0, 2.0}, {0, 0, -1.0}, {1, 1, 1.0}, {0, 1, -2.0}}), 0, ""},
        {"repeated pair in both orders", terms({{0, 0, 1.0}, {1, 1, 1.0}, {0, 1, -1.0}, {1, 0, -1.5}}),
         KSM_ERROR_Q_NOT_PSD, "would be required"},
        {"negative once summed", terms({{0, 0, 1.0}, {0, 0, -2.0}, {1, 1, 1.0}}), KSM_ERROR_Q_NOT_PSD,
         "negative diagonal entry"},
    };
    for (const RepeatCase &c : cases) {
        SCOPED_TRACE(c.name);
        const bool psd = quadratic_test::dense_psd(quadratic_test::dense_form(2, c.t), 2, 1e-9);
        EXPECT_EQ(psd, c.code == 0);
        for (int objective : {1, 0}) {
            QuietModel qm(2, "", Triplets{});
            FactorServiceWork *w = nullptr;
            CholeskyFactor *f = nullptr;
            int32_t dim = -1, zeros = -1;
            EXPECT_EQ(q_triplets_psd_factor(qm.model(), objective, 0, c.t.count(), c.t.rows.data(),
                                            c.t.cols.data(), c.t.vals.data(), &dim, &zeros, &w, &f,
                                            nullptr),
                      c.code);
            if (c.code != 0) { EXPECT_NE(qm.message().find(c.message), std::string::npos) << qm.message(); }
            EXPECT_EQ(barrier_free_work_and_factor(qm.model()->env, w, f), 0);
        }
        // The objective check on stored terms that repeat (stored values
        // are twice the coefficients).
        QuietModel qm(2, "", Triplets{});
        Triplets stored = c.t;
        for (double &v : stored.vals) v *= 2.0;
        ASSERT_NO_FATAL_FAILURE(store_terms(qm.model(), stored));
        EXPECT_EQ(q_psd_check(qm.model(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  c.code);
        if (c.code != 0) { EXPECT_NE(qm.message().find(c.message), std::string::npos) << qm.message(); }
    }
}

// Statistics: the largest continuous adjustment, the binaries' sum and
// count; 10020 without a message; the model untouched.
TEST(QPsdStatistics, ReportsWithoutChangingTheModel) {
    // Binaries 0, 1 coupled by a product; continuous 2, 3 just short of PSD
    // (and, in the second round, far from it).
    for (const double coupling : {-1.0 - 1e-7, -3.0}) {
        SCOPED_TRACE(coupling);
        QuietModel qm(4, "BB", terms({{0, 1, 4.0}, {2, 2, 0.5}, {3, 3, 0.5}, {2, 3, coupling}}));
        Model *model = qm.model();
        const Objective before(model);
        double largest = -1.0, sum = -1.0;
        int count = -1, adjusted = -1;
        const int rc = q_psd_check(model, 1, &largest, &sum, &count, nullptr, nullptr, &adjusted, nullptr);
        const bool far = coupling < -2.0;
        EXPECT_EQ(rc, far ? KSM_ERROR_Q_NOT_PSD : 0);
        EXPECT_EQ(qm.message(), "");
        EXPECT_EQ(adjusted, 0);
        // The binaries' block [[0, 4], [4, 0]] is raised by 4 at each of its
        // two pivots; the continuous one [[1, c], [c, 1]] by c^2 - 1 at its
        // second.
        EXPECT_EQ(count, 2);
        EXPECT_NEAR(sum, 8.0, 1e-12);
        EXPECT_NEAR(largest, coupling * coupling - 1.0, 1e-12);
        const Objective after(model);
        EXPECT_EQ(after.obj, before.obj);
        EXPECT_EQ(after.hessian, before.hessian);
        EXPECT_EQ(qm.log().find("diagonal adjustment"), std::string::npos);
    }
}

// The work and factor come back in every case and are reused instead of
// factoring again.
TEST(QPsdHandBack, WorkAndFactorAreHandedBackAndReused) {
    QuietModel qm(2, "", terms({{0, 0, 1.0}, {1, 1, 1.0}, {0, 1, -3.0}}));
    Model *model = qm.model();
    FactorServiceWork *w = nullptr;
    CholeskyFactor *f = nullptr;
    double first = 0.0;
    EXPECT_EQ(q_psd_check(model, 0, &first, nullptr, nullptr, &w, &f, nullptr, nullptr), KSM_ERROR_Q_NOT_PSD);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_NEAR(first, 2.5, 1e-12);
    WorkCounter counter;
    work_counter_init(&counter, 0);
    FactorServiceWork *w0 = w;
    CholeskyFactor *f0 = f;
    double again = 0.0;
    EXPECT_EQ(q_psd_check(model, 0, &again, nullptr, nullptr, &w, &f, nullptr, &counter), KSM_ERROR_Q_NOT_PSD);
    EXPECT_EQ(w, w0);
    EXPECT_EQ(f, f0);
    EXPECT_EQ(again, first);
    EXPECT_EQ(counter.work, 0.0);
    // The decision on the same factor refuses with the message.
    EXPECT_EQ(q_psd_check(model, 0, nullptr, nullptr, nullptr, &w, &f, nullptr, nullptr), KSM_ERROR_Q_NOT_PSD);
    EXPECT_EQ(qm.message(), would_require("Objective", "2.5e+00"));
    EXPECT_EQ(f, f0);

    // A work without a factor: 0 at once, both handed back.
    CholeskyFactor *none = nullptr;
    EXPECT_EQ(q_psd_check(model, 0, nullptr, nullptr, nullptr, &w, &none, nullptr, nullptr), 0);
    EXPECT_EQ(w, w0);
    EXPECT_EQ(none, nullptr);
    // A factor without its work is refused rather than dropped.
    FactorServiceWork *no_work = nullptr;
    EXPECT_EQ(q_psd_check(model, 0, nullptr, nullptr, nullptr, &no_work, &f, nullptr, nullptr),
              ERR_INVALID_ARGUMENT);
    EXPECT_EQ(f, f0);
    EXPECT_EQ(barrier_free_work_and_factor(model->env, w, f), 0);
}

// Singular PSD matrices G^T G of sparse G with fewer rows than columns,
// at scales from 1e-6 to 1e6: their factorization leaves rounding-level
// pivots of either sign, with couplings of rounding level below them.
// The check finds them PSD and leaves the objective as it is; the triplet
// check counts at least the nullity of G in zero pivots.  Beside a clearly
// indefinite block (x^2 + y^2 - 3xy, which needs 2.5 on its second pivot)
// the refusal reports that block's adjustment, not one grown from the
// rounding of the singular part.
TEST(QPsdSingular, RoundingLevelPivotsCountAsZero) {
    constexpr int32_t m = 49, n = 52;
    for (const double scale : {1.0, 1e6, 1e-6}) {
        for (uint32_t seed = 1; seed <= 24; seed++) {
            SCOPED_TRACE("scale " + std::to_string(scale) + " seed " + std::to_string(seed));
            const Triplets gram = quadratic_test::sparse_gram_triplets(m, n, 0.05, scale, seed);
            {
                QuietModel qm(n, "", gram);
                Model *model = qm.model();
                const Objective before(model);
                int adjusted = -1;
                EXPECT_EQ(q_psd_check(model, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &adjusted, nullptr),
                          0)
                    << qm.message();
                EXPECT_EQ(adjusted, 0);
                EXPECT_EQ(qm.log().find("diagonal adjustment"), std::string::npos) << qm.log();
                const Objective after(model);
                EXPECT_EQ(after.obj, before.obj);
                EXPECT_EQ(after.hessian, before.hessian);
            }
            {
                QuietModel qm(n, "", Triplets{});
                FactorServiceWork *w = nullptr;
                CholeskyFactor *f = nullptr;
                int32_t dim = 0, zeros = 0;
                EXPECT_EQ(q_triplets_psd_factor(qm.model(), 1, 0, gram.count(), gram.rows.data(),
                                                gram.cols.data(), gram.vals.data(), &dim, &zeros, &w, &f, nullptr),
                          0)
                    << qm.message();
                EXPECT_LE(dim - zeros, m);
                EXPECT_EQ(barrier_free_work_and_factor(qm.model()->env, w, f), 0);
            }
            {
                Triplets both = gram;
                for (const auto &[r, c, v] : {std::tuple{n, n, 1.0}, {n + 1, n + 1, 1.0}, {n, n + 1, -3.0}})
                    both.add(r, c, v);
                QuietModel qm(n + 2, "", both);
                EXPECT_EQ(q_psd_check(qm.model(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                          KSM_ERROR_Q_NOT_PSD);
                EXPECT_EQ(qm.message(), would_require("Objective", "2.5e+00"));
            }
        }
    }
}

// L D L^T of a service factor in model variables (n of them), from its
// columns as the factor-substituted objective reads them.
std::vector<double> factor_product(int32_t n, const FactorServiceWork *w, const CholeskyFactor *f) {
    std::vector<double> m(size_t(n) * size_t(n), 0.0);
    std::vector<int32_t> vars(size_t(f->dim) + 1);
    std::vector<double> vals(size_t(f->dim) + 1);
    for (int32_t p = 0; p < f->dim; p++) {
        int32_t len = 0;
        double pivot = 0.0;
        q_factor_column_vars(p, w, f, &len, &pivot, vars.data(), vals.data());
        for (int32_t a = 0; a < len; a++)
            for (int32_t b = 0; b < len; b++)
                m[size_t(vars[size_t(a)]) * size_t(n) + size_t(vars[size_t(b)])] +=
                    pivot * vals[size_t(a)] * vals[size_t(b)];
    }
    return m;
}

double largest_diagonal(const std::vector<double> &m, int32_t n) {
    double a = 0.0;
    for (int32_t i = 0; i < n; i++) a = std::max(a, std::fabs(m[size_t(i) * size_t(n) + size_t(i)]));
    return a;
}

// Singular PSD Hessians of the kinds that quadratic programs bring, at
// sizes where the unpivoted sparse factorization of their fill-reducing
// order loses its way (the sanitizer builds take smaller ones): sparse
// least squares G^T G with fewer rows than columns, factor models B B^T + D
// with D zero on half the assets, sample covariances of fewer scenarios
// than assets.  rank is an upper bound of the rank.
struct SingularKind {
    const char *name;
    int32_t n, rank;
    std::function<std::vector<double>(double scale, uint32_t seed)> make;
};

std::vector<SingularKind> singular_kinds() {
    if (SANITIZER_BUILD)
        return {
            {"least squares 60 x 80", 80, 60,
             [](double s, uint32_t seed) { return quadratic_test::sparse_gram_matrix(60, 80, 0.05, s, seed); }},
            {"factor model 60, 6 factors", 60, 36,
             [](double s, uint32_t seed) { return quadratic_test::factor_model_matrix(60, 6, s, seed); }},
            {"covariance 50 assets, 15 scenarios", 50, 14,
             [](double s, uint32_t seed) { return quadratic_test::sample_covariance_matrix(50, 15, s, seed); }},
        };
    return {
        {"least squares 100 x 120", 120, 100,
         [](double s, uint32_t seed) { return quadratic_test::sparse_gram_matrix(100, 120, 0.03, s, seed); }},
        {"least squares 150 x 200", 200, 150,
         [](double s, uint32_t seed) { return quadratic_test::sparse_gram_matrix(150, 200, 0.02, s, seed); }},
        {"least squares 300 x 400", 400, 300,
         [](double s, uint32_t seed) { return quadratic_test::sparse_gram_matrix(300, 400, 0.01, s, seed); }},
        {"factor model 300, 20 factors", 300, 170,
         [](double s, uint32_t seed) { return quadratic_test::factor_model_matrix(300, 20, s, seed); }},
        {"covariance 200 assets, 60 scenarios", 200, 59,
         [](double s, uint32_t seed) { return quadratic_test::sample_covariance_matrix(200, 60, s, seed); }},
    };
}

// A PSD matrix passes as it is whatever its rank, size and scale: the
// objective check leaves the objective alone without a warning, and the
// triplet check's factor has at most the rank in nonzero pivots and
// reproduces the matrix (L D L^T is what the factor-substituted objective
// and the cone rewrite build on), to 1e-8 of its largest diagonal.  The
// pivot rule drops pivots below 1e-10 whatever the scale; on a matrix whose
// diagonal is below 1 that floor lies above rounding, and a dropped pivot
// takes couplings of up to sqrt(1e-10 a) with it.
TEST(QPsdSingular, PsdMatricesOfEveryRankAndScalePassAsTheyAre) {
    const uint32_t seeds = SANITIZER_BUILD ? 2 : 8;
    for (const SingularKind &kind : singular_kinds())
        for (const double scale : {1e-6, 1.0, 1e6})
            for (uint32_t seed = 1; seed <= seeds; seed++) {
                SCOPED_TRACE(std::string(kind.name) + ", scale " + std::to_string(scale) + ", seed " +
                             std::to_string(seed));
                const std::vector<double> h = kind.make(scale, seed);
                const Triplets q = quadratic_test::upper_triplets(h, kind.n);
                {
                    QuietModel qm(kind.n, "", q);
                    Model *model = qm.model();
                    const Objective before(model);
                    int adjusted = -1;
                    EXPECT_EQ(q_psd_check(model, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &adjusted, nullptr),
                              0)
                        << qm.message();
                    EXPECT_EQ(adjusted, 0);
                    EXPECT_EQ(qm.log().find("diagonal adjustment"), std::string::npos) << qm.log();
                    const Objective after(model);
                    EXPECT_EQ(after.obj, before.obj);
                    EXPECT_EQ(after.hessian, before.hessian);
                }
                QuietModel qm(kind.n, "", Triplets{});
                FactorServiceWork *w = nullptr;
                CholeskyFactor *f = nullptr;
                int32_t dim = 0, zeros = 0;
                EXPECT_EQ(q_triplets_psd_factor(qm.model(), 1, 0, q.count(), q.rows.data(), q.cols.data(),
                                                q.vals.data(), &dim, &zeros, &w, &f, nullptr),
                          0)
                    << qm.message();
                ASSERT_NE(f, nullptr);
                EXPECT_LE(dim - zeros, kind.rank);
                const std::vector<double> m = quadratic_test::dense_form(kind.n, q);
                const std::vector<double> ldl = factor_product(kind.n, w, f);
                double residual = 0.0;
                for (size_t e = 0; e < m.size(); e++) residual = std::max(residual, std::fabs(m[e] - ldl[e]));
                const double a = largest_diagonal(m, kind.n);
                EXPECT_LE(residual, 1e-8 * a + (a < 1.0 ? std::sqrt(1e-10 * a) : 0.0));
                EXPECT_EQ(barrier_free_work_and_factor(qm.model()->env, w, f), 0);
            }
}

// Indefinite matrices next to or inside a singular PSD one.  Beside it, the
// block x^2 + y^2 - 3xy is refused with the 2.5 its second pivot needs.
// Inside it, G^T G minus e (v1 v1^T + v2 v2^T) for orthogonal null vectors
// v1, v2 of G (|v|^2 = 3) has the eigenvalue -3e twice, 1e-5 or 1e-2 of the
// largest diagonal.  A diagonal adjustment that makes it PSD is at least
// 3e; the check reports the one the factor needs and refuses it above
// PSDTol, applies it up to PSDTol, and takes it for rounding only at or
// below 1e-10.  The matrix factored, with the adjustments, is PSD (up to
// the pivot rule's floor of 1e-10).
TEST(QPsdSingular, IndefiniteNextToOrInsideASingularBlockIsRefused) {
    const uint32_t seeds = SANITIZER_BUILD ? 1 : 4;
    for (const SingularKind &kind : singular_kinds())
        for (const double scale : {1e-6, 1.0, 1e6})
            for (uint32_t seed = 1; seed <= seeds; seed++) {
                SCOPED_TRACE(std::string(kind.name) + ", scale " + std::to_string(scale) + ", seed " +
                             std::to_string(seed));
                Triplets both = quadratic_test::upper_triplets(kind.make(scale, seed), kind.n);
                const int32_t n = kind.n;
                for (const auto &[r, c, v] : {std::tuple{n, n, 1.0}, {n + 1, n + 1, 1.0}, {n, n + 1, -3.0}})
                    both.add(r, c, v);
                QuietModel qm(n + 2, "", both);
                EXPECT_EQ(q_psd_check(qm.model(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                          KSM_ERROR_Q_NOT_PSD);
                EXPECT_EQ(qm.message(), would_require("Objective", "2.5e+00"));
            }
    const int32_t m = SANITIZER_BUILD ? 60 : 150, n = SANITIZER_BUILD ? 80 : 200;
    for (const double scale : {1e-6, 1.0, 1e6})
        for (const double depth : {1e-5, 1e-2})
            for (uint32_t seed = 1; seed <= (SANITIZER_BUILD ? 2u : 6u); seed++) {
                SCOPED_TRACE("scale " + std::to_string(scale) + ", depth " + std::to_string(depth) + ", seed " +
                             std::to_string(seed));
                std::vector<double> h = quadratic_test::sparse_gram_matrix(m, n, 2.0 / m, scale, seed, 2);
                const double largest = largest_diagonal(h, n);
                const double e = depth * largest / 3.0;
                for (int32_t c = 0; c < 2; c++) {
                    const int32_t v[3] = {2 * c, 2 * c + 1, n - 1 - c};
                    const double sign[3] = {1.0, 1.0, -1.0};
                    for (int32_t a = 0; a < 3; a++)
                        for (int32_t b = 0; b < 3; b++)
                            h[size_t(v[a]) * size_t(n) + size_t(v[b])] -= e * sign[a] * sign[b];
                }
                const double needed = 3.0 * e, floor = 1e-9 * (1.0 + largest);
                const Triplets q = quadratic_test::upper_triplets(h, n);
                QuietModel qm(n, "", q);
                Model *model = qm.model();
                const double tol = model->env->pv.PSDTol;
                int adjusted = -1;
                const int rc = q_psd_check(model, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &adjusted, nullptr);
                if (rc == KSM_ERROR_Q_NOT_PSD) {
                    const std::string text = qm.message();
                    const size_t at = text.find("adjustment of ");
                    ASSERT_NE(at, std::string::npos) << text;
                    const double reported = std::stod(text.substr(at + 14));
                    EXPECT_GE(reported, 0.95 * needed) << text;
                    EXPECT_GT(reported, 0.95 * tol) << text;
                } else {
                    ASSERT_EQ(rc, 0) << qm.message();
                    EXPECT_LE(needed, tol);
                    if (needed > 1e-10) {
                        EXPECT_EQ(adjusted, 1);
                        EXPECT_TRUE(quadratic_test::dense_psd(Objective(model).hessian, n, floor));
                    }
                }
                QuietModel tq(n, "", Triplets{});
                FactorServiceWork *w = nullptr;
                CholeskyFactor *f = nullptr;
                int32_t dim = 0, zeros = 0;
                q_triplets_psd_factor(tq.model(), 1, 0, q.count(), q.rows.data(), q.cols.data(), q.vals.data(), &dim,
                                      &zeros, &w, &f, nullptr);
                ASSERT_NE(f, nullptr);
                EXPECT_TRUE(quadratic_test::dense_psd(quadratic_test::factored_matrix(n, w, f), n, floor));
                EXPECT_EQ(barrier_free_work_and_factor(tq.model()->env, w, f), 0);
            }
}

struct TripletCase {
    const char *name;
    int32_t n;
    std::function<Triplets()> make;
    double psd_tol;
    int code;
    std::string objective_text, constraint_text;  // message (10020) or log line
    int32_t dim, zero_pivots;                     // when a factor comes back
};

std::vector<TripletCase> triplet_cases() {
    const auto fixed = [](Triplets t) { return [t] { return t; }; };
    return {
        {"random G G^T", 15, [] { return quadratic_test::gram_triplets(15, 15, 3, 31); }, 1e-6, 0, "", "", 15, 0},
        {"G G^T of rank 4", 15, [] { return quadratic_test::gram_triplets(15, 4, 4, 32); }, 1e-6, 0, "", "", 15, 11},
        {"zero diagonal of an isolated variable", 3, fixed(terms({{0, 0, 1.0}, {2, 2, 0.0}, {0, 2, 0.0}})), 1e-6,
         0, "", "", 2, 1},
        {"negative diagonal", 2, fixed(terms({{0, 0, -2e-6}, {1, 1, 1.0}})), 1e-6, KSM_ERROR_Q_NOT_PSD,
         NEGATIVE_OBJ, NEGATIVE_CON, 0, 0},
        {"indefinite", 2, fixed(terms({{0, 0, 1.0}, {1, 1, 1.0}, {0, 1, -3.0}})), 1e-6, KSM_ERROR_Q_NOT_PSD,
         would_require("Objective", "1.2e+00"), would_require("Constraint", "1.2e+00"), 2, 1},
        {"adjusted within a wider tolerance", 2, fixed(terms({{0, 0, 1.0}, {1, 1, 1.0}, {0, 1, -2.0 - 2e-5}})),
         1e-3, 0, "Warning: diagonal adjustment of 2.0e-05 performed to make Q PSD\n",
         "Warning: diagonal adjustment of 2.0e-05 performed to make\n         quadratic constraint PSD\n", 2, 1},
        {"adjusted below 1e-6, no warning", 2, fixed(terms({{0, 0, 1.0}, {1, 1, 1.0}, {0, 1, -2.0 - 2e-7}})),
         1e-6, 0, "", "", 2, 1},
    };
}

class QTripletCases : public ::testing::TestWithParam<TripletCase> {};

TEST_P(QTripletCases, VerdictRankAndMessages) {
    const TripletCase &c = GetParam();
    const Triplets t = c.make();
    for (int objective : {1, 0}) {
        SCOPED_TRACE(objective ? "objective" : "constraint");
        QuietModel qm(c.n, "", Triplets{});
        qm.model()->env->pv.PSDTol = c.psd_tol;
        FactorServiceWork *w = nullptr;
        CholeskyFactor *f = nullptr;
        int32_t dim = -1, zeros = -1;
        EXPECT_EQ(q_triplets_psd_factor(qm.model(), objective, 0, t.count(), t.rows.data(), t.cols.data(),
                                        t.vals.data(), &dim, &zeros, &w, &f, nullptr),
                  c.code);
        const std::string &text = objective ? c.objective_text : c.constraint_text;
        if (c.code != 0) {
            EXPECT_EQ(qm.message(), text);
        } else if (!text.empty()) {
            EXPECT_NE(qm.log().find(text), std::string::npos) << qm.log();
        } else {
            EXPECT_EQ(qm.log().find("diagonal adjustment"), std::string::npos) << qm.log();
        }
        EXPECT_EQ(dim, c.dim);
        EXPECT_EQ(zeros, c.zero_pivots);
        EXPECT_EQ(f != nullptr, c.dim > 0);
        EXPECT_EQ(w != nullptr, c.dim > 0);
        EXPECT_EQ(barrier_free_work_and_factor(qm.model()->env, w, f), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Matrices, QTripletCases, ::testing::ValuesIn(triplet_cases()),
                         [](const auto &info) {
                             std::string s = info.param.name;
                             for (char &ch : s)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return s;
                         });

// Caller triplets of a constraint over binaries (with the zero diagonal
// triplets callers add): the shift moves into the linear vector, the
// constraint's value on every 0/1 point stays, the matrix becomes PSD.
TEST(QTripletsAdjust, ShiftsBinariesIntoTheLinearPart) {
    struct AdjustCase {
        const char *name;
        std::string types;
        Triplets t;
        int skip;
        int code, applied;
    };
    const AdjustCase cases[] = {
        {"binary products", "BBB", terms({{0, 0, 0.0}, {1, 1, 0.0}, {2, 2, 0.0}, {0, 1, 2.0}, {1, 2, -3.0}}), 1, 0, 1},
        {"binaries not skipped", "BBB", terms({{0, 0, 0.0}, {1, 1, 0.0}, {2, 2, 0.0}, {0, 1, 2.0}, {1, 2, -3.0}}), 0, 0, 0},
        {"continuous product", "", terms({{0, 0, 0.0}, {1, 1, 0.0}, {0, 1, 2.0}}), 1, 0, 0},
        {"adjustment without a diagonal triplet", "BB", terms({{0, 0, 0.0}, {0, 1, 2.0}}), 1, ERR_INVALID_ARGUMENT, 0},
    };
    for (const AdjustCase &c : cases) {
        SCOPED_TRACE(c.name);
        QuietModel qm(3, c.types, Triplets{});
        Triplets t = c.t;
        int32_t lin_count = 1;
        int32_t lin_ind[8] = {2};
        double lin_val[8] = {0.5};
        std::vector<int32_t> map(3, 0);
        int applied = -1;
        const auto value = [&](const std::vector<double> &x) {
            double v = 0.0;
            for (int32_t s = 0; s < lin_count; s++) v += lin_val[s] * x[size_t(lin_ind[s])];
            for (int64_t k = 0; k < t.count(); k++) v += t.vals[size_t(k)] * x[size_t(t.rows[size_t(k)])] * x[size_t(t.cols[size_t(k)])];
            return v;
        };
        std::vector<double> before;
        for (const auto &x : binary_points("BBB", 3)) before.push_back(value(x));
        EXPECT_EQ(q_triplets_adjust(qm.model(), &lin_count, lin_ind, lin_val, t.count(), t.rows.data(),
                                    t.cols.data(), t.vals.data(), map.data(), c.skip, &applied, nullptr),
                  c.code);
        EXPECT_EQ(applied, c.applied);
        EXPECT_EQ(map, std::vector<int32_t>(3, 0));
        if (c.applied == 0) {
            EXPECT_EQ(t.vals, c.t.vals);
            EXPECT_EQ(lin_count, 1);
            EXPECT_EQ(lin_val[0], 0.5);
            continue;
        }
        EXPECT_TRUE(quadratic_test::dense_psd(quadratic_test::dense_form(3, t), 3, 1e-12));
        size_t i = 0;
        for (const auto &x : binary_points("BBB", 3)) EXPECT_NEAR(value(x), before[i++], 1e-12);
    }
}

// Every allocation failing in turn: 10001, nothing left allocated, the
// model's objective as it was; then the result of a run without failures.
TEST(QPsdAllocation, FailureSweep) {
    struct SweepCase {
        const char *name;
        std::string types;
        Triplets q;
        std::function<int(Model *, int *)> run;
    };
    const SweepCase cases[] = {
        {"objective adjusted with a new term", "", terms({{0, 0, 1.0}, {0, 1, 5e-4}, {2, 2, 1.0}}),
         [](Model *m, int *adjusted) {
             return q_psd_check(m, 0, nullptr, nullptr, nullptr, nullptr, nullptr, adjusted, nullptr);
         }},
        {"objective refused", "", terms({{0, 0, 1.0}, {1, 1, 1.0}, {0, 1, -3.0}}),
         [](Model *m, int *adjusted) {
             *adjusted = 0;
             return q_psd_check(m, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
         }},
        {"objective on the fast path", "BCB", terms({{0, 0, 1.0}, {1, 1, 1.0}, {2, 2, 1.0}}),
         [](Model *m, int *adjusted) {
             *adjusted = 0;
             return q_psd_check(m, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
         }},
        {"triplet check", "", Triplets{},
         [](Model *m, int *adjusted) {
             const Triplets t = quadratic_test::gram_triplets(3, 2, 2, 4);
             FactorServiceWork *w = nullptr;
             CholeskyFactor *f = nullptr;
             int32_t dim = 0, zeros = 0;
             const int rc = q_triplets_psd_factor(m, 1, 0, t.count(), t.rows.data(), t.cols.data(),
                                                  t.vals.data(), &dim, &zeros, &w, &f, nullptr);
             *adjusted = zeros;
             if (rc != 0) { EXPECT_TRUE(w == nullptr && f == nullptr); }
             barrier_free_work_and_factor(m->env, w, f);
             return rc;
         }},
        {"caller triplets adjusted", "BBB", Triplets{},
         [](Model *m, int *adjusted) {
             Triplets t = terms({{0, 0, 0.0}, {1, 1, 0.0}, {2, 2, 0.0}, {0, 1, 2.0}, {1, 2, -3.0}});
             int32_t count = 0, ind[4];
             double val[4];
             std::vector<int32_t> map(3, 0);
             const int rc = q_triplets_adjust(m, &count, ind, val, t.count(), t.rows.data(), t.cols.data(),
                                              t.vals.data(), map.data(), 1, adjusted, nullptr);
             EXPECT_EQ(map, std::vector<int32_t>(3, 0));
             if (rc != 0) { EXPECT_EQ(count, 0); }
             return rc;
         }},
    };
    for (const SweepCase &c : cases) {
        SCOPED_TRACE(c.name);
        int reference = -1, reference_rc = -1;
        {
            QuietModel qm(3, c.types, c.q);
            reference_rc = c.run(qm.model(), &reference);
        }
        for (long budget = 0;; budget++) {
            HookedEnv h;
            ASSERT_EQ(KSMsetintparam(h.env(), "OutputFlag", 0), 0);
            ASSERT_EQ(KSMstartenv(h.env()), 0);
            const long live = h.live();
            KSMmodel *model = quadratic_test::quadratic_model(h.env(), 3, c.types, c.q);
            ASSERT_NE(model, nullptr);
            const Objective before(model);
            h.fail_after(budget);
            int result = -1;
            const int rc = c.run(model, &result);
            h.never_fail();
            ASSERT_TRUE(rc == reference_rc || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
            if (rc == ERR_OUT_OF_MEMORY) {
                const Objective after(model);
                EXPECT_EQ(after.obj, before.obj) << "budget " << budget;
                EXPECT_EQ(after.hessian, before.hessian) << "budget " << budget;
            }
            KSMfreemodel(model);
            EXPECT_EQ(h.live(), live) << "budget " << budget;
            if (rc == reference_rc) {
                EXPECT_EQ(result, reference);
                break;
            }
        }
    }
}

// A model with a row: applying the adjustment rebuilds the row-wise copy
// after the new diagonal term went in.  Every allocation failing in turn:
// 10001 with the objective as it was (no new term without its linear
// offset, none left pending), nothing leaked, then the adjusted
// objective.
TEST(QPsdAllocation, AdjustingAModelWithRows) {
    const Triplets q = terms({{0, 0, 1.0}, {0, 1, 5e-4}, {2, 2, 1.0}});
    for (long budget = 0;; budget++) {
        HookedEnv h;
        ASSERT_EQ(KSMsetintparam(h.env(), "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(h.env()), 0);
        const long live = h.live();
        KSMmodel *model = quadratic_test::quadratic_model(h.env(), 3, "", q);
        ASSERT_NE(model, nullptr);
        int ind[3] = {0, 1, 2};
        double val[3] = {1.0, 1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 3, ind, val, '<', 2.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        const Objective before(model);
        int adjusted = 0;
        h.fail_after(budget);
        const int rc = q_psd_check(model, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &adjusted, nullptr);
        h.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
        // Nothing of the failed adjustment is left pending either.
        if (rc == ERR_OUT_OF_MEMORY) { EXPECT_EQ(KSMupdatemodel(model), 0); }
        const Objective after(model);
        if (rc == ERR_OUT_OF_MEMORY) {
            EXPECT_EQ(adjusted, 0) << "budget " << budget;
            EXPECT_EQ(after.obj, before.obj) << "budget " << budget;
            EXPECT_EQ(after.hessian, before.hessian) << "budget " << budget;
        } else {
            EXPECT_EQ(adjusted, 1);
            EXPECT_TRUE(quadratic_test::dense_psd(after.hessian, 3, 1e-12));
            EXPECT_NE(model->data->matrix.row_beg, nullptr);
        }
        KSMfreemodel(model);
        EXPECT_EQ(h.live(), live) << "budget " << budget;
        if (rc == 0) break;
    }
}

}  // namespace
