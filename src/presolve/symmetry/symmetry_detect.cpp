// Symmetry detection by colour refinement (symmetry_detect.h): the start
// partition, the integer keys of the coefficients, the refinement passes
// with incremental hashing, the exact equitability check and the results.
#include "presolve/symmetry/symmetry_detect.h"

#include <cmath>
#include <cstring>

#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/symmetry/symmetry_state.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/index_set.h"
#include "runtime/limits.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/sparse_transpose.h"
#include "runtime/work.h"

namespace {

// The seed is fixed, so two calls with the same inputs draw the same random values and give the
// same partition.
constexpr uint64_t SYMM_SEED = 0x1328f02;
// Measured in the units of timer_elapsed on the work counter, the same units as the work limit.
constexpr double SYMM_CHECK_INTERVAL = 1e7;
constexpr double SYMM_NO_LIMIT = 1e100;
constexpr double SYMM_INFINITY = 1e30;
// Values of at most this magnitude are returned unrounded, so that noise around zero is not scaled
// up to a full leading digit.
constexpr double SYMM_ROUND_ZERO = 2.5e-10;
// With more distinct magnitudes than this, symm_key_scale skips the common divisor and falls back
// to the fixed 2^48 scale.
constexpr int64_t SYMM_MAX_DISTINCT = 99999;
constexpr double SYMM_COMPACT_SHARE = 0.2;
constexpr double SYMM_TWO_48 = 281474976710656.0;
// The bound is 2^63 itself because INT64_MAX has no exact double. A double below 2^63 converts to
// int64_t without overflow.
constexpr double SYMM_TWO_63 = 9223372036854775808.0;
// A partition dense enough for an early or approximate acceptance: this
// many live elements per cell, at most this many cells.
constexpr int32_t SYMM_DENSE_PER_CELL = 20;
constexpr int32_t SYMM_DENSE_MAX_CELLS = 100;

// The inputs of one call.
struct SymmInput {
    // The pointers are borrowed from the caller for the length of the call. Those that may be null
    // are col_len, qdiag, col_status, row_status and col_flags, and also row_ind and values when
    // the matrix has no entries.
    int32_t ncols;
    int32_t nrows;
    const int64_t *col_beg;
    // When null, column j ends at col_beg[j + 1]. When given, columns may have gaps between them
    // or stand out of order, and symm_build_matrices packs them.
    const int32_t *col_len;
    const int32_t *row_ind;
    const double *values;
    const double *obj;
    const double *qdiag;
    const double *lb;
    const double *ub;
    const double *rhs;
    const char *sense;
    // A negative status marks a column that has left the model. It gets a cell of its own and is
    // left out of the live counts, as is a column with a nonzero entry in col_flags.
    const int32_t *col_status;
    const int32_t *row_status;
    const char *col_type;
    const int32_t *col_flags;
    int approximate;
    // The cut-off gives up once factor times the live cells reaches the live elements, so a larger
    // factor demands a coarser partition.
    double factor;
    int32_t pass_limit;
    // The number of passes after which a dense partition may be accepted before it is stable. Zero
    // or less turns this off.
    int32_t early_pass;
    double work_limit;
};

// Arrays the call owns besides the state record: the compact copy of the
// column-wise matrix, the row-wise copy and the rounded vectors.
struct SymmOwned {
    // cbeg is allocated when column lengths are given or the first column does not start at 0, and
    // cind and cval when the columns also have gaps. Otherwise they stay null and the state record
    // points into the caller's arrays.
    int64_t *cbeg;
    int32_t *cind;
    double *cval;
    int64_t *rbeg;
    int32_t *rind;
    double *rval;
    double *obj;
    double *rhs;
};

// Allocates a zeroed array of at least one element, so an empty side still has valid pointers.
// Callers chain several calls and test rc once at the end.
template <typename T>
T *symm_alloc(SymmDetect *d, int64_t count, int *rc) {
    return env_calloc_array<T>(d->env, static_cast<size_t>(count > 0 ? count : 1), rc);
}

// ---- Periodic check ------------------------------------------------------

// On a presolve model: its progress line and stop test, and -1 once its
// work budget is used up (the stop test then set its pass limit to -1).
// Otherwise the limits of the environment.
int symm_periodic_check(SymmDetect *d) {
    // Cheap enough to call before every stage and pass: nothing happens until more than
    // SYMM_CHECK_INTERVAL units have gone by since the last real check. A nonzero result, -1
    // included, travels up through KSM_TRY and ends the detection without results.
    double now = timer_elapsed(&d->timer, d->wc);
    if (now - d->last_check <= SYMM_CHECK_INTERVAL) return 0;
    d->last_check = now;
    if (d->presolve == nullptr) return check_limits(d->env, d->wc);
    KSM_TRY(presolve_log_progress(d->env, d->presolve));
    KSM_TRY(presolve_check_stop(d->env, d->presolve, nullptr));
    return d->presolve->settings.pass_limit < 0 ? -1 : 0;
}

// ---- Rounding -------------------------------------------------------------

enum { SYMM_ROUND_NEAREST, SYMM_ROUND_CEIL, SYMM_ROUND_FLOOR };

// v kept to ten bits after its leading binary digit.
double symm_round_value(double v, int mode) {
    // Written as a negated comparison so that NaN also takes this exit. Infinities must leave here
    // too, since the halving loop below would never end on them.
    if (!(std::fabs(v) > SYMM_ROUND_ZERO) || !std::isfinite(v)) return v;
    double s = 1.0;
    double m = v;
    // Scales by powers of two until the magnitude lies in [1, 2], with s holding the inverse
    // bookkeeping. For 1000.3 nine halvings give m = 1.9537 and s = 1/512, hence t = 2000.6.
    // Nearest and ceil give 2001, which maps back to 1000.5, and floor gives 2000, which maps back
    // to 1000.
    while (std::fabs(m) > 2.0) {
        m *= 0.5;
        s *= 0.5;
    }
    while (std::fabs(m) < 1.0) {
        m *= 2.0;
        s *= 2.0;
    }
    double t = m * 1024.0;
    double r;
    if (mode == SYMM_ROUND_CEIL)
        r = std::ceil(t);
    else if (mode == SYMM_ROUND_FLOOR)
        r = std::floor(t);
    else
        r = std::round(t);  // half away from zero
    return r / 1024.0 / s;
}

// ---- Integer keys ------------------------------------------------------------

// The factor that makes the values integers: 1 when they already are, else
// the inverse of their greatest common divisor, else 2^48 over the largest
// magnitude.  scratch holds n doubles.
double symm_key_scale(SymmDetect *d, int64_t n, const double *values, double *scratch) {
    // The tolerance is added before floor so that a value just below an integer counts as that
    // integer: 2.999... within SYMM_TOL of 3 has floor 3 and a negative difference.
    int all_integral = 1;
    for (int64_t p = 0; p < n; p++) {
        double a = std::fabs(values[p]);
        if (a - std::floor(a + SYMM_TOL) > SYMM_TOL) {
            all_integral = 0;
            break;
        }
    }
    symm_charge(d, SYMM_WORK_ELEMENT * static_cast<double>(n));
    if (all_integral) return 1.0;

    // Signs do not matter for a common divisor, so magnitudes are used. The descending order puts
    // the maximum in scratch[0] and lets the loop below compare each value with the last one kept.
    for (int64_t p = 0; p < n; p++) scratch[p] = std::fabs(values[p]);
    sort_dbl_desc(n, scratch);
    symm_charge(d, SYMM_WORK_SORT * static_cast<double>(n));
    double max = n > 0 ? scratch[0] : 0.0;
    // Keeps the divisions by max below finite when the values are all tiny.
    if (max < SYMM_TOL) max = SYMM_TOL;
    int64_t distinct = 0;
    // Compacts the distinct magnitudes to the front of scratch in place. The write position never
    // passes the read position, so no unread value is lost.
    for (int64_t p = 0; p < n; p++) {
        if (distinct == 0 || scratch[p] < scratch[distinct - 1] - SYMM_TOL)
            scratch[distinct++] = scratch[p];
    }
    if (distinct > SYMM_MAX_DISTINCT) return SYMM_TWO_48 / max;
    double g = dbl_vector_gcd(static_cast<int>(distinct), scratch);
    // For the values 2.5 and -1.5 the divisor is 0.5 and the scale 2, which gives the keys 5 and
    // -3. A zero divisor means none was found, and the fallback maps the largest magnitude to
    // 2^48, well inside the range of int64_t.
    if (g != 0.0) return 1.0 / g;
    return SYMM_TWO_48 / max;
}

// Rounds to the nearest integer and saturates at the ends of int64_t, because converting a double
// outside that range is undefined. NaN is mapped to 0 for the same reason.
int64_t symm_key_of(double v, double scale) {
    double t = std::round(v * scale);
    if (std::isnan(t)) return 0;
    if (t >= SYMM_TWO_63) return INT64_MAX;
    if (t < -SYMM_TWO_63) return INT64_MIN;
    return static_cast<int64_t>(t);
}

void symm_scale_keys(int64_t n, const double *values, double scale, int64_t *keys) {
    for (int64_t p = 0; p < n; p++) keys[p] = symm_key_of(values[p], scale);
}

// The number of trailing zero bits that all keys share. The OR of the keys has its lowest set bit
// where the least divisible key has its own, and two's complement leaves trailing zeros unchanged
// by sign: 12 and -20 share two, and shifted they become 3 and -5.
int symm_key_shift(int64_t n, const int64_t *keys) {
    uint64_t bits = 0;
    for (int64_t p = 0; p < n; p++) bits |= static_cast<uint64_t>(keys[p]);
    // The zero test is needed for termination: with no bit set the loop below would shift forever.
    if (bits == 0 || (bits & 1u) != 0) return 0;
    int shift = 0;
    while ((bits & 1u) == 0) {
        bits >>= 1;
        shift++;
    }
    return shift;
}

// The shifted-out bits are zero in each key, so the shift is an exact division by a power of two
// for negative keys as well.
void symm_shift_keys(int64_t n, int64_t *keys, int shift) {
    if (shift == 0) return;
    for (int64_t p = 0; p < n; p++) keys[p] >>= shift;
}

// Keys of the column-wise and the row-wise values with one scale and one
// shift, both taken from the column-wise values.
int symm_compute_keys(SymmDetect *d) {
    // Both orientations must get identical keys for the same entry, since the two sides hash
    // through different copies of the matrix. Common factors of two are removed because the hash
    // multiplies a 64-bit random value by the key modulo 2^64, and each factor of two would push
    // one random bit off the top.
    int rc = 0;
    double *scratch = symm_alloc<double>(d, d->cm.nnz, &rc);
    if (rc) return rc;
    double scale = symm_key_scale(d, d->cm.nnz, d->cm.val, scratch);
    env_free(d->env, scratch);
    symm_scale_keys(d->cm.nnz, d->cm.val, scale, d->cm.key);
    symm_scale_keys(d->rm.nnz, d->rm.val, scale, d->rm.key);
    int shift = symm_key_shift(d->cm.nnz, d->cm.key);
    symm_shift_keys(d->cm.nnz, d->cm.key, shift);
    symm_shift_keys(d->rm.nnz, d->rm.key, shift);
    symm_charge(d, SYMM_WORK_ENTRY * 3.0 * static_cast<double>(d->cm.nnz));
    return 0;
}

// Equal within the tolerance; equal infinities count as equal.
inline int symm_near(double a, double b) { return a == b || std::fabs(a - b) <= SYMM_TOL; }

// ---- Sides ---------------------------------------------------------------

int symm_side_alloc(SymmDetect *d, SymmSide *s, int32_t n) {
    // A side of n elements has at most n cells, since no cell is empty, so the arrays indexed by
    // cell and those indexed by element share one size.
    int rc = 0;
    s->n = n;
    s->cell = symm_alloc<int32_t>(d, n, &rc);
    s->order = symm_alloc<int32_t>(d, n, &rc);
    s->start = symm_alloc<int32_t>(d, n, &rc);
    s->size = symm_alloc<int32_t>(d, n, &rc);
    s->hash = symm_alloc<uint64_t>(d, n, &rc);
    if (rc) return rc;
    return index_set_create(d->env, 0, n, &s->work, d->wc);
}

void symm_side_free(SymmDetect *d, SymmSide *s) {
    env_free_clear(d->env, s->cell);
    env_free_clear(d->env, s->order);
    env_free_clear(d->env, s->start);
    env_free_clear(d->env, s->size);
    env_free_clear(d->env, s->hash);
    index_set_free(d->env, &s->work);
}

// Opens cell id = next id over order[pos .. pos + len).
int32_t symm_open_cell(SymmDetect *d, SymmSide *s, int32_t pos, int32_t len) {
    // The caller has already written the elements to order[pos .. pos + len). This is used for the
    // start partition, before any hashes exist, so no neighbour needs an update.
    int32_t id = s->ncells++;
    s->start[id] = pos;
    s->size[id] = len;
    for (int32_t k = pos; k < pos + len; k++) s->cell[s->order[k]] = id;
    if (len == 1) symm_settle(d, s, id, s->order[pos]);
    return id;
}

// The cut-off test: too many cells for the symmetry to be worth having.
int symm_cutoff_failed(const SymmSide *s, double factor) {
    // Removed elements sit in cells of their own and are subtracted on both sides. With factor 2
    // and 100 live elements the test fails from 50 live cells on. A side with no live element at
    // all fails too, as 0 >= 0.
    return factor * static_cast<double>(s->ncells - s->removed) >=
           static_cast<double>(s->n - s->removed);
}

// With 40 live cells a side needs at least 800 live elements to be dense, and with more than 100
// live cells it never is. The product is taken in 64 bits so it cannot overflow.
int symm_dense(const SymmSide *s) {
    int32_t cells = s->ncells - s->removed;
    int64_t live = s->n - s->removed;
    return live >= static_cast<int64_t>(SYMM_DENSE_PER_CELL) * cells &&
           cells <= SYMM_DENSE_MAX_CELLS;
}

// Splits every cell of s by a key per element: the elements of a cell are
// sorted by key (k is scratch) and cut into runs of keys that are `same` as
// the run's first key.
template <typename Key, typename Same, typename Sort>
void symm_split_by_key(SymmDetect *d, SymmSide *s, const Key *key, Key *k, Same same,
                       Sort sort) {
    // Cells lie one after another in order, so the element at pos is the first of its cell. The
    // size is read and pos advanced before any group is taken, because symm_take_group shortens
    // cell c as soon as the first run is cut.
    int32_t pos = 0;
    while (pos < s->n) {
        int32_t c = s->cell[s->order[pos]];
        int32_t sz = s->size[c];
        int32_t *el = s->order + pos;
        int32_t base = pos;
        pos += sz;
        if (sz < 2) continue;
        // Most of the cost is the sort, so a cell whose keys all agree with its first element is
        // recognised by a plain scan and left as it is.
        const Key k0 = key[el[0]];
        int32_t i = 1;
        while (i < sz && same(key[el[i]], k0)) i++;
        symm_charge(d, SYMM_WORK_ELEMENT * i);
        if (i == sz) continue;
        for (i = 0; i < sz; i++) k[i] = key[el[i]];
        // Sorts the keys and carries the elements along, so order itself ends up grouped by key,
        // as symm_take_group requires.
        sort(sz, k, el);
        symm_charge(d, SYMM_WORK_SORT * sz);
        int32_t run = 0;
        for (i = 1; i <= sz; i++) {
            // Each key is compared with the first key of its run and not with its neighbour, so a
            // chain of small steps cannot stretch a run: the keys 0, 0.8 and 1.6 times the
            // tolerance give the runs {0, 0.8} and {1.6}. The step i == sz closes the last run.
            if (i < sz && same(k[i], k[run])) continue;
            // The first run keeps the cell's id. The hashes are not updated (move is 0), so a
            // caller that splits this way after hashing has begun must rebuild them with
            // symm_restart.
            symm_take_group(d, s, c, base + run, i - run, run == 0, 0);
            run = i;
        }
    }
}

// Value splitting: keys within the tolerance of the run's first key.
void symm_split_by_value(SymmDetect *d, SymmSide *s, const double *key) {
    // dscr holds the sorted keys, so key must be a different array.
    symm_split_by_key(d, s, key, d->dscr, symm_near, sort_dbl_asc_int);
}

// Integer splitting: equal keys.
void symm_split_by_int(SymmDetect *d, SymmSide *s, const int32_t *key) {
    // iscr2 is the scratch here, which is why the callers build their keys in iscr.
    symm_split_by_key(d, s, key, d->iscr2, [](int32_t a, int32_t b) { return a == b; },
                      sort_int_asc_int);
}

// ---- Start partition -----------------------------------------------------

void symm_initial_rows(SymmDetect *d, const SymmInput *in, const double *rhs) {
    // Equality rows fill the first cell and rows of any other sense the second. The right-hand
    // side then splits both. The sense characters themselves are compared later, in the exact
    // check.
    SymmSide *s = &d->rows;
    int32_t pos = 0;
    for (int pass = 0; pass < 2; pass++) {
        int32_t first = pos;
        for (int32_t i = 0; i < s->n; i++) {
            if (in->row_status != nullptr && in->row_status[i] < 0) continue;
            if ((in->sense[i] == '=') == (pass == 0)) s->order[pos++] = i;
        }
        if (pos > first) symm_open_cell(d, s, first, pos - first);
    }
    // Removed rows follow the live ones, each in a cell of its own, so that order stays a full
    // permutation. Counting them in removed keeps them out of the cut-off and density tests.
    for (int32_t i = 0; i < s->n; i++) {
        if (in->row_status == nullptr || in->row_status[i] >= 0) continue;
        s->order[pos] = i;
        symm_open_cell(d, s, pos++, 1);
        s->removed++;
    }
    symm_charge(d, SYMM_WORK_ELEMENT * 3.0 * s->n);
    symm_split_by_value(d, s, rhs);
}

// Any nonzero flag takes the column out of the detection, just like a negative status: it ends up
// alone in its cell and cannot be matched with another.
int symm_col_removed(const SymmInput *in, int32_t j) {
    return (in->col_status != nullptr && in->col_status[j] < 0) ||
           (in->col_flags != nullptr && in->col_flags[j] != 0);
}

void symm_initial_cols(SymmDetect *d, const SymmInput *in) {
    SymmSide *s = &d->cols;
    int32_t pos = 0;
    // Continuous columns first, then integer ones; a single kind shares one cell.
    for (int kind = 0; kind < 2; kind++) {
        int32_t first = pos;
        for (int32_t j = 0; j < s->n; j++) {
            if (symm_col_removed(in, j)) continue;
            if (symm_is_int(d, j) == kind) s->order[pos++] = j;
        }
        if (pos > first) symm_open_cell(d, s, first, pos - first);
    }
    // At this point pos counts exactly the live columns. Together with live_int it lets the
    // certification judge whether integer columns are rare.
    d->live_cols = pos;
    for (int32_t j = 0; j < s->n; j++) {
        if (!symm_col_removed(in, j)) {
            if (symm_is_int(d, j)) d->live_int++;
            continue;
        }
        s->order[pos] = j;
        symm_open_cell(d, s, pos++, 1);
        s->removed++;
    }
    symm_charge(d, SYMM_WORK_ELEMENT * 3.0 * s->n);
}

// ---- Matrices ------------------------------------------------------------

void symm_view_reset(SymmMatrix *m) {
    // Until the first compaction the hashing view is the full matrix itself. The view may lose
    // entries later, while beg, ind, key and val stay complete for the exact check and the
    // certification.
    m->hbeg = m->beg;
    m->hind = m->ind;
    m->hkey = m->key;
    m->hnnz = m->nnz;
    m->removable = 0;
}

// Afterwards hbeg, hind and hkey may still point at the freed copies, so unless the whole state is
// being torn down symm_view_reset has to follow before the view is used again.
void symm_view_free(SymmDetect *d, SymmMatrix *m) {
    env_free_clear(d->env, m->own_beg);
    env_free_clear(d->env, m->own_ind);
    env_free_clear(d->env, m->own_key);
}

int symm_is_settled(const SymmSide *s, int32_t element) { return s->size[s->cell[element]] == 1; }

// Drops from the hashing view of m the entries whose other end (on side o)
// lies in a settled cell, once they exceed a fifth of the view.
int symm_compact(SymmDetect *d, SymmMatrix *m, const SymmSide *o) {
    // With 1000 entries in the view a compaction runs once more than 200 can go. Waiting for a
    // fixed share keeps the total copying small against the hashing it saves.
    if (static_cast<double>(m->removable) <= SYMM_COMPACT_SHARE * static_cast<double>(m->hnnz))
        return 0;
    // The buffers are sized for the view at the first compaction. Later compactions work inside
    // them, since the view can only shrink until symm_restart drops it.
    if (m->own_beg == nullptr) {
        int rc = 0;
        m->own_beg = symm_alloc<int64_t>(d, m->lines + 1, &rc);
        m->own_ind = symm_alloc<int32_t>(d, m->hnnz, &rc);
        m->own_key = symm_alloc<int64_t>(d, m->hnnz, &rc);
        if (rc) return rc;
    }
    const int64_t *sbeg = m->hbeg;
    const int32_t *sind = m->hind;
    const int64_t *skey = m->hkey;
    int64_t w = 0;
    // From the second compaction on, source and target are the same arrays. The start of each line
    // is therefore carried over in rs before own_beg is overwritten, and w never passes p.
    int64_t rs = sbeg[0];
    for (int32_t j = 0; j < m->lines; j++) {
        int64_t re = sbeg[j + 1];
        m->own_beg[j] = w;
        for (int64_t p = rs; p < re; p++) {
            int32_t u = sind[p];
            // An element alone in its cell cannot be split off from anything, so its hash need not
            // be kept up to date. What it contributed to the hashes on this side is already in
            // them and no longer changes.
            if (symm_is_settled(o, u)) continue;
            m->own_ind[w] = u;
            m->own_key[w] = skey[p];
            w++;
        }
        rs = re;
    }
    m->own_beg[m->lines] = w;
    symm_charge(d, SYMM_WORK_ENTRY * static_cast<double>(m->hnnz) + m->lines);
    m->hbeg = m->own_beg;
    m->hind = m->own_ind;
    m->hkey = m->own_key;
    m->hnnz = w;
    m->removable = 0;
    return 0;
}

// Every hash of side s from scratch over view m into side o; returns the
// number of view entries whose other end is settled.
int64_t symm_hash_side(SymmDetect *d, SymmSide *s, const SymmMatrix *m, const SymmSide *o) {
    // The hash of an element is its cell id plus, over its entries, the random value of the other
    // end's cell times the key, modulo 2^64. An element of cell 3 with keys 2 and 5 into cell 1
    // gets 3 + 7 * rand[1], so the hash sees the coefficient sum per cell, the same quantity that
    // symm_side_exact compares.
    int64_t settled_entries = 0;
    for (int32_t e = 0; e < s->n; e++) {
        uint64_t h = static_cast<uint64_t>(static_cast<uint32_t>(s->cell[e]));
        for (int64_t p = m->hbeg[e]; p < m->hbeg[e + 1]; p++) {
            int32_t oc = o->cell[m->hind[p]];
            h += d->rand[oc] * static_cast<uint64_t>(m->hkey[p]);
            if (o->size[oc] == 1) settled_entries++;
        }
        s->hash[e] = h;
    }
    symm_charge(d, SYMM_WORK_ENTRY * static_cast<double>(m->hnnz) + s->n);
    return settled_entries;
}

// ---- Refinement ----------------------------------------------------------

SymmMatrix *symm_matrix_of(SymmDetect *d, const SymmSide *s) {
    return s == &d->cols ? &d->cm : &d->rm;
}

// Refines the cells on the worklist of s by hash.
void symm_refine(SymmDetect *d, SymmSide *s) {
    // Splitting cells of s changes hashes on the other side and fills the other side's worklist,
    // never that of s. The members of a new cell share one hash, so each popped cell is finished
    // and the loop ends.
    const SymmMatrix *m = symm_matrix_of(d, s);
    int32_t c;
    while ((c = index_set_pop(s->work)) != INDEX_NONE) {
        int32_t pos = s->start[c];
        int32_t sz = s->size[c];
        int32_t *el = s->order + pos;
        // Hashes are compared within one cell, whose members all started from the same cell id, so
        // that term stays valid after the cell is renamed.
        uint64_t h0 = s->hash[el[0]];
        int32_t i = 1;
        while (i < sz && s->hash[el[i]] == h0) i++;
        symm_charge(d, SYMM_WORK_ELEMENT * i + 1.0);
        if (i >= sz) continue;
        uint64_t *k = d->uscr;
        for (i = 0; i < sz; i++) k[i] = s->hash[el[i]];
        sort_u64_asc_int(sz, k, el);
        symm_charge(d, SYMM_WORK_SORT * sz);
        // The group with the most entries keeps the old id, so that the
        // fewest neighbour hashes change.
        int32_t best = 0;
        // Starts below zero so that a cell whose members have no entries left in the view still
        // gets a group that keeps the id. On a tie the first group wins.
        int64_t best_entries = -1;
        int32_t run = 0;
        int64_t entries = 0;
        for (i = 0; i <= sz; i++) {
            if (i == sz || k[i] != k[run]) {
                if (entries > best_entries) {
                    best_entries = entries;
                    best = run;
                }
                // Leaves before el[sz] is read, as the last round serves just to close the final
                // group.
                if (i == sz) break;
                run = i;
                entries = 0;
            }
            entries += m->hbeg[el[i] + 1] - m->hbeg[el[i]];
        }
        run = 0;
        for (i = 1; i <= sz; i++) {
            if (i < sz && k[i] == k[run]) continue;
            // Exactly one group is passed as kept. For every other one symm_take_group moves the
            // neighbours' hashes from the random value of c to that of the new id.
            symm_take_group(d, s, c, pos + run, i - run, run == best, 1);
            run = i;
        }
    }
}

// ---- Exact check ---------------------------------------------------------

// Whether every cell of s is exactly alike: equal attributes (up to three
// per-element doubles and optionally a char) and equal coefficient sums
// into every cell of the other side o.
int symm_side_exact(SymmDetect *d, const SymmSide *s, const SymmMatrix *m, const SymmSide *o,
                    const double *a1, const double *a2, const double *a3, const char *kind) {
    // The r arrays hold the sums of the reference, the first member of a cell, and the m arrays
    // those of the member compared with it. Marks are zero on entry and zeroed again through the
    // lists, so a cell costs its own entries and not the size of the other side.
    double *rsum = d->sum_a;
    double *msum = d->sum_b;
    int32_t *rmark = d->mark_a;
    int32_t *mmark = d->mark_b;
    int32_t *rlist = d->list_a;
    int32_t *mlist = d->list_b;
    int ok = 1;
    double work = 0.0;
    for (int32_t c = 0; c < s->ncells && ok; c++) {
        int32_t sz = s->size[c];
        if (sz < 2) continue;
        const int32_t *el = s->order + s->start[c];
        int32_t ref = el[0];
        int32_t nr = 0;
        for (int64_t p = m->beg[ref]; p < m->beg[ref + 1]; p++) {
            int32_t oc = o->cell[m->ind[p]];
            if (!rmark[oc]) {
                rmark[oc] = 1;
                // Sums are cleared at the first touch of a cell, so leftovers of earlier members
                // do no harm as long as the mark is zero.
                rsum[oc] = 0.0;
                rlist[nr++] = oc;
            }
            // The original coefficients are summed here, not the rounded keys, so neither a hash
            // collision nor key rounding can get a partition past this check. Entries 2 and 3 into
            // one cell match a single entry 5.
            rsum[oc] += m->val[p];
        }
        work += static_cast<double>(m->beg[ref + 1] - m->beg[ref]);
        for (int32_t k = 1; k < sz && ok; k++) {
            int32_t e = el[k];
            if ((a1 && !symm_near(a1[e], a1[ref])) || (a2 && !symm_near(a2[e], a2[ref])) ||
                (a3 && !symm_near(a3[e], a3[ref])) || (kind && kind[e] != kind[ref])) {
                // Leaving at this point is harmless for the marks: those of the member are not set
                // yet, and those of the reference are cleared after the loop.
                ok = 0;
                break;
            }
            int32_t nm = 0;
            for (int64_t p = m->beg[e]; p < m->beg[e + 1]; p++) {
                int32_t oc = o->cell[m->ind[p]];
                if (!mmark[oc]) {
                    mmark[oc] = 1;
                    msum[oc] = 0.0;
                    mlist[nm++] = oc;
                }
                msum[oc] += m->val[p];
            }
            work += static_cast<double>(m->beg[e + 1] - m->beg[e]) + nr;
            for (int32_t t = 0; t < nm; t++) {
                int32_t oc = mlist[t];
                // A cell that the reference does not meet counts with the sum 0 there. The loop
                // after this one covers the opposite case, cells met by the reference and not by
                // this member.
                double diff = rmark[oc] ? msum[oc] - rsum[oc] : msum[oc];
                if (std::fabs(diff) > SYMM_TOL) ok = 0;
            }
            for (int32_t t = 0; t < nr; t++) {
                int32_t oc = rlist[t];
                if (!mmark[oc] && std::fabs(rsum[oc]) > SYMM_TOL) ok = 0;
            }
            for (int32_t t = 0; t < nm; t++) mmark[mlist[t]] = 0;
        }
        for (int32_t t = 0; t < nr; t++) rmark[rlist[t]] = 0;
    }
    symm_charge(d, SYMM_WORK_ENTRY * work + s->n);
    return ok;
}

// The vectors that the start partition and the exact check compare. In approximate mode obj and
// rhs point to the rounded copies, so both steps judge the same data; the bounds and senses are
// the caller's in either mode.
struct SymmVectors {
    const double *obj;
    const double *lb;
    const double *ub;
    const double *rhs;
    const char *sense;
};

// 1: both sides exact; 0: rejected; -1: rows exact, columns only nearly.
int symm_exact_check(SymmDetect *d, const SymmVectors *v) {
    // The rows have to be exact in every mode. A failure here is final for this partition,
    // whatever the columns look like.
    if (!symm_side_exact(d, &d->rows, &d->rm, &d->cols, v->rhs, nullptr, nullptr, v->sense))
        return 0;
    if (symm_side_exact(d, &d->cols, &d->cm, &d->rows, v->obj, v->lb, v->ub, nullptr)) return 1;
    // The rows hold but the columns do not. This is accepted as approximate when the parameter
    // asks for it or when both sides are dense. The return value goes on to become the result code
    // of the call.
    if (d->env->pv.KEST_PAR_PRESYMMPASSES > 0 || (symm_dense(&d->rows) && symm_dense(&d->cols)))
        return -1;
    return 0;
}

// ---- Results ---------------------------------------------------------------

// Renumbers the cells of s by their smallest member and hands out the cell
// ids and the order (members ascending within a cell).
int symm_output_side(SymmDetect *d, const SymmSide *s, int32_t *num_cells, int32_t **cell_out,
                     int32_t **order_out) {
    if (num_cells != nullptr) *num_cells = s->ncells;
    if (cell_out == nullptr && order_out == nullptr) return 0;
    EnvArray<int32_t> cell_block;
    EnvArray<int32_t> order_block;
    // Both blocks are owned until the end, so if the second allocation fails the first is freed on
    // return and the caller's pointers stay untouched.
    KSM_TRY(cell_block.reserve(d->env, s->n > 0 ? s->n : 1));
    KSM_TRY(order_block.reserve(d->env, s->n > 0 ? s->n : 1));
    int32_t *cell = cell_block.data();
    int32_t *order = order_block.data();
    int32_t *map = d->iscr;  // old id -> new id
    int32_t *fill = d->iscr2;
    for (int32_t c = 0; c < s->ncells; c++) map[c] = -1;
    int32_t next = 0;
    // New ids are given in order of first appearance. Old cells 2, 0, 2, 1 of the elements 0 to 3
    // become 0, 1, 0, 2; the starts are then 0, 2, 3 and the order 0, 2, 1, 3.
    for (int32_t e = 0; e < s->n; e++) {
        int32_t c = s->cell[e];
        if (map[c] < 0) {
            map[c] = next;
            fill[next] = 0;
            next++;
        }
        cell[e] = map[c];
    }
    // fill[new] becomes the first position of the new cell.
    int32_t at = 0;
    for (int32_t c = 0; c < s->ncells; c++) {
        int32_t nc = map[c];
        fill[nc] = s->size[c];
    }
    for (int32_t nc = 0; nc < s->ncells; nc++) {
        int32_t len = fill[nc];
        fill[nc] = at;
        at += len;
    }
    // Elements are placed in ascending order, each advancing its cell's position, which is what
    // leaves the members of a cell sorted.
    for (int32_t e = 0; e < s->n; e++) order[fill[cell[e]]++] = e;
    symm_charge(d, SYMM_WORK_ELEMENT * 4.0 * s->n);
    // The arrays asked for go to the caller; the others go with their owners.
    if (cell_out != nullptr) *cell_out = cell_block.release();
    if (order_out != nullptr) *order_out = order_block.release();
    return 0;
}

// ---- State -------------------------------------------------------------

int symm_state_alloc(SymmDetect *d) {
    int rc = 0;
    KSM_TRY(symm_side_alloc(d, &d->cols, d->ncols));
    KSM_TRY(symm_side_alloc(d, &d->rows, d->nrows));
    // The scratch arrays serve both sides and are indexed by element or by cell id, so they are
    // sized by the larger side. The random values are shared as well: a column cell and a row cell
    // with the same id use the same one.
    int64_t m = d->maxn + 1;
    d->rand = symm_alloc<uint64_t>(d, m, &rc);
    d->iscr = symm_alloc<int32_t>(d, m, &rc);
    d->iscr2 = symm_alloc<int32_t>(d, m, &rc);
    d->dscr = symm_alloc<double>(d, m, &rc);
    d->uscr = symm_alloc<uint64_t>(d, m, &rc);
    d->mark_a = symm_alloc<int32_t>(d, m, &rc);
    d->mark_b = symm_alloc<int32_t>(d, m, &rc);
    d->list_a = symm_alloc<int32_t>(d, m, &rc);
    d->list_b = symm_alloc<int32_t>(d, m, &rc);
    d->sum_a = symm_alloc<double>(d, m, &rc);
    d->sum_b = symm_alloc<double>(d, m, &rc);
    d->kscr = symm_alloc<int64_t>(d, m, &rc);
    return rc;
}

void symm_state_free(SymmDetect *d, SymmOwned *own) {
    // Works from any point at which symm_run gave up, because both records start out zeroed. The
    // matrix pointers beg, ind and val are not freed through the state, since they refer to the
    // caller's arrays or to those in own.
    symm_certify_free(d);
    symm_side_free(d, &d->cols);
    symm_side_free(d, &d->rows);
    symm_view_free(d, &d->cm);
    symm_view_free(d, &d->rm);
    env_free_clear(d->env, d->cm.key);
    env_free_clear(d->env, d->rm.key);
    env_free_clear(d->env, d->rand);
    env_free_clear(d->env, d->iscr);
    env_free_clear(d->env, d->iscr2);
    env_free_clear(d->env, d->dscr);
    env_free_clear(d->env, d->uscr);
    env_free_clear(d->env, d->mark_a);
    env_free_clear(d->env, d->mark_b);
    env_free_clear(d->env, d->list_a);
    env_free_clear(d->env, d->list_b);
    env_free_clear(d->env, d->sum_a);
    env_free_clear(d->env, d->sum_b);
    env_free_clear(d->env, d->kscr);
    env_free_clear(d->env, own->cbeg);
    env_free_clear(d->env, own->cind);
    env_free_clear(d->env, own->cval);
    env_free_clear(d->env, own->rbeg);
    env_free_clear(d->env, own->rind);
    env_free_clear(d->env, own->rval);
    env_free_clear(d->env, own->obj);
    env_free_clear(d->env, own->rhs);
}

// ---- Stages --------------------------------------------------------------

// Replaces the objective and right-hand sides by their rounded forms.
int symm_round_vectors(SymmDetect *d, const SymmInput *in, SymmOwned *own, SymmVectors *v) {
    int rc = 0;
    own->obj = symm_alloc<double>(d, in->ncols, &rc);
    own->rhs = symm_alloc<double>(d, in->nrows, &rc);
    if (rc) return rc;
    for (int32_t i = 0; i < in->nrows; i++) {
        double r = in->rhs[i];
        // The right-hand side of an equality stays exact, and that of any other row is rounded
        // upwards.
        own->rhs[i] = in->sense[i] == '=' ? r : symm_round_value(r, SYMM_ROUND_CEIL);
    }
    for (int32_t j = 0; j < in->ncols; j++) {
        double c = in->obj[j];
        // The bounds choose the rounding direction of the cost: nearest with both bounds, up with
        // a lower bound alone, down with an upper bound alone, unchanged for a free column. A cost
        // of 1000.3 becomes 1000.5 on a column bounded below and 1000 on one bounded above.
        int has_lb = in->lb[j] > -SYMM_INFINITY;
        int has_ub = in->ub[j] < SYMM_INFINITY;
        if (has_lb && has_ub)
            c = symm_round_value(c, SYMM_ROUND_NEAREST);
        else if (has_lb)
            c = symm_round_value(c, SYMM_ROUND_CEIL);
        else if (has_ub)
            c = symm_round_value(c, SYMM_ROUND_FLOOR);
        own->obj[j] = c;
    }
    symm_charge(d, SYMM_WORK_ELEMENT * 4.0 * (in->ncols + in->nrows));
    v->obj = own->obj;
    v->rhs = own->rhs;
    return 0;
}

// The full column-wise matrix (compact) and its row-wise copy; *empty is
// set when the matrix has no entries.
int symm_build_matrices(SymmDetect *d, const SymmInput *in, SymmOwned *own, int *empty) {
    int rc = 0;
    int32_t n = in->ncols;
    const int64_t *beg = in->col_beg;
    const int32_t *ind = in->row_ind;
    const double *val = in->values;
    // The rest of the code expects packed columns that start at 0 and end at beg[j + 1]. Input
    // that already has this form is used in place.
    if (in->col_len != nullptr || beg[0] != 0) {
        own->cbeg = symm_alloc<int64_t>(d, n + 1, &rc);
        if (rc) return rc;
        int gap = 0;
        int64_t total = 0;
        for (int32_t j = 0; j < n; j++) {
            int64_t len = in->col_len != nullptr ? in->col_len[j] : beg[j + 1] - beg[j];
            // A column is out of place when it does not start right after the previous ones. With
            // starts 0 and 5 and a first length of 3, column 1 should start at 3, so the entries
            // have to be copied.
            if (beg[j] != beg[0] + total) gap = 1;
            own->cbeg[j] = total;
            total += len;
        }
        own->cbeg[n] = total;
        if (total > 0 && (ind == nullptr || val == nullptr)) return ERR_NULL_ARGUMENT;
        if (gap && total > 0) {
            own->cind = symm_alloc<int32_t>(d, total, &rc);
            own->cval = symm_alloc<double>(d, total, &rc);
            if (rc) return rc;
            for (int32_t j = 0; j < n; j++) {
                int64_t len = own->cbeg[j + 1] - own->cbeg[j];
                std::memcpy(own->cind + own->cbeg[j], ind + beg[j], sizeof(int32_t) * len);
                std::memcpy(own->cval + own->cbeg[j], val + beg[j], sizeof(double) * len);
            }
            ind = own->cind;
            val = own->cval;
        } else if (total > 0) {
            // Without gaps it is enough to move the base pointers: own->cbeg counts from 0, so
            // index 0 must be the first column's first entry.
            ind += beg[0];
            val += beg[0];
        }
        beg = own->cbeg;
        symm_charge(d, SYMM_WORK_ELEMENT * 2.0 * n + (gap ? SYMM_WORK_ENTRY * total : 0.0));
    }
    int64_t nnz = beg[n];
    *empty = nnz == 0;
    if (*empty) return 0;
    // Tested after the empty case, so a model without entries may pass null arrays.
    if (ind == nullptr || val == nullptr) return ERR_NULL_ARGUMENT;
    d->cm.lines = n;
    d->cm.nnz = nnz;
    d->cm.beg = beg;
    d->cm.ind = ind;
    d->cm.val = val;

    own->rbeg = symm_alloc<int64_t>(d, in->nrows + 1, &rc);
    own->rind = symm_alloc<int32_t>(d, nnz, &rc);
    own->rval = symm_alloc<double>(d, nnz, &rc);
    d->cm.key = symm_alloc<int64_t>(d, nnz, &rc);
    d->rm.key = symm_alloc<int64_t>(d, nnz, &rc);
    if (rc) return rc;
    sparse_transpose(in->nrows, n, beg, nullptr, ind, val, own->rbeg, d->iscr, own->rind, own->rval,
                     0, d->wc);
    d->rm.lines = in->nrows;
    d->rm.nnz = own->rbeg[in->nrows];
    d->rm.beg = own->rbeg;
    d->rm.ind = own->rind;
    d->rm.val = own->rval;
    return 0;
}

// Splits by the integer structure: column length for integer columns, the
// number of integer-column entries per row.
void symm_integer_structure(SymmDetect *d) {
    // Cells never mix integer and continuous columns at this point, so the key 0 of the continuous
    // ones leaves their cells whole.
    int32_t *key = d->iscr;
    for (int32_t j = 0; j < d->ncols; j++)
        key[j] = symm_is_int(d, j) ? static_cast<int32_t>(d->cm.beg[j + 1] - d->cm.beg[j]) : 0;
    symm_split_by_int(d, &d->cols, key);
}

void symm_integer_rows(SymmDetect *d) {
    int32_t *key = d->iscr;
    for (int32_t i = 0; i < d->nrows; i++) {
        int32_t count = 0;
        for (int64_t p = d->rm.beg[i]; p < d->rm.beg[i + 1]; p++)
            if (symm_is_int(d, d->rm.ind[p])) count++;
        key[i] = count;
    }
    symm_charge(d, SYMM_WORK_ENTRY * static_cast<double>(d->rm.nnz));
    symm_split_by_int(d, &d->rows, key);
}

// Every integer column in a cell of its own.
void symm_split_integers(SymmDetect *d) {
    int32_t *key = d->iscr;
    // The keys j + 1 are positive and distinct, which cuts every cell of integer columns into
    // single ones. Hashes are not adjusted, so the caller starts a new round.
    for (int32_t j = 0; j < d->ncols; j++) key[j] = symm_is_int(d, j) ? j + 1 : 0;
    symm_split_by_int(d, &d->cols, key);
}

// The start of a round: random values, full matrices when no rehash is
// left, hashes from scratch and full worklists.
void symm_restart(SymmDetect *d, int rehash_budget) {
    // One 64-bit value per possible cell id, put together from two 32-bit draws. A new round gets
    // new values, so elements that collided under the old ones are likely to differ now.
    for (int32_t c = 0; c < d->maxn; c++) {
        uint64_t hi = static_cast<uint32_t>(random_int(&d->random_state));
        uint64_t lo = static_cast<uint32_t>(random_int(&d->random_state));
        d->rand[c] = (hi << 32) + lo;
    }
    symm_charge(d, SYMM_WORK_ELEMENT * d->maxn);
    // Compacted views lack the entries into settled cells, and hashes rebuilt from them cannot see
    // differences there. The last round therefore goes back to the full matrices, at a higher
    // cost.
    if (rehash_budget == 0 && (d->cm.own_beg != nullptr || d->rm.own_beg != nullptr)) {
        symm_view_free(d, &d->cm);
        symm_view_free(d, &d->rm);
        symm_view_reset(&d->cm);
        symm_view_reset(&d->rm);
    }
    int64_t crem = symm_hash_side(d, &d->cols, &d->cm, &d->rows);
    int64_t rrem = symm_hash_side(d, &d->rows, &d->rm, &d->cols);
    // Entries into removed elements alone do not call for a compaction. Once a live element has
    // settled too, all entries into settled cells count as removable.
    d->cm.removable = d->rows.settled > d->rows.removed ? crem : 0;
    d->rm.removable = d->cols.settled > d->cols.removed ? rrem : 0;
    SymmSide *sides[2] = {&d->cols, &d->rows};
    for (SymmSide *s : sides) {
        for (int32_t c = 0; c < s->ncells; c++)
            if (s->size[c] > 1) index_set_add(s->work, c);
    }
    // The overlap test is the first stage of the certification. Cells that pass it feed the
    // adjacency and component worklists.
    if (d->int_active) {
        for (int32_t c = 0; c < d->cols.ncells; c++)
            if (symm_is_int(d, d->cols.order[d->cols.start[c]])) index_set_add(d->overlap, c);
    }
    symm_charge(d, SYMM_WORK_ELEMENT * 2.0 * (d->cols.ncells + d->rows.ncells));
}

// One refinement pass over both sides; *stop is set when a cut-off fails.
int symm_pass(SymmDetect *d, const SymmInput *in, int *stop) {
    // Columns come first, and their splits update the row hashes and the row worklist, so the rows
    // are refined against the new column cells in the same pass. Row splits put columns back on
    // their worklist for the next pass.
    KSM_TRY(symm_compact(d, &d->cm, &d->rows));
    symm_refine(d, &d->cols);
    if (symm_cutoff_failed(&d->cols, in->factor)) {
        *stop = 1;
        return 0;
    }
    KSM_TRY(symm_compact(d, &d->rm, &d->cols));
    symm_refine(d, &d->rows);
    if (symm_cutoff_failed(&d->rows, in->factor)) *stop = 1;
    return 0;
}

// The whole detection up to the result code (*result).
int symm_run(SymmDetect *d, const SymmInput *in, SymmOwned *own, int *result) {
    *result = SYMMETRY_NONE;
    KSM_TRY(symm_state_alloc(d));

    SymmVectors vec = {in->obj, in->lb, in->ub, in->rhs, in->sense};
    if (in->approximate) {
        KSM_TRY(symm_round_vectors(d, in, own, &vec));
    }

    KSM_TRY(symm_periodic_check(d));
    symm_initial_rows(d, in, vec.rhs);
    if (symm_cutoff_failed(&d->rows, in->factor)) return 0;

    KSM_TRY(symm_periodic_check(d));
    symm_initial_cols(d, in);
    const double *col_keys[4] = {vec.obj, in->qdiag, in->lb, in->ub};
    // The cut-off is tested before each split, so a partition that is already too fine saves the
    // remaining sorts. Every early return from here on leaves the result at SYMMETRY_NONE.
    for (const double *key : col_keys) {
        if (key == nullptr) continue;
        if (symm_cutoff_failed(&d->cols, in->factor)) return 0;
        symm_split_by_value(d, &d->cols, key);
    }
    if (symm_cutoff_failed(&d->cols, in->factor)) return 0;

    KSM_TRY(symm_periodic_check(d));
    int empty = 0;
    KSM_TRY(symm_build_matrices(d, in, own, &empty));
    if (empty) return 0;

    // While this is set, a partition that refinement leaves alone still has to pass symm_certify
    // before it counts as stable.
    d->int_active = d->live_int > 0;
    if (d->int_active) {
        KSM_TRY(symm_periodic_check(d));
        symm_integer_structure(d);
        if (symm_cutoff_failed(&d->cols, in->factor)) return 0;
        symm_integer_rows(d);
        if (symm_cutoff_failed(&d->rows, in->factor)) return 0;
        // Called after the structural splits. Until now the sides had no aux worklists, so
        // symm_certify_begin itself excludes the cells that are already single.
        KSM_TRY(symm_certify_begin(d));
    }

    KSM_TRY(symm_periodic_check(d));
    KSM_TRY(symm_compute_keys(d));
    // Needs the keys in place. It also clears the removable counts gathered while the structural
    // splits settled cells.
    symm_view_reset(&d->cm);
    symm_view_reset(&d->rm);

    // Passes are counted over all rounds, and a rehash uses one up too. The budget of 2 allows up
    // to three rounds that end in the exact check, the last of them on the full matrices.
    int32_t pass = 0;
    int rehash_budget = 2;
    int stable = 0;
    int accepted = 0;
    int check = 0;
    for (;;) {
        // A round with new random values.
        symm_restart(d, rehash_budget);
        stable = 0;
        int restart = 0;
        // A pass limit of zero or less skips the refinement, and the start partition goes straight
        // to the ending.
        if (pass < in->pass_limit) {
            for (;;) {
                KSM_TRY(symm_periodic_check(d));
                int32_t cells_before = d->cols.ncells + d->rows.ncells;
                int int_this_pass = d->int_active;
                int stop = 0;
                KSM_TRY(symm_pass(d, in, &stop));
                if (stop) return 0;
                int gained = d->cols.ncells + d->rows.ncells > cells_before;
                // The certification is put off until hashing finds nothing more to split, because
                // each split it makes sends the refinement on from a finer partition.
                if (d->int_active && !gained) {
                    int cert = symm_certify(d);
                    if (cert == SYMM_CERT_ASK) {
                        // The certification asked for the integer columns to be separated. With
                        // all of them single there is nothing left to certify, so it is switched
                        // off and the aux links are cut to stop symm_take_group and symm_settle
                        // from updating its worklists. The round then starts over, as the hashes
                        // no longer match the cells.
                        symm_split_integers(d);
                        d->int_active = 0;
                        d->cols.aux = nullptr;
                        d->rows.aux = nullptr;
                        if (symm_cutoff_failed(&d->cols, in->factor)) return 0;
                        pass++;
                        restart = 1;
                        break;
                    }
                    if (cert == SYMM_CERT_SPLIT) {
                        if (symm_cutoff_failed(&d->cols, in->factor)) return 0;
                        // A split by the certification has changed hashes on the row side, so
                        // another pass must run before the partition can be called stable.
                        gained = 1;
                    }
                }
                if (!gained) {
                    stable = 1;
                    break;
                }
                int limited = timer_limit_reached(&d->timer, d->wc);
                // Leaves the partition unstable but does not fail: the ending still tries the
                // exact check when no certification is pending.
                if (limited) break;
                // pass counts from 0, so early_pass 3 tries this after the third pass of the call.
                // Partitions under certification are excluded, since their integer cells have not
                // been proven yet.
                if (!int_this_pass && in->early_pass > 0 && pass == in->early_pass - 1 &&
                    symm_dense(&d->rows) && symm_dense(&d->cols)) {
                    check = symm_exact_check(d, &vec);
                    if (check != 0) {
                        accepted = 1;
                        break;
                    }
                }
                pass++;
                if (pass >= in->pass_limit) break;
            }
        }
        if (restart) continue;

        // The ending: the exact check, and a rehash when it refuses a
        // stable partition while rehashes are left.
        if (d->cols.ncells == d->cols.n) return 0;
        KSM_TRY(symm_periodic_check(d));
        if (!accepted) {
            check = 0;
            // An unstable partition with the certification still active has unproven integer
            // cells, so it is not even checked and ends as rejected.
            if (!(d->int_active && !stable)) check = symm_exact_check(d, &vec);
            // A stable partition that fails the check can stem from hash collisions or from
            // entries missing in the compacted views, and a rehash can cure both. An approximate
            // result of -1 is taken as it is and not retried.
            if (check == 0 && stable && pass < in->pass_limit - 1 && rehash_budget != 0) {
                rehash_budget--;
                pass++;
                continue;
            }
        }
        break;
    }
    if (check == 0) {
        *result = SYMMETRY_REJECTED;
        return 0;
    }
    *result = check;
    if (check == 1) {
        int32_t live_cols = d->cols.n - d->cols.removed;
        int32_t live_rows = d->rows.n - d->rows.removed;
        // With 100 live columns and 50 live rows this needs fewer than 20 column cells and fewer
        // than 10 row cells. The cells of removed elements are included in the counts on the left.
        if (d->cols.ncells < live_cols / 5 && d->rows.ncells < live_rows / 5)
            *result = SYMMETRY_STRONG;
    }
    return 0;
}

// The column cells, then the row cells; 0 or 10001.
int symm_output_cells(SymmDetect *d, int32_t *num_col_cells, int32_t **col_cell,
                      int32_t **col_order, int32_t *num_row_cells, int32_t **row_cell,
                      int32_t **row_order) {
    KSM_TRY(symm_output_side(d, &d->cols, num_col_cells, col_cell, col_order));
    return symm_output_side(d, &d->rows, num_row_cells, row_cell, row_order);
}

}  // namespace

// ---- Shared with the certification ---------------------------------------

void symm_settle(SymmDetect *d, SymmSide *s, int32_t id, int32_t element) {
    // The cell can never split again, so it leaves the refinement worklist and, where there is
    // one, the certification worklist for good.
    s->settled++;
    index_set_exclude(s->work, id);
    if (s->aux != nullptr) index_set_exclude(s->aux, id);
    // The element's entries in the other side's hashing view can go.
    SymmMatrix *own = s == &d->cols ? &d->cm : &d->rm;
    SymmMatrix *other = s == &d->cols ? &d->rm : &d->cm;
    // Up to now the element was not settled, so all its entries are still in the other view and
    // its full length is the exact count. During the start partition the matrices do not exist yet
    // and nothing is counted; symm_restart sets the counts afresh later.
    if (own->beg != nullptr) other->removable += own->beg[element + 1] - own->beg[element];
}

void symm_take_group(SymmDetect *d, SymmSide *s, int32_t c, int32_t pos, int32_t len, int keep,
                     int move) {
    // Makes order[pos .. pos + len) a cell, either under the old id c or under a new one. The
    // caller must have grouped the elements in order beforehand, and has to take every part of the
    // old cell, one of them with keep set.
    int32_t id = c;
    if (!keep) {
        id = s->ncells++;
        SymmSide *o = s == &d->cols ? &d->rows : &d->cols;
        const SymmMatrix *m = s == &d->cols ? &d->cm : &d->rm;
        if (move) {
            // A neighbour's hash holds key * rand[c] for each entry, and adding key * (rand[id] -
            // rand[c]) turns that into key * rand[id] without touching its other terms. The
            // unsigned arithmetic wraps modulo 2^64, so the result equals a hash computed from
            // scratch, even when the difference is negative.
            uint64_t delta = d->rand[id] - d->rand[c];
            double work = 0.0;
            for (int32_t k = pos; k < pos + len; k++) {
                int32_t e = s->order[k];
                for (int64_t p = m->hbeg[e]; p < m->hbeg[e + 1]; p++) {
                    int32_t u = m->hind[p];
                    o->hash[u] += static_cast<uint64_t>(m->hkey[p]) * delta;
                    // The neighbour's hash may now differ from those of the other members of its
                    // cell, so that cell has to be looked at again.
                    index_set_add(o->work, o->cell[u]);
                }
                work += static_cast<double>(m->hbeg[e + 1] - m->hbeg[e]);
            }
            symm_charge(d, SYMM_WORK_ENTRY * work);
        }
        for (int32_t k = pos; k < pos + len; k++) s->cell[s->order[k]] = id;
        symm_charge(d, SYMM_WORK_ELEMENT * len);
        // The new cell inherits the certification state of the old one: excluded stays excluded
        // and waiting stays waiting. A single element needs no certification.
        if (s->aux != nullptr) {
            if (len == 1 || index_set_is_excluded(s->aux, c))
                index_set_exclude(s->aux, id);
            else if (index_set_contains(s->aux, c))
                index_set_add(s->aux, id);
        }
    }
    s->start[id] = pos;
    s->size[id] = len;
    if (len == 1) symm_settle(d, s, id, s->order[pos]);
}

void symm_split_singles(SymmDetect *d, SymmSide *s, int32_t c) {
    // Read before the loop, because the first group keeps the id c and sets its size to 1.
    int32_t pos = s->start[c];
    int32_t sz = s->size[c];
    if (sz < 2) return;
    for (int32_t k = 0; k < sz; k++) symm_take_group(d, s, c, pos + k, 1, k == 0, 1);
}

// ---- Entry points ------------------------------------------------------------

int detect_symmetry(Env *env, PresolveModel *presolve, int32_t ncols, int32_t nrows,
                    const int64_t *col_beg, const int32_t *col_len, const int32_t *row_ind,
                    const double *values, const double *obj, const double *qdiag, const double *lb,
                    const double *ub, const double *rhs, const char *sense,
                    const int32_t *col_status, const int32_t *row_status, const char *col_type,
                    const int32_t *col_flags, int approximate, double reduction_factor,
                    int32_t pass_limit, int32_t early_pass, double work_limit,
                    int32_t *num_col_cells, int32_t **col_cell, int32_t **col_order,
                    int32_t *num_row_cells, int32_t **row_cell, int32_t **row_order, int32_t *code,
                    WorkCounter *counter) {
    // The outputs are cleared before the arguments are checked, so a caller may read or free them
    // after any return.
    if (num_col_cells != nullptr) *num_col_cells = 0;
    if (col_cell != nullptr) *col_cell = nullptr;
    if (col_order != nullptr) *col_order = nullptr;
    if (num_row_cells != nullptr) *num_row_cells = 0;
    if (row_cell != nullptr) *row_cell = nullptr;
    if (row_order != nullptr) *row_order = nullptr;
    if (code == nullptr || env == nullptr) return ERR_NULL_ARGUMENT;
    *code = SYMMETRY_NONE;
    if (ncols < 0 || nrows < 0) return ERR_INVALID_ARGUMENT;
    if (ncols == 0 || nrows == 0) return 0;
    if (col_beg == nullptr || obj == nullptr || lb == nullptr || ub == nullptr || rhs == nullptr ||
        sense == nullptr)
        return ERR_NULL_ARGUMENT;

    SymmInput in = {ncols,      nrows,      col_beg,   col_len,   row_ind,     values,
                    obj,        qdiag,      lb,        ub,        rhs,         sense,
                    col_status, row_status, col_type,  col_flags, approximate, reduction_factor,
                    pass_limit, early_pass, work_limit};
    WorkCounter local;
    // Zeroed so that symm_state_free can run whichever stage symm_run stopped at.
    SymmDetect d{};
    SymmOwned own{};
    d.env = env;
    d.presolve = presolve;
    d.wc = work_counter_or_local(counter, &local);
    d.ncols = ncols;
    d.nrows = nrows;
    d.maxn = ncols > nrows ? ncols : nrows;
    d.col_type = col_type;
    d.random_state = SYMM_SEED;
    timer_init_start(&d.timer, d.wc, 0);
    // A timer limit of 0 means none; a negative one is reached at once.
    if (work_limit < SYMM_NO_LIMIT) timer_set_limit(&d.timer, work_limit > 0.0 ? work_limit : -1.0);
    d.last_check = timer_elapsed(&d.timer, d.wc);

    int result = SYMMETRY_NONE;
    int rc = symm_run(&d, &in, &own, &result);
    // Cells are handed out for accepted partitions. With SYMMETRY_NONE or SYMMETRY_REJECTED the
    // caller gets the code and empty outputs.
    if (rc == 0 &&
        (result == SYMMETRY_FOUND || result == SYMMETRY_STRONG || result == SYMMETRY_APPROXIMATE)) {
        rc = symm_output_cells(&d, num_col_cells, col_cell, col_order, num_row_cells, row_cell,
                               row_order);
        // The column arrays may already have been handed over when the row side fails, so they are
        // taken back and the caller is left with nothing to free.
        if (rc != 0) {
            if (num_col_cells != nullptr) *num_col_cells = 0;
            if (num_row_cells != nullptr) *num_row_cells = 0;
            if (col_cell != nullptr) env_free_clear(env, *col_cell);
            if (col_order != nullptr) env_free_clear(env, *col_order);
        }
    }
    // On an error the code stays at SYMMETRY_NONE, so it never reports a symmetry whose arrays are
    // missing.
    if (rc == 0) *code = result;
    timer_stop(&d.timer, d.wc);
    symm_state_free(&d, &own);
    return rc;
}
