// The search's tests on its bilinear constraints: redundancy over a box, a
// fixed factor, the violation of the side a tightened sense adds, the map
// entries an LP point violates, and the violated constraints of a node's
// LP point with their factor columns as branching candidates.
#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/product_relaxation.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "model/model.h"
#include "presolve/quadratic/product_relax_rows.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Interval arithmetic gives the range of each linear term and of the product term, and the
// redundancy test adds these ranges and compares the sum with the right-hand side. The two tests
// at an LP point instead evaluate rows at x: one uses the McCormick rows of constraints whose
// sense the search overrides to equality, the other uses rows that a map ties to its entries. The
// listing step drops rows whose relaxation is already exact, measures the rest, and appends their
// factors behind the candidates already listed. Work is charged in bulk after the loops, not per
// row.
constexpr double ACTIVITY_INFINITY = 1e30;
// Replaces an activity sum whose side is flagged unbounded, so that the comparison with an
// ordinary right-hand side fails.
constexpr double UNBOUNDED_ACTIVITY = 1e100;

bool infinite(double v) { return std::fabs(v) >= ACTIVITY_INFINITY; }

// The range of a*x over [lo, hi]; *lo_inf / *hi_inf when a side is unbounded.
void linear_term_range(double a, double lo, double hi, double *min, double *max, bool *min_inf,
                       bool *max_inf) {
    *min = *max = 0.0;
    *min_inf = *max_inf = false;
    // Returning here keeps an infinite bound of a column with coefficient zero from making the
    // whole row unbounded.
    if (a == 0.0) return;
    const double at_lo = a * lo, at_hi = a * hi;
    // A negative coefficient swaps the ends: a = -2 over [1, 3] gives [-6, -2]. The products are
    // stored even for an infinite bound, so a caller must look at the flag before using the
    // number.
    if (a > 0.0) {
        *min_inf = infinite(lo);
        *max_inf = infinite(hi);
        *min = at_lo;
        *max = at_hi;
    } else {
        *min_inf = infinite(hi);
        *max_inf = infinite(lo);
        *min = at_hi;
        *max = at_lo;
    }
}

}  // namespace

// Gives the range of d*x*y over the box. x and y are only positions in lb and ub, so a caller may
// pass short arrays of its own instead of whole column bounds. A number whose flag is set means
// nothing.
void product_term_range(double d, int32_t x, int32_t y, const double *lb, const double *ub,
                        double *min, double *max, bool *min_inf, bool *max_inf) {
    *min = *max = 0.0;
    *min_inf = *max_inf = false;
    const double xl = lb[x], xu = ub[x], yl = lb[y], yu = ub[y];
    if (d == 0.0) return;
    // A factor fixed at zero makes the term zero whatever the other does.
    if ((xl == 0.0 && xu == 0.0) || (yl == 0.0 && yu == 0.0)) return;
    // A square needs its own case because both factors move together: over [-2, 3] the four
    // corners would give [-6, 9], while the square stays in [0, 9].
    if (x == y) {
        const double hi_sq = std::max(xl * xl, xu * xu);
        const double lo_sq = xl <= 0.0 && xu >= 0.0 ? 0.0 : std::min(xl * xl, xu * xu);
        const bool hi_inf = infinite(xl) || infinite(xu);
        // An interval with zero inside has a least square of 0 even when both ends are infinite,
        // so a free column leaves this side finite.
        const bool lo_inf = infinite(xl) && infinite(xu) && !(xl < 0.0 && xu > 0.0);
        if (d > 0.0) {
            *min = d * lo_sq;
            *max = d * hi_sq;
            *min_inf = lo_inf;
            *max_inf = hi_inf;
        } else {
            *min = d * hi_sq;
            *max = d * lo_sq;
            *min_inf = hi_inf;
            *max_inf = lo_inf;
        }
        return;
    }
    // One infinite bound opens both sides, even where the signs would limit one of them, as with x
    // >= 0 and y in [1, 2]. This errs towards a wider range, so redundancy can be missed here but
    // not wrongly claimed.
    if (infinite(xl) || infinite(xu) || infinite(yl) || infinite(yu)) {
        *min_inf = *max_inf = true;
        return;
    }
    // A product of two independent factors takes its extremes at corners of the box: d = 1, x in
    // [-1, 2], y in [3, 4] gives -3, -4, 6, 8, so the range is [-4, 8].
    const double c[4] = {d * xl * yl, d * xl * yu, d * xu * yl, d * xu * yu};
    *min = *std::min_element(c, c + 4);
    *max = *std::max_element(c, c + 4);
}

// Returns 1 when the activity range over the box meets the sense within FeasibilityTol. The linear
// and product ranges are added as if independent, though a column may occur in both, so the range
// can be too wide: 1 is a proof, while 0 does not show that some point violates the row.
int product_row_redundant(const Model *model, int32_t i, const double *lb, const double *ub,
                          WorkCounter *work) {
    const ModelData *d = model->data;
    const QuadraticParts &q = d->quad;
    const double tol = model->env->pv.FeasibilityTol;
    const char sense = q.bl_sense[i];
    const double e = q.bl_rhs[i];
    double lin_min = 0.0, lin_max = 0.0;
    bool min_inf = false, max_inf = false;
    for (int32_t k = q.bl_beg[i]; k < q.bl_beg[i + 1]; k++) {
        const int32_t j = q.bl_ind[k];
        double mn, mx, lo, hi;
        bool mn_inf, mx_inf;
        relax_column_span(model, j, lb, ub, &lo, &hi);
        linear_term_range(q.bl_val[k], lo, hi, &mn, &mx, &mn_inf, &mx_inf);
        lin_min += mn;
        lin_max += mx;
        // One unbounded term makes that side of the sum unbounded for good; later finite terms
        // cannot restore it.
        min_inf = min_inf || mn_inf;
        max_inf = max_inf || mx_inf;
    }
    work_counter_charge(work, 3.0 * (q.bl_beg[i + 1] - q.bl_beg[i]) + 4.0);
    double pmin, pmax;
    bool pmin_inf, pmax_inf;
    // The factors over their spans (a semi-continuous factor may be 0).
    const int32_t x = q.bl_factor[2 * i], y = q.bl_factor[2 * i + 1];
    double span_lb[2], span_ub[2];
    relax_column_span(model, x, lb, ub, &span_lb[0], &span_ub[0]);
    relax_column_span(model, y, lb, ub, &span_lb[1], &span_ub[1]);
    // The spans sit in two local slots, so the positions are 0 and 1. A square passes 0 twice,
    // because equal positions are what select the square case.
    product_term_range(q.bl_coef[i], 0, x == y ? 0 : 1, span_lb, span_ub, &pmin, &pmax, &pmin_inf,
                       &pmax_inf);
    const double hi = max_inf || pmax_inf ? UNBOUNDED_ACTIVITY : lin_max + pmax;
    const double lo = min_inf || pmin_inf ? -UNBOUNDED_ACTIVITY : lin_min + pmin;
    // With a linear range of [0, 4] and a product range of [-4, 8], hi is 12: a '<' row with
    // right-hand side 12 is redundant, one with 11 is not.
    const bool below = hi - e <= tol;
    const bool above = e - lo <= tol;
    if (sense == '<') return below ? 1 : 0;
    if (sense == '>') return above ? 1 : 0;
    // An equality needs both sides, so the whole activity range must lie within the tolerance of
    // the right-hand side.
    return below && above ? 1 : 0;
}

// With one factor fixed the product is linear in the other. The test uses spans, not raw bounds,
// so a column whose bounds meet but whose span also takes in 0 does not count as fixed.
int product_row_factor_fixed(const Model *model, int32_t i, const double *lb, const double *ub) {
    const QuadraticParts &q = model->data->quad;
    const int32_t x = q.bl_factor[2 * i], y = q.bl_factor[2 * i + 1];
    double xl, xu, yl, yu;
    relax_column_span(model, x, lb, ub, &xl, &xu);
    relax_column_span(model, y, lb, ub, &yl, &yu);
    return xu - xl <= 1e-10 || yu - yl <= 1e-10 ? 1 : 0;
}

namespace {

// Whether the McCormick rows of bilinear constraint i over the box are the
// constraint itself: a factor is fixed and every slot is formed (a slot
// switched off by an infinite bound of the other factor holds nothing).
bool product_rows_exact(const Model *model, int32_t i, const double *lb, const double *ub) {
    if (product_row_factor_fixed(model, i, lb, ub) == 0) return false;
    double alpha = 0.0, beta = 0.0;
    bilinear_linear_coefs(model, i, &alpha, &beta);
    McCormickSlots slots;
    mccormick_rows(model, lb, ub, i, alpha, beta, nullptr, nullptr, &slots, 0);
    // Slots that do not exist are passed over; a single existing slot with a nonzero slack
    // coefficient is enough to lose exactness.
    for (int k = 0; k < 4; k++)
        if (slots.slot_exists[k] != 0 && slots.slack_coef[k] != 0.0) return false;
    return true;
}

// Leaves out the product term, which callers account for themselves.
double linear_part_at(const QuadraticParts &q, int32_t i, const double *x) {
    double s = 0.0;
    for (int32_t k = q.bl_beg[i]; k < q.bl_beg[i + 1]; k++) s += q.bl_val[k] * x[q.bl_ind[k]];
    return s;
}

// How far x violates bilinear constraint i itself.
double bilinear_violation(const QuadraticParts &q, int32_t i, const double *x) {
    const double act = linear_part_at(q, i, x) +
                       q.bl_coef[i] * x[q.bl_factor[2 * i]] * x[q.bl_factor[2 * i + 1]];
    const double e = q.bl_rhs[i];
    // The result is never negative for finite input: activity 6 against right-hand side 5 gives 1
    // for '<', 0 for '>' and 1 for an equality.
    switch (q.bl_sense[i]) {
    case '<': return std::max(act - e, 0.0);
    case '>': return std::max(e - act, 0.0);
    default: return std::fabs(act - e);
    }
}

}  // namespace

// Raises viol[i] for inequality rows that the search treats as equalities. Other entries are left
// alone, so the caller must have filled the array beforehand.
int product_rows_relax_violation(Env *env, MipWorker *worker, const double *x, double *viol,
                                 WorkCounter *work) {
    if (worker == nullptr || x == nullptr || viol == nullptr) return ERR_NULL_ARGUMENT;
    MipSearch *search = worker->thread.search;
    const Model *model = search->header.model;
    const ModelData *d = model->data;
    if (d->num_bilinear <= 0) return 0;
    const char *senses = search->copies.nl_sense_override.data();
    if (senses == nullptr) return 0;
    // The overrides hold the quadratic constraints first: with 3 of those, bilinear constraint 0
    // is at index 3.
    senses += d->num_qconstrs;
    // The node's bounds are those its relaxation holds.
    NodeRelaxation *relaxation = worker->parts.relaxation;
    const int32_t n = d->num_vars;
    EnvArray<double> bounds;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    if (relaxation != nullptr && relaxation->lp_model != nullptr && n > 0) {
        // One buffer holds both arrays, lower bounds in the first n places and upper bounds in the
        // next n. It must outlive the loop, since lb and ub point into it.
        KSM_TRY(bounds.reserve(env, 2 * int64_t(n)));
        KSM_TRY(KSMgetdblattrarray(relaxation->lp_model, "LB", 0, n, bounds.data()));
        KSM_TRY(KSMgetdblattrarray(relaxation->lp_model, "UB", 0, n, bounds.data() + n));
        lb = bounds.data();
        ub = bounds.data() + n;
    }
    if (lb == nullptr || ub == nullptr) return 0;
    const QuadraticParts &q = d->quad;
    for (int32_t i = 0; i < d->num_bilinear; i++) {
        if (q.bl_sense[i] == '=' || senses[i] != '=') continue;
        const double s = linear_part_at(q, i, x);
        McCormickSlots slots;
        int32_t cx = -1, cy = -1;
        // Alpha and beta are passed as zero because s already sums the whole linear part,
        // including any terms on the factor columns.
        mccormick_rows(model, lb, ub, i, 0.0, 0.0, &cx, &cy, &slots, 1);
        double v = 0.0;
        for (int k = 0; k < 4; k++) {
            if (slots.slot_exists[k] == 0 || slots.slack_coef[k] != 0.0) continue;
            const double row = slots.x_coef[k] * x[cx] + slots.y_coef[k] * x[cy];
            // The linear part enters with opposite signs in the two pairs of slots. With row = 5,
            // rhs = 3 and s = 1, slots 0 and 1 give 1, slots 2 and 3 give 3.
            v = std::max(v, k < 2 ? row - (slots.rhs[k] + s) : row + s - slots.rhs[k]);
        }
        viol[i] = std::max(viol[i], v);
    }
    work_counter_charge(work, 7.0 * d->num_bilinear);
    return 0;
}

// Counts map entries, not rows: several rows may belong to one entry, which counts once however
// many of them are violated.
int product_map_count_violated(Model *lp, const MipSearch *search, const double *x,
                               int32_t *count, double tolerance) {
    if (count == nullptr) return ERR_NULL_ARGUMENT;
    *count = 0;
    if (x == nullptr || lp == nullptr || search == nullptr) return 0;
    const ProductTermMap *map = search->parts.product_term_map;
    if (map == nullptr || map->entry_count == 0) return 0;
    // Pending changes must be applied before the row count is read and the rows are fetched.
    KSM_TRY(model_update_apply(lp));
    // Rows beyond the map's length have no entry to look up, and map positions beyond the model
    // have no row.
    const int32_t m = std::min(lp->data->num_constrs, map->row_map_length);
    if (m <= 0) return 0;
    ProductModelRows rows;
    KSM_TRY(product_read_rows(lp, m, &rows));
    EnvArray<uint8_t> marked;
    KSM_TRY(marked.reserve_zeroed(lp->env, map->entry_count));
    const int *beg = rows.beg.data();
    const int *ind = rows.ind.data();
    const double *val = rows.val.data();
    const char *sense = rows.sense.data();
    const double *rhs = rows.rhs.data();
    int32_t found = 0;
    for (int32_t r = 0; r < m; r++) {
        const int32_t e = map->row_map[r];
        // An entry is marked only once a row of it is violated, so a satisfied row leaves it open
        // for later rows.
        if (e < 0 || marked[e] != 0) continue;
        double act = 0.0;
        for (int k = beg[r]; k < beg[r + 1]; k++) act += val[k] * x[ind[k]];
        const double slack = rhs[r] - act;
        // With right-hand side 4 and activity 6 the slack is -2: a '<' row is violated by 2, a '>'
        // row by 0, an equality by 2.
        const double v = sense[r] == '<'   ? std::max(-slack, 0.0)
                         : sense[r] == '>' ? std::max(slack, 0.0)
                                           : std::fabs(slack);
        if (v > tolerance) {
            marked[e] = 1;
            found++;
        }
    }
    *count = found;
    return 0;
}

// Prepares the candidate list for appending: makes room for n + 1 entries and flags the columns in
// its first listed places. Entries outside 0 to n - 1 are skipped, as they would index past the
// flags.
int node_candidates_mark_listed(Env *env, NodeLpData *data, int32_t n, int32_t listed,
                                EnvArray<uint8_t> *seen) {
    KSM_TRY(data->candidates.reserve(env, int64_t(n) + 1));
    KSM_TRY(seen->reserve_zeroed(env, std::max(n, 1)));
    const int32_t *cand = data->candidates.data();
    for (int32_t t = 0; t < listed; t++)
        if (cand[t] >= 0 && cand[t] < n) (*seen)[cand[t]] = 1;
    return 0;
}

int product_rows_list_violated(const MipSearch *search, const double *x, const double *lower,
                               const double *upper, NodeLpData *data, int32_t listed,
                               WorkCounter *work) {
    if (search == nullptr || data == nullptr) return ERR_NULL_ARGUMENT;
    // Both counts are cleared before the early returns and the reservations, so neither a skipped
    // nor a failed call leaves counts from an earlier LP point.
    data->bilinear_candidate_count = 0;
    data->violated_bilinear_count = 0;
    const Model *model = search->header.model;
    const ModelData *d = model->data;
    if (d->num_bilinear <= 0 || x == nullptr || lower == nullptr || upper == nullptr) return 0;
    Env *env = search->header.env;
    const double tol = env->pv.FeasibilityTol;
    const QuadraticParts &q = d->quad;
    const int32_t n = d->num_vars;
    KSM_TRY(data->violated_bilinear.reserve(env, d->num_bilinear));
    EnvArray<uint8_t> seen;
    KSM_TRY(node_candidates_mark_listed(env, data, n, listed, &seen));
    int32_t *cand = data->candidates.data();
    int32_t violated = 0, added = 0;
    for (int32_t i = 0; i < d->num_bilinear; i++) {
        // With a factor fixed and every row formed the McCormick rows are
        // the row itself: what remains is the LP's own tolerance, and
        // nothing to split.
        if (product_rows_exact(model, i, lower, upper)) continue;
        // The tolerance of the tightest column the row defines: an error
        // that a row scales up on its way into the model's columns must
        // stay within the tolerance there.
        const double row_tol =
            product_map_bilinear_tol(search->parts.product_term_map, d, i, tol);
        // The negated comparison also passes over a violation that is NaN.
        if (!(bilinear_violation(q, i, x) > row_tol)) continue;
        // The row is recorded even if neither factor can be added below, so violated rows may
        // exist without new candidates.
        data->violated_bilinear[violated++] = i;
        for (int32_t c : {q.bl_factor[2 * i], q.bl_factor[2 * i + 1]}) {
            // The flags keep a column from being appended twice, whether it was listed before,
            // shared by two rows or both factors of a square. This also keeps the appended entries
            // within the reserved room. A column of width 1e-10 or less has nothing left to split.
            if (seen[c] != 0 || upper[c] - lower[c] <= 1e-10) continue;
            seen[c] = 1;
            // New columns go behind the existing ones: with listed = 3 the first lands at index 3,
            // and the caller's entries stay unchanged.
            cand[listed + added++] = c;
        }
    }
    data->violated_bilinear_count = violated;
    data->bilinear_candidate_count = added;
    work_counter_charge(work, 4.0 * q.bl_beg[d->num_bilinear] + 6.0 * d->num_bilinear);
    return 0;
}
