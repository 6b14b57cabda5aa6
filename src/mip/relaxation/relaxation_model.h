// Building the relaxation model of a search and moving it from node to
// node: its environment's settings, cut rows, node bounds, the equality
// rows of slack-free constraints, the rows it leaves out of its solves,
// its cutoff and the threads of sub-solves.
#pragma once

#include <cstdint>

struct Env;
struct MipNode;
struct MipSearch;
struct Model;
struct NodeRelaxation;
struct SimplexLoadSettings;
struct WorkCounter;

// A row's slack is taken to have no room when its upper bound over the
// search domain is at most this.
constexpr double RELAXATION_SLACK_FREE = 1e-10;

// The relaxation model of the search: the search model's rows (those whose
// slack has no room over the search domain as '=') with the search
// domain's bounds, every column continuous, its environment set for
// relaxation solves and Cutoff at the incumbent's objective.  shared: the
// relaxation is the search's own and forwards the search environment's log
// callback.  outer_approximation: outer-approximation cuts are appended too.
// On an error *out holds what was built so far (the caller frees it).
int mip_build_relaxation_model(MipSearch *search, int shared, int outer_approximation,
                               Model **out);

// The relaxation environment's settings derived from the search's
// environment and settings (the first step of every relaxation build).
void mip_relaxation_env_settings(Env *lp_env, const Env *search_env, const MipSearch *search);

// The relaxation's rows are the search model's rows followed by the cuts
// of the search's active pool in pool order (or a leading part of them).
// Appends the active cuts that are not rows of lp yet, in pool order;
// without all_types the appending stops before the first outer-
// approximation cut, so that the rows stay a leading part of the pool.
// Cut rows of lp that no longer match the pool at their position (cuts
// left the pool while lp kept their rows) are deleted first, from the
// first mismatch on.  With the dual simplex and scaling on, the scale
// factors of the existing rows are kept and the new rows get factors of
// their own.  0 or an error code.
int mip_lp_add_cut_rows(MipSearch *search, Model *lp, int all_types);
// mip_lp_add_cut_rows on the relaxation's model; the match of the existing
// cut rows is checked only when the active pool was compacted since the
// relaxation last followed it (or lp has more cut rows than the pool).
int mip_relaxation_add_cut_rows(MipSearch *search, NodeRelaxation *relaxation, int all_types);

// Frees the relaxation's model.
void node_relaxation_free_model(NodeRelaxation *relaxation);

// The settings of a relaxation a worker builds for itself.
void node_relaxation_worker_settings(NodeRelaxation *relaxation);

// Changes count column bounds of the relaxation ('<' upper, '>' lower, '='
// both) in place, keeping the simplex workspace.  0 or an error code.
int mip_lp_change_bounds(MipNode *node, NodeRelaxation *relaxation, int32_t count,
                         const int32_t *columns, const char *senses, const double *values,
                         WorkCounter *work);

// Gives the relaxation the node's bounds: only the bounds that differ from
// the relaxation's are pushed, and rows whose slack has no room over the
// search domain become '='.  10003 when the node has no bound arrays.
int mip_load_node_lp(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work);

// Pushes the bounds of lower and upper (the model's column count each) that
// differ from lp's current bounds, in place, keeping the simplex
// workspace; pushed (may be null) receives how many bounds changed.
int mip_lp_push_bounds(Model *lp, const double *lower, const double *upper, int32_t *pushed,
                       WorkCounter *work);

// Rows left out of the relaxation's solves.  An excluded row stays in the
// relaxation model (its index, sense and coefficients are kept) but the
// simplex solves of the relaxation see it as an empty row, so that it
// neither binds nor costs work; its slack is recomputed from the search
// model when a result is read.  A row may be excluded only while it cannot
// bind: the caller puts the rows back when that no longer holds.

// Marks count rows of the relaxation to leave its solves and applies the
// update; *excluded (may be null) receives the number of rows now
// excluded.  0 or an error code (10006 for a row out of range).
int mip_lp_exclude_rows(NodeRelaxation *relaxation, int32_t count, const int32_t *rows,
                        int32_t *excluded, WorkCounter *work);

// Puts every excluded row back into the relaxation's solves and applies
// the update.  Nothing without a model or without excluded rows.
int mip_lp_release_rows(NodeRelaxation *relaxation, WorkCounter *work);

// The number of rows the relaxation model excludes from its solves.
int32_t mip_lp_excluded_count(const Model *lp);

// Recomputes the slacks (rhs - activity, the Slack attribute's sign) of
// the rows lp excludes, from the search model's rows at x: a row of the
// search model gets its slack at x, a row beyond them (a cut) that is not
// '=' gets 1e100.  slack holds lp's rows.  Work 2 per entry read.
int mip_lp_excluded_slacks(Model *search_model, Model *lp, const double *x, double *slack,
                           WorkCounter *work);

// The largest violation, by the search model's senses, of the excluded
// rows of lp that are rows of the search model at the slacks that
// mip_lp_excluded_slacks left; 0 without excluded rows.
double mip_lp_excluded_violation(Model *search_model, const Model *lp, const double *slack);

// The simplex solve of the relaxation model (simplex_solve's arguments
// and result) with its excluded rows hidden, so that a workspace the solve
// loads holds the relaxation without them.
int mip_lp_simplex_solve(Model *lp, int method, int32_t *vbasis, int32_t *cbasis,
                         WorkCounter *work, int32_t *refused);
// mip_lp_simplex_solve whose workspace load takes settings in place of the
// parameters they stand for (simplex_load.h; null: the parameters).
int mip_lp_simplex_solve_with(Model *lp, int method, const SimplexLoadSettings *settings,
                              WorkCounter *work, int32_t *refused);

// Lowers the relaxation environment's Cutoff and its internal copy to
// value when that is smaller; nothing without a model.
void mip_lp_lower_cutoff(NodeRelaxation *relaxation, double value);

// Outside the search's parallel phase: the sub-model's Threads from the
// search environment's, limited by the threads the searches in use leave,
// and 0; in the parallel phase nothing is changed and 1 is returned.
int mip_sub_threads(MipSearch *search, Model *sub);

// The same limit without the parallel-phase test; a Threads of 1 stays.
void mip_limit_lp_threads(MipSearch *search, Model *sub);

// max(1, min(t_sub, max(1, t_search - searches))): the thread limit of a
// sub-solve.
int32_t mip_thread_limit(int32_t t_sub, int32_t t_search, int32_t searches);
