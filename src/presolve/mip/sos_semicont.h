// Reductions of the SOS constraints and of the semi-continuous columns of
// the main presolve's working model.
#pragma once

#include "presolve/kernel/presolve_model.h"
#include "runtime/env.h"

// Simplifies the live SOS sets: members fixed at zero leave their sets,
// members forced non-zero fix the members they exclude at zero (or prove
// the model infeasible), SOS2 sets that one non-zero member or three
// members reduce to a pair become SOS1 sets, satisfied sets are deleted,
// and with DualReductions on a two-member SOS1 set whose columns can be
// lowered together in every row is deleted with a REDREC_SPLIT_COL record
// (postsolve removes the common positive part of the two values).  The
// SOS member flags are set again for the sets that stay; every column that
// left a set is queued.  inf is the infinite bound.  0; 3 when a set cannot
// be satisfied (infeas.sos holds it; sets before it keep their changes);
// 10001; or the code of a fixing or of the record writer.
int presolve_sos_presolve(Env *env, PresolveModel *pm, double inf);

// Resolves the semi-continuous columns whose bounds decide them: a column
// fixed at a value the threshold allows, or whose threshold is within
// IntFeasTol of 0, is an ordinary column; a column that cannot be 0 gets
// its threshold as lower bound; a column that cannot reach its threshold is
// fixed at 0 (with its record).  Resolved columns leave the list.  0; 3
// when a column can neither be 0 nor reach its threshold (infeas.col holds
// it); or the code of the fixing.
int presolve_semicont_presolve(Env *env, PresolveModel *pm, double inf);
