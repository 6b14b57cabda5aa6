// What the presolve loops and the reductions use to see how far presolve
// has come and whether it must stop: the snapshot of a working model's
// counts and the relative progress since one, the periodic progress line
// (which is also the presolve point of the user callback) and the stop test.
#pragma once

#include <cstdint>

#include "model/callback_query.h"

struct Env;
struct PresolveModel;

// The counts of a PresolveModel from which progress is measured.  The
// numbers of rows and columns include removed ones; removals show in the
// removed counters.
struct PresolveProgress {
    int32_t num_cols;
    int32_t num_rows;
    int32_t num_sos;
    int32_t num_qconstrs;
    int32_t cols_removed;
    int32_t rows_removed;
    int32_t ineqs_to_eqs;
    int32_t coef_changes;
    int32_t bound_changes;
    int32_t col_transforms;
    int32_t sos_removed;
    int32_t sos_changes;
    int32_t qconstrs_removed;
    int32_t qobj_changes;
    int32_t pwl_changes;
    int32_t genconstrs_removed;
    int32_t nl_removed;
};

void presolve_progress_snapshot(const PresolveModel *pm, PresolveProgress *out);
// The relative progress since the snapshot: removed columns over the live
// columns of the snapshot, removed rows (with SOS, quadratic, general and
// nonlinear constraints) and half the inequalities made equalities over its
// live rows, and small weights for changed coefficients, bounds and columns.
// 0 for an unchanged model.
double presolve_progress_since(const PresolveModel *pm, const PresolveProgress *snapshot);

// The presolve counts a user callback reads at the presolve point.  A
// presolve loop attaches one record to the environment's callback context
// for its duration; presolve_log_progress refreshes it before each call.
struct PresolveCallbackSlot {
    CallbackPresolveProgress progress;
    void *saved;  // what the context's slot held before
    int attached;
};
void presolve_callback_attach(Env *env, PresolveCallbackSlot *slot);
void presolve_callback_detach(Env *env, PresolveCallbackSlot *slot);

// Prints the progress line once per DisplayInterval seconds of presolve
// time (unless the environment's presolve output is quiet), then calls the
// user callback at the presolve point.  0, or the callback's non-zero
// result, which ends presolve with that code.
int presolve_log_progress(Env *env, PresolveModel *pm);

// The stop test: 0, or the status of the first limit reached (17 memory,
// 11 interrupted, 9 time, 16 work).  When the work since the working
// model's clock.work_start exceeds its settings.work_budget, its settings.pass_limit becomes -1, so
// that the loops go to their finish.  With early_stop given, *early_stop
// tells whether a MIP presolve has removed so much that the search had
// better restart on the result.
int presolve_check_stop(Env *env, PresolveModel *pm, int *early_stop);
// The progress line, then the stop test without the early-stop flag: 0 or
// the first non-zero code of the two.
int presolve_log_and_check_stop(Env *env, PresolveModel *pm);

// Whether a table of the given size in bytes, which a pass would build,
// fits: at most PRESOLVE_TABLE_BYTES_PER_ENTRY bytes per column, row and
// nonzero of the model (the larger of its counts at load and now), and no
// more than MemLimit and SoftMemLimit leave.  A pass whose table does not
// fit is skipped, as one whose work would exceed its budget.
constexpr double PRESOLVE_TABLE_BYTES_PER_ENTRY = 1e5;
bool presolve_table_fits(Env *env, const PresolveModel *pm, double bytes);

// The progress line and the stop test of a long pass, made whenever the
// work counter has moved on by more than 1e7 units since the last ones.
// due tells whether the last presolve_tick made them; early (the stop
// test's restart advice) and spent (the presolve work budget is used up:
// settings.pass_limit negative) are set only then, and false otherwise.
struct PresolveTick {
    double last;  // the counter at the last progress line
    bool due;
    bool early;
    bool spent;
};
// A tick record that counts from the counter's current value.
PresolveTick presolve_tick_start(const PresolveModel *pm);
// 0, or the code of presolve_log_progress or presolve_check_stop, which
// ends the pass.
int presolve_tick(Env *env, PresolveModel *pm, PresolveTick *tick);
