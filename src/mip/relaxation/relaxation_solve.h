// Solving a node's relaxation: the method of each solve (with the adaptive
// choice between dual and primal simplex at nodes), the solve with its
// budget and fall-backs, the conversion of the solver's status into the
// node's LP status, the root relaxation line, and the hand-over of the
// result to the node's classification.
#pragma once

#include <cstdint>

struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct Model;
struct NodeLpData;
struct NodeRelaxation;
struct Timer;
struct WorkCounter;

// LP status of a node cut off by the target-gap cutoff.
constexpr int32_t RELAX_STATUS_GAP_CUTOFF = 11;

// The methods of the node's next solve: node methods when the node or the
// relaxation has a basis to start from (a concurrent kind then becomes
// dual simplex away from the root), else the root methods with adaptive
// cleared.  Returns uses_node_methods.
int mip_relaxation_method(MipNode *node, NodeRelaxation *relaxation, int32_t *method,
                          int32_t *concurrent_method, int32_t *uses_node_methods,
                          int *adaptive);

// The adaptive choice among the slots 0 (dual simplex), 1 (dual simplex
// with SimplexPricing 2) and 2 (primal simplex) from the statistics.
// current_slot: the slot of the chosen method (2 primal, 0 dual);
// primal_near_root: the best bound lies within 1e-10 of the first root
// objective.  *slot the slot to use, *plain_slot the slot of the smallest
// plain average (-1 none), *budget the work budget of a primal trial
// (1e100 none).
void mip_adaptive_choice(const double *statistics, int32_t current_slot, int32_t node_method,
                         int primal_near_root, int32_t *slot, int32_t *plain_slot,
                         double *budget);

// The method and SimplexPricing of an adaptive slot.
void mip_adaptive_slot_method(int32_t slot, int32_t *method, int32_t *pricing);

// One solve of the relaxation with a given method.
struct RelaxationMethodSolve {
    Env *search_env;
    MipNode *node;
    NodeRelaxation *relaxation;
    double *statistics;         // the adaptive and residual statistics; null none
    int32_t uses_node_methods;  // the node methods rather than the root's
    int32_t slot;               // the adaptive slot the solve is recorded in
    int32_t method;
    int32_t concurrent_method;
    int32_t pricing;            // SimplexPricing
    double cutoff_pivots;       // KEST_PAR_CUTOFFPIVOTS for the solve
    int adaptive;               // record the solve in the adaptive statistics
    double budget;              // the work budget of an adaptive trial; 1e100 none
};

// One solve of the relaxation as call describes; see the source for the
// steps.  *applied_cutoff receives the target-gap cutoff the solve used
// (1e101 none), *budget_hit whether the adaptive budget stopped it.
int mip_lp_solve_with_method(const RelaxationMethodSolve *call, double *applied_cutoff,
                             int *budget_hit, WorkCounter *work);

// What the status conversion reads.
struct RelaxationStatusInputs {
    int32_t status;         // the relaxation's Status
    double objective;       // ObjVal when optimal, ObjBound when cut off, else -1e100
    double incumbent;       // the incumbent's objective; 1e100 none
    double applied_cutoff;  // the target-gap cutoff the solve used; 1e101 none
    double lp_cutoff;       // the relaxation's Cutoff
    int32_t at_root;        // the node is the search's root node
    int32_t pool_has_solution;
    int32_t special_rows;   // SOS, quadratic, product-term or function constraints
};

// The node's LP status for a relaxation result; *root_status (the search's
// root relaxation status, -1 unknown) is kept, and *lower_bound raised for
// a node cut off by the target-gap cutoff.  The search status is never
// touched: an unbounded relaxation alone does not make the MIP unbounded.
int32_t mip_lp_convert_status(const RelaxationStatusInputs *in, int32_t *root_status,
                              double *lower_bound);

// The bound of a node whose relaxation is infeasible or cut off: just above
// the incumbent's objective z (z itself without an incumbent).
double mip_lp_infeasible_bound(double incumbent);

// Converts the relaxation's status into the node's LP status in data and
// keeps the search's root relaxation status.
int mip_lp_read_status(Model *lp, MipSearch *search, MipNode *node, NodeLpData *data,
                       double applied_cutoff);

// The text of the root relaxation line for a relaxation status; objective
// is in the user's sense.
void mip_root_relaxation_text(int32_t status, int stopped_by_job, double objective,
                              char *buffer, int size);

// The Crossover warnings of a relaxation whose root method is barrier or
// PDHG while its nodes use another method; printed through the relaxation
// environment (which carries them to the search's log while its own output
// is off and the root relaxation is forwarded), which then gets Crossover
// -1.  Nothing with NodeLimit 0.
void mip_relaxation_crossover_warnings(Env *lp_env, int32_t root_method, int32_t node_method);

// The callback of a relaxation environment that forwards its messages
// (where 6) to the log of the search environment usrdata, and polls that
// environment's user callback at its other where points.  0 unless the
// message cannot be fetched.
int relaxation_log_forward(Model *model, void *cbdata, int where, void *usrdata);

// Installs relaxation_log_forward on lp's environment for where 0 and 6,
// with the display sign (-1: the relaxation's objective is shown with the
// opposite sign, 1: as it is), so that the root relaxation's progress
// reaches the search's log in the user's sense.  0 or 10001.
int relaxation_log_forward_install(Model *lp, Env *search_env, int32_t sense);

// Clears the display sign of lp's environment and the forwarding callback
// with it; nothing when no sign is set.
void relaxation_log_forward_clear(Model *lp);

// KEST_PAR_UNSCALEDVIO of the relaxation for one solve: 1 at the root of a
// top-level search whose environment leaves it automatic (-2) and whose
// model is a plain LP (no integer columns, SOS, quadratic or product-term
// rows, function constraints), else current.
int32_t mip_root_unscaled_vio(const Env *search_env, const Model *search_model, int at_root,
                              int32_t current);

// The unscaled check of an optimal, integral relaxation solution: 0 none,
// 1 re-solve unscaled, 2 re-solve unscaled with the tolerances tightened.
// x holds the solution over the search model's columns.
int mip_unscaled_check_kind(MipSearch *search, Model *lp, const double *x, int *kind);


// Samples the residuals of lp's solution into the statistics when the
// accumulator passes an integer (per_solve is KEST_PAR_TREERESIDUALS).
void mip_sample_residuals(Model *lp, double *statistics, double per_solve);

// One solve of a node's relaxation: the node, who solves it and the steps
// around the LP.  The fields a call leaves out give the plain solve (no
// bound raise, no cut round, no degenerate moves, no adaptive method
// choice, no cutoff pivots, no Timers or statistics).
struct NodeLpSolve {
    MipNode **node_ref;           // the node; the solve may replace *node_ref
    MipWorker *worker = nullptr;  // the worker the node belongs to; null outside the tree
    NodeRelaxation *relaxation = nullptr;
    int raise_bound = 0;  // 1: the root's bound raises the search's best bound
    int cut_round = -1;   // the root cutting round, -1 for none
    int degenerate_moves = 0;
    int *adaptive = nullptr;  // in/out: the adaptive method choice; null for none
    int use_cutoff_pivots = 0;
    Timer *timers = nullptr;      // the phase Timers; null for none
    Timer *cut_timers = nullptr;  // the cut Timers; null for none
    double *statistics = nullptr;
};

// Solves the node's relaxation and classifies the node.
int mip_solve_relaxation(const NodeLpSolve *solve, WorkCounter *work);
