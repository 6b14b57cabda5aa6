// The two push phases of crossover.  Both work in the scaled space on the
// model's simplex workspace and the basis factor of its build: each
// routine here is a template over the value type (double, or long double
// for the extended build), the caller choosing the build of the workspace
// once (simplex_in_build).  Basic values, work vectors, reduced costs and
// the sums formed from them are in that build's arithmetic; bounds,
// tolerances, the caller's interior point and work counts stay double.
//
// Primal push: every superbasic variable (status -3, strictly between its
// bounds or free) is moved along its column until it reaches a bound of
// its own (it becomes nonbasic there) or a basic variable reaches a bound
// first (it enters the basis and the blocking variable leaves).  The column
// solves of a batch of pushes may run on worker threads; all pivots and
// factor changes stay on the calling thread.
//
// Dual push: every basic variable whose interior reduced cost is not zero
// (and the basic slack of every equality row) is pushed out of the basis by
// a dual ratio test on its row of the basis inverse.
//
// Variables 0..n-1 are the columns, n + i the slack of row i.  Reduced
// costs of slacks are minus the row duals (rows read A x + s = b).
//
// Both pushes return 10005 without a factored workspace and do nothing
// (result 0) when the workspace status is not 1 (loaded).  An exit that
// leaves pivots outside the factor asks for a refactorization
// (refactor_request) so that the next use of the factor rebuilds it.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"
#include "simplex/basis_factor.h"

struct Env;
struct SimplexWork;
struct Timer;
struct WorkCounter;

// Indices of the two push phases' timers in the crossover's phase timers.
constexpr int CROSSOVER_TIMER_PRIMAL_PUSH = 3;
constexpr int CROSSOVER_TIMER_DUAL_PUSH = 4;

// Statistics of a reduced-cost array over the statuses of a workspace.
struct ReducedCostStats {
    double basic_max;   // largest |S| of a basic variable
    double basic_sum;   // summed |S| of basic variables
    double free_max;    // largest |S| of a status -3 variable
    double free_sum;    // summed |S| of status -3 variables
    double infeas_max;  // largest dual infeasibility max(0, -S) at a bound
    double infeas_sum;  // summed dual infeasibilities (each at least Q)
};

// Primal push.  primal holds x of the n columns followed by the m slacks
// (slack points at its row part).  With first set the phase factorizes
// the starting basis first and writes the basic values back into primal
// at the end.  w is the caller's primal tolerance.  Out: *kappa the last
// condition estimate, *failed 1 when the phase gave up, *left the count of
// superbasic variables it left (negative when they stay superbasic).
// timers: the crossover's phase timers (may be null).  Returns 0, 10001, or
// an error of the factorization or a limit check; a limit is left in the
// workspace status.
template <typename Real>
int crossover_primal_push(SimplexWork *sw, int model_status, int final_pass, double *primal,
                          double *slack, int first, double w, double *kappa, int *failed, int *left,
                          Timer *timers, WorkCounter *wc);

// Dual push.  rc_cols (n) and duals (m) are the interior reduced costs and
// duals in the scaled space; primal/slack as for the primal push; t is the
// candidate threshold.  Out values and result as for the primal push.
template <typename Real>
int crossover_dual_push(SimplexWork *sw, int model_status, int final_pass, const double *rc_cols,
                        const double *duals, double *primal, double *slack, int first, double t,
                        double *kappa, int *failed, Timer *timers, WorkCounter *wc);

// Duals of the current basis that keep the interior reduced costs of the
// listed basic variables list[from..to) (all others basic get 0), and from
// them the working reduced costs S (the build's dj, n + m entries,
// negated at status -2).  rc_cols/duals may be null when the range is empty.  The
// duals are left in sw->pi when it is allocated.  0, 10001, or 10005
// without a factored workspace.
template <typename Real>
int crossover_compute_duals(SimplexWork *sw, const int32_t *list, int32_t from, int32_t to,
                            const double *rc_cols, const double *duals, WorkCounter *wc);

// Statistics of S over the workspace's statuses (tolerance sw->run.opt_tol).
template <typename Real>
void reduced_cost_stats(const SimplexWork *sw, const Real *S, ReducedCostStats *out);

// State and steps shared by the two push phases.
struct PushBase {
    SimplexWork *sw;
    Env *env;
    WorkCounter *wc;
    int32_t n, m;
    double tau, inf;
    double *primal;  // n column values
    double *slack;   // m slack values
    int32_t final_pass;
    int32_t model_status;
    int32_t trouble0;
    int32_t failed;
};

// A sparse vector of m entries that the push owns.  The factor's solves
// hand the arrays of their input and output vectors over to each other
// (the push's vectors and the workspace's work vectors alike), so the
// record owns the arrays v points to when it ends, not those it was given:
// it frees them then.  Not copyable.
template <typename Real>
struct PushVectorT;

// Frees the arrays pv points to; pv is empty.
template <typename Real>
void push_vector_release(PushVectorT<Real> *pv);

template <typename Real>
struct PushVectorT {
    SparseVectorT<Real> v{};
    Env *env = nullptr;  // the owner of the arrays' environment

    PushVectorT() = default;
    PushVectorT(const PushVectorT &) = delete;
    PushVectorT &operator=(const PushVectorT &) = delete;
    ~PushVectorT() { push_vector_release(this); }
};

// Zeroed arrays of m entries for the empty vector pv; 0 or 10001.
template <typename Real>
int push_vector_alloc(Env *env, int32_t m, PushVectorT<Real> *pv);

// A dense vector with the list of its touched entries, zero and unmarked
// at rest: the primal push scatters its solved columns into one, the dual
// push builds its pivot rows in one.
template <typename Real>
struct PushAccumulatorT {
    EnvArray<Real> val;
    EnvArray<int32_t> nz;    // the touched entries
    EnvArray<uint8_t> mark;  // 1 at a touched entry
    int32_t count;
};

// Zeroed arrays of size entries for the empty accumulator acc; 0 or 10001.
template <typename Real>
int push_accumulator_alloc(Env *env, int64_t size, PushAccumulatorT<Real> *acc);

// Adds v at entry i.
template <typename Real>
inline void push_accumulator_add(PushAccumulatorT<Real> *acc, int32_t i, Real v) {
    if (!acc->mark[i]) {
        acc->mark[i] = 1;
        acc->nz[acc->count++] = i;
    }
    acc->val[i] += v;
}

// Clears the touched entries; none is left.
template <typename Real>
void push_accumulator_clear(PushAccumulatorT<Real> *acc);

// Fills the shared state from the workspace and starts the phase's timer
// (timers[timer_index] when timers is set); returns that timer or null.
Timer *push_begin(PushBase *b, SimplexWork *sw, int model_status, int final_pass, double *primal,
                  double *slack, Timer *timers, int timer_index, WorkCounter *wc);

// Clears the pivot marks and the row-wise copy and stops the timer.
void push_end(PushBase *b, Timer *timer);

// The user callback and the limits.  A limit, or a callback's result of 2
// to 19, is left in the workspace status, which ends the push; 0 or the
// callback's other result as the error.
int push_check_limits(PushBase *b);

// Fresh factorization of the current header: 0 or an error code.  A limit
// that ended the factorization is left in the workspace status, which ends
// the push; *failed is set when the phase fails (a numerical failure, a
// request of the run, repeated numeric trouble).  With first set,
// numeric trouble met by the first factorization (request REFACTOR_FIRST)
// fails the phase.
int push_refactor_basis(PushBase *b, int request, bool first, bool *failed);

// The pivot in which j enters at basis position r, made through the
// factor upkeep of the run (an update, or the refactorization that the
// workspace's request or the factor's state asks for); the request is
// cleared.  Result and *failed as for push_refactor_basis.
int push_install_pivot(PushBase *b, int32_t r, int32_t j, bool *failed);

// Condition estimate of the basis; 0 when it cannot be made.
double push_condition(PushBase *b);

// The give-up tests on the condition estimate kappa and the infeasibility
// sum of the phase.
bool push_condition_gives_up(const PushBase *b, double kappa, double infeas_sum);
