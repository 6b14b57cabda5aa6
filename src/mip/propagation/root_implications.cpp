// Variable-bound implications from rows, SOS constraints and single-entry
// columns at the root of a MIP search.
#include "mip/propagation/root_implications.h"

#include <cmath>

#include "mip/propagation/implications.h"
#include "mip/propagation/root_structure.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/row_matrix.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Room for the entries of the model's longest row, with a sort key each.
struct RowScratch {
    EnvArray<int32_t> ind;
    EnvArray<double> val, keys;
};

int row_scratch_reserve(Env *env, const ModelData *d, RowScratch *row) {
    int32_t longest = 1;
    for (int32_t r = 0; r < d->num_constrs; r++) {
        const int64_t len = d->matrix.row_end[r] - d->matrix.row_beg[r];
        longest = len > longest ? static_cast<int32_t>(len) : longest;
    }
    KSM_TRY(row->ind.reserve(env, longest));
    KSM_TRY(row->val.reserve(env, longest));
    return row->keys.reserve(env, longest);
}

// The working types of the columns when structure detection made them,
// else the model's types.
const char *column_types(MipSearch *search, const ModelData *d) {
    if (search->copies.var_types.capacity() >= d->num_vars) return search->copies.var_types.data();
    return d->lin.vtype;
}

// Counts of binary and other columns by the working types.
void count_binaries(const ModelData *d, const char *types, int32_t *binaries, int32_t *others) {
    *binaries = 0;
    *others = 0;
    for (int32_t j = 0; j < d->num_vars; j++) {
        if (types[j] == 'B')
            (*binaries)++;
        else
            (*others)++;
    }
}

// Row r's entries with the non-binary ones first and the binary ones after
// them in decreasing |value|; *nonbinary the number of the former.
void sorted_row(const ModelData *d, const char *types, int32_t r, int32_t *ind, double *val,
                double *keys, int32_t *nonbinary, int32_t *len) {
    int32_t k = 0;
    for (int64_t e = d->matrix.row_beg[r]; e < d->matrix.row_end[r]; e++) {
        if (types[d->matrix.row_col[e]] == 'B') continue;
        ind[k] = d->matrix.row_col[e];
        val[k] = d->matrix.row_coef[e];
        k++;
    }
    *nonbinary = k;
    int32_t b = 0;
    for (int64_t e = d->matrix.row_beg[r]; e < d->matrix.row_end[r]; e++) {
        if (types[d->matrix.row_col[e]] != 'B') continue;
        keys[b] = std::fabs(d->matrix.row_coef[e]);
        // The entry's offset in the row, resolved after the sort.
        ind[k + b] = static_cast<int32_t>(e - d->matrix.row_beg[r]);
        b++;
    }
    sort_dbl_desc_int(b, keys, ind + k);
    for (int32_t q = k; q < k + b; q++) {
        const int64_t e = d->matrix.row_beg[r] + ind[q];
        ind[q] = d->matrix.row_col[e];
        val[q] = d->matrix.row_coef[e];
    }
    *len = k + b;
}

// Where found implications go: appended to a list, or else handed on at
// once, to a node (submit_implication) or to the search's table
// (add_implication).  With a search, its table's restriction ends the
// loops that produce them.
struct ImplicationSink {
    Env *env = nullptr;
    ImplicationList *list = nullptr;
    MipNode *node = nullptr;
    MipSearch *search = nullptr;
};

int sink_add(const ImplicationSink *sink, int32_t binary_column, char value,
             int32_t bounded_column, char sense, double bound) {
    if (sink->list != nullptr)
        return implication_list_add(sink->env, sink->list, binary_column, value, bounded_column,
                                    sense, bound);
    if (sink->node != nullptr)
        return submit_implication(sink->node, binary_column, value, bounded_column, sense, bound);
    return add_implication(sink->search, binary_column, value, bounded_column, sense, bound);
}

// Whether the search's table takes no more implications of this kind.
bool sink_closed(const ImplicationSink *sink) {
    return sink->search != nullptr && implication_table_is_restricted(sink->search) != 0;
}

int row_implications_into(const ImplicationSink *sink, const ImplicationRow *row, double int_tol,
                          WorkCounter *work) {
    const double *lower = row->lower;
    const double *upper = row->upper;
    const char *types = row->types;
    const int32_t len = row->len;
    const int32_t nonbinary_count = row->nonbinary_count;
    const int32_t *ind = row->ind;
    const double *val = row->val;
    const char sense = row->sense;
    const double rhs = row->rhs;
    const int64_t binaries = len - nonbinary_count;
    if (nonbinary_count <= 0 || binaries <= 0 || binaries * nonbinary_count > 100000) return 0;
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 0 && sense != '=') continue;
        // The row read as r * row <= r * rhs; a '>' row is the negated '<'.
        const double r = (pass == 0 || sense == '>') ? -1.0 : 1.0;
        const double minact = row_min_activity(len, ind, val, lower, upper, r, work);
        if (minact <= -1e100) continue;
        double h = 0.0;
        for (int32_t k = 0; k < nonbinary_count; k++) {
            const double range = std::fabs((upper[ind[k]] - lower[ind[k]]) * val[k]);
            h = range > h ? range : h;
        }
        if (work != nullptr) work->work += 5.0 * nonbinary_count;
        const double w = r * rhs - minact;
        for (int32_t q = nonbinary_count; q < len; q++) {
            if (sink_closed(sink)) return 0;
            const int32_t j = ind[q];
            const double aj = std::fabs(val[q] * r);
            if (aj < w + 1e-6 - h) break;
            if (work != nullptr) work->work += 4.0;
            if (lower[j] == upper[j] || aj >= w + 1e-6) continue;
            const char v = val[q] * r > 0 ? 1 : 0;
            const double left = w - aj > 0.0 ? w - aj : 0.0;
            if (work != nullptr) work->work += 4.0 * nonbinary_count;
            for (int32_t k = 0; k < nonbinary_count; k++) {
                const int32_t x = ind[k];
                const double a = val[k] * r;
                if ((upper[x] - lower[x]) * std::fabs(a) <= left + 1e-6) continue;
                if (a <= 0) {
                    double bound = upper[x] + left / a;
                    if (types[x] != 'C') bound = std::ceil(bound - int_tol);
                    if (bound - lower[x] > 1e-6) KSM_TRY(sink_add(sink, j, v, x, '>', bound));
                } else {
                    double bound = lower[x] + left / a;
                    if (types[x] != 'C') bound = std::floor(bound + int_tol);
                    if (upper[x] - bound > 1e-6) KSM_TRY(sink_add(sink, j, v, x, '<', bound));
                }
            }
        }
    }
    return 0;
}

// The SOS implications: a binary member at 1 is nonzero, so every
// non-binary member outside its window is 0.
int sos_implications(const ImplicationSink *sink, const ModelData *d, const char *types,
                     const double *lower, const double *upper, WorkCounter *work) {
    for (int32_t s = 0; s < d->num_sos; s++) {
        const int32_t beg = d->sos.beg[s], end = d->sos.beg[s + 1];
        if (work != nullptr) work->work += 2.0;
        if (end - beg > 100000) continue;
        const int32_t window = d->sos.type[s] == 2 ? 1 : 0;
        for (int32_t t = beg; t < end; t++) {
            if (sink_closed(sink)) return 0;
            const int32_t bin = d->sos.ind[t];
            if (types[bin] != 'B') continue;
            if (work != nullptr) work->work += 2.0 + 4.0 * (end - beg);
            for (int32_t q = beg; q < end; q++) {
                const int32_t x = d->sos.ind[q];
                if (q == t || types[x] == 'B') continue;
                if (q >= t - window && q <= t + window) continue;
                if (upper[x] != 0.0) KSM_TRY(sink_add(sink, bin, 1, x, '<', 0.0));
                if (lower[x] != 0.0) KSM_TRY(sink_add(sink, bin, 1, x, '>', 0.0));
            }
        }
    }
    return 0;
}

// The row and SOS implications of every model row over lower / upper.
int root_rows_into(MipSearch *search, const ImplicationSink *sink, const double *lower,
                   const double *upper, WorkCounter *work) {
    ModelData *d = nullptr;
    KSM_TRY(root_model_data(search, &d));
    if (lower == nullptr || upper == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    const char *types = column_types(search, d);
    int32_t binaries = 0, others = 0;
    count_binaries(d, types, &binaries, &others);
    if (binaries == 0 || others == 0) return 0;
    RowScratch row;
    KSM_TRY(row_scratch_reserve(env, d, &row));
    EnvArray<int32_t> &ind = row.ind;
    EnvArray<double> &val = row.val, &keys = row.keys;
    const double int_tol = env->pv.IntFeasTol;
    for (int32_t r = 0; r < d->num_constrs; r++) {
        // A table that takes no more ends the rows quietly.
        if (sink_closed(sink)) return 0;
        int32_t nonbinary = 0, len = 0;
        sorted_row(d, types, r, ind.data(), val.data(), keys.data(), &nonbinary, &len);
        if (work != nullptr) work->work += 4.0;
        const ImplicationRow model_row{lower,      upper,      types,
                                       len,        nonbinary,  ind.data(),
                                       val.data(), model_row_stored_sense(d, r), d->lin.rhs[r]};
        KSM_TRY(row_implications_into(sink, &model_row, int_tol, work));
    }
    return sos_implications(sink, d, types, lower, upper, work);
}

// The bounds the root passes read: those of the search's domain, the
// current node's, which at the creation of the search are the global
// bounds as propagated over the rows.
bool search_bounds(MipSearch *search, const double **lower, const double **upper) {
    *lower = mip_domain_lb(search);
    *upper = mip_domain_ub(search);
    return *lower != nullptr && *upper != nullptr;
}

}  // namespace

int implication_list_add(Env *env, ImplicationList *list, int32_t binary_column, char value,
                         int32_t bounded_column, char sense, double bound) {
    KSM_TRY(list->entries.grow(env, list->count + 1));
    list->entries[list->count++] = RootImplication{binary_column, bounded_column, bound, value, sense};
    return 0;
}

int row_implications_collect(Env *env, const ImplicationRow *row, double int_tol,
                             ImplicationList *out, WorkCounter *work) {
    ImplicationSink sink;
    sink.env = env;
    sink.list = out;
    return row_implications_into(&sink, row, int_tol, work);
}

int implications_from_row(Env *env, MipNode *node, MipSearch *search, const ImplicationRow *row,
                          WorkCounter *work) {
    ImplicationSink sink;
    sink.env = env;
    sink.node = node;
    sink.search = search;
    return row_implications_into(&sink, row, env->pv.IntFeasTol, work);
}

int root_row_implications_collect(MipSearch *search, const double *lower, const double *upper,
                                  ImplicationList *out, WorkCounter *work) {
    if (search == nullptr || out == nullptr) return ERR_NULL_ARGUMENT;
    ImplicationSink sink;
    sink.env = search->header.env;
    sink.list = out;
    return root_rows_into(search, &sink, lower, upper, work);
}

int root_row_implications(MipSearch *search, WorkCounter *work) {
    if (search == nullptr) return ERR_NULL_ARGUMENT;
    const double *lower = nullptr, *upper = nullptr;
    if (!search_bounds(search, &lower, &upper)) return 0;
    ImplicationSink sink;
    sink.env = search->header.env;
    sink.search = search;
    return root_rows_into(search, &sink, lower, upper, work);
}

int singleton_column_implications_collect(MipSearch *search, const double *lower,
                                          const double *upper, ImplicationList *out,
                                          WorkCounter *work) {
    ModelData *d = nullptr;
    KSM_TRY(root_model_data(search, &d));
    if (lower == nullptr || upper == nullptr || out == nullptr) return ERR_NULL_ARGUMENT;
    const Model *model = search->header.model;
    if (model_is_qp(model) || model_has_q_or_nl_constraints(model) || d->num_sos > 0) return 0;
    Env *env = search->header.env;
    const char *types = column_types(search, d);
    int32_t binaries = 0, others = 0;
    count_binaries(d, types, &binaries, &others);
    if (binaries == 0 || others == 0) return 0;
    RowScratch row;
    KSM_TRY(row_scratch_reserve(env, d, &row));
    EnvArray<int32_t> &ind = row.ind;
    EnvArray<double> &val = row.val, &keys = row.keys;
    const double int_tol = env->pv.IntFeasTol;
    for (int32_t i = 0; i < d->num_vars; i++) {
        if (types[i] == 'B' || d->matrix.col_len[i] != 1) continue;
        const double obj = d->lin.obj[i];
        if (std::fabs(obj) <= 1e-6) continue;
        const int32_t r = d->matrix.row_ind[d->matrix.col_beg[i]];
        if (d->lin.sense[r] == '=') continue;
        // The row read as a '<' row.
        const double sign = model_row_stored_sense(d, r) == '>' ? -1.0 : 1.0;
        const double a = sign * d->matrix.coef[d->matrix.col_beg[i]];
        const double range = (upper[i] - lower[i]) * std::fabs(a);
        if (range < 9.999999999999999e-05 || std::fabs(a) < 1e-6 || obj * a > 0) continue;
        int32_t nonbinary = 0, len = 0;
        sorted_row(d, types, r, ind.data(), val.data(), keys.data(), &nonbinary, &len);
        const double maxact = -row_min_activity(len, ind.data(), val.data(), lower, upper,
                                                -sign, work);
        if (maxact >= 1e12) continue;
        const double rhs = sign * d->lin.rhs[r];
        for (int32_t q = nonbinary; q < len; q++) {
            const int32_t e = ind[q];
            const double ae = sign * val[q];
            if (work != nullptr) work->work += 6.0;
            // The room the row leaves beyond the column's far bound, with
            // the binary at the value that frees |a_E|.  The bound is that
            // far bound moved by room / a: written so, an infinite near
            // bound (and so an infinite range) costs no precision.
            const double room = rhs - maxact + std::fabs(ae);
            if (room + range < 0.1 * range) break;
            if (lower[e] != 0.0 || upper[e] != 1.0) continue;
            const char value = ae < 0 ? 1 : 0;
            if (a > 0) {
                double bound = upper[i] + room / a;
                if (types[i] != 'C') bound = std::floor(bound + int_tol);
                bound = bound < upper[i] ? bound : upper[i];
                KSM_TRY(implication_list_add(env, out, e, value, i, '>', bound));
            } else {
                double bound = lower[i] + room / a;
                if (types[i] != 'C') bound = std::ceil(bound - int_tol);
                bound = bound > lower[i] ? bound : lower[i];
                KSM_TRY(implication_list_add(env, out, e, value, i, '<', bound));
            }
        }
    }
    return 0;
}

int singleton_column_implications(MipSearch *search, WorkCounter *work) {
    if (search == nullptr) return ERR_NULL_ARGUMENT;
    const double *lower = nullptr, *upper = nullptr;
    if (!search_bounds(search, &lower, &upper)) return 0;
    ImplicationList list;
    KSM_TRY(singleton_column_implications_collect(search, lower, upper, &list, work));
    for (int64_t q = 0; q < list.count; q++) {
        const RootImplication &i = list.entries[q];
        KSM_TRY(add_implication(search, i.binary_column, i.value, i.bounded_column, i.sense,
                                i.bound));
    }
    return 0;
}
