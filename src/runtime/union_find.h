// UnionFind: disjoint sets over the elements 0 .. n-1 with path halving.
// With a touched list the structure records every element whose code became
// non-zero.
#pragma once

#include <cstdint>

struct Env;

struct UnionFind {
    // 0: never linked (its own root); r + 1 at a linked root r; p + 1 at an
    // element whose parent is p.
    int32_t *codes;
    int32_t touched_count;
    int32_t *touched;  // caller's list with room for n entries, or null
    int32_t n;
    int32_t borrowed;  // 1 when codes belongs to the caller
};

// codes, when given, must hold n zeros and is borrowed; touched, when given,
// must have room for n entries.
int union_find_create(Env *env, UnionFind **out, int32_t n, int32_t *codes, int32_t *touched);
void union_find_free(Env *env, UnionFind **handle);
int32_t union_find_root(UnionFind *uf, int32_t element);
// Merges the sets of a and b; the root of a's set becomes the root.
void union_find_join(UnionFind *uf, int32_t a, int32_t b);
