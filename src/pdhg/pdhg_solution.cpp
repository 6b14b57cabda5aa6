// The solution a PDHG run leaves on the model, and its complementarity pairs.
#include "pdhg/pdhg_state.h"

int pdhg_build_solution(Model *model, PdhgState *state) {
    // The body follows.
    (void)model;
    (void)state;
    return 0;
}

int pdhg_count_complementarity_pairs(Model *model, PdhgState *state) {
    // The body follows.
    (void)model;
    (void)state;
    return 0;
}
