// Normal-equations panel assembly: the direct path (outer products of the
// columns of A into a double image of the panel), the accumulator path (one
// panel column at a time), the cone-column entries and the column groups.
#include "barrier/normal_assembly.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "barrier/cholesky_factor.h"
#include "barrier/factor_workers_team.h"
#include "barrier/normal_matrix.h"
#include "model/model.h"
#include "runtime/dense_blas.h"
#include "runtime/errors.h"

namespace {

// The accumulator (and the direct path's double image of the panel) starts
// at this double of the scratch block; the column-group buffers after
// max(dim, FACTOR_DENSE_AREA) of them.
constexpr int64_t ACC_AT = 2 * FACTOR_DENSE_AREA;
constexpr int64_t DIRECT_MAX = 30000;
// Members of one column group at most (the buffers hold 64 + 240 columns of
// group_rows_max rows).
constexpr int32_t GROUP_MEMBERS_MAX = CHOLESKY_GROUP_MEMBERS_MAX;
constexpr int32_t GROUP_BLOCK_MAX = CHOLESKY_PANEL_MAX;

int64_t triangle_size(int64_t w) { return w * (w + 1) / 2; }

// The panel being assembled and the position of a row in its row list.
struct Panel {
    int32_t p, w, c, dim;
    const int32_t *rows;
    const int32_t *map;
    // Position of row r in the panel's row list, or -1.
    int32_t pos(int32_t r) const {
        if (r < 0 || r >= dim) return -1;
        const int32_t q = map[r];
        return (q >= 0 && q < c && rows[q] == r) ? q : -1;
    }
};

Panel panel_of(const CholeskyFactor *f, int32_t p, const int32_t *map) {
    return Panel{p, f->panel_map[p], f->col_count[p], f->dim, f->col_rows[p], map};
}

template <typename T>
T *storage_row(T *st, int64_t w, int64_t i) {
    return st + triangle_size(w) + (i - w) * w;
}

bool equality_row(const ModelData *d, int32_t j) { return d->lin.sense[j] == '='; }

// The diagonal term of an extra row j >= m: minus the reciprocal scaling of
// its dense column, or half that of a dense cone's head column.
double extra_diagonal(const NormalMatrix *nm, int32_t j) {
    const int32_t k = nm->dense.list[j - nm->rows];
    if (k < nm->cols) return -nm->scaling.theta_inv[k];
    return -0.5 * nm->scaling.theta_inv[nm->cones.head[k - nm->cols]];
}

// The panel's direct formation on several threads: the image rows of each
// thread.
struct FormationPass {
    const ModelData *d;
    const NormalMatrix *nm;
    const Panel *pn;
    double *img;
    int32_t bound[FORMATION_THREADS_MAX + 1];  // thread i forms rows bound[i] .. bound[i + 1] - 1
};

// The direct path's products of the rows lo <= q < hi of the panel's image
// alone: every column adds to those rows what direct_path adds to them, in
// the same order (the columns in the order direct_path visits them, one
// addition per column to each entry, the same products), so rows formed by
// several threads, each on rows of its own, are the rows of direct_path
// bit for bit.  Each entry's row is checked, as direct_path checks it, by
// the thread whose range of model rows holds it.
int direct_rows(const FormationPass *fp, int32_t lo, int32_t hi) {
    const ModelData *d = fp->d;
    const NormalMatrix *nm = fp->nm;
    const Panel &pn = *fp->pn;
    double *img = fp->img;
    const LinearMatrix &a = d->matrix;
    const int32_t m = nm->rows, n = nm->cols;
    const int32_t w = pn.w, p = pn.p;
    // The panel's rows are listed ascending: rows lo .. hi - 1 of the list
    // are the model rows from row_lo below row_hi, and every entry of a
    // column at or below row p falls in the row range of one thread, which
    // checks it (an entry outside the list is an error there).
    // A range past the list's end (more threads than rows) holds no rows.
    const int32_t row_lo = lo <= 0 ? INT32_MIN : lo < pn.c ? pn.rows[lo] : INT32_MAX;
    const int32_t row_hi = hi < pn.c ? pn.rows[hi] : INT32_MAX;
    for (int32_t jj = 0; jj < w; jj++) {
        const int32_t j = p + jj;
        const bool own = jj >= lo && jj < hi;
        if (j >= m) {
            if (own) img[int64_t(jj) * w + jj] += extra_diagonal(nm, j);
            continue;
        }
        for (int64_t e = a.row_beg[j]; e < a.row_end[j]; e++) {
            const int32_t col = a.row_col[e];
            const int32_t k = nm->dense.pos != nullptr ? nm->dense.pos[col] : -1;
            if (k >= 0) {
                const int32_t q = pn.pos(m + k);
                if (q < 0) return ERR_INVALID_ARGUMENT;
                if (q >= lo && q < hi) img[int64_t(q) * w + jj] += a.row_coef[e];
                continue;
            }
            const int64_t b = a.col_beg[col], end = b + a.col_len[col];
            const int64_t l = nm->row_entry_pos[e];
            // Only the column's first entry at or below row p forms its pairs.
            if (l > b && a.row_ind[l - 1] >= p) continue;
            const double t = nm->scaling.theta[col];
            const double u = nm->scaling.col_coef != nullptr ? nm->scaling.col_coef[col] : 0.0;
            for (int64_t ri = l; ri < end; ri++) {
                const int32_t r = a.row_ind[ri];
                if (r < row_lo) continue;
                if (r >= row_hi) break;
                const int32_t qr = pn.pos(r);
                if (qr < 0) return ERR_INVALID_ARGUMENT;
                double *row = img + int64_t(qr) * w;
                if (u != 0.0) {
                    const double ts = u * u * t;
                    for (int64_t si = l; si <= ri && a.row_ind[si] - p < w; si++) row[a.row_ind[si] - p] += ts;
                } else {
                    const double cr = a.coef[ri];
                    for (int64_t si = l; si <= ri && a.row_ind[si] - p < w; si++)
                        row[a.row_ind[si] - p] += (t * a.coef[si]) * cr;
                }
            }
        }
        if (own && !equality_row(d, j)) img[int64_t(jj) * w + jj] += nm->scaling.theta[n + j];
    }
    return 0;
}

// Direct path: the panel's c x w image in double (row i of the row list at
// img[i w]), entries (r, s) of each column's pairs with s in the block:
// every row of the image on the calling thread.
int direct_path(const ModelData *d, const NormalMatrix *nm, const Panel &pn, double *img) {
    const FormationPass fp{d, nm, &pn, img, {}};
    return direct_rows(&fp, 0, pn.c);
}

void formation_rows_worker(void *arg) {
    FactorThreadWork *r = static_cast<FactorThreadWork *>(arg);
    const FormationPass *fp = static_cast<const FormationPass *>(r->pass);
    const int32_t i = r->thread_index;
    r->status = direct_rows(fp, fp->bound[i], fp->bound[i + 1]);
}

// Entries of A in a panel's rows per column of A below which the panel is
// formed on one thread: each thread of the team reads every column's
// entries at or below the panel, about as many as a thread's share of
// products per entry in the panel, so the team pays only where the columns
// hold several entries in the panel's rows.  Measured on 8 threads, the
// panel formed by two threads against one (whole runs): 11.8 entries
// (fit2d, 25 rows) 0.875, 8 (30 rows, 10 of them per column) 0.93, 4.8 (60
// rows, 12 per column) 1.02, 3.6 (100 rows, 15 per column) 1.04.
constexpr double FORMATION_ENTRIES_PER_COLUMN = 6.0;

// The threads of the formation of panel pn: 1 unless the factor runs on one
// thread with formation threads and a team slot and the panel's rows hold
// FORMATION_ENTRIES_PER_COLUMN entries per column, else by the panel's
// share of the formation work (its columns' share of the rows).
int32_t panel_formation_threads(const ModelData *d, const NormalMatrix *nm, const CholeskyFactor *f,
                                const Panel &pn) {
    if (f->form_threads <= 1 || f->threads != 1 || f->team_slot == nullptr || f->regular_dim < 1 ||
        nm->cols < 1)
        return 1;
    int64_t entries = 0;
    for (int32_t j = pn.p; j < pn.p + pn.w && j < nm->rows; j++)
        entries += d->matrix.row_end[j] - d->matrix.row_beg[j];
    if (double(entries) < FORMATION_ENTRIES_PER_COLUMN * double(nm->cols)) return 1;
    const double share = f->formation_ops * double(pn.w) / double(f->regular_dim);
    return formation_threads_for_work(share, f->form_threads);
}

// direct_path on `threads` threads of the factor's team (threads >= 2): the
// image's rows cut into ranges of about equal products (row i has
// min(i + 1, w) entries), one range per thread; a range whose thread could
// not be started is formed by the calling thread.  The image is the one
// direct_path forms.
int direct_path_team(const Model *model, const NormalMatrix *nm, const CholeskyFactor *f, const Panel &pn,
                     double *img, int32_t threads) {
    const ModelData *d = model->data;
    FactorTeam *team = nullptr;
    KSM_TRY(factor_team_for_count(f, threads, &team));
    if (team == nullptr) return direct_path(d, nm, pn, img);
    threads = std::min(threads, factor_team_size(team));
    FormationPass fp{d, nm, &pn, img, {}};
    const int32_t c = pn.c, w = pn.w;
    double total = 0;
    for (int32_t i = 0; i < c; i++) total += double(std::min(i + 1, w));
    fp.bound[0] = 0;
    double sum = 0;
    int32_t i = 0;
    for (int32_t t = 1; t < threads; t++) {
        const double goal = total * double(t) / double(threads);
        while (i < c && sum < goal) sum += double(std::min(++i, w));
        fp.bound[t] = i;
    }
    fp.bound[threads] = c;
    FactorThreadWork records[FORMATION_THREADS_MAX] = {};
    for (int32_t t = 0; t < threads; t++) {
        records[t].thread_index = t;
        records[t].pass = &fp;
    }
    factor_team_run(team, formation_rows_worker, records, threads);
    for (int32_t t = 0; t < threads; t++) {
        if (records[t].status == ERR_OUT_OF_MEMORY) records[t].status = direct_rows(&fp, fp.bound[t], fp.bound[t + 1]);
        KSM_TRY(records[t].status);
    }
    return 0;
}

// Accumulator path for panel column j (the jj-th): the column's entries at
// its rows of the accumulator.
int accumulate_column(const ModelData *d, const NormalMatrix *nm, const CholeskyFactor *f,
                      const Panel &pn, int32_t jj, double *acc) {
    const LinearMatrix &a = d->matrix;
    const int32_t m = nm->rows, n = nm->cols;
    const int32_t j = pn.p + jj;
    if (j >= m) {
        acc[j] += extra_diagonal(nm, j);
        return 0;
    }
    const int32_t *first = f->group_first_row;
    for (int64_t e = a.row_beg[j]; e < a.row_end[j]; e++) {
        const int32_t col = a.row_col[e];
        if (first != nullptr && j >= first[col]) continue;
        const int32_t k = nm->dense.pos != nullptr ? nm->dense.pos[col] : -1;
        if (k >= 0) {
            if (pn.pos(m + k) < 0) return ERR_INVALID_ARGUMENT;
            acc[m + k] += a.row_coef[e];
            continue;
        }
        const int64_t end = a.col_beg[col] + a.col_len[col];
        const double t = nm->scaling.theta[col];
        const double u = nm->scaling.col_coef != nullptr ? nm->scaling.col_coef[col] : 0.0;
        const double ta = t * a.row_coef[e];
        for (int64_t i = nm->row_entry_pos[e]; i < end; i++) {
            const int32_t r = a.row_ind[i];
            if (pn.pos(r) < jj) return ERR_INVALID_ARGUMENT;
            acc[r] += u != 0.0 ? u * u * t : ta * a.coef[i];
        }
    }
    if (nm->cones.count > 0) KSM_TRY(assemble_extra_entries(nm, f, j, pn.map, acc));
    if (!equality_row(d, j)) acc[j] += nm->scaling.theta[n + j];
    return 0;
}

template <typename T>
int assemble_panel_t(const Model *model, const NormalMatrix *nm, const CholeskyFactor *f, int32_t p,
                     const int32_t *map, int32_t *map2, T *blk, T *st, double *scratch) {
    const ModelData *d = model->data;
    const Panel pn = panel_of(f, p, map);
    const int32_t w = pn.w, c = pn.c;
    double *acc = scratch + ACC_AT;
    const bool direct = f->group_count == 0 && nm->cones.count == 0 && d->num_cones == 0 && w >= 3 &&
                        int64_t(c) * w <= DIRECT_MAX;
    if (direct) {
        const int32_t threads = panel_formation_threads(d, nm, f, pn);
        const int rc = threads > 1 ? direct_path_team(model, nm, f, pn, acc, threads)
                                   : direct_path(d, nm, pn, acc);
        for (int32_t i = 0; i < c; i++) {
            double *row = acc + int64_t(i) * w;
            T *out = i < w ? blk + int64_t(i) * w : storage_row(st, w, i);
            const int32_t len = i < w ? i + 1 : w;
            for (int32_t k = 0; k < len; k++) out[k] = rc == 0 ? T(row[k]) : T(0);
            std::memset(row, 0, sizeof(double) * size_t(w));
        }
        return rc;
    }
    int rc = 0;
    for (int32_t jj = 0; jj < w && rc == 0; jj++) {
        rc = accumulate_column(d, nm, f, pn, jj, acc);
        if (rc != 0) break;
        for (int32_t i = jj; i < w; i++) {
            blk[int64_t(i) * w + jj] = T(acc[p + i]);
            acc[p + i] = 0.0;
        }
        for (int32_t i = w; i < c; i++) {
            storage_row(st, w, i)[jj] = T(acc[pn.rows[i]]);
            acc[pn.rows[i]] = 0.0;
        }
    }
    if (rc != 0) {
        // Every addition went to a row of the panel's list: clear those.
        for (int32_t i = 0; i < c; i++) acc[pn.rows[i]] = 0.0;
        return rc;
    }
    if (f->group_first_row != nullptr)
        return assemble_column_groups(model, nm, f, p, map, map2, blk, st, scratch);
    return 0;
}

// The first storage row below the block, in the double build; null in the
// single build, whose storage takes the products through the scratch.
template <typename T>
double *double_rows(T *st, int64_t w) {
    if constexpr (std::is_same_v<T, double>)
        return storage_row(st, w, w);
    else
        return nullptr;
}

// First index of column col's entries whose row is at least r.
int64_t first_at_or_after(const LinearMatrix &a, int32_t col, int32_t r) {
    const int32_t *b = a.row_ind + a.col_beg[col];
    return a.col_beg[col] + (std::lower_bound(b, b + a.col_len[col], r) - b);
}

template <typename T>
int assemble_groups_t(const Model *model, const NormalMatrix *nm, const CholeskyFactor *f,
                      int32_t p, const int32_t *map, int32_t *map2, T *blk, T *st, double *scratch) {
    const LinearMatrix &a = model->data->matrix;
    const Panel pn = panel_of(f, p, map);
    const int32_t w = pn.w;
    const int64_t grm = f->group_rows_max;
    double *wbuf = scratch + ACC_AT;
    double *pbuf = wbuf + std::max<int64_t>(f->dim, FACTOR_DENSE_AREA);
    double *tmp = pbuf + GROUP_MEMBERS_MAX * grm;
    for (int32_t gi = f->panel_groups_ptr[p]; gi < f->panel_groups_ptr[p + 1]; gi++) {
        const int32_t g = f->panel_groups[gi];
        const int32_t base = f->group_ptr[g], size = f->group_size[g];
        const int32_t lead = f->group_cols[base];
        const int32_t start = std::max(p, f->group_first_row[lead]);
        const int64_t m0 = first_at_or_after(a, lead, start);
        const int32_t rows = int32_t(a.col_beg[lead] + a.col_len[lead] - m0);
        if (rows <= 0) continue;
        if (rows > grm) return ERR_INVALID_ARGUMENT;
        const int32_t *rl = a.row_ind + m0;
        int32_t e = 0;
        while (e < rows && rl[e] < p + w) e++;
        if (e == 0) continue;
        for (int32_t i = 0; i < rows; i++) {
            map2[i] = pn.pos(rl[i]);
            if (map2[i] < 0) return ERR_INVALID_ARGUMENT;
        }
        // P (rows x members) and W = the first e rows of P scaled by each
        // member's theta (leading dimension e).  P is read where the values
        // are when each member's values follow the previous member's with
        // the same length (leading dimension that length); otherwise it is
        // copied (leading dimension rows).
        bool in_place = true;
        for (int32_t t = 1; t < size && in_place; t++) {
            const int32_t col = f->group_cols[base + t], prev = f->group_cols[base + t - 1];
            in_place = a.col_len[col] == a.col_len[prev] && a.col_beg[col] == a.col_beg[prev] + a.col_len[prev];
        }
        const double *pmat = in_place ? a.coef + m0 : pbuf;
        const int32_t ldp = in_place ? a.col_len[lead] : rows;
        for (int32_t t = 0; t < size; t++) {
            const int32_t col = f->group_cols[base + t];
            const int64_t mt = first_at_or_after(a, col, start);
            if (a.col_beg[col] + a.col_len[col] - mt != rows ||
                std::memcmp(a.row_ind + mt, rl, sizeof(int32_t) * size_t(rows)) != 0) {
                std::memset(wbuf, 0, sizeof(double) * size_t(int64_t(e) * size));
                return ERR_INVALID_ARGUMENT;
            }
            if (!in_place) std::memcpy(pbuf + int64_t(t) * rows, a.coef + mt, sizeof(double) * size_t(rows));
            const double *pc = a.coef + mt;
            for (int32_t i = 0; i < e; i++) wbuf[int64_t(t) * e + i] = pc[i] * nm->scaling.theta[col];
        }
        const DenseBlas *blas = dense_blas();
        blas->dgemm('N', 'T', e, e, size, 1.0, wbuf, e, pmat, ldp, 0.0, tmp, e);
        for (int32_t k = 0; k < e; k++)
            for (int32_t i = k; i < e; i++) {
                T &x = blk[int64_t(map2[i]) * w + map2[k]];
                x = T(double(x) + tmp[int64_t(k) * e + i]);
            }
        const int32_t below = rows - e;
        // Rows that are the panel's row list from its first position on
        // (all w block columns, then the first rows below the block): the
        // double build adds the product straight into the storage rows.
        bool straight = std::is_same_v<T, double> && below > 0;
        for (int32_t i = 0; i < rows && straight; i++) straight = map2[i] == i;
        if (straight) {
            blas->dgemm('N', 'T', e, below, size, 1.0, wbuf, e, pmat + e, ldp, 1.0, double_rows(st, w), w);
        } else if (below > 0) {
            blas->dgemm('N', 'T', e, below, size, 1.0, wbuf, e, pmat + e, ldp, 0.0, tmp, e);
            for (int32_t k = 0; k < below; k++) {
                T *row = storage_row(st, w, map2[e + k]);
                for (int32_t i = 0; i < e; i++)
                    row[map2[i]] = T(double(row[map2[i]]) + tmp[int64_t(k) * e + i]);
            }
        }
        std::memset(wbuf, 0, sizeof(double) * size_t(int64_t(e) * size));
    }
    return 0;
}

// Rows of a column-wise list ascending and inside [0, m).
bool rows_ascending(const int32_t *r, int64_t len, int32_t m) {
    for (int64_t i = 0; i < len; i++)
        if (r[i] < 0 || r[i] >= m || (i > 0 && r[i] <= r[i - 1])) return false;
    return true;
}

}  // namespace

int assemble_extra_entries(const NormalMatrix *nm, const CholeskyFactor *f, int32_t j,
                           const int32_t *map, double *acc) {
    const int32_t p = j + std::min(f->panel_map[j], 0);
    const Panel pn = panel_of(f, p, map);
    const int32_t m = nm->rows;
    for (int64_t e = nm->cones.row_cone_begin[j]; e < nm->cones.row_cone_begin[j + 1]; e++) {
        const int32_t x = nm->cones.row_cones[e];
        const int64_t b = nm->cones.row_cone_pos[e];
        const double vb = nm->cones.row_val[b];
        const int32_t k = nm->cones.mark != nullptr ? nm->cones.mark[x] : -1;
        if (k >= 0) {
            if (pn.pos(m + k) < 0) return ERR_INVALID_ARGUMENT;
            acc[m + k] += vb;
            continue;
        }
        const double s = vb * nm->cones.val[x];
        for (int64_t i = b; i < nm->cones.row_begin[x + 1]; i++) {
            const int32_t r = nm->cones.rows[i];
            if (pn.pos(r) < j - p) return ERR_INVALID_ARGUMENT;
            acc[r] += nm->cones.row_val[i] * s;
        }
    }
    return 0;
}

int assemble_normal_panel(const Model *model, const NormalMatrix *nm, const CholeskyFactor *f,
                          int32_t p, const int32_t *map, int32_t *map2, double *blk, double *st,
                          double *scratch) {
    return assemble_panel_t(model, nm, f, p, map, map2, blk, st, scratch);
}
int assemble_normal_panel(const Model *model, const NormalMatrix *nm, const CholeskyFactor *f,
                          int32_t p, const int32_t *map, int32_t *map2, float *blk, float *st,
                          double *scratch) {
    return assemble_panel_t(model, nm, f, p, map, map2, blk, st, scratch);
}
int assemble_column_groups(const Model *model, const NormalMatrix *nm, const CholeskyFactor *f,
                           int32_t p, const int32_t *map, int32_t *map2, double *blk, double *st,
                           double *scratch) {
    return assemble_groups_t(model, nm, f, p, map, map2, blk, st, scratch);
}
int assemble_column_groups(const Model *model, const NormalMatrix *nm, const CholeskyFactor *f,
                           int32_t p, const int32_t *map, int32_t *map2, float *blk, float *st,
                           double *scratch) {
    return assemble_groups_t(model, nm, f, p, map, map2, blk, st, scratch);
}

int normal_assembly_check(const Model *model, const NormalMatrix *nm, const CholeskyFactor *f) {
    if (model == nullptr || nm == nullptr || f == nullptr || model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    const ModelData *d = model->data;
    const LinearMatrix &a = d->matrix;
    const int32_t m = nm->rows, n = nm->cols, k = nm->dense.count, nc = nm->cones.count;
    if (m < 0 || n < 0 || k < 0 || nc < 0 || m > d->num_constrs || n > d->num_vars ||
        f->regular_dim != m || int64_t(m) + k != f->dim)
        return ERR_INVALID_ARGUMENT;
    if (nm->scaling.theta == nullptr || nm->scaling.theta_inv == nullptr || nm->row_entry_pos == nullptr ||
        a.col_beg == nullptr || a.col_len == nullptr || a.row_beg == nullptr || a.row_end == nullptr ||
        (m > 0 && d->lin.sense == nullptr) || (k > 0 && nm->dense.list == nullptr))
        return ERR_NULL_ARGUMENT;
    if (nc > 0 && (nm->cones.row_begin == nullptr || nm->cones.row_cone_begin == nullptr ||
                   nm->cones.val == nullptr))
        return ERR_NULL_ARGUMENT;
    // The four pair arrays are null when no cone touches a row.
    if (nc > 0 && nm->cones.row_begin[nc] != 0 &&
        (nm->cones.rows == nullptr || nm->cones.row_cones == nullptr || nm->cones.row_cone_pos == nullptr ||
         nm->cones.row_val == nullptr))
        return ERR_NULL_ARGUMENT;
    for (int32_t i = 0; i < k; i++) {
        const int32_t c = nm->dense.list[i];
        if (c < 0 || c >= n + nc) return ERR_INVALID_ARGUMENT;
        if (c < n && (nm->dense.pos == nullptr || nm->dense.pos[c] != i))
            return ERR_INVALID_ARGUMENT;
        if (c >= n && (nm->cones.head == nullptr || nm->cones.mark == nullptr ||
                       nm->cones.mark[c - n] != i || nm->cones.head[c - n] < 0 ||
                       nm->cones.head[c - n] >= n))
            return ERR_INVALID_ARGUMENT;
    }
    for (int32_t j = 0; j < n; j++) {
        if (nm->dense.pos != nullptr && nm->dense.pos[j] >= k) return ERR_INVALID_ARGUMENT;
        if (a.col_len[j] > 0 && !rows_ascending(a.row_ind + a.col_beg[j], a.col_len[j], m))
            return ERR_INVALID_ARGUMENT;
    }
    // Each row-wise entry names a column below n and the same entry of it.
    for (int32_t i = 0; i < m; i++)
        for (int64_t e = a.row_beg[i]; e < a.row_end[i]; e++) {
            const int32_t col = a.row_col[e];
            if (col < 0 || col >= n) return ERR_INVALID_ARGUMENT;
            const int64_t l = nm->row_entry_pos[e];
            if (l < a.col_beg[col] || l >= a.col_beg[col] + a.col_len[col] || a.row_ind[l] != i)
                return ERR_INVALID_ARGUMENT;
        }
    for (int32_t x = 0; x < nc; x++) {
        const int64_t b = nm->cones.row_begin[x], e = nm->cones.row_begin[x + 1];
        if (b < 0 || e < b || !rows_ascending(nm->cones.rows + b, e - b, m)) return ERR_INVALID_ARGUMENT;
        if (nm->cones.mark != nullptr && nm->cones.mark[x] >= k) return ERR_INVALID_ARGUMENT;
    }
    for (int32_t i = 0; i < m && nc > 0; i++)
        for (int64_t e = nm->cones.row_cone_begin[i]; e < nm->cones.row_cone_begin[i + 1]; e++) {
            const int32_t x = nm->cones.row_cones[e];
            if (x < 0 || x >= nc) return ERR_INVALID_ARGUMENT;
            const int64_t l = nm->cones.row_cone_pos[e];
            if (l < nm->cones.row_begin[x] || l >= nm->cones.row_begin[x + 1] || nm->cones.rows[l] != i)
                return ERR_INVALID_ARGUMENT;
        }
    if (f->group_first_row != nullptr) {
        if (f->group_count < 0 || f->panel_groups_ptr == nullptr ||
            (f->group_count > 0 && (f->group_ptr == nullptr || f->group_size == nullptr ||
                                    f->group_cols == nullptr)) ||
            (f->panel_groups_ptr[f->dim] > 0 && f->panel_groups == nullptr))
            return ERR_NULL_ARGUMENT;
        for (int32_t g = 0; g < f->group_count; g++) {
            if (f->group_size[g] < 1 || f->group_size[g] > GROUP_MEMBERS_MAX)
                return ERR_INVALID_ARGUMENT;
            for (int32_t t = 0; t < f->group_size[g]; t++) {
                const int32_t col = f->group_cols[f->group_ptr[g] + t];
                if (col < 0 || col >= n || (nm->dense.pos != nullptr && nm->dense.pos[col] >= 0))
                    return ERR_INVALID_ARGUMENT;
            }
        }
        for (int32_t i = 0; i < f->panel_groups_ptr[f->dim]; i++)
            if (f->panel_groups[i] < 0 || f->panel_groups[i] >= f->group_count)
                return ERR_INVALID_ARGUMENT;
        static_assert(GROUP_BLOCK_MAX * GROUP_MEMBERS_MAX <= FACTOR_DENSE_AREA);
    }
    return 0;
}
