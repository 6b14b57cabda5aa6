// Integrality in the quadratic constraints: squares of binary columns,
// right-hand sides of all-integer constraints, and complementarity
// equalities turned into SOS1 sets (qc_inline_reductions.h).
#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/quadratic/qc_inline_reductions.h"
#include "presolve/quadratic/qc_inline_support.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/sparse_merge.h"
#include "runtime/term_activity.h"
#include "runtime/work.h"

namespace {

using qc_inline::is_binary;
using qc_inline::is_integer;

// The SOS1 big-M limit when PreSOS1BigM asks for the automatic value.
constexpr double AUTO_SOS1_LIMIT = 1000.0;

}  // namespace

// Each constraint is read twice: first to stamp the factors of its products and look for a binary
// square, then to compact the quadratic list and move squares out. One reading would not do,
// because a product may stand behind the square whose fate depends on it. With x binary, -3 x^2 +
// x y gives up its square, 3 x^2 + x y keeps it, and 3 x^2 + y z gives it up.
int presolve_qc_binary_squares(Env *env, PresolveModel *pm, WorkCounter *work) {
    PresolveQConstrs &qc = pm->qc;
    if (pm->load.num_binary == 0 || pm->col_type == nullptr || qc.count == 0) return 0;
    // in_product[j] == q + 1: column j is a factor of a product of q.
    EnvArray<int32_t> in_product;
    KSM_TRY(in_product.reserve_zeroed(env, pm->num_cols > 0 ? pm->num_cols : 1));
    int32_t *mark = in_product.data();
    double units = 0.0;
    for (int32_t q = 0; q < qc.count; q++) {
        bool binary_square = false;
        for (int32_t p = qc.quad_begin[q]; p < qc.quad_end[q]; p++) {
            const int32_t a = qc.quad_col1[p], b = qc.quad_col2[p];
            if (a != b) {
                // The stamp differs for every constraint, so marks left by earlier ones no longer
                // match and the array needs no clearing. The added 1 keeps constraint 0 apart from
                // the zeroed start.
                mark[a] = q + 1;
                mark[b] = q + 1;
            } else if (is_binary(pm, a)) {
                binary_square = true;
            }
        }
        units += 3.0 * double(qc.quad_end[q] - qc.quad_begin[q]) + 2.0;
        if (!binary_square) continue;

        // Moved squares go behind the linear terms; the constraint's room
        // holds one slot per quadratic term, and the storage's own growth
        // takes over should a caller have laid it out tighter.
        int32_t lend = qc.lin_end[q];
        // This reads the entry behind constraint q, so lin_begin must hold count + 1 valid
        // entries.
        const int32_t room_end = qc.lin_begin[q + 1];
        // qout never runs ahead of p, so a kept term is written only onto a slot that has already
        // been read.
        int32_t qout = qc.quad_begin[q];
        int32_t overflow_col[1];
        double overflow_val[1];
        for (int32_t p = qc.quad_begin[q]; p < qc.quad_end[q]; p++) {
            const int32_t a = qc.quad_col1[p], b = qc.quad_col2[p];
            const double v = qc.quad_val[p];
            const bool moves = a == b && is_binary(pm, a) && (v < 0.0 || mark[a] != q + 1);
            if (!moves) {
                qc.quad_col1[qout] = a;
                qc.quad_col2[qout] = b;
                qc.quad_val[qout++] = v;
                continue;
            }
            pm->col_flags[a] |= COLFLAG_QC_LIN;
            if (lend < room_end) {
                qc.lin_col[lend] = a;
                qc.lin_val[lend++] = v;
                continue;
            }
            // Squares written straight into the room are so far counted only in lend. lin_end must
            // include them before the call appends behind it, and lend is read back afterwards
            // because the call moves the end.
            qc.lin_end[q] = lend;
            overflow_col[0] = a;
            overflow_val[0] = v;
            const int rc = presolve_qconstr_add_terms(env, pm, q, 1, overflow_col, overflow_val, 0,
                                                      nullptr, nullptr, nullptr);
            if (rc != 0) {
                // The square stays a square; the terms before it are settled.
                for (int32_t r = p; r < qc.quad_end[q]; r++) {
                    // qout is at most p, so this forward copy closes the gap left by the moved
                    // squares without overwriting a term still to be copied.
                    qc.quad_col1[qout] = qc.quad_col1[r];
                    qc.quad_col2[qout] = qc.quad_col2[r];
                    qc.quad_val[qout++] = qc.quad_val[r];
                }
                qc.quad_end[q] = qout;
                work_counter_charge(work, units);
                return rc;
            }
            lend = qc.lin_end[q];
        }
        // Charged before quad_end moves, so the units count the terms read and not those kept.
        units += 5.0 * double(qc.quad_end[q] - qc.quad_begin[q]);
        qc.quad_end[q] = qout;
        // A lend beyond lin_end means that squares were written into the room and are not yet
        // counted. Such a column may already have a linear term, so the list is merged: 5 x
        // followed by a moved -2 x becomes 3 x. count goes in as the length with duplicates and
        // comes back as the merged length.
        if (lend != qc.lin_end[q]) {
            int count = lend - qc.lin_begin[q];
            merge_sparse_terms(&count, qc.lin_col + qc.lin_begin[q], qc.lin_val + qc.lin_begin[q],
                               1e-13, nullptr, 0);
            qc.lin_end[q] = qc.lin_begin[q] + count;
        }
    }
    work_counter_charge(work, units);
    return 0;
}

// With g dividing every coefficient, the left-hand side can only take multiples of g at integer
// points, so a right-hand side between two multiples can drop to the lower one. For 4 x y + 6 x <=
// 9, g is 2 and the side becomes floor(4.5) * 2 = 8.
void presolve_qc_round_rhs(PresolveModel *pm, WorkCounter *work) {
    PresolveQConstrs &qc = pm->qc;
    if (pm->col_type == nullptr) return;
    double units = 0.0;
    for (int32_t q = 0; q < qc.count; q++) {
        units += 3.0;
        // Rounding down is valid for '<' only; an equality would have its solution set changed.
        // Constraints without quadratic terms are passed over as well.
        if (qc.sense[q] != '<' || qc.quad_end[q] == qc.quad_begin[q]) continue;
        bool integral = true;
        for (int32_t p = qc.quad_begin[q]; p < qc.quad_end[q] && integral; p++)
            integral = is_integer(pm, qc.quad_col1[p]) && is_integer(pm, qc.quad_col2[p]);
        for (int32_t p = qc.lin_begin[q]; p < qc.lin_end[q] && integral; p++)
            integral = is_integer(pm, qc.lin_col[p]);
        if (!integral) continue;
        const int32_t nq = qc.quad_end[q] - qc.quad_begin[q];
        const int32_t nl = qc.lin_end[q] - qc.lin_begin[q];
        units += 4.0 * double(nq) + 3.0 * double(nl);
        // The divisor of the coefficients' magnitudes: every value of the
        // left-hand side at an integer point is a multiple of it.
        auto magnitude_gcd = [](int32_t n, const double *v) {
            double pair[2] = {0.0, 0.0};
            double g = 0.0;
            for (int32_t k = 0; k < n; k++) {
                pair[0] = g;
                pair[1] = std::fabs(v[k]);
                // The first magnitude is taken as it is, and each later one is folded into the
                // divisor found so far.
                g = k == 0 ? pair[1] : dbl_vector_gcd(2, pair);
                if (g == 0.0) break;
            }
            return g;
        };
        double g = magnitude_gcd(nq, qc.quad_val + qc.quad_begin[q]);
        // Linear coefficients are looked at only when the quadratic ones have a usable divisor;
        // otherwise the test below rejects the constraint. Their own divisor must reach 0.001 too
        // before the two are combined.
        if (g >= 0.001 && nl > 0) {
            const double gl = magnitude_gcd(nl, qc.lin_val + qc.lin_begin[q]);
            if (gl < 0.001) continue;
            const double pair[2] = {g, gl};
            g = dbl_vector_gcd(2, pair);
        }
        if (g < 0.001) continue;
        // The 1e-6 keeps a quotient just under an integer from losing a whole step: 7.9999999 / 2
        // still floors to 4. The result 8 then lies above the old side, and the next test leaves
        // the side alone.
        const double rounded = std::floor(qc.rhs[q] / g + 1e-6) * g;
        if (qc.rhs[q] - rounded > 1e-6) {
            qc.rhs[q] = rounded;
            pm->counts.coef_changes++;
        }
    }
    work_counter_charge(work, units);
}

// When all products share one sign, their sum is 0 only if each product is 0, so each pair has at
// most one nonzero member. With non-negative columns, 2 x y + 3 z w = 0 gives the sets {x, y} and
// {z, w}.
int presolve_qc_complementarity_sos(Env *env, PresolveModel *pm) {
    PresolveQConstrs &qc = pm->qc;
    const double inf = qc_inline::infinity(env);
    const double big_m = env->pv.PreSOS1BigM < 0.0 ? AUTO_SOS1_LIMIT : env->pv.PreSOS1BigM;
    EnvArray<int32_t> types, starts, members;
    for (int32_t q = 0; q < qc.count; q++) {
        const int32_t b = qc.quad_begin[q], e = qc.quad_end[q];
        if (qc.lin_end[q] != qc.lin_begin[q] || e == b || qc.sense[q] != '=' || qc.rhs[q] != 0.0)
            continue;
        // A square x^2 = 0 is no pair of two members; the single-square
        // pass fixes such a column.
        bool squares = false;
        for (int32_t p = b; p < e; p++) squares = squares || qc.quad_col1[p] == qc.quad_col2[p];
        if (squares) continue;
        bool qualifies = false;
        // A single product equal to 0 needs no sign argument, whatever its coefficient. Only the
        // size of the bounds decides here: under the automatic limit of 1000, a column with upper
        // bound 1500 keeps the constraint quadratic.
        if (e - b == 1) {
            const int32_t x = qc.quad_col1[b], y = qc.quad_col2[b];
            qualifies = std::fabs(pm->col_lb[x]) <= big_m && std::fabs(pm->col_ub[x]) <= big_m &&
                        std::fabs(pm->col_lb[y]) <= big_m && std::fabs(pm->col_ub[y]) <= big_m;
        } else {
            bool nonneg = true, nonpos = true;
            for (int32_t p = b; p < e; p++) {
                const int32_t x = qc.quad_col1[p], y = qc.quad_col2[p];
                const double v = qc.quad_val[p];
                nonneg = nonneg && bilinear_min_activity(x, y, v, pm->col_lb, pm->col_ub, inf) >= 0.0;
                // The least activity of the negated term is non-negative exactly when the term
                // itself never exceeds 0.
                nonpos = nonpos && bilinear_min_activity(x, y, -v, pm->col_lb, pm->col_ub, inf) >= 0.0;
            }
            qualifies = nonneg || nonpos;
        }
        if (!qualifies) continue;
        const int32_t k = e - b;
        KSM_TRY(types.grow(env, k));
        KSM_TRY(starts.grow(env, k + 1));
        KSM_TRY(members.grow(env, 2 * k));
        for (int32_t t = 0; t < k; t++) {
            types.data()[t] = 1;
            // starts holds k + 1 offsets into members, the last one closing the final set: two
            // products give 0, 2, 4.
            starts.data()[t] = 2 * t;
            members.data()[2 * t] = qc.quad_col1[b + t];
            members.data()[2 * t + 1] = qc.quad_col2[b + t];
        }
        starts.data()[k] = 2 * k;
        // The sets are added before the constraint is emptied, so an error return leaves this
        // constraint in place. Constraints converted earlier stay converted.
        KSM_TRY(presolve_add_sos(env, pm, k, types.data(), starts.data(), members.data()));
        for (int32_t t = 0; t < 2 * k; t++) qc_inline::mark_col(pm, members.data()[t]);
        // Only the quadratic part needs emptying, since the entry test let through only
        // constraints without linear terms.
        qc.quad_end[q] = b;
        qc.rhs[q] = 0.0;
        pm->counts.qconstrs_removed++;
    }
    return 0;
}

namespace {

// A column defined by an equality row as d = ap x[p] + aq x[q] (p < q).
struct Definition {
    // The fixed order p < q lets two definitions over the same columns be compared field by field.
    int32_t p;
    int32_t q;
    double ap;
    double aq;
};

bool is_continuous(const PresolveModel *pm, int32_t j) { return !is_integer(pm, j); }

// The column a three-entry row defines: the continuous one the position of
// the first binary entry picks, or -1.
int32_t defined_entry(const PresolveModel *pm, const int32_t c[3]) {
    int32_t first = -1, second = -1;
    if (is_binary(pm, c[0])) {
        first = 2;
        second = 1;
    } else if (is_binary(pm, c[1])) {
        first = 2;
        second = 0;
    } else if (is_binary(pm, c[2])) {
        first = 1;
        second = 0;
    } else {
        return -1;
    }
    if (is_continuous(pm, c[first])) return first;
    if (is_continuous(pm, c[second])) return second;
    return -1;
}

}  // namespace

// The first loop collects definitions from the equality rows, the second uses them to replace a
// pair of squares in a constraint. Each accepted row has a binary entry that is not the defined
// column, so the new product has a binary factor. The rows themselves stay unchanged.
int presolve_qc_binary_products(Env *env, PresolveModel *pm, WorkCounter *work) {
    PresolveQConstrs &qc = pm->qc;
    if (pm->load.num_binary == 0 || pm->col_type == nullptr || qc.count == 0) return 0;
    const int32_t n = pm->num_cols;
    const double inf = qc_inline::infinity(env);
    EnvArray<int32_t> def_of;  // per column: the index into defs, or -1
    EnvArray<Definition> defs;
    KSM_TRY(def_of.reserve(env, n > 0 ? n : 1));
    for (int32_t j = 0; j < n; j++) def_of.data()[j] = -1;
    double units = double(n);
    int32_t ndefs = 0;
    for (int32_t r = 0; r < pm->num_rows; r++) {
        // A zero right-hand side is required because a definition has no place for a constant
        // term.
        if (pm->row_len[r] != 3 || pm->row_sense[r] != '=' || pm->row_rhs[r] != 0.0) continue;
        units += 38.0;
        int32_t c[3];
        double v[3];
        int32_t k = 0;
        // Entries with a negative column are skipped, and the limit on k keeps c and v within
        // their three slots.
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr && k < 3; e = e->next_in_row) {
            if (e->column < 0) continue;
            c[k] = e->column;
            v[k++] = e->value;
        }
        if (k < 3) continue;
        const int32_t t = defined_entry(pm, c);
        if (t < 0 || v[t] == 0.0) continue;
        const int32_t d = c[t];
        const int32_t o1 = t == 0 ? 1 : 0, o2 = t == 2 ? 1 : 2;
        int32_t ip = c[o1], iq = c[o2];
        // Solving the row for d divides by its coefficient: 2 d - y - z = 0 gives d = 0.5 y + 0.5
        // z.
        double ap = -v[o1] / v[t], aq = -v[o2] / v[t];
        if (ip > iq) {
            std::swap(ip, iq);
            std::swap(ap, aq);
        }
        // The row defines d only when its bounds never cut into the range of
        // the sum, so that the sum can stand for d everywhere.
        const double lo = term_min_activity(ip, ap, pm->col_lb, pm->col_ub, inf) +
                          term_min_activity(iq, aq, pm->col_lb, pm->col_ub, inf);
        // The greatest value of the sum is the negated least value of its negation. For y and z in
        // [0, 1] and d = 0.5 y + 0.5 z the range is [0, 1], so a d with upper bound 0.8 is
        // refused.
        const double hi = -(term_min_activity(ip, -ap, pm->col_lb, pm->col_ub, inf) +
                            term_min_activity(iq, -aq, pm->col_lb, pm->col_ub, inf));
        const bool lo_ok = pm->col_lb[d] <= -inf || lo >= pm->col_lb[d];
        const bool hi_ok = pm->col_ub[d] >= inf || (hi < inf && hi <= pm->col_ub[d]);
        if (!lo_ok || !hi_ok) continue;
        KSM_TRY(defs.grow(env, int64_t(ndefs) + 1));
        defs.data()[ndefs] = Definition{ip, iq, ap, aq};
        // If several rows define the same column, the last one counts; the earlier entry stays in
        // defs with nothing pointing to it.
        def_of.data()[d] = ndefs++;
    }
    if (ndefs == 0) {
        work_counter_charge(work, units);
        return 0;
    }
    const int32_t *def = def_of.data();
    for (int32_t q = 0; q < qc.count; q++) {
        units += 9.0;
        const int32_t b = qc.quad_begin[q], e = qc.quad_end[q];
        if (qc.sense[q] != '<' || e - b < 1 || e - b > 6) continue;
        int32_t first = -1;
        for (int32_t p = b; p < e && first < 0; p++) {
            units += 3.0;
            // This finds the first term that is not a non-negative square. Only that term may
            // serve as the negative square, so a constraint where a product comes before it is
            // left alone.
            if (!(qc.quad_col1[p] == qc.quad_col2[p] && qc.quad_val[p] >= 0.0)) first = p;
        }
        units += 3.0;
        if (first < 0) continue;
        const int32_t d = qc.quad_col1[first];
        const double N = qc.quad_val[first];
        if (d != qc.quad_col2[first] || N >= 0.0 || def[d] < 0) continue;
        double cmin = INFINITY, cmax = 0.0;
        for (int32_t p = b; p < e; p++) {
            cmin = std::min(cmin, std::fabs(qc.quad_val[p]));
            cmax = std::max(cmax, std::fabs(qc.quad_val[p]));
        }
        for (int32_t p = qc.lin_begin[q]; p < qc.lin_end[q]; p++) {
            cmin = std::min(cmin, std::fabs(qc.lin_val[p]));
            cmax = std::max(cmax, std::fabs(qc.lin_val[p]));
        }
        units += 14.0 * double(e - b);
        // Constraints whose coefficients, linear ones included, spread over more than nine orders
        // of magnitude are left alone. A zero coefficient next to a nonzero one has the same
        // effect.
        if (cmax > 1e9 * cmin) continue;
        // The reference stays valid because defs no longer grows once the row loop is done.
        const Definition &D = defs.data()[def[d]];
        // The search starts at b again, since the matching positive square may stand before the
        // negative one.
        for (int32_t p = b; p < e; p++) {
            const int32_t x = qc.quad_col1[p];
            if (p == first || x != qc.quad_col2[p] || x == d || def[x] < 0) continue;
            if (std::fabs(qc.quad_val[p] + N) > 1e-10) continue;
            const Definition &E = defs.data()[def[x]];
            if (E.p != D.p || E.q != D.q) continue;
            // The comparison is exact, so coefficients that differ only by rounding do not match
            // and the squares stay. Exactly one sign must differ, or the pure squares of the two
            // columns would not cancel.
            const bool flip_q = E.ap == D.ap && E.aq == -D.aq;
            const bool flip_p = E.ap == -D.ap && E.aq == D.aq;
            if (!flip_q && !flip_p) continue;
            // N d^2 - N e^2 = -4 N ap' aq' x_p x_q with e's coefficients.
            const int32_t early = std::min(first, p), late = std::max(first, p);
            qc.quad_col1[early] = D.p;
            qc.quad_col2[early] = D.q;
            // With d = 0.5 y + 0.5 z, e = 0.5 y - 0.5 z and N = -1, this is -4 * -1 * 0.5 * -0.5 =
            // -1, and indeed -d^2 + e^2 = -y z.
            qc.quad_val[early] = -4.0 * N * E.ap * E.aq;
            // The product took the earlier slot; closing the later one by shifting keeps the other
            // terms in order.
            for (int32_t r = late; r + 1 < e; r++) {
                qc.quad_col1[r] = qc.quad_col1[r + 1];
                qc.quad_col2[r] = qc.quad_col2[r + 1];
                qc.quad_val[r] = qc.quad_val[r + 1];
            }
            qc.quad_end[q] = e - 1;
            pm->col_flags[D.p] |= COLFLAG_QC_QUAD;
            pm->col_flags[D.q] |= COLFLAG_QC_QUAD;
            units += 6.0 * double(e - 1 - late) + 8.0;
            // e and p describe the list before it shrank, so the search must end here.
            break;
        }
    }
    work_counter_charge(work, units);
    return 0;
}
