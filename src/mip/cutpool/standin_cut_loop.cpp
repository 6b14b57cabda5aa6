// The cut loop before any separator exists: it adds nothing.
#include "mip/cutpool/cut_manager.h"

int cut_loop(MipNode *node, NodeRelaxation *relaxation, MipWorker *worker, int32_t round_limit,
             int32_t *cuts_added, Timer *class_timers, double *cut_stats, WorkCounter *work) {
    (void)node;
    (void)relaxation;
    (void)worker;
    (void)round_limit;
    (void)class_timers;
    (void)cut_stats;
    (void)work;
    if (cuts_added != nullptr) *cuts_added = 0;
    return 0;
}
