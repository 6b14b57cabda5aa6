// UnionFind: disjoint sets over the elements 0 .. n-1 with path halving.
// With a touched list the structure records every element whose code became
// non-zero, so it can be reset in time proportional to what was used.
#pragma once

#include <cstdint>

struct Env;
struct WorkCounter;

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
// Zeroes the codes of the touched elements and empties the list; returns the
// counter's new work (0 without a counter).
double union_find_reset(UnionFind *uf, WorkCounter *counter);
int32_t union_find_touched_count(const UnionFind *uf);
// Lists the elements grouped by set, in ascending order of their roots:
// group g is members[starts[g]] .. members[starts[g+1] - 1].  With all set
// every element is listed (and the touched list becomes 0 .. n-1), otherwise
// only the touched ones.  starts needs room for groups + 1 entries, members
// for the listed elements.  Needs a touched list; without one nothing is
// listed.  Returns the number of groups (also stored through group_count).
int32_t union_find_groups(UnionFind *uf, int all, int32_t *group_count, int32_t *starts,
                          int32_t *members, WorkCounter *counter);
