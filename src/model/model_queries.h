// Helpers of the model queries shared with other readers of the model data.
#pragma once

#include <cstdint>

struct Model;
struct ModelData;

// The user's value of the stored coefficient of row `row` and column `col`:
// scaling, the negation of '>' rows and column flips undone.
double query_user_coef(const ModelData *d, int32_t row, int32_t col, double stored);
// The user's coefficient of a stored quadratic objective entry (halved, in
// the model's own sense, unscaled).
double query_user_qobj(const ModelData *d, int32_t row, int32_t col, double stored);
