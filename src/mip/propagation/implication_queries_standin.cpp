// Answers of the implication table while the search keeps no
// implications: no column is switched by a binary and no branching has a
// recorded objective bound.
#include "mip/propagation/implication_queries.h"

#include "mip/search/mip_search.h"
#include "model/model.h"

void switching_binary_map(const MipSearch *search, int32_t *map) {
    const int32_t n = search->header.model->data->num_vars;
    for (int32_t j = 0; j < n; j++) map[j] = -1;
}

void implication_switch_marks(const MipSearch *search, int32_t *marks) {
    const int32_t n = search->header.model->data->num_vars;
    for (int32_t j = 0; j < n; j++) marks[j] = 0;
}

double branch_objective_bound(const MipSearch *, int32_t, char, double) { return -1e100; }
