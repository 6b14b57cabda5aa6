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
// The function-constraint list goes whole as routine 152 when it is not
// empty: ARG_INT count; ARG_INT_ARRAY 4 x count (type, sense, resvar,
// argvar of each); ARG_DOUBLE_ARRAY count parameters a; ARG_INT_ARRAY
// count sizes n (expression nodes of type 6, coefficients of type 9, else
// 0); ARG_INT_ARRAY the opcodes and ARG_INT_ARRAY the parents of every
// type-6 node; ARG_DOUBLE_ARRAY the data of every node and coefficient in
// item order; ARG_BYTES the packed names (count texts).
#pragma once

struct Env;
struct Model;
struct NLFuncConstrList;
struct NLPending;
struct RemoteArgs;
struct RemoteConnection;

// Sends the pending nonlinear changes in the order 153 to 158, 151, 142.
int nl_pending_to_remote(Env *env, Model *model, RemoteConnection *conn, int handle,
                         const NLPending *pending);

// Sends routine 152 for a non-empty list.
int nlfunc_list_to_remote(Env *env, RemoteConnection *conn, int handle,
                          const NLFuncConstrList *list);
int nlfunc_list_from_args(Model *model, const RemoteArgs *args);

// Decoders of the commands' arguments after the handle: 10003 for a list
// of another shape; the model's own checks otherwise.
int nl_objective_from_args(Model *model, const RemoteArgs *args);
int nlconstr_add_from_args(Model *model, const RemoteArgs *args);
// One of 155, 156, 157, 158, 151, 142 by its routine.
int nlconstr_change_from_args(Model *model, int routine, const RemoteArgs *args);
