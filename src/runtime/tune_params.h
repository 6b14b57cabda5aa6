// The parameters that tuning is asked to try, with candidate values and
// weights, kept on the Env.
#pragma once

#include <cstdint>

struct Env;

// The entry record, TuneParamEntry, lives with the Env record (runtime/env.h).

// 1 when the parameter's flags say the user set it explicitly (changed, and
// not by a quiet internal set).
int param_flags_user_set(uint32_t flags);

// 1 when tuning must leave parameter p (index in env's table) alone: the
// connection kinds and the not-logged, locked-after-start and not-forwarded
// marks, the limits and output of a run, the tuning parameters themselves,
// the session settings and the file and log names.
int tune_param_excluded(Env *env, int p);

// Adds or replaces the tuning entry of parameter `name`.  10007 for an unknown
// name, 10003 for a parameter that tuning does not vary, 10001 when memory
// runs out.
int tune_param_set(Env *env, const char *name, double min, double max, double weight,
                   int num_values, const double *values, const double *value_weights);

// Frees the Env's list of tuning entries and everything the entries own.
void tune_param_list_free(Env *env);
