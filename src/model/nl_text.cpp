// The text form of nonlinear expressions.
//
// The text is built as a linked list of tokens (operands, operator symbols
// and parentheses) over one pool of zero-terminated strings, so that the
// output can be wrapped between tokens.  Nodes are processed from the last
// to the root; the chain (first and last token) of each finished subtree
// waits on a stack until its parent takes it.
#include "model/nl_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "model/model.h"
#include "model/nl_store.h"
#include "model/written_names.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/text.h"

namespace {

// nl_expr_to_text turns away larger node counts before it allocates anything. The token limit
// below keeps every token index within an int32_t.
constexpr int32_t TEXT_MAX_NODES = 1000000000;
constexpr int64_t TEXT_MAX_TOKENS = 2000000000;
// At most this many characters are taken from a source string.
constexpr size_t TOKEN_MAX_CHARS = 255;
// A prefix of 255 or more characters is dropped whole, not shortened.
constexpr size_t PREFIX_LIMIT = 255;
constexpr int MIN_WIDTH = 4;
constexpr size_t DUMP_PIECE = 85;

// Room for `needed` elements, growing to 1.2 times the need.
template <typename T>
int room(Env *env, EnvArray<T> &array, int64_t needed) {
    if (needed <= array.capacity() && !array.empty()) return 0;
    return array.reserve(env, needed + needed / 5 + 1);
}

// offset and next run in parallel, one entry per token. Strings are held as offsets because the
// pool can move when it grows; for the same reason a pointer from text() holds only until the next
// add_token.
struct Tokens {
    Env *env;
    EnvArray<char> pool;
    int64_t pool_used = 0;
    EnvArray<int64_t> offset;
    EnvArray<int32_t> next;
    int64_t count = 0;

    const char *text(int32_t t) const { return pool.data() + offset[t]; }
};

// Token indices linked through Tokens::next. Joining relinks tokens instead of copying them, so a
// chain can be part of one parent only.
struct Chain {
    int32_t first;
    int32_t last;
};

// Appends a token holding (at most TOKEN_MAX_CHARS of) s; its index in *t.
int add_token(Tokens &tk, const char *s, int32_t *t) {
    size_t len = std::strlen(s);
    if (len > TOKEN_MAX_CHARS) len = TOKEN_MAX_CHARS;
    if (tk.count + 1 > TEXT_MAX_TOKENS) return ERR_EXCEED_2B_NONZEROS;
    // All three arrays get their room before anything is written, so a failed reservation leaves
    // count and pool_used as they were. s must not point into the pool, which may move here.
    KSM_TRY(room(tk.env, tk.pool, tk.pool_used + int64_t(len) + 1));
    KSM_TRY(room(tk.env, tk.offset, tk.count + 1));
    KSM_TRY(room(tk.env, tk.next, tk.count + 1));
    std::memcpy(tk.pool.data() + tk.pool_used, s, len);
    tk.pool[tk.pool_used + int64_t(len)] = '\0';
    tk.offset[tk.count] = tk.pool_used;
    // -1 ends the chain until append or join links a successor.
    tk.next[tk.count] = -1;
    tk.pool_used += int64_t(len) + 1;
    *t = int32_t(tk.count++);
    return 0;
}

// A chain of one new token.
int single(Tokens &tk, const char *s, Chain *c) {
    KSM_TRY(add_token(tk, s, &c->first));
    c->last = c->first;
    return 0;
}

// Appends a new token to chain c.
int append(Tokens &tk, Chain *c, const char *s) {
    int32_t t;
    KSM_TRY(add_token(tk, s, &t));
    tk.next[c->last] = t;
    c->last = t;
    return 0;
}

// Constant time whatever the lengths. Neither chain may be empty, since c->last is used as an
// index.
void join(Tokens &tk, Chain *c, const Chain &tail) {
    tk.next[c->last] = tail.first;
    c->last = tail.last;
}

// "(" c ")" unless c already begins with "(" and ends with ")".
int wrap(Tokens &tk, const Chain &c, Chain *out) {
    // Both pointers are read before single() below can move the pool. The test sees only the outer
    // characters, so a variable named "(a)" counts as parenthesised too.
    const char *first = tk.text(c.first), *last = tk.text(c.last);
    const size_t last_len = std::strlen(last);
    if (first[0] == '(' && last_len > 0 && last[last_len - 1] == ')') {
        *out = c;
        return 0;
    }
    KSM_TRY(single(tk, "(", out));
    join(tk, out, c);
    return append(tk, out, ")");
}

// The symbol followed by wrap(operand).
int prefixed(Tokens &tk, const char *symbol, const Chain &operand, Chain *out) {
    KSM_TRY(single(tk, symbol, out));
    Chain w;
    KSM_TRY(wrap(tk, operand, &w));
    join(tk, out, w);
    return 0;
}

// buf needs 256 bytes. Any opcode but CONSTANT is treated as a variable, so build_chain passes
// leaves only.
int leaf_text(const Model *model, int32_t op, double value, char *buf) {
    if (op == NL_OP_CONSTANT) {
        if (std::isfinite(value))
            format_double(buf, value);
        else
            std::snprintf(buf, 32, "%g", value);
        return 0;
    }
    // The column is stored as a double: 3.0 without a model gives "x3". With a model, a column out
    // of range makes the whole conversion fail.
    const int32_t j = int32_t(value);
    if (model != nullptr) return var_name_or_default(model, j, buf);
    std::snprintf(buf, 256, "x%d", j);
    return 0;
}

// The chain of operator node i over its k children (in child order).
int operator_chain(Tokens &tk, int32_t op, bool root, const Chain *children, int32_t k,
                   Chain *out) {
    const char *symbol = NL_OPCODE_TABLE[op].symbol;
    switch (op) {
    case NL_OP_PLUS:
    case NL_OP_MULTIPLY:
        // An empty sum becomes "+()", and a single operand x becomes "+(x)", because the infix
        // form would show no operator at all.
        if (k == 0) {
            KSM_TRY(single(tk, op == NL_OP_PLUS ? "+" : "*", out));
            KSM_TRY(append(tk, out, "("));
            return append(tk, out, ")");
        }
        if (k == 1) return prefixed(tk, op == NL_OP_PLUS ? "+" : "*", children[0], out);
        break;
    case NL_OP_MINUS:
    case NL_OP_DIVIDE:
    case NL_OP_POW:
    case NL_OP_POW_B:
    case NL_OP_POW_C: break;
    // Written like a function call, so its operands are already enclosed and need no wrap().
    case NL_OP_SIGNPOW:
        KSM_TRY(single(tk, symbol, out));
        KSM_TRY(append(tk, out, "("));
        join(tk, out, children[0]);
        KSM_TRY(append(tk, out, ","));
        if (k > 1) join(tk, out, children[1]);
        return append(tk, out, ")");
    // children[0] is read without looking at k, so an opcode that lands here needs a min_children
    // of at least 1 in the table.
    default: return prefixed(tk, symbol, children[0], out);
    }
    // Two or more operands joined by the symbol, in parentheses below the
    // root.
    Chain c = children[0];
    for (int32_t i = 1; i < k; i++) {
        KSM_TRY(append(tk, &c, symbol));
        join(tk, &c, children[i]);
    }
    // Parentheses around each nested infix operator keep the grouping without any precedence
    // rules; the root has nothing around it to be confused with.
    if (root) {
        *out = c;
        return 0;
    }
    KSM_TRY(single(tk, "(", out));
    join(tk, out, c);
    return append(tk, out, ")");
}

int build_chain(Tokens &tk, const Model *model, int32_t n, const int32_t *opcode,
                const double *data, const int32_t *parent, Chain *root) {
    Env *env = tk.env;
    EnvArray<int32_t> children;
    EnvArray<Chain> stack;
    KSM_TRY(children.reserve_zeroed(env, n));
    // Each node pushes one chain at most, so n entries suffice and the stack never grows.
    KSM_TRY(stack.reserve(env, n));
    for (int32_t i = 0; i < n; i++) {
        // Checked for all nodes first, since the opcode later indexes the opcode table.
        if (opcode[i] < 0 || opcode[i] >= NL_NUM_OPCODES) return ERR_INVALID_ARGUMENT;
        if (i == 0) continue;
        // A parent must come before its child; the backward pass below then finishes every child
        // before its parent needs it.
        if (parent[i] < 0 || parent[i] >= i) return ERR_INVALID_ARGUMENT;
        children[parent[i]]++;
    }
    int32_t top = 0;  // the first child of an operator lies on top
    char buf[256];
    // Example: MULTIPLY, x0, PLUS, x1, 2 with parents -1, 0, 0, 2, 2. The stack grows to 2, x1;
    // PLUS replaces both by (x1+2); x0 goes on top; MULTIPLY takes x0 and (x1+2) and leaves one
    // chain.
    for (int32_t i = n - 1; i >= 0; i--) {
        const int32_t op = opcode[i];
        Chain c{-1, -1};
        if (op == NL_OP_CONSTANT || op == NL_OP_VARIABLE) {
            KSM_TRY(leaf_text(model, op, data[i], buf));
            KSM_TRY(single(tk, buf, &c));
        } else {
            const int32_t k = children[i];
            // Fewer finished subtrees than children means that the nodes are not in prefix order.
            if (k > top) return ERR_INVALID_ARGUMENT;
            if (k < NL_OPCODE_TABLE[op].min_children || k > NL_OPCODE_TABLE[op].max_children)
                return ERR_INVALID_ARGUMENT;
            // The children lie from the top of the stack downwards: turned
            // round in place they are in child order.
            top -= k;
            // With three children the slots hold third, second, first; swapping the outer two is
            // enough.
            for (int32_t a = 0, b = k - 1; a < b; a++, b--) {
                const Chain t = stack[top + a];
                stack[top + a] = stack[top + b];
                stack[top + b] = t;
            }
            KSM_TRY(operator_chain(tk, op, i == 0, stack.data() + top, k, &c));
        }
        stack[top++] = c;
    }
    // Catches nodes no operator took, such as a CONSTANT root followed by a VARIABLE naming it as
    // parent: both leaves remain, so top is 2.
    if (top != 1) return ERR_INVALID_ARGUMENT;
    *root = stack[0];
    return 0;
}

// Follows the root's chain into one text, wrapped when width >= 0.
int assemble(Tokens &tk, const Chain &root, const char *prefix, int width, char **out) {
    Env *env = tk.env;
    if (prefix == nullptr || std::strlen(prefix) >= PREFIX_LIMIT) prefix = "";
    const size_t plen = std::strlen(prefix);
    // A negative width stays negative and turns wrapping off; 0 to 3 become 4, which also keeps
    // the division below away from zero.
    if (width >= 0 && width < MIN_WIDTH) width = MIN_WIDTH;
    EnvArray<char> text;
    // Only a first estimate of the line count, for the initial reservation; the loop makes room
    // again for each token.
    int64_t lines = width > 0 ? tk.pool_used / width + 2 : 1;
    int64_t used = 0;
    KSM_TRY(room(env, text, tk.pool_used + lines * int64_t(plen + 1) + 1));
    std::memcpy(text.data(), prefix, plen);
    used = int64_t(plen);
    int64_t line = int64_t(plen);
    for (int32_t t = root.first; t >= 0; t = tk.next[t]) {
        const char *s = tk.text(t);
        const int64_t len = int64_t(std::strlen(s));
        // line includes the prefix: at width 20, a line of 18 and a token of 4 break. A token too
        // long for any line is put uncut on its own line, as no break follows a bare prefix.
        const bool newline = width >= 0 && line > int64_t(plen) && line + len > width;
        // The extra 2 cover the newline and the final zero byte.
        KSM_TRY(room(env, text, used + len + int64_t(plen) + 2));
        if (newline) {
            text[used++] = '\n';
            std::memcpy(text.data() + used, prefix, plen);
            used += int64_t(plen);
            line = int64_t(plen);
        }
        std::memcpy(text.data() + used, s, size_t(len));
        used += len;
        line += len;
        if (t == root.last) break;
    }
    text[used] = '\0';
    *out = text.release();
    return 0;
}

}  // namespace

// model must not be null. When names are ignored, names.var stays null.
int var_name_or_default(const Model *model, int32_t j, char *buf) {
    if (buf == nullptr) return ERR_NULL_ARGUMENT;
    const ModelData *d = model->data;
    if (d == nullptr || j < 0 || j >= d->num_vars) return ERR_INDEX_OUT_OF_RANGE;
    WrittenNames names{};
    if (!written_names_ignored(model)) names.var = d->names.var_name;
    written_var_name(d, &names, j, buf);
    return 0;
}

int nl_expr_to_text(Env *env, const Model *model, const char *prefix, int width, int32_t n,
                    const int32_t *opcode, const double *data, const int32_t *parent,
                    char **out) {
    *out = nullptr;
    if (env == nullptr && model != nullptr) env = model->env;
    if (n > TEXT_MAX_NODES) return ERR_EXCEED_2B_NONZEROS;
    if (n <= 0 || opcode == nullptr || data == nullptr || parent == nullptr)
        return ERR_INVALID_ARGUMENT;
    Tokens tk{};
    tk.env = env;
    // Starting sizes only, 10 bytes and 2 tokens per node; add_token grows them as needed.
    KSM_TRY(tk.pool.reserve(env, int64_t(n) * 10));
    KSM_TRY(tk.offset.reserve(env, int64_t(n) * 2));
    KSM_TRY(tk.next.reserve(env, int64_t(n) * 2));
    Chain root{-1, -1};
    KSM_TRY(build_chain(tk, model, n, opcode, data, parent, &root));
    return assemble(tk, root, prefix, width, out);
}

int nl_expr_dump(Env *env, const NLExpr *expr, int with_text, int with_table) {
    if (expr == nullptr) return 0;
    if (with_text && expr->node_count > 0) {
        char *text = nullptr;
        // Without a model the variables appear as x<column>, and width -1 gives a single line,
        // which is split below. The text belongs to this function and is freed after printing.
        KSM_TRY(nl_expr_to_text(env, nullptr, "", -1, expr->node_count, expr->opcode, expr->data,
                                expr->parent, &text));
        const char *piece = text;
        while (*piece != '\0') {
            const size_t len = std::strlen(piece);
            // The search starts 85 characters in, so a piece ends at the first blank from there on
            // and may be longer than 85. Without such a blank the rest is printed in one go.
            const char *blank = len > DUMP_PIECE ? std::strchr(piece + DUMP_PIECE, ' ') : nullptr;
            if (blank == nullptr) {
                log_printf(env, "   %s\n", piece);
                break;
            }
            log_printf(env, "   %.*s\n", int(blank - piece), piece);
            piece = blank;
            while (*piece == ' ') piece++;
        }
        log_printf(env, "\n");
        env_free(env, text);
    }
    if (with_table) {
        log_printf(env, "%10s %10s %10s %10s\n", "node", "opcode", "data", "parent");
        // A node count of 0 or -1 prints the heading alone.
        for (int32_t i = 0; i < expr->node_count; i++)
            log_printf(env, "%10i, %10i %10g %10i\n", i, expr->opcode[i], expr->data[i],
                       expr->parent[i]);
    }
    return 0;
}
