// The strengthening steps a cut row goes through before the cut manager
// stores it: reduced-cost strengthening against the incumbent, scaling by
// the coefficient divisor, lifting over conflicting binary literals and
// sparsification by the model's equality rows.  Each step rewrites a row
// in place and keeps every point of the search's feasible region that the
// input row keeps.
//
// Validity.  A step keeps the validity of its input row (global, or local
// to a subtree) except where it relies on bounds:
// - cut_row_redcost_strengthen: the result holds for every point within
//   the bounds passed whose objective is below that LP's objective plus
//   the gap; with bounds valid in the whole tree (the root node's) it is
//   as global as its input.  cut_row_redcost_strengthen_root uses the
//   root node's bounds, so it never makes a cut local.
// - cut_row_scale_by_gcd reads no bounds and never makes a cut local.
// - lift_cut_by_conflicts and cut_sparsify_by_equalities read the search
//   domain's bounds (mip_domain_lb, mip_domain_ub); *local (may be null)
//   is set to 1 when the result used a bound of that domain that differs
//   from the global bounds of the search's implication store, and the
//   result then holds only where those bounds do: the caller makes a
//   global cut local to the node whose bounds the domain holds.  *local
//   is 0 when the row was left unchanged.
// The cliques and implications the lifting reads hold in the whole tree.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct MipSearch;
struct WorkCounter;

// The reduced costs of an LP over bounds [lb, ub] of columns of types
// vtype, in the minimization's sense, and the gap between the incumbent
// and that LP's objective.
struct RedcostBudget {
    const double *lb;
    const double *ub;
    const char *vtype;
    const double *redcost;
    double gap;
};

// Tightens the row (*len entries in ind and val, right-hand side *rhs)
// with the reduced costs and the gap of the LP lp, so that it
// keeps every solution better than the incumbent: entries that cannot
// make up the row's deficit within the gap leave it at their maximum
// side, the rhs falls to the largest activity the gap can buy, and
// binaries whose move the gap cannot pay for lose coefficient.  The row
// only ever gets shorter.  *changed (may be null) is 1 when the row was
// rewritten.  0 or 10001 (the phases before the failure applied).
int cut_row_redcost_strengthen(Env *env, const RedcostBudget *lp, int32_t *len, int32_t *ind,
                               double *val, double *rhs, int *changed, WorkCounter *work);
// The step above with the search's root node LP, when it exists with
// reduced costs and an incumbent below 5e99; otherwise nothing (*changed 0).
// The gap is the incumbent less the root node's objective bound, or less
// its LP objective when that is lower (the reduced costs bound the
// objective from the LP's own value).
int cut_row_redcost_strengthen_root(Env *env, MipSearch *search, int32_t *len, int32_t *ind,
                                    double *val, double *rhs, int *changed, WorkCounter *work);
// Divides a row over integral columns by the divisor of its coefficients
// (when in (0.01, 100) and not 1) and, when every coefficient became an
// integer, rounds the rhs down; the length never changes.
void cut_row_scale_by_gcd(int32_t n, const int32_t *ind, double *val, double *rhs,
                          const char *vtype, int *changed);

struct CutLiftWorkspace;
// A zeroed lifting workspace.  0 or 10001 (*ws null).
int cut_lift_workspace_create(Env *env, CutLiftWorkspace **ws);
// Frees the workspace and its arrays and clears the pointer; null ignored.
void cut_lift_workspace_free(Env *env, CutLiftWorkspace **ws);
// With keep set, the lifting calls through ws keep entries whose
// coefficient is below 1e-10 in the row instead of moving their least
// contribution into the right-hand side: for rows that must keep excluding
// every point they excluded (lazy rows), where that move relaxes the row by
// up to 1e-10 times the column's range.  Off in a new workspace; null
// ignored.
void cut_lift_workspace_keep_tiny(CutLiftWorkspace *ws, int keep);
// A row a cut step rewrites in place: *len entries in ind and val,
// right-hand side *rhs.
struct CutRowArrays {
    int32_t *len = nullptr;
    EnvArray<int32_t> *ind = nullptr;
    EnvArray<double> *val = nullptr;
    double *rhs = nullptr;
};

// How lift_cut_by_conflicts treats a row.  Entries from position head on
// are the tail, held at their minimum-activity bound during the scan.
// With exclude set, literals never true in an LP solution seen so far
// (xmin, xmax) are left out; with write_back set ind and val grow to hold
// the added terms.
struct CutLiftCall {
    const double *xmin = nullptr;
    const double *xmax = nullptr;
    int exclude = 0;
    int write_back = 1;
    int32_t head = 0;
};

// Lifts the row over binary literals whose truth, through the search's
// two clique tables or its implications, leaves the row slack; the
// literals added pairwise conflict (at most one is true).  *nlifted (may
// be null) receives the number of added literals; *local see above.
// Without write_back a result longer than the arrays' capacity is not
// taken (the row stays as it was).  A tail entry that not every added
// literal forces to its minimum side leaves the row at that side: with a
// tail, the result holds where the tail sits there (the relax-and-lift
// use); with head = *len it holds wherever the input row does.  Giving up
// leaves the row unchanged.  0 or 10001 (the row unchanged).
int lift_cut_by_conflicts(Env *env, MipSearch *search, CutLiftWorkspace *ws,
                          const CutLiftCall *call, const CutRowArrays *row, int32_t *nlifted,
                          WorkCounter *work, int *local = nullptr);

// Adds multiples of the search model's equality rows to the cut (*len
// entries in ind and val, right-hand side *rhs, sense '<', '>' or '=')
// when that makes it shorter without widening its coefficient range;
// columns fixed in the search domain move into the rhs.  A rejected
// result leaves the cut exactly as it was.  The workspace is kept in the
// search (made on first use, freed with it).  *changed (may be null) is 1
// when the cut was rewritten; *local see above.  0 or 10001 (the cut
// unchanged).
int cut_sparsify_by_equalities(MipSearch *search, char sense, int32_t *len,
                               EnvArray<int32_t> *ind, EnvArray<double> *val, double *rhs,
                               int *changed, WorkCounter *work, int *local = nullptr);

struct CutSparsifyWorkspace;
// Frees the search's sparsification workspace and clears the pointer; null
// ignored.
void cut_sparsify_workspace_free(Env *env, CutSparsifyWorkspace **ws);
