// The auxiliary-model separator (see the header).  Rows are read in their
// '<' form (a '>' row stored unnegated is multiplied by -1), so a row
// class is a sum of '<' rows or of '=' rows.
#include "cuts/aux_model_cuts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cuts/separator_rows.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_offer.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/deferred_buffer.h"
#include "mip/symmetry/symmetry_detection.h"
#include "mip/symmetry/symmetry_records.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_class.h"
#include "presolve/kernel/submodel_solve.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/params.h"
#include "runtime/run_settings.h"
#include "runtime/submip_env.h"
#include "runtime/work.h"

namespace {

// The tolerance is relative for magnitudes above 1 and absolute below: 1e6 and 1e6 + 5e-4 agree
// because the allowance is 1e-3, while 0 and 2e-9 differ.
constexpr double kSameValue = 1e-9;
// add_mapped drops a cut whose cosine with the objective reaches this magnitude, whatever the
// sign.
constexpr double kParallel = 0.9;

bool same(double a, double b) {
    return std::fabs(a - b) <= kSameValue * std::fmax(1.0, std::fmax(std::fabs(a), std::fabs(b)));
}

// The classes of columns and rows: element lists sorted by class, with
// each class's start in them.
struct AuxClasses {
    int32_t K = 0, I = 0;
    // The start arrays have one entry more than there are classes, so class c is order[start[c]]
    // up to but excluding order[start[c + 1]]. Members are ascending, and the first one serves as
    // the representative in the later steps.
    EnvArray<int32_t> col_class, col_start, col_order;
    EnvArray<int32_t> row_class, row_start, row_order;
};

// The auxiliary model's columns: one per column class, its coefficients
// summed per row class.
struct AuxColumns {
    // ind holds row class numbers, not rows. Each column is built from one representative's
    // entries, so num_nzs slots are enough for ind and val.
    EnvArray<int64_t> beg;
    EnvArray<int> len, ind;
    EnvArray<double> val, obj, lb, ub;
    EnvArray<char> type;
};

// Groups elements 0..count-1 by label (0..classes-1) into order/start.
int group_by_label(Env *env, int32_t count, int32_t classes, const int32_t *label,
                   EnvArray<int32_t> *start, EnvArray<int32_t> *order) {
    // A counting sort. The counts go one slot to the right, so the running sum turns them into
    // starts. Labels 1, 0, 1 give counts 0, 1, 2, then starts 0, 1, 3 and the order 1, 0, 2. Start
    // must begin at zero for this.
    KSM_TRY(start->reserve_zeroed(env, classes + 1));
    KSM_TRY(order->reserve(env, count + 1));
    for (int32_t e = 0; e < count; e++) (*start)[label[e] + 1]++;
    for (int32_t c = 0; c < classes; c++) (*start)[c + 1] += (*start)[c];
    // The fill positions advance in a copy, because the starts have to survive as part of the
    // result.
    EnvArray<int32_t> next;
    KSM_TRY(next.reserve(env, classes + 1));
    for (int32_t c = 0; c < classes; c++) next[c] = (*start)[c];
    for (int32_t e = 0; e < count; e++) (*order)[next[label[e]]++] = e;
    return 0;
}

// The entries of one row as (column class, coefficient) pairs.
struct RowPair {
    int32_t cls;
    double val;
};

// The comparison is exact on purpose of ordering: a tolerance would not be transitive, and
// std::sort needs a strict weak order.
bool pair_less(const RowPair &a, const RowPair &b) {
    return a.cls != b.cls ? a.cls < b.cls : a.val < b.val;
}

// Column classes from the orbit labels (renumbered in column order), then
// row classes: rows of equal sense, right-hand side and entries over the
// column classes.  *ok 0 when a column class mixes continuous and other
// columns or objective coefficients.
int aux_group_classes(const ModelData *d, const char *types, const int32_t *orbit, Env *env,
                      AuxClasses *cl, int *ok, WorkCounter *work) {
    const int32_t n = d->num_vars, m = d->num_constrs;
    *ok = 0;
    EnvArray<int32_t> map;
    KSM_TRY(map.reserve(env, n + 1));
    KSM_TRY(cl->col_class.reserve(env, n + 1));
    // -1 marks a label that no column has used yet. Labels are numbered on first sight, so orbit
    // labels 5, 5, 2 become classes 0, 0, 1.
    for (int32_t j = 0; j < n; j++) map[j] = -1;
    for (int32_t j = 0; j < n; j++) {
        const int32_t label = orbit[j];
        // A label outside 0..n-1 cannot index map; the function then returns without error but
        // with *ok still 0, and the caller adds no cuts.
        if (label < 0 || label >= n) return 0;
        if (map[label] < 0) map[label] = cl->K++;
        cl->col_class[j] = map[label];
    }
    KSM_TRY(group_by_label(env, n, cl->K, cl->col_class.data(), &cl->col_start, &cl->col_order));
    for (int32_t c = 0; c < cl->K; c++) {
        const int32_t j0 = cl->col_order[cl->col_start[c]];
        for (int32_t p = cl->col_start[c] + 1; p < cl->col_start[c + 1]; p++) {
            const int32_t j = cl->col_order[p];
            // Each member is compared with the class's first column. Only continuous against not
            // continuous matters here, so a class may hold binary and integer columns together;
            // their sum is integral either way.
            if ((types[j] == 'C') != (types[j0] == 'C') || !same(d->lin.obj[j], d->lin.obj[j0]))
                return 0;
        }
    }
    // Row-wise pairs.
    EnvArray<int64_t> rbeg;
    EnvArray<RowPair> pairs;
    // The matrix is stored by columns, so the rows are gathered by a second counting sort: entries
    // per row, running sums, then a fill through a moving copy of the starts.
    KSM_TRY(rbeg.reserve_zeroed(env, m + 1));
    KSM_TRY(pairs.reserve(env, d->num_nzs + 1));
    for (int32_t j = 0; j < n; j++) {
        const int64_t b = d->matrix.col_beg[j];
        for (int64_t k = b; k < b + d->matrix.col_len[j]; k++) rbeg[d->matrix.row_ind[k] + 1]++;
    }
    for (int32_t i = 0; i < m; i++) rbeg[i + 1] += rbeg[i];
    {
        EnvArray<int64_t> fill;
        KSM_TRY(fill.reserve(env, m + 1));
        for (int32_t i = 0; i < m; i++) fill[i] = rbeg[i];
        for (int32_t j = 0; j < n; j++) {
            const int64_t b = d->matrix.col_beg[j];
            for (int64_t k = b; k < b + d->matrix.col_len[j]; k++) {
                const int32_t i = d->matrix.row_ind[k];
                // The pair carries the column's class instead of the column. Two rows that differ
                // by exchanging columns of one class therefore get the same list.
                pairs[fill[i]++] = RowPair{cl->col_class[j], model_row_le_sign(d, i) * d->matrix.coef[k]};
            }
        }
    }
    // Sorting brings each row to one canonical order, so that compare can go through two rows
    // position by position.
    for (int32_t i = 0; i < m; i++) std::sort(&pairs[rbeg[i]], &pairs[0] + rbeg[i + 1], pair_less);
    work_counter_charge(work, 8.0 * double(d->num_nzs) + 4.0 * (n + m));
    EnvArray<int32_t> rows;
    KSM_TRY(rows.reserve(env, m + 1));
    for (int32_t i = 0; i < m; i++) rows[i] = i;
    auto sense_of = [&](int32_t i) { return d->lin.sense[i] == '=' ? '=' : '<'; };
    auto rhs_of = [&](int32_t i) { return model_row_le_sign(d, i) * d->lin.rhs[i]; };
    // -1, 0, 1 on (sense, rhs, length, entries).
    auto compare = [&](int32_t a, int32_t b) {
        // Right-hand sides and coefficients are compared exactly here. Rows that differ by
        // rounding fall into different classes, and the tolerant test of the column sums in
        // aux_class_columns then decides whether the grouping can be used.
        if (sense_of(a) != sense_of(b)) return sense_of(a) < sense_of(b) ? -1 : 1;
        if (rhs_of(a) != rhs_of(b)) return rhs_of(a) < rhs_of(b) ? -1 : 1;
        const int64_t la = rbeg[a + 1] - rbeg[a], lb = rbeg[b + 1] - rbeg[b];
        if (la != lb) return la < lb ? -1 : 1;
        for (int64_t t = 0; t < la; t++) {
            const RowPair &p = pairs[rbeg[a] + t], &q = pairs[rbeg[b] + t];
            if (pair_less(p, q)) return -1;
            if (pair_less(q, p)) return 1;
        }
        return 0;
    };
    // Ties are broken by the row index, which makes the order independent of how std::sort treats
    // equal elements.
    std::sort(rows.data(), rows.data() + m,
              [&](int32_t a, int32_t b) { return compare(a, b) != 0 ? compare(a, b) < 0 : a < b; });
    work_counter_charge(work, 20.0 * m * std::log2(double(m) + 2.0));
    KSM_TRY(cl->row_class.reserve(env, m + 1));
    // Equal rows are neighbours after the sort, so comparing each row with its predecessor finds
    // every class boundary.
    for (int32_t p = 0; p < m; p++) {
        if (p > 0 && compare(rows[p - 1], rows[p]) != 0) cl->I++;
        cl->row_class[rows[p]] = cl->I;
    }
    // Turns the last class index into the number of classes. This relies on at least one row,
    // which separate_aux_model_cuts checks before the call.
    cl->I++;
    KSM_TRY(group_by_label(env, m, cl->I, cl->row_class.data(), &cl->row_start, &cl->row_order));
    *ok = 1;
    return 0;
}

// The summed coefficients of column j per row class into acc (touched
// classes listed in list, *count of them).  acc holds 0 outside the list.
void column_sums(const ModelData *d, const AuxClasses &cl, int32_t j, double *acc, int32_t *seen,
                 int32_t *list, int32_t *count) {
    *count = 0;
    // A separate seen mark is needed because a sum can cancel: entries 1 and -1 in one row class
    // leave acc at 0, yet the class must be listed once and not twice.
    const int64_t b = d->matrix.col_beg[j];
    for (int64_t k = b; k < b + d->matrix.col_len[j]; k++) {
        const int32_t i = d->matrix.row_ind[k];
        const int32_t r = cl.row_class[i];
        if (seen[r] == 0) {
            seen[r] = 1;
            list[(*count)++] = r;
        }
        acc[r] += model_row_le_sign(d, i) * d->matrix.coef[k];
    }
}

// Resets just the touched classes, so the cost follows the column's length rather than the number
// of row classes. Skipping it would leak one column's sums into the next.
void clear_sums(double *acc, int32_t *seen, const int32_t *list, int32_t count) {
    for (int32_t t = 0; t < count; t++) {
        acc[list[t]] = 0.0;
        seen[list[t]] = 0;
    }
}

// The columns of the auxiliary model from the representatives, after the
// check that every column of a class has the representative's sums.  *ok
// 0 when one does not.
int aux_class_columns(const ModelData *d, const AuxClasses &cl, const char *types,
                      const double *lb, const double *ub, double inf, Env *env, AuxColumns *out,
                      int *ok, WorkCounter *work) {
    *ok = 0;
    const int32_t I = cl.I, K = cl.K;
    EnvArray<double> ref, acc;
    EnvArray<int32_t> ref_seen, seen, ref_list, list;
    KSM_TRY(ref.reserve_zeroed(env, I + 1));
    KSM_TRY(acc.reserve_zeroed(env, I + 1));
    KSM_TRY(ref_seen.reserve_zeroed(env, I + 1));
    KSM_TRY(seen.reserve_zeroed(env, I + 1));
    KSM_TRY(ref_list.reserve(env, I + 1));
    KSM_TRY(list.reserve(env, I + 1));
    KSM_TRY(out->beg.reserve(env, K + 1));
    KSM_TRY(out->len.reserve(env, K + 1));
    KSM_TRY(out->ind.reserve(env, d->num_nzs + 1));
    KSM_TRY(out->val.reserve(env, d->num_nzs + 1));
    KSM_TRY(out->obj.reserve(env, K + 1));
    KSM_TRY(out->lb.reserve(env, K + 1));
    KSM_TRY(out->ub.reserve(env, K + 1));
    KSM_TRY(out->type.reserve(env, K + 1));
    int64_t pos = 0;
    for (int32_t c = 0; c < K; c++) {
        const int32_t j0 = cl.col_order[cl.col_start[c]];
        int32_t nref = 0;
        column_sums(d, cl, j0, ref.data(), ref_seen.data(), ref_list.data(), &nref);
        work_counter_charge(work, 5.0 * d->matrix.col_len[j0]);
        bool equal = true;
        double lo = 0.0, hi = 0.0;
        for (int32_t p = cl.col_start[c]; p < cl.col_start[c + 1]; p++) {
            const int32_t j = cl.col_order[p];
            // Once one member is unbounded the class's bound stays infinite; otherwise the bounds
            // add up. Three columns over [0, 1] give [0, 3].
            lo = lb[j] <= -inf || lo <= -inf ? -inf : lo + lb[j];
            hi = ub[j] >= inf || hi >= inf ? inf : hi + ub[j];
            // The representative needs no comparison with itself. After a mismatch the remaining
            // members are passed over as well, since the result is already lost.
            if (p == cl.col_start[c] || !equal) continue;
            int32_t nj = 0;
            column_sums(d, cl, j, acc.data(), seen.data(), list.data(), &nj);
            work_counter_charge(work, 3.0 * d->matrix.col_len[j]);
            // Both lists are needed. The first pass finds row classes where the column has a sum
            // and the representative has none (ref is 0 there), the second finds the opposite
            // case.
            for (int32_t t = 0; t < nj && equal; t++) equal = same(acc[list[t]], ref[list[t]]);
            for (int32_t t = 0; t < nref && equal; t++)
                equal = same(acc[ref_list[t]], ref[ref_list[t]]);
            clear_sums(acc.data(), seen.data(), list.data(), nj);
        }
        out->beg[c] = pos;
        int32_t len = 0;
        for (int32_t t = 0; t < nref; t++) {
            const int32_t r = ref_list[t];
            // A class whose entries cancelled exactly is listed but contributes no coefficient to
            // the auxiliary matrix.
            if (ref[r] == 0.0) continue;
            out->ind[pos] = r;
            out->val[pos] = ref[r];
            pos++;
            len++;
        }
        out->len[c] = len;
        clear_sums(ref.data(), ref_seen.data(), ref_list.data(), nref);
        if (!equal) return 0;
        // The objective takes one member's coefficient, not the sum: with cost 2 on each of three
        // columns, 2 times the class variable is already their total cost.
        out->obj[c] = d->lin.obj[j0];
        out->lb[c] = lo;
        out->ub[c] = hi;
        // A class variable is binary only when its summed bounds are exactly [0, 1], as for a
        // single binary column. Two binaries give [0, 2] and a general integer.
        out->type[c] = types[j0] == 'C' ? 'C' : lo == 0.0 && hi == 1.0 ? 'B' : 'I';
    }
    *ok = 1;
    return 0;
}

// The auxiliary model in a private copy of the search's environment
// (aux_solve_and_lift_cuts makes it silent before anything runs on it).
int aux_build_orbit_model(const ModelData *d, const AuxClasses &cl, const AuxColumns &cols,
                          Env *env, Model **out) {
    const int32_t I = cl.I;
    EnvArray<double> rhs;
    EnvArray<char> sense;
    KSM_TRY(rhs.reserve_zeroed(env, I + 1));
    KSM_TRY(sense.reserve(env, I + 1));
    for (int32_t r = 0; r < I; r++) {
        // The rows of a class share their sense in '<' form, so the first row settles it. Their
        // right-hand sides are added: three rows with right-hand side 1 become one row with 3.
        const int32_t first = cl.row_order[cl.row_start[r]];
        sense[r] = d->lin.sense[first] == '=' ? '=' : '<';
        for (int32_t p = cl.row_start[r]; p < cl.row_start[r + 1]; p++) {
            const int32_t i = cl.row_order[p];
            rhs[r] += model_row_le_sign(d, i) * d->lin.rhs[i];
        }
    }
    KSM_TRY(model_load_forward(env, out, 1, 1, d->model_name, cl.K, I, 1, d->lin.obj_con,
                               cols.obj.data(), sense.data(), rhs.data(), cols.beg.data(),
                               cols.len.data(), cols.ind.data(), cols.val.data(), cols.lb.data(),
                               cols.ub.data(), cols.type.data(), 0, nullptr, nullptr, nullptr,
                               nullptr, nullptr, 0));
    return 0;
}

// The auxiliary model's root starts from the node (aux_orbit_start);
// nothing without the node's duals for the model's rows.
int aux_attach_orbit_start(const MipNode *node, const ModelData *d, const AuxClasses &cl,
                           const double *x, Model *aux, WorkCounter *work) {
    const NodeLpData *lp = node->record->lp_data;
    // Duals that cover fewer rows than the model has cannot be averaged over the classes. The
    // auxiliary root then simply starts without this point.
    if (lp == nullptr || lp->duals == nullptr || lp->row_count < d->num_constrs) return 0;
    Env *env = aux->env;
    EnvArray<double> primal, dual;
    KSM_TRY(primal.reserve(env, std::max(cl.K, 1)));
    KSM_TRY(dual.reserve(env, std::max(cl.I, 1)));
    const AuxColumnClasses columns{.start = cl.col_start.data(), .order = cl.col_order.data(),
                                   .count = cl.K};
    const AuxColumnClasses rows{.start = cl.row_start.data(), .order = cl.row_order.data(),
                                .count = cl.I};
    aux_orbit_start(d, &columns, &rows, x, lp->duals, primal.data(), dual.data());
    work_counter_charge(work, double(d->num_vars) + double(d->num_constrs));
    return model_set_root_start(aux, cl.I, cl.K, primal.data(), dual.data());
}

// Adds one mapped cut a * x <= rhs (offer->sense '<') when it is not
// nearly parallel to the objective.
int add_mapped(MipNode *node, const ModelData *d, double obj_norm2, const CutOffer *offer,
               int32_t *count, WorkCounter *work) {
    const int32_t len = offer->len;
    const int32_t *ind = offer->ind;
    const double *val = offer->val;
    double a2 = 0.0, ao = 0.0;
    for (int32_t t = 0; t < len; t++) {
        a2 += val[t] * val[t];
        ao += val[t] * d->lin.obj[ind[t]];
    }
    // A product of squared norms near zero, as with a zero objective, keeps the cut and avoids the
    // division. For objective (1, 1), the cut (1, 1) has cosine 2 / 2 = 1 and is dropped, while
    // (1, 0) has about 0.71 and is kept.
    const double prod = a2 * obj_norm2;
    if (!(prod < 1e-10 || std::fabs(ao) / std::sqrt(prod) < kParallel)) return 0;
    int added = 0;
    KSM_TRY(add_ranked_cut_to_pool(node, nullptr, offer, &added, work));
    if (added != 0) (*count)++;
    return 0;
}

// Solves the root of the auxiliary model and maps the cuts of its final
// root LP back to the search's columns.
int aux_solve_and_lift_cuts(MipNode *node, const AuxClasses &cl, Model *aux, int32_t *count,
                            WorkCounter *work) {
    MipSearch *search = node->record->search;
    Env *parent = search->header.env;
    const ModelData *d = search->header.model->data;
    // Taken before the auxiliary solve charges its own work, because the deadline below is a share
    // of it.
    const double root_work = mip_timer_sum(search, -1, work);
    Env *env = aux->env;
    KSM_TRY(aux_env_make(env, AUX_ENV_CUT_SUBMIP));
    env->context.sub_solve_level = 1;
    RunSettings run = run_settings_keep();
    run.lp.method = -1;
    run.limit.cutoff = mip_incumbent_obj(search);
    if (parent->pv.KEST_PAR_WEAKSYMMCUTS >= 2) run.mip.cuts = 2;
    run_settings_apply(env, &run, nullptr);
    env->context.lp_cutoff = run.limit.cutoff;
    // The limit is one percent of that work plus a fixed 1e8: with 1e10 units so far, the
    // auxiliary solve gets 2e8.
    env_set_work_deadline(env, 0.01 * root_work + 1e8, work);
    if (node->record->main_thread_mark != 0)
        KSM_TRY(callback_forward_polling(search->header.model, aux));
    int status = 0;
    KSM_TRY(submodel_optimize(aux, work, &status));
    // When presolve made a model of its own, the search hangs on that one, so it is looked up
    // there first. The active search linked from it takes precedence.
    const Model *solved = aux->presolve_link.presolved != nullptr ? aux->presolve_link.presolved : aux;
    const MipSearch *as = solved->mip_search;
    if (as == nullptr) return 0;
    if (as->links.active != nullptr) as = as->links.active;
    const CutManager *manager = as->parts.cut_manager;
    // Cut columns are read below as class numbers. That needs one column per class, so a search on
    // a model with another number of columns gives nothing.
    if (manager == nullptr || as->header.model == nullptr ||
        as->header.model->data->num_vars != cl.K)
        return 0;
    const CutPoolList &list = manager->active.list;
    if (list.count <= 0) return 0;
    // The norm is taken over the search's columns, not the classes, because add_mapped measures
    // the angle after a cut has been mapped back.
    double obj_norm2 = 0.0;
    for (int32_t j = 0; j < d->num_vars; j++) obj_norm2 += d->lin.obj[j] * d->lin.obj[j];
    Env *senv = search->header.env;
    const AuxColumnClasses classes{.start = cl.col_start.data(),
                                   .order = cl.col_order.data(),
                                   .count = cl.K};
    EnvArray<int32_t> ind;
    EnvArray<double> val;
    for (int32_t k = 0; k < list.count; k++) {
        const PoolCut *cut = list.cuts[k];
        if (cut == nullptr || cut->lazy != 0 || cut->type == CUT_LAZY || cut->type == CUT_MODEL_LAZY)
            continue;
        KSM_TRY(aux_map_cut(node, &classes, cut, obj_norm2, senv, &ind, &val, count, work));
    }
    return 0;
}

}  // namespace

int aux_map_cut(MipNode *node, const AuxColumnClasses *column_classes, const PoolCut *cut,
                double obj_norm2, Env *env, EnvArray<int32_t> *ind, EnvArray<double> *val,
                int32_t *count, WorkCounter *work) {
    const int32_t *class_start = column_classes->start;
    const int32_t *class_order = column_classes->order;
    const int32_t classes = column_classes->count;
    const ModelData *d = node->record->search->header.model->data;
    // The first pass sizes the mapped cut. One column outside the classes drops the whole cut,
    // since leaving out a single term would give a different inequality.
    int32_t len = 0;
    for (int32_t t = 0; t < cut->len; t++) {
        const int32_t c = cut->ind[t];
        if (c < 0 || c >= classes) return 0;
        len += class_start[c + 1] - class_start[c];
    }
    if (len <= 0) return 0;
    KSM_TRY(ind->reserve(env, len));
    KSM_TRY(val->reserve(env, len));
    int32_t p = 0;
    for (int32_t t = 0; t < cut->len; t++) {
        const int32_t c = cut->ind[t];
        // Each member gets the class's coefficient undivided, since the class variable is the
        // members' sum. With classes {0, 3} and {2}, 2 X0 + X1 <= 3 becomes 2 x0 + 2 x3 + x2 <= 3,
        // and the right-hand side stays.
        const double a = cut->scale * cut->val[t];
        for (int32_t q = class_start[c]; q < class_start[c + 1]; q++) {
            (*ind)[p] = class_order[q];
            (*val)[p] = a;
            p++;
        }
    }
    work_counter_charge(work, 5.0 * len);
    const double rhs = cut->scale * cut->rhs;
    // The cut's own sense: '>' reads as its negation, '=' as both.
    CutOffer offer{.len = len, .ind = ind->data(), .val = val->data(), .sense = '<', .rhs = rhs,
                   .type = cut->type, .rank = cut->rank};
    // The '<' reading has to be offered first, because the next block negates val in place and
    // offer points at that same array.
    if (cut->sense == '<' || cut->sense == '=')
        KSM_TRY(add_mapped(node, d, obj_norm2, &offer, count, work));
    if (cut->sense == '>' || cut->sense == '=') {
        for (int32_t t = 0; t < len; t++) (*val)[t] = -(*val)[t];
        offer.rhs = -rhs;
        KSM_TRY(add_mapped(node, d, obj_norm2, &offer, count, work));
    }
    return 0;
}

void aux_orbit_start(const ModelData *d, const AuxColumnClasses *columns,
                     const AuxColumnClasses *rows, const double *x, const double *duals,
                     double *primal, double *dual) {
    // The class variable stands for a sum, so the values add up, whereas duals are averaged. Rows
    // with right-hand side 1 and duals 0.2, 0.4 and 0 give 0.2; times the summed right-hand side 3
    // this is 0.6, the total the three rows contributed.
    for (int32_t c = 0; c < columns->count; c++) {
        primal[c] = 0.0;
        for (int32_t p = columns->start[c]; p < columns->start[c + 1]; p++)
            primal[c] += x[columns->order[p]];
    }
    for (int32_t r = 0; r < rows->count; r++) {
        dual[r] = 0.0;
        const int32_t size = rows->start[r + 1] - rows->start[r];
        for (int32_t p = rows->start[r]; p < rows->start[r + 1]; p++) {
            const int32_t i = rows->order[p];
            dual[r] += d->lin.sense[i] == '>' ? -duals[i] : duals[i];
        }
        if (size > 0) dual[r] /= size;
    }
}

int separate_aux_model_cuts(MipNode *node, const double *x, int32_t *count, WorkCounter *work) {
    if (node == nullptr || node->record == nullptr || x == nullptr) return 0;
    MipSearch *search = node->record->search;
    Model *model = search->header.model;
    const ModelData *d = model->data;
    // The classes are built from linear rows, bounds, types and linear objective coefficients.
    // Other structure would be missing from the auxiliary model, so such models are left out.
    if (d->num_vars <= 0 || d->num_constrs <= 0 || d->num_sos > 0 || model_has_genconstrs(model) ||
        d->num_pwl_obj_vars > 0 || model_is_qp(model) || model_has_q_or_nl_constraints(model) ||
        model_has_nl_objective(model))
        return 0;
    // The orbits of a detection of this call's own; its record is not
    // installed.
    Env *env = search->header.env;
    EnvArray<int32_t> orbit;
    KSM_TRY(orbit.reserve(env, d->num_vars));
    // Starting at 1 makes a status that is not filled in read as no result; the test below accepts
    // just 0 with at least one generator.
    int32_t status = 1, generators = 0;
    MipSymmetry *record = nullptr;
    SymmetryDetectRequest request;
    request.node = node;
    SymmetryDetectOutputs outputs;
    outputs.status = &status;
    outputs.generators = &generators;
    outputs.orbit_labels = orbit.data();
    outputs.record_out = &record;
    const int drc = mip_detect_symmetry(search, &request, &outputs, work);
    // The record is freed before the return code is looked at, so that it is also released when
    // the detection fails.
    mip_symmetry_data_free(env, &record);
    KSM_TRY(drc);
    if (status != 0 || generators < 1) return 0;
    const char *types = mip_column_types(search);
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    if (types == nullptr || lb == nullptr || ub == nullptr) return 0;
    AuxClasses cl;
    int ok = 0;
    KSM_TRY(aux_group_classes(d, types, orbit.data(), env, &cl, &ok, work));
    if (ok == 0) return 0;
    AuxColumns cols;
    KSM_TRY(aux_class_columns(d, cl, types, lb, ub, env->pv.KEST_PAR_INFBOUND, env, &cols, &ok,
                              work));
    if (ok == 0) return 0;
    // From here on errors go through cleanup instead of returning directly, because the auxiliary
    // model has to be destroyed on success and failure alike.
    Model *aux = nullptr;
    int rc = 0;
    KSM_TRY_GOTO(aux_build_orbit_model(d, cl, cols, env, &aux));
    KSM_TRY_GOTO(aux_attach_orbit_start(node, d, cl, x, aux, work));
    KSM_TRY_GOTO(aux_solve_and_lift_cuts(node, cl, aux, count, work));
cleanup:
    model_destroy(&aux);
    return rc;
}

namespace {

int aux_model_round(const CutRound *round, WorkCounter *work) {
    // Separation is limited to the search's root node; at other nodes the round succeeds without
    // cuts.
    if (round->node == nullptr || round->search == nullptr ||
        round->node != round->search->root.root_node)
        return 0;
    return separate_aux_model_cuts(round->node, round->lp_point, round->found, work);
}

}  // namespace

int aux_model_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                             PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    return cut_round_exec(call, outcome, work, aux_model_round);
}
