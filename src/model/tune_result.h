// Tuning results kept on a model.
#pragma once

struct Env;
struct TuneResult;

// Frees the tuning results with their logs and arrays and clears the pointer.
void tune_result_free(Env *env, TuneResult **handle);
