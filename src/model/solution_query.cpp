// Solution selection for queries.  The MIP result keeps the incumbent; the
// solution pool does not exist yet, so numbers other than 0 have no
// solution to offer.
#include "model/solution_query.h"

#include "model/model.h"
#include "model/solution.h"
#include "runtime/env.h"
#include "runtime/errors.h"

int solution_values_for_query(Model *model, int first, int count, const int *list, double *out) {
    if (model == nullptr || model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const MipResult *result = model->mip_result;
    if (result == nullptr || result->sol_count < 1 || result->x == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    if (model->env->pv.SolutionNumber != 0) return ERR_DATA_NOT_AVAILABLE;
    const int32_t n = model->data->num_vars;
    if (count < 0 && list == nullptr) {
        first = 0;
        count = n;
    }
    if (count <= 0) return 0;
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    if (list == nullptr) {
        if (first < 0 || first > n - count) return ERR_INDEX_OUT_OF_RANGE;
        for (int i = 0; i < count; i++) out[i] = result->x[first + i];
        return 0;
    }
    for (int i = 0; i < count; i++)
        if (list[i] < 0 || list[i] >= n) return ERR_INDEX_OUT_OF_RANGE;
    for (int i = 0; i < count; i++) out[i] = result->x[list[i]];
    return 0;
}
