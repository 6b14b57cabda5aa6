// Variable-bound tables: bounds of non-binary columns as expressions over
// other columns, each read from one row of the search's working model.
//
// A row sum a x <= rho is read for a target column k as
//   Q x_k <= M rho - sum_{j != k} M a_j x_j        (reading M = +1 or -1)
// with the binary entries kept as terms, the non-binary entries of the
// classes the derivation fixes at their simple bounds (the side that
// keeps the row valid), and the entries that hold an expression of an
// earlier pass replaced by that expression.  The expression therefore
// holds wherever the node bounds and those expressions hold.
//
// Rows are read through a per-call copy of the model's matrix with each
// row's non-binary entries first and its binary entries (working type 'B')
// last: the layout "begin, binary start, end" of the row-wise copy.  The
// copy is made from the column-wise matrix, so that the model's own
// row-wise copy (which other readers share) is never reordered.
#include "mip/cutpool/variable_bound_tables.h"

#include <algorithm>
#include <cmath>

#include "mip/cutpool/cut_round.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

constexpr int32_t KIND_UNSET = 0;

// The rows of the working model, non-binary entries first.
struct PartitionedRows {
    EnvArray<int64_t> begin;  // m + 1
    EnvArray<int64_t> bin;    // m: first binary entry
    EnvArray<int32_t> col;
    EnvArray<double> val;
};

int partition_rows(Env *env, const ModelData *d, const char *types, PartitionedRows *rows) {
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    const LinearMatrix &mat = d->matrix;
    KSM_TRY(rows->begin.reserve_zeroed(env, int64_t(m) + 1));
    KSM_TRY(rows->bin.reserve_zeroed(env, m));
    EnvArray<int64_t> general, binary;
    KSM_TRY(general.reserve_zeroed(env, m));
    KSM_TRY(binary.reserve_zeroed(env, m));
    int64_t nnz = 0;
    for (int32_t j = 0; j < n; j++) {
        const int64_t b = mat.col_beg[j];
        for (int64_t p = b; p < b + mat.col_len[j]; p++) {
            if (types[j] == 'B')
                binary[mat.row_ind[p]]++;
            else
                general[mat.row_ind[p]]++;
            nnz++;
        }
    }
    KSM_TRY(rows->col.reserve(env, nnz));
    KSM_TRY(rows->val.reserve(env, nnz));
    int64_t pos = 0;
    for (int32_t i = 0; i < m; i++) {
        rows->begin[i] = pos;
        rows->bin[i] = pos + general[i];
        pos += general[i] + binary[i];
        general[i] = rows->begin[i];  // next free slot of each part
        binary[i] = rows->bin[i];
    }
    rows->begin[m] = pos;
    for (int32_t j = 0; j < n; j++) {
        const int64_t b = mat.col_beg[j];
        for (int64_t p = b; p < b + mat.col_len[j]; p++) {
            const int32_t i = mat.row_ind[p];
            const int64_t q = types[j] == 'B' ? binary[i]++ : general[i]++;
            rows->col[q] = j;
            rows->val[q] = mat.coef[p];
        }
    }
    return 0;
}

// Per-row sums of one side (minimum or maximum) by kind class.
struct SideSums {
    int32_t size[3];
    double bound[3];  // simple-bound activity
    double point[3];  // activity at the point
};

struct RowSums {
    SideSums side[2];  // 0 minimum side, 1 maximum side
    double rho = 0.0;  // right-hand side with fixed columns folded in
    double max_abs = 0.0;
    double min_abs = 0.0;
};

struct Builder {
    Env *env = nullptr;
    const ModelData *d = nullptr;
    const char *types = nullptr;
    const double *lb = nullptr;
    const double *ub = nullptr;
    const double *x = nullptr;
    int32_t mode = 1;
    int32_t n = 0;
    int32_t m = 0;
    int32_t pass = 0;
    PartitionedRows rows;
    // Per column and side (0 lower, 1 upper).
    EnvArray<double> best[2];
    EnvArray<int32_t> size[2];
    EnvArray<int32_t> kind[2];
    EnvArray<int32_t> emitted_pass[2];  // the pass that emitted the side's expression
    int32_t *entry[2] = {};
    int32_t *source[2] = {};
    EnvArray<RowSums> sums;
    EnvArray<uint8_t> mark;
    EnvArray<int32_t> marked;
    int32_t marked_count = 0;
    // Expression accumulator over columns (0 absent) with its touched list.
    EnvArray<double> acc;
    EnvArray<int32_t> touched;
    int32_t touched_count = 0;
    EnvArray<double> acc_kind2;  // mode 0: the accumulator after the binary part and kind 2
    // The packed arrays.
    EnvArray<int32_t> packed_int;
    EnvArray<double> packed_val;
    int64_t packed_len = 0;
};

bool is_fixed(const Builder *b, int32_t j) { return b->ub[j] - b->lb[j] <= 1e-10; }

// The kind class of column j on side s (0 lower, 1 upper).  A kind counts
// only once its expression exists: the emission replaces the column by that
// expression, and a column of no expression must stay at its bounds.
int32_t kind_class(const Builder *b, int32_t j, int32_t s) {
    const int32_t k = b->kind[s][j];
    if (k != KIND_UNSET && b->entry[s][j] != -1) return k;
    const char t = b->types[j];
    if (t == 'B') return 2;
    if (t == 'I' || t == 'N') return 1;
    return 0;
}

void compute_row_sums(Builder *b, int32_t r) {
    RowSums &rs = b->sums[r];
    rs = RowSums{};
    double rho = b->d->lin.rhs[r];
    bool any = false;
    for (int64_t p = b->rows.begin[r]; p < b->rows.begin[r + 1]; p++) {
        const int32_t j = b->rows.col[p];
        const double a = b->rows.val[p];
        if (is_fixed(b, j)) {
            rho -= a * b->lb[j];
            continue;
        }
        const double abs_a = std::fabs(a);
        rs.max_abs = std::max(rs.max_abs, abs_a);
        rs.min_abs = any ? std::min(rs.min_abs, abs_a) : abs_a;
        any = true;
        // Minimum side: a > 0 with the lower-side class at lb; maximum side
        // with the upper-side class at ub; the other way round for a < 0.
        const int32_t side_of_min = a > 0.0 ? 0 : 1;
        const int32_t cmin = kind_class(b, j, side_of_min);
        const int32_t cmax = kind_class(b, j, 1 - side_of_min);
        SideSums &mn = rs.side[0];
        SideSums &mx = rs.side[1];
        mn.size[cmin] += b->size[side_of_min][j];
        mn.bound[cmin] += a * (a > 0.0 ? b->lb[j] : b->ub[j]);
        mn.point[cmin] += a * b->x[j];
        mx.size[cmax] += b->size[1 - side_of_min][j];
        mx.bound[cmax] += a * (a > 0.0 ? b->ub[j] : b->lb[j]);
        mx.point[cmax] += a * b->x[j];
    }
    rs.rho = rho;
}

// The readings of row r: J = -1 then J = +1 for '=', +1 for a row whose
// stored coefficients read as '<', and the negated one alone for a '>' row
// stored as given (it is the negated half of an '=' row).
int32_t row_readings(const Builder *b, int32_t r, int32_t *readings) {
    if (b->d->lin.sense[r] == '=') {
        readings[0] = -1;
        readings[1] = 1;
        return 2;
    }
    readings[0] = model_row_le_sign(b->d, r) < 0.0 ? -1 : 1;
    return 1;
}

bool has_non_binary_part(const Builder *b, int32_t r) { return b->rows.bin[r] > b->rows.begin[r]; }

void consider(Builder *b, int32_t k, double K, double e, int32_t L, int32_t id, int32_t kind) {
    if (K > 0.0) {
        if (!(b->lb[k] > -1e10)) return;
        const double best = b->best[1][k];
        if (!(e < best + 1e-6)) return;
        if (!(e < best - 1e-6 || L < b->size[1][k])) return;
        b->source[1][k] = id;
        b->kind[1][k] = kind;
        b->best[1][k] = e;
        b->size[1][k] = L;
    } else {
        if (!(b->ub[k] < 1e10)) return;
        const double best = b->best[0][k];
        if (!(e > best - 1e-6)) return;
        if (!(e > best + 1e-6 || L < b->size[0][k])) return;
        b->source[0][k] = id;
        b->kind[0][k] = kind;
        b->best[0][k] = e;
        b->size[0][k] = L;
    }
}

void find_candidates(Builder *b, int32_t r) {
    const RowSums &rs = b->sums[r];
    if (!(rs.min_abs > 1e-9)) return;
    int32_t readings[2];
    const int32_t count = row_readings(b, r, readings);
    for (int32_t q = 0; q < count; q++) {
        const int32_t J = readings[q];
        const SideSums &side = rs.side[J > 0 ? 0 : 1];
        const int32_t s0 = side.size[0], s1 = side.size[1], s2 = side.size[2];
        if (s1 + s2 == 0) continue;
        if (b->mode == 1 && s2 == 0) continue;
        const double P1 = side.point[1], P2 = side.point[2];
        // Simple-bound minimum activity of the reading (negated maximum-side
        // sums for J = -1), per class.
        const double B0 = J * side.bound[0];
        const double B = B0 + J * side.bound[1];
        const int32_t L = s0 + s1 + s2;
        const int32_t id = J > 0 ? r : r + b->m;
        for (int64_t p = b->rows.begin[r]; p < b->rows.bin[r]; p++) {
            const int32_t k = b->rows.col[p];
            const double K = J * b->rows.val[p];
            if (is_fixed(b, k) || std::fabs(K) < 1e-4 || rs.max_abs > 1000.0 * std::fabs(K)) continue;
            if (b->entry[0][k] != -1 || b->entry[1][k] != -1) continue;
            const double bk = K > 0.0 ? b->lb[k] : b->ub[k];
            const char t = b->types[k];
            const bool continuous = t != 'I' && t != 'N';
            const bool first = s2 > 0 && (continuous || b->mode == 1 || s1 == 1);
            if (first) {
                const double e = (J * (b->sums[r].rho - P2) - B + K * bk) / K;
                consider(b, k, K, e, L, id, 2);
            }
            if (b->mode == 0 && continuous && s1 > 0) {
                const double e = (J * (rs.rho - P1 - P2) - B0 + K * bk) / K;
                consider(b, k, K, e, L, id, 1);
            }
        }
    }
}

// Adds v to the accumulator at column z, listing z the first time.
void accumulate(Builder *b, int32_t z, double v) {
    if (b->acc[z] == 0.0) b->touched[b->touched_count++] = z;
    const double sum = b->acc[z] + v;
    b->acc[z] = sum == 0.0 ? 1e-100 : sum;
}

// The expression at packed position s over side g: c -= g * constant and
// the terms times g leave the accumulator.
void substitute(Builder *b, int64_t s, double g, double *c) {
    const int32_t t = b->packed_int[s];
    *c -= g * b->packed_val[s];
    for (int32_t q = 1; q <= t; q++) accumulate(b, b->packed_int[s + q], -g * b->packed_val[s + q]);
}

bool from_earlier_pass(const Builder *b, int32_t z, int32_t side) {
    return b->entry[side][z] != -1 && b->emitted_pass[side][z] < b->pass;
}

int emit_reading(Builder *b, int32_t r, int32_t M) {
    const RowSums &rs = b->sums[r];
    const int32_t id = M > 0 ? r : r + b->m;
    b->touched_count = 0;
    for (int64_t p = b->rows.bin[r]; p < b->rows.begin[r + 1]; p++) {
        const int32_t z = b->rows.col[p];
        if (!is_fixed(b, z)) accumulate(b, z, -M * b->rows.val[p]);
    }
    double c = M * rs.rho;
    if (b->pass == 1 && has_non_binary_part(b, r)) {
        for (int64_t p = b->rows.begin[r]; p < b->rows.bin[r]; p++) {
            const int32_t z = b->rows.col[p];
            if (is_fixed(b, z)) continue;
            const double g = M * b->rows.val[p];
            const int32_t side = g > 0.0 ? 0 : 1;
            if (from_earlier_pass(b, z, side) && b->kind[side][z] == 2)
                substitute(b, b->entry[side][z], g, &c);
        }
    }
    const int32_t n2 = b->touched_count;
    const double c2 = c;
    int32_t n1 = n2;
    if (b->mode == 0) {
        // Kind-2 expressions fix class 1 at its bounds: they read the
        // accumulator as it stands here, before class 1 joins it.
        for (int32_t q = 0; q < n2; q++) b->acc_kind2[q] = b->acc[b->touched[q]];
        for (int64_t p = b->rows.begin[r]; p < b->rows.bin[r]; p++) {
            const int32_t z = b->rows.col[p];
            if (is_fixed(b, z)) continue;
            const double g = M * b->rows.val[p];
            const int32_t side = g > 0.0 ? 0 : 1;
            if (from_earlier_pass(b, z, side)) {
                if (b->kind[side][z] == 1) substitute(b, b->entry[side][z], g, &c);
            } else if (b->types[z] == 'I' || b->types[z] == 'N') {
                accumulate(b, z, -g);
            }
        }
        n1 = b->touched_count;
    }
    const SideSums &side_sums = rs.side[M > 0 ? 0 : 1];
    for (int64_t p = b->rows.begin[r]; p < b->rows.bin[r]; p++) {
        const int32_t k = b->rows.col[p];
        const double Q = M * b->rows.val[p];
        const int32_t side = Q > 0.0 ? 1 : 0;
        if (b->entry[side][k] != -1 || b->source[side][k] != id) continue;
        const int32_t kind = b->kind[side][k];
        const int32_t limit = kind == 2 ? n2 : n1;
        const double cc = kind == 2 ? c2 : c;
        const double h = M * (side_sums.bound[0] + (kind == 2 ? side_sums.bound[1] : 0.0));
        const double U = Q > 0.0 ? b->lb[k] : b->ub[k];
        const double constant = (cc - h + U * Q) / Q;
        if (!(std::fabs(constant) < 1e20)) continue;  // a bound of the row was infinite
        int32_t terms = 0;
        for (int32_t q = 0; q < limit; q++) {
            const double v = b->mode == 0 && kind == 2 ? b->acc_kind2[q] : b->acc[b->touched[q]];
            if (std::fabs(v) > 1e-10) terms++;
        }
        const int64_t s = b->packed_len;
        KSM_TRY(b->packed_int.grow(b->env, s + 1 + terms));
        KSM_TRY(b->packed_val.grow(b->env, s + 1 + terms));
        b->packed_int[s] = terms;
        b->packed_val[s] = constant;
        int64_t w = s + 1;
        for (int32_t q = 0; q < limit; q++) {
            const double v = b->mode == 0 && kind == 2 ? b->acc_kind2[q] : b->acc[b->touched[q]];
            if (!(std::fabs(v) > 1e-10)) continue;
            b->packed_int[w] = b->touched[q];
            b->packed_val[w++] = v / Q;
        }
        b->packed_len = w;
        b->entry[side][k] = int32_t(s);
        b->emitted_pass[side][k] = b->pass;
        b->size[side][k] = terms;
    }
    for (int32_t q = 0; q < b->touched_count; q++) b->acc[b->touched[q]] = 0.0;
    b->touched_count = 0;
    return 0;
}

// One pass; *stop is set when the pass emitted nothing and none may follow.
int run_pass(Builder *b, int64_t limit, bool *stop) {
    const int32_t m = b->m;
    for (int32_t r = 0; r < m; r++)
        if (has_non_binary_part(b, r)) compute_row_sums(b, r);
    for (int32_t r = 0; r < m; r++)
        if (has_non_binary_part(b, r)) find_candidates(b, r);
    // Size check and marking.
    int64_t total = 0;
    b->marked_count = 0;
    for (int32_t j = 0; j < b->n; j++) {
        for (int32_t side = 0; side < 2; side++) {
            const int32_t id = b->source[side][j];
            if (id < 0) continue;
            const int32_t r = id < m ? id : id - m;
            const SideSums &ss = b->sums[r].side[id < m ? 0 : 1];
            int64_t N = ss.size[2];
            if (b->kind[side][j] == 1) N += ss.size[1];
            if (total + N + b->packed_len + 1 > limit) {
                for (int32_t q = 0; q < b->marked_count; q++) b->mark[b->marked[q]] = 0;
                *stop = true;
                return 0;
            }
            if (b->mark[r] == 0) b->marked[b->marked_count++] = r;
            b->mark[r] |= id < m ? 1 : 2;
            total += N + 1;
        }
    }
    if (b->marked_count == 0) {
        *stop = true;
        return 0;
    }
    for (int32_t q = 0; q < b->marked_count; q++) {
        const int32_t r = b->marked[q];
        if (b->mark[r] & 2) KSM_TRY(emit_reading(b, r, -1));
        if (b->mark[r] & 1) KSM_TRY(emit_reading(b, r, 1));
        b->mark[r] = 0;
    }
    return 0;
}

int build(Builder *b, const ImplicationStore *store, const int32_t *best_lower,
          const int32_t *best_upper) {
    const int32_t n = b->n, m = b->m;
    Env *env = b->env;
    KSM_TRY(partition_rows(env, b->d, b->types, &b->rows));
    for (int32_t s = 0; s < 2; s++) {
        KSM_TRY(b->best[s].reserve(env, n));
        KSM_TRY(b->size[s].reserve(env, n));
        KSM_TRY(b->kind[s].reserve_zeroed(env, n));
        KSM_TRY(b->emitted_pass[s].reserve_zeroed(env, n));
    }
    KSM_TRY(b->sums.reserve(env, m));
    KSM_TRY(b->mark.reserve_zeroed(env, m));
    KSM_TRY(b->marked.reserve(env, m));
    KSM_TRY(b->acc.reserve_zeroed(env, n));
    KSM_TRY(b->touched.reserve(env, n));
    KSM_TRY(b->acc_kind2.reserve(env, n));
    for (int32_t j = 0; j < n; j++) {
        double lo = b->lb[j], hi = b->ub[j];
        const int32_t el = best_lower != nullptr ? best_lower[j] : -1;
        const int32_t eu = best_upper != nullptr ? best_upper[j] : -1;
        int32_t z = -1;
        double slope = 0.0, constant = 0.0;
        if (el >= 0 && store != nullptr && implication_query(store, el, &z, &slope, &constant) >= 0 && z >= 0)
            lo = std::max(lo, slope * b->x[z] + constant);
        if (eu >= 0 && store != nullptr && implication_query(store, eu, &z, &slope, &constant) >= 0 && z >= 0)
            hi = std::min(hi, slope * b->x[z] + constant);
        b->best[0][j] = lo;
        b->best[1][j] = hi;
        b->size[0][j] = 1;
        b->size[1][j] = 1;
        b->entry[0][j] = b->entry[1][j] = -1;
        b->source[0][j] = b->source[1][j] = -1;
    }
    const int64_t limit = std::min<int64_t>(2 * b->d->num_nzs, 99000000) + 1000000;
    for (b->pass = 0; b->pass < 2; b->pass++) {
        bool stop = false;
        KSM_TRY(run_pass(b, limit, &stop));
        if (stop) break;
    }
    return 0;
}

}  // namespace

int build_variable_bound_tables(MipSearch *search, const double *x, int32_t mode,
                                const int32_t *best_lower, const int32_t *best_upper,
                                VarBoundTables *tables) {
    tables->packed_int = nullptr;
    tables->packed_val = nullptr;
    const Model *model = search->header.model;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    for (int32_t j = 0; j < n; j++) {
        tables->lower_entry[j] = tables->upper_entry[j] = -1;
        tables->lower_source[j] = tables->upper_source[j] = -1;
    }
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const ImplicationTable *it = search->parts.implications;
    const char *types = mip_working_types(search);
    if (types == nullptr && it != nullptr && it->store != nullptr) types = it->store->sources.types;
    if (types == nullptr) types = d->lin.vtype;
    if (lb == nullptr || ub == nullptr || types == nullptr) return 0;
    Builder b;
    b.env = search->header.env != nullptr ? search->header.env : model->env;
    b.d = d;
    b.types = types;
    b.lb = lb;
    b.ub = ub;
    b.x = x;
    b.mode = mode;
    b.n = n;
    b.m = d->num_constrs;
    b.entry[0] = tables->lower_entry;
    b.entry[1] = tables->upper_entry;
    b.source[0] = tables->lower_source;
    b.source[1] = tables->upper_source;
    const int rc = build(&b, it != nullptr ? it->store : nullptr, best_lower, best_upper);
    if (rc != 0) return rc;
    if (b.packed_len == 0) return 0;
    // Hand the packed arrays over at their exact length.
    KSM_TRY(b.packed_int.resize(b.env, b.packed_len));
    KSM_TRY(b.packed_val.resize(b.env, b.packed_len));
    tables->packed_int = b.packed_int.release();
    tables->packed_val = b.packed_val.release();
    return 0;
}
