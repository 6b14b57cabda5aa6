// Row-driven fixing.  The rows are taken from a heap keyed by minus the
// number of their free columns, so that the row closest to being decided
// comes next; a row's key changes only when one of its columns becomes
// fixed.  Each row's step works on its columns' target values: the LP
// point rounded (integer columns) and clamped into the domain, then moved
// column by column at least cost until the row holds, then fixed one
// column at a time with propagation.
#include "heuristics/row_fixing.h"

#include <algorithm>
#include <cmath>

#include "heuristics/fix_and_propagate.h"
#include "heuristics/heuristic_domain.h"
#include "heuristics/submip.h"
#include "mip/branching/mip_node.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/indexed_heap.h"
#include "runtime/limits.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

constexpr double kFixedWidth = 1e-10;  // a column narrower than this is fixed
constexpr double kRowTol = 1e-6;
constexpr double kHugeValue = 1e10;
constexpr int32_t kMaxRowColumns = 10000;
constexpr int32_t kPasses = 3;

bool is_fixed(const double *lo, const double *up, int32_t j) {
    return up[j] - lo[j] < kFixedWidth;
}

// Row r in the form the step works with: a '<' or '=' row whose stored
// coefficients and right-hand side are multiplied by sign.  A '>' row that
// is stored as given reads negated.
struct RowForm {
    double sign = 1.0;
    char sense = '<';
};

RowForm row_form(const RowFixState *s, int32_t r) {
    const NodeDomain *d = s->domain;
    char sense = d->view.row_senses != nullptr ? d->view.row_senses[r] : s->data->lin.sense[r];
    RowForm f;
    if (sense == '>') {
        if (!model_row_negated(s->data, r)) f.sign = -1.0;
        sense = '<';
    }
    f.sense = sense;
    return f;
}

double row_rhs(const RowFixState *s, int32_t r, const RowForm &f) {
    const double *rhs = s->domain->view.rhs != nullptr ? s->domain->view.rhs : s->data->lin.rhs;
    return f.sign * rhs[r];
}

// The domain's minimum and maximum activity of the row less its
// right-hand side, and the infinite contributions to the maximum, in the
// row's working form.
void row_activity(const RowFixState *s, int32_t r, const RowForm &f, double *min_act,
                  double *max_act, int32_t *max_inf) {
    const NodeDomainActivities &a = s->domain->activity;
    if (f.sign > 0.0) {
        *min_act = a.min_activity[r];
        *max_act = a.max_activity[r];
        *max_inf = a.max_inf[r];
    } else {
        *min_act = -a.max_activity[r];
        *max_act = -a.min_activity[r];
        *max_inf = a.min_inf[r];
    }
}

// The row cannot exceed its right-hand side any more.
bool row_settled(const RowFixState *s, int32_t r, const RowForm &f) {
    double min_act = 0.0, max_act = 0.0;
    int32_t max_inf = 0;
    row_activity(s, r, f, &min_act, &max_act, &max_inf);
    return max_act < kRowTol && max_inf == 0;
}

bool is_integer(const RowFixState *s, int32_t j) { return s->types[j] != 'C'; }

double clamp(double v, double lo, double up) { return std::max(std::min(v, up), lo); }

// The share of the row's slack that column j uses at its value: its
// contribution above the least it can contribute, over the room the row
// has below its right-hand side (|minact|) and, for an equality row, above
// it (maxact).  A column with a negative coefficient contributes least at
// its upper bound.
double slack_share(const RowFixState *s, int32_t j, char sense, double min_act, double max_act) {
    const double a = s->coef[j];
    const double *lo = s->domain->bounds.lower.data();
    const double *up = s->domain->bounds.upper.data();
    double used = 0.0;
    if (a > 0.0) {
        used = a * (s->val[j] - lo[j]);
    } else if (a < 0.0) {
        used = a * (s->val[j] - up[j]);
    } else {
        return 0.0;
    }
    double key = 0.0;
    if (min_act < -kRowTol) key = used / std::fabs(min_act);
    if (sense == '=' && max_act > kRowTol) key = std::max(key, used / max_act);
    return std::max(key, 0.0);
}

// The repair: while the row is violated at the values, the column of
// least cost among those not yet moved takes the step that removes the
// violation (integer columns a whole step, every step clamped into the
// bounds) and moves to the front.
void repair_row(RowFixState *s, int32_t len, double rhs, char sense, WorkCounter *work) {
    const double *lo = s->domain->bounds.lower.data();
    const double *up = s->domain->bounds.upper.data();
    double act = 0.0;
    for (int32_t i = 0; i < len; i++) act += s->coef[s->cols[i]] * s->val[s->cols[i]];
    work_counter_charge(work, 2.0 * len);
    for (int32_t k = 0; k < len; k++) {
        const double d = rhs - act;
        if (d >= -kRowTol && (sense != '=' || d <= kRowTol)) break;
        int32_t chosen = -1;
        double chosen_step = 0.0;
        double least = 0.0;
        for (int32_t p = k; p < len; p++) {
            const int32_t c = s->cols[p];
            const double a = s->coef[c];
            double step = d / a;
            if (is_integer(s, c)) step = step <= 0.0 ? std::floor(step + 1e-5) : std::ceil(step - 1e-5);
            step = clamp(step, lo[c] - s->val[c], up[c] - s->val[c]);
            if (step == 0.0) continue;
            double cost = std::fabs((s->val[c] - s->x[c] + step) * a);
            if (s->rc != nullptr && std::fabs(s->rc[c]) > 1e-6) cost += 1e-6 * std::fabs(s->rc[c]);
            if (chosen < 0 || cost < least) {
                chosen = p;
                chosen_step = step;
                least = cost;
            }
        }
        work_counter_charge(work, 4.0 * (len - k));
        if (chosen < 0) break;
        const int32_t c = s->cols[chosen];
        s->cols[chosen] = s->cols[k];
        s->cols[k] = c;
        s->val[c] += chosen_step;
        act += chosen_step * s->coef[c];
    }
}

// A continuous column at v: its lower bound raised to v, then its upper
// bound lowered to v, a change that proves infeasibility undone.  The
// domain's infeasible flag.
int fix_continuous(RowFixState *s, int32_t j, double v, WorkCounter *work) {
    NodeDomain *d = s->domain;
    const double *lo = domain_lower_bounds(d);
    const double *up = domain_upper_bounds(d);
    row_heap_note_fixings(s, work);
    domain_commit(d);
    if (!is_fixed(lo, up, j)) {
        int infeasible = domain_change_bound(d, j, '>', v, work);
        if (!domain_limit_reached(d)) {
            if (infeasible != 0) domain_undo(d, work);
            v = clamp(v, lo[j], up[j]);
            infeasible = domain_change_bound(d, j, '<', v, work);
            if (infeasible != 0) domain_undo(d, work);
        }
    }
    row_heap_note_fixings(s, work);
    domain_commit(d);
    return domain_is_infeasible(d);
}

void note_fixings_hook(void *ctx, WorkCounter *work) {
    row_heap_note_fixings(static_cast<RowFixState *>(ctx), work);
}

// An integer column at v: narrowed to a one-unit range with v at one end
// and that committed, then fixed at v, or at the range's other end when v
// fails.  The fixings are noted before each commit, while the trail still
// lists them.  The result of the last bound change (1 infeasible).
int fix_integer(RowFixState *s, int32_t j, double v, WorkCounter *work) {
    return domain_probe_fix_noting(s->domain, j, v, note_fixings_hook, s, work);
}

}  // namespace

void row_fix_init(RowFixState *s, WorkCounter *work) {
    const ModelData *data = s->data;
    const double *lo = domain_lower_bounds(s->domain);
    const double *up = domain_upper_bounds(s->domain);
    for (int32_t j = 0; j < data->num_vars; j++) s->fixed[j] = is_fixed(lo, up, j) ? 1 : 0;
    const LinearMatrix &mat = data->matrix;
    for (int32_t r = 0; r < data->num_constrs; r++) {
        int32_t count = 0;
        for (int64_t e = mat.row_beg[r]; e < mat.row_end[r]; e++)
            if (s->fixed[mat.row_col[e]] == 0) count++;
        s->free_count[r] = count;
        work_counter_charge(work, 1.0 + static_cast<double>(mat.row_end[r] - mat.row_beg[r]));
    }
    work_counter_charge(work, data->num_vars);
}

void row_heap_note_fixings(RowFixState *s, WorkCounter *work) {
    const NodeDomain *d = s->domain;
    const double *lo = d->bounds.lower.data();
    const double *up = d->bounds.upper.data();
    const ModelData *data = s->data;
    const int32_t n = data->num_vars;
    const LinearMatrix &mat = data->matrix;
    for (int32_t side = 0; side < 2; side++) {
        const int32_t count = d->trail.change_count[side];
        const int32_t *list =
            side == 0 ? d->trail.changed_lower.data() : d->trail.changed_upper.data();
        work_counter_charge(work, count);
        for (int32_t i = 0; i < count; i++) {
            const int32_t j = list[i];
            if (j < 0 || j >= n || s->fixed[j] != 0 || !is_fixed(lo, up, j)) continue;
            s->fixed[j] = 1;
            const int64_t beg = mat.col_beg[j];
            const int64_t end = beg + mat.col_len[j];
            for (int64_t e = beg; e < end; e++) {
                const int32_t r = mat.row_ind[e];
                s->free_count[r]--;
                if (s->heap != nullptr && heap_contains(s->heap, r))
                    heap_update_int(s->heap, r, -s->free_count[r]);
            }
            work_counter_charge(work, 2.0 * static_cast<double>(end - beg));
        }
    }
}

void row_fix_step(RowFixState *s, int32_t r, WorkCounter *work) {
    NodeDomain *d = s->domain;
    const double *lo = domain_lower_bounds(d);
    const double *up = domain_upper_bounds(d);
    const RowForm form = row_form(s, r);
    double rhs = row_rhs(s, r, form);
    const LinearMatrix &mat = s->data->matrix;

    // The row's columns with their coefficients and starting values.
    int32_t len = 0;
    for (int64_t e = mat.row_beg[r]; e < mat.row_end[r]; e++) {
        const int32_t j = mat.row_col[e];
        const double a = form.sign * mat.row_coef[e];
        if (a == 0.0) continue;
        s->coef[j] = a;
        s->cols[len++] = j;
        const double v = is_integer(s, j) ? std::floor(s->x[j] + 0.5) : s->x[j];
        s->val[j] = clamp(v, lo[j], up[j]);
    }
    work_counter_charge(work, 3.0 * len + 1.0);

    for (int32_t pass = 0; pass < kPasses; pass++) {
        if (domain_is_infeasible(d) || row_settled(s, r, form) || len == 0) return;
        int32_t kept = 0;
        for (int32_t i = 0; i < len; i++) {
            const int32_t j = s->cols[i];
            if (is_fixed(lo, up, j)) {
                rhs -= lo[j] * s->coef[j];
            } else {
                s->cols[kept++] = j;
            }
        }
        work_counter_charge(work, len);
        len = kept;
        if (len == 0 || len > kMaxRowColumns) return;

        repair_row(s, len, rhs, form.sense, work);

        double min_act = 0.0, max_act = 0.0;
        int32_t max_inf = 0;
        row_activity(s, r, form, &min_act, &max_act, &max_inf);
        for (int32_t i = 0; i < len; i++)
            s->key[i] = slack_share(s, s->cols[i], form.sense, min_act, max_act);
        sort_dbl_desc_int(len, s->key, s->cols);
        work_counter_charge(work, 3.0 * len);

        for (int32_t i = 0; i < len; i++) {
            const int32_t c = s->cols[i];
            work_counter_charge(work, 2.0);
            if (is_fixed(lo, up, c) || s->tried[c] != 0) continue;
            const double v = clamp(s->val[c], lo[c], up[c]);
            if (std::fabs(v) > kHugeValue) {
                s->tried[c] = 1;
                continue;
            }
            const int outcome = is_integer(s, c) ? fix_integer(s, c, v, work)
                                                 : fix_continuous(s, c, v, work);
            if (outcome != 0 || domain_limit_reached(d)) break;
            if (!is_fixed(lo, up, c)) s->tried[c] = 1;
            if (row_settled(s, r, form)) break;
        }
    }
}

namespace {

// The run's own arrays, freed with it.
struct RowFixArrays {
    EnvArray<double> bounds;  // lower then upper: columns, then row slacks
    EnvArray<int32_t> fixed;
    EnvArray<int32_t> tried;
    EnvArray<int32_t> free_count;
    EnvArray<int32_t> cols;
    EnvArray<double> coef;
    EnvArray<double> val;
    EnvArray<double> key;
};

// The arrays of the row steps, then the heap of the rows in *heap (the
// caller frees it).
int prepare_heap(Env *env, int32_t n, int32_t m, RowFixArrays *a, IndexedHeap **heap) {
    KSM_TRY(a->fixed.reserve(env, n));
    KSM_TRY(a->tried.reserve_zeroed(env, n));
    KSM_TRY(a->free_count.reserve(env, m));
    KSM_TRY(a->cols.reserve(env, n));
    KSM_TRY(a->coef.reserve(env, n));
    KSM_TRY(a->val.reserve(env, n));
    KSM_TRY(a->key.reserve(env, n));
    return heap_create_int(env, m, heap);
}

// The rows in their heap, then the row steps until the target of fixed
// columns is met.  *ready when the sub-MIP is to run.
int fix_rows(MipWorker *worker, Env *env, RowFixState *s, int *ready, WorkCounter *work) {
    const ModelData *data = s->data;
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    row_fix_init(s, work);
    for (int32_t r = 0; r < m; r++) heap_push_int(s->heap, r, -s->free_count[r]);
    work_counter_charge(work, 2.0 * m);

    const int64_t spare = static_cast<int64_t>(n) - 10 * static_cast<int64_t>(m);
    const int32_t target =
        static_cast<int32_t>(std::max<int64_t>(static_cast<int64_t>(0.95 * n), spare));
    NodeDomain *d = s->domain;
    while (domain_fixed_count(d) < target) {
        const int32_t r = heap_pop_int(s->heap);
        if (r < 0) break;
        row_fix_step(s, r, work);
        if (domain_limit_reached(d) || domain_is_infeasible(d)) return 0;
        poll_user_callback(env, worker);
        if (check_limits(env, work) != 0) return 0;
    }
    if (domain_is_infeasible(d)) return 0;
    *ready = domain_fixed_count(d) >= target ? 1 : 0;
    return 0;
}

}  // namespace

int run_row_fixing_heuristic(MipNode *node, MipWorker *worker, double *best_out,
                             WorkCounter *work) {
    if (best_out != nullptr) *best_out = 1e100;
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr)
        return ERR_NULL_ARGUMENT;
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    Model *model = search->header.model;
    if (env == nullptr || model == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    const NodeLpData *lp = node->record->lp_data;
    if (lp == nullptr || lp->x == nullptr) return 0;
    const ModelData *data = model->data;
    if (model_has_q_or_nl_constraints(model) || data->num_constrs <= 0) return 0;
    const char *types = mip_column_types(search);
    if (types == nullptr || heur_view_lb(node) == nullptr || heur_view_ub(node) == nullptr)
        return 0;
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    const double budget = (static_cast<double>(m) + n) * 1e4 +
                          mip_timer_sum(mip_root_search(search), -1, work);

    RowFixArrays a;
    KSM_TRY(a.bounds.reserve(env, 2 * (static_cast<int64_t>(n) + m)));
    double *lower = a.bounds.data();
    double *upper = a.bounds.data() + n + m;
    fill_heuristic_bound_block(search, heur_view_lb(node), heur_view_ub(node), lower, upper);

    NodeDomainOptions options;
    options.work_limit = budget;
    options.keep_trail = 1;
    options.level = 2;
    options.with_cut_rows = 1;
    NodeDomain *domain = nullptr;
    KSM_TRY(domain_create(env, search, lower, upper, &options, &domain, work));
    if (domain == nullptr) return ERR_OUT_OF_MEMORY;
    IndexedHeap *heap = nullptr;
    int ready = 0;
    int rc = 0;
    if (!domain_is_infeasible(domain) && !domain_limit_reached(domain) &&
        data->matrix.row_beg != nullptr) {
        rc = prepare_heap(env, n, m, &a, &heap);
        if (rc == 0) {
            RowFixState s;
            s.data = data;
            s.domain = domain;
            s.heap = heap;
            s.types = types;
            s.x = lp->x;
            s.rc = lp->reduced_costs;
            s.fixed = a.fixed.data();
            s.tried = a.tried.data();
            s.free_count = a.free_count.data();
            s.cols = a.cols.data();
            s.coef = a.coef.data();
            s.val = a.val.data();
            s.key = a.key.data();
            rc = fix_rows(worker, env, &s, &ready, work);
        }
    }
    heap_free(env, &heap);
    if (rc == 0 && ready != 0) {
        SubmipBox box;
        box.source = SOL_SRC_ROW_FIXING;
        box.node = node;
        box.worker = worker;
        box.lower = domain_lower_bounds(domain);
        box.upper = domain_upper_bounds(domain);
        box.budget = budget;
        rc = solve_submip(&box, best_out, nullptr, nullptr, nullptr, work);
    }
    domain_free(env, &domain);
    return rc;
}
