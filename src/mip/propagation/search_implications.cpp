// The search's side of the implication store: the tightening test and the
// entry through which root and node routines add an implication.
#include "mip/propagation/implications.h"

#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"

bool implied_bound_tightens(double lower, double upper, char sense, double bound) {
    if (sense == '<') return bound < upper - 1e-6;
    if (sense == '>') return bound > lower + 1e-6;
    return false;
}

int add_implication(MipSearch *search, int32_t binary_column, char value,
                    int32_t bounded_column, char sense, double bound) {
    ImplicationTable *table = search->parts.implications;
    if (table == nullptr || table->store == nullptr) return 0;
    ImplicationStore *store = table->store;
    const int32_t n = store->ncols + store->nrows;
    if (binary_column < 0 || binary_column >= n || bounded_column < 0 || bounded_column >= n)
        return 0;
    if (value != 0 && value != 1) return 0;
    // The store's literal is 0 when the trigger holds: y for y = 0, 1 - y
    // for y = 1.
    return implication_store_add(store, binary_column, value == 1 ? 1 : 0, bounded_column, sense,
                                 bound);
}

int implication_table_is_restricted(const MipSearch *search) {
    const ImplicationTable *table = search->parts.implications;
    if (table == nullptr || table->store == nullptr) return 0;
    return implication_store_is_restricted(table->store);
}
