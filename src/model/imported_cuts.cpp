/*
 * Releases a model's block of imported rows and checks a single received row before its entries
 * are used. The check reads in stages, each making the next read possible: row number, begins,
 * sense and right-hand side, then entries.
 */
#include "model/imported_cuts.h"

#include <cmath>

#include "model/model.h"
#include "runtime/alloc.h"

void imported_cuts_free(Model *model) {
    ImportedCuts &block = model->imported_cuts;
    Env *env = model->env;
    env_free_clear(env, block.begins);
    env_free_clear(env, block.ind);
    env_free_clear(env, block.val);
    env_free_clear(env, block.senses);
    env_free_clear(env, block.rhs);
    env_free_clear(env, block.types);
    env_free_clear(env, block.ranks);
    block.count = 0;
    block.to_lp = 0;
    block.rejected = 0;
}

int imported_row_valid(int32_t count, const int32_t *begins, const int32_t *ind,
                       const double *val, const char *senses, const double *rhs, int32_t k,
                       int32_t ncols) {
    // Keeps k + 1 at or below count, so both begins read below lie within the array.
    if (k < 0 || k >= count) return 0;
    const int32_t total = begins[count];
    const int32_t first = begins[k];
    const int32_t last = begins[k + 1];
    if (first < 0 || first > last || last > total) return 0;
    const char sense = senses[k];
    if (sense != '<' && sense != '=' && sense != '>') return 0;
    if (!std::isfinite(rhs[k])) return 0;
    // An empty row, with first equal to last, skips this loop and is accepted.
    for (int32_t p = first; p < last; p++) {
        if (ind[p] < 0 || ind[p] >= ncols) return 0;
        if (!std::isfinite(val[p])) return 0;
    }
    return 1;
}
