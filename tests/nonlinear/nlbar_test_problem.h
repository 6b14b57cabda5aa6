// Hand-made reduced problems of the nonlinear barrier for the tests of its
// KKT system, Newton step, line search and residuals: the sizes, bounds,
// right-hand sides and derivative triplets are written by the test, the
// records (problem, evaluation, iteration) made by the library's own
// routines on a counting environment.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "barrier/factor_test_env.h"
#include "nonlinear/nlbar_problem.h"
#include "nonlinear/nlbar_records.h"

namespace nlbar_test {

struct Triplet {
    int32_t row, col;
    double val;
};

// Sizes by class: variables nL lower-only, nLU two-sided, nF free (the
// last nDef of them defined); rows mE equality (the first nDef defining)
// and mI inequality rows c(x) <= rhs.
struct Spec {
    int32_t nL = 0, nLU = 0, nF = 0, nDef = 0;
    int32_t mE = 0, mI = 0;
    std::vector<double> lb, ub, rhs;  // N, N, M
    std::vector<Triplet> jac;         // (row, variable)
    std::vector<Triplet> hess;        // lower triangle, each pair once
    int32_t n() const { return nL + nLU + nF; }
    int32_t m() const { return mE + mI; }
};

class Problem {
  public:
    explicit Problem(const Spec &spec) : spec_(spec) { build(); }
    ~Problem() {
        Env *env = he_.env();
        nlbar_iterate_free(env, &it);
        nlbar_eval_free(env, &ev);
        nlbar_problem_free(env, &pr);
    }
    Problem(const Problem &) = delete;
    Problem &operator=(const Problem &) = delete;

    Env *env() { return he_.env(); }
    Model *model() { return he_.model(); }
    factor_test::HookedEnv &hooked() { return he_; }

    // The current point's vectors, by block.
    double *x() { return it->primal.data() + l.x_off; }
    double *s() { return it->primal.data() + l.s_off; }
    double *p() { return it->primal.data() + l.p_off; }
    double *nn() { return it->primal.data() + l.n_off; }
    double *y() { return it->dual.data() + l.y_off; }
    double *zl() { return it->dual.data() + l.zl_off; }
    double *zu() { return it->dual.data() + l.zu_off; }

    NLBarProblem *pr = nullptr;
    NLBarEval *ev = nullptr;
    NLBarIterate *it = nullptr;
    NLBarLayout l{};

  private:
    void build() {
        Env *env = he_.env();
        const Spec &s = spec_;
        const int32_t N = s.n(), M = s.m();
        ASSERT_EQ(nlbar_problem_create(env, N, M, s.nDef, s.nDef > 0 ? 1 : 0,
                                       int64_t(s.jac.size()), int64_t(s.hess.size()), &pr),
                  0);
        pr->n = N;
        pr->n_lower = s.nL;
        pr->n_two = s.nLU;
        pr->n_free = s.nF;
        pr->n_bounded = s.nL + s.nLU;
        pr->m_eq = s.mE;
        pr->m_ineq = s.mI;
        pr->n_pairs = s.nL + 2 * s.nLU + s.mI;
        ASSERT_EQ(pr->lb.reserve(env, N), 0);
        ASSERT_EQ(pr->ub.reserve(env, N), 0);
        ASSERT_EQ(pr->rhs.reserve(env, M), 0);
        for (int32_t j = 0; j < N; j++) {
            pr->lb[j] = s.lb[size_t(j)];
            pr->ub[j] = s.ub[size_t(j)];
        }
        for (int32_t i = 0; i < M; i++) pr->rhs[i] = s.rhs[size_t(i)];
        nlbar_layout_init(pr, &l);
        ASSERT_EQ(nlbar_eval_create(env, N, M, int64_t(s.jac.size()), int64_t(s.hess.size()), &ev),
                  0);
        for (size_t k = 0; k < s.jac.size(); k++) {
            ev->jac_row[int64_t(k)] = s.jac[k].row;
            ev->jac_col[int64_t(k)] = s.jac[k].col;
            ev->jac_val[int64_t(k)] = s.jac[k].val;
        }
        for (size_t k = 0; k < s.hess.size(); k++) {
            ev->hess_row[int64_t(k)] = s.hess[k].row;
            ev->hess_col[int64_t(k)] = s.hess[k].col;
            ev->hess_val[int64_t(k)] = s.hess[k].val;
        }
        ASSERT_EQ(nlbar_iterate_create(env, N, M, &it), 0);
    }

    Spec spec_;
    factor_test::HookedEnv he_{1};
};

}  // namespace nlbar_test
