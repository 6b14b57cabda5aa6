// The lifted flow cover cut form of one row read as a single-node flow
// set: every binary column and every column with a variable upper bound
// x <= u y is an arc with a flow, a binary switch and a capacity; columns
// with constant bounds only move to one of their bounds.  A cover of arcs
// whose capacities exceed the right-hand side gives the excess lambda, the
// flow cover inequality, and a superadditive function of the sorted
// capacities lifts the remaining arcs and the general-integer columns.
//
// A column with a variable upper bound becomes an arc only when it cannot
// be negative (lb >= 0): the flow |a| x must lie in [0, u y].
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cuts/aggregation_context.h"
#include "cuts/aggregation_cut_forms.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

constexpr int32_t ARC_IN_BINARY = 0x1;
constexpr int32_t ARC_IN_VUB = 0x2;
constexpr int32_t ARC_OUT_BINARY = 0x4;
constexpr int32_t ARC_OUT_VUB = 0x8;
constexpr int32_t MOVED_TO_LB = 0x10;
constexpr int32_t MOVED_TO_UB = 0x20;
constexpr int32_t IN_INITIAL_COVER = 0x40;
constexpr int32_t IN_CANDIDATE = 0x80;
constexpr int32_t IN_FINAL_COVER = 0x100;  // after the inversion: outflow arcs of C-

constexpr int32_t ARC_IN = ARC_IN_BINARY | ARC_IN_VUB;
constexpr int32_t ARC_OUT = ARC_OUT_BINARY | ARC_OUT_VUB;

// The superadditive lifting function of the sorted capacities: m[i] the
// sum of the i + 1 largest of r capacities, lambda the excess, bp the
// largest total inflow (b plus the outflow capacities).
struct Lifting {
    const double *m;
    int32_t r;
    double lambda;
    double bp;

    // The smallest k (1-based) with z <= M_k; r + 1 when there is none.
    int32_t index(double z) const {
        return static_cast<int32_t>(std::lower_bound(m, m + r, z) - m) + 1;
    }
    double g(double z) const {
        const double mr = m[r - 1];
        if (z > bp) return mr - r * lambda - bp;
        if (z > mr - lambda) return mr - r * lambda - z;
        const int32_t k = index(z);
        const double mk = m[k - 1];
        if (z > mk - lambda) return mk - z - k * lambda;
        return -(k - 1) * lambda;
    }
};

// The row read as a flow set: its n entries ind over dense, the arcs at
// the front of ind (arcs of them) and the columns moved to a bound at its
// back, and b, the right-hand side less the moved columns at their bounds.
struct FlowRow {
    int32_t n = 0;
    int32_t *ind = nullptr;
    const double *dense = nullptr;
    double b = 0.0;
    int32_t arcs = 0;
};

// Reads the arcs of the row into the scratch (flags, flows, switches and
// capacities) and moves the other columns to a bound.  False when the row
// gives no cut: a free column, no arc, or no fractional switch.
bool flow_read_arcs(const AggFormColumns *columns, const FlowCoverScratch *scratch, FlowRow *row) {
    const double *lb = columns->lb;
    const double *ub = columns->ub;
    const double *x = columns->x;
    const char *types = columns->types;
    const int32_t *vb = columns->vb;
    const double infbound = columns->infbound;
    const double int_tol = columns->int_tol;
    int32_t *arc_flags = scratch->arc_flags;
    double *flow_value = scratch->flow_value;
    double *switch_value = scratch->switch_value;
    double *capacity = scratch->capacity;
    int32_t *ind = row->ind;
    const double *dense = row->dense;
    double b = row->b;
    // Arcs at the front of ind, moved columns at its back.
    int32_t arcs = row->n;
    int32_t fractional = 0;
    for (int32_t e = 0; e < arcs;) {
        const int32_t j = ind[e];
        const double a = dense[j];
        const double abs_a = std::fabs(a);
        int32_t flag = 0;
        if (types[j] == 'B') {
            flag = a > 0.0 ? ARC_IN_BINARY : ARC_OUT_BINARY;
            switch_value[e] = x[j];
            capacity[e] = abs_a;
        } else if (vb[j] >= 0 && lb[j] >= 0.0) {
            flag = a > 0.0 ? ARC_IN_VUB : ARC_OUT_VUB;
            switch_value[e] = x[vb[j]];
            capacity[e] = ub[j] >= infbound ? infbound : abs_a * ub[j];
        }
        if (flag != 0) {
            arc_flags[e] = flag;
            flow_value[e] = abs_a * x[j];
            const double y = switch_value[e];
            if (y - std::floor(y + int_tol) > int_tol) fractional++;
            e++;
            continue;
        }
        // A column with constant bounds only: to the back, at a bound.
        arcs--;
        std::swap(ind[e], ind[arcs]);
        bool to_ub;
        if (lb[j] <= -infbound) {
            if (ub[j] >= infbound) return false;
            to_ub = true;
        } else if (ub[j] >= infbound) {
            to_ub = false;
        } else {
            to_ub = 2.0 * x[j] > lb[j] + ub[j];
        }
        arc_flags[arcs] = to_ub ? MOVED_TO_UB : MOVED_TO_LB;
        b -= a * (to_ub ? ub[j] : lb[j]);
    }
    row->b = b;
    row->arcs = arcs;
    return arcs != 0 && fractional != 0;
}

// The cover of the arcs: an initial cover completed by the candidates,
// the final cover by ratio, its reduction, and the inversion that leaves
// the outflow arcs outside the cover flagged as C-.  *bb: b plus the
// capacities of the capacitated outflow arcs; *o: the final cover's
// capacity.  False when no cover reaches bb.
bool flow_find_cover(const AggFormColumns *columns, const FlowCoverScratch *scratch,
                     const FlowRow &row, double *bb_out, double *o_out, WorkCounter *work) {
    const double infbound = columns->infbound;
    const double int_tol = columns->int_tol;
    const double uncapacitated = (1.0 - int_tol) * infbound;
    int32_t *arc_flags = scratch->arc_flags;
    double *flow_value = scratch->flow_value;
    double *switch_value = scratch->switch_value;
    double *capacity = scratch->capacity;
    double *ratio = scratch->ratio;
    double *sort_key = scratch->sort_key;
    int32_t *order = scratch->order;
    const int32_t arcs = row.arcs;
    const double b = row.b;
    // Initial cover.
    double bb = b, cover_cap = 0.0;
    for (int32_t e = 0; e < arcs; e++) {
        ratio[e] = infbound;
        const double u = capacity[e], flow = flow_value[e], y = switch_value[e];
        if (arc_flags[e] & ARC_IN) {
            if (flow > int_tol && u < uncapacitated) {
                ratio[e] = (1.0 - y) / u;
                if (flow > y * u - int_tol) {
                    arc_flags[e] |= IN_INITIAL_COVER;
                    cover_cap += u;
                } else {
                    arc_flags[e] |= IN_CANDIDATE;
                }
            }
        } else if (u >= uncapacitated) {
            arc_flags[e] |= IN_FINAL_COVER;
        } else {
            bb += u;
            if (u > flow) {
                arc_flags[e] |= IN_INITIAL_COVER;
                ratio[e] = y / u;
                cover_cap += u;
            }
        }
    }
    work_counter_charge(work, 6.0 * arcs);
    const double w = bb + int_tol;
    // Completion by the candidates whose flow is furthest below u y*.
    if (cover_cap < w) {
        int32_t cands = 0;
        for (int32_t e = 0; e < arcs; e++) {
            if (!(arc_flags[e] & IN_CANDIDATE)) continue;
            sort_key[cands] = flow_value[e] - switch_value[e] * capacity[e];
            order[cands++] = e;
        }
        sort_dbl_desc_int(cands, sort_key, order);
        int32_t added = 0;
        for (int32_t c = 0; c < cands && cover_cap < w; c++, added++) {
            arc_flags[order[c]] |= IN_INITIAL_COVER;
            cover_cap += capacity[order[c]];
        }
        work_counter_charge(work, 6.0 * arcs + 4.0 * added);
    }
    // Final cover: the members with a small ratio, then the others by
    // increasing ratio until the capacity reaches w.
    double o = 0.0;
    int32_t others = 0;
    for (int32_t e = 0; e < arcs; e++) {
        if (!(arc_flags[e] & IN_INITIAL_COVER)) continue;
        if (ratio[e] < int_tol) {
            arc_flags[e] |= IN_FINAL_COVER;
            o += capacity[e];
        } else {
            sort_key[others] = ratio[e];
            order[others++] = e;
        }
    }
    work_counter_charge(work, 3.0 * arcs);
    if (o < w) {
        sort_dbl_asc_int(others, sort_key, order);
        int32_t added = 0;
        for (int32_t c = 0; c < others && o < w; c++, added++) {
            arc_flags[order[c]] |= IN_FINAL_COVER;
            o += capacity[order[c]];
        }
        work_counter_charge(work, 4.0 * arcs + 3.0 * added);
    }
    if (o < w) return false;
    // Reduction: members whose capacity the cover can spare leave it.
    for (int pass = 0; pass < 2; pass++) {
        for (int32_t e = 0; e < arcs; e++) {
            if (!(arc_flags[e] & IN_FINAL_COVER)) continue;
            if ((ratio[e] > int_tol) != (pass == 0)) continue;
            const double u = capacity[e];
            if (u >= uncapacitated) continue;
            if (o - u > w) {
                arc_flags[e] &= ~IN_FINAL_COVER;
                o -= u;
            }
        }
        work_counter_charge(work, 3.0 * arcs);
    }
    // Excess; the outflow arcs outside the cover form C-.
    for (int32_t e = 0; e < arcs; e++)
        if (arc_flags[e] & ARC_OUT) arc_flags[e] ^= IN_FINAL_COVER;
    work_counter_charge(work, 1.0 * arcs);
    *bb_out = bb;
    *o_out = o;
    return true;
}

// The lifted coefficients of the arcs outside the flow cover inequality,
// by the lifting function; the right-hand side *t takes the lifted
// coefficients of C-.
void flow_lift_arcs(const AggFormColumns *columns, const FlowCoverScratch *scratch,
                    const FlowRow &row, const Lifting &lift, double *t_io, WorkCounter *work) {
    const double int_tol = columns->int_tol;
    const int32_t *arc_flags = scratch->arc_flags;
    const double *flow_value = scratch->flow_value;
    const double *switch_value = scratch->switch_value;
    const double *capacity = scratch->capacity;
    double *flow_coef = scratch->flow_coef;
    double *switch_coef = scratch->switch_coef;
    const double *sort_key = lift.m;
    const int32_t arcs = row.arcs;
    const int32_t r = lift.r;
    const double lambda = lift.lambda;
    const double bp = lift.bp;
    const double mr = sort_key[r - 1];
    double t = *t_io;
    for (int32_t e = 0; e < arcs; e++) {
        const int32_t fl = arc_flags[e];
        const double u = capacity[e];
        if ((fl & ARC_OUT) && (fl & IN_FINAL_COVER)) {
            const double gu = lift.g(u);
            if (gu <= -int_tol) {
                switch_coef[e] = gu;
                t += gu;
            }
        } else if ((fl & ARC_IN_VUB) && !(fl & IN_FINAL_COVER)) {
            const double flow = flow_value[e], y = switch_value[e];
            if (u > mr - lambda + int_tol) {
                if (bp > u && flow > (mr - r * lambda) * y) {
                    flow_coef[e] = 1.0;
                    switch_coef[e] = r * lambda - mr;
                }
            } else {
                const int32_t k = lift.index(u);
                if (k <= r) {
                    const double mk = sort_key[k - 1];
                    if (u > mk - lambda && flow > mk - k * lambda) {
                        flow_coef[e] = 1.0;
                        switch_coef[e] = k * lambda - mk;
                    }
                }
            }
        } else if ((fl & ARC_IN_BINARY) && !(fl & IN_FINAL_COVER)) {
            switch_coef[e] = -lift.g(u);
        }
    }
    work_counter_charge(work, 8.0 * arcs);
    *t_io = t;
}

// The cut over the columns into the cut's arrays: the arcs' flow and
// switch coefficients and the moved columns' deviation coefficients
// (waiting in ratio[]), whose bounds go into the right-hand side *t.
// Returns the count of its columns.
int32_t flow_assemble(const AggFormColumns *columns, const FlowCoverScratch *scratch,
                      const FlowRow &row, AggFormCut *cut, double *t_io, WorkCounter *work) {
    const double *lb = columns->lb;
    const double *ub = columns->ub;
    const int32_t *vb = columns->vb;
    const int32_t *arc_flags = scratch->arc_flags;
    const double *ratio = scratch->ratio;
    const double *flow_coef = scratch->flow_coef;
    const double *switch_coef = scratch->switch_coef;
    const int32_t n = row.n;
    const int32_t *ind = row.ind;
    const double *dense = row.dense;
    const int32_t arcs = row.arcs;
    int32_t *out_ind = cut->ind;
    double *out_dense = cut->dense;
    double t = *t_io;
    int32_t count = 0;
    auto add = [&](int32_t j, double c) {
        if (out_dense[j] == AGG_ABSENT) {
            out_dense[j] = c;
            out_ind[count++] = j;
        } else {
            out_dense[j] += c;
        }
    };
    for (int32_t e = 0; e < arcs; e++) {
        const double fc = flow_coef[e], sc = switch_coef[e];
        if (std::fabs(fc) < 1e-10 && std::fabs(sc) < 1e-10) continue;
        const int32_t j = ind[e];
        const double abs_a = std::fabs(dense[j]);
        if (arc_flags[e] & (ARC_IN_VUB | ARC_OUT_VUB)) {
            if (std::fabs(fc * abs_a) > 1e-10) add(j, fc * abs_a);
            if (std::fabs(sc) > 1e-10) add(vb[j], sc);
        } else {
            add(j, fc * abs_a + sc);
        }
    }
    for (int32_t e = arcs; e < n; e++) {
        const double c = ratio[e];
        if (std::fabs(c) < 1e-10) continue;
        const int32_t j = ind[e];
        if (arc_flags[e] == MOVED_TO_LB) {
            add(j, c);
            t += c * lb[j];
        } else {
            add(j, -c);
            t -= c * ub[j];
        }
    }
    work_counter_charge(work, 8.0 * arcs + 6.0 * (n - arcs));
    *t_io = t;
    return count;
}

}  // namespace

void flow_cover_cut_from_row(const AggFormColumns *columns, int32_t n, double b, int32_t *ind,
                             const double *dense, const FlowCoverScratch *scratch,
                             AggFormCut *cut, WorkCounter *work) {
    const double *lb = columns->lb;
    const double *ub = columns->ub;
    const double *x = columns->x;
    const char *types = columns->types;
    const double min_efficacy = columns->min_efficacy;
    int32_t *arc_flags = scratch->arc_flags;
    double *flow_value = scratch->flow_value;
    double *switch_value = scratch->switch_value;
    double *capacity = scratch->capacity;
    double *ratio = scratch->ratio;
    double *flow_coef = scratch->flow_coef;
    double *switch_coef = scratch->switch_coef;
    double *sort_key = scratch->sort_key;
    int32_t *out_ind = cut->ind;
    double *out_dense = cut->dense;
    cut->count = 0;
    cut->rhs = 0.0;
    if (n <= 0) return;
    work_counter_charge(work, 8.0 * n);
    FlowRow row{.n = n, .ind = ind, .dense = dense, .b = b};
    if (!flow_read_arcs(columns, scratch, &row)) return;
    const int32_t arcs = row.arcs;
    b = row.b;
    double bb = 0.0, o = 0.0;
    if (!flow_find_cover(columns, scratch, row, &bb, &o, work)) return;
    const double lambda = o - bb;
    // The flow cover inequality; capacities to lift by go to sort_key.
    double t = 0.0, outflow_sum = 0.0;
    int32_t r = 0;
    for (int32_t e = 0; e < arcs; e++) {
        const int32_t fl = arc_flags[e];
        const double u = capacity[e];
        flow_coef[e] = 0.0;
        switch_coef[e] = 0.0;
        if ((fl & ARC_IN) && (fl & IN_FINAL_COVER)) {
            flow_coef[e] = 1.0;
            if (u > lambda + 1e-10) {
                switch_coef[e] = lambda - u;
                t += lambda - u;
                sort_key[r++] = u;
            }
        } else if ((fl & ARC_OUT) && (fl & IN_FINAL_COVER)) {
            b += u;
        } else if (fl & ARC_OUT) {
            outflow_sum += u;
            if (u > lambda && flow_value[e] >= lambda * switch_value[e]) {
                switch_coef[e] = -lambda;
                sort_key[r++] = u;
            } else {
                flow_coef[e] = -1.0;
            }
        }
    }
    work_counter_charge(work, 5.0 * arcs);
    t += b;
    const double bp = b + outflow_sum;
    // Lifting function.
    if (r == 0) return;
    sort_dbl_desc(r, sort_key);
    for (int32_t i = 1; i < r; i++) sort_key[i] += sort_key[i - 1];
    work_counter_charge(work, 1.0 * r);
    const Lifting lift{sort_key, r, lambda, bp};
    // Lifted coefficients.
    flow_lift_arcs(columns, scratch, row, lift, &t, work);
    // Violation, with the moved columns' deviations.
    double v = -t;
    for (int32_t e = 0; e < arcs; e++)
        v += switch_coef[e] * switch_value[e] + flow_coef[e] * flow_value[e];
    // The deviation coefficients of the moved columns wait in ratio[].
    for (int32_t e = arcs; e < n; e++) {
        const int32_t j = ind[e];
        const double a = dense[j];
        const bool to_lb = arc_flags[e] == MOVED_TO_LB;
        const double dev = to_lb ? x[j] - lb[j] : ub[j] - x[j];
        double coef;
        if ((a > 0.0) == to_lb) coef = types[j] == 'I' ? lift.g(std::fabs(a)) : 0.0;
        else coef = -std::fabs(a);
        ratio[e] = coef;
        v += coef * dev;
    }
    work_counter_charge(work, 4.0 * arcs + 10.0 * (n - arcs));
    if (v < min_efficacy) return;
    // Assembly over the columns.
    const int32_t count = flow_assemble(columns, scratch, row, cut, &t, work);
    // Efficacy.
    double activity = 0.0, norm2 = 0.0;
    for (int32_t e = 0; e < count; e++) {
        const double c = out_dense[out_ind[e]];
        activity += c * x[out_ind[e]];
        norm2 += c * c;
    }
    work_counter_charge(work, 4.0 * count);
    const double efficacy = (activity - t) / std::sqrt(norm2 + 1e-13);
    if (efficacy < min_efficacy) {
        for (int32_t e = 0; e < count; e++) out_dense[out_ind[e]] = AGG_ABSENT;
        work_counter_charge(work, 2.0 * count);
        return;
    }
    cut->count = count;
    cut->rhs = t;
}
