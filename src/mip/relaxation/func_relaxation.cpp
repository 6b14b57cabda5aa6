// Function constraints in the MIP search: the node refresh of their
// relaxation blocks, the listing of the constraints a node's point
// violates, and the linearization cuts at a point.
#include "mip/relaxation/func_relaxation.h"

#include <algorithm>
#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_adds.h"
#include "mip/cutpool/cut_offer.h"
#include "mip/cutpool/cut_types.h"
#include "mip/relaxation/product_relaxation.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nlfunc.h"
#include "model/nlfunc_checks.h"
#include "model/nlfunc_curvature.h"
#include "model/nlfunc_envelope.h"
#include "model/univariate.h"
#include "presolve/quadratic/func_relax_rows.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Keeps the linear description of the function constraints, y = f(x) or one side of it, in step
// with the search. The refresh recomputes a constraint's block of relaxation rows for a node's
// bounds, and the listing records violated constraints and offers their argument columns as
// candidates. For cuts, nlfunc_separate_cuts asks nlfunc_cut_at_point for at most one row per
// constraint, which picks a helper by the curvature of f over the argument's interval. The helpers
// share one convention: a row a x + b y <= rhs in the original x, with rhs equal to NO_CUT when
// there is none.
constexpr double PI = 3.14159265358979323846;
constexpr double HALF_PI = 0.5 * PI;
constexpr double MOVED_BOUND_TOL = 1e-10;
// Compared by exact equality, so this value must be stored and passed on unchanged; it lies far
// above RHS_LIMIT.
constexpr double NO_CUT = 1e101;
// One of the two coefficients of a tangent row is 1 or -1, so these limits on the slope also limit
// the ratio between the coefficients to 1e6 either way.
constexpr double SLOPE_MIN = 1e-6;
constexpr double SLOPE_MAX = 1e6;
constexpr double RHS_LIMIT = 1e20;

const NLFuncConstr *function_item(const MipSearch *search, int32_t c) {
    const NLFuncConstrList *list = search->header.model->data->nl.nlfunc;
    if (list == nullptr || c < 0 || c >= list->len) return nullptr;
    return list->items[c];
}

// The search domain's bounds, or the model's own when the search has none.
void domain_bounds(const MipSearch *search, const double **lb, const double **ub) {
    // The cast is there only because the accessors are called with a non-const search; nothing is
    // written through it here.
    MipSearch *s = const_cast<MipSearch *>(search);
    *lb = mip_domain_lb(s);
    *ub = mip_domain_ub(s);
    // Both arrays are replaced together, so a lower bound from one source is never paired with an
    // upper bound from the other.
    if (*lb == nullptr || *ub == nullptr) {
        *lb = search->header.model->data->lin.lb;
        *ub = search->header.model->data->lin.ub;
    }
}

}  // namespace

// Recomputes the block for the box [lb, ub] and queues the new coefficients and right-hand sides
// for the rows that are already there; it adds and removes no row. The early returns of 0 queue
// nothing and leave the loose and changed flags of e as they were.
int func_relax_refresh_entry(Env *env, const ProductTermMap *map, ProductRelaxation *relax,
                             const ProductTermEntry *entry, int32_t e, const MipSearch *search,
                             const double *lb, const double *ub, const double *dlb,
                             const double *dub, WorkCounter *work) {
    const Model *model = search->header.model;
    const ModelData *d = model->data;
    const int32_t j = entry->index;
    const RelaxationBlocks &blocks = d->relax_rows;
    // The block offsets are usable only while they were built for as many constraints as the list
    // holds now; otherwise begin[j] could point at another constraint's rows.
    if (blocks.nlfunc_relax_begin == nullptr || d->nl.nlfunc == nullptr ||
        blocks.nlfunc_relax_count != d->nl.nlfunc->len || j < 0 || j >= blocks.nlfunc_relax_count)
        return 0;
    const int32_t block_rows = blocks.nlfunc_relax_begin[j + 1] - blocks.nlfunc_relax_begin[j];
    if (block_rows <= 0) return 0;
    const double *glb = map->model_lb != nullptr ? map->model_lb : d->lin.lb;
    const double *gub = map->model_ub != nullptr ? map->model_ub : d->lin.ub;
    int32_t exists[RELAX_BLOCK_SLOTS];
    double xc[RELAX_BLOCK_SLOTS], yc[RELAX_BLOCK_SLOTS], zc[RELAX_BLOCK_SLOTS],
        rc[RELAX_BLOCK_SLOTS];
    int32_t x = -1, y = -1;
    nlfunc_relax_rows(model, j, glb, gub, lb, ub, &x, &y, exists, xc, yc, zc, rc, work);
    int32_t used = 0;
    // The number of used slots has to equal the number of rows in the block, because the loop
    // below advances one row per used slot and would otherwise run into the next block or leave
    // rows stale.
    for (int k = 0; k < RELAX_BLOCK_SLOTS; k++) used += exists[k] != 0 ? 1 : 0;
    // Rows made for other global bounds keep the coefficients they have,
    // which hold over every node's box.
    if (used != block_rows || x < 0 || y < 0) return 0;
    const int32_t slack = d->relax_rows.relax_slack_col;
    int32_t row = entry->first_row;
    // Used slots map in slot order to consecutive rows: with slots 0 and 2 in use, slot 0 goes to
    // first_row and slot 2 to first_row + 1.
    for (int k = 0; k < RELAX_BLOCK_SLOTS; k++) {
        if (exists[k] == 0) continue;
        KSM_TRY(product_relax_queue_coef(env, relax, row, x, xc[k]));
        if (y != x) KSM_TRY(product_relax_queue_coef(env, relax, row, y, yc[k]));
        if (slack >= 0) KSM_TRY(product_relax_queue_coef(env, relax, row, slack, zc[k]));
        KSM_TRY(product_relax_queue_rhs(env, relax, row, rc[k]));
        row++;
    }
    bool loose = false, changed = false;
    for (int32_t c : {x, y}) {
        // loose measures the box against dlb and dub, changed against the global bounds. With
        // global bounds [0, 10], dlb and dub [0, 5] and a box of [0, 5], changed is set and loose
        // is not; raising the lower bound to 2 sets both.
        loose = loose || lb[c] - dlb[c] > MOVED_BOUND_TOL || dub[c] - ub[c] > MOVED_BOUND_TOL;
        changed = changed || lb[c] - glb[c] > MOVED_BOUND_TOL || gub[c] - ub[c] > MOVED_BOUND_TOL;
    }
    relax->loose[e] = loose ? 1 : 0;
    relax->changed[e] = changed ? 1 : 0;
    return 0;
}

// Appends to data->candidates behind the first listed entries, which stay in place, and reports
// the number appended in nlfunc_candidate_count.
int nlfunc_rows_list_violated(const MipSearch *search, const double *x, const double *lower,
                              const double *upper, NodeLpData *data, int32_t listed,
                              WorkCounter *work) {
    if (search == nullptr || data == nullptr) return ERR_NULL_ARGUMENT;
    // Both counts are cleared before the early returns below, so a model without function
    // constraints does not keep the counts of an earlier call.
    data->nlfunc_candidate_count = 0;
    data->violated_nlfunc_count = 0;
    const ModelData *d = search->header.model->data;
    const NLFuncConstrList *list = d->nl.nlfunc;
    if (d->num_nlfunc <= 0 || list == nullptr || x == nullptr || lower == nullptr ||
        upper == nullptr)
        return 0;
    Env *env = search->header.env;
    const double tol = env->pv.FeasibilityTol;
    const int32_t n = d->num_vars;
    KSM_TRY(data->violated_nlfunc.reserve(env, list->len));
    EnvArray<uint8_t> seen;
    // seen is indexed by column, hence the range check of the argument variable against n before
    // it is used.
    KSM_TRY(node_candidates_mark_listed(env, data, n, listed, &seen));
    int32_t *cand = data->candidates.data();
    int32_t violated = 0, added = 0;
    for (int32_t i = 0; i < list->len; i++) {
        const NLFuncConstr *item = list->items[i];
        if (item == nullptr || nlfunc_is_nl(item)) continue;
        const int32_t a = nlfunc_argvar(item);
        if (a < 0 || a >= n) continue;
        // With the argument fixed the block bounds y by the function's
        // value: what remains is the LP's own tolerance.
        if (!(upper[a] - lower[a] > MOVED_BOUND_TOL)) continue;
        const double v = nlfunc_violation(item, x);
        const double item_tol = product_map_relation_tol(search->parts.product_term_map,
                                                         nlfunc_resvar(item), tol);
        // The negated comparison also drops a violation that is not a number, and values from
        // 1e101 up are not treated as violations to act on.
        if (!(v > item_tol) || v >= 1e101) continue;
        data->violated_nlfunc[violated++] = i;
        // The constraint is already recorded as violated here, so two violated constraints with
        // the same argument give two entries in violated_nlfunc but one candidate. The second test
        // keeps listed and added together at n + 1 or fewer.
        if (seen[a] != 0 || added + listed >= n + 1) continue;
        seen[a] = 1;
        cand[listed + added++] = a;
    }
    data->violated_nlfunc_count = violated;
    data->nlfunc_candidate_count = added;
    work_counter_charge(work, 6.0 * list->len);
    return 0;
}

// ---- Cuts ----

namespace {

struct Cut {
    double a = NO_CUT, b = NO_CUT, rhs = NO_CUT;
};

// Multiplying a relation by -1 turns it round; '=' stays as it is. This lets the convex case reuse
// the concave helper.
char flip(char sense) { return sense == '<' ? '>' : sense == '>' ? '<' : sense; }

// The tangent at p (shifted axis) as a cut row x_coef x + y_coef y <= rhs,
// through an envelope slot; no cut when the row is switched off.
Cut tangent_cut(const EnvelopeFunc *f, double p, double s, double sigma) {
    double xc = 0, yc = 0, zc = 0, r = 0;
    EnvelopeRows row{&xc, &yc, &zc, &r, 0, 1, 1.0};
    tangent_row_at(&row, f, p, s, sigma);
    Cut cut;
    if (zc != 0.0) return cut;
    cut.a = xc;
    cut.b = yc;
    cut.rhs = r;
    return cut;
}

// A tangent y <= t(x) of a concave f at the graph point nearest to the
// point, within the range where |f'| lies in [1e-6, 1e6].
Cut concave_tangent_cut(const EnvelopeFunc *f, char sense, double L, double U, double s,
                        double xb, double yb, WorkCounter *work) {
    Cut cut;
    // A concave function lies below its tangents, so a tangent can only bound y from above. A '>'
    // row has no use for that, while '<' and '=' go on.
    if (sense == '>') return cut;
    SafeRanges r;
    univariate_safe_ranges(f, L, U, &r, work);
    // The tangent range (SIN and COS have none: the whole interval).
    const double lo = r.t_lo, hi = r.t_hi;
    work_counter_charge(work, 5.0);
    if (!(hi - lo > 1e-7)) return cut;
    const double p = univariate_project(f, xb, yb, lo, hi, work);
    const double v = univariate_value(p, f->type, f->a, f->n, f->coefs);
    const double m = univariate_deriv1(p, f->type, f->a, f->n, f->coefs);
    // The tangent's intercept in the original x: p lies on the shifted axis, where the argument is
    // x + s, so y <= v + m (x + s - p). For a logarithm at p = 1 with s = 0, v = 0 and m = 1 give
    // c = -1 and the row -x + y <= -1.
    const double c = v + m * (s - p);
    // Written as negated range tests so that a slope or intercept that is not a number also ends
    // without a cut.
    if (!(std::fabs(m) >= SLOPE_MIN && std::fabs(m) <= SLOPE_MAX) || !(std::fabs(c) <= RHS_LIMIT))
        return cut;
    cut.a = -m;
    cut.b = 1.0;
    cut.rhs = c;
    return cut;
}

// The cut of a function with one inflection at 0 (orientation +1: concave
// left, convex right; -1: the other way round), from the tangent point of
// the far end on the side of the point.
Cut inflection_cut(const EnvelopeFunc *f, char sense, int orientation, double L, double U,
                   double s, double xb, double yb, WorkCounter *work) {
    Cut cut;
    SafeRanges r;
    univariate_safe_ranges(f, L, U, &r, work);
    work_counter_charge(work, 5.0);
    if (!(r.d_lo < U && L < r.d_hi)) return cut;
    if (!(std::fabs(U) <= 1e20) || !(std::fabs(L) <= 1e20)) return cut;
    // A point left of 0 uses tangents anchored at the far end U, a point right of 0 those anchored
    // at L, and the anchor must lie more than 1e-7 inside [a_lo, a_hi]. A point at exactly 0 falls
    // through both tests and gets no cut.
    if (xb >= 0.0 || r.a_hi - U <= 1e-7) {
        if (xb <= 0.0 || L - r.a_lo <= 1e-7) return cut;
        // With orientation +1 the right part is convex, so its tangents bound y from below, which
        // sigma -1 expresses; orientation -1 reverses this.
        const double sigma = orientation > 0 ? -1.0 : 1.0;
        const bool wanted = orientation > 0 ? (sense == '>' || sense == '=')
                                            : (sense == '<' || sense == '=');
        if (!wanted) return cut;
        double t = 0.0;
        // Finds the tangent that passes through the curve's point at L, starting from the mirror
        // image of L clamped into [0, U]. For x^3 with L = -1 and U = 2 the start is 1 and the
        // tangent point is 0.5. Tangents taken left of it would rise above the curve at L and cut
        // off valid points, so the projection below is limited to [t, t_hi].
        if (tangent_point_newton(f, std::max(0.0, std::min(U, -L)), 0.0, U, L, &t, work) != 0)
            return cut;
        if (!(r.t_hi - t > 1e-7)) return cut;
        const double p = univariate_project(f, xb, yb, t, r.t_hi, work);
        return tangent_cut(f, p, s, sigma);
    }
    const double sigma = orientation > 0 ? 1.0 : -1.0;
    const bool wanted = orientation > 0 ? (sense == '<' || sense == '=')
                                        : (sense == '>' || sense == '=');
    if (!wanted) return cut;
    double t = 0.0;
    // The mirror image of the case above: the tangent passes through the curve at U, and the
    // usable points run from t_lo up to t.
    if (tangent_point_newton(f, std::min(0.0, std::max(L, -U)), L, 0.0, U, &t, work) != 0)
        return cut;
    if (!(t - r.t_lo > 1e-7)) return cut;
    const double p = univariate_project(f, xb, yb, r.t_lo, t, work);
    return tangent_cut(f, p, s, sigma);
}

// x^a with a negative even exponent over an interval that holds 0: a
// tangent on the far side beyond the tangent point of the anchor end.
Cut pole_cut(const EnvelopeFunc *f, char sense, double L, double U, double xb, double yb,
             WorkCounter *work) {
    Cut cut;
    // These tangents bound y from below only, so a '<' row gets none.
    if (sense == '<') return cut;
    const double a = f->a;
    const double n = std::floor(a + 0.5);
    // With an odd exponent the two branches have opposite signs, and no line bounds both from
    // below.
    if (std::fmod(std::fabs(n), 2.0) == 1.0) return cut;
    double anchor, far, lo, hi;
    if (!pole_anchor(a, L, U, &anchor, &far, &lo, &hi)) return cut;
    work_counter_charge(work, 5.0);
    double t = 0.0;
    if (tangent_point_newton(f, far, lo, hi, anchor, &t, work) != 0) return cut;
    // The tangents between the tangent point and the far point, on the far
    // side of it, hold from below.
    if (!(std::fabs(far - anchor) - std::fabs(t - anchor) > 1e-7)) return cut;
    const double p = univariate_project(f, xb, yb, std::min(t, far), std::max(t, far), work);
    const double vp = std::pow(p, a), m = a * std::pow(p, a - 1.0);
    if (!(std::fabs(m) >= SLOPE_MIN && std::fabs(m) <= SLOPE_MAX) ||
        !(std::fabs(p * m - vp) <= RHS_LIMIT))
        return cut;
    // This is y >= vp + m (x - p) rearranged. For a = -2 and p = 1, vp = 1 and m = -2 give -2 x -
    // y <= -3, that is y >= 3 - 2 x.
    cut.a = m;
    cut.b = -1.0;
    cut.rhs = p * m - vp;
    return cut;
}

// One side of sine over a range of several pieces: the pieces of the upper
// envelope of sin(x + shift) (sigma +1: y from above; -1 with shift pi: y
// from below), the tangent at the projection onto the piece that holds the
// point.
Cut sin_wide_cut(int32_t type, double L, double U, double xb, double yb, double shift,
                 double sigma, WorkCounter *work) {
    Cut cut;
    // The geometry is worked out on plain sine for either type; type matters only at the end, for
    // the value and slope at the unshifted point.
    const EnvelopeFunc g{GENCONSTR_SIN, 0.0, 0, nullptr};
    const double Lp = L + shift, Up = U + shift, xp = xb + shift, wp = sigma * yb;
    // P1 is the first peak at or after Lp and P2 the last one at or before Up, with 1e-12 periods
    // of slack so that a peak on an end counts. For Lp = 0 and Up = 10 they are about 1.571 and
    // 7.854. When no peak lies inside, P1 exceeds P2.
    const double P1 = HALF_PI + 2.0 * PI * std::ceil((Lp - HALF_PI) / (2.0 * PI) - 1e-12);
    const double P2 = HALF_PI + 2.0 * PI * std::floor((Up - HALF_PI) / (2.0 * PI) + 1e-12);
    double lo = 0.0, hi = 0.0;
    bool found = false;
    if (P1 <= P2 + 1e-13) {
        double tL = Lp, tR = Up;
        // An end within pi/2 of its peak is already on the concave arc and is its own limit.
        // Farther out the envelope begins with a chord from that end, and the arc counts only from
        // the chord's tangent point. In the example above Lp = 0 needs no tangent point, while Up
        // = 10 lies about 2.146 past P2 and does.
        if (P1 - Lp > HALF_PI &&
            tangent_point_newton(&g, P1, P1 - HALF_PI, P1, Lp, &tL, work) != 0)
            return cut;
        if (Up - P2 > HALF_PI &&
            tangent_point_newton(&g, P2, P2, P2 + HALF_PI, Up, &tR, work) != 0)
            return cut;
        // A single peak gives one arc from tL to tR. With several peaks only the two outer arcs
        // are tried: between P1 and P2 the envelope is the constant 1, so a point there gets no
        // cut, and neither does one under an outer chord.
        if (std::fabs(P1 - P2) <= 1e-13 && xp >= tL && xp <= tR) {
            lo = tL;
            hi = tR;
            found = true;
        } else if (xp >= tL && xp <= P1) {
            lo = tL;
            hi = P1;
            found = true;
        } else if (xp >= P2 && xp <= tR) {
            lo = P2;
            hi = tR;
            found = true;
        }
    } else {
        const double sl = std::sin(Lp), su = std::sin(Up);
        // Without a peak inside, the usable concave arc is at the higher end, so ends of nearly
        // equal height leave nothing to choose by.
        if (std::fabs(su - sl) <= 1e-6) return cut;
        double t = 0.0;
        if (su > sl) {
            // The next peak after P2 is at P2 + 2 pi and sine turns concave pi/2 before it, so
            // tangent points are searched from P2 + 1.5 pi on, clamped into the interval.
            const double arc_lo = std::min(std::max(Lp, P2 + 1.5 * PI), Up);
            if (tangent_point_newton(&g, Up, arc_lo, Up, Lp, &t, work) != 0) return cut;
            if (Up - t > 1e-7 && xp >= t && xp <= Up) {
                lo = t;
                hi = Up;
                found = true;
            }
        } else {
            // The same seen from the left: the peak before P1 is at P1 - 2 pi, and its concave arc
            // ends at P1 - 1.5 pi.
            const double arc_hi = std::max(std::min(Up, P1 - 1.5 * PI), Lp);
            if (tangent_point_newton(&g, Lp, Lp, arc_hi, Up, &t, work) != 0) return cut;
            if (t - Lp > 1e-7 && xp >= Lp && xp <= t) {
                lo = Lp;
                hi = t;
                found = true;
            }
        }
    }
    work_counter_charge(work, 5.0);
    if (!found) return cut;
    const double p = univariate_project(&g, xp, wp, lo, hi, work);
    // The tangent of the function itself at the unshifted point.
    const double xu = p - shift;
    const double v = type == GENCONSTR_COS ? std::cos(xu) : std::sin(xu);
    const double m = type == GENCONSTR_COS ? -std::sin(xu) : std::cos(xu);
    if (!(std::fabs(m) >= SLOPE_MIN && std::fabs(m) <= SLOPE_MAX)) return cut;
    // The row is sigma y <= sigma (v + m (x - xu)), an upper bound on y for sigma +1 and a lower
    // bound for -1. For sine at xu = 0 with sigma +1, v = 0 and m = 1 give -x + y <= 0.
    const double xc = -sigma * m;
    const double r = sigma * v + xc * xu;
    if (!(std::fabs(r) <= RHS_LIMIT)) return cut;
    cut.a = xc;
    cut.b = sigma;
    cut.rhs = r;
    return cut;
}

// Sine over a range of several pieces: the upper side first ('<' or
// '='), then the lower side ('>' or '=') through sin(x + pi).
Cut sin_cut(char sense, double L, double U, double xb, double yb, WorkCounter *work) {
    Cut cut;
    if (sense == '<' || sense == '=')
        cut = sin_wide_cut(GENCONSTR_SIN, L, U, xb, yb, 0.0, 1.0, work);
    // Since sin(x + pi) = -sin x, the upper envelope of the shifted sine bounds -y. It is tried
    // only if the upper side gave nothing, so an '=' row yields one cut at most.
    if (cut.rhs == NO_CUT && (sense == '>' || sense == '='))
        cut = sin_wide_cut(GENCONSTR_SIN, L, U, xb, yb, PI, -1.0, work);
    return cut;
}

// The same for cosine, cos x = sin(x + pi/2).
Cut cos_cut(char sense, double L, double U, double xb, double yb, WorkCounter *work) {
    Cut cut;
    if (sense == '<' || sense == '=')
        cut = sin_wide_cut(GENCONSTR_COS, L, U, xb, yb, HALF_PI, 1.0, work);
    // The shift by 3 pi / 2 in total turns sine into -cos x, which gives the lower side.
    if (cut.rhs == NO_CUT && (sense == '>' || sense == '='))
        cut = sin_wide_cut(GENCONSTR_COS, L, U, xb, yb, HALF_PI + PI, -1.0, work);
    return cut;
}

}  // namespace

void nlfunc_cut_at_point(Env *env, int32_t c, const MipSearch *search, const double *point,
                         double *a_out, double *b_out, double *rhs_out, int force,
                         WorkCounter *work) {
    *a_out = *b_out = *rhs_out = NO_CUT;
    // The outputs already hold NO_CUT, so whichever return is taken from here on, the caller reads
    // a plain "no cut".
    const NLFuncConstr *item = function_item(search, c);
    if (item == nullptr || nlfunc_is_nl(item)) return;
    int32_t type = 0, y = -1, x = -1;
    char sense = '=';
    double a = 0.0;
    nlfunc_get(item, &type, &sense, &y, &x, &a, nullptr, nullptr);
    // This range test relies on the numeric order of the GENCONSTR constants: a type placed
    // outside POLY to SIGNPOW is ignored here.
    if (x < 0 || y < 0 || type < GENCONSTR_POLY || type > GENCONSTR_SIGNPOW) return;
    const double *lb = nullptr, *ub = nullptr;
    domain_bounds(search, &lb, &ub);
    double L = lb[x], U = ub[x];
    if (!(U - L > 1e-10) || type == GENCONSTR_POLY) return;
    if ((type == GENCONSTR_EXPA || type == GENCONSTR_LOGA) && std::fabs(a - 1.0) <= 1e-10) return;
    double xb = point[x];
    const double yb = point[y];
    // Without force the point has to violate the constraint by more than FeasibilityTol; with
    // force a tangent is built even at a point that satisfies it.
    if (force == 0 &&
        !(func_constr_violation(xb, yb, type, sense, a, 0, nullptr) > env->pv.FeasibilityTol))
        return;
    double s = 0.0;
    if (type == GENCONSTR_TAN) {
        // Shifts by a multiple of pi, the period of the tangent, so that L lands in [-pi/2, pi/2).
        // For L = 3 the floor is 1, s = -pi and L becomes about -0.142. The bounds and the point
        // move together, and s goes to the helpers so that their rows come back in the original x.
        s = -PI * std::floor(L / PI + 0.5);
        L += s;
        U += s;
        xb += s;
    }
    // A fractional power is taken on x >= 0 only.
    if (type == GENCONSTR_POW && a - std::floor(a + 1e-10) > 1e-10) L = std::max(L, 0.0);
    // Tested again because raising L to 0 can use up the interval: x in [-2, 0] with exponent 0.5
    // leaves [0, 0].
    if (!(U - L > 1e-10)) return;
    const EnvelopeFunc f{type, a, 0, nullptr};
    int32_t cls = CURV_LINEAR;
    univariate_curvature(nullptr, type, a, lb[y], ub[y], L, U, &cls, work);
    Cut cut;
    switch (cls) {
    case CURV_CONCAVE: cut = concave_tangent_cut(&f, sense, L, U, s, xb, yb, work); break;
    case CURV_CONVEX:
        // The helper builds -m x + y <= c from the tangent, and negating all three numbers gives y
        // >= m x + c, which holds below a convex f. For x^2 at p = 1, -2 x + y <= -1 becomes 2 x -
        // y <= 1.
        cut = concave_tangent_cut(&f, flip(sense), L, U, s, xb, yb, work);
        if (cut.rhs != NO_CUT) {
            cut.a = -cut.a;
            cut.b = -cut.b;
            cut.rhs = -cut.rhs;
        }
        break;
    case CURV_NONCONVEX:
        if (type == GENCONSTR_SIN) cut = sin_cut(sense, L, U, xb, yb, work);
        if (type == GENCONSTR_COS) cut = cos_cut(sense, L, U, xb, yb, work);
        break;
    case CURV_INFLECTION: {
        // Logistic and tanh are convex left of 0 and concave right of it; the other types that
        // reach this case are taken the other way round.
        const int orientation = type == GENCONSTR_LOGISTIC || type == GENCONSTR_TANH ? -1 : 1;
        cut = inflection_cut(&f, sense, orientation, L, U, s, xb, yb, work);
        break;
    }
    case CURV_POLE:
        // No shift is passed because s is nonzero only for the tangent type.
        if (type == GENCONSTR_POW) cut = pole_cut(&f, sense, L, U, xb, yb, work);
        break;
    default: break;
    }
    if (cut.rhs == NO_CUT) return;
    *a_out = cut.a;
    *b_out = cut.b;
    *rhs_out = cut.rhs;
}

// Adds to *count instead of setting it, so the caller must initialise it. The first error code
// ends the loop and is returned, with the cuts accepted before it still counted.
int nlfunc_separate_cuts(Env *env, MipNode *dest, MipSearch *search, const double *point,
                         int force, double min_violation, int32_t *count, WorkCounter *work) {
    if (search == nullptr || point == nullptr) return ERR_NULL_ARGUMENT;
    const NLFuncConstrList *list = search->header.model->data->nl.nlfunc;
    if (list == nullptr) return 0;
    int32_t added = 0;
    int rc = 0;
    for (int32_t i = 0; i < list->len && rc == 0; i++) {
        work_counter_charge(work, 1.0);
        double a = NO_CUT, b = NO_CUT, rhs = NO_CUT;
        nlfunc_cut_at_point(env, i, search, point, &a, &b, &rhs, force != 0 ? 1 : 0, work);
        if (rhs == NO_CUT) continue;
        // Scales the larger coefficient to size 1, so min_violation is measured on a comparable
        // row: -4 x + y <= 2 becomes -x + 0.25 y <= 0.5. The floor of 1e-6 limits the factor to
        // 1e6.
        const double g = 1.0 / std::max({std::fabs(a), std::fabs(b), 1e-6});
        a *= g;
        b *= g;
        rhs *= g;
        const int32_t x = nlfunc_argvar(list->items[i]), y = nlfunc_resvar(list->items[i]);
        // Only force equal to 1 skips this test. Another nonzero value still makes
        // nlfunc_cut_at_point build a row at a satisfied point, but that row must then exceed
        // min_violation here.
        if (force != 1 && !(a * point[x] + b * point[y] - rhs > min_violation)) continue;
        if (!(std::fabs(a) > 1e-6 && std::fabs(b) > 1e-6)) continue;
        int32_t cols[2] = {x, y};
        double vals[2] = {a, b};
        int32_t len = 2;
        // When argument and result are the same column, the coefficients merge into one entry so
        // that the column does not appear twice: -1 and 0.25 become -0.75. They can also cancel,
        // and then no row is left.
        if (x == y) {
            vals[0] = a + b;
            len = 1;
            if (!(std::fabs(vals[0]) > 1e-6)) continue;
        }
        // With a node given, the cut goes to that node's pool; otherwise it is offered to the
        // search, with readd set only when force is 1.
        if (dest != nullptr) {
            rc = add_cut_to_pool(dest, len, cols, vals, '<', rhs, CUT_OA_ROW, work);
        } else {
            CutOffer offer;
            offer.len = len;
            offer.ind = cols;
            offer.val = vals;
            offer.sense = '<';
            offer.rhs = rhs;
            offer.type = CUT_OA_ROW;
            offer.rank = 1;
            offer.readd = force == 1 ? 1 : 0;
            rc = add_cut_with_strengthening(search, &offer, nullptr, work);
        }
        // Counts the calls that returned 0.
        if (rc == 0) added++;
    }
    if (count != nullptr) *count += added;
    return rc;
}
