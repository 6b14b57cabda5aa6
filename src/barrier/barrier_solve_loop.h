// The part of one barrier run that works on the work record: the ordering
// tries and the symbolic factorization, the rows in the factor's order,
// the statistics and the memory check, the starting point, the
// predictor-corrector iterations with their log, callbacks and termination
// tests, the best iterate, and the final report.  barrier_solve
// (barrier/barrier_solve.h) does the model-level work around it.
#pragma once

#include <cstdint>

struct BarrierWork;
struct Env;
struct Model;
struct WorkCounter;

// The state of one run between barrier_solve and the loop.
struct BarrierRun {
    Model *model;          // the solve model
    BarrierWork *work;     // its work record (made by the caller)
    WorkCounter *counter;  // required
    int32_t iterations;    // iterations done (the last iteration index)
    double last_xbasis;    // seconds of the last crossover-basis progress line
};

// Runs the method on run->model with run->work, from the ordering tries to
// the final report; the model's status receives the verdict.  The rows of
// the model are in the factor's order only inside the call.  0 or an error
// code (the report has then said so).
int barrier_run_iterations(BarrierRun *run);

// Seconds since the counter's clock start; 0 when it has none.
double barrier_seconds(const WorkCounter *counter);
