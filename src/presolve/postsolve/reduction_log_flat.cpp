// The flat form of a reduction log (reduction_log_flat.h).  One visitor per
// record type lists the fields of its flat entry in order, scalars first,
// then the arrays with their lengths; the same visitor sizes, writes and
// reads an entry, so the three cannot disagree.
//
// Entries after the type word (n, c, e, k, m, d the counts each carries):
//    1  i32 column, f64 value                                         16
//    2  i32 n, i32 column, f64 constant, n i32 columns, n f64 factors
//   16  the same for the slack column, its rhs and the row's entries
//    3, 19  i32 c, i32 e, i32 column, i32 kind word, f64 start value,
//       c i32 group rows, c f64 group constants, c+1 i32 starts,
//       e i32 term columns, e f64 term coefficients
//    4  i32 kept, i32 removed, five f64 (bounds and ratio), i32 int mode
//    9  i32, f64, f64          10  i32, i32, three f64    11  i32, i32, f64
//   13, 14, 18, 24  i32, i32
//   15  i32 n, three i32 (rows and range slot), f64 kept rhs, f64 ratio,
//       f64 removed rhs, n i32, n f64
//   17  i32 n, i32 m, i32 column, f64 constant, n i32, n f64, m i32, m i32,
//       m f64
//   20  i32 class, i32 n, n i32
//   21  i32 c, i32 d, f64 rhs, c+d i32, c+d f64, d f64, d f64
//   25  i32 c, i32 e, i32 column, f64 lb, f64 ub, u8 type, c+1 i32 starts,
//       c u8 senses, c f64 rhs, e i32 columns, e f64 coefficients
//   26  i32 parity, i32 mode, i32 k, i32 c, i32 e, k i32 columns, c i32
//       rows, c+1 i32 starts, e i32, e f64, c f64
//   27  i32 column, i32 n, n i32 opcodes, n i32 parents, n f64 data
//   5, 6, 7, 8, 12, 22, 23  nothing (not rebuilt)
#include "presolve/postsolve/reduction_log_flat.h"

#include <cstring>

#include "presolve/postsolve/reduction_block.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_records.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"

namespace {

constexpr uint64_t FLAT_HEAD = 112;  // up to the first map
constexpr int32_t FLAT_GROUP_A = 7;
constexpr int32_t FLAT_GROUP_C = 9;
constexpr int32_t FLAT_GROUP_D = 4;
// Room for the scalars of the largest payload read before its record is
// sized.
constexpr size_t FLAT_SCRATCH = 256;
static_assert(sizeof(RedCrush) <= FLAT_SCRATCH && sizeof(RedXor) <= FLAT_SCRATCH &&
                  sizeof(RedGroups) <= FLAT_SCRATCH && sizeof(RedParallelRows) <= FLAT_SCRATCH &&
                  sizeof(RedSubstBilinear) <= FLAT_SCRATCH && sizeof(RedParallelMerge) <= FLAT_SCRATCH,
              "every flat payload fits the scratch record");

// ---------------------------------------------------------------- ops

// Counts the bytes of an entry.
struct SizeOp {
    uint64_t bytes = 0;
    template <typename T>
    void scalar(T &) {
        bytes += sizeof(T);
    }
    template <typename T>
    void array(T *&, int64_t n) {
        if (n > 0) bytes += static_cast<uint64_t>(n) * sizeof(T);
    }
};

// Writes an entry at a cursor (little-endian: the host's order).
struct WriteOp {
    uint8_t *at;
    template <typename T>
    void scalar(T &v) {
        std::memcpy(at, &v, sizeof(T));
        at += sizeof(T);
    }
    template <typename T>
    void array(T *&p, int64_t n) {
        if (n <= 0) return;
        std::memcpy(at, p, static_cast<size_t>(n) * sizeof(T));
        at += static_cast<size_t>(n) * sizeof(T);
    }
};

// First pass of a read: the scalars into the payload, checked against the
// bytes left; then the arrays' lengths (none negative), which give the
// bytes still needed and the record's size.
struct ReadScalarsOp {
    const uint8_t *at;
    uint64_t left;
    bool bad = false;
    uint64_t array_bytes = 0;
    RecordSize size{0};
    template <typename T>
    void scalar(T &v) {
        if (bad || left < sizeof(T)) {
            bad = true;
            return;
        }
        std::memcpy(&v, at, sizeof(T));
        at += sizeof(T);
        left -= sizeof(T);
    }
    template <typename T>
    void array(T *&, int64_t n) {
        if (bad) return;
        if (n < 0 || static_cast<uint64_t>(n) > left / sizeof(T)) {
            bad = true;
            return;
        }
        array_bytes += static_cast<uint64_t>(n) * sizeof(T);
        if (array_bytes > left) {
            bad = true;
            return;
        }
        size.array<T>(n);
    }
};

// Second pass: the arrays carved out of the record's block and copied.
struct ReadArraysOp {
    const uint8_t *at;
    RecordBlock *block;
    template <typename T>
    void scalar(T &) {}
    template <typename T>
    void array(T *&p, int64_t n) {
        p = block->carve<T>(n);
        if (n <= 0) return;
        std::memcpy(p, at, static_cast<size_t>(n) * sizeof(T));
        at += static_cast<size_t>(n) * sizeof(T);
    }
};

// ------------------------------------------------------------- visitors

// Counts of the flat layout that the payload does not keep itself.
struct Extra {
    int32_t e = 0;
};

template <class Op>
void visit(Op &op, RedFixColShort *p, Extra &) {
    op.scalar(p->column);
    op.scalar(p->value);
}
template <class Op>
void visit(Op &op, RedSubstColShort *p, Extra &) {
    op.scalar(p->n);
    op.scalar(p->column);
    op.scalar(p->constant);
    op.array(p->columns, p->n);
    op.array(p->coefs, p->n);
}
template <class Op>
void visit(Op &op, RedRowSlack *p, Extra &) {
    op.scalar(p->n);
    op.scalar(p->slack);
    op.scalar(p->rhs);
    op.array(p->columns, p->n);
    op.array(p->coefs, p->n);
}
template <class Op>
void visit(Op &op, RedGroups *p, Extra &) {
    op.scalar(p->n);
    op.scalar(p->num_terms);
    op.scalar(p->column);
    op.scalar(p->kind_word);
    op.scalar(p->start_value);
    op.array(p->group_rows, p->n);
    op.array(p->group_constants, p->n);
    op.array(p->starts, p->n < 0 ? -1 : int64_t{p->n} + 1);
    op.array(p->term_cols, p->num_terms);
    op.array(p->term_coefs, p->num_terms);
}
template <class Op>
void visit(Op &op, RedParallelMerge *p, Extra &) {
    op.scalar(p->kept);
    op.scalar(p->removed);
    op.scalar(p->lb_kept);
    op.scalar(p->lb_removed);
    op.scalar(p->ub_kept);
    op.scalar(p->ub_removed);
    op.scalar(p->ratio);
    op.scalar(p->int_mode);
}
template <class Op>
void visit(Op &op, RedColAffine *p, Extra &) {
    op.scalar(p->column);
    op.scalar(p->offset);
    op.scalar(p->scale);
}
template <class Op>
void visit(Op &op, RedCancel *p, Extra &) {
    op.scalar(p->col_a);
    op.scalar(p->col_b);
    op.scalar(p->s);
    op.scalar(p->t);
    op.scalar(p->c);
}
template <class Op>
void visit(Op &op, RedAggPair *p, Extra &) {
    op.scalar(p->row);
    op.scalar(p->column);
    op.scalar(p->factor);
}
template <class Op>
void visit(Op &op, RedSemicont *p, Extra &) {
    op.scalar(p->column);
    op.scalar(p->indicator);
}
template <class Op>
void visit(Op &op, RedSplitCol *p, Extra &) {
    op.scalar(p->pos_col);
    op.scalar(p->neg_col);
}
template <class Op>
void visit(Op &op, RedQFactor *p, Extra &) {
    op.scalar(p->first);
    op.scalar(p->second);
}
template <class Op>
void visit(Op &op, RedRangedRow *p, Extra &) {
    op.scalar(p->n);
    op.scalar(p->kept_row);
    op.scalar(p->removed_row);
    op.scalar(p->range_slot);
    op.scalar(p->rhs_kept);
    op.scalar(p->ratio);
    op.scalar(p->rhs_removed_scaled);
    op.array(p->columns, p->n);
    op.array(p->coefs, p->n);
}
template <class Op>
void visit(Op &op, RedSubstBilinear *p, Extra &) {
    op.scalar(p->n_lin);
    op.scalar(p->n_bil);
    op.scalar(p->column);
    op.scalar(p->constant);
    op.array(p->lin_cols, p->n_lin);
    op.array(p->lin_coefs, p->n_lin);
    op.array(p->bil_col1, p->n_bil);
    op.array(p->bil_col2, p->n_bil);
    op.array(p->bil_coefs, p->n_bil);
}
template <class Op>
void visit(Op &op, RedSymmetry *p, Extra &) {
    op.scalar(p->class_index);
    op.scalar(p->n);
    op.array(p->columns, p->n);
}
template <class Op>
void visit(Op &op, RedParallelRows *p, Extra &) {
    op.scalar(p->f);
    op.scalar(p->m);
    op.scalar(p->rhs);
    const int64_t all = p->f < 0 || p->m < 0 ? -1 : int64_t{p->f} + p->m;
    op.array(p->columns, all);
    op.array(p->coefs, all);
    op.array(p->lbs, p->m);
    op.array(p->ubs, p->m);
}
template <class Op>
void visit(Op &op, RedCrush *p, Extra &x) {
    op.scalar(p->n);
    op.scalar(x.e);
    op.scalar(p->column);
    op.scalar(p->lb);
    op.scalar(p->ub);
    op.scalar(p->vtype);
    op.array(p->starts, p->n < 0 ? -1 : int64_t{p->n} + 1);
    op.array(p->senses, p->n);
    op.array(p->rhs, p->n);
    op.array(p->columns, x.e);
    op.array(p->coefs, x.e);
}
template <class Op>
void visit(Op &op, RedXor *p, Extra &x) {
    op.scalar(p->parity);
    op.scalar(p->mode);
    op.scalar(p->ncols);
    op.scalar(p->nrows);
    op.scalar(x.e);
    op.array(p->columns, p->ncols);
    op.array(p->rows, p->nrows);
    op.array(p->starts, p->nrows < 0 ? -1 : int64_t{p->nrows} + 1);
    op.array(p->entry_cols, x.e);
    op.array(p->entry_vals, x.e);
    op.array(p->rhs, p->nrows);
}
template <class Op>
void visit(Op &op, RedGenconstrB *p, Extra &) {
    op.scalar(p->column);
    op.scalar(p->n);
    op.array(p->opcodes, p->n);
    op.array(p->parents, p->n);
    op.array(p->data, p->n);
}

// The counts a record keeps only in its arrays.
void extra_of(const ReductionRecord *rec, Extra *x) {
    x->e = 0;
    if (rec->type == REDREC_CRUSH) {
        const RedCrush *p = redrec_payload<RedCrush>(rec);
        x->e = p->n > 0 && p->starts != nullptr ? p->starts[p->n] : 0;
    } else if (rec->type == REDREC_XOR) {
        const RedXor *p = redrec_payload<RedXor>(rec);
        x->e = p->nrows > 0 && p->starts != nullptr ? p->starts[p->nrows] : 0;
    }
}

// Runs f on the record's payload typed by its flat type; false for a type
// without a flat payload (carried as the type word alone) or unknown.
template <class F>
bool dispatch(int32_t type, void *payload, F &&f) {
    switch (type) {
        case REDREC_FIX_COL: f(static_cast<RedFixColShort *>(payload)); return true;
        case REDREC_SUBST_COL: f(static_cast<RedSubstColShort *>(payload)); return true;
        case REDREC_ROW_SLACK: f(static_cast<RedRowSlack *>(payload)); return true;
        case REDREC_COL_FROM_ROWS:
        case REDREC_GENCONSTR: f(static_cast<RedGroups *>(payload)); return true;
        case REDREC_PARALLEL_MERGE: f(static_cast<RedParallelMerge *>(payload)); return true;
        case REDREC_COL_AFFINE: f(static_cast<RedColAffine *>(payload)); return true;
        case REDREC_CANCEL: f(static_cast<RedCancel *>(payload)); return true;
        case REDREC_AGG_PAIR: f(static_cast<RedAggPair *>(payload)); return true;
        case REDREC_SEMICONT_BIGM:
        case REDREC_SEMICONT_SOS: f(static_cast<RedSemicont *>(payload)); return true;
        case REDREC_SPLIT_COL: f(static_cast<RedSplitCol *>(payload)); return true;
        case REDREC_Q_FACTOR: f(static_cast<RedQFactor *>(payload)); return true;
        case REDREC_RANGED_ROW: f(static_cast<RedRangedRow *>(payload)); return true;
        case REDREC_SUBST_BILINEAR: f(static_cast<RedSubstBilinear *>(payload)); return true;
        case REDREC_SYMMETRY: f(static_cast<RedSymmetry *>(payload)); return true;
        case REDREC_PARALLEL_ROWS: f(static_cast<RedParallelRows *>(payload)); return true;
        case REDREC_CRUSH: f(static_cast<RedCrush *>(payload)); return true;
        case REDREC_XOR: f(static_cast<RedXor *>(payload)); return true;
        case REDREC_GENCONSTR_B: f(static_cast<RedGenconstrB *>(payload)); return true;
        default: return false;
    }
}

// Types carried as the type word alone.
bool word_only(int32_t type) {
    switch (type) {
        case REDREC_PARALLEL_ROW_EQ:
        case REDREC_AGG_BOUND:
        case REDREC_BOUND_CHANGE:
        case REDREC_FORCING_ROW:
        case REDREC_FIX_COL_Q:
        case REDREC_AGG_DOUBLE:
        case REDREC_SPARSIFY: return true;
        default: return false;
    }
}

// Bytes of one record's flat payload (after the type word); sizes are
// those of the payload's own fields, so a struct's padding never travels.
uint64_t payload_bytes(const ReductionRecord *rec) {
    SizeOp op;
    Extra x;
    extra_of(rec, &x);
    dispatch(rec->type, rec->payload, [&](auto *p) { visit(op, p, x); });
    return op.bytes;
}

// A full-form substitution has another payload than the flat entry.
bool flattenable(const ReductionLog *log) {
    for (const ReductionRecord *rec = log->records; rec != nullptr; rec = rec->next)
        if (rec->form != REDREC_FORM_SHORT &&
            (rec->type == REDREC_SUBST_COL || rec->type == REDREC_AGG_DOUBLE))
            return false;
    return true;
}

int32_t fourth_map_flag(const ReductionLog *) { return 0; }
int32_t third_map_flag(const ReductionLog *log) {
    return log->inverse_col_map != nullptr && log->num_inverse_cols > 0 ? 1 : 0;
}

// ------------------------------------------------------------- checks

bool in_range(int32_t v, int32_t n) { return v >= 0 && v < n; }
bool all_in_range(const int32_t *v, int64_t count, int32_t n, int32_t low = 0) {
    for (int64_t k = 0; k < count; k++)
        if (v[k] < low || v[k] >= n) return false;
    return true;
}
// starts[0 .. count] rising from 0 to at most e... and ending at e.
bool starts_ok(const int32_t *starts, int64_t count, int32_t e) {
    if (count < 0) return false;
    if (starts == nullptr) return count == 0 && e == 0;
    if (starts[0] != 0) return false;
    for (int64_t k = 0; k < count; k++)
        if (starts[k + 1] < starts[k]) return false;
    return starts[count] == e;
}

// The indices of a rebuilt record that postsolve uses on vectors of the
// log's C columns, checked.
bool record_ok(int32_t type, const void *payload, const Extra &x, int32_t C) {
    switch (type) {
        case REDREC_FIX_COL: return in_range(static_cast<const RedFixColShort *>(payload)->column, C);
        case REDREC_SUBST_COL: {
            const auto *p = static_cast<const RedSubstColShort *>(payload);
            return in_range(p->column, C) && all_in_range(p->columns, p->n, C);
        }
        case REDREC_ROW_SLACK: {
            const auto *p = static_cast<const RedRowSlack *>(payload);
            return all_in_range(p->columns, p->n, C);
        }
        case REDREC_COL_FROM_ROWS:
        case REDREC_GENCONSTR: {
            const auto *p = static_cast<const RedGroups *>(payload);
            if (!in_range(p->column, C)) return false;
            // An expression keeps opcodes and parents where the other kinds
            // keep group starts and columns.
            if ((p->kind_word & REDGROUP_KIND_MASK) == REDGROUP_NL_EXPR) return true;
            return starts_ok(p->starts, p->n, p->num_terms) &&
                   all_in_range(p->term_cols, p->num_terms, C);
        }
        case REDREC_PARALLEL_MERGE: {
            const auto *p = static_cast<const RedParallelMerge *>(payload);
            return in_range(p->kept, C) && in_range(p->removed, C);
        }
        case REDREC_COL_AFFINE: return in_range(static_cast<const RedColAffine *>(payload)->column, C);
        case REDREC_CANCEL: {
            const auto *p = static_cast<const RedCancel *>(payload);
            return in_range(p->col_a, C) && in_range(p->col_b, C);
        }
        case REDREC_AGG_PAIR: return in_range(static_cast<const RedAggPair *>(payload)->column, C);
        case REDREC_SEMICONT_BIGM:
        case REDREC_SEMICONT_SOS:
            return in_range(static_cast<const RedSemicont *>(payload)->column, C);
        case REDREC_SPLIT_COL: {
            const auto *p = static_cast<const RedSplitCol *>(payload);
            return in_range(p->pos_col, C) && in_range(p->neg_col, C);
        }
        case REDREC_Q_FACTOR: {
            const auto *p = static_cast<const RedQFactor *>(payload);
            return p->first >= 0 && p->first <= p->second && p->second <= C;
        }
        case REDREC_RANGED_ROW: {
            const auto *p = static_cast<const RedRangedRow *>(payload);
            return all_in_range(p->columns, p->n, C);
        }
        case REDREC_SUBST_BILINEAR: {
            const auto *p = static_cast<const RedSubstBilinear *>(payload);
            return in_range(p->column, C) && all_in_range(p->lin_cols, p->n_lin, C) &&
                   all_in_range(p->bil_col1, p->n_bil, C) && all_in_range(p->bil_col2, p->n_bil, C);
        }
        case REDREC_SYMMETRY: {
            const auto *p = static_cast<const RedSymmetry *>(payload);
            return all_in_range(p->columns, p->n, C);
        }
        case REDREC_PARALLEL_ROWS: {
            const auto *p = static_cast<const RedParallelRows *>(payload);
            return all_in_range(p->columns, int64_t{p->f} + p->m, C, -1);
        }
        case REDREC_CRUSH: {
            const auto *p = static_cast<const RedCrush *>(payload);
            return in_range(p->column, C) && starts_ok(p->starts, p->n, x.e) &&
                   all_in_range(p->columns, x.e, C);
        }
        case REDREC_XOR: {
            const auto *p = static_cast<const RedXor *>(payload);
            return all_in_range(p->columns, p->ncols, C) && starts_ok(p->starts, p->nrows, x.e) &&
                   all_in_range(p->entry_cols, x.e, C);
        }
        case REDREC_GENCONSTR_B: {
            const auto *p = static_cast<const RedGenconstrB *>(payload);
            return in_range(p->column, C) && all_in_range(p->parents, p->n, p->n, -1);
        }
        default: return false;
    }
}

// ---------------------------------------------------------- byte access

struct Cursor {
    const uint8_t *at;
    uint64_t left;
    bool bad = false;
    template <typename T>
    T take() {
        T v{};
        if (bad || left < sizeof(T)) {
            bad = true;
            return v;
        }
        std::memcpy(&v, at, sizeof(T));
        at += sizeof(T);
        left -= sizeof(T);
        return v;
    }
    // A map of n i32 into a new array of the environment (null for n 0).
    int32_t *map(Env *env, int32_t n, int *rc) {
        if (bad || n <= 0) return nullptr;
        if (static_cast<uint64_t>(n) > left / 4) {
            bad = true;
            return nullptr;
        }
        int32_t *out = static_cast<int32_t *>(env_malloc(env, static_cast<size_t>(n) * 4));
        if (out == nullptr) {
            *rc = ERR_OUT_OF_MEMORY;
            return nullptr;
        }
        std::memcpy(out, at, static_cast<size_t>(n) * 4);
        at += static_cast<uint64_t>(n) * 4;
        left -= static_cast<uint64_t>(n) * 4;
        return out;
    }
    void skip(uint64_t n) {
        if (bad || left < n) {
            bad = true;
            return;
        }
        at += n;
        left -= n;
    }
};

template <typename T>
void put(uint8_t *&at, T v) {
    std::memcpy(at, &v, sizeof(T));
    at += sizeof(T);
}
void put_map(uint8_t *&at, const int32_t *map, int32_t n) {
    if (n <= 0) return;
    if (map != nullptr)
        std::memcpy(at, map, static_cast<size_t>(n) * 4);
    else
        std::memset(at, 0xff, static_cast<size_t>(n) * 4);  // -1 each
    at += static_cast<size_t>(n) * 4;
}

uint64_t record_count(const ReductionLog *log) {
    uint64_t n = 0;
    for (const ReductionRecord *rec = log->records; rec != nullptr; rec = rec->next) n++;
    return n;
}

}  // namespace

uint64_t reduction_log_flat_size(const ReductionLog *log) {
    if (log == nullptr) return 0;
    const uint64_t C = log->num_cols > 0 ? static_cast<uint64_t>(log->num_cols) : 0;
    const uint64_t P = log->num_rows > 0 ? static_cast<uint64_t>(log->num_rows) : 0;
    uint64_t L = FLAT_HEAD + 4 + 4 + 4 + 8 + 8 + 4 * P + 4 * C;
    if (third_map_flag(log)) L += 4 * static_cast<uint64_t>(log->num_inverse_cols);
    if (fourth_map_flag(log)) L += 4 * C;
    for (const ReductionRecord *rec = log->records; rec != nullptr; rec = rec->next)
        L += 4 + payload_bytes(rec);
    return L;
}

int reduction_log_flatten(const ReductionLog *log, uint8_t *dest) {
    if (log == nullptr || dest == nullptr) return ERR_NULL_ARGUMENT;
    if (!flattenable(log)) return ERR_DATA_NOT_AVAILABLE;
    const int32_t C = log->num_cols > 0 ? log->num_cols : 0;
    const int32_t P = log->num_rows > 0 ? log->num_rows : 0;
    const int32_t third = third_map_flag(log);
    const int32_t R = third ? log->num_inverse_cols : 0;
    uint8_t *at = dest;
    put<uint64_t>(at, reduction_log_flat_size(log));
    const int32_t a[FLAT_GROUP_A] = {log->status, log->orig_num_vars, log->orig_num_constrs, C,
                                     P,           R,                  log->num_kept_cols};
    for (int32_t v : a) put(at, v);
    put(at, log->fixing_state);
    put(at, log->obj_constant);
    const int32_t c[FLAT_GROUP_C] = {log->presolved_num_vars,     log->presolved_num_constrs,
                                     log->has_quadratic,          log->presolved_num_cols,
                                     log->num_semicont,           log->num_qlin_cols,
                                     log->num_range_slacks,       log->num_pwl_expansion_cols,
                                     log->num_makeeq_slacks};
    for (int32_t v : c) put(at, v);
    const int32_t d[FLAT_GROUP_D] = {log->reform_added_vars, log->perspective_moved,
                                     log->q_factor, log->replaced_model};
    for (int32_t v : d) put(at, v);
    put<int32_t>(at, log->presolve_steps);
    put<int32_t>(at, 1);  // the copy holds primal-only records
    put_map(at, log->row_map, P);
    put_map(at, log->col_map, C);
    put<int32_t>(at, third);
    if (third) put_map(at, log->inverse_col_map, R);
    put<int32_t>(at, fourth_map_flag(log));
    put<int32_t>(at, log->num_array_records);
    put<uint64_t>(at, record_count(log));
    put(at, log->inf_bound);
    for (const ReductionRecord *rec = log->records; rec != nullptr; rec = rec->next) {
        put<int32_t>(at, rec->type);
        WriteOp op{at};
        Extra x;
        extra_of(rec, &x);
        dispatch(rec->type, rec->payload, [&](auto *p) { visit(op, p, x); });
        at = op.at;
    }
    return 0;
}

int reduction_log_unflatten(Env *env, const uint8_t *flat, uint64_t bytes, ReductionLog **out) {
    *out = nullptr;
    if (flat == nullptr) return ERR_NULL_ARGUMENT;
    Cursor cur{flat, bytes};
    const uint64_t L = cur.take<uint64_t>();
    if (cur.bad || L != bytes || L < FLAT_HEAD) return ERR_NETWORK;
    ReductionLog *log = nullptr;
    KSM_TRY(reduction_log_create(env, &log));
    int rc = 0;
    int32_t a[FLAT_GROUP_A], c[FLAT_GROUP_C], d[FLAT_GROUP_D];
    for (int32_t &v : a) v = cur.take<int32_t>();
    log->fixing_state = cur.take<double>();
    log->obj_constant = cur.take<double>();
    for (int32_t &v : c) v = cur.take<int32_t>();
    for (int32_t &v : d) v = cur.take<int32_t>();
    log->presolve_steps = cur.take<int32_t>();
    cur.take<int32_t>();  // the source's form: the copy is primal-only
    const int32_t C = a[3], P = a[4], R = a[5];
    if (cur.bad || C < 0 || P < 0 || R < 0) goto damaged;
    log->status = a[0];
    log->orig_num_vars = a[1];
    log->orig_num_constrs = a[2];
    log->num_cols = C;
    log->num_rows = P;
    log->num_kept_cols = a[6];
    log->presolved_num_vars = c[0];
    log->presolved_num_constrs = c[1];
    log->has_quadratic = c[2];
    log->presolved_num_cols = c[3];
    log->num_semicont = c[4];
    log->num_qlin_cols = c[5];
    log->num_range_slacks = c[6];
    log->num_pwl_expansion_cols = c[7];
    log->num_makeeq_slacks = c[8];
    log->reform_added_vars = d[0];
    log->perspective_moved = d[1];
    log->q_factor = d[2];
    log->replaced_model = d[3];
    log->primal_only = 1;

    log->row_map = cur.map(env, P, &rc);
    KSM_TRY_GOTO(rc);
    log->col_map = cur.map(env, C, &rc);
    KSM_TRY_GOTO(rc);
    {
        const int32_t third = cur.take<int32_t>();
        if (cur.bad || (third != 0 && third != 1)) goto damaged;
        if (third) {
            log->inverse_col_map = cur.map(env, R, &rc);
            KSM_TRY_GOTO(rc);
            log->num_inverse_cols = R;
        }
        const int32_t fourth = cur.take<int32_t>();
        if (cur.bad || (fourth != 0 && fourth != 1)) goto damaged;
        // The fourth map is a cache that crush rebuilds on first use.
        if (fourth) cur.skip(4 * static_cast<uint64_t>(C));
    }
    cur.take<int32_t>();   // record-array count: the copy builds its array on first use
    cur.take<uint64_t>();  // record total
    log->inf_bound = cur.take<double>();
    if (cur.bad) goto damaged;
    // The maps' entries index the presolved model: a column map entry
    // past the presolved columns would send postsolve outside its input.
    if (log->col_map != nullptr && log->presolved_num_cols >= 0)
        for (int32_t j = 0; j < C; j++)
            if (log->col_map[j] >= log->presolved_num_cols &&
                log->col_map[j] >= log->presolved_num_vars)
                goto damaged;
    if (log->inverse_col_map != nullptr && !all_in_range(log->inverse_col_map, R, C))
        goto damaged;

    {
        ReductionRecord *tail = nullptr;
        const uint64_t chunk = cur.left * 2 + 256;
        while (cur.left > 0) {
            const int32_t type = cur.take<int32_t>();
            if (cur.bad) goto damaged;
            if (word_only(type)) continue;
            // The payload's scalars go into a scratch record of the largest
            // payload type first; its counts then size the record.
            alignas(8) unsigned char scratch[FLAT_SCRATCH] = {};
            ReadScalarsOp first{cur.at, cur.left};
            Extra x;
            if (!dispatch(type, scratch, [&](auto *p) { visit(first, p, x); })) goto damaged;
            if (first.bad) goto damaged;
            const uint64_t scalar_bytes = cur.left - first.left;
            RecordBlock block{};
            uint64_t payload_size = 0;
            dispatch(type, scratch, [&](auto *p) { payload_size = sizeof(*p); });
            RecordSize size{redrec_pad8(sizeof(ReductionRecord)) + redrec_pad8(payload_size) +
                            first.size.bytes};
            KSM_TRY_GOTO(redrec_take_block(env, &log->arena, chunk, type, REDREC_FORM_SHORT, size,
                                           payload_size, &block));
            std::memcpy(block.rec->payload, scratch, payload_size);
            ReadArraysOp second{cur.at + scalar_bytes, &block};
            dispatch(type, block.rec->payload, [&](auto *p) { visit(second, p, x); });
            cur.skip(scalar_bytes + first.array_bytes);
            if (cur.bad || !record_ok(type, block.rec->payload, x, C)) goto damaged;
            if (type == REDREC_GENCONSTR || type == REDREC_COL_FROM_ROWS) {
                const RedGroups *g = redrec_payload<RedGroups>(block.rec);
                if ((g->kind_word & REDGROUP_KIND_MASK) == REDGROUP_NL_EXPR &&
                    g->n > log->genconstr_max_nodes)
                    log->genconstr_max_nodes = g->n;
            }
            if (tail == nullptr)
                log->records = block.rec;
            else
                tail->next = block.rec;
            tail = block.rec;
        }
    }
    *out = log;
    return 0;
damaged:
    rc = ERR_NETWORK;
cleanup:
    reduction_log_release(env, log);
    return rc;
}
