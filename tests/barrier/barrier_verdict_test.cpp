// The barrier's termination verdict on hand-set work records: each status
// it can give (optimal by each rule, infeasible, unbounded, sub-optimal by
// blow-up and by each stall rule, iteration limit, the limits of
// check_limits, cutoff, the work deadline), the rules that must not apply,
// the relative residual of both kinds, and the work projection that stops
// the run before it passes the deterministic deadline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "barrier/barrier_verdict.h"
#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "barrier_test_models_term.h"
#include "factor_test_env.h"
#include "kestrum_c.h"
#include "runtime/env.h"
#include "runtime/limits.h"
#include "runtime/work.h"

namespace {

using factor_test::HookedEnv;
using term_test::HandWork;
using term_test::rated_counter;

// Checks the barrier's stopping decisions one rule at a time on records filled by hand, with no
// solver run behind them. A verdict test starts from a baseline iterate that triggers no rule,
// lets one case change a few fields, files the iteration in the history and compares the returned
// status; KSM_LOADED there means that the iterations go on. State passes through the work record,
// the environment and the work counter, so the baseline has to come before the change and the
// change before the history entry. Later tests apply the same scheme to the relative residual and
// to the projected work, and the last one feeds the projection into the verdict. The capacity must
// exceed the largest iteration used, 210, because history entries are written by index without a
// bounds check.
constexpr int32_t HISTORY = 300;

// An iteration k that is progressing but far from optimal: residuals and
// complementarity halve every iteration (entries 0 .. k - 1), the primal
// and dual objectives 1 and 0.5, ten pairs, tau 1, kappa 0, the best
// iterate and the last good step at k, no restart.
void progressing_iterate(HandWork &w, int32_t k) {
    // These tolerances fix the scale for the helpers below: a residual of 1e-9 passes them, one of
    // 1e-2 does not.
    w->tol.conv = 1e-8;
    w->tol.pfeas = w->tol.dfeas = 1e-7;
    w->tol.pfeas10 = w->tol.dfeas10 = 1e-7;
    // The relative residual divides by one plus the norm, so zero norms leave the history values
    // as they are.
    w->norms.b_norm2 = w->norms.c_norm2 = 0.0;
    // Entry k is left out on purpose. The caller writes it once the case has changed the current
    // values, otherwise the history would disagree with them.
    for (int32_t j = 0; j < k; j++) {
        const double f = std::pow(0.5, j);
        // Halving gives every case known old values: at j = 7 the residuals are 1e-2 / 128 =
        // 7.8e-5 and mu is 0.0078.
        w.entry(j, 1e-2 * f, 1e-2 * f, f, f);
    }
    const double f = std::pow(0.5, k);
    // Also sets w->iter to k, which flatten and the test body read later. For k = 8 the residuals
    // become 3.9e-5 and mu 0.0039.
    w.current(k, 1e-2 * f, 1e-2 * f, f);
    w->res.ures_raw = w->res.lres_raw = 0.0;
    w->res.pinf_max = w->res.dinf_max = 1e-2;
    // A gap of 0.5 keeps the gap rules from accepting the baseline. The two _int objectives are
    // separate fields, which the certificate cases set on their own.
    w->objective.pobj = w->objective.pobj_int = 1.0;
    w->objective.dobj = w->objective.dobj_int = 0.5;
    w->lp.comp_pairs = 10;
    w->norms.x_norm2 = w->norms.y_norm2 = w->norms.z_norm2 = 1.0;
    w->tau = 1.0;
    w->kappa = 0.0;
    // With the best iterate and the last good step at the current iteration, the rules that count
    // iterations since either one stay silent until a case moves them back.
    w->best.iter = w->best.iter2 = k;
    w->run.good_step_iter = k;
    w->run.restart_iter = 0;
    // The step lengths must not be zero here, since two zero steps in a row are a stall rule of
    // their own.
    w->step.hist[0] = w->step.hist[1] = w->step.hist[2] = 0.5;
    // Without a crossover to follow, the stall rules wait longer. Cases that need the shorter
    // waits set this to 1.
    w->settings.crossover_follows = 0;
    w->run.work_projection = 0.0;
}

// Entries 0 .. k - 1 equal to the current values: no progress at all.
void flatten(BarrierWork *w) {
    // Needs the current residuals and w->iter to be final. A case that changes mu afterwards has
    // to call this again, or the old entries show a fall that was not meant.
    for (int32_t j = 0; j < w->iter; j++) {
        // The raw history takes the scaled value too, which fits callers whose raw and scaled
        // residuals are equal.
        w->hist.pres[j] = w->hist.pres_raw[j] = w->res.pres;
        w->hist.dres[j] = w->hist.dres_raw[j] = w->res.dres;
        w->hist.mu[j] = w->res.mu_tau;
        w->hist.complementarity[j] = w->res.mu;
    }
}

// Residuals and complementarity 1e-2 now and in every entry before:
// stuck far from the optimum.
void stuck(BarrierWork *w) {
    // The raw and scaled residuals are set alike, as flatten copies the scaled ones into both
    // histories.
    w->res.pres = w->res.dres = w->res.pres_raw = w->res.dres_raw = 1e-2;
    w->res.mu = w->res.mu_tau = 1e-2;
    // Has to come last, because it copies the values set above into the entries 0 to iter - 1.
    flatten(w);
}

// Primal and dual feasible, no gap, complementarity 1e-10: accepted by the
// first optimality rule.
void near_optimal(BarrierWork *w) {
    // The older entries keep the baseline's values, so the primal residual counts as fallen: entry
    // 7 holds 7.8e-5 against 1e-9 now.
    w->res.pres = w->res.dres = w->res.pres_raw = w->res.dres_raw = 1e-9;
    w->res.pinf_max = w->res.dinf_max = 1e-9;
    // All four objectives agree, so a case can open a gap in one pair and leave the other closed.
    w->objective.pobj = w->objective.dobj = w->objective.pobj_int = w->objective.dobj_int = 1.0;
    // A case that wants the complementarity rules to fail raises these two after the call.
    w->res.mu = w->res.mu_tau = 1e-10;
}

// The homogeneous form with tau vanishing against kappa: raw residuals
// tiny, scaled ones large, mu below the tolerance.
void vanishing_tau(BarrierWork *w) {
    // tau must be set before mu_tau is derived from it below.
    w->tau = 1e-9;
    w->kappa = 1.0;
    w->res.mu = 1e-9;
    // Gives 1e-9 / 1e-18 = 1e9: large, yet far below the 1e100 range where the blow-up rule would
    // end the run first.
    w->res.mu_tau = w->res.mu / (w->tau * w->tau);
    // The certificate cases measure these against the objective of the ray or Farkas vector: 1e-9
    // against 1.0 is small, 1e-9 against 5e-4 is 2e-6 and no longer is.
    w->res.pres_raw = w->res.dres_raw = 1e-9;
    // Scaled residuals of 1.0 keep the optimality rules out, so the verdict has to come from the
    // certificates.
    w->res.pres = w->res.dres = 1.0;
    w->res.pinf_max = w->res.dinf_max = 1.0;
}

// Feasible with a relative gap of 5e-8, between the tolerance and ten
// times it, and a complementarity that misses the other rules.
void small_gap(BarrierWork *w) {
    // Called first, since the lines below overwrite two of the values it sets.
    near_optimal(w);
    // The relative gap is 1e-7 / (1 + 1) = 5e-8, against a convergence tolerance of 1e-8.
    w->objective.dobj = 1.0 - 1e-7;
    // A mu of 1.0 is above every baseline entry from 1 on, so it reads as complementarity that has
    // stopped falling.
    w->res.mu = w->res.mu_tau = 1.0;
}

// One row of the verdict table: a baseline iteration, a change to it and the status that must
// follow.
struct VerdictCase {
    // Becomes the test's name suffix, so it has to be unique in the table and made of letters,
    // digits or underscores, as GoogleTest requires.
    const char *name;
    // Sets how much history exists. With k = 8, index 7 in a case is the previous iteration; with
    // k = 12, index 2 lies ten back and index 7 five back.
    int32_t k;
    // A plain function pointer, so the lambdas in the table cannot capture. It runs after the
    // baseline is complete and may touch the record, the model with its environment, or the
    // counter.
    void (*set)(BarrierWork *w, Model *model, WorkCounter *counter);
    int expected;
};

// Needs no members: each test body builds its own environment and record, so a flag or parameter
// set on the environment by one case is not carried in h to the next.
class Verdict : public ::testing::TestWithParam<VerdictCase> {};

// Builds the baseline, applies the case, files the iteration in the history and asks for the
// verdict, in that order.
TEST_P(Verdict, OnHandSetIterates) {
    const VerdictCase &c = GetParam();
    HookedEnv h;
    // Declared after h because its destructor frees the record through the environment, and locals
    // are destroyed in reverse order.
    HandWork w(h.model(), HISTORY);
    progressing_iterate(w, c.k);
    // Work starts at 0 and there is no clock stamp, so a work or deadline status can arise only
    // where the case sets it up.
    WorkCounter counter = rated_counter(1.0);
    // Called without a null check, which is why the unchanged baseline passes none.
    c.set(w.get(), h.model(), &counter);
    // The main loop records the iteration before it asks for the verdict.
    const int32_t k = w->iter;
    // Files the changed values rather than the baseline's, so the current entry and the current
    // residuals agree.
    w.entry(k, w->res.pres, w->res.dres, w->res.mu_tau, w->res.mu);
    // entry() stored the scaled residual in the raw history as well. After vanishing_tau the two
    // differ, 1.0 against 1e-9, so the raw values are put back here.
    w->hist.pres_raw[k] = w->res.pres_raw;
    w->hist.dres_raw[k] = w->res.dres_raw;
    EXPECT_EQ(barrier_termination_verdict(h.model(), w.get(), &counter), c.expected);
}

// Leaves the baseline untouched, for the case that shows it reaches no rule at all.
void none(BarrierWork *, Model *, WorkCounter *) {}

// Related cases often come in pairs that differ in one value and fall on opposite sides of a
// threshold. When a rule changes, both members of the pair need a look.
INSTANTIATE_TEST_SUITE_P(
    Statuses, Verdict,
    ::testing::Values(
        VerdictCase{"Progressing", 8, none, KSM_LOADED},
        VerdictCase{"StatusSetByACallee", 8,
                    [](BarrierWork *w, Model *m, WorkCounter *) {
                        // On its own this would give KSM_OPTIMAL, so the case shows that a status
                        // already on the model is returned ahead of the optimality rules.
                        near_optimal(w);
                        m->status = KSM_TIME_LIMIT;
                    },
                    KSM_TIME_LIMIT},

        // Blown up or not a number.
        VerdictCase{"MuTauNotANumber", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) { w->res.mu_tau = NAN; },
                    KSM_SUBOPTIMAL},
        VerdictCase{"XNormNotANumber", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) { w->norms.x_norm2 = NAN; },
                    KSM_SUBOPTIMAL},
        VerdictCase{"YNormHuge", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) { w->norms.y_norm2 = 1e101; },
                    KSM_SUBOPTIMAL},
        VerdictCase{"MuTauHuge", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) { w->res.mu_tau = 1e101; },
                    KSM_SUBOPTIMAL},
        VerdictCase{"MuHugeAndNotFalling", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        // Only mu is huge, mu_tau stays at the baseline's 0.0039. The previous
                        // value equals it, so nothing is falling.
                        w->res.mu = 1e21;
                        w->hist.complementarity[7] = 1e21;
                    },
                    KSM_SUBOPTIMAL},
        VerdictCase{"MuHugeButFalling", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        w->res.mu = 1e21;
                        // The previous mu was ten times larger, so the same 1e21 is now a fall and
                        // the run goes on.
                        w->hist.complementarity[7] = 1e22;
                    },
                    KSM_LOADED},

        // The loosened cutoff, before any optimality rule.
        VerdictCase{"Cutoff", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        // The best dual objective is what meets the cutoff. The current one stays
                        // at 0.5, below it, and would not trigger the rule.
                        w->best.dobj = 2.0;
                        w->objective.cutoff = 1.0;
                    },
                    KSM_CUTOFF},
        VerdictCase{"CutoffBeforeOptimality", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        // The iterate qualifies as optimal as well, so the result depends on the
                        // cutoff being tested first.
                        near_optimal(w);
                        w->best.dobj = 2.0;
                        w->objective.cutoff = 1.0;
                    },
                    KSM_CUTOFF},

        // Optimality, rule by rule.
        VerdictCase{"OptimalGapFeasibleComplementary", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) { near_optimal(w); }, KSM_OPTIMAL},
        VerdictCase{"NotOptimalWhileKappaDominates", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        near_optimal(w);
                        // kappa now equals tau, which is enough to refuse an iterate whose
                        // residuals and gap are otherwise accepted.
                        w->kappa = 1.0;
                        // Takes away the complementarity rule, which needs pairs, so that it
                        // cannot accept the point in place of the gap rule.
                        w->lp.comp_pairs = 0;
                    },
                    KSM_LOADED},
        VerdictCase{"OptimalSmallGapByComplementarity", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        near_optimal(w);
                        // The relative gap is 0.01 / 2 = 0.005, far above 1e-8, yet the tiny
                        // complementarity lets the point pass.
                        w->objective.dobj = 0.99;
                    },
                    KSM_OPTIMAL},
        // A gap the complementarity does not explain is accepted only
        // when the last step did not raise the primal residual.
        VerdictCase{"SmallGapNotAfterThePrimalResidualRose", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        near_optimal(w);
                        w->objective.dobj = 0.99;
                        // The residual has doubled since the previous iteration, from 5e-10 to
                        // 1e-9. Both values are tiny, but the direction of the change decides.
                        w->hist.pres[7] = 0.5 * w->res.pres;
                    },
                    KSM_LOADED},
        VerdictCase{"SmallGapWithoutPairs", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        near_optimal(w);
                        w->objective.dobj = 0.99;
                        // Same point as the accepted case above, but with no pairs there is no
                        // complementarity to vouch for the gap.
                        w->lp.comp_pairs = 0;
                    },
                    KSM_LOADED},
        VerdictCase{"OptimalOnceTheStepsSlowDown", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        near_optimal(w);
                        w->res.mu = w->res.mu_tau = 1e-3;  // misses the first two rules
                        // Opens a wide gap between the two _int objectives while pobj and dobj
                        // still agree.
                        w->objective.pobj_int = 1e9;
                        // The ratio is 1e-3 / 1.5e-3 = 0.67, so progress has slowed and the point
                        // is taken. The baseline's 0.0078 in this slot would have meant a fast
                        // fall.
                        w->hist.mu[7] = 1.5e-3;  // the last step did not halve mu_tau
                    },
                    KSM_OPTIMAL},
        VerdictCase{"NotWhileTheStepsHalveMu", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        near_optimal(w);
                        w->res.mu = w->res.mu_tau = 1e-3;
                        w->objective.pobj_int = 1e9;
                        // Here the ratio is 1/3, less than one half. The steps still pay off, so
                        // the run continues from the same point.
                        w->hist.mu[7] = 3e-3;
                    },
                    KSM_LOADED},
        VerdictCase{"OptimalComplementarityExhausted", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        near_optimal(w);
                        w->objective.dobj = 0.0;  // a gap no gap rule accepts
                        // With complementarity used up, further iterations have nothing left to
                        // reduce, and a relative gap of 1 / 2 no longer stands in the way.
                        w->res.mu = w->res.mu_tau = 1e-17;
                    },
                    KSM_OPTIMAL},
        VerdictCase{"OptimalWithComplementarityStalled", 11,
                    [](BarrierWork *w, Model *, WorkCounter *) { small_gap(w); }, KSM_OPTIMAL},
        VerdictCase{"StalledComplementarityNeedsElevenIterations", 10,
                    [](BarrierWork *w, Model *, WorkCounter *) { small_gap(w); }, KSM_LOADED},
        VerdictCase{"NotWhileComplementarityFalls", 11,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        small_gap(w);
                        // Entry 8 is three iterations back from 11 and holds 0.5^8 = 0.0039, so mu
                        // becomes 0.0016. Measured over those three iterations it is still
                        // falling, which holds the rule back.
                        w->res.mu = w->res.mu_tau = 0.4 * w->hist.complementarity[8];
                    },
                    KSM_LOADED},

        // A crossover-start sub-solve: a primal point within FeasibilityTol
        // suffices; the gap rules are not used.
        VerdictCase{"SubsolvePrimalPointSuffices", 8,
                    [](BarrierWork *w, Model *m, WorkCounter *) {
                        near_optimal(w);
                        // The gap is wide open and the dual residuals below are 1.0, so the primal
                        // residual alone must carry the verdict.
                        w->objective.dobj = 0.0;
                        w->res.dres = w->res.dinf_max = 1.0;
                        // Within the FeasibilityTol of 1e-6. The next case uses 2e-6 and fails.
                        w->res.pinf_max = 1e-7;
                        m->env->context.xbasis_subsolve = 1;
                    },
                    KSM_OPTIMAL},
        VerdictCase{"SubsolveSkipsTheGapRules", 8,
                    [](BarrierWork *w, Model *m, WorkCounter *) {
                        near_optimal(w);
                        // The gap is still 0 and complementarity 1e-10, but in a sub-solve they do
                        // not help a point that misses the primal tolerance.
                        w->res.pinf_max = 2e-6;
                        m->env->context.xbasis_subsolve = 1;
                    },
                    KSM_LOADED},

        // Every optimality rule reads the residuals of the scaled data; the
        // point must also be within FeasibilityTol (1e-6) in the model's
        // own units, or the iterations go on.
        VerdictCase{"OptimalAtTheFeasibilityTolInTheModelsUnits", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        near_optimal(w);
                        // Exactly at the tolerance still counts as feasible; the next case goes
                        // just beyond it.
                        w->res.pinf_model = 1e-6;
                    },
                    KSM_OPTIMAL},
        VerdictCase{"NotOptimalOutsideTheFeasibilityTolInTheModelsUnits", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        near_optimal(w);
                        // The scaled residuals remain at 1e-9, so this field alone turns the
                        // verdict.
                        w->res.pinf_model = 2e-6;
                    },
                    KSM_LOADED},
        VerdictCase{"SmallGapNotOutsideTheModelsUnits", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        near_optimal(w);
                        w->objective.dobj = 0.99;
                        // The rest of the record matches OptimalSmallGapByComplementarity, which
                        // is accepted without this value.
                        w->res.pinf_model = 2e-6;
                    },
                    KSM_LOADED},
        VerdictCase{"SlowStepsNotOutsideTheModelsUnits", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        near_optimal(w);
                        w->res.mu = w->res.mu_tau = 1e-3;
                        w->objective.pobj_int = 1e9;
                        w->hist.mu[7] = 1.5e-3;
                        // The same check guards the rule for slowing steps: all lines before this
                        // one repeat the case that ends optimal.
                        w->res.pinf_model = 2e-6;
                    },
                    KSM_LOADED},
        VerdictCase{"ExhaustedComplementarityNotOutsideTheModelsUnits", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        near_optimal(w);
                        w->objective.dobj = 0.0;
                        w->res.mu = w->res.mu_tau = 1e-17;
                        // Exhausted complementarity does not excuse the violation either.
                        w->res.pinf_model = 2e-6;
                    },
                    KSM_LOADED},
        VerdictCase{"StalledComplementarityNotOutsideTheModelsUnits", 11,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        small_gap(w);
                        // Runs at k = 11, where small_gap alone is accepted; at k = 10 the case
                        // would prove nothing about the units.
                        w->res.pinf_model = 2e-6;
                    },
                    KSM_LOADED},
        VerdictCase{"SubsolvePointNotOutsideTheModelsUnits", 8,
                    [](BarrierWork *w, Model *m, WorkCounter *) {
                        near_optimal(w);
                        w->objective.dobj = 0.0;
                        w->res.dres = w->res.dinf_max = 1.0;
                        w->res.pinf_max = 1e-7;
                        // The scaled primal residual of 1e-7 satisfies the sub-solve rule, so the
                        // refusal comes from the model's units.
                        w->res.pinf_model = 2e-6;
                        m->env->context.xbasis_subsolve = 1;
                    },
                    KSM_LOADED},

        // Certificates of the homogeneous form.
        VerdictCase{"InfeasibleDualRayDominates", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        vanishing_tau(w);
                        // The Farkas side is the larger one, 1.0 against 0.5, and its residual of
                        // 1e-9 is small against it.
                        w->objective.dobj_int = 1.0;
                        w->objective.pobj_int = -0.5;
                    },
                    KSM_INFEASIBLE},
        // A primal ray proves unboundedness only beside a feasible
        // iterate of the run, and then only when it is exact (residual
        // 1e-13 of its objective); without one a Farkas certificate found
        // with it proves infeasibility, and a ray alone leaves the model
        // infeasible or unbounded.
        VerdictCase{"UnboundedPrimalRayDominates", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        vanishing_tau(w);
                        // Set after vanishing_tau, which stores 1e-9. Against an objective of size
                        // 1 the ratio is 1e-13, inside the 1e-12 asked of a ray beside a feasible
                        // iterate.
                        w->res.pres_raw = 1e-13;
                        w->objective.dobj_int = 0.5;
                        w->objective.pobj_int = -1.0;
                        // The flag that separates unbounded from infeasible or unbounded: it
                        // records that the run has had a primal feasible iterate.
                        w->run.primal_feasible_seen = 1;
                    },
                    KSM_UNBOUNDED},
        VerdictCase{"InfeasibleBesideARayWithoutFeasibleIterate", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        vanishing_tau(w);
                        // The ray is larger than this value, but with no feasible iterate the
                        // Farkas vector decides. Its residual ratio is 1e-9 / 0.5 = 2e-9.
                        w->objective.dobj_int = 0.5;
                        w->objective.pobj_int = -1.0;
                    },
                    KSM_INFEASIBLE},
        VerdictCase{"InfeasibleDualRayOnly", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        vanishing_tau(w);
                        w->objective.dobj_int = 1.0;
                        // A zero primal objective is no ray, so the Farkas vector stands alone.
                        w->objective.pobj_int = 0.0;
                    },
                    KSM_INFEASIBLE},
        VerdictCase{"UnboundedPrimalRayOnly", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        vanishing_tau(w);
                        w->res.pres_raw = 1e-13;
                        // A zero dual objective is no Farkas certificate, so the result must come
                        // from the ray.
                        w->objective.dobj_int = 0.0;
                        w->objective.pobj_int = -1.0;
                        w->run.primal_feasible_seen = 1;
                    },
                    KSM_UNBOUNDED},
        VerdictCase{"RayWithoutFeasibleIterateIsInfeasibleOrUnbounded", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        vanishing_tau(w);
                        w->objective.dobj_int = 0.0;
                        // The ratio of 1e-9 is good enough here, where the looser FeasibilityTol
                        // applies because no feasible iterate was seen.
                        w->objective.pobj_int = -1.0;
                    },
                    KSM_INF_OR_UNBD},
        // A certificate whose residual is not small against its own
        // objective (FeasibilityTol of it for a ray, OptimalityTol for a
        // Farkas vector, 1e-12 for a ray beside a feasible iterate)
        // leaves room for an optimum with large duals or values: the run
        // ends sub-optimal, for crossover to decide, unless the other
        // certificate of the iterate is exact.
        VerdictCase{"InexactRayBesideAFeasibleIterateIsInconclusive", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        vanishing_tau(w);
                        // 1e-11 against an objective of 1 misses the 1e-12 limit, and with the
                        // dual objective at 0 there is no second certificate to fall back on.
                        w->res.pres_raw = 1e-11;
                        w->objective.dobj_int = 0.0;
                        w->objective.pobj_int = -1.0;
                        w->run.primal_feasible_seen = 1;
                    },
                    KSM_SUBOPTIMAL},
        VerdictCase{"InexactDominatingRayGivesWayToTheFarkasVector", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        vanishing_tau(w);
                        w->res.pres_raw = 1e-11;
                        // The ray fails as in the case before, but the Farkas vector has a ratio
                        // of 2e-9 and takes over, although its objective is the smaller of the
                        // two.
                        w->objective.dobj_int = 0.5;
                        w->objective.pobj_int = -1.0;
                        w->run.primal_feasible_seen = 1;
                    },
                    KSM_INFEASIBLE},
        VerdictCase{"InexactRayAndFarkasVectorAreInconclusive", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        vanishing_tau(w);
                        w->res.pres_raw = 1e-11;
                        // Shrinking the dual objective raises the Farkas ratio to 1e-9 / 5e-4 =
                        // 2e-6, so neither certificate holds.
                        w->objective.dobj_int = 5e-4;
                        w->objective.pobj_int = -1.0;
                        w->run.primal_feasible_seen = 1;
                    },
                    KSM_SUBOPTIMAL},
        VerdictCase{"InexactRayWithoutFeasibleIterateIsInconclusive", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        vanishing_tau(w);
                        w->objective.dobj_int = 0.0;
                        // The ratio of 2e-6 misses even the looser FeasibilityTol of 1e-6.
                        w->objective.pobj_int = -5e-4;
                    },
                    KSM_SUBOPTIMAL},
        VerdictCase{"InexactFarkasVectorIsInconclusive", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        vanishing_tau(w);
                        // The mirror image for the dual side: the residual is unchanged, but
                        // against so small an objective it is 2e-6.
                        w->objective.dobj_int = 5e-4;
                        w->objective.pobj_int = 0.0;
                    },
                    KSM_SUBOPTIMAL},
        VerdictCase{"InexactFarkasVectorBesideAnExactRayIsInfeasibleOrUnbounded", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        vanishing_tau(w);
                        // Makes the ray exact while the Farkas vector still fails at 2e-6. With no
                        // feasible iterate, the ray leaves both outcomes open.
                        w->res.pres_raw = 1e-13;
                        w->objective.dobj_int = 5e-4;
                        w->objective.pobj_int = -1.0;
                    },
                    KSM_INF_OR_UNBD},
        // The vanishing-tau rule's ray beside a feasible iterate: a
        // largest raw residual of 9e-9 x 5e-5 against an objective of 0.2.
        VerdictCase{"InexactLargeFeasibleXIsInconclusive", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        // Raw size follows from tau times the scaled residual: 9e-9 x 5e-5 =
                        // 4.5e-13. Against 0.2 that is 2.25e-12, just over the 1e-12 limit.
                        w->tau = w->kappa = 9e-9;
                        w->res.mu = 1e-12;
                        w->res.mu_tau = 1e6;
                        w->res.pres = 1.0;
                        w->norms.x_norm2 = 1e8;
                        w->res.pinf_max = 5e-5;
                        w->objective.pobj_int = -0.2;
                        w->run.primal_feasible_seen = 1;
                    },
                    KSM_SUBOPTIMAL},
        VerdictCase{"NoRayNoCertificate", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        vanishing_tau(w);
                        // Small raw residuals prove nothing without an objective of the right
                        // sign, so the run goes on.
                        w->objective.dobj_int = w->objective.pobj_int = 0.0;
                    },
                    KSM_LOADED},
        VerdictCase{"UnboundedLargeFeasibleX", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        // tau and kappa are equal, so kappa does not dominate as it does in
                        // vanishing_tau; the large x carries this case.
                        w->tau = w->kappa = 1e-9;
                        w->res.mu = 1e-12;
                        // Agrees with mu / tau^2 = 1e-12 / 1e-18.
                        w->res.mu_tau = 1e6;
                        w->res.pres = 1.0;
                        w->norms.x_norm2 = 1e8;
                        // The raw residual is 1e-9 x 1e-5 = 1e-14, well inside 1e-12 of the
                        // objective of size 1.
                        w->res.pinf_max = 1e-5;
                        w->objective.pobj_int = -1.0;
                        w->run.primal_feasible_seen = 1;
                    },
                    KSM_UNBOUNDED},
        VerdictCase{"LargeXWithoutFeasibleIterateIsInfeasibleOrUnbounded", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        w->tau = w->kappa = 1e-9;
                        w->res.mu = 1e-12;
                        w->res.mu_tau = 1e6;
                        w->res.pres = 1.0;
                        w->norms.x_norm2 = 1e8;
                        w->res.pinf_max = 1e-5;
                        // Identical to the case above except that primal_feasible_seen is not set,
                        // which weakens the verdict.
                        w->objective.pobj_int = -1.0;
                    },
                    KSM_INF_OR_UNBD},
        VerdictCase{"InfeasibleLargeFeasibleY", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        w->tau = 1e-9;
                        w->kappa = 1.0;
                        // Far above the value vanishing_tau uses, so the large y has to carry the
                        // case. mu_tau below is again mu / tau^2 = 1e18.
                        w->res.mu = 1.0;
                        w->res.mu_tau = 1e18;
                        w->res.pres = 1.0;
                        w->res.pinf_max = 1.0;
                        w->norms.y_norm2 = 1e8;
                        // The dual counterpart of the large x: a y of norm 1e8 whose residual is
                        // small beside it.
                        w->res.dinf_max = 1e-5;
                        w->objective.dobj_int = 1.0;
                        w->objective.pobj_int = 0.0;
                    },
                    KSM_INFEASIBLE},

        // After an iterate that met an optimality rule in the scaled data
        // but missed FeasibilityTol in the model's units, the model has
        // shown a near-optimal point: a certificate found later (on badly
        // scaled data the homogeneous iterate may drift towards zero) is
        // not trusted, and the run ends sub-optimal with its best iterate.
        VerdictCase{"InfeasibleAfterAnUncertifiedOptimumIsSubOptimal", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        vanishing_tau(w);
                        w->objective.dobj_int = 1.0;
                        w->objective.pobj_int = -0.5;
                        // Everything before this line gives KSM_INFEASIBLE in
                        // InfeasibleDualRayDominates, so the earlier near-optimal iterate alone
                        // changes the outcome.
                        w->run.uncertified_optimum_iter = 4;
                    },
                    KSM_SUBOPTIMAL},
        VerdictCase{"UnboundedAfterAnUncertifiedOptimumIsSubOptimal", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        vanishing_tau(w);
                        w->objective.dobj_int = 0.0;
                        w->objective.pobj_int = -1.0;
                        w->run.primal_feasible_seen = 1;
                        w->run.uncertified_optimum_iter = 4;
                    },
                    KSM_SUBOPTIMAL},
        VerdictCase{"RayAfterAnUncertifiedOptimumIsSubOptimal", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        vanishing_tau(w);
                        w->objective.dobj_int = 0.0;
                        w->objective.pobj_int = -1.0;
                        // Without this mark the same ray ends as infeasible or unbounded.
                        w->run.uncertified_optimum_iter = 4;
                    },
                    KSM_SUBOPTIMAL},
        VerdictCase{"LargeFeasibleXAfterAnUncertifiedOptimumIsSubOptimal", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        w->tau = w->kappa = 1e-9;
                        w->res.mu = 1e-12;
                        w->res.mu_tau = 1e6;
                        w->res.pres = 1.0;
                        w->norms.x_norm2 = 1e8;
                        w->res.pinf_max = 1e-5;
                        w->objective.pobj_int = -1.0;
                        w->run.primal_feasible_seen = 1;
                        // Equal to the current iteration, so the mark already counts in the
                        // iteration it names. The rest matches UnboundedLargeFeasibleX.
                        w->run.uncertified_optimum_iter = 8;
                    },
                    KSM_SUBOPTIMAL},

        // Limits.
        VerdictCase{"IterationLimit", 8,
                    [](BarrierWork *w, Model *m, WorkCounter *) {
                        small_gap(w);  // almost optimal, but no rule accepts it
                        // A limit equal to the current iteration is reached;
                        // BelowTheIterationLimit sets 9 at the same iteration and continues.
                        m->env->pv.BarIterLimit = 8;
                    },
                    KSM_ITERATION_LIMIT},
        // The iteration limit after an uncertified optimum: the run has a
        // near-optimal point to return.  The limits the caller or the
        // user set (work, time, interrupt) keep their own status.
        VerdictCase{"IterationLimitAfterAnUncertifiedOptimumIsSubOptimal", 8,
                    [](BarrierWork *w, Model *m, WorkCounter *) {
                        small_gap(w);
                        m->env->pv.BarIterLimit = 8;
                        // Turns the iteration limit into a sub-optimal end. The two cases after
                        // this one show that a work limit and an interrupt are not replaced in
                        // this way.
                        w->run.uncertified_optimum_iter = 6;
                    },
                    KSM_SUBOPTIMAL},
        VerdictCase{"WorkLimitStaysAfterAnUncertifiedOptimum", 8,
                    [](BarrierWork *w, Model *m, WorkCounter *c) {
                        m->env->pv.WorkLimit = 1.0;
                        c->work = 2e9;
                        w->run.uncertified_optimum_iter = 6;
                    },
                    KSM_WORK_LIMIT},
        VerdictCase{"InterruptStaysAfterAnUncertifiedOptimum", 8,
                    [](BarrierWork *w, Model *m, WorkCounter *) {
                        terminate_flag_write(env_terminate_target(m->env), 1);
                        // Has no effect on the status here, which is the point of the case.
                        w->run.uncertified_optimum_iter = 6;
                    },
                    KSM_INTERRUPTED},
        VerdictCase{"BelowTheIterationLimit", 8,
                    [](BarrierWork *w, Model *m, WorkCounter *) {
                        small_gap(w);
                        m->env->pv.BarIterLimit = 9;
                    },
                    KSM_LOADED},
        VerdictCase{"WorkLimit", 8,
                    [](BarrierWork *, Model *m, WorkCounter *c) {
                        m->env->pv.WorkLimit = 1.0;
                        c->work = 2e9;
                    },
                    KSM_WORK_LIMIT},
        VerdictCase{"Interrupt", 8,
                    [](BarrierWork *, Model *m, WorkCounter *) {
                        terminate_flag_write(env_terminate_target(m->env), 1);
                    },
                    KSM_INTERRUPTED},
        VerdictCase{"MemoryLimit", 8,
                    [](BarrierWork *, Model *m, WorkCounter *) { limits_mark_soft_mem(m->env); },
                    KSM_MEM_LIMIT},
        VerdictCase{"DeterministicDeadlinePassed", 8,
                    [](BarrierWork *, Model *m, WorkCounter *c) {
                        env_lower_vtime_limit(m->env, 1e3);
                        // The work done has itself passed the deadline, which is reported as a
                        // time limit. A deadline that is merely projected to pass is reported as
                        // an interrupt.
                        c->work = 2e3;
                    },
                    KSM_TIME_LIMIT},
        VerdictCase{"ProjectionPassesTheDeadline", 8,
                    [](BarrierWork *w, Model *m, WorkCounter *c) {
                        env_lower_vtime_limit(m->env, 1e3);
                        c->work = 500.0;
                        // Work done is 500, below the deadline of 1000, and only the projection
                        // exceeds it.
                        w->run.work_projection = 2e3;
                    },
                    KSM_INTERRUPTED},
        VerdictCase{"ProjectionAtTheDeadline", 8,
                    [](BarrierWork *w, Model *m, WorkCounter *c) {
                        env_lower_vtime_limit(m->env, 1e3);
                        c->work = 500.0;
                        // Equal to the deadline is still allowed: the projection has to go beyond
                        // it to stop the run.
                        w->run.work_projection = 1e3;
                    },
                    KSM_LOADED},

        // Stall rules, on a history without progress.
        VerdictCase{"NoProgressYetNoStall", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) { stuck(w); }, KSM_LOADED},
        VerdictCase{"LongAfterTheBest", 210,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        stuck(w);
                        w->best.iter = w->best.iter2 = 5;
                        // Keeps the rule about missing good steps out, so the age of the best
                        // iterate, 205 iterations, is what counts.
                        w->run.good_step_iter = 209;
                    },
                    KSM_SUBOPTIMAL},
        VerdictCase{"LongAfterTheBestButRestartedSince", 210,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        stuck(w);
                        w->best.iter = w->best.iter2 = 5;
                        w->run.good_step_iter = 209;
                        // The restart came after the best iterate, so that iterate's age is no
                        // longer held against the run.
                        w->run.restart_iter = 100;
                    },
                    KSM_LOADED},
        VerdictCase{"ProgressOverTenIterations", 12,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        stuck(w);
                        // Two zero steps would end the run by themselves. Progress over a longer
                        // span must be seen first and overrule them.
                        w->step.hist[0] = w->step.hist[1] = 0.0;
                        // Ten iterations back from 12. A tenfold fall of mu since then counts as
                        // progress although every other entry is flat.
                        w->hist.complementarity[2] = 10.0 * w->res.mu;
                    },
                    KSM_LOADED},
        VerdictCase{"TenBackProgressNeedsMuAboveTheFloor", 12,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        stuck(w);
                        w->res.mu = w->res.mu_tau = 1e-11;
                        // Repeated because stuck filled the history with 1e-2; against that, 1e-11
                        // would look like a huge fall.
                        flatten(w);
                        w->step.hist[0] = w->step.hist[1] = 0.0;
                        // The fall is again tenfold, from 1e-10 to 1e-11, but mu is now so small
                        // that it no longer counts.
                        w->hist.complementarity[2] = 10.0 * w->res.mu;
                    },
                    KSM_SUBOPTIMAL},
        VerdictCase{"ProgressOverFiveIterations", 12,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        stuck(w);
                        w->step.hist[0] = w->step.hist[1] = 0.0;
                        // Five iterations back from 12. Both residuals and mu_tau have to show the
                        // fall over this span.
                        w->hist.pres[7] = w->hist.dres[7] = 10.0 * w->res.pres;
                        w->hist.mu[7] = 10.0 * w->res.mu;
                    },
                    KSM_LOADED},
        VerdictCase{"FiveBackNeedsMuToFallToo", 12,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        stuck(w);
                        w->step.hist[0] = w->step.hist[1] = 0.0;
                        // The residuals fell tenfold but mu_tau did not, so the zero steps decide.
                        w->hist.pres[7] = w->hist.dres[7] = 10.0 * w->res.pres;
                    },
                    KSM_SUBOPTIMAL},
        VerdictCase{"ProgressOverOneIteration", 3,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        stuck(w);
                        w->step.hist[0] = w->step.hist[1] = 0.0;
                        // One iteration back from 3. With so short a history the longer spans do
                        // not exist yet, and this one suffices.
                        w->hist.pres[2] = w->hist.dres[2] = 10.0 * w->res.pres;
                        w->hist.mu[2] = 10.0 * w->res.mu;
                    },
                    KSM_LOADED},
        VerdictCase{"NoGoodStepBeforeCrossover", 25,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        stuck(w);
                        w->settings.crossover_follows = 1;
                        // Five iterations without a good step are enough when crossover can finish
                        // the job.
                        w->run.good_step_iter = 20;
                    },
                    KSM_SUBOPTIMAL},
        VerdictCase{"NoGoodStepWithoutCrossoverWaitsLonger", 25,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        stuck(w);
                        // The same five iterations are tolerated when no crossover follows.
                        w->run.good_step_iter = 20;
                    },
                    KSM_LOADED},
        VerdictCase{"NoGoodStepForTwentyIterations", 25,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        stuck(w);
                        // Twenty iterations without a good step end the run even without
                        // crossover.
                        w->run.good_step_iter = 5;
                    },
                    KSM_SUBOPTIMAL},
        VerdictCase{"NoGoodStepSoonAfterARestart", 25,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        stuck(w);
                        w->run.good_step_iter = 5;
                        // Fifteen iterations have passed since the restart, and the wait is not
                        // counted from the older good step.
                        w->run.restart_iter = 10;
                    },
                    KSM_LOADED},
        VerdictCase{"StaleBestBeforeCrossover", 31,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        stuck(w);
                        w->settings.crossover_follows = 1;
                        // The best iterate is ten iterations old. The good step stays at 31 from
                        // the baseline, so that rule is silent.
                        w->best.iter = w->best.iter2 = 21;
                    },
                    KSM_SUBOPTIMAL},
        VerdictCase{"StaleBestWithoutCrossoverWaits", 31,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        stuck(w);
                        w->best.iter = w->best.iter2 = 21;
                    },
                    KSM_LOADED},
        VerdictCase{"StaleBestAfterFiftyIterations", 51,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        stuck(w);
                        // Also ten iterations old, but at iteration 51 this is enough without
                        // crossover; at 31 it was not.
                        w->best.iter = w->best.iter2 = 41;
                    },
                    KSM_SUBOPTIMAL},
        VerdictCase{"BestBeforeTheRestartIsNotStale", 51,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        stuck(w);
                        // Sixteen iterations old and so older than in the case above, but it dates
                        // from before the restart at 40.
                        w->best.iter = w->best.iter2 = 35;
                        w->run.restart_iter = 40;
                    },
                    KSM_LOADED},
        VerdictCase{"ComplementarityGoneWithoutFeasibility", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        stuck(w);
                        // Only mu_tau vanishes while the residuals stay at 1e-2: there is nothing
                        // left to reduce and the point is still not feasible.
                        w->res.mu_tau = 1e-17;
                    },
                    KSM_SUBOPTIMAL},
        VerdictCase{"TwoZeroSteps", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        stuck(w);
                        w->step.hist[0] = w->step.hist[1] = 0.0;
                    },
                    KSM_SUBOPTIMAL},
        VerdictCase{"TwoZeroStepsRightAfterARestart", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        stuck(w);
                        w->step.hist[0] = w->step.hist[1] = 0.0;
                        // Two iterations before the current one, too recent for the zero steps to
                        // be held against the new start.
                        w->run.restart_iter = 6;
                    },
                    KSM_LOADED},
        VerdictCase{"TinyStepIsNotZero", 8,
                    [](BarrierWork *w, Model *, WorkCounter *) {
                        stuck(w);
                        w->step.hist[0] = 0.0;
                        // Any nonzero length breaks the pair, however small, so the comparison
                        // with zero is exact.
                        w->step.hist[1] = 1e-300;
                    },
                    KSM_LOADED},

        // An explicit iteration limit with the max-iteration mode off turns
        // the stall rules off.
        VerdictCase{"ExplicitLimitWithModeOffNeverStalls", 8,
                    [](BarrierWork *w, Model *m, WorkCounter *) {
                        stuck(w);
                        w->step.hist[0] = w->step.hist[1] = 0.0;
                        // Well above iteration 8, so the limit itself does not end the run. It
                        // matters as an explicitly chosen value.
                        m->env->pv.BarIterLimit = 50;
                        m->env->pv.KEST_PAR_BARMAXITERMODE = 0;
                    },
                    KSM_LOADED},
        VerdictCase{"ExplicitLimitWithModeOnStalls", 8,
                    [](BarrierWork *w, Model *m, WorkCounter *) {
                        stuck(w);
                        w->step.hist[0] = w->step.hist[1] = 0.0;
                        // The mode parameter keeps its default here, and the zero steps end the
                        // run as usual.
                        m->env->pv.BarIterLimit = 50;
                    },
                    KSM_SUBOPTIMAL},
        VerdictCase{"DefaultLimitWithModeOffStalls", 8,
                    [](BarrierWork *w, Model *m, WorkCounter *) {
                        stuck(w);
                        w->step.hist[0] = w->step.hist[1] = 0.0;
                        // Switching the mode off has no effect while the iteration limit is still
                        // the default.
                        m->env->pv.KEST_PAR_BARMAXITERMODE = 0;
                    },
                    KSM_SUBOPTIMAL}),
    [](const ::testing::TestParamInfo<VerdictCase> &info) { return std::string(info.param.name); });

// Two verdicts of one run: an iteration k set up by first, then iteration
// k + 1 carrying an infeasibility certificate of the homogeneous form.  An
// iterate that met an optimality rule only in the scaled data (its primal
// residual 2e-6 in the model's units, above FeasibilityTol) makes the run
// go on and then end sub-optimal rather than infeasible; an iterate that
// met no rule leaves the certificate standing.
struct SequenceCase {
    // Shown through SCOPED_TRACE, since all sequences run in one test and a failure would
    // otherwise not say which one it was.
    const char *name;
    int32_t k;
    // Changes the baseline before the first verdict. The certificate for the second one is the
    // same in all sequences.
    void (*first)(BarrierWork *w);
    int first_status;
    // Differs between sequences only through what the first verdict left in the record.
    int later_status;
};

const SequenceCase kSequenceCases[] = {
    {"GapRuleOnlyInTheScaledData", 8,
     [](BarrierWork *w) {
         // Meets the first optimality rule, and the next line makes it miss the model's units: the
         // combination that has to be remembered.
         near_optimal(w);
         w->res.pinf_model = 2e-6;
     },
     KSM_LOADED, KSM_SUBOPTIMAL},
    {"StalledComplementarityOnlyInTheScaledData", 11,
     [](BarrierWork *w) {
         small_gap(w);
         w->res.pinf_model = 2e-6;
     },
     KSM_LOADED, KSM_SUBOPTIMAL},
    {"NoRuleMet", 8, [](BarrierWork *w) { w->res.pinf_model = 2e-6; }, KSM_LOADED, KSM_INFEASIBLE},
    {"FeasibleButFarFromOptimal", 8,
     [](BarrierWork *w) {
         small_gap(w);
         // Widens the relative gap to 0.5 / 2 = 0.25, so no rule is met even in the scaled data
         // and nothing is remembered.
         w->objective.dobj = 0.5;
         w->res.pinf_model = 2e-6;
     },
     KSM_LOADED, KSM_INFEASIBLE},
};

// Asks for two verdicts on the same record, so that what the first one notes in it can influence
// the second.
TEST(VerdictSequence, CertificateAfterAnOptimumOnlyInTheScaledData) {
    for (const SequenceCase &c : kSequenceCases) {
        SCOPED_TRACE(c.name);
        HookedEnv h;
        HandWork w(h.model(), HISTORY);
        progressing_iterate(w, c.k);
        WorkCounter counter = rated_counter(1.0);
        c.first(w.get());
        // The raw history needs no correction here, because the baseline and both helpers used by
        // the sequences keep raw and scaled residuals equal.
        w.entry(c.k, w->res.pres, w->res.dres, w->res.mu_tau, w->res.mu);
        EXPECT_EQ(barrier_termination_verdict(h.model(), w.get(), &counter), c.first_status);

        // Moves the record on by hand. The best iterate and the last good step stay one iteration
        // behind, too recent for the stall rules.
        w->iter = c.k + 1;
        vanishing_tau(w.get());
        w->objective.dobj_int = 1.0;
        w->objective.pobj_int = 0.0;
        // The second iterate misses nothing in the model's units, so a sub-optimal end can only
        // stem from the first verdict.
        w->res.pinf_model = 0.0;
        w.entry(c.k + 1, w->res.pres, w->res.dres, w->res.mu_tau, w->res.mu);
        // Now the raw and scaled residuals differ, 1e-9 against 1.0, and entry() has stored the
        // scaled ones.
        w->hist.pres_raw[c.k + 1] = w->res.pres_raw;
        w->hist.dres_raw[c.k + 1] = w->res.dres_raw;
        EXPECT_EQ(barrier_termination_verdict(h.model(), w.get(), &counter), c.later_status);
    }
}

// The verdict charges its work once at the counter's rate: four times the
// rate, four times the charge (not sixteen).
TEST(VerdictWork, ChargedOnceAtTheRate) {
    HookedEnv h;
    HandWork w(h.model(), HISTORY);
    progressing_iterate(w, 8);
    double charge[2] = {0.0, 0.0};
    const double rates[2] = {1.0, 4.0};
    for (int i = 0; i < 2; i++) {
        WorkCounter counter = rated_counter(rates[i]);
        // A nonzero start shows that the charge is added to the counter rather than written over
        // it.
        counter.work = 100.0;
        // Both calls have to take the same path through the rules, otherwise their charges could
        // not be compared.
        ASSERT_EQ(barrier_termination_verdict(h.model(), w.get(), &counter), KSM_LOADED);
        charge[i] = counter.work - 100.0;
    }
    // Without this check, two charges of zero would satisfy the ratio below.
    EXPECT_GT(charge[0], 0.0);
    EXPECT_DOUBLE_EQ(charge[1], 4.0 * charge[0]);
}

// ---- the relative residual ------------------------------------------------

struct RelCase {
    const char *name;
    // A history index, or -1 to use the smallest residuals of the run instead of an entry.
    int32_t j;
    // 0 picks the scaled residuals, 1 the raw ones.
    int kind;
    double expected;
};

// Carries the parameter type alone; the shared numbers are set in the test body.
class RelResidual : public ::testing::TestWithParam<RelCase> {};

// The result is the larger of the primal and dual residual, each divided by one plus its norm. For
// the scaled entry that is max(3 / 3, 8 / 4) = 2, for the raw one max(30 / 3, 80 / 4) = 20.
TEST_P(RelResidual, Kinds) {
    const RelCase &c = GetParam();
    HookedEnv h;
    // Four entries are enough, as index 2 is the highest one used.
    HandWork w(h.model(), 4);
    w->iter = 2;
    w->norms.b_norm2 = 2.0;  // primal residuals divided by 3
    w->norms.c_norm2 = 3.0;  // dual residuals divided by 4
    w->hist.pres[2] = 3.0;
    w->hist.dres[2] = 8.0;
    w->hist.pres_raw[2] = 30.0;
    w->hist.dres_raw[2] = 80.0;
    // In the scaled minima the primal side wins, max(6 / 3, 2 / 4) = 2, so a function that looked
    // at the dual side alone would fail.
    w->best.min_pres = 6.0;
    w->best.min_dres = 2.0;
    // The raw minima give max(0.3 / 3, 40 / 4) = 10.
    w->best.min_pres_raw = 0.3;
    w->best.min_dres_raw = 40.0;
    EXPECT_DOUBLE_EQ(barrier_rel_residual(w.get(), c.j, c.kind), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RelResidual,
                         ::testing::Values(RelCase{"Scaled", 2, 0, 2.0},
                                           RelCase{"Raw", 2, 1, 20.0},
                                           RelCase{"ScaledMinima", -1, 0, 2.0},
                                           RelCase{"RawMinima", -1, 1, 10.0}),
                         [](const ::testing::TestParamInfo<RelCase> &info) {
                             return std::string(info.param.name);
                         });

// ---- the work projection -------------------------------------------------

// A factor whose solve costs 10 and whose factorization costs 100, a
// record with flops_est 5: one iteration costs 120 at rate 1.
struct Projection {
    // Must stay ahead of w: members are initialised in declaration order and w is built from
    // h.model(), then freed before h.
    HookedEnv h;
    HandWork w{h.model(), HISTORY};
    CholeskyFactor f{};
    WorkCounter counter{};
    explicit Projection(double rate) {
        f.solve_ops = 10.0;
        f.factor_cost = 100.0;
        w->run.flops_est = 5.0;
        w->tol.conv = 1e-8;
        // The stored projection never falls, so a test that wants to see a fresh value has to
        // start from zero.
        w->run.work_projection = 0.0;
        counter = rated_counter(rate);
        // The work already done. The projection adds the coming iterations on top of it.
        counter.work = 1000.0;
    }
    // Iteration k with mu_tau and the mu_tau of iteration k - 1.
    void at(int32_t k, double mu_tau, double previous) {
        w->iter = k;
        w->res.mu_tau = mu_tau;
        // Iterations -1 and 0 have no predecessor, and the guard keeps the index from going below
        // zero.
        if (k > 0) w->hist.mu[k - 1] = previous;
    }
};

struct ProjectionCase {
    const char *name;
    // -1 stands for the time before the first iterate, when just the factorization of 100 is
    // projected.
    int32_t k;
    // Decides how far ahead to look: one iteration without crossover, up to five with it.
    int crossover;
    // Caps the look-ahead. At iteration 4 a limit of 7 leaves three iterations, 1000 + 3 x 120 =
    // 1360.
    int32_t limit;
    double mu_tau, previous;
    double expected;  // projected work at rate 1, from a counter at 1000
};

// Empty because each body builds its own Projection, so no stored projection leaks from one case
// into the next.
class WorkProjection : public ::testing::TestWithParam<ProjectionCase> {};

// The count is the estimated number of iterations rounded down, at least one and at most five. An
// estimate of 16.6 gives 5 and 1600, one of 3.3 gives 3 and 1360, and a target already reached
// still gives 1 and 1120.
TEST_P(WorkProjection, IterationsExpected) {
    const ProjectionCase &c = GetParam();
    Projection p(1.0);
    p.w->settings.crossover_follows = c.crossover;
    // A rate that does not fall, or a mu_tau that is not a number, allows no estimate; those cases
    // expect the full five iterations.
    p.at(c.k, c.mu_tau, c.previous);
    barrier_project_work(c.limit, p.w.get(), &p.f, &p.counter);
    EXPECT_DOUBLE_EQ(p.w->run.work_projection, c.expected);
}

// From mu_tau 1 at a rate of 1/2 per iteration, 1000 conv_tol = 1e-5 takes
// ln(1e-5) / ln(0.5) = 16.6 iterations, from 1e-4 3.3; the first iterate
// assumes a rate of 1/100 (2.5 iterations).
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkProjection,
    ::testing::Values(
        // Before the first iterate: one factorization.
        ProjectionCase{"BeforeTheFirstIterate", -1, 1, 1000, 1.0, 0.0, 1100.0},
        ProjectionCase{"OneIterationWithoutCrossover", 4, 0, 1000, 1.0, 2.0, 1120.0},
        ProjectionCase{"FiveIterationsBeforeCrossover", 4, 1, 1000, 1.0, 2.0, 1600.0},
        ProjectionCase{"NotPastTheIterationLimit", 4, 1, 7, 1.0, 2.0, 1360.0},
        ProjectionCase{"RateNotFalling", 4, 1, 1000, 1.0, 0.5, 1600.0},
        ProjectionCase{"FewIterationsLeft", 4, 1, 1000, 1e-4, 2e-4, 1000.0 + 3 * 120.0},
        ProjectionCase{"TargetReached", 4, 1, 1000, 1e-6, 1e-3, 1120.0},
        ProjectionCase{"NoComplementarityLeft", 4, 1, 1000, 1e-21, 1e-3, 1120.0},
        ProjectionCase{"FirstIterateAssumesAHundredfoldFall", 0, 1, 1000, 1.0, 0.0,
                       1000.0 + 2 * 120.0},
        ProjectionCase{"MuTauNotANumber", 4, 1, 1000, NAN, 1.0, 1600.0}),
    [](const ::testing::TestParamInfo<ProjectionCase> &info) {
        return std::string(info.param.name);
    });

// The projection never falls, and it applies the counter's rate once.
TEST(WorkProjectionRules, NeverFallsAndScalesWithTheRate) {
    Projection p(1.0);
    // Crossover is not set on this record, so one iteration is projected: 1120, below the 5000
    // stored next.
    p.at(4, 1.0, 2.0);
    p.w->run.work_projection = 5000.0;
    barrier_project_work(1000, p.w.get(), &p.f, &p.counter);
    // Compared exactly, because the stored value has to be left alone rather than recomputed.
    EXPECT_EQ(p.w->run.work_projection, 5000.0);

    // A fresh object, since the 5000 kept in the first one would hide the new value.
    Projection q(3.0);
    q.at(4, 1.0, 2.0);
    barrier_project_work(1000, q.w.get(), &q.f, &q.counter);
    // The rate multiplies the 120 of the coming iteration but not the 1000 already on the counter.
    EXPECT_DOUBLE_EQ(q.w->run.work_projection, 1000.0 + 3.0 * 120.0);
}

// The projection of the next iterations stops the run before the
// deterministic deadline: once the projected work passes
// KEST_PAR_VTIMELIMIT the verdict interrupts while the work done is still
// below it, so check_limits has not reached it.
TEST(WorkProjectionRules, StopsBeforeTheDeadline) {
    HookedEnv h;
    HandWork w(h.model(), HISTORY);
    // Gives mu_tau 0.5^8 = 0.0039 falling by half, which leaves about 8.6 iterations to 1e-5, so
    // the look-ahead is cut to five.
    progressing_iterate(w, 8);
    CholeskyFactor f{};
    f.solve_ops = 10.0;
    f.factor_cost = 100.0;
    w->run.flops_est = 5.0;
    // Makes the look-ahead 5 x 120 = 600, wide enough to pass the deadline several steps before
    // the work does.
    w->settings.crossover_follows = 1;
    WorkCounter counter = rated_counter(1.0);
    env_lower_vtime_limit(h.env(), 2000.0);
    int verdict = KSM_LOADED;
    // The bound of 20 ends the test if the verdict never changes; work would then have reached
    // 2900, past the deadline.
    for (int step = 0; step < 20 && verdict == KSM_LOADED; step++) {
        // Assigned, not added, so charges made during the previous step do not build up. At step 4
        // the projection is 1400 + 600 = 2000, which is still allowed; at step 5 it is 2100 and
        // the run stops.
        counter.work = 1000.0 + 100.0 * step;
        // Has to run before the verdict, which reads the projection stored in the record.
        barrier_project_work(h.env()->pv.BarIterLimit, w.get(), &f, &counter);
        verdict = barrier_termination_verdict(h.model(), w.get(), &counter);
        if (verdict == KSM_LOADED) {
            // As long as the run continues, the projected work may equal the deadline but not
            // exceed it.
            EXPECT_LE(w->run.work_projection, 2000.0);
        }
    }
    EXPECT_EQ(verdict, KSM_INTERRUPTED);
    // Shows that the projection ended the run: the counter is near 1500, while the deadline itself
    // is still ahead.
    EXPECT_LT(counter.work, 2000.0);
}

}  // namespace
