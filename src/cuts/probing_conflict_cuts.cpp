// Probing conflict cuts (probing_conflict_cuts.h).
//
// Every model row is read as s * a x <= s * b (an equality also from its
// other side).  Columns are classed once per call: fixed, held at the
// lower or upper bound (at a bound with |rc| > 0.01), binary (free to be
// fixed by the probing), integer or continuous (free within their
// bounds).  A row's minimum and maximum residual count the fixed and held
// columns at their bounds, the binaries over [0, 1] and the free columns
// at the bound that gives the extreme.
#include "cuts/probing_conflict_cuts.h"

#include <algorithm>
#include <cmath>

#include "cuts/separator_rows.h"
#include "mip/branching/branch_estimates.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_offer.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/precision_dispatch.h"

namespace {

constexpr int8_t CLASS_FIXED = 1;
constexpr int8_t CLASS_AT_LOWER = 2;
constexpr int8_t CLASS_AT_UPPER = 3;
constexpr int8_t CLASS_BINARY = 4;
constexpr int8_t CLASS_INTEGER = 5;
constexpr int8_t CLASS_CONTINUOUS = 6;

constexpr uint8_t MARK_NEEDED = 0x10;
constexpr uint8_t MARK_TRAIL = 0x20;

constexpr double HUGE_RESIDUAL = 1e100;
constexpr double HUGE_TERM = 1e8;
constexpr double RC_HELD = 0.01;

// One kept row: entries [begin, end) of the row store, binaries first in
// [begin, bin_end), the row read as sum val x <= rhs (sign applied).
struct KeptRow {
    int64_t begin;
    int64_t bin_end;
    int64_t end;
    bool equality;
};

struct BinEntry {
    int32_t col;
    double val;
};

struct Candidate {
    int32_t column;
    double p0;
    double p1;
    double score;
};

struct Probe {
    MipNode *node = nullptr;
    MipSearch *search = nullptr;
    Env *env = nullptr;
    int32_t n = 0;
    const double *l = nullptr;  // node bounds
    const double *u = nullptr;
    const char *types = nullptr;  // the search's column types
    double tol = 0.0;
    double tol2 = 0.0;
    EnvArray<int8_t> cls;  // per column
    // Row store.
    EnvArray<KeptRow> rows;
    int32_t kept = 0;
    EnvArray<int32_t> ent_col;
    EnvArray<double> ent_val;
    EnvArray<double> minres0;
    EnvArray<double> maxres0;
    // Binary column store: for class-4 column j its (kept row, coefficient)
    // pairs at [col_beg[j], col_beg[j + 1]).
    EnvArray<int64_t> col_beg;
    EnvArray<int32_t> col_row;
    EnvArray<double> col_val;
    // Per probe.
    EnvArray<double> minres;
    EnvArray<double> maxres;
    EnvArray<int64_t> scan;
    EnvArray<int8_t> state;  // 0 untouched, 1 processed, 3 queued
    EnvArray<int32_t> queue;
    int32_t head = 0;
    int32_t queued = 0;
    EnvArray<int32_t> touched;
    int32_t touched_count = 0;
    EnvArray<double> lloc;
    EnvArray<double> uloc;
    EnvArray<int32_t> trail_col;
    EnvArray<int32_t> trail_reason;  // r + 1 minimum side, -(r + 1) maximum side
    int32_t trail_count = 0;
    EnvArray<uint8_t> mark;
    // Conflict list.
    EnvArray<int32_t> list;
    int32_t list_count = 0;
    EnvArray<double> weight;  // 0 when not listed
    // Cut buffer.
    EnvArray<int32_t> cut_ind;
    EnvArray<double> cut_val;
    int32_t found = 0;
};

// The queue's tail; a row is queued at most once at a time, so the
// capacity of one slot per kept row is enough.
void enqueue(Probe &p, int32_t r) {
    const int32_t tail = (p.head + p.queued) % p.kept;
    p.queue[tail] = r;
    p.queued++;
}

// Applies column j at value (0 or 1) to the working residuals of its kept
// rows and queues them.  Returns the first row found infeasible, encoded
// r + 1 (minimum side) or -(r + 1) (maximum side), or 0.
int32_t apply_fixing(Probe &p, int32_t j, int32_t value, WorkCounter *work) {
    const int64_t b = p.col_beg[j];
    const int64_t e = p.col_beg[j + 1];
    work_counter_charge(work, 5.0 * double(e - b));
    for (int64_t k = b; k < e; k++) {
        const int32_t r = p.col_row[k];
        const double a = p.col_val[k];
        if (p.state[r] == 0) p.touched[p.touched_count++] = r;
        if (p.state[r] != 3) enqueue(p, r);
        p.state[r] = 3;
        if (a > 0.0) {
            if (value == 1)
                p.minres[r] += a;
            else
                p.maxres[r] -= a;
        } else {
            if (value == 1)
                p.maxres[r] += a;
            else
                p.minres[r] -= a;
        }
        if (p.minres[r] > p.tol) return r + 1;
        if (p.maxres[r] < -p.tol) return -(r + 1);
    }
    return 0;
}

// The propagation from the queue.  Returns the infeasible row as
// apply_fixing does, or 0 when the queue ran empty.
int32_t propagate(Probe &p, WorkCounter *work) {
    while (p.queued > 0) {
        const int32_t r = p.queue[p.head];
        p.head = (p.head + 1) % p.kept;
        p.queued--;
        work_counter_charge(work, 4.0);
        const KeptRow &row = p.rows[r];
        int64_t k = p.scan[r];
        int64_t scanned = 0;
        int32_t bad = 0;
        for (; k < row.bin_end && bad == 0; k++) {
            scanned++;
            const int32_t j = p.ent_col[k];
            if (p.uloc[j] - p.lloc[j] < 1e-10) continue;
            const double a = p.ent_val[k];
            const double mag = std::fabs(a);
            int32_t value = -1;
            int32_t reason = 0;
            if (p.minres[r] + mag > p.tol) {
                value = a > 0.0 ? 0 : 1;
                reason = r + 1;
            } else if (p.maxres[r] - mag < -p.tol) {
                value = a > 0.0 ? 1 : 0;
                reason = -(r + 1);
            } else {
                break;  // the remaining coefficients are smaller
            }
            p.lloc[j] = p.uloc[j] = double(value);
            p.trail_col[p.trail_count] = j;
            p.trail_reason[p.trail_count] = reason;
            p.trail_count++;
            bad = apply_fixing(p, j, value, work);
        }
        work_counter_charge(work, 7.0 * double(scanned));
        p.scan[r] = k;
        p.state[r] = 1;
        if (bad != 0) return bad;
    }
    return 0;
}

// Takes the columns of one infeasible or implying row into the conflict
// list; implied is the column the row forced (-1 for the infeasible row).
void explain_row(Probe &p, int32_t code, int32_t implied, WorkCounter *work) {
    const int32_t r = code > 0 ? code - 1 : -code - 1;
    const double s = code > 0 ? 1.0 : -1.0;
    double B = code > 0 ? p.minres0[r] : -p.maxres0[r];
    const KeptRow &row = p.rows[r];
    for (int64_t k = row.begin; k < row.bin_end; k++) {
        const int32_t j = p.ent_col[k];
        double v = -1.0;
        if (j == implied)
            v = 1.0 - p.lloc[j];
        else if (p.mark[j] != 0)
            v = p.lloc[j];
        if (v < 0.0) continue;
        const double e = s * p.ent_val[k];
        if (v == 0.0)
            B -= std::min(e, 0.0);
        else if (e > 0.0)
            B += e;
    }
    // Fixings on the trail that the excess does not need are released.
    for (int64_t k = row.begin; k < row.bin_end; k++) {
        const int32_t j = p.ent_col[k];
        if (p.mark[j] != MARK_TRAIL || j == implied) continue;
        const double e = s * p.ent_val[k];
        if (p.lloc[j] == 0.0) {
            if (p.tol2 >= e + B)
                p.mark[j] |= MARK_NEEDED;
            else
                B += std::min(e, 0.0);
        } else {
            if (e >= B - p.tol2)
                p.mark[j] |= MARK_NEEDED;
            else
                B -= std::max(e, 0.0);
        }
    }
    const double len = double(row.end - row.begin);
    work_counter_charge(work, 9.0 * len);
    if (!(B > 1e-12)) return;
    // The held columns whose release would lower the excess.
    auto releases = [&](int64_t k, double *h) {
        const int32_t j = p.ent_col[k];
        const double e = s * p.ent_val[k];
        const bool lowers = (p.cls[j] == CLASS_AT_LOWER && e < 0.0) ||
                            (p.cls[j] == CLASS_AT_UPPER && e > 0.0);
        if (!lowers) return false;
        *h = std::fabs(p.ent_val[k]) / B;
        return *h > 1e-10;
    };
    double sum = 0.0;
    bool other = false;
    for (int64_t k = row.begin; k < row.end && !other; k++) {
        double h = 0.0;
        if (!releases(k, &h)) continue;
        if (p.types[p.ent_col[k]] == 'B') {
            if (h < 1.0) sum += h;
        } else {
            other = true;
        }
    }
    for (int64_t k = row.begin; k < row.end; k++) {
        double h = 0.0;
        if (!releases(k, &h)) continue;
        if (!(h >= 1.0 || sum > 1.0 - p.tol2 || other)) continue;
        const int32_t j = p.ent_col[k];
        const bool binary = p.types[j] == 'B';
        if (p.weight[j] == 0.0) p.list[p.list_count++] = j;
        p.weight[j] = std::max(p.weight[j], binary ? 1.0 : h);
    }
}

// The cut from the conflict list (emptied here).  with_candidate is 0
// when both probed values conflicted and the explanations were merged.
int build_cut(Probe &p, const double *x, int32_t candidate, int32_t direction,
              int32_t with_candidate, WorkCounter *work) {
    double r = -1.0;
    int32_t len = 0;
    for (int32_t t = 0; t < p.list_count; t++) {
        const int32_t c = p.list[t];
        const double w = p.weight[c];
        p.weight[c] = 0.0;
        if (p.cls[c] == CLASS_AT_UPPER) {
            p.cut_ind[len] = c;
            p.cut_val[len++] = w;
            r += w * p.u[c];
        } else {
            p.cut_ind[len] = c;
            p.cut_val[len++] = -w;
            r -= w * p.l[c];
        }
    }
    work_counter_charge(work, 5.0 * p.list_count);
    p.list_count = 0;
    if (with_candidate) {
        p.cut_ind[len] = candidate;
        p.cut_val[len++] = direction == 0 ? -1.0 : 1.0;
        if (direction == 1) r += 1.0;
    }
    if (len == 0) return 0;
    double activity = 0.0;
    for (int32_t t = 0; t < len; t++) activity += p.cut_val[t] * x[p.cut_ind[t]];
    work_counter_charge(work, 3.0 * len);
    if (!(activity - r > 0.001)) return 0;
    // The residuals read the node's bounds: the cut holds below the node.
    const CutOffer offer{.len = len, .ind = p.cut_ind.data(), .val = p.cut_val.data(),
                         .sense = '<', .rhs = r, .type = CUT_LP_BASIS, .rank = 1};
    KSM_TRY(add_ranked_cut_to_pool(p.node, p.node, &offer, nullptr, work));
    p.found++;
    return 0;
}

// Undoes one probe: residuals, scan positions and states of the touched
// rows, the local bounds of the trail columns and of the candidate.
void undo_probe(Probe &p, int32_t candidate, WorkCounter *work) {
    for (int32_t t = 0; t < p.touched_count; t++) {
        const int32_t r = p.touched[t];
        p.minres[r] = p.minres0[r];
        p.maxres[r] = p.maxres0[r];
        p.scan[r] = p.rows[r].begin;
        p.state[r] = 0;
    }
    for (int32_t t = 0; t < p.trail_count; t++) {
        const int32_t j = p.trail_col[t];
        p.lloc[j] = p.l[j];
        p.uloc[j] = p.u[j];
        p.mark[j] = 0;
    }
    p.lloc[candidate] = p.l[candidate];
    p.uloc[candidate] = p.u[candidate];
    p.mark[candidate] = 0;
    work_counter_charge(work, 8.0 * p.touched_count + 5.0 * p.trail_count + 6.0);
    p.touched_count = 0;
    p.trail_count = 0;
    p.head = 0;
    p.queued = 0;
}

// The residuals of model row i read with sign s; false when the row takes
// no part.
struct RowRead {
    double minres;
    double maxres;
    double magnitude;
};

RowRead read_row(const Probe &p, int32_t len, const int32_t *ind, const double *val, double s,
                 double rhs, bool equality, double inf) {
    RowRead out{-s * rhs, -s * rhs, std::fabs(rhs)};
    bool min_inf = false;
    bool max_inf = !equality;
    for (int32_t k = 0; k < len; k++) {
        const int32_t j = ind[k];
        const double a = s * val[k];
        const int8_t c = p.cls[j];
        if (c == CLASS_BINARY) {
            out.minres += std::min(a, 0.0);
            out.maxres += std::max(a, 0.0);
            continue;
        }
        double lo_bound = 0.0, hi_bound = 0.0;  // the bounds the two extremes read
        if (c == CLASS_FIXED || c == CLASS_AT_LOWER) {
            lo_bound = hi_bound = p.l[j];
        } else if (c == CLASS_AT_UPPER) {
            lo_bound = hi_bound = p.u[j];
        } else {
            lo_bound = a > 0.0 ? p.l[j] : p.u[j];
            hi_bound = a > 0.0 ? p.u[j] : p.l[j];
        }
        if (std::fabs(lo_bound) >= inf) {
            min_inf = true;
        } else {
            out.minres += a * lo_bound;
            out.magnitude = std::max(out.magnitude, std::fabs(a * lo_bound));
        }
        if (std::fabs(hi_bound) >= inf) {
            max_inf = true;
        } else {
            out.maxres += a * hi_bound;
            out.magnitude = std::max(out.magnitude, std::fabs(a * hi_bound));
        }
    }
    if (min_inf) out.minres = -HUGE_RESIDUAL;
    if (max_inf) out.maxres = HUGE_RESIDUAL;
    return out;
}

// The working stores of the probes over the kept rows and the n
// columns, with each row's residuals and scan position at their starts and
// the local bounds at the node's.
int reserve_probe_stores(Probe &p) {
    Env *env = p.env;
    const int32_t n = p.n;
    const int32_t kr = p.kept;
    KSM_TRY(p.minres.reserve(env, kr));
    KSM_TRY(p.maxres.reserve(env, kr));
    KSM_TRY(p.scan.reserve(env, kr));
    KSM_TRY(p.state.reserve_zeroed(env, kr));
    KSM_TRY(p.queue.reserve(env, kr));
    KSM_TRY(p.touched.reserve(env, kr));
    for (int32_t r = 0; r < kr; r++) {
        p.minres[r] = p.minres0[r];
        p.maxres[r] = p.maxres0[r];
        p.scan[r] = p.rows[r].begin;
    }
    KSM_TRY(p.lloc.reserve(env, n));
    KSM_TRY(p.uloc.reserve(env, n));
    for (int32_t j = 0; j < n; j++) {
        p.lloc[j] = p.l[j];
        p.uloc[j] = p.u[j];
    }
    KSM_TRY(p.trail_col.reserve(env, n));
    KSM_TRY(p.trail_reason.reserve(env, n));
    KSM_TRY(p.mark.reserve_zeroed(env, n));
    KSM_TRY(p.list.reserve(env, n));
    KSM_TRY(p.weight.reserve_zeroed(env, n));
    KSM_TRY(p.cut_ind.reserve(env, int64_t(n) + 1));
    KSM_TRY(p.cut_val.reserve(env, int64_t(n) + 1));
    return 0;
}

int prepare(Probe &p, const double *x, const double *rc, WorkCounter *work) {
    MipSearch *search = p.search;
    Env *env = p.env;
    const ModelData *d = search->header.model->data;
    const int32_t n = p.n;
    const int32_t m = d->num_constrs;
    const double tau = env->pv.IntFeasTol;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const char *types = p.types;
    KSM_TRY(p.cls.reserve(env, n));
    for (int32_t j = 0; j < n; j++) {
        const double xb = std::min(std::max(x[j], p.l[j]), p.u[j]);
        const bool held = std::fabs(rc[j]) > RC_HELD;
        int8_t c = CLASS_CONTINUOUS;
        if (p.u[j] - p.l[j] < 1e-10)
            c = CLASS_FIXED;
        else if (held && xb < p.l[j] + tau)
            c = CLASS_AT_LOWER;
        else if (held && xb > p.u[j] - tau)
            c = CLASS_AT_UPPER;
        else if (types[j] == 'B')
            c = CLASS_BINARY;
        else if (types[j] == 'I')
            c = CLASS_INTEGER;
        p.cls[j] = c;
    }
    work_counter_charge(work, 5.0 * n);
    // Kept rows: first count their entries.
    KSM_TRY(p.rows.reserve(env, m > 0 ? m : 1));
    KSM_TRY(p.minres0.reserve(env, m > 0 ? m : 1));
    KSM_TRY(p.maxres0.reserve(env, m > 0 ? m : 1));
    EnvArray<int32_t> source;  // model row of each kept row
    EnvArray<double> sign;
    KSM_TRY(source.reserve(env, m > 0 ? m : 1));
    KSM_TRY(sign.reserve(env, m > 0 ? m : 1));
    int64_t entries = 0;
    int32_t longest = 0;
    double charged = 0.0;
    for (int32_t i = 0; i < m; i++) {
        int32_t len = 0;
        const int32_t *ind = nullptr;
        const double *val = nullptr;
        double rhs = 0.0;
        char sense = '<';
        int32_t depth = 0;
        mip_get_lp_row(search, i, &len, &ind, &val, &rhs, &sense, &depth);
        charged += 5.0 * len + 6.0;
        if (len <= 0) continue;
        const bool equality = sense == '=';
        // The stored row times its sign reads '<' (or '=').
        const double s = model_row_le_sign(d, i);
        const RowRead rr = read_row(p, len, ind, val, s, rhs, equality, inf);
        if (rr.magnitude > HUGE_TERM || rr.minres >= tau || rr.maxres <= -tau ||
            (rr.minres <= -HUGE_RESIDUAL && rr.maxres >= HUGE_RESIDUAL))
            continue;
        const int32_t r = p.kept++;
        p.rows[r].equality = equality;
        p.minres0[r] = rr.minres;
        p.maxres0[r] = rr.maxres;
        source[r] = i;
        sign[r] = s;
        entries += len;
        longest = std::max(longest, len);
    }
    work_counter_charge(work, charged);
    if (p.kept == 0) return 0;
    // Row store: binaries by decreasing magnitude, then the others.
    KSM_TRY(p.ent_col.reserve(env, entries));
    KSM_TRY(p.ent_val.reserve(env, entries));
    KSM_TRY(p.col_beg.reserve_zeroed(env, int64_t(n) + 1));
    EnvArray<BinEntry> order;
    KSM_TRY(order.reserve(env, longest > 0 ? longest : 1));
    int64_t pos = 0;
    for (int32_t r = 0; r < p.kept; r++) {
        int32_t len = 0;
        const int32_t *ind = nullptr;
        const double *val = nullptr;
        double rhs = 0.0;
        char sense = '<';
        int32_t depth = 0;
        mip_get_lp_row(search, source[r], &len, &ind, &val, &rhs, &sense, &depth);
        KeptRow &row = p.rows[r];
        row.begin = pos;
        int32_t bins = 0;
        for (int32_t k = 0; k < len; k++) {
            if (p.cls[ind[k]] != CLASS_BINARY) continue;
            order[bins++] = BinEntry{ind[k], sign[r] * val[k]};
            p.col_beg[ind[k] + 1]++;
        }
        // Decreasing magnitude, ties by column, so that a scan can stop at
        // the first binary neither side forces.
        std::sort(order.data(), order.data() + bins, [](const BinEntry &a, const BinEntry &b) {
            const double ma = std::fabs(a.val), mb = std::fabs(b.val);
            return ma != mb ? ma > mb : a.col < b.col;
        });
        for (int32_t k = 0; k < bins; k++) {
            p.ent_col[pos] = order[k].col;
            p.ent_val[pos++] = order[k].val;
        }
        row.bin_end = pos;
        for (int32_t k = 0; k < len; k++) {
            if (p.cls[ind[k]] == CLASS_BINARY) continue;
            p.ent_col[pos] = ind[k];
            p.ent_val[pos++] = sign[r] * val[k];
        }
        row.end = pos;
    }
    // Binary column store.
    for (int32_t j = 0; j < n; j++) p.col_beg[j + 1] += p.col_beg[j];
    const int64_t pairs = p.col_beg[n];
    KSM_TRY(p.col_row.reserve(env, pairs > 0 ? pairs : 1));
    KSM_TRY(p.col_val.reserve(env, pairs > 0 ? pairs : 1));
    {
        EnvArray<int64_t> fill;
        KSM_TRY(fill.reserve(env, n > 0 ? n : 1));
        for (int32_t j = 0; j < n; j++) fill[j] = p.col_beg[j];
        for (int32_t r = 0; r < p.kept; r++) {
            for (int64_t k = p.rows[r].begin; k < p.rows[r].bin_end; k++) {
                const int32_t j = p.ent_col[k];
                p.col_row[fill[j]] = r;
                p.col_val[fill[j]++] = p.ent_val[k];
            }
        }
    }
    // Working stores of the probes.
    KSM_TRY(reserve_probe_stores(p));
    work_counter_charge(work, 5.0 * double(entries));
    return 0;
}

// The candidates, best score first, at most limit of them.
int choose_candidates(Probe &p, Model *lp, const double *x, int32_t limit,
                      EnvArray<Candidate> *out, int32_t *count, WorkCounter *work) {
    *count = 0;
    int32_t total = 0;
    for (int32_t j = 0; j < p.n; j++) {
        const double xb = std::min(std::max(x[j], p.l[j]), p.u[j]);
        if (p.cls[j] == CLASS_BINARY && xb >= 0.01 && xb <= 0.99) total++;
    }
    work_counter_charge(work, double(p.n));
    if (total == 0) return 0;
    KSM_TRY(out->reserve(p.env, total));
    int32_t c = 0;
    for (int32_t j = 0; j < p.n; j++) {
        const double xb = std::min(std::max(x[j], p.l[j]), p.u[j]);
        if (p.cls[j] != CLASS_BINARY || xb < 0.01 || xb > 0.99) continue;
        double p0 = 0.0, p1 = 0.0;
        KSM_TRY(lp_dual_penalties_dispatch(lp, j, xb, 0.0, 1.0, &p0, &p1, work));
        (*out)[c++] = Candidate{j, p0, p1, (p0 + 1e-6) * (p1 + 1e-6)};
        work_counter_charge(work, 3.0);
        if (mip_check_status(p.search, work) != 1) return 0;
    }
    std::stable_sort(out->data(), out->data() + c,
                     [](const Candidate &a, const Candidate &b) { return a.score > b.score; });
    *count = std::min(c, limit);
    return 0;
}

// The probes of one candidate, direction 0 then 1.  *stop when a status
// test ended the call.
int probe_candidate(Probe &p, const double *x, const Candidate &cand, int *stop,
                    WorkCounter *work) {
    const int32_t j = cand.column;
    int32_t combine = 0;
    for (int32_t dir = 0; dir < 2; dir++) {
        if (dir == 0)
            p.uloc[j] = 0.0;
        else
            p.lloc[j] = 1.0;
        int32_t bad = apply_fixing(p, j, dir, work);
        if (bad == 0 && p.queued > 0) bad = propagate(p, work);
        bool conflict = bad != 0 && p.trail_count > 0;
        bool next = dir == 0;
        int rc = 0;
        if (conflict) {
            p.mark[j] = MARK_NEEDED;
            for (int32_t t = 0; t + 1 < p.trail_count; t++) p.mark[p.trail_col[t]] = MARK_TRAIL;
            p.mark[p.trail_col[p.trail_count - 1]] = MARK_NEEDED;
            work_counter_charge(work, 2.0 * p.trail_count);
            if (combine == 0) {
                for (int32_t t = 0; t < p.list_count; t++) p.weight[p.list[t]] = 0.0;
                p.list_count = 0;
            }
            explain_row(p, bad, -1, work);
            for (int32_t t = p.trail_count - 1; t >= 0; t--) {
                const int32_t c = p.trail_col[t];
                const bool needed = (p.mark[c] & MARK_NEEDED) != 0;
                p.mark[c] = 0;
                if (needed) explain_row(p, p.trail_reason[t], c, work);
            }
            p.mark[j] = 0;
            if (dir == 1 || cand.p1 > 0.01) {
                rc = build_cut(p, x, j, dir, combine == 0 ? 1 : 0, work);
            } else if (cand.p0 <= 0.01) {
                combine = 1;
            }
        } else if (dir == 0 && cand.p0 <= 0.01) {
            next = false;
        }
        undo_probe(p, j, work);
        KSM_TRY(rc);
        if (mip_check_status(p.search, work) != 1) {
            *stop = 1;
            return 0;
        }
        if (!next) break;
    }
    // A merged explanation left over from a direction-1 probe without a
    // conflict is dropped.
    for (int32_t t = 0; t < p.list_count; t++) p.weight[p.list[t]] = 0.0;
    p.list_count = 0;
    return 0;
}

int probing_round(const CutRound *round, WorkCounter *work) {
    if (round->node == nullptr || round->relaxation == nullptr) return 0;
    const double *x = round->lp_point != nullptr ? round->lp_point : round->point;
    if (x == nullptr || round->reduced_costs == nullptr) return 0;
    return separate_probing_conflict_cuts(round->node, round->relaxation->lp_model, x,
                                          round->reduced_costs, round->at_root, round->found,
                                          work);
}

}  // namespace

int separate_probing_conflict_cuts(MipNode *node, Model *lp, const double *x, const double *rc,
                                   int32_t at_root, int32_t *count, WorkCounter *work) {
    if (node == nullptr || node->record == nullptr || x == nullptr || rc == nullptr)
        return ERR_NULL_ARGUMENT;
    if (lp == nullptr || lp->simplex == nullptr) return 0;
    MipSearch *search = node->record->search;
    if (search == nullptr || search->header.model == nullptr ||
        search->header.model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    Probe p;
    p.node = node;
    p.search = search;
    p.env = search->header.env;
    p.n = search->header.model->data->num_vars;
    p.l = mip_domain_lb(search);
    p.u = mip_domain_ub(search);
    p.types = mip_column_types(search);
    if (p.n == 0 || p.l == nullptr || p.u == nullptr || p.types == nullptr) return 0;
    p.tol = std::max(p.env->pv.IntFeasTol, 0.001);
    p.tol2 = 0.5 * p.tol;
    KSM_TRY(prepare(p, x, rc, work));
    if (p.kept == 0) return 0;
    if (mip_check_status(search, work) != 1) return 0;
    EnvArray<Candidate> cands;
    int32_t chosen = 0;
    KSM_TRY(choose_candidates(p, lp, x, at_root != 0 ? 100 : 30, &cands, &chosen, work));
    if (mip_check_status(search, work) != 1) return 0;
    for (int32_t c = 0; c < chosen; c++) {
        int stop = 0;
        KSM_TRY(probe_candidate(p, x, cands[c], &stop, work));
        if (stop) return 0;
    }
    if (count != nullptr) *count += p.found;
    return 0;
}

int probing_conflict_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                                    PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    *outcome = PLUGIN_DID_NOT_RUN;
    if (call == nullptr || call->cut_round == nullptr || call->cut_round->variant != 0) return 0;
    return cut_round_exec(call, outcome, work, probing_round);
}
