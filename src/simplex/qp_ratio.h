// The ratio test of the QP simplex: for the entering column (the
// workspace's ftran_col, compacted, negated when the column sign flag
// enter_dir is 1) it finds how far the entering variable may move and
// which basis position leaves.  A two-pass test over the positions the
// current mode keeps feasible (position flag 4), the exit of the driving
// variable when it reaches its target, the exit of the change-list target,
// and a bound flip of the entering variable.  A driving variable found
// strictly inside its bounds, which a correct complementary sequence never
// produces, is counted as numerical trouble and sent to its nearer bound.
//
// Results go to the workspace: basis.leave_pos (-1 none, -2 a bound flip of
// the entering variable), ratio.pivot_elem (1e100 for a flip),
// basis.enter_dir (the column sign flag), basis.enter_var (-1 after a
// refactor request), factor.refactor_request (REFACTOR_NUMERIC, 6) and
// factor.numeric_trouble.  The candidate list uses the workspace's
// work_vec_b (entry index in the column, ratio).
//
// Templated over the scalar type, instantiated for double and long double.
#pragma once

#include <cstdint>

struct QpWork;
struct SimplexWork;
struct WorkCounter;

// Direction codes of qp_ratio_test.
enum QpDirection : int32_t {
    QP_DIR_NONE = -1,  // none given
    QP_DIR_UP = 0,     // the entering variable moves up
    QP_DIR_DOWN = 1,   // it moves down; its column is held negated
    QP_DIR_EITHER = 2, // the test may try the opposite sign once
};

// Outputs of qp_ratio_test besides the workspace fields.
struct QpRatioResult {
    double step;         // step of the entering variable along the held column
    double first_bound;  // u of the first pass (negative when a candidate was beyond its bound)
    double max_entry;    // largest |entry| the first pass considered, at least 1
};

// The ratio test.  direction: a QpDirection; pivot_tol: the least
// acceptable |entry|; driving_pos: the basis position of the driving
// variable (negative for none); driving_entry: its entry in the column.
// Returns 0, or 1 for a numeric failure (the caller ends with 12).
template <typename Real>
int qp_ratio_test(SimplexWork *work, int direction, double pivot_tol, int32_t driving_pos,
                  Real driving_entry, QpRatioResult *result, WorkCounter *counter);

// When a driving variable is set and its complement is nonbasic, the
// sequence is over: `driving` and `target` become -1.  N is the KKT size.
void qp_driving_release(int32_t N, QpWork *qp, const int32_t *status);
