// The product variable table of a pass of the quadratic reformulation.
#include "presolve/quadratic/product_var_table.h"

#include "runtime/errors.h"

int product_table_create(Env *, Model *, int64_t, ProductVarTable **out) {
    *out = nullptr;
    return ERR_NOT_SUPPORTED;
}

void product_table_free(Env *, ProductVarTable **handle) {
    if (handle) *handle = nullptr;
}

int product_table_insert(Env *, ProductVarTable *, int32_t, int32_t, char, int32_t, int32_t) {
    return ERR_NOT_SUPPORTED;
}

int product_table_register_definition(Env *, ProductVarTable *, int32_t, const int32_t *,
                                      const double *, int32_t, int32_t, double, char, double) {
    return ERR_NOT_SUPPORTED;
}

int product_var_get(Env *, Model *, ProductVarTable *, int32_t, int32_t, char, int32_t, double,
                    int32_t *variable) {
    if (variable) *variable = -1;
    return ERR_NOT_SUPPORTED;
}

int product_table_mixed(const ProductVarTable *table) { return table ? table->mixed : 0; }
