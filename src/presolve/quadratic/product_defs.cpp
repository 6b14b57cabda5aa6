// Scaling and definitions of the product variables of a pass.
#include "presolve/quadratic/product_var_table.h"
#include "runtime/errors.h"

int product_vars_scale(Model *, ProductVarTable *) { return ERR_NOT_SUPPORTED; }

int product_vars_add_definitions(Model *, ProductVarTable *, double) { return ERR_NOT_SUPPORTED; }
