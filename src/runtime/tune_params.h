// The parameters that tuning is asked to try, with candidate values and
// weights, kept on the Env.
#pragma once

struct Env;

// The entry record, TuneParamEntry, lives with the Env record (runtime/env.h).

// Adds or replaces the tuning entry of parameter `name`.  10007 for an unknown
// name, 10003 for a parameter that tuning does not vary, 10001 when memory
// runs out.
int tune_param_set(Env *env, const char *name, double min, double max, double weight,
                   int num_values, const double *values, const double *value_weights);

// Frees the Env's list of tuning entries and everything the entries own.
void tune_param_list_free(Env *env);
