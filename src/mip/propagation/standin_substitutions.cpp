// Column substitutions before the search uses them: none is recorded.
#include "mip/propagation/substitutions.h"

int record_column_substitution(MipSearch *search, int32_t column, int32_t target, double scale,
                               double offset, int *recorded) {
    (void)search;
    (void)column;
    (void)target;
    (void)scale;
    (void)offset;
    *recorded = 0;
    return 0;
}
