// Remote calls, replies and call batching: every remote operation goes
// through these few calls.
//
// A remote operation takes the connection's lock (remote_lock) before its
// first command and gives it back (remote_unlock) once it has copied what it
// needs of the reply: the reply area (conn->reply) holds the blocks of the
// last reply, valid until the next call or receive.
//
// Batching.  With KEST_PAR_BUFFERRPC at 1 on the connection's environment,
// calls of routines flagged ROUTINE_FLAG_BUFFER (routine_flags) are held in
// the pending batch and go out together as one routine-67 command whose
// label summarises the routines ("7,3x100,101,8": runs of equal ids as
// "<n>x<id>").  A batch that holds a call needing a reply (16, 65) is sent
// waiting for one status reply; otherwise the server answers later with one
// routine-67 reply gathering the replies of its calls, which remote_receive
// hands out one at a time.  Every call, expect and receive first flushes a
// pending batch.
//
// A routine-67 command and reply carry ten arguments: the needs-reply flag
// (ARG_INT), routine ids and argument counts of the calls (ARG_INT_ARRAY
// each), type codes (ARG_INT_ARRAY) and element counts (ARG_LONG_ARRAY) of
// all arguments, then their elements gathered by kind: bytes (codes 0, 3,
// 6), ints (1, 7), doubles (2, 8), longs (4, 10), sizes (5, 11).
#pragma once

#include <cstdint>

#include "remote/remote_frames.h"

struct RemoteConnection;

// A growable element buffer of a batch.
struct RemoteBatchBuffer {
    int64_t capacity;  // elements
    int64_t fill;
    int64_t read;
    unsigned char *data;
};

enum {
    BATCH_BYTES = 0,  // codes 0, 3, 6
    BATCH_INTS,       // 1, 7
    BATCH_DOUBLES,    // 2, 8
    BATCH_LONGS,      // 4, 10
    BATCH_SIZES,      // 5, 11
    BATCH_BUFFERS,
};

// Calls held back for sending, or replies unpacked from a routine-67 reply.
// Lists grow to the larger of what is needed and twice their capacity
// (environment's allocator).
struct RemoteBatch {
    int needs_reply;
    int call_capacity;
    int call_count;
    int call_read;
    int *routines;
    int *call_nargs;
    int arg_capacity;
    int arg_count;
    int arg_read;
    int *arg_types;
    int64_t *arg_counts;
    RemoteBatchBuffer buffers[BATCH_BUFFERS];
};

int remote_batch_create(Env *env, RemoteBatch **out);
void remote_batch_free(Env *env, RemoteBatch **batch);
// Empties the batch, keeping its buffers.
void remote_batch_reset(RemoteBatch *batch);
// True when the batch is absent or every call has been read.
int remote_batch_empty(const RemoteBatch *batch);
// Appends one call.  10003 for an argument that cannot be batched
// (ARG_RAW8_ARRAY, ARG_HANDLE, ARG_HANDLE_ARRAY, an unknown code, null data
// with a count), 10001 without memory.
int remote_batch_add(Env *env, RemoteBatch *batch, int routine, const RemoteArgs *args);
// Sends the batch as one routine-67 command; with needs_reply it waits and
// returns the status word of the reply (remote_call_reply).
int remote_batch_flush(RemoteConnection *conn, RemoteBatch *batch);
// Flushes the connection's pending batch when it holds calls, detaching it
// meanwhile so that the flush's own command is not buffered again.
int remote_batch_flush_pending(RemoteConnection *conn);
// Loads the routine-67 reply held in the reply area into batch, checking
// that its arrays agree with its counts (10022 otherwise), and clears the
// reply area.
int remote_batch_load_reply(RemoteConnection *conn, RemoteBatch *batch);
// Takes the next reply of batch into the reply area (reply_nargs -1 when
// none is left).
int remote_batch_pop_reply(RemoteBatch *batch, RemoteConnection *conn);
// Holds the call in the pending batch when buffering is on and the routine
// may be buffered (*buffered 1), flushing as its flags ask.
int remote_try_buffer(RemoteConnection *conn, int routine, const RemoteArgs *args, int *buffered);

// What a caller reads of one reply argument: its type code and element
// count (-1: any count).  ARG_SIZE and ARG_SIZE_ARRAY match the ARG_LONG and
// ARG_LONG_ARRAY they arrive as.
struct RemoteReplyShape {
    int type;
    int64_t count;
};

// Checks the first n arguments of the reply held against shape: 10022 with
// the mismatch in the client log and error_text when the reply has fewer
// arguments or one differs in type or count.
int remote_reply_check(RemoteConnection *conn, int n, const RemoteReplyShape *shape);

// Routine -1 reuses conn->reply.last_routine in the calls below; the label
// is optional (null).

// Sends a command without waiting for its reply.
int remote_call(RemoteConnection *conn, int routine, const char *label, const RemoteArgs *args);
// Sends a command and waits for its reply, which must be one ARG_INT status
// word: returns that word (or the error).  A buffered call returns what the
// buffering returned (0 when nothing was flushed).
int remote_call_reply(RemoteConnection *conn, int routine, const char *label,
                      const RemoteArgs *args);
// Sends a command and takes its reply into the reply area.  expected: the
// reply's argument count (negative: any).  shape / nshape: what the caller
// reads of it (remote_reply_check); none when nshape is 0.
int remote_call_expect(RemoteConnection *conn, int routine, const char *label, int expected,
                       const RemoteArgs *args, int nshape, const RemoteReplyShape *shape);
// Takes the reply of a command sent earlier with remote_call.  tries go to
// the transport's fetch (-1 its default); expected -9993 accepts any count
// and looks once without waiting (routine 9999 when nothing is ready).
int remote_receive(RemoteConnection *conn, int expected, int tries);
enum { REMOTE_RECEIVE_POLL = -9993 };

void remote_lock(RemoteConnection *conn);
// Clears the reply area and releases the lock when held: safe on every way
// out of a remote operation.
void remote_unlock(RemoteConnection *conn);
