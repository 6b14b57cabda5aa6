// The expression graph's records, its hash-consed node creation, the
// reference rule and the artificial columns.
#include "presolve/nlgraph/nl_graph.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "model/genconstr_store.h"
#include "model/nl_store.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// Builds and maintains an expression graph in which equal subexpressions share one node. The
// nl_graph_add functions make a probe node, and nl_graph_insert_node looks for an equal one in the
// hash table it is given; it then either merges the probe's column reference into the match or
// appends the probe, whose children get parent entries. Nodes and their lists come from the
// graph's own store, which recycles freed blocks and is dropped as a whole with the graph. Sharing
// needs the tables, so they have to exist before nodes are added. The scratch counters must be
// zero between uses.
constexpr int32_t LIST_LIMIT = 2000000000;

// The capacity a full list grows to: half as large again, by at least one
// entry, at most 2e9; 10001 for a list that cannot grow.
int grown_capacity(int32_t capacity, int32_t *out) {
    if (capacity > LIST_LIMIT - 1) return ERR_OUT_OF_MEMORY;
    // Taken in 64 bits, since half as much again can pass the int32 range. A capacity of 10 grows
    // to 15, while 0 and 1, whose half is 0, grow by the one entry to 1 and 2.
    int64_t n = static_cast<int64_t>(capacity) + capacity / 2;
    if (n < static_cast<int64_t>(capacity) + 1) n = static_cast<int64_t>(capacity) + 1;
    if (n > LIST_LIMIT) n = LIST_LIMIT;
    *out = static_cast<int32_t>(n);
    return 0;
}

// ---- The store ----

constexpr size_t STORE_CHUNK = size_t(1) << 20;
// 512 records of 128 bytes make a slab of 64 KiB.
constexpr size_t NODE_SLAB = 512 * sizeof(NLGraphNode);
// The two asserts pin the record's layout: a field added or moved carelessly stops the build
// instead of quietly spreading a node over more cache lines.
static_assert(sizeof(NLGraphNode) == 128, "a node record is two cache lines");
static_assert(offsetof(NLGraphNode, child_slot) == 64, "the fields of every pass fill the first");
// A free block holds the link to the next free one in its first bytes, so no block may be smaller
// than a pointer.
constexpr size_t SMALLEST_BLOCK = 8;

// The size class of a block of the given bytes, NLG_BLOCK_CLASSES for a
// block the environment serves.
inline int32_t block_class(size_t bytes) {
    // For example, 24 bytes pass over the classes of 8 and 16 bytes and land in class 2, with
    // blocks of 32.
    int32_t c = 0;
    while (c < NLG_BLOCK_CLASSES && (SMALLEST_BLOCK << c) < bytes) c++;
    return c;
}

int store_open(Env *env, NLGraphStore *s) {
    // The pool is made on first use, so a graph without nodes has none.
    if (s->pool != nullptr) return 0;
    s->pool = pool_create(env, STORE_CHUNK);
    return s->pool != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

void *store_block(Env *env, NLGraphStore *s, size_t bytes) {
    const int32_t c = block_class(bytes);
    if (c == NLG_BLOCK_CLASSES) {
        // A large block carries a header in front of the address handed out. The list is linked
        // both ways so that store_release can take a block out without a search and nl_graph_free
        // can find those that are left.
        auto *h = static_cast<NLGraphLargeBlock *>(
            env_malloc(env, sizeof(NLGraphLargeBlock) + bytes));
        if (h == nullptr) return nullptr;
        h->prev = nullptr;
        h->next = s->large;
        if (s->large != nullptr) s->large->prev = h;
        s->large = h;
        return h + 1;
    }
    // A recycled block still holds its old bytes, so callers have to clear what they get.
    void *b = s->free_blocks[c];
    if (b != nullptr) {
        s->free_blocks[c] = *static_cast<void **>(b);
        return b;
    }
    if (store_open(env, s) != 0) return nullptr;
    return pool_alloc(env, s->pool, SMALLEST_BLOCK << c);
}

void store_release(Env *env, NLGraphStore *s, void *block, size_t bytes) {
    if (block == nullptr) return;
    // The block does not record its size. The bytes passed here must fall into the class they had
    // at allocation, or the block would end up in the wrong free list.
    const int32_t c = block_class(bytes);
    if (c == NLG_BLOCK_CLASSES) {
        NLGraphLargeBlock *h = static_cast<NLGraphLargeBlock *>(block) - 1;
        if (h->prev != nullptr) h->prev->next = h->next;
        else s->large = h->next;
        if (h->next != nullptr) h->next->prev = h->prev;
        env_free(env, h);
        return;
    }
    *static_cast<void **>(block) = s->free_blocks[c];
    s->free_blocks[c] = block;
}

// The capacity a list gets for at least n entries: all of its class.
inline int32_t class_capacity(int32_t n, size_t entry_bytes) {
    const int32_t c = block_class(static_cast<size_t>(n) * entry_bytes);
    if (c == NLG_BLOCK_CLASSES) return n;
    // The slack of the block becomes capacity: two entries of 5 bytes need 10, get a block of 16
    // and so a capacity of 3. The 15 bytes of that capacity still belong to the same class, which
    // the release depends on.
    return static_cast<int32_t>((SMALLEST_BLOCK << c) / entry_bytes);
}

template <typename A, typename B>
inline size_t pair_bytes(int32_t capacity) {
    return static_cast<size_t>(capacity) * (sizeof(A) + sizeof(B));
}

template <typename A, typename B>
void release_pair(Env *env, NLGraphStore *s, A *&a, B *&b, int32_t *capacity) {
    // Only a is released, because b points into the same block. The capacity must still be the one
    // the block was allocated with.
    if (a != nullptr) store_release(env, s, a, pair_bytes<A, B>(*capacity));
    a = nullptr;
    b = nullptr;
    *capacity = 0;
}

// Moves a list pair (a and b, b's entries after a's in one block) to a
// block of the grown capacity, at least first entries; the new entries are
// zero.
template <typename A, typename B>
int grow_pair(Env *env, NLGraphStore *s, A *&a, B *&b, int32_t *capacity, int32_t first = 1) {
    int32_t n = 0;
    KSM_TRY(grown_capacity(*capacity, &n));
    // first only raises the result: an empty list would grow to 1, but with first = 4 it starts
    // with at least 4 entries.
    if (n < first) n = first;
    n = class_capacity(n, sizeof(A) + sizeof(B));
    void *block = store_block(env, s, pair_bytes<A, B>(n));
    if (block == nullptr) return ERR_OUT_OF_MEMORY;
    // The whole block is cleared because it may be a recycled one with old contents.
    std::memset(block, 0, pair_bytes<A, B>(n));
    A *na = static_cast<A *>(block);
    // Where b begins depends on the capacity, so the two halves have to be copied separately when
    // the list moves.
    B *nb = reinterpret_cast<B *>(na + n);
    const int32_t old = *capacity;
    if (old > 0) {
        std::memcpy(na, a, sizeof(A) * old);
        std::memcpy(nb, b, sizeof(B) * old);
    }
    // The old block goes only after the copy, and every failure returns before this point, so a
    // list that could not grow is unchanged.
    release_pair(env, s, a, b, capacity);
    a = na;
    b = nb;
    *capacity = n;
    return 0;
}

const char *const OP_NAMES[NLG_NUM_OPS] = {
    "PLUS", "MULTIPLY", "DIVIDE", "SIN", "COS", "TAN", "POW", "EXP",
    "LOG", "LOGISTIC", "EXPA", "LOGA", "TANH", "SIGNPOW", "POWVV", "CONSTANT",
    "VARIABLE", "MINUS", "UMINUS", "SQUARE", "SQRT", "LOG2", "LOG10",
};

// The scratch counter of a reference.
inline int32_t &scratch_of(NLGraph *g, int32_t ref) {
    // The node counters fill the first node_capacity places and the column counters follow them. A
    // change of node_capacity therefore shifts the place of every column counter.
    return nlg_is_column_ref(ref) ? g->scratch[g->node_capacity + nlg_ref_column(ref)]
                                  : g->scratch[ref];
}

// The hashes are computed unsigned, where overflow wraps around; in int32_t it would be undefined.
inline uint32_t u32(int32_t x) { return static_cast<uint32_t>(x); }

int32_t hash_unary(const NLGraph *g, int32_t index) {
    const NLGraphNode *n = g->nodes[index];
    return static_cast<int32_t>(u32(n->op) * 0xFFFFFFu + u32(n->children[0]) * 0xFFFFu);
}
int32_t equal_unary(NLGraph *g, int32_t stored, int32_t probe) {
    const NLGraphNode *a = g->nodes[stored], *b = g->nodes[probe];
    return a->op == b->op && a->children[0] == b->children[0] ? 0 : 1;
}
int32_t hash_param(const NLGraph *g, int32_t index) {
    const NLGraphNode *n = g->nodes[index];
    return static_cast<int32_t>(u32(n->op) * 0xFFFFFFu + u32(hash_double(n->value)) +
                                u32(n->children[0]) * 0xFFFFu);
}
int32_t equal_param(NLGraph *g, int32_t stored, int32_t probe) {
    const NLGraphNode *a = g->nodes[stored], *b = g->nodes[probe];
    // The parameters may differ by less than 1e-9. A lookup gets here only for entries whose hash
    // agrees with the probe's, and the parameter is part of that hash.
    return a->op == b->op && a->children[0] == b->children[0] &&
                   std::fabs(a->value - b->value) < 1e-9
               ? 0
               : 1;
}
int32_t hash_binary(const NLGraph *g, int32_t index) {
    const NLGraphNode *n = g->nodes[index];
    return static_cast<int32_t>(u32(n->children[0]) * 0xFFFFu + u32(n->children[1]) +
                                u32(n->op) * 0xFFFFFFu);
}
int32_t equal_binary(NLGraph *g, int32_t stored, int32_t probe) {
    // The operands are compared by position, so a / b and b / a stay two nodes.
    const NLGraphNode *a = g->nodes[stored], *b = g->nodes[probe];
    return a->op == b->op && a->children[0] == b->children[0] &&
                   a->children[1] == b->children[1]
               ? 0
               : 1;
}
int32_t hash_nary(const NLGraph *g, int32_t index) {
    const NLGraphNode *n = g->nodes[index];
    double s = 0.0;
    // A sum does not depend on the order of the children apart from rounding, and hash_double
    // keeps only about 31 bits of it. The fraction in 1.3712 keeps the divisor from being zero for
    // any integer reference.
    for (int32_t k = 0; k < n->child_count; k++) s += 1.0 / (n->children[k] + 1.3712);
    return static_cast<int32_t>(u32(n->op) * 0xFFFFFFu + u32(hash_double(s)));
}
// Equal multisets of children.  The same list in the same order (an
// expression written out again) and short lists are compared in place, so
// that a lookup reads only the two nodes; longer ones are counted in the
// graph's scratch, which is zero again on return.
int32_t equal_nary(NLGraph *g, int32_t stored, int32_t probe) {
    const NLGraphNode *a = g->nodes[stored], *b = g->nodes[probe];
    if (a->op != b->op || a->child_count != b->child_count) return 1;
    const int32_t n = a->child_count;
    int32_t same = 0;
    while (same < n && a->children[same] == b->children[same]) same++;
    if (same == n) return 0;
    if (n <= 32) {
        // Bit j marks child j of the stored node as already paired, so a repeated child has to
        // occur equally often on both sides: 1, 2, 2 equals 2, 1, 2 but not 1, 1, 2. The limit of
        // 32 children is the width of this mask.
        uint32_t used = 0;
        for (int32_t k = same; k < n; k++) {
            int32_t j = same;
            while (j < n && ((used >> j & 1u) != 0 || a->children[j] != b->children[k])) j++;
            if (j == n) return 1;
            used |= 1u << j;
        }
        return 0;
    }
    // The stored node's children count up and the probe's count down. Both lists have n entries,
    // so if no counter runs short the multisets are equal.
    for (int32_t k = 0; k < n; k++) scratch_of(g, a->children[k])++;
    int32_t differ = 0;
    for (int32_t k = 0; k < n && !differ; k++) {
        int32_t &c = scratch_of(g, b->children[k]);
        if (c == 0) differ = 1;
        else c--;
    }
    // The loop above stops at the first difference and can leave counters above zero, so they are
    // reset outright; a leftover count would spoil the next comparison.
    for (int32_t k = 0; k < n; k++) scratch_of(g, a->children[k]) = 0;
    for (int32_t k = 0; k < n; k++) scratch_of(g, b->children[k]) = 0;
    return differ;
}

typedef int32_t (*NodeHashFn)(const NLGraph *, int32_t);
typedef int32_t (*NodeEqualFn)(NLGraph *, int32_t, int32_t);

void free_table(Env *env, NLGraphTable **table) {
    if (*table == nullptr) return;
    env_free(env, (*table)->slots);
    env_free(env, *table);
    *table = nullptr;
}

NLGraphSlot *empty_slots(Env *env, uint32_t count) {
    // The zeroed memory alone would not do, since 0 is a valid node id; a slot is empty only with
    // id -1.
    NLGraphSlot *slots = env_calloc_n<NLGraphSlot>(env, count);
    if (slots != nullptr)
        for (uint32_t i = 0; i < count; i++) slots[i].id = -1;
    return slots;
}

// A table with at least twice as many slots as the capacity.
int make_table(Env *env, NLGraphTable **table, int32_t capacity, NodeHashFn h, NodeEqualFn e) {
    // An existing table is thrown away and the new one starts empty. Nodes already in the graph
    // are not entered here.
    free_table(env, table);
    uint32_t count = 32;
    // The count stays a power of two so that the mask can replace a division. For a capacity of
    // 20, 32 slots are fewer than 40, so the table gets 64.
    while (count < 2u * static_cast<uint32_t>(capacity > 0 ? capacity : 1) && count < (1u << 31))
        count *= 2;
    NLGraphTable *t = env_calloc_n<NLGraphTable>(env, 1);
    if (t == nullptr) return ERR_OUT_OF_MEMORY;
    t->slots = empty_slots(env, count);
    if (t->slots == nullptr) {
        env_free(env, t);
        return ERR_OUT_OF_MEMORY;
    }
    t->mask = count - 1;
    t->hash_fn = h;
    t->equal_fn = e;
    *table = t;
    return 0;
}

inline uint32_t home_slot(const NLGraphTable *t, int32_t hash) {
    // Spread the bits: the node hashes are sums of multiples of small
    // constants, poor in their low bits.
    const uint64_t x = static_cast<uint64_t>(static_cast<uint32_t>(hash)) * 0x9E3779B97F4A7C15ull;
    // The upper half of the product is used, since every bit of the hash below has been mixed into
    // it; the mask then cuts it to the table's size.
    return static_cast<uint32_t>(x >> 32) & t->mask;
}

// Doubles the slots.  The old slots are walked from an empty one, so that
// the entries of one run keep their order (the newest entry of a hash last).
int grow_table(Env *env, NLGraphTable *t) {
    const uint32_t old_count = t->mask + 1;
    if (old_count >= (1u << 30)) return ERR_OUT_OF_MEMORY;
    NLGraphSlot *slots = empty_slots(env, 2 * old_count);
    if (slots == nullptr) return ERR_OUT_OF_MEMORY;
    NLGraphSlot *old = t->slots;
    t->slots = slots;
    t->mask = 2 * old_count - 1;
    // An empty slot is sure to be found, because nl_graph_table_insert fills at most half of the
    // slots.
    uint32_t start = 0;
    while (old[start].id >= 0) start++;
    // k runs from 1 to old_count, so the walk visits each slot once and ends on the empty slot it
    // started from.
    for (uint32_t k = 1; k <= old_count; k++) {
        const NLGraphSlot e = old[(start + k) & (old_count - 1)];
        if (e.id < 0) continue;
        uint32_t i = home_slot(t, e.hash);
        while (slots[i].id >= 0) i = (i + 1) & t->mask;
        slots[i] = e;
    }
    env_free(env, old);
    return 0;
}

// Scratch for node_capacity + column_count counters, the new ones zero.
int resize_scratch(Env *env, NLGraph *g, int32_t old_nodes, int32_t old_cols) {
    // The new sizes are read from the graph, so the caller sets node_capacity and column_count
    // first and passes the old ones as the amounts to carry over.
    int32_t *grown = env_calloc_n<int32_t>(env, static_cast<int64_t>(g->node_capacity) +
                                                    g->column_count + 1);
    if (grown == nullptr) return ERR_OUT_OF_MEMORY;
    if (g->scratch != nullptr) {
        std::memcpy(grown, g->scratch, sizeof(int32_t) * old_nodes);
        // The column counters move from behind the old node counters to behind the new
        // node_capacity.
        std::memcpy(grown + g->node_capacity, g->scratch + old_nodes, sizeof(int32_t) * old_cols);
        env_free(env, g->scratch);
    }
    g->scratch = grown;
    return 0;
}

int add_column(Env *env, PresolveModel *pm, NLGraph *g, double lb, double ub, int32_t *out) {
    KSM_TRY(presolve_reserve_cols(env, pm, 1));
    const int32_t j = pm->num_cols - 1;
    pm->col_lb[j] = lb;
    pm->col_ub[j] = ub;
    presolve_mark_col(pm->worklist, j);
    const int32_t old_cols = g->column_count;
    // The model may have gained columns since the graph last counted them, so j can lie beyond
    // old_cols; the counters have to reach at least to j.
    const int32_t cols = j + 1 > old_cols + 1 ? j + 1 : old_cols + 1;
    g->column_count = cols;
    const int rc = resize_scratch(env, g, g->node_capacity, old_cols);
    if (rc != 0) {
        // The scratch kept its old size, so the count has to go back with it, or later accesses
        // would run past its end.
        g->column_count = old_cols;
        return rc;
    }
    *out = j;
    return 0;
}

// Appends a new node's entry to each node child's parent list.
int link_children(Env *env, NLGraph *g, NLGraphNode *node, WorkCounter *work) {
    for (int32_t k = 0; k < node->child_count; k++) {
        const int32_t c = node->children[k];
        // A reference to a column has no node behind it and so no parent list.
        if (nlg_is_column_ref(c)) continue;
        NLGraphNode *child = g->nodes[c];
        KSM_TRY(nl_node_add_parent(env, g, child, node->id));
        // The entry just added is the last one. A child that occurs twice in the node gets two
        // parent entries, told apart by the slots.
        nl_node_set_slots(node, child, child->parent_count - 1, k);
        work_counter_charge(work, 4);
    }
    return 0;
}

}  // namespace

const char *nlg_op_name(int32_t op) {
    return op >= 0 && op < NLG_NUM_OPS ? OP_NAMES[op] : nullptr;
}

int32_t functype_to_nlg_op(int32_t type) {
    switch (type) {
        case GENCONSTR_EXP: return NLG_OP_EXP;
        case GENCONSTR_EXPA: return NLG_OP_EXPA;
        case GENCONSTR_LOG: return NLG_OP_LOG;
        case GENCONSTR_LOGA: return NLG_OP_LOGA;
        case GENCONSTR_POW: return NLG_OP_POW;
        case GENCONSTR_SIN: return NLG_OP_SIN;
        case GENCONSTR_COS: return NLG_OP_COS;
        case GENCONSTR_TAN: return NLG_OP_TAN;
        case GENCONSTR_LOGISTIC: return NLG_OP_LOGISTIC;
        case GENCONSTR_TANH: return NLG_OP_TANH;
        case GENCONSTR_SIGNPOW: return NLG_OP_SIGNPOW;
        default: return -1;
    }
}

// Undoes functype_to_nlg_op for the ops listed; others, such as SQUARE or POWVV, have no function
// type of their own and give -1.
int32_t nlg_op_to_functype(int32_t op) {
    switch (op) {
        case NLG_OP_SIN: return GENCONSTR_SIN;
        case NLG_OP_COS: return GENCONSTR_COS;
        case NLG_OP_TAN: return GENCONSTR_TAN;
        case NLG_OP_POW: return GENCONSTR_POW;
        case NLG_OP_EXP: return GENCONSTR_EXP;
        case NLG_OP_LOG: return GENCONSTR_LOG;
        case NLG_OP_LOGISTIC: return GENCONSTR_LOGISTIC;
        case NLG_OP_EXPA: return GENCONSTR_EXPA;
        case NLG_OP_LOGA: return GENCONSTR_LOGA;
        case NLG_OP_TANH: return GENCONSTR_TANH;
        case NLG_OP_SIGNPOW: return GENCONSTR_SIGNPOW;
        default: return -1;
    }
}

int32_t nl_op_to_nlg_op(int32_t nl_op) {
    switch (nl_op) {
        case NL_OP_CONSTANT: return NLG_OP_CONSTANT;
        case NL_OP_VARIABLE: return NLG_OP_VARIABLE;
        case NL_OP_PLUS: return NLG_OP_PLUS;
        case NL_OP_MINUS: return NLG_OP_MINUS;
        case NL_OP_MULTIPLY: return NLG_OP_MULTIPLY;
        case NL_OP_DIVIDE: return NLG_OP_DIVIDE;
        case NL_OP_UMINUS: return NLG_OP_UMINUS;
        case NL_OP_SQUARE: return NLG_OP_SQUARE;
        case NL_OP_SQRT: return NLG_OP_SQRT;
        case NL_OP_SIN: return NLG_OP_SIN;
        case NL_OP_COS: return NLG_OP_COS;
        case NL_OP_TAN: return NLG_OP_TAN;
        case NL_OP_POW: return NLG_OP_POW;
        case NL_OP_EXP: return NLG_OP_EXP;
        case NL_OP_LOG: return NLG_OP_LOG;
        case NL_OP_LOG2: return NLG_OP_LOG2;
        case NL_OP_LOG10: return NLG_OP_LOG10;
        case NL_OP_LOGISTIC: return NLG_OP_LOGISTIC;
        case NL_OP_TANH: return NLG_OP_TANH;
        case NL_OP_SIGNPOW: return NLG_OP_SIGNPOW;
        // Powers with one constant operand are told apart by which one it is: a constant exponent
        // gives POW, a constant base EXPA.
        case NL_OP_POW_B: return NLG_OP_POW;
        case NL_OP_POW_C: return NLG_OP_EXPA;
        default: return -1;
    }
}

int32_t nlg_op_to_nl_op(int32_t op, double value) {
    switch (op) {
        case NLG_OP_PLUS: return NL_OP_PLUS;
        case NLG_OP_MULTIPLY: return NL_OP_MULTIPLY;
        case NLG_OP_DIVIDE: return NL_OP_DIVIDE;
        case NLG_OP_SIN: return NL_OP_SIN;
        case NLG_OP_COS: return NL_OP_COS;
        case NLG_OP_TAN: return NL_OP_TAN;
        // The way back is not a mirror image: POW is written as POW_B, and plain NL_OP_POW is kept
        // for POWVV, although nl_op_to_nlg_op reads NL_OP_POW as POW.
        case NLG_OP_POW: return NL_OP_POW_B;
        case NLG_OP_EXP: return NL_OP_EXP;
        case NLG_OP_LOG: return NL_OP_LOG;
        case NLG_OP_LOGISTIC: return NL_OP_LOGISTIC;
        case NLG_OP_EXPA: return NL_OP_POW_C;
        case NLG_OP_LOGA: return value == 2.0 ? NL_OP_LOG2 : NL_OP_LOG10;
        case NLG_OP_TANH: return NL_OP_TANH;
        case NLG_OP_SIGNPOW: return NL_OP_SIGNPOW;
        case NLG_OP_POWVV: return NL_OP_POW;
        case NLG_OP_CONSTANT: return NL_OP_CONSTANT;
        case NLG_OP_VARIABLE: return NL_OP_VARIABLE;
        case NLG_OP_MINUS: return NL_OP_MINUS;
        case NLG_OP_UMINUS: return NL_OP_UMINUS;
        case NLG_OP_SQUARE: return NL_OP_SQUARE;
        case NLG_OP_SQRT: return NL_OP_SQRT;
        case NLG_OP_LOG2: return NL_OP_LOG2;
        case NLG_OP_LOG10: return NL_OP_LOG10;
        default: return -1;
    }
}

int32_t hash_double(double x) {
    double ax = std::fabs(x);
    // Everything this close to zero, including -0.0, shares one hash, so that noise around zero
    // does not separate values.
    if (ax <= 1e-13) return 435567305;
    int e = 0;
    (void)std::frexp(ax, &e);  // ax = f * 2^e with f in [0.5, 1)
    e -= 1;                    // ax in [2^e, 2^(e+1))
    // Scales the leading bits to an integer from 2^30 to 2^31, whatever the magnitude. For 3.0, e
    // is 1 and m is 3 * 2^29 = 1610612736.
    double m = std::round(std::ldexp(ax, 30 - e));
    // Rounding can carry into the next power of two. A value just below 2 then gets e = 1 and m =
    // 2^30, the same hash as 2.0 itself.
    if (m >= 2147483648.0) {
        e += 1;
        m = std::round(m / 2.0);
    }
    uint32_t h = static_cast<uint32_t>(m) + static_cast<uint32_t>(e) * 32767u;
    // Without this shift x and -x would have the same hash, as everything above works on the
    // absolute value.
    if (x < 0) h += 0x7FFFFFFFu;
    return static_cast<int32_t>(h);
}

// ---- Records ----

int nl_graph_create(Env *env, NLGraph **out, int32_t node_capacity, int32_t root_capacity,
                    int32_t column_count) {
    *out = nullptr;
    NLGraph *g = env_calloc_n<NLGraph>(env, 1);
    if (g == nullptr) return ERR_OUT_OF_MEMORY;
    if (node_capacity < 1) node_capacity = 1;
    if (root_capacity < 1) root_capacity = 1;
    g->node_capacity = node_capacity;
    g->root_capacity = root_capacity;
    g->link_capacity = root_capacity;
    g->column_count = column_count;
    // Column 0 is a real column, so -1 marks the artificial columns as not yet added.
    g->zero_column = -1;
    g->positive_column = -1;
    g->nodes = env_calloc_n<NLGraphNode *>(env, node_capacity);
    g->order = env_calloc_n<int32_t>(env, node_capacity);
    g->roots = env_calloc_n<int32_t>(env, root_capacity);
    g->link_first = env_calloc_n<int32_t>(env, root_capacity);
    g->link_second = env_calloc_n<int32_t>(env, root_capacity);
    g->link_sense = env_calloc_n<char>(env, root_capacity);
    const bool allocated = g->nodes != nullptr && g->order != nullptr && g->roots != nullptr &&
                           g->link_first != nullptr && g->link_second != nullptr &&
                           g->link_sense != nullptr;
    // The capacities are already set at this point, as resize_scratch takes its size from them.
    // The hash tables are left out; nl_graph_make_tables creates them.
    const int rc = allocated ? resize_scratch(env, g, 0, 0) : ERR_OUT_OF_MEMORY;
    if (rc != 0) {
        nl_graph_free(env, &g);
        return rc;
    }
    *out = g;
    return 0;
}

void nl_node_free(Env *env, NLGraph *graph, NLGraphNode **handle) {
    NLGraphNode *n = *handle;
    if (n == nullptr) return;
    *handle = nullptr;
    NLGraphStore *s = &graph->store;
    // The lists are released first, because the free-list link written below overwrites the start
    // of the record. The graph's nodes array is not touched: a caller that had entered the node
    // there clears that entry itself.
    release_pair(env, s, n->ref_columns, n->ref_senses, &n->ref_capacity);
    release_pair(env, s, n->parents, n->parent_slot, &n->parent_capacity);
    release_pair(env, s, n->children, n->child_slot, &n->child_capacity);
    *reinterpret_cast<void **>(n) = s->free_nodes;
    s->free_nodes = n;
}

void nl_graph_free(Env *env, NLGraph **handle) {
    NLGraph *g = *handle;
    if (g == nullptr) return;
    *handle = nullptr;
    for (NLGraphLargeBlock *h = g->store.large; h != nullptr;) {
        // The link is read before the block that contains it is freed.
        NLGraphLargeBlock *next = h->next;
        env_free(env, h);
        h = next;
    }
    g->store.large = nullptr;
    // The pool holds the node slabs and the small lists, so no node has to be freed one by one.
    // The large blocks lie outside it and were freed above.
    pool_free(env, &g->store.pool);
    nl_graph_drop_tables(env, g);
    void *arrays[] = {g->nodes, g->roots, g->link_first, g->link_second, g->link_sense,
                      g->order, g->scratch};
    for (void *a : arrays) env_free(env, a);
    env_free(env, g);
}

void presolve_free_nl_graph(Env *env, PresolveModel *pm) { nl_graph_free(env, &pm->nl.graph); }

int nl_node_create(Env *env, NLGraph *graph, NLGraphNode **out, int32_t op, char sense,
                   int32_t column, double value, int32_t from_function, int32_t child_capacity) {
    *out = nullptr;
    NLGraphStore *s = &graph->store;
    // Records given back by nl_node_free are used first, then the rest of the current slab, and
    // only then a new slab.
    NLGraphNode *n = static_cast<NLGraphNode *>(s->free_nodes);
    if (n != nullptr) {
        s->free_nodes = *reinterpret_cast<void **>(n);
    } else {
        if (s->slab_end - s->slab_next < static_cast<ptrdiff_t>(sizeof(NLGraphNode))) {
            KSM_TRY(store_open(env, s));
            // The slab is taken larger by one alignment so that its start can be rounded up
            // without losing a record. With an alignment of 64, for instance, an address of 4112
            // would move to 4160.
            void *slab = pool_alloc(env, s->pool, NODE_SLAB + alignof(NLGraphNode));
            if (slab == nullptr) return ERR_OUT_OF_MEMORY;
            const uintptr_t at = reinterpret_cast<uintptr_t>(slab);
            const uintptr_t aligned = (at + alignof(NLGraphNode) - 1) & ~(alignof(NLGraphNode) - 1);
            s->slab_next = static_cast<unsigned char *>(slab) + (aligned - at);
            s->slab_end = s->slab_next + NODE_SLAB;
        }
        n = reinterpret_cast<NLGraphNode *>(s->slab_next);
        s->slab_next += sizeof(NLGraphNode);
    }
    // A recycled record still holds old values. The zero counts and capacities set here are also
    // what makes the first nl_node_reserve allocate a list.
    std::memset(n, 0, sizeof(NLGraphNode));
    n->op = op;
    n->value = value;
    n->from_function = from_function;
    n->lb = -1e30;
    n->ub = 1e30;
    n->root_pos = -1;
    // The parent and reference lists get their first entry when it comes:
    // a node made to probe the tables for an equal one, and dropped when
    // there is one, gets none.
    bool ok = true;
    if (child_capacity > 0)
        ok = grow_pair(env, s, n->children, n->child_slot, &n->child_capacity, child_capacity) == 0;
    if (ok && column >= 0) ok = nl_node_reserve(env, graph, n, 0, 0, 1) == 0;
    if (!ok) {
        // Also gives back a child list that was already allocated, and leaves *out null.
        nl_node_free(env, graph, &n);
        return ERR_OUT_OF_MEMORY;
    }
    if (column >= 0) {
        n->ref_columns[0] = column;
        n->ref_senses[0] = sense;
        n->ref_count = 1;
    }
    *out = n;
    return 0;
}

int nl_node_reserve(Env *env, NLGraph *graph, NLGraphNode *node, int parents, int children,
                    int refs) {
    NLGraphStore *s = &graph->store;
    // Room is made for one more entry only, so this has to be called before each append. Parent
    // lists start with at least four entries.
    if (parents && node->parent_count >= node->parent_capacity)
        KSM_TRY(grow_pair(env, s, node->parents, node->parent_slot, &node->parent_capacity, 4));
    if (children && node->child_count >= node->child_capacity)
        KSM_TRY(grow_pair(env, s, node->children, node->child_slot, &node->child_capacity));
    if (refs && node->ref_count >= node->ref_capacity)
        KSM_TRY(grow_pair(env, s, node->ref_columns, node->ref_senses, &node->ref_capacity));
    return 0;
}

int nl_graph_reserve(Env *env, NLGraph *graph, int nodes, int roots, int links) {
    if (nodes && graph->node_count >= graph->node_capacity) {
        int32_t n = 0;
        KSM_TRY(grown_capacity(graph->node_capacity, &n));
        KSM_TRY(env_array_resize(env, graph->nodes, n));
        KSM_TRY(env_array_resize(env, graph->order, n));
        const int32_t old = graph->node_capacity;
        // Set before the call because resize_scratch places the column counters by it. If that
        // fails, the old value comes back, since the counters have not moved; the longer nodes and
        // order arrays do no harm.
        graph->node_capacity = n;
        const int rc = resize_scratch(env, graph, old, graph->column_count);
        if (rc != 0) {
            graph->node_capacity = old;
            return rc;
        }
    }
    if (roots && graph->root_count >= graph->root_capacity) {
        int32_t n = 0;
        KSM_TRY(grown_capacity(graph->root_capacity, &n));
        KSM_TRY(env_array_resize(env, graph->roots, n));
        graph->root_capacity = n;
    }
    if (links && graph->link_count >= graph->link_capacity) {
        int32_t n = 0;
        KSM_TRY(grown_capacity(graph->link_capacity, &n));
        KSM_TRY(env_array_resize(env, graph->link_first, n));
        KSM_TRY(env_array_resize(env, graph->link_second, n));
        KSM_TRY(env_array_resize(env, graph->link_sense, n));
        graph->link_capacity = n;
    }
    return 0;
}

int nl_node_add_parent(Env *env, NLGraph *graph, NLGraphNode *node, int32_t parent_id) {
    KSM_TRY(nl_node_reserve(env, graph, node, 1, 0, 0));
    node->parents[node->parent_count] = parent_id;
    // Only a placeholder until nl_node_set_slots fills in which child of the parent this entry
    // stands for.
    node->parent_slot[node->parent_count] = 0;
    node->parent_count++;
    return 0;
}

void nl_node_set_slots(NLGraphNode *parent, NLGraphNode *child, int32_t j, int32_t k) {
    // The two slots point at each other: child k of the parent is entry j of the child's parent
    // list. Either side can be found from the other without a search, so moving an entry means
    // updating its partner.
    parent->child_slot[k] = j;
    child->parent_slot[j] = k;
}

int nl_graph_add_link(Env *env, NLGraph *graph, int32_t first, int32_t second, char sense) {
    KSM_TRY(nl_graph_reserve(env, graph, 0, 0, 1));
    graph->link_first[graph->link_count] = first;
    graph->link_second[graph->link_count] = second;
    graph->link_sense[graph->link_count] = sense;
    graph->link_count++;
    return 0;
}

int nl_node_add_ref(Env *env, NLGraph *graph, NLGraphNode *node, int32_t column, char sense) {
    if (node->ref_count == 0) {
        // Both reserves come before the first write, so a failure leaves the node without a
        // reference and off the root list. The first reference is what makes a node a root.
        KSM_TRY(nl_graph_reserve(env, graph, 0, 1, 0));
        KSM_TRY(nl_node_reserve(env, graph, node, 0, 0, 1));
        node->ref_columns[0] = column;
        node->ref_senses[0] = sense;
        node->ref_count = 1;
        node->root_pos = graph->root_count;
        graph->roots[graph->root_count++] = node->id;
        return 0;
    }
    // A node has either one '=' reference or a set of inequality references, never both, so
    // looking at the first entry is enough to tell which.
    if (node->ref_senses[0] == '=') {
        const int32_t y0 = node->ref_columns[0];
        if (column == y0) return 0;
        // The node's value equals y0, so the new column can be related to y0 directly. With 5 as
        // the representative, '=' from column 3 records the link 3 = 5 and makes 3 the
        // representative; a later '>' from column 7 is linked to 3.
        KSM_TRY(nl_graph_add_link(env, graph, column, y0, sense));
        // The smallest column stays the representative.
        if (sense == '=' && column < y0) node->ref_columns[0] = column;
        return 0;
    }
    // Without an equality there is no column to relate to, so inequalities pile up on the node.
    if (sense != '=') {
        KSM_TRY(nl_node_reserve(env, graph, node, 0, 0, 1));
        node->ref_columns[node->ref_count] = column;
        node->ref_senses[node->ref_count] = sense;
        node->ref_count++;
        return 0;
    }
    // Inequalities on a node that now gets an equality: each becomes a
    // relation to the equality's column.
    for (int32_t k = 0; k < node->ref_count; k++) {
        // An inequality of the very column that now equals the node adds nothing and is dropped.
        if (node->ref_columns[k] == column) continue;
        KSM_TRY(nl_graph_add_link(env, graph, node->ref_columns[k], column, node->ref_senses[k]));
    }
    node->ref_columns[0] = column;
    node->ref_senses[0] = '=';
    node->ref_count = 1;
    return 0;
}

// For an op without a table *table is left as it was, so the caller has to set it beforehand.
void nl_graph_table_for(NLGraph *graph, NLGraphTable ***table, int32_t op, int32_t child_count) {
    switch (op) {
        // With a single child the node's value counts as well, so it belongs with the parametrised
        // nodes; nl_graph_add_nary makes the same choice, and the two have to agree for lookups to
        // find such nodes.
        case NLG_OP_PLUS:
        case NLG_OP_MULTIPLY:
            *table = child_count == 1 ? &graph->param_table : &graph->nary_table;
            return;
        case NLG_OP_POW:
        case NLG_OP_EXPA:
        case NLG_OP_LOGA:
            *table = &graph->param_table;
            return;
        case NLG_OP_SIGNPOW:
            *table = child_count == 2 ? &graph->binary_table : &graph->param_table;
            return;
        case NLG_OP_DIVIDE:
        case NLG_OP_POWVV:
        case NLG_OP_MINUS:
            *table = &graph->binary_table;
            return;
        case NLG_OP_CONSTANT:
        case NLG_OP_VARIABLE:
            return;
        default:
            // Constants and variables were handled above; LOG2 and LOG10 come after SQRT and have
            // no table either.
            if (op > NLG_OP_SQRT || op < 0) return;
            *table = &graph->unary_table;
            return;
    }
}

int32_t nl_graph_table_find(NLGraph *graph, const NLGraphTable *table, int32_t probe) {
    const int32_t h = table->hash_fn(graph, probe);
    int32_t found = -1;
    // The walk goes on to the first empty slot and keeps the last match, which is the newest one.
    // Emptying a slot in the middle of a run would therefore hide the entries behind it.
    for (uint32_t i = home_slot(table, h); table->slots[i].id >= 0; i = (i + 1) & table->mask) {
        const NLGraphSlot &e = table->slots[i];
        // The stored hash is compared first, so most other entries are passed over without reading
        // their nodes.
        if (e.hash == h && table->equal_fn(graph, e.id, probe) == 0) found = e.id;
    }
    return found;
}

int nl_graph_table_insert(Env *env, NLGraph *graph, NLGraphTable *table, int32_t id) {
    // At most half of the slots are filled: 32 slots take 16 entries, and the 17th doubles the
    // table first. The searches rely on this, as they end only at an empty slot.
    if (static_cast<uint32_t>(table->count + 1) > (table->mask + 1) / 2)
        KSM_TRY(grow_table(env, table));
    const int32_t h = table->hash_fn(graph, id);
    uint32_t i = home_slot(table, h);
    while (table->slots[i].id >= 0) i = (i + 1) & table->mask;
    table->slots[i].hash = h;
    table->slots[i].id = id;
    table->count++;
    return 0;
}

int nl_graph_insert_node(Env *env, NLGraph *graph, NLGraphNode **node, NLGraphTable *table,
                         int32_t *out_id, int has_ref) {
    // The node belongs to this function from here on: on a match and on an error it is freed and
    // *node becomes null, and only a node that entered the graph leaves *node set.
    NLGraphNode *n = *node;
    *out_id = -1;
    int rc = nl_graph_reserve(env, graph, 1, has_ref, 0);
    if (rc != 0) {
        nl_node_free(env, graph, node);
        return rc;
    }
    const int32_t pos = graph->node_count;
    // The hash and equality functions take ids, so the probe is put into the next free place for
    // the lookup. node_count is not raised yet, so the place can simply be cleared again.
    graph->nodes[pos] = n;
    if (table != nullptr) {
        const int32_t match = nl_graph_table_find(graph, table, pos);
        if (match >= 0) {
            graph->nodes[pos] = nullptr;
            // The match takes over the probe's column: it becomes a root, gets a further reference
            // or yields a link between columns, as nl_node_add_ref decides.
            if (has_ref)
                rc = nl_node_add_ref(env, graph, graph->nodes[match], n->ref_columns[0],
                                     n->ref_senses[0]);
            // The probe's children do not know of it yet, since parent entries are made only after
            // the insertion, so there is nothing to undo in them.
            nl_node_free(env, graph, node);
            if (rc == 0) *out_id = match;
            return rc;
        }
        rc = nl_graph_table_insert(env, graph, table, pos);
        if (rc != 0) {
            graph->nodes[pos] = nullptr;
            nl_node_free(env, graph, node);
            return rc;
        }
    }
    n->id = pos;
    n->dead = NLG_LIVE;
    n->lb = -1e30;
    n->ub = 1e30;
    if (has_ref) {
        // Room for this root was reserved at the top through has_ref, so from here on nothing can
        // fail.
        n->root_pos = graph->root_count;
        graph->roots[graph->root_count++] = pos;
    } else {
        n->root_pos = -1;
    }
    graph->node_count++;
    graph->kind_count[n->op]++;
    *out_id = pos;
    return 0;
}

int nl_graph_add_unary(Env *env, PresolveModel *, NLGraph *graph, int32_t op, char sense,
                       int32_t column, int32_t child, double value, int use_param_table,
                       int32_t from_function, int32_t *out_id, WorkCounter *work) {
    *out_id = -1;
    // An exponential of a base that is not positive has no real value.
    if (op == NLG_OP_EXPA && use_param_table && value <= 0) return 3;
    NLGraphNode *n = nullptr;
    KSM_TRY(nl_node_create(env, graph, &n, op, sense, column, value, from_function, 1));
    n->children[0] = child;
    n->child_count = 1;
    // Either table may be null, and then the node is added without looking for an equal one.
    NLGraphTable *table = use_param_table ? graph->param_table : graph->unary_table;
    NLGraphNode *held = n;
    KSM_TRY(nl_graph_insert_node(env, graph, &held, table, out_id, column >= 0));
    // A null handle with a zero result means that an equal node was found. out_id names it and its
    // children are already linked; linking them again would duplicate parent entries.
    if (held == nullptr) return 0;
    return link_children(env, graph, held, work);
}

int nl_graph_add_binary(Env *env, NLGraph *graph, int32_t op, char sense, int32_t column,
                        int32_t child0, int32_t child1, int32_t *out_id, WorkCounter *work) {
    *out_id = -1;
    NLGraphNode *n = nullptr;
    KSM_TRY(nl_node_create(env, graph, &n, op, sense, column, 0.0, 0, 2));
    // The order of the two operands is kept, as equal_binary tells it apart.
    n->children[0] = child0;
    n->children[1] = child1;
    n->child_count = 2;
    NLGraphNode *held = n;
    KSM_TRY(nl_graph_insert_node(env, graph, &held, graph->binary_table, out_id, column >= 0));
    if (held == nullptr) return 0;
    return link_children(env, graph, held, work);
}

int nl_graph_add_nary(Env *env, NLGraph *graph, int32_t op, char sense, int32_t column,
                      const int32_t *children, int32_t n, int32_t *out_id, WorkCounter *work) {
    *out_id = -1;
    NLGraphNode *node = nullptr;
    // The capacity can come out larger than n, so the length is taken from child_count and not
    // from the capacity.
    KSM_TRY(nl_node_create(env, graph, &node, op, sense, column, 0.0, 0, n));
    for (int32_t k = 0; k < n; k++) node->children[k] = children[k];
    node->child_count = n;
    work_counter_charge(work, n);
    NLGraphNode *held = node;
    KSM_TRY(nl_graph_insert_node(env, graph, &held, n == 1 ? graph->param_table : graph->nary_table,
                                 out_id, column >= 0));
    if (held == nullptr) return 0;
    work_counter_charge(work, 2.0 * n + 1);
    for (int32_t k = 0; k < n; k++) {
        const int32_t c = held->children[k];
        if (nlg_is_column_ref(c)) continue;
        NLGraphNode *child = graph->nodes[c];
        // The parent entries are made with the final id, which the node has only after the
        // insertion.
        KSM_TRY(nl_node_add_parent(env, graph, child, held->id));
        nl_node_set_slots(held, child, child->parent_count - 1, k);
    }
    return 0;
}

void nl_graph_drop_tables(Env *env, NLGraph *graph) {
    free_table(env, &graph->unary_table);
    free_table(env, &graph->param_table);
    free_table(env, &graph->binary_table);
    free_table(env, &graph->nary_table);
}

int nl_graph_make_tables_sized(Env *env, NLGraph *graph, int32_t capacity) {
    int rc = 0;
    // All four tables are made or none: a failure on the way jumps to the cleanup, which drops
    // those already made. Old tables are replaced by empty ones, so earlier nodes are found only
    // if they are entered again.
    KSM_TRY_GOTO(make_table(env, &graph->unary_table, capacity, hash_unary, equal_unary));
    KSM_TRY_GOTO(make_table(env, &graph->param_table, capacity, hash_param, equal_param));
    KSM_TRY_GOTO(make_table(env, &graph->binary_table, capacity, hash_binary, equal_binary));
    KSM_TRY_GOTO(make_table(env, &graph->nary_table, capacity, hash_nary, equal_nary));
    return 0;
cleanup:
    nl_graph_drop_tables(env, graph);
    return rc;
}

int nl_graph_make_tables(Env *env, NLGraph *graph) {
    // Sized for the nodes there are now; further insertions make the tables grow as needed.
    return nl_graph_make_tables_sized(env, graph, graph->node_count);
}

void nl_graph_order_all(NLGraph *graph) {
    // Dead nodes are listed as well. Children have to exist before the node that uses them is
    // added, so this order visits them first as long as no child list was rewritten later.
    for (int32_t i = 0; i < graph->node_count; i++) graph->order[i] = i;
    graph->order_count = graph->node_count;
}

int nl_graph_zero_column(Env *env, PresolveModel *pm, NLGraph *graph, int32_t *out_column) {
    // Added on the first request and reused from then on. add_column writes the index only when it
    // succeeds, so after a failure the field is still -1 and a later call tries again.
    if (graph->zero_column < 0)
        KSM_TRY(add_column(env, pm, graph, 0.0, 0.0, &graph->zero_column));
    *out_column = graph->zero_column;
    return 0;
}

int nl_graph_positive_column(Env *env, PresolveModel *pm, NLGraph *graph, int32_t *out_column) {
    // Works like the zero column, but with the range from 1e-10 to the presolve's infinite bound,
    // which keeps the column strictly above zero.
    if (graph->positive_column < 0)
        KSM_TRY(add_column(env, pm, graph, 1e-10, presolve_inf_bound(env), &graph->positive_column));
    *out_column = graph->positive_column;
    return 0;
}
