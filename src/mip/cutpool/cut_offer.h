// The record of a row offered to a pool or to the cut manager.
#pragma once

#include <cstdint>

// A row offered to the cut manager (or filed in a pool directly): its len
// entries (ind, val), sense and right-hand side, and how the manager
// treats it.  The caller keeps the arrays (the manager copies them).
struct CutOffer {
    int32_t len = 0;
    const int32_t *ind = nullptr;
    const double *val = nullptr;
    char sense = '<';
    double rhs = 0.0;
    int32_t type = 0;  // a CUT_ constant
    int32_t rank = 1;
    int32_t readd = 0;   // offered again while stored: enters the LP at the next activation
    int32_t lazy = 0;    // every accepted solution must satisfy it
    int32_t direct = 0;  // added without strengthening, never tested for duplicates
    int32_t lazy_level = 0;  // of a model-lazy row: the row's Lazy value
};
