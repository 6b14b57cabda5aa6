// The registry of the products of columns that the disaggregation of
// nonlinear expressions needs (nl_disaggregate.h), and their resolution into
// product equalities.
//
// Products of two columns are pairs; products of 3 to 20 columns are n-ary
// terms; longer products are cut into groups first.  Equal products are
// registered once and share one product column whatever order their factors
// came in.  At the end product_table_emit breaks every term down into a
// chain of pairs, preferring pairs common to many terms, and gives the model
// one product column per new pair, one quadratic equality z - x*y = 0 per
// pair and one row c1 - c2 = 0 per alias.
//
// Columns are proposed by index: the caller adds columns through the add
// interface under UpdateMode 1, so a column added now takes the index
// "first new index + count of the columns added since".  A registration that
// takes a proposal at or above the first new index raises the caller's new
// count; the caller then adds that many free columns (lower bound -1e100,
// the default upper bound) before any other column.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct HashTable;
struct Model;
struct WorkCounter;

struct ProductTable {
    HashTable *term_index;   // over the term slots
    EnvArray<int32_t> pool;  // the factor lists of all terms, one after the other
    // Per term slot (one spare slot at index num_terms is the probe).
    EnvArray<int32_t> term_start;
    EnvArray<int32_t> term_len;
    EnvArray<int32_t> term_col;       // product column
    EnvArray<int32_t> term_consumed;  // consumed pairs at the front of the term
    int32_t num_terms;
    int32_t pool_used;
    int32_t num_aliases;
    // Pairs of columns to be made equal.
    EnvArray<int32_t> alias_product;
    EnvArray<int32_t> alias_other;
    int32_t term_capacity;  // shared by the term arrays, the pool and the aliases

    HashTable *pair_index;  // over the pair slots
    EnvArray<int32_t> pair_small;
    EnvArray<int32_t> pair_large;
    EnvArray<int32_t> pair_col;
    int32_t num_pairs;
    int32_t pair_capacity;
};

// Pair scores of the scored pairing of product_table_emit.
struct PairScoreTable {
    HashTable *index;
    EnvArray<int32_t> small;
    EnvArray<int32_t> large;
    EnvArray<double> score;
    int32_t count;
    int32_t capacity;
    EnvArray<int32_t> col_count;  // per column, zero between uses
    int32_t col_count_size;
    EnvArray<int32_t> scratch;  // columns of one term
    int32_t scratch_size;
};

// Capacities start at max(128, size).  0 or 10001 (*out null).
int product_table_create(Env *env, ProductTable **out, int64_t size);
void product_table_free(Env *env, ProductTable **table);

// Registers x*y.  A new pair takes *product (and raises *new_count when
// *product >= first_new); an existing pair replaces *product by its column.
// 0 or 10001.
int product_table_add_pair(Env *env, ProductTable *table, int32_t x, int32_t y, int32_t *product,
                           int32_t first_new, int32_t *new_count);
// Registers the product of the n >= 2 columns of factors (sorted in place
// for 3 <= n <= 20) with the same conventions.  A product of 21 or more
// columns is cut into ceil(0.05 n) groups of consecutive factors, each
// registered on its own, and *product becomes the column of the product of
// the group columns (the proposal is not used).  0, 10001 or the code of
// check_limits.
int product_table_add_product(Env *env, ProductTable *table, int32_t n, int32_t *factors,
                              int32_t *product, int32_t first_new, int32_t *new_count,
                              WorkCounter *work);
// Resolves the terms into pairs and adds the product columns, the product
// equalities and the alias rows to the model, then applies the update.
// first_new is the index the first column made here takes.  0, 10001,
// 10014 ("Internal Error: n-ary product terms too large"), the codes of
// check_limits and of the add interface.
int product_table_emit(Model *model, ProductTable *table, int32_t first_new, WorkCounter *work);

// first_col_count: the first new index plus the pool size (entries of the
// per-column counter); scratch_size: the pool size.
int pair_score_table_create(Env *env, PairScoreTable **out, int32_t capacity,
                            int32_t first_col_count, int32_t scratch_size);
void pair_score_table_free(Env *env, PairScoreTable **table);
void pair_score_table_reset(PairScoreTable *table);
