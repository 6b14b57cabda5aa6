/*
 * Keeps one pair of start vectors on a model and replaces it as a whole: the old pair is freed
 * before the copies are made, so when memory runs out the model holds none and both counts are
 * zero.
 */
#include "model/root_start.h"

#include <algorithm>

#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

void model_root_start_free(Model *model) {
    if (model == nullptr) return;
    RootStartVectors &s = model->root_start;
    env_free_clear(model->env, s.primal);
    env_free_clear(model->env, s.dual);
    s.rows = 0;
    s.cols = 0;
}

int model_set_root_start(Model *model, int32_t rows, int32_t cols, const double *primal,
                         const double *dual) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    if (rows < 0 || cols < 0 || (cols > 0 && primal == nullptr) || (rows > 0 && dual == nullptr))
        return ERR_INVALID_ARGUMENT;
    // Runs after the argument checks, so a rejected call keeps the old pair. The inputs must not
    // point into that pair.
    model_root_start_free(model);
    Env *env = model->env;
    auto *p = static_cast<double *>(env_malloc(env, sizeof(double) * std::max(cols, 1)));
    auto *d = static_cast<double *>(env_malloc(env, sizeof(double) * std::max(rows, 1)));
    if (p == nullptr || d == nullptr) {
        env_free(env, p);
        env_free(env, d);
        return ERR_OUT_OF_MEMORY;
    }
    std::copy(primal, primal + cols, p);
    std::copy(dual, dual + rows, d);
    RootStartVectors &s = model->root_start;
    s.primal = p;
    s.dual = d;
    s.rows = rows;
    s.cols = cols;
    return 0;
}
