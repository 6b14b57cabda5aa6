/*
 * Prints the search's progress table and the cut and presolve summaries around it. A caller fills
 * a MipNodeLine, the format helpers turn its figures into short texts, and one log_printf lays out
 * the columns. Objectives and bounds stay in minimization sense until a helper multiplies them by
 * the sense. The table lines of a search share the log state of its root: the first line that
 * finds header_printed unset prints the header, and last_log_time and force_next_line settle when
 * the next line is due. The distributed lines work from a plain record and touch none of that
 * state.
 */
#include "mip/search/mip_node_log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "mip/search/cut_classes.h"
#include "mip/search/mip_search.h"
#include "model/coef_stats.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "runtime/env.h"
#include "runtime/logging.h"

namespace {

// The node states the log tells apart.
constexpr int32_t kStateFractional = 2;
// These numbers are compared with the state copied straight from the node record, so they have to
// agree with the node states used there.
constexpr int32_t kStatePostponed = 3;
constexpr int32_t kStateInfeasible = 4;
constexpr int32_t kStateCutoff = 5;
constexpr int32_t kStateIntegralNotTaken = 9;
constexpr int32_t kStateExploded = 10;
constexpr int32_t kStateUnbounded = 12;

// Objectives and bounds at or beyond this size stand for "none" and are shown as a word, a dash or
// a blank.
constexpr double kInfinity = 1e100;

// Rounds half away from zero at the given number of decimals.
double round_decimals(double value, int decimals) {
    // Rounding before printing settles ties: 2.5 at 0 decimals becomes 3, where "%.0f" alone gives
    // 2 under the usual round-to-even.
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// The search whose log state the table lines share.
MipSearch *log_owner(MipSearch *search) {
    // A sub-search thus continues the root's table instead of starting one with its own header and
    // clock.
    return search->links.root != nullptr ? search->links.root : search;
}

}  // namespace

// Fits a value into width characters by trading decimals for leading digits. k is the decimal
// exponent cut toward zero, so it is 0 for 0.5 and 3 for 1234.5.
void format_objective(char *buf, double value, int width) {
    const double magnitude = std::fabs(value);
    // A value that is not finite takes the exponent form, which prints it
    // without converting an infinite logarithm to an integer.
    int k = 7;
    // Zero is taken apart because its logarithm is not finite.
    if (std::isfinite(value))
        k = value != 0.0 ? static_cast<int>(std::trunc(std::log10(magnitude))) : 0;
    // For 12345678 at width 10, three decimals give "1.235e+07", nine characters, so it is printed
    // again with four as "1.2346e+07". With a minus sign or a three-digit exponent the first try
    // already fills the width.
    if (k > 6) {
        std::snprintf(buf, MIP_LOG_FIELD, "%.*e", width - 7, value);
        if (static_cast<int>(std::strlen(buf)) < width)
            std::snprintf(buf, MIP_LOG_FIELD, "%.*e", width - 6, value);
        return;
    }
    int decimals = width - 5;
    // From 1000 on, each further digit costs a decimal, and a minus sign one more: at width 10,
    // 1234.5 prints as "1234.50000" and -1234.5 as "-1234.5000".
    if (k >= 3) decimals = value > 0.0 ? width - k - 2 : width - k - 3;
    std::snprintf(buf, MIP_LOG_FIELD, "%.*f", decimals, round_decimals(value, decimals));
}

void mip_log_format_incumbent(char *buf, int sense, double incumbent, int width,
                              int blank_when_none) {
    if (incumbent >= kInfinity) {
        std::snprintf(buf, MIP_LOG_FIELD, "%s", blank_when_none ? "" : "-");
        return;
    }
    format_objective(buf, sense * incumbent, width);
}

void mip_log_format_bound(char *buf, int sense, double bound) {
    // The limits are tested before the sense is applied, so a maximization model reads the same
    // way: an infinite lower bound means nothing feasible is left, a minus infinite one that no
    // bound is known yet.
    if (bound >= kInfinity)
        std::snprintf(buf, MIP_LOG_FIELD, "infeasible");
    else if (bound <= -kInfinity)
        std::snprintf(buf, MIP_LOG_FIELD, "-");
    else
        format_objective(buf, sense * bound, 10);
}

void mip_log_format_gap(char *buf, int sense, double bound, double incumbent) {
    // mip_gap receives both values in the model's own sense.
    const double g = mip_gap(sense, sense * bound, sense * incumbent);
    // The negated test also sends a NaN to the dash. The decimals shrink as the gap grows, to suit
    // a six-character column: 0.0994 prints "9.94%", 0.1234 "12.3%" and 2.5 "250%".
    if (!(g < 100.0) || g >= kInfinity)
        std::snprintf(buf, MIP_LOG_FIELD, "-");
    else if (g >= 0.995)
        std::snprintf(buf, MIP_LOG_FIELD, "%.0f%%", 100.0 * g);
    else if (g >= 0.0995)
        std::snprintf(buf, MIP_LOG_FIELD, "%.1f%%", 100.0 * g);
    else
        std::snprintf(buf, MIP_LOG_FIELD, "%.2f%%", 100.0 * g);
}

void mip_log_format_iters_per_node(char *buf, double iterations, double explored) {
    if (!(explored > 0.0)) {
        std::snprintf(buf, MIP_LOG_FIELD, "-");
        return;
    }
    const double per_node = iterations / explored;
    // The switch at 99.5 keeps the text to four characters or fewer up to 9999: 12.34 prints
    // "12.3", 250.4 prints "250".
    std::snprintf(buf, MIP_LOG_FIELD, per_node >= 99.5 ? "%.0f" : "%.1f", per_node);
}

void mip_log_format_time(char *buf, double seconds) {
    // Without the floor, "%.0f" would round 59.7 up and show a second that has not passed.
    std::snprintf(buf, MIP_LOG_FIELD, "%.0fs", std::floor(seconds));
}

// Time is cut into windows of one interval, and a line is due when the clock has entered a later
// window than the last line's. With interval 5 and a last line at 4.9 s, one at 5.1 s is due. The
// strict form wants a whole window between them, here 10 s or later, and ignores both the forced
// flag and the output level.
int mip_log_line_due(const MipNodeLogState *log, double seconds, int display_interval,
                     int output_flag, int strict) {
    // A zero or negative interval counts as one second, which also keeps the divisions below
    // defined.
    const double interval = display_interval > 0 ? display_interval : 1.0;
    const double now = std::floor(seconds / interval);
    const double last = std::floor(log->last_log_time / interval);
    if (strict) return now > last + 1.0 ? 1 : 0;
    if (output_flag > 1 || log->force_next_line) return 1;
    return now > last ? 1 : 0;
}

// The clock and the log state are the root's, while the interval and the output level come from
// the given search's environment.
int mip_node_log_due(MipSearch *search, const WorkCounter *counter, int strict) {
    MipSearch *owner = log_owner(search);
    const Env *env = search->header.env;
    const double seconds = timer_seconds(&owner->timing.run_timer, counter);
    return mip_log_line_due(&owner->log, seconds, env->pv.DisplayInterval, env->pv.OutputFlag,
                            strict);
}

// The order of the tests matters: a new incumbent outranks the interval, and always_test then
// overrides the rules for the root node and the first node. While the pool is being completed, a
// new incumbent gets no line of its own kind.
int mip_node_line_kind(const MipNodeLineChoice *c) {
    if (c->new_incumbent && !c->completing) return MIP_LOG_LINE_INCUMBENT;
    if (c->always_test) return c->due ? MIP_LOG_LINE_NODE : MIP_LOG_LINE_NONE;
    if (!c->is_root_node) {
        // The first node, and the first after a resume, is shown without waiting for the interval.
        if (c->explored == c->resume_nodes || !(c->explored > 0.0)) return MIP_LOG_LINE_NODE;
        return c->due ? MIP_LOG_LINE_NODE : MIP_LOG_LINE_NONE;
    }
    // The root node ignores the interval too, but falls silent once more nodes are explored than
    // at the requested restart.
    return c->explored > c->nodes_at_requested_restart ? MIP_LOG_LINE_NONE : MIP_LOG_LINE_NODE;
}

double mip_log_node_objective(double lp_objective, double root_bound, int requested_restarts,
                              double explored, double nodes_at_requested_restart) {
    // A node below the root bound is normally shown at that bound: 9.8 under a root bound of 10
    // prints as 10. After a requested restart at 40 nodes, the raw 9.8 is shown until a 41st node
    // is explored.
    if (requested_restarts > 0 && !(explored > nodes_at_requested_restart)) return lp_objective;
    return std::fmax(lp_objective, root_bound);
}

void mip_print_node_log_header(MipSearch *search) {
    MipSearch *owner = log_owner(search);
    Env *env = search->header.env;
    log_printf(env, "\n");
    // In the completing phase the heading tells whether the bounds belong to scenarios or to the
    // pool.
    if (owner->log.completing) {
        if (owner->scenarios.scenario_count > 0)
            log_printf(env, "    Nodes    |    Current Node    |    Scenario Obj. Bounds   |     Work\n");
        else
            log_printf(env, "    Nodes    |    Current Node    |      Pool Obj. Bounds     |     Work\n");
        log_printf(env, "             |                    |   Worst                   |\n");
    } else {
        log_printf(env, "    Nodes    |    Current Node    |     Objective Bounds      |     Work\n");
    }
    // The headings line up with the field widths in the log_printf calls of the line routines, so
    // a width has to change in both places.
    log_printf(env, " Expl Unexpl |  Obj  Depth IntInf | Incumbent    BestBd   Gap | It/Node Time\n");
    log_printf(env, "\n");
    // The line routines test this flag on the root before printing, so one header serves the
    // sub-searches as well.
    owner->log.header_printed = 1;
}

void mip_log_node_line(MipSearch *search, const MipNodeLine *line, int kind) {
    if (kind != MIP_LOG_LINE_NODE && kind != MIP_LOG_LINE_INCUMBENT) return;
    MipSearch *owner = log_owner(search);
    Env *env = search->header.env;
    if (!owner->log.header_printed) mip_print_node_log_header(search);

    char bound[MIP_LOG_FIELD], gap[MIP_LOG_FIELD], per_node[MIP_LOG_FIELD], time[MIP_LOG_FIELD];
    char incumbent[MIP_LOG_FIELD];
    mip_log_format_bound(bound, line->sense, line->bound);
    mip_log_format_gap(gap, line->sense, line->bound, line->incumbent);
    mip_log_format_iters_per_node(per_node, line->iterations, line->explored);
    // The offset enters the printed time alone; last_log_time and the due test use the seconds
    // without it, and mixing the two would upset the interval.
    mip_log_format_time(time, line->seconds + line->time_offset);

    // An incumbent line leaves the objective column blank and gives the incumbent 12 characters
    // instead of 10.
    if (kind == MIP_LOG_LINE_INCUMBENT) {
        mip_log_format_incumbent(incumbent, line->sense, line->incumbent, 12, 1);
        log_printf(env, "*%5.0f %5.0f %10s %4d    %12s %10s %6s %5s %5s\n", line->explored,
                   line->unexplored, "", line->depth, incumbent, bound, gap, per_node, time);
    } else {
        char obj[MIP_LOG_FIELD], int_inf[MIP_LOG_FIELD];
        // States shown by a word leave the IntInf column empty, so the text must be a valid empty
        // string before the switch.
        int_inf[0] = '\0';
        switch (line->state) {
        case kStateFractional:
            format_objective(obj, line->sense * line->objective, 10);
            std::snprintf(int_inf, sizeof int_inf, "%3d", line->int_inf);
            break;
        case kStateIntegralNotTaken:
            format_objective(obj, line->sense * line->objective, 10);
            std::snprintf(int_inf, sizeof int_inf, "%3s", "-");
            break;
        case kStatePostponed: std::snprintf(obj, sizeof obj, "postponed"); break;
        case kStateInfeasible: std::snprintf(obj, sizeof obj, "infeasible"); break;
        case kStateCutoff: std::snprintf(obj, sizeof obj, "cutoff"); break;
        case kStateExploded: std::snprintf(obj, sizeof obj, "exploded"); break;
        case kStateUnbounded: std::snprintf(obj, sizeof obj, "unbounded"); break;
        default: std::snprintf(obj, sizeof obj, "-"); break;
        }
        mip_log_format_incumbent(incumbent, line->sense, line->incumbent, 10, 0);
        log_printf(env, " %5.0f %5.0f %10s %4d %4s %10s %10s %6s %5s %5s\n", line->explored,
                   line->unexplored, obj, line->depth, int_inf, incumbent, bound, gap, per_node,
                   time);
    }
    owner->log.last_log_time = line->seconds;
    owner->log.force_next_line = 0;
}

int mip_log_concurrent_member(const MipSearch *search) {
    return model_hooks()->driver.concurrent_is_instance(search);
}

void mip_log_concurrent_progress(MipSearch *search, const MipNodeLine *line) {
    // These starting values lose every comparison in mip_log_concurrent_line, so if the hook
    // leaves them alone, the line shows the search's own figures.
    double shared_objective = 1e100;
    double shared_bound = -1e100;
    model_hooks()->driver.concurrent_shared_bounds(search, &shared_objective, &shared_bound);
    mip_log_concurrent_line(search, line, shared_objective, shared_bound);
}

// Prints a table line while no retired node supplies one, filled from sampled open nodes or from
// root figures. Returns 1 when a line went out and 0 otherwise.
int mip_log_root_progress(MipSearch *search, const MipNodeLine *line, int32_t rows,
                          int32_t integer_cols) {
    MipSearch *owner = log_owner(search);
    const Env *env = search->header.env;
    // At exactly the node count of the requested restart no progress line is printed.
    if (line->explored == owner->restarts.nodes_at_requested_restart) return 0;
    if (!mip_log_line_due(&owner->log, line->seconds, env->pv.DisplayInterval,
                          env->pv.OutputFlag, 0))
        return 0;
    if (mip_log_concurrent_member(search)) {
        mip_log_concurrent_progress(search, line);
        return 1;
    }
    // Work goes on in a copy, so the caller's record stays as it was; the fractional state makes
    // mip_log_node_line show objective and IntInf.
    MipNodeLine row = *line;
    row.state = kStateFractional;
    const int32_t samples = owner->nodes.open_sample_count;
    double value = line->root_bound;
    // Without samples the line shows the root bound at this fixed depth.
    row.depth = 9;
    if (samples > 0) {
        const double explored = line->explored > 0.0 ? line->explored : 0.0;
        // The remainder stays within the samples and walks through them as the count grows: 103
        // explored nodes with 10 samples pick entry 3.
        const auto entry = static_cast<int32_t>(std::fmod(explored, samples));
        row.depth = owner->nodes.open_sample_depth[entry];
        value = owner->nodes.open_sample_bound[entry];
    }
    // The root bound is applied last and wins. With a root bound of 8 and an incumbent of 11, a
    // sample of 12 shows as 11 and a sample of 7 as 8.
    row.objective = std::fmax(std::fmin(value, line->incumbent), line->root_bound);
    constexpr int32_t unknown = 2000000000;
    // A count at or above the limit means not known. The search is asked first, then its root;
    // failing both, half the smaller of rows and integer columns is shown, rounded up: 30 rows and
    // 11 integer columns give 6.
    if (search->root.root_fractional < unknown)
        row.int_inf = search->root.root_fractional;
    else if (owner->root.root_fractional < unknown)
        row.int_inf = owner->root.root_fractional;
    else
        row.int_inf = (std::min(rows, integer_cols) + 1) / 2;
    mip_log_node_line(search, &row, MIP_LOG_LINE_NODE);
    return 1;
}

void mip_log_solution_line(MipSearch *search, const MipNodeLine *line, int kind) {
    // An instance of a concurrent run shows the shared figures on its
    // progress lines instead.
    if (mip_log_concurrent_member(search)) return;
    MipSearch *owner = log_owner(search);
    Env *env = search->header.env;
    if (!owner->log.header_printed) mip_print_node_log_header(search);
    char incumbent[MIP_LOG_FIELD], bound[MIP_LOG_FIELD], gap[MIP_LOG_FIELD];
    char per_node[MIP_LOG_FIELD], time[MIP_LOG_FIELD];
    mip_log_format_incumbent(incumbent, line->sense, line->incumbent, kind == 0 ? 12 : 10, 1);
    mip_log_format_bound(bound, line->sense, line->bound);
    mip_log_format_gap(gap, line->sense, line->bound, line->incumbent);
    if (line->explored > 0.0)
        mip_log_format_iters_per_node(per_node, line->iterations, line->explored);
    else
        std::snprintf(per_node, sizeof per_node, " -");
    mip_log_format_time(time, line->seconds + line->time_offset);
    log_printf(env, "%c%5.0f %5.0f %-18s %12s %10s %6s %5s %5s\n", kind == 0 ? 'H' : ' ',
               line->explored, line->unexplored, "", incumbent, bound, gap, per_node, time);
    owner->log.last_log_time = line->seconds;
    // A heuristic line (kind 0) clears the flag, while an elapsed-time line (kind 1) sets it, so
    // the next ordinary line appears without waiting for the interval.
    owner->log.force_next_line = kind;
}

void mip_log_heuristic_solution(MipSearch *search, const MipNodeLine *line) {
    MipSearch *owner = log_owner(search);
    if (owner->log.completing) return;
    // The table form is used once the header is out or the root iteration count is no longer
    // negative; before that, a plain sentence is printed and the log state is left alone.
    if (owner->log.header_printed || owner->root.root_lp_iterations >= 0.0) {
        mip_log_solution_line(search, line, 0);
        return;
    }
    char incumbent[MIP_LOG_FIELD];
    format_objective(incumbent, line->sense * line->incumbent, 12);
    log_printf(search->header.env, "Found heuristic solution: objective %s\n", incumbent);
}

void mip_log_elapsed_time(MipSearch *search, const MipNodeLine *line, int force,
                          const char *text) {
    MipSearch *owner = log_owner(search);
    Env *env = search->header.env;
    // The output level is tested here because the strict due test does not look at it.
    if (!force && env->pv.OutputFlag <= 1 &&
        !mip_log_line_due(&owner->log, line->seconds, env->pv.DisplayInterval,
                          env->pv.OutputFlag, 1))
        return;
    // Once the table has begun, a table line stands in for the sentence and text is not shown.
    if (owner->log.header_printed) {
        mip_log_solution_line(search, line, 1);
        return;
    }
    // Before the table begins, the time is noted and the next ordinary line is forced, as after a
    // solution line of kind 1.
    owner->log.last_log_time = line->seconds;
    owner->log.force_next_line = 1;
    const double elapsed = line->seconds + line->time_offset;
    if (text != nullptr)
        log_printf(env, "Total elapsed time = %.2fs (%s)\n", elapsed, text);
    else
        log_printf(env, "Total elapsed time = %.2fs\n", elapsed);
}

// The unexplored column of the concurrent and distributed lines: the count,
// or for a negative count the given number of blanks (with a closing "-"
// when dash is set).
static void format_unexplored(char *buf, double unexplored, int blanks, int dash) {
    if (unexplored >= 0.0) {
        std::snprintf(buf, MIP_LOG_FIELD, "%5.0f", unexplored);
        return;
    }
    std::snprintf(buf, MIP_LOG_FIELD, "%*s%s", blanks, "", dash ? "-" : "");
}

void mip_log_concurrent_line(MipSearch *search, const MipNodeLine *line,
                             double shared_incumbent, double shared_bound) {
    MipSearch *owner = log_owner(search);
    Env *env = search->header.env;
    // Both values are in minimization sense, so the smaller incumbent and the larger bound are the
    // tighter ones, and the gap is worked out from this pair.
    const double best = std::fmin(line->incumbent, shared_incumbent);
    const double bound_value = std::fmax(line->bound, shared_bound);
    if (!owner->log.header_printed) mip_print_node_log_header(search);
    char unexplored[MIP_LOG_FIELD], incumbent[MIP_LOG_FIELD], bound[MIP_LOG_FIELD];
    char gap[MIP_LOG_FIELD], time[MIP_LOG_FIELD];
    // A negative count says how far to indent the dash: -1 gives no blanks, -3 gives two, and from
    // -9 down it stays at eight.
    const double blanks = std::fmin(-1.0 - line->unexplored, 8.0);
    format_unexplored(unexplored, line->unexplored, blanks > 0.0 ? static_cast<int>(blanks) : 0, 1);
    mip_log_format_incumbent(incumbent, line->sense, best, 10, 0);
    mip_log_format_bound(bound, line->sense, bound_value);
    mip_log_format_gap(gap, line->sense, bound_value, best);
    mip_log_format_time(time, line->seconds + line->time_offset);
    log_printf(env, " %5.0f %5s      -    -    -     %10s %10s %6s %5s %5s\n", line->explored,
               unexplored, incumbent, bound, gap, "-", time);
    owner->log.last_log_time = line->seconds;
}

// Takes an environment rather than a search, so no header_printed flag is set and the caller
// decides when it appears. The ParUtil column belongs to the utilization that
// mip_print_distributed_line prints.
void mip_print_log_header(Env *env) {
    log_printf(env, "\n");
    log_printf(env, "    Nodes    |    Current Node    |     Objective Bounds      |     Work\n");
    log_printf(env, " Expl Unexpl |  Obj  Depth IntInf | Incumbent    BestBd   Gap | ParUtil Time\n");
    log_printf(env, "\n");
}

void mip_print_distributed_line(Env *env, const DistributedLogLine *line) {
    const int kind = line->kind;
    const int sense = line->sense;
    const double explored = line->explored;
    const double unexplored = line->unexplored;
    const double objective = line->objective;
    const double incumbent = line->incumbent;
    const double bound = line->bound;
    char open[MIP_LOG_FIELD], inc[MIP_LOG_FIELD], bd[MIP_LOG_FIELD], gap[MIP_LOG_FIELD];
    char time[MIP_LOG_FIELD];
    // A negative count stands for that many blanks, at most nine, here without a closing dash: -3
    // gives three.
    const double blanks = std::fmin(-unexplored, 9.0);
    format_unexplored(open, unexplored, blanks > 0.0 ? static_cast<int>(blanks) : 0, 0);
    if (kind != 0)
        mip_log_format_incumbent(inc, sense, incumbent, 12, 1);
    else
        mip_log_format_incumbent(inc, sense, incumbent, 10, 0);
    mip_log_format_bound(bd, sense, bound);
    mip_log_format_gap(gap, sense, bound, incumbent);
    std::snprintf(time, sizeof time, "%.0fs", line->seconds);
    // Kind 1 is marked '*' and other nonzero kinds 'H'; these lines omit objective, depth, IntInf
    // and utilization.
    if (kind != 0) {
        log_printf(env, "%c%5.0f %5s                    %12s %10s %6s       %5s\n",
                   kind == 1 ? '*' : 'H', explored, open, inc, bd, gap, time);
        return;
    }
    char obj[MIP_LOG_FIELD], depth_text[MIP_LOG_FIELD], int_inf_text[MIP_LOG_FIELD];
    // The texts start empty so that a state without its own case, or one shown by a word, leaves
    // its remaining columns blank.
    obj[0] = depth_text[0] = int_inf_text[0] = '\0';
    switch (line->state) {
        case kStateFractional:
            // A fractional node whose objective is not known yet shows "?", with depth and IntInf
            // left blank.
            if (objective <= -kInfinity) {
                std::snprintf(obj, sizeof obj, "?");
            } else {
                format_objective(obj, sense * objective, 10);
                std::snprintf(depth_text, sizeof depth_text, "%3d", line->depth);
                std::snprintf(int_inf_text, sizeof int_inf_text, "%3d", line->int_inf);
            }
            break;
        case kStatePostponed:
            std::snprintf(obj, sizeof obj, "postponed");
            break;
        case kStateInfeasible:
            std::snprintf(obj, sizeof obj, "infeasible");
            break;
        case kStateCutoff:
            std::snprintf(obj, sizeof obj, "cutoff");
            break;
        case kStateUnbounded:
            std::snprintf(obj, sizeof obj, "unbounded");
            break;
        default:
            break;
    }
    // The cap at 0.99 keeps the percentage to two digits: full utilization prints as 99%.
    log_printf(env, " %5.0f %5s %10s %4s %4s %10s %10s %6s   %2.0f%% %5s\n", explored, open, obj,
               depth_text, int_inf_text, inc, bd, gap, 100.0 * std::fmin(line->utilization, 0.99),
               time);
}

// counts is indexed by the type of a cut class, so it needs an entry for every type named in the
// class table.
void mip_print_cut_stats(Env *env, const int32_t *counts) {
    int32_t classes = 0;
    const CutClassRow *rows = mip_cut_classes(&classes);
    int64_t total = 0;
    for (int32_t k = 0; k < classes; k++)
        if (rows[k].in_log_total != 0) total += counts[rows[k].type];
    // The heading depends on the classes flagged for the total; counts in other classes do not
    // open the block by themselves.
    if (total == 0) return;
    log_printf(env, "\n");
    log_printf(env, "Cutting planes:\n");
    for (int32_t k = 0; k < classes; k++) {
        if (rows[k].log_label == nullptr) continue;
        int32_t count = 0;
        // Several classes can share one printed line through log_as: a labelled class of type 3
        // with 4 cuts and another class that logs as 3 with 2 cuts print as 6. A class adds its
        // own count here only if its log_as names its own type.
        for (int32_t i = 0; i < classes; i++)
            if (rows[i].log_as == rows[k].type) count += counts[rows[i].type];
        if (count != 0) log_printf(env, "  %s: %d\n", rows[k].log_label, count);
    }
}

void mip_print_presolved_stats(Env *env, const Model *user) {
    if (user == nullptr) return;
    // The figures come from the presolved model linked to the user's model; without one, nothing
    // is printed.
    const Model *pre = user->presolve_link.presolved;
    if (pre == nullptr || pre->data == nullptr) return;
    const ModelData *pd = pre->data;
    log_printf(env, "Presolved: %d rows, %d columns, %lu nonzeros\n", pd->num_constrs, pd->num_vars,
               static_cast<unsigned long>(pd->num_nzs));
    // From here on, a kind of constraint or term gets a line only when the presolved model has
    // some of it.
    if (pd->num_sos > 0) log_printf(env, "Presolved model has %d SOS constraint(s)\n", pd->num_sos);
    if (pd->num_qnzs > 0)
        log_printf(env, "Presolved model has %d quadratic objective terms\n", pd->num_qnzs);
    if (pd->num_qconstrs > 0)
        log_printf(env, "Presolved model has %d quadratic constraint(s)\n", pd->num_qconstrs);
    if (pd->num_bilinear > 0)
        log_printf(env, "Presolved model has %d bilinear constraint(s)\n", pd->num_bilinear);
    if (pd->num_nl_constrs > 0)
        log_printf(env, "Presolved model has %d nonlinear constraint(s)\n", pd->num_nl_constrs);
    if (pd->num_scenarios > 0)
        log_printf(env, "Presolved model has %d scenario(s)\n", pd->num_scenarios);
}
