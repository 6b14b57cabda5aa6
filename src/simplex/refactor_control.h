// When the basis factor is thrown away and rebuilt instead of updated: the
// refactorization test made after an update, the lowering of the update
// limit after numerical trouble, and the test that stops a run at the next
// refactorization.  Requests go through the workspace's refactor_request.
#pragma once

#include <cstdint>

struct SimplexWork;
struct WorkCounter;

// Reasons stored in SimplexWork::refactor_request (0: none).
enum {
    REFACTOR_NONE = 0,
    REFACTOR_FIRST = 1,         // first factorization of a run
    REFACTOR_LIMIT = 2,         // update limit reached (and other driver checks)
    REFACTOR_PARTIAL = 3,       // partial pricing exhausted (dual)
    REFACTOR_OPTIMAL = 4,       // confirm optimality
    REFACTOR_RAY = 5,           // verify a dual ray / restart phase 1
    REFACTOR_NUMERIC = 6,       // numerical trouble
    REFACTOR_UNBOUNDED = 7,     // unbounded ray seen on an updated factor (primal)
    REFACTOR_CHECK = 8,         // let the next recompute run the accuracy check
    REFACTOR_RECOMPUTE = 9,     // recompute (primal)
    REFACTOR_CHEAPER = 10,      // refactorizing is cheaper than more updates
    REFACTOR_FACT_SPACE = 11,   // fact space ran out during an update
    REFACTOR_QP = 12,           // set by the QP simplex
};

// Refactorization test after a successful update; may set refactor_request
// to 2 (limit) or 10 (cheaper).  The counter may be null.
void factor_check_refactor(int32_t updates, int32_t update_limit, int64_t u_size, int64_t l_size,
                           int32_t m, int64_t update_work, int32_t eta_nnz, int32_t min_updates,
                           SimplexWork *work, WorkCounter *counter);

// Lowers lu_update_limit and the factor's update_limit after numerical
// trouble: to at most floor(sqrt(m)) and by 10 % each further time, never
// below 50; nothing when KEST_PAR_LUINTERVAL fixes the limit.
template <typename Real>
void factor_lower_update_limit(SimplexWork *work);
// The same for the factor of the workspace's active build.
void factor_lower_update_limit_dispatch(SimplexWork *work);

// 1 when the run must stop at this refactorization (KEST_PAR_REFACTORQUIT
// after the first iteration, or a factor sharing its arrays for strong
// branching), else 0.
int simplex_quit_after_refactor(const SimplexWork *work);
