// The continuous-model driver: solves a continuous model (LP, convex QP,
// QCP, second-order-cone model, or a nonlinear model solved locally) with
// one of the non-simplex methods, barrier (2), PDHG (6) or the NL barrier
// (7), and handles what surrounds that solve: LP warm starts, presolve, the
// dual form, symmetry reduction, the presolve of a local nonlinear solve,
// crossover, QCP duals and the clean-up of quadratic constraints.
//
// continuous_optimize (declared in optimize/solver_entries.h) is the entry;
// continuous_solve is a recursive chain of stages: a stage that builds a
// smaller or transformed model calls continuous_solve on it and maps the
// result back when it returns.
#pragma once

#include <cstdint>

#include "runtime/run_settings.h"

struct Env;
struct Model;
struct WorkCounter;

// Stage codes recorded on a chain so that each kind of transformation
// happens at most once.
enum {
    CONTINUOUS_STAGE_DUAL_FORM = 0,
    CONTINUOUS_STAGE_PRESOLVE = 1,
    CONTINUOUS_STAGE_NL_PRESOLVE = 2,
    CONTINUOUS_STAGE_SYMMETRY = 3,
    CONTINUOUS_STAGE_FREE_ROWS = 4,
};
constexpr int CONTINUOUS_TRAIL_CAPACITY = 16;

struct ContinuousTrail {
    int32_t count;
    int32_t codes[CONTINUOUS_TRAIL_CAPACITY];
};

// The caller's settings, captured by continuous_optimize before it changes
// anything: Symmetry, Presolve, DualReductions, Method, PreDual, PreCrush,
// KEST_PAR_PRESYMMPASSES, QCPDual, Crossover, LPWarmStart, Cutoff and
// NonConvex from the environment's parameters, every other field kept.
// Stages read them when they need the original values, and applying the
// record puts all twelve back.
RunSettings continuous_settings_capture(const Env *env);

// One chain of stages on model.  *done is set to 1 once the model's result
// is final; *barrier_work receives the work the barrier reports.  0 or an
// error code.
int continuous_solve(Model *model, const RunSettings *settings, ContinuousTrail *trail,
                     int *done, double *barrier_work, WorkCounter *counter);
// The symmetry stage of a chain (part of continuous_solve); *finished is
// set to 1 when the stage produced the model's result.
int continuous_symmetry_stage(Model *model, const RunSettings *settings,
                              ContinuousTrail *trail, int *finished, double *barrier_work,
                              WorkCounter *counter);

// The stage of a barrier solve of an LP with rows without a finite side
// (part of continuous_solve): such a row binds nothing, and its infinite
// side would stand in the barrier's right-hand side; the LP without those
// rows is solved without crossover and its interior point mapped back,
// the rows taking a dual of 0, for the crossover of the model to start
// from.  *finished is set to 1 when the stage produced the model's result.
int continuous_free_rows_stage(Model *model, const RunSettings *settings,
                               ContinuousTrail *trail, int *finished, double *barrier_work,
                               WorkCounter *counter);

// Reports the outcome status of a presolve of model: returns 1 when
// presolve decided the model (status set, lines printed), 0 when a
// presolved model must be solved.
int presolve_outcome_report(Model *model, int status, WorkCounter *counter);

// Carry the model's start vectors to its presolved model.  0 or an error.
int lp_crush_warm_start(Model *model);
int nl_crush_warm_start(Model *model, WorkCounter *counter);

// Move a result between the SolutionVectors and the MipResult of a model.
// 0, or 10001 when out of memory.
int solution_vectors_from_mip_result(Model *model);
int mip_result_from_solution_vectors(Model *model);

// The result code of continuous_optimize for a solver's code: a solver's
// numeric trouble (SIMPLEX_CODE_OVERFLOW of model/simplex_codes.h, values
// that blew up) becomes status 12 with result 0.
int continuous_finish_code(Model *model, int rc);

// The name of a method in the driver's log lines: "Barrier", "PDHG",
// "NL barrier", or "Kestrum" for any other value.
const char *continuous_method_name(int method);

// 1 when the trail holds the code.
int continuous_trail_has(const ContinuousTrail *trail, int code);
