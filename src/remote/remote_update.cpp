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

namespace {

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
    switch (routine) {
        case 112:
        case 113:
        case 115:
        case 156: return 2;
        default: return 0;
    }
}

int32_t ints_bit(int routine) {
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
int send_marked_values(RemoteConnection *conn, int handle, const int32_t *marks, int n, int routine,
                       int32_t bit, const T *values, int value_type) {
    if (marks == nullptr || values == nullptr || n <= 0 || bit == 0) return 0;
    int k = count_marked(marks, n, bit);
    if (k == 0) return 0;
    Env *env = conn->env;
    EnvArray<int32_t> idx;
    EnvArray<T> vals;
    KSM_TRY(gather_marked(env, marks, n, bit, k, &idx));
    KSM_TRY(gather_values(env, idx, k, values, &vals));
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &k));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, k, idx.data()));
    KSM_TRY(remote_args_add(&a, value_type, k, vals.data()));
    return remote_call(conn, routine, nullptr, &a);
}

// Routine 7: the model's handle alone.
int send_begin(RemoteConnection *conn, int handle) {
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
    return remote_call(conn, ROUTINE_UPDATE_BEGIN, nullptr, &a);
}

// Every update routine carries the model's handle first, then its own
// arguments.
int send_int(RemoteConnection *conn, int handle, int routine, int value) {
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &value));
    return remote_call(conn, routine, nullptr, &a);
}

// Packs n names (null: empty texts) into the args as ARG_BYTES; *packed is
// the caller's to free.
int add_packed(Env *env, RemoteArgs *a, int n, char *const *names, char **packed) {
    uint64_t size = 0;
    *packed = nullptr;
    KSM_TRY(pack_strings(env, names != nullptr ? n : 0, names, &size, packed));
    return remote_args_add(a, ARG_BYTES, int64_t(size), *packed);
}

struct Packed {
    Env *env;
    char *block = nullptr;
    explicit Packed(Env *e) : env(e) {}
    ~Packed() { env_free(env, block); }
    Packed(const Packed &) = delete;
    Packed &operator=(const Packed &) = delete;
};

int send_add_vars(RemoteConnection *conn, int handle, const PendingCols *c) {
    int n = c->num_cols;
    int64_t nnz = c->num_nz;
    Packed names(conn->env);
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &n));
    KSM_TRY(remote_args_add(&a, ARG_SIZE, 1, &nnz));
    KSM_TRY(remote_args_add(&a, ARG_SIZE_ARRAY, int64_t(n) + 1, c->beg.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, nnz, c->ind.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, nnz, c->val.data()));
    KSM_TRY(remote_args_add(&a, ARG_BYTES, n, c->vtype.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, n, c->obj.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, n, c->lb.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, n, c->ub.data()));
    KSM_TRY(add_packed(conn->env, &a, n, c->name.data(), &names.block));
    return remote_call(conn, R_ADD_VARS, nullptr, &a);
}

// Added rows.  A range row travels with its lower end as the right-hand
// side and its upper end in the range values; an ordinary row has its
// right-hand side in both.
int send_add_constrs(RemoteConnection *conn, int handle, const PendingRows *r) {
    Env *env = conn->env;
    int m = r->num_rows;
    int ranges = r->num_ranges;
    int64_t nnz = r->num_nz;
    EnvArray<double> rhs;
    EnvArray<double> upper;
    KSM_TRY(rhs.reserve(env, m));
    KSM_TRY(upper.reserve(env, m));
    for (int i = 0; i < m; i++) {
        bool range = r->range_lower[i] > -MODEL_INFINITY;
        rhs[i] = range ? r->range_lower[i] : r->rhs[i];
        upper[i] = r->rhs[i];
    }
    Packed names(env);
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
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
    return remote_call(conn, R_ADD_CONSTRS, nullptr, &a);
}

int send_add_qconstrs(RemoteConnection *conn, int handle, const PendingQConstrs *q) {
    int n = q->count;
    int lnz = q->lin_beg.data() != nullptr ? q->lin_beg[n] : 0;
    int qnz = q->quad_beg.data() != nullptr ? q->quad_beg[n] : 0;
    Packed names(conn->env);
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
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
    KSM_TRY(add_packed(conn->env, &a, n, q->name.data(), &names.block));
    return remote_call(conn, R_ADD_QCONSTRS, nullptr, &a);
}

int send_add_bilinear(RemoteConnection *conn, int handle, const PendingBilinear *b) {
    int n = b->count;
    int nnz = b->beg.data() != nullptr ? b->beg[n] : 0;
    Packed names(conn->env);
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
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
    KSM_TRY(add_packed(conn->env, &a, n, b->name.data(), &names.block));
    return remote_call(conn, R_ADD_BILINEAR, nullptr, &a);
}

int send_coefs(RemoteConnection *conn, int handle, const PendingTriplets *t) {
    int64_t count = t->count;
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
    KSM_TRY(remote_args_add(&a, ARG_SIZE, 1, &count));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, count, t->row.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, count, t->col.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, count, t->val.data()));
    return remote_call(conn, R_COEFS, nullptr, &a);
}

int send_add_sos(RemoteConnection *conn, int handle, const PendingSos *s) {
    int n = s->num_sos;
    int nnz = s->num_members;
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &n));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &nnz));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, n, s->type.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, int64_t(n) + 1, s->beg.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, nnz, s->ind.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, nnz, s->weight.data()));
    return remote_call(conn, R_ADD_SOS, nullptr, &a);
}

int send_bounds(RemoteConnection *conn, int handle, const PendingBounds *b) {
    Env *env = conn->env;
    int nlb = b->num_lower;
    int nub = b->num_upper;
    EnvArray<double> lv;
    EnvArray<double> uv;
    KSM_TRY(gather_values(env, b->lower_list, nlb, b->new_lb.data(), &lv));
    KSM_TRY(gather_values(env, b->upper_list, nub, b->new_ub.data(), &uv));
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &nlb));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &nub));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, nlb, b->lower_list.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, nub, b->upper_list.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, nlb, lv.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, nub, uv.data()));
    return remote_call(conn, R_BOUNDS, nullptr, &a);
}

int send_q_terms(RemoteConnection *conn, int handle, const PendingTriplets *t) {
    int count = int(t->count);
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &count));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, count, t->row.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, count, t->col.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, count, t->val.data()));
    return remote_call(conn, R_Q_TERMS, nullptr, &a);
}

// The piecewise-linear objective over n_cols: columns without the mark
// travel with start and count 0.
int send_pwl(RemoteConnection *conn, int handle, const PwlPending *p, const int32_t *col_marks,
             int n_cols) {
    Env *env = conn->env;
    int n = n_cols < p->var_capacity ? n_cols : p->var_capacity;
    EnvArray<int32_t> start;
    EnvArray<int32_t> count;
    KSM_TRY(start.reserve(env, n));
    KSM_TRY(count.reserve(env, n));
    for (int j = 0; j < n; j++) {
        bool marked = col_marks != nullptr && (col_marks[j] & 64) != 0;
        start[j] = marked ? p->start[j] : 0;
        count[j] = marked ? p->count[j] : 0;
    }
    int total = p->total;
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &total));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, n, start.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, n, count.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, total, p->x.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, total, p->y.data()));
    return remote_call(conn, R_PWL, nullptr, &a);
}

// MIP starts: every entry that is not the unchanged marker.
int send_mip_starts(RemoteConnection *conn, int handle, const MipStartPending *s) {
    int t = s->count;
    if (t < 1) return send_int(conn, handle, 136, t);
    Env *env = conn->env;
    int64_t total = 0;
    for (int v = 0; v < t; v++)
        for (int j = 0; j < s->covered; j++) total += s->vectors[v][j] != MIP_START_UNCHANGED;
    EnvArray<int32_t> which;
    EnvArray<int32_t> var;
    EnvArray<double> val;
    KSM_TRY(which.reserve(env, total));
    KSM_TRY(var.reserve(env, total));
    KSM_TRY(val.reserve(env, total));
    int64_t at = 0;
    for (int v = 0; v < t; v++) {
        for (int j = 0; j < s->covered; j++) {
            double x = s->vectors[v][j];
            if (x == MIP_START_UNCHANGED) continue;
            which[at] = v;
            var[at] = j;
            val[at] = x;
            at++;
        }
    }
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &t));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, total, which.data()));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, total, var.data()));
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, total, val.data()));
    return remote_call(conn, 136, nullptr, &a);
}

int send_basis(RemoteConnection *conn, int handle, const BasisRecord *b, int size) {
    if (b->basis_state != 0 && b->status != nullptr) {
        RemoteArgs a{};
        KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
        int flag = b->basis_state;
        KSM_TRY(remote_args_add(&a, ARG_INT, 1, &flag));
        KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, size, b->status));
        KSM_TRY(remote_call(conn, R_BASIS, nullptr, &a));
    }
    if (b->start_state != 0 && b->start != nullptr) {
        RemoteArgs a{};
        KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
        int flag = b->start_state;
        KSM_TRY(remote_args_add(&a, ARG_INT, 1, &flag));
        KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, size, b->start));
        KSM_TRY(remote_call(conn, R_START, nullptr, &a));
    }
    return 0;
}

struct UpdateCounts {
    int rows;
    int cols;
    int qc;
    int sos;
};

int send_pending(RemoteConnection *conn, int handle, const PendingUpdate *p,
                 const UpdateCounts &n) {
    const int32_t *rm = (p->flags & PENDING_ROW_MARKS_ARMED) ? p->row_marks : nullptr;
    const int32_t *cm = (p->flags & PENDING_COL_MARKS_ARMED) ? p->col_marks : nullptr;
    const PendingQConstrs *q = p->qconstrs;
    if (p->new_model_sense != 0) KSM_TRY(send_int(conn, handle, R_SENSE, p->new_model_sense));
    if (p->cols != nullptr && p->cols->num_cols > 0) KSM_TRY(send_add_vars(conn, handle, p->cols));
    if (p->rows != nullptr && p->rows->num_rows + p->rows->num_ranges != 0)
        KSM_TRY(send_add_constrs(conn, handle, p->rows));
    if (q != nullptr && q->count != 0) KSM_TRY(send_add_qconstrs(conn, handle, q));
    if (q != nullptr) {
        const int32_t *qm = q->flags.data();
        int nq = n.qc < q->num_flags ? n.qc : q->num_flags;
        KSM_TRY(remote_send_marked_names(conn, handle, qm, nq, R_QCTAG, q->new_tag.data()));
        KSM_TRY(remote_send_marked_doubles(conn, handle, qm, nq, R_QCRHS, q->new_rhs.data()));
        KSM_TRY(remote_send_marked_chars(conn, handle, qm, nq, R_QCSENSE, q->new_sense.data()));
        KSM_TRY(remote_send_marked_names(conn, handle, qm, nq, R_QCNAME, q->new_name.data()));
    }
    if (p->bilinear != nullptr && p->bilinear->count != 0)
        KSM_TRY(send_add_bilinear(conn, handle, p->bilinear));
    if (p->coef_changes != nullptr && p->coef_changes->count >= 1)
        KSM_TRY(send_coefs(conn, handle, p->coef_changes));
    KSM_TRY(remote_send_marked_indices(conn, handle, rm, n.rows, R_DEL_ROWS));
    KSM_TRY(remote_send_marked_indices(conn, handle, cm, n.cols, R_DEL_COLS));
    if (p->sos != nullptr && p->sos->num_sos != 0) KSM_TRY(send_add_sos(conn, handle, p->sos));
    int n_sos = p->sos != nullptr && n.sos > p->sos->num_existing ? p->sos->num_existing : n.sos;
    if (p->sos != nullptr)
        KSM_TRY(remote_send_marked_indices(conn, handle, p->sos->delete_marks.data(), n_sos,
                                           R_DEL_SOS));
    if (q != nullptr) {
        int nq = n.qc < q->num_flags ? n.qc : q->num_flags;
        KSM_TRY(remote_send_marked_indices(conn, handle, q->flags.data(), nq, R_DEL_QCONSTRS));
    }
    if (p->gen_constrs != nullptr)
        KSM_TRY(genconstr_pending_to_remote(conn->env, nullptr, conn, handle, p->gen_constrs));
    KSM_TRY(nlfunc_list_to_remote(conn->env, conn, handle, p->nl_funcs));
    if (p->nl != nullptr) KSM_TRY(nl_pending_to_remote(conn->env, nullptr, conn, handle, p->nl));
    if (p->bounds != nullptr && p->bounds->num_lower + p->bounds->num_upper != 0)
        KSM_TRY(send_bounds(conn, handle, p->bounds));
    KSM_TRY(remote_send_marked_doubles(conn, handle, rm, n.rows, R_RHS, p->new_rhs));
    KSM_TRY(remote_send_marked_doubles(conn, handle, cm, n.cols, R_OBJ, p->new_obj));
    KSM_TRY(remote_send_marked_ints(conn, handle, cm, n.cols, R_BRANCH_PRIORITY,
                                    p->new_branch_priority));
    KSM_TRY(remote_send_marked_doubles(conn, handle, cm, n.cols, R_HINT_VAL, p->new_hint_val));
    KSM_TRY(remote_send_marked_ints(conn, handle, cm, n.cols, R_HINT_PRI, p->new_hint_pri));
    KSM_TRY(remote_send_marked_ints(conn, handle, cm, n.cols, R_PARTITION, p->new_partition));
    KSM_TRY(remote_send_marked_ints(conn, handle, cm, n.cols, R_POOL_IGNORE, p->new_pool_ignore));
    KSM_TRY(remote_send_marked_ints(conn, handle, cm, n.cols, R_IIS_LB, p->new_iis_lb_force));
    KSM_TRY(remote_send_marked_ints(conn, handle, cm, n.cols, R_IIS_UB, p->new_iis_ub_force));
    KSM_TRY(
        remote_send_marked_ints(conn, handle, rm, n.rows, R_IIS_CONSTR, p->new_iis_constr_force));
    if (p->sos != nullptr)
        KSM_TRY(remote_send_marked_ints(conn, handle, p->sos->iis_marks.data(), n_sos, R_IIS_SOS,
                                        p->sos->iis_force.data()));
    if (q != nullptr) {
        int nq = n.qc < q->num_flags ? n.qc : q->num_flags;
        KSM_TRY(remote_send_marked_ints(conn, handle, q->flags.data(), nq, R_IIS_QCONSTR,
                                        q->new_iis_force.data()));
    }
    KSM_TRY(remote_send_marked_ints(conn, handle, rm, n.rows, R_LAZY, p->new_lazy));
    if (p->new_obj_con != PENDING_OBJCON_UNCHANGED) {
        RemoteArgs a{};
        KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
        KSM_TRY(remote_args_add(&a, ARG_DOUBLE, 1, &p->new_obj_con));
        KSM_TRY(remote_call(conn, R_OBJCON, nullptr, &a));
    }
    if (p->new_model_name != nullptr) {
        RemoteArgs a{};
        KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
        KSM_TRY(remote_args_add(&a, ARG_STRING, int64_t(std::strlen(p->new_model_name)) + 1,
                                p->new_model_name));
        KSM_TRY(remote_call(conn, R_MODEL_NAME, nullptr, &a));
    }
    KSM_TRY(remote_send_marked_chars(conn, handle, cm, n.cols, R_VTYPE, p->new_vtype));
    KSM_TRY(remote_send_marked_chars(conn, handle, rm, n.rows, R_CSENSE, p->new_sense));
    KSM_TRY(remote_send_marked_names(conn, handle, cm, n.cols, R_VARNAME, p->new_var_name));
    KSM_TRY(remote_send_marked_names(conn, handle, rm, n.rows, R_CTAG, p->new_ctag));
    KSM_TRY(remote_send_marked_names(conn, handle, cm, n.cols, R_VTAG, p->new_vtag));
    KSM_TRY(remote_send_marked_names(conn, handle, rm, n.rows, R_CONSTRNAME, p->new_constr_name));
    if (p->delete_q) {
        RemoteArgs a{};
        KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
        KSM_TRY(remote_call(conn, R_DISCARD_Q, nullptr, &a));
    }
    if (p->q_terms != nullptr && p->q_terms->count >= 1)
        KSM_TRY(send_q_terms(conn, handle, p->q_terms));
    if (p->pwl != nullptr) KSM_TRY(send_pwl(conn, handle, p->pwl, cm, n.cols));
    if (p->multiobj != nullptr) KSM_TRY(remote_send_multiobj(conn, handle, p));
    if (p->scenarios != nullptr) KSM_TRY(remote_send_scenarios(conn, handle, p));
    if (p->mip_starts != nullptr) KSM_TRY(send_mip_starts(conn, handle, p->mip_starts));
    return 0;
}

int renew_name_pool(Model *model) {
    ModelData *d = model->data;
    if (d == nullptr) return 0;
    pool_free(model->env, &d->names.name_pool);
    d->names.name_pool = pool_create(model->env, 1);
    return d->names.name_pool != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

int run_update(RemoteConnection *conn, int handle, Model *model) {
    Env *env = model->env;
    PendingUpdate *p = model->pending;
    ModelData *d = model->data;
    UpdateCounts n{d->num_constrs, d->num_vars, d->num_qconstrs, d->num_sos};
    if (p != nullptr && env->pv.UpdateMode == 1) {
        n.rows = p->vis_constrs;
        n.cols = p->vis_vars;
    }
    bool valid = p != nullptr && (p->flags & PENDING_VALID);
    KSM_TRY(send_begin(conn, handle));
    if (valid) KSM_TRY(send_pending(conn, handle, p, n));
    if (model->basis != nullptr) KSM_TRY(send_basis(conn, handle, model->basis, n.rows + n.cols));
    // The commands are out: the local record's edits are the server's now.
    // The record's copy of the name follows the one sent.
    if (valid && p->new_model_name != nullptr) {
        const size_t len = std::strlen(p->new_model_name) + 1;
        char *copy = static_cast<char *>(env_malloc(env, len));
        if (copy == nullptr) return ERR_OUT_OF_MEMORY;
        std::memcpy(copy, p->new_model_name, len);
        env_free(env, d->model_name);
        d->model_name = copy;
    }
    pending_update_clear(env, p);
    basis_record_free(model);
    KSM_TRY(renew_name_pool(model));
    KSM_TRY(remote_model_info(conn, model));
    remote_batch_free(env, &conn->pending_batch);
    return 0;
}

}  // namespace

int remote_send_marked_doubles(RemoteConnection *conn, int handle, const int32_t *marks, int n,
                               int routine, const double *values) {
    return send_marked_values(conn, handle, marks, n, routine, doubles_bit(routine), values,
                              ARG_DOUBLE_ARRAY);
}

int remote_send_marked_chars(RemoteConnection *conn, int handle, const int32_t *marks, int n,
                             int routine, const char *values) {
    return send_marked_values(conn, handle, marks, n, routine, chars_bit(routine), values,
                              ARG_BYTES);
}

int remote_send_marked_ints(RemoteConnection *conn, int handle, const int32_t *marks, int n,
                            int routine, const int32_t *values) {
    return send_marked_values(conn, handle, marks, n, routine, ints_bit(routine), values,
                              ARG_INT_ARRAY);
}

int remote_send_marked_indices(RemoteConnection *conn, int handle, const int32_t *marks, int n,
                               int routine) {
    int32_t bit = indices_bit(routine);
    if (marks == nullptr || n <= 0 || bit == 0) return 0;
    int k = count_marked(marks, n, bit);
    if (k == 0) return 0;
    EnvArray<int32_t> idx;
    KSM_TRY(gather_marked(conn->env, marks, n, bit, k, &idx));
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &k));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, k, idx.data()));
    return remote_call(conn, routine, nullptr, &a);
}

int remote_send_marked_names(RemoteConnection *conn, int handle, const int32_t *marks, int n,
                             int routine, char *const *names) {
    int32_t bit = names_bit(routine);
    if (marks == nullptr || names == nullptr || n <= 0 || bit == 0) return 0;
    int k = count_marked(marks, n, bit);
    if (k == 0) return 0;
    Env *env = conn->env;
    EnvArray<int32_t> idx;
    EnvArray<const char *> all;
    KSM_TRY(gather_marked(env, marks, n, bit, k, &idx));
    KSM_TRY(all.reserve(env, n));
    // Unmarked entries pack as empty texts; the record's own array stays.
    for (int i = 0; i < n; i++) all[i] = (marks[i] & bit) ? names[i] : nullptr;
    uint64_t size = 0;
    Packed block(env);
    KSM_TRY(pack_strings(env, n, all.data(), &size, &block.block));
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &k));
    KSM_TRY(remote_args_add(&a, ARG_INT_ARRAY, k, idx.data()));
    KSM_TRY(remote_args_add(&a, ARG_BYTES, int64_t(size), block.block));
    return remote_call(conn, routine, nullptr, &a);
}

int remote_update_model(Model *model) {
    Env *env = model->env;
    if (remote_busy(env->shared.master != nullptr ? env->shared.master : env))
        return ERR_IN_PROGRESS;
    // Values fetched from the server stay valid only until the model is
    // about to change there (every optimize sends its changes first).
    attr_remote_cache_free(model);
    // An empty record (none, or cleared since the last update) and no
    // stored basis: nothing is sent, not even routine 7.
    const PendingUpdate *p = model->pending;
    bool pending = p != nullptr && (p->flags & PENDING_VALID);
    if (!pending && model->basis == nullptr) return 0;
    RemoteConnection *conn = nullptr;
    KSM_TRY(remote_op_begin(env, &conn));
    // An update travels as one batch unless the caller chose otherwise:
    // with KEST_PAR_BUFFERRPC at -1 the connection's mark batches it,
    // without writing the user's parameter.
    int forced = conn->batch_forced;
    if (conn->env->pv.KEST_PAR_BUFFERRPC == -1) conn->batch_forced = 1;
    int rc = run_update(conn, model->remote_id, model);
    conn->batch_forced = forced;
    // Calls of a failed update still held back are dropped: sent later they
    // would edit the model behind the caller's back.
    if (rc != 0) remote_batch_free(env, &conn->pending_batch);
    return remote_op_end(env, conn, rc);
}
