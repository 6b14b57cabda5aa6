// The activity-based column order of the improvement heuristic.
//
// The columns are walked in RINS order and each is pretended fixed at its
// LP value; every constraint keeps the bounds of its activity under the
// pretended fixings, and once a constraint can no longer be violated its
// pretended-fixed columns are listed together.  Fixing the list in that
// order settles whole constraints before columns whose constraints stay
// open.
#include <algorithm>
#include <cmath>

#include "heuristics/guided_fixing.h"
#include "heuristics/improvement.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/term_activity.h"
#include "runtime/work.h"

namespace {

// Turns the columns handed in through out into a longer fixing order, written back to the same
// array. Rows, SOS constraints, quadratic constraints and product terms share one item numbering,
// and initial_sides computes how far each can exceed its right-hand side over the starting bounds.
// The main loop then passes columns to process_column, which replaces their range by the LP value
// and collects the items this finishes, and list_item moves those items' processed columns to the
// output. Columns that no finished item claims follow at the end in walk order. The sides, column
// states and working bounds live in ActivityWalk and must be updated together.
constexpr double BOUND_INFINITY = 1e30;
constexpr double FINISHED = 1e101;     // the upper excess of a finished item
constexpr double UNFIXED_GAP = 1e-13;  // bounds farther apart than this: unfixed
constexpr double WALK_TOL = 1e-6;      // settled tests during the walk

// Column states.
constexpr char UNTOUCHED = 0;
// During the walk a column moves from UNTOUCHED to PROCESSED to LISTED and never back, which keeps
// it from entering the output twice.
constexpr char PROCESSED = 1;
constexpr char LISTED = 2;

// The largest (upper) or smallest value of c x_i (j -1), c x_i^2 (j i) or
// c x_i x_j over the bounds; false when unbounded that way.
bool term_bound(int32_t i, int32_t j, double c, const double *lb, const double *ub, bool upper,
                double *value) {
    // Only a minimum routine is used: the maximum of a term is minus the minimum of its negation.
    // With c = 2 and x in [0, 3], the upper case takes the minimum of -2x, which is -6, and
    // returns 6.
    const double s = upper ? -c : c;
    const double m = j < 0 ? term_min_activity(i, s, lb, ub, BOUND_INFINITY)
                           : bilinear_min_activity(i, j, s, lb, ub, BOUND_INFINITY);
    if (m == TERM_UNBOUNDED) return false;
    *value = upper ? -m : m;
    return true;
}

// The activity bounds of the tracked items (rows, SOS constraints,
// quadratic constraints, product terms) against their right-hand sides.
struct ItemSides {
    // Unbounded terms are counted apart, so a side becomes usable once the columns behind them are
    // processed. For x + y <= 5 with x in [0, inf) and y in [0, 2], upper is -5 + 2 = -3 with
    // upper_inf 1; taking x at 1 gives -2 with upper_inf 0, and the row holds.
    double *upper = nullptr;     // B: finite part of the maximum minus the rhs; FINISHED
    double *lower = nullptr;     // A: finite part of the minimum minus the rhs
    int32_t *upper_inf = nullptr;
    int32_t *lower_inf = nullptr;
    // For an SOS constraint this counts members at zero in the reference that can still leave
    // zero; for a quadratic item, pairs whose two columns are both unfixed. Rows do not use it.
    int32_t *open = nullptr;     // U
    char *has_upper = nullptr;
    char *has_lower = nullptr;
};

// Adds the term's bound (term_bound's arguments) to a side, or counts it
// when unbounded; remove_term takes it away again.
void add_term(double *side, int32_t *inf, int32_t i, int32_t j, double c, const double *lb,
              const double *ub, bool upper) {
    double value = 0.0;
    if (term_bound(i, j, c, lb, ub, upper, &value)) {
        *side += value;
    } else {
        (*inf)++;
    }
}
// Exact only if coefficient, side and bounds give the same term bound that was added before. A
// bound changed in between would leave a wrong remainder, or lower the count for a term that was
// added as finite.
void remove_term(double *side, int32_t *inf, int32_t i, int32_t j, double c, const double *lb,
                 const double *ub, bool upper) {
    double value = 0.0;
    if (term_bound(i, j, c, lb, ub, upper, &value)) {
        *side -= value;
    } else {
        (*inf)--;
    }
}

bool item_holds(const ItemSides &s, int32_t k, double tol) {
    // A side with an unbounded term fails whatever its finite part says. A finished item fails too
    // when it has an upper side, because FINISHED exceeds the tolerance, so callers skip finished
    // items before asking.
    if (s.has_upper[k] && (s.upper_inf[k] != 0 || s.upper[k] > tol)) return false;
    if (s.has_lower[k] && (s.lower_inf[k] != 0 || s.lower[k] < -tol)) return false;
    return true;
}

// The walk's state.
struct ActivityWalk {
    const ModelData *data = nullptr;
    const double *reference = nullptr;
    // These point either at the search domain or at own_lb and own_ub. The walk writes through the
    // own_ pointers alone, so the domain stays unchanged.
    const double *lb = nullptr;  // working bounds
    const double *ub = nullptr;
    double *own_lb = nullptr;    // the working copies, null without quadratic items
    double *own_ub = nullptr;
    char *state = nullptr;
    int32_t *out = nullptr;
    int32_t len = 0;
    double int_tol = 0.0;
    // First item index of each kind after the rows. With 10 rows, 2 SOS constraints and 3
    // quadratic constraints the bases are 10, 12 and 15, so item 13 is quadratic constraint 1.
    int32_t sos_base = 0, quad_base = 0, prod_base = 0;
    const char *nl_senses = nullptr;
    ItemSides sides;
    WorkCounter *work = nullptr;
};

// The one way into the output during the walk. Testing the state first makes repeated calls
// harmless, so callers may pass a column that occurs several times in an item or in several
// finished items.
void list_if_processed(ActivityWalk &w, int32_t j) {
    work_counter_charge(w.work, 3.0);
    if (w.state[j] != PROCESSED) return;
    w.state[j] = LISTED;
    w.out[w.len++] = j;
}

// With working copies a processed column counts as fixed from then on; without them its bounds
// keep their width, so the state, not this test, tells whether it was processed.
bool unfixed(const ActivityWalk &w, int32_t j) { return w.ub[j] - w.lb[j] > UNFIXED_GAP; }

char nl_sense(const ActivityWalk &w, int32_t nl_index) {
    // The index runs over the quadratic constraints first and the product terms after them. A
    // separate sense array, when present, takes precedence over the senses in the model data.
    if (w.nl_senses != nullptr) return w.nl_senses[nl_index];
    const int32_t q = w.data->num_qconstrs;
    return nl_index < q ? w.data->quad.qc_sense[nl_index] : w.data->quad.bl_sense[nl_index - q];
}

// Starting sides of every item over the working bounds.
void initial_sides(ActivityWalk &w, double feas_tol) {
    const ModelData *d = w.data;
    ItemSides &s = w.sides;
    const LinearMatrix &mat = d->matrix;
    const int32_t m = d->num_constrs;
    // Rows from the column-wise matrix, as '<' rows (a '>' row negated).
    for (int32_t r = 0; r < m; r++) {
        // The right-hand side goes in first and the terms are added on top, so an upper value of
        // at most 0 means the row cannot be violated.
        s.upper[r] = -model_row_le_sign(d, r) * d->lin.rhs[r];
        s.has_upper[r] = 1;
        s.has_lower[r] = d->lin.sense[r] == '=' ? 1 : 0;
        // The placeholder 1e100 is never tested, since item_holds looks at lower only where
        // has_lower is set.
        s.lower[r] = s.has_lower[r] ? s.upper[r] : 1e100;
    }
    for (int32_t j = 0; j < d->num_vars; j++) {
        for (int64_t e = mat.col_beg[j]; e < mat.col_beg[j] + mat.col_len[j]; e++) {
            const int32_t r = mat.row_ind[e];
            const double a = model_row_le_sign(d, r) * mat.coef[e];
            if (a == 0.0) continue;
            add_term(&s.upper[r], &s.upper_inf[r], j, -1, a, w.lb, w.ub, true);
            if (s.has_lower[r]) add_term(&s.lower[r], &s.lower_inf[r], j, -1, a, w.lb, w.ub, false);
        }
    }
    work_counter_charge(w.work, 6.0 * m + static_cast<double>(d->num_nzs));
    // Rows that hold over the starting bounds are finished here without entering a finished list,
    // so they never cause a column to be listed. This pass must wait until the column loop has
    // added the last term.
    for (int32_t r = 0; r < m; r++) {
        if (item_holds(s, r, feas_tol)) s.upper[r] = FINISHED;
    }

    const SosData &sos = d->sos;
    for (int32_t t = 0; t < d->num_sos; t++) {
        const int32_t k = w.sos_base + t;
        int32_t open = 0;
        for (int32_t p = sos.beg[t]; p < sos.beg[t + 1]; p++) {
            const int32_t j = sos.ind[p];
            // A member whose bounds already keep it at zero needs no fixing, and one that is
            // nonzero in the reference is not expected to go to zero, so neither is counted.
            if (unfixed(w, j) && (w.lb[j] < -w.int_tol || w.ub[j] > w.int_tol) &&
                std::fabs(w.reference[j]) <= w.int_tol)
                open++;
        }
        s.open[k] = open;
        // An SOS constraint has no activity side; upper merely carries the finished mark, and 0.0
        // stands for still open.
        s.upper[k] = open == 0 ? FINISHED : 0.0;
        s.lower[k] = 0.0;
        work_counter_charge(w.work, 2.0 * (sos.beg[t + 1] - sos.beg[t]) + 5.0);
    }

    const QuadraticParts &quad = d->quad;
    for (int32_t q = 0; q < d->num_qconstrs; q++) {
        const int32_t k = w.quad_base + q;
        // Negating a '>' constraint turns it into '<' form, so one upper side serves either sense.
        // process_column has to apply the same sign when it takes terms away.
        const double sigma = nl_sense(w, q) == '>' ? -1.0 : 1.0;
        s.has_upper[k] = 1;
        s.upper[k] = -sigma * quad.qc_rhs[q];
        s.lower[k] = 1e100;
        for (int32_t e = quad.qc_lbeg[q]; e < quad.qc_lbeg[q + 1]; e++)
            add_term(&s.upper[k], &s.upper_inf[k], quad.qc_lind[e], -1, sigma * quad.qc_lval[e],
                     w.lb, w.ub, true);
        int32_t open = 0;
        for (int32_t e = quad.qc_qbeg[q]; e < quad.qc_qbeg[q + 1]; e++) {
            const int32_t i = quad.qc_qrow[e], j = quad.qc_qcol[e];
            add_term(&s.upper[k], &s.upper_inf[k], i, j, sigma * quad.qc_qval[e], w.lb, w.ub, true);
            // A pair with a fixed column is already linear in the other one and is left out of the
            // count.
            if (unfixed(w, i) && unfixed(w, j)) open++;
        }
        s.open[k] = open;
        work_counter_charge(w.work, 6.0 * (quad.qc_lbeg[q + 1] - quad.qc_lbeg[q] +
                                           quad.qc_qbeg[q + 1] - quad.qc_qbeg[q]) + 7.0);
        if (item_holds(s, k, feas_tol)) s.upper[k] = FINISHED;
    }

    for (int32_t t = 0; t < d->num_bilinear; t++) {
        const int32_t k = w.prod_base + t;
        const char sense = nl_sense(w, d->num_qconstrs + t);
        const int32_t a = quad.bl_factor[2 * t], b = quad.bl_factor[2 * t + 1];
        // Product terms are not negated; their sense decides which of the two sides exist, and '='
        // keeps both. The side that is absent gets a value nobody tests.
        s.has_upper[k] = sense != '>' ? 1 : 0;
        s.has_lower[k] = sense != '<' ? 1 : 0;
        s.upper[k] = s.has_upper[k] ? -quad.bl_rhs[t] : -1e100;
        s.lower[k] = s.has_lower[k] ? -quad.bl_rhs[t] : 1e100;
        for (int side = 0; side < 2; side++) {
            const bool upper = side == 0;
            if (!(upper ? s.has_upper[k] : s.has_lower[k])) continue;
            double *value = upper ? &s.upper[k] : &s.lower[k];
            int32_t *inf = upper ? &s.upper_inf[k] : &s.lower_inf[k];
            for (int32_t e = quad.bl_beg[t]; e < quad.bl_beg[t + 1]; e++)
                add_term(value, inf, quad.bl_ind[e], -1, quad.bl_val[e], w.lb, w.ub, upper);
            add_term(value, inf, a, b, quad.bl_coef[t], w.lb, w.ub, upper);
        }
        s.open[k] = unfixed(w, a) && unfixed(w, b) ? 1 : 0;
        work_counter_charge(w.work, 6.0);
        if (item_holds(s, k, feas_tol)) s.upper[k] = FINISHED;
    }
}

// Lists the processed columns of a finished item.
void list_item(ActivityWalk &w, int32_t k) {
    const ModelData *d = w.data;
    // The bases rise in item order, so the first one above k identifies the kind.
    if (k < w.sos_base) {
        const LinearMatrix &mat = d->matrix;
        // Without row-wise storage the row's columns cannot be found here; they stay PROCESSED and
        // are picked up by the closing pass of improve_order_by_activity.
        if (mat.row_beg == nullptr) return;
        for (int64_t e = mat.row_beg[k]; e < mat.row_end[k]; e++) list_if_processed(w, mat.row_col[e]);
    } else if (k < w.quad_base) {
        const int32_t t = k - w.sos_base;
        for (int32_t p = d->sos.beg[t]; p < d->sos.beg[t + 1]; p++) {
            const int32_t j = d->sos.ind[p];
            // Same test as in the open count: a member that is nonzero in the reference did not
            // help to finish the set and is not listed for it.
            if (std::fabs(w.reference[j]) <= w.int_tol) list_if_processed(w, j);
        }
    } else if (k < w.prod_base) {
        const int32_t q = k - w.quad_base;
        const QuadraticParts &quad = d->quad;
        for (int32_t e = quad.qc_lbeg[q]; e < quad.qc_lbeg[q + 1]; e++) list_if_processed(w, quad.qc_lind[e]);
        for (int32_t e = quad.qc_qbeg[q]; e < quad.qc_qbeg[q + 1]; e++) list_if_processed(w, quad.qc_qrow[e]);
        for (int32_t e = quad.qc_qbeg[q]; e < quad.qc_qbeg[q + 1]; e++) list_if_processed(w, quad.qc_qcol[e]);
    } else {
        const int32_t t = k - w.prod_base;
        const QuadraticParts &quad = d->quad;
        for (int32_t e = quad.bl_beg[t]; e < quad.bl_beg[t + 1]; e++) list_if_processed(w, quad.bl_ind[e]);
        list_if_processed(w, quad.bl_factor[2 * t]);
        list_if_processed(w, quad.bl_factor[2 * t + 1]);
    }
}

// When a quadratic item's open count reaches 0: of each of its pairs with
// one column processed and the other untouched, the processed one is
// listed.
void list_open_pairs(ActivityWalk &w, int32_t k) {
    const QuadraticParts &quad = w.data->quad;
    auto pair = [&](int32_t i, int32_t j) {
        work_counter_charge(w.work, 4.0);
        // If both columns are processed or one is already listed, nothing happens. Otherwise
        // fixing the processed column leaves a term that is linear in its untouched partner.
        if (w.state[i] == PROCESSED && w.state[j] == UNTOUCHED) list_if_processed(w, i);
        else if (w.state[j] == PROCESSED && w.state[i] == UNTOUCHED) list_if_processed(w, j);
    };
    if (k < w.prod_base) {
        const int32_t q = k - w.quad_base;
        for (int32_t e = quad.qc_qbeg[q]; e < quad.qc_qbeg[q + 1]; e++)
            pair(quad.qc_qrow[e], quad.qc_qcol[e]);
    } else {
        const int32_t t = k - w.prod_base;
        pair(quad.bl_factor[2 * t], quad.bl_factor[2 * t + 1]);
    }
}

// Pretends column c fixed at v; the items it finishes go to finished.
void process_column(ActivityWalk &w, int32_t c, double v, int32_t *finished, int32_t *fcount) {
    const ModelData *d = w.data;
    ItemSides &s = w.sides;
    // Overwriting upper stops later updates of the item, so it is collected at most once and
    // finished needs no more room than there are items. Listing waits until the caller has the
    // whole batch.
    auto finish = [&](int32_t k) {
        s.upper[k] = FINISHED;
        finished[(*fcount)++] = k;
    };
    // Must come before the quadratic part: list_open_pairs looks for a processed column with an
    // untouched partner, and c has to count as processed there.
    w.state[c] = PROCESSED;

    const LinearMatrix &mat = d->matrix;
    for (int64_t e = mat.col_beg[c]; e < mat.col_beg[c] + mat.col_len[c]; e++) {
        const int32_t r = mat.row_ind[e];
        if (s.upper[r] == FINISHED) continue;
        const double a = model_row_le_sign(d, r) * mat.coef[e];
        if (a == 0.0) continue;
        // The column's extreme contribution is exchanged for its value at v. Take x + y >= 4 with
        // x and y in [0, 3], held as -x - y <= -4: upper starts at 4, drops to 1 when x is taken
        // at 3, and reaches 0 when y is taken at 1, which finishes the row.
        remove_term(&s.upper[r], &s.upper_inf[r], c, -1, a, w.lb, w.ub, true);
        s.upper[r] += a * v;
        if (s.has_lower[r]) {
            remove_term(&s.lower[r], &s.lower_inf[r], c, -1, a, w.lb, w.ub, false);
            s.lower[r] += a * v;
        }
        // Testing inside the loop is valid even if c had further entries in the row, because those
        // still count with their full range.
        if (item_holds(s, r, WALK_TOL)) finish(r);
    }
    work_counter_charge(w.work, 5.0 * mat.col_len[c]);

    // Only a column at zero in the reference can bring an SOS constraint closer to finished,
    // matching the members counted at the start.
    if (d->num_sos > 0 && d->sos.var_beg != nullptr && std::fabs(w.reference[c]) <= w.int_tol) {
        for (int32_t p = d->sos.var_beg[c]; p < d->sos.var_beg[c + 1]; p++) {
            const int32_t k = w.sos_base + d->sos.var_list[p];
            work_counter_charge(w.work, 3.0);
            if (s.upper[k] == FINISHED) continue;
            if (--s.open[k] <= 0) finish(k);
        }
    }

    const QuadraticParts &quad = d->quad;
    if (d->num_qconstrs + d->num_bilinear > 0 && quad.qc_var_beg != nullptr) {
        for (int32_t e = quad.qc_var_beg[c]; e < quad.qc_var_beg[c + 1]; e++) {
            const int32_t con = quad.qc_var_con[e];
            // con numbers quadratic constraints and then product terms, the same order as the
            // items, so one base covers both kinds.
            const int32_t k = w.quad_base + con;
            const int32_t p = quad.qc_var_partner[e];
            work_counter_charge(w.work, 6.0);
            if (s.upper[k] == FINISHED) continue;
            // The pair leaves the count when the first of its columns is processed. At the second
            // column the partner is no longer untouched, so the pair is not subtracted again.
            if (p >= 0 && p != c && w.state[p] == UNTOUCHED && unfixed(w, p)) {
                if (--s.open[k] == 0) list_open_pairs(w, k);
            }
            const double sigma =
                con < d->num_qconstrs && nl_sense(w, con) == '>' ? -1.0 : 1.0;
            const double coef = sigma * quad.qc_var_coef[e];
            for (int side = 0; side < 2; side++) {
                const bool upper = side == 0;
                if (!(upper ? s.has_upper[k] : s.has_lower[k])) continue;
                double *value = upper ? &s.upper[k] : &s.lower[k];
                int32_t *inf = upper ? &s.upper_inf[k] : &s.lower_inf[k];
                // A product with another column becomes linear in the partner. For c p with c in
                // [0, 2] and p in [0, 4], the maximum 8 is replaced by that of 1.5 p, which is 6,
                // when c is taken at 1.5. When p is later taken at 2, the term removed is the
                // product over c in [1.5, 1.5], again 6, and 2 c adds 3, the exact value.
                remove_term(value, inf, c, p, coef, w.lb, w.ub, upper);
                if (p < 0) {
                    *value += coef * v;
                } else if (p == c) {
                    *value += coef * v * v;
                } else {
                    add_term(value, inf, p, -1, coef * v, w.lb, w.ub, upper);
                }
            }
            if (item_holds(s, k, WALK_TOL)) finish(k);
        }
    }

    const NonlinearParts &nl = d->nl;
    // Function constraints have no tracked activity, so a column that is an argument of one is
    // listed at once, ahead of the items it has just finished.
    if (d->num_nlfunc > 0 && nl.nlfunc_arg_beg != nullptr && nl.nlfunc_arg_beg[c + 1] > nl.nlfunc_arg_beg[c])
        list_if_processed(w, c);

    // Has to be last: the removals above need the old range of c, while its partners, processed
    // later, need the range shrunk to v so that they remove what was put in here.
    if (w.own_lb != nullptr) {
        w.own_lb[c] = v;
        w.own_ub[c] = v;
    }
}

}  // namespace

// out is input and output: *count leading columns come in, and it needs room for as many entries
// as the model has columns. The early return leaves both as they were, and the reservations all
// come before the first write to out.
int improve_order_by_activity(Env *env, MipNode *node, const double *reference, uint64_t *rng,
                              int32_t *count, int32_t *out, WorkCounter *work) {
    MipSearch *search = node != nullptr && node->record != nullptr ? node->record->search : nullptr;
    const Model *model = search != nullptr ? search->header.model : nullptr;
    const ModelData *d = model != nullptr ? model->data : nullptr;
    const NodeLpData *lp_data = node != nullptr && node->record != nullptr ? node->record->lp_data
                                                                           : nullptr;
    const double *lp = lp_data != nullptr ? lp_data->x : nullptr;
    const char *types = mip_column_types(search);
    const double *dom_lb = mip_node_domain_lb(search);
    const double *dom_ub = mip_node_domain_ub(search);
    // The walk pretends columns fixed at their LP values: no LP point, no
    // order.
    if (d == nullptr || lp == nullptr || reference == nullptr || types == nullptr ||
        dom_lb == nullptr || dom_ub == nullptr || d->num_vars <= 0)
        return 0;
    const int32_t n = d->num_vars;
    const int32_t k = std::clamp(*count, 0, n);
    const int32_t items = d->num_constrs + d->num_sos + d->num_qconstrs + d->num_bilinear;
    const int32_t item_room = std::max<int32_t>(items, 1);
    // Linear rows and SOS constraints never look at a column's bounds again after it is processed,
    // so the domain arrays can be read directly unless there are quadratic items.
    const bool copies = d->num_qconstrs + d->num_bilinear > 0;

    EnvArray<double> keys, upper, lower, own_bounds;
    EnvArray<int32_t> order, upper_inf, lower_inf, open, finished;
    EnvArray<char> state, has_sides;
    KSM_TRY(keys.reserve(env, n));
    KSM_TRY(order.reserve(env, n));
    KSM_TRY(state.reserve_zeroed(env, n));
    KSM_TRY(upper.reserve(env, item_room));
    KSM_TRY(lower.reserve(env, item_room));
    KSM_TRY(upper_inf.reserve_zeroed(env, item_room));
    KSM_TRY(lower_inf.reserve_zeroed(env, item_room));
    KSM_TRY(open.reserve_zeroed(env, item_room));
    KSM_TRY(finished.reserve(env, item_room));
    KSM_TRY(has_sides.reserve_zeroed(env, 2 * static_cast<int64_t>(item_room)));
    if (copies) KSM_TRY(own_bounds.reserve(env, 2 * static_cast<int64_t>(n)));

    // The listed columns lead, each once (a repeated or out-of-range entry
    // would make the order longer than the columns).
    EnvArray<int32_t> prefix;
    KSM_TRY(prefix.reserve(env, std::max<int32_t>(k, 1)));
    int32_t lead = 0;
    // The state array doubles as a marker for duplicates. With 6 columns and out = {4, 9, 4, 1},
    // the prefix becomes {4, 1} and lead is 2.
    for (int32_t i = 0; i < k; i++) {
        const int32_t j = out[i];
        if (j < 0 || j >= n || state[j] != UNTOUCHED) continue;
        state[j] = LISTED;
        prefix[lead++] = j;
    }
    // Without this reset the walk would take the leading columns for already listed.
    for (int32_t i = 0; i < lead; i++) state[prefix[i]] = UNTOUCHED;

    // The order: the leading columns, the RINS order, then every column it
    // left out at a random place of the tail.
    int32_t ordered = 0;
    const RinsOrderInputs in{.lp = lp,
                             .comparison = reference,
                             .test = reference,
                             .redcost = lp_data->reduced_costs,
                             .k = lead,
                             .prefix = prefix.data()};
    rins_order_columns(d, types, rng, &in, keys.data(), order.data(), &ordered, nullptr);
    const int32_t ordered0 = ordered;
    for (int32_t j = 0; j < n; j++) {
        if (keys[j] != 1e101) continue;
        // Inserts j at a random position of the tail and moves the column found there to the end.
        // With ordered0 = 5 and ordered = 7, q is 5, 6 or 7: 5 moves order[5] to place 7, and 7
        // simply appends. The part before ordered0 is never disturbed.
        const int32_t q = ordered0 + random_int(rng) % (ordered - ordered0 + 1);
        if (q < ordered) {
            order[ordered] = order[q];
            order[q] = j;
        } else {
            order[ordered] = j;
        }
        ordered++;
    }
    if (ordered > ordered0) work_counter_charge(work, static_cast<double>(n));

    ActivityWalk w;
    w.data = d;
    w.reference = reference;
    w.work = work;
    w.state = state.data();
    w.out = out;
    w.int_tol = env->pv.IntFeasTol;
    w.sos_base = d->num_constrs;
    w.quad_base = w.sos_base + d->num_sos;
    w.prod_base = w.quad_base + d->num_qconstrs;
    w.nl_senses = search->copies.nl_row_senses;
    if (copies) {
        w.own_lb = own_bounds.data();
        w.own_ub = own_bounds.data() + n;
        std::copy(dom_lb, dom_lb + n, w.own_lb);
        std::copy(dom_ub, dom_ub + n, w.own_ub);
        w.lb = w.own_lb;
        w.ub = w.own_ub;
    } else {
        w.lb = dom_lb;
        w.ub = dom_ub;
    }
    w.sides.upper = upper.data();
    w.sides.lower = lower.data();
    w.sides.upper_inf = upper_inf.data();
    w.sides.lower_inf = lower_inf.data();
    w.sides.open = open.data();
    w.sides.has_upper = has_sides.data();
    w.sides.has_lower = has_sides.data() + item_room;
    // Needs the bases, bounds and side arrays set above. It judges items by FeasibilityTol,
    // whereas the walk uses WALK_TOL.
    initial_sides(w, env->pv.FeasibilityTol);

    w.len = 0;
    for (int32_t i = 0; i < ordered; i++) {
        const int32_t c = order[i];
        // Columns the domain already fixes are not processed and so never reach the output.
        if (!unfixed(w, c)) continue;
        int32_t fcount = 0;
        process_column(w, c, lp[c], finished.data(), &fcount);
        if (fcount >= 2) {
            // Items were collected by kind, rows first, and would otherwise be listed in that
            // order. The shuffle swaps each place with a random one at or below it; a single item
            // draws no random number.
            for (int32_t p = fcount - 1; p >= 1; p--)
                std::swap(finished[p], finished[random_int(rng) % (p + 1)]);
            work_counter_charge(work, static_cast<double>(fcount));
        }
        for (int32_t f = 0; f < fcount; f++) list_item(w, finished[f]);
    }
    work_counter_charge(work, 6.0 * ordered);
    // Processed columns whose items stayed open, or were finished before the walk, are still
    // missing. After this pass the output holds each processed column once.
    for (int32_t i = 0; i < ordered; i++) {
        const int32_t c = order[i];
        if (state[c] != PROCESSED) continue;
        state[c] = LISTED;
        out[w.len++] = c;
        work_counter_charge(work, 3.0);
    }
    *count = w.len;
    return 0;
}
