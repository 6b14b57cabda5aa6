// The object checks and error messages of model-level calls.  A model's
// message is its environment's (runtime/errors.h).
#pragma once

#include <cstdint>

struct Model;

void set_model_error(Model *model, int code, int force, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void set_model_default_error_message(Model *model, int code);
int freeze_error_message(Model *model);
int unfreeze_error_message(Model *model);
int check_model(Model *model, int need_started);

// The start of a model-level interface call: the model check, and on
// success the previous call's error is cleared.  A failed check of a model
// that can still hold a message (a busy model, an environment not started)
// records the default text of its code, forced.
int begin_model_call(Model *model, int need_started);
// The start of a call that changes a model: begin_model_call with the
// started test, and 10017 (message forced) while the model is busy, also
// for a call from inside one of the model's own callbacks.
int begin_model_edit(Model *model);

// Linear objective coefficients of this magnitude or more are refused when
// a model is optimized or presolved: presolve and the methods take them for
// infinite.  Obj itself keeps values up to 1e100.
constexpr double OBJECTIVE_COEF_LIMIT = 1e30;
// 10003 with a forced message naming the first variable whose objective
// coefficient (as the host set it) reaches OBJECTIVE_COEF_LIMIT in
// magnitude, else 0.
int model_check_objective_magnitude(Model *model);

// check_count (runtime/errors.h) for a model-level call, and the same with
// the code the caller reports for a negative count.
int check_model_count(Model *model, const char *name, int64_t value);
int check_model_count_code(Model *model, const char *name, int64_t value, int code);
