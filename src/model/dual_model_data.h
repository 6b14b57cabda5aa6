// The model data of the LP dual of an LP.
#pragma once

#include <cstdint>

struct Env;
struct ModelData;

// Builds the model data of the dual of the LP held in `data` (which is not
// changed).  Bounds whose magnitude is at or beyond `huge` count as
// infinite; the bounds of the dual variables have magnitude `inf`.  Returns
// the new record, owned by the caller (model_data_free), or null when
// memory runs out.
ModelData *model_data_build_dual(Env *env, const ModelData *data, double inf, double huge);

struct Model;

// The source of a derived model read in its unscaled form: derived-model
// builders call model_unscaled_enter before they read the model data and
// model_unscaled_leave after, which gives the model its scaling, column
// negation and row-wise copy back exactly as they were.
struct UnscaledView {
    int32_t active;      // the model data were unscaled by the enter call
    int32_t had_scale;   // scale factors were present
    int32_t had_rowwise; // a row-wise copy was present
};
void model_unscaled_enter(Model *model, UnscaledView *view);
// 0, or the error of scaling again (the model data then stay unscaled,
// which is a valid state of the same model).
int model_unscaled_leave(Model *model, UnscaledView *view);
