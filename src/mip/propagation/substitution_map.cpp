// The column substitution map of a MIP search: per column the column it is
// an affine function of, made on the first substitution.
#include <cmath>
#include <utility>

#include "mip/propagation/substitutions.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/errors.h"

namespace {

int make_map(Env *env, MipSubstitutions *s, int32_t n) {
    int rc = 0;
    KSM_TRY_GOTO(s->substitution_col.reserve(env, n));
    KSM_TRY_GOTO(s->substitution_factor.reserve(env, n));
    KSM_TRY_GOTO(s->substitution_offset.reserve(env, n));
    for (int32_t j = 0; j < n; j++) {
        s->substitution_col[j] = -1;
        s->substitution_factor[j] = 0.0;
        s->substitution_offset[j] = 0.0;
    }
    return 0;
cleanup:
    s->substitution_col.reset();
    s->substitution_factor.reset();
    s->substitution_offset.reset();
    return rc;
}

// True when following the sources from column reaches target: recording
// target in terms of column would then close a cycle.
bool reaches(const int32_t *source, int32_t column, int32_t target) {
    for (int32_t c = column; c >= 0; c = source[c])
        if (c == target) return true;
    return false;
}

// True when the column belongs to an SOS, and (*type2) to one of type 2.
bool in_sos(const ModelData *d, int32_t j, bool *type2) {
    *type2 = false;
    if (d->num_sos == 0) return false;
    bool member = false;
    if (d->sos.var_beg != nullptr) {
        for (int32_t e = d->sos.var_beg[j]; e < d->sos.var_beg[j + 1]; e++) {
            member = true;
            if (d->sos.type[d->sos.var_list[e]] == 2) *type2 = true;
        }
        return member;
    }
    // Without the per-column lists, the members of every SOS are read.
    for (int32_t k = 0; k < d->num_sos; k++)
        for (int32_t e = d->sos.beg[k]; e < d->sos.beg[k + 1]; e++)
            if (d->sos.ind[e] == j) {
                member = true;
                if (d->sos.type[k] == 2) *type2 = true;
            }
    return member;
}

}  // namespace

int record_column_substitution(MipSearch *search, int32_t column, int32_t target, double scale,
                               double offset, int *recorded) {
    *recorded = 0;
    if (search == nullptr || search->header.model == nullptr ||
        search->header.model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    const ModelData *d = search->header.model->data;
    const int32_t n = d->num_vars;
    if (column < 0 || column >= n || target < 0 || target >= n) return ERR_INDEX_OUT_OF_RANGE;
    if (column == target) return 0;
    MipSubstitutions *s = &search->substitutions;
    if (s->substitution_col.empty()) KSM_TRY(make_map(search->header.env, s, n));
    int32_t *source = s->substitution_col.data();

    int32_t x = target, y = column;
    double factor = scale, constant = offset;
    if (source[x] >= 0 && source[x] != y) {
        const char *types = mip_column_types(search);
        if (source[y] >= 0 || types[x] != 'B') return 0;
        // Both binary: y goes in terms of x by the inverse relation, which
        // for y = x and y = 1 - x is the relation itself.
        if (types[y] == 'B') {
            if (factor == 0.0) return 0;
            std::swap(x, y);
            constant = -constant / factor;
            factor = 1.0 / factor;
            if (constant == 0.0) constant = 0.0;  // no negative zero
        }
    }
    if (source[x] >= 0 || reaches(source, y, x)) return 0;

    bool type2 = false;
    const bool sos = in_sos(d, x, &type2);
    if (!sos || (constant == 0.0 && !type2)) s->substitution_count++;
    source[x] = y;
    s->substitution_factor[x] = factor;
    s->substitution_offset[x] = constant;
    *recorded = 1;
    return 0;
}
