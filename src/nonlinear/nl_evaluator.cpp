// The evaluator's record: its build (maps, scratch, the Jacobian count,
// the Hessian entries of every expression with their colouring, the chunks
// and worker slots), the patterns, the gradient and the threaded Hessian.
#include "nonlinear/nl_evaluator.h"

#include <algorithm>

#include "model/model.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

// A chunk closes once its products have visited about this many nodes.
constexpr double CHUNK_NODE_VISITS = 2000.0;
// Leaves room below 2147483647, so that every chunk number and the chunk count fit the int32_t
// they are cast to.
constexpr int64_t MAX_CHUNKS = 2000000000;
// An expression with at least this fraction of k^2 entries (k its
// columns) takes one product per column.
constexpr double DENSE_HESSIAN_FRACTION = 0.45;

const NLExpr *item_expr(NLFuncConstr *const *list, int32_t position) {
    return nlfunc_expr(list[position]);
}

// ---- Hessian structure of one expression ----

// The column sets of the nodes of one expression: linked runs in a pool of
// elements (a node's set is the run head .. tail, its children's runs
// concatenated), and the two distinct-column sets of the pair emission.
struct HessStructure {
    int32_t *pool_col;
    // The tail of a node's run links on into the run of its next sibling that has variables, so a
    // walk over node i must stop at tail[i] and cannot wait for -1.
    int32_t *pool_next;
    int32_t pool_used;
    int32_t *head;  // per node; -1: empty or cleared
    int32_t *tail;
    int32_t *size;  // per node: nodes of its subtree
    // set_u[0 .. nu) lists distinct columns and mark_u[j] is 1 just while j is listed. Both sets
    // are empty between nodes; clear_set resets only the listed marks, so the cost does not grow
    // with the number of columns. set_w and mark_w follow the same rule.
    int32_t *set_u;
    int32_t *mark_u;  // per column
    int32_t nu;
    int32_t *set_w;
    int32_t *mark_w;  // per column
    int32_t nw;
    // Output pairs (row = larger, seed = smaller column); null: count only.
    int32_t *out_row;
    int32_t *out_seed;
    // Pairs emitted so far for this expression, repeats included; also the next write index into
    // out_row and out_seed.
    int64_t count;
};

// Ordering the two columns makes (a, b) and (b, a) the same pair, so that repeats can be found by
// sorting: columns 2 and 5 become row 5, seed 2 either way. Counting and writing share this path,
// so both passes arrive at the same count.
void emit_pair(HessStructure *h, int32_t a, int32_t b) {
    if (h->out_row != nullptr) {
        h->out_row[h->count] = std::max(a, b);
        h->out_seed[h->count] = std::min(a, b);
    }
    h->count++;
}

// Collects the distinct columns of node i's run into set (with marks).
void collect_distinct(const HessStructure *h, int32_t i, int32_t *set, int32_t *mark,
                      int32_t *count) {
    // A node without variables, such as a constant factor, has no run and adds nothing.
    if (h->head[i] < 0) return;
    for (int32_t e = h->head[i];; e = h->pool_next[e]) {
        const int32_t j = h->pool_col[e];
        if (mark[j] == 0) {
            mark[j] = 1;
            set[(*count)++] = j;
        }
        if (e == h->tail[i]) break;
    }
}

void clear_set(int32_t *set, int32_t *mark, int32_t *count) {
    for (int32_t q = 0; q < *count; q++) mark[set[q]] = 0;
    *count = 0;
}

// All pairs among the distinct columns of node i, each with itself too.
void hess_pairs_all(HessStructure *h, int32_t i) {
    collect_distinct(h, i, h->set_u, h->mark_u, &h->nu);
    // With d distinct columns this emits d(d + 1)/2 pairs: columns 0 and 3 give (0,0), (3,0) and
    // (3,3).
    for (int32_t a = 0; a < h->nu; a++)
        for (int32_t b = a; b < h->nu; b++) emit_pair(h, h->set_u[a], h->set_u[b]);
    clear_set(h->set_u, h->mark_u, &h->nu);
}

// The cross pairs of the children of node i: the running union of the
// earlier children's columns with each further child's columns.
void hess_pairs_cross(HessStructure *h, int32_t i) {
    // Nodes are stored depth first: the first child of i sits at i + 1 and each further child one
    // subtree size later.
    const int32_t end = i + h->size[i];
    bool first = true;
    for (int32_t c = i + 1; c < end; c += h->size[c]) {
        if (first) {
            collect_distinct(h, c, h->set_u, h->mark_u, &h->nu);
            first = false;
            continue;
        }
        collect_distinct(h, c, h->set_w, h->mark_w, &h->nw);
        // In x0 * x1 * x0 the second child yields (1,0); the third then meets the union {0, 1} and
        // yields (0,0) and (1,0) again. A diagonal pair thus arises only when a column occurs in
        // two factors, and the repeat is dropped later by hessian_stage.
        for (int32_t a = 0; a < h->nu; a++)
            for (int32_t b = 0; b < h->nw; b++) emit_pair(h, h->set_u[a], h->set_w[b]);
        // The child's columns join the union only after its pairs are out. Joined earlier, they
        // would be paired with each other, although a product does not couple the columns inside
        // one factor.
        for (int32_t b = 0; b < h->nw; b++) {
            const int32_t j = h->set_w[b];
            if (h->mark_u[j] == 0) {
                h->mark_u[j] = 1;
                h->set_u[h->nu++] = j;
            }
        }
        clear_set(h->set_w, h->mark_w, &h->nw);
    }
    clear_set(h->set_u, h->mark_u, &h->nu);
}

// Clears the direct children only. The forward loop of nl_expr_hess_structure meets each of them
// later, finds head -1 and clears the next level, so the whole subtree ends up skipped.
void clear_children(HessStructure *h, int32_t i) {
    const int32_t end = i + h->size[i];
    for (int32_t c = i + 1; c < end; c += h->size[c]) h->head[c] = -1;
}

// Emits (or counts) the Hessian pairs of one expression: a pair for every
// two columns that a nonlinear operator couples.
void nl_expr_hess_structure(HessStructure *h, int32_t n, const int32_t *opcode,
                            const double *data, const int32_t *parent) {
    // The pool restarts with every expression and takes one element per variable node, so the
    // largest such count over the expressions is enough room.
    h->pool_used = 0;
    for (int32_t i = 0; i < n; i++) {
        h->head[i] = h->tail[i] = -1;
        h->size[i] = 0;
    }
    // Children before parents: each node's run becomes the front of its
    // parent's run, so a parent's run lists its children in child order.
    for (int32_t i = n - 1; i >= 0; i--) {
        // The descendants have higher indices and have already added their sizes, so counting the
        // node itself completes size[i] before it is passed to the parent.
        h->size[i] += 1;
        if (opcode[i] == NL_OP_VARIABLE) {
            const int32_t e = h->pool_used++;
            h->pool_col[e] = static_cast<int32_t>(data[i]);
            h->pool_next[e] = -1;
            h->head[i] = h->tail[i] = e;
        }
        if (i == 0) break;
        const int32_t p = parent[i];
        h->size[p] += h->size[i];
        // Children arrive last to first. The last one with variables fixes tail[p]; each earlier
        // one is put in front and moves only head[p]. No element is copied, so the runs of parent
        // and child share the same pool elements.
        if (h->head[i] >= 0) {
            h->pool_next[h->tail[i]] = h->head[p];
            if (h->tail[p] < 0) h->tail[p] = h->tail[i];
            h->head[p] = h->head[i];
        }
    }
    // Parents before children.
    for (int32_t i = 0; i < n; i++) {
        const int32_t op = opcode[i];
        if (h->head[i] < 0) {
            clear_children(h, i);
            continue;
        }
        // Depends on the numbering of the operators: every code from NL_OP_SQUARE up is treated as
        // coupling all columns beneath it. Deeper operators could only repeat those pairs, so the
        // subtree is skipped. A code that matches no branch emits nothing itself and leaves its
        // children to be visited.
        if (op >= NL_OP_SQUARE) {
            hess_pairs_all(h, i);
            clear_children(h, i);
        } else if (op == NL_OP_MULTIPLY) {
            // The factors are not cleared, because nonlinear operators inside a factor still have
            // to emit their own pairs.
            hess_pairs_cross(h, i);
        } else if (op == NL_OP_DIVIDE) {
            // The denominator is the second child, one subtree past the first. A quotient is
            // linear in its numerator but not in its denominator, so the denominator's columns
            // also pair among themselves: x0 / x1 gives (1,1) and then (1,0).
            const int32_t denominator = i + 1 + h->size[i + 1];
            hess_pairs_all(h, denominator);
            hess_pairs_cross(h, i);
            // Must follow hess_pairs_cross, which still reads this run. The numerator stays active
            // for its own operators.
            h->head[denominator] = -1;
        }
    }
}

// ---- Colouring of one expression's entries ----

struct ColorWork {
    int32_t *deg;        // per local column: links
    // First the fill position within adj, which leaves it equal to deg. Each colouring round then
    // lowers it for the marked columns, so at the start of a round it tells how many links of an
    // uncoloured column lead to uncoloured columns.
    int32_t *degc;       // degree counter
    int32_t *adj_start;  // k + 1
    int32_t *adj;        // links
    int32_t *by_degree;
    int32_t *color;
    int32_t *order;
    int32_t *position;   // in the colouring order
    // mark[u] is 1 when a column of the current round will read its entry at row u of the product;
    // marked lists these rows so that they can be reset cheaply.
    int32_t *mark;
    int32_t *marked;
};

// Colours the m entries (seed, row) of one expression, sorted by seed, in
// place: rewritten so that each colour is one run, with its colour.
// Returns the number of colours.  col_mark (zero on entry and return) and
// col_list number the columns locally.
int32_t hess_color_entries(int64_t m, int32_t *seed, int32_t *row, int32_t *color,
                           int32_t *col_mark, int32_t *col_list, ColorWork *w) {
    if (m == 0) return 0;
    int32_t k = 0;
    // col_mark holds the local number plus one, so that 0 keeps meaning not seen. Columns are
    // numbered 0 .. k - 1 by first use.
    auto local = [&](int32_t j) {
        if (col_mark[j] == 0) {
            col_list[k] = j;
            col_mark[j] = ++k;
        }
        return col_mark[j] - 1;
    };
    for (int64_t q = 0; q < m; q++) {
        local(seed[q]);
        local(row[q]);
    }
    int32_t colors = 0;
    // A full triangle has k(k + 1)/2 entries and so takes this path for every k; with k = 3 that
    // is 6 against 4.05. A lone x0 * x1 has 1 entry against 1.8 and goes on to the colouring.
    // Equal seeds must be adjacent here, hence the sorted input.
    if (static_cast<double>(m) >= DENSE_HESSIAN_FRACTION * double(k) * double(k)) {
        // One product per column: the runs of equal seeds.
        for (int64_t q = 0; q < m; q++) {
            if (q > 0 && seed[q] != seed[q - 1]) colors++;
            color[q] = colors;
        }
        for (int32_t v = 0; v < k; v++) col_mark[col_list[v]] = 0;
        return colors + 1;
    }
    for (int32_t v = 0; v < k; v++) w->deg[v] = 0;
    for (int64_t q = 0; q < m; q++) {
        const int32_t a = col_mark[seed[q]] - 1, b = col_mark[row[q]] - 1;
        w->deg[a]++;
        // A diagonal entry makes one link, any other entry one at each end, which is why adj is
        // given room for two links per entry.
        if (a != b) w->deg[b]++;
    }
    w->adj_start[0] = 0;
    for (int32_t v = 0; v < k; v++) w->adj_start[v + 1] = w->adj_start[v] + w->deg[v];
    for (int32_t v = 0; v < k; v++) w->degc[v] = 0;
    for (int64_t q = 0; q < m; q++) {
        const int32_t a = col_mark[seed[q]] - 1, b = col_mark[row[q]] - 1;
        w->adj[w->adj_start[a] + w->degc[a]++] = b;
        if (a != b) w->adj[w->adj_start[b] + w->degc[b]++] = a;
    }
    for (int32_t v = 0; v < k; v++) {
        w->by_degree[v] = v;
        w->color[v] = -1;
        w->mark[v] = 0;
    }
    // Columns with many links are the hardest to place and go first. The stable sort keeps ties in
    // local order, so equal input gives equal colours.
    std::stable_sort(w->by_degree, w->by_degree + k,
                     [&](int32_t a, int32_t b) { return w->deg[a] > w->deg[b]; });
    // Take four columns with all diagonals present and column 0 linked to 1, 2 and 3: 7 entries,
    // just below 7.2. Round 0 colours column 0 and marks all four rows. Round 1 colours 1, 2 and 3
    // together, because their shared row 0 is already covered. Two products replace four.
    int32_t colored = 0, nmarked = 0;
    // The first uncoloured column of a round is accepted without a conflict test, so every round
    // makes progress and at most k are needed. After round e the first e + 1 places of by_degree
    // are therefore coloured, and the next scan can start one place further on.
    for (int32_t e = 0; colored < k; e++) {
        for (int32_t q = 0; q < nmarked; q++) w->mark[w->marked[q]] = 0;
        nmarked = 0;
        bool any = false;
        for (int32_t p = e; p < k; p++) {
            const int32_t v = w->by_degree[p];
            // Only k - nmarked columns are unmarked. If v has more open links than that, at least
            // one leads to a marked column, and the conflict is certain without walking the links.
            if (w->color[v] >= 0 || w->degc[v] > k - nmarked) continue;
            bool conflict = false;
            if (any)
                for (int32_t q = w->adj_start[v]; q < w->adj_start[v + 1] && !conflict; q++) {
                    const int32_t u = w->adj[q];
                    // Two columns of one colour must not meet in a row that is read from their
                    // product, since their entries would add up there. A neighbour coloured in an
                    // earlier round is no obstacle: the entry shared with it is read from that
                    // earlier product.
                    conflict = w->mark[u] != 0 && (w->color[u] < 0 || w->color[u] == e);
                }
            if (conflict) continue;
            w->color[v] = e;
            w->position[v] = colored;
            w->order[colored++] = v;
            any = true;
            for (int32_t q = w->adj_start[v]; q < w->adj_start[v + 1]; q++) {
                const int32_t u = w->adj[q];
                // An entry of v is read at row u only while u is uncoloured. The diagonal needs
                // its own test, as color[v] has just been set.
                if ((u == v || w->color[u] < 0) && w->mark[u] == 0) {
                    w->mark[u] = 1;
                    w->marked[nmarked++] = u;
                }
            }
        }
        for (int32_t q = 0; q < nmarked; q++) w->degc[w->marked[q]]--;
        colors = e + 1;
    }
    // Each entry again, from the one of its two columns coloured first.
    int64_t out = 0;
    // The links in adj are a separate copy, so seed and row can be overwritten. An off-diagonal
    // entry is met from both ends and skipped at the later one; a diagonal has position[u] == p
    // and is kept. The columns stand in order round by round, so each colour forms one run. From
    // here on seed may be larger than row.
    for (int32_t p = 0; p < k; p++) {
        const int32_t v = w->order[p];
        for (int32_t q = w->adj_start[v]; q < w->adj_start[v + 1]; q++) {
            const int32_t u = w->adj[q];
            if (w->position[u] < p) continue;
            seed[out] = col_list[v];
            row[out] = col_list[u];
            color[out] = w->color[v];
            out++;
        }
    }
    for (int32_t v = 0; v < k; v++) col_mark[col_list[v]] = 0;
    return colors;
}

// ---- Build ----

int alloc_slot_scratch(Env *env, NLEvaluator *ev, NLEvalSlot *s, bool own_nodes) {
    // seed has to be all zero between products. The worker sets and resets only the places it
    // uses, so the zeroed allocation establishes the rule.
    s->seed = env_calloc_n<double>(env, ev->num_cols);
    s->product = env_calloc_n<double>(env, ev->num_cols);
    if (own_nodes) {
        s->child_counts = env_calloc_n<int32_t>(env, ev->max_nodes);
        s->pairs = env_calloc_n<double>(env, 4 * int64_t(ev->max_nodes));
    } else {
        // Slot 0 borrows the evaluator's node scratch, which nl_eval_gradient uses too, so a
        // gradient and a Hessian of the same evaluator must not run at the same time.
        s->child_counts = ev->child_counts;
        s->pairs = ev->pairs;
    }
    if (s->seed == nullptr || s->product == nullptr || s->child_counts == nullptr ||
        s->pairs == nullptr)
        return ERR_OUT_OF_MEMORY;
    return 0;
}

// Cuts the entries into chunks at colour changes and makes the slots.
int nl_eval_plan_chunks(Env *env, NLEvaluator *ev, NLFuncConstr *const *list) {
    if (mutex_create(&ev->mutex) != 0) return ERR_OUT_OF_MEMORY;
    // Count first, then record.
    for (int pass = 0; pass < 2; pass++) {
        int64_t chunks = 0;
        double cost = 0.0;
        for (int32_t e = 0; e < ev->num_exprs; e++) {
            const double nodes = nl_expr_node_count(item_expr(list, ev->expr_position[e]));
            for (int64_t q = ev->entry_start[e]; q < ev->entry_start[e + 1]; q++) {
                // A product is paid for once per colour run, at its first entry. Colours restart
                // at 0 in each expression, so the comparison must not reach back across
                // entry_start[e].
                if (q > ev->entry_start[e] && ev->entry_color[q] == ev->entry_color[q - 1])
                    continue;
                // With 700 nodes and five colours the cost reaches 2100 after the third product,
                // so the fourth opens a new chunk. A chunk may also span several short
                // expressions; chunk_expr names the one it starts in.
                if (chunks == 0 || cost >= CHUNK_NODE_VISITS) {
                    if (pass == 1) {
                        ev->chunk_expr[chunks] = e;
                        ev->chunk_entry[chunks] = q;
                    }
                    chunks++;
                    cost = 0.0;
                }
                cost += nodes;
            }
        }
        if (chunks > MAX_CHUNKS) return ERR_EXCEED_2B_NONZEROS;
        if (pass == 0) {
            ev->num_chunks = static_cast<int32_t>(chunks);
            ev->chunk_expr = env_calloc_n<int32_t>(env, chunks + 1);
            ev->chunk_entry = env_calloc_n<int64_t>(env, chunks + 1);
            if (ev->chunk_expr == nullptr || ev->chunk_entry == nullptr) return ERR_OUT_OF_MEMORY;
        }
    }
    // End marker: the worker reads chunk_entry[chunk + 1] as the end of a chunk, for the last
    // chunk too.
    ev->chunk_expr[ev->num_chunks] = ev->num_exprs;
    ev->chunk_entry[ev->num_chunks] = ev->hess_nnz;

    // At least one slot is made even without chunks. With 8 threads and 3 chunks w is 3; a
    // parameter value of 2 lowers it to 2, while a value below 1 sets no cap.
    int32_t w = std::max(1, std::min(get_thread_count(env), ev->num_chunks));
    const int32_t cap = env->pv.KEST_PAR_NLBARMAXADTHREADS;
    if (cap >= 1) w = std::min(w, cap);
    ev->slots = env_calloc_n<NLEvalSlot>(env, w);
    if (ev->slots == nullptr) return ERR_OUT_OF_MEMORY;
    // Set before the scratch is allocated, so that nl_eval_free visits every slot if one of the
    // allocations fails.
    ev->num_slots = w;
    for (int32_t s = 0; s < w; s++) KSM_TRY(alloc_slot_scratch(env, ev, &ev->slots[s], s > 0));

    // The work of one evaluation is the same for every number of slots, so
    // that runs with different thread counts charge the same work.
    double work = 3.0 * double(ev->hess_nnz);
    // One expression of 50 nodes with 4 colours and 100 entries is charged 300 + 13.6 * 4 * 50 =
    // 3020.
    for (int32_t e = 0; e < ev->num_exprs; e++)
        work += 13.6 * ev->expr_colors[e] *
                double(nl_expr_node_count(item_expr(list, ev->expr_position[e])));
    ev->work_per_eval = work;
    return 0;
}

// Lives only during nl_eval_build, which zero-initialises it. The null out_row is what makes the
// first pass of hessian_stage count without writing.
struct BuildScratch {
    HessStructure h;
    ColorWork c;
    uint64_t *keys;
};

void free_build_scratch(Env *env, BuildScratch *b) {
    HessStructure *h = &b->h;
    for (void *p : {static_cast<void *>(h->pool_col), static_cast<void *>(h->pool_next),
                    static_cast<void *>(h->head), static_cast<void *>(h->tail),
                    static_cast<void *>(h->size), static_cast<void *>(h->set_u),
                    static_cast<void *>(h->mark_u), static_cast<void *>(h->set_w),
                    static_cast<void *>(h->mark_w)})
        env_free(env, p);
    ColorWork *c = &b->c;
    for (int32_t *p : {c->deg, c->degc, c->adj_start, c->adj, c->by_degree, c->color, c->order,
                       c->position, c->mark, c->marked})
        env_free(env, p);
    env_free(env, b->keys);
}

int hessian_stage(Env *env, NLEvaluator *ev, NLFuncConstr *const *list, int32_t max_var_nodes,
                  int32_t max_distinct, BuildScratch *b) {
    HessStructure *h = &b->h;
    const int32_t L = ev->max_nodes;
    int rc = 0;
    h->pool_col = env_calloc_array<int32_t>(env, size_t(max_var_nodes), &rc);
    h->pool_next = env_calloc_array<int32_t>(env, size_t(max_var_nodes), &rc);
    h->head = env_calloc_array<int32_t>(env, size_t(L), &rc);
    h->tail = env_calloc_array<int32_t>(env, size_t(L), &rc);
    h->size = env_calloc_array<int32_t>(env, size_t(L), &rc);
    h->set_u = env_calloc_array<int32_t>(env, size_t(max_distinct), &rc);
    h->set_w = env_calloc_array<int32_t>(env, size_t(max_distinct), &rc);
    h->mark_u = env_calloc_array<int32_t>(env, size_t(ev->num_cols), &rc);
    h->mark_w = env_calloc_array<int32_t>(env, size_t(ev->num_cols), &rc);
    KSM_TRY(rc);

    // Counting pass: the room of the entry arrays.
    int64_t total = 0, largest = 0;
    for (int32_t e = 0; e < ev->num_exprs; e++) {
        int32_t n = 0, *opcode = nullptr, *parent = nullptr;
        double *data = nullptr;
        nl_expr_get_arrays(item_expr(list, ev->expr_position[e]), &n, &opcode, &data, &parent);
        h->count = 0;
        nl_expr_hess_structure(h, n, opcode, data, parent);
        total += h->count;
        largest = std::max(largest, h->count);
    }
    // total still includes repeated pairs, so these arrays can be longer than hess_nnz. The
    // surplus is needed: each expression first writes its raw pairs at start and is then compacted
    // in place.
    ev->entry_seed = env_calloc_array<int32_t>(env, size_t(total), &rc);
    ev->entry_row = env_calloc_array<int32_t>(env, size_t(total), &rc);
    ev->entry_color = env_calloc_array<int32_t>(env, size_t(total), &rc);
    ev->expr_colors = env_calloc_array<int32_t>(env, size_t(ev->num_exprs), &rc);
    b->keys = env_calloc_array<uint64_t>(env, size_t(largest), &rc);
    ColorWork *c = &b->c;
    // One more than the largest number of columns, for the closing element of adj_start.
    const size_t k = size_t(max_distinct) + 1;
    for (int32_t **p : {&c->deg, &c->degc, &c->adj_start, &c->by_degree, &c->color, &c->order,
                        &c->position, &c->mark, &c->marked})
        *p = env_calloc_array<int32_t>(env, k, &rc);
    c->adj = env_calloc_array<int32_t>(env, size_t(2 * largest), &rc);
    KSM_TRY(rc);

    // Writing pass: pairs sorted by seed then row without duplicates, then
    // coloured.
    int64_t start = 0;
    for (int32_t e = 0; e < ev->num_exprs; e++) {
        int32_t n = 0, *opcode = nullptr, *parent = nullptr;
        double *data = nullptr;
        nl_expr_get_arrays(item_expr(list, ev->expr_position[e]), &n, &opcode, &data, &parent);
        ev->entry_start[e] = start;
        h->count = 0;
        h->out_row = ev->entry_row + start;
        h->out_seed = ev->entry_seed + start;
        nl_expr_hess_structure(h, n, opcode, data, parent);
        const int64_t m = h->count;
        // The seed fills the upper half of the key and the row the lower, so one integer sort
        // orders by seed and then row. Seed 2 with row 5 becomes 2 * 2^32 + 5.
        for (int64_t q = 0; q < m; q++)
            b->keys[q] = (uint64_t(uint32_t(h->out_seed[q])) << 32) | uint32_t(h->out_row[q]);
        std::sort(b->keys, b->keys + m);
        int64_t kept = 0;
        for (int64_t q = 0; q < m; q++) {
            if (q > 0 && b->keys[q] == b->keys[q - 1]) continue;
            h->out_seed[kept] = int32_t(b->keys[q] >> 32);
            h->out_row[kept] = int32_t(b->keys[q] & 0xffffffffu);
            kept++;
        }
        ev->expr_colors[e] = hess_color_entries(kept, h->out_seed, h->out_row,
                                                ev->entry_color + start, ev->col_mark,
                                                ev->col_list, c);
        start += kept;
    }
    ev->entry_start[ev->num_exprs] = start;
    ev->hess_nnz = start;
    return nl_eval_plan_chunks(env, ev, list);
}

}  // namespace

int nl_eval_build(Env *env, int32_t ncols, int32_t nlist, NLFuncConstr *const *list,
                  int hessian, NLEvaluator **out) {
    *out = nullptr;
    NLEvaluator *ev = env_calloc_n<NLEvaluator>(env, 1);
    if (ev == nullptr) return ERR_OUT_OF_MEMORY;
    BuildScratch b{};
    int rc = 0;
    int32_t max_var_nodes = 0, max_distinct = 0;
    ev->num_cols = ncols;
    // -1 stands for an evaluator built without Hessian, as opposed to 0 for a Hessian without
    // entries; nl_eval_hess_pattern and nl_eval_hessian test for it.
    ev->hess_nnz = -1;
    for (int32_t i = 0; i < nlist; i++) {
        if (!nlfunc_is_nl(list[i])) continue;
        ev->num_exprs++;
        ev->max_nodes = std::max(ev->max_nodes, nl_expr_node_count(nlfunc_expr(list[i])));
    }
    ev->expr_position = env_calloc_array<int32_t>(env, size_t(ev->num_exprs), &rc);
    ev->position_expr = env_calloc_array<int32_t>(env, size_t(nlist), &rc);
    ev->col_mark = env_calloc_array<int32_t>(env, size_t(ncols), &rc);
    ev->col_list = env_calloc_array<int32_t>(env, size_t(ncols), &rc);
    ev->child_counts = env_calloc_array<int32_t>(env, size_t(ev->max_nodes), &rc);
    ev->pairs = env_calloc_array<double>(env, 4 * size_t(ev->max_nodes), &rc);
    ev->entry_start = env_calloc_array<int64_t>(env, size_t(ev->num_exprs) + 1, &rc);
    KSM_TRY_GOTO(rc);
    for (int32_t i = 0, e = 0; i < nlist; i++) {
        ev->position_expr[i] = -1;
        if (!nlfunc_is_nl(list[i])) continue;
        ev->position_expr[i] = e;
        ev->expr_position[e] = i;
        int32_t n = 0, *opcode = nullptr, *parent = nullptr;
        double *data = nullptr;
        nl_expr_get_arrays(nlfunc_expr(list[i]), &n, &opcode, &data, &parent);
        int32_t var_nodes = 0, distinct = 0;
        for (int32_t v = 0; v < n; v++) {
            if (opcode[v] != NL_OP_VARIABLE) continue;
            var_nodes++;
            const int32_t j = static_cast<int32_t>(data[v]);
            // col_mark filters repeated columns and has to be all zero again before the next
            // expression, which the loop over col_list ensures.
            if (ev->col_mark[j] == 0) {
                ev->col_mark[j] = 1;
                ev->col_list[distinct++] = j;
            }
        }
        for (int32_t q = 0; q < distinct; q++) ev->col_mark[ev->col_list[q]] = 0;
        // One entry per distinct column plus one for the resultant variable: x0 * x1 + x0 counts
        // 3.
        ev->jac_nnz += distinct + 1;
        max_var_nodes = std::max(max_var_nodes, var_nodes);
        max_distinct = std::max(max_distinct, distinct);
        e++;
    }
    if (hessian) KSM_TRY_GOTO(hessian_stage(env, ev, list, max_var_nodes, max_distinct, &b));
cleanup:
    // Reached on success as well, since the scratch is of no use once the evaluator stands. On
    // failure the partly built evaluator is released and *out stays null.
    free_build_scratch(env, &b);
    if (rc != 0) {
        nl_eval_free(env, &ev);
        return rc;
    }
    *out = ev;
    return 0;
}

void nl_eval_free(Env *env, NLEvaluator **evaluator) {
    if (evaluator == nullptr || *evaluator == nullptr) return;
    NLEvaluator *ev = *evaluator;
    if (ev->slots != nullptr) {
        for (int32_t s = 0; s < ev->num_slots; s++) {
            NLEvalSlot *slot = &ev->slots[s];
            env_free(env, slot->seed);
            env_free(env, slot->product);
            // Slot 0 only borrows these two arrays; they are freed once, with the evaluator's own
            // below.
            if (s > 0) {
                env_free(env, slot->child_counts);
                env_free(env, slot->pairs);
            }
        }
        env_free(env, ev->slots);
    }
    mutex_destroy(&ev->mutex);
    for (void *p :
         {static_cast<void *>(ev->expr_position), static_cast<void *>(ev->position_expr),
          static_cast<void *>(ev->col_mark), static_cast<void *>(ev->col_list),
          static_cast<void *>(ev->child_counts), static_cast<void *>(ev->pairs),
          static_cast<void *>(ev->entry_start), static_cast<void *>(ev->entry_seed),
          static_cast<void *>(ev->entry_row), static_cast<void *>(ev->entry_color),
          static_cast<void *>(ev->expr_colors), static_cast<void *>(ev->chunk_expr),
          static_cast<void *>(ev->chunk_entry)})
        env_free(env, p);
    env_free(env, ev);
    *evaluator = nullptr;
}

int32_t nl_eval_num_exprs(const NLEvaluator *ev) { return ev != nullptr ? ev->num_exprs : 0; }
int64_t nl_eval_jac_nnz(const NLEvaluator *ev) { return ev != nullptr ? ev->jac_nnz : 0; }
int64_t nl_eval_hess_nnz(const NLEvaluator *ev) { return ev != nullptr ? ev->hess_nnz : 0; }

int32_t nl_eval_jac_pattern(NLEvaluator *ev, const NLFuncConstr *c, int32_t row, int32_t *rows,
                            int32_t *cols) {
    int32_t n = 0, *opcode = nullptr, *parent = nullptr;
    double *data = nullptr;
    if (!nlfunc_is_nl(c)) return 0;
    nl_expr_get_arrays(nlfunc_expr(c), &n, &opcode, &data, &parent);
    int32_t count = 0;
    for (int32_t v = 0; v < n; v++) {
        if (opcode[v] != NL_OP_VARIABLE) continue;
        const int32_t j = static_cast<int32_t>(data[v]);
        if (ev->col_mark[j] != 0) continue;
        ev->col_mark[j] = 1;
        rows[count] = row;
        cols[count++] = j;
    }
    // The marks are shared with the other users of col_mark and must go back to zero. cols still
    // holds exactly the marked columns at this point, before the resultant variable is appended.
    for (int32_t q = 0; q < count; q++) ev->col_mark[cols[q]] = 0;
    rows[count] = row;
    cols[count++] = nlfunc_resvar(c);
    return count;
}

int32_t nl_eval_gradient(NLEvaluator *ev, const NLFuncConstr *c, const double *x, double *values,
                         WorkCounter *work) {
    int32_t n = 0, *opcode = nullptr, *parent = nullptr;
    double *data = nullptr;
    if (!nlfunc_is_nl(c)) return 0;
    nl_expr_get_arrays(nlfunc_expr(c), &n, &opcode, &data, &parent);
    int32_t entries = 0;
    nl_expr_gradient(n, opcode, data, parent, x, ev->col_mark, ev->col_list, values, &entries,
                     ev->child_counts, ev->pairs, work);
    // The row stands for expression minus resultant variable, so that variable has derivative -1.
    // It comes last, as in nl_eval_jac_pattern.
    values[entries] = -1.0;
    return entries + 1;
}

int64_t nl_eval_hess_pattern(const NLEvaluator *ev, int32_t position, int64_t *count,
                             int32_t *rows, int32_t *cols, WorkCounter *work) {
    *count = 0;
    if (ev == nullptr || ev->hess_nnz < 0) return 0;
    // position counts within the list given to nl_eval_build; -1 marks an item without an
    // expression.
    const int32_t e = ev->position_expr[position];
    if (e < 0) return 0;
    const int64_t first = ev->entry_start[e], m = ev->entry_start[e + 1] - first;
    if (rows != nullptr && cols != nullptr) {
        for (int64_t q = 0; q < m; q++) {
            const int32_t a = ev->entry_seed[first + q], b = ev->entry_row[first + q];
            // The colouring may have swapped seed and row, so the pair is put back into the lower
            // triangle. The order of the entries is kept, which lets entry q match values[first +
            // q] of nl_eval_hessian.
            rows[q] = std::max(a, b);
            cols[q] = std::min(a, b);
        }
    }
    work_counter_charge(work, 4.0 * double(m));
    *count = m;
    return m;
}

namespace {

// A fresh clock reading for the next limit check.
void clear_clock(WorkCounter *counter) {
    if (counter != nullptr) counter->clock_work = 0.0;
}

void nl_eval_hessian_worker(void *arg) {
    NLEvalSlot *slot = static_cast<NLEvalSlot *>(arg);
    NLEvaluator *ev = slot->evaluator;
    Env *env = slot->model->env;
    WorkCounter local;
    WorkCounter *counter = nullptr;
    if (slot->work != nullptr) {
        // Each worker checks limits on a private copy, so the threads never write to the shared
        // counter. Nothing has to be merged back, because nl_eval_hessian charges the whole
        // evaluation up front.
        work_counter_copy(&local, slot->work);
        counter = &local;
    }
    clear_clock(counter);
    if (check_limits(env, counter) != 0) return;
    for (;;) {
        mutex_lock(ev->mutex);
        // Taking numbers under the lock gives each chunk to one worker only. next_chunk stops at
        // num_chunks, however many workers ask again.
        const int32_t chunk = ev->next_chunk < ev->num_chunks ? ev->next_chunk++ : -1;
        mutex_unlock(ev->mutex);
        if (chunk < 0) break;
        int32_t e = ev->chunk_expr[chunk];
        const int64_t end = ev->chunk_entry[chunk + 1];
        // One pass of this loop handles one colour run. Moving e forward also steps over
        // expressions that have no entries.
        for (int64_t q = ev->chunk_entry[chunk]; q < end;) {
            while (q >= ev->entry_start[e + 1]) e++;
            // Without this bound a run could continue into the next expression, whose first colour
            // may have the same number.
            const int64_t expr_end = std::min(end, ev->entry_start[e + 1]);
            int64_t r = q;
            while (r < expr_end && ev->entry_color[r] == ev->entry_color[q])
                slot->seed[ev->entry_seed[r++]] = 1.0;
            const int32_t position = ev->expr_position[e];
            int32_t n = 0, *opcode = nullptr, *parent = nullptr;
            double *data = nullptr;
            nl_expr_get_arrays(nlfunc_expr(slot->list[position]), &n, &opcode, &data, &parent);
            // The list and lambda are indexed by list position, whereas the entry arrays and
            // values are indexed by entry.
            nl_expr_hessvec(n, opcode, data, parent, slot->x, slot->seed, slot->lambda[position],
                            slot->product, slot->child_counts, slot->pairs);
            // One product yields the whole run, since no two seeds of a colour meet in a row read
            // here. Resetting only the seeds that were set restores the all-zero vector. Chunks
            // cover separate ranges of values, so these writes need no lock.
            for (; q < r; q++) {
                slot->values[q] = slot->product[ev->entry_row[q]];
                slot->seed[ev->entry_seed[q]] = 0.0;
            }
        }
        slot->entries_done += end - ev->chunk_entry[chunk];
        clear_clock(counter);
        if (check_limits(env, counter) != 0) break;
    }
}

}  // namespace

int64_t nl_eval_hessian(Model *model, NLEvaluator *ev, NLFuncConstr *const *list,
                        const double *x, const double *lambda, double *values,
                        WorkCounter *work) {
    if (ev == nullptr || ev->hess_nnz < 0 || ev->slots == nullptr) return 0;
    // Charged before any thread starts and independent of the number of slots, so the amount stays
    // the same even when a limit ends the evaluation early.
    work_counter_charge(work, ev->work_per_eval);
    ev->next_chunk = 0;
    for (int32_t s = 0; s < ev->num_slots; s++) {
        NLEvalSlot *slot = &ev->slots[s];
        slot->model = model;
        slot->evaluator = ev;
        slot->list = list;
        slot->x = x;
        slot->lambda = lambda;
        slot->values = values;
        slot->work = work;
        slot->task = nullptr;
        slot->entries_done = 0;
        slot->error = 0;
    }
    for (int32_t s = 1; s < ev->num_slots; s++) {
        NLEvalSlot *slot = &ev->slots[s];
        slot->task = thread_create(model->env, nl_eval_hessian_worker, slot);
        // The threads already started keep running and are joined below; the error is turned into
        // a status only after that.
        if (slot->task == nullptr) slot->error = ERR_OUT_OF_MEMORY;
    }
    // The calling thread works as slot 0, so a single slot needs no extra thread.
    nl_eval_hessian_worker(&ev->slots[0]);
    bool failed = false;
    int64_t done = 0;
    for (int32_t s = 0; s < ev->num_slots; s++) {
        NLEvalSlot *slot = &ev->slots[s];
        if (slot->task != nullptr) {
            thread_join(model->env, slot->task);
            slot->task = nullptr;
        }
        if (slot->error != 0) failed = true;
        if (!failed) done += slot->entries_done;
    }
    if (failed) {
        // A status that is already set is kept; only KSM_LOADED is replaced.
        if (model->status == KSM_LOADED) model->status = KSM_MEM_LIMIT;
    } else if (model->status == KSM_LOADED) {
        // The workers drop the code that check_limits gave them, so the limit is tested once more
        // here, on the caller's counter and with all threads joined, and recorded in the model.
        clear_clock(work);
        const int limit = check_limits(model->env, work);
        if (limit != 0) model->status = limit;
    }
    // The count is returned only while the status is KSM_LOADED; after a failure or a limit the
    // result is 0, even if some values were written.
    return model->status == KSM_LOADED ? done : 0;
}
