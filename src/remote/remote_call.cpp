// Remote calls and replies through the connection's transport, the
// connection lock, and the batches of buffered calls and of gathered
// replies.
#include "remote/remote_call.h"

#include <cstdio>
#include <cstring>

#include "remote/remote_connection.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/threads.h"

namespace {

// Sends commands and collects replies through the connection's transport, joining small commands
// into batches where the routine's flags and the connection's settings allow it. remote_call and
// remote_call_reply first offer a command to pending_batch; a command that is not buffered is sent
// after the pending ones, which keeps the order of calls. In the other direction remote_receive
// unpacks a batch reply into reply_batch and hands out its replies one at a time. Both directions
// share conn->reply, which is cleared before a new reply is taken, so callers must use its data
// before the next exchange or remote_unlock.
constexpr int BATCH_ARGS = 10;  // arguments of a routine-67 command or reply
// Characters without the closing NUL; the buffer in remote_batch_flush is one larger.
constexpr size_t SUMMARY_MAX = 511;

// Bytes per element, indexed by the BATCH_ buffer numbers. Fill and read positions count elements,
// so they are multiplied by these values to reach a byte offset.
const int64_t BUFFER_ELEMENT[BATCH_BUFFERS] = {1, 4, 8, 8, 8};

// The element buffer of a type code, or -1 for a code that cannot be batched.
int batch_buffer_of(int type) {
    // Scalars and arrays of one type share a buffer, since a scalar is stored as an array of one
    // element. The type code kept in arg_types tells them apart again.
    switch (type) {
        case ARG_CHAR:
        case ARG_STRING:
        case ARG_BYTES:
            return BATCH_BYTES;
        case ARG_INT:
        case ARG_INT_ARRAY:
            return BATCH_INTS;
        case ARG_DOUBLE:
        case ARG_DOUBLE_ARRAY:
            return BATCH_DOUBLES;
        case ARG_LONG:
        case ARG_LONG_ARRAY:
            return BATCH_LONGS;
        case ARG_SIZE:
        case ARG_SIZE_ARRAY:
            return BATCH_SIZES;
        default:
            return -1;
    }
}

// Grows *data (capacity elements of elem bytes) to hold need elements.
template <typename Count>
int grow(Env *env, void **data, Count *capacity, int64_t need, size_t elem) {
    if (need <= static_cast<int64_t>(*capacity)) return 0;
    // Doubling keeps repeated appends from reallocating at each call. Capacity 8 with need 9 grows
    // to 16, and with need 40 directly to 40.
    int64_t twice = 2 * static_cast<int64_t>(*capacity);
    int64_t target = twice > need ? twice : need;
    // Lists counted by a 32-bit capacity stop at INT32_MAX: a larger need is refused, while a
    // doubled target is merely cut down to the limit.
    if constexpr (sizeof(Count) == 4) {
        if (need > INT32_MAX) return ERR_OUT_OF_MEMORY;
        if (target > INT32_MAX) target = INT32_MAX;
    }
    // Checked by division, because the multiplication in the next call could wrap and yield a
    // block that is too small.
    if (static_cast<uint64_t>(target) > SIZE_MAX / elem) return ERR_OUT_OF_MEMORY;
    // The result goes to a separate variable, so that after a failure *data and *capacity still
    // describe the old block.
    void *grown = env_realloc(env, *data, static_cast<size_t>(target) * elem);
    if (grown == nullptr) return ERR_OUT_OF_MEMORY;
    *data = grown;
    *capacity = static_cast<Count>(target);
    return 0;
}

// Both lists share call_capacity, so each one grows from its own copy of the old value. The field
// is updated after both succeed; if the second fails, the first is merely larger than recorded.
int grow_calls(Env *env, RemoteBatch *b, int64_t need) {
    int capacity = b->call_capacity;
    KSM_TRY(grow(env, reinterpret_cast<void **>(&b->routines), &capacity, need, sizeof(int)));
    int capacity2 = b->call_capacity;
    KSM_TRY(grow(env, reinterpret_cast<void **>(&b->call_nargs), &capacity2, need, sizeof(int)));
    b->call_capacity = capacity;
    return 0;
}

// Same scheme as grow_calls, with different element sizes: types take 4 bytes and counts 8, while
// the shared capacity is in elements.
int grow_args(Env *env, RemoteBatch *b, int64_t need) {
    int capacity = b->arg_capacity;
    KSM_TRY(grow(env, reinterpret_cast<void **>(&b->arg_types), &capacity, need, sizeof(int)));
    int capacity2 = b->arg_capacity;
    KSM_TRY(grow(env, reinterpret_cast<void **>(&b->arg_counts), &capacity2, need,
                 sizeof(int64_t)));
    b->arg_capacity = capacity;
    return 0;
}

int buffer_append(Env *env, RemoteBatchBuffer *buf, int which, const void *data, int64_t n) {
    // An empty argument adds nothing, so its data pointer may be null.
    if (n <= 0) return 0;
    if (n > INT64_MAX - buf->fill) return ERR_OUT_OF_MEMORY;
    size_t elem = static_cast<size_t>(BUFFER_ELEMENT[which]);
    KSM_TRY(grow(env, reinterpret_cast<void **>(&buf->data), &buf->capacity, buf->fill + n, elem));
    // The offset is in bytes: with 3 ints already in the buffer, new ones are written from byte
    // 12.
    memcpy(buf->data + static_cast<size_t>(buf->fill) * elem, data, static_cast<size_t>(n) * elem);
    buf->fill += n;
    return 0;
}

// Either a forced batch on the connection or a positive parameter turns buffering on; the
// parameter is read only if the connection has an environment.
int connection_buffering(const RemoteConnection *conn) {
    return conn->batch_forced != 0 ||
           (conn->env != nullptr && conn->env->pv.KEST_PAR_BUFFERRPC > 0);
}

int take_routine(RemoteConnection *conn, int routine) {
    // Routine -1 stands for the routine used last. Other numbers are remembered here, and the log
    // messages about replies name them.
    if (routine == -1) return conn->reply.last_routine;
    conn->reply.last_routine = routine;
    return routine;
}

int no_transport(RemoteConnection *conn) {
    remote_error_text(conn, "No transport for remote commands");
    return ERR_NETWORK;
}

// Sends one command through the transport; wait as in RemoteTransport.
int send_command(RemoteConnection *conn, int routine, const char *label, const RemoteArgs *args,
                 int wait, long *status) {
    *status = 0;
    const RemoteTransport *t = conn->transfer.transport;
    if (t == nullptr || t->command == nullptr) return no_transport(conn);
    RemoteWire wire;
    KSM_TRY(remote_wire_from_args(&wire, routine, label, args));
    return t->command(conn, &wire, wait, status);
}

// The status is zeroed first, so a caller does not see an old value when there is no transport.
int fetch_reply(RemoteConnection *conn, int tries, long *status) {
    *status = 0;
    const RemoteTransport *t = conn->transfer.transport;
    if (t == nullptr || t->fetch == nullptr) return no_transport(conn);
    return t->fetch(conn, tries, status);
}

// Writes the log entry and returns the code, but sets no error text; the callers add their own
// wording afterwards.
int args_mismatch(RemoteConnection *conn, long status, int expected) {
    rest_client_log(conn->env, CLIENT_LOG_ERROR,
                    "Unrecognized response (%ld) for routine %d, expecting %d args but got %d",
                    status, conn->reply.last_routine, expected, conn->reply.nargs);
    return ERR_NETWORK;
}

// Summary label of the calls of a batch: runs of equal routines as "<n>x<id>".
void batch_summary(const RemoteBatch *b, char *out) {
    out[0] = '\0';
    size_t len = 0;
    // Starting at call_read leaves out calls already taken. Routines 12, 12, 12, 7 become
    // "3x12,7".
    for (int i = b->call_read; i < b->call_count;) {
        int j = i;
        while (j < b->call_count && b->routines[j] == b->routines[i]) j++;
        char group[48];
        const char *prefix = len == 0 ? "" : ",";
        int n = j - i == 1 ? snprintf(group, sizeof(group), "%s%d", prefix, b->routines[i])
                           : snprintf(group, sizeof(group), "%s%dx%d", prefix, j - i,
                                      b->routines[i]);
        // A label that would pass 511 characters ends after the last whole group, so no routine
        // number is cut in half.
        if (n < 0 || len + static_cast<size_t>(n) > SUMMARY_MAX) break;
        memcpy(out + len, group, static_cast<size_t>(n) + 1);
        len += static_cast<size_t>(n);
        i = j;
    }
}

// The element data of a routine-67 reply argument: its type must be one of
// the accepted codes; count and data are returned.
bool batch_reply_arg(const RemoteReply &r, int i, int type, int alt_type, int64_t *count) {
    if (r.type[i] != type && r.type[i] != alt_type) return false;
    *count = r.count[i];
    // An empty argument may come without data; a count other than 0 with a null pointer is
    // rejected.
    return r.count[i] == 0 || r.data[i] != nullptr;
}

// The log names the damaged part, while the caller's error text stays general. The reply is
// cleared, so its arguments cannot be read after the failure.
int batch_damaged(RemoteConnection *conn, const char *what) {
    rest_client_log(conn->env, CLIENT_LOG_ERROR, "Damaged batch reply: %s", what);
    remote_error_text(conn, "Unrecognized response, damaged batch reply");
    remote_reply_clear(conn);
    return ERR_NETWORK;
}

}  // namespace

// ------------------------------------------------------------------ batches

int remote_batch_create(Env *env, RemoteBatch **out) {
    *out = static_cast<RemoteBatch *>(env_calloc(env, 1, sizeof(RemoteBatch)));
    return *out == nullptr ? ERR_OUT_OF_MEMORY : 0;
}

void remote_batch_free(Env *env, RemoteBatch **handle) {
    RemoteBatch *b = *handle;
    if (b == nullptr) return;
    env_free(env, b->routines);
    env_free(env, b->call_nargs);
    env_free(env, b->arg_types);
    env_free(env, b->arg_counts);
    for (RemoteBatchBuffer &buf : b->buffers) env_free(env, buf.data);
    env_free(env, b);
    *handle = nullptr;
}

// The positions go back to 0 but the allocated lists stay, so a connection reuses them for its
// next batch.
void remote_batch_reset(RemoteBatch *b) {
    b->needs_reply = 0;
    b->call_count = b->call_read = 0;
    b->arg_count = b->arg_read = 0;
    for (RemoteBatchBuffer &buf : b->buffers) buf.fill = buf.read = 0;
}

// A batch is empty when its calls are all taken, not just when none were added. A null batch
// counts as empty, so callers need no test of their own.
int remote_batch_empty(const RemoteBatch *b) { return b == nullptr || b->call_read >= b->call_count; }

int remote_batch_add(Env *env, RemoteBatch *b, int routine, const RemoteArgs *args) {
    int n = args ? args->nargs : 0;
    if (n < 0 || n > REMOTE_MAX_ARGS) return ERR_INVALID_ARGUMENT;
    // The arguments are checked in a loop of their own, before anything is stored, so a rejected
    // call leaves the batch as it was.
    for (int i = 0; i < n; i++) {
        const RemoteArg &a = args->arg[i];
        if (batch_buffer_of(a.type) < 0 || remote_arg_check(a.type, a.count) ||
            (a.data == nullptr && a.count != 0))
            return ERR_INVALID_ARGUMENT;
    }
    // One call that needs a reply makes the whole batch wait for one.
    if (routine_flags(routine) & ROUTINE_FLAG_NEEDS_REPLY) b->needs_reply = 1;
    KSM_TRY(grow_calls(env, b, int64_t(b->call_count) + 1));
    KSM_TRY(grow_args(env, b, int64_t(b->arg_count) + n));
    // A call with one int and an array of 3 doubles adds two entries to the argument lists, with
    // counts 1 and 3, one element to the int buffer and three to the double buffer. The reader
    // finds the data by walking the arguments in this same order.
    for (int i = 0; i < n; i++) {
        const RemoteArg &a = args->arg[i];
        int which = batch_buffer_of(a.type);
        KSM_TRY(buffer_append(env, &b->buffers[which], which, a.data, a.count));
        b->arg_types[b->arg_count] = a.type;
        b->arg_counts[b->arg_count] = a.count;
        b->arg_count++;
    }
    b->routines[b->call_count] = routine;
    b->call_nargs[b->call_count] = n;
    b->call_count++;
    return 0;
}

int remote_batch_flush(RemoteConnection *conn, RemoteBatch *b) {
    char summary[SUMMARY_MAX + 1];
    batch_summary(b, summary);
    // The ten arguments are one flag, four lists describing calls and arguments, and five element
    // buffers. remote_batch_load_reply expects the same layout, so a change of order has to be
    // made in both places.
    RemoteArgs args{};
    int needs_reply = b->needs_reply;
    remote_args_add(&args, ARG_INT, 1, &needs_reply);
    remote_args_add(&args, ARG_INT_ARRAY, b->call_count, b->routines);
    remote_args_add(&args, ARG_INT_ARRAY, b->call_count, b->call_nargs);
    remote_args_add(&args, ARG_INT_ARRAY, b->arg_count, b->arg_types);
    remote_args_add(&args, ARG_LONG_ARRAY, b->arg_count, b->arg_counts);
    remote_args_add(&args, ARG_BYTES, b->buffers[BATCH_BYTES].fill, b->buffers[BATCH_BYTES].data);
    remote_args_add(&args, ARG_INT_ARRAY, b->buffers[BATCH_INTS].fill, b->buffers[BATCH_INTS].data);
    remote_args_add(&args, ARG_DOUBLE_ARRAY, b->buffers[BATCH_DOUBLES].fill,
                    b->buffers[BATCH_DOUBLES].data);
    remote_args_add(&args, ARG_LONG_ARRAY, b->buffers[BATCH_LONGS].fill,
                    b->buffers[BATCH_LONGS].data);
    remote_args_add(&args, ARG_SIZE_ARRAY, b->buffers[BATCH_SIZES].fill,
                    b->buffers[BATCH_SIZES].data);
    // Empty lists travel as null arrays (count 0).
    for (int i = 0; i < args.nargs; i++)
        if (args.arg[i].data == nullptr || args.arg[i].count == 0) {
            args.arg[i].count = 0;
            args.arg[i].data = nullptr;
        }
    // With a reply requested, the result is the status word for the batch as a whole; otherwise
    // the command goes out without waiting.
    if (needs_reply) return remote_call_reply(conn, ROUTINE_BATCH, summary, &args);
    return remote_call(conn, ROUTINE_BATCH, summary, &args);
}

// While pending_batch is null, the nested remote_call finds nothing to flush, which ends the
// recursion. The batch is emptied even after a failure, so its calls are not sent twice, and the
// code goes to whichever caller triggered the flush.
int remote_batch_flush_pending(RemoteConnection *conn) {
    RemoteBatch *b = conn->pending_batch;
    if (remote_batch_empty(b)) return 0;
    conn->pending_batch = nullptr;  // the flush's own command is not buffered again
    int rc = remote_batch_flush(conn, b);
    conn->pending_batch = b;
    remote_batch_reset(b);
    return rc;
}

// The whole reply is verified before the batch is changed, so a damaged one leaves earlier
// contents intact. The checked contents are then appended and the reply is cleared.
int remote_batch_load_reply(RemoteConnection *conn, RemoteBatch *b) {
    const RemoteReply &r = conn->reply;
    if (r.nargs != BATCH_ARGS) return batch_damaged(conn, "argument count");
    int64_t one = 0, ncalls = 0, ncalls2 = 0, nargs = 0, nargs2 = 0;
    int64_t fills[BATCH_BUFFERS];
    if (!batch_reply_arg(r, 0, ARG_INT, ARG_INT, &one) || one != 1 ||
        !batch_reply_arg(r, 1, ARG_INT_ARRAY, ARG_INT_ARRAY, &ncalls) ||
        !batch_reply_arg(r, 2, ARG_INT_ARRAY, ARG_INT_ARRAY, &ncalls2) || ncalls != ncalls2 ||
        !batch_reply_arg(r, 3, ARG_INT_ARRAY, ARG_INT_ARRAY, &nargs) ||
        !batch_reply_arg(r, 4, ARG_LONG_ARRAY, ARG_SIZE_ARRAY, &nargs2) || nargs != nargs2 ||
        !batch_reply_arg(r, 5, ARG_BYTES, ARG_STRING, &fills[BATCH_BYTES]) ||
        !batch_reply_arg(r, 6, ARG_INT_ARRAY, ARG_INT_ARRAY, &fills[BATCH_INTS]) ||
        !batch_reply_arg(r, 7, ARG_DOUBLE_ARRAY, ARG_DOUBLE_ARRAY, &fills[BATCH_DOUBLES]) ||
        !batch_reply_arg(r, 8, ARG_LONG_ARRAY, ARG_LONG_ARRAY, &fills[BATCH_LONGS]) ||
        !batch_reply_arg(r, 9, ARG_LONG_ARRAY, ARG_SIZE_ARRAY, &fills[BATCH_SIZES]))
        return batch_damaged(conn, "argument types");
    // The batch counts calls and arguments in int, so larger numbers could not be added below.
    if (ncalls > INT32_MAX || nargs > INT32_MAX) return batch_damaged(conn, "counts");
    const int *routines = static_cast<const int *>(r.data[1]);
    const int *call_nargs = static_cast<const int *>(r.data[2]);
    const int *types = static_cast<const int *>(r.data[3]);
    const int64_t *counts = static_cast<const int64_t *>(r.data[4]);
    // The calls must use exactly the argument list, and the arguments no
    // more elements than each buffer holds.
    int64_t used_args = 0;
    for (int64_t i = 0; i < ncalls; i++) {
        // Bounding each number also keeps the sum from being lowered by a negative entry. With
        // argument numbers 2 and 1, the argument list must have exactly 3 entries.
        if (call_nargs[i] < 0 || call_nargs[i] > REMOTE_MAX_REPLY_ARGS)
            return batch_damaged(conn, "call argument count");
        used_args += call_nargs[i];
    }
    if (used_args != nargs) return batch_damaged(conn, "argument list");
    int64_t used[BATCH_BUFFERS] = {0, 0, 0, 0, 0};
    for (int64_t k = 0; k < nargs; k++) {
        int which = batch_buffer_of(types[k]);
        if (which < 0 || remote_arg_check(types[k], counts[k]))
            return batch_damaged(conn, "argument type");
        // Compared with what is left instead of adding first, so a huge count cannot overflow.
        // With 5 ints sent and 3 used, a further count of 3 exceeds the remaining 2.
        if (counts[k] > fills[which] - used[which]) return batch_damaged(conn, "element counts");
        // A text ends with its NUL, as in a reply of its own.
        if (types[k] == ARG_STRING && counts[k] > 0 &&
            static_cast<const unsigned char *>(r.data[5])[used[which] + counts[k] - 1] != 0)
            return batch_damaged(conn, "text without its closing NUL");
        // Positions advance per buffer, so an argument's data starts where the previous one of the
        // same buffer ended.
        used[which] += counts[k];
    }
    // Elements that no argument takes would be handed to the replies of a
    // later batch: the arrays disagree with the counts.
    for (int w = 0; w < BATCH_BUFFERS; w++)
        if (used[w] != fills[w]) return batch_damaged(conn, "element counts");
    Env *env = conn->env;
    // Room for the calls and arguments is made before the copies below write behind the existing
    // entries.
    KSM_TRY(grow_calls(env, b, int64_t(b->call_count) + ncalls));
    KSM_TRY(grow_args(env, b, int64_t(b->arg_count) + nargs));
    // Reply argument 5 + w goes into buffer w, so the BATCH_ numbers have to run from bytes
    // through ints, doubles and longs to sizes, as arguments 5 to 9 do.
    for (int w = 0; w < BATCH_BUFFERS; w++)
        KSM_TRY(buffer_append(env, &b->buffers[w], w, r.data[5 + w], fills[w]));
    memcpy(b->routines + b->call_count, routines, static_cast<size_t>(ncalls) * sizeof(int));
    memcpy(b->call_nargs + b->call_count, call_nargs, static_cast<size_t>(ncalls) * sizeof(int));
    memcpy(b->arg_types + b->arg_count, types, static_cast<size_t>(nargs) * sizeof(int));
    memcpy(b->arg_counts + b->arg_count, counts, static_cast<size_t>(nargs) * sizeof(int64_t));
    b->call_count += static_cast<int>(ncalls);
    b->arg_count += static_cast<int>(nargs);
    b->needs_reply = *static_cast<const int *>(r.data[0]);
    // Cleared last, because r and the list pointers above still refer to the reply's own data.
    remote_reply_clear(conn);
    return 0;
}

int remote_batch_pop_reply(RemoteBatch *b, RemoteConnection *conn) {
    remote_reply_clear(conn);
    RemoteReply &r = conn->reply;
    // With no call left, the function returns 0 with both fields at -1, which tells an empty batch
    // from a reply without arguments, where nargs is 0.
    r.nargs = -1;
    r.last_routine = -1;
    if (b->call_read >= b->call_count) return 0;
    int routine = b->routines[b->call_read];
    int n = b->call_nargs[b->call_read];
    // The position moves on before the checks, so a damaged entry is not read again by the next
    // call.
    b->call_read++;
    // A loaded batch was checked whole; these guard a batch built otherwise.
    if (n < 0 || n > REMOTE_MAX_REPLY_ARGS || n > b->arg_count - b->arg_read) {
        remote_error_text(conn, "Unrecognized response, damaged batch reply");
        return ERR_NETWORK;
    }
    r.last_routine = routine;
    r.nargs = 0;
    for (int i = 0; i < n; i++) {
        int type = b->arg_types[b->arg_read];
        int64_t count = b->arg_counts[b->arg_read];
        b->arg_read++;
        int which = batch_buffer_of(type);
        if (which < 0) return ERR_INVALID_ARGUMENT;
        RemoteBatchBuffer &buf = b->buffers[which];
        if (count < 0 || count > buf.fill - buf.read) return ERR_INDEX_OUT_OF_RANGE;
        // Each argument gets a block of its own, so the reply does not depend on the batch
        // buffers, which may be moved or reused. An argument without elements keeps a null
        // pointer.
        void *block = nullptr;
        if (count > 0) {
            size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(BUFFER_ELEMENT[which]);
            block = env_malloc(conn->env, bytes);
            if (block == nullptr) return ERR_OUT_OF_MEMORY;
            memcpy(block, buf.data + static_cast<size_t>(buf.read) * BUFFER_ELEMENT[which], bytes);
            buf.read += count;
        }
        r.type[i] = type;
        r.count[i] = count;
        r.data[i] = block;
        // Raised after an argument is complete, so that an early return leaves nargs counting just
        // the filled entries.
        r.nargs = i + 1;
    }
    return 0;
}

int remote_try_buffer(RemoteConnection *conn, int routine, const RemoteArgs *args, int *buffered) {
    *buffered = 0;
    // Routine -1 is not buffered, since a batch entry needs a real routine number.
    if (routine < 0 || !connection_buffering(conn)) return 0;
    int flags = routine_flags(routine);
    if (!(flags & ROUTINE_FLAG_BUFFER)) return 0;
    if (conn->pending_batch == nullptr) KSM_TRY(remote_batch_create(conn->env, &conn->pending_batch));
    // The calls already waiting are sent first, and this one then starts a new batch.
    if ((flags & ROUTINE_FLAG_FLUSH_BEFORE) && !remote_batch_empty(conn->pending_batch))
        KSM_TRY(remote_batch_flush_pending(conn));
    KSM_TRY(remote_batch_add(conn->env, conn->pending_batch, routine, args));
    *buffered = 1;
    // Here *buffered is already 1, so a failed flush is reported through the return value and the
    // caller does not send the command a second time.
    if (flags & ROUTINE_FLAG_FLUSH_AFTER) return remote_batch_flush_pending(conn);
    return 0;
}

// ------------------------------------------------------------ calls, replies

int remote_reply_check(RemoteConnection *conn, int n, const RemoteReplyShape *shape) {
    const RemoteReply &r = conn->reply;
    for (int i = 0; i < n; i++) {
        // A missing argument is treated as type -1 and count -1, so the message below can describe
        // it without reading past the reply.
        bool present = i < r.nargs;
        int type = present ? r.type[i] : -1;
        int64_t count = present ? r.count[i] : -1;
        int want = shape[i].type;
        // A size may arrive as a long, but not the other way round: where ARG_LONG is wanted,
        // ARG_SIZE fails.
        bool type_ok = type == want || (want == ARG_SIZE && type == ARG_LONG) ||
                       (want == ARG_SIZE_ARRAY && type == ARG_LONG_ARRAY);
        // A negative count in the shape accepts whatever length arrives.
        bool count_ok = shape[i].count < 0 || count == shape[i].count;
        if (!present || !type_ok || !count_ok) {
            rest_client_log(conn->env, CLIENT_LOG_ERROR,
                            "Unrecognized response for routine %d: argument %d has type %d and "
                            "count %lld, expecting type %d and count %lld",
                            r.last_routine, i, type, static_cast<long long>(count), want,
                            static_cast<long long>(shape[i].count));
            remote_error_text(conn, "Unrecognized response, argument mismatch");
            return ERR_NETWORK;
        }
    }
    return 0;
}

int remote_call(RemoteConnection *conn, int routine, const char *label, const RemoteArgs *args) {
    int buffered = 0;
    int rc = remote_try_buffer(conn, routine, args, &buffered);
    if (buffered || rc != 0) return rc;
    // Calls buffered earlier have to reach the server before this one. If they fail, this command
    // is not sent.
    KSM_TRY(remote_batch_flush_pending(conn));
    routine = take_routine(conn, routine);
    long status = 0;
    return send_command(conn, routine, label, args, 0, &status);
}

int remote_call_reply(RemoteConnection *conn, int routine, const char *label,
                      const RemoteArgs *args) {
    int buffered = 0;
    int rc = remote_try_buffer(conn, routine, args, &buffered);
    // For a buffered call 0 means that it was queued; the server's status comes with the later
    // flush of the batch.
    if (buffered || rc != 0) return rc;
    const RemoteReplyShape status_word = {ARG_INT, 1};
    KSM_TRY(remote_call_expect(conn, routine, label, 1, args, 1, &status_word));
    // The shape check has ensured one int with data expected at position 0, so the server's own
    // code becomes the return value.
    return *static_cast<const int *>(conn->reply.data[0]);
}

int remote_call_expect(RemoteConnection *conn, int routine, const char *label, int expected,
                       const RemoteArgs *args, int nshape, const RemoteReplyShape *shape) {
    KSM_TRY(remote_batch_flush_pending(conn));
    remote_reply_clear(conn);
    routine = take_routine(conn, routine);
    long status = 0;
    KSM_TRY(send_command(conn, routine, label, args, 1, &status));
    // Status 204 means that no reply came in time. The command itself is not repeated, just the
    // wait for its answer.
    if (status == 204) {
        rest_client_log(conn->env, CLIENT_LOG_VERBOSE,
                        "Timeout in receiving response (cmd=%d), retrying...", routine);
        KSM_TRY(fetch_reply(conn, -1, &status));
    }
    // A negative expected leaves the number open; the shapes still check the first nshape
    // arguments.
    if (expected >= 0 && conn->reply.nargs != expected) {
        int rc = args_mismatch(conn, status, expected);
        remote_error_text(conn, "Unrecognized response (%ld)", status);
        return rc;
    }
    return remote_reply_check(conn, nshape, shape);
}

int remote_receive(RemoteConnection *conn, int expected, int tries) {
    // The awaited reply may belong to a call that is still buffered here, so that call has to be
    // sent first.
    KSM_TRY(remote_batch_flush_pending(conn));
    for (;;) {
        remote_reply_clear(conn);
        // Replies from an earlier batch are handed out before the transport is asked again, which
        // keeps them in order.
        if (!remote_batch_empty(conn->reply_batch)) {
            KSM_TRY(remote_batch_pop_reply(conn->reply_batch, conn));
        } else {
            long status = 0;
            // A poll replaces the caller's number of tries with -2; other values are passed on
            // unchanged.
            int fetch_tries = expected == REMOTE_RECEIVE_POLL ? -2 : tries;
            for (int attempt = 0;; attempt++) {
                KSM_TRY(fetch_reply(conn, fetch_tries, &status));
                if (status >= 200 && status <= 299) break;
                // Attempts run from 0 to 2, so a status outside 200 to 299 is accepted twice and
                // the third one ends the call.
                if (attempt == 2) {
                    remote_error_text(conn, "Unrecognized response (%ld)", status);
                    return ERR_NETWORK;
                }
            }
            // 204 lies within the accepted range above and has to be sorted out here, as it brings
            // no reply.
            if (status == 204) {
                rest_client_log(conn->env, CLIENT_LOG_ERROR,
                                "Timeout while waiting for response for routine %d, expecting %d "
                                "args but got %d",
                                conn->reply.last_routine, expected, conn->reply.nargs);
                remote_error_text(conn, "Timeout while waiting for response");
                return ERR_NETWORK;
            }
            // A batch reply is held to its own ten arguments whatever the caller expects; the
            // caller's number is applied later to the single reply taken from it.
            if (conn->reply.last_routine == ROUTINE_BATCH || expected >= 0) {
                int need = conn->reply.last_routine == ROUTINE_BATCH ? BATCH_ARGS : expected;
                if (conn->reply.nargs != need) {
                    int rc = args_mismatch(conn, status, need);
                    remote_error_text(conn, "Unrecognized response, args mismatch");
                    return rc;
                }
            }
        }
        if (conn->reply.last_routine != ROUTINE_BATCH) {
            // A reply taken from a batch is held to the count the caller reads.
            if (expected >= 0 && conn->reply.nargs != expected) {
                // A reply from a batch has no status of its own at this point, so 200 is passed
                // for the log entry.
                int rc = args_mismatch(conn, 200, expected);
                remote_error_text(conn, "Unrecognized response, args mismatch");
                return rc;
            }
            return 0;
        }
        if (conn->reply_batch == nullptr)
            KSM_TRY(remote_batch_create(conn->env, &conn->reply_batch));
        // A batch whose replies are all taken starts over, so that its lists
        // do not grow with every batch reply of the session.
        if (remote_batch_empty(conn->reply_batch)) remote_batch_reset(conn->reply_batch);
        // The loop then starts again and takes the first reply just loaded. A batch reply without
        // calls leaves nothing to take, so the next pass fetches again.
        KSM_TRY(remote_batch_load_reply(conn, conn->reply_batch));
    }
}

void remote_lock(RemoteConnection *conn) {
    mutex_lock(conn->lock);
    // Set after the mutex is taken, so the flag is written by the thread that holds the lock.
    conn->lock_held = 1;
}

// The reply is cleared even if the lock is not held, so results have to be copied out beforehand.
void remote_unlock(RemoteConnection *conn) {
    remote_reply_clear(conn);
    if (!conn->lock_held) return;
    // The flag is lowered before the mutex is released; lowered afterwards, it could erase the
    // mark of a thread that had just taken the lock.
    conn->lock_held = 0;
    mutex_unlock(conn->lock);
}
