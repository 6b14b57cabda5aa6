// The literal graph of a MIP search (literal_graph.h).
//
// Reading.  Every row is taken as sum a x <= b (a '>' row held as given is
// negated on the fly) or as an equality.  Binaries that two-entry equalities
// tie together (x1 = x2 or x1 = 1 - x2) form classes of nodes; in the rows
// of two and three entries each binary entry is replaced by its class root,
// so that relations of equivalent binaries meet.
//
// A relation "when z = k then x_P - x_Q <= f" (or ">= g") comes from a row
// c x_u -/+ c x_v + a_z z <= b.  All relations of one switch literal (z, k)
// on one pair (P, Q) merge into the tightest "<=" and ">=" bound; when the
// two contradict, z = k is impossible and z is fixed to 1 - k; when they
// allow only P = Q, they give an equality arc (or a complement arc when Q
// is a complemented binary); the relations that force a positive distance
// between P and Q are kept.
//
// Distances.  A set of cases (switch literals) of which at most one fails
// in any solution (the two values of a binary; the literals of a clique,
// each case being that its literal is false) gives, for each pair (P, Q)
// that two or more of its cases separate, |x_P - x_Q| >= the second largest
// of their distances: only one case can fail.  Such pairs, and those of
// two-entry rows x_P - x_Q <= -gap, are covered by groups of columns that
// pairwise differ by at least the group's gap.
#include "mip/cutpool/literal_graph.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "mip/propagation/global_bounds.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "presolve/mip/pair_graph_groups.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/union_find.h"
#include "runtime/work.h"

namespace {

constexpr double COEF_ZERO = 1e-10;
// The double just below 1e-4: distances at or below it separate nothing.
constexpr double GAP_MARGIN = 9.999999999999999e-05;
constexpr double CONTRADICTION_TOL = 1e-6;
constexpr double INTEGER_ROUNDING = 1e-10;
// The bound that marks a relation the merge used up.
constexpr double USED_BOUND = 1e101;
constexpr int64_t MAX_RELATIONS = 1999999999;
constexpr int64_t MAX_PAIRS = 999999999;
constexpr int64_t FIRST_CAPACITY = 128;
constexpr int32_t MAX_COLUMNS = 1000000000;
// A bound change must move a bound by more than this.
constexpr double TIGHTEN_MIN_STEP = 1e-5;

// Room for one more element in a list that doubles from FIRST_CAPACITY.
template <typename T>
int list_room(Env *env, EnvArray<T> &list, int64_t count) {
    if (count < list.capacity() && list.data() != nullptr) return 0;
    return list.reserve(env, std::max(FIRST_CAPACITY, 2 * list.capacity()));
}

// Conditional relations: when x_z = k, x_P - x_Q <= bound (sense '<') or
// >= bound (sense '>'); P < Q always.
struct RelationList {
    int64_t count = 0;
    EnvArray<int32_t> z, k, p, q;
    EnvArray<char> sense;
    EnvArray<double> bound;
    EnvArray<int64_t> index;  // 2n + 1: the relations of switch literal (z, k) from slot 2z + k
};

struct EqualityList {
    int64_t count = 0;
    EnvArray<int32_t> z, k, p, q;
};

struct PairList {
    int64_t count = 0;
    EnvArray<int32_t> cols;  // two per pair, the smaller first
    EnvArray<double> gap;
};

struct FixingList {
    int64_t count = 0;
    EnvArray<int32_t> col, val;
};

struct PairRelationSet {
    int32_t n = 0;
    RelationList rel;
    EqualityList eq;
    EqualityList comp;  // q is the column of the complemented Q
    PairList pairs;
    FixingList fixes;
};

// What the build reads of the search.
struct BuildContext {
    MipSearch *search = nullptr;
    Env *env = nullptr;
    const ModelData *data = nullptr;
    const char *types = nullptr;
    const double *lb = nullptr;  // the search domain's bounds
    const double *ub = nullptr;
    int32_t n = 0;
    PairRelationSet *set = nullptr;
    WorkCounter *work = nullptr;
};

bool is_binary(const BuildContext &c, int32_t j) {
    return c.types[j] == 'B' && c.lb[j] >= 0.0 && c.ub[j] <= 1.0;
}
bool is_continuous_node(const BuildContext &c, int32_t node) {
    return node < c.n && c.types[node] == 'C';
}

struct Entry {
    int32_t col;
    double coef;
};

int pair_relation_append(const BuildContext &c, int32_t z, int32_t k, int32_t p, int32_t q,
                         double bound) {
    RelationList &r = c.set->rel;
    if (r.count >= MAX_RELATIONS) return 0;
    char sense = '<';
    if (p > q) {
        std::swap(p, q);
        bound = -bound;
        sense = '>';
    }
    if (!is_continuous_node(c, p) && !is_continuous_node(c, q))
        bound = std::floor(bound + INTEGER_ROUNDING);
    KSM_TRY(list_room(c.env, r.z, r.count));
    KSM_TRY(list_room(c.env, r.k, r.count));
    KSM_TRY(list_room(c.env, r.p, r.count));
    KSM_TRY(list_room(c.env, r.q, r.count));
    KSM_TRY(list_room(c.env, r.sense, r.count));
    KSM_TRY(list_room(c.env, r.bound, r.count));
    r.z[r.count] = z;
    r.k[r.count] = k;
    r.p[r.count] = p;
    r.q[r.count] = q;
    r.sense[r.count] = sense;
    r.bound[r.count] = bound;
    r.count++;
    return 0;
}

// |x_p - x_q| >= gap for two columns p < q.
int pair_gap_append(const BuildContext &c, int32_t p, int32_t q, double gap) {
    PairList &l = c.set->pairs;
    if (l.count >= MAX_PAIRS) return 0;
    // Only columns: a complemented binary is never a member of a group.
    if (p >= c.n || q >= c.n || p == q) return 0;
    if (c.types[p] == 'B') return 0;
    if (!is_continuous_node(c, p) && !is_continuous_node(c, q))
        gap = std::ceil(gap - INTEGER_ROUNDING);
    KSM_TRY(list_room(c.env, l.cols, 2 * l.count + 1));
    KSM_TRY(list_room(c.env, l.gap, l.count));
    l.cols[2 * l.count] = p;
    l.cols[2 * l.count + 1] = q;
    l.gap[l.count] = gap;
    l.count++;
    return 0;
}

int equality_append(Env *env, EqualityList *l, int32_t z, int32_t k, int32_t p, int32_t q) {
    if (l->count >= MAX_RELATIONS) return 0;
    KSM_TRY(list_room(env, l->z, l->count));
    KSM_TRY(list_room(env, l->k, l->count));
    KSM_TRY(list_room(env, l->p, l->count));
    KSM_TRY(list_room(env, l->q, l->count));
    l->z[l->count] = z;
    l->k[l->count] = k;
    l->p[l->count] = p;
    l->q[l->count] = q;
    l->count++;
    return 0;
}

int fixing_append(Env *env, FixingList *l, int32_t col, int32_t val) {
    KSM_TRY(list_room(env, l->col, l->count));
    KSM_TRY(list_room(env, l->val, l->count));
    l->col[l->count] = col;
    l->val[l->count] = val;
    l->count++;
    return 0;
}

// The relations of one row c s_u x_u + c s_v x_v (+ a_z x_z) <= b (or =):
// u and v carry coefficients of one magnitude c; the optional third entry
// is the switch, always on a binary column.
int pair_relation_add_row(const BuildContext &c, Entry u, Entry v, const Entry *z, char sense,
                          double rhs) {
    const double mag = std::fabs(u.coef);
    if (!(std::fabs(mag - std::fabs(v.coef)) <= COEF_ZERO) || !(mag > COEF_ZERO)) return 0;
    if (v.col < u.col) std::swap(u, v);
    const double sides[2] = {-1.0, 1.0};
    const int first = sense == '=' ? 0 : 1;
    for (int t = first; t < 2; t++) {
        const double h = sides[t];
        const double su = h * u.coef / mag;
        const double sv = h * v.coef / mag;
        double o = h * rhs / mag;
        const double m = z != nullptr ? h * z->coef / mag : 0.0;
        int32_t p = 0, q = 0;
        if (su > 0.0 && sv < 0.0) {
            p = u.col;
            q = v.col;
        } else if (su < 0.0 && sv > 0.0) {
            p = v.col;
            q = u.col;
        } else if (su > 0.0 && sv > 0.0) {
            // x_u + x_v <= o reads x_u - (1 - x_v) <= o - 1.
            if (!is_binary(c, u.col) || !is_binary(c, v.col)) continue;
            p = u.col;
            q = c.n + v.col;
            o -= 1.0;
        } else {
            // -x_u - x_v <= o reads (1 - x_v) - x_u <= o + 1.
            if (!is_binary(c, u.col) || !is_binary(c, v.col)) continue;
            p = c.n + v.col;
            q = u.col;
            o += 1.0;
        }
        if (z != nullptr) {
            // x_P - x_Q + m z <= o: with m > 0 the relation binds at z = 1.
            if (m > 0.0)
                KSM_TRY(pair_relation_append(c, z->col, 1, p, q, o - m));
            else
                KSM_TRY(pair_relation_append(c, z->col, 0, p, q, o));
        } else if (o < -GAP_MARGIN) {
            KSM_TRY(pair_gap_append(c, std::min(p, q), std::max(p, q), -o));
        }
    }
    return 0;
}

// A row as <= (or =) with its entries ordered: non-binary entries first,
// then the binary ones by decreasing |a|; *bin_start is the position of
// the first binary entry.
void read_row(const BuildContext &c, int32_t i, Entry *out, int32_t *len, int32_t *bin_start,
              double *rhs, char *sense) {
    const LinearMatrix &a = c.data->matrix;
    const int64_t beg = a.row_beg[i];
    const int32_t count = static_cast<int32_t>(a.row_end[i] - beg);
    const double sign = model_row_le_sign(c.data, i);
    int32_t nb = 0;
    for (int32_t k = 0; k < count; k++) {
        const int32_t j = a.row_col[beg + k];
        if (!is_binary(c, j)) out[nb++] = {j, sign * a.row_coef[beg + k]};
    }
    int32_t at = nb;
    for (int32_t k = 0; k < count; k++) {
        const int32_t j = a.row_col[beg + k];
        if (is_binary(c, j)) out[at++] = {j, sign * a.row_coef[beg + k]};
    }
    // The columns of a row are distinct, so the order is total.
    std::sort(out + nb, out + count, [](const Entry &x, const Entry &y) {
        if (std::fabs(x.coef) != std::fabs(y.coef)) return std::fabs(x.coef) > std::fabs(y.coef);
        return x.col < y.col;
    });
    *len = count;
    *bin_start = nb;
    *rhs = sign * c.data->lin.rhs[i];
    *sense = c.data->lin.sense[i] == '=' ? '=' : '<';
}

// Two-entry equalities over binaries: x1 = x2 and x1 = 1 - x2 join node
// classes.
void join_equivalent_binaries(const BuildContext &c, UnionFind *uf) {
    const LinearMatrix &a = c.data->matrix;
    const int32_t n = c.n;
    for (int32_t i = 0; i < c.data->num_constrs; i++) {
        if (c.data->lin.sense[i] != '=' || a.row_end[i] - a.row_beg[i] != 2) continue;
        const int64_t beg = a.row_beg[i];
        const int32_t c1 = a.row_col[beg], c2 = a.row_col[beg + 1];
        if (c1 == c2 || !is_binary(c, c1) || !is_binary(c, c2)) continue;
        const double a1 = a.row_coef[beg], a2 = a.row_coef[beg + 1];
        const double rhs = c.data->lin.rhs[i];
        if (std::fabs(rhs) <= COEF_ZERO && std::fabs(a1 + a2) <= COEF_ZERO) {
            union_find_join(uf, c1, c2);
            union_find_join(uf, n + c1, n + c2);
        } else if (std::fabs(a1 - rhs) <= COEF_ZERO && std::fabs(a2 - rhs) <= COEF_ZERO) {
            union_find_join(uf, c1, n + c2);
            union_find_join(uf, n + c1, c2);
        }
    }
    work_counter_charge(c.work, 5.0 * c.data->num_constrs);
}

// The relations of the rows of two and three entries.
int collect_relations(const BuildContext &c, UnionFind *uf) {
    const LinearMatrix &a = c.data->matrix;
    const int32_t n = c.n;
    for (int32_t i = 0; i < c.data->num_constrs; i++) {
        const int64_t count = a.row_end[i] - a.row_beg[i];
        if (count < 2 || count > 3) continue;
        Entry e[3];
        int32_t len = 0, bin_start = 0;
        double rhs = 0.0;
        char sense = '<';
        read_row(c, i, e, &len, &bin_start, &rhs, &sense);
        if (bin_start != 0 && bin_start != 2) continue;
        // Binaries in terms of their class roots.
        for (int32_t k = bin_start; k < len; k++) {
            const int32_t r = union_find_root(uf, e[k].col);
            if (r < n) {
                e[k].col = r;
            } else {
                e[k].col = r - n;
                rhs -= e[k].coef;
                e[k].coef = -e[k].coef;
            }
        }
        bool dropped = false;
        if (len == 3) {
            const int into = e[2].col == e[0].col ? 0 : e[2].col == e[1].col ? 1 : -1;
            if (into >= 0) {
                e[into].coef += e[2].coef;
                if (std::fabs(e[into].coef) <= COEF_ZERO) dropped = true;
                len = 2;
            }
        }
        if (!dropped && e[0].col == e[1].col) {
            if (len == 2) {
                dropped = true;
            } else {
                e[0].coef += e[1].coef;
                if (std::fabs(e[0].coef) <= COEF_ZERO) dropped = true;
                e[1] = e[2];
                len = 2;
            }
        }
        if (dropped) continue;
        if (len == 2) {
            KSM_TRY(pair_relation_add_row(c, e[0], e[1], nullptr, sense, rhs));
        } else {
            KSM_TRY(pair_relation_add_row(c, e[0], e[1], &e[2], sense, rhs));
            if (bin_start == 0) {
                // Three binaries: each pair once, the third as the switch.
                KSM_TRY(pair_relation_add_row(c, e[0], e[2], &e[1], sense, rhs));
                KSM_TRY(pair_relation_add_row(c, e[1], e[2], &e[0], sense, rhs));
            }
        }
    }
    work_counter_charge(c.work, 5.0 * c.data->num_constrs);
    return 0;
}

// Reorders the relations by perm (perm[t] is the relation that goes to
// place t) and keeps the first `keep` of them.
int permute_relations(Env *env, RelationList *r, const int64_t *perm, int64_t keep) {
    RelationList out;
    const int64_t cap = std::max<int64_t>(keep, 1);
    KSM_TRY(out.z.reserve(env, cap));
    KSM_TRY(out.k.reserve(env, cap));
    KSM_TRY(out.p.reserve(env, cap));
    KSM_TRY(out.q.reserve(env, cap));
    KSM_TRY(out.sense.reserve(env, cap));
    KSM_TRY(out.bound.reserve(env, cap));
    for (int64_t t = 0; t < keep; t++) {
        const int64_t s = perm[t];
        out.z[t] = r->z[s];
        out.k[t] = r->k[s];
        out.p[t] = r->p[s];
        out.q[t] = r->q[s];
        out.sense[t] = r->sense[s];
        out.bound[t] = r->bound[s];
    }
    out.count = keep;
    *r = static_cast<RelationList &&>(out);
    return 0;
}

int sort_relations(Env *env, RelationList *r) {
    EnvArray<int64_t> perm;
    KSM_TRY(perm.reserve(env, r->count));
    for (int64_t t = 0; t < r->count; t++) perm[t] = t;
    const int32_t *z = r->z.data(), *k = r->k.data(), *p = r->p.data(), *q = r->q.data();
    std::sort(perm.data(), perm.data() + r->count, [&](int64_t x, int64_t y) {
        if (z[x] != z[y]) return z[x] < z[y];
        if (k[x] != k[y]) return k[x] < k[y];
        if (p[x] != p[y]) return p[x] < p[y];
        if (q[x] != q[y]) return q[x] < q[y];
        return x < y;
    });
    return permute_relations(env, r, perm.data(), r->count);
}

// The relations [begin, end) of one switch literal (z, k), sorted by
// (P, Q): merged per pair; contradictions fix the switch, equalities give
// arcs, and relations that separate nothing are used up.
int pair_relation_merge_group(const BuildContext &c, int64_t begin, int64_t end) {
    RelationList &r = c.set->rel;
    const int32_t n = c.n;
    for (int64_t a = begin; a < end;) {
        int64_t b = a + 1;
        while (b < end && r.p[b] == r.p[a] && r.q[b] == r.q[a]) b++;
        int64_t le = -1, ge = -1;
        for (int64_t t = a; t < b; t++) {
            if (r.sense[t] == '<') {
                if (le < 0 || r.bound[t] < r.bound[le]) {
                    if (le >= 0) r.bound[le] = USED_BOUND;
                    le = t;
                } else {
                    r.bound[t] = USED_BOUND;
                }
            } else {
                if (ge < 0 || r.bound[t] > r.bound[ge]) {
                    if (ge >= 0) r.bound[ge] = USED_BOUND;
                    ge = t;
                } else {
                    r.bound[t] = USED_BOUND;
                }
            }
        }
        if (le >= 0 && ge >= 0) {
            const double f = r.bound[le], g = r.bound[ge];
            if (f < g - CONTRADICTION_TOL) {
                KSM_TRY(fixing_append(c.env, &c.set->fixes, r.z[a], 1 - r.k[a]));
                r.bound[le] = USED_BOUND;
                r.bound[ge] = USED_BOUND;
                le = ge = -1;
            } else if (f <= COEF_ZERO && g >= -COEF_ZERO) {
                if (r.q[a] < n)
                    KSM_TRY(equality_append(c.env, &c.set->eq, r.z[a], r.k[a], r.p[a], r.q[a]));
                else
                    KSM_TRY(
                        equality_append(c.env, &c.set->comp, r.z[a], r.k[a], r.p[a], r.q[a] - n));
            }
        }
        if (le >= 0 && r.bound[le] >= -GAP_MARGIN) r.bound[le] = USED_BOUND;
        if (ge >= 0 && r.bound[ge] <= GAP_MARGIN) r.bound[ge] = USED_BOUND;
        a = b;
    }
    work_counter_charge(c.work, 4.0 * static_cast<double>(end - begin) + 4.0);
    return 0;
}

int merge_relations(const BuildContext &c) {
    RelationList &r = c.set->rel;
    KSM_TRY(sort_relations(c.env, &r));
    for (int64_t a = 0; a < r.count;) {
        int64_t b = a + 1;
        while (b < r.count && r.z[b] == r.z[a] && r.k[b] == r.k[a]) b++;
        KSM_TRY(pair_relation_merge_group(c, a, b));
        a = b;
    }
    EnvArray<int64_t> keep;
    KSM_TRY(keep.reserve(c.env, std::max<int64_t>(r.count, 1)));
    int64_t kept = 0;
    for (int64_t t = 0; t < r.count; t++)
        if (r.bound[t] != USED_BOUND) keep[kept++] = t;
    return permute_relations(c.env, &r, keep.data(), kept);
}

// The start of the relations of every switch literal slot 2z + k.
int pair_relation_index(const BuildContext &c) {
    RelationList &r = c.set->rel;
    const int64_t slots = 2 * static_cast<int64_t>(c.n) + 1;
    KSM_TRY(r.index.reserve_zeroed(c.env, slots));
    for (int64_t t = 0; t < r.count; t++) r.index[2 * static_cast<int64_t>(r.z[t]) + r.k[t] + 1]++;
    for (int64_t s = 1; s < slots; s++) r.index[s] += r.index[s - 1];
    work_counter_charge(c.work, 2.0 * c.n + 2.0 * static_cast<double>(r.count));
    return 0;
}

// One switch literal of a case set.
struct Case {
    int32_t col;
    int32_t val;
};

// Distances from a set of cases of which at most one fails: per pair, the
// second largest distance among the cases' relations.
int pair_relation_gaps_from_cases(const BuildContext &c, const Case *cases, int32_t count,
                                  EnvArray<int64_t> *scratch) {
    const RelationList &r = c.set->rel;
    int64_t collected = 0;
    for (int32_t t = 0; t < count; t++) {
        const int64_t slot = 2 * static_cast<int64_t>(cases[t].col) + cases[t].val;
        for (int64_t s = r.index[slot]; s < r.index[slot + 1]; s++) {
            KSM_TRY(scratch->grow(c.env, collected + 1));
            (*scratch)[collected++] = s;
        }
    }
    work_counter_charge(c.work, 6.0 * static_cast<double>(collected) + 3.0 * count);
    if (collected < 2) return 0;
    int64_t *list = scratch->data();
    const int32_t *p = r.p.data(), *q = r.q.data();
    std::sort(list, list + collected, [&](int64_t x, int64_t y) {
        if (p[x] != p[y]) return p[x] < p[y];
        if (q[x] != q[y]) return q[x] < q[y];
        return x < y;
    });
    for (int64_t a = 0; a < collected;) {
        int64_t b = a + 1;
        while (b < collected && p[list[b]] == p[list[a]] && q[list[b]] == q[list[a]]) b++;
        double largest = 0.0, second = 0.0;
        for (int64_t t = a; t < b; t++) {
            const double d = std::fabs(r.bound[list[t]]);
            if (d > largest) {
                second = largest;
                largest = d;
            } else if (d > second) {
                second = d;
            }
        }
        if (second > 0.0) KSM_TRY(pair_gap_append(c, p[list[a]], q[list[a]], second));
        a = b;
    }
    work_counter_charge(c.work, 3.0 * static_cast<double>(collected));
    return 0;
}

// The clique prefix of one side s of a row whose binary entries stand last
// by decreasing |a|: entries [e, d) pairwise cannot leave the side of the
// signed row's minimum activity together, and when that prefix has at
// least two and at most `limit` entries, the entries [d, f) conflict with
// entry d - 2 (and so with the whole prefix).  All three are 0 when the
// row has fewer than two binary entries or an infinite minimum activity.
void row_clique_prefix(const BuildContext &c, int32_t len, const Entry *row, int32_t bin_start,
                       double rhs, double s, int32_t limit, int32_t *e_out, int32_t *d_out,
                       int32_t *f_out) {
    *e_out = *d_out = *f_out = 0;
    if (len - bin_start < 2) return;
    double minact = 0.0;
    for (int32_t k = 0; k < len; k++) {
        const double a = s * row[k].coef;
        const double bound = a > 0.0 ? c.lb[row[k].col] : c.ub[row[k].col];
        if (std::fabs(bound) >= 1e30) return;
        minact += a * bound;
    }
    const double g = s * rhs - minact + GAP_MARGIN;
    const int32_t e = bin_start;
    int32_t d = len;
    for (int32_t i = e; i + 1 < len; i++)
        if (std::fabs(row[i].coef) + std::fabs(row[i + 1].coef) < g) {
            d = i + 1;
            break;
        }
    int32_t f = d;
    if (d - e >= 2 && d - e <= limit && d != len) {
        f = len;
        const double pivot = std::fabs(row[d - 2].coef);
        for (int32_t k = d; k < len; k++)
            if (std::fabs(row[k].coef) + pivot < g) {
                f = k;
                break;
            }
    }
    *e_out = e;
    *d_out = d;
    *f_out = f;
}

// The case of a clique literal: that it is false.
Case clique_case(const Entry &entry, double s) {
    return {entry.col, s * entry.coef > 0.0 ? 0 : 1};
}

bool unfixed(const BuildContext &c, int32_t j) { return c.lb[j] < c.ub[j]; }

int gaps_from_binaries(const BuildContext &c, EnvArray<int64_t> *scratch) {
    for (int32_t j = 0; j < c.n; j++) {
        if (c.types[j] != 'B' || c.lb[j] != 0.0 || c.ub[j] != 1.0) continue;
        const Case cases[2] = {{j, 0}, {j, 1}};
        KSM_TRY(pair_relation_gaps_from_cases(c, cases, 2, scratch));
    }
    work_counter_charge(c.work, 3.0 * c.n);
    return 0;
}

int gaps_from_row_cliques(const BuildContext &c, EnvArray<int64_t> *scratch) {
    const LinearMatrix &a = c.data->matrix;
    int64_t longest = 0;
    for (int32_t i = 0; i < c.data->num_constrs; i++)
        longest = std::max(longest, a.row_end[i] - a.row_beg[i]);
    if (longest < 2) return 0;
    EnvArray<Entry> row;
    EnvArray<Case> cases;
    KSM_TRY(row.reserve(c.env, longest));
    KSM_TRY(cases.reserve(c.env, longest));
    for (int32_t i = 0; i < c.data->num_constrs; i++) {
        int32_t len = 0, bin_start = 0;
        double rhs = 0.0;
        char sense = '<';
        read_row(c, i, row.data(), &len, &bin_start, &rhs, &sense);
        work_counter_charge(c.work, 5.0 * len);
        const double sides[2] = {-1.0, 1.0};
        for (int t = sense == '=' ? 0 : 1; t < 2; t++) {
            const double s = sides[t];
            int32_t e = 0, d = 0, f = 0;
            row_clique_prefix(c, len, row.data(), bin_start, rhs, s, 2, &e, &d, &f);
            if (d - e < 2) continue;
            int32_t core = 0;
            for (int32_t k = e; k < d - 1; k++)
                if (unfixed(c, row[k].col)) cases[core++] = clique_case(row[k], s);
            if (core == 0) continue;
            bool extended = false;
            for (int32_t k = d - 1; k < f; k++) {
                if (!unfixed(c, row[k].col)) continue;
                cases[core] = clique_case(row[k], s);
                KSM_TRY(pair_relation_gaps_from_cases(c, cases.data(), core + 1, scratch));
                extended = true;
            }
            if (!extended && core >= 2)
                KSM_TRY(pair_relation_gaps_from_cases(c, cases.data(), core, scratch));
        }
    }
    return 0;
}

// Equality and complement arcs, each listed at both ends; only when there
// is a complement equality (the cycles the arcs serve need one).
int literal_graph_arcs_build(const BuildContext &c, LiteralGraph *g) {
    const EqualityList &eq = c.set->eq;
    const EqualityList &comp = c.set->comp;
    if (comp.count == 0) return 0;
    // Slot counts stay within the 32-bit starts.
    if (2 * eq.count > INT32_MAX || 2 * comp.count > INT32_MAX) return 0;
    Env *env = c.env;
    const int32_t n = c.n;
    LiteralEqualityArcs &ea = g->equalities;
    KSM_TRY(ea.starts.reserve_zeroed(env, static_cast<int64_t>(n) + 1));
    const int64_t eslots = std::max<int64_t>(2 * eq.count, 1);
    KSM_TRY(ea.neighbour.reserve(env, eslots));
    KSM_TRY(ea.switch_col.reserve(env, eslots));
    KSM_TRY(ea.switch_val.reserve(env, eslots));
    LiteralComplementArcs &ca = g->complements;
    KSM_TRY(ca.starts.reserve_zeroed(env, static_cast<int64_t>(n) + 1));
    const int64_t cslots = 2 * comp.count;
    KSM_TRY(ca.own.reserve(env, cslots));
    KSM_TRY(ca.neighbour.reserve(env, cslots));
    KSM_TRY(ca.switch_col.reserve(env, cslots));
    KSM_TRY(ca.switch_val.reserve(env, cslots));
    EnvArray<int32_t> fill;
    KSM_TRY(fill.reserve(env, static_cast<int64_t>(n) + 1));

    for (int64_t t = 0; t < eq.count; t++) {
        ea.starts[eq.p[t] + 1]++;
        ea.starts[eq.q[t] + 1]++;
    }
    for (int32_t j = 0; j < n; j++) ea.starts[j + 1] += ea.starts[j];
    for (int32_t j = 0; j <= n; j++) fill[j] = ea.starts[j];
    for (int64_t t = 0; t < eq.count; t++) {
        const int32_t ends[2] = {eq.p[t], eq.q[t]};
        for (int side = 0; side < 2; side++) {
            const int32_t at = fill[ends[side]]++;
            ea.neighbour[at] = ends[1 - side];
            ea.switch_col[at] = eq.z[t];
            ea.switch_val[at] = eq.k[t];
        }
    }

    for (int64_t t = 0; t < comp.count; t++) {
        ca.starts[comp.p[t] + 1]++;
        ca.starts[comp.q[t] + 1]++;
    }
    for (int32_t j = 0; j < n; j++) ca.starts[j + 1] += ca.starts[j];
    for (int32_t j = 0; j <= n; j++) fill[j] = ca.starts[j];
    for (int64_t t = 0; t < comp.count; t++) {
        const int32_t ends[2] = {comp.p[t], comp.q[t]};
        for (int side = 0; side < 2; side++) {
            const int32_t at = fill[ends[side]]++;
            ca.own[at] = ends[side];
            ca.neighbour[at] = ends[1 - side];
            ca.switch_col[at] = comp.z[t];
            ca.switch_val[at] = comp.k[t];
        }
    }
    ca.slots = static_cast<int32_t>(cslots);
    const double relations = static_cast<double>(eq.count + comp.count);
    work_counter_charge(c.work, 4.0 * relations + 2.0 * n + 12.0 * relations);
    return 0;
}

// The precedence arcs of the relations left whose Q is a column.
int literal_graph_precedences_build(const BuildContext &c, LiteralGraph *g) {
    const RelationList &r = c.set->rel;
    const int32_t n = c.n;
    int64_t arcs = 0;
    for (int64_t t = 0; t < r.count; t++)
        if (r.q[t] < n) arcs++;
    work_counter_charge(c.work, 4.0 * static_cast<double>(r.count));
    if (arcs < 2 || arcs > INT32_MAX) return 0;
    Env *env = c.env;
    LiteralPrecedenceArcs &pa = g->precedences;
    KSM_TRY(pa.later.reserve(env, arcs));
    KSM_TRY(pa.earlier.reserve(env, arcs));
    KSM_TRY(pa.switch_col.reserve(env, arcs));
    KSM_TRY(pa.switch_val.reserve(env, arcs));
    KSM_TRY(pa.gap.reserve(env, arcs));
    KSM_TRY(pa.later_starts.reserve_zeroed(env, static_cast<int64_t>(n) + 1));
    KSM_TRY(pa.by_earlier.reserve(env, arcs));
    KSM_TRY(pa.earlier_starts.reserve_zeroed(env, static_cast<int64_t>(n) + 1));
    EnvArray<int32_t> fill;
    KSM_TRY(fill.reserve(env, static_cast<int64_t>(n) + 1));
    // x_P - x_Q <= f (f < 0): Q comes -f after P; x_P - x_Q >= g: P comes g
    // after Q.
    auto later_of = [&](int64_t t) { return r.sense[t] == '<' ? r.q[t] : r.p[t]; };
    auto earlier_of = [&](int64_t t) { return r.sense[t] == '<' ? r.p[t] : r.q[t]; };
    for (int64_t t = 0; t < r.count; t++)
        if (r.q[t] < n) pa.later_starts[later_of(t) + 1]++;
    for (int32_t j = 0; j < n; j++) pa.later_starts[j + 1] += pa.later_starts[j];
    for (int32_t j = 0; j <= n; j++) fill[j] = pa.later_starts[j];
    for (int64_t t = 0; t < r.count; t++) {
        if (r.q[t] >= n) continue;
        const int32_t at = fill[later_of(t)]++;
        pa.later[at] = later_of(t);
        pa.earlier[at] = earlier_of(t);
        pa.switch_col[at] = r.z[t];
        pa.switch_val[at] = r.k[t];
        pa.gap[at] = std::fabs(r.bound[t]);
    }
    work_counter_charge(c.work, 11.0 * static_cast<double>(arcs));
    pa.count = static_cast<uint32_t>(arcs);
    // Each later column's arcs by earlier column (ties in placing order,
    // so equal inputs give equal graphs).
    EnvArray<int32_t> perm;
    KSM_TRY(perm.reserve(env, arcs));
    for (int32_t a = 0; a < static_cast<int32_t>(arcs); a++) perm[a] = a;
    const int32_t *earlier = pa.earlier.data();
    for (int32_t j = 0; j < n; j++) {
        const int32_t b = pa.later_starts[j], e = pa.later_starts[j + 1];
        if (e - b > 1)
            std::sort(perm.data() + b, perm.data() + e, [&](int32_t x, int32_t y) {
                return earlier[x] != earlier[y] ? earlier[x] < earlier[y] : x < y;
            });
    }
    {
        EnvArray<int32_t> col, val;
        EnvArray<double> gap;
        EnvArray<int32_t> earl;
        KSM_TRY(col.reserve(env, arcs));
        KSM_TRY(val.reserve(env, arcs));
        KSM_TRY(gap.reserve(env, arcs));
        KSM_TRY(earl.reserve(env, arcs));
        for (int32_t a = 0; a < static_cast<int32_t>(arcs); a++) {
            earl[a] = pa.earlier[perm[a]];
            col[a] = pa.switch_col[perm[a]];
            val[a] = pa.switch_val[perm[a]];
            gap[a] = pa.gap[perm[a]];
        }
        pa.earlier = static_cast<EnvArray<int32_t> &&>(earl);
        pa.switch_col = static_cast<EnvArray<int32_t> &&>(col);
        pa.switch_val = static_cast<EnvArray<int32_t> &&>(val);
        pa.gap = static_cast<EnvArray<double> &&>(gap);
    }
    work_counter_charge(c.work, 4.0 * static_cast<double>(arcs));
    // The arcs again by earlier column, then by later column.
    for (int32_t a = 0; a < static_cast<int32_t>(arcs); a++) pa.earlier_starts[pa.earlier[a] + 1]++;
    for (int32_t j = 0; j < n; j++) pa.earlier_starts[j + 1] += pa.earlier_starts[j];
    for (int32_t j = 0; j <= n; j++) fill[j] = pa.earlier_starts[j];
    // Arcs run by later column, so each earlier column's part comes out by
    // later column.
    for (int32_t a = 0; a < static_cast<int32_t>(arcs); a++)
        pa.by_earlier[fill[pa.earlier[a]]++] = a;
    work_counter_charge(c.work, 2.0 * static_cast<double>(arcs));
    return 0;
}

int make_switch_fixings(const BuildContext &c) {
    const FixingList &f = c.set->fixes;
    bool changed = false;
    for (int64_t t = 0; t < f.count; t++) {
        const int32_t z = f.col[t];
        if (!unfixed(c, z)) continue;
        if (f.val[t] == 1)
            KSM_TRY(change_node_bound(c.search, z, '>', 1.0, c.work));
        else
            KSM_TRY(change_node_bound(c.search, z, '<', 0.0, c.work));
        changed = true;
    }
    if (changed) KSM_TRY(flush_node_bound_changes(c.search, c.work));
    return 0;
}

int make_groups(const BuildContext &c, LiteralGraph *g) {
    const PairList &l = c.set->pairs;
    if (l.count == 0) return 0;
    PairGraphGroups groups;
    KSM_TRY(pair_graph_groups(c.env, c.n, l.count, l.cols.data(), l.gap.data(), &groups, c.work));
    g->groups.count = groups.count;
    g->groups.starts = static_cast<EnvArray<int64_t> &&>(groups.starts);
    g->groups.members = static_cast<EnvArray<int32_t> &&>(groups.members);
    g->groups.gap = static_cast<EnvArray<double> &&>(groups.gaps);
    return 0;
}

// Steps after the relations are read: merge, arcs, distances, fixings,
// groups and precedences.  The graph is filled in place.
int build_from_relations(const BuildContext &c, LiteralGraph *g) {
    KSM_TRY(merge_relations(c));
    KSM_TRY(literal_graph_arcs_build(c, g));
    if (c.set->rel.count >= 2) {
        KSM_TRY(pair_relation_index(c));
        EnvArray<int64_t> scratch;
        KSM_TRY(gaps_from_binaries(c, &scratch));
        KSM_TRY(gaps_from_row_cliques(c, &scratch));
    }
    KSM_TRY(make_switch_fixings(c));
    KSM_TRY(make_groups(c, g));
    if (g->groups.count > 0) KSM_TRY(literal_graph_precedences_build(c, g));
    return 0;
}

bool graph_worth_keeping(const LiteralGraph *g) {
    return g->groups.count > 0 || !g->equalities.starts.empty() || !g->complements.starts.empty();
}

}  // namespace

int literal_graph_build(MipSearch *search, WorkCounter *work) {
    literal_graph_free(search->header.env, &search->parts.literal_graph);
    Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return 0;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    if (n <= 0 || n >= MAX_COLUMNS || d->num_constrs <= 0) return 0;
    if (d->matrix.row_beg == nullptr || d->matrix.row_end == nullptr) return 0;
    const char *types = mip_column_types(search);
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    if (types == nullptr || lb == nullptr || ub == nullptr) return 0;
    Env *env = search->header.env;
    PairRelationSet set;
    set.n = n;
    BuildContext c;
    c.search = search;
    c.env = env;
    c.data = d;
    c.types = types;
    c.lb = lb;
    c.ub = ub;
    c.n = n;
    c.set = &set;
    c.work = work;
    UnionFind *uf = nullptr;
    LiteralGraph *g = nullptr;
    int rc = 0;
    KSM_TRY_GOTO(union_find_create(env, &uf, 2 * n, nullptr, nullptr));
    join_equivalent_binaries(c, uf);
    KSM_TRY_GOTO(collect_relations(c, uf));
    if (set.rel.count < 2) goto cleanup;
    g = env_new<LiteralGraph>(env);
    if (g == nullptr) {
        rc = ERR_OUT_OF_MEMORY;
        goto cleanup;
    }
    g->ncols = n;
    KSM_TRY_GOTO(build_from_relations(c, g));
    if (graph_worth_keeping(g)) {
        search->parts.literal_graph = g;
        g = nullptr;
    }
cleanup:
    if (g != nullptr) env_delete(env, g);
    union_find_free(env, &uf);
    return rc;
}

int literal_graph_tighten_groups(MipSearch *search, const double *lower, const double *upper,
                                 int32_t *feasible, WorkCounter *work) {
    *feasible = 1;
    const LiteralGraph *g = search->parts.literal_graph;
    if (g == nullptr || g->groups.count == 0 || lower == nullptr || upper == nullptr) return 0;
    const double tol = 10.0 * search->header.model->env->pv.FeasibilityTol;
    bool changed = false;
    for (int32_t grp = 0; grp < g->groups.count;) {
        const int64_t b = g->groups.starts[grp], e = g->groups.starts[grp + 1];
        const int32_t *members = g->groups.members.data() + b;
        const int64_t size = e - b;
        const double o = g->groups.gap[grp];
        double f = 1e100, h = -1e100;
        for (int64_t t = 0; t < size; t++) {
            f = std::min(f, lower[members[t]]);
            h = std::max(h, upper[members[t]]);
        }
        const double span = o * static_cast<double>(size - 1);
        bool some_last = false, some_first = false, again = false;
        for (int64_t t = 0; t < size; t++) {
            const int32_t j = members[t];
            const double lj = lower[j], uj = upper[j];
            if (f + span <= uj + tol) {
                some_last = true;
            } else if (uj - TIGHTEN_MIN_STEP > h - o) {
                // Some other member lies above j, by the gap at least.
                KSM_TRY(change_node_bound(search, j, '<', h - o, work));
                changed = true;
                if (uj == h) again = true;
            }
            if (lj + span <= h + tol) {
                some_first = true;
            } else if (f + o > lj + TIGHTEN_MIN_STEP) {
                KSM_TRY(change_node_bound(search, j, '>', f + o, work));
                changed = true;
                if (lj == f) again = true;
            }
        }
        work_counter_charge(work, 4.0 * static_cast<double>(size));
        if (!some_last || !some_first) {
            *feasible = 0;
            break;
        }
        if (!again) grp++;
    }
    if (changed) {
        KSM_TRY(flush_node_bound_changes(search, work));
        const ImplicationTable *table = search->parts.implications;
        if (table != nullptr && table->domain != nullptr && domain_is_infeasible(table->domain))
            *feasible = 0;
    }
    return 0;
}

int literal_graph_setup(MipSearch *search, WorkCounter *work) {
    const Env *env = search->header.env;
    if (env->context.sub_solve_level != 0 || env->pv.KEST_PAR_PAIRVARS == 0) return 0;
    KSM_TRY(literal_graph_build(search, work));
    int32_t feasible = 1;
    KSM_TRY(literal_graph_tighten_groups(search, mip_domain_lb(search), mip_domain_ub(search),
                                         &feasible, work));
    if (feasible == 0) mip_root_search(search)->header.status = KSM_INFEASIBLE;
    return 0;
}

void literal_graph_free(Env *env, LiteralGraph **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    env_delete(env, *handle);
    *handle = nullptr;
}
