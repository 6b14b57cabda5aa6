// Reading what a relaxation solve produced into the node: objective,
// primal values and slacks, reduced costs and duals, the basis with its
// dual norms, the branching candidates, the unbounded ray and the duals of
// a cut-off node; and installing a node basis with its norms.
#pragma once

#include <cstdint>

struct Env;
struct MipNode;
struct MipNodeRecord;
struct Model;
struct NodeLpData;
struct NodeRelaxation;
struct Timer;
struct WorkCounter;

// Reads an optimal relaxation solution into the node: objective (in the
// minimization sense, as a bound: mip_lp_proven_objective), the objective
// of its point, solution block, basis and norms, candidates.  On failure
// the LP data arrays and the node's basis arrays are freed.
int mip_read_relaxation_result(Model *lp, MipNode *node, WorkCounter *work);

// The bound that an optimal solve of lp proves, in lp's own sense, from
// the objective of its point (ObjVal): an interior solve without crossover
// stops with its point's objective above the optimum and states the bound
// its dual proves as ObjBound; the lower of the two (the higher for a
// maximized lp).  A solve that states no finite bound leaves the point's
// objective.
int mip_lp_proven_objective(Model *lp, double point_objective, double *proven);

// Primal values and slacks of lp into the LP data's block (made when
// missing, for lp's columns and rows).
int mip_lp_read_primal(Model *search_model, Model *lp, NodeLpData *data);

// The basis of lp into the node record (columns then rows); the dual norms
// of its basic variables only when the simplex workspace holds pricing
// weights for it.  A failed basis read leaves the node without a basis.
int mip_lp_read_basis_norms(Env *search_env, MipNodeRecord *record, Model *lp,
                            WorkCounter *work);

// The columns of a type other than 'C' whose value is fractional by more
// than tol and strictly inside their bounds, into list; their number is
// returned.  Work 5 per column.
int32_t mip_fractional_candidates(int32_t n, const char *types, const double *lower,
                                  const double *upper, const double *x, double tol,
                                  int32_t *list, WorkCounter *work);

// The SOS part of a node's candidates, from its relaxation point x: for
// every SOS whose members with |x| > IntFeasTol span more positions than
// its type allows, those of them that are continuous SOS members and not
// yet listed go to the candidate list after its first `listed` entries;
// *added receives their number.  The SOS that solution_sos_violation finds
// violated by more than IntFeasTol make the node's violated SOS list.
// 0 or 10001.
int mip_sos_candidates(MipNode *node, int32_t n, const char *types, const double *lower,
                       const double *upper, int32_t listed, int32_t *added, WorkCounter *work);

// The unbounded ray of lp into the LP data's x (zeros when not available);
// only for an UNBOUNDED linear relaxation.
int mip_lp_read_unbounded_ray(Model *lp, NodeLpData *data);

// The proof row of an INFEASIBLE node relaxation while the search uses
// infeasibility proofs: its coefficients over the columns and its row
// multipliers in proof_values, sign, right-hand side, efficacy and tag
// beside them, proof_length the column count; without a proof the node
// keeps proof length -1.
int mip_node_infeasibility_proof(NodeRelaxation *relaxation, MipNode *node, WorkCounter *work);

// The reduced costs then duals of a CUTOFF node relaxation, kept as its
// proof values while the search uses infeasibility proofs.
int mip_node_cutoff_duals(NodeRelaxation *relaxation, MipNodeRecord *record);

// Installs a basis (columns then rows) with the compact list of the basic
// variables' dual norms (may be null) on lp.
int lp_install_basis_with_norms(Model *lp, int32_t rows, const int32_t *col_status,
                                const int32_t *row_status, const double *norms,
                                WorkCounter *work);

// The node's slacks into slacks (the relaxation's row count when they were
// stored); product-term rows would get theirs recomputed at the node's
// point, and the search has none.
void mip_node_product_row_slacks(const MipNode *node, double *slacks);

// Installs x (the relaxation's columns) and duals (dual_count stored rows;
// rows beyond them get 0) as the start vectors of lp.
int mip_lp_set_pdhg_start(const double *x, const double *duals, int32_t dual_count, Model *lp);

// The NoRel heuristic after the root relaxation, once per optimization,
// when the search environment asks for it at this stage: the heuristic
// finds nothing yet, and the root search's norel_done is set.
int mip_root_norel_trigger(MipNode *node, Model *lp, Timer *timers, WorkCounter *work);

// Evaluates a node whose relaxation the caller has solved: the status is
// converted, an optimal result read (the node's bound raised to its LP
// objective) and the node classified; *evaluated 1 then.
int mip_node_evaluate_solved_lp(MipNode *node, NodeRelaxation *relaxation, int *evaluated,
                                WorkCounter *work);

// Clears the node's LP results before a solve: solution block, candidate
// list, iteration counts, basis statuses (the packed basis stays), LP
// objective -1e100.
void mip_node_reset_lp_data(Env *env, MipNode *node);

// The fixed-integer re-solve of node after a barrier solve that ended in
// numerical trouble or sub-optimal: when every non-continuous column is
// fixed by the node's bounds, a copy of the relaxation without cut rows,
// with those columns fixed, is solved by the homogeneous barrier, and an
// optimal result becomes the node's.  0 or an error code.
int mip_solve_fixed_relaxation(Model *lp, MipNode *node, WorkCounter *work);
