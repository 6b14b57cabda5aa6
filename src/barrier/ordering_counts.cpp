// The elimination tree, its postorder and the exact column counts of a
// Cholesky factor.
#include "barrier/ordering_counts.h"

#include <cstdint>

#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

int check_lists(int32_t n, const int64_t *adj_start, const int32_t *adj) {
    if (n < 0) return ERR_INVALID_ARGUMENT;
    if (n == 0) return 0;
    if (adj_start == nullptr) return ERR_NULL_ARGUMENT;
    if (adj_start[n] > adj_start[0] && adj == nullptr) return ERR_NULL_ARGUMENT;
    for (int32_t i = 0; i < n; i++) {
        if (adj_start[i + 1] < adj_start[i]) return ERR_INVALID_ARGUMENT;
        for (int64_t p = adj_start[i]; p < adj_start[i + 1]; p++)
            if (adj[p] < 0 || adj[p] >= n) return ERR_INVALID_ARGUMENT;
    }
    return 0;
}

// Parents by climbing from every entry i < j of column j along the ancestor
// links, each visited link moved to j (the path compression).
void etree(int32_t n, const int64_t *adj_start, const int32_t *adj, int32_t *parent,
           int32_t *ancestor) {
    for (int32_t j = 0; j < n; j++) {
        parent[j] = -1;
        ancestor[j] = -1;
        for (int64_t p = adj_start[j]; p < adj_start[j + 1]; p++) {
            for (int32_t i = adj[p]; i >= 0 && i < j;) {
                const int32_t next = ancestor[i];
                ancestor[i] = j;
                if (next < 0) parent[i] = j;
                i = next;
            }
        }
    }
}

// Depth-first postorder of the forest: roots in increasing order, children
// in increasing order.  head/next hold the child lists, stack the path.
void postorder_forest(int32_t n, const int32_t *parent, int32_t *post, int32_t *head,
                      int32_t *next, int32_t *stack) {
    for (int32_t j = 0; j < n; j++) head[j] = -1;
    // Inserting from the highest node down leaves each list increasing.
    for (int32_t j = n - 1; j >= 0; j--) {
        if (parent[j] < 0) continue;
        next[j] = head[parent[j]];
        head[parent[j]] = j;
    }
    int32_t k = 0;
    for (int32_t root = 0; root < n; root++) {
        if (parent[root] >= 0) continue;
        int32_t top = 0;
        stack[0] = root;
        while (top >= 0) {
            const int32_t p = stack[top];
            const int32_t child = head[p];
            if (child < 0) {
                top--;
                post[k++] = p;
            } else {
                head[p] = next[child];
                stack[++top] = child;
            }
        }
    }
}

}  // namespace

int elimination_tree_postorder(Env *env, int32_t n, const int64_t *adj_start, const int32_t *adj,
                               int32_t *parent, int32_t *postorder) {
    KSM_TRY(check_lists(n, adj_start, adj));
    if (n == 0) return 0;
    if (parent == nullptr) return ERR_NULL_ARGUMENT;
    EnvArray<int32_t> work;
    KSM_TRY(work.reserve(env, postorder != nullptr ? 3 * int64_t(n) : int64_t(n)));
    int32_t *w = work.data();
    etree(n, adj_start, adj, parent, w);
    if (postorder != nullptr) postorder_forest(n, parent, postorder, w, w + n, w + 2 * int64_t(n));
    return 0;
}

int ordering_exact_counts(Env *env, int32_t n, const int64_t *adj_start, const int32_t *adj,
                          const int32_t *order, int64_t *nonzeros, double *ops) {
    if (nonzeros == nullptr || ops == nullptr) return ERR_NULL_ARGUMENT;
    *nonzeros = 0;
    *ops = 0.0;
    KSM_TRY(check_lists(n, adj_start, adj));
    if (n == 0) return 0;
    if (order == nullptr) return ERR_NULL_ARGUMENT;
    const int64_t len = adj_start[n] - adj_start[0];

    // Scratch: the renumbered graph, then seven arrays of n.
    EnvArray<int64_t> start;
    EnvArray<int32_t> list, ints;
    KSM_TRY(start.reserve(env, int64_t(n) + 1));
    KSM_TRY(list.reserve(env, len > 0 ? len : 1));
    KSM_TRY(ints.reserve(env, 8 * int64_t(n)));
    int32_t *old_of = ints.data();  // position -> node
    int32_t *parent = old_of + n;
    int32_t *post = parent + n;
    int32_t *first = post + n;
    int32_t *max_first = first + n;
    int32_t *prev_leaf = max_first + n;
    int32_t *ancestor = prev_leaf + n;
    int32_t *count = ancestor + n;

    // Step 1: the graph in positions.
    for (int32_t k = 0; k < n; k++) old_of[k] = -1;
    for (int32_t i = 0; i < n; i++) {
        const int32_t k = order[i];
        if (k < 0 || k >= n || old_of[k] >= 0) return ERR_INVALID_ARGUMENT;
        old_of[k] = i;
    }
    int32_t *g = list.data();
    int64_t *gs = start.data();
    gs[0] = 0;
    for (int32_t k = 0; k < n; k++) {
        const int32_t i = old_of[k];
        int64_t at = gs[k];
        for (int64_t p = adj_start[i]; p < adj_start[i + 1]; p++) g[at++] = order[adj[p]];
        gs[k + 1] = at;
    }

    // Step 2: tree and postorder (first, max_first and prev_leaf serve as
    // the postorder's scratch here).
    etree(n, gs, g, parent, ancestor);
    postorder_forest(n, parent, post, first, max_first, prev_leaf);

    // Step 3: first descendants; a leaf of the tree starts with count 1.
    for (int32_t j = 0; j < n; j++) first[j] = -1;
    for (int32_t k = 0; k < n; k++) {
        int32_t j = post[k];
        count[j] = first[j] < 0 ? 1 : 0;
        for (; j >= 0 && first[j] < 0; j = parent[j]) first[j] = k;
    }
    for (int32_t j = 0; j < n; j++) {
        max_first[j] = -1;
        prev_leaf[j] = -1;
        ancestor[j] = j;
    }
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = post[k];
        if (parent[j] >= 0) count[parent[j]]--;
        for (int64_t p = gs[j]; p < gs[j + 1]; p++) {
            const int32_t i = g[p];
            // j is a leaf of row i's subtree only when its first descendant
            // lies past every one seen for i.
            if (i <= j || first[j] <= max_first[i]) continue;
            max_first[i] = first[j];
            const int32_t previous = prev_leaf[i];
            prev_leaf[i] = j;
            count[j]++;
            if (previous < 0) continue;
            int32_t q = previous;
            while (q != ancestor[q]) q = ancestor[q];
            for (int32_t s = previous; s != q;) {
                const int32_t up = ancestor[s];
                ancestor[s] = q;
                s = up;
            }
            count[q]--;
        }
        if (parent[j] >= 0) ancestor[j] = parent[j];
    }
    // Step 4: the counts from the deltas, children before parents.
    int64_t nz = 0;
    double sum = 0.0;
    for (int32_t j = 0; j < n; j++)
        if (parent[j] >= 0) count[parent[j]] += count[j];
    for (int32_t j = 0; j < n; j++) {
        nz += count[j];
        sum += double(count[j]) * double(count[j]);
    }
    *nonzeros = nz;
    *ops = sum;
    return 0;
}
