// User callbacks and the attribute-name table of an environment.
#pragma once

struct Env;
struct Model;
struct CallbackContext;

typedef int (*UserCallbackFn)(Model *model, void *cbdata, int where, void *usrdata);

int install_callback(Env *env, Model *model, UserCallbackFn callback, UserCallbackFn second,
                     void *usrdata, int flag, int where_mask);
void callback_context_free(Env *env, CallbackContext **slot);
int invoke_user_callback(Env *env, Model *model, int where, void *where_data, int arg,
                         int *out);
int callback_is_set(Env *env);
// Makes the Env's callback context forget a model that is being freed.
void callback_context_forget_model(Env *env, Model *model);
int attr_name_table_build(Env *env);
