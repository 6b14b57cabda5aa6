// Loading a model into a fresh presolve working model.
//
// presolve_model_load copies the model data in use (the model's alternate
// model data when it has one) into a PresolveModel and normalises it so
// that the reductions meet few forms: every row is '<' or '=', the
// quadratic objective is a symmetric matrix, semi-continuous columns have
// positive thresholds, matrix entries of magnitude 1e-13 or less are gone,
// and a model with a single quadratic constraint may have it folded into the
// objective.  It also sets the column flag words, the objective cutoff, the
// step of an integral objective and the structure code.  The row activity
// data are not filled here (presolve_compute_row_activity).
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct ModelData;
struct MipSearch;
struct PresolveModel;
struct WorkCounter;

// Loads model (with the search it is presolved in, or null) with the
// integrality flag load.mip_presolve (1 for the main presolve loop, 0 for the
// LP presolve loop); work is the caller's counter, which the working model
// keeps charging (not null).  0 with *out set; otherwise *out is null, everything
// is freed and the code is returned: 10001 out of memory, 10025 when the
// symmetric quadratic objective would pass two billion nonzeros, 10024 for
// model parts this build cannot presolve, or the code of a failing callee.
int presolve_model_load(Model *model, MipSearch *search, int mip_presolve, WorkCounter *work,
                        PresolveModel **out);

// Sets COLFLAG_SOS1 (type 1) or COLFLAG_SOS2 (any other positive type) on
// every member of the SOS first .. end - 1; sets of type 0 or less are
// skipped.
void presolve_mark_sos_cols(PresolveModel *pm, int32_t first, int32_t end, WorkCounter *work);

// Replaces every column j with marks[j] != 0 by its negation: writes a
// REDREC_COL_AFFINE record (offset 0, scale -1), mirrors the bounds,
// negates the cost, the matrix entries, the quadratic objective entries
// shared with an unmarked column and the quadratic-constraint terms with
// one marked factor, and mirrors the piecewise-linear pieces.  0 or 10001
// (the columns done so far stay negated, each with its record).
int presolve_negate_cols(Env *env, PresolveModel *pm, const uint32_t *marks, WorkCounter *work);

// Writes the REDREC_SUBST_BILINEAR record of the single quadratic
// constraint that the loader folds into the objective through its linear
// term number `term` (an index into the constraint's linear part).  0 or
// 10001.
int reduction_log_push_subst_bilinear(Env *env, const ModelData *data, PresolveModel *pm,
                                      int32_t term);
