// Tightened senses of the quadratic and bilinear constraints of a search's
// model: with dual reductions allowed, an inequality whose growth only
// columns held back by nothing else can block is met with equality by some
// optimal solution, and the search may relax both of its sides.
#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "mip/relaxation/product_relaxation.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Bounds at or beyond this magnitude count as infinite in the linear part of the tightness test,
// the same threshold that product_term_range applies to product terms.
constexpr double TERM_INFINITY = 1e30;

// The contributions of one product term f*x_i*x_j to the locks of x_i
// (down, up), from the bounds of the other column.
void term_locks(double f, double other_lb, double other_ub, int32_t *down, int32_t *up) {
    *down = (other_ub > 0.0 && f < 0.0 ? 1 : 0) + (other_lb < 0.0 && f > 0.0 ? 1 : 0);
    *up = (other_ub > 0.0 && f >= 0.0 ? 1 : 0) + (other_lb < 0.0 && f <= 0.0 ? 1 : 0);
}

// The square's locks: both directions when 0 lies inside, else the one in
// which the term decreases with the column.
void square_locks(double f, double lb, double ub, int32_t *down, int32_t *up) {
    *down = *up = 0;
    // A square counts 2 because the column fills both factor positions. The comparisons are
    // strict, so a box such as [0, 5] or [-5, 0] does not straddle 0 and is locked in one
    // direction only: f = 3 on [0, 5] gives up = 2, and f = 3 on [-5, 0] gives down = 2.
    if (lb < 0.0 && 0.0 < ub) {
        *down = *up = 2;
    } else if ((lb >= 0.0 && f < 0.0) || (lb < 0.0 && f >= 0.0)) {
        *down = 2;
    } else {
        *up = 2;
    }
}

// Locks of a linear part in '<' form (sign -1 for a '>' row), or of an
// equality (both directions).
void linear_locks(int32_t count, const int *cols, const double *vals, double sign, bool equality,
                  int32_t *down, int32_t *up) {
    // A lock counts a reason why a column cannot move freely in one direction. In '<' form a
    // negative coefficient raises the row's activity when the column falls, hence a down lock; a
    // positive one gives an up lock.
    for (int32_t k = 0; k < count; k++) {
        const int32_t j = cols[k];
        if (equality) {
            down[j]++;
            up[j]++;
        } else if (sign * vals[k] < 0.0) {
            down[j]++;
        } else {
            // A stored zero coefficient also lands here and counts as an up lock, which can only
            // make the later test more cautious.
            up[j]++;
        }
    }
}

// Splits a row's activity into terms that can be pushed up at will (free) and terms that must be
// assumed at their smallest (bound). Infinite contributions are counted apart from the sums, so
// the totals hold finite contributions only.
struct Accumulator {
    double total = 0.0;      // minima of the bound terms
    int32_t inf = 0;         // bound terms unbounded below
    double free_total = 0.0; // maxima of the free terms
    int32_t free_inf = 0;    // free terms unbounded above
};

void add_bound(Accumulator *a, double min, bool min_inf) {
    if (min_inf)
        a->inf++;
    else
        a->total += min;
}

void add_free(Accumulator *a, double max, bool max_inf) {
    if (max_inf)
        a->free_inf++;
    else
        a->free_total += max;
}

}  // namespace

// Adds to down and up without clearing them, so the caller zeroes both once and lets all sources
// accumulate. A column's locks depend on the sign range of its partner: with f = 2, x_i in [0, 4]
// and x_j in [-1, 3], x_i gets one lock each way, since x_j may have either sign, while x_j gets
// only an up lock.
void add_product_term_locks(int32_t n, const int32_t *first, const int32_t *second,
                            const double *coefs, double sign, const double *lb, const double *ub,
                            int32_t *down, int32_t *up, WorkCounter *work) {
    for (int32_t t = 0; t < n; t++) {
        const int32_t i = first[t], j = second[t];
        const double f = sign * coefs[t];
        int32_t dn = 0, un = 0;
        // A square has no separate partner column, so the pairwise rule below would count its
        // single column twice from its own bounds; square_locks handles it instead.
        if (i == j) {
            square_locks(f, lb[i], ub[i], &dn, &un);
            down[i] += dn;
            up[i] += un;
            continue;
        }
        term_locks(f, lb[j], ub[j], &dn, &un);
        down[i] += dn;
        up[i] += un;
        term_locks(f, lb[i], ub[i], &dn, &un);
        down[j] += dn;
        up[j] += un;
    }
    work_counter_charge(work, 7.0 * n);
}

// Returns 1 when the row can be brought to equality from any feasible point by raising its free
// terms, even with all other terms at their minimum. Example: x + y <= 10 with continuous x in [0,
// 8], locked upward by this row alone, and integer y in [3, 5] gives 8 + 3 = 11 >= 10, so 1; with
// y in [1, 5] the sum is 9, so 0. Coefficients and rhs must already be in '<' form, and down/up
// must include this row's own locks.
int nonlinear_row_forced_tight(int32_t num_linear, const int32_t *lin_cols,
                               const double *lin_vals, int32_t num_products,
                               const int32_t *prod_first, const int32_t *prod_second,
                               const double *prod_vals, double rhs, const double *lb,
                               const double *ub, const char *types, const int32_t *down,
                               const int32_t *up, WorkCounter *work) {
    Accumulator acc;
    for (int32_t k = 0; k < num_linear; k++) {
        const int32_t j = lin_cols[k];
        const double g = lin_vals[k];
        // A count of exactly 1 in the direction that raises the term is the lock this row itself
        // added, so neither the objective nor another constraint opposes the move. Columns of
        // other types are never free, because they move in steps and could jump past equality.
        const bool is_free = types[j] == 'C' && (g > 0.0 ? up[j] : down[j]) == 1;
        const double at_lo = g * lb[j], at_hi = g * ub[j];
        const bool lo_inf = std::fabs(lb[j]) >= TERM_INFINITY;
        const bool hi_inf = std::fabs(ub[j]) >= TERM_INFINITY;
        // Without this skip, a column that contributes nothing could still mark the activity as
        // unbounded through an infinite bound.
        if (g == 0.0) continue;
        if (is_free) {
            add_free(&acc, g > 0.0 ? at_hi : at_lo, g > 0.0 ? hi_inf : lo_inf);
        } else {
            // A term that cannot be moved at will is taken at its least favourable value: the
            // lower bound for a positive coefficient, the upper bound for a negative one.
            add_bound(&acc, g > 0.0 ? at_lo : at_hi, g > 0.0 ? lo_inf : hi_inf);
        }
    }
    work_counter_charge(work, 5.0 * (double(num_linear) + num_products));
    for (int32_t t = 0; t < num_products; t++) {
        const int32_t o = prod_first[t], r = prod_second[t];
        const double v = prod_vals[t];
        double min, max;
        bool min_inf, max_inf;
        product_term_range(v, o, r, lb, ub, &min, &max, &min_inf, &max_inf);
        bool is_free = false;
        // Squares and products with a non-continuous factor stay bound terms and enter with their
        // minimum.
        if (o != r && types[o] == 'C' && types[r] == 'C') {
            int32_t dO, uO, dR, uR;
            // Recomputes what this one term added to each factor's locks. Comparing that with the
            // totals shows whether anything else holds the column, so v must carry the same sign
            // that was used when the locks were gathered.
            term_locks(v, lb[r], ub[r], &dO, &uO);
            term_locks(v, lb[o], ub[o], &dR, &uR);
            const bool straddles = (lb[o] < 0.0 && 0.0 < ub[o]) || (lb[r] < 0.0 && 0.0 < ub[r]);
            if (straddles) {
                // When a factor can change sign, raising the term may call for either column to
                // move either way, so all four totals must consist of this term's locks alone.
                is_free = down[o] == dO && up[o] == uO && down[r] == dR && up[r] == uR;
            } else {
                // Each column keeps one sign: the term grows with a column
                // in the direction v times the other's sign gives.
                const double so = lb[o] >= 0.0 ? 1.0 : -1.0;
                const double sr = lb[r] >= 0.0 ? 1.0 : -1.0;
                // Only the raising direction of each factor matters here. With v = -2, o in [0, 4]
                // and r in [-3, 0], the term grows to 24 as o rises and r falls, so up[o] and
                // down[r] must each equal this term's own single lock.
                const bool o_ok = v * sr > 0.0 ? up[o] == uO : down[o] == dO;
                const bool r_ok = v * so > 0.0 ? up[r] == uR : down[r] == dR;
                is_free = o_ok && r_ok;
            }
        }
        if (is_free)
            add_free(&acc, max, max_inf);
        else
            add_bound(&acc, min, min_inf);
    }
    // At any given point the bound terms have finite values, so a free term without an upper limit
    // can always make up the difference, even if acc.inf is positive.
    if (acc.free_inf > 0) return 1;
    // An unbounded bound term rules out any guarantee from finite free terms. The 1e-10 accepts a
    // sum that misses rhs by rounding only.
    return acc.inf == 0 && acc.total + acc.free_total >= rhs - 1e-10 ? 1 : 0;
}

namespace {

// The quadratic constraint q of model, in '<' form when its sense is '>'.
struct QRow {
    EnvArray<int> lind;
    EnvArray<double> lval;
    EnvArray<int> qrow;
    EnvArray<int> qcol;
    EnvArray<double> qval;
    int nl = 0;
    int nq = 0;
    char sense = '<';
    double rhs = 0.0;
};

// Returns the coefficients, sense and right-hand side as the model states them. No sign is flipped
// here; callers multiply by -1 for a '>' row.
int read_qrow(Model *model, int q, QRow *row) {
    Env *env = model->env;
    // The first call asks for the counts only, to size the arrays for the second. The minimum size
    // of 1 below covers a constraint without linear or product terms.
    KSM_TRY(KSMgetqconstr(model, q, &row->nl, nullptr, nullptr, &row->nq, nullptr, nullptr,
                          nullptr));
    KSM_TRY(row->lind.reserve(env, std::max(row->nl, 1)));
    KSM_TRY(row->lval.reserve(env, std::max(row->nl, 1)));
    KSM_TRY(row->qrow.reserve(env, std::max(row->nq, 1)));
    KSM_TRY(row->qcol.reserve(env, std::max(row->nq, 1)));
    KSM_TRY(row->qval.reserve(env, std::max(row->nq, 1)));
    KSM_TRY(KSMgetqconstr(model, q, &row->nl, row->lind.data(), row->lval.data(), &row->nq,
                          row->qrow.data(), row->qcol.data(), row->qval.data()));
    KSM_TRY(KSMgetcharattrelement(model, "QCSense", q, &row->sense));
    KSM_TRY(KSMgetdblattrelement(model, "QCRHS", q, &row->rhs));
    return 0;
}

}  // namespace

// Gathers the locks of all columns from every source in steps 1 to 6, and only then tests each
// inequality in step 7. The order matters: a count of 1 proves that a row is a column's sole
// obstacle only once all sources are in, so a new kind of constraint must add its locks before the
// tests.
int mip_nonlinear_row_senses(Env *env, MipSearch *search, WorkCounter *work) {
    if (search == nullptr || search->header.model == nullptr) return ERR_NULL_ARGUMENT;
    EnvArray<char> &senses = search->copies.nl_sense_override;
    // Cleared before the early return, so a model without quadratic or bilinear constraints leaves
    // no stale senses from an earlier call.
    senses.reset();
    Model *model = search->header.model;
    const ModelData *d = model->data;
    const int32_t nq = d->num_qconstrs, nb = d->num_bilinear;
    if (nq + nb <= 0) return 0;
    KSM_TRY(senses.reserve(env, int64_t(nq) + nb));
    const QuadraticParts &bq = d->quad;
    // With dual reductions off the array is still filled, with the model's own senses, so its
    // layout is the same in both cases.
    if (env->pv.DualReductions == 0) {
        for (int32_t q = 0; q < nq; q++) KSM_TRY(KSMgetcharattrelement(model, "QCSense", q, &senses[q]));
        for (int32_t i = 0; i < nb; i++) senses[nq + i] = bq.bl_sense[i];
        return 0;
    }
    const int32_t n = d->num_vars, m = d->num_constrs;
    EnvArray<int32_t> down;
    EnvArray<int32_t> up;
    EnvArray<double> bounds;
    EnvArray<double> obj;
    KSM_TRY(down.reserve_zeroed(env, std::max(n, 1)));
    KSM_TRY(up.reserve_zeroed(env, std::max(n, 1)));
    // One block holds the lower bounds followed by the upper bounds; the extra element keeps the
    // size positive when n is 0.
    KSM_TRY(bounds.reserve(env, 2 * int64_t(n) + 1));
    KSM_TRY(obj.reserve(env, std::max(n, 1)));
    double *lb = bounds.data();
    double *ub = lb + n;
    KSM_TRY(KSMgetdblattrarray(model, "LB", 0, n, lb));
    KSM_TRY(KSMgetdblattrarray(model, "UB", 0, n, ub));
    KSM_TRY(KSMgetdblattrarray(model, "Obj", 0, n, obj.data()));
    int model_sense = 1;
    KSM_TRY(KSMgetintattr(model, "ModelSense", &model_sense));
    // 1. The objective, in minimization form.
    for (int32_t j = 0; j < n; j++) {
        // Maximizing 3x gives c = -3 and thus a down lock: lowering x would worsen the objective,
        // while raising it is not held back. A zero cost adds no lock.
        const double c = model_sense * obj[j];
        if (c < 0.0) down[j]++;
        if (c > 0.0) up[j]++;
    }
    work_counter_charge(work, 3.0 * n);
    // 2. The quadratic objective.
    int qnz = 0;
    KSM_TRY(KSMgetq(model, &qnz, nullptr, nullptr, nullptr));
    if (qnz > 0) {
        EnvArray<int> qr;
        EnvArray<int> qc;
        EnvArray<double> qv;
        KSM_TRY(qr.reserve(env, qnz));
        KSM_TRY(qc.reserve(env, qnz));
        KSM_TRY(qv.reserve(env, qnz));
        KSM_TRY(KSMgetq(model, &qnz, qr.data(), qc.data(), qv.data()));
        // The objective's products act like a '<' row: a direction that increases the minimized
        // value is locked. Passing model_sense as the sign turns a maximization around.
        add_product_term_locks(qnz, qr.data(), qc.data(), qv.data(), double(model_sense), lb, ub,
                               down.data(), up.data(), work);
    }
    // 3. The linear rows, but for the McCormick blocks.
    const RelaxationBlocks &blocks = d->relax_rows;
    int32_t skip_lo = 0, skip_hi = 0;
    // The McCormick rows restate the bilinear constraints, whose locks step 6 adds. Counting both
    // would lift the totals above a constraint's own share and keep its factors from being free.
    // The blocks are treated as one consecutive range; if there are none, the range stays empty
    // and every row counts.
    if (blocks.product_relax_begin != nullptr && blocks.product_relax_count == nb && nb > 0) {
        skip_lo = blocks.product_relax_begin[0];
        skip_hi = blocks.product_relax_begin[nb];
    }
    if (m > 0) {
        ProductModelRows rows;
        KSM_TRY(product_read_rows(model, m, &rows));
        const int *beg = rows.beg.data();
        const int *ind = rows.ind.data();
        const double *val = rows.val.data();
        const char *rs = rows.sense.data();
        for (int32_t r = 0; r < m; r++) {
            if (r >= skip_lo && r < skip_hi) continue;
            // product_read_rows leaves '>' rows unflipped, so the sign is applied here.
            linear_locks(beg[r + 1] - beg[r], ind + beg[r], val + beg[r],
                         rs[r] == '>' ? -1.0 : 1.0, rs[r] == '=', down.data(), up.data());
        }
        work_counter_charge(work, 3.0 * beg[m] + m);
    }
    // 4. SOS members.
    if (d->num_sos > 0) {
        int members = 0;
        EnvArray<int> types;
        EnvArray<int> beg;
        KSM_TRY(types.reserve(env, d->num_sos));
        KSM_TRY(beg.reserve(env, int64_t(d->num_sos) + 1));
        KSM_TRY(KSMgetsos(model, &members, types.data(), beg.data(), nullptr, nullptr, 0,
                          d->num_sos));
        EnvArray<int> ind;
        EnvArray<double> weight;
        KSM_TRY(ind.reserve(env, std::max(members, 1)));
        KSM_TRY(weight.reserve(env, std::max(members, 1)));
        KSM_TRY(KSMgetsos(model, &members, types.data(), beg.data(), ind.data(), weight.data(), 0,
                          d->num_sos));
        // Closes the last set, so that beg[s + 1] is its end in the loop below.
        beg[d->num_sos] = members;
        for (int32_t s = 0; s < d->num_sos; s++) {
            if (types[s] == 0) continue;
            for (int k = beg[s]; k < beg[s + 1]; k++) {
                const int32_t j = ind[k];
                // Moving a member away from 0 can break its set, so each direction that the bounds
                // leave open past 0 is locked. A member in [0, 10] gets an up lock only.
                if (lb[j] < 0.0) down[j]++;
                if (ub[j] > 0.0) up[j]++;
            }
        }
        work_counter_charge(work, 5.0 * members + d->num_sos);
    }
    // 5. The quadratic constraints.
    for (int32_t q = 0; q < nq; q++) {
        QRow row;
        KSM_TRY(read_qrow(model, q, &row));
        const double sign = row.sense == '>' ? -1.0 : 1.0;
        linear_locks(row.nl, row.lind.data(), row.lval.data(), sign, row.sense == '=',
                     down.data(), up.data());
        add_product_term_locks(row.nq, row.qrow.data(), row.qcol.data(), row.qval.data(), sign, lb,
                               ub, down.data(), up.data(), work);
        // An equality acts as two opposite inequalities. The first pass locked the '<' side and
        // this one the '>' side: a term 3x^2 with x in [0, 5] gets two up locks, then two down
        // locks.
        if (row.sense == '=')
            add_product_term_locks(row.nq, row.qrow.data(), row.qcol.data(), row.qval.data(),
                                   -1.0, lb, ub, down.data(), up.data(), work);
        work_counter_charge(work, 3.0 * row.nl + 3.0);
    }
    // 6. The bilinear constraints.
    for (int32_t i = 0; i < nb; i++) {
        const int32_t b = bq.bl_beg[i], e = bq.bl_beg[i + 1];
        const char s = bq.bl_sense[i];
        const double sign = s == '>' ? -1.0 : 1.0;
        linear_locks(e - b, bq.bl_ind + b, bq.bl_val + b, sign, s == '=', down.data(), up.data());
        // The factors of constraint i lie side by side at 2i and 2i + 1, so their addresses serve
        // as index arrays of length one.
        add_product_term_locks(1, &bq.bl_factor[2 * i], &bq.bl_factor[2 * i + 1], &bq.bl_coef[i],
                               sign, lb, ub, down.data(), up.data(), work);
        if (s == '=')
            add_product_term_locks(1, &bq.bl_factor[2 * i], &bq.bl_factor[2 * i + 1],
                                   &bq.bl_coef[i], -1.0, lb, ub, down.data(), up.data(), work);
        work_counter_charge(work, 3.0 * (e - b) + 2.0);
    }
    // 7. The senses, each inequality tested in '<' form.
    const char *types = search->copies.col_types.data();
    // Without column types no column can be shown to be continuous, so every constraint keeps its
    // own sense.
    if (types == nullptr) {
        for (int32_t q = 0; q < nq; q++) KSM_TRY(KSMgetcharattrelement(model, "QCSense", q, &senses[q]));
        for (int32_t i = 0; i < nb; i++) senses[nq + i] = bq.bl_sense[i];
        return 0;
    }
    EnvArray<double> neg;
    for (int32_t q = 0; q < nq; q++) {
        QRow row;
        KSM_TRY(read_qrow(model, q, &row));
        senses[q] = row.sense;
        if (row.sense == '=') continue;
        const double sign = row.sense == '>' ? -1.0 : 1.0;
        // Flips the local copy into '<' form, matching the sign with which step 5 added the locks;
        // the right-hand side is flipped in the call below.
        for (int k = 0; k < row.nl; k++) row.lval[k] *= sign;
        for (int k = 0; k < row.nq; k++) row.qval[k] *= sign;
        if (nonlinear_row_forced_tight(row.nl, row.lind.data(), row.lval.data(), row.nq,
                                       row.qrow.data(), row.qcol.data(), row.qval.data(),
                                       sign * row.rhs, lb, ub, types, down.data(), up.data(),
                                       work))
            senses[q] = '=';
    }
    for (int32_t i = 0; i < nb; i++) {
        const char s = bq.bl_sense[i];
        senses[nq + i] = s;
        if (s == '=') continue;
        const int32_t b = bq.bl_beg[i], e = bq.bl_beg[i + 1];
        const double sign = s == '>' ? -1.0 : 1.0;
        KSM_TRY(neg.reserve(env, std::max(e - b, 1)));
        // The linear part is signed into a scratch array because bl_val belongs to the model and
        // must stay unchanged.
        for (int32_t k = b; k < e; k++) neg[k - b] = sign * bq.bl_val[k];
        const double coef = sign * bq.bl_coef[i];
        if (nonlinear_row_forced_tight(e - b, bq.bl_ind + b, neg.data(), 1, &bq.bl_factor[2 * i],
                                       &bq.bl_factor[2 * i + 1], &coef, sign * bq.bl_rhs[i], lb,
                                       ub, types, down.data(), up.data(), work))
            senses[nq + i] = '=';
    }
    work_counter_charge(work, 2.0 * (double(nq) + nb));
    return 0;
}
