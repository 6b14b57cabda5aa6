// The clique table before cliques are kept: a clique is accepted and not
// stored.
#include "mip/cutpool/cliques.h"

int add_clique(MipSearch *search, int32_t size, const int32_t *literals) {
    (void)search;
    (void)size;
    (void)literals;
    return 0;
}
