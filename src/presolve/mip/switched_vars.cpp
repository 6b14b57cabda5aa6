// On-off structure in a model's data (presolve/switched_vars.h).
#include "presolve/mip/switched_vars.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/model.h"
#include "model/row_matrix.h"
#include "presolve/kernel/row_entry_order.h"
#include "presolve/quadratic/q_structure.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double SW_FIXED = 1e-10;     // a variable with a smaller range is fixed
constexpr double SW_NO_END = 1e100;    // an on-range end that no row gives
constexpr double SW_TOL = 1e-10;       // signs, right-hand sides and unit coefficients
constexpr double SW_LB_POSITIVE = 0.01;  // a lower bound that keeps a product factor away from 0
// The most entries a rebuilt constraint list may hold, and the code past it.
constexpr int64_t SW_MAX_ENTRIES = 2000000000;

// A null vtype array means the model has no type data, and each variable then counts as
// continuous.
char var_type(const ModelData *d, int32_t j) {
    return d->lin.vtype != nullptr ? d->lin.vtype[j] : 'C';
}
bool is_binary(const ModelData *d, int32_t j) { return var_type(d, j) == 'B'; }
bool is_continuous(const ModelData *d, int32_t j) { return var_type(d, j) == 'C'; }

// The other variable of a two-entry row of z's column and the coefficients
// of z and of it; false when the row holds z twice or no z.
bool row_partner(const ModelData *d, int64_t p, int32_t z, int32_t *x, double *cz, double *ex) {
    const int32_t a = d->matrix.row_col[p], b = d->matrix.row_col[p + 1];
    // With a equal to b there is no second variable to return. The caller must have checked that
    // the row has exactly two entries, because p + 1 is read unconditionally.
    if (a == b || (a != z && b != z)) return false;
    const bool z_first = a == z;
    *x = z_first ? b : a;
    *cz = d->matrix.row_coef[z_first ? p : p + 1];
    *ex = d->matrix.row_coef[z_first ? p + 1 : p];
    return true;
}

// A row c z + e x <= 0 that can switch x off: sense '<', right-hand side
// exactly 0, x not binary.
bool switch_row(const ModelData *d, int32_t r, int32_t z, int32_t *x, double *cz, double *ex) {
    // The length test comes first because row_partner reads two entries from the row's start.
    if (d->matrix.row_end[r] - d->matrix.row_beg[r] != 2) return false;
    // The zero right-hand side makes z = 0 leave e x <= 0, a one-sided limit at exactly 0. Any
    // other value would put the off-limit elsewhere, so no tolerance is used.
    if (d->lin.sense[r] != '<' || d->lin.rhs[r] != 0.0) return false;
    if (!row_partner(d, d->matrix.row_beg[r], z, x, cz, ex)) return false;
    return !is_binary(d, *x);
}

}  // namespace

// Needs the row matrix built, and sw sized for the variable count. Each unfixed binary z gets
// three sweeps over its column: open the ends, collect them from the switch rows, then decide.
// sw[x] is -1 where no switch was found, and on_lower and on_upper, which may both be null, are
// written only where sw[x] >= 0.
int find_switched_vars(const ModelData *data, Env *env, int32_t *sw, double *on_lower,
                       double *on_upper) {
    const ModelData *d = data;
    const int32_t n = d->num_vars;
    std::fill(sw, sw + n, -1);
    if (n == 0) return 0;
    if (d->num_constrs > 0 && (d->matrix.row_beg == nullptr || d->matrix.row_end == nullptr))
        return ERR_DATA_NOT_AVAILABLE;
    // Reserved without initial values. The first sweep for each z writes the entries that the next
    // two sweeps read, so leftovers of another z cannot leak in.
    EnvArray<double> lo, hi;
    KSM_TRY(lo.reserve(env, n));
    KSM_TRY(hi.reserve(env, n));
    const double *lb = d->lin.lb, *ub = d->lin.ub;
    for (int32_t z = 0; z < n; z++) {
        // The negated comparison also rejects a NaN range. A fixed z cannot switch anything.
        if (!is_binary(d, z) || !(ub[z] - lb[z] > SW_FIXED)) continue;
        const int64_t beg = d->matrix.col_beg[z], end = beg + d->matrix.col_len[z];
        // The ends of every variable of z's two-entry rows start open, so
        // that only z's own rows give them.
        for (int64_t e = beg; e < end; e++) {
            const int32_t r = d->matrix.row_ind[e];
            const int64_t p = d->matrix.row_beg[r];
            if (d->matrix.row_end[r] - p != 2) continue;
            for (int64_t q = p; q < p + 2; q++) {
                lo[d->matrix.row_col[q]] = -SW_NO_END;
                hi[d->matrix.row_col[q]] = SW_NO_END;
            }
        }
        for (int64_t e = beg; e < end; e++) {
            int32_t x = -1;
            double c = 0.0, a = 0.0;
            if (!switch_row(d, d->matrix.row_ind[e], z, &x, &c, &a)) continue;
            // A zero coefficient would divide by zero below. A skipped row leaves its end open, so
            // the last sweep does not take it for a limit.
            if (!(ub[x] - lb[x] > SW_FIXED) || a == 0.0) continue;
            // The end is the limit the row gives at z = 1. For -5 z + x <= 0, c = -5 and a = 1
            // give hi = 5; for 2 z - x <= 0, a = -1 flips the inequality and gives lo = 2. When
            // two rows limit the same side, the later one overwrites the earlier.
            if (a < 0.0)
                lo[x] = -c / a;
            else
                hi[x] = -c / a;
        }
        for (int64_t e = beg; e < end; e++) {
            int32_t x = -1;
            double c = 0.0, a = 0.0;
            if (!switch_row(d, d->matrix.row_ind[e], z, &x, &c, &a)) continue;
            double l = 0.0, u = 0.0;
            // x counts as switched only if z = 0 pins it to 0 from both sides. Here two rows do
            // so; in the next two cases one row does it and x's own bound at 0 supplies the other
            // side, which leaves that end of the on-range at 0.
            if (lo[x] > -SW_NO_END && hi[x] < SW_NO_END) {
                l = lo[x];
                u = hi[x];
            } else if (lb[x] > -SW_FIXED && hi[x] < SW_NO_END) {
                u = hi[x];
            } else if (ub[x] < SW_FIXED && lo[x] > -SW_NO_END) {
                l = lo[x];
            } else {
                // One side stays open at z = 0, so x could still move while z is off.
                continue;
            }
            // A variable switched by several binaries keeps the one with the highest index, since
            // z runs upwards, and its on-range comes from that same z.
            sw[x] = z;
            if (on_lower != nullptr) on_lower[x] = l;
            if (on_upper != nullptr) on_upper[x] = u;
        }
    }
    return 0;
}

namespace {

// One constraint's arrays in the model data.
struct QcView {
    // The pointers lead into the model's own arrays, so writing through a view edits the model.
    // Only sense and the two lengths are copies.
    int32_t nl, nq;
    int32_t *lind;
    double *lval;
    int32_t *qrow;
    int32_t *qcol;
    double *qval;
    double *rhs;
    char sense;
};

// A view is valid only while the constraint arrays stay in place; rewrite_switched_squares frees
// the quadratic ones.
QcView qc_view(ModelData *d, int32_t i) {
    QuadraticParts &q = d->quad;
    const int32_t l0 = q.qc_lbeg[i], q0 = q.qc_qbeg[i];
    return QcView{q.qc_lbeg[i + 1] - l0, q.qc_qbeg[i + 1] - q0, q.qc_lind + l0, q.qc_lval + l0,
                  q.qc_qrow + q0,       q.qc_qcol + q0,       q.qc_qval + q0, q.qc_rhs + i,
                  q.qc_sense[i]};
}

// The classification of one constraint of at most two quadratic and two
// linear terms, with its normalisation; *changed is set when the data were
// edited.
int32_t classify_one(ModelData *d, QcView c, QConstrKindCounts *counts, bool *changed) {
    const double *lb = d->lin.lb;
    // Kinds 4 to 8 and the perspective count name '<=' forms.  A constraint
    // of sense '>' or '=' is normalised like the others and keeps its sense,
    // but gets none of them: read as '<=', the rewrite of a switched square
    // would admit points the constraint excludes.
    const bool less = c.sense == '<';
    if (c.nq == 1 && c.nl == 2) {
        // Counted before the match is tested, so a constraint that fails it still adds to the
        // tally.
        counts->switch_shapes++;
        const int32_t a0 = c.lind[0];
        const int match = qconstr_is_switch_product(c.nl, c.lind, c.lval, c.nq, c.qrow, c.qcol,
                                                    c.qval, *c.rhs, d->lin.lb, d->lin.ub);
        // The matcher may reorder the two linear terms. A different first index reveals that, and
        // the reordering counts as an edit of the data.
        if (c.lind[0] != a0) *changed = true;
        return match == 1 ? QC_KIND_SWITCH_PRODUCT : QC_KIND_NONE;
    }
    if (c.nq == 1 && c.nl == 0) {
        const int32_t x = c.qrow[0], y = c.qcol[0];
        const double m = c.qval[0], r = *c.rhs;
        if (x == y || !(m < -SW_TOL) || !(lb[x] >= -SW_TOL) || !(lb[y] >= -SW_TOL) || !(r < 0.0))
            return QC_KIND_NONE;
        *c.rhs = r / -m;
        // Dividing by the positive -m keeps the sense: -2 x y <= -6 becomes -x y <= -3, that is, x
        // y >= 3.
        c.qval[0] = -1.0;
        *changed = true;
        if (!less || (is_continuous(d, x) && is_continuous(d, y))) return QC_KIND_NONE;
        counts->hyperbolic++;
        return QC_KIND_HYPERBOLIC;
    }
    if (c.nq == 1 && c.nl == 1) {
        const int32_t t = c.qrow[0], w = c.lind[0];
        const double q = c.qval[0], l = c.lval[0];
        if (t != c.qcol[0] || !(q > 0.0) || w == t || !(l < -SW_TOL) ||
            !(std::fabs(*c.rhs) < SW_TOL) || !(lb[w] > -SW_TOL))
            return QC_KIND_NONE;
        *c.rhs = 0.0;
        // Dividing by -l scales the linear coefficient to -1: 4 t^2 - 2 w <= 0 becomes 2 t^2 - w
        // <= 0. The test l < -SW_TOL above keeps the divisor away from zero.
        c.qval[0] = q / -l;
        c.lval[0] = -1.0;
        *changed = true;
        if (!less) return QC_KIND_NONE;
        counts->square_bounds++;
        return QC_KIND_SQUARE_BOUND;
    }
    if (c.nq == 2 && c.nl == 0) {
        // The product is expected first and the square second. In the opposite order x equals y
        // and the constraint gets no kind. The rewrite further down emits its terms in this same
        // order.
        const int32_t x = c.qrow[0], y = c.qcol[0], s = c.qrow[1];
        const double m = c.qval[0], q = c.qval[1];
        if (x == y || !(m < -SW_TOL) || s != c.qcol[1] || !(q > 0.0) || s == x || s == y ||
            !(std::fabs(*c.rhs) < SW_TOL))
            return QC_KIND_NONE;
        // With a continuous s the constraint is only counted: its data stay as they are and it
        // gets no kind.
        if (is_continuous(d, s)) {
            // One factor a continuous non-negative variable that the
            // objective does not reward, the other binary.
            auto cont_side = [&](int32_t u) {
                return is_continuous(d, u) && lb[u] >= -SW_TOL && d->lin.obj[u] >= -SW_TOL;
            };
            if (less && ((cont_side(x) && is_binary(d, y)) || (cont_side(y) && is_binary(d, x))))
                counts->perspective_forms++;
            return QC_KIND_NONE;
        }
        if (!is_binary(d, s) || !(lb[x] > SW_LB_POSITIVE || lb[y] > SW_LB_POSITIVE))
            return QC_KIND_NONE;
        *c.rhs = 0.0;
        // Same scaling by -m: -2 x y + 6 s^2 <= 0 becomes -x y + 3 s^2 <= 0.
        c.qval[1] = q / -m;
        c.qval[0] = -1.0;
        *changed = true;
        if (!less) return QC_KIND_NONE;
        counts->binary_perspective++;
        return QC_KIND_BINARY_PERSPECTIVE;
    }
    return QC_KIND_NONE;
}

// Replaces the quadratic-constraint arrays so that every kind-6 constraint
// q x_t^2 - x_w <= 0 becomes q x_t^2 - z x_w <= 0 (z = sw[x_t]): its linear
// term goes and the product (z, x_w) with coefficient -1 comes before the
// square.  The new quadratic arrays are made before anything changes.
int rewrite_switched_squares(Env *env, ModelData *d, int32_t *kind, const int32_t *sw,
                             WorkCounter *counter) {
    QuadraticParts &qp = d->quad;
    const int32_t nqc = d->num_qconstrs;
    int64_t added = 0;
    for (int32_t i = 0; i < nqc; i++) added += kind[i] == QC_KIND_SWITCHED_SQUARE;
    // Each rewritten constraint goes from one quadratic entry to two, hence one extra entry
    // apiece. The limit tested next also guarantees that the total fits the 32-bit offsets and
    // capacity.
    const int64_t total = int64_t(qp.qc_qbeg[nqc]) + added;
    if (total > SW_MAX_ENTRIES) return ERR_EXCEED_2B_NONZEROS;
    EnvArray<int32_t> row, col;
    EnvArray<double> val;
    KSM_TRY(row.reserve(env, total));
    KSM_TRY(col.reserve(env, total));
    KSM_TRY(val.reserve(env, total));
    int32_t lout = 0, qout = 0;
    for (int32_t i = 0; i < nqc; i++) {
        // Both offsets are read before the starts of i are overwritten. The start of i + 1 is
        // still the old one when the next round reads it.
        const int32_t l0 = qp.qc_lbeg[i], l1 = qp.qc_lbeg[i + 1];
        const int32_t q0 = qp.qc_qbeg[i], q1 = qp.qc_qbeg[i + 1];
        qp.qc_lbeg[i] = lout;
        qp.qc_qbeg[i] = qout;
        if (kind[i] == QC_KIND_SWITCHED_SQUARE) {
            const int32_t t = qp.qc_qrow[q0], w = qp.qc_lind[l0], z = sw[t];
            // The product is stored with the smaller index as its row.
            row[qout] = std::min(z, w);
            col[qout] = std::max(z, w);
            val[qout++] = -1.0;
            row[qout] = t;
            col[qout] = t;
            val[qout++] = qp.qc_qval[q0];
            kind[i] = QC_KIND_PERSPECTIVE;
            continue;
        }
        // Linear terms move down within the same arrays. This is sound because lout never passes
        // k: rewritten constraints only drop linear terms.
        for (int32_t k = l0; k < l1; k++) {
            qp.qc_lind[lout] = qp.qc_lind[k];
            qp.qc_lval[lout++] = qp.qc_lval[k];
        }
        for (int32_t k = q0; k < q1; k++) {
            row[qout] = qp.qc_qrow[k];
            col[qout] = qp.qc_qcol[k];
            val[qout++] = qp.qc_qval[k];
        }
    }
    qp.qc_lbeg[nqc] = lout;
    qp.qc_qbeg[nqc] = qout;
    work_counter_charge(counter, 2.0 * double(lout + qout));
    // The old arrays go only now, after the last read from them; release then hands the new ones
    // to the model.
    env_free(env, qp.qc_qrow);
    env_free(env, qp.qc_qcol);
    env_free(env, qp.qc_qval);
    qp.qc_qrow = row.release();
    qp.qc_qcol = col.release();
    qp.qc_qval = val.release();
    d->cap.qc_qnz = int32_t(total);
    d->num_qcnzs = lout + qout;
    return 0;
}

}  // namespace

// Works in two stages: classify_one judges each constraint by its own terms, then kinds that
// depend on a switch are settled with sw. kind needs one slot per quadratic constraint. A null sw
// makes the function find the switches itself, and only then may it rewrite constraints.
int qconstr_classify_small(Model *model, int32_t *kind, QConstrKindCounts *counts,
                           const int32_t *sw, WorkCounter *counter) {
    *counts = QConstrKindCounts{};
    Env *env = model->env;
    ModelData *d = model->data;
    const int32_t nqc = d->num_qconstrs;
    bool changed = false;
    for (int32_t i = 0; i < nqc; i++) {
        kind[i] = QC_KIND_NONE;
        const QcView c = qc_view(d, i);
        work_counter_charge(counter, 2.0);
        // Larger constraints keep QC_KIND_NONE and are not edited.
        if (c.nq > 2 || c.nl > 2) continue;
        work_counter_charge(counter, 2.0 * double(c.nq + c.nl));
        kind[i] = classify_one(d, c, counts, &changed);
    }

    if (counts->switch_shapes > 0 || counts->square_bounds > 0) {
        EnvArray<int32_t> own;
        const bool computed = sw == nullptr;
        if (computed) {
            KSM_TRY(build_row_matrix(model));
            KSM_TRY(own.reserve(env, std::max(d->num_vars, 1)));
            KSM_TRY(find_switched_vars(d, env, own.data(), nullptr, nullptr));
            sw = own.data();
        }
        for (int32_t i = 0; i < nqc; i++) {
            // A square bound survives as such only if its variable has no switch, is not
            // continuous and has a lower bound above -SW_TOL. The tallies move along with the
            // kind, so square_bounds ends as the number of constraints still of that kind.
            if (kind[i] == QC_KIND_SQUARE_BOUND) {
                const int32_t t = d->quad.qc_qrow[d->quad.qc_qbeg[i]];
                if (sw[t] >= 0) {
                    kind[i] = QC_KIND_SWITCHED_SQUARE;
                    counts->square_bounds--;
                    counts->switched_squares++;
                } else if (is_continuous(d, t) || d->lin.lb[t] <= -SW_TOL) {
                    kind[i] = QC_KIND_NONE;
                    counts->square_bounds--;
                }
            } else if (kind[i] == QC_KIND_SWITCH_PRODUCT) {
                if (sw[d->quad.qc_lind[d->quad.qc_lbeg[i]]] >= 0) {
                    kind[i] = QC_KIND_SWITCHED_PRODUCT;
                    counts->switch_shapes--;
                    counts->switch_products++;
                }
            }
        }
        // With a switch array supplied by the caller, or a positive MIQCPMethod, switched squares
        // are only labelled and their data keep the form t^2 bounded by w.
        if (computed && counts->switched_squares > 0 && env->pv.MIQCPMethod <= 0) {
            KSM_TRY(rewrite_switched_squares(env, d, kind, sw, counter));
            counts->perspective_forms += counts->switched_squares;
            counts->switched_squares = 0;
            changed = true;
        }
    }

    if (changed && d->quad.qc_var_beg != nullptr) {
        KSM_TRY(build_row_matrix(model));
        if (d->lin.vtype != nullptr)
            KSM_TRY(model_rowwise_sort_entries(model, d->lin.vtype, counter));
    }
    return 0;
}

// Estimates how much the objective's separable squares would grow at x if each were divided by its
// switch variable. large stays 0 when x is null, with 14 or fewer binaries, or with at most two
// usable squares.
int perspective_gain_test(Model *model, const double *x, double objval, int *large,
                          WorkCounter *counter) {
    *large = 0;
    ModelData *d = model->data;
    if (x == nullptr || d->num_bin_vars <= 14) return 0;
    Env *env = model->env;
    const int32_t n = d->num_vars, nq = d->num_qnzs;
    const int32_t *qrow = d->quad.q_row, *qcol = d->quad.q_col;
    const double *qval = d->quad.q_val;
    EnvArray<uint8_t> marked;
    KSM_TRY(marked.reserve_zeroed(env, std::max(n, 1)));
    // Cross products are marked in a full pass of their own, because a variable's square may be
    // listed before its product.
    for (int32_t k = 0; k < nq; k++) {
        if (qrow[k] != qcol[k]) marked[qrow[k]] = marked[qcol[k]] = 1;
    }
    int32_t squares = 0;
    for (int32_t k = 0; k < nq; k++) {
        if (qrow[k] != qcol[k]) continue;
        if (marked[qrow[k]] == 0 && qval[k] > 0.0)
            squares++;
        else
            marked[qrow[k]] = 1;
    }
    work_counter_charge(counter, 2.0 * double(nq));
    if (squares <= 2) return 0;

    if (d->matrix.row_beg == nullptr) KSM_TRY(build_row_matrix(model));
    EnvArray<int32_t> sw;
    KSM_TRY(sw.reserve(env, n));
    KSM_TRY(find_switched_vars(d, env, sw.data(), nullptr, nullptr));
    const double tol = env->pv.IntFeasTol;
    // The sum must exceed one percent of the objective's magnitude plus 0.01; for objval = 100
    // that is 1.01.
    double gain = 0.0;
    for (int32_t k = 0; k < nq; k++) {
        work_counter_charge(counter, 2.0);
        const int32_t v = qrow[k];
        if (v != qcol[k] || marked[v] != 0 || sw[v] < 0) continue;
        work_counter_charge(counter, 3.0);
        const double xz = x[sw[v]];
        // The term is q x^2 / z - q x^2. With q = 2, x = 3 and z = 0.25 the square rises from 18
        // to 72, a gain of 54. Values of z within the tolerance of 0 or 1 are skipped, which also
        // avoids dividing by zero.
        if (xz >= tol && xz <= 1.0 - tol) gain += x[v] * x[v] * (1.0 - xz) * qval[k] / xz;
    }
    *large = gain > 0.01 * std::fabs(objval) + 0.01 ? 1 : 0;
    return 0;
}
