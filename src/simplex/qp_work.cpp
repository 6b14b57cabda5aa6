// The QP simplex record: allocation and release (qp_work.h).
#include "simplex/qp_work.h"

#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "simplex/simplex_work.h"

// Keeps at most one record linked to a workspace and later releases it with the arrays hung on it.
// The link tells whether a record exists, so repeating either call does no harm.
int qp_work_alloc(SimplexWork *work) {
    if (work == nullptr) return ERR_NULL_ARGUMENT;
    if (work->qp_work != nullptr) return 0;
    auto *qp = static_cast<QpWork *>(env_calloc(work_env(work), 1, sizeof(QpWork)));
    if (qp == nullptr) return ERR_OUT_OF_MEMORY;
    work->qp_work = qp;
    return 0;
}

void qp_work_free(SimplexWork *work) {
    if (work == nullptr || work->qp_work == nullptr) return;
    Env *env = work_env(work);
    QpWork *qp = work->qp_work;
    work->qp_work = nullptr;
    env_free(env, qp->marked);
    env_free(env, qp->change_slot);
    env_free(env, qp->pricing_weights);
    env_free(env, qp->violation_list);
    env_free(env, qp->violation);
    env_free(env, qp->history_entering);
    env_free(env, qp->history_leaving);
    env_free(env, qp->history_status);
    // Comes last because the array pointers freed above are read from the record itself.
    env_free(env, qp);
}
