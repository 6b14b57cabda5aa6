// One run of the PDHG method (pdhg_run.h).
#include "pdhg/pdhg_run.h"

// The run; its body follows.
int pdhg_run(Model *, WorkCounter *) { return 0; }

// The restore of the saved data; its body follows.
void pdhg_restore_saved_data(Model *, double **) {}

// Bound strengthening; its body follows.
void pdhg_strengthen_bounds(Model *, PdhgState *, WorkCounter *) {}

// The device estimate; its body follows.
void pdhg_device_memory_estimate(int32_t, int32_t, int64_t, PdhgDeviceEstimate *) {}
