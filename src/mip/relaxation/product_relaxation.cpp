// The product-term map of a search and the node refresh of its rows: the
// entries (adaptive rows, McCormick blocks of bilinear constraints,
// linearization blocks of function constraints), their index by LP row
// and by column, and the per-relaxation state that recomputes the entries
// whose columns' bounds moved and hands the changes to the LP model.
#include "mip/relaxation/product_relaxation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "kestrum_c.h"
#include "mip/relaxation/func_relaxation.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_search.h"
#include "model/change_elements.h"
#include "model/model.h"
#include "model/nlfunc.h"
#include "presolve/quadratic/product_relax_rows.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/index_set.h"
#include "runtime/work.h"

namespace {

// Bound moves at or below this leave an entry alone.
constexpr double MOVED_BOUND_TOL = 1e-10;
constexpr int32_t QUEUE_COEF_LIMIT = 2000000000;

template <typename T>
int grow_array(Env *env, T *&array, int64_t old_count, int64_t capacity) {
    T *grown = env_calloc_n<T>(env, capacity);
    if (grown == nullptr) return ERR_OUT_OF_MEMORY;
    if (array != nullptr && old_count > 0) std::memcpy(grown, array, sizeof(T) * old_count);
    env_free(env, array);
    array = grown;
    return 0;
}

void release_column_index(Env *env, ProductTermMap *map) {
    env_free_clear(env, map->column_starts);
    env_free_clear(env, map->column_entries);
}

// The entry a row belongs to, -1 when none.
int32_t row_entry(const ProductTermMap *map, int32_t row) {
    if (map == nullptr || row < 0 || row >= map->row_map_length) return -1;
    return map->row_map[row];
}

// Points row_map at entry e for the rows [first, end).
int map_rows(Env *env, ProductTermMap *map, int32_t first, int32_t end, int32_t e) {
    if (end > map->row_map_length) KSM_TRY(product_map_grow_rows(env, map, end));
    for (int32_t r = first; r < end; r++) map->row_map[r] = e;
    return 0;
}

// The one or two columns of an entry; *second -1 when there is one.
void entry_columns(const ProductTermMap *map, const ProductTermEntry &entry,
                   const MipSearch *search, int32_t *first, int32_t *second) {
    *first = -1;
    *second = -1;
    const ModelData *d = search->header.model->data;
    if (entry.kind == PRODUCT_ENTRY_ADAPTIVE) {
        *first = entry.column;
    } else if (entry.kind == PRODUCT_ENTRY_BILINEAR) {
        if (entry.index < 0 || entry.index >= d->num_bilinear) return;
        *first = d->quad.bl_factor[2 * entry.index];
        *second = d->quad.bl_factor[2 * entry.index + 1];
    } else if (entry.kind == PRODUCT_ENTRY_FUNCTION) {
        const NLFuncConstrList *list = d->nl.nlfunc;
        if (list == nullptr || entry.index < 0 || entry.index >= list->len) return;
        *first = nlfunc_argvar(list->items[entry.index]);
        *second = nlfunc_resvar(list->items[entry.index]);
    }
    if (*first < 0 || *first >= map->column_count) *first = -1;
    if (*second < 0 || *second >= map->column_count || *second == *first) *second = -1;
    if (*first < 0) {
        *first = *second;
        *second = -1;
    }
}

// The search model's own column bounds (the map keeps them for the
// entries' changed flags).
int read_model_bounds(Env *env, ProductTermMap *map, Model *model) {
    const int32_t n = map->column_count;
    if (map->model_lb != nullptr || n <= 0) return 0;
    int rc = 0;
    map->model_lb = env_calloc_array<double>(env, size_t(n), &rc);
    map->model_ub = env_calloc_array<double>(env, size_t(n), &rc);
    KSM_TRY(rc);
    KSM_TRY(KSMgetdblattrarray(model, "LB", 0, n, map->model_lb));
    return KSMgetdblattrarray(model, "UB", 0, n, map->model_ub);
}

// The rows of model with a nonzero of the relaxation slack column, with
// their other terms (once, at the root, on the caller's thread).
int read_slack_rows(Env *env, ProductTermMap *map, Model *model) {
    const int32_t slack = model->data->relax_rows.relax_slack_col;
    if (map->slack_beg != nullptr || slack < 0 || slack >= model->data->num_vars) return 0;
    int nz = 0;
    int beg[2] = {0, 0};
    KSM_TRY(KSMgetvars(model, &nz, nullptr, nullptr, nullptr, slack, 1));
    EnvArray<int> rows;
    EnvArray<double> coefs;
    KSM_TRY(rows.reserve(env, std::max(nz, 1)));
    KSM_TRY(coefs.reserve(env, std::max(nz, 1)));
    KSM_TRY(KSMgetvars(model, &nz, beg, rows.data(), coefs.data(), slack, 1));
    int64_t total = 0;
    for (int t = 0; t < nz; t++) {
        int len = 0;
        KSM_TRY(KSMgetconstrs(model, &len, nullptr, nullptr, nullptr, rows[t], 1));
        total += len;
    }
    int rc = 0;
    map->slack_coef = env_calloc_array<double>(env, size_t(nz), &rc);
    map->slack_rhs = env_calloc_array<double>(env, size_t(nz), &rc);
    map->slack_beg = env_calloc_array<int64_t>(env, size_t(nz) + 1, &rc);
    map->slack_cols = env_calloc_array<int32_t>(env, size_t(total), &rc);
    map->slack_vals = env_calloc_array<double>(env, size_t(total), &rc);
    KSM_TRY(rc);
    EnvArray<int> ind;
    EnvArray<double> val;
    KSM_TRY(ind.reserve(env, std::max<int64_t>(total, 1)));
    KSM_TRY(val.reserve(env, std::max<int64_t>(total, 1)));
    int64_t pos = 0;
    for (int t = 0; t < nz; t++) {
        int len = 0, rbeg[2] = {0, 0};
        KSM_TRY(KSMgetconstrs(model, &len, rbeg, ind.data(), val.data(), rows[t], 1));
        KSM_TRY(KSMgetdblattrelement(model, "RHS", rows[t], &map->slack_rhs[t]));
        map->slack_coef[t] = coefs[t];
        map->slack_beg[t] = pos;
        for (int k = 0; k < len; k++) {
            if (ind[k] == slack) continue;
            map->slack_cols[pos] = ind[k];
            map->slack_vals[pos++] = val[k];
        }
    }
    map->slack_beg[nz] = pos;
    map->slack_row_count = nz;
    return 0;
}

// The error growth of the columns that product and function relations
// define (their linear parts and function values), from the rows holding
// them (once, at the root, on the caller's thread).
int read_error_growth(Env *env, ProductTermMap *map, Model *model) {
    const int32_t n = map->column_count;
    if (map->error_growth != nullptr || n <= 0) return 0;
    int rc = 0;
    map->error_growth = env_calloc_array<double>(env, size_t(n), &rc);
    KSM_TRY(rc);
    for (int32_t j = 0; j < n; j++) map->error_growth[j] = 1.0;
    const ModelData *d = model->data;
    EnvArray<uint8_t> defined;
    KSM_TRY(defined.reserve_zeroed(env, n));
    const QuadraticParts &q = d->quad;
    for (int32_t i = 0; i < d->num_bilinear; i++)
        for (int32_t k = q.bl_beg[i]; k < q.bl_beg[i + 1]; k++)
            if (q.bl_ind[k] >= 0 && q.bl_ind[k] < n) defined[q.bl_ind[k]] = 1;
    const NLFuncConstrList *list = d->nl.nlfunc;
    for (int32_t i = 0; list != nullptr && i < list->len; i++) {
        const NLFuncConstr *item = list->items[i];
        if (item == nullptr || nlfunc_is_nl(item)) continue;
        const int32_t y = nlfunc_resvar(item);
        if (y >= 0 && y < n) defined[y] = 1;
    }
    const int32_t slack = d->relax_rows.relax_slack_col;
    EnvArray<int> rows, ind;
    EnvArray<double> coefs, val;
    for (int32_t c = 0; c < n; c++) {
        if (defined[c] == 0) continue;
        int nz = 0, beg[2] = {0, 0};
        KSM_TRY(KSMgetvars(model, &nz, nullptr, nullptr, nullptr, c, 1));
        if (nz <= 0) continue;
        KSM_TRY(rows.reserve(env, nz));
        KSM_TRY(coefs.reserve(env, nz));
        KSM_TRY(KSMgetvars(model, &nz, beg, rows.data(), coefs.data(), c, 1));
        double growth = 1.0;
        for (int t = 0; t < nz; t++) {
            int len = 0, rbeg[2] = {0, 0};
            KSM_TRY(KSMgetconstrs(model, &len, nullptr, nullptr, nullptr, rows[t], 1));
            KSM_TRY(ind.reserve(env, std::max(len, 1)));
            KSM_TRY(val.reserve(env, std::max(len, 1)));
            KSM_TRY(KSMgetconstrs(model, &len, rbeg, ind.data(), val.data(), rows[t], 1));
            // The relaxation rows of the relations hold the slack column;
            // only the model's own rows carry the error on.
            double other = 0.0;
            bool relaxation_row = false;
            for (int k = 0; k < len; k++) {
                if (ind[k] == slack) relaxation_row = true;
                if (ind[k] != c) other = std::max(other, std::fabs(val[k]));
            }
            if (relaxation_row || !(other > 0.0)) continue;
            growth = std::max(growth, std::fabs(coefs[t]) / other);
        }
        // Beyond 1e3 the tolerance would fall below what the LP resolves.
        map->error_growth[c] = std::min(growth, 1e3);
    }
    return 0;
}

}  // namespace

double product_map_relation_tol(const ProductTermMap *map, int32_t c, double tol) {
    if (map == nullptr || map->error_growth == nullptr || c < 0 || c >= map->column_count)
        return tol;
    return tol / map->error_growth[c];
}

double product_map_bilinear_tol(const ProductTermMap *map, const ModelData *d, int32_t k,
                                double tol) {
    double t = tol;
    const QuadraticParts &q = d->quad;
    for (int32_t p = q.bl_beg[k]; p < q.bl_beg[k + 1]; p++)
        t = std::min(t, product_map_relation_tol(map, q.bl_ind[p], tol));
    return t;
}

void product_map_slack_value(const ProductTermMap *map, const MipSearch *search, double *x) {
    if (map == nullptr || map->slack_beg == nullptr || x == nullptr) return;
    const int32_t slack = search->header.model->data->relax_rows.relax_slack_col;
    if (slack < 0) return;
    double v = x[slack];
    for (int32_t t = 0; t < map->slack_row_count; t++) {
        const double a = map->slack_coef[t];
        if (!(a < 0.0)) continue;
        double other = 0.0;
        for (int64_t k = map->slack_beg[t]; k < map->slack_beg[t + 1]; k++)
            other += map->slack_vals[k] * x[map->slack_cols[k]];
        // other + a * slack <= rhs with a < 0.
        v = std::max(v, (other - map->slack_rhs[t]) / -a);
    }
    x[slack] = v;
}

int product_map_create(Env *env, ProductTermMap **map, int32_t column_count) {
    if (map == nullptr) return ERR_NULL_ARGUMENT;
    *map = nullptr;
    void *block = env_calloc(env, 1, sizeof(ProductTermMap));
    if (block == nullptr) return ERR_OUT_OF_MEMORY;
    ProductTermMap *m = new (block) ProductTermMap();
    m->column_count = std::max(column_count, 0);
    *map = m;
    return 0;
}

void product_map_free(Env *env, ProductTermMap **map) {
    if (map == nullptr || *map == nullptr) return;
    ProductTermMap *m = *map;
    release_column_index(env, m);
    env_free_clear(env, m->row_map);
    env_free_clear(env, m->entries);
    env_free_clear(env, m->model_lb);
    env_free_clear(env, m->model_ub);
    env_free_clear(env, m->slack_coef);
    env_free_clear(env, m->slack_rhs);
    env_free_clear(env, m->slack_beg);
    env_free_clear(env, m->slack_cols);
    env_free_clear(env, m->slack_vals);
    env_free_clear(env, m->error_growth);
    m->~ProductTermMap();
    env_free(env, m);
    *map = nullptr;
}

int product_map_grow_rows(Env *env, ProductTermMap *map, int32_t n) {
    if (map == nullptr) return ERR_NULL_ARGUMENT;
    if (n <= map->row_map_length) return 0;
    KSM_TRY(grow_array(env, map->row_map, map->row_map_length, n));
    for (int32_t r = map->row_map_length; r < n; r++) map->row_map[r] = -1;
    map->row_map_length = n;
    return 0;
}

int product_map_append(Env *env, ProductTermMap *map, const ProductTermEntry *entry) {
    if (map == nullptr || entry == nullptr) return ERR_NULL_ARGUMENT;
    if (map->entry_count >= map->entry_capacity) {
        const int32_t capacity = std::max(map->entry_count + 1, 2 * map->entry_capacity);
        KSM_TRY(grow_array(env, map->entries, map->entry_count, capacity));
        map->entry_capacity = capacity;
    }
    map->entries[map->entry_count++] = *entry;
    release_column_index(env, map);
    return 0;
}

int product_map_add_product(Env *env, ProductTermMap *map, const MipSearch *search,
                            int32_t first_row, int32_t end_row, int32_t i) {
    ProductTermEntry entry{};
    entry.kind = PRODUCT_ENTRY_BILINEAR;
    entry.first_row = first_row;
    entry.index = i;
    entry.column = -1;
    bilinear_linear_coefs(search->header.model, i, &entry.x_lin_coef, &entry.y_lin_coef);
    KSM_TRY(product_map_append(env, map, &entry));
    return map_rows(env, map, first_row, end_row, map->entry_count - 1);
}

int product_map_add_function(Env *env, ProductTermMap *map, int32_t first_row, int32_t end_row,
                             int32_t j) {
    ProductTermEntry entry{};
    entry.kind = PRODUCT_ENTRY_FUNCTION;
    entry.first_row = first_row;
    entry.index = j;
    entry.column = -1;
    KSM_TRY(product_map_append(env, map, &entry));
    return map_rows(env, map, first_row, end_row, map->entry_count - 1);
}

int product_map_add_adaptive(Env *env, ProductTermMap *map, const MipSearch *search, int32_t row,
                             double binary_coef, double rhs, double cont_coef_abs, int32_t binary,
                             int32_t column, int32_t positive, char sense, double tight_bound) {
    ProductTermEntry entry{};
    entry.kind = PRODUCT_ENTRY_ADAPTIVE;
    entry.first_row = row;
    entry.index = binary;
    entry.column = column;
    entry.positive = positive;
    entry.sense = sense;
    entry.tight_bound = tight_bound;
    const double *lb = mip_domain_lb(const_cast<MipSearch *>(search));
    const double *ub = mip_domain_ub(const_cast<MipSearch *>(search));
    entry.build_lb = lb != nullptr ? lb[column] : map->model_lb[column];
    entry.build_ub = ub != nullptr ? ub[column] : map->model_ub[column];
    entry.orig_binary_coef = binary_coef;
    entry.orig_rhs = rhs;
    entry.cont_coef_abs = cont_coef_abs;
    KSM_TRY(product_map_append(env, map, &entry));
    return map_rows(env, map, row, row + 1, map->entry_count - 1);
}

int product_map_build_column_index(Env *env, ProductTermMap *map, const MipSearch *search,
                                   WorkCounter *work) {
    if (map == nullptr || map->entry_count == 0 || map->column_starts != nullptr) return 0;
    const int32_t n = map->column_count;
    int rc = 0;
    int64_t *starts = env_calloc_array<int64_t>(env, size_t(n) + 1, &rc);
    KSM_TRY(rc);
    for (int32_t e = 0; e < map->entry_count; e++) {
        int32_t a = -1, b = -1;
        entry_columns(map, map->entries[e], search, &a, &b);
        if (a >= 0) starts[a + 1]++;
        if (b >= 0) starts[b + 1]++;
    }
    for (int32_t c = 0; c < n; c++) starts[c + 1] += starts[c];
    int32_t *list = env_calloc_array<int32_t>(env, size_t(starts[n]), &rc);
    if (rc != 0) {
        env_free(env, starts);
        return rc;
    }
    EnvArray<int64_t> fill;
    if (fill.reserve(env, int64_t(n) + 1) != 0) {
        env_free(env, starts);
        env_free(env, list);
        return ERR_OUT_OF_MEMORY;
    }
    std::memcpy(fill.data(), starts, sizeof(int64_t) * (size_t(n) + 1));
    for (int32_t e = 0; e < map->entry_count; e++) {
        int32_t a = -1, b = -1;
        entry_columns(map, map->entries[e], search, &a, &b);
        if (a >= 0) list[fill[a]++] = e;
        if (b >= 0) list[fill[b]++] = e;
    }
    map->column_starts = starts;
    map->column_entries = list;
    work_counter_charge(work, 9.0 * map->entry_count + n);
    return 0;
}

int product_map_build(Env *env, MipSearch *search, WorkCounter *work) {
    if (search == nullptr || search->header.model == nullptr) return ERR_NULL_ARGUMENT;
    Model *model = search->header.model;
    const ModelData *d = model->data;
    const RelaxationBlocks &blocks = d->relax_rows;
    const bool products = d->num_bilinear > 0 && blocks.product_relax_begin != nullptr &&
                          blocks.product_relax_count == d->num_bilinear;
    const bool functions = d->num_nlfunc > 0 && d->nl.nlfunc != nullptr;
    if (!products && !functions) return 0;
    ProductTermMap *&map = search->parts.product_term_map;
    // The bilinear and function entries are made once per search.
    if (map != nullptr && map->blocks_listed) return 0;
    if (map == nullptr) KSM_TRY(product_map_create(env, &map, d->num_vars));
    KSM_TRY(read_model_bounds(env, map, model));
    KSM_TRY(read_slack_rows(env, map, model));
    KSM_TRY(read_error_growth(env, map, model));
    KSM_TRY(product_map_grow_rows(env, map, d->num_constrs));
    if (products) {
        const int32_t *begin = blocks.product_relax_begin;
        for (int32_t i = 0; i < d->num_bilinear; i++)
            KSM_TRY(product_map_add_product(env, map, search, begin[i], begin[i + 1], i));
    }
    if (functions) {
        // Their linearization rows come with the function constraints'
        // relaxation; until then each is an entry without rows.
        const bool rows = blocks.nlfunc_relax_begin != nullptr &&
                          blocks.nlfunc_relax_count == d->nl.nlfunc->len;
        for (int32_t j = 0; j < d->nl.nlfunc->len; j++) {
            const int32_t first = rows ? blocks.nlfunc_relax_begin[j] : 0;
            const int32_t end = rows ? blocks.nlfunc_relax_begin[j + 1] : 0;
            KSM_TRY(product_map_add_function(env, map, first, end, j));
        }
    }
    map->blocks_listed = 1;
    return product_map_build_column_index(env, map, search, work);
}

namespace {

struct AdaptiveThresholds {
    double min_width;
    double max_tight_fraction;
};

AdaptiveThresholds adaptive_thresholds(int level) {
    if (level == 1) return {1e6, 1e-10};
    if (level == 2) return {0.01, 0.1};
    return {1e-10, 0.9999999999};
}

// Extends a relaxation that covers fewer entries than the map: the new
// entries are dirty and neither loose nor changed.
int relax_extend(Env *env, ProductRelaxation *relax, int32_t count, WorkCounter *work) {
    if (relax->entry_count >= count) return 0;
    IndexSet *dirty = nullptr;
    KSM_TRY(index_set_create(env, 0, count, &dirty, work));
    if (relax->dirty != nullptr)
        for (int32_t t = 0; t < relax->dirty->count; t++)
            index_set_add(dirty, relax->dirty->members[t]);
    for (int32_t e = relax->entry_count; e < count; e++) index_set_add(dirty, e);
    int rc = 0;
    KSM_TRY_GOTO(grow_array(env, relax->loose, relax->entry_count, count));
    KSM_TRY_GOTO(grow_array(env, relax->changed, relax->entry_count, count));
    index_set_free(env, &relax->dirty);
    relax->dirty = dirty;
    relax->entry_count = count;
    return 0;
cleanup:
    index_set_free(env, &dirty);
    return rc;
}

}  // namespace

int product_read_rows(Model *model, int32_t m, ProductModelRows *rows) {
    Env *env = model->env;
    int nz = 0;
    KSM_TRY(KSMgetconstrs(model, &nz, nullptr, nullptr, nullptr, 0, m));
    KSM_TRY(rows->beg.reserve(env, int64_t(m) + 1));
    KSM_TRY(rows->ind.reserve(env, std::max(nz, 1)));
    KSM_TRY(rows->val.reserve(env, std::max(nz, 1)));
    KSM_TRY(rows->sense.reserve(env, std::max(m, 1)));
    KSM_TRY(rows->rhs.reserve(env, std::max(m, 1)));
    KSM_TRY(KSMgetconstrs(model, &nz, rows->beg.data(), rows->ind.data(), rows->val.data(), 0, m));
    rows->beg[m] = nz;
    KSM_TRY(KSMgetcharattrarray(model, "Sense", 0, m, rows->sense.data()));
    return KSMgetdblattrarray(model, "RHS", 0, m, rows->rhs.data());
}

int product_map_add_adaptive_rows(Env *env, NodeRelaxation *relaxation, MipSearch *search,
                                  WorkCounter *work) {
    if (relaxation == nullptr || search == nullptr || relaxation->lp_model == nullptr)
        return ERR_NULL_ARGUMENT;
    const int level = env->pv.KEST_PAR_ADAPTCONS;
    if (level == 0) return 0;
    ProductTermMap *&map = search->parts.product_term_map;
    if (map != nullptr && map->adaptive_scanned) return 0;
    Model *model = search->header.model;
    Model *lp = relaxation->lp_model;
    KSM_TRY(model_update_apply(lp));
    const int32_t n = model->data->num_vars;
    if (map == nullptr) KSM_TRY(product_map_create(env, &map, n));
    KSM_TRY(read_model_bounds(env, map, model));
    map->adaptive_scanned = 1;
    const int32_t lp_rows = lp->data->num_constrs;
    KSM_TRY(product_map_grow_rows(env, map, lp_rows));
    // The rows of the search's model only: cut rows come and go.
    const int32_t m = std::min(lp_rows, model->data->num_constrs);
    const char *types = search->copies.col_types.data();
    const double *dlb = mip_domain_lb(search);
    const double *dub = mip_domain_ub(search);
    if (dlb == nullptr || dub == nullptr) {
        dlb = map->model_lb;
        dub = map->model_ub;
    }
    const AdaptiveThresholds th = adaptive_thresholds(level);
    if (m > 0 && types != nullptr && n > 0) {
        ProductModelRows rows;
        KSM_TRY(product_read_rows(lp, m, &rows));
        const int *beg = rows.beg.data();
        const int *ind = rows.ind.data();
        const double *val = rows.val.data();
        const char *sense = rows.sense.data();
        const double *rhs = rows.rhs.data();
        for (int32_t i = 0; i < m; i++) {
            // Only '<' rows; the relaxation blocks have entries of their own.
            if (beg[i + 1] - beg[i] != 2 || sense[i] != '<' || map->row_map[i] >= 0) continue;
            const int k0 = beg[i];
            const int32_t c0 = ind[k0], c1 = ind[k0 + 1];
            if (c0 < 0 || c1 < 0 || c0 >= n || c1 >= n) continue;
            const bool b0 = types[c0] == 'B', b1 = types[c1] == 'B';
            if (b0 == b1) continue;
            const int32_t z = b0 ? c0 : c1;
            const int32_t x = b0 ? c1 : c0;
            const double B = b0 ? val[k0] : val[k0 + 1];
            const double w = b0 ? val[k0 + 1] : val[k0];
            if (dlb[z] > 0.5 || dub[z] < 0.5) continue;
            const double v = dlb[x], u = dub[x];
            if (!(u - v >= th.min_width)) continue;
            if (!(std::fabs(w) >= 1e-4 && std::fabs(w) <= 1e4)) continue;
            const double C = rhs[i];
            const double b = B / std::fabs(w), c = C / std::fabs(w);
            const double bp = std::max(b, 0.0), bm = std::min(b, 0.0);
            double F, H;
            char row_sense;
            if (w > 0.0) {
                F = c - bp;
                const double L = c - bm;
                if (u - F <= 1e-6 * (1.0 + std::fabs(F)) || u - L > 1e-10 * (1.0 + std::fabs(L)))
                    continue;
                H = F - v;
                row_sense = '<';
            } else {
                F = bp - c;
                const double L = bm - c;
                if (F - v <= 1e-6 * (1.0 + std::fabs(F)) || L - v > 1e-10 * (1.0 + std::fabs(L)))
                    continue;
                H = u - F;
                row_sense = '>';
            }
            if (H > (u - v) * th.max_tight_fraction) continue;
            KSM_TRY(product_map_add_adaptive(env, map, search, i, B, C, std::fabs(w), z, x,
                                             b > 0.0 ? 1 : 0, row_sense, F));
        }
        work_counter_charge(work, 3.0 * m);
    }
    if (map->entry_count == 0) {
        product_map_free(env, &map);
        return 0;
    }
    KSM_TRY(product_map_build_column_index(env, map, search, work));
    if (relaxation->product_relax == nullptr)
        return product_relax_create(env, &relaxation->product_relax, search, work);
    return relax_extend(env, relaxation->product_relax, map->entry_count, work);
}

int32_t product_map_count(const ProductTermMap *map) {
    return map != nullptr ? map->entry_count : 0;
}

int32_t product_map_entry_kind(const ProductTermMap *map, int32_t e) {
    if (map == nullptr || e < 0 || e >= map->entry_count) return -1;
    return map->entries[e].kind;
}

void product_map_entry_info(const ProductTermMap *map, int32_t e, int32_t *first_row,
                            int32_t *index, int32_t *column, double *value) {
    if (map == nullptr || e < 0 || e >= map->entry_count) return;
    const ProductTermEntry &entry = map->entries[e];
    if (first_row != nullptr) *first_row = entry.first_row;
    if (index != nullptr) *index = entry.index;
    if (column != nullptr) *column = entry.column;
    if (value != nullptr) *value = entry.tight_bound;
}

int32_t product_map_entry_index(const ProductTermMap *map, int32_t e) {
    if (map == nullptr || e < 0 || e >= map->entry_count) return -1;
    return map->entries[e].index;
}

const int64_t *product_map_column_starts(const ProductTermMap *map) {
    if (map == nullptr || map->entry_count == 0) return nullptr;
    return map->column_starts;
}

int product_map_has_row(const ProductTermMap *map, int32_t row) {
    return row_entry(map, row) >= 0 ? 1 : 0;
}

int product_row_relax_loose(const ProductTermMap *map, const NodeRelaxation *relaxation,
                            int32_t row) {
    const int32_t e = row_entry(map, row);
    if (e < 0 || relaxation == nullptr || relaxation->product_relax == nullptr) return 0;
    const ProductRelaxation *r = relaxation->product_relax;
    return e < r->entry_count ? r->loose[e] : 0;
}

int product_row_relax_changed(const ProductTermMap *map, const NodeRelaxation *relaxation,
                              int32_t row) {
    const int32_t e = row_entry(map, row);
    if (e < 0 || relaxation == nullptr || relaxation->product_relax == nullptr) return 0;
    const ProductRelaxation *r = relaxation->product_relax;
    return e < r->entry_count ? r->changed[e] : 0;
}

int product_relax_create_empty(Env *env, ProductRelaxation **relax, int32_t n) {
    if (relax == nullptr) return ERR_NULL_ARGUMENT;
    *relax = nullptr;
    void *block = env_calloc(env, 1, sizeof(ProductRelaxation));
    if (block == nullptr) return ERR_OUT_OF_MEMORY;
    ProductRelaxation *r = new (block) ProductRelaxation();
    if (n > 0) {
        int rc = 0;
        r->loose = env_calloc_array<uint8_t>(env, size_t(n), &rc);
        r->changed = env_calloc_array<uint8_t>(env, size_t(n), &rc);
        r->entry_count = n;
        if (rc != 0) {
            product_relax_free(env, &r);
            return rc;
        }
    }
    *relax = r;
    return 0;
}

int product_relax_create(Env *env, ProductRelaxation **relax, const MipSearch *search,
                         WorkCounter *work) {
    if (relax == nullptr || search == nullptr) return ERR_NULL_ARGUMENT;
    *relax = nullptr;
    const ProductTermMap *map = search->parts.product_term_map;
    if (map == nullptr || map->entry_count == 0) return 0;
    ProductRelaxation *r = nullptr;
    KSM_TRY(product_relax_create_empty(env, &r, map->entry_count));
    int rc = index_set_create(env, 0, map->entry_count, &r->dirty, work);
    for (int32_t e = 0; rc == 0 && e < map->entry_count; e++) index_set_add(r->dirty, e);
    const int32_t n = map->column_count;
    if (rc == 0 && n > 0) {
        r->seen_lb = env_calloc_array<double>(env, size_t(n), &rc);
        r->seen_ub = env_calloc_array<double>(env, size_t(n), &rc);
        const double *lb = mip_domain_lb(const_cast<MipSearch *>(search));
        const double *ub = mip_domain_ub(const_cast<MipSearch *>(search));
        if (lb == nullptr || ub == nullptr) {
            lb = map->model_lb;
            ub = map->model_ub;
        }
        if (rc == 0) {
            std::memcpy(r->seen_lb, lb, sizeof(double) * size_t(n));
            std::memcpy(r->seen_ub, ub, sizeof(double) * size_t(n));
        }
    }
    if (rc != 0) {
        product_relax_free(env, &r);
        return rc;
    }
    work_counter_charge(work, 3.0 * map->entry_count + 2.0 * n);
    *relax = r;
    return 0;
}

void product_relax_free(Env *env, ProductRelaxation **relax) {
    if (relax == nullptr || *relax == nullptr) return;
    ProductRelaxation *r = *relax;
    index_set_free(env, &r->dirty);
    env_free_clear(env, r->loose);
    env_free_clear(env, r->changed);
    env_free_clear(env, r->seen_lb);
    env_free_clear(env, r->seen_ub);
    ProductRelaxQueue &q = r->queue;
    env_free_clear(env, q.coef_rows);
    env_free_clear(env, q.coef_columns);
    env_free_clear(env, q.coef_values);
    env_free_clear(env, q.rhs_rows);
    env_free_clear(env, q.rhs_values);
    r->~ProductRelaxation();
    env_free(env, r);
    *relax = nullptr;
}

namespace {

// Adds the entries of column c to dirty; returns how many were added.
int32_t mark_column(ProductRelaxation *relax, const ProductTermMap *map, int32_t c) {
    int32_t added = 0;
    for (int64_t k = map->column_starts[c]; k < map->column_starts[c + 1]; k++) {
        const int32_t e = map->column_entries[k];
        if (e >= relax->entry_count || index_set_contains(relax->dirty, e)) continue;
        index_set_add(relax->dirty, e);
        added++;
    }
    return added;
}

bool usable(const ProductRelaxation *relax, const ProductTermMap *map) {
    return relax != nullptr && map != nullptr && map->entry_count > 0 &&
           map->column_starts != nullptr && relax->dirty != nullptr && relax->seen_lb != nullptr;
}

}  // namespace

void product_relax_mark_bounds(ProductRelaxation *relax, const ProductTermMap *map,
                               const double *lb, const double *ub, WorkCounter *work) {
    if (!usable(relax, map) || lb == nullptr || ub == nullptr) return;
    const int64_t *starts = map->column_starts;
    double added = 0.0;
    for (int32_t c = 0; c < map->column_count; c++) {
        if (starts[c] >= starts[c + 1]) continue;
        if (!(std::fabs(lb[c] - relax->seen_lb[c]) > MOVED_BOUND_TOL) &&
            !(std::fabs(ub[c] - relax->seen_ub[c]) > MOVED_BOUND_TOL))
            continue;
        added += mark_column(relax, map, c);
        relax->seen_lb[c] = lb[c];
        relax->seen_ub[c] = ub[c];
    }
    work_counter_charge(work, 3.0 * added + 6.0 * map->column_count);
}

void product_relax_mark_changes(ProductRelaxation *relax, const ProductTermMap *map, int32_t n,
                                const int32_t *columns, const char *senses,
                                const double *values, WorkCounter *work) {
    if (!usable(relax, map) || n <= 0 || columns == nullptr || senses == nullptr ||
        values == nullptr)
        return;
    const int64_t *starts = map->column_starts;
    double added = 0.0;
    for (int32_t k = 0; k < n; k++) {
        const int32_t c = columns[k];
        if (c < 0 || c >= map->column_count || starts[c] >= starts[c + 1]) continue;
        const double v = values[k];
        const bool upper = senses[k] != '>';
        const bool lower = senses[k] != '<';
        const bool moved = (upper && std::fabs(v - relax->seen_ub[c]) > MOVED_BOUND_TOL) ||
                           (lower && std::fabs(v - relax->seen_lb[c]) > MOVED_BOUND_TOL);
        if (!moved) continue;
        added += mark_column(relax, map, c);
        if (upper) relax->seen_ub[c] = v;
        if (lower) relax->seen_lb[c] = v;
    }
    work_counter_charge(work, 3.0 * added + 7.0 * n);
}

namespace {

// Room for one more entry in a queue of count entries and *capacity slots
// held in the row-like arrays ints and the value array values, all grown
// together to max(count + 1, 2 * capacity), at most 2,000,000,000; 10001
// once the count is past that.
int queue_room(Env *env, int32_t count, int32_t *capacity, std::initializer_list<int32_t **> ints,
               double **values) {
    if (count < *capacity) return 0;
    if (count > QUEUE_COEF_LIMIT - 1) return ERR_OUT_OF_MEMORY;
    const int64_t want = std::max<int64_t>(int64_t(count) + 1, 2 * int64_t(*capacity));
    const int32_t grown = int32_t(std::min<int64_t>(want, QUEUE_COEF_LIMIT));
    for (int32_t **array : ints) KSM_TRY(grow_array(env, *array, count, grown));
    KSM_TRY(grow_array(env, *values, count, grown));
    *capacity = grown;
    return 0;
}

}  // namespace

int product_relax_queue_coef(Env *env, ProductRelaxation *relax, int32_t row, int32_t column,
                             double value) {
    if (relax == nullptr) return ERR_NULL_ARGUMENT;
    ProductRelaxQueue &q = relax->queue;
    KSM_TRY(queue_room(env, q.coef_count, &q.coef_capacity, {&q.coef_rows, &q.coef_columns},
                       &q.coef_values));
    q.coef_rows[q.coef_count] = row;
    q.coef_columns[q.coef_count] = column;
    q.coef_values[q.coef_count] = value;
    q.coef_count++;
    return 0;
}

int product_relax_queue_rhs(Env *env, ProductRelaxation *relax, int32_t row, double value) {
    if (relax == nullptr) return ERR_NULL_ARGUMENT;
    ProductRelaxQueue &q = relax->queue;
    KSM_TRY(queue_room(env, q.rhs_count, &q.rhs_capacity, {&q.rhs_rows}, &q.rhs_values));
    q.rhs_rows[q.rhs_count] = row;
    q.rhs_values[q.rhs_count] = value;
    q.rhs_count++;
    return 0;
}

int product_relax_flush(Env *env, ProductRelaxation *relax, Model *model, WorkCounter *work) {
    (void)env;
    if (relax == nullptr) return 0;
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    ProductRelaxQueue &q = relax->queue;
    if (q.coef_count > 0)
        KSM_TRY(KSMXchgcoeffs(model, size_t(q.coef_count), q.coef_rows, q.coef_columns,
                              q.coef_values));
    if (q.rhs_count > 0)
        KSM_TRY(pending_rhs_change(model, 0, q.rhs_count, q.rhs_rows, q.rhs_values));
    work_counter_charge(work, 2.0 * (double(q.coef_count) + q.rhs_count));
    q.coef_count = 0;
    q.rhs_count = 0;
    return 0;
}

namespace {

// The loose and changed flags of an entry over the columns a and b.
void flag_bounds(ProductRelaxation *relax, const ProductTermMap *map, int32_t e, int32_t a,
                 int32_t b, const double *lb, const double *ub, const double *dlb,
                 const double *dub) {
    bool loose = false, changed = false;
    for (int32_t c : {a, b}) {
        if (c < 0) continue;
        loose = loose || lb[c] - dlb[c] > MOVED_BOUND_TOL || dub[c] - ub[c] > MOVED_BOUND_TOL;
        changed = changed || lb[c] - map->model_lb[c] > MOVED_BOUND_TOL ||
                  map->model_ub[c] - ub[c] > MOVED_BOUND_TOL;
    }
    relax->loose[e] = loose ? 1 : 0;
    relax->changed[e] = changed ? 1 : 0;
}

int refresh_adaptive(Env *env, ProductRelaxation *relax, const ProductTermEntry &entry, int32_t e,
                     Model *lp, const double *lb, const double *ub, const double *dlb,
                     const double *dub) {
    const int32_t r = entry.first_row, z = entry.index, x = entry.column;
    const double F = entry.tight_bound, m = entry.cont_coef_abs;
    double lo = lb[x], hi = ub[x];
    char row_sense = '<';
    if (KSMgetcharattrelement(lp, "Sense", r, &row_sense) != 0) row_sense = '<';
    const bool z_fixed = lb[z] > 0.5 || ub[z] < 0.5;
    const bool inside = entry.sense == '>' ? F - lo > MOVED_BOUND_TOL : hi - F > MOVED_BOUND_TOL;
    if (z_fixed || hi - lo <= MOVED_BOUND_TOL || !inside || row_sense == '=') {
        lo = entry.build_lb;
        hi = entry.build_ub;
    }
    double k, h;
    if (entry.sense == '<') {
        k = entry.positive ? hi - F : F - hi;
        h = entry.positive ? hi : F;
    } else {
        k = entry.positive ? F - lo : lo - F;
        h = entry.positive ? -lo : -F;
    }
    KSM_TRY(product_relax_queue_coef(env, relax, r, z, k * m));
    KSM_TRY(product_relax_queue_rhs(env, relax, r, h * m));
    relax->loose[e] = (entry.sense == '<' && dub[x] - hi > MOVED_BOUND_TOL) ||
                              (entry.sense == '>' && lo - dlb[x] > MOVED_BOUND_TOL)
                          ? 1
                          : 0;
    relax->changed[e] = std::fabs(k * m - entry.orig_binary_coef) > MOVED_BOUND_TOL ||
                                std::fabs(h * m - entry.orig_rhs) > MOVED_BOUND_TOL
                            ? 1
                            : 0;
    return 0;
}

int refresh_bilinear(Env *env, const ProductTermMap *map, ProductRelaxation *relax,
                     const ProductTermEntry &entry, int32_t e, const MipSearch *search,
                     const double *lb, const double *ub, const double *dlb, const double *dub) {
    const Model *model = search->header.model;
    McCormickSlots slots;
    int32_t x = -1, y = -1;
    mccormick_rows(model, lb, ub, entry.index, entry.x_lin_coef, entry.y_lin_coef, &x, &y, &slots,
                   0);
    const int32_t slack = model->data->relax_rows.relax_slack_col;
    int32_t row = entry.first_row;
    for (int k = 0; k < 4; k++) {
        if (slots.slot_exists[k] == 0) continue;
        KSM_TRY(product_relax_queue_coef(env, relax, row, x, slots.x_coef[k]));
        if (y != x) KSM_TRY(product_relax_queue_coef(env, relax, row, y, slots.y_coef[k]));
        if (slack >= 0) KSM_TRY(product_relax_queue_coef(env, relax, row, slack, slots.slack_coef[k]));
        KSM_TRY(product_relax_queue_rhs(env, relax, row, slots.rhs[k]));
        row++;
    }
    flag_bounds(relax, map, e, x, y != x ? y : -1, lb, ub, dlb, dub);
    return 0;
}

}  // namespace

int product_relax_refresh(Env *env, const ProductTermMap *map, ProductRelaxation *relax,
                          NodeRelaxation *relaxation, const MipSearch *search, const double *lb,
                          const double *ub, WorkCounter *work) {
    if (map == nullptr || map->entry_count == 0 || relax == nullptr || relax->dirty == nullptr)
        return 0;
    if (relaxation == nullptr || relaxation->lp_model == nullptr || search == nullptr ||
        lb == nullptr || ub == nullptr)
        return ERR_NULL_ARGUMENT;
    Model *lp = relaxation->lp_model;
    const double *dlb = mip_domain_lb(const_cast<MipSearch *>(search));
    const double *dub = mip_domain_ub(const_cast<MipSearch *>(search));
    if (dlb == nullptr || dub == nullptr) {
        dlb = map->model_lb;
        dub = map->model_ub;
    }
    work_counter_charge(work, 2.0 * index_set_size(relax->dirty));
    while (index_set_size(relax->dirty) > 0) {
        const int32_t e = index_set_pop(relax->dirty);
        if (e < 0 || e >= map->entry_count || e >= relax->entry_count) continue;
        relax->loose[e] = 0;
        relax->changed[e] = 0;
        const ProductTermEntry &entry = map->entries[e];
        switch (entry.kind) {
        case PRODUCT_ENTRY_ADAPTIVE:
            KSM_TRY(refresh_adaptive(env, relax, entry, e, lp, lb, ub, dlb, dub));
            break;
        case PRODUCT_ENTRY_BILINEAR:
            KSM_TRY(refresh_bilinear(env, map, relax, entry, e, search, lb, ub, dlb, dub));
            break;
        case PRODUCT_ENTRY_FUNCTION:
            KSM_TRY(func_relax_refresh_entry(env, map, relax, &entry, e, search, lb, ub, dlb, dub,
                                             work));
            break;
        default: break;
        }
    }
    return product_relax_flush(env, relax, lp, work);
}

int product_relax_node_refresh(NodeRelaxation *relaxation, const double *lb, const double *ub,
                               WorkCounter *work) {
    if (relaxation == nullptr || relaxation->product_relax == nullptr) return 0;
    const MipSearch *search = relaxation->search;
    const ProductTermMap *map = search->parts.product_term_map;
    product_relax_mark_bounds(relaxation->product_relax, map, lb, ub, work);
    return product_relax_refresh(search->header.env, map, relaxation->product_relax, relaxation,
                                 search, lb, ub, work);
}

int product_relax_changes_refresh(NodeRelaxation *relaxation, int32_t count,
                                  const int32_t *columns, const char *senses,
                                  const double *values, WorkCounter *work) {
    ProductRelaxation *relax = relaxation != nullptr ? relaxation->product_relax : nullptr;
    if (relax == nullptr || relax->seen_lb == nullptr) return 0;
    const MipSearch *search = relaxation->search;
    const ProductTermMap *map = search->parts.product_term_map;
    product_relax_mark_changes(relax, map, count, columns, senses, values, work);
    // The marked bounds are the current ones of every column with entries,
    // the only columns a refresh reads.
    return product_relax_refresh(search->header.env, map, relax, relaxation, search,
                                 relax->seen_lb, relax->seen_ub, work);
}
