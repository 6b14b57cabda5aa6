// What the rewrite passes share: the new order list a pass builds, the
// creation of inner nodes, and the builders of sums of scaled terms and
// of quotients with a side possibly absent.
#include <cmath>

#include "presolve/kernel/presolve_model.h"
#include "presolve/nlgraph/nl_graph.h"
#include "presolve/nlgraph/nl_pass_util.h"
#include "presolve/nlgraph/nl_passes_first.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

// Starts an empty list with room for at least one id, even if zero or a negative capacity is asked
// for. The limit is checked on the 64-bit value before it is narrowed to 32 bits.
int nl_order_list_init(Env *env, NLOrderList *list, int64_t capacity) {
    *list = NLOrderList{};
    if (capacity < 1) capacity = 1;
    if (exceeds_count_limit(static_cast<double>(capacity))) return ERR_OUT_OF_MEMORY;
    KSM_TRY(env_array_resize(env, list->ids, capacity));
    list->capacity = static_cast<int32_t>(capacity);
    return 0;
}

void nl_order_list_free(Env *env, NLOrderList *list) {
    env_free(env, list->ids);
    *list = NLOrderList{};
}

int nl_order_list_push(Env *env, NLOrderList *list, int32_t id) {
    if (list->count == list->capacity) {
        // Grows by half plus one: 16 becomes 25, and the plus one lets a capacity of 0 or 1 grow
        // at all. The sum is formed in 64 bits, so it cannot overflow before the limit check.
        int64_t cap = static_cast<int64_t>(list->capacity) + list->capacity / 2 + 1;
        if (exceeds_count_limit(static_cast<double>(cap))) return ERR_OUT_OF_MEMORY;
        KSM_TRY(env_array_resize(env, list->ids, cap));
        list->capacity = static_cast<int32_t>(cap);
    }
    list->ids[list->count++] = id;
    return 0;
}

int nlp_add_one(Env *env, PresolveModel *pm, NLGraph *g, int32_t op, int32_t child, double value,
                int32_t *out, WorkCounter *work) {
    return nl_graph_add_unary(env, pm, g, op, '=', -1, child, value, 1, 0, out, work);
}

int nlp_add_nary(Env *env, NLGraph *g, int32_t op, const int32_t *children, int32_t n,
                 int32_t *out, WorkCounter *work) {
    return nl_graph_add_nary(env, g, op, '=', -1, children, n, out, work);
}

int nlp_add_binary(Env *env, NLGraph *g, int32_t op, int32_t a, int32_t b, int32_t *out,
                   WorkCounter *work) {
    return nl_graph_add_binary(env, g, op, '=', -1, a, b, out, work);
}

namespace {

// A null order means that the caller keeps no list. Both builders below go through this helper,
// which makes their order argument optional.
int push(Env *env, NLOrderList *order, int32_t id) {
    return order != nullptr ? nl_order_list_push(env, order, id) : 0;
}

}  // namespace

// Builds the sum of weights[i]*terms[i] plus k and pushes new nodes with children before parents.
// For terms x, y with weights 2, 1 and k = 5 the order gets 2*x, then 2*x + y, then that sum plus
// 5. A single term with weight 1 and k = 0 makes no node, so *out may be a column reference. On
// failure *out stays -1.
int nl_graph_build_scaled_sum(Env *env, PresolveModel *pm, NLGraph *g, int32_t n,
                              const int32_t *terms, const double *weights, double k,
                              NLOrderList *order, int32_t *out, WorkCounter *work) {
    *out = -1;
    if (n < 1) return ERR_INVALID_ARGUMENT;
    int32_t result = -1;
    if (n == 1) {
        result = terms[0];
        if (std::fabs(weights[0] - 1.0) > 1e-13) {
            KSM_TRY(nl_graph_add_scaled(env, pm, g, weights[0], terms[0], &result, work));
            KSM_TRY(push(env, order, result));
        }
    } else {
        int rc = 0;
        int32_t *kids = env_calloc_n<int32_t>(env, n);
        if (kids == nullptr) return ERR_OUT_OF_MEMORY;
        for (int32_t i = 0; i < n; i++) {
            kids[i] = terms[i];
            // A weight of 1 uses the term itself. A zero weight is not dropped and still gets a
            // scaled node.
            if (std::fabs(weights[i] - 1.0) <= 1e-13) continue;
            KSM_TRY_GOTO(nl_graph_add_scaled(env, pm, g, weights[i], terms[i], &kids[i], work));
            KSM_TRY_GOTO(push(env, order, kids[i]));
        }
        KSM_TRY_GOTO(nlp_add_nary(env, g, NLG_OP_PLUS, kids, n, &result, work));
    cleanup:
        env_free(env, kids);
        // Success and failure both pass through the cleanup, so kids is freed before rc is tested
        // and result is pushed only if the sum was built.
        KSM_TRY(rc);
        KSM_TRY(push(env, order, result));
    }
    if (std::fabs(k) > 1e-13) {
        KSM_TRY(nlp_add_one(env, pm, g, NLG_OP_PLUS, result, k, &result, work));
        KSM_TRY(push(env, order, result));
    }
    *out = result;
    return 0;
}

// A side equal to -1 has cancelled to its constant. With both sides present neither c_n nor c_d is
// read, so their factors must already be in the nodes. With only the numerator gone c_n enters,
// and with only the denominator gone c_d does.
int nl_graph_build_quotient(Env *env, PresolveModel *pm, NLGraph *g, int32_t numerator,
                            int32_t denominator, double c_n, double c_d, NLOrderList *order,
                            int32_t *out, WorkCounter *work) {
    *out = -1;
    int32_t r = -1;
    if (numerator != -1 && denominator != -1) {
        KSM_TRY(nlp_add_binary(env, g, NLG_OP_DIVIDE, numerator, denominator, &r, work));
        KSM_TRY(push(env, order, r));
    } else if (numerator == -1 && denominator != -1) {
        // With c_n = 3 this gives 3*denominator^-1, the reciprocal being pushed before its
        // scaling.
        KSM_TRY(nlp_add_one(env, pm, g, NLG_OP_POW, denominator, -1.0, &r, work));
        KSM_TRY(push(env, order, r));
        if (std::fabs(c_n - 1.0) > 1e-13) {
            KSM_TRY(nl_graph_add_scaled(env, pm, g, c_n, r, &r, work));
            KSM_TRY(push(env, order, r));
        }
    } else if (numerator != -1) {
        r = numerator;
        if (std::fabs(c_d - 1.0) > 1e-13) {
            KSM_TRY(nl_graph_add_scaled(env, pm, g, 1.0 / c_d, numerator, &r, work));
            KSM_TRY(push(env, order, r));
        }
    } else {
        // Both sides cancelled: the constant c_n / c_d, written as a power
        // 0 of some node, which the fixings pass turns into 1.
        if (g->order_count < 1) return ERR_INVALID_ARGUMENT;
        // For c_n = 6 and c_d = 2 this builds node^0 and then 3 times it. The power needs some
        // existing node as its base, hence the error on an empty order.
        KSM_TRY(nlp_add_one(env, pm, g, NLG_OP_POW, g->order[0], 0.0, &r, work));
        KSM_TRY(push(env, order, r));
        if (std::fabs(c_n - 1.0) > 1e-13 || std::fabs(c_d - 1.0) > 1e-13) {
            KSM_TRY(nl_graph_add_scaled(env, pm, g, c_n / c_d, r, &r, work));
            KSM_TRY(push(env, order, r));
        }
    }
    // The result handed out is a node, not a column: a bare column, left when the denominator is
    // gone and c_d is 1, is wrapped as its power 1.
    if (nlg_is_column_ref(r)) {
        KSM_TRY(nlp_add_one(env, pm, g, NLG_OP_POW, r, 1.0, &r, work));
        KSM_TRY(push(env, order, r));
    }
    *out = r;
    return 0;
}
