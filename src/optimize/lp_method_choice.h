// The automatic choice between the concurrent LP solve and the barrier
// alone: twelve cheap statistics of the model data are fed into a
// classifier of two boosted decision trees.
#pragma once

#include <cstdint>

struct Env;
struct Model;

// Number of entries of the statistics vector, and their indices.
enum {
    LP_STAT_DENSITY = 0,       // nz / (m n)
    LP_STAT_NZ_PER_COLS = 1,   // nz / n
    LP_STAT_NZ_PER_ROWS = 2,   // nz / m
    LP_STAT_REL_EQUALITY = 3,  // share of '=' rows
    LP_STAT_REL_DENSE8 = 4,    // share of columns with >= 8 nz / n nonzeros
    LP_STAT_UB_RELINF = 5,     // share of infinite upper bounds
    LP_STAT_OBJ_RELMAX = 6,
    LP_STAT_OBJ_RELSAME = 7,
    LP_STAT_RHS_RELMAX = 8,
    LP_STAT_RHS_RELSAME = 9,
    LP_STAT_COEF_RELMAX = 10,
    LP_STAT_COEF_RELGUNK = 11,
    LP_STAT_COUNT = 12,
};

// One node of a decision tree: at an inner node the walk goes left when
// stats[feature] <= threshold, else right; a leaf has feature -1 and its
// output in threshold.
struct TreeNode {
    int32_t feature;
    double threshold;
    const TreeNode *left;
    const TreeNode *right;
};

// Statistics of a value array over its non-zero entries: relmax is the
// largest magnitude relative to the mean magnitude (0 without non-zeros);
// relsame (may be null) the share of all count entries that repeat an
// earlier magnitude within 1e-12 relative; relgunk (may be null) the share
// of the non-zeros that repeat one within 1e-8 but not within 1e-12.
// 0, or 10001 when the work buffer cannot be allocated.
int lp_value_stats(Env *env, const double *values, int64_t count, double *relmax,
                   double *relsame, double *relgunk);

// Stores value at the index of the named statistic; an unknown name
// stores nothing.
void lp_stat_store(double *stats, const char *name, double value);

// The classifier's verdict on a statistics vector: 1.0 when the concurrent
// solve is preferred, 0.0 when the barrier alone is.
double lp_classifier_eval(const double *stats);

// Decides for the LP of the model whether the barrier alone should run
// instead of the concurrent solve (*barrier_only 1) or not (0).  Runs only
// with SolutionTarget 1 and KEST_PAR_MLALGSELECTION not 0 on a model with
// variables and constraints; otherwise *barrier_only is 0.  0, or 10001.
int lp_statistics_classify(Model *model, int *barrier_only);

// The statistics vector of the model's LP data (all twelve entries).
int lp_statistics_compute(Model *model, double *stats);
