// When the basis factor is thrown away and rebuilt instead of updated: the
// refactorization test made after an update, the lowering of the update
// limit after numerical trouble, and the test that stops a run at the next
// refactorization.  Requests go through the workspace's refactor_request.
#pragma once

#include <cstdint>

#include "model/simplex_codes.h"

struct SimplexWork;
struct WorkCounter;

// Refactorization test after a successful update; may set refactor_request
// to REFACTOR_LIMIT or REFACTOR_CHEAPER.  The counter may be null.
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
// after the first iteration), else 0.  A factor sharing its arrays (mode 1
// or 2) does not stop the run: its refactorization first gives it arrays
// of its own.
int simplex_quit_after_refactor(const SimplexWork *work);
