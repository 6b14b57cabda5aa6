// Recording of interface calls to "recording%03d.ksmr" files.
//
// A recording is a header (date, platform, version, API type and version)
// and records to the end of the file, all integers 32-bit big-endian: per
// record the routine id, the argument count and per argument its type code
// (runtime/call_args.h), its element count and the payload (4- and 8-byte
// elements big-endian, bytes and texts as they are).  The master
// environment owns the file; the environments of its recorded models write
// through it under the master's recording lock, one whole record at a time,
// flushed after each.  Every write and flush is checked: a failure (a full
// disk) is 10013 naming the file, and the recorded call fails.
#pragma once

#include <cstddef>
#include <cstdint>

struct Env;
struct RemoteArgs;

// Routine ids of records outside model updates.
enum {
    RECORD_ENV_CREATED = 1,
    RECORD_ENV_FREED = 2,
    RECORD_LOAD_MODEL = 3,
    RECORD_MODEL_RESET = 4,
    RECORD_MODEL_FREED = 5,
    RECORD_DERIVED_MODEL = 6,
    RECORD_OPTIMIZE = 9,
    RECORD_WRITE = 10,
    RECORD_COMPUTE_IIS = 11,
    RECORD_FEASRELAX = 12,
    RECORD_PARAM = 16,
    RECORD_RESET_PARAMS = 17,
    RECORD_TUNE = 39,
    RECORD_MODEL_ENV = 40,
    RECORD_END = 41,
    RECORD_CORE_COUNTS = 58,
    RECORD_COUNTS = 2000,
    RECORD_RESULTS = 2001,
};

// The packed version of this build in a recording header and the API
// version of environments the replay makes (14.0.0).
constexpr int RECORD_VERSION_MAJOR = 14;
constexpr int RECORD_VERSION_MINOR = 0;
constexpr int RECORD_API_VERSION = 14 * 1024;

// Chooses the first free name "recording000.ksmr" .. "recording999.ksmr"
// with a create-exclusive open (an existing file or a planted link is never
// opened), creates the lock, logs the start and writes the header.  10013
// when no name is free or the header cannot be written.
int recording_open(Env *env);
// Writes routine 41, closes the file and logs the end.  When routine 41
// cannot be written the file is closed all the same and the code returned.
int recording_close(Env *env);

// One record in the recording of env's session (the master's file): 1 for
// an argument of a bad type code or a scalar with a count above 1, 10003
// for one of 2^31 elements or more, 10001, 10013 when the write fails.
// Nothing is written unless the whole record is valid.
int record_call(Env *env, int routine, const RemoteArgs *args);
// The handle of an object in a recording: its address.
uint64_t record_handle(const void *object);

// Routines 1 and 58 and the non-default parameters of a new recording
// environment.
int record_env_create(Env *env);
// Routine 2, before the recording is closed.
int record_env_free(Env *env);
// Routine 16 for every parameter of env that differs from its default
// (doubles as "%16e", integers as "%d", texts as they are).
int record_env_params(Env *env);
// Routine 16 for an accepted parameter change: opaque values as "dummy",
// paths substituted (record_substitute_param).
int record_set_param(Env *env, const char *name, const char *value);
int record_reset_params(Env *env);

// The name a recording stores for a file the host named: "result" followed
// by the name's extension (the part from its last '.', from the '.' before
// a compression suffix when the name ends in one).  A name without '.' gives
// "result".  The output is truncated to size.
void record_result_name(const char *name, char *out, size_t size);
// The value a recording stores for a string parameter, and that a replay
// sets: ResultFile items each as their result name joined by ",", SolFiles
// "solfiles", LogFile "replay.log", NodefileDir "."; other parameters and
// empty values as they are.  *out is from env's allocator (free it with
// env_free); 10001 without memory.
int record_substitute_param(Env *env, const char *name, const char *value, char **out);

// A test of the recorder's checks on the stream: the writer of the bytes
// of a record (a failing one stands for a full disk).  Null: fwrite.
using RecordWriter = size_t (*)(const void *data, size_t size, void *stream);
void record_set_writer(RecordWriter writer);
