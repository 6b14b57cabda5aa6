// The replay of a recording (KSMreplay): the reader of records, the step
// of a recorded model update and the step of a recorded parameter.  A
// recording is outside input: every record is checked against its bounds,
// its shape and the replayed objects before anything is read from it or
// handed to the library.
#pragma once

#include <cstdint>
#include <cstdio>

struct Env;
struct Model;
struct RemoteArgs;

// Arguments the reader keeps room for; a record with more is refused.
constexpr int REPLAY_MAX_ARGS = 25;

// One record as read: routine id and its arguments, each with type code,
// element count and a C-heap buffer of the elements in host order (null
// when there are none).
struct ReplayCall {
    int routine;
    int nargs;
    int type[REPLAY_MAX_ARGS];
    int64_t count[REPLAY_MAX_ARGS];
    void *data[REPLAY_MAX_ARGS];
};

// Reads one record: 10012 for a short or damaged one (an unknown type code,
// a scalar with a count above 1, a negative count, more than 25 arguments),
// 10001 without memory.  Buffers already read stay in call for
// replay_call_free.
int replay_read_call(FILE *stream, ReplayCall *call);
void replay_call_free(ReplayCall *call);

// The arguments from `first` on as a RemoteArgs view (for the decoders of
// the update commands); false when they do not fit one.
bool replay_call_args(const ReplayCall *call, int first, RemoteArgs *out);
// Argument i with the type and, unless count is negative, that count.
bool replay_arg_is(const ReplayCall *call, int i, int type, int64_t count);

// Reads and applies the records of one recorded update up to its routine 8
// (the group's routine 7 has been read).  10005 for a routine not expected
// inside an update, 10006 for an index out of range (with its message),
// 10012 for a damaged record, else the code of the library call that
// failed; on failure the model's pending changes are dropped.
int replay_update_model(FILE *stream, Model *model);

// Sets one recorded parameter on env, with the overrides of the replaying
// process's environment variables; 0 also for the parameters that are not
// replayed.
int replay_set_param(Env *env, const char *name, const char *value);

// Whether env has been started (the replay starts an environment when the
// first model is loaded into it).
bool replay_env_started(const Env *env);

// Prints on standard output (the replay's own lines, which begin "*Replay* ")
// and flushes, so that its lines keep their order with the library's log.
void replay_print(const char *format, ...) __attribute__((format(printf, 1, 2)));
