// The records of the symmetry a MIP search detects: the search's symmetry
// record (its generators, their kinds and cycles, and the orbits of the
// columns), one generator of a detection, and the generators a search
// keeps from one detection to the next.
#pragma once

#include <cstdint>

struct Env;

// What a detection found, kept on the search (MipSymmetryState::symmetry).
// Every array lives in one buffer that members points at and owns, carved
// in this order: members, generator_kind (generator_count),
// generator_start (generator_count + 1), cycle_of_generator
// (cycle_generator_count + 1), cycle_start (cycle capacity + 1),
// orbit_first (one per column), orbit_order (one per column).
//
// Generator kinds: 1 an involution of columns (stored as pairs), 2 any
// other permutation (stored as cycles), 3 a kind-1 involution whose pairs
// can be oriented so that no row holds columns of both sides, 4 a kind-3
// involution whose first columns are all continuous, 5 a kind-1 or kind-2
// generator whose moved columns are all continuous (both stored as pairs).
// The kind-2 generators come first, then those of kinds 1 and 3, then
// those of kinds 4 and 5, each group in the order found.
struct MipSymmetry {
    int32_t generator_count = 0;        // generators of all kinds
    int32_t orbit_generator_count = 0;  // kinds 1 to 3: the ones orbits are made of
    int32_t cycle_generator_count = 0;  // kind 2: the first ones
    // Distinct columns moved by the generators of kind 3, 4 and 5; a
    // column moved by several is counted under the first in generator order.
    int32_t kind3_moved_columns = 0;
    int32_t kind4_moved_columns = 0;
    int32_t kind5_moved_columns = 0;
    // The columns of every generator one after the other: a kind-2
    // generator as its cycles (each column maps to the next, the last to
    // the first), any other as (from, to) pairs.
    int32_t *members = nullptr;
    int32_t *generator_kind = nullptr;
    int32_t *generator_start = nullptr;     // positions in members; the last is the end
    int32_t *cycle_of_generator = nullptr;  // first cycle of each kind-2 generator; last: all
    int32_t *cycle_start = nullptr;         // positions in members; the entry after: the end
    int32_t *orbit_first = nullptr;         // per column: where its orbit begins in orbit_order
    int32_t *orbit_order = nullptr;         // the columns sorted by orbit
    int32_t abandoned_branches = 0;  // search levels given up with choices left
    int32_t limit_hit = 0;           // 1: the detection ran out of work budget
    int32_t lower_bound_fixing = 0;  // 1: orbital fixing works on lower bounds
    // 2: all columns binary, in one starting cell and one orbit; 1: binary
    // and one starting cell but several orbits; 0 otherwise.
    int32_t whole_set_symmetric = 0;
    double detection_work = 0.0;  // the detection's Timer when the record was made
};

// One generator.  Kind 1 stores each transposition (x y) once as x to y
// with x < y; other kinds store every moved column x as x to its image.
// The row entries list every moved row with its image.  The four arrays
// share one buffer of 2n + 2m entries (none when n + m is 0).
struct SymmGenerator {
    SymmGenerator *next = nullptr;
    // Shortcuts of the support reduction: towards the next kind-1
    // generator, and past the generators that move at least as many
    // columns.  Both start at the generator itself.
    SymmGenerator *next_kind1 = nullptr;
    SymmGenerator *next_smaller = nullptr;
    int32_t kind = 0;
    int32_t n = 0;  // column entries
    int32_t m = 0;  // row entries
    int32_t *col_from = nullptr;  // owns the buffer
    int32_t *col_to = nullptr;
    int32_t *row_from = nullptr;
    int32_t *row_to = nullptr;
};

// A generator the search keeps, with its rows, from one installing
// detection to the next, to be checked again against the then current
// model (MipSymmetryState::stored_generators).
using StoredGenerator = SymmGenerator;

// A generator list: records are appended at the tail.
struct SymmGeneratorList {
    SymmGenerator *head = nullptr;
    SymmGenerator *tail = nullptr;
};

// A record with zero fields whose buffer holds member_count +
// 2 generator_count + cycle_count + cycle_capacity + 2 column_count + 3
// entries (zeroed) carved as above, with the three generator counts
// stored; null when memory runs out or a count is negative (nothing is
// left allocated).
MipSymmetry *mip_symmetry_alloc(Env *env, int32_t generator_count, int32_t orbit_generator_count,
                                int32_t cycle_generator_count, int32_t member_count,
                                int32_t cycle_capacity, int32_t column_count);
// Frees the record with its buffer and clears the pointer; a null pointer
// or a pointer to null is accepted.
void mip_symmetry_data_free(Env *env, MipSymmetry **data);

// A generator with n column and m row entries (zeroed), both shortcuts at
// itself, next and kind left 0; null when memory runs out or a count is
// negative.
SymmGenerator *symm_generator_alloc(Env *env, int32_t n, int32_t m);
// Frees one generator and its buffer (its links are not followed).
void symm_generator_free(Env *env, SymmGenerator *generator);
// Frees every generator of a list, following the next links, and clears
// the head; a null pointer or an empty list is accepted.
void symmetry_list_free(Env *env, SymmGenerator **list);
