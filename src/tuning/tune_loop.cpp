// The trial loop of a tuning pass: candidate sets are made, run on every
// model once per trial seed on the job slots, measured, checked for
// numerical consistency, stopped early when they cannot beat the best set,
// evaluated into metrics and accepted or rejected.
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "model/model.h"
#include "remote/remote_tune.h"
#include "runtime/alloc.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/text.h"
#include "runtime/work.h"
#include "tuning/tune_internal.h"

namespace {

// These statuses mean the run was cut off before it reached an answer of its own. Whether that
// counts as a failure is decided by limits_count, so callers test both.
bool limit_status(int st) {
    return st == KSM_ITERATION_LIMIT || st == KSM_TIME_LIMIT || st == KSM_INTERRUPTED ||
           st == KSM_WORK_LIMIT || st == KSM_MEM_LIMIT;
}

// Runs with these statuses have no usual objective or bound. The failure counting therefore skips
// the missing-solution and missing-bound tests for them.
bool infeasible_kind(int st) {
    return st == KSM_INFEASIBLE || st == KSM_INF_OR_UNBD || st == KSM_UNBOUNDED;
}

// Runs of a set are laid out model by model, so run r belongs to model r / trials and the arrays
// of a TuneTrialRecord have this length.
int runs_per_set(const TuneContext *ctx) { return ctx->num_models * ctx->trials; }

// For a MIP tuned on gap, objective or bound, ending at a limit is an ordinary outcome that the
// metric can still rank. For the classes up to TUNE_CLASS_QCP, or when time itself is compared,
// the run gives no usable value and is a failure.
bool limits_count(const TuneContext *ctx) {
    return ctx->model_class <= TUNE_CLASS_QCP || ctx->criterion == TUNE_CRIT_RUNTIME;
}

// The result turns negative once the limit has passed; callers must compare it with zero or clamp
// it.
double remaining_time(Env *env, const TuneContext *ctx) {
    return ctx->start_time + env->pv.TuneTimeLimit - wall_clock();
}

// The consistency code of run r of record R, of model m, with status st.
int consistency_code(Env *env, TuneContext *ctx, const TuneTrialRecord *R, int r, int m,
                     Env *run_env) {
    const TuneRunResult &res = R->results[r];
    const TuneRunDetail &det = R->details[r];
    TuneModelStats &S = ctx->stats[m];
    const int st = res.status;
    // candidates is raised in evaluate_set, after the last run of a set, so every run of the first
    // set sees 0 here and helps to build the reference values instead of being judged against
    // them.
    const bool baseline_exists = ctx->candidates > 0;
    if (st == KSM_NUMERIC) return 1;
    if (infeasible_kind(st)) {
        if (!baseline_exists) {
            S.ref_objective = TUNE_UNSET;
            return 0;
        }
        // A reference objective below 1e98 means that a solution of this model was recorded
        // earlier, so a claim of infeasibility contradicts it and gives code 2. Without such a
        // solution the claim is accepted.
        return S.ref_objective < 1e98 ? 2 : 0;
    }
    // With several objectives no single value can be compared between runs. The reference is set
    // to 0, which is below 1e98, so a later infeasible status of the same model still gives code
    // 2.
    if (ctx->multiobj) {
        S.ref_objective = 0;
        return 0;
    }
    const double obj = res.objective;
    const double bound = res.bound;
    if (ctx->model_class >= TUNE_CLASS_MILP) {
        // v becomes the largest violation that exceeds its own tolerance, and stays 0 when all
        // three are within theirs. The first two are held to FeasibilityTol, the third to
        // IntFeasTol, both read from the environment of the run because the parameter set may have
        // changed them.
        double v = 0;
        const double feas = run_env->pv.FeasibilityTol;
        const double intfeas = run_env->pv.IntFeasTol;
        for (int i = 0; i < 2; i++)
            if (det.violations[i] > feas && det.violations[i] > v) v = det.violations[i];
        if (det.violations[2] > intfeas && det.violations[2] > v) v = det.violations[2];
        const double tol = env->pv.KEST_PAR_TUNETOL;
        // A tolerance of zero accepts no violation, not even from the baseline.
        if (v > 0 && tol == 0) return 3;
        // Each baseline run overwrites this value, so the last one recorded is the allowance. A
        // later set gets code 3 only if it exceeds both the tolerance and this allowance: with a
        // tolerance of 1e-4 and a baseline of 1e-3, a violation of 5e-4 passes and 2e-3 does not.
        if (!baseline_exists)
            S.baseline_violation = v;
        else if (v > tol && v > S.baseline_violation)
            return 3;
        // The reference is an interval known to hold the optimum, with ref_bound below and
        // ref_objective above. A run without violations whose own interval overlaps it narrows it:
        // a reference of 8 to 10 and a run with bound 9 and objective 9.5 leave 9 to 9.5. Runs
        // with violations must not narrow it, since their objective may be unattainable.
        if (v <= 0 && bound < S.ref_objective && obj > S.ref_bound) {
            S.ref_objective = obj < S.ref_objective ? obj : S.ref_objective;
            S.ref_bound = bound > S.ref_bound ? bound : S.ref_bound;
            return 0;
        }
        // Two intervals that miss each other by more than the tolerance cannot both be right. With
        // a reference objective of 100 and a bound of 100.5 the tolerance is about 0.001, so the
        // code is 4; a miss within the tolerance passes but does not move the reference.
        if (bound - S.ref_objective > 1e-5 * std::fabs(bound) + 1e-5 ||
            S.ref_bound - obj > 1e-5 * std::fabs(obj) + 1e-5)
            return 4;
        return 0;
    }
    // Continuous models are compared only on optimal runs; other statuses reach the final return
    // and give code 0. The first optimal objective seen becomes the reference, even if it comes
    // after the baseline.
    if (st == KSM_OPTIMAL) {
        if (!baseline_exists || S.ref_objective == TUNE_INF) {
            S.ref_objective = obj;
            return 0;
        }
        return std::fabs(obj - S.ref_objective) > 1e-5 * std::fabs(obj) + 1e-5 ? 4 : 0;
    }
    return 0;
}

// 1 when the early stop discards the set of record R.
bool early_stop(Env *env, const TuneContext *ctx, const TuneTrialRecord *R, int last_status) {
    const int c = ctx->criterion;
    // The counters cover the finished runs only, and the tests must agree with those in
    // evaluate_set. If the two drift apart, a set could be stopped here that the full evaluation
    // would have accepted.
    int count[TUNE_FAILURE_COUNTERS] = {};
    int B = 0;
    for (int r = 0; r < R->runs; r++) {
        if (!R->done[r]) continue;
        const TuneRunResult &x = R->results[r];
        bool bad = false;
        if (x.error != 0) {
            count[FAIL_ERRORS]++;
            bad = true;
        } else if (R->codes[r] != 0) {
            count[FAIL_NUMERIC]++;
            bad = true;
        }
        const int st = x.status;
        if (limits_count(ctx) && limit_status(st)) {
            count[FAIL_LIMIT]++;
            bad = true;
        }
        if (st == KSM_SUBOPTIMAL) {
            count[FAIL_SUBOPTIMAL]++;
            bad = true;
        } else if (!infeasible_kind(st)) {
            if (st == KSM_TIME_LIMIT && x.open_passes > 0) {
                count[FAIL_OPEN_PASSES]++;
                bad = true;
            }
            if (c != TUNE_CRIT_BOUND && x.objective > 1e97) {
                count[FAIL_NO_SOLUTION]++;
                bad = true;
            }
            if (c != TUNE_CRIT_OBJ && x.bound < -1e97) {
                count[FAIL_NO_BOUND]++;
                bad = true;
            }
        }
        // B counts runs, not failures: a run without a solution and without a bound raises two
        // counters but B by one.
        if (bad) B++;
    }
    const bool best_clean = ctx->best.bad_runs == 0;
    // accept_set refuses any set with a bad run once the best set has none, so the remaining runs
    // cannot change the outcome.
    if (best_clean && B > 0) return true;
    // The best set has bad runs and this one has none so far, so it may still win on failures
    // alone and its metric is not looked at.
    if (!best_clean && B == 0) return false;
    if (B > 0) {
        // Counter tuple (E, N, O, S, NS, NB, L) against the best set's.
        for (int i = 0; i < TUNE_FAILURE_COUNTERS; i++) {
            // The first counter that differs decides. Counters can only grow as more runs finish,
            // so a set that is already worse at the first difference stays worse. Being lower at
            // that point proves nothing final, so the set goes on; equal tuples fall through to
            // the metric.
            if (count[i] > ctx->best.failures[i]) return true;
            if (count[i] < ctx->best.failures[i]) return false;
        }
    }
    bool discard = false;
    if ((c == TUNE_CRIT_RUNTIME || c == TUNE_CRIT_GAP) && ctx->best.value < TUNE_INF) {
        const int metric = env->pv.TuneMetric;
        // A TuneMetric of -1 takes the largest value for gaps and the mean for run times, in line
        // with the choice made in evaluate_set.
        const bool largest = metric == 1 || (metric == -1 && c == TUNE_CRIT_GAP);
        double bound_value = 0;
        if (c == TUNE_CRIT_RUNTIME) {
            double sum = 0, hi = 0;
            for (int r = 0; r < R->runs; r++) {
                if (!R->done[r]) continue;
                sum += R->results[r].run_time;
                hi = R->results[r].run_time > hi ? R->results[r].run_time : hi;
            }
            // Dividing by all runs, not just the finished ones, counts open runs as zero seconds,
            // which gives a lower limit for the final mean. With 4 runs, of which two took 30 and
            // 50 seconds, it is 80 / 4 = 20, and the set is dropped only if the best value is
            // below 20.
            bound_value = largest ? hi : sum / R->runs;
        } else {
            double sum = 0, hi = 0;
            int finite = 0;
            int open = 0;
            for (int r = 0; r < R->runs; r++) {
                if (!R->done[r]) {
                    open++;
                    continue;
                }
                const double g = R->results[r].gap;
                // An infinite gap is left out of both the sum and the divisor, while open runs
                // enter the divisor with a gap of zero. Gaps of 10 and 20 with one run open give
                // 30 / 3 = 10. The negated comparison also skips NaN.
                if (!(g < TUNE_INF)) continue;
                sum += g;
                finite++;
                hi = g > hi ? g : hi;
            }
            // When every run has finished without a finite gap the divisor would be 0, so it is
            // raised to 1 and the value becomes 0.
            const int d = finite + open > 0 ? finite + open : 1;
            bound_value = largest ? hi : sum / d;
        }
        discard = bound_value > ctx->best.value;
    }
    // A run cut off by one of these limits is enough to drop the set when run time is compared and
    // TuneCriterion is not 0. The iteration limit is not among them.
    if (!discard && c == TUNE_CRIT_RUNTIME && env->pv.TuneCriterion != 0 &&
        (last_status == KSM_TIME_LIMIT || last_status == KSM_INTERRUPTED ||
         last_status == KSM_WORK_LIMIT || last_status == KSM_MEM_LIMIT))
        discard = true;
    return discard;
}

// The steps after the baseline was evaluated.
int after_baseline(Env *env, TuneContext *ctx, ParamSet *P, const TuneTrialRecord *R) {
    if (ctx->model_class >= TUNE_CLASS_MILP) {
        // The candidate list is adapted to what the baseline runs showed, and this must come
        // before the first candidate is generated from it.
        KSM_TRY(tune_list_adapt(env, ctx->list, R->runs, R->results, R->details,
                                P->failures[FAIL_NUMERIC], ctx->model_class));
        // The count of nondefaults is taken relative to the list, so it is renewed after the list
        // changed. It scales the penalty in evaluate_set, and zero marks a set that is exempt from
        // early stopping.
        for (int i = 0; i < ctx->sets.count; i++)
            ctx->sets.kept[i]->nondefaults =
                param_set_count_nondefaults(ctx->sets.kept[i], ctx->list);
    }
    if (ctx->num_models > 1) {
        double *keys = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(ctx->num_models)));
        if (keys == nullptr) return ERR_OUT_OF_MEMORY;
        for (int i = 0; i < ctx->num_models; i++) {
            const TuneModelStats &s = ctx->stats[i];
            // The key is a measure of difficulty: seconds, plus gaps in percent, plus 100 for each
            // run without a gap below 100. Runs of 10 and 20 seconds, one with a gap of 5 and one
            // without any, give 30 + 5 + 100 = 135. The sort puts the hardest model first.
            keys[i] = s.runtime_sum + s.gap_sum + 100.0 * (s.runs - s.gap_runs);
            ctx->order[i] = i;
        }
        sort_dbl_desc_int(ctx->num_models, keys, ctx->order);
        env_free(env, keys);
    }
    // Slots that ran out of work during the baseline set this flag in the trial loop. Clearing it
    // lets the loop ask for candidates again.
    ctx->generation_stop = 0;
    return 0;
}

// With infinite values any finite penalised metric wins the next comparison, and an infinite
// longest time stops tune_run_time_limit from deriving a limit from the former best set.
void clear_best_values(TuneContext *ctx) {
    ctx->best.value = TUNE_INF;
    ctx->best.penalised = TUNE_INF;
    ctx->best.longest = TUNE_INF;
}

// Acceptance of the evaluated set P with bad-run total b.
bool accept_set(Env *env, TuneContext *ctx, ParamSet *P, const TuneTrialRecord *R) {
    const int b = P->bad_runs;
    bool decided = false;
    bool accepted = false;
    if (ctx->best.bad_runs == 0) {
        if (b > 0) {
            param_set_clear_metrics(P);
            return false;
        }
    } else {
        if (b == 0) {
            // The first set without bad runs beats everything before it. The metrics of earlier
            // sets came from runs with failures and are cleared so that they no longer compete
            // with it.
            for (int i = 0; i < ctx->sets.count; i++) {
                ParamSet *s = ctx->sets.kept[i];
                if (s != P && s->evaluated) param_set_clear_metrics(s);
            }
            clear_best_values(ctx);
            accepted = decided = true;
        } else {
            int cmp = 0;
            // The counters are compared in order and the first difference decides. Equal tuples
            // leave cmp at 0, and the penalised metric settles the matter further down.
            for (int i = 0; i < TUNE_FAILURE_COUNTERS && cmp == 0; i++) {
                if (P->failures[i] < ctx->best.failures[i]) cmp = -1;
                if (P->failures[i] > ctx->best.failures[i]) cmp = 1;
            }
            if (cmp < 0) accepted = decided = true;
            if (cmp > 0) {
                param_set_clear_metrics(P);
                return false;
            }
        }
    }
    // Once the runs are solved to the end, gap, objective or bound no longer tell sets apart, so
    // the pass turns to comparing run time. A nonzero target gap holds this back while the gap is
    // the criterion, because tune_target_reached still needs gap values.
    if (b == 0 && ctx->criterion != TUNE_CRIT_RUNTIME &&
        (env->pv.TuneTargetMIPGap == 0 || ctx->criterion != TUNE_CRIT_GAP)) {
        bool all_done = true;
        bool some_proved = false;
        for (int r = 0; r < R->runs; r++) {
            const int st = R->results[r].status;
            if (!(st == KSM_OPTIMAL || infeasible_kind(st) || st == KSM_USER_OBJ_LIMIT))
                all_done = false;
            if (infeasible_kind(st)) some_proved = true;
        }
        // With several models one proof of infeasibility or unboundedness is enough for the
        // switch, since such a run has no gap or objective that can be compared with those of the
        // others.
        if (all_done || (ctx->num_models >= 2 && some_proved)) {
            for (int i = 0; i < ctx->sets.count; i++) {
                ParamSet *s = ctx->sets.kept[i];
                if (s == P || s->discarded) continue;
                // Entries 0 and 4 are the plain and the penalised run time. Making them infinite
                // for the other sets keeps times measured under the former criterion out of the
                // ranking.
                s->metrics[0] = TUNE_INF;
                s->metrics[4] = TUNE_INF;
            }
            ctx->criterion = TUNE_CRIT_RUNTIME;
            // Without a best set, tune_time_up does not use the shortest time, which still belongs
            // to the former best.
            ctx->best.set = -1;
            clear_best_values(ctx);
        }
    }
    // The criterion must be read again here, after the possible switch above. It indexes metrics
    // directly, and the penalised value lies four entries further on.
    const int c = ctx->criterion;
    // The comparison is strict, so on a tie the earlier set stays best.
    if (!decided) accepted = ctx->best.penalised > P->metrics[c + 4];
    if (!accepted) return false;
    for (int i = 0; i < TUNE_FAILURE_COUNTERS; i++) ctx->best.failures[i] = P->failures[i];
    ctx->best.bad_runs = b;
    ctx->best.value = P->metrics[c];
    ctx->best.penalised = P->metrics[c + 4];
    ctx->best.set = P->number;
    // The longest run sets the time limit of later runs, and the shortest tells tune_time_up
    // whether another full set can still fit.
    if (c == TUNE_CRIT_RUNTIME) {
        double longest = 0, shortest = TUNE_INF;
        for (int r = 0; r < R->runs; r++) {
            const double t = R->results[r].run_time;
            longest = t > longest ? t : longest;
            shortest = t < shortest ? t : shortest;
        }
        ctx->best.longest = longest;
        ctx->best.shortest = shortest;
    }
    return true;
}

// Metrics and failure counts of the finished set P from its record R.
void evaluate_set(Env *env, TuneContext *ctx, ParamSet *P, const TuneTrialRecord *R) {
    // A single trial has no spread to penalise, so the variance term is switched off whatever the
    // parameter says.
    const double v = ctx->trials == 1 ? 0 : env->pv.KEST_PAR_TUNEVARIANCEPEN;
    const int c = ctx->criterion;
    P->evaluated = 1;
    // This must be raised after the runs of the set have been checked and before finish_set tests
    // it for 1, because consistency_code takes 0 to mean that the baseline is still running.
    ctx->candidates++;
    // The maxima start at minus infinity because objectives can be negative; a start at zero would
    // hide a largest value of -5.
    double sum[4] = {}, sq[4] = {}, hi[4] = {-TUNE_INF, -TUNE_INF, -TUNE_INF, -TUNE_INF};
    int n = 0;
    for (int r = 0; r < R->runs; r++) {
        const TuneRunResult &x = R->results[r];
        bool bad = false;
        // A run can be bad and still enter the metrics: a suboptimal run, or one with open passes,
        // has usable values, while a run with an error, a nonzero consistency code, a counted
        // limit, no solution or no bound does not.
        bool included = true;
        if (x.error != 0) {
            P->failures[FAIL_ERRORS]++;
            bad = true;
            included = false;
        } else if (R->codes[r] != 0) {
            P->failures[FAIL_NUMERIC]++;
            bad = true;
            included = false;
        } else {
            const int st = x.status;
            if (limits_count(ctx) && limit_status(st)) {
                P->failures[FAIL_LIMIT]++;
                bad = true;
                included = false;
            }
            if (infeasible_kind(st)) {
                // no further test
            } else if (st == KSM_SUBOPTIMAL) {
                P->failures[FAIL_SUBOPTIMAL]++;
                bad = true;
            } else {
                if (st == KSM_TIME_LIMIT && x.open_passes > 0) {
                    P->failures[FAIL_OPEN_PASSES]++;
                    bad = true;
                }
                if (c != TUNE_CRIT_BOUND && x.objective > 1e97) {
                    P->failures[FAIL_NO_SOLUTION]++;
                    bad = true;
                    included = false;
                }
                if (c != TUNE_CRIT_OBJ && x.bound < -1e97) {
                    P->failures[FAIL_NO_BOUND]++;
                    bad = true;
                    included = false;
                }
            }
        }
        if (bad) P->bad_runs++;
        if (!included) continue;
        // The bound is negated so that for all four values smaller is better and one comparison
        // serves every criterion.
        const double values[4] = {x.run_time, x.gap, x.objective, -x.bound};
        for (int i = 0; i < 4; i++) {
            sum[i] += values[i];
            if (v > 0) sq[i] += values[i] * values[i];
            hi[i] = values[i] > hi[i] ? values[i] : hi[i];
        }
        n++;
    }
    double mean[4];
    for (int i = 0; i < 4; i++) {
        // With no usable run the set gets infinite metrics and cannot win on its metric.
        if (n == 0) {
            mean[i] = TUNE_INF;
            hi[i] = TUNE_INF;
            continue;
        }
        mean[i] = sum[i] / n;
        // The mean is raised by v times the sample standard deviation, so that uneven sets rank
        // lower. Times of 10 and 14 give a mean of 12 and a variance of 148 - 144 = 4, corrected
        // by 2 / 1 to 8; with v = 0.5 the result is 12 + 0.5 * 2.83 = 13.41. Rounding can make the
        // variance slightly negative, hence the clamp before the root.
        if (n >= 2 && v > 0) {
            const double var = sq[i] / n - mean[i] * mean[i];
            mean[i] += v * std::sqrt(double(n) / (n - 1) * (var > 0 ? var : 0));
        }
    }
    const int metric = env->pv.TuneMetric;
    P->metrics[0] = metric == 1 ? hi[0] : mean[0];
    P->metrics[1] = metric == 1 || metric == -1 ? hi[1] : mean[1];
    P->metrics[2] = metric == 1 ? hi[2] : mean[2];
    P->metrics[3] = metric == 1 ? hi[3] : mean[3];
    const int k = P->nondefaults;
    // Each changed parameter must earn its place: the handicap grows with k, and the smaller of
    // the relative and absolute form applies. With rates of 0.05 and 1 and k = 2, f is 1.1025 and
    // a is 2, so 10 becomes 11.025 and 100 becomes 102. With k = 0 the metric stays as it is.
    const double f = std::pow(1 + env->pv.KEST_PAR_TUNERELIMPROVE, k);
    const double a = env->pv.KEST_PAR_TUNEABSIMPROVE * k;
    for (int i = 0; i < 2; i++) {
        const double x = P->metrics[i];
        P->metrics[4 + i] = x >= TUNE_INF ? TUNE_INF : (x * f < x + a ? x * f : x + a);
    }
    for (int i = 2; i < 4; i++) {
        const double x = P->metrics[i];
        // Objectives and negated bounds can be negative, where multiplying by f would improve the
        // value. Adding a share of the magnitude always worsens it: -100 with f = 1.1025 becomes
        // -89.75, not -110.25.
        const double scaled = std::fabs(x) * (f - 1) + x;
        P->metrics[4 + i] = x >= TUNE_INF ? TUNE_INF : (scaled < x + a ? scaled : x + a);
    }
    P->total_run_time = 0;
    // The results are copied because the record goes back to the free queue and is cleared for
    // another set.
    for (int r = 0; r < R->runs && r < P->run_count; r++) {
        P->run_results[r] = R->results[r];
        P->total_run_time += R->results[r].run_time < TUNE_INF ? R->results[r].run_time : 0;
    }
}

// Evaluates, judges and reports the finished set P; the baseline's set
// also adapts the candidates first.
int finish_set(Env *env, TuneContext *ctx, ParamSet *P, const TuneTrialRecord *R) {
    evaluate_set(env, ctx, P, R);
    // The adaptation has to come before accept_set and the report, and it runs for the first
    // evaluated set only.
    if (ctx->candidates == 1) KSM_TRY(after_baseline(env, ctx, P, R));
    const bool accepted = accept_set(env, ctx, P, R);
    return tune_report_set(env, ctx, R, P, ctx->quiet, accepted, 0);
}

// Discards the set of the run that decided it.
int discard_set(Env *env, TuneContext *ctx, ParamSet *P, TuneTrialRecord *R, int slot_error) {
    P->discarded = 1;
    if (ctx->distributed) {
        for (int i = 0; i < ctx->jobs.used; i++) {
            TuneJobSlot *slot = ctx->jobs.slots[i];
            TuneRunRequest *q = slot->request;
            // Other slots may still work on this set. Their requests are detached from the record,
            // which is about to be reused; collect_run then sees a null record and merely releases
            // the slot when such a run ends.
            if (q == nullptr || q->set != P->number || q->record == nullptr) continue;
            Model *copy = slot->copies != nullptr ? slot->copies[q->model] : nullptr;
            int st = 0;
            if (copy != nullptr && KSMgetintattr(copy, "Status", &st) == 0 &&
                st == KSM_INPROGRESS)
                KSMterminate(copy);
            q->record = nullptr;
        }
    }
    // The pending runs of the set go back to the free queue, the others
    // keep their order.
    TuneQueue<TuneRunRequest> keep{};
    while (TuneRunRequest *q = tune_queue_pop(ctx->runs.pending)) {
        if (q->set == P->number) {
            tune_run_request_reset(q);
            tune_queue_push(ctx->runs.free_requests, q);
        } else {
            tune_queue_push(&keep, q);
        }
    }
    *ctx->runs.pending = keep;
    // The report still reads the record, so it comes before the record is pushed to the free
    // queue.
    KSM_TRY(tune_report_set(env, ctx, R, P, ctx->quiet, 0, 1));
    if (env->pv.TuneOutput > 1) {
        const char *text = slot_error == ERR_OUT_OF_MEMORY ? "Optimization exhausted available memory\n"
                           : slot_error == ERR_DATA_NOT_AVAILABLE ? "Requested data not available\n"
                           : slot_error == ERR_NUMERIC ? "Optimization encountered numerical problems\n"
                                                       : nullptr;
        if (text != nullptr) {
            log_printf(env, "\n");
            log_printf(env, "%s", text);
        }
    }
    tune_queue_push(ctx->runs.free_records, R);
    // If the set fell before any baseline was evaluated, after_baseline will not run for it. The
    // flag is cleared here so that the loop can still generate a further set.
    if (ctx->candidates == 0) ctx->generation_stop = 0;
    return 0;
}

// The collection of the run that ended on slot with error e.
int collect_run(Env *env, TuneContext *ctx, TuneJobSlot *slot, int e, int status_failed,
                int *restart) {
    TuneRunRequest *q = slot->request;
    TuneTrialRecord *R = q->record;
    int rc = 0;
    const int m = q->model;
    const int t = q->trial;
    // This is the index of the run in the record: with 3 trials, model 2 and trial 1 give 2 * 3 +
    // 1 = 7.
    const int r = m * ctx->trials + t;
    ParamSet *P = q->set >= 0 && q->set < ctx->sets.count ? ctx->sets.kept[q->set] : nullptr;
    bool finished_set = false;
    // A null record means the set was discarded while this run was in progress. The result is
    // ignored and only the slot is released.
    if (R != nullptr && P != nullptr) {
        bool decide = true;
        bool discard = false;
        if (status_failed) {
            slot->error = e;
        } else {
            // Failed runs count as finished too, otherwise the set could never reach its number of
            // runs.
            R->finished++;
            double measure[MEASURE_SLOTS];
            Model *copy = slot->copies != nullptr ? slot->copies[m] : nullptr;
            int read_rc = 0;
            if (e != 0 || copy == nullptr) {
                // After an error the measures keep their initial values, except that a run ended
                // by ERR_CSWORKER still contributes the time it used if that can be read.
                tune_measure_init(measure, ctx->senses[m]);
                if (e == ERR_CSWORKER && copy != nullptr)
                    (void)KSMgetdblattr(copy, "Runtime", &measure[MEASURE_RUNTIME]);
            } else if (copy->remote_id > 0) {
                // The worker measures its run itself.
                tune_measure_init(measure, ctx->senses[m]);
                read_rc = remote_tune_trial_result(copy, measure, MEASURE_SLOTS);
            } else {
                read_rc = tune_read_run_measures(copy, measure);
            }
            if (read_rc == 0) {
                tune_trial_record_store_run(R, r, measure, ctx->senses[m], ctx->model_class, e);
                const TuneRunResult &x = R->results[r];
                if (x.run_time < TUNE_INF) ctx->total_run_time += x.run_time;
                TuneModelStats &S = ctx->stats[m];
                S.runs++;
                S.runtime_sum += x.run_time < TUNE_INF ? x.run_time : 0;
                // Gaps are in percent here. Runs at 100 or above are left out of gap_sum and later
                // charged a flat 100 in the ordering of the models.
                if (x.gap < 100) {
                    S.gap_runs++;
                    S.gap_sum += x.gap;
                }
                // The code is computed after the run was stored, since it reads the results and
                // details of the record. The environment of the copy supplies the tolerances the
                // run used.
                R->codes[r] = consistency_code(env, ctx, R, r, m,
                                               copy != nullptr ? copy->env : slot->worker);
            }
            slot->error = read_rc != 0 ? read_rc : e;
        }
        // The decision for the set.
        if (slot->error != 0) {
            discard = true;
        } else if (decide) {
            const TuneRunResult &x = R->results[r];
            const bool time_up = tune_time_up(env, ctx);
            // The model was classed as continuous but the run measured it as a MIP, so the choices
            // made for this class do not fit. While no best set exists and there is time left, the
            // pass is given up and the caller is told to restart.
            if (!time_up && !tune_stop_requested(ctx) && ctx->best.set < 0 &&
                ctx->model_class <= TUNE_CLASS_QCP && R->details[r].measured_mip == 1) {
                discard = true;
                *restart = 1;
            } else if (env->pv.KEST_PAR_TUNECOMPLETE == 0) {
                if (R->codes[r] != 0)
                    discard = true;
                else if (P->nondefaults > 0 && ctx->candidates > 0 && R->finished < R->runs)
                    discard = early_stop(env, ctx, R, x.status);
            }
        }
        // The run's log moves to the set.
        if (q->log != nullptr && q->log->data != nullptr && r < P->run_count) {
            env_free(env, P->run_logs[r]);
            P->run_logs[r] = q->log->data;
            q->log->data = nullptr;
            q->log->capacity = 0;
            q->log->length = 0;
        }
        if (!ctx->quiet && env->pv.TuneOutput == 2 && R->done[r])
            tune_print_run_line(env, ctx, &R->results[r], R->codes[r], P, m, t, 0);
        if (discard) {
            // discard_set puts the record back into the free queue itself, while after finish_set
            // that is done here. A record pushed twice would be given to two sets.
            rc = discard_set(env, ctx, P, R, slot->error);
            finished_set = true;
        } else if (R->finished == R->runs) {
            rc = finish_set(env, ctx, P, R);
            tune_queue_push(ctx->runs.free_records, R);
            finished_set = true;
        }
    }
    if (!ctx->distributed && ctx->num_models > 1 && finished_set && slot->copies != nullptr)
        model_destroy(&slot->copies[m]);
    // The request returns to the pool here, so q must not be used below this point.
    tune_slot_release_request(ctx, slot);
    // Only these two errors cost the slot its worker; after other errors it can take another run.
    if (slot->error == ERR_NETWORK || slot->error == ERR_CSWORKER)
        tune_slot_lost_worker(env, ctx, slot);
    return rc;
}

// Stops the runs in progress and releases every request (every way out).
void end_of_loop(TuneContext *ctx) {
    for (int i = 0; i < ctx->jobs.used; i++) {
        TuneJobSlot *slot = ctx->jobs.slots[i];
        if (slot->request == nullptr) continue;
        if (ctx->distributed) {
            // A run still in progress on a worker is told to terminate, and its request drops the
            // record, which stays owned by the context's array.
            Model *copy = slot->copies != nullptr ? slot->copies[slot->request->model] : nullptr;
            int st = 0;
            if (copy != nullptr && KSMgetintattr(copy, "Status", &st) == 0 &&
                st == KSM_INPROGRESS)
                KSMterminate(copy);
            slot->request->record = nullptr;
        }
        tune_slot_release_request(ctx, slot);
    }
}

}  // namespace

// A stop can come from the signal model's environment in two ways, as a termination request or as
// the raised flag, and either suffices.
int tune_stop_requested(const TuneContext *ctx) {
    Env *env = ctx->signal->env;
    return terminate_requested(env) || terminate_flag_read(&env->stop.terminate_flag) == 1;
}

int tune_time_up(Env *env, const TuneContext *ctx) {
    if (!(env->pv.TuneTimeLimit < TUNE_INF)) return 0;
    const double remaining = remaining_time(env, ctx);
    if (remaining <= 0) return 1;
    // The pass also ends early when another full set cannot fit even if each run were as quick as
    // the shortest of the best set, taken one after another. With a shortest time of 4 seconds, 2
    // models and 3 trials, 24 seconds are needed, so 20 remaining seconds count as time up.
    return ctx->criterion == TUNE_CRIT_RUNTIME && ctx->best.set >= 0 &&
           ctx->best.shortest * runs_per_set(ctx) > remaining;
}

int tune_target_reached(Env *env, const TuneContext *ctx) {
    // A best set with bad runs does not satisfy a target, however good its value looks.
    if (ctx->best.bad_runs != 0) return 0;
    // The best gap is held in percent and the parameter is a fraction: a target of 0.01 becomes 1
    // and is met by a best value of 0.8.
    if (ctx->criterion == TUNE_CRIT_GAP) return 100 * env->pv.TuneTargetMIPGap >= ctx->best.value;
    return ctx->criterion == TUNE_CRIT_RUNTIME && env->pv.TuneTargetTime > 0 &&
           env->pv.TuneTargetTime >= ctx->best.value;
}

double tune_run_time_limit(Env *env, const TuneContext *ctx, const ParamSet *set) {
    double T = ctx->baseline_time_limit;
    // The limit is tightened only for changed sets measured on run time against a best set without
    // bad runs. The baseline keeps its full limit, and with KEST_PAR_TUNECOMPLETE set every run
    // does.
    if (ctx->criterion == TUNE_CRIT_RUNTIME && env->pv.KEST_PAR_TUNECOMPLETE == 0 &&
        set->nondefaults > 0 && ctx->best.bad_runs == 0) {
        double L = ctx->best.longest;
        if (L < TUNE_INF) {
            // A run may exceed the longest run of the best set by a quarter plus 5 seconds, since
            // sets are judged over all their runs and one slower run need not lose. A longest time
            // of 40 gives 55 seconds, and the 5 seconds keep very short runs from being cut by
            // noise.
            L = std::floor(1.25 * L) + 5;
            T = T < L ? T : L;
        }
        if (env->pv.TuneTimeLimit < TUNE_INF) {
            const double left = remaining_time(env, ctx);
            T = T < left ? T : left;
        }
    }
    // The remaining tuning time may already be negative; the limit handed out does not go below 0.
    return T > 0 ? T : 0;
}

int tune_run_request_new(Env *env, TuneRunRequest **out, const double *best_time) {
    *out = nullptr;
    TuneRunRequest *q = static_cast<TuneRunRequest *>(env_calloc(env, 1, sizeof(TuneRunRequest)));
    if (q == nullptr) return ERR_OUT_OF_MEMORY;
    if (text_buffer_new(env, &q->log) != 0) {
        env_free(env, q);
        return ERR_OUT_OF_MEMORY;
    }
    q->env = env;
    q->model = q->trial = q->set = -1;
    // Only the pointer is kept, so the request sees each later change of the value. What it points
    // to must outlive the request.
    q->best_time = best_time;
    *out = q;
    return 0;
}

// The environment and best_time stay, as they belong to the request for its whole life; all that
// ties it to one run is cleared.
void tune_run_request_reset(TuneRunRequest *q) {
    q->set = q->model = q->trial = -1;
    q->record = nullptr;
    q->terminated = 0;
    q->echo = 0;
    text_buffer_clear(q->log);
}

// The log belongs to the request, the trial record does not, so the record is left untouched.
void tune_run_request_free(Env *env, TuneRunRequest **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    text_buffer_free(env, &(*handle)->log);
    env_free(env, *handle);
    *handle = nullptr;
}

void tune_run_request_assign(TuneRunRequest *q, int model, int trial, int set,
                             TuneTrialRecord *record) {
    q->model = model;
    q->trial = trial;
    q->set = set;
    q->record = record;
}

int tune_trial_record_new(Env *env, int runs, TuneTrialRecord **out) {
    *out = nullptr;
    TuneTrialRecord *R = static_cast<TuneTrialRecord *>(env_calloc(env, 1, sizeof(TuneTrialRecord)));
    if (R == nullptr) return ERR_OUT_OF_MEMORY;
    R->runs = runs;
    // At least one element is allocated even for zero runs, so that a null pointer can be read as
    // lack of memory.
    const size_t n = size_t(runs > 0 ? runs : 1);
    R->done = static_cast<int32_t *>(env_calloc(env, n, sizeof(int32_t)));
    R->codes = static_cast<int32_t *>(env_calloc(env, n, sizeof(int32_t)));
    R->results = static_cast<TuneRunResult *>(env_calloc(env, n, sizeof(TuneRunResult)));
    R->details = static_cast<TuneRunDetail *>(env_calloc(env, n, sizeof(TuneRunDetail)));
    if (R->done == nullptr || R->codes == nullptr || R->results == nullptr ||
        R->details == nullptr) {
        tune_trial_record_free(env, &R);
        return ERR_OUT_OF_MEMORY;
    }
    *out = R;
    return 0;
}

void tune_trial_record_free(Env *env, TuneTrialRecord **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    TuneTrialRecord *R = *handle;
    env_free(env, R->done);
    env_free(env, R->codes);
    env_free(env, R->results);
    env_free(env, R->details);
    env_free(env, R);
    *handle = nullptr;
}

// Records return to the queue with their old contents and are cleared here, when they are taken.
// Returns null when the queue is empty.
TuneTrialRecord *tune_trial_record_take(TuneQueue<TuneTrialRecord> *queue) {
    TuneTrialRecord *R = tune_queue_pop(queue);
    if (R == nullptr) return nullptr;
    R->finished = 0;
    for (int r = 0; r < R->runs; r++) {
        R->done[r] = 0;
        R->codes[r] = 0;
        // Objective and bound start at the values that mean no solution and no bound. The
        // initialiser is positional and depends on the member order of TuneRunResult.
        R->results[r] = TuneRunResult{0, 0, TUNE_INF, TUNE_INF, TUNE_INF, -TUNE_INF, 0};
        memset(&R->details[r], 0, sizeof(TuneRunDetail));
    }
    return R;
}

void tune_trial_record_store_run(TuneTrialRecord *R, int r, const double *m, int sense,
                                 int model_class, int error) {
    R->done[r] = 1;
    TuneRunResult &x = R->results[r];
    x.error = error;
    x.status = saturate_int32(m[MEASURE_STATUS]);
    x.run_time = m[MEASURE_RUNTIME];
    // Gaps are stored in percent, 0.025 as 2.5. An infinite gap is kept at exactly TUNE_INF, which
    // later tests compare against.
    x.gap = m[MEASURE_GAP] >= TUNE_INF ? TUNE_INF : 100 * m[MEASURE_GAP];
    // Multiplying by the sense turns every model into a minimisation, so that the consistency
    // check and the metrics need no case for maximisation.
    x.objective = m[MEASURE_OBJ] * sense;
    x.bound = m[MEASURE_BOUND] * sense;
    x.open_passes = saturate_int32(m[MEASURE_OPEN_PASSES]);
    TuneRunDetail &d = R->details[r];
    d.counter_difference = m[MEASURE_COUNTER_DIFF];
    d.sol_count = saturate_int32(m[MEASURE_SOLCOUNT]);
    d.nodes = saturate_int32(m[MEASURE_NODES]);
    d.first_sol_node = m[MEASURE_FIRST_SOL_NODE];
    d.root_rounds = saturate_int32(m[MEASURE_ROOT_ROUNDS]);
    d.threads_sqrt = saturate_int32(m[MEASURE_THREADS_SQRT]);
    d.symmetry = saturate_int32(m[MEASURE_SYMMETRY]);
    for (int i = 0; i < 3; i++) d.violations[i] = m[MEASURE_VIOLATIONS + i];
    d.measured_mip = saturate_int32(m[MEASURE_IS_MIP]);
    // For other classes the phase and cut arrays keep the zeros written when the record was taken.
    if (model_class >= TUNE_CLASS_MILP) {
        for (int i = 0; i < 23; i++) d.phase_shares[i] = m[MEASURE_PHASES + i];
        for (int i = 0; i < 38; i++) d.cut_counts[i] = saturate_int32(m[MEASURE_CUTS + i]);
    }
}

void tune_pass_reset(Env *env, TuneContext *ctx) {
    for (int i = 0; i < ctx->sets.count; i++) param_set_free(env, &ctx->sets.kept[i]);
    env_free_clear(env, ctx->sets.kept);
    ctx->sets.count = ctx->sets.capacity = 0;
    for (int i = 0; i < ctx->sets.num_ignored; i++) param_set_free(env, &ctx->sets.ignored[i]);
    env_free_clear(env, ctx->sets.ignored);
    ctx->sets.num_ignored = ctx->sets.redundant = ctx->sets.duplicates = 0;
    tune_list_free(env, &ctx->list);
    env_free_clear(env, ctx->param_map);
    // The arrays own the requests and records, and the queues only refer to them. Both sides have
    // to be emptied together, or a queue would hand out freed memory in the next pass.
    for (int i = 0; i < ctx->runs.num_requests; i++)
        tune_run_request_free(env, &ctx->runs.requests[i]);
    env_free_clear(env, ctx->runs.requests);
    ctx->runs.num_requests = 0;
    for (int i = 0; i < ctx->runs.num_records; i++)
        tune_trial_record_free(env, &ctx->runs.records[i]);
    env_free_clear(env, ctx->runs.records);
    ctx->runs.num_records = 0;
    env_free_clear(env, ctx->seeds);
    if (ctx->runs.pending != nullptr) tune_queue_clear(ctx->runs.pending);
    if (ctx->runs.free_requests != nullptr) tune_queue_clear(ctx->runs.free_requests);
    if (ctx->runs.free_records != nullptr) tune_queue_clear(ctx->runs.free_records);
    ctx->jobs.last_no_nodes = 0;
}

int tune_run_requests_grow(Env *env, TuneContext *ctx) {
    // A new set is generated only for an idle slot and with an empty pending queue, so at most
    // used - 1 requests are out while runs_per_set new ones are needed. With 4 slots and 6 runs
    // per set that makes 9.
    const int want = ctx->jobs.used + runs_per_set(ctx) - 1;
    if (ctx->runs.num_requests >= want) return 0;
    TuneRunRequest **grown = static_cast<TuneRunRequest **>(
        env_realloc(env, ctx->runs.requests, sizeof(TuneRunRequest *) * size_t(want)));
    if (grown == nullptr) return ERR_OUT_OF_MEMORY;
    // The new array is stored before it is filled and the count rises with each request, so a
    // failure halfway leaves a state that tune_pass_reset can free.
    ctx->runs.requests = grown;
    // Distributed runs follow the longest time of the best set through this pointer, so an
    // improvement reaches requests created before it. When every set must be completed there is
    // nothing to follow.
    const double *best_time = ctx->distributed && env->pv.KEST_PAR_TUNECOMPLETE == 0
                                  ? &ctx->best.longest
                                  : nullptr;
    while (ctx->runs.num_requests < want) {
        TuneRunRequest *q = nullptr;
        KSM_TRY(tune_run_request_new(env, &q, best_time));
        ctx->runs.requests[ctx->runs.num_requests++] = q;
        tune_queue_push(ctx->runs.free_requests, q);
    }
    return 0;
}

int tune_trial_records_grow(Env *env, TuneContext *ctx) {
    // One record per slot is enough: when a set is generated nothing is pending, so every
    // unfinished set has a run on one of the other slots. At least one record exists even without
    // slots.
    const int want = ctx->jobs.used > 0 ? ctx->jobs.used : 1;
    if (ctx->runs.num_records >= want) return 0;
    TuneTrialRecord **grown = static_cast<TuneTrialRecord **>(
        env_realloc(env, ctx->runs.records, sizeof(TuneTrialRecord *) * size_t(want)));
    if (grown == nullptr) return ERR_OUT_OF_MEMORY;
    ctx->runs.records = grown;
    while (ctx->runs.num_records < want) {
        TuneTrialRecord *R = nullptr;
        KSM_TRY(tune_trial_record_new(env, runs_per_set(ctx), &R));
        ctx->runs.records[ctx->runs.num_records++] = R;
        tune_queue_push(ctx->runs.free_records, R);
    }
    return 0;
}

int tune_trial_loop(Env *env, TuneContext *ctx, int *restart) {
    *restart = 0;
    // The baseline needs a finite limit, because later run limits are capped by it; without one it
    // gets an hour.
    if (ctx->baseline_time_limit >= TUNE_INF) ctx->baseline_time_limit = 3600;
    double tune_default = 0;
    if (env->pv.TuneOutput >= 1 &&
        KSMgetdblparaminfo(env, "TuneTimeLimit", nullptr, nullptr, nullptr, &tune_default) == 0) {
        log_printf(env, "\n");
        log_printf(env, "Solving model%s using baseline parameter set with TimeLimit=%.0fs\n",
                   ctx->num_models > 1 ? "s" : "", ctx->baseline_time_limit);
        log_printf(env, "\n");
        log_printf(env, "Total tuning time limit is %.0fs\n", env->pv.TuneTimeLimit);
        if (env->pv.TuneTimeLimit == tune_default)
            log_printf(env, "(set the TuneTimeLimit parameter to choose a different value)\n");
    }
    ctx->quiet = ctx->distributed || env->pv.TuneOutput == 1;
    // No request has been handed out yet, so nothing needs to be released on this way out.
    if (tune_stop_requested(ctx)) return 0;
    int rc = 0;
    for (;;) {
        if (terminate_flag_read(&ctx->signal->env->stop.terminate_flag) == 1) break;
        // Collecting.
        bool restart_now = false;
        // Finished runs are collected before any test for the end of the pass, so that their
        // results can still improve the best set. A restart ends the collection at once.
        for (int i = 0; i < ctx->jobs.used && !restart_now; i++) {
            TuneJobSlot *slot = ctx->jobs.slots[i];
            if (slot->request == nullptr) continue;
            int done = 0;
            int e = 0;
            const int status_failed = tune_slot_outcome(slot, &done, &e);
            if (!done) continue;
            KSM_TRY_GOTO(collect_run(env, ctx, slot, e, status_failed, restart));
            if (*restart) restart_now = true;
        }
        if (restart_now) break;
        // A reached target ends the pass only while TuneCleanup is 0.
        if (tune_target_reached(env, ctx) && env->pv.TuneCleanup == 0) break;
        if (tune_time_up(env, ctx)) break;
        KSM_TRY_GOTO(tune_slots_prepare(env, ctx));
        KSM_TRY_GOTO(tune_run_requests_grow(env, ctx));
        KSM_TRY_GOTO(tune_trial_records_grow(env, ctx));
        // Handing out work.
        int active = 0;
        int busy = 0;
        for (int i = 0; i < ctx->jobs.used; i++) {
            TuneJobSlot *slot = ctx->jobs.slots[i];
            if (!slot->active) continue;
            if (tune_stop_requested(ctx)) break;
            active++;
            if (slot->request != nullptr) {
                busy++;
                continue;
            }
            // A candidate is generated only when no runs are waiting. Its runs go into the pending
            // queue and can serve the following slots of this same sweep.
            if (ctx->generation_stop == 0 && tune_queue_empty(ctx->runs.pending) &&
                ctx->sets.count < env->pv.KEST_PAR_TUNENUMPARAMSETS)
                KSM_TRY_GOTO(tune_generate_candidate(env, ctx));
            // The queue is still empty, so there is no more work for now. The slot is retired and
            // generation stops until the baseline is evaluated or discarded, which clears the flag
            // again.
            if (tune_queue_empty(ctx->runs.pending)) {
                tune_slot_retire(env, ctx, slot);
                active--;
                ctx->generation_stop = 1;
                continue;
            }
            KSM_TRY_GOTO(tune_slot_start_run(env, ctx, slot));
            // Starting a run can leave the slot without a request, so the slot is asked again
            // instead of being counted as busy.
            if (slot->request != nullptr) busy++;
        }
        ctx->jobs.active = active;
        ctx->jobs.busy = busy;
        if (busy > ctx->jobs.max_busy) ctx->jobs.max_busy = busy;
        // The counter busy cannot be used here: the sweep above skips inactive slots and may break
        // off on a stop request, and those slots can still hold requests.
        bool any_busy = false;
        for (int i = 0; i < ctx->jobs.used; i++)
            if (ctx->jobs.slots[i]->request != nullptr) any_busy = true;
        // While a run is outstanding the loop goes on even with generation stopped, since its
        // result may be the baseline that allows new candidates.
        if (ctx->generation_stop != 0 && !any_busy) break;
        if (ctx->jobs.unreachable && !any_busy) break;
        if (ctx->distributed) {
            // Remote runs are polled, and the pause of 10 ms keeps the loop from spinning. The
            // user callback is served here so that it can act while the workers are running.
            sleep_us(10000);
            poll_user_callback(env, nullptr);
        }
        if (tune_stop_requested(ctx)) break;
    }
cleanup:
    // Both the normal end and a failed step arrive here, so no slot keeps a request whose record
    // or set is freed later.
    end_of_loop(ctx);
    ctx->jobs.busy = 0;
    return rc;
}
