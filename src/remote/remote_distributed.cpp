// The exchange of search state with distributed workers (routines 43 to 55)
// and the check for two workers on one server.
#include "remote/remote_distributed.h"

#include <cstring>

#include "model/model.h"
#include "remote/remote_call.h"
#include "remote/remote_connection.h"
#include "remote/remote_frames.h"
#include "remote/remote_model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// The number goes out as the routine of the command, so changing one asks the server for a
// different operation; 46 has no entry here.
enum {
    ROUTINE_TAKE_NODES = 43,
    ROUTINE_GIVE_NODES = 44,
    ROUTINE_DROP_NODES = 45,
    ROUTINE_EXPORT_CUTS = 47,
    ROUTINE_STATS = 48,
    ROUTINE_SET_STATS = 49,
    ROUTINE_VAR_STATS = 50,
    ROUTINE_SET_VAR_STATS = 51,
    ROUTINE_IMPORT_CUTS = 52,
    ROUTINE_SEND_SOLUTION = 53,
    ROUTINE_COUNT_BELOW = 54,
    ROUTINE_FLAT_LOGS = 55,
};

// STAT_VALUES sizes the shape, value and output tables of remote_worker_stats, where slots 0, 7
// and 11 are picked by hand; change the count and those positions together.
constexpr int32_t STAT_VALUES = 14;
constexpr int32_t STAT_TIMERS = 23;
// More reduction logs than any search chain holds: a larger k is a damaged
// reply, refused before anything is allocated for it.
constexpr int32_t MAX_FLAT_LOGS = 100000;

// Reads without a test of its own: the caller must already have matched argument k to type ARG_INT
// and count 1, by a shape or by hand.
int32_t reply_int(const RemoteConnection *conn, int k) {
    return *static_cast<const int32_t *>(conn->reply.data[k]);
}
double reply_double(const RemoteConnection *conn, int k) {
    return *static_cast<const double *>(conn->reply.data[k]);
}

// A scalar reply argument of any numeric type as a double; false for
// another type or count.
bool reply_number(const RemoteConnection *conn, int k, double *out) {
    // The count and null tests come before any read, so a damaged argument gives false and leaves
    // *out untouched.
    const int type = conn->reply.type[k];
    if (conn->reply.count[k] != 1 || conn->reply.data[k] == nullptr) return false;
    if (type == ARG_INT) {
        *out = reply_int(conn, k);
    } else if (type == ARG_DOUBLE) {
        *out = reply_double(conn, k);
    } else if (type == ARG_LONG) {
        // As a double the 64-bit value is exact up to 2^53 in size and rounded beyond that.
        int64_t v = 0;
        std::memcpy(&v, conn->reply.data[k], 8);
        *out = static_cast<double>(v);
    } else {
        return false;
    }
    return true;
}

// A copy of reply argument k of n elements of `width` bytes in a new
// buffer of the environment (null for n 0).
int copy_reply(Env *env, const RemoteConnection *conn, int k, int64_t n, size_t width, void **out) {
    *out = nullptr;
    // remote_reply_read stores a null block for an empty argument, so there is nothing to copy and
    // the null output counts as success.
    if (n <= 0) return 0;
    void *p = env_malloc(env, static_cast<size_t>(n) * width);
    if (p == nullptr) return ERR_OUT_OF_MEMORY;
    std::memcpy(p, conn->reply.data[k], static_cast<size_t>(n) * width);
    *out = p;
    return 0;
}

// The frame of every exchange: the connection's lock over the whole
// command, the model's handle first, no error text fetched.
struct Exchange {
    // Null when the model is null; begin returns in that case before it uses the environment.
    Env *env;
    RemoteConnection *conn = nullptr;
    RemoteArgs args{};
    // Must run before any other argument is added, because the model's handle has to be the first.
    // conn stays null when the model is null, and the destructor then has no lock to release.
    int begin(Model *model) {
        if (model == nullptr) return ERR_NULL_ARGUMENT;
        KSM_TRY(remote_op_begin(env, &conn));
        return remote_args_add(&args, ARG_INT, 1, &model->remote_id);
    }
    // Runs on every way out of the scope, so the early returns of KSM_TRY need no unlock of their
    // own. Whatever is wanted from conn->reply must be copied out before the Exchange ends.
    ~Exchange() {
        if (conn != nullptr) remote_unlock(conn);
    }
};

// A command whose reply is one status word.
int status_call(Exchange &x, int routine) {
    return remote_call_reply(x.conn, routine, nullptr, &x.args);
}

}  // namespace

int remote_worker_take_nodes(Model *model, int32_t *count, uint64_t *size, uint8_t **nodes,
                             double *best) {
    // Saved first because *count is both input and output and is zeroed next. From here on a
    // failing return leaves all four outputs as the empty result.
    const int32_t wanted = *count;
    *count = 0;
    *size = 0;
    *nodes = nullptr;
    *best = -1e100;
    Exchange x{model != nullptr ? model->env : nullptr};
    KSM_TRY(x.begin(model));
    KSM_TRY(remote_args_add(&x.args, ARG_INT, 1, &wanted));
    const RemoteReplyShape shape[4] = {{ARG_INT, 1}, {ARG_INT, 1}, {ARG_BYTES, -1}, {ARG_DOUBLE, 1}};
    KSM_TRY(remote_call_expect(x.conn, ROUTINE_TAKE_NODES, nullptr, 4, &x.args, 4, shape));
    const int status = reply_int(x.conn, 0);
    if (status != 0) return status;
    // With 5 wanted, a reply of 7 nodes is refused, and so are 0 nodes with 40 bytes or 3 nodes
    // with none. A wanted count of 0 or below accepts just an empty reply.
    const int32_t taken = reply_int(x.conn, 1);
    const int64_t bytes = x.conn->reply.count[2];
    // A count that disagrees with the bytes (nodes without records, records
    // without nodes, more than were asked for) is a damaged reply.
    if (taken < 0 || taken > (wanted > 0 ? wanted : 0) || (taken == 0) != (bytes == 0))
        return ERR_NETWORK;
    // The outputs are written after the copy has succeeded, so running out of memory still reports
    // no nodes. The bound in argument 3 counts only when nodes came with it.
    void *copy = nullptr;
    KSM_TRY(copy_reply(x.env, x.conn, 2, bytes, 1, &copy));
    *nodes = static_cast<uint8_t *>(copy);
    *size = static_cast<uint64_t>(bytes);
    *count = taken;
    *best = taken > 0 ? reply_double(x.conn, 3) : -1e100;
    return 0;
}

int remote_worker_give_nodes(Model *model, uint64_t size, const uint8_t *nodes) {
    // The size travels as a 32-bit ARG_INT, so a larger one is refused before the narrowing cast
    // below. Size 0 with a null pointer is accepted and sends an empty byte argument.
    if (size > 0x7fffffff || (size > 0 && nodes == nullptr)) return ERR_INVALID_ARGUMENT;
    Exchange x{model != nullptr ? model->env : nullptr};
    KSM_TRY(x.begin(model));
    const int32_t n = static_cast<int32_t>(size);
    KSM_TRY(remote_args_add(&x.args, ARG_INT, 1, &n));
    KSM_TRY(remote_args_add(&x.args, ARG_BYTES, n, nodes));
    return status_call(x, ROUTINE_GIVE_NODES);
}

int remote_worker_drop_nodes(Model *model) {
    Exchange x{model != nullptr ? model->env : nullptr};
    KSM_TRY(x.begin(model));
    return status_call(x, ROUTINE_DROP_NODES);
}

int remote_worker_export_cuts(Model *model, int32_t *count, int32_t **begins, int32_t **ind,
                              double **val, char **senses, double **rhs, int32_t **types,
                              int32_t **ranks) {
    *count = 0;
    *begins = *ind = *types = nullptr;
    *val = *rhs = nullptr;
    *senses = nullptr;
    // ranks is the one output that may be null; the others are written without a test.
    if (ranks != nullptr) *ranks = nullptr;
    Exchange x{model != nullptr ? model->env : nullptr};
    // Under the lock like every other exchange: the reply area is the
    // connection's until the copies are made.
    KSM_TRY(x.begin(model));
    // A count of -1 leaves the array length open, since it depends on m and on begins inside the
    // same reply. The exact lengths are compared further down.
    const RemoteReplyShape shape[9] = {{ARG_INT, 1},           {ARG_INT, 1},
                                       {ARG_INT_ARRAY, -1},    {ARG_INT_ARRAY, -1},
                                       {ARG_DOUBLE_ARRAY, -1}, {ARG_BYTES, -1},
                                       {ARG_DOUBLE_ARRAY, -1}, {ARG_INT_ARRAY, -1},
                                       {ARG_INT_ARRAY, -1}};
    KSM_TRY(remote_call_expect(x.conn, ROUTINE_EXPORT_CUTS, nullptr, 9, &x.args, 9, shape));
    const int status = reply_int(x.conn, 0);
    if (status != 0) return status;
    const int32_t m = reply_int(x.conn, 1);
    const int64_t *c = x.conn->reply.count;
    // begins holds m + 1 offsets, the last one being the number of entries in ind and val. With m
    // = 0 it may be absent or a single entry, and the export succeeds with null outputs.
    if (m < 0 || (m > 0 && c[2] != int64_t{m} + 1) || (m == 0 && c[2] > 1)) return ERR_NETWORK;
    if (m == 0) return 0;
    const int32_t *b = static_cast<const int32_t *>(x.conn->reply.data[2]);
    if (b[0] != 0) return ERR_NETWORK;
    // Starting at 0 and never falling keeps each row's range inside ind and val. Begins of 0, 2, 5
    // give rows of 2 and 3 entries and nz = 5; begins of 0, 3, 2 are refused.
    for (int32_t k = 0; k < m; k++)
        if (b[k + 1] < b[k]) return ERR_NETWORK;
    const int64_t nz = b[m];
    // Compared before the copies because copy_reply relies on the length it is given and would
    // read past a shorter block. ranks must have length m even when the caller does not want it.
    if (c[3] != nz || c[4] != nz || c[5] != m || c[6] != m || c[7] != m || c[8] != m)
        return ERR_NETWORK;
    void *p[7] = {};
    // counts and widths run parallel to reply arguments 2 to 8. With m = 2 and nz = 5 the copies
    // take 12, 20, 40, 2, 16, 8 and 8 bytes.
    const int64_t counts[7] = {int64_t{m} + 1, nz, nz, m, m, m, m};
    const size_t widths[7] = {4, 4, 8, 1, 8, 4, 4};
    int rc = 0;
    for (int k = 0; k < 7 && rc == 0; k++) {
        // ranks comes last in the tables, so leaving it out is a plain end of the loop.
        if (k == 6 && ranks == nullptr) break;
        rc = copy_reply(x.env, x.conn, 2 + k, counts[k], widths[k], &p[k]);
    }
    if (rc != 0) {
        // p began as all nulls, so this covers the copies made so far and the slots not reached.
        // The caller's outputs have not been given any of these buffers yet.
        for (void *q : p) env_free(x.env, q);
        return rc;
    }
    *begins = static_cast<int32_t *>(p[0]);
    *ind = static_cast<int32_t *>(p[1]);
    *val = static_cast<double *>(p[2]);
    *senses = static_cast<char *>(p[3]);
    *rhs = static_cast<double *>(p[4]);
    *types = static_cast<int32_t *>(p[5]);
    if (ranks != nullptr) *ranks = static_cast<int32_t *>(p[6]);
    *count = m;
    return 0;
}

int remote_worker_import_cuts(Model *model, int32_t count, const int32_t *begins,
                              const int32_t *ind, const double *val, const char *senses,
                              const double *rhs, const int32_t *types, const int32_t *ranks) {
    if (count < 0) return ERR_INVALID_ARGUMENT;
    // types and ranks are not tested because zeros stand in for them. ind and val are tested
    // below, once begins has shown whether there are entries at all.
    if (count > 0 && (begins == nullptr || senses == nullptr || rhs == nullptr))
        return ERR_NULL_ARGUMENT;
    // The last offset is the total number of entries, so begins must hold count + 1 values, not
    // count.
    const int32_t nz = count > 0 ? begins[count] : 0;
    if (nz > 0 && (ind == nullptr || val == nullptr)) return ERR_NULL_ARGUMENT;
    Env *env = model != nullptr ? model->env : nullptr;
    // Missing type and rank arrays travel as zeros.
    int32_t *zeros = nullptr;
    // One zero array serves for types, ranks or both, and it has to live until the command has
    // been sent and answered.
    if ((types == nullptr || ranks == nullptr) && count > 0) {
        zeros = env_calloc_n<int32_t>(env, count);
        if (zeros == nullptr) return ERR_OUT_OF_MEMORY;
    }
    int rc = 0;
    {
        // The inner block ends the Exchange before the cleanup label, so the lock is released
        // before zeros is freed, both on success and on a jump. A plain KSM_TRY in here would
        // return without freeing zeros.
        Exchange x{env};
        KSM_TRY_GOTO(x.begin(model));
        KSM_TRY_GOTO(remote_args_add(&x.args, ARG_INT, 1, &count));
        // An import of no cuts still sends all the array arguments, with length 0, so the command
        // keeps its form.
        KSM_TRY_GOTO(remote_args_add(&x.args, ARG_INT_ARRAY, count > 0 ? count + 1 : 0, begins));
        KSM_TRY_GOTO(remote_args_add(&x.args, ARG_INT_ARRAY, nz, ind));
        KSM_TRY_GOTO(remote_args_add(&x.args, ARG_DOUBLE_ARRAY, nz, val));
        KSM_TRY_GOTO(remote_args_add(&x.args, ARG_BYTES, count, senses));
        KSM_TRY_GOTO(remote_args_add(&x.args, ARG_DOUBLE_ARRAY, count, rhs));
        KSM_TRY_GOTO(remote_args_add(&x.args, ARG_INT_ARRAY, count, types != nullptr ? types : zeros));
        KSM_TRY_GOTO(remote_args_add(&x.args, ARG_INT_ARRAY, count, ranks != nullptr ? ranks : zeros));
        rc = status_call(x, ROUTINE_IMPORT_CUTS);
    }
cleanup:
    env_free(env, zeros);
    return rc;
}

int remote_worker_stats(Model *model, int32_t *columns, double *obj_val, double *obj_bound,
                        double *obj_bound_c, double *global_bound, double *node_count,
                        double *t_open, int32_t *cut_count, double *restart_nodes,
                        double *iter_count, double *iter_count0, int32_t *var_branch,
                        double *granularity, double *obj_constant, double *timers) {
    Exchange x{model != nullptr ? model->env : nullptr};
    KSM_TRY(x.begin(model));
    RemoteReplyShape shape[STAT_VALUES + 2];
    shape[0] = {ARG_INT, 1};
    for (int k = 1; k <= STAT_VALUES; k++) shape[k] = {ARG_INT, -1};
    shape[STAT_VALUES + 1] = {ARG_DOUBLE_ARRAY, STAT_TIMERS};
    // Only the status and the counters have a fixed type; the values are
    // read as numbers below.
    KSM_TRY(remote_call_expect(x.conn, ROUTINE_STATS, nullptr, STAT_VALUES + 2, &x.args, 1, shape));
    const int status = reply_int(x.conn, 0);
    if (status != 0) return status;
    KSM_TRY(remote_reply_check(x.conn, 1, shape));
    // Tested here because the copy into timers at the end reads exactly 23 doubles from this
    // block.
    if (x.conn->reply.type[STAT_VALUES + 1] != ARG_DOUBLE_ARRAY ||
        x.conn->reply.count[STAT_VALUES + 1] != STAT_TIMERS)
        return ERR_NETWORK;
    double v[STAT_VALUES];
    // All 14 values are converted before an output is written, so one bad value leaves the
    // caller's variables unchanged. Value k sits in reply argument k + 1, behind the status.
    for (int k = 0; k < STAT_VALUES; k++)
        if (!reply_number(x.conn, k + 1, &v[k])) return ERR_NETWORK;
    // Slots 0, 7 and 11 are null because columns, cut_count and var_branch are 32-bit integers and
    // are written from v separately below.
    double *doubles[STAT_VALUES] = {nullptr,     obj_val,       obj_bound,  obj_bound_c, global_bound,
                                    node_count,  t_open,        nullptr,    restart_nodes,
                                    iter_count,  iter_count0,   nullptr,    granularity,
                                    obj_constant};
    for (int k = 0; k < STAT_VALUES; k++)
        if (doubles[k] != nullptr) *doubles[k] = v[k];
    if (columns != nullptr) *columns = static_cast<int32_t>(v[0]);
    if (cut_count != nullptr) *cut_count = static_cast<int32_t>(v[7]);
    if (var_branch != nullptr) *var_branch = static_cast<int32_t>(v[11]);
    if (timers != nullptr)
        std::memcpy(timers, x.conn->reply.data[STAT_VALUES + 1], sizeof(double) * STAT_TIMERS);
    return 0;
}

int remote_worker_set_stats(Model *model, double explored, double restart_nodes,
                            double iterations, const double *timers) {
    // Null timers go out as 23 zeros, so the array argument keeps its fixed length.
    double zeros[STAT_TIMERS] = {};
    Exchange x{model != nullptr ? model->env : nullptr};
    KSM_TRY(x.begin(model));
    KSM_TRY(remote_args_add(&x.args, ARG_DOUBLE, 1, &explored));
    KSM_TRY(remote_args_add(&x.args, ARG_DOUBLE, 1, &restart_nodes));
    KSM_TRY(remote_args_add(&x.args, ARG_DOUBLE, 1, &iterations));
    KSM_TRY(remote_args_add(&x.args, ARG_DOUBLE_ARRAY, STAT_TIMERS,
                            timers != nullptr ? timers : zeros));
    return status_call(x, ROUTINE_SET_STATS);
}

int remote_worker_get_var_stats(Model *model, int32_t num_cols, int32_t *reliability,
                                int32_t *mode, double *iterations, int32_t *counts,
                                double *sums) {
    if (num_cols < 0) return ERR_INVALID_ARGUMENT;
    Exchange x{model != nullptr ? model->env : nullptr};
    KSM_TRY(x.begin(model));
    // Widened before doubling, as the product may not fit 32 bits: 1500000000 columns give
    // 3000000000 entries.
    const int64_t n2 = 2 * int64_t{num_cols};
    const RemoteReplyShape shape[6] = {{ARG_INT, 1},           {ARG_INT, 1},
                                       {ARG_INT, 1},           {ARG_DOUBLE, 1},
                                       {ARG_INT_ARRAY, -1},    {ARG_DOUBLE_ARRAY, -1}};
    // At first only the status is held against its shape, so an error reported by the worker is
    // returned as it is. The full check follows once the status is 0.
    KSM_TRY(remote_call_expect(x.conn, ROUTINE_VAR_STATS, nullptr, 6, &x.args, 1, shape));
    const int status = reply_int(x.conn, 0);
    if (status != 0) return status;
    KSM_TRY(remote_reply_check(x.conn, 6, shape));
    // The caller's arrays hold 2 num_cols entries: a worker of another
    // column count is refused rather than copied past them.
    if (x.conn->reply.count[4] != n2 || x.conn->reply.count[5] != n2) return ERR_NETWORK;
    if (reliability != nullptr) *reliability = reply_int(x.conn, 1);
    if (mode != nullptr) *mode = reply_int(x.conn, 2);
    if (iterations != nullptr) *iterations = reply_double(x.conn, 3);
    // With no columns the reply's blocks are null, so the length is tested before memcpy as well
    // as the caller's pointer.
    if (n2 > 0 && counts != nullptr)
        std::memcpy(counts, x.conn->reply.data[4], static_cast<size_t>(n2) * 4);
    if (n2 > 0 && sums != nullptr)
        std::memcpy(sums, x.conn->reply.data[5], static_cast<size_t>(n2) * 8);
    return 0;
}

// Sends the values in the order remote_worker_get_var_stats reads them and with the same 2
// num_cols lengths, so arrays fetched from one worker can be passed on to another.
int remote_worker_set_var_stats(Model *model, int32_t num_cols, int32_t reliability,
                                int32_t mode, double iterations, const int32_t *counts,
                                const double *sums) {
    if (num_cols < 0) return ERR_INVALID_ARGUMENT;
    if (num_cols > 0 && (counts == nullptr || sums == nullptr)) return ERR_NULL_ARGUMENT;
    Exchange x{model != nullptr ? model->env : nullptr};
    KSM_TRY(x.begin(model));
    const int64_t n2 = 2 * int64_t{num_cols};
    KSM_TRY(remote_args_add(&x.args, ARG_INT, 1, &reliability));
    KSM_TRY(remote_args_add(&x.args, ARG_INT, 1, &mode));
    KSM_TRY(remote_args_add(&x.args, ARG_DOUBLE, 1, &iterations));
    KSM_TRY(remote_args_add(&x.args, ARG_INT_ARRAY, n2, counts));
    KSM_TRY(remote_args_add(&x.args, ARG_DOUBLE_ARRAY, n2, sums));
    return status_call(x, ROUTINE_SET_VAR_STATS);
}

int remote_worker_send_solution(Model *model, int32_t n, const double *x_values) {
    if (n < 0) return ERR_INVALID_ARGUMENT;
    if (n > 0 && x_values == nullptr) return ERR_NULL_ARGUMENT;
    Exchange x{model != nullptr ? model->env : nullptr};
    KSM_TRY(x.begin(model));
    KSM_TRY(remote_args_add(&x.args, ARG_DOUBLE_ARRAY, n, x_values));
    return status_call(x, ROUTINE_SEND_SOLUTION);
}

int remote_worker_count_nodes_below(Model *model, double value, double *count) {
    *count = 0.0;
    Exchange x{model != nullptr ? model->env : nullptr};
    KSM_TRY(x.begin(model));
    KSM_TRY(remote_args_add(&x.args, ARG_DOUBLE, 1, &value));
    const RemoteReplyShape shape[2] = {{ARG_INT, 1}, {ARG_DOUBLE, 1}};
    KSM_TRY(remote_call_expect(x.conn, ROUTINE_COUNT_BELOW, nullptr, 2, &x.args, 2, shape));
    const int status = reply_int(x.conn, 0);
    if (status != 0) return status;
    const double v = reply_double(x.conn, 1);
    // Written as !(v >= 0.0) so that a NaN is refused too. The limit lies below 2^53, about
    // 9.007e15, so whole counts up to it are exact in a double and fit int64_t; 12.7 becomes 12.
    if (!(v >= 0.0) || v > 9.0e15) return ERR_NETWORK;
    // Sent as a double, taken as a whole count.
    *count = static_cast<double>(static_cast<int64_t>(v));
    return 0;
}

// Also clears up a half-finished receive: flat may be null, and entries that never arrived are
// null pointers. k must not exceed the length flat was allocated with.
void remote_worker_free_flat_logs(Env *env, int32_t k, uint8_t **flat, uint64_t *sizes) {
    if (flat != nullptr)
        for (int32_t i = 0; i < k; i++) env_free(env, flat[i]);
    env_free(env, flat);
    env_free(env, sizes);
}

int remote_worker_get_flat_logs(Model *model, int32_t *k, uint8_t ***flat, uint64_t **sizes) {
    *k = 0;
    *flat = nullptr;
    *sizes = nullptr;
    Exchange x{model != nullptr ? model->env : nullptr};
    KSM_TRY(x.begin(model));
    const RemoteReplyShape head[2] = {{ARG_INT, 1}, {ARG_INT, 1}};
    KSM_TRY(remote_call_expect(x.conn, ROUTINE_FLAT_LOGS, nullptr, 2, &x.args, 2, head));
    const int status = reply_int(x.conn, 0);
    if (status != 0) return status;
    const int32_t n = reply_int(x.conn, 1);
    if (n < 0 || n > MAX_FLAT_LOGS) return ERR_NETWORK;
    if (n == 0) return 0;
    // Both arrays start zeroed, so the cleanup can walk all n entries wherever the loop stopped.
    uint8_t **logs = env_calloc_n<uint8_t *>(x.env, n);
    uint64_t *lens = env_calloc_n<uint64_t>(x.env, n);
    int rc = 0;
    if (logs == nullptr || lens == nullptr) {
        rc = ERR_OUT_OF_MEMORY;
        goto cleanup;
    }
    for (int32_t i = 0; i < n; i++) {
        const RemoteReplyShape one[2] = {{ARG_INT, 1}, {ARG_BYTES, -1}};
        // Each log is a message of its own, received under the same lock. Reading a reply clears
        // the one before, so the log must be copied out before the loop goes round.
        KSM_TRY_GOTO(remote_receive(x.conn, 2, -1));
        KSM_TRY_GOTO(remote_reply_check(x.conn, 2, one));
        rc = reply_int(x.conn, 0);
        if (rc != 0) goto cleanup;
        void *copy = nullptr;
        const int64_t bytes = x.conn->reply.count[1];
        // An empty log is refused, so after success each flat[i] points to a buffer and sizes[i]
        // is above 0.
        if (bytes <= 0) {
            rc = ERR_NETWORK;
            goto cleanup;
        }
        KSM_TRY_GOTO(copy_reply(x.env, x.conn, 1, bytes, 1, &copy));
        logs[i] = static_cast<uint8_t *>(copy);
        lens[i] = static_cast<uint64_t>(bytes);
    }
    *flat = logs;
    *sizes = lens;
    *k = n;
    return 0;
cleanup:
    remote_worker_free_flat_logs(x.env, n, logs, lens);
    return rc;
}

// Compares each worker with those before it, and a later match replaces an earlier one: for
// servers A, B, A, B the result is B. The returned text belongs to that worker's connection and
// must not be used after the connection is freed.
const char *remote_find_shared_server(int32_t count, Env *const *workers) {
    const char *found = nullptr;
    for (int32_t i = 1; i < count; i++) {
        if (workers[i] == nullptr) continue;
        const RemoteConnection *ci = remote_env_connection(workers[i]);
        // Without this test two connections that have no worker URL would compare as equal.
        if (ci == nullptr || ci->service.worker_url[0] == '\0') continue;
        for (int32_t j = 0; j < i; j++) {
            if (workers[j] == nullptr) continue;
            const RemoteConnection *cj = remote_env_connection(workers[j]);
            // Two environments on the same connection object do not count as sharing; the test is
            // for separate connections to one server.
            if (cj == nullptr || cj == ci) continue;
            if (std::strcmp(ci->service.worker_url, cj->service.worker_url) == 0)
                found = ci->service.worker_url;
        }
    }
    return found;
}
