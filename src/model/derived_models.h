// Derived models: independent models built from an existing one (copies,
// relaxed, feasibility, single-scenario, dual, replicated and PWL-converted
// models) and the frame that every exported derived-model function runs in.
#pragma once

#include <cstdint>

#include "runtime/text.h"

struct Env;
struct Model;

// Kind codes of derived models, as the remote session and the recording
// name them.
enum {
    DERIVED_KIND_COPY = 0,
    DERIVED_KIND_FIXED = 1,
    DERIVED_KIND_RELAXED = 2,
    DERIVED_KIND_FEASIBILITY = 4,
    DERIVED_KIND_LINEARIZED = 5,
    DERIVED_KIND_IIS = 6,
    DERIVED_KIND_SCENARIO = 7,
    DERIVED_KIND_DUAL = 8,
};

// The copy engine.  The five option flags are 0 or 1, except that
// bilinear_as_quadratic may be COPY_BILINEAR_DROP: the copy leaves the
// bilinear rows out (a relaxation that holds them by linear rows of its
// own); target_env null
// means the source's environment.  *out receives the new model, or null on
// failure (the copy is freed).  The source is left exactly as it was.
constexpr int COPY_BILINEAR_DROP = 2;
int copy_model(Model *source, Env *target_env, Model **out, int relax, int no_objective,
               int bilinear_as_quadratic, int with_attributes, int with_names);

// The plain copy: no relaxation, objective kept, names kept.
int copy_model_simple(Model *source, Env *target_env, Model **out);

// Gives *copy, made on its source's environment, an environment copy of
// its own (strings copied) unless it has one already.  On failure the
// copy is destroyed (*copy null) and the error returned.
int copy_model_take_own_env(Model **copy);

// The plain copy on an environment copy of its own (strings copied), whose
// parameters can be changed without touching the source's; freed with
// model_destroy.  *out is null on failure.
int copy_model_own_env(Model *source, Model **out);

// The same copy, made for a thread other than the source's: its
// environment is a copy of the source's made first, with its message
// buffer detached and its output off, and nothing of the build, a failure
// included, is written to the source or its session.  The source is only
// read, so several such copies of one source may be made at once while
// nobody changes it.  *out is null on failure.
int copy_model_detached(Model *source, Model **out);

// The MIP starts of source on copy, which has the same columns (or more)
// and no starts yet:
// the same number of starts, each over the copy's column capacity, the
// values beyond the source's columns undefined (1e101).  0 or 10001.
int copy_mip_starts(const Model *source, Model *copy);

// The same variables and constraints (names kept) with a zero objective,
// on an environment copy of its own whose parameters can be changed
// without touching the source's; freed with model_destroy.
int copy_model_no_objective(Model *source, Model **out);

// The continuous relaxation of model in an environment of its own (every
// variable continuous, semi-continuous and semi-integer ranges widened to
// contain 0, no SOS, lazy flags or general constraints; the source's
// FuncNonlinear); freed with model_destroy.  *out is null on failure.
int model_copy_relaxed(Model *model, Model **out);

// The frame of the exported derived-model functions.
struct DerivedFrame {
    LocaleGuard locale;
    int32_t set_in_call;  // this call set the environment's in-call marker
};
// Steps before the build: the null-slot test (when check_slot), the model
// check, the locale switch.  Returns 0 or the error; on error nothing needs
// to be undone (derived_frame_leave may still be called).
int derived_frame_enter(Model *model, Model **slot, int check_slot, DerivedFrame *frame);
// Logs the two pending-changes warning lines when the model has pending
// changes; second_line is the second line's text.
void derived_frame_warn_pending(Model *model, const char *second_line);
// Steps after the build: the recording of the call with its kind code, the
// release of the new model on failure (slot nulled), the locale and in-call
// marker restore.  Returns the final result.
int derived_frame_leave(Model *model, Model **slot, int kind, int result, DerivedFrame *frame);

// Relaxed, feasibility, single-scenario and dual models, and the move of
// the objective into a constraint.
int single_scenario_model_build(Model *model, int scenario, Model **out);
// Moves the objective of the model into a constraint, in place: the model
// then minimizes a new last variable t in [-1e30, bound] under the row
// (linear or quadratic) objective(x) - t <= 0, with the objective read in
// minimization form and its constant moved to the right-hand side.  0 or
// the code of a failing interface call.
int model_objective_to_constraint(Model *model, double bound);
// KSMsinglescenariomodel for the given scenario, or for ScenarioNumber's
// when scenario is null; ScenarioNumber is never written.
int single_scenario_model_of(Model *model, const int *scenario, Model **result);

// Replicated model (null on refusal or failure) and the conversion of a
// piecewise-linear objective into variables and constraints.
Model *model_replicate(Model *model, int k);
int model_convert_pwl_objective(Model *model, Model **out);
