// The callback actions of a multi-objective optimize: a user callback of a
// model with several objectives acts on the objective pass in progress
// (model/multiobj_level.h).  Outside a pass every action is refused with
// 10011.
#pragma once

#include <cstdint>

struct CallbackContext;
struct WorkCounter;

int multiobj_cb_set_int_param(CallbackContext *ctx, const char *name, int value);
int multiobj_cb_set_dbl_param(CallbackContext *ctx, const char *name, double value);
int multiobj_cb_set_param(CallbackContext *ctx, const char *name, const char *text);
// *objective is 1e101 when given.
int multiobj_cb_solution(CallbackContext *ctx, const double *solution, double *objective);
int multiobj_cb_add_row(CallbackContext *ctx, int32_t type, int nz, const int *ind,
                        const double *val, char sense, double rhs, WorkCounter *work);
int multiobj_cb_proceed(CallbackContext *ctx);
