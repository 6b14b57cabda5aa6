// The BQP separator: the product graph, the triangle search and the
// clique inequalities of the boolean quadric polytope (bqp_cuts.h).
#include "cuts/bqp_cuts.h"

#include <algorithm>
#include <cmath>

#include "cuts/psd_cuts.h"
#include "cuts/separator_rows.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/cut_adds.h"
#include "mip/cutpool/cut_loop_ask.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/product_relations.h"
#include "mip/search/mip_analyses.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"

namespace {

// Columns with a range outside (1e-6, 1e4] take no part in products. Scaling divides by the range,
// and the product of two ranges appears in the denominator.
constexpr double kWidthLow = 1e-6;
constexpr double kWidthHigh = 1e4;
// The smallest violation at which a single pair counts as violated. It steers the search, while
// kCutViolation decides about finished cuts.
constexpr double kViolated = 1e-6;
constexpr double kCutViolation = 1e-4;
// The limit on cuts from one start node i. It is tested before each neighbour j, so the cuts of a
// single j can carry the count past it.
constexpr int32_t kCutsPerStart = 100;

// The slot of the pair (a, b) with a < b in a packed triangle: (0,1), (0,2), (1,2), (0,3) are 0,
// 1, 2, 3. A node appended to a set only adds slots at the end, so the first n nodes keep their
// pairs when the set grows.
inline int32_t pair_at(int32_t a, int32_t b) { return a + b * (b - 1) / 2; }

double width(const BqpGraph *g, int32_t col) { return g->ub[col] - g->lb[col]; }

// The bounds must be exactly 0 and 1 at present, so a binary that has been fixed does not count,
// while an integer column over [0, 1] does.
bool is_binary_col(const BqpGraph *g, int32_t col) {
    const char t = g->types[col];
    return (t == 'B' || t == 'I') && g->lb[col] == 0.0 && g->ub[col] == 1.0;
}

// Maps the point to its place within the column's bounds: x = 3 over [2, 6] gives 0.25. Values
// outside are first clamped, and the floor on the divisor makes a fixed column come out as 0.
double scaled_of(const BqpGraph *g, int32_t col) {
    const double l = g->lb[col], u = g->ub[col];
    const double v = std::min(std::max(g->x[col], l), u);
    return (v - l) / std::max(u - l, 1e-13);
}

// The clique relation of the binaries a (earlier) and b: 1 x_a + x_b <= 1,
// 2 x_a <= x_b, 3 x_b <= x_a, 4 x_a + x_b >= 1; 0 none.  Columns that are
// not binaries over [0, 1] at the node have none.
int32_t clique_code(BqpGraph *g, int32_t a, int32_t b) {
    if (a == b || !is_binary_col(g, a) || !is_binary_col(g, b)) return 0;
    // ~b is the complement of b. A clique allows at most one true literal, so {a, ~b} says x_a + 1
    // - x_b <= 1, that is x_a <= x_b, code 2. Codes 2 and 3 depend on the order of a and b, so
    // callers must pass the earlier set member first.
    const int32_t lits[4][2] = {{a, b}, {a, ~b}, {~a, b}, {~a, ~b}};
    for (int32_t c = 0; c < 4; c++)
        for (int32_t t = 0; t < 2; t++) {
            const CliqueTable *table = g->search->parts.cliques[t];
            if (table == nullptr || table->count == 0) continue;
            if (clique_table_common_clique(table, lits[c][0], lits[c][1], g->work) >= 0)
                return c + 1;
        }
    return 0;
}

char relation_sense(const BqpGraph *g, int32_t r) { return g->relations->sense[r]; }

// The scaled product value of relation r over columns (p, q).
double scaled_product(const BqpGraph *g, int32_t r, int32_t p, int32_t q) {
    // Expands (x_p - l_p)(x_q - l_q) and puts the relation's value w where x_p x_q stands. With
    // both columns over [1, 3], both at 2 and w = 5, this is (1 + 5 - 4) / 4 = 0.5, against 0.25
    // for the product of the scaled values.
    const double lp = g->lb[p], lq = g->lb[q];
    const double xp = std::min(std::max(g->x[p], lp), g->ub[p]);
    const double xq = std::min(std::max(g->x[q], lq), g->ub[q]);
    const double w = bqp_product_value(g, r);
    return (lp * lq + w - (xp * lq + xq * lp)) / (width(g, p) * width(g, q));
}

// Positive means violated: '<' says that the product is at most the value, '>' that it is at least
// the value. Except for '=', a satisfied relation gives a negative number or zero, which
// build_graph uses to drop slack relations.
double edge_violation_of(char sense, double sp, double sq, double value) {
    const double d = sp * sq - value;
    if (sense == '<') return d;
    if (sense == '>') return -d;
    return std::fabs(d);
}

// The separator's own work budget is tested on each call, the environment's limits just on
// request. The callers stop quietly, so cuts already pooled are still used.
bool limit_hit(BqpGraph *g, bool with_limits) {
    if (timer_limit_reached(&g->budget, g->work)) return true;
    return with_limits && check_limits(g->env, g->work) != 0;
}

// One candidate product: its two nodes and relation.
struct Candidate {
    // Node numbers, with lo < hi, not columns. Sorting candidates by them puts the edges in blocks
    // by lower node and makes duplicates adjacent.
    int32_t lo, hi, product;
};

// The bounds [L, U] of a pair's scaled product from its entry.
void pair_bounds(const BqpGraph *g, int32_t entry, double sa, double sb, double *lower,
                 double *upper) {
    // An entry of zero or more is an edge index; negative entries are negated clique codes. Under
    // x_a <= x_b, entry -2, the product of two binaries equals x_a, so both bounds are its scaled
    // value.
    switch (entry) {
    case BQP_PAIR_UNKNOWN: *lower = 0.0; *upper = 1.0; return;
    case -4: *lower = *upper = sa + sb - 1.0; return;
    case -3: *lower = *upper = sb; return;
    case -2: *lower = *upper = sa; return;
    case -1: *lower = *upper = 0.0; return;
    default: break;
    }
    // An inequality bounds the product on one side, and the other side falls back on 0 or 1.
    // derive_clique_cut relaxes pairs by the same rule, so the violation computed from these
    // bounds belongs to the cut it builds.
    const double v = g->edge_value[entry];
    const char sense = g->edge_sense[entry];
    if (sense == '<') {
        *lower = 0.0;
        *upper = v;
    } else if (sense == '>') {
        *lower = v;
        *upper = 1.0;
    } else {
        *lower = *upper = v;
    }
}

bool pair_violated(const BqpGraph *g, int32_t entry, double sa, double sb) {
    if (entry >= 0) return g->edge_violation[entry] > kViolated;
    // Without an edge there is no stored violation. The pair then counts when the product of its
    // scaled values is above the tolerance, as 0.5 times 0.5 is.
    return sa * sb > kViolated;
}

// The edge of the nodes (a, b) in either order, or -1.
int32_t find_edge(const BqpGraph *g, int32_t a, int32_t b) {
    // An edge is stored once, in the block of its lower node, so the two nodes are ordered before
    // the scan. Edges switched off by build_graph or by the two-node pass are not found.
    const int32_t lo = std::min(a, b), hi = std::max(a, b);
    for (int32_t e = g->edge_start[lo]; e < g->edge_start[lo + 1]; e++)
        if (g->edge_second[e] == hi && g->edge_alive[e]) return e;
    return -1;
}

// The lower node of edge e, from the block starts.
int32_t edge_lower(const BqpGraph *g, int32_t e) {
    // The first start beyond e closes e's block. With starts 0, 2, 2, 5 and e = 2 that is position
    // 3, so the lower node is 2; the empty block of node 1 is passed over correctly.
    const int32_t *start = g->edge_start.data();
    return static_cast<int32_t>(std::upper_bound(start, start + g->ncols + 1, e) - start - 1);
}

// The clique inequality of the first n nodes of the set with mask and
// alpha, in the model's columns, offered as a cut.
int derive_clique_cut(BqpGraph *g, int32_t n, const int32_t *nodes, const int32_t *pairs,
                      int32_t mask, int32_t alpha) {
    double node_coef[BQP_MAX_SET];
    // The inequality is alpha * sum(y_v) - sum(y_v y_w) <= alpha (alpha + 1) / 2, with y_v the
    // scaled value or, for nodes in mask, 1 minus it. For alpha 1 and three nodes it reads y0 + y1
    // + y2 minus the three products <= 1. A complemented node moves alpha to the right-hand side.
    double rhs = 0.5 * alpha * (alpha + 1);
    for (int32_t v = 0; v < n; v++) {
        if ((mask >> v) & 1) {
            node_coef[v] = -alpha;
            rhs -= alpha;
        } else {
            node_coef[v] = alpha;
        }
    }
    double kept[BQP_MAX_PAIRS];
    // Each product of y's is multiplied out into linear terms and s times the plain scaled
    // product. For two complemented nodes, -(1 - a)(1 - b) = -1 + a + b - ab, hence both
    // coefficients go up by 1, s is -1 and the constant 1 moves to the right.
    for (int32_t w = 1; w < n; w++)
        for (int32_t v = 0; v < w; v++) {
            const int32_t p = pair_at(v, w);
            const bool cv = (mask >> v) & 1, cw = (mask >> w) & 1;
            double s;
            if (!cv && !cw) {
                s = -1.0;
            } else if (!cv && cw) {
                node_coef[v] -= 1.0;
                s = 1.0;
            } else if (cv && !cw) {
                node_coef[w] -= 1.0;
                s = 1.0;
            } else {
                node_coef[v] += 1.0;
                node_coef[w] += 1.0;
                s = -1.0;
                rhs += 1.0;
            }
            kept[p] = 0.0;
            const int32_t entry = pairs[p];
            // The scaled product is replaced by what is known about it. Clique entries are linear,
            // so entry -4 puts in a + b - 1. An unknown product lies in [0, 1]: with s = -1 its
            // term is at least -1, so it is dropped and the right-hand side grows by 1.
            switch (entry) {
            case -1: break;
            case -2: node_coef[v] += s; break;
            case -3: node_coef[w] += s; break;
            case -4:
                node_coef[v] += s;
                node_coef[w] += s;
                rhs += s;
                break;
            case BQP_PAIR_UNKNOWN: rhs += std::max(-s, 0.0); break;
            default: {
                const char sense = g->edge_sense[entry];
                // The relation may stand in for the product only where this weakens the
                // inequality: an upper bound under a negative sign or a lower bound under a
                // positive one. On the wrong side the product's limits 0 and 1 are used, which
                // costs 1 on the right for '>' and nothing for '<'.
                if (sense == '=' || (sense == '<' && s <= 0.0) || (sense == '>' && s > 0.0))
                    kept[p] = s;
                else if (sense == '>' && s < 0.0)
                    rhs += -s;
                break;
            }
            }
        }
    work_counter_charge(g->work, 5.0 * n * n);
    // Unscaling into the model's columns.
    int32_t count = 0;
    int32_t *ind = g->scratch_index.data();
    double *dense = g->dense.data();
    auto add = [&](int32_t col, double c) { bqp_dense_add(g, &count, ind, dense, col, c); };
    // A scaled value is (x - l) / width, so the coefficient is divided by the width and the
    // constant part, coefficient times l / width, goes to the right-hand side.
    for (int32_t v = 0; v < n; v++) {
        const int32_t col = g->node_to_column[nodes[v]];
        const double wv = width(g, col);
        add(col, node_coef[v] / wv);
        rhs += node_coef[v] * g->lb[col] / wv;
    }
    for (int32_t w = 1; w < n; w++)
        for (int32_t v = 0; v < w; v++) {
            const int32_t p = pair_at(v, w);
            if (kept[p] == 0.0) continue;
            const int32_t cv = g->node_to_column[nodes[v]], cw = g->node_to_column[nodes[w]];
            // Undoes scaled_product term by term: each column gets minus the other's lower bound,
            // the product of the lower bounds moves to the right, and the relation's linear
            // expression takes the place of the product.
            const double m = kept[p] / (width(g, cv) * width(g, cw));
            add(cv, -m * g->lb[cw]);
            add(cw, -m * g->lb[cv]);
            rhs -= m * g->lb[cv] * g->lb[cw];
            double constant = 0.0;
            bqp_add_product_expression(g, &count, ind, dense, &constant, g->edge_product[pairs[p]],
                                       m);
            rhs -= constant;
        }
    return bqp_add_local_cut(g, count, ind, dense, rhs, CUT_BQP);
}

// The violation of the clique inequality of mask over the set.
double mask_violation(int32_t n, const double *s, const double *lower, const double *upper,
                      int all_binary, int32_t mask, int32_t *alpha_out) {
    // c is the sum of the y's and d an upper bound on the sum of their products, each case using
    // the bound that makes its product largest. The result is thus the violation that remains with
    // the least favourable products allowed.
    double c = 0.0, d = 0.0;
    for (int32_t v = 0; v < n; v++) c += ((mask >> v) & 1) ? 1.0 - s[v] : s[v];
    for (int32_t w = 1; w < n; w++)
        for (int32_t v = 0; v < w; v++) {
            const int32_t p = pair_at(v, w);
            const bool cv = (mask >> v) & 1, cw = (mask >> w) & 1;
            if (!cv && !cw)
                d += upper[p];
            else if (cv && !cw)
                d += s[w] - lower[p];
            else if (!cv && cw)
                d += s[v] - lower[p];
            else
                d += 1.0 - s[v] - s[w] + upper[p];
        }
    // The violation grows with alpha while alpha stays below c. For c = 2.4, alpha 1, 2 and 3 give
    // 1.4, 1.8 and 1.2 before d is subtracted, so 2 is taken. A set with a column that is not
    // binary keeps alpha at 1.
    int32_t alpha = 1;
    if (c > 2.0) alpha = static_cast<int32_t>(std::floor(c - 1e-6));
    alpha = std::max(1, std::min(alpha, all_binary ? 10 : 1));
    *alpha_out = alpha;
    return alpha * c - 0.5 * alpha * (alpha + 1) - d;
}

}  // namespace

// The relation's linear expression that stands for the product of columns first and second. It is
// evaluated at the point as given, without clamping to the bounds.
double bqp_product_value(const BqpGraph *g, int32_t r) {
    const ProductRelationStore *st = g->relations;
    return st->c_third[r] * g->x[st->third[r]] + st->c_first[r] * g->x[st->first[r]] +
           st->c_second[r] * g->x[st->second[r]] + st->c_const[r];
}

void bqp_dense_add(BqpGraph *g, int32_t *count, int32_t *indices, double *dense, int32_t col,
                   double c) {
    // in_list keeps a column from being listed twice. Both it and dense must be zero for all
    // columns when a new cut is begun, which bqp_add_local_cut restores.
    if (!g->in_list[col]) {
        g->in_list[col] = 1;
        indices[(*count)++] = col;
    }
    dense[col] += c;
    // An exact cancellation leaves a tiny nonzero in place of 0. It has no effect on the cut,
    // because bqp_add_local_cut drops coefficients up to 1e-13.
    if (dense[col] == 0.0) dense[col] = 1e-100;
}

void bqp_add_product_expression(BqpGraph *g, int32_t *count, int32_t *indices, double *dense,
                                double *constant, int32_t r, double multiplier) {
    const ProductRelationStore *st = g->relations;
    const int32_t cols[3] = {st->third[r], st->first[r], st->second[r]};
    const double coefs[3] = {st->c_third[r], st->c_first[r], st->c_second[r]};
    for (int32_t t = 0; t < 3; t++) {
        // Relations often leave some of their three terms at zero; skipping these keeps their
        // columns out of the list. The constant is collected apart, and the callers move it to the
        // right-hand side with its sign changed.
        if (std::fabs(coefs[t]) <= 1e-13) continue;
        bqp_dense_add(g, count, indices, dense, cols[t], multiplier * coefs[t]);
    }
    *constant += multiplier * st->c_const[r];
}

int bqp_add_local_cut(BqpGraph *g, int32_t count, int32_t *indices, double *dense, double rhs,
                      int32_t type) {
    double *out = g->out_coef.data();
    int32_t len = 0;
    double activity = 0.0;
    for (int32_t q = 0; q < count; q++) {
        const int32_t col = indices[q];
        const double c = dense[col];
        // Both marks are cleared before any test, so the scratch arrays are zero again for the
        // next cut even when this column or the whole cut is dropped.
        dense[col] = 0.0;
        g->in_list[col] = 0;
        if (std::fabs(c) <= 1e-13) continue;
        // A fixed column becomes a constant: coefficient 2 at bound 3 lowers a right-hand side of
        // 10 to 4.
        if (width(g, col) <= 1e-13) {
            rhs -= c * g->lb[col];
            continue;
        }
        // indices is compacted in place. The write position len cannot pass the read position q,
        // so no unread entry is overwritten.
        indices[len] = col;
        out[len] = c;
        activity += c * g->x[col];
        len++;
    }
    work_counter_charge(g->work, 3.0 * count);
    // An empty or insufficiently violated cut is not an error; it returns 0 like a cut that was
    // offered. The violation is absolute and measured in the model's columns, whereas the search
    // works with scaled values.
    if (len == 0 || activity - rhs < kCutViolation) return 0;
    const CutOffer offer{.len = len, .ind = indices, .val = out, .sense = '<', .rhs = rhs,
                         .type = type, .rank = 1};
    return cut_pool_add_new(g->search, &offer, 1.0, &g->pool, g->work);
}

double bqp_best_clique_inequality(int32_t n, const double *s, const double *lower,
                                  const double *upper, int all_binary, int32_t *mask,
                                  int32_t *alpha) {
    double best = mask_violation(n, s, lower, upper, all_binary, 0, alpha);
    *mask = 0;
    bool outside = false;
    // If each product of scaled values lies within its pair's bounds, those products satisfy the
    // inequality for every mask and alpha. No mask can then be violated by more than the
    // tolerances allow, and the enumeration is skipped.
    for (int32_t w = 1; w < n && !outside; w++)
        for (int32_t v = 0; v < w; v++) {
            const int32_t p = pair_at(v, w);
            const double prod = s[v] * s[w];
            if (prod < lower[p] - 1e-6 || prod > upper[p] + 1e-6) {
                outside = true;
                break;
            }
        }
    if (!outside) return best;
    int32_t current = 0;
    // Three nodes need two bits: for alpha 1, complementing all three nodes gives the same
    // inequality again, so the eight masks come in equal pairs. From six nodes on, just the first
    // four bits are enumerated, starting from the greedy mask.
    int32_t m = n == 3 ? 2 : (n <= 5 ? n : 4);
    if (n >= 6) {
        // One greedy pass in order of decreasing score.
        double score[BQP_MAX_SET];
        int32_t order[BQP_MAX_SET];
        for (int32_t v = 0; v < n; v++) {
            // The score is the exact gain from complementing v alone with alpha 1: c changes by 1
            // - 2 s_v, and each pair's bound goes from upper to s_u - lower.
            score[v] = 1.0 - 2.0 * s[v];
            for (int32_t u = 0; u < n; u++) {
                if (u == v) continue;
                const int32_t p = u < v ? pair_at(u, v) : pair_at(v, u);
                score[v] += lower[p] + upper[p] - s[u];
            }
            order[v] = v;
        }
        std::stable_sort(order, order + n,
                         [&](int32_t a, int32_t b) { return score[a] > score[b]; });
        // Each node is tried once, and its flip is kept only if the violation grows. Later trials
        // build on the flips kept so far.
        for (int32_t q = 0; q < n; q++) {
            int32_t a = 1;
            const int32_t trial = current ^ (1 << order[q]);
            const double viol = mask_violation(n, s, lower, upper, all_binary, trial, &a);
            if (viol > best) {
                best = viol;
                current = trial;
                *mask = trial;
                *alpha = a;
            }
        }
    }
    // Walks the masks so that neighbours differ in one bit, the lowest set bit of t. Two bits from
    // mask 0 give 1, 3, 2. Together with the starting mask, all combinations of the m low bits are
    // covered once.
    const int32_t steps = (1 << m) - 1;
    for (int32_t t = 1; t <= steps; t++) {
        int32_t bit = 0;
        while (((t >> bit) & 1) == 0) bit++;
        current ^= 1 << bit;
        int32_t a = 1;
        const double viol = mask_violation(n, s, lower, upper, all_binary, current, &a);
        if (viol > best) {
            best = viol;
            *mask = current;
            *alpha = a;
        }
    }
    return best;
}

namespace {

// The clique inequality of a set (nodes, pair entries) as Q, mask, alpha.
double set_inequality(const BqpGraph *g, int32_t n, const int32_t *nodes, const int32_t *pairs,
                      int32_t *mask, int32_t *alpha) {
    // s and the pair bounds are laid out by position in the set, so mask bit v refers to nodes[v]
    // and not to a node number.
    double s[BQP_MAX_SET], lower[BQP_MAX_PAIRS], upper[BQP_MAX_PAIRS];
    int all_binary = 1;
    for (int32_t v = 0; v < n; v++) {
        s[v] = g->scaled_value[nodes[v]];
        if (!is_binary_col(g, g->node_to_column[nodes[v]])) all_binary = 0;
    }
    for (int32_t w = 1; w < n; w++)
        for (int32_t v = 0; v < w; v++) {
            const int32_t p = pair_at(v, w);
            pair_bounds(g, pairs[p], s[v], s[w], &lower[p], &upper[p]);
        }
    return bqp_best_clique_inequality(n, s, lower, upper, all_binary, mask, alpha);
}

// The relation of candidate c to the member node m of the set, the
// member earlier: an edge first, then a clique relation; BQP_PAIR_UNKNOWN
// for none.
int32_t member_entry(BqpGraph *g, int32_t m, int32_t c) {
    // The result is either an edge index or a negated clique code, the form in which pairs stores
    // it. The order of m and c matters for the one-sided codes, and c will be appended after m.
    const int32_t e = find_edge(g, m, c);
    if (e >= 0) return e;
    const int32_t code = clique_code(g, g->node_to_column[m], g->node_to_column[c]);
    return code > 0 ? -code : BQP_PAIR_UNKNOWN;
}

// The score of a node for the choice of the seed: its edges in both
// directions, and its literal counts in the two clique tables.
double seed_score(BqpGraph *g, int32_t v) {
    double score = 0.0;
    for (int32_t e = 0; e < g->edge_count; e++)
        if (g->edge_alive[e] && (g->edge_second[e] == v || edge_lower(g, e) == v)) score += 1.0;
    const int32_t col = g->node_to_column[v];
    for (int32_t t = 0; t < 2; t++) {
        const CliqueTable *table = g->search->parts.cliques[t];
        if (table == nullptr) continue;
        int32_t pos = 0, neg = 0;
        clique_table_literal_counts(table, col, &pos, &neg);
        score += (t == 0 ? 2.0 : 10.0) * (pos + neg);
    }
    return score;
}

// Grows the set (n members, pairs) by the seed's neighbours that are
// related to every member, keeping the best set's size, Q, mask and alpha.
// 0 or 10001.
int extend_set(BqpGraph *g, int32_t *n, int32_t *nodes, int32_t *pairs, int32_t *best_size,
                double *best_q, int32_t *best_mask, int32_t *best_alpha) {
    const int32_t total = g->ncols;
    // The member with the lowest score becomes the seed. A new node has to be related to every
    // member, so it must turn up among the seed's neighbours, and a poorly connected seed gives
    // the shortest list.
    int32_t seed = nodes[0];
    double best_score = seed_score(g, nodes[0]);
    for (int32_t v = 1; v < *n; v++) {
        const double sc = seed_score(g, nodes[v]);
        if (sc < best_score) {
            best_score = sc;
            seed = nodes[v];
        }
    }
    work_counter_charge(g->work, 24.0 + 2.0 * g->edge_count);
    EnvArray<int32_t> cand, gathered, colmark;
    KSM_TRY(cand.reserve(g->env, total));
    KSM_TRY(gathered.reserve(g->env, total));
    KSM_TRY(colmark.reserve_zeroed(g->env, total));
    int32_t nc = 0;
    // Members and fixed columns are never taken; in_list marks what is
    // listed.
    for (int32_t v = 0; v < *n; v++) g->in_list[g->node_to_column[nodes[v]]] = 1;
    auto take = [&](int32_t node) {
        const int32_t col = g->node_to_column[node];
        if (g->in_list[col] != 0 || width(g, col) <= 1e-10) return;
        g->in_list[col] = 1;
        cand[nc++] = node;
    };
    for (int32_t e = 0; e < g->edge_count; e++) {
        if (!g->edge_alive[e]) continue;
        // The seed can be either end of an edge. As upper node it is found through edge_second,
        // and edge_lower then supplies the neighbour.
        if (g->edge_second[e] == seed) take(edge_lower(g, e));
        else if (edge_lower(g, e) == seed) take(g->edge_second[e]);
    }
    const int32_t seed_col = g->node_to_column[seed];
    if (is_binary_col(g, seed_col)) {
        int32_t ng = 0;
        for (int32_t t = 0; t < 2; t++) {
            const CliqueTable *table = g->search->parts.cliques[t];
            if (table == nullptr || table->count == 0) continue;
            clique_table_neighbours(table, seed_col, 1, 1, &ng, gathered.data(), colmark.data(),
                                    g->work);
        }
        for (int32_t q = 0; q < ng; q++) {
            // The column marks are reset here so that colmark is zero again; take then drops
            // members, fixed columns and columns already listed through an edge.
            colmark[gathered[q]] = 0;
            take(g->column_to_node[gathered[q]]);
        }
    }
    // in_list is shared with bqp_dense_add, which would leave out of its list any column still
    // marked. All marks have to be gone before the first cut is derived.
    for (int32_t q = 0; q < nc; q++) g->in_list[g->node_to_column[cand[q]]] = 0;
    for (int32_t v = 0; v < *n; v++) g->in_list[g->node_to_column[nodes[v]]] = 0;
    // Node numbers follow build_graph's order, in which values nearest the middle of their range
    // come first, so these candidates are tried first.
    std::sort(cand.data(), cand.data() + nc);
    work_counter_charge(g->work, 3.0 * nc);
    // The list may grow by candidates found useless at a set size, which
    // come round again once the set has grown.
    const int32_t cap = std::min<int64_t>(total, 2 * int64_t(nc) + 10);
    EnvArray<int32_t> list, useless_at;
    KSM_TRY(list.reserve(g->env, std::max(cap, nc)));
    KSM_TRY(useless_at.reserve(g->env, cap));
    for (int32_t q = 0; q < nc; q++) {
        list[q] = cand[q];
        useless_at[q] = 0;
    }
    int32_t len = nc;
    for (int32_t q = 0; q < len && *n < BQP_MAX_SET; q++) {
        if (limit_hit(g, false)) return 0;
        // A candidate queued again remembers the set size at that time. If the size is still the
        // same when it comes up, no candidate since has been accepted and a further round would
        // repeat itself. The first entries carry 0, which a set of three or more nodes cannot
        // equal.
        if (useless_at[q] == *n) return 0;  // nothing new since it was tried
        const int32_t c = list[q];
        int32_t entries[BQP_MAX_SET];
        bool related = true, violated = false;
        const double sc = g->scaled_value[c];
        for (int32_t v = 0; v < *n && related; v++) {
            entries[v] = member_entry(g, nodes[v], c);
            if (entries[v] == BQP_PAIR_UNKNOWN)
                related = false;
            else if (pair_violated(g, entries[v], g->scaled_value[nodes[v]], sc))
                violated = true;
        }
        work_counter_charge(g->work, 3.0 * *n);
        // An unrelated candidate is dropped for good: the set only grows, so the member it has no
        // relation to stays in it.
        if (!related) continue;
        // A candidate related to all members but on no violated pair may become useful with a
        // later member. It goes to the end of the list while there is room.
        if (!violated) {
            if (len < cap) {
                list[len] = c;
                useless_at[len] = *n;
                len++;
            }
            continue;
        }
        // The pairs are written after all tests have passed, so a rejected candidate leaves the
        // set as it was. The new node takes position *n, behind all pairs stored so far.
        for (int32_t v = 0; v < *n; v++) pairs[pair_at(v, *n)] = entries[v];
        nodes[(*n)++] = c;
        work_counter_charge(g->work, 4.0 * *n);
        if (g->bqp_on) {
            int32_t mask = 0, alpha = 1;
            const double q_new = set_inequality(g, *n, nodes, pairs, &mask, &alpha);
            // Ties go to the larger set. When a further node lowers the violation, the set keeps
            // growing but best_size stays; the first best_size nodes and their pairs still
            // describe the best set.
            if (q_new >= *best_q - 1e-13) {
                *best_q = q_new;
                *best_mask = mask;
                *best_alpha = alpha;
                *best_size = *n;
            }
        }
    }
    return 0;
}

}  // namespace

int bqp_extend_and_cut(BqpGraph *g, int32_t e_ij, int32_t e_ik, int32_t e_jk, int32_t code_ik,
                       int32_t code_jk, int32_t i, int32_t j, int32_t k) {
    int32_t pairs[BQP_MAX_PAIRS];
    int32_t nodes[BQP_MAX_SET] = {i, j, k};
    pairs[pair_at(0, 1)] = e_ij;
    // A clique relation takes precedence over an edge, since it fixes the product exactly while an
    // edge may bound it on one side. A pair with neither is entered as unknown.
    pairs[pair_at(0, 2)] = code_ik > 0 ? -code_ik : (e_ik >= 0 ? e_ik : BQP_PAIR_UNKNOWN);
    pairs[pair_at(1, 2)] = code_jk > 0 ? -code_jk : (e_jk >= 0 ? e_jk : BQP_PAIR_UNKNOWN);
    // Every node must lie on a violated pair.
    const double s[3] = {g->scaled_value[i], g->scaled_value[j], g->scaled_value[k]};
    const bool v01 = pair_violated(g, pairs[0], s[0], s[1]);
    const bool v02 = pair_violated(g, pairs[1], s[0], s[2]);
    const bool v12 = pair_violated(g, pairs[2], s[1], s[2]);
    work_counter_charge(g->work, 12.0);
    // One violated pair covers two nodes, so this asks for at least two violated pairs among the
    // three. Otherwise some node would add nothing to the violation.
    if (!((v01 || v02) && (v01 || v12) && (v02 || v12))) return 0;
    // A minor needs a value for each product, so an unknown pair rules it out. extend_set accepts
    // fully related nodes only, so the answer still holds after the set has grown.
    const bool psd_allowed =
        g->psd_on && pairs[1] != BQP_PAIR_UNKNOWN && pairs[2] != BQP_PAIR_UNKNOWN;
    double q = 0.0;
    int32_t mask = 0, alpha = 1;
    if (g->bqp_on) q = set_inequality(g, 3, nodes, pairs, &mask, &alpha);
    int32_t n = 3, best_size = 3;
    // Level 2 extends each triangle that gets here. Level 1 does so for triangles that already
    // give a violated clique inequality, and just while the budget fraction is below one half.
    bool extend = g->extend == 2;
    if (!extend && timer_limit_fraction(&g->budget, g->work) < 0.5)
        extend = q >= kCutViolation && g->extend == 1;
    if (extend) KSM_TRY(extend_set(g, &n, nodes, pairs, &best_size, &q, &mask, &alpha));
    // The clique inequality is tried first and uses the best prefix of the set. The minor is the
    // fallback, also when clique inequalities are off and q stays 0, and takes all n nodes of the
    // grown set.
    if (q > kCutViolation) return derive_clique_cut(g, best_size, nodes, pairs, mask, alpha);
    if (psd_allowed) return psd_minor_cut(g, n, nodes, pairs, nullptr);
    return 0;
}

namespace {

// The arrays of one call; every path frees them.
struct BqpCall {
    // The destructor clears the cuts of g.pool but frees just the arrays of selected. It reads
    // g.env, so the environment must be set before the first return that follows the declaration.
    BqpGraph g;
    CutPool selected;
    ~BqpCall() {
        cut_pool_clear(g.env, &g.pool);
        cut_pool_free_arrays(g.env, &g.pool);
        cut_pool_free_arrays(g.env, &selected);
    }
};

// Builds the nodes and edges; consistency cuts of duplicate products go
// into the pool.  *edges_out is 0 when there is nothing to search.
int build_graph(BqpGraph *g, int32_t *edges_out) {
    *edges_out = 0;
    const ProductRelationStore *st = g->relations;
    const int32_t n = g->ncols;
    Env *env = g->env;
    EnvArray<Candidate> cands;
    KSM_TRY(cands.reserve(env, st->count + 1));
    EnvArray<double> key;
    KSM_TRY(key.reserve(env, n));
    KSM_TRY(g->column_to_node.reserve(env, n));
    KSM_TRY(g->node_to_column.reserve(env, n));
    KSM_TRY(g->scaled_value.reserve(env, n));
    // Zero has a meaning while edges are being added: edge_start[v + 1] == 0 says that v has no
    // edge yet, and the duplicate test below relies on it.
    KSM_TRY(g->edge_start.reserve_zeroed(env, n + 1));
    KSM_TRY(g->scratch_index.reserve(env, n));
    KSM_TRY(g->dense.reserve_zeroed(env, n));
    KSM_TRY(g->out_coef.reserve(env, n));
    KSM_TRY(g->in_list.reserve_zeroed(env, n));
    for (int32_t c = 0; c < n; c++) {
        const double s = scaled_of(g, c);
        // Nodes are numbered by decreasing distance from the nearer bound: scaled values 0.5, 0.9
        // and 0.2 have keys 0.5, 0.1 and 0.2 and come in the order first, third, second. Columns
        // that are too wide get -1 and go last.
        key[c] = width(g, c) <= kWidthHigh ? std::min(s, 1.0 - s) : -1.0;
        g->node_to_column[c] = c;
    }
    work_counter_charge(g->work, 6.0 * n);
    std::stable_sort(g->node_to_column.data(), g->node_to_column.data() + n,
                     [&](int32_t a, int32_t b) { return key[a] > key[b]; });
    for (int32_t v = 0; v < n; v++) {
        g->column_to_node[g->node_to_column[v]] = v;
        g->scaled_value[v] = scaled_of(g, g->node_to_column[v]);
    }
    int32_t count = 0;
    auto in_range = [&](int32_t c) { return width(g, c) > kWidthLow && width(g, c) <= kWidthHigh; };
    for (int32_t r = 0; r < st->count; r++) {
        const int32_t a = st->first[r], b = st->second[r];
        // Squares and columns with unsuitable ranges give no edge; this also keeps the divisors in
        // scaled_product away from zero.
        if (a == b || !in_range(a) || !in_range(b)) continue;
        if (is_binary_col(g, a) && is_binary_col(g, b)) {
            const double bb = st->c_first[r], cc = st->c_second[r], dd = st->c_const[r];
            auto is = [](double p, double q) { return std::fabs(p - q) <= 1e-13; };
            // The forms in which a third column stands for a product of two binaries or their
            // complements. If z is (1 - a) b, then ab = b - z, coefficients 0 and 1; if z is (1 -
            // a)(1 - b), then ab = a + b - 1 + z, coefficients 1 and 1 with constant -1.
            const bool form = (is(bb, 0) && is(cc, 0) && is(dd, 0)) ||
                              (is(bb, 0) && is(cc, 1) && is(dd, 0)) ||
                              (is(bb, 1) && is(cc, 0) && is(dd, 0)) ||
                              (is(bb, 1) && is(cc, 1) && is(dd, -1));
            if (!form) continue;
        }
        const int32_t na = g->column_to_node[a], nb = g->column_to_node[b];
        cands[count++] = {std::min(na, nb), std::max(na, nb), r};
    }
    work_counter_charge(g->work, 10.0 * st->count + 4.0 * count);
    if (count == 0) return 0;
    // Equal pairs become neighbours, so the loop below needs to compare a candidate with the last
    // edge only. The product index as final key fixes the order among duplicates.
    std::sort(cands.data(), cands.data() + count, [](const Candidate &p, const Candidate &q) {
        if (p.lo != q.lo) return p.lo < q.lo;
        if (p.hi != q.hi) return p.hi < q.hi;
        return p.product < q.product;
    });
    KSM_TRY(g->edge_second.reserve(env, count));
    KSM_TRY(g->edge_sense.reserve(env, count));
    KSM_TRY(g->edge_value.reserve(env, count));
    KSM_TRY(g->edge_violation.reserve(env, count));
    KSM_TRY(g->edge_product.reserve(env, count));
    KSM_TRY(g->edge_alive.reserve(env, count));
    EnvArray<int32_t> marked;
    KSM_TRY(marked.reserve_zeroed(env, n));
    int32_t edges = 0;
    int32_t *ind = g->scratch_index.data();
    double *dense = g->dense.data();
    for (int32_t q = 0; q < count; q++) {
        const Candidate &c = cands[q];
        const int32_t r = c.product;
        const int32_t ca = g->node_to_column[c.lo], cb = g->node_to_column[c.hi];
        const char sense = relation_sense(g, r);
        const double value = scaled_product(g, r, ca, cb);
        const double viol =
            edge_violation_of(sense, g->scaled_value[c.lo], g->scaled_value[c.hi], value);
        work_counter_charge(g->work, 12.0);
        // A relation satisfied with more than 0.1 to spare is left out of the graph. Equations are
        // not affected, since their violation is an absolute value.
        if (viol < -0.1) continue;
        // The same upper node alone does not prove a duplicate, because the last edge may belong
        // to another lower node. The block end of c.lo equals edges exactly when that last edge
        // was added for c.lo.
        if (edges > 0 && g->edge_second[edges - 1] == c.hi && g->edge_start[c.lo + 1] > 0 &&
            g->edge_start[c.lo + 1] == edges) {
            // A duplicate of the last edge.
            const int32_t e = edges - 1;
            if (g->bqp_on) {
                const char rs = g->edge_sense[e];
                const double vr = g->edge_value[e];
                int32_t big = -1, small = -1;  // cut W_big - W_small <= 0
                // If the product is at least W_e by one relation and at most W_r by the other,
                // then W_e <= W_r must hold. When the values contradict this by more than 1e-4,
                // the difference of the two expressions is offered as a cut; the product itself
                // drops out.
                if ((rs == '>' || rs == '=') && (sense == '<' || sense == '=') &&
                    vr - value > 1e-4) {
                    big = g->edge_product[e];
                    small = r;
                } else if ((rs == '<' || rs == '=') && (sense == '>' || sense == '=') &&
                           value - vr > 1e-4) {
                    big = r;
                    small = g->edge_product[e];
                }
                if (big >= 0) {
                    int32_t len = 0;
                    double constant = 0.0;
                    bqp_add_product_expression(g, &len, ind, dense, &constant, big, 1.0);
                    bqp_add_product_expression(g, &len, ind, dense, &constant, small, -1.0);
                    KSM_TRY(bqp_add_local_cut(g, len, ind, dense, -constant, CUT_BQP));
                }
            }
            // One edge per pair remains, the more violated relation, with an equation favoured by
            // 1e-3 because it bounds the product on both sides. An equation at 0.0100 counts as
            // 0.0110 and so stays ahead of an inequality at 0.0105.
            const double rep = g->edge_violation[e] + (g->edge_sense[e] == '=' ? 1e-3 : 0.0);
            const double dup = viol + (sense == '=' ? 1e-3 : 0.0);
            if (dup > rep) {
                g->edge_sense[e] = sense;
                g->edge_value[e] = value;
                g->edge_violation[e] = viol;
                g->edge_product[e] = r;
            }
        } else {
            g->edge_second[edges] = c.hi;
            g->edge_sense[edges] = sense;
            g->edge_value[edges] = value;
            g->edge_violation[edges] = viol;
            g->edge_product[edges] = r;
            g->edge_alive[edges] = 1;
            edges++;
            g->edge_start[c.lo + 1] = edges;
        }
        if (viol > kViolated) {
            marked[c.lo] = 1;
            marked[c.hi] = 1;
        }
    }
    // Block starts: edge_start[v + 1] holds the end of v's block where v
    // had edges; carry the ends over the nodes without.
    for (int32_t v = 0; v < n; v++)
        if (g->edge_start[v + 1] < g->edge_start[v]) g->edge_start[v + 1] = g->edge_start[v];
    g->edge_count = edges;
    // Nodes that are neither marked nor fractional binaries lose their
    // edges.
    for (int32_t v = 0; v < n; v++) {
        const int32_t col = g->node_to_column[v];
        const double xv = g->x[col];
        // The small shift before floor makes a value just below 1 count as integral: 0.9999999
        // gives floor 1 and a negative difference.
        const bool frac = is_binary_col(g, col) && xv - std::floor(xv + 1e-6) > 1e-6;
        if (marked[v] || frac) continue;
        // This switches off v's own block, the edges in which v is the lower node. Edges that
        // reach v from a lower node are left to that node's test.
        for (int32_t e = g->edge_start[v]; e < g->edge_start[v + 1]; e++) g->edge_alive[e] = 0;
    }
    work_counter_charge(g->work, 5.0 * edges);
    *edges_out = edges;
    return 0;
}

int triangle_search(BqpGraph *g) {
    const int32_t n = g->ncols;
    // For the current i, pos_of[k] is the edge (i, k) or -1 and gathered_code[k] the clique code
    // of (i, k) or 0. flag[k] marks triangles already handled for the current j. All are indexed
    // by node; colmark goes by column.
    EnvArray<int32_t> pos_of, flag, gathered, gathered_code, colmark;
    KSM_TRY(pos_of.reserve(g->env, n));
    KSM_TRY(flag.reserve_zeroed(g->env, n));
    KSM_TRY(gathered.reserve(g->env, n));
    KSM_TRY(gathered_code.reserve_zeroed(g->env, n));
    KSM_TRY(colmark.reserve_zeroed(g->env, n));
    for (int32_t v = 0; v < n; v++) pos_of[v] = -1;
    for (int32_t i = 0; i < n; i++) {
        if (limit_hit(g, true)) return 0;
        const int32_t ci = g->node_to_column[i];
        const double s = g->scaled_value[i];
        // A start node at one of its bounds is skipped, as is one whose range is too wide for
        // scaling.
        if (!(std::min(s, 1.0 - s) > 1e-6) || width(g, ci) > kWidthHigh) continue;
        int32_t alive = 0;
        for (int32_t e = g->edge_start[i]; e < g->edge_start[i + 1]; e++) alive += g->edge_alive[e];
        if (alive == 0) continue;
        // The pool's size now, so that the limit per start node counts the new cuts only.
        const int32_t pool_start = g->pool.list.count;
        for (int32_t e = g->edge_start[i]; e < g->edge_start[i + 1]; e++)
            if (g->edge_alive[e]) pos_of[g->edge_second[e]] = e;
        // The clique neighbours of i with their codes.
        int32_t ng = 0;
        if (is_binary_col(g, ci)) {
            for (int32_t t = 0; t < 2; t++) {
                const CliqueTable *table = g->search->parts.cliques[t];
                if (table == nullptr || table->count == 0) continue;
                int32_t before = ng;
                clique_table_neighbours(table, ci, 1, 1, &ng, gathered.data(), colmark.data(),
                                        g->work);
                (void)before;
            }
            // gathered is rewritten in place from columns to nodes, keeping those with a relation
            // to i. kept cannot run ahead of q, so no column is lost before it is read.
            int32_t kept = 0;
            for (int32_t q = 0; q < ng; q++) {
                const int32_t col = gathered[q];
                colmark[col] = 0;
                const int32_t code = clique_code(g, ci, col);
                if (code == 0) continue;
                const int32_t node = g->column_to_node[col];
                gathered_code[node] = code;
                gathered[kept++] = node;
            }
            ng = kept;
        }
        for (int32_t e = g->edge_start[i]; e < g->edge_start[i + 1]; e++) {
            if (!g->edge_alive[e]) continue;
            // This leaves the loop by break, not return, because the arrays set for this i still
            // have to be reset below before the next start node.
            if (limit_hit(g, true) || g->pool.list.count - pool_start >= kCutsPerStart) break;
            const int32_t j = g->edge_second[e];
            // a. Edges (j, k).
            for (int32_t f = g->edge_start[j]; f < g->edge_start[j + 1]; f++) {
                if (!g->edge_alive[f]) continue;
                if (limit_hit(g, false)) break;
                const int32_t k = g->edge_second[f];
                const int32_t e_ik = pos_of[k];
                KSM_TRY(bqp_extend_and_cut(g, e, e_ik, f, gathered_code[k], 0, i, j, k));
                // When (i, k) is an edge too, step b would meet the same three nodes again through
                // it. The flag makes it skip them.
                if (e_ik >= 0) flag[k] = 1;
            }
            // b. Later edges (i, j') without an edge (j, j'): the pair takes
            // its clique relation, or nothing known about it (its product
            // then only lies in [0, 1]).
            for (int32_t f = e + 1; f < g->edge_start[i + 1]; f++) {
                if (!g->edge_alive[f]) continue;
                const int32_t j2 = g->edge_second[f];
                if (flag[j2]) {
                    flag[j2] = 0;
                    continue;
                }
                const int32_t code = clique_code(g, g->node_to_column[j], g->node_to_column[j2]);
                KSM_TRY(bqp_extend_and_cut(g, e, f, -1, 0, code, i, j, j2));
            }
            // c. Clique neighbours of i without an edge from i.
            for (int32_t q = 0; q < ng; q++) {
                const int32_t k = gathered[q];
                // Nodes with an edge from i were handled by steps a and b. The rest need not be
                // numbered above j, which is allowed because the set's order is by position and
                // the codes are computed in that order.
                if (k == j || k == i || pos_of[k] >= 0) continue;
                const int32_t code = clique_code(g, g->node_to_column[j], g->node_to_column[k]);
                KSM_TRY(bqp_extend_and_cut(g, e, -1, -1, gathered_code[k], code, i, j, k));
            }
            for (int32_t v = 0; v < n; v++) flag[v] = 0;
        }
        for (int32_t e = g->edge_start[i]; e < g->edge_start[i + 1]; e++)
            pos_of[g->edge_second[e]] = -1;
        // Only the touched entries are reset. A code left behind would give the next start node a
        // relation it does not have.
        for (int32_t q = 0; q < ng; q++) gathered_code[gathered[q]] = 0;
        work_counter_charge(g->work, 2.0 * n);
    }
    return 0;
}

}  // namespace

int separate_bqp_cuts(MipNode *node, const double *x, int32_t bqp_on, int32_t psd_on,
                      int32_t *count, WorkCounter *work) {
    if (node == nullptr || node->record == nullptr || x == nullptr) return 0;
    MipSearch *search = node->record->search;
    if (search == nullptr || (!bqp_on && !psd_on)) return 0;
    const ProductRelationStore *st = search->parts.product_relations;
    // With fewer than three product relations the separator does not start.
    if (st == nullptr || st->count < 3) return 0;
    // The allowance is a fifth of the search's work plus 1e9, less what this separator has used.
    // With 1e9 units of work and 1.15e9 used, 5e7 remains, below the minimum of 1e8, and the call
    // ends.
    const double budget = 0.2 * mip_timer_sum(search, -1, work) + 1e9 -
                          mip_separator_work_sum(search, CUT_BQP, work);
    if (budget < 1e8) return 0;
    BqpCall call;
    BqpGraph *g = &call.g;
    // Both pools are initialised right away because the destructor of call runs on every later
    // return, including the early ones below.
    cut_pool_init(&g->pool);
    cut_pool_init(&call.selected);
    g->search = search;
    g->node = node;
    g->env = search->header.env;
    g->relations = st;
    g->x = x;
    g->lb = mip_domain_lb(search);
    g->ub = mip_domain_ub(search);
    if (g->lb == nullptr || g->ub == nullptr) return 0;
    // The search's own copy of the column types takes precedence over the model's when it exists.
    g->types = !search->copies.var_types.empty() ? search->copies.var_types.data()
                                                 : search->header.model->data->lin.vtype;
    g->ncols = search->header.model->data->num_vars;
    g->bqp_on = bqp_on;
    g->psd_on = psd_on;
    // The extension: always with either parameter at 2; otherwise only
    // for a violated triangle on a model whose rows are all binary rows
    // with coefficients of one magnitude, or after a restart.
    {
        const ParamValues &pv = search->header.env->pv;
        const int32_t *classes = search->analysis.row_class_counts;
        const int64_t binary_rows = int64_t(classes[ROW_COUNT_BIN_PARTITIONING]) +
                                    classes[ROW_COUNT_BIN_COVERING] +
                                    classes[ROW_COUNT_BIN_PACKING] +
                                    classes[ROW_COUNT_BIN_EQUAL_INEQ];
        const bool uniform = binary_rows == search->header.model->data->num_constrs;
        const bool restarted = mip_root_search(search)->restarts.restart_count > 0;
        if (pv.BQPCuts >= 2 || pv.PSDCuts >= 2)
            g->extend = 2;
        else
            g->extend = uniform || restarted ? 1 : 0;
    }
    g->work = work;
    // The timer starts before the graph is built, so that this work counts towards the budget as
    // well.
    timer_init_start(&g->budget, work, 0);
    timer_set_limit(&g->budget, budget);
    int32_t edges = 0;
    KSM_TRY(build_graph(g, &edges));
    // Each violated edge is first tried as a two-node minor. If that adds a cut, the edge is
    // switched off, and the triangle search spends no effort on a product that is already being
    // cut.
    if (edges > 0 && psd_on) {
        for (int32_t v = 0; v < g->ncols; v++)
            for (int32_t e = g->edge_start[v]; e < g->edge_start[v + 1]; e++) {
                if (!g->edge_alive[e] || g->edge_violation[e] <= kViolated) continue;
                const int32_t set[2] = {v, g->edge_second[e]};
                const int32_t pair[1] = {e};
                int32_t added = 0;
                KSM_TRY(psd_minor_cut(g, 2, set, pair, &added));
                if (added) g->edge_alive[e] = 0;
            }
        work_counter_charge(work, 7.0 * edges);
    }
    if (edges > 0) KSM_TRY(triangle_search(g));
    if (g->pool.list.count == 0) return 0;
    // Selection and output.
    const Env *env = search->header.env;
    int32_t taken = 0;
    CutSelectRule rule;
    rule.orth = 0.7;
    rule.dense = env->pv.KEST_PAR_CUTDENSEFAC;
    rule.rootpass = search->root.root_round;
    // Row and nonzero limits this large leave the selection to the other settings of the rule.
    rule.maxrows = 2000000000;
    rule.maxnnz = 2000000000;
    KSM_TRY(cut_pool_select_violated(node, &g->pool, &call.selected, x, mip_incumbent_x(search),
                                     &rule, &taken, nullptr, work));
    // The cuts are built from the current bounds of the columns. Below the root these can be
    // tighter than the model's, so the cut is added as local to the node; at depth 0 it goes in as
    // a global one.
    const bool local = node->record->depth > 0;
    for (int32_t q = 0; q < call.selected.list.count; q++) {
        const PoolCut *cut = call.selected.list.cuts[q];
        // The derivations are finished, so their output buffer can hold the scaled values.
        // Coefficients and right-hand side must both be multiplied by the cut's scale, or the
        // inequality would change.
        double *vals = g->out_coef.data();
        for (int32_t t = 0; t < cut->len; t++) vals[t] = cut->val[t] * cut->scale;
        const double rhs = cut->rhs * cut->scale;
        if (local)
            KSM_TRY(add_local_cut_to_pool(node, node, cut->len, cut->ind.data(), vals, cut->sense,
                                          rhs, cut->type, work));
        else
            KSM_TRY(add_cut_to_pool(node, cut->len, cut->ind.data(), vals, cut->sense, rhs,
                                    cut->type, work));
        (*count)++;
        work_counter_charge(work, 6.0);
    }
    return 0;
}

namespace {

int bqp_separator_round(const CutRound *round, WorkCounter *work) {
    if (round->node == nullptr || round->point == nullptr) return 0;
    // The LP point is preferred and the round's other point is the substitute. Bit 1 of variant
    // switches the clique inequalities on and bit 2 the minors, the coding that bqp_separator_asks
    // writes.
    return separate_bqp_cuts(round->node, round->lp_point != nullptr ? round->lp_point : round->point,
                             (round->variant & 1) ? 1 : 0, (round->variant & 2) ? 1 : 0,
                             round->found, work);
}

}  // namespace

int bqp_separator_exec(SeparatorPlugin *self, const SeparatorCall *call, PluginOutcome *outcome,
                       WorkCounter *work) {
    (void)self;
    return cut_round_exec(call, outcome, work, bqp_separator_round);
}

int bqp_separator_asks(const SeparatorPlugin *self, CutAskCall *call, int32_t *ask) {
    (void)self;
    const int32_t *on = call->switches->on;
    // One separator serves two switches. With both on, variant is 3; with neither on it is 0 and
    // the separator does not ask to run.
    call->variant = (on[CUT_BQP] ? 1 : 0) | (on[CUT_PSD] ? 2 : 0);
    *ask = call->variant != 0 ? 1 : 0;
    return 0;
}
