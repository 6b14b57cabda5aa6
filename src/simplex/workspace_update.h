// What a model update reads from and edits in the simplex workspace kept on
// a model between solves; the model layer reaches these through
// WorkspaceEditHooks (model/model_hooks.h), where each is described.
#pragma once

#include <cstdint>

struct Model;
struct SimplexWork;

int32_t workspace_run_status(const SimplexWork *work);
const int32_t *workspace_published_statuses(const SimplexWork *work, int64_t *count);
const double *workspace_dual_norms(const SimplexWork *work);
int workspace_start_values(Model *model, int32_t n, int32_t m, double *out);
int32_t workspace_num_cols(const SimplexWork *work);
double workspace_move_kept_bound(SimplexWork *work, int32_t j, int lower_side, double old_bound,
                                 double bound, double other_bound, double inf);
void workspace_copy_bounds(SimplexWork *work, int32_t j, double lb, double ub);
void workspace_set_obj_con(SimplexWork *work, double obj_con);
void workspace_end_continuation(SimplexWork *work);
