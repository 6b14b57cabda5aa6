// Cliques of the presolve working model: the row scan, the SOS sets, the
// pair cliques that equalities and SOS sets imply, and the greedy cover of
// one row by cliques.
#include "presolve/cliques/clique_extraction.h"

#include <cmath>
#include <cstring>

#include "model/row_matrix.h"
#include "presolve/cliques/presolve_clique_table.h"
#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

// The member array is capped here; an append beyond ends the extraction
// with the cliques found so far.
constexpr int64_t MEMBER_CAP = 2000000000;
// Starting sizes only: both arrays double when full, so a small model costs one allocation per
// array.
constexpr int64_t MEMBER_START = 1024;
constexpr int64_t CLIQUE_START = 128;
// Derived pair cliques: at most this many literals on each side, and this
// many pairs per column.
constexpr int32_t DERIVED_SIDE = 16;
constexpr int32_t DERIVED_PAIRS = 16;
// The cover gives up after this many scan steps.
constexpr double COVER_STEP_LIMIT = 1e8;

// Absolute tolerance for bound ranges, row gaps and coefficient comparisons. It is applied to
// unscaled values.
constexpr double EPS = 1e-10;

// The cliques under construction.
struct CliqueBuild {
    Env *env;
    // Also decides whether the SOS and derived phases run, since presolve_extract_cliques calls
    // them only when the exact flags are wanted.
    bool want_exact;
    bool capped;  // the member cap was reached: no later phase runs
    // Counts the members of the clique still open as well. Resetting it to the value it had when
    // the clique began drops that clique, and nothing else has to be undone.
    int64_t n_ind;
    int32_t n_cliques;
    int64_t clique_cap;
    // Members are signed: j means column j moves up from its lower bound, ~j means it moves down
    // from its upper bound. Column 5 is stored as 5 or as ~5 = -6, so column 0 keeps a distinct
    // negative form, -1.
    EnvArray<int32_t> ind;
    EnvArray<int32_t> beg;  // clique_cap + 1
    EnvArray<char> sense;
    // 1 when at most one member can leave its base at all, 0 when two non-binary members could
    // each leave it part of the way. Allocated only if want_exact is set.
    EnvArray<int32_t> exact;
};

// A model without a type array has no binary columns as far as this file is concerned.
bool col_binary(const PresolveModel *pm, int32_t j) {
    return pm->col_type != nullptr && pm->col_type[j] == 'B';
}

int build_init(CliqueBuild *b) {
    KSM_TRY(b->ind.resize(b->env, MEMBER_START));
    KSM_TRY(b->beg.resize(b->env, CLIQUE_START + 1));
    KSM_TRY(b->sense.resize(b->env, CLIQUE_START));
    if (b->want_exact) KSM_TRY(b->exact.resize(b->env, CLIQUE_START));
    b->clique_cap = CLIQUE_START;
    // beg[n_cliques] is the start of the clique being built. Setting beg[0] makes that true before
    // the first append, and build_close keeps it true afterwards.
    b->beg[0] = 0;
    return 0;
}

// Appends a member; *room is false (nothing appended) once the cap is
// reached.  0 or 10001.
int build_member(CliqueBuild *b, int32_t lit, bool *room) {
    if (b->n_ind >= MEMBER_CAP) {
        // The flag outlives this call: the loops of the later phases test it. The caller must
        // still reset n_ind to the start of its open clique, or the members already appended would
        // be left without a clique.
        b->capped = true;
        *room = false;
        return 0;
    }
    if (b->n_ind == b->ind.capacity()) {
        int64_t cap = 2 * b->ind.capacity();
        // Doubling 1073741824 would pass the cap, so the last growth stops at 2000000000 entries.
        // This also keeps every offset within int32_t, which the cast in build_close relies on.
        if (cap > MEMBER_CAP) cap = MEMBER_CAP;
        KSM_TRY(b->ind.resize(b->env, cap));
    }
    b->ind[b->n_ind++] = lit;
    *room = true;
    return 0;
}

// Closes the clique of the members from beg[n_cliques] to n_ind.
int build_close(CliqueBuild *b, char sense, int32_t exact) {
    if (b->n_cliques == b->clique_cap) {
        const int64_t cap = 2 * b->clique_cap;
        // beg needs cap + 1 entries and cliques are numbered by int32_t, so growth from 2^30 to
        // 2^31 cliques is refused as out of memory.
        if (cap > INT32_MAX - 1) return ERR_OUT_OF_MEMORY;
        KSM_TRY(b->beg.resize(b->env, cap + 1));
        KSM_TRY(b->sense.resize(b->env, cap));
        if (b->want_exact) KSM_TRY(b->exact.resize(b->env, cap));
        b->clique_cap = cap;
    }
    b->sense[b->n_cliques] = sense;
    if (b->want_exact) b->exact[b->n_cliques] = exact;
    b->n_cliques++;
    // The end of this clique is also the start of the next one. n_ind fits because MEMBER_CAP lies
    // below INT32_MAX.
    b->beg[b->n_cliques] = int32_t(b->n_ind);
    return 0;
}

// The literal of an SOS member that sits at 0 unless it is the one
// nonzero member: j for a lower bound of 0, ~j for an upper bound of 0,
// and false (left out) otherwise.
bool sos_member_literal(const PresolveModel *pm, int32_t j, int32_t *lit) {
    // The comparison is exact because an SOS speaks of members being nonzero, so the base must be
    // 0 itself. Bounds [0, 5] give j, [-3, 0] give ~j, and [-1, 1] give no literal. Leaving a
    // member out is harmless, as a subset of a clique is still a clique.
    if (pm->col_lb[j] == 0.0) {
        *lit = j;
        return true;
    }
    if (pm->col_ub[j] == 0.0) {
        *lit = ~j;
        return true;
    }
    return false;
}

// The row scan.  0, 3, 10001 or the code of the fixing.
int scan_rows(Env *env, PresolveModel *pm, int32_t count, const int32_t *rows, int binaries_only,
              CliqueBuild *b, int32_t *listed_rows, char *listed_flags, int32_t *num_listed,
              int32_t *max_listed_len) {
    double units = 0.0;
    int rc = 0;
    for (int32_t i = 0; i < count && !b->capped; i++) {
        const int32_t r = rows != nullptr ? rows[i] : i;
        // Row numbers out of range and rows without entries are passed over and do not appear in
        // the listing either.
        if (r < 0 || r >= pm->num_rows || pm->row_len[r] < 1) continue;
        units += 8.0;
        const int64_t first = b->n_ind;
        // The sign of k is the direction of the whole clique, and the first member fixes it:
        // literals that raise the activity and literals that lower it are never mixed in one
        // clique.
        int32_t k = 0;  // members, positive upward and negative downward
        int32_t m = 0;  // members whose column is not binary
        // Both activity ends must be finite. A row that fails this keeps k = 0 and therefore ends
        // up in the listing with flag 0.
        if (pm->row_min_inf[r] == 0 && pm->row_max_inf[r] == 0) {
            char ch = pm->row_sense[r];
            const bool equality = pm->row_sense[r] == '=';
            for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
                const int32_t j = e->column;
                // A negative column marks a deleted entry that is still linked. That is also why
                // the walk can go on from e after the fixing below has removed its column.
                if (j < 0) continue;
                units += 8.0;
                const double a = e->value;
                const double d = pm->col_ub[j] - pm->col_lb[j];
                // A range this small is normally fixed away. It stays an ordinary entry only if a
                // large coefficient makes it matter: with a tolerance of 1e-6 and d = 1e-10, a
                // coefficient of 1e4 or more in the column keeps it.
                if (d <= EPS) {
                    bool fixed = false;
                    rc = presolve_fix_met_col(env, pm, j, &fixed);
                    if (rc != 0) goto done;
                    if (fixed) continue;
                }
                // An entry left out can still move, so the remaining members can no longer claim
                // that exactly one of them does.
                if ((binaries_only && !col_binary(pm, j)) || std::fabs(a) < 1e-4) {
                    ch = '<';
                    continue;
                }
                const double move = std::fabs(a) * d;
                int32_t lit = 0;
                bool member = false;
                bool upward_failed = false;
                if (k >= 0) {
                    // row_min_gap acts as least activity minus right-hand side. In x + y + z <= 1
                    // over binaries it is -1 and each move is 1, so t = 0: one full move uses up
                    // the row and two would break it. In 3x + 2y <= 3 the gap is -3, x qualifies
                    // with t = 0 and y fails with t = -1.
                    const double t = move + pm->row_min_gap[r];
                    if (t >= -EPS) {
                        lit = a > 0.0 ? j : ~j;
                        member = true;
                        k++;
                        // With t above 0 this member's full move overshoots the right-hand side of
                        // the equality, so the row does not say that exactly one member moves
                        // fully.
                        if (ch == '=' && t > EPS) ch = '<';
                    } else if (k > 0) {
                        ch = '<';
                        continue;
                    } else {
                        // Only while no member has been accepted may an entry that fails upward be
                        // tried downward. Once k > 0 it is simply skipped.
                        upward_failed = true;
                    }
                }
                if (!member && (k < 0 || upward_failed)) {
                    // The mirrored test, starting from the largest activity: an equality must come
                    // down by row_max_gap, and a move at least that large leaves no room for a
                    // second one. For binaries with x + y + z = 2 the largest activity is 3 and
                    // the gap 1, so at most one of them is 0 and the clique is {~x, ~y, ~z}.
                    if (equality && pm->row_max_gap[r] - move <= EPS) {
                        lit = a > 0.0 ? ~j : j;
                        member = true;
                        k--;
                    } else {
                        ch = '<';
                        continue;
                    }
                }
                if (!member) continue;
                // One non-binary member does no harm to exactness: a binary that moves takes the
                // whole gap and holds it at its base. Two non-binary members could share the gap,
                // hence the m < 2 test when the clique is closed.
                if (!col_binary(pm, j)) m++;
                bool room = true;
                rc = build_member(b, lit, &room);
                if (rc != 0) goto done;
                if (!room) {
                    b->n_ind = first;
                    goto done;
                }
            }
            const int32_t size = k >= 0 ? k : -k;
            // One member alone forbids nothing, so its entry is taken back.
            if (size >= 2) {
                // A downward clique (k < 0) keeps '<': only an upward one
                // over the whole row can say that exactly one member moves.
                rc = build_close(b, k == pm->row_len[r] ? ch : '<', m < 2 ? 1 : 0);
                if (rc != 0) goto done;
            } else {
                b->n_ind = first;
            }
        }
        {
            const int32_t len = pm->row_len[r];
            // A row is listed unless all its entries became members in one direction; those rows
            // are fully expressed by their clique. A row with 3 members out of 5 entries is listed
            // with CLIQUES_TAKEN, one with a single member out of 5 with flag 0. Listing can add
            // one entry per scanned row, so listed_rows needs room for count entries.
            if (k != len && -k != len) {
                const bool taken = (k >= 2 || k <= -2);
                if (listed_flags != nullptr) listed_flags[*num_listed] = taken ? CLIQUES_TAKEN : 0;
                listed_rows[(*num_listed)++] = r;
                if (len > *max_listed_len) *max_listed_len = len;
            }
        }
    }
done:
    work_counter_charge(pm->work, units);
    return rc;
}

// The SOS sets of type 1 as cliques.  0 or 10001.
int sos_cliques(PresolveModel *pm, int binaries_only, CliqueBuild *b) {
    double units = 0.0;
    int rc = 0;
    for (int32_t s = 0; s < pm->sos.count && !b->capped; s++) {
        if (pm->sos.type[s] != 1) continue;
        const int64_t first = b->n_ind;
        int32_t size = 0;
        for (int32_t p = pm->sos.begin[s]; p < pm->sos.end[s]; p++) {
            units += 3.0;
            const int32_t j = pm->sos.member[p];
            // Members that are no longer valid columns are skipped, and the clique is built from
            // those that remain.
            if (j < 0 || j >= pm->num_cols || pm->col_len[j] < 0) continue;
            if (binaries_only && !col_binary(pm, j)) continue;
            int32_t lit = 0;
            if (!sos_member_literal(pm, j, &lit)) continue;
            bool room = true;
            rc = build_member(b, lit, &room);
            if (rc != 0) goto done;
            if (!room) {
                b->n_ind = first;
                goto done;
            }
            size++;
        }
        if (size >= 2) {
            // The sense stays '<' because all members of the set may be 0 together. The clique is
            // exact since a second nonzero member is ruled out, whatever the column types.
            rc = build_close(b, '<', 1);
            if (rc != 0) goto done;
        } else {
            b->n_ind = first;
        }
    }
done:
    work_counter_charge(pm->work, units);
    return rc;
}

// The literals that cannot leave their base on one side of a binary
// column: at most DERIVED_SIDE, no column twice across both sides (mark).
struct SideList {
    int32_t n;
    int32_t lit[DERIVED_SIDE];
};

void side_add(SideList *side, uint8_t *mark, int32_t lit) {
    const int32_t c = clique_lit_col(lit);
    // A full side drops further literals silently, which only loses cliques. The mark is per
    // column, so j and ~j cannot both enter, and a literal on side y cannot appear again on side
    // w.
    if (side->n >= DERIVED_SIDE || mark[c] != 0) return;
    mark[c] = 1;
    side->lit[side->n++] = lit;
}

// The other members of the SOS sets of type 1 holding column j go to side.
void sos_partners(const PresolveModel *pm, int32_t j, const int32_t *col_sos_beg,
                  const int32_t *col_sos, SideList *side, uint8_t *mark, double *units) {
    for (int32_t p = col_sos_beg[j]; p < col_sos_beg[j + 1]; p++) {
        const int32_t s = col_sos[p];
        if (pm->sos.type[s] != 1) continue;
        for (int32_t q = pm->sos.begin[s]; q < pm->sos.end[s]; q++) {
            *units += 3.0;
            const int32_t c = pm->sos.member[q];
            // Column j is the one assumed to be 1. That forces each of the others to 0, the base
            // sos_member_literal tests for.
            if (c == j || c < 0 || c >= pm->num_cols || pm->col_len[c] < 0) continue;
            int32_t lit = 0;
            if (sos_member_literal(pm, c, &lit)) side_add(side, mark, lit);
        }
    }
}

// Pair cliques {y, w}: y cannot leave its base when binary x is 1, w not
// when x is 0, so no two of them leave their bases together.  0 or 10001.
// The listed rows that served the derivation get CLIQUES_DERIVED in their
// flags (listed_flags may be null).
int derived_pairs(Env *env, PresolveModel *pm, CliqueBuild *b, const int32_t *listed_rows,
                  char *listed_flags, int32_t num_listed) {
    const int32_t n = pm->num_cols;
    int rc = 0;
    double units = 0.0;
    int32_t *col_sos_beg = nullptr;
    int32_t *col_sos = nullptr;
    EnvArray<int32_t> pair;
    EnvArray<uint8_t> row_used;
    EnvArray<uint8_t> mark;
    // Never cleared between columns: a row serves only the first binary that qualifies in it, so
    // the inner row walk below runs at most once per row. mark, in contrast, is cleared after
    // every column.
    KSM_TRY_GOTO(row_used.reserve_zeroed(env, pm->num_rows));
    KSM_TRY_GOTO(mark.reserve_zeroed(env, n));
    if (pm->sos.count > 0) {
        KSM_TRY_GOTO(invert_incidence_lists(env, n, pm->sos.count, pm->sos.type, pm->sos.begin,
                                            pm->sos.end, pm->sos.member, &col_sos_beg,
                                            &col_sos));
        KSM_TRY_GOTO(pair.reserve(env, n));
        // -1 means no partner. Pairs are written in both directions, so each column has at most
        // one partner and the search skips columns already paired.
        for (int32_t j = 0; j < n; j++) pair[j] = -1;
        // A binary column in an SOS set of type 1 is a candidate.
        auto candidate = [&](int32_t j) {
            if (!col_binary(pm, j) || pm->col_len[j] < 0) return false;
            for (int32_t p = col_sos_beg[j]; p < col_sos_beg[j + 1]; p++)
                if (pm->sos.type[col_sos[p]] == 1) return true;
            return false;
        };
        // Candidates j and j' with x_j + x_j' = 1 (an equality of two
        // entries, equal coefficients equal to the right-hand side).
        for (int32_t j = 0; j < n; j++) {
            if (pair[j] >= 0 || !candidate(j)) continue;
            for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
                units += 7.0;
                if (e->column < 0) continue;
                const int32_t r = e->row;
                const double a = e->value;
                // Equal coefficients that match the right-hand side reduce the row to x_j + x_j' =
                // 1. For example 3x + 3y = 3 qualifies, while 3x + 3y = 6 does not.
                if (pm->row_len[r] != 2 || pm->row_sense[r] != '=' || std::fabs(a) <= EPS ||
                    std::fabs(a - pm->row_rhs[r]) > EPS)
                    continue;
                const PresolveNode *other = nullptr;
                for (const PresolveNode *f = pm->row_head[r]; f != nullptr; f = f->next_in_row) {
                    units += 3.0;
                    if (f->column >= 0 && f->column != j) {
                        other = f;
                        break;
                    }
                }
                if (other == nullptr || std::fabs(other->value - a) > EPS) continue;
                const int32_t jp = other->column;
                if (pair[jp] >= 0 || !candidate(jp)) continue;
                pair[j] = jp;
                pair[jp] = j;
                break;
            }
        }
    }

    for (int32_t x = 0; x < n && !b->capped; x++) {
        if (!col_binary(pm, x) || pm->col_len[x] < 0) continue;
        SideList y{}, w{};
        // Marks x itself, so that it cannot become a partner of its own on either side.
        mark[x] = 1;
        // The partner of x is 1 just when x is 0, so the SOS sets of x fill side y and those of
        // its partner fill side w.
        if (!pair.empty() && pair[x] >= 0) {
            sos_partners(pm, x, col_sos_beg, col_sos, &y, mark.data(), &units);
            sos_partners(pm, pair[x], col_sos_beg, col_sos, &w, mark.data(), &units);
        }
        const double dx = pm->col_ub[x] - pm->col_lb[x];
        for (const PresolveNode *e = pm->col_head[x]; e != nullptr; e = e->next_in_col) {
            if (y.n >= DERIVED_SIDE && w.n >= DERIVED_SIDE) break;
            units += 7.0;
            if (e->column < 0) continue;
            const int32_t r = e->row;
            if (row_used[r] != 0) continue;
            const double a = e->value;
            // The move of x itself: its range (1 unless its bounds met).
            const double move = std::fabs(a) * dx;
            double s = 0.0;
            // s = 1 means that raising the activity through x alone uses up the row, s = -1 that
            // lowering it does. The others are then held at the matching end. Only the activity
            // end in use has to be finite, unlike in scan_rows.
            if (pm->row_min_inf[r] == 0 && move + pm->row_min_gap[r] >= -EPS)
                s = 1.0;
            else if (pm->row_sense[r] == '=' && pm->row_max_inf[r] == 0 &&
                     pm->row_max_gap[r] - move <= EPS)
                s = -1.0;
            if (s == 0.0) continue;
            row_used[r] = 1;
            // The sign of a * s tells which value of x uses up the row: positive means x = 1. With
            // z and v at least 0, 10x + 2z <= 10 has a = 10 and s = 1, so z goes to y; v - 5x <= 0
            // has a = -5 and s = 1, so v goes to w. The pair {z, v} follows.
            SideList *side = a * s > 0.0 ? &y : &w;
            for (const PresolveNode *f = pm->row_head[r]; f != nullptr; f = f->next_in_row) {
                units += 3.0;
                const int32_t c = f->column;
                if (c < 0 || c == x || col_binary(pm, c)) continue;
                // For s = 1 the row holds its columns where the activity is least, which is the
                // lower bound for a positive coefficient and the upper bound for a negative one.
                // For s = -1 it is the reverse.
                side_add(side, mark.data(), f->value * s > 0.0 ? c : ~c);
            }
        }
        // The marks must be cleared before the sides are shortened below, since a literal cut from
        // y or w would otherwise leave its column marked for all later x.
        mark[x] = 0;
        for (int32_t i = 0; i < y.n; i++) mark[clique_lit_col(y.lit[i])] = 0;
        for (int32_t i = 0; i < w.n; i++) mark[clique_lit_col(w.lit[i])] = 0;
        if (y.n == 0 || w.n == 0) continue;
        // The longer side is cut so that the product stays within 16. With y.n = 10 and w.n = 3,
        // y.n becomes 5 and 15 pairs remain; with 16 and 16, w.n becomes 1. The divisor is at most
        // 16, so the quotient is at least 1.
        if (y.n * w.n > DERIVED_PAIRS) {
            if (w.n < y.n)
                y.n = DERIVED_PAIRS / w.n;
            else
                w.n = DERIVED_PAIRS / y.n;
        }
        for (int32_t iy = 0; iy < y.n && !b->capped; iy++)
            for (int32_t iw = 0; iw < w.n; iw++) {
                const int64_t first = b->n_ind;
                bool room = true;
                KSM_TRY_GOTO(build_member(b, y.lit[iy], &room));
                if (room) KSM_TRY_GOTO(build_member(b, w.lit[iw], &room));
                // The cap may be hit on the second literal, after the first was stored, so the
                // pair is undone as a whole.
                if (!room) {
                    b->n_ind = first;
                    break;
                }
                KSM_TRY_GOTO(build_close(b, '<', 1));
            }
    }
    // row_used is also set where one side stayed empty, so the flag tells that the row was
    // consulted, not that a pair came out of it.
    if (listed_flags != nullptr)
        for (int32_t i = 0; i < num_listed; i++)
            if (row_used[listed_rows[i]] != 0) listed_flags[i] |= CLIQUES_DERIVED;
cleanup:
    work_counter_charge(pm->work, units);
    env_free(env, col_sos_beg);
    env_free(env, col_sos);
    return rc;
}

// Hands the cliques over: trimmed arrays and the per-column index.
int build_finish(Env *env, const PresolveModel *pm, CliqueBuild *b, PresolveCliques *out) {
    const int32_t n = pm->num_cols;
    const int32_t nq = b->n_cliques;
    const int64_t total = b->n_ind;
    EnvArray<int32_t> col_beg, col_ind;
    KSM_TRY(col_beg.reserve_zeroed(env, int64_t(n) + 2));
    KSM_TRY(col_ind.reserve(env, total));
    KSM_TRY(b->ind.resize(env, total > 0 ? total : 1));
    KSM_TRY(b->beg.resize(env, int64_t(nq) + 1));
    KSM_TRY(b->sense.resize(env, nq));
    if (b->want_exact) KSM_TRY(b->exact.resize(env, nq));
    int32_t *cb = col_beg.data();
    // Counts go one slot up, so the running sum below turns cb[j] into the start of column j.
    for (int64_t p = 0; p < total; p++) cb[clique_lit_col(b->ind[p]) + 1]++;
    for (int32_t j = 0; j < n; j++) cb[j + 1] += cb[j];
    // cb[j] serves as the fill cursor of column j; the starts then move
    // back by one.
    for (int32_t q = 0; q < nq; q++)
        for (int32_t p = b->beg[q]; p < b->beg[q + 1]; p++) {
            const int32_t lit = b->ind[p];
            // The sign carries the direction of the literal over to the column index: q when the
            // column moves up in clique q, ~q when it moves down. Cliques are visited in order, so
            // they appear in ascending order within a column.
            col_ind[cb[clique_lit_col(lit)]++] = lit >= 0 ? q : ~q;
        }
    // Filling has moved each cursor to the start of the next column. With 2 and 1 members the
    // starts 0, 2, 3 have become 2, 3, 3, and the shift restores 0, 2, 3. It runs downward so that
    // no value is overwritten before it is copied.
    for (int32_t j = n; j > 0; j--) cb[j] = cb[j - 1];
    cb[0] = 0;
    work_counter_charge(pm->work, 2.0 * double(total) + 2.0 * double(n));
    out->num_cliques = nq;
    out->num_cols = n;
    // Ownership passes only here, after every allocation has succeeded, so a failure above leaves
    // out untouched. presolve_cliques_free takes the arrays back.
    out->clique_beg = b->beg.release();
    out->clique_ind = b->ind.release();
    out->clique_sense = b->sense.release();
    out->clique_exact = b->want_exact ? b->exact.release() : nullptr;
    out->col_clique_beg = col_beg.release();
    out->col_clique_ind = col_ind.release();
    return 0;
}

}  // namespace

int presolve_fix_met_col(Env *env, PresolveModel *pm, int32_t j, bool *fixed) {
    *fixed = false;
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    const double d = ub - lb;
    const double feas_tol = env->pv.FeasibilityTol;
    // Bounds that cross by no more than the feasibility tolerance count as met. A wider crossing
    // is infeasible, and the column is recorded for the caller.
    if (lb > ub + feas_tol) {
        pm->infeas.col = j;
        return 3;
    }
    double largest = 0.0;
    // Up to this range the column is not searched: largest stays 0, the product below is 0, and
    // the column is fixed whatever its coefficients are.
    if (d > 1e-13) {
        double units = 0.0;
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            units += 3.0;
            if (e->column >= 0 && std::fabs(e->value) > largest) largest = std::fabs(e->value);
        }
        work_counter_charge(pm->work, units);
    }
    // The range is worth keeping if moving through it can change some row by the feasibility
    // tolerance or more. This returns 0 with *fixed still false.
    if (largest * d >= feas_tol) return 0;
    double value;
    // Bounds that both lie within 1e-10 of zero give a clean 0 instead of a tiny remainder.
    // Otherwise the bound with the smaller objective term is taken, and a zero objective takes ub.
    if (ub <= EPS && lb >= -EPS)
        value = 0.0;
    else
        value = pm->col_obj[j] > 0.0 ? lb : ub;
    KSM_TRY(presolve_fix_col_with_q(env, pm, j, value, presolve_inf_bound(env), 1));
    *fixed = true;
    return 0;
}

// The struct is reset at the end, so freeing it twice finds only null pointers.
void presolve_cliques_free(Env *env, PresolveCliques *cliques) {
    if (cliques == nullptr) return;
    env_free(env, cliques->clique_beg);
    env_free(env, cliques->clique_ind);
    env_free(env, cliques->clique_sense);
    env_free(env, cliques->clique_exact);
    env_free(env, cliques->col_clique_beg);
    env_free(env, cliques->col_clique_ind);
    *cliques = PresolveCliques{};
}

int presolve_extract_cliques(Env *env, PresolveModel *pm, int32_t count, const int32_t *rows,
                             int binaries_only, int want_exact, int32_t *listed_rows,
                             char *listed_flags, int32_t *num_listed, int32_t *max_listed_len,
                             PresolveCliques *cliques) {
    if (cliques == nullptr || num_listed == nullptr || max_listed_len == nullptr)
        return ERR_NULL_ARGUMENT;
    *cliques = PresolveCliques{};
    *num_listed = 0;
    *max_listed_len = 0;
    if (count < 0) return ERR_INVALID_ARGUMENT;
    if (count > 0 && listed_rows == nullptr) return ERR_NULL_ARGUMENT;

    CliqueBuild b{};
    b.env = env;
    b.want_exact = want_exact != 0;
    KSM_TRY(build_init(&b));
    // The row scan has to come first: it fills the listing whose flags derived_pairs later
    // updates, and it may fix columns.
    KSM_TRY(scan_rows(env, pm, count, rows, binaries_only, &b, listed_rows, listed_flags,
                      num_listed, max_listed_len));
    // Derived pairs need a binary x and are tried only if at least two columns are not binary:
    // with 5 columns, 3 binaries pass and 4 do not.
    if (b.want_exact && !b.capped) KSM_TRY(sos_cliques(pm, binaries_only, &b));
    if (b.want_exact && !binaries_only && !b.capped && pm->load.num_binary > 0 &&
        pm->num_cols - 2 >= pm->load.num_binary)
        KSM_TRY(derived_pairs(env, pm, &b, listed_rows, listed_flags, *num_listed));
    // Without cliques the listing is dropped too, so a caller sees either cliques or nothing at
    // all.
    if (b.n_cliques == 0) {
        *num_listed = 0;
        *max_listed_len = 0;
        return 0;
    }
    return build_finish(env, pm, &b, cliques);
}

void presolve_row_clique_cover(PresolveModel *pm, Env *env, Timer *timer, int32_t row,
                               const PresolveCliques *cliques, int32_t *counts, int32_t *touched,
                               RowCliqueCover *cover) {
    cover->num_cover = 0;
    cover->num_entries = 0;
    cover->max_act = 0.0;
    cover->min_act = 0.0;
    cover->min_safe = 0;
    cover->max_safe = 0;
    // On this early return, beg and the arrays of the cover are not written; num_cover = 0 is the
    // only sign.
    if (row < 0 || row >= pm->num_rows || pm->row_len[row] < 1 || cliques->num_cliques == 0)
        return;
    // Holds the coefficient of each row entry not yet covered, and 0 for everything else. It must
    // be all zero on entry, as must counts, and both are all zero again on return.
    double *scratch = pm->scratch.dim_zero_f64;
    const int32_t *q_beg = cliques->clique_beg;
    const int32_t *q_ind = cliques->clique_ind;
    const int32_t *c_beg = cliques->col_clique_beg;
    const int32_t *c_ind = cliques->col_clique_ind;
    const int32_t nc = cliques->num_cols;
    double units = 0.0;

    // Count, per clique, the row's columns it holds.
    int32_t n_touched = 0;
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        const int32_t j = e->column;
        if (j < 0) continue;
        units += 5.0;
        scratch[j] = e->value;
        // Columns beyond those known at extraction have no clique index. They stay uncovered and
        // end up in the tail.
        if (j >= nc) continue;
        units += 3.0 * double(c_beg[j + 1] - c_beg[j]);
        for (int32_t p = c_beg[j]; p < c_beg[j + 1]; p++) {
            const int32_t q = c_ind[p] >= 0 ? c_ind[p] : ~c_ind[p];
            // The first hit puts the clique in touched, so each one appears there once and only
            // these counts need clearing later.
            if (counts[q]++ == 0) touched[n_touched++] = q;
        }
    }

    // Greedy choice.
    int32_t target = pm->row_len[row];
    // touched[0..k) holds the chosen cliques in order, the rest are open. l is where the next
    // search starts and pos the next free slot in ind and val.
    int32_t l = 0, k = 0, pos = 0;
    double steps = 0.0;
    int32_t *beg = cover->beg;
    beg[0] = 0;
    while (k < n_touched) {
        if ((timer != nullptr && timer_limit_reached(timer, pm->work)) || steps >= COVER_STEP_LIMIT)
            break;
        if (l < k || l >= n_touched) l = k;
        int32_t chosen = -1;
        // target is an upper bound on every open count: it starts at the row length, and counts
        // only fall. A clique that reaches it is therefore a largest one and can be taken without
        // looking further.
        if (counts[touched[l]] == target) {
            chosen = l;
            steps += 1.0;
        } else {
            const int32_t span = n_touched - k;
            int32_t best = 1, best_at = -1;
            for (int32_t i = 0; i < span; i++) {
                // Walks the open positions in a circle from l. With k = 2, l = 4 and 6 touched
                // cliques the order is 4, 5, 2, 3.
                const int32_t p = k + (l - k + i) % span;
                steps += 1.0;
                const int32_t c = counts[touched[p]];
                if (c == target) {
                    chosen = p;
                    break;
                }
                // best starts at 1, so a clique must still hold two uncovered entries to be
                // chosen. If none does, the cover is finished.
                if (c > best) {
                    best = c;
                    best_at = p;
                }
            }
            if (chosen < 0) {
                if (best_at < 0) break;
                chosen = best_at;
                // After a full circle best is the true maximum, so it can become the new bound.
                // Leaving target higher is still correct and costs only a longer search.
                if (best_at != l) target = best;
            }
        }
        // The clique moves to position k; the one there takes its place.
        const int32_t q = touched[chosen];
        touched[chosen] = touched[k];
        touched[k] = q;
        bool whole = true;
        for (int32_t p = q_beg[q]; p < q_beg[q + 1]; p++) {
            const int32_t lit = q_ind[p];
            const int32_t c = clique_lit_col(lit);
            units += 7.0;
            // The column is either not in the row or already covered by an earlier clique. The
            // part that remains is still a clique but can no longer promise that exactly one
            // literal is 1, hence the '<' further down.
            if (scratch[c] == 0.0) {
                whole = false;
                continue;
            }
            cover->ind[pos] = lit;
            cover->val[pos] = scratch[c];
            pos++;
            scratch[c] = 0.0;
            units += 2.0 * double(c_beg[c + 1] - c_beg[c]);
            // Every clique that holds this column loses one uncovered entry, the chosen one
            // included. That keeps the counts exact for the next choice and the chosen parts
            // disjoint.
            for (int32_t t = c_beg[c]; t < c_beg[c + 1]; t++)
                counts[c_ind[t] >= 0 ? c_ind[t] : ~c_ind[t]]--;
        }
        cover->sense[k] = whole ? cliques->clique_sense[q] : '<';
        // Exactness holds for a part as well, since a subset of literals of which at most one
        // leaves its base has the same property.
        if (cover->exact != nullptr)
            cover->exact[k] = cliques->clique_exact != nullptr ? cliques->clique_exact[q] : 0;
        units += 4.0;
        beg[k + 1] = pos;
        // The swap put the clique from position k at chosen, so the search resumes there. If
        // nothing moved, it resumes at the next open position.
        l = chosen == k ? k + 1 : chosen;
        k++;
    }
    cover->num_cover = k;
    units += 2.0 * steps;
    // Counts back to zero for every clique touched.
    for (int32_t i = 0; i < n_touched; i++) counts[touched[i]] = 0;

    const double inf = presolve_inf_bound(env);
    // Without both move arrays, or without any chosen clique, the activities stay 0 and the tail
    // is not written, so num_entries then covers the clique parts only.
    const bool activities = cover->min_move != nullptr && cover->max_move != nullptr && k > 0;
    double max_act = 0.0, min_act = 0.0, max_abs = 0.0, min_abs = 0.0;
    int32_t tail = pos;
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        const int32_t j = e->column;
        if (j < 0) continue;
        if (activities) units += 7.0;
        // A zero here means a clique part already holds the entry. What is left is stored after
        // those parts with the plain column number and adds its full range to the activities.
        if (scratch[j] == 0.0) continue;
        scratch[j] = 0.0;
        if (!activities) continue;
        const double c = e->value;
        cover->ind[tail] = j;
        cover->val[tail] = c;
        tail++;
        const double hi_bound = c > 0.0 ? pm->col_ub[j] : pm->col_lb[j];
        const double lo_bound = c > 0.0 ? pm->col_lb[j] : pm->col_ub[j];
        // An infinite bound adds nothing and is not counted, so max_act and min_act sum the finite
        // contributions of these entries only.
        if (std::fabs(hi_bound) < inf) {
            max_act += c * hi_bound;
            max_abs += std::fabs(c * hi_bound);
        }
        if (std::fabs(lo_bound) < inf) {
            min_act += c * lo_bound;
            min_abs += std::fabs(c * lo_bound);
        }
    }
    cover->num_entries = tail;
    if (activities) {
        // Each part contributes its base plus at most one move. For 3x + 5y + 4z over a clique of
        // binaries the base is 0 and hi_move 5, so the largest activity is 5 instead of 12. A
        // literal ~y with coefficient 5 starts from 5 and moves by -5. Both moves start at 0
        // because all members may stay at their base.
        for (int32_t t = 0; t < k; t++) {
            double base = 0.0, lo_move = 0.0, hi_move = 0.0, base_abs = 0.0;
            for (int32_t p = beg[t]; p < beg[t + 1]; p++) {
                units += 4.0;
                const int32_t lit = cover->ind[p];
                const int32_t c = clique_lit_col(lit);
                const double a = cover->val[p];
                const double from = lit >= 0 ? pm->col_lb[c] : pm->col_ub[c];
                const double to = lit >= 0 ? pm->col_ub[c] : pm->col_lb[c];
                base += a * from;
                base_abs += std::fabs(a * from);
                const double mv = a * (to - from);
                if (mv < lo_move) lo_move = mv;
                if (mv > hi_move) hi_move = mv;
            }
            cover->min_move[t] = lo_move;
            cover->max_move[t] = hi_move;
            min_act += base + lo_move;
            max_act += base + hi_move;
            min_abs += base_abs + std::fabs(lo_move);
            max_abs += base_abs + std::fabs(hi_move);
        }
        cover->max_act = max_act;
        cover->min_act = min_act;
        // Judged by the sum of magnitudes, not by the result, since large terms may cancel and
        // leave only rounding error. Below 1e7 the relative precision of a double keeps a single
        // rounding near 1e-9.
        cover->min_safe = min_abs < 1e7 ? 1 : 0;
        cover->max_safe = max_abs < 1e7 ? 1 : 0;
    }
    work_counter_charge(pm->work, units);
}
