// The GUB cover separator.
//
// A knapsack over binaries is grouped by the GUB rows of the round's
// table: within a group at most one literal is 1.  Members carry flag
// bits: 1 the literal is x, 2 it is 1 - x, 4 the member stands for its
// group's slack 1 - (sum of the group's literals), 8 in the cover, 16 its
// group is lifted.  The cover takes one member per group; the lifting
// goes group by group, every member of a group against the same table,
// since at most one of them is 1.
#include "cuts/gub_cover_cuts.h"
#include "cuts/separator_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_loop_ask.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"
#include "mip/cutpool/gub_table.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Turns knapsack rows over binaries into lifted cover cuts that use the GUB rows.
// separate_gub_cover_cuts walks the mixed rows of the model, relaxes each one, and passes it
// through cut_from_relaxed to gub_cover_lift_knapsack; gub_cover_cut_from_row enters the same path
// with one aggregated row. There the columns are split into groups, and lift_groups makes all
// weights nonnegative, picks a cover, lifts the rest and maps the result back to columns. The
// steps share one GubCoverWork and reuse its arrays for different purposes, so their order
// matters. Its dense and gub_count arrays must be all zero between calls.
constexpr int32_t FLAG_PLAIN = 1;
constexpr int32_t FLAG_COMPLEMENT = 2;
constexpr int32_t FLAG_SLACK = 4;
constexpr int32_t FLAG_COVER = 8;
constexpr int32_t FLAG_LIFTED = 16;
constexpr int32_t MAX_GROUPS = 10000;
constexpr int32_t MAX_KNAPSACK = 100000;
// The search status is asked once per this many rows, starting with row 0, so a search that should
// already stop does no row work.
constexpr int32_t ROWS_PER_STATUS_CHECK = 64;

template <class T>
T *alloc_array(Env *env, int64_t n, bool zero) {
    // An empty request still asks for one element, so callers can read a null result as a failed
    // allocation even when there are no columns or no GUB rows.
    const size_t count = size_t(std::max<int64_t>(n, 1));
    return static_cast<T *>(zero ? env_calloc(env, count, sizeof(T))
                                 : env_malloc(env, count * sizeof(T)));
}

// Sorts the items by key descending (or ascending); ties by item.
void sort_by_key(int32_t *items, int32_t n, const double *key, bool descending) {
    // std::sort is not stable; the tie on the item number makes the order unique, so equal keys
    // give the same cover and lifting order in each run.
    std::sort(items, items + n, [&](int32_t a, int32_t b) {
        if (key[a] != key[b]) return descending ? key[a] > key[b] : key[a] < key[b];
        return a < b;
    });
}

}  // namespace

int gub_cover_work_alloc(Env *env, int32_t ncols, int32_t gubs, GubCoverWork *w) {
    *w = GubCoverWork{};
    // Set before the first allocation because gub_cover_work_free reads it when a later allocation
    // fails.
    w->env = env;
    const int32_t k = std::max(ncols, 1);
    w->capacity = k;
    // Zeroed here, as is dense below: gub_cover_lift_knapsack takes a zero count as "GUB not yet
    // touched" and a zero dense entry as "column absent or already grouped", and it restores both
    // before it returns.
    w->gub_count = alloc_array<int32_t>(env, gubs, true);
    w->touched = alloc_array<int32_t>(env, gubs, false);
    w->dense = alloc_array<double>(env, ncols, true);
    // One entry more than there can be groups, for the end of the last group. prefix and lift are
    // also one longer, since they are indexed from 0 up to and including the cover size.
    w->group_start = alloc_array<int32_t>(env, k + 1, false);
    w->group_gub = alloc_array<int32_t>(env, k, false);
    w->member_col = alloc_array<int32_t>(env, k, false);
    w->member_flag = alloc_array<int32_t>(env, k, false);
    w->group_order = alloc_array<int32_t>(env, k, false);
    w->chosen = alloc_array<int32_t>(env, k, false);
    w->score = alloc_array<double>(env, k, false);
    w->zbar = alloc_array<double>(env, k, false);
    w->prefix = alloc_array<double>(env, k + 1, false);
    w->lift = alloc_array<double>(env, k + 1, false);
    w->sort_scratch = alloc_array<double>(env, k, false);
    w->coef = alloc_array<double>(env, k, false);
    w->weight = alloc_array<double>(env, k, false);
    w->cover = alloc_array<int32_t>(env, k, false);
    if (w->gub_count == nullptr || w->touched == nullptr || w->dense == nullptr ||
        w->group_start == nullptr || w->group_gub == nullptr || w->member_col == nullptr ||
        w->member_flag == nullptr || w->group_order == nullptr || w->chosen == nullptr ||
        w->score == nullptr || w->zbar == nullptr || w->prefix == nullptr || w->lift == nullptr ||
        w->sort_scratch == nullptr || w->coef == nullptr || w->weight == nullptr ||
        w->cover == nullptr) {
        gub_cover_work_free(w);
        return ERR_OUT_OF_MEMORY;
    }
    return 0;
}

void gub_cover_work_free(GubCoverWork *w) {
    // Read before the struct is reset at the end. The reset leaves null pointers and no
    // environment behind, so a stale array can't be reached through w.
    Env *env = w->env;
    env_free(env, w->gub_count);
    env_free(env, w->touched);
    env_free(env, w->dense);
    env_free(env, w->group_start);
    env_free(env, w->group_gub);
    env_free(env, w->member_col);
    env_free(env, w->member_flag);
    env_free(env, w->group_order);
    env_free(env, w->chosen);
    env_free(env, w->score);
    env_free(env, w->zbar);
    env_free(env, w->prefix);
    env_free(env, w->lift);
    env_free(env, w->sort_scratch);
    env_free(env, w->coef);
    env_free(env, w->weight);
    env_free(env, w->cover);
    *w = GubCoverWork{};
}

namespace {

// The literal form of the complemented GUB members; a GUB group's most
// negative member then stands for the group's slack.  Returns the
// capacity beta after both.
double gub_literal_form(GubCoverWork *w, int32_t ng, double beta, WorkCounter *work) {
    int32_t *gs = w->group_start;
    double *wt = w->weight;
    int32_t *flag = w->member_flag;
    for (int32_t q = 0; q < ng; q++) {
        // Singletons carry group_gub -1; they were already brought to nonnegative weight, and
        // their capacity shift booked, when the groups were built.
        if (w->group_gub[q] < 0) continue;
        for (int32_t e = gs[q]; e < gs[q + 1]; e++) {
            if (flag[e] & FLAG_COMPLEMENT) {
                // Uses a x = a - a (1 - x). With weight 2 and capacity 5 the literal gets weight
                // -2 and the capacity becomes 3.
                beta -= wt[e];
                wt[e] = -wt[e];
            }
        }
    }
    // A GUB group's most negative member stands for the group's slack.
    for (int32_t q = 0; q < ng; q++) {
        if (w->group_gub[q] < 0) continue;
        int32_t s = -1;
        for (int32_t e = gs[q]; e < gs[q + 1]; e++)
            if (wt[e] < 0.0 && (s < 0 || wt[e] < wt[s])) s = e;
        work_counter_charge(work, 2.0 * (gs[q + 1] - gs[q]));
        if (s < 0) continue;
        const double ws = wt[s];
        // The literal is replaced by 1 - slack - (the group's other literals). Weights 3, -2, 1
        // with capacity 4 become 5, 2, 3 with capacity 6. Taking the most negative member as s is
        // what leaves no weight in the group below zero.
        beta -= ws;
        for (int32_t e = gs[q]; e < gs[q + 1]; e++)
            if (e != s) wt[e] -= ws;
        wt[s] = -ws;
        flag[s] |= FLAG_SLACK;
    }
    return beta;
}

// The members of each GUB group by weight, descending (ties by column).
void gub_sort_members(GubCoverWork *w, int32_t ng, WorkCounter *work) {
    int32_t *gs = w->group_start;
    double *wt = w->weight;
    int32_t *flag = w->member_flag;
    for (int32_t q = 0; q < ng; q++) {
        const int32_t b = gs[q], len = gs[q + 1] - gs[q];
        if (w->group_gub[q] < 0 || len < 2) continue;
        // cover, sort_scratch, group_order and chosen are all scratch in this sort, so it has to
        // run before lift_groups stores candidates, an order or a cover in them. Afterwards
        // wt[gs[q]] is the heaviest weight of group q, which lift_groups relies on.
        int32_t *idx = w->cover;  // scratch here
        for (int32_t t = 0; t < len; t++) idx[t] = t;
        std::sort(idx, idx + len, [&](int32_t a, int32_t c) {
            if (wt[b + a] != wt[b + c]) return wt[b + a] > wt[b + c];
            return w->member_col[b + a] < w->member_col[b + c];
        });
        for (int32_t t = 0; t < len; t++) {
            w->sort_scratch[t] = wt[b + idx[t]];
            w->group_order[t] = w->member_col[b + idx[t]];
            // Flags move together with weight and column; otherwise the slack and complement marks
            // would be undone on the wrong columns in gub_write_cut.
            w->chosen[t] = flag[b + idx[t]];
        }
        for (int32_t t = 0; t < len; t++) {
            wt[b + t] = w->sort_scratch[t];
            w->member_col[b + t] = w->group_order[t];
            flag[b + t] = w->chosen[t];
        }
        work_counter_charge(work, 3.0 * len);
    }
}

// The point values of the nm literals into w->zbar; a slack member takes
// the group's slack.  False when a slack is outside [0, 1].
bool gub_point_values(GubCoverWork *w, int32_t ng, int32_t nm, const double *x,
                      WorkCounter *work) {
    int32_t *gs = w->group_start;
    int32_t *flag = w->member_flag;
    double *z = w->zbar;
    for (int32_t e = 0; e < nm; e++) {
        const double xv = x[w->member_col[e]];
        // The slack member first gets the value of its original literal here, because the slack
        // below is computed from the literals of the whole group.
        z[e] = (flag[e] & FLAG_PLAIN) ? xv : 1.0 - xv;
    }
    for (int32_t q = 0; q < ng; q++) {
        if (w->group_gub[q] < 0) continue;
        for (int32_t e = gs[q]; e < gs[q + 1]; e++) {
            if (!(flag[e] & FLAG_SLACK)) continue;
            // Literals at 0.5 and 0.3 in a group give a slack of 0.2. The sum runs over the
            // group's members in this knapsack, the same set that gub_literal_form used, so both
            // describe the same slack.
            double v = 1.0 - z[e];
            for (int32_t o = gs[q]; o < gs[q + 1]; o++)
                if (o != e) v -= z[o];
            if (v < -1e-10 || v > 1.0000000001) return false;
            z[e] = v;
        }
    }
    work_counter_charge(work, 4.0 * nm);
    return true;
}

// The sequential lifting of the members outside the cover of nc members
// (w->cover) into w->coef, group by group in w->group_order: E[i] is the
// least weight of the lifted members whose coefficients reach i, M the
// capacity, N the weight that stands for no subset.
void gub_lift(GubCoverWork *w, int32_t ng, int32_t nc, double M, double N, WorkCounter *work) {
    int32_t *gs = w->group_start;
    double *wt = w->weight;
    int32_t *flag = w->member_flag;
    const int32_t *cover = w->cover;
    const int32_t *cover_of = w->chosen;
    const int32_t *order = w->group_order;
    double *alpha = w->coef;
    double *E = w->lift;
    double *P = w->prefix;
    // Before any group is lifted only the empty choice exists: E[0] is 0 and each higher entry is
    // a multiple of N. As N is at least M, such an entry cannot fit beside a member of positive
    // weight.
    for (int32_t i = 0; i <= nc; i++) E[i] = double(i) * N;
    for (int32_t t = 0; t < ng; t++) {
        const int32_t q = order[t];
        // The cover member of q cannot be 1 together with another member of q, so it leaves the
        // prefix sums before the group is lifted. It comes back through E in the update below,
        // with coefficient 1.
        if (cover_of[q] >= 0) flag[cover_of[q]] |= FLAG_LIFTED;
        int32_t X = 0;
        P[0] = 0.0;
        for (int32_t u = 0; u < nc; u++) {
            if (flag[cover[u]] & FLAG_LIFTED) continue;
            X++;
            // The cover is sorted by ascending weight, so P[i] is the least weight that i cover
            // members of groups not yet lifted can have.
            P[X] = P[X - 1] + wt[cover[u]];
        }
        for (int32_t i = X + 1; i <= nc; i++) P[i] = double(i) * N;
        work_counter_charge(work, 4.0 * nc);
        for (int32_t e = gs[q]; e < gs[q + 1]; e++) {
            if (flag[e] & FLAG_COVER) continue;
            const double r = M - wt[e];
            // A member heavier than M on its own keeps coefficient nc, which is above the
            // right-hand side nc - 1.
            int32_t a = nc;
            if (r >= 0.0) {
                int32_t Z = nc + 1;
                for (int32_t i = 1; i <= nc; i++) {
                    if (P[i] > r) {
                        Z = i;
                        break;
                    }
                }
                // s is the largest number of remaining cover members that fit beside e, before the
                // lifted members are considered.
                int32_t s = Z - 1;
                if (Z <= nc) {
                    // Looks for a larger total by mixing u + 1 from lifted members with s from the
                    // cover. If the mix fits, Z grows by one; if not, s falls and Z stays, and the
                    // next round tries the same total with one more from the lifted side. Z - 1 is
                    // thus the largest total found to fit beside e.
                    for (int32_t u = 0;; u++) {
                        if (E[u + 1] + P[s] > r) s--;
                        Z = s + u + 2;
                        if (Z > nc || s < 0) break;
                    }
                }
                // The coefficient fills what is left up to nc - 1. For cover weights 3, 4, 5, M =
                // 10 and a first lifted member of weight 6, r is 4: one cover member fits, two
                // weigh 7, so Z = 2 and the coefficient is 3 - 2 = 1.
                a = std::max(0, nc - Z);
            }
            alpha[e] = double(a);
            flag[e] |= FLAG_LIFTED;
        }
        // Runs only after all members of the group have their coefficients, so they are lifted
        // against the same E. Going down in i keeps E[i - a] at its value from before this group,
        // so at most one member of the group enters a sum. In the example above E[1] falls from 10
        // to 6.
        for (int32_t i = nc; i >= 0; i--) {
            for (int32_t e = gs[q]; e < gs[q + 1]; e++) {
                const int32_t a = int32_t(alpha[e]);
                if (a > 0 && i - a >= 0) E[i] = std::min(E[i], E[i - a] + wt[e]);
            }
        }
        work_counter_charge(work, 4.0 * double(gs[q + 1] - gs[q]) * (nc + 1));
    }
}

// Back to the columns: the slack members and the complemented literals
// undone into the cut over the nm members' columns, nc the cover's size.
// Returns the cut's count.
int32_t gub_write_cut(GubCoverWork *w, int32_t ng, int32_t nm, int32_t nc, RowCutOut *cut,
                      WorkCounter *work) {
    int32_t *gs = w->group_start;
    int32_t *flag = w->member_flag;
    double *alpha = w->coef;
    // The cover inequality allows at most nc - 1 of its members; the substitutions below shift
    // this bound.
    double rho = nc - 1.0;
    for (int32_t q = 0; q < ng; q++) {
        for (int32_t e = gs[q]; e < gs[q + 1]; e++) {
            if (!(flag[e] & FLAG_SLACK)) continue;
            // Puts back slack = 1 - (sum of the group's literals). With bound 2, slack coefficient
            // 1 and other coefficients 1 and 0, the others become 0 and -1, the slack's own
            // literal gets -1 and the bound falls to 1. This must precede the complements, because
            // the slack is defined over literals, not columns.
            const double as = alpha[e];
            for (int32_t o = gs[q]; o < gs[q + 1]; o++)
                if (o != e) alpha[o] -= as;
            alpha[e] = -as;
            rho -= as;
        }
    }
    int32_t count = 0;
    for (int32_t e = 0; e < nm; e++) {
        double a = alpha[e];
        if (flag[e] & FLAG_COMPLEMENT) {
            // a (1 - x) = a - a x, so the constant moves to the right-hand side and the column's
            // coefficient changes sign.
            rho -= a;
            a = -a;
        }
        if (a == 0.0) continue;
        cut->ind[count] = w->member_col[e];
        cut->val[count] = a;
        count++;
    }
    work_counter_charge(work, 3.0 * nm);
    cut->rhs = rho;
    return count;
}

// The cover and lifting once the groups stand (steps after the grouping),
// beta the knapsack's capacity as the grouping left it.  Returns the cut's
// count (0 none); the cut's rhs is written with its entries.
int32_t lift_groups(GubCoverWork *w, int32_t ng, int32_t nm, double beta,
                    const GubKnapsack *knapsack, RowCutOut *cut, WorkCounter *work) {
    const double *x = knapsack->x;
    const double g = knapsack->g;
    const double h = knapsack->h;
    int32_t *gs = w->group_start;
    double *wt = w->weight;
    int32_t *flag = w->member_flag;
    beta = gub_literal_form(w, ng, beta, work);
    // All weights are nonnegative by now, so with a negative capacity there is no point to cut
    // from.
    if (beta < 0.0) return 0;
    gub_sort_members(w, ng, work);
    // The capacity is loosened by h plus a small part that grows with beta, so a set counts as a
    // cover only if it exceeds the capacity by more than the tolerance. With h = 1e-6 and beta =
    // 10, M is 10.00000100001.
    const double M = beta + h * (1.0 + 1e-6 * beta);
    double N = M, first_sum = 0.0;
    for (int32_t q = 0; q < ng; q++) {
        N = std::max(N, wt[gs[q]]);
        first_sum += wt[gs[q]];
    }
    // At most one member per group can be 1, so the sum of the heaviest members is the most the
    // row can weigh. If that does not clear M, no cover exists.
    if (first_sum < M + 1e-10 + std::fabs(M) * 1e-10) return 0;
    if (!gub_point_values(w, ng, nm, x, work)) return 0;
    double *z = w->zbar;
    // One candidate per group: the largest point value among its weighted
    // members.
    int32_t *cand = w->chosen;
    for (int32_t q = 0; q < ng; q++) {
        int32_t best = -1;
        double bz = -1.0;
        for (int32_t e = gs[q]; e < gs[q + 1]; e++) {
            // Members stand heaviest first and the comparison is strict, so on equal point values
            // the heavier one becomes the candidate.
            if (std::fabs(wt[e]) > 1e-10 && z[e] > bz) {
                best = e;
                bz = z[e];
            }
        }
        if (best < 0) return 0;
        cand[q] = best;
    }
    work_counter_charge(work, 2.0 * nm);
    // The cover: candidates by point value until their weight exceeds M;
    // else heavier members of GUB groups replace the candidates from the
    // last one on.
    int32_t *order = w->group_order;
    for (int32_t q = 0; q < ng; q++) order[q] = q;
    for (int32_t q = 0; q < ng; q++) w->sort_scratch[q] = z[cand[q]];
    sort_by_key(order, ng, w->sort_scratch, true);
    double total = 0.0;
    int32_t ncover = -1;
    for (int32_t t = 0; t < ng; t++) {
        total += wt[cand[order[t]]];
        if (total > M) {
            ncover = t + 1;
            break;
        }
    }
    if (ncover < 0) {
        for (int32_t t = ng - 1; t >= 0 && !(total > M); t--) {
            const int32_t q = order[t];
            // A singleton has nothing to swap, and a candidate in first place is already its
            // group's heaviest.
            if (w->group_gub[q] < 0 || cand[q] == gs[q]) continue;
            // With M = 10, candidates of weight 3 and 4 and a member of weight 8 in the last
            // group, the total goes from 7 to 11 and the swapping stops. Starting from the end
            // changes the groups with the lowest point values first.
            total += wt[gs[q]] - wt[cand[q]];
            cand[q] = gs[q];
            work_counter_charge(work, 6.0);
        }
        // The heaviest members were tested against M before, but the running total is built in
        // another order, so rounding can still leave it short.
        if (!(total > M)) return 0;
        ncover = ng;
    }
    // Minimal cover, then by weight ascending.
    int32_t *cover = w->cover;
    int32_t nc = 0;
    for (int32_t t = 0; t < ncover; t++) cover[nc++] = cand[order[t]];
    // One pass suffices, because the total only falls: a member that had to stay cannot become
    // removable later. Weights 6, 3, 5 with M = 10 total 14; 5 stays, 3 goes (11 is left), 6
    // stays, which gives a cover of two.
    for (int32_t t = nc - 1; t >= 0; t--) {
        const double wc = wt[cover[t]];
        if (total - wc > M) {
            total -= wc;
            for (int32_t u = t; u + 1 < nc; u++) cover[u] = cover[u + 1];
            nc--;
        }
    }
    if (nc < 1) return 0;
    // gub_lift needs ascending weights for its prefix sums.
    sort_by_key(cover, nc, wt, false);
    double *alpha = w->coef;
    for (int32_t e = 0; e < nm; e++) alpha[e] = 0.0;
    int32_t *cover_of = w->chosen;  // per group: its cover member or -1
    // This is the array that held cand, so the cover must have been copied out of it by now.
    for (int32_t q = 0; q < ng; q++) cover_of[q] = -1;
    for (int32_t t = 0; t < nc; t++) {
        const int32_t e = cover[t];
        flag[e] |= FLAG_COVER;
        alpha[e] = 1.0;
        // Finds the group by its start: with starts 0, 3, 5 and end 6, member 3 gives position 2
        // and so group 1. The search needs the end entry group_start[ng].
        const int32_t q = int32_t(std::upper_bound(gs, gs + ng + 1, e) - gs) - 1;
        cover_of[q] = e;
    }
    // Lifting order: groups by the point values outside the cover.
    for (int32_t q = 0; q < ng; q++) {
        double sc = 0.0;
        for (int32_t e = gs[q]; e < gs[q + 1]; e++)
            if (!(flag[e] & FLAG_COVER)) sc += z[e];
        w->score[q] = sc;
        order[q] = q;
    }
    // Groups whose members outside the cover carry the most point value are lifted first, when
    // fewer lifted members compete for the capacity.
    sort_by_key(order, ng, w->score, true);
    work_counter_charge(work, 3.0 * nm);
    gub_lift(w, ng, nc, M, N, work);
    // The violation is measured on the literals; the way back to columns consists of exact
    // substitutions, so it is the same for the final cut. Below g nothing is written.
    double v = -(nc - 1.0);
    for (int32_t e = 0; e < nm; e++) v += alpha[e] * z[e];
    work_counter_charge(work, 2.0 * nm);
    if (v < g) return 0;
    return gub_write_cut(w, ng, nm, nc, cut, work);
}

}  // namespace

void gub_cover_lift_knapsack(const GubTable *table, GubCoverWork *w, const GubKnapsack *knapsack,
                             RowCutOut *cut, int32_t *group_count, WorkCounter *work) {
    const int32_t k = knapsack->k;
    double beta = knapsack->beta;
    const int32_t *cols = knapsack->cols;
    const double *val = knapsack->val;
    int32_t *cut_count = &cut->count;
    double *cut_rhs = &cut->rhs;
    *cut_count = 0;
    *cut_rhs = 0.0;
    *group_count = 0;
    // Returning here is harmless to the workspace, since dense and gub_count have not been written
    // yet.
    if (k < 2 || k > w->capacity) return;
    const int32_t *cs = table->col_start;
    const int32_t *ids = table->gub_ids;
    int32_t ntouched = 0;
    bool zero = false;
    int64_t memberships = 0;
    for (int32_t e = 0; e < k; e++) {
        const int32_t j = cols[e];
        // A coefficient this small rules out a cut, but the loop goes on, so that the cleanup
        // below finds the workspace in the same state as for any other row.
        if (std::fabs(val[e]) < 1e-10) zero = true;
        w->dense[j] = val[e];
        for (int32_t t = cs[j]; t < cs[j + 1]; t++) {
            const int32_t id = ids[t];
            if (w->gub_count[id] == 0) w->touched[ntouched++] = id;
            w->gub_count[id]++;
        }
        memberships += cs[j + 1] - cs[j];
    }
    work_counter_charge(work, 3.0 * double(memberships) + 5.0 * k);
    int32_t nm = 0, ng = 0;
    if (!zero) {
        // GUB groups, the GUB holding most unassigned columns first.
        int32_t chosen = 0;
        while (true) {
            // Starting at 1 means a GUB needs at least two unassigned columns to form a group; one
            // column alone gains nothing from it and is left as a singleton.
            int32_t best = -1, best_count = 1;
            for (int32_t t = chosen; t < ntouched; t++) {
                if (w->gub_count[w->touched[t]] > best_count) {
                    best = t;
                    best_count = w->gub_count[w->touched[t]];
                }
            }
            work_counter_charge(work, 2.0 * (ntouched - chosen));
            if (best < 0) break;
            // The front of touched, up to chosen, keeps the GUBs already used. They stay in the
            // list because their counts still have to be reset at the end.
            std::swap(w->touched[chosen], w->touched[best]);
            const int32_t id = w->touched[chosen++];
            w->group_start[ng] = nm;
            w->group_gub[ng] = id;
            for (int32_t l = table->gub_start[id]; l < table->gub_start[id + 1]; l++) {
                const int32_t lit = table->literals[l];
                // A complemented literal is stored as ~j: column 4 appears as -5, and column 0 as
                // -1.
                const int32_t j = lit >= 0 ? lit : ~lit;
                work_counter_charge(work, 7.0);
                // Skips columns not in this knapsack and those an earlier group took, so a column
                // belongs to one group at most.
                if (w->dense[j] == 0.0) continue;
                w->member_col[nm] = j;
                w->weight[nm] = w->dense[j];
                w->member_flag[nm] = lit >= 0 ? FLAG_PLAIN : FLAG_COMPLEMENT;
                nm++;
                w->dense[j] = 0.0;
                // The column leaves the counts of every GUB that holds it, so the next choice sees
                // unassigned columns only.
                for (int32_t t = cs[j]; t < cs[j + 1]; t++) w->gub_count[ids[t]]--;
                work_counter_charge(work, 2.0 * (cs[j + 1] - cs[j]));
            }
            ng++;
        }
    }
    const bool grouped = ng > 0;
    // Singletons, in knapsack order; every dense entry goes back to zero.
    for (int32_t e = 0; e < k; e++) {
        const int32_t j = cols[e];
        const double a = w->dense[j];
        if (a == 0.0) continue;
        // Comes before the skip below, because dense must be cleared even when this row yields no
        // cut.
        w->dense[j] = 0.0;
        if (zero || !grouped) continue;
        w->group_start[ng] = nm;
        w->group_gub[ng] = -1;
        w->member_col[nm] = j;
        if (a > 0.0) {
            w->weight[nm] = a;
            w->member_flag[nm] = FLAG_PLAIN;
        } else {
            w->weight[nm] = -a;
            w->member_flag[nm] = FLAG_COMPLEMENT;
            // -3 x becomes 3 (1 - x) - 3, so the weight is 3 and the capacity rises by 3. GUB
            // members keep their signs at this stage; gub_literal_form treats them later.
            beta -= a;
        }
        nm++;
        ng++;
    }
    for (int32_t t = 0; t < ntouched; t++) w->gub_count[w->touched[t]] = 0;
    work_counter_charge(work, 2.0 * ntouched);
    // Without a GUB group this separator makes no cut. The return stands after both resets, so the
    // workspace is ready for the next row.
    if (zero || !grouped || ng > MAX_GROUPS) return;
    w->group_start[ng] = nm;
    *group_count = ng;
    *cut_count = lift_groups(w, ng, nm, beta, knapsack, cut, work);
    // The right-hand side may have been written even though every coefficient cancelled to zero.
    if (*cut_count == 0) *cut_rhs = 0.0;
}

void gub_local_flags(const GubTable *table, const CoverRelaxContext *ctx, const Model *model,
                     int32_t *flags) {
    const LinearMatrix &mat = model->data->matrix;
    for (int32_t g = 0; g < table->gub_count; g++) {
        const int32_t i = table->gub_row[g];
        int32_t local = 0;
        for (int64_t e = mat.row_beg[i]; e < mat.row_end[i] && !local; e++) {
            const int32_t j = mat.row_col[e];
            // Only fixed columns matter here. One whose bounds differ from the global ones makes
            // the whole GUB row local, and without global bounds any fixed column does.
            if (!(ctx->ub[j] < ctx->lb[j] + 1e-10)) continue;
            if (ctx->global_lb == nullptr || ctx->global_lb[j] != ctx->lb[j] ||
                ctx->global_ub[j] != ctx->ub[j])
                local = 1;
        }
        flags[g] = local;
    }
}

namespace {

// Whether a GUB group of the last lifting rests on a local GUB row.
int32_t groups_local(const GubCoverWork *w, int32_t ng, const int32_t *gub_local) {
    // Null stands for "no flags made", as at depth 0, where separate_gub_cover_cuts does not build
    // them.
    if (gub_local == nullptr) return 0;
    for (int32_t q = 0; q < ng; q++)
        if (w->group_gub[q] >= 0 && gub_local[w->group_gub[q]]) return 1;
    return 0;
}

// The knapsack test and the lifting of one relaxed row.
void cut_from_relaxed(const GubTable *table, GubCoverWork *w, const CoverRelaxedRow &row,
                      const double *x, RowCutOut *cut, int32_t *group_count, double g, double h,
                      double frac_tol, WorkCounter *work) {
    cut->count = 0;
    *group_count = 0;
    const int32_t k = row.count;
    // The capacity is widened by 0.001 before the point is tested and before the cover is sought,
    // so the cover has to exceed the widened value.
    const double beta = row.rhs + 0.001;
    double s = 0.0;
    int32_t fractional = 0;
    for (int32_t e = 0; e < k; e++) {
        const double xv = x[row.ind[e]];
        s += row.val[e] * xv;
        if (xv > frac_tol && xv < 1.0 - frac_tol) fractional++;
    }
    work_counter_charge(work, 3.0 * k);
    // Skips rows that the point itself violates and rows without a fractional column, before any
    // grouping work is spent.
    if (k < 2 || k > MAX_KNAPSACK || s > beta || fractional < 1) return;
    const GubKnapsack knapsack{k, beta, row.ind, row.val, x, g, h};
    gub_cover_lift_knapsack(table, w, &knapsack, cut, group_count, work);
}

}  // namespace

void gub_cover_cut_from_row(const CoverRelaxContext *ctx, const GubTable *table,
                            const int32_t *gub_local, CoverWork *cw, GubCoverWork *w,
                            const AggFormRow *source, RowCutOut *cut, double min_violation,
                            double tol, WorkCounter *work) {
    const int32_t nz = source->n;
    const int32_t *cols = source->ind;
    const double *dense_val = source->dense;
    const double rhs = source->b;
    cut->count = 0;
    cut->rhs = 0.0;
    cut->local = 0;
    if (table == nullptr || ctx->x == nullptr) return;
    // A copy, so the caller's context keeps its point, tables and source setting; the point is
    // still read from ctx for the cover itself.
    CoverRelaxContext plain = *ctx;
    plain.x = nullptr;
    plain.tables = nullptr;
    plain.use_sources = 0;
    // cut_val serves here as the gathered input of the relaxation, which takes coefficients by
    // position instead of by column.
    for (int32_t e = 0; e < nz; e++) cw->cut_val[e] = dense_val[cols[e]];
    CoverRelaxedRow row;
    row.ind = cw->relax_ind;
    row.val = cw->relax_val;
    cover_relax_row(&plain, -1, nz, cols, cw->cut_val, rhs, 1.0, cw->position, &row, work);
    int32_t groups = 0;
    cut_from_relaxed(table, w, row, ctx->x, cut, &groups, min_violation, tol, tol, work);
    // Reflects the bounds used in relaxing and the GUB rows behind the groups; nothing about where
    // the source row is valid enters here.
    if (cut->count > 0) cut->local = row.local || groups_local(w, groups, gub_local);
}

int separate_gub_cover_cuts(const CutRound *round, WorkCounter *work) {
    if (round == nullptr || round->node == nullptr || round->search == nullptr ||
        round->point == nullptr)
        return ERR_NULL_ARGUMENT;
    const GubTable *table = round->gub_table;
    if (table == nullptr) return 0;
    MipSearch *search = round->search;
    CoverRelaxContext ctx;
    if (cover_context_for_round(round, &ctx) != 0) return 0;
    const double *x = round->point;
    ctx.x = nullptr;  // the relaxation substitutes bounds without the point
    ctx.use_sources = 1;
    const Model *model = search->header.model;
    const ModelData *d = model->data;
    // The table must describe a model of this same size, since its row classes and column lists
    // are indexed by the rows and columns of ctx.
    if (d->matrix.row_beg == nullptr || d->matrix.row_end == nullptr || table->nrows != ctx.nrows ||
        table->ncols != ctx.ncols)
        return 0;
    CoverWork cw;
    KSM_TRY(cover_work_alloc(ctx.env, ctx.ncols, ctx.nrows, &cw));
    GubCoverWork w;
    int rc = gub_cover_work_alloc(ctx.env, ctx.ncols, table->gub_count, &w);
    if (rc != 0) {
        cover_work_free(&cw);
        return rc;
    }
    int32_t *gub_local = nullptr;
    if (round->depth > 0) {
        gub_local = static_cast<int32_t *>(
            env_malloc(ctx.env, size_t(std::max(table->gub_count, 1)) * sizeof(int32_t)));
        // The error is only recorded: the row loop then does not start, and control falls through
        // to the common cleanup.
        if (gub_local == nullptr) rc = ERR_OUT_OF_MEMORY;
        if (gub_local != nullptr) gub_local_flags(table, &ctx, model, gub_local);
    }
    int32_t added = 0;
    const LinearMatrix &mat = d->matrix;
    for (int32_t i = 0; i < ctx.nrows && rc == 0; i++) {
        // A stop asked for by the search leaves rc at 0, so cuts already added are kept and
        // counted.
        if (i % ROWS_PER_STATUS_CHECK == 0 && mip_check_status(search, work) != 1) break;
        if (table->row_class[i] != GUB_ROW_MIXED) continue;
        double signs[2];
        // The sense decides how many readings of the row there are, each with its own sign; every
        // reading is relaxed and tried separately.
        const int32_t reads = cover_row_signs(d->lin.sense[i], d->rows_negated, signs);
        const int64_t beg = mat.row_beg[i];
        const int32_t len = int32_t(mat.row_end[i] - beg);
        for (int32_t r = 0; r < reads && rc == 0; r++) {
            CoverRelaxedRow row;
            row.ind = cw.relax_ind;
            row.val = cw.relax_val;
            cover_relax_row(&ctx, i, len, mat.row_col + beg, mat.row_coef + beg, d->lin.rhs[i],
                            signs[r], cw.position, &row, work);
            int32_t groups = 0;
            RowCutOut cut{cw.cut_ind, cw.cut_val};
            cut_from_relaxed(table, &w, row, x, &cut, &groups, 0.1, ctx.feas_tol, ctx.int_tol,
                             work);
            const int32_t count = cut.count;
            const double rhs = cut.rhs;
            if (count < 1) continue;
            const int32_t local = row.local || groups_local(&w, groups, gub_local);
            // A local cut is tied to this node. At depth 0 even a cut marked local goes in as a
            // global one.
            if (local && round->depth > 0)
                rc = add_local_cut_to_pool(round->node, round->node, count, cw.cut_ind, cw.cut_val,
                                           '<', rhs, CUT_GUB_COVER, work);
            else
                rc = add_cut_to_pool(round->node, count, cw.cut_ind, cw.cut_val, '<', rhs,
                                     CUT_GUB_COVER, work);
            if (rc != 0) break;
            added++;
            // Marks the row only once a cut from it has been added.
            if (round->row_marks != nullptr) round->row_marks[i] = 1;
        }
    }
    work_counter_charge(work, 3.0 * ctx.nrows);
    if (round->found != nullptr) *round->found += added;
    env_free(ctx.env, gub_local);
    gub_cover_work_free(&w);
    cover_work_free(&cw);
    return rc;
}

int gub_cover_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                             PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    // cut_round_exec prepares the round and calls back into separate_gub_cover_cuts, so both
    // entries share one separation routine.
    return cut_round_exec(call, outcome, work, separate_gub_cover_cuts);
}

int gub_cover_separator_asks(const SeparatorPlugin *self, CutAskCall *call, int32_t *ask) {
    *ask = cut_ask_class_on(call, self->cut_type);
    // The row marks are made only when this class of cuts is on, and a failure in making them is
    // the only error this can return.
    return *ask != 0 ? cut_ask_make_row_marks(call) : 0;
}
