// Outer-approximation cuts: linearizations of the quadratic rows of a MIP
// search's model (and of its convex square product-term rows) handed to
// the cut store as cuts of type CUT_OA, which let the search treat
// quadratic rows by linear cuts.
//
// Every quadratic row is read as <= : a '>' row negated, an '=' row as its
// '<' side (whose linearizations hold wherever the row holds).  Every cut
// has sense '<'.
#pragma once

#include <cstdint>

#include "cuts/quadratic_row_linearization.h"
#include "mip/search/plugin_tables.h"
#include "runtime/env_array.h"

struct Env;
struct MipNode;
struct MipSearch;
struct WorkCounter;

// What the search set-up knows of the quadratic rows: one structure code
// per row with its normalized form, and one indicator column per column
// (a binary z with z = 0 forcing the column to 0, or -1).  Absent codes
// (empty) make every row general.
struct OaRowStructure {
    EnvArray<int32_t> codes;     // one per quadratic row, or empty
    EnvArray<QrowForm> forms;    // normalized rows of nonzero codes
    EnvArray<int32_t> indicator; // one per column, or empty
    QrowCounts counts{};
};

// Fills the structure of the search's quadratic rows over its domain
// bounds: the indicator columns the search found in its implications
// (analysis.col_indicator; without them, from two-entry rows
// a x_j + c z <= 0 with a > 0, c < 0, z binary, x_j >= 0), then
// qrow_classify.  A model in cone form
// gets no codes.  0 or 10001.
int oa_row_structure_build(MipSearch *search, OaRowStructure *out, WorkCounter *work);
void oa_row_structure_free(Env *env, OaRowStructure *structure);

// Where separate_oa_cuts sends its cuts and what it tests them against.
struct OaCutSettings {
    int32_t mode;    // 2 violated rows at x, 3 an unbounded direction x, 4 rows active at x
    int32_t direct;  // cuts skip the bound tightening and duplicate test of the store
    double min_violation;   // mode 2: least violation; mode 4: activity tolerance
    double min_efficacy;    // mode 2 and the cone form
    double length_efficacy; // efficacy must also reach this times the cut's length
    int32_t force;          // mode 4: the cuts go into the next LP
    int32_t lazy;           // without a node: the cuts are lazy rows of the whole tree
    double min_root_violation; // mode 2: cone rows met in squared form are cut when
                               // their root-form violation reaches this (0 off)
};

// Linearizes the quadratic rows of the search's model at x and adds the
// cuts: with a node to its deferred buffer, without one to the search's
// cut manager.  structure may be null (every row general).  *added grows by
// the cuts handed over (without a node and with direct set, by the growth
// of the manager's store).  0, 10001, or the add routine's error.
int separate_oa_cuts(MipNode *node, MipSearch *search, const OaRowStructure *structure,
                     const double *x, const OaCutSettings *settings, int32_t *added,
                     WorkCounter *work);

// Tangent cuts of the product-term rows whose product is the square of one
// column, on their convex side, at x (force: the point is an accepted
// candidate, active rows are cut and the cuts go into the next LP).  0,
// 10001 or the add routine's error.
int separate_product_oa_cuts(MipNode *node, MipSearch *search, const double *x,
                             int32_t *added, int32_t force, WorkCounter *work);

// The candidate check's cuts at x, without a node, into the search's cut
// manager.  Mode 2 (a point whose largest quadratic-row violation is
// violation, tolerance the check's): the violated rows by at least
// min(max(tolerance, violation / 100), 0.001) with efficacy tolerance;
// when that adds nothing, once more with every violated row (half the
// violation) and no efficacy test, so that a rejected point is cut off
// whenever a row has a cut.  Mode 4: tangents of the rows active within
// 1e-9 at an accepted point, forced into the next LP.  Mode 3 (x the
// unbounded ray of the root relaxation): lazy cuts where the ray leaves
// the rows.  *added grows by the cuts that reached the store.
int oa_candidate_cuts(MipSearch *search, const double *x, int32_t mode, double violation,
                      double tolerance, int32_t *added, WorkCounter *work);

// The cut loop's outer-approximation row: mode 2 at the node relaxation
// point when the search's MIQCP method is at least 1 and the model has
// quadratic rows, then the product-term rows; one call of the class.  Its
// private data is the row structure, made on the first call.
int oa_separator_exec(SeparatorPlugin *self, const SeparatorCall *call, PluginOutcome *outcome,
                      WorkCounter *work);
void oa_separator_free(Env *env, void *data);
