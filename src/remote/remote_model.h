// Models that live on a compute server.  An environment with a remote
// session (remote_mode 1) creates every model on the server: the local Model
// record then stands for the server's model.  Its remote_id is the server's
// number of the model (above 0), its model data hold only the counts of the
// last summary the server sent, its pending record collects edits until an
// update sends them (remote_update.h), and its callbacks and parameters stay
// local.
//
// The frame of every remote operation on a model (remote_op_begin /
// remote_op_end):
//   1. the model's master environment and its connection;
//   2. 10017 without sending while the environment's run is busy;
//   3. the connection's lock, held from the first command until every
//      output is copied out of the reply area;
//   4. the arguments: the model's handle (or the environment's remote
//      handle) first, then the call's own;
//   5. the call (remote_call / remote_call_reply / remote_call_expect); a
//      transport failure is the result as it is, a status word other than 0
//      in reply argument 0 is the result;
//   6. the lock given back (which clears the reply area), then
//      remote_report_error with the result.
//
// Routines of this file (every handle ARG_INT):
//   3   load a model: the 22 arguments below; reply status, model handle,
//       environment handle (3 x ARG_INT)
//   7   start of a model update: model handle; no reply
//   8   model summary: model handle; reply of 23 arguments (below)
//   15  error text: remote environment handle; reply one ARG_STRING
//   26  convert to fixed: model handle; reply status
//   5   free the model: model handle; reply with no arguments
//
// Arguments of routine 3: environment handle; name (ARG_STRING, count 0 when
// null); numvars, numconstrs, objsense (ARG_INT); objcon (ARG_DOUBLE); obj
// (ARG_DOUBLE_ARRAY numvars); sense (ARG_BYTES numconstrs); rhs
// (ARG_DOUBLE_ARRAY numconstrs); vbeg (ARG_SIZE_ARRAY numvars); vlen
// (ARG_INT_ARRAY numvars); vind (ARG_INT_ARRAY nnz); vval (ARG_DOUBLE_ARRAY
// nnz); lb, ub (ARG_DOUBLE_ARRAY numvars); vtype (ARG_BYTES numvars); numqnz
// (ARG_INT); qrow, qcol (ARG_INT_ARRAY numqnz); qval (ARG_DOUBLE_ARRAY
// numqnz); varnames, constrnames (ARG_BYTES, pack_strings blocks of numvars
// and numconstrs texts).  nnz = vbeg[numvars-1] + vlen[numvars-1] with vbeg
// and numvars > 0, else 0; a null array travels with count 0.
//
// Reply of routine 8 (the summary): argument 0 the status (ARG_INT), then,
// by position, what the local record keeps of the server's model:
//   1 num_constrs   2 num_vars        3 model_sense     4 num_sos
//   5 num_qconstrs  6 num_bilinear    7 num_gen_constrs 8 num_func_constrs
//   9 num_obj      10 num_priority_levels               11 multiobj_flag
//  12 num_scenarios 13 objectives with ObjN values (checked, not kept: the
//     local record has no such count)     14 num_qcnzs     15 num_int_vars
//  16 num_bin_vars 17 num_qnzs       18 num_pwl_obj_vars
//  19 objective constant in the user's sense (ARG_DOUBLE)
//  20 num_nzs (ARG_LONG)             21 num_nlfunc      22 num_nl_constrs
// Every other argument is one ARG_INT; a reply of another shape, or a
// negative count, is 10022 and changes nothing.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct RemoteConnection;

// Number of arguments of the summary reply (routine 8).
constexpr int REMOTE_SUMMARY_ARGS = 23;

int remote_load_model(Model *model, Env *env, const char *name, int numvars, int numconstrs,
                      int objsense, double objcon, const double *obj, const char *sense,
                      const double *rhs, const int64_t *vbeg, const int *vlen, const int *vind,
                      const double *vval, const double *lb, const double *ub, const char *vtype,
                      int numqnz, const int *qrow, const int *qcol, const double *qval,
                      const char *const *varnames, const char *const *constrnames);

// Asks for the model's summary (routine 8) and stores it in the model data;
// the caller holds the connection's lock.  Returns the reply's status word
// or the error.
int remote_model_info(RemoteConnection *conn, Model *model);

// Makes a failed remote call the environment's error: 0 and 10001 leave it;
// 10022 records the connection's error text; any other code fetches the
// server's message (routine 15), which replaces an older one.  Waits for a
// busy run of the environment first, since routine 15 may not interleave
// with the run's messages.
void remote_report_error(Env *env, int code);

// Steps 1 to 3 of the frame: *conn the connection of env's master; 10017
// while its run is busy, 10022 without a connection (nothing locked then).
int remote_op_begin(Env *env, RemoteConnection **conn);
// Step 6: gives the lock back, reports rc and returns it.
int remote_op_end(Env *env, RemoteConnection *conn, int rc);

// The master environment's connection of a model or environment (null when
// it has none).
RemoteConnection *remote_model_connection(const Model *model);
RemoteConnection *remote_env_connection(Env *env);

// The remote form of KSMconverttofixed (routine 26, then a fresh summary).
int remote_convert_to_fixed(Model *model);

// Releases the server's model (routine 5) and sets remote_id to 0; a run of
// this very model is terminated and waited for first, a busy run of another
// model keeps the server's model (with a warning).  Always 0.
int remote_model_free(Model *model);

// The reset of a remote model (routine 4) and the cut exchange with its
// session.
int remote_reset_model(Model *model, int clearall);
// export fills the same outputs as a local export, import sends count rows
// in the same layout: routines 47 and 52 of remote/remote_distributed.h.
int remote_cut_export(Model *model, int which, int *count, int **begins, int **ind,
                      double **val, char **senses, double **rhs, int **types, int **ranks);
int remote_cut_import(Model *model, int count, const int *begins, const int *ind,
                      const double *val, const char *senses, const double *rhs,
                      const int *types, const int *ranks);

// The names the model store's and the optimize driver's tables call.
void remote_free_model(Model *model);            // remote_model_free
int remote_send_pending_updates(Model *model);   // remote_update_model
int remote_model_optimize(Model *model);         // remote_optimize
int remote_compute_iis(Model *model);            // remote/remote_optimize.h
