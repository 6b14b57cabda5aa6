// The nonlinear objective and constraints of a model update as commands,
// and their decoders.  Every command carries the model's handle first; the
// lists below follow it.
//
//   153  the objective: ARG_INT 1 to delete it (nothing more), or ARG_INT 0,
//        ARG_INT n, ARG_INT_ARRAY n opcodes, ARG_DOUBLE_ARRAY n data,
//        ARG_INT_ARRAY n parents
//   154  one added constraint: ARG_INT n, the three expression arrays as in
//        153, ARG_BYTES 1 sense, ARG_DOUBLE rhs, ARG_STRING name (count 0
//        for none)
//   155  deletions (marked indices, bit 1)      156  senses (marked chars, bit 2)
//   157  right-hand sides (marked doubles, 4)   158  names (name form, bit 8)
//   151  IIS forces (marked ints, bit 2048)     142  tags (name form, bit 32)
//
// The function constraints of an update go one routine 152 each
// (nlfunc_items_send below).
#pragma once

struct Env;
struct Model;
struct NLFuncConstr;
struct NLFuncConstrList;
struct NLPending;
struct RemoteArgs;
struct RemoteConnection;
struct UpdateSink;

// Sends the pending nonlinear changes in the order 153 to 158, 151, 142.
int nl_pending_to_remote(const UpdateSink *s, const NLPending *pending);

// The function constraints of a list, one command each (routine 152 for
// the list of an update): ARG_BYTES name (count 0: none); ARG_INT type;
// ARG_CHAR sense; ARG_INT resultant; ARG_INT argument; then for NL (6)
// ARG_INT n, ARG_INT_ARRAY n opcodes, ARG_INT_ARRAY n parents,
// ARG_DOUBLE_ARRAY n data; for POLY (9) ARG_INT n, ARG_DOUBLE_ARRAY n
// coefficients; for EXPA, LOGA, POW and SIGNPOW ARG_DOUBLE a; nothing more
// for the others.  A type outside 6 and 9..20 is 10003, nothing sent.
int nlfunc_items_send(const UpdateSink *s, int routine, int count,
                      const NLFuncConstr *const *items);
int nlfunc_list_to_remote(const UpdateSink *s, const NLFuncConstrList *list);
// One such command (after the handle) as a new function constraint of the
// model's pending update, checked as one given through the interface
// (model_add_nlfunc); 10003 for another shape or type.
int nlfunc_add_from_args(Model *model, const RemoteArgs *args);

// Decoders of the commands' arguments after the handle: 10003 for a list
// of another shape; the model's own checks otherwise.
int nl_objective_from_args(Model *model, const RemoteArgs *args);
int nlconstr_add_from_args(Model *model, const RemoteArgs *args);
// One of 155, 156, 157, 158, 151, 142 by its routine.
int nlconstr_change_from_args(Model *model, int routine, const RemoteArgs *args);
