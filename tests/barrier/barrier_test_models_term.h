// A barrier work record filled by hand for the tests of the iteration
// bookkeeping (history, termination verdict, correctors and restarts): a
// zeroed record from the environment with its history arrays, the
// iterate's arrays for n columns and m rows when asked for, the values the
// set-up gives (minima 1e100, no best iterate, tau 1), and writers of
// history entries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "barrier/barrier_work.h"
#include "barrier_work_builder.h"
#include "model/model.h"
#include "runtime/env_array.h"
#include "runtime/work.h"

namespace term_test {

// A work counter at work 0 with the given rate and no clock stamp (no time
// limit can be reached on it).
inline WorkCounter rated_counter(double rate) {
    WorkCounter counter{};
    counter.rate = counter.kind_factor = rate;
    counter.scale = 1.0;
    counter.start_time = -1.0;
    return counter;
}

class HandWork {
  public:
    // A record with history arrays of cap entries (cap > 0).
    HandWork(Model *model, int32_t cap) : env_(model->env) {
        w_ = barrier_test::zeroed_work(model);
        EXPECT_NE(w_, nullptr);
        if (w_ == nullptr) return;
        w_->hist.cap = cap;
        for (double **a : {&w_->hist.pobj, &w_->hist.pres, &w_->hist.pres_raw, &w_->hist.dobj,
                           &w_->hist.dres, &w_->hist.dres_raw, &w_->hist.mu, &w_->hist.complementarity})
            EXPECT_EQ(env_array_resize_zeroed(env_, *a, 0, cap), 0);
        w_->iter = -1;
        w_->best.iter = w_->best.iter2 = -1;
        w_->best.min_pres = w_->best.min_dres = w_->best.min_mu_tau = 1e100;
        w_->best.min_pres_raw = w_->best.min_dres_raw = w_->best.min_mu = 1e100;
        w_->res.pres_all = w_->res.pres_all_raw = w_->res.pres = w_->res.dres = w_->res.dres_raw = 1e100;
        w_->res.pinf_max = w_->res.dinf_max = w_->res.mu = w_->res.mu_tau = 1e100;
        w_->best.dobj = -1e100;
        w_->objective.cutoff = 1e100;
        w_->tau = 1.0;
        w_->step.hist[0] = w_->step.hist[1] = w_->step.hist[2] = 1e100;
    }
    ~HandWork() { barrier_work_free(env_, w_); }
    HandWork(const HandWork &) = delete;
    HandWork &operator=(const HandWork &) = delete;

    BarrierWork *operator->() { return w_; }
    BarrierWork *get() { return w_; }

    // The iterate's arrays (zeroed) for n columns, of which the first
    // cone_vars belong to cones, and m rows; lb zero.
    void iterate(int32_t n, int32_t m, int32_t cone_vars) {
        w_->cols = n;
        w_->rows = w_->rows_normal = m;
        w_->cone_vars = cone_vars;
        for (double **a : {&w_->x, &w_->z, &w_->best.xs, &w_->best.z})
            ASSERT_EQ(env_array_resize_zeroed(env_, *a, 0, n + m), 0);
        for (double **a : {&w_->y, &w_->best.y})
            ASSERT_EQ(env_array_resize_zeroed(env_, *a, 0, m), 0);
        for (double **a : {&w_->ubdual, &w_->best.w, &w_->lp.lb})
            ASSERT_EQ(env_array_resize_zeroed(env_, *a, 0, n), 0);
    }

    // History entry j: scaled residuals, raw residuals, mu_tau and mu.
    void entry(int32_t j, double pres, double dres, double mu_tau, double mu) {
        w_->hist.pres[j] = w_->hist.pres_raw[j] = pres;
        w_->hist.dres[j] = w_->hist.dres_raw[j] = dres;
        w_->hist.mu[j] = mu_tau;
        w_->hist.complementarity[j] = mu;
    }

    // Entries 0 .. k all alike, and the current values the same: an
    // iteration that makes no progress at all.
    void flat_history(int32_t k, double pres, double dres, double mu) {
        for (int32_t j = 0; j <= k; j++) entry(j, pres, dres, mu, mu);
        current(k, pres, dres, mu);
    }

    // The current iteration k with these residuals (scaled and raw) and mu
    // (mu_tau as well: tau 1).
    void current(int32_t k, double pres, double dres, double mu) {
        w_->iter = k;
        w_->res.pres = w_->res.pres_raw = pres;
        w_->res.dres = w_->res.dres_raw = dres;
        w_->res.mu = w_->res.mu_tau = mu;
    }

  private:
    Env *env_;
    BarrierWork *w_ = nullptr;
};

}  // namespace term_test
