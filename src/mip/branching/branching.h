// Branching: turning a processed node into its children.  branch_node
// decides by the node's state: a fractional node asks select_branching
// which candidate to branch on, any other node picks a column from its
// bounds by a fixed order of rules or, when nothing is left to branch on,
// submits its fixed point.  branch_on_column makes the down and the up
// child of one integer column, gives them bound, estimate and heap key,
// and may drop or tighten one of them by two dominance reductions.
//
// The children are made by mip_node_create with lifecycle level 5 and
// belong to the caller's two slots: slot 0 the down child, slot 1 the up
// child; a slot whose child is not made keeps what the caller left there.
// A dropped child is discarded (level 0) and its slot set to null.
#pragma once

#include <cstdint>

struct BranchChoice;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct ModelData;
struct NodeLpData;
struct NodeRelaxation;
struct PseudocostTable;
struct WorkCounter;

// What a selection reports.
enum : int32_t {
    BRANCH_NONE = -1,
    BRANCH_COLUMN = 0,          // one integer column, rounded down and up
    BRANCH_SOS1 = 1,            // a violated SOS constraint of type 1
    BRANCH_SOS2 = 2,
    BRANCH_SET = 3,             // one of the search's branching sets
    BRANCH_ROW_PAIR = 4,        // a pair of rows
    BRANCH_SPATIAL = 5,         // the domain of a column at a point
    BRANCH_FUNCTION_VALUE = 6,  // a function constraint whose argument is fixed
};

// The search's three pseudocost tables (MipSearchComponents::pseudocosts).
enum : int32_t {
    PSEUDOCOST_OBJECTIVE = 0,  // objective gains
    PSEUDOCOST_REDUCED = 1,    // reduced-cost gains
    PSEUDOCOST_INFERENCE = 2,  // propagation fixings
};

// A combined score of a down gain a and an up gain b.
double strong_branch_score(double a, double b);

// The table of the given kind the branching reads: the worker's copy in a
// deterministic phase, else the search's.
PseudocostTable *branch_pseudocost_table(MipSearch *search, MipWorker *worker, int32_t kind);

// The bounds a node branches within: its own arrays when it has them,
// else those heuristics see at the node, else the search domain's, else
// the model's.
void branch_node_bounds(const MipNode *node, const double **lb, const double **ub);

// Turns the node into its children (create 1) or only runs the selection
// (create 0, children may be null).  sb_work_limit bounds the strong
// branching of the selection (1e100 none).  *node may be replaced in
// place when bound changes are applied to it.  0 or an error code;
// children made before an error stay in the slots.
int branch_node(MipNode **node, MipWorker *worker, NodeRelaxation *relaxation,
                MipNode *children[2], int create, double sb_work_limit, WorkCounter *work);

// The choice for a fractional node, written where out points: the index
// (column, SOS or set; -1 none), the two rows of a row pair (-1 each), the
// kind and the down and up child bounds of the chosen column.  It leaves
// the candidates' gain estimates in the node's relaxation result with the
// chosen column at position 0.  A selection-only call (the root's)
// returns at once.  0 or 10001.
int select_branching(MipNode **node, MipWorker *worker, NodeRelaxation *relaxation,
                     const BranchChoice *out, int selection_only, double sb_work_limit,
                     WorkCounter *work);

// Set branching (kinds BRANCH_SOS1 and BRANCH_SOS2 on the SOS of that
// index, any other kind on the search's branching set of that index, its
// ordered members m_0..m_{n-1}).  The members that are nonzero at the
// node's relaxation point (a fractional node), or else those whose bounds
// allow a nonzero value, run from position s to e - 1; with M = s + e,
// child 1 (slot 0) fixes m_0..m_{M/2-1} to 0 and child 2 (slot 1) fixes
// m_q..m_{n-1}, q = M/2 (+1 for an SOS2).  Where one child leaves a single
// integer member of fixed sign free, the other forces it away from 0.
// Both children get the parent's bound as bound, estimate and heap key
// (its fractional count without an objective), its progress score and no
// symmetry.  10003 for an index that names no set; 0 or 10001.
int branch_on_set(MipNode *node, NodeRelaxation *relaxation, int32_t index, int32_t kind,
                  MipNode *children[2], WorkCounter *work);

// Two-row branching on rows p and q of the search's model, rows of binary
// columns in which at most one column can be 1: child 1 (slot 0) fixes to
// 0 the columns that occur in only one of them (the rows share their
// column at 1), child 2 (slot 1) the columns of both.  Progress score the
// parent's plus the child's changes, bound the parent's, no symmetry; the
// estimates grow by the fractional candidates' extra down gain on their
// side.  10003 for rows out of range or equal; 0 or 10001.
int branch_on_row_pair(MipNode *node, NodeRelaxation *relaxation, int32_t p, int32_t q,
                       MipNode *children[2], WorkCounter *work);

// Whether every point within the bounds satisfies SOS k of d: at most one
// member whose bounds allow a value beyond tol (type 1), or two adjacent
// ones (type 2).
bool sos_satisfied_by_bounds(const ModelData *d, int32_t k, const double *lb, const double *ub,
                             double tol);

// The first SOS of the search's model that the relaxation point lp->x
// violates by more than IntFeasTol (solution_sos_violation), when lp lists
// violated SOS; -1 otherwise.  *kind receives BRANCH_SOS1 or BRANCH_SOS2
// (BRANCH_NONE with -1).  The choice of a fractional node whose columns
// leave nothing to branch on.
int32_t branch_sos_violated_at_point(MipSearch *search, const NodeLpData *lp, int32_t *kind);

// The first SOS that the bounds lb/ub do not satisfy (sos_satisfied_by_bounds
// with IntFeasTol), with its kind as above; -1 when none.
int32_t branch_sos_violated_by_bounds(const MipSearch *search, const double *lb,
                                      const double *ub, int32_t *kind);

// Whether a ray whose largest entry in magnitude is largest moves the
// column of its entry r: beyond 1e-10 of largest (an entry below that is
// taken for the noise of the ray's computation).  A moved column grows
// without bound along the ray, however small its entry.
inline bool ray_moves_column(double r, double largest) {
    return r > 1e-10 * largest || r < -1e-10 * largest;
}

// The first SOS that the bounds lb/ub do not satisfy and one of whose
// members the ray of an unbounded relaxation (lp->x, status 5) moves
// (ray_moves_column), with its kind as above; -1 when none.
int32_t branch_sos_on_unbounded_ray(const MipSearch *search, const NodeLpData *lp,
                                    const double *lb, const double *ub, int32_t *kind);

// The down and the up child of column j at the parent's relaxation value,
// with the child bounds of the selection; then the dominance reductions.
int branch_on_column(MipNode *node, NodeRelaxation *relaxation, int32_t j,
                     const double child_bounds[2], MipNode *children[2], WorkCounter *work);

// Raises the children's progress scores by twice the propagation
// pseudocost estimates of column j at 0.5.
void add_child_progress_scores(MipSearch *search, MipWorker *worker, int32_t j,
                               MipNode *children[2]);

// The node held apart: one child in slot 0, a plain copy in state
// NODE_HELD.  0 or an error code.
int branch_hold_node(MipNode *node, MipSearch *search, MipNode *children[2]);

// The heap key of a child with bound b under the parent: the bound with a
// tie-break that sorts children of parents with more fractional columns
// slightly later, the fractional count when the objective is empty, and a
// further nudge beyond a depth of 100 times the column count.
double branch_child_heap_key(const MipSearch *search, const MipNode *parent, double b);

// The dominance reductions of a branching on column j (binary for the
// first).  Each may discard one child or tighten bounds in one child.  0
// or 10001.
int dominance_by_conflict_rows(MipNode *node, int32_t j, MipNode *children[2],
                               NodeRelaxation *relaxation, WorkCounter *work);
int dominance_by_locks(MipNode *node, int32_t j, double x, MipNode *children[2],
                       NodeRelaxation *relaxation, WorkCounter *work);

// The choices of a node that is not fractional, from its bounds lb/ub.
// The branching value of a general integer column in [lb, ub]: the
// midpoint rounded down when both bounds are finite, else a point 1e4 from
// 0 or twice the finite bound, so that x <= v and x >= v + 1 both meet the
// bounds.
double branch_general_value(double lb, double ub);
// The non-continuous column with the largest unbounded part of the ray an
// unbounded relaxation left in lp->x (status 5), with its branching value;
// -1 when none.
int32_t branch_unbounded_column(const MipSearch *search, const NodeLpData *lp, const double *lb,
                                const double *ub, double *value);
// The choice from the bounds among the nonlinear parts, for a node whose
// relaxation point settles nothing: a factor of a product-term row that
// neither has a fixed factor nor holds over the bounds, or the argument of
// a function constraint the bounds do not imply (*kind BRANCH_SPATIAL), by
// moderate domains first, integer columns before continuous ones, then
// the smallest width; failing those a function constraint whose argument
// is fixed (*kind BRANCH_FUNCTION_VALUE, its index returned).  -1 (kind
// BRANCH_NONE) when none.
int32_t branch_nonlinear_by_bounds(MipSearch *search, const double *lb, const double *ub,
                                   int32_t *kind, WorkCounter *work);
// The unfixed integer column to branch on: the binary with the best
// propagation pseudocost score (the first on ties), else the general
// integer column of smallest width, with its value (0 for a binary); -1
// when none.  *continuous_unfixed receives the unfixed continuous columns.
int32_t branch_unfixed_column(MipSearch *search, MipWorker *worker, const double *lb,
                              const double *ub, double *value, int32_t *continuous_unfixed);
