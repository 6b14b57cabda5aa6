// The change of variables of a quadratic part with a small structure (see
// q_transform.h).
#include "presolve/q_transform.h"

#include "kestrum_c.h"
#include "presolve/q_structure.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

int qterms_transform_build(Env *, int32_t *, int32_t *, double *, double *, const char *,
                           int32_t *, int32_t *, int32_t *, int32_t *, int32_t *, double *,
                           double, int32_t *, int32_t *, double *, double *, QuadTransform **,
                           QuadRowBuffer *) {
    return ERR_NOT_SUPPORTED;
}

// Accepts null. The shifts array goes first because its pointer is read from t; t is passed by
// value, so the caller's own pointer still holds the old address afterwards.
void qterms_transform_free(Env *env, QuadTransform *t) {
    if (t == nullptr) return;
    env_free(env, t->shifts);
    env_free(env, t);
}

// Releases the three arrays but not buf itself, which must not be null.
void quad_row_buffer_free(Env *env, QuadRowBuffer *buf) {
    env_free_clear(env, buf->rows);
    env_free_clear(env, buf->cols);
    env_free_clear(env, buf->vals);
    // Zeroed along with the arrays, so the recorded capacity never claims room that has been
    // freed.
    buf->capacity = 0;
    buf->length = 0;
}
