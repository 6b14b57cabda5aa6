// The MIP symmetry detection: permutations of the columns (and with them of
// the rows) of the search's presolved model that map it onto itself, their
// orbits on the columns and the search's symmetry record made of them.
//
// mip_detect_symmetry decides whether the model can be examined, builds
// the linear model "symm" for a model with SOS constraints or quadratic
// parts (symmetry_aux_model.h) and runs mip_symmetry_compute on it or on
// the search's own model.  The detection counts deterministic work only;
// each stage runs under a work limit of its own, so that the same model
// gives the same result on any machine and with any thread count.
#pragma once

#include <cstdint>

#include "mip/symmetry/symmetry_records.h"

struct MipNode;
struct MipSearch;
struct Model;
struct WorkCounter;

// Results of one detection; every pointer may be null.
struct SymmetryDetectOutputs {
    // 0 completed; 1 not run, or stopped by its work budget; 2 skipped:
    // more than 1000 columns per row in the automatic symmetry mode.
    int32_t *status = nullptr;
    int32_t *generators = nullptr;  // generators found, re-checked and direct ones included
    int32_t *orbit_count = nullptr;    // orbits of at least two columns
    int32_t *orbit_columns = nullptr;  // columns in those orbits
    // One label per column, equal labels one orbit; written only when at
    // least one generator was found.
    int32_t *orbit_labels = nullptr;
    // Receives the new record when it is not installed.
    MipSymmetry **record_out = nullptr;
};

// What a detection is asked to do.
struct SymmetryDetectRequest {
    MipNode *node = nullptr;        // the node it runs for (limit poll, infeasibility mark); may be null
    const double *lower = nullptr;  // column bounds to use instead of the search's; may be null
    const double *upper = nullptr;
    int32_t reduced_budget = 0;   // nonzero: the smaller stage budgets
    int32_t continuous_only = 0;  // nonzero: only continuous columns share a cell
    // Nonzero: the new record and stored-generator list replace those of
    // the search.
    int32_t install = 0;
    // Nonzero: the orbit bound propagation runs on a new record.
    int32_t propagate = 0;
};

// The entry.  Writes status 1 and the counts 0 first.  Nothing is examined
// (status 1) for a model with fewer than 5 columns, more than 1999999999
// nonzeros, general nonlinear constraints or objective, general, cone or
// norm constraints, a piecewise-linear objective or scenario selectors, or
// scaled model data when it needs "symm".  Returns 0, 10001 or the error
// of a called routine.
int mip_detect_symmetry(MipSearch *search, const SymmetryDetectRequest *request,
                        const SymmetryDetectOutputs *out, WorkCounter *work);

// The detection on the examined model (the search's or "symm"); base_rows
// are its rows that are not quadratic-encoding rows.
int mip_symmetry_compute(Model *model, MipSearch *search, const SymmetryDetectRequest *request,
                         int32_t base_rows, const SymmetryDetectOutputs *out, WorkCounter *work);

// Nonzero when a limit of the root search's environment (memory,
// termination, time, work) is reached.
int mip_limit_reached(MipSearch *search, MipNode *node, WorkCounter *work);
