// Solution selection for queries by SolutionNumber.  Number 0 is the MIP
// result's best point; the others come from the pool of a kept MIP search
// (reached through the MIP hooks) or, without one, from the model's
// solution store.
#include "model/solution_query.h"

#include "model/model.h"
#include "model/model_hooks.h"
#include "model/solution.h"
#include "runtime/env.h"
#include "runtime/errors.h"

int solution_point_for_number(Model *model, const double **point) {
    *point = nullptr;
    if (model == nullptr || model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    return solution_point_numbered(model, model->env->pv.SolutionNumber, point);
}

// Tries the best point, then the kept search's pool, then the store. Number 0 falls through to the
// later sources when there is no best point. From the result, the caller gets a pointer into the
// model's own arrays, not a copy.
int solution_point_numbered(Model *model, int k, const double **point) {
    *point = nullptr;
    if (model == nullptr || model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const MipResult *result = model->mip_result;
    if (k == 0 && result != nullptr && result->sol_count > 0 && result->x != nullptr) {
        *point = result->x;
        return 0;
    }
    int kept = 0;
    const auto pool_point = model_hooks()->mip.pool_point_for_number;
    if (pool_point != nullptr) {
        KSM_TRY(pool_point(model, k, point, &kept));
        // Once a kept search answers, its numbering is final: a number it has no point for is an
        // error and is not looked up in the store.
        if (kept) return *point != nullptr ? 0 : ERR_DATA_NOT_AVAILABLE;
    }
    if (result == nullptr || k < 0 || k >= result->store_count || result->store_points == nullptr ||
        result->store_points[k] == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    *point = result->store_points[k];
    return 0;
}

int solution_values_for_query(Model *model, int first, int count, const int *list, double *out) {
    if (model == nullptr || model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const double *x = nullptr;
    KSM_TRY(solution_point_for_number(model, &x));
    const int32_t n = model->data->num_vars;
    // A negative count without a list asks for the whole point. With a list, a negative count
    // yields nothing.
    if (count < 0 && list == nullptr) {
        first = 0;
        count = n;
    }
    if (count <= 0) return 0;
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    if (list == nullptr) {
        // Written as n - count so that first + count cannot overflow. With n = 10 and count = 4,
        // first may be 0 to 6; a count above n rejects every start.
        if (first < 0 || first > n - count) return ERR_INDEX_OUT_OF_RANGE;
        for (int i = 0; i < count; i++) out[i] = x[first + i];
        return 0;
    }
    // The whole list is checked before anything is written, so a bad index leaves out untouched.
    // Repeated indices are allowed.
    for (int i = 0; i < count; i++)
        if (list[i] < 0 || list[i] >= n) return ERR_INDEX_OUT_OF_RANGE;
    for (int i = 0; i < count; i++) out[i] = x[list[i]];
    return 0;
}
