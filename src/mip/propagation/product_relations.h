// Product relations of a binary and a variable: linear descriptions of a
// product y * z of a binary column y and another column z.  Whenever, for
// each value of y, some column x is tied to z by a line (x = a1 z + b1
// when y = 1, x = a0 z + b0 when y = 0, or one side of it),
//
//     (a1 - a0) y z (sense) x - a0 z - b0 - (b1 - b0) y
//
// holds at every point with y at 0 or 1.  The lines ("pieces") come from
// rows of three entries with a binary one, from two-entry rows, from the
// implications of the search's implication store, from its two clique
// tables and from the columns' own bounds.  Comparing two relations of the
// same product gives a linear relation between columns, which tightens
// the search domain, records a column substitution or proves the search
// infeasible.
//
// The store is built once at the root and read by the separators of
// product cuts through the accessors below.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct HashTable;
struct MipSearch;
struct WorkCounter;

// One relation r states
//   x[first] * x[second] (sense) c_third * x[third] + c_first * x[first]
//                                + c_second * x[second] + c_const
// with first < second, one of them the binary; sense '<', '=' or '>'.
struct ProductRelationStore {
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t ncols = 0;
    EnvArray<int32_t> first;
    EnvArray<int32_t> second;
    EnvArray<int32_t> third;
    EnvArray<char> sense;
    EnvArray<double> c_third;
    EnvArray<double> c_first;
    EnvArray<double> c_second;
    EnvArray<double> c_const;
    // Over (first, second, third, sense): one relation per key.
    HashTable *index = nullptr;
    // After the index is built: the relations of each first are
    // first_begin[i] .. first_begin[i + 1] (ncols + 1 entries), and the
    // relations of each second are linked from second_head through
    // second_next, newest in store order first (-1 ends).
    EnvArray<int32_t> first_begin;
    EnvArray<int32_t> second_head;
    EnvArray<int32_t> second_next;
    int indexed = 0;
};

// Builds the relations of search's model over its search domain (the
// model's bounds without one) and puts the store in *slot when it holds
// a relation and the root search is still running (a store already there
// is freed first).  An infeasibility found while comparing relations
// sets the root search's status to infeasible.  Limits end the
// construction early, keeping what was found.  0, 10001, 10002 for a
// missing search or model, or the error of a bound change.
int build_product_relations(ProductRelationStore **slot, MipSearch *search, WorkCounter *work);

// Frees the store and clears the pointer; null is accepted.
void product_relation_store_free(Env *env, ProductRelationStore **store);

// The number of relations; 0 for a null store.
int32_t product_relation_count(const ProductRelationStore *store);

// Copies the fields of relation r to every output that is not null.
void probing_result_entry(const ProductRelationStore *store, int32_t r, int32_t *first,
                          int32_t *second, int32_t *third, char *sense, double *c_third,
                          double *c_first, double *c_second, double *c_const);

// The range [*begin_out, *end_out) of the relations whose first is i
// (0, 0 for a null store or one without its index); returns the begin.
int32_t product_relations_of_first(const ProductRelationStore *store, int32_t i,
                                   int32_t *begin_out, int32_t *end_out);

// The head of the list of relations whose second is j; -1 for a null
// store or none.
int32_t product_relation_first_of_second(const ProductRelationStore *store, int32_t j);
// The next relation with the same second, -1 at the end.
int32_t product_relation_next_of_second(const ProductRelationStore *store, int32_t r);

// Among the relations of the pair (min(i, j), max(i, j)) whose sense is
// '=' or sense, the one whose right-hand side at point is smallest (sense
// '<') or largest ('>'), the first on ties; *value_out (may be null) gets
// that value, +1e100 ('<') or -1e100 ('>') when none qualifies, and the
// result is then -1.
int32_t best_product_relation_at_point(const ProductRelationStore *store, const double *point,
                                       int32_t i, int32_t j, char sense, double *value_out,
                                       WorkCounter *work);

// The parts of the construction, for the tests.

// What the construction reads: the search's model with its row-wise copy,
// column types, and the bounds it works over.
struct ProductRelationInput {
    MipSearch *search = nullptr;
    const double *lb = nullptr;
    const double *ub = nullptr;
    const char *types = nullptr;
};

// Appends the relation y z (sense) ... of the pieces (see the file's head)
// unless a relation of its key is stored: y binary, z and x columns; per
// value v of y the line x = slope[v] z + constant[v], which holds as an
// upper bound of x when has_upper[v] and as a lower bound when
// has_lower[v], each side with its reach (by how much it may fail when y
// takes its other value).  *added (may be null): 1 when appended, and
// *usable_out (may be null) bit 0 the upper and bit 1 the lower side
// used.  0 or 10001.
struct ProductPieces {
    int has_upper[2] = {0, 0};
    int has_lower[2] = {0, 0};
    double slope[2] = {0.0, 0.0};
    double constant[2] = {0.0, 0.0};
    double reach_upper[2] = {0.0, 0.0};
    double reach_lower[2] = {0.0, 0.0};
};
int add_product_relation(Env *env, ProductRelationStore *store, const ProductRelationInput *in,
                         int32_t y, int32_t z, int32_t x, const ProductPieces *pieces,
                         int *added, int32_t *usable_out);

// Makes an empty store over ncols columns with the hash of relation keys
// (hash buckets next_prime(rows)).  0 or 10001.
int product_relation_store_create(Env *env, int32_t ncols, int32_t rows,
                                  ProductRelationStore **out);
// Sorts the store by (first, second, sense '=' '<' '>', third), compares
// the relations of each pair (combine) and builds the index.  0, or the
// error of a bound change.
int product_relations_finish(ProductRelationStore *store, const ProductRelationInput *in,
                             WorkCounter *work);
