// Start vectors that a model carries for the root relaxation of a MIP
// search run on it: a primal value per column and a dual value per row,
// with the counts they were made for.  The separators that solve a small
// MIP of their own fill them from the node they work at; the search hands
// them to its root relaxation as PStart and DStart when the counts match
// that relaxation.  They belong to the model and go with it.
#pragma once

#include <cstdint>

struct Model;

struct RootStartVectors {
    int32_t rows;     // dual values
    int32_t cols;     // primal values
    double *primal;   // cols values, null when none are kept
    double *dual;     // rows values
};

// Replaces the model's root start vectors by copies of primal (cols
// values) and dual (rows values).  0, or 10001 with none kept.
int model_set_root_start(Model *model, int32_t rows, int32_t cols, const double *primal,
                         const double *dual);
// Drops them (nothing for a model without).
void model_root_start_free(Model *model);
