// The expression graph of the nonlinear presolve: a directed acyclic graph
// in which every distinct subexpression of a presolve model's nonlinear
// function constraints exists once (hash-consed node creation).  A
// constraint y <sense> f(...) is not a tree but a reference (y, sense) on
// the node of f; a second constraint bound to an existing node becomes a
// pending link between two columns, which the flush turns into a row.
//
// References: a child of a node, and any operand handed to the routines
// below, is a 32-bit reference: r >= 0 is a node id, r <= -2 is presolve
// column j encoded as -j - 2; -1 means none.
//
// The presolve model owns the graph (nl.graph, at most one) from the build
// until the write-back, which frees it on every path, or until the model is
// freed (presolve_free_nl_graph).  Every routine runs on presolve's thread.
// Statuses: 0, 3 (the model is infeasible), 10001, 10003, 10024.
#pragma once

#include <cmath>
#include <cstdint>

struct Env;
struct MemPool;
struct NLGraph;
struct PresolveModel;
struct WorkCounter;

// Graph opcodes.  Codes 0..14 occur in nodes; 15..22 only while an
// expression is read and never become nodes.
enum : int32_t {
    NLG_OP_PLUS = 0,  // n children, or one child and the constant value + x
    NLG_OP_MULTIPLY = 1,  // n children, or one child and the factor value * x
    NLG_OP_DIVIDE = 2,
    NLG_OP_SIN = 3,
    NLG_OP_COS = 4,
    NLG_OP_TAN = 5,
    NLG_OP_POW = 6,  // x ^ value
    NLG_OP_EXP = 7,
    NLG_OP_LOG = 8,
    NLG_OP_LOGISTIC = 9,
    NLG_OP_EXPA = 10,  // value ^ x
    NLG_OP_LOGA = 11,  // logarithm of x to the base value
    NLG_OP_TANH = 12,
    NLG_OP_SIGNPOW = 13,  // one child and the exponent value, or two children
    NLG_OP_POWVV = 14,
    NLG_OP_CONSTANT = 15,
    NLG_OP_VARIABLE = 16,
    NLG_OP_MINUS = 17,
    NLG_OP_UMINUS = 18,
    NLG_OP_SQUARE = 19,
    NLG_OP_SQRT = 20,
    NLG_OP_LOG2 = 21,
    NLG_OP_LOG10 = 22,
    NLG_NUM_OPS = 23,
};

// Values of NLGraphNode::dead.
enum : int32_t {
    NLG_LIVE = 0,
    NLG_SWEPT = 1,  // removed; stays in the array until compaction
    NLG_FIXED = 2,  // fixed to a constant: value == lb == ub
};

// A node's record is two cache lines: the first holds what the passes read
// at every node (operation, state, bounds, value, the child and parent
// lists), the second what only rewrites and references use.
struct alignas(64) NLGraphNode {
    int32_t id;
    int32_t op;
    int32_t dead;  // NLG_LIVE, NLG_SWEPT or NLG_FIXED
    int32_t child_count;
    double lb;
    double ub;
    double value;  // the node's constant (see the opcodes), 0 otherwise
    int32_t *children;
    // Parent k uses this node as its child number parent_slot[k].
    int32_t *parents;
    int32_t parent_count;
    int32_t ref_count;
    // ---- second line ----
    // For a node child k, this node is entry child_slot[k] of the child's
    // parent list (no meaning for column children).
    int32_t *child_slot;
    int32_t *parent_slot;
    int32_t child_capacity;
    int32_t parent_capacity;
    // Constraint references: column ref_columns[k] stands in relation
    // ref_senses[k] to the node ('<': the column is at most the node's
    // value, '>': at least, '='; equal).  Exactly one '=' reference, or any
    // number of '<' and '>' ones.
    int32_t *ref_columns;
    char *ref_senses;
    int32_t ref_capacity;
    int32_t root_pos;  // position in the graph's roots while ref_count > 0
    // 1: made from a univariate function constraint; written back as one
    // with its single (column) child as argument.
    int32_t from_function;
};


// A dedup index over the node array: open addressing over a power of two
// of slots, each a node's hash beside its id, so that a lookup reads one
// run of adjacent slots before it reads a node.  Among equal nodes of one
// hash the one inserted last is found.
struct NLGraphSlot {
    int32_t hash;
    int32_t id;  // -1: empty
};

struct NLGraphTable {
    uint32_t mask;  // slot count - 1
    int32_t count;
    NLGraphSlot *slots;
    int32_t (*hash_fn)(const NLGraph *graph, int32_t id);
    // 0 when the nodes are equal.
    int32_t (*equal_fn)(NLGraph *graph, int32_t stored, int32_t probe);
};

// Blocks of the store: size class c holds blocks of 8 << c bytes.
constexpr int32_t NLG_BLOCK_CLASSES = 12;

// The header of a block past the largest class, which links the blocks
// that the environment serves so that the graph frees them without a walk
// over its nodes.
struct NLGraphLargeBlock {
    NLGraphLargeBlock *prev;
    NLGraphLargeBlock *next;
};

// Storage of the graph's node records and of the entries of their lists
// (children, parents, references; each list one block with its slot or
// sense entries after its main entries).  Records and blocks come from one
// chunked pool in the order they are made, so a node, its child list and
// the nodes made just before it share cache lines; a freed record or block
// goes to the free list of its size and is the next one handed out.  Blocks
// past the largest class come from the environment and go back to it.
struct NLGraphStore {
    MemPool *pool;
    void *free_nodes;  // freed records, linked through their first word
    // The rest of the current slab of records (aligned to their lines).
    unsigned char *slab_next;
    unsigned char *slab_end;
    void *free_blocks[NLG_BLOCK_CLASSES];
    NLGraphLargeBlock *large;  // blocks the environment serves
};

struct NLGraph {
    NLGraphStore store;
    int32_t node_count;
    int32_t node_capacity;
    NLGraphNode **nodes;
    // Ids of the nodes that carry references, in no particular order.
    int32_t root_count;
    int32_t root_capacity;
    int32_t *roots;
    // Presolve columns the graph knows (build-time count plus the
    // artificial columns made since).
    int32_t column_count;
    // Pending relations link_first[k] <link_sense[k]> link_second[k]
    // between two columns.
    int32_t link_count;
    int32_t link_capacity;
    int32_t *link_first;
    int32_t *link_second;
    char *link_sense;
    // Live nodes, every node after all of its node children (capacity
    // node_capacity).
    int32_t *order;
    int32_t order_count;
    int32_t dead_count;  // nodes marked dead since the last compaction
    // The dedup indexes over the node array (each may be absent).
    NLGraphTable *unary_table;
    NLGraphTable *param_table;
    NLGraphTable *binary_table;
    NLGraphTable *nary_table;
    // node_capacity + column_count counters, all zero between uses: node
    // r at position r, column j at node_capacity + j.
    int32_t *scratch;
    int32_t kind_count[NLG_NUM_OPS];  // live nodes per opcode
    int32_t zero_column;      // artificial column fixed at [0, 0]; -1 until made
    int32_t positive_column;  // artificial column [1e-10, inf]; -1 until made
};

// ---- References and opcode maps ----
inline bool nlg_is_column_ref(int32_t ref) { return ref < 0; }
inline int32_t nlg_column_ref(int32_t column) { return -column - 2; }
inline int32_t nlg_ref_column(int32_t ref) { return -ref - 2; }
const char *nlg_op_name(int32_t op);
// General-constraint type code to graph opcode (-1 for types without one).
int32_t functype_to_nlg_op(int32_t type);
// Graph opcode of a node to the type of a univariate function constraint
// (-1 for PLUS, MULTIPLY, DIVIDE, POWVV).
int32_t nlg_op_to_functype(int32_t op);
// Expression opcode (NL_OP_...) to graph opcode, -1 for unknown codes.
int32_t nl_op_to_nlg_op(int32_t nl_op);
// Graph opcode of a node with its value to the expression opcode it is
// written as.
int32_t nlg_op_to_nl_op(int32_t op, double value);
// The graph's hash of a double.
int32_t hash_double(double x);

// ---- Nodes and the graph (hash-consed creation) ----
int nl_graph_create(Env *env, NLGraph **out, int32_t node_capacity, int32_t root_capacity,
                    int32_t column_count);
void nl_graph_free(Env *env, NLGraph **handle);
void nl_node_free(Env *env, NLGraph *graph, NLGraphNode **handle);
// Frees the model's graph, if any.
void presolve_free_nl_graph(Env *env, PresolveModel *pm);
int nl_node_create(Env *env, NLGraph *graph, NLGraphNode **out, int32_t op, char sense,
                   int32_t column, double value, int32_t from_function, int32_t child_capacity);
// Room for one more entry in each list whose flag is set.
int nl_node_reserve(Env *env, NLGraph *graph, NLGraphNode *node, int parents, int children,
                    int refs);
int nl_graph_reserve(Env *env, NLGraph *graph, int nodes, int roots, int links);
int nl_node_add_parent(Env *env, NLGraph *graph, NLGraphNode *node, int32_t parent_id);
// parent.child_slot[k] = j and child.parent_slot[j] = k.
void nl_node_set_slots(NLGraphNode *parent, NLGraphNode *child, int32_t j, int32_t k);
// Adds the reference (column, sense) to a node under the reference rule.
int nl_node_add_ref(Env *env, NLGraph *graph, NLGraphNode *node, int32_t column, char sense);
int nl_graph_add_link(Env *env, NLGraph *graph, int32_t first, int32_t second, char sense);
// The dedup table of a node kind; *table is left as it was for kinds
// without one.
void nl_graph_table_for(NLGraph *graph, NLGraphTable ***table, int32_t op, int32_t child_count);
// The id of the node equal to node probe in the table, -1 for none.
int32_t nl_graph_table_find(NLGraph *graph, const NLGraphTable *table, int32_t probe);
int nl_graph_table_insert(Env *env, NLGraph *graph, NLGraphTable *table, int32_t id);
// Inserts a filled node: on a match the node (and its reference, moved to
// the match) is freed and the match's id returned in *out_id.
int nl_graph_insert_node(Env *env, NLGraph *graph, NLGraphNode **node, NLGraphTable *table,
                         int32_t *out_id, int has_ref);
int nl_graph_add_unary(Env *env, PresolveModel *pm, NLGraph *graph, int32_t op, char sense,
                       int32_t column, int32_t child, double value, int use_param_table,
                       int32_t from_function, int32_t *out_id, WorkCounter *work);
int nl_graph_add_binary(Env *env, NLGraph *graph, int32_t op, char sense, int32_t column,
                        int32_t child0, int32_t child1, int32_t *out_id, WorkCounter *work);
int nl_graph_add_nary(Env *env, NLGraph *graph, int32_t op, char sense, int32_t column,
                      const int32_t *children, int32_t n, int32_t *out_id, WorkCounter *work);
void nl_graph_drop_tables(Env *env, NLGraph *graph);
// Frees and recreates the four tables empty, with room for node_count
// nodes each; the caller inserts the nodes.  The tables grow as they fill.
int nl_graph_make_tables(Env *env, NLGraph *graph);
int nl_graph_make_tables_sized(Env *env, NLGraph *graph, int32_t capacity);
// The order list 0, 1, ..., node_count - 1 (nodes are made after their
// children).
void nl_graph_order_all(NLGraph *graph);
// The artificial columns, made in the presolve model on first use.
int nl_graph_zero_column(Env *env, PresolveModel *pm, NLGraph *graph, int32_t *out_column);
int nl_graph_positive_column(Env *env, PresolveModel *pm, NLGraph *graph, int32_t *out_column);

// ---- Shared graph operations ----
inline bool nl_node_has_refs(const NLGraphNode *node) { return node->ref_count > 0; }
double nl_graph_ref_lb(const PresolveModel *pm, const NLGraph *graph, int32_t ref);
double nl_graph_ref_ub(const PresolveModel *pm, const NLGraph *graph, int32_t ref);
// The range a reference's own operands give it: a column's bounds, or the
// interval of a node's operation over its children's implied ranges,
// evaluated recursively (open past a fixed budget of nodes).  A node's
// working bound may come from propagation through the very domain
// condition a rewrite would remove (x^0.5 gives x >= 0); a rule that drops
// such a condition on the strength of a sign reads this range instead.
void nl_graph_ref_implied_range(const Env *env, const PresolveModel *pm, const NLGraph *graph,
                                int32_t ref, double *lo, double *hi);
double nl_graph_ref_implied_lb(const Env *env, const PresolveModel *pm, const NLGraph *graph,
                               int32_t ref);
// Whether a reference exists wherever the columns lie within their bounds:
// every operation below it is defined over its operands' implied ranges.
// A rule that removes the whole reference (a cancelled factor, a divisor
// that leaves) needs this, for it drops every condition beneath it.
bool nl_graph_ref_defined(const Env *env, const PresolveModel *pm, const NLGraph *graph,
                          int32_t ref);
// Whether a one-argument operation exists on the whole interval [lb, ub].
bool nl_node_op_defined_on(const NLGraphNode *n, double lb, double ub);
inline bool nlg_is_function_op(int32_t op) { return op > NLG_OP_DIVIDE && op != NLG_OP_POWVV; }
bool nlg_has_constant(int32_t op, int32_t child_count);
inline bool exceeds_count_limit(double x) { return x >= 2e9; }

// Whether a node's or a column's range [lo, hi] counts as a single value:
// narrower than 1e-10 and than 1e-10 of its magnitude.  A range that is
// narrow only because its values are tiny (1e-25 to 3e-25) is no fixed
// value: its endpoints differ by a factor of three.
inline bool nlg_range_is_point(double lo, double hi) {
    const double mag = std::fmax(std::fabs(lo), std::fabs(hi));
    return hi - lo <= 1e-10 * (mag < 1.0 ? mag : 1.0);
}
void nl_graph_split_factor(const NLGraph *graph, int32_t ref, int32_t *out_ref, double *out_value,
                           int pow_flag);
void nl_graph_drop_root(NLGraph *graph, NLGraphNode *node);
void nl_node_remove_ref(NLGraph *graph, int32_t node_id, int32_t position, WorkCounter *work);
int nl_graph_move_refs(Env *env, NLGraph *graph, NLGraphNode *node, int32_t target,
                       WorkCounter *work);
int nl_node_set_child(Env *env, NLGraph *graph, int32_t node_id, int32_t ref, int32_t slot);
void nl_node_unlink_parent(NLGraph *graph, NLGraphNode *parent, int32_t child, int32_t slot,
                           WorkCounter *work);
void nl_node_swap_parents(NLGraph *graph, NLGraphNode *node, int32_t i, int32_t j,
                          WorkCounter *work);
int nl_graph_redirect_parents(Env *env, NLGraph *graph, int32_t old_id, int32_t new_id,
                              WorkCounter *work);
int nl_graph_replace_node(Env *env, NLGraph *graph, NLGraphNode *node, int32_t new_id,
                          WorkCounter *work);
int nl_graph_substitute(Env *env, NLGraph *graph, int32_t node_id, int32_t ref,
                        WorkCounter *work);
// Removes child `position` of node: the last child moves into its slot and
// keeps its back-reference.
void nl_graph_remove_child(NLGraph *graph, int32_t node, int32_t position, WorkCounter *work);
int nl_graph_add_scaled(Env *env, PresolveModel *pm, NLGraph *graph, double c, int32_t ref,
                        int32_t *out_id, WorkCounter *work);
// Ends a pass: with a positive change count installs the new order (when
// given), marks dead the nodes left without parents and references
// (children of removed nodes included) and drops dead nodes from the order.
int nl_graph_sweep_dead(Env *env, NLGraph *graph, int32_t *new_order, int32_t new_count,
                        int32_t changes, const char *label, WorkCounter *work);
void nl_graph_mark_columns(const NLGraph *graph, uint32_t *column_flags, WorkCounter *work);
void nl_graph_unmark_columns(const NLGraph *graph, uint32_t *column_flags, WorkCounter *work);
// Interval of an operation over its children's working bounds (lo[k],
// hi[k]), intersected into [*lo_out, *hi_out].  The product and the
// quotient use the slots after the children as scratch (k + 3 slots).
void nl_interval_sum(const PresolveModel *pm, double c, int32_t k, const double *lo,
                     const double *hi, double *lo_out, double *hi_out, WorkCounter *work);
void nl_interval_product(const PresolveModel *pm, double c, int32_t k, double *lo, double *hi,
                         double *lo_out, double *hi_out, WorkCounter *work);
void nl_interval_quotient(const PresolveModel *pm, double *lo, double *hi, double *lo_out,
                          double *hi_out, WorkCounter *work);

// ---- Build, passes, propagation, write-back ----
// Turns the model's function constraints into its graph.  Items without a
// node form (POLY, TANH, SIGNPOW constraints) stay in the list, untouched.
int nl_graph_build(Env *env, PresolveModel *pm, WorkCounter *work);
// Runs the simplification passes over the model's graph in their fixed order.
int nl_presolve_passes(Env *env, PresolveModel *pm, WorkCounter *work);
int nl_presolve_basic_group(Env *env, PresolveModel *pm, int32_t *total, int force,
                            WorkCounter *work);
int nl_graph_compact(Env *env, NLGraph *graph, WorkCounter *work);
int nl_graph_dedup(Env *env, NLGraph *graph, WorkCounter *work);
// The equation-manipulation entry: restates equations, then lets the first
// group clean up (KEST_PAR_PRENL 2, KEST_PAR_NLDAGMANIPEQ).
int nl_manipulation_passes(Env *env, PresolveModel *pm, WorkCounter *work);
// The pre-write step of the write-back: constant quotients pulled out and
// the artificial node kinds (square, root, negation, difference).
int nl_prewrite_passes(Env *env, PresolveModel *pm, WorkCounter *work);
// Applies y <sense> r to column y for a constraint whose function is fixed
// at r: 3 (with y as the infeasibility witness) when y's bounds miss it by
// more than the tolerance (FeasibilityTol, IntFeasTol for an integral y).
int nl_graph_bound_ref_column(Env *env, PresolveModel *pm, int32_t y, char sense, double r);
int nl_presolve_fixings(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work);
int nl_graph_propagate(Env *env, PresolveModel *pm, WorkCounter *work);
int nl_graph_tighten_column(Env *env, PresolveModel *pm, int32_t column, char sense, double *lo,
                            double *hi, WorkCounter *work);
// Turns the graph's pending links into rows first - second <sense> 0.
int nl_graph_flush_links(Env *env, PresolveModel *pm, WorkCounter *work);
// Writes the graph back as function constraints (appended after the items
// the list holds) and frees it on every path.
int nl_graph_to_funcs(Env *env, PresolveModel *pm, WorkCounter *work);
// Merges univariate function constraints with the same function of the
// same argument.
int nl_merge_duplicate_funcs(Env *env, PresolveModel *pm, WorkCounter *work);
