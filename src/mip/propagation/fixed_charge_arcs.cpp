// Fixed-charge network arcs: their detection at the search's creation and
// the forest dominance at nodes.
#include "mip/propagation/fixed_charge_arcs.h"

#include <algorithm>
#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/node_domain_sums.h"
#include "mip/propagation/search_domain.h"
#include "mip/propagation/implication_table.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double TINY = 1e-10;

enum : int32_t {
    CLASS_REJECTED = -1,
    CLASS_NONE = 0,
    CLASS_BINARY = 1,
    CLASS_ARC = 2,
    CLASS_IMPLIED_ARC = 3,
    CLASS_CANDIDATE = 4,
    CLASS_IN_FOREST = 6,
};

enum : int32_t {
    MARK_OTHER = -1,
    MARK_ENTER_POSITIVE = -2,  // an arc enters with a positive coefficient
    MARK_ENTER_NEGATIVE = -3,  // an arc enters with a negative coefficient
};

// Forest record states besides a root (n) or the arc that reached a row.
enum : int32_t {
    ROW_FREE = -1,
    ROW_NOT_NODE = -2,
    ROW_NOT_NODE_CLOSED = -3,
};

bool is_balance_mark(int32_t mark) {
    return mark == MARK_ENTER_POSITIVE || mark == MARK_ENTER_NEGATIVE;
}

// Whether an arc with coefficient a enters a balance row marked mark.
bool arc_enters(int32_t mark, double a) {
    return mark == MARK_ENTER_NEGATIVE ? a < 0.0 : a > 0.0;
}

// The working type of column j: the search's working types when made,
// else the model's type.
char working_type(const MipSearch *search, const ModelData *data, int32_t j) {
    const MipModelCopies &c = search->copies;
    if (!c.var_types_override.empty()) return c.var_types_override[j];
    if (!c.var_types.empty()) return c.var_types[j];
    return data->lin.vtype[j];
}

// Whether the model is one the dominance argument holds for: linear rows
// only, one linear objective, columns stored as given (rows are read with
// their stored senses).
bool model_qualifies(const ModelData *d) {
    if (d->num_sos != 0 || d->num_qnzs != 0 || d->num_qconstrs != 0 || d->num_bilinear != 0)
        return false;
    if (d->num_scenarios > 0 || d->scen.sel_count > 0 || d->num_cones != 0 || d->num_pwl_obj_vars != 0 ||
        d->num_obj > 1 || d->multiobj_flag != 0)
        return false;
    if (d->num_gen_constrs != 0 || d->num_func_constrs != 0 || d->num_norm2_constrs != 0 ||
        d->num_nl_constrs != 0 || d->num_nl_genconstrs != 0 || d->num_nlfunc != 0)
        return false;
    if (d->cols_flipped != 0 || d->scaling.col_scale != nullptr)
        return false;
    const int32_t n = d->num_vars;
    if (n < 100 || d->num_nzs > 2000000000) return false;
    return static_cast<double>(d->num_nzs) < 2.5 * n;
}

// The detection's scratch, freed on every way out.
struct DetectScratch {
    EnvArray<int32_t> cls;
    EnvArray<int32_t> mark;
    EnvArray<int32_t> partner;
    EnvArray<int32_t> row_len;
    EnvArray<int32_t> row_begin;  // R + 1: the candidates of each row
    EnvArray<int32_t> row_cols;
    EnvArray<int32_t> queue;
    EnvArray<int32_t> min_inf;
    EnvArray<int32_t> max_inf;
    EnvArray<double> min_act;  // R: over the model's bounds, rhs subtracted
    EnvArray<double> max_act;
};

// The number of switching rows among column j's rows.
int32_t switching_rows(const ModelData *d, const int32_t *mark, int32_t j) {
    const int64_t b = d->matrix.col_beg[j];
    int32_t count = 0;
    for (int64_t p = b; p < b + d->matrix.col_len[j]; p++)
        if (mark[d->matrix.row_ind[p]] >= 0) count++;
    return count;
}

// Steps 1 and 2: the switching binaries and the candidate arcs.  Returns
// the number of candidates, or 0 when there are too few binaries.
int32_t find_candidates(const MipSearch *search, const ModelData *d, const double *lb,
                        const double *ub, DetectScratch *s, WorkCounter *work) {
    const int32_t n = d->num_vars;
    const LinearMatrix &mat = d->matrix;
    int32_t *cls = s->cls.data();
    int32_t *mark = s->mark.data();
    int32_t binaries = 0;
    for (int32_t j = 0; j < n; j++) {
        if (working_type(search, d, j) != 'B' || mat.col_len[j] != 1) continue;
        if (d->lin.obj[j] < 0.0 || lb[j] != 0.0 || ub[j] != 1.0) continue;
        const int64_t p = mat.col_beg[j];
        const int32_t r = mat.row_ind[p];
        if (std::fabs(d->lin.rhs[r]) >= TINY || model_row_stored_sense(d, r) != '<') continue;
        if (s->row_len[r] != 2 || mat.coef[p] >= 0.0) continue;
        cls[j] = CLASS_BINARY;
        mark[r] = j;
        binaries++;
    }
    work_counter_charge(work, 4.0 * n);
    if (binaries < 5) return 0;
    int32_t candidates = 0;
    for (int32_t j = 0; j < n; j++) {
        if (cls[j] != CLASS_NONE || d->lin.obj[j] < 0.0 || working_type(search, d, j) == 'B')
            continue;
        if (mat.col_len[j] != 3 || std::fabs(lb[j]) >= TINY || !(ub[j] > lb[j] + TINY)) continue;
        const int64_t b = mat.col_beg[j];
        bool unit = true;
        int64_t first_switch = -1;
        for (int64_t p = b; p < b + 3; p++) {
            if (std::fabs(std::fabs(mat.coef[p]) - 1.0) > TINY) unit = false;
            if (first_switch < 0 && mark[mat.row_ind[p]] >= 0) first_switch = p;
        }
        if (!unit || first_switch < 0 || mat.coef[first_switch] < 0.0) continue;
        // One switching row and two balance rows: an arc switched by two
        // binaries could not carry more flow when only one of them opens.
        if (switching_rows(d, mark, j) != 1) continue;
        cls[j] = CLASS_CANDIDATE;
        candidates++;
    }
    work_counter_charge(work, 6.0 * n);
    return candidates;
}

// The candidates of each row (CSR over the rows).
int index_candidates(Env *env, const ModelData *d, DetectScratch *s) {
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    const LinearMatrix &mat = d->matrix;
    KSM_TRY(s->row_begin.reserve_zeroed(env, static_cast<int64_t>(m) + 1));
    int32_t *begin = s->row_begin.data();
    int32_t total = 0;
    for (int32_t j = 0; j < n; j++) {
        if (s->cls[j] != CLASS_CANDIDATE) continue;
        for (int64_t p = mat.col_beg[j]; p < mat.col_beg[j] + 3; p++) begin[mat.row_ind[p] + 1]++;
        total += 3;
    }
    for (int32_t r = 0; r < m; r++) begin[r + 1] += begin[r];
    KSM_TRY(s->row_cols.reserve(env, std::max(total, 1)));
    KSM_TRY(s->queue.reserve(env, std::max(n, 1)));
    EnvArray<int32_t> cursor;
    KSM_TRY(cursor.reserve(env, std::max(m, 1)));
    for (int32_t r = 0; r < m; r++) cursor[r] = begin[r];
    for (int32_t j = 0; j < n; j++) {
        if (s->cls[j] != CLASS_CANDIDATE) continue;
        for (int64_t p = mat.col_beg[j]; p < mat.col_beg[j] + 3; p++)
            s->row_cols[cursor[mat.row_ind[p]]++] = j;
    }
    return 0;
}

// Step 3: orients the balance rows component by component.  0 when the
// orientation failed (nothing to store), else 1; *candidates loses the
// rejected arcs.
int orient_rows(const ModelData *d, DetectScratch *s, int32_t *candidates, WorkCounter *work) {
    const int32_t n = d->num_vars;
    const LinearMatrix &mat = d->matrix;
    int32_t *cls = s->cls.data();
    int32_t *mark = s->mark.data();
    int32_t *queue = s->queue.data();
    const int32_t *begin = s->row_begin.data();
    const int32_t *cols = s->row_cols.data();
    int32_t head = 0;
    int32_t tail = 0;
    int32_t next = 0;
    double scanned = 0.0;
    auto take_row = [&](int32_t r) {
        for (int32_t q = begin[r]; q < begin[r + 1]; q++) {
            const int32_t k = cols[q];
            if (cls[k] == CLASS_CANDIDATE) {
                cls[k] = CLASS_ARC;
                queue[tail++] = k;
            }
        }
        scanned += begin[r + 1] - begin[r];
    };
    for (;;) {
        if (head == tail) {
            head = tail = 0;
            while (next < n && cls[next] != CLASS_CANDIDATE) next++;
            if (next >= n) break;
            const int32_t j = next;
            cls[j] = CLASS_ARC;
            int64_t free_p = -1;
            for (int64_t p = mat.col_beg[j]; p < mat.col_beg[j] + 3; p++)
                if (mark[mat.row_ind[p]] == MARK_OTHER) {
                    free_p = p;
                    break;
                }
            if (free_p < 0) return 0;
            const int32_t r = mat.row_ind[free_p];
            mark[r] = mat.coef[free_p] > 0.0 ? MARK_ENTER_POSITIVE : MARK_ENTER_NEGATIVE;
            queue[tail++] = j;
            take_row(r);
        }
        const int32_t a = queue[head++];
        int32_t first = 0;
        int64_t unmarked = -1;
        bool rejected = false;
        for (int64_t p = mat.col_beg[a]; p < mat.col_beg[a] + 3; p++) {
            const int32_t r = mat.row_ind[p];
            if (mark[r] >= 0) continue;
            if (mark[r] == MARK_OTHER) {
                unmarked = p;
                continue;
            }
            const int32_t v = arc_enters(mark[r], mat.coef[p]) ? 1 : -1;
            if (first == 0) {
                first = v;
            } else if (v == first) {
                cls[a] = CLASS_REJECTED;
                (*candidates)--;
                rejected = true;
                break;
            }
        }
        if (rejected || unmarked < 0) continue;
        const int32_t r = mat.row_ind[unmarked];
        if (mark[r] != MARK_OTHER) continue;
        if (first == 0) return 0;
        const double c = mat.coef[unmarked];
        // The arc gets the opposite of its first value in this row.
        const bool enter = first < 0;
        const bool negative_mark = enter ? c < 0.0 : c > 0.0;
        mark[r] = negative_mark ? MARK_ENTER_NEGATIVE : MARK_ENTER_POSITIVE;
        take_row(r);
    }
    work_counter_charge(work, 3.0 * scanned + 2.0 * n);
    return 1;
}

// The activities of the model's rows over the model's bounds, less the
// right-hand sides, summed as a node domain sums them (outward rounding,
// infinite contributions counted).  The capacities an arc's balance rows
// imply are a property of the model: a domain that propagated its rows
// has already bounded the arcs by their variable-bound rows, which would
// read those very capacities back as implied ones.
void model_row_activities(const ModelData *d, const double *lb, const double *ub,
                          DetectScratch *s, WorkCounter *work) {
    const LinearMatrix &mat = d->matrix;
    for (int32_t r = 0; r < d->num_constrs; r++) {
        double mn = 0.0, mx = 0.0;
        int32_t mn_inf = 0, mx_inf = 0;
        for (int64_t k = mat.row_beg[r]; k < mat.row_end[r]; k++) {
            const double a = mat.row_coef[k];
            if (a == 0.0) continue;
            const int32_t j = mat.row_col[k];
            domain_add_term(a, lb[j], ub[j], &mn, &mn_inf, &mx, &mx_inf);
        }
        const double rhs = d->lin.rhs[r];
        if (rhs > DOMAIN_TINY || rhs < -DOMAIN_TINY) {
            mn = domain_round_min(mn - rhs);
            mx = domain_round_max(mx - rhs);
        }
        s->min_act[r] = mn;
        s->max_act[r] = mx;
        s->min_inf[r] = mn_inf;
        s->max_inf[r] = mx_inf;
    }
    work_counter_charge(work, 5.0 * static_cast<double>(d->num_nzs));
}

// Step 4: the arcs whose upper bound the balance rows imply get class 3;
// returns how many rows implied one.
int32_t implied_capacities(const ModelData *d, const double *ub, DetectScratch *s,
                           WorkCounter *work) {
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    const LinearMatrix &mat = d->matrix;
    int32_t *cls = s->cls.data();
    const int32_t *mark = s->mark.data();
    int32_t *min_inf = s->min_inf.data();
    int32_t *max_inf = s->max_inf.data();
    const double *min_act = s->min_act.data();
    const double *max_act = s->max_act.data();
    int32_t counter = 0;
    for (int32_t j = 0; j < n; j++) {
        if (cls[j] != CLASS_ARC) continue;
        const double u = ub[j];
        if (u >= 1e30) {
            cls[j] = CLASS_IMPLIED_ARC;
            counter++;
            continue;
        }
        bool implied = false;
        const int64_t b = mat.col_beg[j];
        for (int64_t p = b; p < b + 3; p++) {
            const int32_t r = mat.row_ind[p];
            if (mark[r] >= 0) continue;
            const double a = mat.coef[p];
            const char sense = model_row_stored_sense(d, r);
            if (a <= 0.0) {
                if ((sense == '=' || sense == '>') && max_inf[r] == 0 && u > max_act[r] - 1e-8) {
                    implied = true;
                    counter++;
                }
            } else if ((sense == '<' || sense == '=') && min_inf[r] == 0 &&
                       u > -1e-8 - min_act[r]) {
                implied = true;
                counter++;
                break;
            }
        }
        if (!implied) continue;
        cls[j] = CLASS_IMPLIED_ARC;
        // Later arcs may not rely on this arc's bound.
        for (int64_t p = b; p < b + 3; p++) {
            const int32_t r = mat.row_ind[p];
            if (mark[r] >= 0) continue;
            if (mat.coef[p] < 0.0)
                min_inf[r]++;
            else
                max_inf[r]++;
        }
    }
    work_counter_charge(work, 2.0 * m + 4.0 * n);
    return counter;
}

// Step 5: partners, row marks and the arcs of each row into the search.
// 0 with *stored set when the structure was kept, or 10001.
int store_structure(MipSearch *search, const ModelData *d, DetectScratch *s, int32_t candidates,
                    int32_t counter, int *stored) {
    *stored = 0;
    Env *env = search->header.env;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    const LinearMatrix &mat = d->matrix;
    int32_t *cls = s->cls.data();
    int32_t *mark = s->mark.data();
    int32_t *partner = s->partner.data();
    EnvArray<char> touched;
    KSM_TRY(touched.reserve_zeroed(env, std::max(m, 1)));
    int32_t arcs = 0;
    for (int32_t j = 0; j < n; j++) {
        if (cls[j] != CLASS_ARC && cls[j] != CLASS_IMPLIED_ARC) continue;
        arcs++;
        for (int64_t p = mat.col_beg[j]; p < mat.col_beg[j] + 3; p++) {
            const int32_t r = mat.row_ind[p];
            touched[r] = 1;
            if (mark[r] < 0) continue;
            if (cls[mark[r]] != CLASS_BINARY) return 0;
            partner[j] = mark[r];
            partner[mark[r]] = j;
        }
    }
    for (int32_t r = 0; r < m; r++)
        if (is_balance_mark(mark[r]) && touched[r] == 0) mark[r] = MARK_OTHER;
    if (!(counter > 0.1 * n) || arcs != candidates) return 0;

    MipFixedChargeArcs out;
    KSM_TRY(out.row_arc_begin.reserve_zeroed(env, static_cast<int64_t>(m) + 1));
    for (int32_t j = 0; j < n; j++) {
        if (cls[j] != CLASS_ARC && cls[j] != CLASS_IMPLIED_ARC) continue;
        for (int64_t p = mat.col_beg[j]; p < mat.col_beg[j] + 3; p++)
            out.row_arc_begin[mat.row_ind[p] + 1]++;
    }
    for (int32_t r = 0; r < m; r++) out.row_arc_begin[r + 1] += out.row_arc_begin[r];
    KSM_TRY(out.row_arcs.reserve(env, std::max(3 * arcs, 1)));
    EnvArray<int32_t> cursor;
    KSM_TRY(cursor.reserve(env, std::max(m, 1)));
    for (int32_t r = 0; r < m; r++) cursor[r] = out.row_arc_begin[r];
    for (int32_t j = 0; j < n; j++) {
        if (cls[j] != CLASS_ARC && cls[j] != CLASS_IMPLIED_ARC) continue;
        for (int64_t p = mat.col_beg[j]; p < mat.col_beg[j] + 3; p++)
            out.row_arcs[cursor[mat.row_ind[p]]++] = j;
    }
    out.candidate_count = candidates;
    out.column_class = std::move(s->cls);
    out.row_mark = std::move(s->mark);
    out.partner = std::move(s->partner);
    search->fixed_charge_arcs = std::move(out);
    *stored = 1;
    return 0;
}

}  // namespace

int detect_fixed_charge_arcs(MipSearch *search, WorkCounter *work) {
    search->fixed_charge_arcs = MipFixedChargeArcs{};
    Env *env = search->header.env;
    if (env->context.sub_solve_level != 0 || search->settings.strategy.dual_reductions == 0)
        return 0;
    if (search->scenarios.scenario_count > 0) return 0;
    const Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return 0;
    const ModelData *d = model->data;
    if (!model_qualifies(d)) return 0;
    if (search->parts.implications == nullptr || search->parts.implications->domain == nullptr)
        return 0;
    // The model's bounds: those the structure is about (the search domain
    // may already hold what its rows imply, the arcs' capacities among it).
    const double *lb = d->lin.lb;
    const double *ub = d->lin.ub;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    if (m == 0) return 0;

    DetectScratch s;
    KSM_TRY(s.cls.reserve_zeroed(env, n));
    KSM_TRY(s.mark.reserve(env, m));
    KSM_TRY(s.partner.reserve(env, n));
    KSM_TRY(s.row_len.reserve_zeroed(env, m));
    for (int32_t r = 0; r < m; r++) s.mark[r] = MARK_OTHER;
    for (int32_t j = 0; j < n; j++) s.partner[j] = -1;
    const LinearMatrix &mat = d->matrix;
    for (int32_t j = 0; j < n; j++)
        for (int64_t p = mat.col_beg[j]; p < mat.col_beg[j] + mat.col_len[j]; p++)
            s.row_len[mat.row_ind[p]]++;
    work_counter_charge(work, static_cast<double>(d->num_nzs) + n + m);

    int32_t candidates = find_candidates(search, d, lb, ub, &s, work);
    if (candidates <= 4) return 0;
    KSM_TRY(index_candidates(env, d, &s));
    if (orient_rows(d, &s, &candidates, work) == 0) return 0;
    if (candidates <= 4) return 0;
    KSM_TRY(s.min_inf.reserve(env, m));
    KSM_TRY(s.max_inf.reserve(env, m));
    KSM_TRY(s.min_act.reserve(env, m));
    KSM_TRY(s.max_act.reserve(env, m));
    model_row_activities(d, lb, ub, &s, work);
    const int32_t counter = implied_capacities(d, ub, &s, work);
    int stored = 0;
    return store_structure(search, d, &s, candidates, counter, &stored);
}

namespace {

// A node's working data, freed on return.
struct ForestScratch {
    EnvArray<int32_t> cls;     // C: the class array, 6 for an arc in the forest
    EnvArray<int32_t> state;   // R
    EnvArray<int32_t> stamp;   // R
    EnvArray<int32_t> comp;    // R: signed component
    EnvArray<int32_t> parent;  // R: the parent row, -1 at a root
    EnvArray<int32_t> queue;   // C
};

// What the node routine reads.
struct ForestView {
    const ModelData *d;
    const MipFixedChargeArcs *fc;
    const double *lower;  // node bounds
    const double *upper;
    int32_t n;
    int32_t m;
};

bool binary_open(const ForestView &v, int32_t arc) {
    const int32_t y = v.fc->partner[arc];
    return y >= 0 && v.lower[y] > 0.5;
}
bool binary_closed(const ForestView &v, int32_t arc) {
    const int32_t y = v.fc->partner[arc];
    return y < 0 || v.upper[y] < 0.5;
}
bool is_forest_node(int32_t state) { return state >= 0; }

// Step 1: the class copy and the forest records.
void setup_forest(const ForestView &v, ForestScratch *s) {
    for (int32_t j = 0; j < v.n; j++) s->cls[j] = v.fc->column_class[j];
    for (int32_t r = 0; r < v.m; r++) {
        const int32_t mark = v.fc->row_mark[r];
        int32_t st = ROW_NOT_NODE;
        if (is_balance_mark(mark)) {
            st = ROW_FREE;
        } else if (mark >= 0) {
            const int32_t arc = v.fc->partner[mark];
            st = arc >= 0 && v.fc->column_class[arc] == CLASS_IMPLIED_ARC && binary_open(v, arc)
                     ? ROW_NOT_NODE
                     : ROW_NOT_NODE_CLOSED;
        }
        s->state[r] = st;
        s->stamp[r] = -1;
        s->comp[r] = 0;
        s->parent[r] = -1;
    }
}

// The outcome of building the forest.
enum ForestOutcome { FOREST_BUILT, FOREST_GIVE_UP, FOREST_CYCLE };

// Step 2: the forest of the open class-3 arcs.
ForestOutcome build_forest(const ForestView &v, ForestScratch *s, double *scanned) {
    const LinearMatrix &mat = v.d->matrix;
    const int32_t *begin = v.fc->row_arc_begin.data();
    const int32_t *arcs = v.fc->row_arcs.data();
    int32_t *cls = s->cls.data();
    int32_t *queue = s->queue.data();
    int32_t k = 0;
    int32_t stamp = 0;
    for (int32_t j = 0; j < v.n; j++) {
        if (cls[j] != CLASS_IMPLIED_ARC || !binary_open(v, j)) continue;
        int32_t root = -1;
        for (int64_t p = mat.col_beg[j]; p < mat.col_beg[j] + mat.col_len[j]; p++)
            if (s->state[mat.row_ind[p]] == ROW_FREE) {
                root = mat.row_ind[p];
                break;
            }
        if (root < 0) return FOREST_GIVE_UP;
        k++;
        s->state[root] = v.n;
        s->stamp[root] = stamp++;
        s->comp[root] = k;
        s->parent[root] = -1;
        int32_t head = 0;
        int32_t tail = 0;
        for (int32_t q = begin[root]; q < begin[root + 1]; q++) {
            const int32_t a = arcs[q];
            if (cls[a] == CLASS_IN_FOREST) return FOREST_GIVE_UP;
            if (cls[a] == CLASS_IMPLIED_ARC && binary_open(v, a) && tail < 2 * v.n) queue[tail++] = a;
        }
        *scanned += begin[root + 1] - begin[root];
        bool cyclic = false;
        while (head < tail) {
            const int32_t a = queue[head++];
            int32_t nodes = 0;
            int32_t visited = -1;
            int32_t last_free = -1;
            int64_t last_free_p = -1;
            for (int64_t p = mat.col_beg[a]; p < mat.col_beg[a] + mat.col_len[a]; p++) {
                const int32_t r = mat.row_ind[p];
                if (is_forest_node(s->state[r])) {
                    nodes++;
                    visited = r;
                } else if (s->state[r] == ROW_FREE) {
                    last_free = r;
                    last_free_p = p;
                }
            }
            if (nodes == 0 || nodes >= 3) return FOREST_GIVE_UP;
            if (nodes == 2) return FOREST_CYCLE;
            if (last_free < 0) return FOREST_GIVE_UP;
            const int32_t r = last_free;
            s->state[r] = a;
            s->parent[r] = visited;
            s->stamp[r] = stamp++;
            s->comp[r] = arc_enters(v.fc->row_mark[r], mat.coef[last_free_p]) ? -k : k;
            cls[a] = CLASS_IN_FOREST;
            for (int32_t q = begin[r]; q < begin[r + 1]; q++) {
                const int32_t b = arcs[q];
                if (b == a) continue;
                if (cls[b] == CLASS_IN_FOREST) {
                    cyclic = true;
                    break;
                }
                // Every arc is queued at most from each of its two rows,
                // and a second time only when it closes a cycle.
                if (cls[b] == CLASS_IMPLIED_ARC && binary_open(v, b) && tail < 2 * v.n)
                    queue[tail++] = b;
            }
            *scanned += begin[r + 1] - begin[r];
        }
        if (cyclic) return FOREST_CYCLE;
    }
    return FOREST_BUILT;
}

// Step 3: the free arcs that would close a cycle of the forest.  Returns
// FOREST_CYCLE when a swap is strictly better (the node is dominated),
// FOREST_GIVE_UP on an unexpected shape; the binaries to set to 0 are
// appended to fix.
ForestOutcome closing_arcs(const ForestView &v, ForestScratch *s, int32_t *fix,
                           int32_t *fix_count, double *scanned) {
    const LinearMatrix &mat = v.d->matrix;
    const double *obj = v.d->lin.obj;
    const int32_t *cls = s->cls.data();
    for (int32_t l = 0; l < v.n; l++) {
        if (cls[l] != CLASS_ARC && cls[l] != CLASS_IMPLIED_ARC) continue;
        if (binary_closed(v, l)) continue;
        int32_t h = -1;
        int32_t t = -1;
        for (int64_t p = mat.col_beg[l]; p < mat.col_beg[l] + mat.col_len[l]; p++) {
            const int32_t r = mat.row_ind[p];
            const int32_t mark = v.fc->row_mark[r];
            if (!is_balance_mark(mark)) continue;
            if (arc_enters(mark, mat.coef[p]))
                h = r;
            else
                t = r;
        }
        if (h < 0 || t < 0) continue;
        if (!is_forest_node(s->state[h]) || !is_forest_node(s->state[t])) continue;
        if (std::abs(s->comp[h]) != std::abs(s->comp[t])) continue;
        if (binary_open(v, l)) {
            if (cls[l] == CLASS_ARC) continue;
            return FOREST_GIVE_UP;
        }
        if (cls[l] != CLASS_IMPLIED_ARC) continue;
        double K = obj[l];
        double L = 1e100;
        int32_t x = h;
        int32_t y = t;
        int32_t steps = 0;
        while (x != y) {
            if (++steps > 2 * v.m) return FOREST_GIVE_UP;
            const bool up_from_head = s->stamp[x] > s->stamp[y];
            const int32_t row = up_from_head ? x : y;
            const int32_t a = s->state[row];
            if (a < 0 || a >= v.n || s->parent[row] < 0) return FOREST_GIVE_UP;
            // Path arcs that point from the tail toward the head lose the
            // pushed flow and may close; the others carry more.
            const bool loses = up_from_head ? s->comp[row] < 0 : s->comp[row] > 0;
            if (loses) {
                K -= obj[a];
                L = std::min(L, obj[v.fc->partner[a]]);
            } else {
                K += obj[a];
            }
            if (up_from_head)
                x = s->parent[row];
            else
                y = s->parent[row];
        }
        *scanned += steps;
        const double fl = obj[v.fc->partner[l]];
        const double U = v.d->lin.ub[l];
        if (L < 1e100 && L >= fl && L - 1e-10 - fl > K * U) return FOREST_CYCLE;
        fix[(*fix_count)++] = v.fc->partner[l];
    }
    return FOREST_BUILT;
}

// The balance rows of arc a: *head the one it enters, *tail the one it
// leaves (-1 when missing).
void arc_ends(const ForestView &v, int32_t a, int32_t *head, int32_t *tail) {
    const LinearMatrix &mat = v.d->matrix;
    *head = -1;
    *tail = -1;
    for (int64_t p = mat.col_beg[a]; p < mat.col_beg[a] + mat.col_len[a]; p++) {
        const int32_t r = mat.row_ind[p];
        const int32_t mark = v.fc->row_mark[r];
        if (!is_balance_mark(mark)) continue;
        if (arc_enters(mark, mat.coef[p]))
            *head = r;
        else
            *tail = r;
    }
}

// The costs the exchange arguments weigh: c(a) the flow cost of arc a,
// f(a) the cost of opening it, U(a) its capacity in the model.
struct ArcCosts {
    const ForestView &v;
    double c(int32_t a) const { return v.d->lin.obj[a]; }
    double f(int32_t a) const { return v.d->lin.obj[v.fc->partner[a]]; }
    double U(int32_t a) const { return v.d->lin.ub[a]; }
};

// The stage's own view of the binaries' upper bounds: a binary it sets to
// 0 is closed for the tests after it, while the node keeps its bounds
// until the stage is done.
struct StageFixes {
    double *upper;  // a copy of the node's upper bounds
    int32_t *fix;
    int32_t count;
};

void stage_close(const ForestView &v, StageFixes *st, int32_t arc) {
    const int32_t y = v.fc->partner[arc];
    if (y < 0 || !(st->upper[y] > 0.5)) return;
    st->upper[y] = 0.0;
    st->fix[st->count++] = y;
}

// Closed: by the node or by an earlier test of this stage.  An exchange
// that closes one arc in favour of another needs that other arc usable at
// the node.
bool stage_arc_closed(const ForestView &v, const StageFixes *st, int32_t a) {
    const int32_t y = v.fc->partner[a];
    return y < 0 || st->upper[y] < 0.5;
}

// The exchange test of implied arc k against the star of the open branched
// arc B (b_head the head of B): when both ends of k hang in the star, the
// cycle k, m, B, n it closes is priced, and the arc whose flow the cheaper
// push around the cycle empties is closed for the stage.
void cycle_exchange(const ForestView &v, const ForestScratch *s, StageFixes *st, int32_t B,
                    int32_t b_head, int32_t k) {
    const ArcCosts cost{v};
    auto open = [&](int32_t a) { return binary_open(v, a); };
    auto closed = [&](int32_t a) { return stage_arc_closed(v, st, a); };
    const int32_t yk = v.fc->partner[k];
    if (yk < 0 || open(k) || !(st->upper[yk] >= 0.5)) return;
    int32_t hv = -1, tu = -1;
    arc_ends(v, k, &hv, &tu);
    if (hv < 0 || tu < 0) return;
    if (!is_forest_node(s->state[hv]) || !is_forest_node(s->state[tu])) return;
    const int32_t sv = s->comp[hv], su = s->comp[tu];
    if (!(sv == su || sv + su == 0) || !(sv <= 0 || su >= 0)) return;
    const int32_t m = s->state[hv];
    const int32_t n = s->state[tu];
    // A root is reached by no arc: nothing to exchange.
    if (m < 0 || m >= v.n || n < 0 || n >= v.n) return;
    // The weights below price a cycle k, m, B, n.  With both ends
    // hanging from the same row the cycle is k, m, n alone, and B's
    // costs have no part in it: no exchange is weighed.
    if (s->parent[hv] == s->parent[tu]) return;
    double J, L, Kc;
    if (s->parent[hv] == b_head) {
        J = cost.c(k);
        L = cost.c(k) - cost.c(B);
        Kc = cost.f(B);
    } else {
        J = std::min(cost.f(k), cost.f(B));
        L = cost.c(B) + cost.c(k);
        Kc = 1e100;
    }
    double Q, R;
    if (sv < 0 && !open(m) && open(n)) {
        Q = std::min(cost.f(m), Kc);
        if (su > 0) {
            R = L - cost.c(m) - cost.c(n);
            Q = std::min(cost.f(n), Q);
        } else {
            R = L - cost.c(m) + cost.c(n);
            J = std::min(cost.f(n), J);
        }
    } else {
        if (!(su > 0 && !open(n) && open(m))) return;
        R = (sv < 0 ? L - cost.c(m) : L + cost.c(m)) - cost.c(n);
        if (sv >= 0) J = std::min(cost.f(m), J);
        Q = std::min(cost.f(n), sv < 0 && cost.f(m) < Kc ? cost.f(m) : Kc);
    }
    const double F = cost.f(k);
    const int32_t other = open(m) ? n : m;
    if (closed(other)) return;
    // The open one of m and n stays open at this node: a push around
    // the cycle that lowers its flow may empty it before the arc to be
    // closed, and saves nothing then.  Only pushes that raise its flow
    // are weighed.
    const bool lowers_open = open(m) ? sv < 0 : su > 0;
    if (!lowers_open && F <= Q && cost.U(k) * R + (F - Q) < -TINY)
        stage_close(v, st, other);
    else if (lowers_open && J >= cost.f(other) && cost.f(other) - (J + R * cost.U(other)) < -TINY)
        stage_close(v, st, k);
}

// Step 4: the star of the arcs around the open branched arc B.  Returns
// FOREST_GIVE_UP on an unexpected shape (nothing of the stage is kept);
// the binaries to set to 0 are in st.
ForestOutcome exchange_tests(const ForestView &v, ForestScratch *s, int32_t B, StageFixes *st,
                             double *scanned) {
    const LinearMatrix &mat = v.d->matrix;
    const int32_t *begin = v.fc->row_arc_begin.data();
    const int32_t *arcs = v.fc->row_arcs.data();
    int32_t *cls = s->cls.data();
    int32_t *queue = s->queue.data();
    const ArcCosts cost{v};
    setup_forest(v, s);
    cls[B] = CLASS_IN_FOREST;
    int32_t rows[2] = {-1, -1};
    int32_t found = 0;
    for (int64_t p = mat.col_beg[B]; p < mat.col_beg[B] + mat.col_len[B] && found < 2; p++)
        if (s->state[mat.row_ind[p]] == ROW_FREE) rows[found++] = mat.row_ind[p];
    if (found < 2) return FOREST_GIVE_UP;
    int32_t b_head = -1, b_tail = -1;
    arc_ends(v, B, &b_head, &b_tail);
    if (b_head < 0 || b_tail < 0) return FOREST_GIVE_UP;
    int32_t stamp = 0;
    const int32_t root = rows[0];
    s->state[root] = v.n;
    s->stamp[root] = stamp++;
    s->comp[root] = 1;
    s->state[rows[1]] = B;
    s->parent[rows[1]] = root;
    s->stamp[rows[1]] = stamp++;
    s->comp[rows[1]] = rows[1] == b_head ? -1 : 1;
    // Open: the node's lower bound; the stage only lowers upper bounds.
    auto open = [&](int32_t a) { return binary_open(v, a); };
    auto closed = [&](int32_t a) { return stage_arc_closed(v, st, a); };
    int32_t tail = 0;
    for (int32_t r : rows) {
        for (int32_t q = begin[r]; q < begin[r + 1]; q++) {
            const int32_t a = arcs[q];
            if (cls[a] != CLASS_IMPLIED_ARC || v.fc->partner[a] < 0) continue;
            cls[a] = CLASS_IN_FOREST;  // queued once, also when in both rows
            queue[tail++] = a;
        }
        *scanned += begin[r + 1] - begin[r];
    }
    for (int32_t head = 0; head < tail; head++) {
        const int32_t e = queue[head];
        int32_t w = -1, i = -1;
        arc_ends(v, e, &w, &i);
        if (w < 0 || i < 0) return FOREST_GIVE_UP;
        const bool w_in = is_forest_node(s->state[w]);
        const bool i_in = is_forest_node(s->state[i]);
        if (!w_in && !i_in) return FOREST_GIVE_UP;
        if (w_in != i_in) {
            const int32_t leaf = w_in ? i : w;
            if (s->state[leaf] != ROW_FREE) return FOREST_GIVE_UP;
            s->state[leaf] = e;
            s->parent[leaf] = w_in ? w : i;
            s->stamp[leaf] = stamp++;
            s->comp[leaf] = leaf == w ? -1 : 1;
            continue;
        }
        if (open(e)) continue;
        const int32_t a = s->state[w];
        const int32_t b = s->state[i];
        if (a == v.n || b == v.n) continue;
        const int32_t sw = s->comp[w], si = s->comp[i];
        if ((b == B || si <= 0) && (a == B || sw >= 0)) continue;
        const int32_t t = a != B && sw < 0 ? a : b;
        if (open(t) || closed(t) || closed(e)) continue;
        // The weights below price the triangle e, t, B: the end of e other
        // than B's must hang from the root.  Hanging from B's other end, e
        // and t are parallel and B carries none of the flow they trade.
        if (s->parent[a == B ? i : w] != root) continue;
        const double N = cost.f(e), M = cost.f(t), Lb = cost.f(B);
        double K, Q, P;
        if (w == b_head || i == b_tail) {
            K = cost.c(e) - (cost.c(t) + cost.c(B));
            Q = std::min(M, Lb);
            P = N;
        } else {
            K = cost.c(e) - cost.c(t) + cost.c(B);
            Q = M;
            P = std::min(N, Lb);
        }
        if (M <= P) {
            if (K * cost.U(t) + (P - M) > TINY) stage_close(v, st, e);
        } else if (N <= Q && Q - (N + K * cost.U(e)) > TINY) {
            stage_close(v, st, t);
        }
    }
    for (int32_t k = 0; k < v.n; k++)
        if (cls[k] == CLASS_IMPLIED_ARC) cycle_exchange(v, s, st, B, b_head, k);
    *scanned += v.n;
    return FOREST_BUILT;
}

// Appends an upper bound 0 for each binary of fix (those the node still
// has free or open above 0.5) and applies the list.
int close_binaries(MipNode *node, NodeRelaxation *relaxation, const int32_t *fix,
                   int32_t fix_count, WorkCounter *work) {
    if (fix_count == 0) return 0;
    MipNodeRecord *rec = node->record;
    Env *env = rec->search->header.env;
    BoundChangeList *list = nullptr;
    int rc = 0;
    for (int32_t k = 0; k < fix_count; k++) {
        const int32_t y = fix[k];
        if (rec->upper[y] < 0.5) continue;
        const double zero = 0.0;
        const char sense = '<';
        KSM_TRY_GOTO(bound_change_list_add(node, &list, 1, &y, &zero, &sense, 1, work));
    }
    KSM_TRY_GOTO(bound_change_list_apply(node, relaxation, list, work));
cleanup:
    bound_change_list_free(env, &list);
    return rc;
}

}  // namespace

int node_fixed_charge_dominance(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    const MipFixedChargeArcs *fc = &search->fixed_charge_arcs;
    if (fc->candidate_count <= 0 || rec->lower == nullptr || rec->upper == nullptr) return 0;
    const ModelData *d = search->header.model->data;
    Env *env = search->header.env;
    ForestView v{d, fc, rec->lower, rec->upper, d->num_vars, d->num_constrs};

    ForestScratch s;
    KSM_TRY(s.cls.reserve(env, v.n));
    KSM_TRY(s.state.reserve(env, v.m));
    KSM_TRY(s.stamp.reserve(env, v.m));
    KSM_TRY(s.comp.reserve(env, v.m));
    KSM_TRY(s.parent.reserve(env, v.m));
    KSM_TRY(s.queue.reserve(env, 2 * static_cast<int64_t>(v.n)));
    setup_forest(v, &s);
    double scanned = 2.0 * v.n + 4.0 * v.m;
    ForestOutcome outcome = build_forest(v, &s, &scanned);
    EnvArray<int32_t> fix;
    int32_t fix_count = 0;
    if (outcome == FOREST_BUILT) {
        KSM_TRY(fix.reserve(env, v.n));
        outcome = closing_arcs(v, &s, fix.data(), &fix_count, &scanned);
    }
    work_counter_charge(work, scanned);
    if (outcome == FOREST_GIVE_UP) return 0;
    if (outcome == FOREST_CYCLE) {
        mip_node_set_state(node, NODE_INFEASIBLE);
        return 0;
    }
    KSM_TRY(close_binaries(node, relaxation, fix.data(), fix_count, work));

    // A node made by opening a switching binary: the exchanges around its
    // arc, when that arc has an implied capacity.
    const int32_t y = rec->branch_column;
    if (rec->branch_sense != '>' || y < 0 || y >= v.n || fc->column_class[y] != CLASS_BINARY)
        return 0;
    const int32_t B = fc->partner[y];
    if (B < 0 || (s.cls[B] != CLASS_IMPLIED_ARC && s.cls[B] != CLASS_IN_FOREST)) return 0;
    if (!binary_open(v, B)) return 0;
    EnvArray<double> upper;
    KSM_TRY(upper.reserve(env, v.n));
    for (int32_t j = 0; j < v.n; j++) upper[j] = rec->upper[j];
    KSM_TRY(fix.reserve(env, v.n));
    StageFixes st{upper.data(), fix.data(), 0};
    double stage_scanned = 2.0 * v.n + 4.0 * v.m;
    const ForestOutcome stage = exchange_tests(v, &s, B, &st, &stage_scanned);
    work_counter_charge(work, stage_scanned);
    if (stage == FOREST_GIVE_UP) return 0;
    return close_binaries(node, relaxation, st.fix, st.count, work);
}
