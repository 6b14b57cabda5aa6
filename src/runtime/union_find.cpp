// UnionFind with path halving and a reset proportional to the touched
// elements.
#include "runtime/union_find.h"

#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

// With n of zero or less and no caller array, codes stays null and the structure holds no
// elements.
int union_find_create(Env *env, UnionFind **out, int32_t n, int32_t *codes, int32_t *touched) {
    if (!out) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    UnionFind *uf = static_cast<UnionFind *>(env_calloc(env, 1, sizeof(UnionFind)));
    if (!uf) return ERR_OUT_OF_MEMORY;
    if (codes) {
        uf->codes = codes;
        uf->borrowed = 1;
    } else if (n > 0) {
        size_t count = static_cast<size_t>(n);
        uf->codes = static_cast<int32_t *>(env_calloc(env, count, sizeof(int32_t)));
        if (!uf->codes) {
            env_free(env, uf);
            return ERR_OUT_OF_MEMORY;
        }
    }
    uf->n = n > 0 ? n : 0;
    uf->touched = touched;
    uf->touched_count = 0;
    *out = uf;
    return 0;
}

void union_find_free(Env *env, UnionFind **handle) {
    if (!handle || !*handle) return;
    // A borrowed array is left to its owner, with whatever links the joins wrote into it.
    if (!(*handle)->borrowed) env_free(env, (*handle)->codes);
    env_free(env, *handle);
    *handle = nullptr;
}

int32_t union_find_root(UnionFind *uf, int32_t x) {
    int32_t *codes = uf->codes;
    // A root has two forms: code 0, or its own index plus one.
    if (codes[x] == 0 || codes[x] == x + 1) return x;
    for (;;) {
        int32_t p = codes[x] - 1;
        if (codes[p] == 0) return p;
        // Path halving: x skips to its grandparent, which is visited next.
        codes[x] = codes[p];
        // With parents 3 to 2 to 1 to 0 and codes[0] zero, a search from 3 relinks 3 to 1,
        // continues at 1 and returns 0.
        int32_t g = codes[p] - 1;
        if (codes[g] == 0 || codes[g] == g + 1) return g;
        x = g;
    }
}

void union_find_join(UnionFind *uf, int32_t a, int32_t b) {
    int32_t ra = union_find_root(uf, a);
    int32_t rb = union_find_root(uf, b);
    if (ra == rb) return;
    if (uf->touched) {
        // The zero tests must precede the writes below. A code never returns to zero here, so an
        // element is listed at most once and n entries suffice.
        if (uf->codes[ra] == 0) uf->touched[uf->touched_count++] = ra;
        if (uf->codes[rb] == 0) uf->touched[uf->touched_count++] = rb;
        // Marks the surviving root as linked; left at zero, it would be listed again by its next
        // join.
        uf->codes[ra] = ra + 1;
    }
    uf->codes[rb] = ra + 1;
}
