// Restarts of a MIP search: the requests made while the search runs and
// the tests that decide whether one is made.
#pragma once

#include <cstdint>

struct Env;
struct MipSearch;
struct WorkCounter;

// Records a restart request of level 1 to 4 when the restart bookkeeping
// allows it.
void mip_request_restart(MipSearch *search, int32_t level);
// 1 when the columns fixed in the search domain beyond fixed_at_start,
// plus the substitutions recorded since the parent's last presolve, exceed
// (C - fixed_at_start) / 5 + 10, C the column count of the search's model.
int mip_large_reductions(const Env *env, MipSearch *search);
// 0 no restart, -1 ask the full test, positive: restart.
int restart_quick_test(MipSearch *search);
// Positive: restart; 0: none.
int restart_full_test(MipSearch *search, WorkCounter *work);
