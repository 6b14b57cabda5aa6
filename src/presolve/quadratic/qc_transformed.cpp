// Quadratic constraints kept in a transformed form (quad_reformulate.h):
// the rewrite of a kept constraint's work copy by its structure transform,
// and, after every constraint is examined, the new variables with the
// equality rows, SOS1 sets and bounds that tie them to the constraint's own
// variables.
#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/quadratic/q_structure.h"
#include "presolve/quadratic/quad_reformulate.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Substitutes new variables into the work copies of kept quadratic constraints, then ties those
// variables to the model. qreform_rewrite_transformed handles one constraint at a time: it edits
// the work copy, numbers its new variables from p->next and reports how many it used.
// qreform_add_transformed_vars comes later, creates the columns from p->n up to p->next - 1 and
// has define_transform write the rows, sets and bounds of each transformed slot. Both halves work
// from the same QuadTransform, so each kind must lay out its block of new indices identically in
// both.
constexpr double INF = 1e30;

// Removes the linear term of variable v; returns its coefficient (0 when
// there was none).
double remove_linear(QcWorkCopy *w, int32_t v) {
    // Repeated entries of v are summed into c, while the survivors are compacted in place in their
    // old order.
    double c = 0.0;
    int32_t out = 0;
    for (int32_t s = 0; s < w->nl; s++) {
        if (w->lind[s] == v) {
            c += w->lval[s];
            continue;
        }
        w->lind[out] = w->lind[s];
        w->lval[out] = w->lval[s];
        out++;
    }
    w->nl = out;
    return c;
}

// Removes term t, the last term taking its place.
void remove_term(QcWorkCopy *w, int32_t t) {
    // Once decremented, nq is the index of the last term. If t is that term, the copies below
    // write it onto itself.
    w->nq--;
    w->qrow[t] = w->qrow[w->nq];
    w->qcol[t] = w->qcol[w->nq];
    w->qval[t] = w->qval[w->nq];
}

// Removes term t, the terms behind it moving up.
void remove_term_keep_order(QcWorkCopy *w, int32_t t) {
    // The term after t lands in slot t, so a caller scanning forward must look at t again.
    for (int32_t s = t + 1; s < w->nq; s++) {
        w->qrow[s - 1] = w->qrow[s];
        w->qcol[s - 1] = w->qcol[s];
        w->qval[s - 1] = w->qval[s];
    }
    w->nq--;
}

// Stores the pair with the smaller index in qrow, whatever the argument order. nq is untouched:
// this overwrites a slot and does not append one.
void set_term(QcWorkCopy *w, int32_t t, int32_t a, int32_t b, double q) {
    w->qrow[t] = std::min(a, b);
    w->qcol[t] = std::max(a, b);
    w->qval[t] = q;
}

// The hub's own square names the hub but is not a star term.
bool star_term_of(const QcWorkCopy *w, int32_t t, int32_t hub) {
    return w->qrow[t] != w->qcol[t] && (w->qrow[t] == hub || w->qcol[t] == hub);
}

int add_row(Model *pre, int n, const int *ind, const double *val, double rhs) {
    return KSMaddconstr(pre, n, ind, val, '=', rhs, nullptr);
}

// Ends at or beyond 1e30 in magnitude are passed on as the API's infinity.
int set_bounds(Model *pre, int v, double lo, double hi) {
    KSM_TRY(KSMsetdblattrelement(pre, "LB", v, lo <= -INF ? -KSM_INFINITY : lo));
    return KSMsetdblattrelement(pre, "UB", v, hi >= INF ? KSM_INFINITY : hi);
}

// x - t = shift (t = x - shift), the row of a shifted copy.
int shift_row(Model *pre, int x, int t, double shift) {
    const int ind[2] = {x, t};
    const double val[2] = {1.0, -1.0};
    return add_row(pre, 2, ind, val, shift);
}

// The defining rows of the kept slot's transform.
int define_transform(QreformPass *p, int32_t slot, const QuadTransform *t,
                     WorkCounter *counter) {
    Model *pre = p->pre;
    const ModelData *d = pre->data;
    // First index of the slot's block; the offsets from v below must match those used by the
    // rewrite.
    const int v = p->kept_first_new[slot];
    const int x = t->first_var, y = t->second_var;
    work_counter_charge(counter, 8.0);
    switch (t->kind) {
    case QTERMS_ISOLATED_SQUARE: {
        // x - shift1 is never positive here, so the copy is negated to be nonnegative; the
        // rewritten square is the same for either sign. With shift1 = 5 and x - shift1 in [-3, 0],
        // the row is x + v = 5 and v lies in [0, 3].
        if (t->ub1 <= 1e-10) {
            // t = shift - x >= 0, the mirrored copy.
            const int ind[2] = {x, v};
            const double val[2] = {1.0, 1.0};
            KSM_TRY(add_row(pre, 2, ind, val, t->shift1));
            return set_bounds(pre, v, -t->ub1, -t->lb1);
        }
        KSM_TRY(shift_row(pre, x, v, t->shift1));
        return set_bounds(pre, v, t->lb1, t->ub1);
    }
    case QTERMS_ISOLATED_PRODUCT: {
        // A factor with zero shift gets no copy and stays the original variable, so the second
        // copy moves down to v when the first is absent.
        int at = v;
        if (t->shift1 != 0.0) {
            KSM_TRY(shift_row(pre, x, at, t->shift1));
            KSM_TRY(set_bounds(pre, at, t->lb1, t->ub1));
            at++;
        }
        if (t->shift2 != 0.0) {
            KSM_TRY(shift_row(pre, y, at, t->shift2));
            KSM_TRY(set_bounds(pre, at, t->lb2, t->ub2));
        }
        return 0;
    }
    case QTERMS_TWO_VAR: {
        // Each new variable is a rotation row applied to (x - shift1, y - shift2); the constant
        // part of that product becomes the right-hand side.
        for (int r = 0; r < 2; r++) {
            const double *rot = r == 0 ? t->rot1 : t->rot2;
            const int ind[3] = {v + r, x, y};
            const double val[3] = {-1.0, rot[0], rot[1]};
            KSM_TRY(add_row(pre, 3, ind, val, rot[0] * t->shift1 + rot[1] * t->shift2));
        }
        KSM_TRY(set_bounds(pre, v, t->lb1, t->ub1));
        return set_bounds(pre, v + 1, t->lb2, t->ub2);
    }
    case QTERMS_STAR: {
        int z = v;
        if (t->shift1 != 0.0) {
            KSM_TRY(shift_row(pre, x, v, t->shift1));
            KSM_TRY(set_bounds(pre, v, t->lb1, t->ub1));
            z = v + 1;
        }
        // z = sum q_j y_j - shift2 over the star's terms as the model holds
        // them (read as "<=").
        const QuadraticParts &q = d->quad;
        // The coefficients come from the source constraint, because the rewrite has already
        // collapsed the star in the work copy to one product. A '>' constraint is negated here so
        // that its coefficients agree with shift2.
        const int32_t i = p->kept_source[slot];
        const double sign = q.qc_sense[i] == '>' ? -1.0 : 1.0;
        const int32_t b = q.qc_qbeg[i], e = q.qc_qbeg[i + 1];
        EnvArray<int> ind;
        EnvArray<double> val;
        // One entry more than the constraint's terms, for z itself.
        KSM_TRY(ind.reserve(p->env, int64_t(e - b) + 1));
        KSM_TRY(val.reserve(p->env, int64_t(e - b) + 1));
        int count = 0;
        for (int32_t s = b; s < e; s++) {
            const int32_t r = q.qc_qrow[s], c = q.qc_qcol[s];
            if (r == c || (r != x && c != x)) continue;
            ind[count] = r == x ? c : r;
            val[count] = sign * q.qc_qval[s];
            count++;
        }
        ind[count] = z;
        val[count] = -1.0;
        count++;
        work_counter_charge(counter, 2.0 * count);
        KSM_TRY(add_row(pre, count, ind.data(), val.data(), t->shift2));
        return set_bounds(pre, z, t->lb2, t->ub2);
    }
    case QTERMS_TRIANGLE: {
        const int a = t->first_var, bv = t->second_var, c = t->third_var;
        // Plain form: v = a + shift1 c and v + 1 = b + shift2 c, whose product yields the three
        // cross terms plus a square of c that the rewrite cancels.
        if (!t->difference_form) {
            const int ind1[3] = {a, c, v};
            const double val1[3] = {1.0, t->shift1, -1.0};
            KSM_TRY(add_row(pre, 3, ind1, val1, 0.0));
            const int ind2[3] = {bv, c, v + 1};
            const double val2[3] = {1.0, t->shift2, -1.0};
            KSM_TRY(add_row(pre, 3, ind2, val2, 0.0));
            KSM_TRY(set_bounds(pre, v, t->lb1, t->ub1));
            return set_bounds(pre, v + 1, t->lb2, t->ub2);
        }
        const int t1 = v, t2 = v + 1, t3 = v + 2, t4 = v + 3;
        // t3 - t4 = rot1 (a, b) + (shift1 - shift2) rot1[0] c, with at
        // most one of t3, t4 nonzero, and t1 = t3 + t4 their magnitude.
        const double cd = (t->shift1 - t->shift2) * t->rot1[0];
        // c stands last, so passing a length of 4 drops it when its coefficient is negligible.
        int ind[5] = {a, bv, t3, t4, c};
        double val[5] = {t->rot1[0], t->rot1[1], -1.0, 1.0, cd};
        KSM_TRY(add_row(pre, std::fabs(cd) >= 1e-13 ? 5 : 4, ind, val, 0.0));
        const int ind_abs[3] = {t1, t3, t4};
        const double val_abs[3] = {1.0, -1.0, -1.0};
        KSM_TRY(add_row(pre, 3, ind_abs, val_abs, 0.0));
        {
            // Without this set t3 and t4 could grow together, leaving their difference unchanged
            // while t1 = t3 + t4 exceeded its magnitude.
            const int types[1] = {1};  // SOS1
            const int beg[1] = {0};
            const int members[2] = {t3, t4};
            const double weights[2] = {0.0, 1.0};
            KSM_TRY(KSMaddsos(pre, 1, 2, types, beg, members, weights));
        }
        if (d->lin.vtype != nullptr && d->lin.vtype[c] == 'B') {
            const int types[1] = {1};  // SOS1
            const int beg[1] = {0};
            const int members[2] = {t4, c};
            const double weights[2] = {0.0, 1.0};
            KSM_TRY(KSMaddsos(pre, 1, 2, types, beg, members, weights));
        }
        const double cs = (t->shift1 + t->shift2) * t->rot1[0];
        int ind2[4] = {a, bv, t2, c};
        double val2[4] = {t->rot2[0], t->rot2[1], -1.0, cs};
        KSM_TRY(add_row(pre, std::fabs(cs) >= 1e-13 ? 4 : 3, ind2, val2, 0.0));
        // The ends of the difference are split by sign: for a range of [-3, 5], t3 is at most 5,
        // t4 at most 3, and t1 lies in [0, 5].
        KSM_TRY(KSMsetdblattrelement(pre, "UB", t3, t->ub1 >= INF ? KSM_INFINITY : t->ub1));
        KSM_TRY(KSMsetdblattrelement(pre, "UB", t4, t->lb1 <= -INF ? KSM_INFINITY : -t->lb1));
        // t1 = |t3 - t4| reaches the larger of the two ends.
        const double top = std::max(t->ub1, -t->lb1);
        KSM_TRY(set_bounds(pre, t1, 0.0, top));
        return set_bounds(pre, t2, t->lb2, t->ub2);
    }
    default:
        return ERR_INVALID_ARGUMENT;
    }
}

}  // namespace

// Leaves p->next alone; the caller learns from added how many indices were taken. Old linear
// coefficients are removed because the shifts absorb them, and the constants that arise move to
// the right-hand side.
void qreform_rewrite_transformed(QreformPass *p, const QuadTransform *t, int32_t from_kind,
                                 int32_t iso, int32_t structured, QcWorkCopy *w,
                                 int32_t *added) {
    const int32_t v = p->next;
    *added = 0;
    switch (t->kind) {
    case QTERMS_ISOLATED_SQUARE: {
        const int32_t at = iso >= 0 ? iso : 0;
        const double q = w->qval[at];
        set_term(w, at, v, v, q);
        qc_work_swap_terms(w, 0, at);
        remove_linear(w, t->first_var);
        // Completing the square: 2x^2 - 12x has shift1 = 3 and equals 2(x - 3)^2 - 18, so rhs
        // grows by 2 * 3 * 3 = 18.
        w->rhs += q * t->shift1 * t->shift1;
        *added = 1;
        return;
    }
    case QTERMS_ISOLATED_PRODUCT: {
        const int32_t at = iso >= 0 ? iso : 0;
        const int32_t x = t->first_var, y = t->second_var;
        const bool has1 = t->shift1 != 0.0, has2 = t->shift2 != 0.0;
        const int32_t t1 = has1 ? v : x;
        const int32_t t2 = has2 ? v + (has1 ? 1 : 0) : y;
        const double q = w->qval[at];
        const double lx = remove_linear(w, x), ly = remove_linear(w, y);
        if (from_kind == QTERMS_TWO_VAR) {
            // A two-variable form handed on as a product: its squares
            // follow the product.
            double a = 0.0, c = 0.0;
            int squares = 0;
            // Looks at no more than the two terms behind the product, and must run before the swap
            // below moves the product to the front.
            for (int32_t s = at + 1; s < w->nq && s <= at + 2; s++) {
                if (w->qrow[s] != w->qcol[s]) continue;
                if (w->qrow[s] == x) {
                    a = w->qval[s];
                    if (has1) set_term(w, s, t1, t1, a);
                    squares++;
                } else if (w->qrow[s] == y) {
                    c = w->qval[s];
                    if (has2) set_term(w, s, t2, t2, c);
                    squares++;
                }
            }
            (void)squares;
            // The form's value at (shift1, shift2), linear part included, is the constant left by
            // the substitution, hence subtracted.
            w->rhs += -q * t->shift1 * t->shift2 - a * t->shift1 * t->shift1 -
                      c * t->shift2 * t->shift2 - t->shift1 * lx - t->shift2 * ly;
        } else {
            // Example: 2xy - 6x - 8y has shifts 4 and 3 and equals 2(x - 4)(y - 3) - 24, so rhs
            // grows by 2 * 4 * 3 = 24.
            w->rhs += q * t->shift1 * t->shift2;
        }
        set_term(w, at, t1, t2, q);
        qc_work_swap_terms(w, 0, at);
        *added = (has1 ? 1 : 0) + (has2 ? 1 : 0);
        return;
    }
    case QTERMS_TWO_VAR: {
        const double b = w->qval[0];
        const double a = w->nq > 1 ? w->qval[1] : 0.0;
        const double c = structured >= 3 && w->nq > 2 ? w->qval[2] : 0.0;
        const double l1 = remove_linear(w, t->first_var);
        const double l2 = remove_linear(w, t->second_var);
        const double s1 = t->shift1, s2 = t->shift2;
        set_term(w, 0, v, v, -1.0);
        set_term(w, 1, v + 1, v + 1, 1.0);
        if (structured >= 3 && w->nq > 2) remove_term(w, 2);
        // Subtracts the form's value at the shift point. For x^2 + 4xy + y^2 - 10x - 8y with
        // shifts 1 and 2 that value is 13 - 26 = -13, so rhs grows by 13.
        w->rhs -= (c * s2 + b * s1) * s2 + a * s1 * s1 + l1 * s1 + l2 * s2;
        *added = 2;
        return;
    }
    case QTERMS_STAR: {
        const int32_t hub = t->first_var;
        const bool has1 = t->shift1 != 0.0;
        const int32_t z = has1 ? v + 1 : v;
        int32_t first = -1;
        // The first star term's slot is kept for the new product and the rest are deleted; s steps
        // back because the following terms move up.
        for (int32_t s = 0; s < w->nq; s++) {
            if (!star_term_of(w, s, hub)) continue;
            const int32_t other = w->qrow[s] == hub ? w->qcol[s] : w->qrow[s];
            remove_linear(w, other);
            if (first < 0) {
                first = s;
                continue;
            }
            remove_term_keep_order(w, s);
            s--;
        }
        remove_linear(w, hub);
        if (first >= 0) set_term(w, first, has1 ? v : hub, z, 1.0);
        // Example: xy1 + 2xy2 - 3x - 4y1 - 8y2 equals (x - 4)(y1 + 2y2 - 3) - 12, so shifts 4 and
        // 3 add 12 to rhs.
        w->rhs += t->shift1 * t->shift2;
        *added = (has1 ? 1 : 0) + 1;
        return;
    }
    case QTERMS_TRIANGLE: {
        const double q0 = w->qval[0], q1 = w->qval[1], q2 = w->qval[2];
        const int32_t c = t->third_var;
        // Cancels the c^2 term the product brings in. With q0 = 2, q1 = 4, q2 = 6, expanding 2(a +
        // 3c)(b + 2c) gives 12c^2, and cc is -(4 * 6 / 2) = -12.
        const double cc = -(q1 * q2 / q0);
        // The difference form takes four indices although two appear in the constraint: v + 2 and
        // v + 3 are the split parts that occur just in the defining rows.
        if (t->difference_form) {
            set_term(w, 0, v, v, -1.0);
            set_term(w, 1, v + 1, v + 1, 1.0);
            set_term(w, 2, c, c, cc);
            *added = 4;
        } else {
            set_term(w, 0, v, v + 1, q0);
            set_term(w, 1, c, c, cc);
            remove_term(w, 2);
            *added = 2;
        }
        w->nl = 0;
        return;
    }
    default:
        return;
    }
}

int qreform_add_transformed_vars(QreformPass *p, WorkCounter *counter) {
    if (p->next <= p->n) return 0;
    Model *pre = p->pre;
    const int count = p->next - p->n;
    KSM_TRY(KSMaddvars(pre, count, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr));
    // The new columns are applied before the loop, whose rows, sets and bounds refer to them by
    // index.
    KSM_TRY(model_update_apply(pre));
    work_counter_charge(counter, 2.0 * count);
    for (int32_t slot = 0; slot < p->kept.count; slot++) {
        const int32_t i = p->kept_source[slot];
        const QuadTransform *t = p->transforms[i];
        // Transforms are looked up by source constraint, first indices by kept slot. Slots lacking
        // either need no defining rows.
        if (t == nullptr || p->kept_first_new[slot] < 0) continue;
        KSM_TRY(define_transform(p, slot, t, counter));
    }
    return 0;
}
