// Tuning results kept on a model: the ranked parameter sets a tuning call
// kept for it, their logs, and the parameter values of the environment at
// the time of tuning.  Filled by the tuning driver (tuning/) or, for a
// remote model, from the server's reply (remote/remote_tune.cpp).
#pragma once

#include <cstdint>

struct Env;

// In values and base_values 1e101 stands for the parameter's default.
struct TuneResult {
    int32_t count;       // results: 0 the baseline, then the improved sets, best first
    int32_t *set_rows;   // count entries: the row of each result in `values`
    char **logs;         // count texts, owned; an entry may be null (empty log)
    int32_t columns;     // entries of the tunable-parameter list of the call
    int32_t *column_params;  // columns entries: parameter-table index of each column
    int32_t rows;        // evaluated or discarded parameter sets
    double *values;      // rows x columns, row by row
    double *base_values; // one per parameter of the table (null: all defaults)
    int32_t num_base_values;
};

// Frees the tuning results with their logs and arrays and clears the pointer.
void tune_result_free(Env *env, TuneResult **handle);
