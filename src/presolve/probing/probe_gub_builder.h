// The collection of GUB pieces row by row: each row's clique cover is
// tested piece by piece, an accepted piece is normalised (divided by the
// common divisor of its coefficients, literals ascending) and stored once
// through a hash index over the pieces, and the row records the pieces it
// refers to.  probe_extract_gub_pieces drives it over the clique rows; it is
// a header of its own so that the row step can be exercised on given
// covers.
#pragma once

#include <cstdint>

#include "presolve/probing/probe_build.h"
#include "runtime/env_array.h"

struct Env;
struct HashTable;

struct ProbeGubBuilder {
    Env *env;
    HashTable *table;  // over piece indices; the tentative piece is index n_pieces
    int32_t n_rows;    // PresolveModel rows (length of row_gub)
    int32_t n_pieces;
    int32_t n_gub_rows;
    int32_t full;      // 1 once the references reached their limit
    int64_t n_pool;
    int64_t n_refs;
    EnvArray<int64_t> piece_start;  // n_pieces + 2 while a piece is tentative
    EnvArray<int32_t> pool_lit;
    EnvArray<double> pool_val;
    EnvArray<char> piece_sense;
    EnvArray<int32_t> row_gub;
    EnvArray<int64_t> ref_start;
    EnvArray<int32_t> ref;
    EnvArray<double> scratch;  // magnitudes for the common divisor
};

// Prepares an empty builder for n_rows PresolveModel rows whose marked rows
// hold `marked_len` entries together (the first sizes of the buffers; they
// grow when needed).  0 or 10001 (the builder freed).
int probe_gub_builder_init(Env *env, ProbeGubBuilder *b, int32_t n_rows, int64_t marked_len);
void probe_gub_builder_free(ProbeGubBuilder *b);

// The pieces of one row's cover: piece p has sense piece_sense[p] and the
// entries (lits[q], coefs[q]) for q in [piece_start[p], piece_start[p +
// 1]), coefficients as the row has them.  row_entries is the row's number
// of live entries, row_sense its sense.  The row is left without pieces
// when the cover has none, or one piece that covers the whole row, or one
// that covers all but one entry with equal signed coefficients; the
// accepted pieces become the row's references and the row a GUB row.
// Nothing is added once the builder is full.  0 or 10001 (the row not
// added; the builder stays consistent).
int probe_gub_add_row(ProbeGubBuilder *b, int32_t row, int32_t row_entries, char row_sense,
                      int32_t n_pieces, const char *piece_sense, const int32_t *piece_start,
                      const int32_t *lits, const double *coefs);

// Moves the pieces and references into gub (zeroed on entry) and frees
// the rest of the builder.
void probe_gub_builder_finish(ProbeGubBuilder *b, ProbeGubPieces *gub);
