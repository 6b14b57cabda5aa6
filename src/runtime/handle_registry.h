// Registries of the live handles of the process: every Env, every Model
// and every callback context is entered when it is made and removed just
// before its memory is released, so that the object checks tell a released
// handle from a live one without reading the released record.
#pragma once

struct CallbackContext;
struct Env;
struct Model;

// 0, or 10001 when the registry cannot grow.
int env_registry_add(const Env *env);
void env_registry_remove(const Env *env);
int model_registry_add(const Model *model);
void model_registry_remove(const Model *model);
// True while the record is a live Model made by model_alloc.  (env_is_live,
// declared in env.h, answers the same for an Env.)
int model_is_live(const Model *model);
// The same for the callback contexts a host receives as cbdata.
int callback_context_registry_add(const CallbackContext *ctx);
void callback_context_registry_remove(const CallbackContext *ctx);
int callback_context_is_live(const CallbackContext *ctx);
