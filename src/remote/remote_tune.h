// Tuning of remote models, which runs on the server:
//   39  the tuning call: Env handle; signal model handle; 0; n; the n model
//       handles (ARG_INT_ARRAY); the client loop runs until message 39
//   36  the TuneResult of a model: model handle; reply status, base values
//       (doubles), column parameters (int32), set rows (int32), value matrix
//       (doubles)
//   37  the log of result i: model handle, i; reply status, the text (bytes)
//   42  a trial's result values: model handle; reply status, doubles
//   79  a tuning specification: Env handle, name, min, max, weight, n,
//       values (n doubles), value weights (n doubles); reply status
// Every reply is checked against what it is read into: set rows must
// index the value matrix, column parameters the parameter table, and the
// matrix must hold whole rows; anything else is 10022.
#pragma once

struct Env;
struct Model;

int remote_tune(Env *env, Model *signal, int n, Model **models);
int remote_tune_results_fetch(Model *model);
int remote_tune_log(Model *model, int i, const char **text);
// Copies at most `capacity` values of the trial's result into values.
int remote_tune_trial_result(Model *model, double *values, int capacity);
int remote_tune_param_settings(Env *env, const char *name, double min, double max,
                               double weight, int count, const double *values,
                               const double *weights);
