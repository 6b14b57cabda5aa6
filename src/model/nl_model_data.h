// General constraints, nonlinear constraints and internal function
// constraints of a model, as far as the model store releases them and asks
// whether anything of them is pending.
#pragma once

#include "model/genconstr_store.h"

struct Env;
struct Model;
struct ModelData;
struct NLStore;
struct NLPending;
struct NLFuncConstrList;

void nl_store_free(Env *env, NLStore **handle);
// Releases the internal function-constraint list and its count.
void nlfunc_free_model_data(Env *env, ModelData *data);
void nlfunc_list_free(Env *env, NLFuncConstrList **handle);

void nl_pending_free(Env *env, NLPending **handle);

// Census of the pending records (each may be null; all outputs 0 then).
// changes: constraints added, objective replaced or deleted, or any flag
// (the update applies names and tags of nonlinear constraints with the rest
// of the record); names: flag 0x8; tags: flag 0x20.
void nl_pending_census(const NLPending *pending, int *changes, int *names, int *tags);
// any: the list holds at least one constraint.
void nlfunc_pending_census(const NLFuncConstrList *list, int *any);

// The model update's nonlinear step (model/update.h).  The prepare step
// makes every array the pending record needs (a store, tag and IIS-force
// arrays, room for the added constraints: the store's arrays may grow) and
// changes nothing the model data holds; 0 or 10001.  The commit applies
// the record (objective, deletions, new senses, right-hand sides, names,
// tags and IIS-force values, additions) and releases the reservation.
struct NLApply;
int nl_apply_prepare(Model *model, NLApply **out);
void nl_apply_commit(Model *model, NLApply **handle);
void nl_apply_release(Env *env, NLApply **handle);
