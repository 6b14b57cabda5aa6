// Fixing the groups of columns an optimal LP solution has settled.
//
// Every inequality row is read in '<' form: a '>' row has its
// coefficients, slack and dual negated, so that a feasible slack is
// non-negative and an optimal dual y (with the reduced cost
// r = c + sum a y over the rows, minimization form) is non-negative.
//
// A group (component) is a set of rows and SOS constraints with the
// columns they hold, closed in two ways: a column that can move so as to
// relax one of its rows (any column of an equation, a column between its
// bounds, one at its upper bound with a positive coefficient, one at its
// lower bound with a negative one) joins the row's group, and a row that
// a group column could relax by moving joins the group.  Every column of
// a group row is in the group or fixed.  Then in any solution the group's
// columns can be set to their LP values: the group rows hold them alone
// and the LP point satisfies them; every other row of a group column
// loses activity, since the LP value sits at the bound that minimizes the
// column's share; and the objective cannot grow, since the reduced costs
// over the group rows alone have the signs of an optimal reduced cost,
// which makes the LP point optimal for the group's own LP, and that point
// is integral.  The rows justify nothing else: cut rows of the relaxation
// never take part.
#include "mip/propagation/lp_settled_components.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/element_copy.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Static classes of the columns.
constexpr int8_t CLS_FIXED = -1;
constexpr int8_t CLS_LOWER = 0;
constexpr int8_t CLS_UPPER = 1;
constexpr int8_t CLS_BETWEEN = 2;
constexpr int8_t CLS_UNSETTLED = 3;

// Where a column stands in the search for groups.
enum ColumnState : int8_t {
    COL_FREE = 0,
    COL_REACHED = 4,   // reached from an unsettled item
    COL_EXCLUDED = 5,  // a group holding it failed
    COL_GROWN = 10,    // in the group under test, taken by its growth
    COL_SWEPT = 11,    // in the group under test, taken by its closing sweep
    COL_DONE = -1,     // fixed with its group
};

// Marks of the rows and SOS constraints.
enum ItemMark : int8_t {
    ITEM_FREE = 0,
    ITEM_CLOSED = 1,  // reached from an unsettled item, or finished
    ITEM_GROWN = 2,   // in the group under test
    ITEM_SWEPT = 3,   // added by the group's closing sweep
};

// The model's rows in '<' form, both ways, and its SOS constraints.
struct SettledData {
    int32_t n = 0;
    int32_t m = 0;
    int32_t nsos = 0;
    ModelColumns cols;  // the values in '<' form
    EnvArray<int64_t> row_beg;  // m + 1
    EnvArray<int32_t> row_col;
    EnvArray<double> row_val;  // '<' form
    EnvArray<char> sense;
    EnvArray<double> rhs;  // '<' form
    EnvArray<double> obj;  // minimization form
    EnvArray<double> lb;   // the model's bounds, for the final check
    EnvArray<double> ub;
    EnvArray<int32_t> sos_beg;  // nsos + 1
    EnvArray<int32_t> sos_ind;
    EnvArray<int32_t> sos_type;
    EnvArray<int32_t> col_sos_beg;  // n + 1
    EnvArray<int32_t> col_sos;
};

double row_sign(char sense) { return sense == '>' ? -1.0 : 1.0; }

// Reads the model through its user interface, so that no stored form
// (scaling, negated rows or columns) reaches the tests below.
int read_model(Model *model, SettledData *s) {
    Env *env = model->env;
    const int32_t n = model->data->num_vars;
    const int32_t m = model->data->num_constrs;
    s->n = n;
    s->m = m;
    KSM_TRY(model_columns_read(model, &s->cols));
    const int64_t count = static_cast<int64_t>(s->cols.nz);
    KSM_TRY(s->sense.reserve(env, m + 1));
    KSM_TRY(s->rhs.reserve(env, m + 1));
    KSM_TRY(s->obj.reserve(env, n + 1));
    KSM_TRY(s->lb.reserve(env, n + 1));
    KSM_TRY(s->ub.reserve(env, n + 1));
    if (n > 0) {
        KSM_TRY(KSMgetdblattrarray(model, "Obj", 0, n, s->obj.data()));
        KSM_TRY(KSMgetdblattrarray(model, "LB", 0, n, s->lb.data()));
        KSM_TRY(KSMgetdblattrarray(model, "UB", 0, n, s->ub.data()));
    }
    if (m > 0) {
        KSM_TRY(KSMgetcharattrarray(model, "Sense", 0, m, s->sense.data()));
        KSM_TRY(KSMgetdblattrarray(model, "RHS", 0, m, s->rhs.data()));
    }
    int sense = 1;
    KSM_TRY(KSMgetintattr(model, "ModelSense", &sense));
    for (int32_t j = 0; j < n; j++) s->obj[j] *= sense;
    for (int32_t i = 0; i < m; i++) s->rhs[i] *= row_sign(s->sense[i]);
    for (int32_t j = 0; j < n; j++)
        for (int64_t p = s->cols.beg[j]; p < s->cols.beg[j + 1]; p++)
            s->cols.val[p] *= row_sign(s->sense[s->cols.ind[p]]);
    // The row-wise copy.
    KSM_TRY(s->row_beg.reserve_zeroed(env, static_cast<int64_t>(m) + 1));
    KSM_TRY(s->row_col.reserve(env, count + 1));
    KSM_TRY(s->row_val.reserve(env, count + 1));
    for (int64_t p = 0; p < count; p++) s->row_beg[s->cols.ind[p] + 1]++;
    for (int32_t i = 0; i < m; i++) s->row_beg[i + 1] += s->row_beg[i];
    EnvArray<int64_t> fill;
    KSM_TRY(fill.reserve(env, m + 1));
    for (int32_t i = 0; i < m; i++) fill[i] = s->row_beg[i];
    for (int32_t j = 0; j < n; j++)
        for (int64_t p = s->cols.beg[j]; p < s->cols.beg[j + 1]; p++) {
            const int64_t at = fill[s->cols.ind[p]]++;
            s->row_col[at] = j;
            s->row_val[at] = s->cols.val[p];
        }
    // SOS constraints and the per-column lists.
    const ModelData *d = model->data;
    const int32_t nsos = d->num_sos;
    s->nsos = nsos;
    const int32_t members = nsos > 0 ? d->sos.beg[nsos] : 0;
    KSM_TRY(s->sos_beg.reserve(env, nsos + 1));
    KSM_TRY(s->sos_ind.reserve(env, members + 1));
    KSM_TRY(s->sos_type.reserve(env, nsos + 1));
    KSM_TRY(s->col_sos_beg.reserve_zeroed(env, static_cast<int64_t>(n) + 1));
    KSM_TRY(s->col_sos.reserve(env, members + 1));
    s->sos_beg[0] = 0;
    for (int32_t k = 0; k < nsos; k++) {
        s->sos_type[k] = d->sos.type[k];
        s->sos_beg[k + 1] = d->sos.beg[k + 1] - d->sos.beg[0];
        for (int32_t p = d->sos.beg[k]; p < d->sos.beg[k + 1]; p++) {
            s->sos_ind[p - d->sos.beg[0]] = d->sos.ind[p];
            s->col_sos_beg[d->sos.ind[p] + 1]++;
        }
    }
    for (int32_t j = 0; j < n; j++) s->col_sos_beg[j + 1] += s->col_sos_beg[j];
    EnvArray<int32_t> at;
    KSM_TRY(at.reserve(env, n + 1));
    for (int32_t j = 0; j < n; j++) at[j] = s->col_sos_beg[j];
    for (int32_t k = 0; k < nsos; k++)
        for (int32_t p = s->sos_beg[k]; p < s->sos_beg[k + 1]; p++)
            s->col_sos[at[s->sos_ind[p]]++] = k;
    return 0;
}

// Whether the edge from a column of class cls with '<'-form coefficient a
// to its row is followed: the column could relax the row by moving.
bool edge_followed(char sense, int8_t cls, double a) {
    if (sense == '=') return true;
    return cls == CLS_BETWEEN || (cls == CLS_UPPER && a >= 0.0) || (cls == CLS_LOWER && a <= 0.0);
}

// Whether a row takes a column of class cls with coefficient a into its
// group: the column could move to relax the row.
bool row_takes(char sense, int8_t cls, double a) {
    if (cls == CLS_FIXED) return false;
    if (sense == '=') return true;
    return cls == CLS_BETWEEN || (cls == CLS_UPPER && a > 0.0) || (cls == CLS_LOWER && a < 0.0) ||
           cls == CLS_UNSETTLED;
}

struct SettledSearch {
    const SettledData *s = nullptr;
    EnvArray<int8_t> cls;    // static class per column
    EnvArray<int8_t> state;  // ColumnState per column
    EnvArray<int8_t> mark;   // ItemMark per row and SOS constraint
    EnvArray<int32_t> queue;
    EnvArray<int32_t> taken;  // columns of the group under test
    int32_t queued = 0;
    int32_t taken_count = 0;
};

// The columns of item u (a row, or SOS constraint u - m) with their
// '<'-form coefficients (1 for SOS members).
template <typename F>
void for_item_columns(const SettledData *s, int32_t u, F &&f) {
    if (u < s->m) {
        for (int64_t p = s->row_beg[u]; p < s->row_beg[u + 1]; p++) f(s->row_col[p], s->row_val[p]);
    } else {
        const int32_t k = u - s->m;
        for (int32_t p = s->sos_beg[k]; p < s->sos_beg[k + 1]; p++) f(s->sos_ind[p], 1.0);
    }
}

char item_sense(const SettledData *s, int32_t u) { return u < s->m ? s->sense[u] : 'S'; }

// Step of the unsettled closure: column j becomes reached and queues its
// free items.
void reach_column(SettledSearch *w, int32_t j) {
    const SettledData *s = w->s;
    w->state[j] = COL_REACHED;
    for (int64_t p = s->cols.beg[j]; p < s->cols.beg[j + 1]; p++) {
        const int32_t i = s->cols.ind[p];
        if (w->mark[i] != ITEM_FREE) continue;
        w->mark[i] = ITEM_CLOSED;
        w->queue[w->queued++] = i;
    }
    for (int32_t p = s->col_sos_beg[j]; p < s->col_sos_beg[j + 1]; p++) {
        const int32_t u = s->m + s->col_sos[p];
        if (w->mark[u] != ITEM_FREE) continue;
        w->mark[u] = ITEM_CLOSED;
        w->queue[w->queued++] = u;
    }
}

void unsettled_closure(SettledSearch *w, WorkCounter *work) {
    const SettledData *s = w->s;
    for (int32_t head = 0; head < w->queued; head++) {
        const int32_t u = w->queue[head];
        const char sense = item_sense(s, u);
        double ops = 0.0;
        for_item_columns(s, u, [&](int32_t j, double a) {
            ops += 1.0;
            if (w->state[j] != COL_FREE) return;
            const int8_t c = w->cls[j];
            const bool take = sense == 'S' ? c == CLS_BETWEEN : row_takes(sense, c, a);
            if (take) reach_column(w, j);
        });
        work_counter_charge(work, 2.0 * ops);
    }
}

// Grows the group from the queue's entries starting at from, taking
// columns with state taken_state and marking new items item_mark; the
// sweep takes every unfixed column and follows no SOS constraint.  false
// on abort.
bool grow_group(SettledSearch *w, int32_t from, bool sweep, WorkCounter *work) {
    const SettledData *s = w->s;
    const int8_t taken_state = sweep ? COL_SWEPT : COL_GROWN;
    const int8_t item_mark = sweep ? ITEM_SWEPT : ITEM_GROWN;
    for (int32_t head = from; head < w->queued; head++) {
        const int32_t u = w->queue[head];
        const char sense = item_sense(s, u);
        bool ok = true;
        double ops = 0.0;
        for_item_columns(s, u, [&](int32_t j, double a) {
            ops += 1.0;
            if (!ok) return;
            const int8_t st = w->state[j];
            if (st == COL_GROWN || st == COL_SWEPT) return;
            const int8_t c = w->cls[j];
            // Columns of groups fixed before count as fixed.
            if (c == CLS_FIXED || st == COL_DONE) return;
            bool take;
            if (sweep)
                take = true;
            else
                take = sense == 'S' ? c == CLS_BETWEEN : row_takes(sense, c, a);
            if (!take) return;
            // A column reached from an unsettled item or of a failed group
            // ends the test.
            if (st != COL_FREE || c == CLS_UNSETTLED) {
                ok = false;
                return;
            }
            w->state[j] = taken_state;
            w->taken[w->taken_count++] = j;
            for (int64_t p = s->cols.beg[j]; p < s->cols.beg[j + 1] && ok; p++) {
                const int32_t i = s->cols.ind[p];
                if (!edge_followed(s->sense[i], c, s->cols.val[p])) continue;
                if (w->mark[i] == ITEM_CLOSED) ok = false;
                if (w->mark[i] != ITEM_FREE) continue;
                w->mark[i] = item_mark;
                w->queue[w->queued++] = i;
            }
            if (sweep || c != CLS_BETWEEN) return;
            for (int32_t p = s->col_sos_beg[j]; p < s->col_sos_beg[j + 1] && ok; p++) {
                const int32_t v = s->m + s->col_sos[p];
                if (w->mark[v] == ITEM_CLOSED) ok = false;
                if (w->mark[v] != ITEM_FREE) continue;
                w->mark[v] = item_mark;
                w->queue[w->queued++] = v;
            }
        });
        work_counter_charge(work, 2.0 * ops);
        if (!ok) return false;
    }
    return true;
}

// The optimality test of the group: every column of its items is in it
// or fixed; every edge a group column follows stays in the group; the
// reduced cost over the group's rows matches the LP's where the group
// holds all of a column's rows, and has an optimal sign in any case.
// *partial when some column has a row outside the group.
bool group_optimal(SettledSearch *w, const double *dmin, const double *y, bool all_partial,
                   double opt_tol, bool *partial, WorkCounter *work) {
    const SettledData *s = w->s;
    *partial = false;
    for (int32_t k = 0; k < w->queued; k++) {
        bool ok = true;
        for_item_columns(s, w->queue[k], [&](int32_t j, double) {
            if (w->cls[j] == CLS_FIXED || w->state[j] == COL_DONE) return;
            if (w->state[j] != COL_GROWN && w->state[j] != COL_SWEPT) ok = false;
        });
        if (!ok) return false;
    }
    for (int32_t k = 0; k < w->taken_count; k++) {
        const int32_t j = w->taken[k];
        const int8_t c = w->cls[j];
        double r = s->obj[j];
        bool covered = !all_partial;
        for (int64_t p = s->cols.beg[j]; p < s->cols.beg[j + 1]; p++) {
            const int32_t i = s->cols.ind[p];
            const bool in_group = w->mark[i] == ITEM_GROWN || w->mark[i] == ITEM_SWEPT;
            if (in_group) {
                r += s->cols.val[p] * y[i];
            } else if (edge_followed(s->sense[i], c, s->cols.val[p])) {
                return false;
            } else {
                covered = false;
            }
        }
        work_counter_charge(work, 3.0 * (s->cols.beg[j + 1] - s->cols.beg[j]) + 2.0);
        if (!covered) *partial = true;
        if (covered && std::fabs(r - dmin[j]) > 0.01) return false;
        // The sign of an optimal reduced cost, of the group's own value and,
        // where the group holds all rows, of the LP's too.
        const bool at_upper = c == CLS_UPPER;
        const bool at_lower = c == CLS_LOWER;
        for (const double v : {r, covered ? dmin[j] : r}) {
            if (at_upper && v > opt_tol) return false;
            if (at_lower && v < -opt_tol) return false;
            if (!at_upper && !at_lower && std::fabs(v) > opt_tol) return false;
        }
    }
    return true;
}

// The largest violation of the rows, bounds and SOS constraints of the
// model at the point.
double point_violation(const SettledData *s, const double *point, double tol) {
    double worst = 0.0;
    for (int32_t i = 0; i < s->m; i++) {
        double act = 0.0;
        for (int64_t p = s->row_beg[i]; p < s->row_beg[i + 1]; p++)
            act += s->row_val[p] * point[s->row_col[p]];
        const double v = s->sense[i] == '=' ? std::fabs(act - s->rhs[i]) : act - s->rhs[i];
        worst = std::max(worst, v);
    }
    for (int32_t j = 0; j < s->n; j++) {
        worst = std::max(worst, s->lb[j] - point[j]);
        worst = std::max(worst, point[j] - s->ub[j]);
    }
    for (int32_t k = 0; k < s->nsos; k++) {
        int32_t first = -1;
        int32_t last = -1;
        int32_t nonzero = 0;
        for (int32_t p = s->sos_beg[k]; p < s->sos_beg[k + 1]; p++) {
            if (std::fabs(point[s->sos_ind[p]]) <= tol) continue;
            if (first < 0) first = p;
            last = p;
            nonzero++;
        }
        const bool ok = s->sos_type[k] == 1 ? nonzero <= 1 : last - first <= 1;
        if (!ok) worst = std::max(worst, 1.0);
    }
    return worst;
}

bool model_excluded(Model *model) {
    const ModelData *d = model->data;
    if (d == nullptr) return true;
    if (model_is_qp(model) || model_has_q_or_nl_constraints(model) ||
        model_is_multi_scenario(model) || model_has_genconstrs(model))
        return true;
    // Products and univariate function constraints are no rows: a group's
    // LP values need not satisfy them.
    if (d->num_pwl_obj_vars > 0 || d->num_bilinear > 0 || d->num_nlfunc > 0) return true;
    // Semi-continuous and semi-integer columns leave the box of their
    // bounds at 0, which the classes do not see.
    for (int32_t j = 0; j < d->num_vars; j++) {
        const char t = d->lin.vtype != nullptr ? d->lin.vtype[j] : 'C';
        if (t != 'C' && t != 'B' && t != 'I') return true;
    }
    return false;
}

// What the node's reductions read: the LP point, its slacks, duals and
// reduced costs in '<' and minimization form, the search's domain (columns
// then row slacks) and working types, and the tolerances.
struct SettledInputs {
    const double *x = nullptr;
    const double *slack = nullptr;
    const double *y = nullptr;
    const double *dmin = nullptr;
    const double *lbD = nullptr;
    const double *ubD = nullptr;
    const char *types = nullptr;
    double tol = 0.0;
    double opt_tol = 0.0;
};

// The static class of every column.
void classify_columns(SettledSearch *w, const SettledInputs *in, WorkCounter *work) {
    const SettledData &s = *w->s;
    const int32_t n = s.n;
    const double *x = in->x;
    const double *lbD = in->lbD;
    const double *ubD = in->ubD;
    const double tol = in->tol;
    for (int32_t j = 0; j < n; j++) {
        int8_t c;
        if (x[j] < lbD[j] - tol || x[j] > ubD[j] + tol)
            c = CLS_UNSETTLED;
        else if (ubD[j] - lbD[j] < 1e-10)
            c = CLS_FIXED;
        else if (x[j] < lbD[j] + tol)
            c = CLS_LOWER;
        else if (x[j] > ubD[j] - tol)
            c = CLS_UPPER;
        else
            c = in->types[j] == 'C' ? CLS_BETWEEN : CLS_UNSETTLED;
        // An SOS member away from 0 is never settled, fixed or not.
        if (std::fabs(x[j]) > tol && s.col_sos_beg[j + 1] > s.col_sos_beg[j]) c = CLS_UNSETTLED;
        w->cls[j] = c;
    }
    work_counter_charge(work, 4.0 * n);
}

// The closure of what the unsettled columns and the violated rows or rows
// with a dual of the wrong sign reach.
void close_unsettled(SettledSearch *w, const SettledInputs *in, WorkCounter *work) {
    const SettledData &s = *w->s;
    for (int32_t j = 0; j < s.n; j++)
        if (w->cls[j] == CLS_UNSETTLED) reach_column(w, j);
    for (int32_t i = 0; i < s.m; i++) {
        if (w->mark[i] != ITEM_FREE) continue;
        const bool violated =
            s.sense[i] == '=' ? std::fabs(in->slack[i]) > in->tol : in->slack[i] < -in->tol;
        const bool wrong_dual = s.sense[i] != '=' && in->y[i] < -in->opt_tol;
        if (!violated && !wrong_dual) continue;
        w->mark[i] = ITEM_CLOSED;
        w->queue[w->queued++] = i;
    }
    unsettled_closure(w, work);
}

// The fixings of the settled groups: the bounds with them (columns then
// row slacks), the point with them, and how many columns they fix (in
// groups whose optimality was shown only in part: partial_fixed).
struct SettledFixings {
    EnvArray<double> res_lb;
    EnvArray<double> res_ub;
    EnvArray<double> point;
    int32_t fixed = 0;
    int32_t partial_fixed = 0;
};

// Grows a group from every free item and fixes the columns of each group
// that is settled and optimal at their values.
void fix_settled_groups(SettledSearch *w, const SettledInputs *in, bool all_partial,
                        SettledFixings *f, WorkCounter *work) {
    const int32_t items = w->s->m + w->s->nsos;
    for (int32_t u = 0; u < items; u++) {
        if (w->mark[u] != ITEM_FREE) continue;
        w->queued = 0;
        w->taken_count = 0;
        w->mark[u] = ITEM_GROWN;
        w->queue[w->queued++] = u;
        bool ok = grow_group(w, 0, false, work);
        const int32_t grown_items = w->queued;
        const int32_t grown_cols = w->taken_count;
        if (ok) ok = grow_group(w, 0, true, work);
        bool partial = false;
        if (ok) ok = group_optimal(w, in->dmin, in->y, all_partial, in->opt_tol, &partial, work);
        if (!ok) {
            for (int32_t k = 0; k < w->taken_count; k++)
                w->state[w->taken[k]] = k < grown_cols ? COL_EXCLUDED : COL_FREE;
            for (int32_t k = 0; k < w->queued; k++)
                w->mark[w->queue[k]] = k < grown_items ? ITEM_CLOSED : ITEM_FREE;
            continue;
        }
        for (int32_t k = 0; k < w->taken_count; k++) {
            const int32_t j = w->taken[k];
            double v = std::min(std::max(in->x[j], in->lbD[j]), in->ubD[j]);
            if (in->types[j] != 'C') v = std::floor(v + 0.5);
            f->res_lb[j] = v;
            f->res_ub[j] = v;
            f->point[j] = v;
            w->state[j] = COL_DONE;
        }
        f->fixed += w->taken_count;
        if (partial) f->partial_fixed += w->taken_count;
        for (int32_t k = 0; k < w->queued; k++) w->mark[w->queue[k]] = ITEM_CLOSED;
    }
}

// The restarts the fixings ask for: a large share fixed, many columns
// fixed in part-shown groups, or every SOS member fixed.
void request_settled_restarts(MipSearch *search, const SettledSearch *w, const SettledFixings *f) {
    const SettledData &s = *w->s;
    const int32_t n = s.n;
    const double few = std::min(100.0, 0.01 * n);
    bool sos_all_fixed = s.nsos > 0;
    for (int32_t j = 0; j < n && sos_all_fixed; j++)
        if (s.col_sos_beg[j + 1] > s.col_sos_beg[j] && w->cls[j] != CLS_FIXED &&
            w->state[j] != COL_DONE)
            sos_all_fixed = false;
    if (f->fixed > 0.8 * n)
        mip_request_restart(search, 3);
    else if ((f->fixed > n / 5 + 10 && f->partial_fixed > few) || sos_all_fixed)
        mip_request_restart(search, 1);
}

}  // namespace

int node_dual_reductions(MipNode *node, Model *lp, const double *x, const double *d,
                         WorkCounter *work) {
    if (node == nullptr || node->record == nullptr || x == nullptr || d == nullptr) return 0;
    MipSearch *search = node->record->search;
    Model *model = search->header.model;
    Env *env = search->header.env;
    if (model == nullptr || model->data == nullptr ||
        search->settings.strategy.dual_reductions == 0)
        return 0;
    if (search->symmetry.symmetry != nullptr || model_excluded(model)) return 0;
    const ExcludedRowSet *excluded = model->data->excluded_rows;
    if (excluded != nullptr && excluded->hide_depth != 0) return 0;
    if (lp != nullptr) {
        if (lp->data == nullptr || lp->data->scaling.col_scale != nullptr) return 0;
        if (lp->data->excluded_rows != nullptr && lp->data->excluded_rows->hide_depth != 0)
            return 0;
    }
    ImplicationTable *table = search->parts.implications;
    NodeDomain *domain = table != nullptr ? table->domain : nullptr;
    double *lbD = mip_domain_lb(search);
    double *ubD = mip_domain_ub(search);
    const char *types = mip_working_types(search);
    if (domain == nullptr || lbD == nullptr || ubD == nullptr || types == nullptr) return 0;

    SettledData s;
    KSM_TRY(read_model(model, &s));
    const int32_t n = s.n;
    const int32_t m = s.m;
    const int32_t items = m + s.nsos;
    if (n == 0 || items == 0) return 0;
    // The slacks and duals follow the model's columns in the node's block;
    // a relaxation with columns of its own lays them out elsewhere.
    const NodeLpData *lpd = node->record->lp_data;
    if (lpd != nullptr && x == lpd->x && lpd->slack != x + n) return 0;
    if (lpd != nullptr && d == lpd->reduced_costs && lpd->duals != d + n) return 0;
    if (lp != nullptr && lp->data != nullptr && lp->data->num_vars != n) return 0;
    const int32_t lp_rows = lp != nullptr && lp->data != nullptr ? lp->data->num_constrs : m;
    if (lp_rows < m) return 0;
    const double tol = std::min(env->pv.FeasibilityTol, env->pv.IntFeasTol);
    const double opt_tol = env->pv.OptimalityTol;
    // The LP's values are in the sense of the model that was solved.
    const double sense = (lp != nullptr ? lp : model)->data->model_sense < 0 ? -1.0 : 1.0;

    // Slacks, duals and reduced costs in '<' and minimization form.
    const double *slack_in = x + n;
    const double *dual_in = d + n;
    EnvArray<double> slack;
    EnvArray<double> y;
    EnvArray<double> dmin;
    KSM_TRY(slack.reserve(env, m + 1));
    KSM_TRY(y.reserve(env, m + 1));
    KSM_TRY(dmin.reserve(env, n + 1));
    for (int32_t i = 0; i < m; i++) {
        const double sg = row_sign(s.sense[i]);
        slack[i] = sg * slack_in[i];
        y[i] = -sg * sense * dual_in[i];
    }
    for (int32_t j = 0; j < n; j++) dmin[j] = sense * d[j];

    SettledSearch w;
    w.s = &s;
    KSM_TRY(w.cls.reserve(env, n));
    KSM_TRY(w.state.reserve_zeroed(env, n));
    KSM_TRY(w.mark.reserve_zeroed(env, items));
    KSM_TRY(w.queue.reserve(env, items));
    KSM_TRY(w.taken.reserve(env, n));
    const SettledInputs in{.x = x,
                           .slack = slack.data(),
                           .y = y.data(),
                           .dmin = dmin.data(),
                           .lbD = lbD,
                           .ubD = ubD,
                           .types = types,
                           .tol = tol,
                           .opt_tol = opt_tol};
    classify_columns(&w, &in, work);
    close_unsettled(&w, &in, work);
    bool any_free = false;
    for (int32_t u = 0; u < items && !any_free; u++) any_free = w.mark[u] == ITEM_FREE;
    if (!any_free) return 0;
    SettledFixings f;
    const int64_t positions = static_cast<int64_t>(n) + m;
    KSM_TRY(f.res_lb.reserve(env, positions));
    KSM_TRY(f.res_ub.reserve(env, positions));
    KSM_TRY(f.point.reserve(env, n));
    for (int64_t p = 0; p < positions; p++) {
        f.res_lb[p] = lbD[p];
        f.res_ub[p] = ubD[p];
    }
    for (int32_t j = 0; j < n; j++) f.point[j] = x[j];
    const bool all_partial = lp != nullptr || search->root.root_node != node;
    fix_settled_groups(&w, &in, all_partial, &f, work);
    if (f.fixed <= 0) return 0;
    // The point with the fixings must satisfy the model.
    if (point_violation(&s, f.point.data(), tol) > env->pv.FeasibilityTol) return 0;
    request_settled_restarts(search, &w, &f);
    // Applying the fixings.
    const double few = std::min(100.0, 0.01 * n);
    if (lp == nullptr && search->restarts.restart_level == 0 &&
        !(f.partial_fixed > few && f.partial_fixed > 0.7 * f.fixed))
        return 0;
    if (lp != nullptr && mip_in_parallel_phase(search)) {
        for (int32_t j = 0; j < n; j++) {
            if (f.res_lb[j] > lbD[j] + 1e-6)
                KSM_TRY(submit_global_bound_change(node, j, '>', f.res_lb[j]));
            else if (f.res_ub[j] < ubD[j] - 1e-6)
                KSM_TRY(submit_global_bound_change(node, j, '<', f.res_ub[j]));
        }
        return 0;
    }
    search->nodes.lp_settled_reductions++;
    return domain_reset_bounds(env, domain, nullptr, f.res_lb.data(), f.res_ub.data(), work);
}
