// Column maps of a reduction log as the variable attributes state them:
// VarPreStat (where each original column went) and PreFixVal (the value of
// a removed column that the presolved columns do not decide), and the
// plain column map that keeps nothing in the log.
#include "presolve/postsolve/crush.h"

#include <algorithm>

#include "model/model.h"
#include "presolve/postsolve/crush_internal.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

// The presolve results of a model for its variable attributes: its log,
// when the log belongs to the model's current variables.
ReductionLog *attr_log(Model *model) {
    if (model == nullptr || model->data == nullptr) return nullptr;
    ReductionLog *log = model->presolve_link.log;
    if (log == nullptr || log->orig_num_vars != model->data->num_vars) return nullptr;
    return log;
}

// The whole range when count is -1 without a list.
void attr_range(const Model *model, int *start, int *count, const int *ind) {
    if (*count < 0 && ind == nullptr) {
        *start = 0;
        *count = model->data->num_vars;
    }
}

}  // namespace

int crush_col_map_plain(const ReductionLog *log, int *out) {
    if (log == nullptr || out == nullptr) return ERR_NULL_ARGUMENT;
    if (log->col_map == nullptr && log->num_cols > 0) return ERR_DATA_NOT_AVAILABLE;
    const int32_t m = log->num_cols;
    for (int32_t j = 0; j < m; j++) out[j] = log->col_map[j] >= 0 ? log->col_map[j] : -1;
    auto mark = [&](int32_t j) {
        if (j >= 0 && j < m) out[j] = CRUSH_DERIVED;
    };
    auto derived = [&](int32_t j) { return j >= 0 && j < m && out[j] == CRUSH_DERIVED; };
    for (const ReductionRecord *r = log->records; r != nullptr; r = r->next) {
        const void *payload = r->payload;
        switch (r->type) {
        case REDREC_SUBST_COL: {
            const SubstTerms t = subst_terms(payload);
            if (derived(t.col)) break;
            for (int32_t k = 0; k < t.n; k++)
                if (derived(t.cols[k])) {
                    mark(t.col);
                    break;
                }
            break;
        }
        case REDREC_PARALLEL_MERGE: {
            const RedParallelMerge *p = static_cast<const RedParallelMerge *>(payload);
            mark(p->kept);
            mark(p->removed);
            break;
        }
        case REDREC_COL_FROM_ROWS:
        case REDREC_COL_AFFINE:
        case REDREC_CANCEL:
        case REDREC_CRUSH: mark(record_col(r->type, payload)); break;
        case REDREC_AGG_PAIR:
            if (r->next != nullptr) mark(record_col(r->next->type, r->next->payload));
            break;
        case REDREC_SYMMETRY: {
            const RedSymmetry *p = static_cast<const RedSymmetry *>(payload);
            for (int32_t i = 0; i < p->n; i++) mark(p->columns[i]);
            break;
        }
        case REDREC_PARALLEL_ROWS: {
            const RedParallelRows *p = static_cast<const RedParallelRows *>(payload);
            for (int32_t k = p->f; k < p->f + p->m; k++)
                if (p->columns[k] >= 0) mark(p->columns[k]);
            break;
        }
        case REDREC_XOR: mark(record_col(r->type, payload)); break;
        default: break;
        }
    }
    return 0;
}

int crush_col_index_map(Model *model, int start, int count, const int *ind, int *out) {
    ReductionLog *log = attr_log(model);
    if (log == nullptr) return ERR_DATA_NOT_AVAILABLE;
    if (out == nullptr && count != 0) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    KSM_TRY(crush_col_map_prepare(env, log));
    attr_range(model, &start, &count, ind);
    const int32_t *map = log->crush_col_map;
    for (int i = 0; i < count; i++) {
        const int32_t j = ind != nullptr ? ind[i] : start + i;
        const int32_t code = map[j];
        out[i] = code >= 0 ? code : code == -1 ? -1 : CRUSH_DERIVED;
    }
    // KEST_PAR_MOREPREINFO would compose the map through the logs of the
    // presolved model's nested MIP searches; this build has no MIP search,
    // so the map of this log is the whole answer.
    return 0;
}

int crush_col_values_known(Model *model, int start, int count, const int *ind, double *out) {
    ReductionLog *log = attr_log(model);
    if (log == nullptr) return ERR_DATA_NOT_AVAILABLE;
    if (out == nullptr && count != 0) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    KSM_TRY(crush_col_map_prepare(env, log));
    attr_range(model, &start, &count, ind);
    // The value a removed column takes when every presolved column is 0:
    // the uncrush of the all-zero presolved point.  A removed column that no
    // record sets has no such value.
    const int32_t n = log->orig_num_vars;
    EnvArray<double> zero, x;
    KSM_TRY(zero.reserve_zeroed(env, std::max(log->presolved_num_cols, 1)));
    KSM_TRY(x.reserve(env, std::max(n, 1)));
    for (int32_t j = 0; j < n; j++) x[j] = CRUSH_UNKNOWN;
    KSM_TRY(uncrush_primal(env, log, zero.data(), x.data(), n));
    const int32_t *map = log->crush_col_map;
    for (int i = 0; i < count; i++) {
        const int32_t j = ind != nullptr ? ind[i] : start + i;
        out[i] = map[j] == -1 ? x[j] : CRUSH_UNKNOWN;
    }
    return 0;
}
