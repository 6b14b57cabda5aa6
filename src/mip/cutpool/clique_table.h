// The clique table: sets of binary literals of which at most one is true,
// with the list of cliques of every literal, so that a conflict between two
// literals is found by walking two short lists.
//
// A literal is a column j >= 0 for x_j = 1 or its bitwise complement ~j
// (a negative int) for x_j = 0.  Each clique's literals are kept sorted
// ascending; the table never holds two cliques of the same literals.  A
// search owns two tables: the row table, filled from the rows of its model
// when it is made, and the search table, which collects the cliques found
// later (probing, aggregation, separators, node buffers).  Every clique
// holds in the whole tree.
//
// No lock: the thread that runs the search owns its tables.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct HashTable;
struct MipSearch;
struct WorkCounter;

// Most literal entries a table takes.
constexpr int32_t CLIQUE_ENTRY_LIMIT_MAX = 2000000000;

struct CliqueTable {
    MipSearch *search = nullptr;  // owner
    int32_t count = 0;            // cliques
    int32_t entries = 0;          // literals over all cliques
    int32_t clique_capacity = 0;  // slots of begin and mark
    int32_t entry_capacity = 0;   // slots of entry_clique, entry_next, literal
    int32_t entry_limit = 0;      // entries wanted at most (clique_table_fill_state)
    EnvArray<int32_t> begin;      // clique k: entries begin[k] .. begin[k + 1] - 1
    // Per column: the first entry of the literal's occurrence list (-1 =
    // none) and the number of cliques holding the literal; pos for x_j = 1,
    // neg for x_j = 0.  Lists run from the newest clique to the oldest.
    EnvArray<int32_t> head_pos;
    EnvArray<int32_t> head_neg;
    EnvArray<int32_t> occ_pos;
    EnvArray<int32_t> occ_neg;
    // Per entry: its clique, the next entry of the same literal (-1 = end)
    // and the literal.
    EnvArray<int32_t> entry_clique;
    EnvArray<int32_t> entry_next;
    EnvArray<int32_t> literal;
    EnvArray<int32_t> mark;       // per clique, zero between operations
    HashTable *index = nullptr;   // over clique numbers, for the duplicate test
};

// Makes a table over the columns of the search's model with room for
// capacity cliques and entries; the entry limit is limit, a thousand times
// that when the search's clique-cut level is 2, at most
// CLIQUE_ENTRY_LIMIT_MAX.  0 with *out set, or 10001 with *out null and
// nothing left allocated (10002 without a model).
int clique_table_create(CliqueTable **out, MipSearch *search, int32_t capacity, int64_t limit);
// Frees the table and clears the pointer; null is ignored.
void clique_table_free(Env *env, CliqueTable **table);

// 2 when the table is far beyond its entry limit (four times it, or near
// the most entries an int counts), 1 when it has reached the limit, else 0.
// Producers add nothing once it is 2.
int clique_table_fill_state(const CliqueTable *table);

// Adds the clique of the n literals (copied; any order); n <= 1 adds
// nothing, and so does a clique the table holds already.  With check_pair
// and n = 2, a stored clique holding both complements makes the two
// literals complementary, and the column substitution that follows is
// recorded in the search first.  0, 10006 for a literal beyond the
// columns, or 10001; on an error the table is as it was.
int add_clique(Env *env, CliqueTable *table, MipSearch *search, int32_t n,
               const int32_t *literals, int check_pair);

// The newest clique holding both literals, or -1.  2 work units per step.
int32_t clique_table_common_clique(const CliqueTable *table, int32_t l1, int32_t l2,
                                   WorkCounter *work);
// The number of cliques holding x_j = 1 (*pos) and x_j = 0 (*neg).
void clique_table_literal_counts(const CliqueTable *table, int32_t j, int32_t *pos,
                                 int32_t *neg);
// Sets marks[k] = value for the cliques k of x_j = 1 (with pos) and
// marks[k] = -value for those of x_j = 0 (with neg); value 0 clears them.
// 3 work units per clique.
void clique_table_query(const CliqueTable *table, int32_t j, int32_t value, int pos, int neg,
                        int32_t *marks, WorkCounter *work);
// 1 when a clique of x_j = 1 (with pos), or failing that of x_j = 0 (with
// neg), has a non-zero mark: *sign is 1 for a negative mark, else 0, and
// *which is 0 for x_j = 1, 1 for x_j = 0.  Otherwise 0 with both -1.  3
// work units per clique visited.
int clique_table_literal_in_marked(const CliqueTable *table, const int32_t *marks, int32_t j,
                                   int pos, int neg, int32_t *sign, int32_t *which,
                                   WorkCounter *work);
// Appends to cols, from position *n on, every column but j with colmark 0 that
// shares a clique with x_j = 1 (with pos) or x_j = 0 (with neg), and sets
// its colmark: 1 for x_k = 1 in a clique of x_j = 1, 2 for x_k = 0 in one
// of x_j = 1, 3 and 4 the same in a clique of x_j = 0.  The caller clears
// colmark.  2 work units per literal scanned, 3 per clique.
void clique_table_neighbours(const CliqueTable *table, int32_t j, int pos, int neg, int32_t *n,
                             int32_t *cols, int32_t *colmark, WorkCounter *work);

// A walk over the partners of one literal: every literal of every clique
// that holds it, newest clique first, except the literals of its own
// column.  The work charged for each clique entered and for each literal
// scanned (its own column's included) is the caller's choice.
struct CliquePartnerWalk {
    const CliqueTable *table = nullptr;
    int32_t column = -1;      // the walked literal's column, skipped
    int32_t next_entry = -1;  // the occurrence of the next clique, -1 after the last
    int32_t clique = -1;      // the clique being walked
    int32_t at = 0;           // its next literal
    int32_t end = 0;          // one past its last literal
    double per_clique = 0.0;
    double per_literal = 0.0;
};
void clique_partner_walk_begin(CliquePartnerWalk *walk, const CliqueTable *table,
                               int32_t literal, double per_clique, double per_literal);
// The next partner in *literal, in clique *clique; 0 when the walk is over.
int clique_partner_walk_next(CliquePartnerWalk *walk, int32_t *literal, int32_t *clique,
                             WorkCounter *work);

// Adds the cliques of the row sum vals[k] x[cols[k]] <= rhs over the
// search's global bounds.  The row's entries are in the order the search
// keeps its rows in: the non-binary entries first, then the binary ones by
// decreasing |value|; a row in another order gives nothing.  check_pair 0
// or 1 is passed to add_clique; -1 checks pairs when the row has entries
// beyond the clique's.  At most ten cliques come from one row.  0, 10006
// for a column beyond the model's, or 10001.
int clique_table_extract_from_row(CliqueTable *table, MipSearch *search, int32_t n,
                                  const int32_t *cols, const double *vals, double rhs,
                                  int check_pair, WorkCounter *work);
// The same on every linear row of the search's model, read as a '<' row
// (a '>' row by its negation); stops at the first failure.
int clique_table_extract_from_rows(CliqueTable *table, MipSearch *search, WorkCounter *work);
