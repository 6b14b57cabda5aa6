// The row analyses of a search's creation: the structural class of every
// row, the per-column equality lists and lock counts, the rounding layers
// by locks, the aggregation passes for chains of flow rows, the method
// for the quadratic rows and the defining equality rows.
#include <cmath>
#include <cstdint>

#include "mip/propagation/implication_queries.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_analyses.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/plugin_tables.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/row_matrix.h"
#include "presolve/mip/switched_vars.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// Released rows hold a layer number from 1 upwards, so this value marks a row that no layer has
// reached.
constexpr int32_t NOT_RELEASED = 2000000000;

// The working column types: the search's copy when it has one, else the
// model's.
const char *column_types(const MipSearch *search) {
    if (!search->copies.var_types.empty()) return search->copies.var_types.data();
    return search->header.model->data->lin.vtype;
}

// Builds the row-wise copy when the rows, or the per-column lists of the special ordered sets, are
// missing. A model with neither rows nor sets returns 0 without building anything, so row_beg can
// still be null afterwards.
int ensure_row_matrix(Model *model) {
    const ModelData *d = model->data;
    const bool rows_missing = d->matrix.row_beg == nullptr && d->num_constrs > 0;
    const bool sos_missing = d->sos.var_beg == nullptr && d->num_sos > 0;
    return rows_missing || sos_missing ? build_row_matrix(model) : 0;
}

// The factor that turns quadratic constraint q into activity <= rhs.
double qc_sign(const ModelData *d, int32_t q) { return d->quad.qc_sense[q] == '>' ? -1.0 : 1.0; }

// The locks a product term v * x_i * x_k (read as <=) puts on x_i, with
// the partner's bounds: up when raising x_i can raise the term, down when
// lowering it can.
void product_locks(double v, double lb_k, double ub_k, bool *up, bool *down) {
    *up = (v > 0.0 && ub_k > 0.0) || (v < 0.0 && lb_k < 0.0);
    *down = (v < 0.0 && ub_k > 0.0) || (v > 0.0 && lb_k < 0.0);
}

// Counts the row into the first class that applies (the order of the
// class counters).
int32_t row_count_slot(uint32_t bits, int32_t n, int32_t bin, int32_t gen, bool eq, double rhs,
                       const double *coefs, double s) {
    const bool equal = (bits & ROW_CLASS_EQUAL_COEFS) != 0;
    const bool no_cont = bin + gen == n;
    // A row often has several class bits, and the first test that matches decides. Moving a test
    // changes the counters, and mip_covering_model_rule compares one of them with the number of
    // rows.
    if (bits & (ROW_CLASS_VB_AT_ONE | ROW_CLASS_VB_AT_ZERO)) return ROW_COUNT_VARIABLE_BOUND;
    if (bits & ROW_CLASS_BIN_PARTITIONING) return ROW_COUNT_BIN_PARTITIONING;
    // For binaries, x - y <= 0 has both the packing and the covering bit; its zero right-hand side
    // and opposite signs make it a precedence row.
    if (bits & ROW_CLASS_BIN_PACKING) {
        // Opposite signs in the row as read (both coefficients times s).
        const bool precedence =
            n == 2 && std::fabs(rhs) == 0.0 && (s * coefs[0]) * (s * coefs[1]) < 0.0;
        return precedence ? ROW_COUNT_BIN_PRECEDENCE : ROW_COUNT_BIN_PACKING;
    }
    // Covering rows that are also packing rows were taken above. With two binaries x + y >= 1 has
    // both bits and counts as packing, while the same row over three binaries arrives here.
    if (bits & ROW_CLASS_BIN_COVERING) return ROW_COUNT_BIN_COVERING;
    if (bits & ROW_CLASS_SWITCHING) return eq ? ROW_COUNT_SWITCHING_EQ : ROW_COUNT_SWITCHING_INEQ;
    if (bits & ROW_CLASS_ALL_BINARY) {
        if (eq) return equal ? ROW_COUNT_BIN_EQUAL_EQ : ROW_COUNT_BIN_UNEQUAL_EQ;
        return equal ? ROW_COUNT_BIN_EQUAL_INEQ : ROW_COUNT_BIN_UNEQUAL_INEQ;
    }
    if (bits & ROW_CLASS_PARTITIONING) return ROW_COUNT_PARTITIONING;
    if (bits & ROW_CLASS_PACKING) return ROW_COUNT_PACKING;
    if (bits & ROW_CLASS_COVERING) return ROW_COUNT_COVERING;
    // An empty row lands here too: it has no continuous entry, and its starting extremes leave the
    // equal-coefficient bit set.
    if (equal && no_cont) return eq ? ROW_COUNT_EQUAL_INT_EQ : ROW_COUNT_EQUAL_INT_INEQ;
    if (bits & ROW_CLASS_BIG_COEF) return ROW_COUNT_BIG_COEF;
    if (gen > 0 && no_cont) return eq ? ROW_COUNT_GENERAL_INT_EQ : ROW_COUNT_GENERAL_INT_INEQ;
    if (bits & ROW_CLASS_MIXED) return ROW_COUNT_MIXED;
    return ROW_COUNT_CONTINUOUS;
}

// What the classification of a row reads of the columns: their types, the
// switching-binary map (may be null) and their bounds.
struct RowClassColumns {
    const char *types;
    // The switching map of the search (switching_binary_map): a switched
    // column holds its literal, a binary -2 - x when its plain literal
    // switches column x off and -ncols - 2 - x when its complement does.
    const int32_t *map;
    // Needed to tell the two ranges of negative map values apart.
    int32_t ncols;
    const double *lb;
    const double *ub;
};

// One row, read as activity <= rhs with factor s over its n entries.
struct RowClassRow {
    int32_t n;
    const int32_t *cols;
    const double *coefs;
    // The coefficients are stored as in the model and must be multiplied by this factor at each
    // use; rhs below already includes it.
    double s;
    double rhs;
    bool eq;
};

// What the classification finds beside the class bits: the smallest and
// largest absolute coefficient, the binary and general integer entries.
struct RowClassFound {
    // The starting values stay as they are for an empty row, so its smallest coefficient reads
    // 1e100 and its largest 0.
    double min_abs = 1e100;
    double max_abs = 0.0;
    int32_t bin = 0;
    int32_t gen = 0;
};

// The class bits of one row.
uint32_t classify_one_row(const RowClassColumns *columns, const RowClassRow *row,
                          RowClassFound *found, WorkCounter *work) {
    const char *types = columns->types;
    const int32_t *map = columns->map;
    const double *lb = columns->lb;
    const double *ub = columns->ub;
    const int32_t n = row->n;
    const int32_t *cols = row->cols;
    const double *coefs = row->coefs;
    const double s = row->s;
    const double rhs = row->rhs;
    const bool eq = row->eq;
    double lo = row_min_activity(n, cols, coefs, lb, ub, s, work);
    // The largest activity is found as the negated minimum of the negated row, so one routine
    // serves both ends. An infinite result of -1e100 becomes 1e100 below.
    double hi_neg = row_min_activity(n, cols, coefs, lb, ub, -s, work);
    const double m_lo = lo;
    const double m_hi = hi_neg <= -1e100 ? 1e100 : -hi_neg;
    // This is how far the activity can exceed the right-hand side. At zero or below the bounds
    // alone already satisfy the row read as <=.
    const double excess = m_hi - rhs;
    double amin = 1e100, amax = 0.0;
    int32_t bin = 0, gen = 0, pos = 0, neg = 0, switched = 0, switching = 0;
    bool neg_lower = false, pos_upper = false, big = false;
    int32_t bin_like = 0, bin_like_pos = -1;
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = cols[k];
        const double a = s * coefs[k];
        const double abs_a = std::fabs(a);
        if (abs_a < amin) amin = abs_a;
        if (abs_a > amax) amax = abs_a;
        const char t = types[j];
        if (t == 'B') bin++;
        else if (model_type_integral(t)) gen++;
        if (a > 0.0) pos++;
        if (a < 0.0) neg++;
        if (lb[j] < 0.0) neg_lower = true;
        if (ub[j] > 0.0) pos_upper = true;
        if (map != nullptr && map[j] != -1) {
            switched++;
            // A binary that switches a column off with its plain literal
            // (y = 0 forces the column to 0) goes with a positive
            // coefficient, one that does with its complement with a
            // negative one.
            const bool plain = map[j] >= -columns->ncols - 1;
            // With 5 columns the plain codes run from -2 to -6 and the complement codes from -7 to
            // -11, so -6 is the dividing value. The binary counts as switching only when its
            // coefficient has the sign that goes with its code.
            if (t == 'B' && map[j] <= -2 && plain == (a > 0.0)) switching++;
        }
        // An integer column is big when moving it by one step can make the row redundant. In 3x +
        // 100z <= 100 with x in [0, 10] and z binary the largest activity is 130, the excess 30,
        // and only the 100 reaches it. Equalities are left out, as their other side still binds.
        if (!eq && model_type_integral(t) && abs_a >= excess - 1e-6) big = true;
        // An integer column whose bounds both lie in {0, 1} behaves like a binary, even when it is
        // fixed. The position is used below only when exactly one such column was found.
        if (t == 'B' || (model_type_integral(t) && (lb[j] == 0.0 || lb[j] == 1.0) &&
                         (ub[j] == 0.0 || ub[j] == 1.0))) {
            bin_like++;
            bin_like_pos = k;
        }
    }
    work_counter_charge(work, 2.0 * n);
    uint32_t bits = 0;
    if (n > 0 && pos == n) bits |= ROW_CLASS_ALL_POSITIVE;
    if (n > 0 && neg == n) bits |= ROW_CLASS_ALL_NEGATIVE;
    // An empty row passes this test as well, since its largest value 0 lies far below its smallest
    // value 1e100.
    const bool equal = amax - amin <= 1e-10;
    if (equal) bits |= ROW_CLASS_EQUAL_COEFS;
    if (n > 0 && bin == n) bits |= ROW_CLASS_ALL_BINARY;
    if (bin > 0) bits |= ROW_CLASS_SOME_BINARY;
    if (gen > 0) bits |= ROW_CLASS_SOME_INTEGER;
    if (bin + gen < n) {
        bits |= ROW_CLASS_SOME_CONTINUOUS;
        if (bin + gen > 0) bits |= ROW_CLASS_MIXED;
    }
    if (neg_lower) bits |= ROW_CLASS_NEG_LOWER;
    if (pos_upper) bits |= ROW_CLASS_POS_UPPER;
    if (n > 0 && switched == n) bits |= ROW_CLASS_ALL_SWITCHED;
    if (n > 0 && switching == n && bin == n) bits |= ROW_CLASS_SWITCHING;
    if (big) bits |= ROW_CLASS_BIG_COEF;
    // Variable-bound rows: one binary-like column, redundant with that
    // column at the bound that relaxes the row.
    if (!eq && bin_like == 1 && n >= 2) {
        const double ab = s * coefs[bin_like_pos];
        // The binary-like column is moved to its relaxing side: a negative coefficient at 1 raises
        // the right-hand side by its size, a positive one at 0 leaves it alone.
        const double r2 = rhs + (ab < 0.0 ? std::fabs(ab) : 0.0);
        double others = 0.0;
        for (int32_t k = 0; k < n && others < 1e100; k++) {
            if (k == bin_like_pos) continue;
            const int32_t j = cols[k];
            const double a = s * coefs[k];
            // The other columns take the bound that makes the activity largest, so the test below
            // holds for all their values.
            const double bound = a > 0.0 ? ub[j] : lb[j];
            if (std::fabs(bound) >= 1e30) others = 1e100;
            else others += a * bound;
        }
        // For x - 10y <= 0 with x in [0, 10] the relaxed right-hand side is 10 and the other
        // columns reach at most 10, so the row is redundant at y = 1 and gets the at-one bit.
        if (others < 1e100 && r2 - others >= -1e-13)
            bits |= ab > 0.0 ? ROW_CLASS_VB_AT_ZERO : ROW_CLASS_VB_AT_ONE;
    }
    // Packing, covering and partitioning over equal coefficients.
    if (n > 0 && rhs < m_hi - 1e-10 && equal && bin + gen == n) {
        const double w = amax;
        // With w as one step of a column, t tells how many steps above the smallest activity still
        // fit: about 0 means exactly one, below 0 more than one, above 0 none.
        const double t = m_lo - rhs + w;
        if (t <= 1e-10) {
            if (t >= -1e-10) bits |= ROW_CLASS_PACKING;
            // Covering means that only the point of largest activity violates the row. For three
            // binaries with x + y + z >= 1, read as -x - y - z <= -1, the largest activity is 0,
            // the excess 1 and the step 1, so the bit is set.
            if (excess - w <= 1e-10) bits |= ROW_CLASS_COVERING;
            // In an equality either property is enough to set all the set bits, so later tests
            // need not ask for the sense again.
            if (eq && (bits & (ROW_CLASS_PACKING | ROW_CLASS_COVERING)))
                bits |= ROW_CLASS_PACKING | ROW_CLASS_COVERING | ROW_CLASS_PARTITIONING;
            if (bits & ROW_CLASS_ALL_BINARY) {
                if (bits & ROW_CLASS_PACKING) bits |= ROW_CLASS_BIN_PACKING;
                if (bits & ROW_CLASS_COVERING) bits |= ROW_CLASS_BIN_COVERING;
                if (bits & ROW_CLASS_PARTITIONING) bits |= ROW_CLASS_BIN_PARTITIONING;
            }
        }
    }
    if (n == 2) bits |= ROW_CLASS_TWO_ENTRIES;
    found->min_abs = amin;
    found->max_abs = amax;
    found->bin = bin;
    found->gen = gen;
    return bits;
}

}  // namespace

// Fills the class bits, the coefficient ranges and the class counters from the given bounds. It
// must run before mip_column_row_counts, which reads the big-coefficient bit, and before
// mip_covering_model_rule, which reads the counters.
int mip_classify_rows(MipSearch *search, const double *lb, const double *ub, WorkCounter *work) {
    Env *env = search->header.env;
    Model *model = search->header.model;
    KSM_TRY(ensure_row_matrix(model));
    const ModelData *d = model->data;
    const int32_t C = d->num_vars, R = d->num_constrs;
    MipModelAnalysis &an = search->analysis;
    EnvArray<int32_t> map;
    KSM_TRY(map.reserve(env, C > 0 ? C : 1));
    switching_binary_map(search, nullptr, map.data(), nullptr, nullptr, work);
    KSM_TRY(an.row_min_abs.resize(env, R));
    KSM_TRY(an.row_max_abs.resize(env, R));
    KSM_TRY(an.row_class.resize(env, R));
    // The counters are only incremented below, so without this reset a second run would add to the
    // first.
    for (int32_t &c : an.row_class_counts) c = 0;
    const RowClassColumns columns = {column_types(search), map.data(), C, lb, ub};
    bool all_equal = true;
    for (int32_t r = 0; r < R; r++) {
        const int64_t beg = d->matrix.row_beg[r];
        const int32_t n = static_cast<int32_t>(d->matrix.row_end[r] - beg);
        const int32_t *cols = d->matrix.row_col + beg;
        const double *coefs = d->matrix.row_coef + beg;
        const double s = model_row_le_sign(d, r);
        const bool eq = d->lin.sense[r] == '=';
        // The right-hand side takes the same factor as the coefficients, so x + y >= 1 with s = -1
        // is classified as -x - y <= -1.
        const double rhs = s * d->lin.rhs[r];
        const RowClassRow row = {n, cols, coefs, s, rhs, eq};
        RowClassFound found;
        const uint32_t bits = classify_one_row(&columns, &row, &found, work);
        an.row_min_abs[r] = found.min_abs;
        an.row_max_abs[r] = found.max_abs;
        an.row_class[r] = bits;
        if (!(bits & ROW_CLASS_EQUAL_COEFS)) all_equal = false;
        an.row_class_counts[row_count_slot(bits, n, found.bin, found.gen, eq, rhs, coefs, s)]++;
        // Equalities are counted here in addition to their class, so this counter overlaps with
        // the others.
        if (eq) an.row_class_counts[ROW_COUNT_EQUALITY]++;
    }
    // When every row has coefficients of one size and the parameter is at its automatic value -1,
    // these cuts are switched off for the search. An explicit setting is left alone.
    if (all_equal && env->pv.MasterKnapsackCuts == -1)
        search->settings.cuts.master_knapsack_cuts = 0;
    an.no_nonlinear_rows = d->num_bilinear == 0 && d->num_nlfunc == 0 ? 1 : 0;
    return 0;
}

// Collects for each column its equality rows and the number of rows that stop it from moving up or
// down. mip_lock_layers later takes these locks away one by one, so both must read signs and
// bounds in the same way.
int mip_column_row_counts(Env *env, MipSearch *search) {
    KSM_TRY(ensure_row_matrix(search->header.model));
    const ModelData *d = search->header.model->data;
    const int32_t C = d->num_vars;
    MipModelAnalysis &an = search->analysis;
    // Without the row classes the big-coefficient locks stay 0.
    const bool classes = !an.row_class.empty();
    int64_t eq_entries = 0;
    for (int32_t j = 0; j < C; j++) {
        const int64_t b = d->matrix.col_beg[j];
        // A first pass counts the equality entries, so that the list can be sized exactly before
        // it is filled.
        for (int64_t k = b; k < b + d->matrix.col_len[j]; k++)
            if (d->lin.sense[d->matrix.row_ind[k]] == '=') eq_entries++;
    }
    KSM_TRY(an.col_eq_begin.resize(env, C + 1));
    KSM_TRY(an.col_eq_rows.resize(env, eq_entries > 0 ? eq_entries : 1));
    EnvArray<int32_t> *arrays[] = {&an.col_eq_count, &an.col_up_locks, &an.col_down_locks,
                                   &an.col_big_up_locks, &an.col_big_down_locks, &an.col_nl_rows};
    for (EnvArray<int32_t> *a : arrays) {
        KSM_TRY(a->resize(env, C > 0 ? C : 1));
        for (int32_t j = 0; j < C; j++) (*a)[j] = 0;
    }
    int64_t pos = 0;
    for (int32_t j = 0; j < C; j++) {
        an.col_eq_begin[j] = pos;
        const int64_t b = d->matrix.col_beg[j];
        for (int64_t k = b; k < b + d->matrix.col_len[j]; k++) {
            const int32_t r = d->matrix.row_ind[k];
            if (d->lin.sense[r] == '=') {
                an.col_eq_rows[pos++] = r;
                an.col_eq_count[j]++;
                // An equality blocks both directions and is kept apart from the locks. Readers of
                // the lock counts must therefore check col_eq_count as well.
                continue;
            }
            // Read as <=, a positive coefficient means that raising the column can violate the
            // row. In 2x - y >= 1 the factor is -1, so x gets a down lock and y an up lock.
            const bool up = model_row_le_sign(d, r) * d->matrix.coef[k] > 0.0;
            (up ? an.col_up_locks : an.col_down_locks)[j]++;
            if (classes && (an.row_class[r] & ROW_CLASS_BIG_COEF))
                (up ? an.col_big_up_locks : an.col_big_down_locks)[j]++;
        }
        // Leaving zero in either direction can break a special ordered set, so each membership
        // locks both ways. mip_lock_layers never releases these locks.
        if (d->sos.var_beg != nullptr) {
            const int32_t memberships = d->sos.var_beg[j + 1] - d->sos.var_beg[j];
            an.col_up_locks[j] += memberships;
            an.col_down_locks[j] += memberships;
        }
    }
    an.col_eq_begin[C] = pos;
    // Quadratic constraints: equalities count as equality entries, linear
    // terms lock like row entries, product terms by the partner's bounds.
    const double *lb = d->lin.lb, *ub = d->lin.ub;
    for (int32_t q = 0; q < d->num_qconstrs; q++) {
        const bool eq = d->quad.qc_sense[q] == '=';
        const double s = qc_sign(d, q);
        for (int32_t e = d->quad.qc_lbeg[q]; e < d->quad.qc_lbeg[q + 1]; e++) {
            const int32_t j = d->quad.qc_lind[e];
            // Quadratic equalities raise the count but are not entered in col_eq_rows, so the
            // count can exceed the length of the column's list.
            if (eq) an.col_eq_count[j]++;
            else (s * d->quad.qc_lval[e] > 0.0 ? an.col_up_locks : an.col_down_locks)[j]++;
        }
        for (int32_t t = d->quad.qc_qbeg[q]; t < d->quad.qc_qbeg[q + 1]; t++) {
            const int32_t i = d->quad.qc_qrow[t], k = d->quad.qc_qcol[t];
            const double v = s * d->quad.qc_qval[t];
            // A square names the same column twice and is handled once; any other product gives
            // each factor a turn with the other as partner.
            for (int side = 0; side < (i == k ? 1 : 2); side++) {
                const int32_t col = side == 0 ? i : k, partner = side == 0 ? k : i;
                if (eq) {
                    an.col_eq_count[col]++;
                    continue;
                }
                bool up = false, down = false;
                // The direction depends on the sign the partner can take. For 2 * x * y with y in
                // [-1, 3], raising x can raise the term when y is positive and lowering x can when
                // y is negative, so x gets both locks.
                product_locks(v, lb[partner], ub[partner], &up, &down);
                if (up) an.col_up_locks[col]++;
                if (down) an.col_down_locks[col]++;
            }
        }
    }
    // Product-term rows: their factors.
    for (int32_t p = 0; p < d->num_bilinear; p++) {
        const int32_t a = d->quad.bl_factor[2 * p], b = d->quad.bl_factor[2 * p + 1];
        an.col_nl_rows[a]++;
        // A product of a column with itself counts as one row for that column.
        if (b != a) an.col_nl_rows[b]++;
    }
    return 0;
}

// Stores one flag per nonlinear row, first the Q quadratic constraints and then the product-term
// rows, so product row p is found at Q + p.
int mip_nonlinear_row_structure(MipSearch *search, WorkCounter *work) {
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    const int32_t Q = d->num_qconstrs, P = d->num_bilinear, C = d->num_vars;
    MipModelAnalysis &an = search->analysis;
    EnvArray<int32_t> marks;
    // All calls below share this zeroed scratch array, which has one entry per column.
    KSM_TRY(marks.reserve_zeroed(env, C > 0 ? C : 1));
    KSM_TRY(an.nl_row_disjoint.resize(env, Q + P > 0 ? Q + P : 1));
    for (int32_t q = 0; q < Q; q++) {
        const int32_t lb0 = d->quad.qc_lbeg[q], qb0 = d->quad.qc_qbeg[q];
        products_disjoint(d->quad.qc_lbeg[q + 1] - lb0, d->quad.qc_lind + lb0,
                          d->quad.qc_qbeg[q + 1] - qb0, d->quad.qc_qrow + qb0,
                          d->quad.qc_qcol + qb0, marks.data(), &an.nl_row_disjoint[q], work);
    }
    // A product-term row has a single product, so the two neighbouring factor entries are passed
    // as row and column lists of length one.
    for (int32_t p = 0; p < P; p++) {
        const int32_t b0 = d->quad.bl_beg[p];
        products_disjoint(d->quad.bl_beg[p + 1] - b0, d->quad.bl_ind + b0, 1,
                          d->quad.bl_factor + 2 * p, d->quad.bl_factor + 2 * p + 1, marks.data(),
                          &an.nl_row_disjoint[Q + p], work);
    }
    work_counter_charge(work, 2.0 * Q + P);
    return 0;
}

// Counts the quadratic rows of simple kinds and, when the method is left at -1, chooses it from
// that count and the number of integer columns.
int mip_choose_miqcp_method(MipSearch *search, WorkCounter *work) {
    MipRelaxationSettings &rel = search->settings.relaxation;
    Model *model = search->header.model;
    const ModelData *d = model->data;
    const int32_t Q = d->num_qconstrs, C = d->num_vars;
    if (Q <= 0) return 0;
    // The simple kinds are counted on a copy: the classification
    // normalises the rows it recognises in place, and the search keeps its
    // model as presolve left it.  The switch array of the search model
    // (its row-wise copy is current here) keeps the copy's rows as they
    // are otherwise.
    Env *env = search->header.env;
    EnvArray<int32_t> sw, kinds;
    KSM_TRY(sw.reserve(env, C > 0 ? C : 1));
    KSM_TRY(kinds.reserve(env, Q));
    // Without linear rows no row switches a column (the array is all -1).
    const int found = find_switched_vars(d, env, sw.data(), nullptr, nullptr);
    if (found != 0 && found != ERR_DATA_NOT_AVAILABLE) return found;
    Model *copy = nullptr;
    KSM_TRY(copy_model(model, nullptr, &copy, 0, 0, 0, 0, 0));
    QConstrKindCounts counts{};
    const int rc = qconstr_classify_small(copy, kinds.data(), &counts, sw.data(), work);
    // The copy is destroyed before the return code is looked at, so it is released on success and
    // on failure alike.
    model_destroy(&copy);
    KSM_TRY(rc);
    rel.qc_row_count = counts.switch_products + counts.hyperbolic + counts.square_bounds +
                       counts.switched_squares + counts.binary_perspective +
                       counts.perspective_forms / 2;
    // The count above is stored even when the method was set explicitly; only the choice below is
    // skipped.
    if (rel.miqcp_method != -1) return 0;
    // Outer approximation for product terms and nonlinear functions, and
    // while the integer columns are many beside the quadratic rows;
    // quadratically constrained node relaxations otherwise.
    const bool nonlinear = d->num_bilinear > 0 || d->num_nl_constrs > 0 || d->num_nlfunc > 0;
    // With 100 quadratic rows, none of them simple, 3 integer columns give 90 and lead to method
    // 0, while 4 give 120 and lead to method 1. One nonlinear term or function decides for method
    // 1 regardless of the sizes.
    if (nonlinear || double(Q) <= 0.5 * rel.qc_row_count + 30.0 * d->num_int_vars) {
        rel.miqcp_method = 1;
    } else {
        rel.miqcp_method = 0;
        rel.miqcp_by_size = 1;
    }
    return 0;
}

// Peels the columns off in layers. A column without locks in one direction releases its rows, and
// that may free other columns for the next layer. It needs the counts of mip_column_row_counts and
// returns without a result when they are absent.
int mip_lock_layers(Env *env, MipSearch *search, WorkCounter *work) {
    if (search->settings.heuristic.heuristics == 0.0) return 0;
    const ModelData *d = search->header.model->data;
    const int32_t C = d->num_vars, R = d->num_constrs;
    MipModelAnalysis &an = search->analysis;
    if (an.col_up_locks.empty() || C == 0) return 0;
    EnvArray<int32_t> layer, up, down, queue, row_layer;
    KSM_TRY(layer.resize(env, C));
    KSM_TRY(queue.resize(env, C));
    int32_t queued = 0;
    for (int32_t j = 0; j < C; j++) {
        layer[j] = 0;
        if (an.col_eq_count[j] != 0) continue;
        // The sign gives the free direction, positive for up and negative for down. A column free
        // both ways gets 1.
        if (an.col_up_locks[j] == 0) layer[j] = 1;
        else if (an.col_down_locks[j] == 0) layer[j] = -1;
        if (layer[j] != 0) queue[queued++] = j;
    }
    work_counter_charge(work, 2.0 * queued + 3.0 * C);
    if (queued == 0) return 0;
    // Linear rows come first and quadratic constraint q sits at R + q. The places after them, for
    // product terms and nonlinear functions, are not released here and keep the marker.
    const int32_t release_rows = R + d->num_qconstrs + d->num_bilinear + d->num_nlfunc;
    KSM_TRY(up.resize(env, C));
    KSM_TRY(down.resize(env, C));
    KSM_TRY(row_layer.resize(env, release_rows > 0 ? release_rows : 1));
    for (int32_t j = 0; j < C; j++) {
        // The release uses up the counts, so it works on copies and leaves the analysis arrays
        // intact for other readers.
        up[j] = an.col_up_locks[j];
        down[j] = an.col_down_locks[j];
    }
    for (int32_t r = 0; r < release_rows; r++) row_layer[r] = NOT_RELEASED;
    // The quadratic constraints of each column, for their release.
    EnvArray<int32_t> qc_beg, qc_list;
    const int32_t Q = d->num_qconstrs;
    if (Q > 0) {
        // A constraint is listed once per occurrence of the column, so the same q can appear
        // several times in one list. The release loop skips the repeats through row_layer.
        KSM_TRY(qc_beg.reserve_zeroed(env, C + 1));
        for (int32_t q = 0; q < Q; q++) {
            for (int32_t e = d->quad.qc_lbeg[q]; e < d->quad.qc_lbeg[q + 1]; e++)
                qc_beg[d->quad.qc_lind[e] + 1]++;
            for (int32_t t = d->quad.qc_qbeg[q]; t < d->quad.qc_qbeg[q + 1]; t++) {
                qc_beg[d->quad.qc_qrow[t] + 1]++;
                qc_beg[d->quad.qc_qcol[t] + 1]++;
            }
        }
        for (int32_t j = 0; j < C; j++) qc_beg[j + 1] += qc_beg[j];
        KSM_TRY(qc_list.reserve(env, qc_beg[C] > 0 ? qc_beg[C] : 1));
        EnvArray<int32_t> fill;
        KSM_TRY(fill.reserve(env, C));
        for (int32_t j = 0; j < C; j++) fill[j] = qc_beg[j];
        for (int32_t q = 0; q < Q; q++) {
            for (int32_t e = d->quad.qc_lbeg[q]; e < d->quad.qc_lbeg[q + 1]; e++)
                qc_list[fill[d->quad.qc_lind[e]]++] = q;
            for (int32_t t = d->quad.qc_qbeg[q]; t < d->quad.qc_qbeg[q + 1]; t++) {
                qc_list[fill[d->quad.qc_qrow[t]]++] = q;
                qc_list[fill[d->quad.qc_qcol[t]]++] = q;
            }
        }
    }
    // The queue holds the layers one after another: [head, tail) is layer
    // `current`, and columns found while it is worked off join the next.
    int32_t head = 0, current = 1;
    // One lock of column c goes (up or down); a column whose count of that
    // direction reaches 0 joins the next layer.
    auto release_lock = [&](int32_t c, bool positive) {
        int32_t &count = positive ? up[c] : down[c];
        count--;
        // Testing for exactly 0 lets a column join at the moment its last lock goes. The check of
        // layer keeps its first layer when the other direction becomes free later, so no column is
        // queued twice and the queue fits into C places.
        if (count == 0 && an.col_eq_count[c] == 0 && layer[c] == 0) {
            layer[c] = positive ? current + 1 : -(current + 1);
            queue[queued++] = c;
        }
    };
    while (head < queued) {
        // The end of the layer is fixed before the work starts, since release_lock appends to the
        // same queue and those columns belong to the next layer.
        const int32_t tail = queued;
        for (; head < tail; head++) {
            const int32_t j = queue[head];
            const int64_t b = d->matrix.col_beg[j];
            work_counter_charge(work, 2.0 * d->matrix.col_len[j]);
            for (int64_t k = b; k < b + d->matrix.col_len[j]; k++) {
                const int32_t r = d->matrix.row_ind[k];
                // A row gives its locks back once only; a second release would count them below
                // zero. No equality is reached here, because queued columns have no equality
                // entries.
                if (row_layer[r] != NOT_RELEASED) continue;
                row_layer[r] = current;
                const double s = model_row_le_sign(d, r);
                const int64_t rb = d->matrix.row_beg[r], re = d->matrix.row_end[r];
                work_counter_charge(work, 4.0 * static_cast<double>(re - rb));
                for (int64_t e = rb; e < re; e++) {
                    const int32_t c = d->matrix.row_col[e];
                    // Suppose y has no up locks and x has its only up lock in x - y <= 0 and a
                    // down lock elsewhere. Then y is in layer 1, its release of this row brings
                    // the up count of x to 0, and x joins layer 2.
                    if (c != j) release_lock(c, s * d->matrix.row_coef[e] > 0.0);
                }
            }
            for (int32_t e = Q > 0 ? qc_beg[j] : 0; Q > 0 && e < qc_beg[j + 1]; e++) {
                const int32_t q = qc_list[e];
                if (row_layer[R + q] != NOT_RELEASED) continue;
                row_layer[R + q] = current;
                const double s = qc_sign(d, q);
                for (int32_t l = d->quad.qc_lbeg[q]; l < d->quad.qc_lbeg[q + 1]; l++) {
                    const int32_t c = d->quad.qc_lind[l];
                    if (c != j) release_lock(c, s * d->quad.qc_lval[l] > 0.0);
                }
                work_counter_charge(work, 4.0 * (d->quad.qc_lbeg[q + 1] - d->quad.qc_lbeg[q]));
                for (int32_t t = d->quad.qc_qbeg[q]; t < d->quad.qc_qbeg[q + 1]; t++) {
                    const int32_t i = d->quad.qc_qrow[t], k = d->quad.qc_qcol[t];
                    const double v = s * d->quad.qc_qval[t];
                    for (int side = 0; side < (i == k ? 1 : 2); side++) {
                        const int32_t c = side == 0 ? i : k, partner = side == 0 ? k : i;
                        if (c == j) continue;
                        bool lock_up = false, lock_down = false;
                        // These are the model bounds that mip_column_row_counts used. Tighter
                        // bounds here would release fewer locks than were counted, and columns
                        // could miss their layer.
                        product_locks(v, d->lin.lb[partner], d->lin.ub[partner], &lock_up,
                                      &lock_down);
                        if (lock_up) release_lock(c, true);
                        if (lock_down) release_lock(c, false);
                    }
                }
                work_counter_charge(work, 6.0 * (d->quad.qc_qbeg[q + 1] - d->quad.qc_qbeg[q]));
            }
        }
        current++;
    }
    an.lock_layer = static_cast<EnvArray<int32_t> &&>(layer);
    an.row_release_layer = static_cast<EnvArray<int32_t> &&>(row_layer);
    return 0;
}

// Measures the longest chain of flow rows joined by shared continuous columns and raises the
// number of aggregation passes to suit. It acts only outside sub-solves, with the parameter at -1
// and at least 200 rows.
int mip_chain_cut_agg_passes(MipSearch *search, WorkCounter *work) {
    Env *env = search->header.env;
    Model *model = search->header.model;
    const ModelData *d = model->data;
    const int32_t C = d->num_vars, R = d->num_constrs;
    if (env->context.sub_solve_level != 0 || env->pv.CutAggPasses != -1 || C > 1000000000 ||
        R < 200)
        return 0;
    KSM_TRY(ensure_row_matrix(model));
    const char *types = column_types(search);
    EnvArray<int32_t> marks, col_links, col_link_rows, row_links, row_link_cols;
    KSM_TRY(marks.resize(env, C));
    implication_switch_marks(search, marks.data(), work);
    KSM_TRY(col_links.resize(env, C));
    // A column links at most two rows and a row at most two columns, so two fixed slots each
    // replace a list with starts.
    KSM_TRY(col_link_rows.resize(env, 2 * static_cast<int64_t>(C)));
    KSM_TRY(row_links.resize(env, R));
    KSM_TRY(row_link_cols.resize(env, 2 * static_cast<int64_t>(R)));
    for (int32_t j = 0; j < C; j++) col_links[j] = 0;
    int32_t flow_rows = 0;
    for (int32_t r = 0; r < R; r++) {
        row_links[r] = 0;
        if (d->lin.sense[r] != '=') continue;
        const int64_t rb = d->matrix.row_beg[r], re = d->matrix.row_end[r];
        work_counter_charge(work, static_cast<double>(re - rb));
        bool flow = re > rb;
        int32_t m = 0, picked[2] = {-1, -1};
        for (int64_t e = rb; e < re && flow; e++) {
            const int32_t c = d->matrix.row_col[e];
            // A flow row is an equality with only continuous columns and coefficients of +1 or -1;
            // one other entry rules the row out.
            if (types[c] != 'C' || std::fabs(std::fabs(d->matrix.row_coef[e]) - 1.0) > 1e-10)
                flow = false;
            else if (marks[c] == 0 && d->matrix.col_len[c] <= 2) {
                // The count goes on past two while only two columns are kept, so a row with three
                // or more possible links is recognised and dropped below.
                if (m < 2) picked[m] = c;
                m++;
            }
        }
        if (!flow || m < 1 || m > 2) continue;
        flow_rows++;
        for (int32_t q = 0; q < m; q++) {
            const int32_t c = picked[q];
            // A single column links the row only when it leads on to a
            // second row.
            if (m == 1 && d->matrix.col_len[c] != 2) continue;
            if (col_links[c] < 2) col_link_rows[2 * static_cast<int64_t>(c) + col_links[c]++] = r;
            row_link_cols[2 * static_cast<int64_t>(r) + row_links[r]++] = c;
        }
    }
    if (flow_rows < 100) return 0;
    int32_t longest = 0;
    for (int32_t start = 0; start < C; start++) {
        // Chains are entered from an end, a column that links just one row. Closed rings have no
        // such column and are not measured.
        if (col_links[start] != 1) continue;
        int32_t col = start, row = col_link_rows[2 * static_cast<int64_t>(start)], length = 0;
        // The bound on the length ends the walk even if the links lead back to rows already
        // visited.
        while (length <= R) {
            length++;
            int32_t next = -1;
            for (int32_t q = 0; q < row_links[row]; q++)
                if (row_link_cols[2 * static_cast<int64_t>(row) + q] != col)
                    next = row_link_cols[2 * static_cast<int64_t>(row) + q];
            // The chain ends when the row has no other linking column or that column leads to no
            // second row. Columns a, b, c, d joined by three rows give a length of 3, as the walk
            // stops at d.
            if (next < 0 || col_links[next] < 2) break;
            const int64_t at = 2 * static_cast<int64_t>(next);
            const int32_t next_row =
                col_link_rows[at] == row ? col_link_rows[at + 1] : col_link_rows[at];
            col = next;
            row = next_row;
        }
        work_counter_charge(work, length);
        if (length >= 10 && length > longest) longest = length;
    }
    // The comparison is strict, so a longest chain of exactly 10 changes nothing.
    if (longest > 10) {
        const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
        int32_t passes;
        // Half the chain length is used up to a cap that is higher after a tree restart. A chain
        // of 24 gives 12 passes after a restart and 10 otherwise; one of 15 gives 7 in both cases.
        if (root->restarts.tree_restarts > 0) passes = longest < 30 ? longest / 2 : 15;
        else passes = longest < 20 ? longest / 2 : 10;
        search->settings.cuts.cut_agg_passes = passes;
    }
    return 0;
}

// Pairs homogeneous equality rows with a column that the row can be solved for. Rows are taken in
// order, and a row containing a column defined earlier is skipped, so no later defining row
// mentions an earlier defined column.
int mip_find_defining_rows(MipSearch *search, const double *lb, const double *ub,
                           WorkCounter *work) {
    Env *env = search->header.env;
    Model *model = search->header.model;
    KSM_TRY(ensure_row_matrix(model));
    const ModelData *d = model->data;
    const int32_t C = d->num_vars, R = d->num_constrs;
    const char *types = column_types(search);
    MipModelAnalysis &an = search->analysis;
    EnvArray<uint8_t> used;
    EnvArray<int32_t> cols_out, rows_out;
    KSM_TRY(used.reserve_zeroed(env, C > 0 ? C : 1));
    int32_t count = 0;
    for (int32_t r = 0; r < R; r++) {
        // Only a zero right-hand side qualifies, so that the defined column is a plain combination
        // of the others without a constant.
        if (d->lin.sense[r] != '=' || std::fabs(d->lin.rhs[r]) > 1e-10) continue;
        work_counter_charge(work, 4.0);
        const int64_t rb = d->matrix.row_beg[r], re = d->matrix.row_end[r];
        const int32_t n = static_cast<int32_t>(re - rb);
        const int32_t *cols = d->matrix.row_col + rb;
        const double *a = d->matrix.row_coef + rb;
        int32_t chosen = -1;
        bool any_used = false, any_binary = false, any_cont = false;
        int32_t plus = -1, minus = -1, plus_count = 0, minus_count = 0, pos = 0, neg = 0;
        for (int32_t k = 0; k < n; k++) {
            if (used[cols[k]]) any_used = true;
            if (types[cols[k]] == 'B') any_binary = true;
            if (types[cols[k]] == 'C') any_cont = true;
            if (std::fabs(a[k] - 1.0) <= 1e-10) { plus = k; plus_count++; }
            if (std::fabs(a[k] + 1.0) <= 1e-10) { minus = k; minus_count++; }
            if (a[k] > 0.0) pos++;
            if (a[k] < 0.0) neg++;
        }
        work_counter_charge(work, n);
        if (n >= 2 && !any_used) {
            // C+: the only +1 when every other coefficient is negative; C-
            // the other way round.
            const int32_t cp = plus_count == 1 && neg == n - 1 ? plus : -1;
            // In z - 2x - 3y = 0 the +1 of z is the only one and the other two coefficients are
            // negative, so z is the candidate for z = 2x + 3y. The same row with all signs turned
            // gives z through this line.
            const int32_t cm = minus_count == 1 && pos == n - 1 ? minus : -1;
            const int32_t cands[2] = {cp, cm};
            // Continuous candidates are tried first; the second loop looks at integral ones only
            // when none was found.
            for (int32_t q = 0; q < 2 && chosen < 0; q++) {
                const int32_t k = cands[q];
                if (k >= 0 && types[cols[k]] == 'C') chosen = cols[k];
            }
            work_counter_charge(work, 2.0 * n);
            for (int32_t q = 0; q < 2 && chosen < 0; q++) {
                const int32_t k = cands[q];
                if (k < 0) continue;
                const char t = types[cols[k]];
                if (t == 'B' && any_binary) continue;
                // An integral column is not accepted beside a continuous entry, since the other
                // columns could then give it a fractional value.
                if (t != 'C' && !any_cont) chosen = cols[k];
            }
        }
        if (chosen < 0 && n > 3 && !any_used) {
            work_counter_charge(work, 4.0 * n);
            bool ok = true;
            double U = 0.0, L = 0.0, widest = 0.0;
            int32_t widest_col = -1;
            for (int32_t k = 0; k < n && ok; k++) {
                const int32_t j = cols[k];
                // Finite bounds are needed because the test compares the full range of the row
                // with the width of one column.
                if (std::fabs(std::fabs(a[k]) - 1.0) > 1e-10 || lb[j] <= -1e30 || ub[j] >= 1e30) {
                    ok = false;
                    break;
                }
                if (a[k] > 0.0) {
                    U += ub[j];
                    L += lb[j];
                } else {
                    U -= lb[j];
                    L -= ub[j];
                }
                // The strict comparison keeps the first of several equally wide columns.
                if (ub[j] - lb[j] > widest) {
                    widest = ub[j] - lb[j];
                    widest_col = j;
                }
            }
            // One column must exactly span the range of all the others. In x1 + x2 - x3 - z = 0
            // with each x in [0, 1] and z in [-1, 2], U is 3, L is -3 and the widest column is z
            // with width 3, so z is chosen.
            if (ok && widest > 0.0 && std::fabs(L + U) <= 1e-10 && std::fabs(U - widest) <= 1e-10)
                chosen = widest_col;
        }
        if (chosen < 0) continue;
        used[chosen] = 1;
        KSM_TRY(cols_out.grow(env, count + 1));
        KSM_TRY(rows_out.grow(env, count + 1));
        cols_out[count] = chosen;
        rows_out[count] = r;
        count++;
    }
    an.defining_count = count;
    an.defining_cols = static_cast<EnvArray<int32_t> &&>(cols_out);
    an.defining_rows = static_cast<EnvArray<int32_t> &&>(rows_out);
    return 0;
}

// Gives each column the binary that forces it to zero, or -1. A missing implication store, or one
// with another number of columns, leaves all entries at -1, which is not an error.
int mip_column_indicators(MipSearch *search) {
    const int32_t C = search->header.model->data->num_vars;
    const ImplicationTable *table = search->parts.implications;
    const ImplicationStore *store = table != nullptr ? table->store : nullptr;
    MipModelAnalysis &an = search->analysis;
    KSM_TRY(an.col_indicator.resize(search->header.env, C > 0 ? C : 1));
    for (int32_t j = 0; j < C; j++) an.col_indicator[j] = -1;
    if (store == nullptr || store->ncols != C || C == 0) return 0;
    KSM_TRY(zero_forcing_binary_map(store, an.col_indicator.data(), C));
    // A row slack that switches a column off is no column to branch or
    // build a perspective cut on.
    for (int32_t j = 0; j < C; j++)
        if (an.col_indicator[j] >= C) an.col_indicator[j] = -1;
    return 0;
}

void mip_covering_model_rule(MipSearch *search) {
    Model *model = search->header.model;
    ModelData *d = model->data;
    const MipModelAnalysis &an = search->analysis;
    // Needs the counters of mip_classify_rows. One row counted in another class, or a nonlinear
    // model, keeps the code as it was.
    if (an.row_class_counts[ROW_COUNT_BIN_COVERING] == d->num_constrs && !model_is_nonlinear(model))
        d->structure_code = 5;
    const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    // The lowered level is the very value that mip_heuristics_before_root accepts for this
    // structure; a smaller one would switch that call off.
    if (d->structure_code == 5 && root->heuristics.saved_heuristics == 0.05)
        search->settings.heuristic.heuristics = 0.001;
}

namespace {

// The search's working column types become the model's, so that columns
// the search found integral by implication are integer columns of its
// model; the type counts follow.
void adopt_working_types(MipSearch *search) {
    if (search->copies.var_types.empty()) return;
    ModelData *d = search->header.model->data;
    bool changed = false;
    for (int32_t j = 0; j < d->num_vars; j++) {
        if (d->lin.vtype[j] == search->copies.var_types[j]) continue;
        d->lin.vtype[j] = search->copies.var_types[j];
        changed = true;
    }
    if (!changed) return;
    // The counts are rebuilt from zero. Binaries are included in the integer count, since every
    // type other than 'C' is.
    d->num_int_vars = d->num_bin_vars = 0;
    for (int32_t j = 0; j < d->num_vars; j++) {
        if (d->lin.vtype[j] != 'C') d->num_int_vars++;
        if (d->lin.vtype[j] == 'B') d->num_bin_vars++;
    }
}

// The order matters: the types are adopted before the rows are classified, the classes come before
// the lock counts that read them, and the counts before the lock layers. The covering rule can
// lower the heuristic level, so it runs after the layers, which test that level for zero.
int run_model_analyses(MipSearch *search, const double *lb, const double *ub, WorkCounter *work) {
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    mip_objective_norm(search);
    KSM_TRY(mip_compute_objective_step(search));
    adopt_working_types(search);
    KSM_TRY(mip_classify_rows(search, lb, ub, work));
    KSM_TRY(mip_column_indicators(search));
    if (d->num_qconstrs > 0 || d->num_bilinear > 0)
        KSM_TRY(mip_nonlinear_row_structure(search, work));
    KSM_TRY(mip_column_row_counts(env, search));
    KSM_TRY(mip_lock_layers(env, search, work));
    // Ordered sets are searched for only when the model has no special ordered sets of its own;
    // otherwise the continuous members of those are marked.
    if (d->num_sos == 0) KSM_TRY(mip_find_ordered_sets(search));
    else KSM_TRY(mip_mark_sos_continuous(search));
    KSM_TRY(mip_chain_cut_agg_passes(search, work));
    KSM_TRY(mip_choose_miqcp_method(search, work));
    mip_covering_model_rule(search);
    return mip_find_defining_rows(search, lb, ub, work);
}

}  // namespace

int mip_model_analyses(MipSearch *search, const double *lb, const double *ub, WorkCounter *work) {
    Model *model = search->header.model;
    // This must be read before the row-wise copy is built, as it decides whether the copy is
    // removed at the end.
    const bool had_rows = model->data->matrix.row_beg != nullptr;
    int rc = 0;
    // Building the copy here lets the analyses share one. Both calls leave through the cleanup
    // label on failure, so a copy made here is removed then too.
    KSM_TRY_GOTO(ensure_row_matrix(model));
    KSM_TRY_GOTO(run_model_analyses(search, lb, ub, work));
cleanup:
    // The model is left as the analyses found it, so that a creation that
    // fails later leaves nothing behind: a row-wise copy made here goes
    // again (its users build it when they need it).
    if (!had_rows) free_row_matrix(model);
    return rc;
}

// Runs the no-incumbent heuristics ahead of the root node when the level is at least 0.025, or at
// least 0.001 for a model with structure code 5. Otherwise it returns 0 without starting the
// timer.
int mip_heuristics_before_root(Env *env, MipSearch *search, WorkCounter *work) {
    (void)env;
    const double level = search->settings.heuristic.heuristics;
    const bool covering = search->header.model->data->structure_code == 5;
    if (!(level >= 0.025 || (covering && level >= 0.001))) return 0;
    MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    // The worker comes from the root search, so a nested search uses the first worker there, or
    // none when the list is empty.
    MipWorker *worker = root->header.workers.empty() ? nullptr : &root->header.workers[0];
    const HeurNoIncumbentArgs args = {0, 0};
    HeuristicCall call =
        heuristic_call_at(search, worker, search->root.root_node, HEUR_POINT_BEFORE_ROOT);
    // The call holds a pointer to a local object and must not be kept beyond this function.
    call.no_incumbent = &args;
    Timer *timer = &search->timing.timers.phase[MIP_TIMER_NO_INCUMBENT_HEUR];
    timer_start(timer, work);
    PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
    const int rc = mip_run_heuristics(&search->plugins, &call, &outcome, work);
    // The timer stops before the return code is tested, so a failing heuristic does not leave it
    // running.
    timer_stop(timer, work);
    if (rc != 0) return rc;
    mip_timer_refresh_total(search);
    return 0;
}
