// Making and freeing the record of a node domain.
#include "mip/propagation/node_domain.h"

#include "runtime/errors.h"
#include "runtime/index_set.h"

namespace {

// The kernels' scratch for n columns.
int quad_scratch_alloc(Env *env, int32_t n, NodeDomainQuadScratch *s) {
    KSM_TRY(s->var_list.reserve(env, n));
    KSM_TRY(s->var_pos.reserve(env, n));
    KSM_TRY(s->inf_count.reserve(env, n));
    KSM_TRY(s->sq_coef.reserve(env, n));
    KSM_TRY(s->coef_lo.reserve(env, n));
    KSM_TRY(s->coef_hi.reserve(env, n));
    KSM_TRY(s->min_part.reserve(env, n));
    KSM_TRY(s->implied_cols.reserve(env, n));
    KSM_TRY(s->implied_lower.reserve(env, n));
    KSM_TRY(s->implied_upper.reserve(env, n));
    return 0;
}

int domain_arrays_alloc(Env *env, NodeDomain *d, WorkCounter *work) {
    NodeDomainCounts &c = d->counts;
    const int32_t rows = c.num_linear_rows + c.num_quad_rows + c.num_product_rows;
    const int64_t positions = static_cast<int64_t>(c.num_cols) + rows;
    NodeDomainBounds &b = d->bounds;
    KSM_TRY(b.lower.reserve(env, positions));
    KSM_TRY(b.upper.reserve(env, positions));
    KSM_TRY(b.saved_lower.reserve(env, positions));
    KSM_TRY(b.saved_upper.reserve(env, positions));
    NodeDomainTrail &t = d->trail;
    KSM_TRY(t.changed_lower.reserve(env, positions));
    KSM_TRY(t.changed_upper.reserve(env, positions));
    for (EnvArray<int32_t> &pos : t.change_pos) {
        KSM_TRY(pos.reserve(env, positions));
        for (int64_t p = 0; p < positions; p++) pos[p] = -1;
    }
    NodeDomainActivities &a = d->activity;
    KSM_TRY(a.min_activity.reserve(env, rows));
    KSM_TRY(a.max_activity.reserve(env, rows));
    KSM_TRY(a.min_inf.reserve(env, rows));
    KSM_TRY(a.max_inf.reserve(env, rows));
    KSM_TRY(a.row_range.reserve(env, rows));
    for (EnvArray<int32_t> &cursor : a.binary_cursor)
        KSM_TRY(cursor.reserve_zeroed(env, c.num_linear_rows));
    KSM_TRY(index_set_create(env, -rows, rows + c.num_nlfunc + c.num_sos, &d->queue, work));
    if (c.num_quad_rows + c.num_product_rows > 0)
        KSM_TRY(quad_scratch_alloc(env, c.num_cols, &d->quad_scratch));
    c.cap_all = static_cast<int32_t>(positions);
    c.cap_rows = rows;
    c.cap_linear_rows = c.num_linear_rows;
    return 0;
}

}  // namespace

int node_domain_alloc(Env *env, const NodeDomainCounts *counts, NodeDomain **out,
                      WorkCounter *work) {
    *out = nullptr;
    NodeDomain *domain = env_new<NodeDomain>(env);
    if (domain == nullptr) return ERR_OUT_OF_MEMORY;
    domain->counts = *counts;
    const int rc = domain_arrays_alloc(env, domain, work);
    if (rc != 0) {
        domain_free(env, &domain);
        return rc;
    }
    *out = domain;
    return 0;
}

void domain_free(Env *env, NodeDomain **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    index_set_free(env, &(*handle)->queue);
    env_delete(env, *handle);
}
