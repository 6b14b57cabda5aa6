// The conflict row of a worker's propagation record: adding one term,
// adding a whole reason constraint, and adding a reason row in rounded
// form.
#include <algorithm>
#include <cmath>

#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/cut_derive.h"
#include "mip/cutpool/learned_rows.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/propagation_work.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "presolve/postsolve/crush.h"
#include "runtime/errors.h"
#include "runtime/indexed_heap.h"
#include "runtime/work.h"

namespace {

// Coefficients no larger than this in magnitude count as zero in the minimum activity, the nonzero
// count and the heap. The rounding code also refuses to round an entry this small.
constexpr double ZERO_TOL = 1e-10;

// The term of coefficient c in the minimum activity; with *unbounded set
// when the bound it needs is infinite.
double min_term(double c, double l, double u, bool *unbounded) {
    // A positive coefficient takes its smallest value at the lower bound, a negative one at the
    // upper. The product is returned even when unbounded is set, so the caller has to test the
    // flag before using it.
    if (c > ZERO_TOL) {
        if (l <= -1e30) *unbounded = true;
        return c * l;
    }
    if (c < -ZERO_TOL) {
        if (u >= 1e30) *unbounded = true;
        return c * u;
    }
    return 0.0;
}

// Keys 0 to n - 1 stand for upper bounds and n to 2n - 1 for lower bounds. A key belongs in the
// heap only while the row's coefficient uses that bound and last_entry holds an entry for it; a
// negative entry takes the key out even when it is wanted.
void heap_key_follow(PropagationWork *pw, int32_t key, bool wanted) {
    const int32_t entry = pw->last_entry[key];
    if (wanted && entry >= 0)
        heap_push_int(pw->bound_heap, key, entry);
    else
        heap_remove(pw->bound_heap, key);
}

}  // namespace

// Reason numbers run through the model rows, implications, cliques, search-learned rows and
// worker-learned rows in that order, and each step subtracts the size of the range it has passed.
// With 10 rows and 4 implications, reason 15 becomes 5 and then 1, the second clique. The order
// must match propagation_reason_ranges. The result points into the stores and copies no terms.
ReasonRow propagation_reason_row(const MipSearch *search, const LearnedRowStore *worker_rows,
                                 int32_t reason) {
    ReasonRow row;
    const ReasonRanges r = propagation_reason_ranges(search, worker_rows);
    int32_t id = reason;
    if (id < 0) return row;
    if (id < r.rows) {
        const LinearMatrix &mat = search->header.model->data->matrix;
        row.kind = REASON_ROW;
        if (mat.row_beg != nullptr) {
            row.len = static_cast<int32_t>(mat.row_end[id] - mat.row_beg[id]);
            row.cols = mat.row_col + mat.row_beg[id];
            row.coefs = mat.row_coef + mat.row_beg[id];
        }
        row.rhs = search->header.model->data->lin.rhs[id];
        return row;
    }
    id -= r.rows;
    if (id < r.implications) {
        row.kind = REASON_IMPLICATION;
        const ImplicationStore *store = propagation_implication_store(search);
        const ImplicationEntry &e = store->entries[id];
        if (e.binary < 0 || e.column < 0 || e.binary >= store->ncols || e.column >= store->ncols)
            return row;
        // The variable bound rests on the global bound of the entry's side;
        // without a finite one the entry has no linear form.
        const double far = e.sense == '<' ? store->global_upper[e.column]
                                          : store->global_lower[e.column];
        if (std::fabs(far) >= 1e30) return row;
        double slope = 0.0, constant = 0.0;
        int32_t binary = -1;
        implication_query(store, id, &binary, &slope, &constant);
        // The two terms read bounded - slope * binary <= constant, which is how
        // conflict_row_add_reason adds them. The earlier returns leave len untouched, and that
        // caller skips an implication whose len is 0.
        row.len = 2;
        row.bounded = e.column;
        row.binary = binary;
        row.slope = slope;
        row.rhs = constant;
        return row;
    }
    id -= r.implications;
    if (id < r.cliques) {
        const CliqueTable *table = propagation_clique_table(search);
        row.kind = REASON_CLIQUE;
        row.len = table->begin[id + 1] - table->begin[id];
        row.literals = table->literal.data() + table->begin[id];
        row.rhs = 1.0;
        return row;
    }
    id -= r.cliques;
    const LearnedRowStore *store = nullptr;
    if (id < r.search_learned) {
        row.kind = REASON_SEARCH_LEARNED;
        store = search->parts.learned_rows[0];
    } else if (id - r.search_learned < r.worker_learned) {
        id -= r.search_learned;
        row.kind = REASON_WORKER_LEARNED;
        store = worker_rows;
    } else {
        // A number past the last range yields a row whose kind was never set here.
        return row;
    }
    learned_row_get(store, id, &row.rhs, &row.len, &row.cols, &row.coefs, &row.tag, nullptr);
    if (row.kind == REASON_SEARCH_LEARNED) {
        // A search-learned row with a nonzero tag gets a slightly looser right-hand side and its
        // tag is reduced to 1. A worker-learned row keeps its tag and is loosened only from tag 3
        // upward.
        if (row.tag != 0) {
            row.rhs += 1e-8;
            row.tag = 1;
        }
    } else if (row.tag >= 3) {
        row.rhs += 1e-8;
    }
    return row;
}

// Adds x to the coefficient of column j and updates everything that depends on it: undo data,
// column list, nonzero count, minimum activity and heap keys. The activity is measured over lb and
// ub, while dropping a residue relies on the global bounds in g, so the two must not be swapped.
void conflict_row_add_term(PropagationWork *pw, const ConflictGlobals *g, const double *lb,
                           const double *ub, int32_t j, double x) {
    double *coef = pw->row_coef.data();
    const double p = coef[j];
    // A coefficient too small to count is saved as it is, so that undoing
    // the step gives it back: only a zero is saved as the mark.
    if (pw->saved_nonzeros >= 0 && pw->saved_coef[j] == 0.0) {
        // A zero in saved_coef means that the column is not yet saved in this step. The mark
        // stands in for a true zero, so a second change to the column cannot overwrite the first
        // saved value.
        pw->saved_coef[j] = p == 0.0 ? CONFLICT_ZERO_MARK : p;
        pw->saved_cols[pw->saved_count++] = j;
    }
    // Only an exact zero means that the column is not listed. A coefficient that cancels is stored
    // as the mark instead, so adding to it again does not list the column twice.
    if (p == 0.0) pw->row_cols[pw->row_listed++] = j;
    // A residue too small to keep leaves the row with its smallest value
    // over the global bounds moved into the right-hand side, so that the
    // row keeps every point of the tree; where that bound is infinite it
    // stays in the row, a coefficient like any other.
    double now = (p == CONFLICT_ZERO_MARK ? 0.0 : p) + x;
    // The tolerance grows with x because cancelling large numbers leaves a larger rounding
    // residue: for x = 1e6 it is 1e-7, so a remainder of 5e-8 may be dropped. An exact zero needs
    // no bounds and leaves row_rhs alone.
    if (now == 0.0 ||
        (std::fabs(now) <= std::max(ZERO_TOL, 1e-13 * std::fabs(x)) && g != nullptr &&
         g->lb != nullptr && g->ub != nullptr &&
         drop_row_term(now, g->lb[j], g->ub[j], &pw->row_rhs)))
        now = CONFLICT_ZERO_MARK;
    coef[j] = now;
    const bool was_nonzero = std::fabs(p) > ZERO_TOL;
    const bool is_nonzero = std::fabs(now) > ZERO_TOL;
    pw->row_nonzeros += (is_nonzero ? 1 : 0) - (was_nonzero ? 1 : 0);
    // The value -1e100 stands for an infinite minimum, and this update never leaves it, since the
    // finite part is lost. Otherwise only one term is exchanged: going from 2 to -1 with bounds 1
    // and 4 replaces 2 by -4, lowering the activity by 6.
    if (pw->row_min_act > -1e100) {
        bool unbounded = false;
        const double before = min_term(p, lb[j], ub[j], &unbounded);
        unbounded = false;
        const double after = min_term(now, lb[j], ub[j], &unbounded);
        pw->row_min_act = unbounded ? -1e100 : pw->row_min_act - before + after;
    }
    const int32_t n = pw->num_cols;
    // The heap is touched only when a coefficient crosses the tolerance on one side. A change of
    // sign passes both tests, removing one bound's key and offering the other's.
    if ((p < -ZERO_TOL) != (now < -ZERO_TOL)) heap_key_follow(pw, j, now < -ZERO_TOL);
    if ((p > ZERO_TOL) != (now > ZERO_TOL)) heap_key_follow(pw, n + j, now > ZERO_TOL);
}

// Adds a times the reason, term by term, through conflict_row_add_term, so that undo data and
// activity stay in step. The right-hand side is added to, never assigned, because dropped residues
// may already have been moved into it.
void conflict_row_add_reason(PropagationWork *pw, const ConflictGlobals *g,
                             const MipSearch *search, const LearnedRowStore *worker_rows,
                             const double *lb, const double *ub, int32_t reason, double a,
                             WorkCounter *work) {
    const ReasonRow row = propagation_reason_row(search, worker_rows, reason);
    switch (row.kind) {
        case REASON_ROW:
        case REASON_SEARCH_LEARNED:
        case REASON_WORKER_LEARNED:
            for (int32_t k = 0; k < row.len; k++)
                conflict_row_add_term(pw, g, lb, ub, row.cols[k], a * row.coefs[k]);
            work_counter_charge(work, 2.0 * row.len);
            pw->row_rhs += a * row.rhs;
            // The combined row carries the largest tag among the rows added to it.
            pw->row_tag = std::max(pw->row_tag, row.tag);
            break;
        case REASON_IMPLICATION:
            if (row.len == 0) break;
            conflict_row_add_term(pw, g, lb, ub, row.bounded, a);
            if (row.slope != 0.0)
                conflict_row_add_term(pw, g, lb, ub, row.binary, -a * row.slope);
            work_counter_charge(work, 2.0 * row.len);
            pw->row_rhs += a * row.rhs;
            break;
        case REASON_CLIQUE: {
            int32_t complemented = 0;
            for (int32_t k = 0; k < row.len; k++) {
                const int32_t lit = row.literals[k];
                if (lit >= 0) {
                    conflict_row_add_term(pw, g, lb, ub, lit, a);
                } else {
                    // A negative literal stands for 1 - x of column ~lit, so its coefficient
                    // changes sign and its constant goes to the right-hand side.
                    conflict_row_add_term(pw, g, lb, ub, ~lit, -a);
                    complemented++;
                }
            }
            work_counter_charge(work, row.len);
            // For x1 + (1 - x2) + (1 - x3) <= 1 there are two complemented literals, and the row
            // becomes x1 - x2 - x3 <= -1, matching 1 - 2.
            pw->row_rhs += a * (1.0 - complemented);
            break;
        }
        default:
            break;
    }
}

// Divides the row by scale, shifts each column to a global bound, applies mixed-integer rounding,
// shifts back and lets derive_cut_from_row work on the result. The row is added only if it
// contains the pivot and is no weaker at the restored bounds. A return of 0 with *added at 0 means
// that the conflict row is unchanged. cut_mark is shared scratch and is cleared on every way out.
int conflict_row_add_rounded(PropagationWork *pw, const ConflictGlobals *g, const double *lb,
                             const double *ub, const ReasonRow *row, double scale, int32_t pivot,
                             double pivot_coef, int *added, WorkCounter *work) {
    const int32_t len = row->len;
    const int32_t *cols = row->cols;
    const double *coefs = row->coefs;
    const double rhs = row->rhs;
    const int32_t tag = row->tag;
    *added = 0;
    const double *rl = pw->restored_lb.data();
    const double *ru = pw->restored_ub.data();
    int32_t *ccols = pw->cut_cols.data();
    double *cvals = pw->cut_coefs.data();
    uint8_t *compl_mark = pw->cut_mark.data();
    double r = rhs / scale;
    // s0 becomes the right-hand side minus the minimum activity over the restored bounds. A
    // negative value means that the row cannot hold there.
    double s0 = r;
    double w0 = 0.0;
    int32_t count = 0;
    work_counter_charge(work, 2.0 * len);
    for (int32_t k = 0; k < len; k++) {
        const double a = coefs[k] / scale;
        const int32_t j = cols[k];
        const double L = g->lb[j];
        const double U = g->ub[j];
        // An entry too small to round leaves the row with its smallest
        // term over the global bounds moved into r; with an infinite bound
        // for that, nothing is rounded.
        if (std::fabs(a) <= ZERO_TOL) {
            if (a != 0.0 && !drop_row_term(a, L, U, &r)) {
                for (int32_t q = 0; q < count; q++) compl_mark[ccols[q]] = 0;
                return 0;
            }
            continue;
        }
        s0 -= a * (a > 0.0 ? rl[j] : ru[j]);
        w0 += a * a;
        if (L <= -1e6 && U >= 1e6) {
            for (int32_t q = 0; q < count; q++) compl_mark[ccols[q]] = 0;
            return 0;
        }
        // A column is shifted by the bound its minimum term uses while the restored bound still
        // equals the global one, otherwise by the opposite bound if that is within 1e6. With a =
        // 2, global bounds 0 and 10 and restored lower bound 3, x becomes 10 - y, the coefficient
        // -2, and r falls by 20.
        const bool complement =
            L <= -1e6 || (U < 1e6 && ((a > 0.0 && rl[j] > L + 1e-10) ||
                                      (a <= 0.0 && ru[j] >= U - 1e-10)));
        if (complement) {
            cvals[count] = -a;
            r -= a * U;
        } else {
            cvals[count] = a;
            r -= a * L;
        }
        compl_mark[j] = complement ? 1 : 0;
        ccols[count++] = j;
        work_counter_charge(work, 5.0);
    }
    w0 = std::sqrt(w0);
    const double R0 = std::floor(r + 1e-10);
    const double f = r - R0;
    // A fraction close to 0 gives almost no rounding gain, and one close to 1 makes the division
    // by 1 - f blow up.
    bool usable = f >= 0.05 && 1.0 - f >= 0.05;
    double R = R0;
    int32_t kept = 0;
    for (int32_t k = 0; usable && k < count; k++) {
        const int32_t j = ccols[k];
        const double gk = cvals[k];
        const bool complement = compl_mark[j] != 0;
        const double shift = complement ? g->ub[j] : g->lb[j];
        // A column counts as integral only when the bound it is shifted
        // by is integral: otherwise the shifted column is not.
        const bool integral = g->types[j] != 'C' && shift == std::floor(shift);
        const double fl = std::floor(gk);
        // With f = 0.5 an integral coefficient of 2.75 becomes 2 + 0.25 / 0.5 = 2.5 and 2.25
        // becomes 2. A continuous 1.5 becomes 0, and -1 becomes -2.
        const double u = integral ? fl + std::max(gk - fl - f, 0.0) / (1.0 - f)
                                  : std::min(gk, 0.0) / (1.0 - f);
        compl_mark[j] = 0;
        if (std::fabs(u) <= ZERO_TOL) continue;
        // Puts x back for the shifted column: u * (U - x) <= R turns into -u * x <= R - u * U.
        // Writing in place is possible because kept never passes k.
        if (complement) {
            cvals[kept] = -u;
            R -= u * g->ub[j];
        } else {
            cvals[kept] = u;
            R += u * g->lb[j];
        }
        ccols[kept++] = j;
    }
    work_counter_charge(work, 4.0 * count);
    // When the fraction was not usable the loop above did not run, so the marks are still set and
    // ccols still lists their columns.
    for (int32_t k = 0; k < count; k++) compl_mark[ccols[k]] = 0;
    if (!usable) return 0;
    int changed = 0;
    DerivedRow derived{.len = kept, .ind = ccols, .val = cvals, .rhs = R, .lb = g->lb, .ub = g->ub,
                       .vtype = g->types};
    KSM_TRY(derive_cut_from_row(g->env, &derived, 0, CUT_DERIVE_ONE_PASS, &changed, work));
    // The derivation works on the scratch arrays themselves, so the length and right-hand side
    // must be read back before the row is measured.
    kept = derived.len;
    R = derived.rhs;
    double s1 = R;
    double w1 = 0.0;
    double factor = 1.0;
    bool pivot_found = pivot == -1;
    for (int32_t k = 0; k < kept; k++) {
        const double u = cvals[k];
        const int32_t j = ccols[k];
        s1 -= u * (u > 0.0 ? rl[j] : ru[j]);
        w1 += u * u;
        if (j == pivot && std::fabs(u) > ZERO_TOL) {
            // Scales the pivot's coefficient to magnitude pivot_coef and keeps its sign:
            // pivot_coef 3 and u = -1.5 give factor 2 and coefficient -3. A pivot of -1 asks for
            // no match and leaves the factor at 1.
            factor = pivot_coef / std::fabs(u);
            pivot_found = true;
        }
    }
    work_counter_charge(work, 3.0 * kept);
    w1 = std::sqrt(w1);
    if (kept == 0 || !pivot_found) return 0;
    // Slacks are divided by the rows' norms so that scaling does not decide. A slack of -0.2 with
    // norm 0.5 gives -0.4 and loses to an original at -0.5. The negated form also rejects a NaN.
    if (!(s1 / std::max(w1, 1e-10) <= s0 / std::max(w0, 1e-10) + 1e-10)) return 0;
    // If the original row was violated at the restored bounds, the rounded one must be violated
    // too.
    if (!(s1 < -1e-10 || s0 >= -1e-10)) return 0;
    for (int32_t k = 0; k < kept; k++)
        conflict_row_add_term(pw, g, lb, ub, ccols[k], factor * cvals[k]);
    work_counter_charge(work, 2.0 * kept);
    pw->row_rhs += factor * R;
    pw->row_tag = std::max(pw->row_tag, tag);
    *added = 1;
    return 0;
}
