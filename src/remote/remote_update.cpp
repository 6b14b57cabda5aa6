// The update of a remote model: the pending record as commands, each with
// only the changed entries, between routine 7 and the summary.
#include "remote/remote_update.h"

#include <cstring>

#include "model/genconstr_store.h"
#include "model/attr_table.h"
#include "model/model.h"
#include "model/nl_model_data.h"
#include "model/pending.h"
#include "model/pwl_objective.h"
#include "model/solution.h"
#include "remote/remote.h"
#include "remote/remote_call.h"
#include "remote/remote_connection.h"
#include "remote/remote_model.h"
#include "remote/remote_update_genconstr.h"
#include "remote/remote_update_nl.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/layer_hooks.h"

namespace {

// Turns a model's pending edits into a sequence of numbered calls, each carrying the model's
// handle and just the entries that changed. Mark arrays hold one bit per kind of change; the
// senders pick the bit from the routine number, gather the marked indices and values, and skip the
// call when there are none. An UpdateSink decides where calls go: to the server over a connection,
// or to the recording hook. Both sinks share emit_update, so they get the same order. After a
// remote update the local pending record and basis are cleared; a recording leaves them in place.
enum {
    R_SENSE = 100,
    R_ADD_VARS = 101,
    R_ADD_CONSTRS = 102,
    R_ADD_QCONSTRS = 103,
    R_COEFS = 104,
    R_ADD_SOS = 105,
    R_BOUNDS = 106,
    R_RHS = 107,
    R_OBJ = 108,
    R_BRANCH_PRIORITY = 110,
    R_OBJCON = 111,
    R_VTYPE = 112,
    R_CSENSE = 113,
    R_QCRHS = 114,
    R_QCSENSE = 115,
    R_QCNAME = 116,
    R_MODEL_NAME = 117,
    R_VARNAME = 118,
    R_CONSTRNAME = 119,
    R_DEL_ROWS = 120,
    R_DEL_COLS = 121,
    R_DEL_SOS = 122,
    R_DEL_QCONSTRS = 123,
    R_DISCARD_Q = 124,
    R_Q_TERMS = 125,
    R_PWL = 126,
    R_HINT_PRI = 127,
    R_HINT_VAL = 128,
    R_BASIS = 129,
    R_START = 130,
    R_LAZY = 135,
    R_PARTITION = 137,
    R_ADD_BILINEAR = 138,
    R_VTAG = 139,
    R_CTAG = 140,
    R_QCTAG = 141,
    R_POOL_IGNORE = 144,
    R_IIS_LB = 145,
    R_IIS_UB = 146,
    R_IIS_CONSTR = 147,
    R_IIS_SOS = 148,
    R_IIS_QCONSTR = 149,
};

// The mark bit that selects the entries of a routine for its sender, 0 when
// the routine is not the sender's.
int32_t doubles_bit(int routine) {
    // A bit has meaning only within its own mark array. Bit 4 selects the right-hand side in the
    // row marks (107), the objective in the column marks (108) and the right-hand side in the
    // quadratic constraint flags (114).
    switch (routine) {
        case 107:
        case 108:
        case 114:
        case 157: return 4;
        case 128: return 128;
        default: return 0;
    }
}

int32_t chars_bit(int routine) {
    // Bit 2 stands for the variable type in the column marks (112) and for the sense in the row
    // marks (113) and quadratic constraint flags (115).
    switch (routine) {
        case 112:
        case 113:
        case 115:
        case 156: return 2;
        default: return 0;
    }
}

int32_t ints_bit(int routine) {
    // Lower and upper IIS marks share the column array and so need separate bits, 2048 for 145 and
    // 4096 for 146. Rows, SOS and quadratic constraints have one IIS mark each, in their own
    // arrays, and reuse 2048.
    switch (routine) {
        case 110: return 8;
        case 127: return 256;
        case 135: return 16;
        case 137: return 32;
        case 144: return 1024;
        case 145:
        case 147:
        case 148:
        case 149:
        case 150:
        case 151: return 2048;
        case 146: return 4096;
        default: return 0;
    }
}

int32_t indices_bit(int routine) {
    // Bit 1 is the deletion mark. An SOS deletion (122) accepts a mark with any of the low eight
    // bits set, so 4 selects the entry while 256 does not.
    switch (routine) {
        case 120:
        case 121:
        case 123:
        case 133:
        case 155: return 1;
        case 122: return 0xFF;  // any of bits 1 to 128
        default: return 0;
    }
}

int32_t names_bit(int routine) {
    // Variable names use bit 16, because bit 8 of the column marks already selects the branch
    // priority. Constraint names use 8 in the row marks, where 16 is the lazy mark.
    switch (routine) {
        case 118: return 16;
        case 119:
        case 116: return 8;
        case 139: return 512;
        case 140:
        case 141: return 32;
        case 134:
        case 158: return 8;
        case 142: return 32;
        default: return 0;
    }
}

// The result sizes the arrays of gather_marked, so both have to be run with the same marks, n and
// bit.
int count_marked(const int32_t *marks, int n, int32_t bit) {
    int k = 0;
    for (int i = 0; i < n; i++) k += (marks[i] & bit) != 0;
    return k;
}

// The indices of the marked entries in increasing order (exactly k).
int gather_marked(Env *env, const int32_t *marks, int n, int32_t bit, int k,
                  EnvArray<int32_t> *idx) {
    KSM_TRY(idx->reserve(env, k));
    int at = 0;
    for (int i = 0; i < n; i++)
        if (marks[i] & bit) (*idx)[at++] = i;
    return 0;
}

// values is indexed by the entry's own number, not by its place in the list. With idx {1, 3} and
// values {9, 8, 7, 6} the output is {8, 6}.
template <typename T>
int gather_values(Env *env, const EnvArray<int32_t> &idx, int k, const T *values,
                  EnvArray<T> *out) {
    KSM_TRY(out->reserve(env, k));
    for (int i = 0; i < k; i++) (*out)[i] = values[idx[i]];
    return 0;
}

// Shared body of the value senders: k, the indices, and the gathered
// values as one argument of the given type.
template <typename T>
int send_marked_values(const UpdateSink *s, const int32_t *marks, int n, int routine,
                       int32_t bit, const T *values, int value_type) {
    // Nothing to send is a success, not an error. That covers mark arrays that are absent or not
    // armed, and also a routine for which the bit function returned 0.
    if (marks == nullptr || values == nullptr || n <= 0 || bit == 0) return 0;
    // Marks {0, 4, 0, 4} with bit 4 give k = 2 and indices {1, 3}; the values argument then holds
    // just those two entries, in the same order.
    int k = count_marked(marks, n, bit);
    if (k == 0) return 0;
    Env *env = s->env;
    EnvArray<int32_t> idx;
    EnvArray<T> vals;
    KSM_TRY(gather_marked(env, marks, n, bit, k, &idx));
    KSM_TRY(gather_values(env, idx, k, values, &vals));
    RemoteArgs a{};
    KSM_TRY(update_sink_head(s, &a));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &k));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, k, idx.data()));
    KSM_TRY(remote_args_add(&a, value_type, k, vals.data()));
    return update_sink_call(s, routine, &a);
}

// Routine 7: the model's handle alone.
int send_begin(const UpdateSink *s) {
    // This opens the sequence and goes out even when the stored basis is all that follows.
    RemoteArgs a{};
    KSM_TRY(update_sink_head(s, &a));
    return update_sink_call(s, ROUTINE_UPDATE_BEGIN, &a);
}

// Every update routine carries the model's handle first, then its own
// arguments.
int send_int(const UpdateSink *s, int routine, int value) {
    RemoteArgs a{};
    KSM_TRY(update_sink_head(s, &a));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &value));
    return update_sink_call(s, routine, &a);
}

// Packs n names (null: empty texts) into the args as ARG_BYTES; *packed is
// the caller's to free.
int add_packed(Env *env, RemoteArgs *a, int n, char *const *names, char **packed) {
    uint64_t size = 0;
    *packed = nullptr;
    // The block is handed to the caller before the argument is added, so it can still be freed
    // when remote_args_add fails.
    KSM_TRY(pack_strings(env, names != nullptr ? n : 0, names, &size, packed));
    return remote_args_add(a, ARG_BYTES, int64_t(size), *packed);
}


// The new columns go out in compressed form: n + 1 starts, then indices and values of the
// nonzeros. The starts and the nonzero count are 64-bit, unlike those of the quadratic, bilinear
// and SOS additions. The packed names belong to the local holder, which stays in scope until the
// call has been made.
int send_add_vars(const UpdateSink *s, const PendingCols *c) {
    int n = c->num_cols;
    int64_t nnz = c->num_nz;
    PackedStrings names(s->env);
    RemoteArgs a{};
    KSM_TRY(update_sink_head(s, &a));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &n));
    KSM_TRY(remote_args_add(&a, ARG_SIZE, 1, &nnz));
    KSM_TRY(remote_args_add(&a, ARG_SIZE_ARRAY, int64_t(n) + 1, c->beg.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, nnz, c->ind.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, nnz, c->val.data()));
    KSM_TRY(remote_args_add(&a, ARG_BYTES, n, c->vtype.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, n, c->obj.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, n, c->lb.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, n, c->ub.data()));
    KSM_TRY(add_packed(s->env, &a, n, c->name.data(), &names.block));
    return update_sink_call(s, R_ADD_VARS, &a);
}

// Added rows.  A range row travels with its lower end as the right-hand
// side and its upper end in the range values; an ordinary row has its
// right-hand side in both.
int send_add_constrs(const UpdateSink *s, const PendingRows *r) {
    Env *env = s->env;
    int m = r->num_rows;
    int ranges = r->num_ranges;
    int64_t nnz = r->num_nz;
    EnvArray<double> rhs;
    EnvArray<double> upper;
    KSM_TRY(rhs.reserve(env, m));
    KSM_TRY(upper.reserve(env, m));
    for (int i = 0; i < m; i++) {
        // A row with lower end 2 and upper end 5 is stored with range_lower 2 and rhs 5, and is
        // sent as 2 in rhs and 5 in upper. An ordinary row with rhs 7 has range_lower at minus
        // infinity and sends 7 in both.
        bool range = r->range_lower[i] > -MODEL_INFINITY;
        rhs[i] = range ? r->range_lower[i] : r->rhs[i];
        upper[i] = r->rhs[i];
    }
    PackedStrings names(env);
    RemoteArgs a{};
    KSM_TRY(update_sink_head(s, &a));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &m));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &ranges));
    KSM_TRY(remote_args_add(&a, ARG_SIZE, 1, &nnz));
    KSM_TRY(remote_args_add(&a, ARG_SIZE_ARRAY, int64_t(m) + 1, r->beg.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, nnz, r->ind.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, nnz, r->val.data()));
    KSM_TRY(remote_args_add(&a, ARG_BYTES, m, r->sense.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, m, rhs.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, m, upper.data()));
    KSM_TRY(add_packed(env, &a, m, r->name.data(), &names.block));
    return update_sink_call(s, R_ADD_CONSTRS, &a);
}

// Linear and quadratic parts each have their own n + 1 starts, whose last entry is the total
// number of terms. A start array that was never allocated means that no constraint has terms of
// that part, so the total is 0.
int send_add_qconstrs(const UpdateSink *s, const PendingQConstrs *q) {
    int n = q->count;
    int lnz = q->lin_beg.data() != nullptr ? q->lin_beg[n] : 0;
    int qnz = q->quad_beg.data() != nullptr ? q->quad_beg[n] : 0;
    PackedStrings names(s->env);
    RemoteArgs a{};
    KSM_TRY(update_sink_head(s, &a));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &n));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &lnz));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &qnz));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, int64_t(n) + 1, q->lin_beg.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, int64_t(n) + 1, q->quad_beg.data()));
    KSM_TRY(remote_args_add(&a, ARG_BYTES, n, q->sense.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, n, q->rhs.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, lnz, q->lin_ind.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, lnz, q->lin_val.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, qnz, q->quad_row.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, qnz, q->quad_col.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, qnz, q->quad_val.data()));
    KSM_TRY(add_packed(s->env, &a, n, q->name.data(), &names.block));
    return update_sink_call(s, R_ADD_QCONSTRS, &a);
}

// Each entry has one product of two factors with its coefficient, plus a linear part in compressed
// form. As with quadratic constraints, the last start gives the number of linear terms, or 0
// without a start array.
int send_add_bilinear(const UpdateSink *s, const PendingBilinear *b) {
    int n = b->count;
    int nnz = b->beg.data() != nullptr ? b->beg[n] : 0;
    PackedStrings names(s->env);
    RemoteArgs a{};
    KSM_TRY(update_sink_head(s, &a));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &n));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &nnz));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, int64_t(n) + 1, b->beg.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, nnz, b->ind.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, nnz, b->val.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, n, b->factor1.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, n, b->factor2.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, n, b->coef.data()));
    KSM_TRY(remote_args_add(&a, ARG_BYTES, n, b->sense.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, n, b->rhs.data()));
    KSM_TRY(add_packed(s->env, &a, n, b->name.data(), &names.block));
    return update_sink_call(s, R_ADD_BILINEAR, &a);
}

// Row, column and value arrays run in parallel, one triplet per changed coefficient. They are sent
// as recorded, with no sorting or merging of repeated positions here.
int send_coefs(const UpdateSink *s, const PendingTriplets *t) {
    int64_t count = t->count;
    RemoteArgs a{};
    KSM_TRY(update_sink_head(s, &a));
    KSM_TRY(remote_args_add(&a, ARG_SIZE, 1, &count));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, count, t->row.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, count, t->col.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, count, t->val.data()));
    return update_sink_call(s, R_COEFS, &a);
}

// Types are per set, while indices and weights are per member; the n + 1 starts tie the members to
// their sets.
int send_add_sos(const UpdateSink *s, const PendingSos *sos) {
    int n = sos->num_sos;
    int nnz = sos->num_members;
    RemoteArgs a{};
    KSM_TRY(update_sink_head(s, &a));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &n));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &nnz));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, n, sos->type.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, int64_t(n) + 1, sos->beg.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, nnz, sos->ind.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, nnz, sos->weight.data()));
    return update_sink_call(s, R_ADD_SOS, &a);
}

// Changed bounds are kept as lists of variable indices instead of mark bits, so no counting pass
// is needed. new_lb and new_ub are indexed by variable. Both sides travel in one call, and either
// may be empty: two new lower bounds and no upper one send nlb 2 and nub 0.
int send_bounds(const UpdateSink *s, const PendingBounds *b) {
    Env *env = s->env;
    int nlb = b->num_lower;
    int nub = b->num_upper;
    EnvArray<double> lv;
    EnvArray<double> uv;
    KSM_TRY(gather_values(env, b->lower_list, nlb, b->new_lb.data(), &lv));
    KSM_TRY(gather_values(env, b->upper_list, nub, b->new_ub.data(), &uv));
    RemoteArgs a{};
    KSM_TRY(update_sink_head(s, &a));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &nlb));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &nub));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, nlb, b->lower_list.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, nub, b->upper_list.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, nlb, lv.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, nub, uv.data()));
    return update_sink_call(s, R_BOUNDS, &a);
}

// The layout follows send_coefs, but this routine takes its count as ARG_INT where that one takes
// ARG_SIZE.
int send_q_terms(const UpdateSink *s, const PendingTriplets *t) {
    int count = int(t->count);
    RemoteArgs a{};
    KSM_TRY(update_sink_head(s, &a));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &count));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, count, t->row.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, count, t->col.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, count, t->val.data()));
    return update_sink_call(s, R_Q_TERMS, &a);
}

// The piecewise-linear objective over n_cols: columns without the mark
// travel with start and count 0.
int send_pwl(const UpdateSink *s, const PwlPending *p, const int32_t *col_marks,
             int n_cols) {
    Env *env = s->env;
    // The pending arrays may cover fewer columns than the model has, or more; the shorter length
    // keeps both the marks and the arrays within bounds.
    int n = n_cols < p->var_capacity ? n_cols : p->var_capacity;
    EnvArray<int32_t> start;
    EnvArray<int32_t> count;
    KSM_TRY(start.reserve(env, n));
    KSM_TRY(count.reserve(env, n));
    for (int j = 0; j < n; j++) {
        // Bit 64 marks a column whose piecewise-linear objective changed. Without armed marks all
        // columns are sent with count 0.
        bool marked = col_marks != nullptr && (col_marks[j] & 64) != 0;
        start[j] = marked ? p->start[j] : 0;
        count[j] = marked ? p->count[j] : 0;
    }
    // The point arrays go out whole, so the starts remain valid offsets into x and y without being
    // renumbered, even when some points belong to unmarked columns.
    int total = p->total;
    RemoteArgs a{};
    KSM_TRY(update_sink_head(s, &a));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &total));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, n, start.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, n, count.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, total, p->x.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, total, p->y.data()));
    return update_sink_call(s, R_PWL, &a);
}

// MIP starts: every entry that is not the unchanged marker.
int send_mip_starts(const UpdateSink *s, const MipStartPending *starts) {
    int t = starts->count;
    // A recording has no one-argument form: no start, no record.
    if (t < 1) return s->conn != nullptr ? send_int(s, 136, t) : 0;
    Env *env = s->env;
    // The first pass counts and the second fills, with the same test in both, so the arrays are
    // exactly large enough.
    int64_t total = 0;
    for (int v = 0; v < t; v++)
        for (int j = 0; j < starts->covered; j++) total += starts->vectors[v][j] != MIP_START_UNCHANGED;
    EnvArray<int32_t> which;
    EnvArray<int32_t> var;
    EnvArray<double> val;
    KSM_TRY(which.reserve(env, total));
    KSM_TRY(var.reserve(env, total));
    KSM_TRY(val.reserve(env, total));
    int64_t at = 0;
    // With U as the unchanged marker, the starts {U, 1} and {0, U} become which {0, 1}, var {1, 0}
    // and val {1, 0}. A value of 0 is a real entry and is sent. The number of starts goes along
    // too, so a start without changed entries still counts.
    for (int v = 0; v < t; v++) {
        for (int j = 0; j < starts->covered; j++) {
            double x = starts->vectors[v][j];
            if (x == MIP_START_UNCHANGED) continue;
            which[at] = v;
            var[at] = j;
            val[at] = x;
            at++;
        }
    }
    RemoteArgs a{};
    KSM_TRY(update_sink_head(s, &a));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &t));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, total, which.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, total, var.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, total, val.data()));
    return update_sink_call(s, 136, &a);
}

// Basis statuses and start values are independent: either, both or neither may be sent. size is
// rows plus columns as given by update_counts, and b->status and b->start must hold that many
// entries. The state word itself travels as the flag.
int send_basis(const UpdateSink *s, const BasisRecord *b, int size) {
    if (b->basis_state != 0 && b->status != nullptr) {
        RemoteArgs a{};
        KSM_TRY(update_sink_head(s, &a));
        int flag = b->basis_state;
        KSM_TRY(remote_args_add(&a, ARG_INT, 1, &flag));
        KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, size, b->status));
        KSM_TRY(update_sink_call(s, R_BASIS, &a));
    }
    if (b->start_state != 0 && b->start != nullptr) {
        RemoteArgs a{};
        KSM_TRY(update_sink_head(s, &a));
        int flag = b->start_state;
        KSM_TRY(remote_args_add(&a, ARG_INT, 1, &flag));
        KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, size, b->start));
        KSM_TRY(update_sink_call(s, R_START, &a));
    }
    return 0;
}

// How far each kind of mark array is scanned. For quadratic constraints and SOS, send_pending cuts
// the count further to what the pending record covers.
struct UpdateCounts {
    int rows;
    int cols;
    int qc;
    int sos;
};

int send_pending(const UpdateSink *s, const PendingUpdate *p,
                 const UpdateCounts &n) {
    // Mark arrays count only while their flag is armed. Otherwise a null pointer is passed on, and
    // the marked senders then skip their call without looking at what the arrays hold.
    const int32_t *rm = (p->flags & PENDING_ROW_MARKS_ARMED) ? p->row_marks : nullptr;
    const int32_t *cm = (p->flags & PENDING_COL_MARKS_ARMED) ? p->col_marks : nullptr;
    const PendingQConstrs *q = p->qconstrs;
    // Additions of variables and constraints come first, before the changes and deletions of
    // linear rows and columns. The order of the calls is part of what the receiver sees, so a new
    // kind of change needs a considered place in it.
    if (p->new_model_sense != 0) KSM_TRY(send_int(s, R_SENSE, p->new_model_sense));
    if (p->cols != nullptr && p->cols->num_cols > 0) KSM_TRY(send_add_vars(s, p->cols));
    if (p->rows != nullptr && p->rows->num_rows + p->rows->num_ranges != 0)
        KSM_TRY(send_add_constrs(s, p->rows));
    if (q != nullptr && q->count != 0) KSM_TRY(send_add_qconstrs(s, q));
    if (q != nullptr) {
        const int32_t *qm = q->flags.data();
        // The flags may have been sized for a different number of constraints than the model has
        // now; the smaller count stays within both.
        int nq = n.qc < q->num_flags ? n.qc : q->num_flags;
        KSM_TRY(remote_send_marked_names(s, qm, nq, R_QCTAG, q->new_tag.data()));
        KSM_TRY(remote_send_marked_doubles(s, qm, nq, R_QCRHS, q->new_rhs.data()));
        KSM_TRY(remote_send_marked_chars(s, qm, nq, R_QCSENSE, q->new_sense.data()));
        KSM_TRY(remote_send_marked_names(s, qm, nq, R_QCNAME, q->new_name.data()));
    }
    if (p->bilinear != nullptr && p->bilinear->count != 0)
        KSM_TRY(send_add_bilinear(s, p->bilinear));
    if (p->coef_changes != nullptr && p->coef_changes->count >= 1)
        KSM_TRY(send_coefs(s, p->coef_changes));
    // Deletions do not shift the indices of the calls that follow: these still use positions in
    // the client's mark arrays. A row with mark 5, which is 1 + 4, appears under the same index
    // both here and in the right-hand side call.
    KSM_TRY(remote_send_marked_indices(s, rm, n.rows, R_DEL_ROWS));
    KSM_TRY(remote_send_marked_indices(s, cm, n.cols, R_DEL_COLS));
    if (p->sos != nullptr && p->sos->num_sos != 0) KSM_TRY(send_add_sos(s, p->sos));
    // The delete and IIS marks cover the sets that existed when the record was made. With 5 sets
    // in the model and num_existing 3, the first 3 are scanned.
    int n_sos = p->sos != nullptr && n.sos > p->sos->num_existing ? p->sos->num_existing : n.sos;
    if (p->sos != nullptr)
        KSM_TRY(remote_send_marked_indices(s, p->sos->delete_marks.data(), n_sos,
                                           R_DEL_SOS));
    if (q != nullptr) {
        int nq = n.qc < q->num_flags ? n.qc : q->num_flags;
        KSM_TRY(remote_send_marked_indices(s, q->flags.data(), nq, R_DEL_QCONSTRS));
    }
    if (p->gen_constrs != nullptr)
        KSM_TRY(genconstr_pending_to_remote(s, p->gen_constrs));
    KSM_TRY(nlfunc_list_to_remote(s, p->nl_funcs));
    if (p->nl != nullptr) KSM_TRY(nl_pending_to_remote(s, p->nl));
    // Both counts are sizes of lists, so the sum is 0 exactly when neither side has a change.
    if (p->bounds != nullptr && p->bounds->num_lower + p->bounds->num_upper != 0)
        KSM_TRY(send_bounds(s, p->bounds));
    KSM_TRY(remote_send_marked_doubles(s, rm, n.rows, R_RHS, p->new_rhs));
    KSM_TRY(remote_send_marked_doubles(s, cm, n.cols, R_OBJ, p->new_obj));
    KSM_TRY(remote_send_marked_ints(s, cm, n.cols, R_BRANCH_PRIORITY,
                                    p->new_branch_priority));
    KSM_TRY(remote_send_marked_doubles(s, cm, n.cols, R_HINT_VAL, p->new_hint_val));
    KSM_TRY(remote_send_marked_ints(s, cm, n.cols, R_HINT_PRI, p->new_hint_pri));
    KSM_TRY(remote_send_marked_ints(s, cm, n.cols, R_PARTITION, p->new_partition));
    KSM_TRY(remote_send_marked_ints(s, cm, n.cols, R_POOL_IGNORE, p->new_pool_ignore));
    KSM_TRY(remote_send_marked_ints(s, cm, n.cols, R_IIS_LB, p->new_iis_lb_force));
    KSM_TRY(remote_send_marked_ints(s, cm, n.cols, R_IIS_UB, p->new_iis_ub_force));
    KSM_TRY(
        remote_send_marked_ints(s, rm, n.rows, R_IIS_CONSTR, p->new_iis_constr_force));
    // The IIS marks of the sets are kept apart from their delete marks, so bit 2048 here cannot be
    // mistaken for a deletion.
    if (p->sos != nullptr)
        KSM_TRY(remote_send_marked_ints(s, p->sos->iis_marks.data(), n_sos, R_IIS_SOS,
                                        p->sos->iis_force.data()));
    if (q != nullptr) {
        int nq = n.qc < q->num_flags ? n.qc : q->num_flags;
        KSM_TRY(remote_send_marked_ints(s, q->flags.data(), nq, R_IIS_QCONSTR,
                                        q->new_iis_force.data()));
    }
    KSM_TRY(remote_send_marked_ints(s, rm, n.rows, R_LAZY, p->new_lazy));
    // The objective constant has no mark bit. A reserved value stands for no change, so a new
    // constant of 0 is still sent.
    if (p->new_obj_con != PENDING_OBJCON_UNCHANGED) {
        RemoteArgs a{};
        KSM_TRY(update_sink_head(s, &a));
        KSM_TRY(remote_args_add(&a, ARG_DOUBLE, 1, &p->new_obj_con));
        KSM_TRY(update_sink_call(s, R_OBJCON, &a));
    }
    if (p->new_model_name != nullptr) {
        RemoteArgs a{};
        KSM_TRY(update_sink_head(s, &a));
        // The length includes the closing NUL, so an emptied name travels as one byte; a null
        // pointer means that the name did not change.
        KSM_TRY(remote_args_add(&a, ARG_STRING, int64_t(std::strlen(p->new_model_name)) + 1,
                                p->new_model_name));
        KSM_TRY(update_sink_call(s, R_MODEL_NAME, &a));
    }
    KSM_TRY(remote_send_marked_chars(s, cm, n.cols, R_VTYPE, p->new_vtype));
    KSM_TRY(remote_send_marked_chars(s, rm, n.rows, R_CSENSE, p->new_sense));
    KSM_TRY(remote_send_marked_names(s, cm, n.cols, R_VARNAME, p->new_var_name));
    KSM_TRY(remote_send_marked_names(s, rm, n.rows, R_CTAG, p->new_ctag));
    KSM_TRY(remote_send_marked_names(s, cm, n.cols, R_VTAG, p->new_vtag));
    KSM_TRY(remote_send_marked_names(s, rm, n.rows, R_CONSTRNAME, p->new_constr_name));
    // Dropping the old quadratic objective comes before the new terms, so a record that holds both
    // replaces the objective. In the reverse order the drop would follow the terms just sent.
    if (p->delete_q) {
        RemoteArgs a{};
        KSM_TRY(update_sink_head(s, &a));
        KSM_TRY(update_sink_call(s, R_DISCARD_Q, &a));
    }
    if (p->q_terms != nullptr && p->q_terms->count >= 1)
        KSM_TRY(send_q_terms(s, p->q_terms));
    if (p->pwl != nullptr) KSM_TRY(send_pwl(s, p->pwl, cm, n.cols));
    if (p->multiobj != nullptr) KSM_TRY(remote_send_multiobj(s, p));
    if (p->scenarios != nullptr) KSM_TRY(remote_send_scenarios(s, p));
    if (p->mip_starts != nullptr) KSM_TRY(send_mip_starts(s, p->mip_starts));
    return 0;
}

// Replaces the model's name pool with an empty one. A model without local data has no pool to
// renew, which is a success. When creation fails the pool pointer is left null and the update
// reports out of memory.
int renew_name_pool(Model *model) {
    ModelData *d = model->data;
    if (d == nullptr) return 0;
    pool_free(model->env, &d->names.name_pool);
    d->names.name_pool = pool_create(model->env, 1);
    return d->names.name_pool != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

// The counts the selection of marked entries runs over: the model data's,
// or under UpdateMode 1 the pending record's with its additions.
UpdateCounts update_counts(const Model *model) {
    const PendingUpdate *p = model->pending;
    const ModelData *d = model->data;
    UpdateCounts n{d->num_constrs, d->num_vars, d->num_qconstrs, d->num_sos};
    // Under this mode edits may already refer to variables and constraints that are still pending,
    // so the marks have to be scanned past the model's own sizes. With 10 variables and 2 pending
    // ones, vis_vars makes the scan cover 12. Quadratic constraint and SOS counts stay those of
    // the model data.
    if (p != nullptr && model->env->pv.UpdateMode == 1) {
        n.rows = p->vis_constrs;
        n.cols = p->vis_vars;
    }
    return n;
}

// The routine list of an update, the same for both sinks: routine 7, the
// pending changes, the stored basis and starts.
int emit_update(const UpdateSink *s, Model *model) {
    const PendingUpdate *p = model->pending;
    const UpdateCounts n = update_counts(model);
    // A record can exist without holding anything valid. The update then consists of the opening
    // call and the basis alone.
    bool valid = p != nullptr && (p->flags & PENDING_VALID);
    KSM_TRY(send_begin(s));
    if (valid) KSM_TRY(send_pending(s, p, n));
    if (model->basis != nullptr) KSM_TRY(send_basis(s, model->basis, n.rows + n.cols));
    return 0;
}

// Sends the update and then brings the local side in line with it. The pending record and the
// basis are cleared only after emit_update has succeeded; an earlier error returns with both still
// in place.
int run_update(RemoteConnection *conn, Model *model) {
    Env *env = model->env;
    PendingUpdate *p = model->pending;
    ModelData *d = model->data;
    const UpdateSink sink = update_sink_remote(conn, model->remote_id);
    bool valid = p != nullptr && (p->flags & PENDING_VALID);
    KSM_TRY(emit_update(&sink, model));
    // The commands are out: the local record's edits are the server's now.
    // The record's copy of the name follows the one sent.
    if (valid && p->new_model_name != nullptr) {
        const size_t len = std::strlen(p->new_model_name) + 1;
        // The copy is made before the record is cleared, since the name belongs to the record. The
        // old name is freed only once the new one is allocated, so running out of memory leaves
        // the model with a usable name.
        char *copy = static_cast<char *>(env_malloc(env, len));
        if (copy == nullptr) return ERR_OUT_OF_MEMORY;
        std::memcpy(copy, p->new_model_name, len);
        env_free(env, d->model_name);
        d->model_name = copy;
    }
    pending_update_clear(env, p);
    basis_record_free(model);
    KSM_TRY(renew_name_pool(model));
    // The model's information is read back after the edits have gone out and the local record is
    // empty, so it describes the updated model.
    KSM_TRY(remote_model_info(conn, model));
    remote_batch_free(env, &conn->pending_batch);
    return 0;
}

}  // namespace

// values is the full array, indexed like marks; the gathering happens inside. A routine number
// that doubles_bit does not list gives bit 0, and the call returns 0 without sending anything, so
// a new routine needs its case there first.
int remote_send_marked_doubles(const UpdateSink *s, const int32_t *marks, int n,
                               int routine, const double *values) {
    return send_marked_values(s, marks, n, routine, doubles_bit(routine), values,
                              ARG_DOUBLE_ARRAY);
}

// Values are single characters, so the byte count of the argument equals the number of marked
// entries.
int remote_send_marked_chars(const UpdateSink *s, const int32_t *marks, int n,
                             int routine, const char *values) {
    return send_marked_values(s, marks, n, routine, chars_bit(routine), values,
                              ARG_BYTES);
}

// The caller must pass the mark array that belongs to the routine. The bit alone does not tell
// columns from rows: 2048 is valid for both 145 and 147.
int remote_send_marked_ints(const UpdateSink *s, const int32_t *marks, int n,
                            int routine, const int32_t *values) {
    return send_marked_values(s, marks, n, routine, ints_bit(routine), values,
                              ARG_INT_ARRAY);
}

// Used for deletions, where the index is the whole message; the call carries the count and the
// indices without a value array.
int remote_send_marked_indices(const UpdateSink *s, const int32_t *marks, int n,
                               int routine) {
    int32_t bit = indices_bit(routine);
    if (marks == nullptr || n <= 0 || bit == 0) return 0;
    int k = count_marked(marks, n, bit);
    if (k == 0) return 0;
    EnvArray<int32_t> idx;
    KSM_TRY(gather_marked(s->env, marks, n, bit, k, &idx));
    RemoteArgs a{};
    KSM_TRY(update_sink_head(s, &a));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &k));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, k, idx.data()));
    return update_sink_call(s, routine, &a);
}

int remote_send_marked_names(const UpdateSink *s, const int32_t *marks, int n,
                             int routine, char *const *names) {
    int32_t bit = names_bit(routine);
    if (marks == nullptr || names == nullptr || n <= 0 || bit == 0) return 0;
    // The index list has k entries, but the text block below has n. With three entries and only
    // the second marked, idx is {1} and the block holds an empty text, the name and an empty text.
    // A marked entry whose name is null also packs as empty, and its index shows that it was
    // changed.
    int k = count_marked(marks, n, bit);
    if (k == 0) return 0;
    Env *env = s->env;
    EnvArray<int32_t> idx;
    EnvArray<const char *> all;
    KSM_TRY(gather_marked(env, marks, n, bit, k, &idx));
    KSM_TRY(all.reserve(env, n));
    // Unmarked entries pack as empty texts; the record's own array stays.
    for (int i = 0; i < n; i++) all[i] = (marks[i] & bit) ? names[i] : nullptr;
    uint64_t size = 0;
    PackedStrings block(env);
    KSM_TRY(pack_strings(env, n, all.data(), &size, &block.block));
    RemoteArgs a{};
    KSM_TRY(update_sink_head(s, &a));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &k));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, k, idx.data()));
    KSM_TRY(remote_args_add(&a, ARG_BYTES, int64_t(size), block.block));
    return update_sink_call(s, routine, &a);
}

// A non-null conn is what makes this a remote sink; update_sink_head and update_sink_call both
// branch on it. The handle is the server's number for the model.
UpdateSink update_sink_remote(RemoteConnection *conn, int handle) {
    UpdateSink s{};
    s.env = conn->env;
    s.conn = conn;
    s.handle = handle;
    return s;
}

// conn stays null, which routes the calls to the recording hook. A recording identifies the model
// by its address in this process, widened to 64 bits.
UpdateSink update_sink_record(Model *model) {
    UpdateSink s{};
    s.env = model->env;
    s.record_handle = uint64_t(reinterpret_cast<uintptr_t>(model));
    return s;
}

// Has to be the first addition to an argument list, since the handle is argument 0. Its type
// depends on the sink: a 32-bit ARG_INT for the server, ARG_HANDLE for a recording.
int update_sink_head(const UpdateSink *s, RemoteArgs *a) {
    if (s->conn != nullptr) return remote_args_add(a, ARG_INT, 1, &s->handle);
    return remote_args_add(a, ARG_HANDLE, 1, &s->record_handle);
}

// Passes a finished argument list to the connection or the recording hook. Senders go through here
// and do not use the connection themselves, which lets one set of them serve both sinks.
int update_sink_call(const UpdateSink *s, int routine, const RemoteArgs *a) {
    if (s->conn != nullptr) return remote_call(s->conn, routine, nullptr, a);
    return runtime_hooks()->record.call(s->env, routine, a);
}

// Records the update that the model's current edits amount to, closed by the summary call. The
// model is only read: the pending record and the basis stay for the real update, and no remote
// operation is opened.
int remote_update_record(Model *model) {
    const PendingUpdate *p = model->pending;
    bool pending = p != nullptr && (p->flags & PENDING_VALID);
    if (!pending && model->basis == nullptr) return 0;
    const UpdateSink sink = update_sink_record(model);
    KSM_TRY(emit_update(&sink, model));
    RemoteArgs a{};
    KSM_TRY(update_sink_head(&sink, &a));
    return update_sink_call(&sink, ROUTINE_UPDATE_SUMMARY, &a);
}

int remote_update_model(Model *model) {
    Env *env = model->env;
    // The busy test comes before anything is changed, so a refused update leaves the cached
    // attribute values and the pending record intact.
    if (remote_busy(env->shared.master != nullptr ? env->shared.master : env))
        return ERR_IN_PROGRESS;
    // Values fetched from the server stay valid only until the model is
    // about to change there (every optimize sends its changes first).
    attr_remote_cache_free(model);
    // An empty record (none, or cleared since the last update) and no
    // stored basis: nothing is sent, not even routine 7.
    const PendingUpdate *p = model->pending;
    bool pending = p != nullptr && (p->flags & PENDING_VALID);
    // A stored basis alone is enough reason for an update, since emit_update sends it even without
    // valid pending changes.
    if (!pending && model->basis == nullptr) return 0;
    RemoteConnection *conn = nullptr;
    KSM_TRY(remote_op_begin(env, &conn));
    // An update travels as one batch unless the caller chose otherwise:
    // with KEST_PAR_BUFFERRPC at -1 the connection's mark batches it,
    // without writing the user's parameter.
    int forced = conn->batch_forced;
    // Only the setting -1 leaves the choice to this function; with another value the connection's
    // mark stays as it was. The old mark is put back right after run_update, on success and
    // failure alike, so batching does not spill over into later calls.
    if (conn->env->pv.KEST_PAR_BUFFERRPC == -1) conn->batch_forced = 1;
    int rc = run_update(conn, model);
    conn->batch_forced = forced;
    // Calls of a failed update still held back are dropped: sent later they
    // would edit the model behind the caller's back.
    if (rc != 0) remote_batch_free(env, &conn->pending_batch);
    // Once remote_op_begin has succeeded, both outcomes of the update come through here, so the
    // operation is ended exactly once with the result of run_update.
    return remote_op_end(env, conn, rc);
}
