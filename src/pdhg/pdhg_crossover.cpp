// Concurrent crossover beside a PDHG run (pdhg_crossover.h).
#include "pdhg/pdhg_crossover.h"

int pdhg_early_crossover_setup(PdhgState *state, Model *model, int solution_on_model,
                               Mutex *mutex) {
    // The body follows.
    (void)state, (void)model, (void)solution_on_model, (void)mutex;
    return 0;
}

int pdhg_early_crossover_launch(Model *model, PdhgState *state, WorkCounter *work) {
    // The body follows.
    (void)model, (void)state, (void)work;
    return 0;
}

int pdhg_early_crossover_task(CrossoverSlot *slot) {
    // The body follows.
    (void)slot;
    return 0;
}

void pdhg_crossover_report(CrossoverSlot *first, int index, int force, WorkCounter *work) {
    // The body follows.
    (void)first, (void)index, (void)force, (void)work;
}

int pdhg_crossover_finish(PdhgState *state, Model *model, int err, WorkCounter *work) {
    // The body follows.
    (void)state, (void)model, (void)work;
    return err;
}

void pdhg_early_crossover_release(PdhgState *state) {
    // The body follows.
    (void)state;
}

int pdhg_crossover_status_class(int status) {
    // The body follows.
    (void)status;
    return PDHG_XOVER_CLASS_NONE;
}

int pdhg_crossover_reportable(int status, int concurrent_mode) {
    // The body follows.
    (void)status, (void)concurrent_mode;
    return 0;
}
