// The singular vectors of the basis matrix for its smallest singular value,
// by power iteration built from the public solves: x := B^-T B^-1 x gives
// the left vector, x := B^-1 B^-T x the right one.  They point at the rows
// and basis positions that make an ill-conditioned basis nearly singular.
// The solves are the exports of basis_inverse_api.cpp, each inside the
// optimize bracket, so this export sits beside them in the optimize layer.
#include <cmath>
#include <cstdint>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"

namespace {

// Iterations always taken, and the most taken.
constexpr int SV_MIN_ITERATIONS = 10;
constexpr int SV_MAX_ITERATIONS = 100;
// Relative growth of the norm below which the iteration has converged.
constexpr double SV_GROWTH = 1.00000001;

double vector_norm(const KSMsvec *v, int32_t m) {
    const int32_t len = v->count < 0 ? m : v->count;
    double s = 0.0;
    for (int32_t k = 0; k < len; k++) s += v->value[k] * v->value[k];
    return std::sqrt(s);
}

void vector_scale(KSMsvec *v, int32_t m, double f) {
    const int32_t len = v->count < 0 ? m : v->count;
    for (int32_t k = 0; k < len; k++) v->value[k] *= f;
}

// One power iteration from a random start; the vector of norm 1 goes into
// out (m entries).
int power_iteration(Model *model, int32_t m, bool left, uint64_t *state, KSMsvec *x, KSMsvec *y,
                    double *out) {
    x->count = -1;
    for (int32_t i = 0; i < m; i++) x->value[i] = random_double(state);
    double a = vector_norm(x, m);
    if (a > 0.0) vector_scale(x, m, 1.0 / a);
    int iter = 0;
    for (;;) {
        KSM_TRY(left ? KSMFSolve(model, x, y) : KSMBSolve(model, x, y));
        KSM_TRY(left ? KSMBSolve(model, y, x) : KSMFSolve(model, y, x));
        const double b = vector_norm(x, m);
        if (b * b > 0.0) vector_scale(x, m, 1.0 / b);
        if (iter > SV_MIN_ITERATIONS && !(b > SV_GROWTH * a)) break;
        if (b > a) a = b;
        if (++iter >= SV_MAX_ITERATIONS) break;
    }
    for (int32_t i = 0; i < m; i++) out[i] = 0.0;
    if (x->count < 0) {
        for (int32_t i = 0; i < m; i++) out[i] = x->value[i];
    } else {
        for (int32_t k = 0; k < x->count; k++) out[x->index[k]] = x->value[k];
    }
    return 0;
}

// The left and the right vector (either may be null); 0 or an error code.
int singular_vectors(Model *model, double *left, double *right) {
    Env *env = model->env;
    if (model->simplex == nullptr || model->data == nullptr || model_is_qp(model))
        return ERR_DATA_NOT_AVAILABLE;
    const int32_t m = model->data->num_constrs;
    const int64_t len = m > 0 ? m : 1;
    EnvArray<int32_t> idx;
    EnvArray<double> val;
    KSM_TRY(idx.reserve(env, 2 * len));
    KSM_TRY(val.reserve(env, 2 * len));
    KSMsvec x{-1, idx.data(), val.data()};
    KSMsvec y{0, idx.data() + len, val.data() + len};
    // A private copy of the model's random state: repeated calls give the
    // same vectors, and the model's stream does not move.
    uint64_t state = static_cast<uint64_t>(model->run.seed);
    if (left != nullptr) KSM_TRY(power_iteration(model, m, true, &state, &x, &y, left));
    if (right != nullptr) KSM_TRY(power_iteration(model, m, false, &state, &x, &y, right));
    return 0;
}

}  // namespace

extern "C" KSM_API int KSMsingularvectors(KSMmodel *model, double *left, double *right) {
    if (model == nullptr) return ERR_DATA_NOT_AVAILABLE;
    KSM_TRY(begin_model_call(model, 0));
    // A failure of the call reports the default text of its code.
    const int rc = singular_vectors(model, left, right);
    if (rc != 0) set_default_error_message(model->env, rc);
    return rc;
}
