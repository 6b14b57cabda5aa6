// The storage of what the symmetry detection of a MIP search finds: one
// symmetry record per search and a singly linked list of symmetry list
// nodes.  Each keeps its integer arrays in one buffer from the
// environment's allocator, carved in a fixed order.
#pragma once

#include <cstdint>

struct Env;

// The symmetry record of a search.  a, total and b are given at creation;
// c, d and e size the arrays (e is the number of columns of the search's
// model).  The buffer holds 2a + b + c + d + 2e + 3 entries (null, with
// every array, when all counts are 0) and is carved, in this order, into a1 (c entries), a2 (a), a3
// (a + 1), a4 (b + 1), a5 (d + 1), orbit_position (e) and orbit_columns
// (e).  The fields marked "detection" are filled by the detection; the
// record starts zeroed.
struct SymmetryRecord {
    int32_t a = 0;
    int32_t total = 0;
    int32_t b = 0;
    int32_t reductions_primary = 0;     // detection
    uint32_t reductions_secondary = 0;  // detection
    uint32_t reductions_tertiary = 0;   // detection
    int32_t *buffer = nullptr;
    int32_t *a1 = nullptr;
    int32_t *a2 = nullptr;
    int32_t *a3 = nullptr;
    int32_t *a4 = nullptr;
    int32_t *a5 = nullptr;
    // For a column j with p = orbit_position[j] < e, its orbit is the run
    // of orbit_columns from index p on whose own position is p; a position
    // of e or more means that j lies in no orbit.
    int32_t *orbit_position = nullptr;
    int32_t *orbit_columns = nullptr;
    uint32_t word_a = 0;        // detection
    uint32_t word_b = 0;        // detection
    int32_t restart_word = 0;   // detection: nonzero when a restart is warranted
    uint32_t state_word = 0;    // detection: 2 marks costly symmetry handling
    double timer_value = 0.0;   // detection: its Timer when the record was made
    int32_t c = 0;
    int32_t d = 0;
    int32_t e = 0;
};

// A node of a search's symmetry list.  Both further links point to the node
// itself at creation; the buffer holds 2(a + b) entries (null when that is
// below 2), carved into first_a and second_a (a entries each), then
// first_b and second_b (b entries each).
struct SymmetryEntry {
    SymmetryEntry *next = nullptr;
    SymmetryEntry *link_a = nullptr;
    SymmetryEntry *link_b = nullptr;
    int32_t word = 0;  // detection
    int32_t a = 0;
    int32_t b = 0;
    int32_t *buffer = nullptr;
    int32_t *first_a = nullptr;
    int32_t *second_a = nullptr;
    int32_t *first_b = nullptr;
    int32_t *second_b = nullptr;
};

// A zeroed record with its carved buffer; null when an allocation fails
// or a count is negative (nothing is left allocated).
SymmetryRecord *symmetry_record_create(Env *env, int32_t a, int32_t total, int32_t b, int32_t c,
                                       int32_t d, int32_t e);
// A list node linked to itself with its carved buffer; null when an
// allocation fails or a count is negative.
SymmetryEntry *symmetry_list_node_create(Env *env, int32_t a, int32_t b);
