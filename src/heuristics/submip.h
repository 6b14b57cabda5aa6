// The sub-MIP framework of the heuristics: quiet child environments, the
// copy of the search's model under given column bounds, and the one entry
// through which a heuristic asks for the best solution within a box of
// column bounds.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"
#include "runtime/submip_env.h"

struct CutManager;
struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct Model;
struct ModelData;
struct WorkCounter;

// The sub-MIP environment itself is prepared by setup_submip_env
// (runtime/submip_env.h), which presolve's sub-models share.

// What a sub-MIP is copied from: the model with its column types, under
// the bounds lower/upper (at least one entry per column); the upper
// bounds of the rows' slacks (may be null: the rows keep their sense);
// the cut manager whose active cuts become rows (may be null); a keep
// flag per row, 0 leaving the row out (may be null: every row is kept).
struct SubmipSource {
    const Model *model = nullptr;
    const char *col_types = nullptr;
    const double *lower = nullptr;
    const double *upper = nullptr;
    const double *slack_ub = nullptr;
    const CutManager *cuts = nullptr;
    const char *row_keep = nullptr;
};

// A new model in env from source: fixed columns removed and substituted,
// active SOS kept, the quadratic objective and the quadratic constraints
// carried over with the fixed columns substituted, the cuts and rows as
// the source says.  A source with product-term rows, function or general
// constraints or other parts the copy does not carry is refused with
// ERR_NOT_SUPPORTED.  column_map receives the
// new index of each source column (-1 fixed).  Non-zero is an error (*out
// null); 0 with *out null means the bounds are infeasible.
int copy_model_to_submip(Env *env, const SubmipSource *source, Model **out, int32_t *column_map,
                         WorkCounter *work);

// Adds every SOS constraint of d, as it stands, to sub (whose columns are
// d's); no update is applied.  0 or the first error.
int submip_add_all_sos(Env *env, const ModelData *d, Model *sub);
// Adds to target the SOS of d that the bounds lower/upper do not satisfy
// (tolerance tol), each member mapped to its column map[j] of target;
// charges 2 per set and member_charge per member of a set it adds.
int submip_add_open_sos(Env *env, const ModelData *d, const double *lower, const double *upper,
                        double tol, const int32_t *map, Model *target, double member_charge,
                        WorkCounter *work);

// The linear rows of a model in column-wise form with every row read as
// '<' or '=' (a '>' row negated, coefficients and right-hand side), ready
// for model_load_forward; arrays hold at least one entry.
struct LeFormRows {
    EnvArray<int64_t> beg;
    EnvArray<int32_t> len;
    EnvArray<int32_t> ind;
    EnvArray<double> vals;
    EnvArray<double> rhs;
    EnvArray<char> sense;
};
// 0 or 10001.
int copy_rows_le_form(Env *env, const ModelData *d, LeFormRows *out);

// The node limit of a sub-MIP that takes the search environment's
// SubMIPNodes.
constexpr double SUBMIP_SEARCH_NODES = -1.0;

// A box of the search's model to solve as a sub-MIP: node (and worker,
// may be null) it runs for, the source its solutions are submitted under,
// the box lower/upper (columns, then row slacks when the caller has
// them), cuts_flag 1 copies the active cuts, 0 none, -1 chooses;
// restricted asks for a restricted sub-MIP; budget in raw work units
// (1e100 none); node_limit the sub-MIP environment's node limit
// (SUBMIP_SEARCH_NODES: the search environment's SubMIPNodes; a limit
// given here leaves the search's SubMIPNodes unread and unwritten).
// An LP sub-problem reads the same record but for cuts_flag and
// node_limit.
struct SubmipBox {
    int32_t source = 0;
    MipNode *node = nullptr;
    MipWorker *worker = nullptr;
    const double *lower = nullptr;
    const double *upper = nullptr;
    int32_t cuts_flag = -1;
    int32_t restricted = 1;
    double budget = 1e100;
    double node_limit = SUBMIP_SEARCH_NODES;
};

// The best solution of the search's model within box, submitted under
// its source.  Outputs (each may be null): best objective (1e100 none),
// status, node count (-1 nothing solved), objective bound.  0, 10001 or
// 10011; every other error is swallowed.
int solve_submip(const SubmipBox *box, double *best_out, int32_t *status_out, double *nodes_out,
                 double *bound_out, WorkCounter *work);

// One prepared sub-model to optimize: the solution source its points count
// for, the search, worker and node it runs for, whether its box is
// restricted, and column_map and fixed, which map its columns to the
// search's (both null when the sub-model has the search's own columns).
struct SubmipModelCall {
    int32_t source = 0;
    MipSearch *search = nullptr;
    MipWorker *worker = nullptr;
    int32_t restricted = 0;
    Model *sub = nullptr;
    const int32_t *column_map = nullptr;
    const double *fixed = nullptr;
    MipNode *node = nullptr;
};

// Optimizes call's sub-model and submits what it found.  park_out (may be
// null) asks for parking at the soft work deadline and receives 1 when the
// solve was parked.
int run_submip_model(const SubmipModelCall *call, double *best_out, int32_t *status_out,
                     double *nodes_inout, double *bound_out, int32_t *park_out,
                     WorkCounter *work);

// Submits a point of the search's columns when it is feasible and below
// the cutoff; otherwise, with lp_repair set, re-solves its continuous part
// as an LP sub-problem with the integer columns fixed at their rounded
// values.  *best_out is lowered to the objective submitted.
int submit_or_repair_point(int32_t source, MipNode *node, MipWorker *worker,
                           int32_t restricted, const double *point, double *best_out,
                           int32_t lp_repair, WorkCounter *work);
