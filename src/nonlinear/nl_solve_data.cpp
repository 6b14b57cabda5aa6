// The record of one local nonlinear solve.
#include "nonlinear/nl_solve_data.h"

#include "nonlinear/nl_evaluator.h"
#include "runtime/alloc.h"

// Frees from the inside out: the evaluator and the arrays go before the record that holds their
// pointers, and the caller's pointer is cleared last.
void nl_solve_data_free(Env *env, NLSolveData **data) {
    if (data == nullptr || *data == nullptr) return;
    NLSolveData *d = *data;
    nl_eval_free(env, &d->evaluator);
    env_free(env, d->col_marks);
    env_free(env, d->col_scratch);
    env_free(env, d->level_start);
    env_free(env, d->defined_cols);
    env_free(env, d->defining_positions);
    env_free(env, d);
    *data = nullptr;
}
