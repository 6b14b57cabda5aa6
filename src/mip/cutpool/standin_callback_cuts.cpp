// Cuts added from a user callback, before callbacks can add any: the cut
// calls of the callback interface do not exist yet, so a callback never
// reports added cuts and there is nothing to put to work.
#include "mip/search/mip_callback_answers.h"

int mip_callback_cuts_added(MipSearch *search, void *where_data, WorkCounter *work) {
    (void)search;
    (void)where_data;
    (void)work;
    return 0;
}
