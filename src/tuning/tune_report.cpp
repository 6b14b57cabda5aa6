// The texts of the tuning log: value texts with their marks and flags, the
// line of one run, the header of a candidate, the per-model table of a
// set's runs, the summary text of a set and the report after a set.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kestrum_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"
#include "tuning/tune_internal.h"

const char TUNE_DASHED_LINE[] =
    "-------------------------------------------------------------------------------\n";
const char TUNE_RUN_SEPARATOR[] =
    "\n- - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - -\n\n";

namespace {

// This and the two tables below are indexed by the criterion, which callers must first hold to 0
// through 3.
const char *const METRIC_NAMES[4] = {"runtime", "MIP gap", "obj value", "obj bound"};
// The number of single runs shown in a table row before "..." stands for the rest.
const int TRIAL_COLUMNS[4] = {5, 5, 3, 3};
const int COLUMN_WIDTHS[4] = {8, 8, 13, 13};

bool limit_status(int st) {
    return st == KSM_TIME_LIMIT || st == KSM_INTERRUPTED || st == KSM_WORK_LIMIT ||
           st == KSM_MEM_LIMIT;
}

// The order of the tests decides when several apply: with the runtime criterion a limit status
// gives "*" even if the run also has an error.
const char *value_mark(int c, int error, int status) {
    if (c == TUNE_CRIT_RUNTIME && limit_status(status)) return "*";
    if (error == 10001) return "m";
    if (error != 0) return "e";
    if (status == KSM_NUMERIC) return "+";
    if (status == KSM_INFEASIBLE) return "#";
    return "";
}

// Here errors come first, unlike in value_mark, then the numeric code, then the status. Code 3
// gives " (numeric: violation)" even for an infeasible status; codes outside 1 to 4 fall through
// to the status tests.
const char *run_flag(int c, double x, int error, int status, int code) {
    static const char *const NUMERIC[4] = {" (numeric: status)", " (numeric: inf/unbd)",
                                           " (numeric: violation)", " (numeric: bounds)"};
    if (error == 10001) return " (memory)";
    if (error != 0) return " (error)";
    if (code >= 1 && code <= 4) return NUMERIC[code - 1];
    if (status == KSM_INFEASIBLE) return " (infeasible)";
    if (status == KSM_SUBOPTIMAL) return " (sub-optimal)";
    if (c == TUNE_CRIT_RUNTIME && x < TUNE_INF && limit_status(status)) return " (limit)";
    return "";
}

double run_value(const TuneRunResult &r, int c) {
    switch (c) {
    case TUNE_CRIT_RUNTIME: return r.run_time;
    case TUNE_CRIT_GAP: return r.gap;
    case TUNE_CRIT_OBJ: return r.objective;
    default: return r.bound;
    }
}

double since(double t) { return wall_clock() - t; }

}  // namespace

// The caller's buffer must hold 32 bytes. Objective and bound texts never carry a mark, and
// neither does a runtime of TUNE_INF or more, which prints as a bare "-".
void tune_format_value(double x, int c, int error, int status, char *out) {
    const char *mark = value_mark(c, error, status);
    const size_t n = 32;
    switch (c) {
    case TUNE_CRIT_RUNTIME:
        if (x < TUNE_INF)
            snprintf(out, n, "%.2fs%s", x, mark);
        else
            snprintf(out, n, "-");
        return;
    case TUNE_CRIT_GAP: {
        // x is a percentage and y the same gap as a fraction. The digits shrink as the gap grows:
        // 1.234 prints as 1.23%, 12.34 as 12.3%, 123.4 as 123%, and from 10000 on only "-" is
        // shown.
        const double y = 0.01 * x;
        if (x >= TUNE_INF || y >= 100)
            snprintf(out, n, "-%s", mark);
        else if (y >= 0.995)
            snprintf(out, n, "%.0f%%%s", x, mark);
        else if (y >= 0.0995)
            snprintf(out, n, "%.1f%%%s", x, mark);
        else
            snprintf(out, n, "%.2f%%%s", x, mark);
        return;
    }
    case TUNE_CRIT_OBJ:
    case TUNE_CRIT_BOUND:
        if (std::fabs(x) < TUNE_INF)
            snprintf(out, n, "%e", x);
        else
            snprintf(out, n, "-");
        return;
    default: snprintf(out, n, "%.2f", x);
    }
}

// Writes up to TUNE_TEXT bytes to out, with the reasons for a bad run in words rather than as
// marks.
void tune_format_run_value(double x, int c, int sense, int error, int status, int code, int open,
                           char *out) {
    // Objective and bound are multiplied by the model's sense for display: a stored -50 with sense
    // -1 prints as 5.000000e+01.
    const double value = c == TUNE_CRIT_OBJ || c == TUNE_CRIT_BOUND ? x * sense : x;
    char text[32];
    // Error and status are passed as 0 to suppress the short mark, since run_flag adds the same
    // information as words. The flag is chosen from the unscaled x.
    tune_format_value(value, c, 0, 0, text);
    const char *flag = run_flag(c, x, error, status, code);
    const char *name = c >= 0 && c <= 3 ? METRIC_NAMES[c] : "";
    if (open > 0)
        snprintf(out, TUNE_TEXT, "%s %s %d open objpass%s", name, text, open, flag);
    else
        snprintf(out, TUNE_TEXT, "%s %s%s", name, text, flag);
}

// Without full this is one line with the result. With full it is a separator, the header and the
// stored log of the run, and the value text is not printed.
void tune_print_run_line(Env *env, const TuneContext *ctx, const TuneRunResult *result, int code,
                         const ParamSet *set, int m, int t, int full) {
    char header[TUNE_TEXT];
    snprintf(header, sizeof(header), "Solving %s (%s) with random seed #%d", ctx->names[m],
             ctx->senses[m] == -1 ? "Max" : "Min", t + 1);
    // Criteria above 3 have no run value to show, so nothing is printed.
    if (ctx->criterion > 3) return;
    char value[TUNE_TEXT];
    tune_format_run_value(run_value(*result, ctx->criterion), ctx->criterion, ctx->senses[m],
                          result->error, result->status, code, result->open_passes, value);
    if (!full) {
        log_printf(env, "%s ... %s%s\n", header, value, "");
        return;
    }
    log_printf(env, "%s", TUNE_RUN_SEPARATOR);
    log_printf(env, "%s ...\n", header);
    // Logs use the same index as results, model times trials plus trial: with 3 trials, model 2
    // and trial 1 are at 7.
    const char *log = set->run_logs != nullptr ? set->run_logs[m * ctx->trials + t] : nullptr;
    if (log == nullptr) return;
    const size_t len = strlen(log);
    if (len < 512) {
        log_printf(env, "%s", log);
        return;
    }
    // Long logs go out in pieces of at most 511 characters; the step equals the precision, so
    // nothing is lost or repeated. A length of 1200 gives pieces at 0, 511 and 1022.
    for (size_t at = 0; at < len; at += 511) log_printf(env, "%.511s", log + at);
}

int tune_print_testing_header(Env *env, const TuneContext *ctx, const ParamSet *set) {
    log_printf(env, "%s", TUNE_DASHED_LINE);
    log_printf(env, "\n");
    // Set numbers count from 0 inside and from 1 in the log.
    log_printf(env, "Testing candidate parameter set %d...\n", set->number + 1);
    return tune_print_param_set(env, set, ctx->list, ctx->param_map, nullptr);
}

// Prints one row per model with its runs, mean, standard deviation and extreme, then two rows over
// all models. The results array must hold num_models times trials entries, grouped by model.
void tune_print_set_table(Env *env, const TuneContext *ctx, const TuneRunResult *results) {
    const int c = ctx->criterion;
    if (c < 0 || c > 3) return;
    const int n = ctx->trials;
    const int m = ctx->num_models;
    const int K = TRIAL_COLUMNS[c];
    const int W = COLUMN_WIDTHS[c];
    const char *L = c == TUNE_CRIT_BOUND ? "Min" : "Max";
    char text[32];
    // For the bound the extreme is the smallest value, for the other criteria the largest,
    // matching the label in L.
    auto extreme_text = [&](double lo, double hi, char *out) {
        if (c == TUNE_CRIT_BOUND)
            snprintf(out, 32, "%e", lo);
        else
            tune_format_value(hi, c, 0, 0, out);
    };
    log_printf(env, "%2s %-10s", "#", "Name");
    for (int j = 0; j < n; j++) {
        // The heading has to stop at the same column as the rows below, or the statistics columns
        // would no longer line up.
        if (j == K) {
            log_printf(env, "  ...");
            break;
        }
        log_printf(env, " %*d", W, j);
    }
    log_printf(env, " %*s %*s %*s\n", W, "Avg", W, "Std Dev", W, L);
    double all_sum = 0, all_sq = 0, all_lo = TUNE_INF, all_hi = -TUNE_INF;
    bool all_finite = true;
    for (int i = 0; i < m; i++) {
        char name[10];
        snprintf(name, sizeof(name), "%.9s", ctx->names[i]);
        log_printf(env, "%2d %-10s", i, name);
        double sum = 0, sq = 0, lo = TUNE_INF, hi = -TUNE_INF;
        bool finite = true;
        for (int j = 0; j < n; j++) {
            const TuneRunResult &r = results[i * n + j];
            const double g = run_value(r, c);
            if (j < K) {
                tune_format_value(g, c, r.error, r.status, text);
                log_printf(env, " %*s", W, text);
            } else if (j == K) {
                log_printf(env, "  ...");
            }
            // The run has already been printed in its cell. An infinite or NaN value stays out of
            // the sums, and the row then shows "-" for its statistics instead of a mean over fewer
            // runs.
            if (!(std::fabs(g) < TUNE_INF)) {
                finite = false;
                continue;
            }
            sum += g;
            sq += g * g;
            lo = g < lo ? g : lo;
            hi = g > hi ? g : hi;
        }
        if (!finite) all_finite = false;
        all_sum += sum;
        all_sq += sq;
        all_lo = lo < all_lo ? lo : all_lo;
        all_hi = hi > all_hi ? hi : all_hi;
        if (finite && n > 0) {
            const double mean = sum / n;
            tune_format_value(mean, c, 0, 0, text);
            log_printf(env, " %*s", W, text);
            // Variance is the mean of squares minus the square of the mean. Runs of 2 and 4 give
            // 20 / 2 - 9 = 1. Rounding can push it slightly below zero for nearly equal runs, so
            // it is held at 0 before the root.
            const double var = sq / n - mean * mean;
            log_printf(env, " %*.2f", W, std::sqrt(var > 0 ? var : 0));
            extreme_text(lo, hi, text);
            log_printf(env, " %*s\n", W, text);
        } else {
            log_printf(env, " %*s %*s %*s\n", W, "-", W, "-", W, "-");
        }
    }
    // With a single model the rows across models would only repeat its own row.
    if (m == 1) return;
    // The first pass prints the averages of each trial column, the second its extremes.
    for (int row = 0; row < 2; row++) {
        log_printf(env, "%2s %-10s", "", row == 0 ? "Avg" : L);
        for (int j = 0; j < n && j <= K; j++) {
            if (j == K) {
                log_printf(env, "  ...");
                break;
            }
            double sum = 0, lo = TUNE_INF, hi = -TUNE_INF;
            bool finite = true;
            for (int i = 0; i < m; i++) {
                const double g = run_value(results[i * n + j], c);
                // One value that is not finite turns this column's cell into "-"; the other
                // columns are not affected.
                if (!(std::fabs(g) < TUNE_INF)) finite = false;
                sum += g;
                lo = g < lo ? g : lo;
                hi = g > hi ? g : hi;
            }
            if (!finite)
                snprintf(text, sizeof(text), "-");
            else if (row == 0)
                tune_format_value(sum / m, c, 0, 0, text);
            else
                extreme_text(lo, hi, text);
            log_printf(env, " %*s", W, text);
        }
        // The totals need every run of every model to be finite. They rest on the sums over all
        // single runs, so the deviation here is that of all m * n runs, not of the model means.
        if (all_finite && n > 0) {
            const double total = double(m) * n;
            if (row == 0) {
                const double mean = all_sum / total;
                tune_format_value(mean, c, 0, 0, text);
                log_printf(env, " %*s", W, text);
                const double var = all_sq / total - mean * mean;
                log_printf(env, " %*.2f", W, std::sqrt(var > 0 ? var : 0));
                log_printf(env, " %*s\n", W, "-");
            } else {
                extreme_text(all_lo, all_hi, text);
                log_printf(env, " %*s %*s %*s\n", W, "-", W, "-", W, text);
            }
        } else {
            log_printf(env, " %*s %*s %*s\n", W, "-", W, "-", W, "-");
        }
    }
}

void tune_format_set_summary(int metric, int m, int n, int c, const ParamSet *set, char *out) {
    double value = set->metrics[c >= 0 && c <= 3 ? c : 0];
    // The metric of the bound is kept with its sign reversed, so it is turned back for display.
    if (c == TUNE_CRIT_BOUND) value = -value;
    char text[32];
    tune_format_value(value, c, 0, 0, text);
    char main[64];
    snprintf(main, sizeof(main), "%s %s%s", c >= 0 && c <= 3 ? METRIC_NAMES[c] : "", text, "");
    char first[64] = "";
    char second[64] = "";
    const int *f = set->failures;
    // Only the first kind of failure that occurred, in this order, is named, even if others
    // occurred too. Open objective passes are reported separately, next to it.
    if (set->bad_runs > 0) {
        if (f[FAIL_ERRORS] > 0)
            snprintf(first, sizeof(first), "%d error(s), ", f[FAIL_ERRORS]);
        else if (f[FAIL_NUMERIC] > 0)
            snprintf(first, sizeof(first), "%d numeric, ", f[FAIL_NUMERIC]);
        else if (f[FAIL_SUBOPTIMAL] > 0)
            snprintf(first, sizeof(first), "%d subopt, ", f[FAIL_SUBOPTIMAL]);
        else if (f[FAIL_NO_SOLUTION] > 0)
            snprintf(first, sizeof(first), "%d no_solution, ", f[FAIL_NO_SOLUTION]);
        else if (f[FAIL_NO_BOUND] > 0)
            snprintf(first, sizeof(first), "%d no_objbound, ", f[FAIL_NO_BOUND]);
        else if (f[FAIL_LIMIT] > 0)
            snprintf(first, sizeof(first), "%d limit, ", f[FAIL_LIMIT]);
        if (f[FAIL_OPEN_PASSES] > 0)
            snprintf(second, sizeof(second), "%d open_objpass, ", f[FAIL_OPEN_PASSES]);
    }
    // Suboptimal runs are named above but not added here, so a set with nothing but suboptimal
    // runs still gets its value printed.
    const int failed = f[FAIL_ERRORS] + f[FAIL_NUMERIC] + f[FAIL_NO_SOLUTION] + f[FAIL_NO_BOUND] +
                       f[FAIL_LIMIT];
    const char *word = "mean";
    // The worst case is named when the metric is 1, or when it is -1 and the criterion is the gap.
    // For the bound the worst is the minimum.
    if (metric == 1 || (metric == -1 && c == TUNE_CRIT_GAP))
        word = c == TUNE_CRIT_BOUND ? "minimum" : "maximum";
    // When every run failed there is no value to show, and the trailing comma and space are cut:
    // with 2 models and 3 trials, "6 error(s), " becomes "6 error(s)".
    if (failed == m * n) {
        const size_t len = strlen(first);
        if (len >= 3) first[len - 2] = '\0';
        snprintf(out, TUNE_TEXT, "%s%s", second, first);
    } else if (m <= 1 && n < 2) {
        // A single run needs no "mean" or "maximum" before its value. Otherwise a text can read "1
        // limit, mean runtime 12.34s".
        snprintf(out, TUNE_TEXT, "%s%s%s", second, first, main);
    } else {
        snprintf(out, TUNE_TEXT, "%s%s%s %s", second, first, word, main);
    }
}

int tune_report_set(Env *env, TuneContext *ctx, const TuneTrialRecord *record, ParamSet *set,
                    int quiet, int accepted, int discarded) {
    const int baseline = !discarded && ctx->candidates == 1;
    // The baseline is recorded before the output level is tested, so it is also known when nothing
    // is printed.
    if (baseline) ctx->baseline_set = set->number;
    const int O = env->pv.TuneOutput;
    if (O == 0) return 0;
    const int n = ctx->trials;
    // In quiet mode the header and the run lines are printed here, at output level 1 only if the
    // set was accepted.
    if (quiet && (O >= 2 || accepted)) {
        KSM_TRY(tune_print_testing_header(env, ctx, set));
        for (int i = 0; i < ctx->num_models; i++) {
            const int m = ctx->order[i];
            for (int t = 0; t < n; t++) {
                // Models are visited in ctx->order, but results, codes and done flags stay indexed
                // by the model itself.
                const int r = m * n + t;
                if (!record->done[r]) continue;
                tune_print_run_line(env, ctx, &record->results[r], record->codes[r], set, m, t,
                                    O >= 3);
            }
        }
    }
    // At level 3 the short run lines follow as a compact list, without logs.
    if (O >= 3) {
        log_printf(env, "%s", TUNE_RUN_SEPARATOR);
        for (int i = 0; i < ctx->num_models; i++) {
            const int m = ctx->order[i];
            for (int t = 0; t < n; t++) {
                const int r = m * n + t;
                if (record->done[r])
                    tune_print_run_line(env, ctx, &record->results[r], record->codes[r], set, m,
                                        t, 0);
            }
        }
    }
    if (O >= 2 || accepted) {
        log_printf(env, "\n");
        log_printf(env, "Summary candidate parameter set %d %s", set->number + 1,
                   discarded ? "(discarded)" : "");
        log_printf(env, "\n");
        tune_print_set_table(env, ctx, record->results);
    }
    const int metric = env->pv.TuneMetric;
    // The baseline text is kept in ctx because later reports print it again. There is nothing to
    // compare yet, so the report ends here.
    if (baseline) {
        tune_format_set_summary(metric, ctx->num_models, n, ctx->criterion, set,
                                ctx->baseline_text);
        log_printf(env, "\n");
        log_printf(env, "%s", TUNE_DASHED_LINE);
        log_printf(env, "Begin tuning (baseline %s)...\n", ctx->baseline_text);
        return 0;
    }
    if (ctx->candidates <= 0 || ctx->baseline_set < 0) return 0;
    const ParamSet *B = ctx->sets.kept[ctx->baseline_set];
    // As long as no best set is recorded, the baseline stands in for it.
    const ParamSet *S = ctx->best.set >= 0 ? ctx->sets.kept[ctx->best.set] : B;
    // The text of the best set is refreshed before the next test, so it is current even if no
    // progress is printed.
    tune_format_set_summary(metric, ctx->num_models, n, ctx->criterion, S, ctx->best_text);
    if (!accepted && O < 2) return 0;
    log_printf(env, "\n");
    log_printf(env, "%s", accepted ? "Improvement found:\n" : "Progress so far:\n");
    log_printf(env, "  baseline: %s (parameter set %d, %d non-defaults)\n", ctx->baseline_text,
               B->number + 1, B->nondefaults);
    log_printf(env, "  %s %s (parameter set %d, %d non-defaults)\n",
               accepted ? "improved:" : "best:    ", ctx->best_text, S->number + 1,
               S->nondefaults);
    const double elapsed = since(ctx->start_time);
    const double limit = env->pv.TuneTimeLimit;
    // Remaining time is shown only for a finite limit: with a limit of 100 and 40 seconds elapsed
    // it reads 60s remaining.
    if (limit < TUNE_INF)
        log_printf(env, "Total elapsed tuning time %.0fs (%.0fs remaining, %d running jobs)\n",
                   elapsed, limit - elapsed, ctx->jobs.busy);
    else
        log_printf(env, "Total elapsed tuning time %.0fs (%d running jobs)\n", elapsed,
                   ctx->jobs.busy);
    log_printf(env, "\n");
    return 0;
}
