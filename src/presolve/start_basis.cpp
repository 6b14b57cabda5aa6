// Start basis selection (not built yet: refuses every call).
#include "presolve/start_basis.h"

#include "runtime/errors.h"

int start_basis_checks(CrossoverBasisInput *, Env *, WorkCounter *) { return 0; }

int presolve_select_start_basis(CrossoverBasisInput *, Env *, WorkCounter *) {
    return ERR_INVALID_ARGUMENT;
}
