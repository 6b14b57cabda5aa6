// Recording of interface calls to "recording%03d.ksmr" files.
#pragma once

struct Env;

int recording_open(Env *env);
int record_env_create(Env *env);
int record_env_free(Env *env);
int recording_close(Env *env);
int record_set_param(Env *env, const char *name, const char *value);
int record_reset_params(Env *env);
