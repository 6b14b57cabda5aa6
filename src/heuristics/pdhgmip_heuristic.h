// The PDHGMIP heuristic: at the root of a MIP search, a complete MIP solve
// of a copy of the search's model in which every LP, at the root and at
// the nodes, is solved by PDHG without crossover and with loose
// tolerances.  Each solution of the inner solve that the search's model
// accepts (rows within FeasibilityTol, bounds and integrality within
// IntFeasTol, recomputed on the search's model) goes to the search with
// source SOL_SRC_PDHGMIP.  PDHGMIPHeurTime, PDHGMIPHeurWork and
// PDHGMIPHeurSolutions bound the inner solve, which also stops when the
// search has to stop.
#pragma once

struct Env;
struct MipNode;
struct MipWorker;
struct Model;
struct WorkCounter;

// The inner solve's own settings in its environment: PDHG without
// crossover at loose tolerances for the root and the nodes, the node
// re-solves warm-started from the node's solution, and the search's
// helpers, Gomory passes, symmetry, OBBT and sub-MIP cuts off.
void pdhgmip_inner_settings(Env *inner);

// 0 or the first error of the copy, its start, its callback or its solve;
// a model with SOS, quadratic or nonlinear parts returns 0 at once.
int run_pdhgmip_heuristic(MipNode *node, MipWorker *worker, WorkCounter *work);

// The callback on the inner model (polling and new MIP solutions):
// submits accepted solutions, writes the progress line, polls the
// search's user callback and ends the inner solve when the search must
// stop.  record is the heuristic's own.
int pdhgmip_callback(Model *inner, void *cbdata, int where, void *record);
