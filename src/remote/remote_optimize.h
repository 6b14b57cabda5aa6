// Remote optimize and the client loop.  Commands that keep the server busy
// (optimize 9, IIS 11, and the derived-model commands 4, 6, 12, 39, 81) are
// answered by a stream of messages: the client loop turns progress messages
// 1001-1011 into calls of the host's callback, copies log lines into the
// local log, forwards the host's requests (terminate 30, proceed 77, stop
// one objective 62, lazy constraints 64, parameter changes 31) and ends
// with the command's final reply.
//
// One thread at a time uses the connection: a synchronous run holds its
// lock for the whole loop; during an asynchronous run the loop's thread is
// the only one that sends, and other threads reach it through the run
// record's request words (atomics).
#pragma once

struct Model;

// Where-mask bits added for an asynchronous run (where 2, 3, 7, 10, 11).
constexpr int REMOTE_ASYNC_WHERE_MASK = 0xc8c;

int remote_optimize(Model *model);
int remote_compute_iis(Model *model);
// The loop; its outcome is left in the run record and the model's error.
void remote_client_loop(Model *model);

int remote_terminate(Model *model);
int remote_cb_proceed(Model *model);
int remote_cb_stop_one_multiobj(Model *model, int objective);
int remote_cb_solution(Model *model, const double *solution);
// Appends one constraint to the run's lazy buffer (sent with routine 64
// after the next MIP-solution message when LazyConstraints is set).  10003
// and nothing stored once the buffer holds 1,999,999,999 constraints, 10001
// when it cannot grow (the buffer as it was).
int remote_cb_lazy(Model *model, int len, const int *ind, const double *val, char sense,
                   double rhs);
// Answers KSMcbget inside a callback that the loop runs.
int remote_cb_get(Model *model, int where, int what, void *out);

// The layout of the server's progress messages (remote_client_loop.cpp):
// for each message, its where code and, by position, the KSMcbget code each
// value answers and its kind.  A message is read by this shape; one that
// does not match is 10022.
enum : char {
    VAL_DOUBLE = 'd',
    VAL_INT = 'i',
    VAL_WORK = 'w',      // double; the loop raises its work counter to it
    VAL_MEMORY = 'm',    // double: server memory in use (GB)
    VAL_PEAK = 'p',      // double: server peak memory (GB)
    VAL_VECTOR = 'v',    // NumVars doubles
    VAL_COUNTERS = 'c',  // six int32 counters (IIS), codes 9001 to 9006
};

struct RemoteMessageValue {
    int code;  // KSMcbget code, 0 when none
    char kind;
};

struct RemoteMessageLayout {
    int routine;
    int where;
    int nvalues;
    RemoteMessageValue values[20];
};

// The layout of a message id, or of the message of a where code; null when
// none.
const RemoteMessageLayout *remote_message_layout(int routine);
const RemoteMessageLayout *remote_where_layout(int where);
