// GUB pieces of the probing workspace: the row-by-row collection of
// accepted clique pieces (ProbeGubBuilder), stored once each through a hash
// index, and the extraction over the clique rows of the PresolveModel.
#include <algorithm>
#include <climits>
#include <cmath>

#include "presolve/cliques/clique_extraction.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/probing/probe_build.h"
#include "presolve/probing/probe_gub_builder.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"

namespace {

// Piece references of one round stop here.
constexpr int64_t MAX_REFS = 2000000000;
// Coefficients of equal pieces differ by at most this much.
constexpr double PIECE_EQUAL_TOL = 1e-10;
// A divisor this close to 0 or 1 leaves the coefficients as they are.
constexpr double DIVISOR_TOL = 1e-10;
// Two-literal pieces whose signed coefficients cancel to within this are
// not worth a piece.
constexpr double PAIR_CANCEL_TOL = 1e-6;
// A signed coefficient below minus this counts as negative.
constexpr double NEGATIVE_TOL = 1e-10;
// The extraction prints progress and tests the stop conditions once per
// this many clique rows.
constexpr int32_t PROGRESS_ROWS = 10000;

inline double signed_coef(int32_t code, double coef) { return code < 0 ? -coef : coef; }

int32_t piece_hash(void *owner, int32_t index, const void *) {
    const ProbeGubBuilder *b = static_cast<const ProbeGubBuilder *>(owner);
    uint32_t h = 0;
    for (int64_t p = b->piece_start[index]; p < b->piece_start[index + 1]; p++)
        h = 31u * h + static_cast<uint32_t>(b->pool_lit[p]);
    return static_cast<int32_t>(h);
}

int32_t piece_equal(void *owner, int32_t stored, int32_t probe, const void *) {
    const ProbeGubBuilder *b = static_cast<const ProbeGubBuilder *>(owner);
    const int64_t s = b->piece_start[stored], t = b->piece_start[probe];
    const int64_t len = b->piece_start[stored + 1] - s;
    if (len != b->piece_start[probe + 1] - t) return 1;
    for (int64_t q = 0; q < len; q++) {
        if (b->pool_lit[s + q] != b->pool_lit[t + q]) return 1;
        if (!(std::fabs(b->pool_val[s + q] - b->pool_val[t + q]) <= PIECE_EQUAL_TOL)) return 1;
    }
    return 0;
}

// The tests a piece of the cover must pass to be worth representing.
bool piece_accepted(char piece_sense, char row_sense, int32_t len, const int32_t *lits,
                    const double *coefs) {
    if (len <= 0) return false;
    auto negatives_enough = [&]() {
        int32_t n = 0;
        for (int32_t q = 0; q < len; q++)
            if (signed_coef(lits[q], coefs[q]) < -NEGATIVE_TOL) n++;
        return n >= 2;
    };
    if (piece_sense != '<') return true;
    if (len == 2) {
        if (std::fabs(signed_coef(lits[0], coefs[0]) + signed_coef(lits[1], coefs[1])) <=
            PAIR_CANCEL_TOL)
            return false;
        return row_sense == '<' ? negatives_enough() : true;
    }
    return row_sense == '<' ? negatives_enough() : true;
}

// A row whose cover is one piece spanning the row (or all of it but one
// entry, with equal signed coefficients) gains nothing from the piece.
bool cover_is_trivial(int32_t row_entries, int32_t n_pieces, const int32_t *piece_start,
                      const int32_t *lits, const double *coefs) {
    if (n_pieces != 1) return false;
    const int32_t beg = piece_start[0], len = piece_start[1] - beg;
    if (len >= row_entries) return true;
    if (len != row_entries - 1 || len <= 0) return false;
    const double s0 = signed_coef(lits[beg], coefs[beg]);
    for (int32_t q = beg + 1; q < beg + len; q++)
        if (!(std::fabs(signed_coef(lits[q], coefs[q]) - s0) <= PIECE_EQUAL_TOL)) return false;
    return true;
}

// A clique row worth covering: selected, more than two entries, and a
// finite maximum activity (or, for an equality, a finite minimum) that the
// pieces can sharpen.
bool gub_row_marked(const PresolveModel *pm, const int32_t *row_map, int32_t r) {
    if (r < 0 || r >= pm->num_rows || row_map[r] < 0 || pm->row_len[r] <= 2) return false;
    return pm->row_max_inf[r] == 0 || (pm->row_min_inf[r] == 0 && pm->row_sense[r] == '=');
}

}  // namespace

int probe_gub_builder_init(Env *env, ProbeGubBuilder *b, int32_t n_rows, int64_t marked_len) {
    b->env = env;
    b->n_rows = n_rows > 0 ? n_rows : 0;
    const int64_t pieces = (marked_len + 1) / 2;
    const int32_t capacity = std::min<int32_t>(b->n_rows, 1024);
    int rc = 0;
    KSM_TRY_GOTO(b->piece_start.reserve(env, pieces + 2));
    KSM_TRY_GOTO(b->pool_lit.reserve(env, marked_len));
    KSM_TRY_GOTO(b->pool_val.reserve(env, marked_len));
    KSM_TRY_GOTO(b->piece_sense.reserve(env, pieces + 1));
    KSM_TRY_GOTO(b->row_gub.reserve(env, b->n_rows));
    KSM_TRY_GOTO(b->ref_start.reserve(env, b->n_rows + 1));
    KSM_TRY_GOTO(b->ref.reserve(env, pieces));
    KSM_TRY_GOTO(hash_table_create(env, &b->table, capacity, uint32_t(next_prime(b->n_rows)), b,
                                   piece_hash, piece_equal));
    b->piece_start[0] = 0;
    b->ref_start[0] = 0;
    for (int32_t r = 0; r < b->n_rows; r++) b->row_gub[r] = -1;
    return 0;
cleanup:
    probe_gub_builder_free(b);
    return rc;
}

void probe_gub_builder_free(ProbeGubBuilder *b) {
    hash_table_free(b->env, &b->table);
    b->piece_start.reset();
    b->pool_lit.reset();
    b->pool_val.reset();
    b->piece_sense.reset();
    b->row_gub.reset();
    b->ref_start.reset();
    b->ref.reset();
    b->scratch.reset();
    b->n_pieces = b->n_gub_rows = 0;
    b->n_pool = b->n_refs = 0;
}

int probe_gub_add_row(ProbeGubBuilder *b, int32_t row, int32_t row_entries, char row_sense,
                      int32_t n_pieces, const char *piece_sense, const int32_t *piece_start,
                      const int32_t *lits, const double *coefs) {
    if (b->full || n_pieces <= 0 || row < 0 || row >= b->n_rows || b->row_gub[row] >= 0) return 0;
    if (b->n_refs >= MAX_REFS) {
        b->full = 1;
        return 0;
    }
    if (cover_is_trivial(row_entries, n_pieces, piece_start, lits, coefs)) return 0;

    // Room for the row's worst case first, so that only the hash index can
    // fail part way.
    Env *env = b->env;
    const int64_t cover_len = piece_start[n_pieces] - piece_start[0];
    int32_t longest = 0;
    for (int32_t p = 0; p < n_pieces; p++)
        longest = std::max(longest, piece_start[p + 1] - piece_start[p]);
    if (int64_t(b->n_pieces) + n_pieces >= INT32_MAX - 2) {
        b->full = 1;
        return 0;
    }
    KSM_TRY(b->pool_lit.grow(env, b->n_pool + cover_len));
    KSM_TRY(b->pool_val.grow(env, b->n_pool + cover_len));
    KSM_TRY(b->piece_start.grow(env, int64_t(b->n_pieces) + n_pieces + 2));
    KSM_TRY(b->piece_sense.grow(env, int64_t(b->n_pieces) + n_pieces + 1));
    KSM_TRY(b->ref.grow(env, b->n_refs + n_pieces));
    KSM_TRY(b->scratch.grow(env, longest));
    KSM_TRY(b->ref_start.grow(env, int64_t(b->n_gub_rows) + 2));

    const int64_t refs_before = b->n_refs;
    for (int32_t p = 0; p < n_pieces; p++) {
        const int32_t beg = piece_start[p], len = piece_start[p + 1] - beg;
        if (!piece_accepted(piece_sense[p], row_sense, len, lits + beg, coefs + beg)) continue;

        // The tentative piece at the end of the pool, as index n_pieces.
        const int64_t at = b->n_pool;
        for (int32_t q = 0; q < len; q++) b->scratch[q] = std::fabs(coefs[beg + q]);
        const double g = dbl_vector_gcd(len, b->scratch.data());
        const bool divide = std::fabs(g) > DIVISOR_TOL && std::fabs(g - 1.0) > DIVISOR_TOL;
        for (int32_t q = 0; q < len; q++) {
            b->pool_lit[at + q] = lits[beg + q];
            b->pool_val[at + q] = divide ? coefs[beg + q] / g : coefs[beg + q];
        }
        sort_int_asc_dbl(len, b->pool_lit.data() + at, b->pool_val.data() + at);
        const int32_t k = b->n_pieces;
        b->piece_start[k + 1] = at + len;

        int32_t found = hash_table_find(b->table, k, nullptr);
        if (found == HASH_NOT_FOUND) {
            const int rc = hash_table_insert(env, b->table, k);
            if (rc != 0) {
                b->n_refs = refs_before;
                return rc;
            }
            b->piece_sense[k] = piece_sense[p];
            b->n_pieces = k + 1;
            b->n_pool = at + len;
            found = k;
        } else if (piece_sense[p] == '=') {
            b->piece_sense[found] = '=';
        }
        b->ref[b->n_refs++] = found;
    }
    if (b->n_refs > refs_before) {
        b->row_gub[row] = b->n_gub_rows;
        b->ref_start[++b->n_gub_rows] = b->n_refs;
    }
    return 0;
}

void probe_gub_builder_finish(ProbeGubBuilder *b, ProbeGubPieces *gub) {
    gub->n_pieces = b->n_pieces;
    gub->piece_start = b->piece_start.release();
    gub->pool_lit = b->pool_lit.release();
    gub->pool_val = b->pool_val.release();
    gub->piece_sense = b->piece_sense.release();
    gub->n_gub_rows = b->n_gub_rows;
    gub->n_rows = b->n_rows;
    gub->row_gub = b->row_gub.release();
    gub->ref_start = b->ref_start.release();
    gub->ref = b->ref.release();
    probe_gub_builder_free(b);
}

void probe_gub_pieces_free(Env *env, ProbeGubPieces *gub) {
    if (gub == nullptr) return;
    env_free(env, gub->piece_start);
    env_free(env, gub->pool_lit);
    env_free(env, gub->pool_val);
    env_free(env, gub->piece_sense);
    env_free(env, gub->row_gub);
    env_free(env, gub->ref_start);
    env_free(env, gub->ref);
    presolve_cliques_free(env, &gub->cliques);
    *gub = ProbeGubPieces{};
}

int probe_extract_gub_pieces(Env *env, PresolveModel *pm, const int32_t *row_map,
                             ProbeGubPieces *gub) {
    if (env == nullptr || pm == nullptr || row_map == nullptr || gub == nullptr)
        return ERR_NULL_ARGUMENT;
    *gub = ProbeGubPieces{};
    const int32_t m = pm->num_rows;
    // The cliques are taken over every row; presolve_row_clique_cover then
    // covers the marked rows among those the extraction lists.
    int rc = 0;
    ProbeGubBuilder b{};
    EnvArray<int32_t> listed, counts, touched, cover_beg, cover_ind;
    EnvArray<char> cover_sense;
    EnvArray<double> cover_val;
    int32_t n_listed = 0, max_listed_len = 0;
    int64_t marked_len = 0;
    int32_t longest = 0;

    KSM_TRY_GOTO(listed.reserve(env, m));
    KSM_TRY_GOTO(presolve_extract_cliques(env, pm, m, nullptr, 1, 0, listed.data(), nullptr,
                                          &n_listed, &max_listed_len, &gub->cliques));
    if (gub->cliques.num_cliques <= 0) goto cleanup;

    // The rows worth covering: selected, more than two entries, and an
    // activity bound the pieces can tighten.
    for (int32_t t = 0; t < n_listed; t++) {
        const int32_t r = listed[t];
        if (!gub_row_marked(pm, row_map, r)) {
            listed[t] = -1;
            continue;
        }
        marked_len += pm->row_len[r];
        longest = std::max(longest, pm->row_len[r]);
    }
    if (marked_len == 0) goto cleanup;

    KSM_TRY_GOTO(presolve_reserve_dim_scratch(env, pm, std::max(pm->num_cols, m)));
    KSM_TRY_GOTO(probe_gub_builder_init(env, &b, m, marked_len));
    KSM_TRY_GOTO(counts.reserve_zeroed(env, gub->cliques.num_cliques));
    KSM_TRY_GOTO(touched.reserve(env, gub->cliques.num_cliques));
    KSM_TRY_GOTO(cover_sense.reserve(env, longest));
    KSM_TRY_GOTO(cover_beg.reserve(env, int64_t(longest) + 1));
    KSM_TRY_GOTO(cover_ind.reserve(env, longest));
    KSM_TRY_GOTO(cover_val.reserve(env, longest));

    for (int32_t t = 0; t < n_listed && !b.full; t++) {
        if (t > 0 && t % PROGRESS_ROWS == 0) {
            KSM_TRY_GOTO(presolve_log_progress(env, pm));
            KSM_TRY_GOTO(presolve_check_stop(env, pm, nullptr));
        }
        const int32_t r = listed[t];
        if (r < 0 || pm->row_len[r] > longest) continue;
        RowCliqueCover cover{};
        cover.sense = cover_sense.data();
        cover.beg = cover_beg.data();
        cover.ind = cover_ind.data();
        cover.val = cover_val.data();
        presolve_row_clique_cover(pm, env, nullptr, r, &gub->cliques, counts.data(),
                                  touched.data(), &cover);
        KSM_TRY_GOTO(probe_gub_add_row(&b, r, pm->row_len[r], pm->row_sense[r], cover.num_cover,
                                       cover.sense, cover.beg, cover.ind, cover.val));
    }
    probe_gub_builder_finish(&b, gub);

cleanup:
    probe_gub_builder_free(&b);
    if (rc != 0) probe_gub_pieces_free(env, gub);
    return rc;
}
