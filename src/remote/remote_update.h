// The update of a remote model: the pending record (model/pending_update.h)
// turned into commands.  Routine 7 names the model, one command per kind of
// change follows, carrying only the changed entries, and the summary
// (routine 8) brings the new counts back.  With KEST_PAR_BUFFERRPC at -1
// the whole update travels as one routine-67 batch ("7,117,8" for a new
// model name alone).
//
// Every update routine carries the model's handle (ARG_INT) first; the
// argument lists below follow it.
//
// The selection senders pick the entries 0..n-1 whose change mark has the
// routine's bit and send, in increasing index order:
//   marked doubles   107, 108, 114, 157 (bit 4); 128 (128):
//                    ARG_INT k; ARG_INT_ARRAY indices; ARG_DOUBLE_ARRAY values
//   marked chars     112, 113, 115, 156 (bit 2):
//                    ARG_INT k; ARG_INT_ARRAY indices; ARG_BYTES values
//   marked ints      110 (8), 127 (256), 135 (16), 137 (32), 144 (1024),
//                    145 and 147 to 151 (2048), 146 (4096):
//                    ARG_INT k; ARG_INT_ARRAY indices; ARG_INT_ARRAY values
//   marked indices   120, 121, 123, 133, 155 (bit 1); 122 (any of bits 1 to
//                    128): ARG_INT k; ARG_INT_ARRAY indices
//   names            118, 119, 116, 139, 140, 141: ARG_INT k; ARG_INT_ARRAY
//                    k indices; ARG_BYTES the packed block of all n names,
//                    an unmarked entry as an empty text.
// The marks are the pending record's change words (model/pending.h).
// Each sends nothing (and returns 0) when the marks or values are absent,
// n <= 0, nothing is marked, or the routine is not one of its own.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct PendingUpdate;
struct RemoteArgs;
struct RemoteConnection;

enum : int { R_SCENARIOS = 109, R_MULTIOBJ = 131 };

// Where the commands of a model update go: one routine list, two sinks.
// With conn the commands go to the server, the model named by its server
// handle (ARG_INT); without, they are written to the recording of env's
// session (runtime hooks' record.call), the model named by its address
// (ARG_HANDLE).
struct UpdateSink {
    Env *env;
    RemoteConnection *conn;
    int handle;
    uint64_t record_handle;
};
UpdateSink update_sink_remote(RemoteConnection *conn, int handle);
UpdateSink update_sink_record(Model *model);
// Appends the model's handle argument (the first of every update command).
int update_sink_head(const UpdateSink *s, RemoteArgs *a);
int update_sink_call(const UpdateSink *s, int routine, const RemoteArgs *a);

// Writes the pending changes of a recorded model to its recording: routine
// 7, the changes as the remote update sends them, the stored basis and
// starts, and routine 8 (the model handle alone).  Nothing is written when
// the model has neither a pending record nor a stored basis.  The pending
// record is left as it is.
int remote_update_record(Model *model);

// Bit of a routine-131 changed flag, beside the MULTIOBJ_GIVEN bits
// (model/multi_model_data.h): the objective's coefficient count and entries
// follow.
constexpr int32_t REMOTE_OBJN_COEFS = 0x40;

// Sends the pending changes of a remote model, then takes the summary.
// 10017 while the environment's run is busy; nothing is sent when the model
// has neither a pending record nor a stored basis.
int remote_update_model(Model *model);

int remote_send_marked_doubles(const UpdateSink *s, const int32_t *marks, int n,
                               int routine, const double *values);
int remote_send_marked_chars(const UpdateSink *s, const int32_t *marks, int n,
                             int routine, const char *values);
int remote_send_marked_ints(const UpdateSink *s, const int32_t *marks, int n,
                            int routine, const int32_t *values);
int remote_send_marked_indices(const UpdateSink *s, const int32_t *marks, int n,
                               int routine);
int remote_send_marked_names(const UpdateSink *s, const int32_t *marks, int n,
                             int routine, char *const *names);

// Routine 131, the pending objectives (o = their count):
//   o <= 0: ARG_INT o; ARG_INT the pending count of variables.
//   o > 0:  ARG_INT o; ARG_INT width (the smaller of the coefficient rows'
//           width and the pending count of variables); ARG_INT_ARRAY o
//           changed flags; ARG_DOUBLE_ARRAY o ObjNCon; ARG_DOUBLE_ARRAY o
//           ObjNWeight; ARG_INT_ARRAY o ObjNPriority; ARG_DOUBLE_ARRAY o
//           ObjNRelTol; ARG_DOUBLE_ARRAY o ObjNAbsTol; ARG_INT_ARRAY o
//           coefficient counts; ARG_INT_ARRAY K indices; ARG_DOUBLE_ARRAY K
//           coefficients; ARG_BYTES o packed names.
// A changed flag is 0 for an objective the update leaves alone, else the
// MULTIOBJ_GIVEN bits of the settings that were set, with
// REMOTE_OBJN_COEFS when coefficients were; only the settings of those bits
// are to be applied, so an objective whose constant alone changed keeps
// its coefficients and weight on the server.
int remote_send_multiobj(const UpdateSink *s, const PendingUpdate *p);
// Routine 109, the pending scenarios (s = their count):
//   s <= 0: ARG_INT s; ARG_INT the pending counts of variables and of
//           linear constraints.
//   s > 0:  ARG_INT s; ARG_INT variable width; ARG_INT constraint width;
//           ARG_INT_ARRAY s changed flags (0 or 1); for ScenNLB, ScenNUB,
//           ScenNObj and ScenNRHS in turn ARG_INT_ARRAY s counts,
//           ARG_INT_ARRAY indices, ARG_DOUBLE_ARRAY values; ARG_BYTES s
//           packed names (empty: unchanged).
// Only changed scenarios bring entries: those the caller set, a value of
// 1e101 taking the scenario's change back.
int remote_send_scenarios(const UpdateSink *s, const PendingUpdate *p);
