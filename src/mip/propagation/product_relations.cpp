// Product relations of a binary and a variable: conditional lines from
// the model's rows, the implications and cliques, combined per product
// into relations, compared per product for linear relations between
// columns, and indexed for the separators.
#include "mip/propagation/product_relations.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "kestrum_c.h"

#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/cut_derive.h"
#include "mip/propagation/derived_rows.h"
#include "mip/propagation/global_bounds.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/propagation_work.h"
#include "mip/propagation/search_domain.h"
#include "mip/propagation/substitutions.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/limits.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// Reach of a line that holds for either value of the binary. It lies below the 2e100 that
// add_product_relation uses for an unbounded z, so even this reach does not pass there.
constexpr double REL_INF = 1e100;
constexpr double TINY = 1e-10;
// Smallest coefficient or slope that is divided by when a row or line is solved for a column.
constexpr double SOLVE_MIN = 1e-6;
constexpr int32_t MAX_CONDITIONAL = 999999999;

// ---- The store ----

struct KeyProbe {
    int32_t first, second, third;
    char sense;
};

// Computed in unsigned arithmetic so that overflow wraps instead of being undefined. The result
// may be negative after the cast.
int32_t key_hash(int32_t first, int32_t second, int32_t third, char sense) {
    const uint32_t h = static_cast<uint32_t>(first) * 0xfffffu +
                       static_cast<uint32_t>(second) * 1023u + static_cast<uint32_t>(third) +
                       static_cast<uint32_t>(static_cast<unsigned char>(sense)) * 0x3fffffffu;
    return static_cast<int32_t>(h);
}

// Hashes either a relation in the store, by its position, or a key that is not stored yet, passed
// as probe data with a negative index. Both ways must go through key_hash, or a lookup would miss
// stored relations.
int32_t store_hash(void *owner, int32_t index, const void *probe) {
    const ProductRelationStore *s = static_cast<const ProductRelationStore *>(owner);
    if (index < 0 && probe != nullptr) {
        const KeyProbe *k = static_cast<const KeyProbe *>(probe);
        return key_hash(k->first, k->second, k->third, k->sense);
    }
    return key_hash(s->first[index], s->second[index], s->third[index], s->sense[index]);
}

// Follows the convention of a comparison: 0 means equal. The coefficients take no part, so two
// relations of the same columns and sense count as duplicates even when their lines differ.
int32_t store_equal(void *owner, int32_t stored, int32_t probe, const void *probe_data) {
    const ProductRelationStore *s = static_cast<const ProductRelationStore *>(owner);
    KeyProbe k;
    if (probe < 0 && probe_data != nullptr) {
        k = *static_cast<const KeyProbe *>(probe_data);
    } else {
        k = KeyProbe{s->first[probe], s->second[probe], s->third[probe], s->sense[probe]};
    }
    const bool same = s->first[stored] == k.first && s->second[stored] == k.second &&
                      s->third[stored] == k.third && s->sense[stored] == k.sense;
    return same ? 0 : 1;
}

// Grows the eight parallel arrays together by doubling: with room for 128, a need of 300 gives
// 512.
int store_reserve(Env *env, ProductRelationStore *s, int32_t need) {
    if (need <= s->capacity) return 0;
    int64_t cap = std::max<int64_t>(128, s->capacity);
    while (cap < need) cap *= 2;
    KSM_TRY(s->first.reserve(env, cap));
    KSM_TRY(s->second.reserve(env, cap));
    KSM_TRY(s->third.reserve(env, cap));
    KSM_TRY(s->sense.reserve(env, cap));
    KSM_TRY(s->c_third.reserve(env, cap));
    KSM_TRY(s->c_first.reserve(env, cap));
    KSM_TRY(s->c_second.reserve(env, cap));
    KSM_TRY(s->c_const.reserve(env, cap));
    // Raised only after every array has grown, so a failed reserve leaves a capacity that all
    // arrays still meet.
    s->capacity = static_cast<int32_t>(cap);
    return 0;
}

// Rebuilds the hash over the relations as they now stand.
int rebuild_hash(Env *env, ProductRelationStore *s, uint32_t buckets) {
    // The table holds positions, which sorting and removal have changed, so it is built anew
    // rather than updated.
    hash_table_free(env, &s->index);
    KSM_TRY(hash_table_create(env, &s->index, std::max(128, s->count + 1), buckets, s,
                              store_hash, store_equal));
    for (int32_t r = 0; r < s->count; r++) KSM_TRY(hash_table_insert(env, s->index, r));
    return 0;
}

// ---- Conditional relations ----

// When x[binary] = value: x[col] (sense) slope * x[other] + constant.  For
// the binary's other value the same holds with the constant relaxed by
// shift.
struct ConditionalRelation {
    int32_t binary;
    int32_t value;
    int32_t col;
    int32_t other;
    char sense;
    double slope;
    double constant;
    double shift;
    int32_t row;
    int32_t order;  // position of discovery, the last sort key
};

// A two-entry row t x + w z <= rhs seen from x.
struct PairRow {
    int32_t row;
    double t;
    int32_t other;
    double w;
    double rhs;
};

// Working state of one build. The conditional relations and pair rows are collected and sorted
// first; the three collection steps then read them through rel_begin and pair_begin. The pointers
// are borrowed from the caller and the search.
struct Builder {
    Env *env = nullptr;
    MipSearch *search = nullptr;
    const ProductRelationInput *in = nullptr;
    const ModelData *d = nullptr;
    int32_t n = 0;
    const ImplicationStore *implications = nullptr;
    // The row table and the search table; every clique holds in the
    // whole tree.
    const CliqueTable *cliques[2] = {nullptr, nullptr};
    EnvArray<ConditionalRelation> rel;
    int32_t rel_count = 0;
    EnvArray<int32_t> rel_begin;  // n + 1: the relations of each binary
    EnvArray<uint8_t> consumed;   // per relation: bit 0 as stored, bit 1 inverted
    EnvArray<PairRow> pair_rows;
    EnvArray<int32_t> pair_begin;  // n + 1
    double limit = 0.0;            // the collection's work limit
    int stopped = 0;
    int32_t polls = 0;
};

bool is_binary(const Builder *b, int32_t j) { return b->in->types[j] == 'B'; }

// The row in <= form, or false for an equality row or one not read.
bool row_le(const Builder *b, int32_t r, double *sign, double *rhs) {
    const ModelData *d = b->d;
    if (d->lin.sense[r] == '=') return false;
    *sign = model_row_le_sign(d, r);
    *rhs = *sign * d->lin.rhs[r];
    return true;
}

// Once the budget is spent the answer stays true, so every later collection step stops at its
// first call. The work limit is tested on each call, the environment's limits on every 100th.
bool out_of_budget(Builder *b, WorkCounter *work) {
    if (b->stopped) return true;
    if (++b->polls % 100 == 0 && check_limits(b->env, work) != 0) b->stopped = 1;
    if (work != nullptr && work->work > b->limit) b->stopped = 1;
    return b->stopped != 0;
}

int add_conditional(Builder *b, const ConditionalRelation &c) {
    // Past the cap further relations are dropped without an error; the build then works with those
    // it has.
    if (b->rel_count >= MAX_CONDITIONAL) return 0;
    KSM_TRY(b->rel.grow(b->env, static_cast<int64_t>(b->rel_count) + 1));
    b->rel[b->rel_count] = c;
    // The position at discovery is stored because sorting moves the relations later.
    b->rel[b->rel_count].order = b->rel_count;
    b->rel_count++;
    return 0;
}

// Whether the two-entry relation s x_col - s slope x_other <= s constant
// is worth keeping: its strengthening over the bounds keeps it a relation
// of both columns with the sign of x_col, and the bounds neither make it
// redundant nor always tight.
int relation_kept(Builder *b, const ConditionalRelation &c, bool *kept, WorkCounter *work) {
    *kept = false;
    // Multiplying by s turns a '>' relation into a '<' one, so the tests below need just one
    // direction.
    const double s = c.sense == '<' ? 1.0 : -1.0;
    int32_t ind[2] = {c.col, c.other};
    double val[2] = {s, -s * c.slope};
    double rhs = s * c.constant;
    const char *types = b->in->types;
    if (types[c.col] != 'C' || types[c.other] != 'C') {
        int32_t len = 2;
        // The strengthening works on copies. Its result only decides whether the relation is kept;
        // the activity test below and the caller use the relation as given.
        int32_t sind[2] = {ind[0], ind[1]};
        double sval[2] = {val[0], val[1]};
        double srhs = rhs;
        int changed = 0;
        DerivedRow derived{.len = len, .ind = sind, .val = sval, .rhs = srhs, .lb = b->in->lb,
                           .ub = b->in->ub, .vtype = types};
        KSM_TRY(derive_cut_from_row(b->env, &derived, 0, CUT_DERIVE_FULL, &changed, work));
        len = derived.len;
        srhs = derived.rhs;
        if (changed) {
            // Fewer than two entries left means that one column dropped out, so the row no longer
            // relates x and z.
            if (len < 2) return 0;
            double coef = 0.0;
            for (int32_t k = 0; k < len; k++)
                if (sind[k] == c.col) coef = sval[k];
            // A coefficient of 0 (column removed) or of opposite sign fails here, as the
            // strengthened row would no longer bound x_col from the same side.
            if (!(coef * val[0] > 0.0)) return 0;
        }
    }
    const double lo = row_min_activity(2, ind, val, b->in->lb, b->in->ub, 1.0, work);
    // The negated minimum of the negated row is its largest activity. With both columns in [0, 1],
    // x + z <= 1 has lo = 0 and hi = 2 and is kept, while x + z <= 2 is dropped because hi reaches
    // the right-hand side.
    const double hi = -row_min_activity(2, ind, val, b->in->lb, b->in->ub, -1.0, work);
    if (lo >= rhs - 1e-6 || hi <= rhs + 1e-6) return 0;
    *kept = true;
    return 0;
}

// The conditional relations of the rows of three entries with a binary
// one: one per binary entry, solved for the last other entry whose
// coefficient allows it.
int collect_three_entry_rows(Builder *b, WorkCounter *work) {
    const ModelData *d = b->d;
    const LinearMatrix &mat = d->matrix;
    for (int32_t r = 0; r < d->num_constrs; r++) {
        work_counter_charge(work, 4.0);
        double sign = 1.0, rhs = 0.0;
        if (!row_le(b, r, &sign, &rhs)) continue;
        const int64_t beg = mat.row_beg[r];
        // Exactly three entries: the binary and the two columns of the line.
        if (mat.row_end[r] - beg != 3) continue;
        int32_t cols[3];
        double vals[3];
        bool ok = true;
        bool any_binary = false;
        for (int k = 0; k < 3; k++) {
            cols[k] = mat.row_col[beg + k];
            vals[k] = sign * mat.row_coef[beg + k];
            // One near-zero coefficient rules out the whole row, since it would in effect relate
            // fewer than three columns.
            if (!(std::fabs(vals[k]) > TINY)) ok = false;
            if (is_binary(b, cols[k])) any_binary = true;
        }
        if (!ok || !any_binary) continue;
        // Each binary entry gives its own relation, so a row with two binaries can yield two.
        for (int k = 0; k < 3; k++) {
            if (!is_binary(b, cols[k])) continue;
            const double beta = vals[k];
            // Picks the two positions other than k in ascending order: k = 0 gives 1 and 2, k = 1
            // gives 0 and 2, k = 2 gives 0 and 1.
            const int i1 = k == 0 ? 1 : 0;
            const int i2 = k == 2 ? 1 : 2;
            const int32_t x1 = cols[i1], x2 = cols[i2];
            const double dd = vals[i1], f = vals[i2];
            ConditionalRelation c{};
            c.binary = cols[k];
            c.row = r;
            double solved;
            // Example: 2 x + 3 z + 4 y <= 10 with binary y is solved for z. At y = 1 this gives z
            // <= -2/3 x + 2, from slope -2/3 and constant (10 - 4) / 3. The shift is 4/3, and at y
            // = 0 the constant is indeed 2 + 4/3 = 10/3.
            if (std::fabs(f) > SOLVE_MIN) {
                c.col = x2;
                c.other = x1;
                c.slope = -dd / f;
                solved = f;
            } else if (std::fabs(dd) > SOLVE_MIN) {
                c.col = x1;
                c.other = x2;
                c.slope = -f / dd;
                solved = dd;
            } else {
                continue;
            }
            // Dividing a '<' row by a negative coefficient turns its sense round.
            c.sense = solved > 0.0 ? '<' : '>';
            // The relation is stated for the value of the binary that makes the row tighter: 1 for
            // a positive coefficient, which uses up part of the right-hand side, and 0 for a
            // negative one.
            if (beta > TINY) {
                c.value = 1;
                c.constant = (rhs - beta) / solved;
            } else if (beta < -TINY) {
                c.value = 0;
                c.constant = rhs / solved;
            } else {
                continue;
            }
            c.shift = std::fabs(beta) / std::fabs(solved);
            bool kept = false;
            KSM_TRY(relation_kept(b, c, &kept, work));
            if (kept) KSM_TRY(add_conditional(b, c));
        }
    }
    return 0;
}

// find_relation searches by binary, col and other, so this order must agree with it. The discovery
// position breaks ties, which makes the result of the unstable sort well defined.
bool rel_less(const ConditionalRelation &a, const ConditionalRelation &c) {
    if (a.binary != c.binary) return a.binary < c.binary;
    if (a.col != c.col) return a.col < c.col;
    if (a.other != c.other) return a.other < c.other;
    return a.order < c.order;
}

int index_conditionals(Builder *b, WorkCounter *work) {
    ConditionalRelation *r = b->rel.data();
    if (b->rel_count > 1) std::sort(r, r + b->rel_count, rel_less);
    work_counter_charge(work, 18.0 * b->rel_count);
    KSM_TRY(b->rel_begin.reserve_zeroed(b->env, static_cast<int64_t>(b->n) + 1));
    for (int32_t k = 0; k <= b->n; k++) b->rel_begin[k] = 0;
    // Counts are stored one place up so that the running sum turns them into starts. Relations of
    // the binaries 2, 2 and 5 with n = 6 give rel_begin[2] = 0, rel_begin[3] = 2, rel_begin[5] = 2
    // and rel_begin[6] = 3.
    for (int32_t k = 0; k < b->rel_count; k++) b->rel_begin[r[k].binary + 1]++;
    for (int32_t k = 0; k < b->n; k++) b->rel_begin[k + 1] += b->rel_begin[k];
    // One byte per relation, indexed by its sorted position, so it is made after the sort.
    KSM_TRY(b->consumed.reserve_zeroed(b->env, std::max(b->rel_count, 1)));
    return 0;
}

// The two-entry rows of every column, sorted by the other column.
int collect_pair_rows(Builder *b, WorkCounter *work) {
    const ModelData *d = b->d;
    const LinearMatrix &mat = d->matrix;
    KSM_TRY(b->pair_begin.reserve_zeroed(b->env, static_cast<int64_t>(b->n) + 1));
    for (int32_t k = 0; k <= b->n; k++) b->pair_begin[k] = 0;
    int32_t total = 0;
    // The first pass counts the rows of each column, the second writes them. Both must skip the
    // same rows, or the writes would run past a column's range.
    for (int pass = 0; pass < 2; pass++) {
        for (int32_t r = 0; r < d->num_constrs; r++) {
            double sign = 1.0, rhs = 0.0;
            if (!row_le(b, r, &sign, &rhs)) continue;
            const int64_t beg = mat.row_beg[r];
            if (mat.row_end[r] - beg != 2) continue;
            const int32_t c0 = mat.row_col[beg], c1 = mat.row_col[beg + 1];
            const double v0 = sign * mat.row_coef[beg], v1 = sign * mat.row_coef[beg + 1];
            // A row naming one column twice is no relation between two columns.
            if (c0 == c1) continue;
            if (pass == 0) {
                b->pair_begin[c0 + 1]++;
                b->pair_begin[c1 + 1]++;
                total += 2;
            } else {
                // Each row is stored twice, once as seen from either column. pair_begin serves as
                // the write cursor during this pass.
                b->pair_rows[b->pair_begin[c0]++] = PairRow{r, v0, c1, v1, rhs};
                b->pair_rows[b->pair_begin[c1]++] = PairRow{r, v1, c0, v0, rhs};
            }
        }
        if (pass == 0) {
            for (int32_t k = 0; k < b->n; k++) b->pair_begin[k + 1] += b->pair_begin[k];
            KSM_TRY(b->pair_rows.reserve(b->env, std::max(total, 1)));
        } else {
            // After writing, each cursor stands at the end of its column, which is the start of
            // the next. Moving the values up by one place restores the starts.
            for (int32_t k = b->n; k > 0; k--) b->pair_begin[k] = b->pair_begin[k - 1];
            b->pair_begin[0] = 0;
        }
    }
    for (int32_t j = 0; j < b->n; j++) {
        PairRow *p = b->pair_rows.data() + b->pair_begin[j];
        const int32_t len = b->pair_begin[j + 1] - b->pair_begin[j];
        if (len > 1)
            std::sort(p, p + len, [](const PairRow &a, const PairRow &c) {
                return a.other != c.other ? a.other < c.other : a.row < c.row;
            });
    }
    work_counter_charge(work, 4.0 * d->num_constrs + 2.0 * total);
    return 0;
}

// ---- Pieces ----

// The pieces of one product, with the conditional relations that filled
// each side (relation index * 2 + orientation, -1 none).
struct Gathered {
    ProductPieces p;
    int32_t src_upper[2] = {-1, -1};
    int32_t src_lower[2] = {-1, -1};
};

// Absolute tolerance, used for slopes and constants alike.
bool agree(double a, double c) { return std::fabs(a - c) <= TINY; }

// True as soon as one side of value v is filled; slope[v] and constant[v] mean something only
// then.
bool has_line(const Gathered &g, int v) { return g.p.has_upper[v] || g.p.has_lower[v]; }

bool same_line(const Gathered &g, int v, double slope, double constant) {
    return agree(g.p.slope[v], slope) && agree(g.p.constant[v], constant);
}

// Fills side upper (or lower) of value v with the line, when that side is
// empty and the other side of v is empty or holds the same line.
bool fill(Gathered *g, int v, bool upper, double slope, double constant, double reach,
          int32_t source) {
    // The upper and lower side of a value share one slope and one constant. A second side with
    // another line would overwrite the first, so it is refused. The first source to fill a side
    // wins, which makes the order of the calls a ranking of the sources.
    ProductPieces &p = g->p;
    int &mine = upper ? p.has_upper[v] : p.has_lower[v];
    const int theirs = upper ? p.has_lower[v] : p.has_upper[v];
    if (mine) return false;
    if (theirs && !(agree(p.slope[v], slope) && agree(p.constant[v], constant))) return false;
    mine = 1;
    p.slope[v] = slope;
    p.constant[v] = constant;
    (upper ? p.reach_upper[v] : p.reach_lower[v]) = reach;
    (upper ? g->src_upper[v] : g->src_lower[v]) = source;
    return true;
}

// Relation k seen as a line of x against z: orientation 0 as stored
// (x = col, z = other), 1 inverted (x = other, z = col).
bool oriented(const ConditionalRelation &c, int orientation, int32_t *x, int32_t *z,
              double *slope, double *constant, bool *upper) {
    if (orientation == 0) {
        *x = c.col;
        *z = c.other;
        *slope = c.slope;
        *constant = c.constant;
        *upper = c.sense == '<';
        return true;
    }
    // A nearly flat line cannot be solved for the other column. Otherwise col <= 2 other + 6, for
    // example, becomes other >= 0.5 col - 3: the slope is 1/2, the constant -6/2, and the upper
    // line turns into a lower one.
    if (!(std::fabs(c.slope) > SOLVE_MIN)) return false;
    *x = c.other;
    *z = c.col;
    *slope = 1.0 / c.slope;
    *constant = -c.constant / c.slope;
    // col <= s other + k with s > 0 gives other >= (col - k) / s.
    const bool col_upper = c.sense == '<';
    *upper = c.slope > 0.0 ? !col_upper : col_upper;
    return true;
}

// The first relation of binary y with col = a, other = c, by binary
// search in the sorted list; -1 when there is none.
int32_t find_relation(Builder *b, int32_t y, int32_t a, int32_t c, WorkCounter *work) {
    // Finds the leftmost match, so the caller can read on from it through all relations of the
    // same pair. It relies on the order set by rel_less.
    int32_t lo = b->rel_begin[y], hi = b->rel_begin[y + 1];
    while (lo < hi) {
        work_counter_charge(work, 1.0);
        const int32_t mid = lo + (hi - lo) / 2;
        const ConditionalRelation &m = b->rel[mid];
        if (m.col < a || (m.col == a && m.other < c)) lo = mid + 1;
        else hi = mid;
    }
    if (lo < b->rel_begin[y + 1] && b->rel[lo].col == a && b->rel[lo].other == c) return lo;
    return -1;
}

// The pieces of value v that the implications, the cliques and the
// two-entry rows of x give, and the confirmation of a one-sided line by
// the opposite bound.
void find_relation_piece(Builder *b, int32_t y, int v, int32_t x, int32_t *z, Gathered *g,
                         WorkCounter *work) {
    const double *L = b->in->lb;
    const double *U = b->in->ub;
    ProductPieces &p = g->p;
    // Flat pieces are tried only while the value has no line at all.
    if (!has_line(*g, v)) {
        if (is_binary(b, x)) {
            // The literal that is 1 exactly when y = v; ~y stands for the complement of y.
            const int32_t lit = v == 1 ? y : ~y;
            for (const CliqueTable *t : b->cliques) {
                if (t == nullptr || has_line(*g, v)) continue;
                // A clique allows one literal at 1. Sharing one with x therefore forces x = 0 when
                // y = v, an upper line at 0, and sharing one with ~x forces x = 1, a lower line at
                // 1. The reach is 1, the whole range of a binary.
                if (clique_table_common_clique(t, lit, x, work) >= 0)
                    fill(g, v, true, 0.0, 0.0, 1.0, -1);
                else if (clique_table_common_clique(t, lit, ~x, work) >= 0)
                    fill(g, v, false, 0.0, 1.0, 1.0, -1);
            }
        } else if (b->implications != nullptr) {
            ImplicationWalk walk;
            implication_walk_literal(&walk, b->implications, y, v);
            int32_t e = -1;
            bool seen_upper = false, seen_lower = false;
            while (implication_walk_next(&walk, &e)) {
                const ImplicationEntry &entry = b->implications->entries[e];
                if (entry.column != x) continue;
                // Just the first entry of each sense is looked at, even if it turns out to be no
                // better than the bound.
                if (entry.sense == '<' && !seen_upper) {
                    seen_upper = true;
                    // The implied bound must improve on the column's own bound. The reach is the
                    // distance between the two: with U = 10 and an implied x <= 4 it is 6.
                    if (entry.bound < U[x] - 1e-6)
                        fill(g, v, true, 0.0, entry.bound, U[x] - entry.bound, -1);
                } else if (entry.sense == '>' && !seen_lower) {
                    // Kept only beside no upper piece or an equal one,
                    // which fill tests.
                    seen_lower = true;
                    if (entry.bound > L[x] + 1e-6)
                        fill(g, v, false, 0.0, entry.bound, entry.bound - L[x], -1);
                }
            }
            work_counter_charge(work, 4.0 * walk.walked);
        }
    }
    // Two-entry rows t x + w z' <= rhs: x <= rhs/t - (w/t) z' for t > 0.
    const int32_t pb = b->pair_begin[x], pe = b->pair_begin[x + 1];
    // Example: 2 x - 4 z' <= 6 gives x <= 2 z' + 3, an upper line with slope 2 and constant 3. The
    // loop ends once both sides are filled.
    for (int32_t k = pb; k < pe && (!p.has_upper[v] || !p.has_lower[v]); k++) {
        work_counter_charge(work, 5.0);
        const PairRow &row = b->pair_rows[k];
        // A row on y itself gives no line in a third column, and a tiny coefficient of x cannot be
        // divided by.
        if (!(std::fabs(row.t) > SOLVE_MIN) || row.other == y || row.other == x) continue;
        // Once z is chosen, all pieces of the product have to be lines in that same column.
        if (*z >= 0 && row.other != *z) continue;
        const double slope = -row.w / row.t;
        const double constant = row.rhs / row.t;
        const bool upper = row.t > 0.0;
        if (has_line(*g, v) && !same_line(*g, v, slope, constant)) continue;
        // The row holds for both values of y, so its reach is unlimited. The first row that fills
        // a side also settles z when it was still open; the call for the other value then has to
        // keep to it.
        if (fill(g, v, upper, slope, constant, REL_INF, -1)) *z = row.other;
    }
    // A flat line at x's opposite bound holds on the other side too.
    if (p.has_upper[v] != p.has_lower[v] && std::fabs(p.slope[v]) <= TINY) {
        // If x has lower bound 0 and y = v forces x <= 0, then x = 0 there, so the same line also
        // bounds x from below. This can make both sides complete and lead to an equality.
        if (p.has_upper[v] && agree(p.constant[v], L[x]))
            fill(g, v, false, p.slope[v], p.constant[v], REL_INF, -1);
        else if (p.has_lower[v] && agree(p.constant[v], U[x]))
            fill(g, v, true, p.slope[v], p.constant[v], REL_INF, -1);
    }
}

// Fills the values whose two sides are empty from x's own bounds.
void bound_pieces(Builder *b, int32_t x, Gathered *g) {
    const double L = b->in->lb[x], U = b->in->ub[x];
    ProductPieces &p = g->p;
    // A product needs the same side for both values of y, so the side is chosen by what the other
    // value has: the upper bound when an upper line is there, else the lower bound. A value that
    // already has a line is left alone, and bounds beyond 1e10 are not used.
    for (int v = 1; v >= 0; v--) {
        if (p.has_upper[v] || p.has_lower[v]) continue;
        const int o = 1 - v;
        if (!p.has_upper[o]) {
            if (std::fabs(L) <= 1e10) fill(g, v, false, 0.0, L, REL_INF, -1);
        } else if (std::fabs(U) <= 1e10) {
            fill(g, v, true, 0.0, U, REL_INF, -1);
        }
    }
}

// Marks the relations that filled a side the product could use, so that they do not start the same
// product again. A source of 13 is relation 6 in orientation 1 and sets bit value 2.
void mark_consumed(Builder *b, const Gathered &g, int32_t usable) {
    for (int v = 0; v < 2; v++) {
        const int32_t sources[2] = {(usable & 1) ? g.src_upper[v] : -1,
                                    (usable & 2) ? g.src_lower[v] : -1};
        for (int32_t s : sources)
            if (s >= 0) b->consumed[s >> 1] |= static_cast<uint8_t>(1u << (s & 1));
    }
}

// Step 1: the pieces around each conditional relation, in both
// orientations.
int collect_from_relations(Builder *b, ProductRelationStore *store, WorkCounter *work) {
    for (int32_t k = 0; k < b->rel_count; k++) {
        for (int orientation = 0; orientation < 2; orientation++) {
            if (out_of_budget(b, work)) return 0;
            // This relation in this orientation already took part in an earlier product.
            if (b->consumed[k] & (1u << orientation)) continue;
            const ConditionalRelation &c = b->rel[k];
            int32_t x = -1, z = -1;
            double slope = 0.0, constant = 0.0;
            bool upper = false;
            if (!oriented(c, orientation, &x, &z, &slope, &constant, &upper)) continue;
            work_counter_charge(work, 10.0);
            const int32_t y = c.binary;
            Gathered g;
            // The starting relation goes in first, so later sources can complete its line but not
            // replace it.
            fill(&g, c.value, upper, slope, constant, c.shift, k * 2 + orientation);
            // The other relations of y on the pair, both orientations.
            for (int o2 = 0; o2 < 2; o2++) {
                const int32_t a = o2 == 0 ? x : z;
                const int32_t cc = o2 == 0 ? z : x;
                // For o2 = 1 the pair is looked up with its columns exchanged, and oriented turns
                // the match back into a line of x against z.
                int32_t q = find_relation(b, y, a, cc, work);
                for (; q >= 0 && q < b->rel_begin[y + 1] && b->rel[q].col == a &&
                       b->rel[q].other == cc;
                     q++) {
                    work_counter_charge(work, 6.0);
                    if (q == k && o2 == orientation) continue;
                    int32_t qx, qz;
                    double qs, qc;
                    bool qu;
                    if (!oriented(b->rel[q], o2, &qx, &qz, &qs, &qc, &qu)) continue;
                    fill(&g, b->rel[q].value, qu, qs, qc, b->rel[q].shift, q * 2 + o2);
                }
            }
            // The exact relations of y on the pair have been tried by now; the weaker sources fill
            // what is still open. z is set already, so the two-entry rows must name it.
            for (int v = 0; v < 2; v++)
                if (!g.p.has_upper[v] || !g.p.has_lower[v])
                    find_relation_piece(b, y, v, x, &z, &g, work);
            bound_pieces(b, x, &g);
            int32_t usable = 0;
            // usable comes back nonzero for a product that was already stored too, so its
            // relations are still marked as consumed.
            KSM_TRY(add_product_relation(b->env, store, b->in, y, z, x, &g.p, nullptr, &usable));
            mark_consumed(b, g, usable);
        }
    }
    return 0;
}

// Step 2: every implication of a binary column on a column.
int collect_from_implications(Builder *b, ProductRelationStore *store, WorkCounter *work) {
    const ImplicationStore *s = b->implications;
    if (s == nullptr) return 0;
    for (int32_t e = 0; e < s->count; e++) {
        if (out_of_budget(b, work)) return 0;
        const ImplicationEntry &entry = s->entries[e];
        const int32_t y = entry.binary, x = entry.column;
        if (y < 0 || x < 0 || y >= b->n || x >= b->n || y == x) continue;
        // Binary x is left to the cliques, which express the same kind of implication.
        if (!is_binary(b, y) || is_binary(b, x)) continue;
        // An entry with complemented set supplies the piece for y = 1, another the piece for y =
        // 0.
        const int v = entry.complemented ? 1 : 0;
        const bool upper = entry.sense == '<';
        const double reach = upper ? b->in->ub[x] - entry.bound : entry.bound - b->in->lb[x];
        Gathered g;
        fill(&g, v, upper, 0.0, entry.bound, reach, -1);
        int32_t z = -1;
        // The implication is flat, so the line that names z has to come from a two-entry row and
        // is sought for the other value of y.
        find_relation_piece(b, y, 1 - v, x, &z, &g, work);
        // Without a two-entry row naming z every piece is flat: no
        // product.
        if (z < 0) continue;
        bound_pieces(b, x, &g);
        KSM_TRY(add_product_relation(b->env, store, b->in, y, z, x, &g.p, nullptr, nullptr));
    }
    return 0;
}

// One clique piece: when literal `lit` of column y is 1, column x sits at
// `value` (both sides, flat); the other value of y from x's rows and
// bounds.
int add_clique_relation(Builder *b, ProductRelationStore *store, int32_t y, int v, int32_t x,
                        double value, WorkCounter *work) {
    Gathered g;
    fill(&g, v, true, 0.0, value, 1.0, -1);
    // The second fill repeats the same line, which fill accepts, so x is held from both sides for
    // this value.
    fill(&g, v, false, 0.0, value, 1.0, -1);
    int32_t z = -1;
    find_relation_piece(b, y, 1 - v, x, &z, &g, work);
    // With no row naming a column z both pieces are constant in z, and no product can be read off.
    if (z < 0) return 0;
    bound_pieces(b, x, &g);
    return add_product_relation(b->env, store, b->in, y, z, x, &g.p, nullptr, nullptr);
}

// Step 3: the cliques of one table.  A clique of more than 100 members is
// never looked at; each is used at most five times.
int collect_from_cliques(Builder *b, const CliqueTable *t, ProductRelationStore *store,
                         WorkCounter *work) {
    if (t == nullptr || t->count == 0) return 0;
    EnvArray<int32_t> used;
    EnvArray<int32_t> seen;  // per column: the literal that last took it, + 1
    KSM_TRY(used.reserve_zeroed(b->env, t->count));
    KSM_TRY(seen.reserve_zeroed(b->env, std::max(b->n, 1)));
    int32_t stamp = 0;
    // Only members with an index above k are used, so each pair is met from its smaller column and
    // the last column needs no turn.
    for (int32_t k = 0; k + 1 < b->n; k++) {
        work_counter_charge(work, 3.0);
        if (!is_binary(b, k)) continue;
        for (int side = 0; side < 2; side++) {
            if (out_of_budget(b, work)) return 0;
            // One stamp for each literal; it starts at 1, so the zeroed entries of seen match
            // none.
            stamp++;
            const int v = side == 0 ? 1 : 0;  // the value of y that makes the literal 1
            int32_t entry = side == 0 ? t->head_pos[k] : t->head_neg[k];
            for (; entry >= 0; entry = t->entry_next[entry]) {
                const int32_t q = t->entry_clique[entry];
                work_counter_charge(work, 4.0);
                const int32_t size = t->begin[q + 1] - t->begin[q];
                // Setting the counter to its limit removes a large clique for good with the same
                // test that ends the use of the others.
                if (size > 100) used[q] = 5;
                if (used[q] >= 5) continue;
                used[q]++;
                for (int32_t at = t->begin[q]; at < t->begin[q + 1]; at++) {
                    work_counter_charge(work, 3.0);
                    const int32_t lit = t->literal[at];
                    const int32_t c = lit >= 0 ? lit : ~lit;
                    // Takes each column once per literal, even if several cliques hold it. The
                    // test for c <= k also skips k itself.
                    if (c <= k || c >= b->n || seen[c] == stamp) continue;
                    seen[c] = stamp;
                    work_counter_charge(work, 2.0);
                    // The literal of k at 1 puts the member's literal at 0.
                    const double member_value = lit >= 0 ? 0.0 : 1.0;
                    KSM_TRY(add_clique_relation(b, store, k, v, c, member_value, work));
                    if (!is_binary(b, c)) continue;
                    const int member_v = lit >= 0 ? 1 : 0;
                    const double own_value = side == 0 ? 0.0 : 1.0;
                    // The same pair with the roles exchanged. For the clique {k, ~c}, k = 1 forces
                    // c = 1, handled above, and c = 0 forces k = 0: member_v is 0 and own_value is
                    // 0.
                    KSM_TRY(add_clique_relation(b, store, c, member_v, k, own_value, work));
                }
            }
        }
    }
    return 0;
}

// ---- Comparing the relations of one product ----

struct Term {
    int32_t col;
    double coef;
};

// The linear relation sum terms (sense) rhs derived from two relations of
// one product.  *infeasible 1 when it cannot hold, *redundant 1 when it
// holds over the bounds (or was used up).
int apply_derived_linear_relation(Builder *b, Term *terms, int32_t count, char sense, double rhs,
                                  bool from_equality, int *infeasible, int *redundant,
                                  WorkCounter *work) {
    *infeasible = 0;
    *redundant = 0;
    MipSearch *search = b->search;
    // The search may have tightened its bounds since the input was made, so its domain is
    // preferred. Both arrays must be there, or the input's are used.
    const double *L = mip_domain_lb(search);
    const double *U = mip_domain_ub(search);
    if (L == nullptr || U == nullptr) {
        L = b->in->lb;
        U = b->in->ub;
    }
    // Sorting brings equal columns together so that their coefficients can be added. The products
    // may share columns, as when both have the same third column.
    std::sort(terms, terms + count,
              [](const Term &a, const Term &c) { return a.col < c.col; });
    int32_t len = 0;
    for (int32_t k = 0; k < count; k++) {
        if (len > 0 && terms[len - 1].col == terms[k].col) terms[len - 1].coef += terms[k].coef;
        else terms[len++] = terms[k];
    }
    int32_t kept = 0;
    for (int32_t k = 0; k < len; k++) {
        const int32_t j = terms[k].col;
        if (U[j] - L[j] <= 1e-13) {
            // A column whose bounds meet is replaced by the middle of its range and goes to the
            // right-hand side.
            rhs -= terms[k].coef * 0.5 * (L[j] + U[j]);
            continue;
        }
        if (std::fabs(terms[k].coef) <= 1e-13) continue;
        terms[kept++] = terms[k];
    }
    const double feastol = b->env->pv.FeasibilityTol;
    if (kept == 0) {
        // No column is left, so the relation reads 0 (sense) rhs: with '<' and rhs = -1 it is
        // violated, with rhs = 1 it is redundant. An equality is tested in both directions.
        const bool violated = (sense != '>' && 0.0 > rhs + feastol) ||
                              (sense != '<' && 0.0 < rhs - feastol);
        if (violated) *infeasible = 1;
        else *redundant = 1;
        return 0;
    }
    // One column left in an equation has one possible value. Both of its bounds are moved there,
    // and the changes are flushed before the domain is asked whether it is still feasible.
    if (kept == 1 && sense == '=') {
        if (std::fabs(terms[0].coef) > 1e-6) {
            const int32_t j = terms[0].col;
            double v = rhs / terms[0].coef;
            if (b->in->types[j] != 'C') {
                // Rounds a value that is integral within tolerance, so that numerical noise does
                // not become a fractional bound of an integer column.
                const double r = std::round(v);
                if (std::fabs(r - v) <= b->env->pv.IntFeasTol) v = r;
            }
            KSM_TRY(change_node_bound(search, j, '>', v, work));
            KSM_TRY(change_node_bound(search, j, '<', v, work));
            KSM_TRY(flush_node_bound_changes(search, work));
            *redundant = 1;
            const ImplicationTable *table = search->parts.implications;
            if (table != nullptr && table->domain != nullptr &&
                domain_is_infeasible(table->domain))
                *infeasible = 1;
        }
        return 0;
    }
    int32_t cols[4];
    double coefs[4];
    for (int32_t k = 0; k < kept; k++) {
        cols[k] = terms[k].col;
        coefs[k] = terms[k].coef;
    }
    // A '<' relation is propagated with multiplier 1, a '>' one with -1, and an equation both
    // ways.
    if (sense != '>') KSM_TRY(propagate_derived_row(search, nullptr, kept, cols, coefs, rhs, 1.0,
                                                    nullptr, work));
    if (sense != '<') KSM_TRY(propagate_derived_row(search, nullptr, kept, cols, coefs, rhs, -1.0,
                                                    nullptr, work));
    MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    const ImplicationTable *table = search->parts.implications;
    // Propagation can prove infeasibility in two places, the status of the root search and the
    // domain, so both are looked at.
    if (root->header.status == KSM_INFEASIBLE ||
        (table != nullptr && table->domain != nullptr && domain_is_infeasible(table->domain))) {
        *infeasible = 1;
        return 0;
    }
    // Dropping a relation is justified only against an equality: if y z equals R_r, a second
    // relation says no more than the derived one. From two inequalities nothing may be dropped,
    // and the propagation above is all that is gained.
    if (!from_equality) return 0;
    // A one-column inequality is just a bound, which the propagation has dealt with.
    if (kept == 1) {
        *redundant = 1;
        return 0;
    }
    if (kept == 2 && sense == '=' && std::fabs(coefs[0]) > 1e-6 && std::fabs(coefs[1]) > 1e-6) {
        // The column with the larger coefficient is expressed by the other, but a continuous
        // column takes precedence over an integer one. For 2 a - 4 b = 6 with equal types, b = 0.5
        // a - 1.5: w is -2 / -4 and the constant 6 / -4.
        int dep = std::fabs(coefs[1]) > std::fabs(coefs[0]) ? 1 : 0;
        const bool c0 = b->in->types[cols[0]] == 'C', c1 = b->in->types[cols[1]] == 'C';
        if (c0 != c1) dep = c0 ? 0 : 1;
        const int oth = 1 - dep;
        const double w = -coefs[oth] / coefs[dep];
        const double limit = b->env->pv.KEST_PAR_AGGMULTLIMIT;
        // Keeps the multiplier within the aggregation limit and its inverse, so that neither
        // direction of the substitution scales by too much.
        if (std::fabs(w) >= 1.0 / limit && std::fabs(w) <= limit) {
            int recorded = 0;
            KSM_TRY(record_column_substitution(search, cols[oth], cols[dep], w,
                                               rhs / coefs[dep], &recorded));
        }
        return 0;
    }
    if (sense == '<') {
        // The derived relation holds over the bounds when its largest activity stays within rhs,
        // up to the feasibility tolerance; the '>' case below tests the smallest activity.
        const double hi = -row_min_activity(kept, cols, coefs, L, U, -1.0, work);
        if (hi <= rhs + feastol) *redundant = 1;
    } else if (sense == '>') {
        const double lo = row_min_activity(kept, cols, coefs, L, U, 1.0, work);
        if (lo >= rhs - feastol) *redundant = 1;
    }
    return 0;
}

// Puts the equalities of a product first, then '<', then '>'. combine_product_relations depends on
// this order.
int32_t sense_rank(char s) { return s == '=' ? 0 : s == '<' ? 1 : 2; }

// The right-hand side of relation r minus that of q as four terms.
int32_t difference_terms(const ProductRelationStore *s, int32_t r, int32_t q, Term *terms,
                         double *rhs) {
    // Both relations must belong to the same product, since the first and second columns are
    // merged into one term each. From y z = x1 and y z <= 3 x2 + 1 follows x1 - 3 x2 <= 1, with
    // rhs = 1 - 0.
    terms[0] = Term{s->third[r], s->c_third[r]};
    terms[1] = Term{s->third[q], -s->c_third[q]};
    terms[2] = Term{s->first[r], s->c_first[r] - s->c_first[q]};
    terms[3] = Term{s->second[r], s->c_second[r] - s->c_second[q]};
    *rhs = s->c_const[q] - s->c_const[r];
    return 4;
}

// Used to close gaps from front to back: the target position lies below the source, so no relation
// still to be moved is overwritten.
void copy_relation(ProductRelationStore *s, int32_t to, int32_t from) {
    s->first[to] = s->first[from];
    s->second[to] = s->second[from];
    s->third[to] = s->third[from];
    s->sense[to] = s->sense[from];
    s->c_third[to] = s->c_third[from];
    s->c_first[to] = s->c_first[from];
    s->c_second[to] = s->c_second[from];
    s->c_const[to] = s->c_const[from];
}

// Orders the relations by product, then sense, then third column. The positions held in the hash
// table are out of date afterwards, until rebuild_hash is called.
int sort_store(Env *env, ProductRelationStore *s, WorkCounter *work) {
    const int32_t m = s->count;
    if (m < 2) return 0;
    // Sorts a list of positions, so that the eight arrays are each rearranged once instead of
    // being moved together during the sort.
    EnvArray<int32_t> perm;
    KSM_TRY(perm.reserve(env, m));
    for (int32_t k = 0; k < m; k++) perm[k] = k;
    std::sort(perm.data(), perm.data() + m, [s](int32_t a, int32_t c) {
        if (s->first[a] != s->first[c]) return s->first[a] < s->first[c];
        if (s->second[a] != s->second[c]) return s->second[a] < s->second[c];
        if (s->sense[a] != s->sense[c]) return sense_rank(s->sense[a]) < sense_rank(s->sense[c]);
        if (s->third[a] != s->third[c]) return s->third[a] < s->third[c];
        return a < c;
    });
    ProductRelationStore copy;
    KSM_TRY(store_reserve(env, &copy, m));
    for (int32_t k = 0; k < m; k++) {
        const int32_t p = perm[k];
        copy.first[k] = s->first[p];
        copy.second[k] = s->second[p];
        copy.third[k] = s->third[p];
        copy.sense[k] = s->sense[p];
        copy.c_third[k] = s->c_third[p];
        copy.c_first[k] = s->c_first[p];
        copy.c_second[k] = s->c_second[p];
        copy.c_const[k] = s->c_const[p];
    }
    std::swap(s->first, copy.first);
    std::swap(s->second, copy.second);
    std::swap(s->third, copy.third);
    std::swap(s->sense, copy.sense);
    std::swap(s->c_third, copy.c_third);
    std::swap(s->c_first, copy.c_first);
    std::swap(s->c_second, copy.c_second);
    std::swap(s->c_const, copy.c_const);
    // The capacity belongs to the arrays just exchanged and must go with them; otherwise
    // store_reserve could judge the room by the old ones.
    std::swap(s->capacity, copy.capacity);
    work_counter_charge(work, 16.0 * m);
    return 0;
}

// The status lives on the root search, where root_running reads it. Callers thereby learn of
// infeasibility although the comparison itself returns 0.
void set_infeasible(MipSearch *search) {
    MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    root->header.status = KSM_INFEASIBLE;
}

bool root_running(const MipSearch *search) {
    const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    return root->header.status == 1;
}

int combine_product_relations(Builder *b, ProductRelationStore *s, WorkCounter *work) {
    if (b->search == nullptr) return 0;
    // The comparison has a work allowance of its own, apart from the one that governs the
    // collection.
    const double limit = (work != nullptr ? work->work : 0.0) +
                         0.1 * mip_timer_sum(b->search, -1, work) + 1e8;
    EnvArray<uint8_t> deleted;
    KSM_TRY(deleted.reserve_zeroed(b->env, std::max(s->count, 1)));
    bool stop = false;
    int32_t polls = 0;
    // Each group [begin, end) holds the relations of one product, which the sort has made
    // adjacent.
    for (int32_t begin = 0; begin < s->count && !stop;) {
        int32_t end = begin;
        while (end < s->count && s->first[end] == s->first[begin] &&
               s->second[end] == s->second[begin])
            end++;
        // Each equality is compared with the relations after it, at most 1000 of them. As
        // equalities come first, the later ones include both kinds of inequality.
        for (int32_t r = begin; r < end && !stop; r++) {
            if (deleted[r] || s->sense[r] != '=') continue;
            for (int32_t q = r + 1; q < end && q <= r + 1000 && !stop; q++) {
                if (deleted[q]) continue;
                if ((work != nullptr && work->work > limit) ||
                    (++polls % 100 == 0 && check_limits(b->env, work) != 0)) {
                    stop = true;
                    break;
                }
                work_counter_charge(work, 10.0);
                Term terms[4];
                double rhs = 0.0;
                const int32_t count = difference_terms(s, r, q, terms, &rhs);
                int infeasible = 0, redundant = 0;
                // Since y z equals the right-hand side of r, the difference takes over the sense
                // of q.
                KSM_TRY(apply_derived_linear_relation(b, terms, count, s->sense[q], rhs, true,
                                                      &infeasible, &redundant, work));
                // Leaves before the removal below; the status on the root tells the callers that
                // the store is not to be used.
                if (infeasible) {
                    set_infeasible(b->search);
                    return 0;
                }
                // r stays, because it is the equality from which q follows.
                if (redundant) deleted[q] = 1;
            }
        }
        // The '>' relations form the tail of the group, so the search for partners of a '<'
        // relation starts here.
        int32_t first_greater = begin;
        while (first_greater < end && s->sense[first_greater] != '>') first_greater++;
        for (int32_t r = begin; r < end && !stop; r++) {
            if (deleted[r] || s->sense[r] != '<') continue;
            for (int32_t q = first_greater; q < end && q < first_greater + 1000 && !stop; q++) {
                if (deleted[q] || deleted[r]) continue;
                if ((work != nullptr && work->work > limit) ||
                    (++polls % 100 == 0 && check_limits(b->env, work) != 0)) {
                    stop = true;
                    break;
                }
                work_counter_charge(work, 11.0);
                if (s->third[r] == s->third[q] && agree(s->c_third[r], s->c_third[q]) &&
                    agree(s->c_first[r], s->c_first[q]) &&
                    agree(s->c_second[r], s->c_second[q]) &&
                    agree(s->c_const[r], s->c_const[q])) {
                    // An upper and a lower bound on y z with the same right-hand side make one
                    // equality. The changed sense can break the order by sense inside the group,
                    // but the index and the queries rely on the first and second column alone.
                    s->sense[r] = '=';
                    deleted[q] = 1;
                    break;
                }
                // y z <= R_r and y z >= R_q: R_r - R_q >= 0.
                Term terms[4];
                double rhs = 0.0;
                const int32_t count = difference_terms(s, r, q, terms, &rhs);
                int infeasible = 0, redundant = 0;
                // Passing false limits this to bound changes and the detection of infeasibility;
                // neither inequality is removed.
                KSM_TRY(apply_derived_linear_relation(b, terms, count, '>', rhs, false,
                                                      &infeasible, &redundant, work));
                if (infeasible) {
                    set_infeasible(b->search);
                    return 0;
                }
            }
        }
        begin = end;
    }
    // Closes the gaps while keeping the order. This also runs after an early stop, so relations
    // already marked are removed then too.
    int32_t kept = 0;
    for (int32_t r = 0; r < s->count; r++) {
        if (deleted[r]) continue;
        if (kept != r) copy_relation(s, kept, r);
        kept++;
    }
    work_counter_charge(work, 15.0 * kept + s->count);
    s->count = kept;
    return 0;
}

// Requires the relations sorted by first column. It gives two ways in: a range for the smaller
// column of a product and a linked list for the larger one.
int build_index(Env *env, ProductRelationStore *s) {
    const int32_t n = s->ncols;
    KSM_TRY(s->first_begin.reserve(env, static_cast<int64_t>(n) + 1));
    KSM_TRY(s->second_head.reserve(env, std::max(n, 1)));
    KSM_TRY(s->second_next.reserve(env, std::max(s->count, 1)));
    int32_t r = 0;
    for (int32_t i = 0; i <= n; i++) {
        while (r < s->count && s->first[r] < i) r++;
        // The first relation whose first column is at least i. First columns 0, 0, 2 with n = 3
        // give starts 0, 2, 2, 3, so column 1 has an empty range.
        s->first_begin[i] = r;
    }
    for (int32_t j = 0; j < n; j++) s->second_head[j] = -1;
    for (int32_t k = 0; k < s->count; k++) {
        const int32_t j = s->second[k];
        // Adding at the head makes each list run from the highest position down to the lowest.
        s->second_next[k] = s->second_head[j];
        s->second_head[j] = k;
    }
    s->indexed = 1;
    return 0;
}

// The relations of every source in store, finished.
int collect_relations(Builder *b, ProductRelationStore *store, WorkCounter *work) {
    KSM_TRY(collect_from_relations(b, store, work));
    KSM_TRY(collect_from_implications(b, store, work));
    for (const CliqueTable *t : b->cliques) KSM_TRY(collect_from_cliques(b, t, store, work));
    return product_relations_finish(store, b->in, work);
}

int build(Builder *b, ProductRelationStore **slot, WorkCounter *work) {
    MipSearch *search = b->search;
    Model *model = search->header.model;
    const ModelData *d = b->d;
    // The collection steps read rows through row_beg, so the row-wise matrix must exist before
    // them.
    if (d->matrix.row_beg == nullptr) KSM_TRY(build_row_matrix(model));
    b->limit = (work != nullptr ? work->work : 0.0) + 0.1 * mip_timer_sum(search, -1, work) + 1e9;
    KSM_TRY(collect_three_entry_rows(b, work));
    // Sorting comes after the last conditional relation is added, and both lists must be ready
    // before collect_relations searches them.
    KSM_TRY(index_conditionals(b, work));
    KSM_TRY(collect_pair_rows(b, work));
    ProductRelationStore *store = nullptr;
    KSM_TRY(product_relation_store_create(b->env, b->n, d->num_constrs, &store));
    const int rc = collect_relations(b, store, work);
    // On an error, an empty result or a root whose status has changed, the new store is discarded
    // and the one in the slot is left as it was.
    if (rc != 0 || store->count == 0 || !root_running(search)) {
        product_relation_store_free(b->env, &store);
        return rc;
    }
    // The old store is freed only now that its replacement is complete.
    product_relation_store_free(b->env, slot);
    *slot = store;
    return 0;
}

}  // namespace

int product_relation_store_create(Env *env, int32_t ncols, int32_t rows,
                                  ProductRelationStore **out) {
    *out = nullptr;
    ProductRelationStore *s = static_cast<ProductRelationStore *>(
        env_malloc(env, sizeof(ProductRelationStore)));
    if (s == nullptr) return ERR_OUT_OF_MEMORY;
    // env_malloc returns raw memory, so the object is constructed in place;
    // product_relation_store_free runs the matching destructor before it releases the memory.
    new (s) ProductRelationStore();
    s->ncols = ncols;
    // The hash table is given the store's address as its owner for both callbacks, so the store
    // must stay at that address for as long as the table exists.
    int rc = store_reserve(env, s, 128);
    if (rc == 0)
        rc = hash_table_create(env, &s->index, 128, static_cast<uint32_t>(next_prime(rows)), s,
                               store_hash, store_equal);
    if (rc != 0) {
        product_relation_store_free(env, &s);
        return rc;
    }
    *out = s;
    return 0;
}

// Accepts a null pointer or an empty slot, and clears the slot so that a second call does nothing.
void product_relation_store_free(Env *env, ProductRelationStore **store) {
    if (store == nullptr || *store == nullptr) return;
    ProductRelationStore *s = *store;
    hash_table_free(env, &s->index);
    s->~ProductRelationStore();
    env_free(env, s);
    *store = nullptr;
}

// Given x against a0 z + b0 at y = 0 and a1 z + b1 at y = 1, both cases together read x = a0 z +
// b0 + y ((a1 - a0) z + b1 - b0). Solving for y z gives the stored coefficients. Rejected or
// duplicate input returns 0 with *added at 0, so an error code means a failure in growing or in
// the hash table.
int add_product_relation(Env *env, ProductRelationStore *store, const ProductRelationInput *in,
                         int32_t y, int32_t z, int32_t x, const ProductPieces *pc, int *added,
                         int32_t *usable_out) {
    if (added != nullptr) *added = 0;
    if (usable_out != nullptr) *usable_out = 0;
    // The three columns must exist and differ. A z of -1, left when no line names a column, ends
    // here.
    if (y < 0 || z < 0 || x < 0 || y == z || x == y || x == z) return 0;
    // A side counts only when both values of y have it, since the relation has to cover both
    // cases.
    const bool upper_side = pc->has_upper[0] && pc->has_upper[1];
    const bool lower_side = pc->has_lower[0] && pc->has_lower[1];
    if (!upper_side && !lower_side) return 0;
    const double a1 = pc->slope[1], b1 = pc->constant[1];
    const double a0 = pc->slope[0], b0 = pc->constant[0];
    const double diff = a1 - a0;
    // With nearly equal slopes the term y z vanishes from the combined line and cannot be solved
    // for.
    if (!(std::fabs(diff) > 1e-6 && std::fabs(diff) < 1e10)) return 0;
    // piece1 - piece0 = diff z + (b1 - b0) over the range of z.
    const double lz = in->lb[z], uz = in->ub[z];
    // An unbounded end of z makes up or down 2e100, more than a reach of REL_INF. Both quantities
    // are tested on each side, so such a product is turned away.
    const double at_hi = uz < 1e30 ? diff * uz + (b1 - b0) : (diff > 0 ? 2e100 : -2e100);
    const double at_lo = lz > -1e30 ? diff * lz + (b1 - b0) : (diff > 0 ? -2e100 : 2e100);
    const double up = std::max(at_hi, at_lo);
    const double down = std::max(-at_hi, -at_lo);
    // Each line, relaxed by its reach, must cover the other line over the whole range of z. With
    // lines z and 0 for y = 1 and y = 0 and z in [0, 10], up is 10 and down is 0, so the upper
    // line of y = 0 needs a reach of at least 10.
    const bool use_upper = upper_side && pc->reach_upper[0] >= up - TINY &&
                           pc->reach_upper[1] >= down - TINY;
    const bool use_lower = lower_side && pc->reach_lower[0] >= down - TINY &&
                           pc->reach_lower[1] >= up - TINY;
    if (!use_upper && !use_lower) return 0;
    // Example: a0 = 0, b0 = 1, a1 = 2, b1 = 3 give G = 0.5 and y z = 0.5 x - y - 0.5. At y = 1,
    // where x = 2 z + 3, the right-hand side is z; at y = 0, where x = 1, it is 0.
    const double G = 1.0 / diff;
    const double cx = G, cz = -a0 * G, cy = (b0 - b1) * G, cc = -b0 * G;
    if (std::fabs(cx) > 1e10 || std::fabs(cz) > 1e10 || std::fabs(cy) > 1e10 ||
        std::fabs(cc) > 1e10)
        return 0;
    char sense;
    if (use_upper && use_lower) sense = '=';
    else if (use_upper) sense = diff > 0 ? '>' : '<';
    else sense = diff > 0 ? '<' : '>';
    // The product is symmetric, so its two columns are stored with the smaller index first. The
    // coefficients of y and z are exchanged to match when they are written below.
    KeyProbe key{std::min(y, z), std::max(y, z), x, sense};
    // Set before the duplicate test, so the caller learns which sides were usable even if the
    // relation is already stored.
    if (usable_out != nullptr) *usable_out = (use_upper ? 1 : 0) | (use_lower ? 2 : 0);
    if (hash_table_find(store->index, -1, &key) != HASH_NOT_FOUND) return 0;
    KSM_TRY(store_reserve(env, store, store->count + 1));
    const int32_t r = store->count;
    store->first[r] = key.first;
    store->second[r] = key.second;
    store->third[r] = x;
    store->sense[r] = sense;
    store->c_third[r] = cx;
    store->c_first[r] = y < z ? cy : cz;
    store->c_second[r] = y < z ? cz : cy;
    store->c_const[r] = cc;
    store->count++;
    // The arrays must be written first, because the table hashes the relation by reading them at
    // position r.
    KSM_TRY(hash_table_insert(env, store->index, r));
    if (added != nullptr) *added = 1;
    return 0;
}

// Closes the collection phase: sorting must come before the comparison, which needs adjacent
// products, and the hash and the index come last, because removal changes positions.
int product_relations_finish(ProductRelationStore *store, const ProductRelationInput *in,
                             WorkCounter *work) {
    Env *env = in->search->header.env;
    KSM_TRY(sort_store(env, store, work));
    // Only env, search and in are set; the comparison uses nothing else of the builder.
    Builder b;
    b.env = env;
    b.search = in->search;
    b.in = in;
    KSM_TRY(combine_product_relations(&b, store, work));
    // When the root is no longer running the store stays without an index, and the queries below
    // answer as if it were empty.
    if (!root_running(in->search)) return 0;
    KSM_TRY(rebuild_hash(env, store, store->index != nullptr ? store->index->bucket_count : 1));
    return build_index(env, store);
}

int build_product_relations(ProductRelationStore **slot, MipSearch *search, WorkCounter *work) {
    if (slot == nullptr || search == nullptr || search->header.model == nullptr ||
        search->header.model->data == nullptr || search->header.env == nullptr)
        return ERR_NULL_ARGUMENT;
    Model *model = search->header.model;
    ProductRelationInput in;
    in.search = search;
    in.lb = mip_domain_lb(search);
    in.ub = mip_domain_ub(search);
    // Both bounds come from the same source, so the search's domain is used only when both arrays
    // are there.
    if (in.lb == nullptr || in.ub == nullptr) {
        in.lb = model->data->lin.lb;
        in.ub = model->data->lin.ub;
    }
    // The search's own copy of the column types takes precedence over the model's.
    in.types = !search->copies.var_types.empty() ? search->copies.var_types.data()
                                                 : model->data->lin.vtype;
    Builder b;
    b.env = search->header.env;
    b.search = search;
    b.in = &in;
    b.d = model->data;
    b.n = model->data->num_vars;
    b.implications = propagation_implication_store(search);
    b.cliques[0] = search->parts.cliques[1];
    b.cliques[1] = search->parts.cliques[0];
    return build(&b, slot, work);
}

int32_t product_relation_count(const ProductRelationStore *store) {
    return store != nullptr ? store->count : 0;
}

// Null output pointers are skipped. Neither the store nor r is checked, so r must lie in [0,
// count).
void probing_result_entry(const ProductRelationStore *store, int32_t r, int32_t *first,
                          int32_t *second, int32_t *third, char *sense, double *c_third,
                          double *c_first, double *c_second, double *c_const) {
    if (first != nullptr) *first = store->first[r];
    if (second != nullptr) *second = store->second[r];
    if (third != nullptr) *third = store->third[r];
    if (sense != nullptr) *sense = store->sense[r];
    if (c_third != nullptr) *c_third = store->c_third[r];
    if (c_first != nullptr) *c_first = store->c_first[r];
    if (c_second != nullptr) *c_second = store->c_second[r];
    if (c_const != nullptr) *c_const = store->c_const[r];
}

// Covers products in which i is the smaller column. Those in which it is the larger one are
// reached through product_relation_first_of_second. An unindexed store or a bad column gives the
// empty range [0, 0).
int32_t product_relations_of_first(const ProductRelationStore *store, int32_t i,
                                   int32_t *begin_out, int32_t *end_out) {
    int32_t begin = 0, end = 0;
    if (store != nullptr && store->indexed && i >= 0 && i < store->ncols) {
        begin = store->first_begin[i];
        end = store->first_begin[i + 1];
    }
    if (begin_out != nullptr) *begin_out = begin;
    if (end_out != nullptr) *end_out = end;
    return begin;
}

// Starts a walk that product_relation_next_of_second continues until it returns -1.
int32_t product_relation_first_of_second(const ProductRelationStore *store, int32_t j) {
    if (store == nullptr || !store->indexed || j < 0 || j >= store->ncols) return -1;
    return store->second_head[j];
}

int32_t product_relation_next_of_second(const ProductRelationStore *store, int32_t r) {
    if (store == nullptr || !store->indexed || r < 0 || r >= store->count) return -1;
    return store->second_next[r];
}

int32_t best_product_relation_at_point(const ProductRelationStore *store, const double *point,
                                       int32_t i, int32_t j, char sense, double *value_out,
                                       WorkCounter *work) {
    // For '<' the smallest value is the tightest upper bound on the product, otherwise the largest
    // is the tightest lower bound. If no relation is found, the infinite starting value is
    // returned with position -1.
    double best = sense == '<' ? REL_INF : -REL_INF;
    int32_t found = -1;
    if (store != nullptr && store->indexed && i >= 0 && j >= 0 && i < store->ncols &&
        j < store->ncols) {
        // i and j may come in either order, since products are stored with the smaller column
        // first.
        const int32_t lo = std::min(i, j), hi = std::max(i, j);
        int32_t a = store->first_begin[lo], c = store->first_begin[lo + 1];
        // Inside the range of lo the relations are sorted by second column, so the first one of
        // the pair is found by bisection.
        while (a < c) {
            work_counter_charge(work, 1.0);
            const int32_t mid = a + (c - a) / 2;
            if (store->second[mid] < hi) a = mid + 1;
            else c = mid;
        }
        for (int32_t r = a; r < store->first_begin[lo + 1] && store->second[r] == hi; r++) {
            work_counter_charge(work, 6.0);
            // An equality bounds the product from both sides and therefore counts for either
            // sense.
            if (store->sense[r] != '=' && store->sense[r] != sense) continue;
            const double v = store->c_third[r] * point[store->third[r]] +
                             store->c_first[r] * point[lo] + store->c_second[r] * point[hi] +
                             store->c_const[r];
            // The first match is taken whatever its value; a tie keeps the earlier relation.
            if (found < 0 || (sense == '<' ? v < best : v > best)) {
                best = v;
                found = r;
            }
        }
    }
    if (value_out != nullptr) *value_out = best;
    return found;
}
