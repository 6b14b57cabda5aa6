// Derived models and copies of a model that lives on a server.
//   6   remote_derived_model: handle; ARG_INT Env handle of the target;
//       ARG_INT kind (0 copy, 1 fixed, 2 relaxed, 4 feasibility, 5
//       linearized, 6 IIS, 7 single scenario, 8 dual).  Reply: status, the
//       new model's handle, its Env handle and its 11 counts.
//   46  remote_copy_model_local: handle; ARG_INT which model (0 the model
//       itself).  Replies: the model's data (18 arguments), its SOS
//       constraints (5), the number of general constraints, and the end
//       status.
#pragma once

struct Env;
struct Model;

enum {
    REMOTE_KIND_COPY = 0,
    REMOTE_KIND_FIXED = 1,
    REMOTE_KIND_RELAXED = 2,
    REMOTE_KIND_FEASIBILITY = 4,
    REMOTE_KIND_LINEARIZED = 5,
    REMOTE_KIND_IIS = 6,
    REMOTE_KIND_SINGLE_SCENARIO = 7,
    REMOTE_KIND_DUAL = 8,
};

// A model derived from a remote model: made on the server, a new local
// record standing for it.  With a target Env (copies only): into the same
// session the server copies; into a local environment the model's data come
// back (routine 46); into another remote session 10024 "Unable to copy model
// out of Zazariv Erodaz".  *out stays null when the server made no model.
int remote_derived_model(Model *model, Env *target, Model **out, int kind);
int remote_copy_model_local(Model *model, Env *target, Model **out, int which);

// Long commands that keep the server busy and run through the client loop
// on the calling thread; each ends by the rule of the remote optimize (the
// server's failure with its message, else the run's first error).
//   81  remote_presolve_model: handle; ARG_INT where mask; after the loop
//       13 replies: the new model's handle (0: no model), its Env handle
//       and its 11 counts.
//   12  remote_feasrelax: handle; ARG_INT where mask; ARG_INT type; ARG_INT
//       minrelax; the three penalty arrays (NumVars, NumVars, NumConstrs
//       doubles, none when not given); after the loop 12 replies: feasobj
//       and the 11 counts of the model, relaxed in place.
//   4   remote_reset: handle; ARG_INT clear-all flag.
int remote_presolve_model(Model *model, Model **out);
int remote_feasrelax(Model *model, int relaxobjtype, int minrelax, const double *lbpen,
                     const double *ubpen, const double *rhspen, double *feasobj);
int remote_reset(Model *model, int clearall);
