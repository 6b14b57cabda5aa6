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
struct RemoteConnection;

// Sends the pending changes of a remote model, then takes the summary.
// 10017 while the environment's run is busy; nothing is sent when the model
// has neither a pending record nor a stored basis.
int remote_update_model(Model *model);

int remote_send_marked_doubles(RemoteConnection *conn, int handle, const int32_t *marks, int n,
                               int routine, const double *values);
int remote_send_marked_chars(RemoteConnection *conn, int handle, const int32_t *marks, int n,
                             int routine, const char *values);
int remote_send_marked_ints(RemoteConnection *conn, int handle, const int32_t *marks, int n,
                            int routine, const int32_t *values);
int remote_send_marked_indices(RemoteConnection *conn, int handle, const int32_t *marks, int n,
                               int routine);
int remote_send_marked_names(RemoteConnection *conn, int handle, const int32_t *marks, int n,
                             int routine, char *const *names);
