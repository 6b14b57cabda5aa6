// Elements of one model read for another (element_copy.h).
#include "model/element_copy.h"

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"

int model_columns_read(Model *model, ModelColumns *out) {
    Env *env = model->env;
    const int32_t n = model->data->num_vars;
    out->n = n;
    out->nz = 0;
    if (n > 0) KSM_TRY(KSMXgetvars(model, &out->nz, nullptr, nullptr, nullptr, 0, n));
    EnvArray<size_t> starts;
    KSM_TRY(starts.reserve(env, n + 1));
    KSM_TRY(out->beg.reserve(env, n + 1));
    KSM_TRY(out->len.reserve(env, n + 1));
    KSM_TRY(out->ind.reserve(env, static_cast<int64_t>(out->nz) + 1));
    KSM_TRY(out->val.reserve(env, static_cast<int64_t>(out->nz) + 1));
    if (n > 0)
        KSM_TRY(KSMXgetvars(model, &out->nz, starts.data(), out->ind.data(), out->val.data(), 0,
                            n));
    for (int32_t j = 0; j < n; j++) {
        const size_t end = j + 1 < n ? starts[j + 1] : out->nz;
        out->beg[j] = static_cast<int64_t>(starts[j]);
        out->len[j] = static_cast<int>(end - starts[j]);
    }
    out->beg[n] = static_cast<int64_t>(out->nz);
    return 0;
}

int model_sos_copy(const Model *source, Model *target) {
    const ModelData *d = source->data;
    if (d->num_sos <= 0) return 0;
    // Member positions are absolute in sos.ind, so the member count handed
    // over runs up to the end of the last set.
    const int32_t members = d->sos.beg[d->num_sos];
    KSM_TRY(KSMaddsos(target, d->num_sos, members, d->sos.type, d->sos.beg, d->sos.ind,
                      d->sos.wt));
    return KSMupdatemodel(target);
}
