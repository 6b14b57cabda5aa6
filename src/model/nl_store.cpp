// Nonlinear expressions, the pending nonlinear changes and their
// application to the model's NLStore at update.
#include "model/nl_store.h"

#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/pending.h"
#include "model/update.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/logging.h"

const NLOpcodeInfo NL_OPCODE_TABLE[NL_NUM_OPCODES] = {
    {"CONSTANT", "", 0, 0},        {"VARIABLE", "", 0, 0},
    {"PLUS", " + ", 0, 2000000000}, {"MINUS", " - ", 2, 2},
    {"MULTIPLY", " * ", 0, 2000000000}, {"DIVIDE", " / ", 2, 2},
    {"UMINUS", "-", 1, 1},         {"SQUARE", "sqr", 1, 1},
    {"SQRT", "sqrt", 1, 1},        {"SIN", "sin", 1, 1},
    {"COS", "cos", 1, 1},          {"TAN", "tan", 1, 1},
    {"POW", " ^ ", 2, 2},          {"EXP", "exp", 1, 1},
    {"LOG", "log", 1, 1},          {"LOG2", "log2", 1, 1},
    {"LOG10", "log10", 1, 1},      {"LOGISTIC", "logistic", 1, 1},
    {"TANH", "tanh", 1, 1},        {"SIGNPOW", "signpow", 2, 2},
    {"POW", "^", 2, 2},            {"POW", "^", 2, 2},
};

namespace {

constexpr int32_t NL_FIRST_ADD_CAPACITY = 128;
constexpr int32_t NL_MAX_CONSTRS = 2000000000;

template <typename T>
int grow(Env *env, T *&array, int64_t old_n, int64_t new_n, bool zero) {
    if (new_n <= 0) return 0;
    return zero ? env_array_resize_zeroed(env, array, old_n, new_n)
                : env_array_resize(env, array, new_n);
}

template <typename T>
T *make(Env *env, int64_t n, bool zero) {
    if (n <= 0) n = 1;
    void *p = zero ? env_calloc(env, size_t(n), sizeof(T)) : env_malloc(env, size_t(n) * sizeof(T));
    return static_cast<T *>(p);
}

void free_strings(Env *env, char **&strings, int32_t count) {
    if (strings != nullptr) {
        for (int32_t i = 0; i < count; i++) env_free(env, strings[i]);
    }
    env_free_clear(env, strings);
}

int fail(Env *env, int code, const char *logged, const char *recorded, const char *context,
         int node) {
    if (logged != nullptr) {
        char line[600];
        snprintf(line, sizeof line, logged, context, node);
        log_printf(env, "Error: %s\n", line);
    }
    set_env_error(env, code, 1, recorded, context, node);
    return code;
}

void drop_name_index(Env *env, NLStore *store) {
    if (store != nullptr && store->name_index != nullptr) string_table_free(env, &store->name_index);
}

}  // namespace

// ---- Opcodes ----

int nl_opcode_count() { return NL_NUM_OPCODES; }

int nl_opcode_by_name(const char *name) {
    if (name == nullptr) return -1;
    for (int op = 0; op < NL_NUM_OPCODES; op++)
        if (std::strcmp(NL_OPCODE_TABLE[op].name, name) == 0) return op;
    return -1;
}

const char *nl_opcode_name(int opcode) {
    return opcode >= 0 && opcode < NL_NUM_OPCODES ? NL_OPCODE_TABLE[opcode].name : nullptr;
}

// ---- Expressions ----

int nl_expr_new(Env *env, NLExpr **out, int32_t n, const int *opcode, const double *data,
                const int *parent) {
    *out = nullptr;
    if (n < 1) {
        NLExpr *e = static_cast<NLExpr *>(env_calloc(env, 1, sizeof(NLExpr)));
        if (e == nullptr) return ERR_OUT_OF_MEMORY;
        e->node_count = n;
        *out = e;
        return 0;
    }
    // One allocation: the record, the values, the opcodes and the parents,
    // each part aligned for its type.
    constexpr size_t head = (sizeof(NLExpr) + alignof(double) - 1) / alignof(double) * alignof(double);
    const size_t count = size_t(n);
    unsigned char *block = static_cast<unsigned char *>(
        env_malloc(env, head + count * (sizeof(double) + 2 * sizeof(int32_t))));
    if (block == nullptr) return ERR_OUT_OF_MEMORY;
    NLExpr *e = reinterpret_cast<NLExpr *>(block);
    *e = NLExpr{};
    e->node_count = n;
    e->packed = 1;
    e->data = reinterpret_cast<double *>(block + head);
    e->opcode = reinterpret_cast<int32_t *>(block + head + count * sizeof(double));
    e->parent = e->opcode + count;
    std::memcpy(e->opcode, opcode, count * sizeof(int32_t));
    std::memcpy(e->parent, parent, count * sizeof(int32_t));
    std::memcpy(e->data, data, count * sizeof(double));
    *out = e;
    return 0;
}

int nl_expr_create_empty(Env *env, NLExpr **out) {
    *out = static_cast<NLExpr *>(env_calloc(env, 1, sizeof(NLExpr)));
    return *out != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

int nl_expr_copy(Env *env, NLExpr **out, const NLExpr *source) {
    *out = nullptr;
    if (source == nullptr) return nl_expr_create_empty(env, out);
    return nl_expr_new(env, out, source->node_count, source->opcode, source->data,
                       source->parent);
}

int32_t *nl_expr_view(Env *env, NLExpr *view, const NLExpr *source, int32_t start, int32_t end) {
    if (!view->borrowed && !view->packed) {
        env_free(env, view->opcode);
        env_free(env, view->parent);
        env_free(env, view->data);
    }
    if (source == nullptr || start >= end) {
        view->node_count = -1;
        view->opcode = view->parent = nullptr;
        view->data = nullptr;
        return nullptr;
    }
    view->borrowed = 1;
    view->node_count = end - start;
    view->opcode = source->opcode + start;
    view->parent = source->parent + start;
    view->data = source->data + start;
    return view->opcode;
}

void nl_expr_free(Env *env, NLExpr **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    NLExpr *e = *handle;
    if (!e->borrowed && !e->packed) {
        env_free(env, e->opcode);
        env_free(env, e->parent);
        env_free(env, e->data);
    }
    env_free(env, e);
    *handle = nullptr;
}

void nl_expr_get_arrays(const NLExpr *expr, int32_t *n, int32_t **opcode, double **data,
                        int32_t **parent) {
    if (n != nullptr) *n = expr != nullptr ? expr->node_count : 0;
    if (opcode != nullptr) *opcode = expr != nullptr ? expr->opcode : nullptr;
    if (data != nullptr) *data = expr != nullptr ? expr->data : nullptr;
    if (parent != nullptr) *parent = expr != nullptr ? expr->parent : nullptr;
}

int32_t nl_expr_node_count(const NLExpr *expr) { return expr != nullptr ? expr->node_count : -1; }

void nl_expr_set_node_count(NLExpr *expr, int32_t n) { expr->node_count = n; }

void nl_expr_mark_vars(const NLExpr *expr, int32_t *flags, int32_t bit) {
    if (expr == nullptr) return;
    for (int32_t i = 0; i < expr->node_count; i++)
        if (expr->opcode[i] == NL_OP_VARIABLE) flags[int32_t(expr->data[i])] |= bit;
}

void nl_expr_unmark_vars(const NLExpr *expr, int32_t *flags, int32_t bit) {
    if (expr == nullptr) return;
    for (int32_t i = 0; i < expr->node_count; i++)
        if (expr->opcode[i] == NL_OP_VARIABLE) flags[int32_t(expr->data[i])] &= ~bit;
}

void nl_expr_remap_vars(NLExpr *expr, const int32_t *map, int *invalid) {
    if (expr == nullptr) return;
    for (int32_t i = 0; i < expr->node_count; i++) {
        if (expr->opcode[i] != NL_OP_VARIABLE) continue;
        int32_t to = map[int32_t(expr->data[i])];
        if (to < 0)
            *invalid = 1;
        else
            expr->data[i] = to;
    }
}

namespace {

uint64_t double_bits(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

double bits_double(uint64_t bits) {
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// All ones on a VARIABLE node, else zero.
uint64_t variable_mask(int32_t opcode) { return uint64_t(0) - uint64_t(opcode == NL_OP_VARIABLE); }

}  // namespace

// The value of a node other than a VARIABLE is masked to 0.0 before it is
// converted, so a constant out of int range is never converted.
bool nl_nodes_use_deleted(int32_t n, const int32_t *opcode, const double *data,
                          const int32_t *map) {
    uint64_t lost = 0;
    for (int32_t i = 0; i < n; i++) {
        const uint64_t var = variable_mask(opcode[i]);
        const int32_t col = int32_t(bits_double(double_bits(data[i]) & var));
        lost |= var & uint64_t(map[col] < 0);
    }
    return lost != 0;
}

void nl_nodes_renumber(int32_t n, const int32_t *opcode, double *data, const int32_t *map) {
    for (int32_t i = 0; i < n; i++) {
        const uint64_t var = variable_mask(opcode[i]);
        const uint64_t bits = double_bits(data[i]);
        const int32_t col = int32_t(bits_double(bits & var));
        data[i] = bits_double((double_bits(double(map[col])) & var) | (bits & ~var));
    }
}

namespace {

constexpr double NL_HASH_FACTOR = 1.9554777523817772;

uint64_t hash_step(uint64_t h, int64_t v) { return h * 31u + uint64_t(v); }

uint64_t hash_double(uint64_t h, double d) {
    if (d == 0.0) d = 0.0;
    double m = d * NL_HASH_FACTOR;
    uint64_t bits;
    std::memcpy(&bits, &m, sizeof bits);
    return h * 31u + (h >> 52) + bits;
}

}  // namespace

uint64_t nl_expr_hash(const NLExpr *expr, uint64_t *h) {
    uint64_t v = *h;
    const int32_t n = expr != nullptr ? expr->node_count : 0;
    v = hash_step(v, n);
    for (int32_t i = 0; i < n; i++) {
        v = hash_step(v, expr->opcode[i]);
        v = hash_step(v, expr->parent[i]);
        v = hash_double(v, expr->data[i]);
    }
    *h = v;
    return v;
}

int nl_check_signpow(Env *env, int64_t n, const int *opcode, const double *data,
                     const int *parent, const char *context) {
    if (n <= 1) return 0;
    // The second child of a SIGNPOW node is its exponent.  Its children
    // are counted as they come; a SIGNPOW with more than two fails the
    // arity check of nl_validate.
    int32_t *seen = make<int32_t>(env, n, true);
    if (seen == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    for (int64_t i = 1; i < n && rc == 0; i++) {
        int32_t p = parent[i];
        if (p < 0 || p >= i || opcode[p] != NL_OP_SIGNPOW) continue;
        if (++seen[p] == 2 && !(opcode[i] == NL_OP_CONSTANT && data[i] >= 1.0)) {
            set_env_error(env, ERR_NOT_SUPPORTED, 1,
                          "SIGNPOW exponent should be a constant >= 1 in %s", context);
            rc = ERR_NOT_SUPPORTED;
        }
    }
    env_free(env, seen);
    return rc;
}

namespace {

// The number of children of every node within its opcode's range, and the
// nodes in prefix order: walking from the last node to the first, each
// operator finds its children, in order, on top of a stack of finished
// subtrees.  10003 without a message, or 10001.
int check_tree_shape(Env *env, int32_t n, const int *opcode, const int *parent) {
    // The child counts and the stack, in one array; a small expression
    // uses the local one.
    constexpr int32_t LOCAL_NODES = 128;
    int32_t local[2 * LOCAL_NODES];
    int32_t *work = n <= LOCAL_NODES ? local : make<int32_t>(env, 2 * int64_t(n), false);
    if (work == nullptr) return ERR_OUT_OF_MEMORY;
    int32_t *children = work;
    int32_t *stack = work + n;
    std::memset(children, 0, size_t(n) * sizeof(int32_t));
    int rc = 0;
    for (int32_t i = 1; i < n; i++) children[parent[i]]++;
    for (int32_t i = 0; i < n && rc == 0; i++) {
        const NLOpcodeInfo &row = NL_OPCODE_TABLE[opcode[i]];
        if (children[i] < row.min_children || children[i] > row.max_children)
            rc = ERR_INVALID_ARGUMENT;
    }
    int32_t top = 0;
    for (int32_t i = n - 1; i >= 0 && rc == 0; i--) {
        const int32_t c = children[i];
        if (c > top) {
            rc = ERR_INVALID_ARGUMENT;
            break;
        }
        for (int32_t k = 1; k <= c; k++)
            if (parent[stack[top - k]] != i) rc = ERR_INVALID_ARGUMENT;
        top -= c;
        stack[top++] = i;
    }
    if (work != local) env_free(env, work);
    return rc;
}

// Whether every rule of nl_validate holds, decided without a branch per
// node (the node kinds come in no order a branch predictor could follow):
// one pass over the values, one over the parents and one over the child
// counts; *small tells whether a constant is below 1e-13.  The tree rules:
// every parent comes before its child, and the nodes are in prefix order
// exactly when each node's parent is the latest node at the parent's depth
// and no node is more than one level deeper than the node before it.
// False when a rule fails, and also for an expression with a SIGNPOW node
// or when the work array cannot be had: the checks of validate_nodes then
// decide and report.
bool nodes_valid(Env *env, int32_t n, const int *opcode, const double *data, const int *parent,
                 int32_t num_vars, bool *small) {
    // A column index is above -1 and at most 2e9, and truncates to a
    // column of the model: below num_vars, or at most 2e9 when that is the
    // tighter bound.  Nothing passes without columns.
    const double upper = num_vars < 1            ? -1.0
                         : double(num_vars) > 2e9 ? std::nextafter(2e9, 3e9)
                                                  : double(num_vars);
    uint32_t bad = 0, tiny = 0, signpow = 0;
    for (int32_t i = 0; i < n; i++) {
        const int32_t op = opcode[i];
        const double v = data[i];
        const uint32_t is_constant = op == NL_OP_CONSTANT;
        const uint32_t is_variable = op == NL_OP_VARIABLE;
        bad |= uint32_t(uint32_t(op) >= uint32_t(NL_NUM_OPCODES));
        signpow |= uint32_t(op == NL_OP_SIGNPOW);
        bad |= is_constant & uint32_t(std::isnan(v));
        tiny |= is_constant & uint32_t(v != 0.0) & uint32_t(std::fabs(v) < 1e-13);
        bad |= is_variable & ((uint32_t(v > -1.0) & uint32_t(v < upper)) ^ 1u);
    }
    *small = tiny != 0;
    if (bad != 0 || signpow != 0) return false;

    constexpr int32_t LOCAL_NODES = 128;
    int32_t local[3 * LOCAL_NODES];
    int32_t *work = n <= LOCAL_NODES ? local : make<int32_t>(env, 3 * int64_t(n), false);
    if (work == nullptr) return false;
    int32_t *depth = work;
    int32_t *latest = work + n;  // the latest node at each depth
    int32_t *children = work + 2 * int64_t(n);
    std::memset(children, 0, size_t(n) * sizeof(int32_t));
    depth[0] = 0;
    latest[0] = 0;
    for (int32_t i = 1; i < n; i++) {
        const int32_t given = parent[i];
        const uint32_t parent_ok = uint32_t(given) < uint32_t(i);
        const int32_t p = given & -int32_t(parent_ok);  // node 0 for a bad parent
        children[p]++;
        const int32_t d = depth[p] + 1;
        bad |= (parent_ok ^ 1u) | uint32_t(d > depth[i - 1] + 1) | uint32_t(latest[d - 1] != p);
        depth[i] = d;
        latest[d] = i;
    }
    for (int32_t i = 0; i < n; i++) {
        const NLOpcodeInfo &row = NL_OPCODE_TABLE[opcode[i]];
        bad |= uint32_t(children[i] < row.min_children) | uint32_t(children[i] > row.max_children);
    }
    if (work != local) env_free(env, work);
    return bad == 0;
}

// The rules of nl_validate node by node, reporting the first that fails.
int validate_nodes(Env *env, int64_t n, const int *opcode, const double *data, const int *parent,
                   int32_t num_vars, const char *context) {
    bool small = false;
    bool signpow = false;
    for (int32_t i = 0; i < n; i++) {
        if (i > 0 && (parent[i] < 0 || parent[i] >= i))
            return fail(env, ERR_INDEX_OUT_OF_RANGE, "invalid parent index in %s (node %d)",
                        "invalid parent index in %s (node %d)", context, i);
        int op = opcode[i];
        // Negative codes are refused as well: they index no table row.
        if (op < 0 || op >= NL_NUM_OPCODES)
            return fail(env, ERR_INVALID_ARGUMENT, "invalid opcode in %s (node %d)",
                        "invalid opcode in %s (node %d)", context, i);
        double v = data[i];
        signpow |= op == NL_OP_SIGNPOW;
        if (op == NL_OP_CONSTANT) {
            if (std::isnan(v))
                return fail(env, ERR_INVALID_ARGUMENT, "double value is NaN in %s (node %d)",
                            "double value is NaN in %s (node %d)", context, i);
            if (v != 0.0 && std::fabs(v) < 1e-13) small = true;
        } else if (op == NL_OP_VARIABLE) {
            if (!std::isfinite(v) || std::fabs(v) > 2e9)
                return fail(env, ERR_INVALID_ARGUMENT, "invalid variable index in %s (node %d)",
                            "invalid variable index in %s (node %d)", context, i);
            int32_t col = int32_t(v);
            if (col < 0 || col >= num_vars)
                return fail(env, ERR_INDEX_OUT_OF_RANGE, "invalid variable index in %s (node %d)",
                            "invalid variable index in %s (node %d)", context, i);
        }
    }
    if (small)
        log_printf(env, "Warning: small constant(s) (< 1e-13) in %s will be treated as zero\n",
                   context);
    if (signpow) KSM_TRY(nl_check_signpow(env, n, opcode, data, parent, context));
    return check_tree_shape(env, int32_t(n), opcode, parent);
}

}  // namespace

int nl_validate(Env *env, int64_t n, const int *opcode, const double *data, const int *parent,
                int32_t num_vars, const char *context) {
    if (n <= 0) return fail(env, ERR_INVALID_ARGUMENT, "no nodes in %s", "no nodes in %s", context, 0);
    if (n > NL_MAX_NODES)
        return fail(env, ERR_EXCEED_2B_NONZEROS, ">2B nodes  in %s", ">2B nodes in %s",
                    context, 0);
    if (opcode == nullptr || data == nullptr || parent == nullptr)
        return fail(env, ERR_NULL_ARGUMENT, "NULL arguments in %s", "NULL arguments in %s", context,
                    0);
    if (parent[0] != -1)
        return fail(env, ERR_INVALID_ARGUMENT, "first node must be root in general constraint NL",
                    "first node must be root in %s", context, 0);
    bool small = false;
    if (!nodes_valid(env, int32_t(n), opcode, data, parent, num_vars, &small))
        return validate_nodes(env, n, opcode, data, parent, num_vars, context);
    if (small)
        log_printf(env, "Warning: small constant(s) (< 1e-13) in %s will be treated as zero\n",
                   context);
    return 0;
}

// ---- Pending record ----

void nl_pending_clear(Env *env, NLPending *p) {
    if (p == nullptr) return;
    nl_expr_free(env, &p->objective);
    if (!p->add_exprs.empty()) {
        for (int32_t i = 0; i < p->num_added; i++) nl_expr_free(env, &p->add_exprs[i]);
    }
    p->add_exprs.reset();
    p->add_senses.reset();
    p->add_rhs.reset();
    p->add_names.reset();
    env_free_clear(env, p->iis_force);
    env_free_clear(env, p->flags);
    env_free_clear(env, p->new_senses);
    env_free_clear(env, p->new_rhs);
    env_free_clear(env, p->new_names);
    free_strings(env, p->new_tags, p->num_flagged);
    name_arena_free(env, &p->name_arena);
    p->delete_objective = 0;
    p->add_capacity = 0;
    p->num_added = 0;
    p->num_flagged = 0;
}

void nl_pending_free(Env *env, NLPending **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    nl_pending_clear(env, *handle);
    env_delete(env, *handle);
}

int nl_pending_reset(Env *env, const NLStore *store, NLPending **slot) {
    nl_pending_free(env, slot);
    NLPending *p = env_new<NLPending>(env);
    if (p == nullptr) return ERR_OUT_OF_MEMORY;
    if (p->add_exprs.reserve_zeroed(env, NL_FIRST_ADD_CAPACITY) != 0 ||
        p->add_senses.reserve(env, NL_FIRST_ADD_CAPACITY) != 0 ||
        p->add_rhs.reserve(env, NL_FIRST_ADD_CAPACITY) != 0 ||
        p->add_names.reserve_zeroed(env, NL_FIRST_ADD_CAPACITY) != 0) {
        nl_pending_free(env, &p);
        return ERR_OUT_OF_MEMORY;
    }
    p->add_capacity = NL_FIRST_ADD_CAPACITY;
    p->next_index = store != nullptr ? store->num_constrs : 0;
    *slot = p;
    return 0;
}

int nl_pending_install(Env *env, NLPending **slot, Model *model) {
    KSM_TRY(pending_update_ensure(model));
    nl_pending_free(env, &model->pending->nl);
    model->pending->nl = *slot;
    *slot = nullptr;
    return 0;
}

// Ensures the pending update and an NLPending with add buffers.
int nl_pending_ensure(Model *model) {
    int rc = 0;
    KSM_TRY(pending_update_ensure(model));
    PendingUpdate *p = model->pending;
    if (p->nl == nullptr || p->nl->add_exprs.empty())
        rc = nl_pending_reset(model->env, model->data != nullptr ? model->data->nl.store : nullptr,
                              &p->nl);
    return rc;
}

int nl_pending_ensure_flags(Model *model) {
    KSM_TRY(nl_pending_ensure(model));
    NLPending *p = model->pending->nl;
    if (p->flags == nullptr) {
        int32_t m = model->data != nullptr ? model->data->num_nl_constrs : 0;
        p->flags = make<int32_t>(model->env, m, true);
        if (p->flags == nullptr) return ERR_OUT_OF_MEMORY;
        p->num_flagged = m;
    }
    return 0;
}

namespace {

// Room for one more added constraint: the count below two billion and the
// add buffers grown when full.
int nl_pending_reserve_add(Env *env, NLPending *p) {
    if (p->next_index >= NL_MAX_CONSTRS - 1) {
        log_printf(env, "Number of nonlinear constraints exceeds two billion\n");
        return ERR_EXCEED_2B_NONZEROS;
    }
    if (p->num_added < p->add_capacity) return 0;
    int64_t cap = int64_t(p->num_added) * 2;
    if (cap > NL_MAX_CONSTRS) cap = NL_MAX_CONSTRS;
    if (cap <= p->num_added) return ERR_OUT_OF_MEMORY;
    KSM_TRY(p->add_exprs.reserve_zeroed(env, cap));
    KSM_TRY(p->add_senses.reserve(env, cap));
    KSM_TRY(p->add_rhs.reserve(env, cap));
    KSM_TRY(p->add_names.reserve_zeroed(env, cap));
    p->add_capacity = int32_t(cap);
    return 0;
}

// Appends an expression made of the arrays (room reserved) with a copy of
// the name in the record's arena.
int nl_pending_append(Env *env, NLPending *p, int32_t n, const int *opcode, const double *data,
                      const int *parent, char sense, double rhs, const char *name) {
    NLExpr *e = nullptr;
    KSM_TRY(nl_expr_new(env, &e, n, opcode, data, parent));
    char *copy = nullptr;
    if (name != nullptr) {
        copy = name_arena_copy(env, &p->name_arena, name);
        if (copy == nullptr) {
            nl_expr_free(env, &e);
            return ERR_OUT_OF_MEMORY;
        }
    }
    int32_t k = p->num_added++;
    p->add_exprs[k] = e;
    p->add_senses[k] = sense;
    p->add_rhs[k] = rhs;
    p->add_names[k] = copy;
    p->next_index++;
    return 0;
}

}  // namespace

int nl_pending_add_constr(Env *env, NLPending *p, int32_t num_vars, int32_t n, const int *opcode,
                          const double *data, const int *parent, char sense, double rhs,
                          const char *name) {
    KSM_TRY(nl_pending_reserve_add(env, p));
    KSM_TRY(nl_validate(env, n, opcode, data, parent, num_vars, "nonlinear constraint"));
    if (std::isnan(rhs) || rhs > MODEL_INFINITY) rhs = MODEL_INFINITY;
    if (rhs < -MODEL_INFINITY) rhs = -MODEL_INFINITY;
    return nl_pending_append(env, p, n, opcode, data, parent, sense, rhs, name);
}

int nl_pending_add_copy(Env *env, NLPending *p, const NLExpr *expr, char sense, double rhs,
                        const char *name) {
    KSM_TRY(nl_pending_reserve_add(env, p));
    return nl_pending_append(env, p, expr->node_count, expr->opcode, expr->data, expr->parent,
                             sense, rhs, name);
}

int nl_objective_build(Env *env, NLPending *p, int32_t num_vars, int32_t n, const int *opcode,
                       const double *data, const int *parent) {
    if (n < 1) {
        p->delete_objective = 1;
        return 0;
    }
    KSM_TRY(nl_validate(env, n, opcode, data, parent, num_vars, "nonlinear objective"));
    NLExpr *e = nullptr;
    KSM_TRY(nl_expr_new(env, &e, n, opcode, data, parent));
    nl_expr_free(env, &p->objective);
    p->objective = e;
    return 0;
}

int32_t nl_pending_num_added(const NLPending *p) { return p != nullptr ? p->num_added : 0; }

void nl_pending_summary(const NLPending *p, int *structural, int *names, int *tags) {
    int changed = 0, named = 0, tagged = 0;
    if (p != nullptr) {
        changed = p->num_added > 0 || p->objective != nullptr || p->delete_objective;
        for (int32_t i = 0; i < p->num_flagged && p->flags != nullptr; i++) {
            if (p->flags[i] & NL_FLAGS_STRUCTURAL) changed = 1;
            if (p->flags[i] & NL_FLAG_NAME) named = 1;
            if (p->flags[i] & NL_FLAG_TAG) tagged = 1;
        }
    }
    if (structural != nullptr) *structural = changed;
    if (names != nullptr) *names = named;
    if (tags != nullptr) *tags = tagged;
}

// ---- The fast path for names and tags ----

int nl_pending_reserve_tags(Env *env, const NLPending *p, ModelData *data) {
    NLStore *s = data != nullptr ? data->nl.store : nullptr;
    if (p == nullptr || s == nullptr || s->tags != nullptr || p->flags == nullptr) return 0;
    int tagged = 0;
    nl_pending_summary(p, nullptr, nullptr, &tagged);
    if (!tagged) return 0;
    s->tags = make<char *>(env, s->num_constrs, true);
    return s->tags != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

namespace {

// Moves the pending tags of the flagged constraints into `strings`,
// freeing what they replace, and clears the bit.
void move_flagged(Env *env, NLPending *p, char **strings, char **pending, int32_t count,
                  int32_t bit) {
    for (int32_t j = 0; j < count; j++) {
        if (!(p->flags[j] & bit)) continue;
        if (strings != nullptr) {
            env_free(env, strings[j]);
            strings[j] = pending != nullptr ? pending[j] : nullptr;
            if (pending != nullptr) pending[j] = nullptr;
        }
        p->flags[j] &= ~bit;
    }
}

char **name_slot(void *context, int32_t i) {
    return &static_cast<NLStore *>(context)->names[i];
}

// Copies the store's names into a fresh arena once the dead bytes pass the
// live ones; without the memory for it they stay where they are.
void compact_names(Env *env, NLStore *s) {
    if (s->names == nullptr || !name_arena_wants_compaction(&s->name_arena)) return;
    name_arena_compact(env, &s->name_arena, s->num_constrs, name_slot, s);
}

void clear_when_unflagged(Env *env, NLPending *p) {
    for (int32_t j = 0; j < p->num_flagged; j++)
        if (p->flags[j] != 0) return;
    nl_pending_clear(env, p);
}

}  // namespace

void nl_pending_apply_names(Env *env, NLPending *p, ModelData *data) {
    NLStore *s = data != nullptr ? data->nl.store : nullptr;
    if (p == nullptr || s == nullptr) return;
    drop_name_index(env, s);
    if (p->flags == nullptr) return;
    name_arena_take(&s->name_arena, &p->name_arena);
    int32_t count = p->num_flagged < s->num_constrs ? p->num_flagged : s->num_constrs;
    for (int32_t j = 0; j < count; j++) {
        if (!(p->flags[j] & NL_FLAG_NAME)) continue;
        if (s->names != nullptr) {
            name_arena_release(&s->name_arena, s->names[j]);
            s->names[j] = p->new_names[j];
            p->new_names[j] = nullptr;
        }
        p->flags[j] &= ~NL_FLAG_NAME;
    }
    compact_names(env, s);
    clear_when_unflagged(env, p);
}

int nl_pending_apply_tags(Env *env, NLPending *p, ModelData *data) {
    NLStore *s = data != nullptr ? data->nl.store : nullptr;
    if (p == nullptr || s == nullptr || p->flags == nullptr) return 0;
    KSM_TRY(nl_pending_reserve_tags(env, p, data));
    int32_t count = p->num_flagged < s->num_constrs ? p->num_flagged : s->num_constrs;
    move_flagged(env, p, s->tags, p->new_tags, count, NL_FLAG_TAG);
    clear_when_unflagged(env, p);
    return 0;
}

// ---- Store ----

void nl_store_free(Env *env, NLStore **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    NLStore *s = *handle;
    nl_expr_free(env, &s->objective);
    if (s->constrs != nullptr) {
        for (int32_t i = 0; i < s->num_constrs; i++) nl_expr_free(env, &s->constrs[i]);
    }
    env_free(env, s->constrs);
    env_free(env, s->senses);
    env_free(env, s->rhs);
    env_free(env, s->names);
    name_arena_free(env, &s->name_arena);
    free_strings(env, s->tags, s->num_constrs);
    drop_name_index(env, s);
    env_free(env, s->iis_force);
    env_free(env, s);
    *handle = nullptr;
}

// ---- The model update's step ----
//
// The prepare step makes every array the commit needs: a store for a model
// data without one, the tag and IIS-force arrays that changes of existing
// constraints need, and room for the added constraints (the store's arrays
// grown, which leaves their content as it is).  The commit then only moves
// pointers and values.

struct NLApply {
    NLStore *new_store;   // the model data has no store yet
    char **tags;          // a tag array for a store without one
    int32_t *iis_force;   // an IIS-force array for a store without one
    char **names;         // a name array for a store without one
};

namespace {

// Whether a tag change of a constraint that stays needs a tag array that
// the store does not have yet.
bool nl_tags_needed(const NLStore *s, const NLPending *p) {
    if (s->tags != nullptr || p->flags == nullptr) return false;
    int32_t flagged = p->num_flagged < s->num_constrs ? p->num_flagged : s->num_constrs;
    for (int32_t j = 0; j < flagged; j++)
        if ((p->flags[j] & NL_FLAG_TAG) && !(p->flags[j] & NL_FLAG_DELETE)) return true;
    return false;
}

bool nl_iis_needed(const NLStore *s, const NLPending *p) {
    return p->flags != nullptr && s->iis_force == nullptr && p->iis_force != nullptr &&
           s->num_constrs > 0;
}

// Whether the pending record changes anything of a model data without a
// store: only an objective or added constraints do.
bool nl_store_wanted(const NLPending *p) { return p->objective != nullptr || p->num_added > 0; }

}  // namespace

void nl_apply_release(Env *env, NLApply **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    NLApply *ap = *handle;
    nl_store_free(env, &ap->new_store);
    env_free(env, ap->tags);
    env_free(env, ap->iis_force);
    env_free(env, ap->names);
    env_free(env, ap);
    *handle = nullptr;
}

int nl_apply_prepare(Model *model, NLApply **out) {
    Env *env = model->env;
    ModelData *d = model->data;
    *out = nullptr;
    const NLPending *p = model->pending != nullptr ? model->pending->nl : nullptr;
    if (p == nullptr || d == nullptr) return 0;
    if (d->nl.store == nullptr && !nl_store_wanted(p)) return 0;
    NLApply *ap = static_cast<NLApply *>(env_calloc(env, 1, sizeof(NLApply)));
    if (ap == nullptr) return ERR_OUT_OF_MEMORY;
    *out = ap;
    NLStore *s = d->nl.store;
    if (s == nullptr) {
        ap->new_store = static_cast<NLStore *>(env_calloc(env, 1, sizeof(NLStore)));
        if (ap->new_store == nullptr) return ERR_OUT_OF_MEMORY;
        s = ap->new_store;
    }
    // Every array holds the constraints kept plus the added ones, which is
    // at most the current count plus the added ones.
    const int32_t m = s->num_constrs;
    const int64_t total = int64_t(m) + p->num_added;
    if (nl_tags_needed(s, p)) {
        ap->tags = make<char *>(env, total, true);
        if (ap->tags == nullptr) return ERR_OUT_OF_MEMORY;
    }
    if (nl_iis_needed(s, p)) {
        ap->iis_force = make<int32_t>(env, total, false);
        if (ap->iis_force == nullptr) return ERR_OUT_OF_MEMORY;
    }
    if (p->num_added == 0) return 0;
    KSM_TRY(grow(env, s->constrs, m, total, true));
    KSM_TRY(grow(env, s->senses, m, total, false));
    KSM_TRY(grow(env, s->rhs, m, total, false));
    if (s->names != nullptr) {
        KSM_TRY(grow(env, s->names, m, total, true));
    } else {
        ap->names = make<char *>(env, total, true);
        if (ap->names == nullptr) return ERR_OUT_OF_MEMORY;
    }
    if (s->tags != nullptr) KSM_TRY(grow(env, s->tags, m, total, true));
    if (s->iis_force != nullptr) KSM_TRY(grow(env, s->iis_force, m, total, false));
    return 0;
}

void nl_apply_commit(Model *model, NLApply **handle) {
    Env *env = model->env;
    ModelData *d = model->data;
    NLPending *p = model->pending != nullptr ? model->pending->nl : nullptr;
    NLApply *ap = *handle;
    if (p == nullptr || d == nullptr) return;
    if (ap == nullptr) {
        // Nothing to install and nothing stored to change.
        nl_pending_clear(env, p);
        return;
    }
    if (d->nl.store == nullptr) {
        d->nl.store = ap->new_store;
        ap->new_store = nullptr;
    }
    NLStore *s = d->nl.store;
    // The pending names now belong to the store's arena; the names that go
    // are counted dead there.
    name_arena_take(&s->name_arena, &p->name_arena);
    if ((p->delete_objective || p->objective != nullptr) && s->objective != nullptr) {
        d->nl.obj_size -= s->objective->node_count;
        d->nl.obj_set = 0;
        nl_expr_free(env, &s->objective);
    }
    if (p->objective != nullptr) {
        d->nl.obj_size += p->objective->node_count;
        d->nl.obj_set = 1;
        s->objective = p->objective;
        p->objective = nullptr;
    }
    if (p->flags != nullptr) {
        int32_t flagged = p->num_flagged < s->num_constrs ? p->num_flagged : s->num_constrs;
        if (ap->iis_force != nullptr) {
            s->iis_force = ap->iis_force;
            ap->iis_force = nullptr;
            for (int32_t i = 0; i < s->num_constrs; i++) s->iis_force[i] = -1;
        }
        if (ap->tags != nullptr) {
            s->tags = ap->tags;
            ap->tags = nullptr;
        }
        bool removed = false;
        int32_t i = 0;
        for (int32_t j = 0; j < s->num_constrs; j++) {
            int32_t f = j < flagged ? p->flags[j] : 0;
            if (f & NL_FLAG_DELETE) {
                d->nl.obj_size -= s->constrs[j]->node_count;
                nl_expr_free(env, &s->constrs[j]);
                if (s->names != nullptr) {
                    name_arena_release(&s->name_arena, s->names[j]);
                    s->names[j] = nullptr;
                }
                if (f & NL_FLAG_NAME) {
                    name_arena_release(&s->name_arena, p->new_names[j]);
                    p->new_names[j] = nullptr;
                }
                if (s->tags != nullptr) env_free_clear(env, s->tags[j]);
                removed = true;
                continue;
            }
            s->constrs[i] = s->constrs[j];
            s->rhs[i] = (f & NL_FLAG_RHS) ? p->new_rhs[j] : s->rhs[j];
            s->senses[i] = (f & NL_FLAG_SENSE) ? p->new_senses[j] : s->senses[j];
            if (s->names != nullptr) {
                char *name = s->names[j];
                if (f & NL_FLAG_NAME) {
                    name_arena_release(&s->name_arena, name);
                    name = p->new_names[j];
                    p->new_names[j] = nullptr;
                }
                s->names[i] = name;
            }
            if (s->tags != nullptr) {
                char *tag = s->tags[j];
                if (f & NL_FLAG_TAG) {
                    env_free(env, tag);
                    tag = p->new_tags[j];
                    p->new_tags[j] = nullptr;
                }
                s->tags[i] = tag;
            }
            if ((f & NL_FLAG_IIS_FORCE) && s->iis_force != nullptr) s->iis_force[i] = p->iis_force[j];
            else if (s->iis_force != nullptr) s->iis_force[i] = s->iis_force[j];
            i++;
        }
        for (int32_t j = 0; j < flagged; j++) p->flags[j] = 0;
        model->updates.work += double(p->num_flagged);
        for (int32_t j = i; j < s->num_constrs; j++) {
            s->constrs[j] = nullptr;
            if (s->names != nullptr) s->names[j] = nullptr;
            if (s->tags != nullptr) s->tags[j] = nullptr;
        }
        s->num_constrs = i;
        d->num_nl_constrs = i;
        if (removed) env_free_clear(env, s->iis_force);
    }
    if (p->num_added > 0) {
        // The arrays have room for the added constraints (prepare step).
        int32_t m = s->num_constrs, k = p->num_added;
        if (s->names == nullptr) {
            s->names = ap->names;
            ap->names = nullptr;
        }
        for (int32_t a = 0; a < k; a++) {
            s->constrs[m + a] = p->add_exprs[a];
            s->senses[m + a] = p->add_senses[a];
            s->rhs[m + a] = p->add_rhs[a];
            s->names[m + a] = p->add_names[a];
            if (s->tags != nullptr) s->tags[m + a] = nullptr;
            if (s->iis_force != nullptr) s->iis_force[m + a] = -1;
            d->nl.obj_size += p->add_exprs[a]->node_count;
            p->add_exprs[a] = nullptr;
            p->add_names[a] = nullptr;
        }
        s->num_constrs = m + k;
        d->num_nl_constrs = m + k;
    }
    p->num_added = 0;
    p->delete_objective = 0;
    drop_name_index(env, s);
    compact_names(env, s);
    if (d->nl.obj_size <= 0) {
        nl_store_free(env, &d->nl.store);
        d->nl.obj_size = 0;
        d->nl.obj_set = 0;
        d->num_nl_constrs = 0;
    }
    nl_apply_release(env, handle);
}

// ---- Deleting variables ----

namespace {

// The objective and the constraints as the update leaves them, in order: a
// pending objective (or its deletion) replaces the stored one, deleted
// constraints are skipped and the added ones follow the stored ones.
// visit(expr, name, index) sees each expression (index -1 and no name for
// the objective, else the constraint's index after the update) until it
// returns false.
template <typename Visit>
void visit_kept(Model *model, Visit visit) {
    const ModelData *d = model->data;
    NLStore *s = d->nl.store;
    NLPending *p = model->pending != nullptr ? model->pending->nl : nullptr;
    NLExpr *objective = s != nullptr ? s->objective : nullptr;
    if (p != nullptr && (p->objective != nullptr || p->delete_objective)) objective = p->objective;
    if (objective != nullptr && !visit(objective, static_cast<const char *>(nullptr), -1)) return;
    const int32_t stored = s != nullptr ? s->num_constrs : 0;
    const int32_t added = p != nullptr ? p->num_added : 0;
    const int32_t flagged = p != nullptr && p->flags != nullptr ? p->num_flagged : 0;
    int32_t index = 0;
    for (int32_t k = 0; k < stored; k++) {
        const int32_t f = k < flagged ? p->flags[k] : 0;
        if (f & NL_FLAG_DELETE) continue;
        const char *name = (f & NL_FLAG_NAME)     ? p->new_names[k]
                           : s->names != nullptr ? s->names[k]
                                                 : nullptr;
        if (!visit(s->constrs[k], name, index++)) return;
    }
    for (int32_t k = 0; k < added; k++)
        if (!visit(p->add_exprs[k], static_cast<const char *>(p->add_names[k]), index++)) return;
}

void renumber_expr(NLExpr *e, const int32_t *map) {
    nl_nodes_renumber(e->node_count, e->opcode, e->data, map);
}

// Renumbers every VARIABLE node through map in one branch-free loop and
// returns whether one names a deleted column; such a node is left as
// -1 - column, so that restore_expr can take the expression back.
bool renumber_or_mark(NLExpr *e, const int32_t *map) {
    const int32_t n = e->node_count;
    const int32_t *opcode = e->opcode;
    double *data = e->data;
    uint64_t lost = 0;
    for (int32_t i = 0; i < n; i++) {
        const uint64_t var = variable_mask(opcode[i]);
        const uint64_t bits = double_bits(data[i]);
        const int32_t col = int32_t(bits_double(bits & var));
        const int32_t to = map[col];
        const int32_t gone = to >> 31;  // all ones for a deleted column
        const int32_t value = (to & ~gone) | ((-1 - col) & gone);
        lost |= var & uint64_t(gone & 1);
        data[i] = bits_double((double_bits(double(value)) & var) | (bits & ~var));
    }
    return lost != 0;
}

// The expression renumber_or_mark refused, as it was.
void restore_expr(NLExpr *e, const int32_t *new_to_old) {
    for (int32_t i = 0; i < e->node_count; i++) {
        if (e->opcode[i] != NL_OP_VARIABLE) continue;
        const int32_t v = int32_t(e->data[i]);
        e->data[i] = double(v < 0 ? -1 - v : new_to_old[v]);
    }
}

}  // namespace

int nl_renumber_prepare(Model *model, const int32_t *var_map, const int32_t *new_to_old) {
    if (model->data == nullptr || var_map == nullptr) return 0;
    // One pass over the nodes tests and renumbers; the expression that
    // names a deleted column and those before it are taken back.
    int64_t renumbered = 0;
    int32_t lost = -2;
    const char *lost_name = nullptr;
    visit_kept(model, [&](NLExpr *e, const char *name, int32_t index) {
        if (renumber_or_mark(e, var_map)) {
            restore_expr(e, new_to_old);
            lost = index;
            lost_name = name;
            return false;
        }
        renumbered++;
        return true;
    });
    if (lost == -2) return 0;
    // The expressions before the one refused get their columns back.
    visit_kept(model, [&](NLExpr *e, const char *, int32_t) {
        if (renumbered == 0) return false;
        renumber_expr(e, new_to_old);
        renumbered--;
        return true;
    });
    if (lost == -1)
        set_model_error(model, ERR_MODEL_MODIFICATION, 1,
                        "Nonlinear objective became invalid after removal of variable");
    else if (lost_name != nullptr && lost_name[0] != '\0')
        set_model_error(model, ERR_MODEL_MODIFICATION, 1,
                        "Nonlinear constraint %s became invalid after removal of variable",
                        lost_name);
    else
        set_model_error(model, ERR_MODEL_MODIFICATION, 1,
                        "Nonlinear constraint %d became invalid after removal of variable", lost);
    return ERR_MODEL_MODIFICATION;
}

void nl_renumber_undo(Model *model, const int32_t *new_to_old) {
    if (model->data == nullptr) return;
    visit_kept(model, [&](NLExpr *e, const char *, int32_t) {
        renumber_expr(e, new_to_old);
        return true;
    });
}
