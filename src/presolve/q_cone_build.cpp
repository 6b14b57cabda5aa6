// The build of the cones of the Q factor substitution (q_factor_work.h).
#include "presolve/q_factor_work.h"

#include "runtime/errors.h"

int qfactor_build_cones(QFactorWork *, WorkCounter *) { return ERR_NOT_SUPPORTED; }
