// The initial presolve of a multi-objective optimize and the mapping of
// level objectives, starts and solutions between the working copy's and
// the presolved space (optimize/multiobj_presolve.cpp).
#pragma once

#include <cstdint>

#include "presolve/postsolve/crush.h"

struct Env;
struct Model;
struct MultiObjLevel;
struct ReductionLog;
struct WorkCounter;

// Zero-initialized ({}) by its owner, freed with multiobj_presolve_free.
struct MultiObjPresolve {
    Env *env = nullptr;  // the user's: the scratch below is allocated there
    int32_t num_user_vars = 0;
    int32_t status = 0;       // a status presolve decided the model with, else 0
    int32_t removed_all = 0;  // presolve removed every row and column
    int32_t full_form = 0;    // the log of the LP presolve, which keeps dual postsolve
    Model *copy = nullptr;    // the working copy that was presolved
    ReductionLog *log = nullptr;     // the working copy's, when the passes run presolved
    Model *presolved = nullptr;      // the working copy's presolved model
    Model *pass_model = nullptr;     // the copy of it the passes change (owned)
    int *ind = nullptr;
    double *val = nullptr;
    int *out_ind = nullptr;
    double *out_val = nullptr;
    double *obj = nullptr;
    CrushRowWorkspace workspace;
};

// The initial presolve's mode for a run of `levels` levels: 0 none, 1
// without dual reductions, 2 with the combined objective.  general: the
// passes of MIP-like and quadratically constrained copies, which presolve
// only a MIP-like copy.
int multiobj_presolve_mode(const Model *user, const Model *copy, int32_t levels, int general);
// Presolves the working copy once, with no objective (mode 1) or the
// combined one (mode 2, mode 1 when it cannot be had), by the MIP presolve
// (general) or the LP presolve, and puts back the copy's Presolve,
// DualReductions, PreCrush, Cutoff and limits on every way out.  On success
// *pre holds a status presolve decided, or that it removed everything, or
// the pass model and the log, or none of them (the passes then run on the
// copy).  Free with multiobj_presolve_free on every way out.
int multiobj_initial_presolve(Model *user, Model *copy, int32_t levels, int mode, int general,
                              WorkCounter *counter, MultiObjPresolve *pre);
// Whether every level objective of the run can be stated on the pass
// model; when one cannot, the pass model is dropped and the passes run on
// the copy.  dense: scratch of one entry per user variable.  The record's
// objective marks are left as they were (all -1).
int multiobj_presolve_keep_if_levels_fit(MultiObjPresolve *pre, const Model *user,
                                         MultiObjLevel *level, double *dense);
void multiobj_presolve_free(MultiObjPresolve *pre);
// The initial presolve of the passes' working copy, when its mode asks for
// one (multiobj_presolve_mode; general as there): afterwards pre->status
// holds a status it proved, or pre->removed_all says it settled every
// column, or else pre->pass_model is the presolved model the passes run on
// (nullptr when a level objective cannot be stated there or no presolve
// ran).  dense: scratch of one entry per user variable.
int multiobj_presolve_copy(Model *user, MultiObjLevel *level, int general, WorkCounter *counter,
                           double *dense, MultiObjPresolve *pre);
// Sums level pass's objective into dense and *constant (as
// multiobj_level_objective, label included) and installs it on the pass
// model: crushed through pre when the passes run presolved (pre not null),
// else as it stands.
int multiobj_pass_objective(Model *user, MultiObjLevel *level, int32_t pass, int32_t *priority,
                            MultiObjPresolve *pre, Model *pass_model, double *dense,
                            double *constant, char *label);
// A level objective (user variables, user sense) as Obj and ObjCon of the
// pass model; with a null pass model only the test that it can be stated
// there.  *refused is 1 when the reductions cannot carry it.
int multiobj_presolve_level_objective(MultiObjPresolve *pre, Model *pass_model, const double *dense,
                                      double constant, int *refused);
// The user's start as the pass model's MIP start.
int multiobj_presolve_start(MultiObjPresolve *pre, const double *start, Model *pass_model,
                            WorkCounter *counter);
// A pass-model point in the user's variables.
int multiobj_presolve_uncrush(const MultiObjPresolve *pre, const double *x, double *out);
// The maps of the user callback during a pass on the presolved model
// (DriverHooks of model/model_hooks.h); map is the MultiObjPresolve.
int multiobj_presolve_point_out(void *map, const double *presolved, double *user);
int multiobj_presolve_point_in(void *map, const double *user, double *presolved,
                               WorkCounter *counter);
int multiobj_presolve_row_in(void *map, int nz, const int *ind, const double *val, char sense,
                             double *rhs, int *out_nz, int *out_ind, double *out_val);
// The basis and point of the pass model's last simplex solve (none when
// presolve removed everything: the reductions alone) mapped onto the
// working copy by the LP postsolve: status (copy's n + m entries, the
// simplex's start convention) and x (columns then slacks; both with room
// for n + m + 1 entries).  The pass model
// without a simplex basis is first solved once more by the simplex from
// its own basis.
// *has_basis is 0 when the log lost its dual postsolve: x alone then.
int multiobj_presolve_uncrush_lp(MultiObjPresolve *pre, Model *pass_model, int32_t *status,
                                 double *x, int *has_basis, WorkCounter *counter);
