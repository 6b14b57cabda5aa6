// Strong branching on an LP whose simplex workspace holds an optimal basis:
// for each candidate column the objective values of the two child LPs that
// rounding it would make (down: upper bound floor(x); up: lower bound
// floor(x) + 1), each child re-solved by the dual simplex from the parent's
// optimal state, which a snapshot puts back between children.
#pragma once

#include <cstdint>

struct MipNode;
struct Model;
struct SimplexWork;
struct WorkCounter;

// One strong-branching call: the candidates to probe, the limits of the
// call and where the child objectives go.
struct StrongBranchCall {
    // With a record, branching bounds are applied with their immediate
    // consequences through the node's search; null: plain pending bound
    // changes of the model.
    MipNode *node = nullptr;
    // Positions 0, stride, 2 stride, ... below count are evaluated in order.
    int32_t count = 0;
    int32_t stride = 1;
    const int32_t *candidates = nullptr;
    // Indexed by column: 'C' probes the column by fixing it to zero, any
    // other type rounds it.
    const char *types = nullptr;
    double limit = 1e100;  // the work of the whole call; 1e100 or more: none
    // The loop stops after this many consecutive candidates that did not
    // raise the best score.
    int32_t max_no_improve = 2000000000;
    // down[p] and up[p] receive the child objectives in minimisation form
    // (the objective times ModelSense; 1e100 or more: infeasible or cut
    // off; -1e100: not evaluated); every child's iterations are added to
    // *iterations.
    double *down = nullptr;
    double *up = nullptr;
    double *iterations = nullptr;
};

// The strong-branching kernel (double member): probes the call's
// candidates on the model, every probe in the double build.
// On return the model has its bounds of before the call, its workspace the
// optimal basis again, and the changed parameters their old values.  A
// model without constraints (not a QP) needs no simplex workspace: each
// child's value comes from the column bounds and the optimal point.  After
// an error the parameters are restored and every changed bound is pending
// its old value (the model's next update puts it back).  0, 10002 for a
// null array with count > 0, 10003 for a negative count, a stride below 1
// or a candidate outside the columns (nothing written then), or the error
// of a step.
int strong_branch_kernel(Model *model, const StrongBranchCall *call, WorkCounter *work);

// 1 when the workspace holds what the kernel starts from: a dual pricing
// or QP record and a basis factor (either build) without updates.
int strong_branch_workspace_fresh(const SimplexWork *w);

// One re-solve of the model from what its workspace holds, with one thread
// and a refactorization at the end, so that an optimal end leaves a factor
// without updates: the QP simplex for a QP, else the dual simplex (rows a
// relaxation excludes stay out).  Both parameters get their values back
// whatever happens.  The solve's result.
int strong_branch_resolve_fresh(Model *model, WorkCounter *work);

// 1 when the model is a continuous LP without constraints: a linear
// objective over the column bounds alone, whose children the kernel
// computes from the bounds and the optimal point without a simplex
// workspace.  Such a model with anything else (integer columns, quadratic,
// general or nonlinear parts, a piecewise-linear objective) gives 0.
int strong_branch_bounds_only_lp(const Model *model);

// The extended member of the kernel: the same steps and results, with the
// probes and the closing re-solve held in the extended build (Quad 1)
// instead of the double build (Quad 0) and the snapshot taken of the
// extended factor and pricing record.
int strong_branch_kernel_ext(Model *model, const StrongBranchCall *call, WorkCounter *work);

// The member of the model workspace's build at the time of the call:
// strong_branch_kernel_ext for an extended workspace, else (a double
// workspace, or none) strong_branch_kernel.
int strong_branch_dispatch(Model *model, const StrongBranchCall *call, WorkCounter *work);
