// Fixing strategies guided by a known good point: RINS, agreement fixing
// and pool-average fixing.
#pragma once

#include <cstdint>

#include "heuristics/fix_and_propagate.h"
#include "runtime/env_array.h"

struct MipNode;
struct MipWorker;
struct ModelData;
struct WorkCounter;

// mode 0, 1 or 2 (source 23, mode 2 source 25); fraction is used by mode
// 0 only.  rins_adjust and best_out may be null.
int run_rins_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng, double fraction,
                       int32_t mode, double work_limit, int32_t *rins_adjust, double *best_out,
                       WorkCounter *work);

// RINS mode 0 (source 23) whose fraction counts the integer columns only
// and whose enough-fixed test runs from the first entry: the neighbourhood
// of a model whose continuous columns hang on a few integer ones, where a
// share of all columns is reached only once every integer column is
// fixed.  best_out may be null.
int run_rins_integer_share(MipNode *node, MipWorker *worker, uint64_t *rng, double fraction,
                           double work_limit, double *best_out, WorkCounter *work);

// What the RINS column order is built from: the LP point lp (may be null:
// every column then agrees) and the comparison point it is measured
// against, the test point whose zero continuous SOS members are listed,
// the reduced costs that order the agreeing columns (may be null), and
// the k prefix columns that lead the order.
struct RinsOrderInputs {
    const double *lp = nullptr;
    const double *comparison = nullptr;
    const double *test = nullptr;
    const double *redcost = nullptr;
    int32_t k = 0;
    const int32_t *prefix = nullptr;
};

// The RINS column order over n columns: the prefix columns, then integer
// columns, continuous SOS members, product factors and function arguments
// by their agreement between the LP and the comparison point.  Returns k;
// *total and *agreeing (each may be null) receive the list length and its
// agreeing part.  keys (n) ends with the key of every listed column and
// 1e101 for every other one.
int32_t rins_order_columns(const ModelData *data, const char *col_types, uint64_t *rng,
                           const RinsOrderInputs *in, double *keys, int32_t *out,
                           int32_t *total, int32_t *agreeing);

int run_agreement_fixing(MipNode *node, MipWorker *worker, uint64_t *rng, double work_limit,
                         int32_t *rins_adjust, double *best_out, WorkCounter *work);
int run_pool_average_fixing(MipNode *node, MipWorker *worker, uint64_t *rng, double work_limit,
                            double *best_out, WorkCounter *work);

// The point the guided strategies fix towards: the search's incumbent,
// else its stored near-feasible point; null without either.
const double *guided_reference_point(const MipNode *node);

// Rounds an integer column's target to floor(v + 0.5) (integer only) and
// clamps it into [lb, ub].
double guided_target_value(double v, bool integer, double lb, double ub);

// What a strategy hands to fix_and_propagate: the source id, the columns
// and their values (count entries, no senses: all '='), the position from
// which the enough-fixed test is made and the share of the free columns to
// fix.  count 0: the strategy has nothing to fix.
struct GuidedFixingList {
    int32_t source = 0;
    int32_t count = 0;
    int32_t stop_start = 0;
    double fraction = 0.0;
    int32_t agreeing = 0;  // RINS: the leading columns on which both points agree
    int32_t integer_target = 0;  // the fraction counts the integer columns only
    int32_t min_fixed = 0;       // the fewest fixed columns of a sub-MIP
    EnvArray<int32_t> columns;
    EnvArray<double> values;
};

// The list as fix_and_propagate takes it (the arrays stay the list's):
// no minimum of fixed columns, no incumbent prefix kept, work_limit the
// local Timer's limit and the sub-MIP's budget.
FixingPlan guided_fixing_plan(GuidedFixingList *list, double work_limit);

// The fixing lists of the three strategies at the node, drawing from rng
// as the runners do.  They test only what the list needs (a reference
// point; an LP point for agreement fixing; three stored pool points for
// pool-average fixing), not the worker's state nor the column count gate
// of RINS.  0 or 10001 (list left empty).
int rins_build_fixing_list(MipNode *node, uint64_t *rng, double fraction, int32_t mode,
                           GuidedFixingList *list, WorkCounter *work);
int agreement_build_fixing_list(MipNode *node, uint64_t *rng, GuidedFixingList *list,
                                WorkCounter *work);
int pool_average_build_fixing_list(MipNode *node, uint64_t *rng, GuidedFixingList *list,
                                   WorkCounter *work);
