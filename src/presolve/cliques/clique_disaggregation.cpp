// Disaggregation of switch rows whose switches are bound together by a
// clique row (clique_disaggregation.h).
//
// A signed column index s stands for column s with a positive coefficient
// when s < n, and for column s - n with a negative one otherwise.  A
// switch of a row is kept as its signed index: it forces (leaves its base
// value) by going to 1 when its coefficient is positive and to 0 when it is
// negative, and a clique member is read the same way, so that a member of
// a clique row and a switch with the same signed index force together.
#include "presolve/cliques/clique_disaggregation.h"

#include <cmath>
#include <cstdint>

#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr int32_t NO_SWITCH = -1;
constexpr int32_t MANY_SWITCHES = -2;
constexpr double ZERO_TOL = 1e-10;
constexpr double SLACK_TOL = 1e-6;
constexpr double RANGE_TOL = 1e-10;
constexpr double MOVE_TOL = 1e-6;
constexpr double BUDGET_BASE = 1e6;
constexpr double BUDGET_PER_NONZERO = 1e3;
// A clique member's coefficient exceeds this share of the row's slack, so
// that two members leaving their base values together overrun it.
constexpr double MEMBER_SHARE = 0.51;
constexpr double MEMBER_MARGIN = 1e-5;

enum : uint8_t { ROW_FREE = 0, ROW_COLLECTED = 1, ROW_CHANGED = 2 };

bool is_binary(const PresolveModel *pm, int32_t j) {
    return pm->col_type != nullptr && pm->col_type[j] == 'B' && pm->col_lb[j] == 0.0 &&
           pm->col_ub[j] == 1.0;
}

// A stored coefficient at or below the zero tolerance ties its column to
// nothing: the pass reads such an entry as absent (it has no sign to
// disaggregate by, and a switch cannot force through it).
bool live(const PresolveNode *e) { return e->column >= 0 && std::fabs(e->value) > ZERO_TOL; }

int32_t signed_index(int32_t j, double a, int32_t n) { return a > 0.0 ? j : j + n; }

struct Disaggregation {
    PresolveModel *pm;
    Env *env;
    int32_t n;          // columns at the start
    int32_t rows;       // R0: rows at the start; only they are examined or changed
    int32_t threshold;  // D
    EnvArray<int32_t> switch_of;   // per row: signed switch, NO_SWITCH or MANY_SWITCHES
    EnvArray<int32_t> count;       // per signed column, zero between uses
    EnvArray<int32_t> index_start;  // per signed switch: its switch rows
    EnvArray<int32_t> index_rows;
    EnvArray<uint8_t> row_mark;   // ROW_FREE, ROW_COLLECTED or ROW_CHANGED
    EnvArray<uint8_t> linked;     // per signed switch: already in the new row
    EnvArray<int32_t> collected;  // rows collected for the current clique row
    EnvArray<int32_t> listed;     // signed columns counted for the current clique row
    int32_t num_collected;
    int32_t num_listed;
};

void charge(const Disaggregation *D, double units) { work_counter_charge(D->pm->work, units); }

// The switch of every row.  Returns whether some row has one.
bool find_switches(Disaggregation *D) {
    PresolveModel *pm = D->pm;
    bool any = false;
    double units = 0.0;
    for (int32_t r = 0; r < D->rows; r++) {
        D->switch_of[r] = NO_SWITCH;
        if (pm->row_len[r] <= 1 || pm->row_sense[r] != '<' || pm->row_min_inf[r] != 0 ||
            pm->row_max_inf[r] != 0 || pm->row_max_gap[r] + pm->row_min_gap[r] > SLACK_TOL)
            continue;
        int32_t found = NO_SWITCH;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            const int32_t j = e->column;
            if (!live(e)) continue;
            units += 6.0;
            if (!is_binary(pm, j) || std::fabs(e->value) + pm->row_min_gap[r] < -SLACK_TOL)
                continue;
            found = found == NO_SWITCH ? signed_index(j, e->value, D->n) : MANY_SWITCHES;
        }
        D->switch_of[r] = found;
        any = any || found >= 0;
    }
    charge(D, units + 5.0 * double(D->rows));
    return any;
}

// A switch row stays only when one of its columns with a range
// occurs with the same sign in at least D switch rows.  Returns whether
// one stays; the counts are zero again on return.
bool filter_shared(Disaggregation *D) {
    PresolveModel *pm = D->pm;
    int32_t *count = D->count.data();
    double units = 0.0;
    for (int32_t r = 0; r < D->rows; r++) {
        const int32_t s = D->switch_of[r];
        if (s < 0) continue;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            if (!live(e)) continue;
            units += 5.0;
            const int32_t t = signed_index(e->column, e->value, D->n);
            if (t != s) count[t]++;
        }
    }
    bool any = false;
    for (int32_t r = 0; r < D->rows; r++) {
        const int32_t s = D->switch_of[r];
        if (s < 0) continue;
        units += 4.0;
        bool shared = false;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr && !shared;
             e = e->next_in_row) {
            const int32_t j = e->column;
            if (!live(e)) continue;
            units += 5.0;
            const int32_t t = signed_index(j, e->value, D->n);
            shared = t != s && pm->col_ub[j] - pm->col_lb[j] > RANGE_TOL &&
                     count[t] >= D->threshold;
        }
        if (!shared) D->switch_of[r] = NO_SWITCH;
        any = any || shared;
    }
    for (int64_t t = 0; t < 2 * int64_t(D->n); t++) count[t] = 0;
    charge(D, units);
    return any;
}

// The switch rows listed by signed switch.
void index_switch_rows(Disaggregation *D) {
    const int64_t signed_cols = 2 * int64_t(D->n);
    int32_t *start = D->index_start.data();
    for (int64_t t = 0; t <= signed_cols; t++) start[t] = 0;
    for (int32_t r = 0; r < D->rows; r++)
        if (D->switch_of[r] >= 0) start[D->switch_of[r] + 1]++;
    for (int64_t t = 0; t < signed_cols; t++) start[t + 1] += start[t];
    for (int32_t r = 0; r < D->rows; r++) {
        const int32_t s = D->switch_of[r];
        if (s >= 0) D->index_rows[start[s]++] = r;
    }
    // Filling moved each start onto the next block's: shift them back.
    for (int64_t t = signed_cols; t > 0; t--) start[t] = start[t - 1];
    start[0] = 0;
    charge(D, 6.0 * double(D->n) + 5.0 * double(D->rows));
}

// The switch rows of every clique member of row R in orientation
// w are collected, and the columns of those rows counted by signed index.
// Returns the number of members.
int32_t collect_group(Disaggregation *D, int32_t R, double w, double Y) {
    PresolveModel *pm = D->pm;
    int32_t *count = D->count.data();
    int32_t members = 0;
    double units = 0.0;
    for (const PresolveNode *e = pm->row_head[R]; e != nullptr; e = e->next_in_row) {
        const int32_t b = e->column;
        if (!live(e)) continue;
        units += 6.0;
        if (is_binary(pm, b) && std::fabs(w * e->value) > Y) members++;
    }
    charge(D, units);
    if (members < 2) return members;
    units = 0.0;
    for (const PresolveNode *e = pm->row_head[R]; e != nullptr; e = e->next_in_row) {
        const int32_t b = e->column;
        if (!live(e) || !is_binary(pm, b) || !(std::fabs(w * e->value) > Y)) continue;
        const int32_t s = signed_index(b, w * e->value, D->n);
        for (int32_t k = D->index_start[s]; k < D->index_start[s + 1]; k++) {
            const int32_t q = D->index_rows[k];
            units += 3.0;
            if (D->row_mark[q] != ROW_FREE) continue;
            D->row_mark[q] = ROW_COLLECTED;
            D->collected[D->num_collected++] = q;
            for (const PresolveNode *f = pm->row_head[q]; f != nullptr; f = f->next_in_row) {
                const int32_t j = f->column;
                if (!live(f)) continue;
                units += 5.0;
                const int32_t t = signed_index(j, f->value, D->n);
                if (t == s || !(pm->col_ub[j] - pm->col_lb[j] > MOVE_TOL)) continue;
                if (count[t]++ == 0) D->listed[D->num_listed++] = t;
            }
        }
    }
    charge(D, units);
    return members;
}

// Whether an entry of value a of x is of the sign that t stands for.
bool of_sign(double a, int32_t t, int32_t n) { return t < n ? a > 0.0 : a < 0.0; }

// One signed column t: x is taken out of the collected rows in
// which it has t's sign, and a new row ties it to their switches.  Each
// switch is put into the new row before x leaves its row, so that a failed
// insertion leaves the model equivalent.
int disaggregate_column(Disaggregation *D, int32_t t) {
    PresolveModel *pm = D->pm;
    Env *env = D->env;
    const int32_t n = D->n;
    const int32_t x = t < n ? t : t - n;
    const double lb = pm->col_lb[x], ub = pm->col_ub[x];
    const double inf = env->pv.KEST_PAR_INFBOUND;
    // Columns of switch rows have finite bounds; the test keeps the new
    // row's coefficients finite whatever the caller left.
    if (!(std::fabs(lb) < inf && std::fabs(ub) < inf)) return 0;
    double units = 0.0;
    for (const PresolveNode *e = pm->col_head[x]; e != nullptr; e = e->next_in_col) {
        if (!live(e)) continue;
        units += 5.0;
        const int32_t q = e->row;
        if (q < D->rows && of_sign(e->value, t, n) && D->switch_of[q] >= 0)
            D->linked[D->switch_of[q]] = 0;
    }
    charge(D, units);
    KSM_TRY(presolve_reserve_rows(env, pm, 1));
    const int32_t N = pm->num_rows - 1;
    const double d = ub - lb;
    pm->row_sense[N] = '<';
    // The right-hand side goes in with x's entry: an empty row must read
    // 0 <= 0, not 0 <= -lb.
    int rc = presolve_insert_nonzero(env, pm, N, x, t < n ? 1.0 : -1.0, nullptr);
    if (rc == 0) pm->row_rhs[N] = t < n ? ub : -lb;
    for (PresolveNode *e = pm->col_head[x]; e != nullptr && rc == 0; e = e->next_in_col) {
        const int32_t q = e->row;
        const double a = e->value;
        if (!live(e) || q >= D->rows || !of_sign(a, t, n) || D->row_mark[q] == ROW_FREE ||
            D->switch_of[q] == t)
            continue;
        const int32_t sigma = D->switch_of[q];
        if (!D->linked[sigma]) {
            if (sigma < n) {
                rc = presolve_insert_nonzero(env, pm, N, sigma, d, nullptr);
            } else {
                rc = presolve_insert_nonzero(env, pm, N, sigma - n, -d, nullptr);
                if (rc == 0) pm->row_rhs[N] -= d;
            }
            if (rc != 0) break;
            D->linked[sigma] = 1;
        }
        pm->row_rhs[q] -= a * (a > 0.0 ? lb : ub);
        e->column = -1;
        pm->row_len[q]--;
        pm->col_len[x]--;
        D->row_mark[q] = ROW_CHANGED;
    }
    presolve_compute_row_activity(pm, env, 1, &N);
    if (pm->worklist != nullptr) {
        presolve_mark_row(pm->worklist, N);
        presolve_mark_col(pm->worklist, x);
    }
    return rc;
}

// The changed rows get their activities and are queued; the
// marks are cleared.
void release_group(Disaggregation *D) {
    PresolveModel *pm = D->pm;
    for (int32_t k = 0; k < D->num_collected; k++) {
        const int32_t q = D->collected[k];
        if (D->row_mark[q] == ROW_CHANGED) {
            presolve_compute_row_activity(pm, D->env, 1, &q);
            if (pm->worklist != nullptr) {
                presolve_mark_row(pm->worklist, q);
                presolve_mark_row_cols(pm->worklist, pm, q);
            }
        }
        D->row_mark[q] = ROW_FREE;
    }
    charge(D, 3.0 * double(D->num_collected));
    D->num_collected = 0;
}

// Disaggregation under row R in orientation w (-1 the maximum side of an
// equality, +1 the minimum side) with slack X.
int disaggregate_under(Disaggregation *D, int32_t R, double w, double X) {
    const double Y = MEMBER_SHARE * X + MEMBER_MARGIN;
    int rc = 0;
    if (collect_group(D, R, w, Y) >= 2) {
        for (int32_t k = 0; k < D->num_listed && rc == 0; k++) {
            const int32_t t = D->listed[k];
            charge(D, 3.0);
            if (D->count[t] >= D->threshold) rc = disaggregate_column(D, t);
        }
    }
    for (int32_t k = 0; k < D->num_listed; k++) D->count[D->listed[k]] = 0;
    D->num_listed = 0;
    release_group(D);
    return rc;
}

int run(Disaggregation *D) {
    PresolveModel *pm = D->pm;
    Env *env = D->env;
    const int64_t signed_cols = 2 * int64_t(D->n);
    KSM_TRY(D->switch_of.reserve(env, D->rows));
    KSM_TRY(D->count.reserve_zeroed(env, signed_cols));
    if (!find_switches(D) || !filter_shared(D)) return 0;
    KSM_TRY(D->index_start.reserve(env, signed_cols + 1));
    KSM_TRY(D->index_rows.reserve(env, D->rows));
    KSM_TRY(D->row_mark.reserve_zeroed(env, D->rows));
    KSM_TRY(D->linked.reserve_zeroed(env, signed_cols));
    KSM_TRY(D->collected.reserve(env, D->rows));
    KSM_TRY(D->listed.reserve(env, signed_cols));
    index_switch_rows(D);

    WorkCounter *work = pm->work;
    const double limit = work != nullptr ? work->work + BUDGET_BASE +
                                               BUDGET_PER_NONZERO * double(pm->num_nonzeros)
                                         : 0.0;
    PresolveTick tick = presolve_tick_start(pm);
    for (int32_t R = 0; R < D->rows; R++) {
        if (work != nullptr && work->work > limit) break;
        KSM_TRY(presolve_tick(env, pm, &tick));
        if (tick.spent) break;
        charge(D, 14.0);
        if (pm->row_len[R] <= 1 || pm->row_min_inf[R] != 0 || pm->row_max_inf[R] != 0 ||
            D->switch_of[R] >= 0)
            continue;
        if (pm->row_sense[R] == '=')
            KSM_TRY(disaggregate_under(D, R, -1.0, pm->row_max_gap[R]));
        KSM_TRY(disaggregate_under(D, R, 1.0, -pm->row_min_gap[R]));
    }
    return 0;
}

}  // namespace

int presolve_clique_disaggregate(PresolveModel *pm, Env *env) {
    if (pm == nullptr || env == nullptr) return ERR_NULL_ARGUMENT;
    if (pm->num_rows <= 0 || pm->num_cols <= 0 || pm->col_type == nullptr) return 0;
    // Signed column indices must fit in 32 bits.
    if (pm->num_cols > INT32_MAX / 2) return 0;
    Disaggregation D;
    D.pm = pm;
    D.env = env;
    D.n = pm->num_cols;
    D.rows = pm->num_rows;
    D.threshold = env->pv.KEST_PAR_PRESMARTDISAGG;
    D.num_collected = 0;
    D.num_listed = 0;
    return run(&D);
}
