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

void nl_pending_free(Env *env, NLPending **handle);

// What the pending record holds (each output optional; all 0 for a null
// record).  structural: constraints added, the objective replaced or
// deleted, or a flag of 0x807 (deletion, sense, right-hand side, IIS
// force); names: a flag 0x8; tags: a flag 0x20.
void nl_pending_summary(const NLPending *pending, int *structural, int *names, int *tags);
int32_t nl_pending_num_added(const NLPending *pending);
// The fast path of an update whose only nonlinear changes are names and
// tags: the pending names (tags) of the flagged constraints move into the
// store and their bits are cleared; the record is cleared when no bit is
// left; the name index is dropped.  The reserve step makes the store's
// tag array when a tag is pending and the store has none (0 or 10001),
// so that the tag step cannot fail after it.
int nl_pending_reserve_tags(Env *env, const NLPending *pending, ModelData *data);
void nl_pending_apply_names(Env *env, NLPending *pending, ModelData *data);
int nl_pending_apply_tags(Env *env, NLPending *pending, ModelData *data);
// any: the list holds at least one constraint (model/nlfunc.cpp).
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
