// The measures of one optimization run of a tuning call: status, run time,
// gap, objective value and bound, the open passes of a multi-objective
// model, and for MIP runs a profile of the search.
#include <cmath>

#include "kestrum_c.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/symmetry/symmetry_records.h"
#include "model/model.h"
#include "model/presolve_link.h"
#include "model/model_class.h"
#include "model/update.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/params.h"
#include "tuning/tune_internal.h"

namespace {

constexpr double COUNT_CAP = 2e9;

double capped(double x) { return x < COUNT_CAP ? x : COUNT_CAP; }

// Seconds of the root search's overall stopwatch.  It may still run after
// the solve; its seconds then count up to now, against the counter of the
// root's first worker when there is one.
double run_seconds(MipSearch *root) {
    Timer *run = &root->timing.run_timer;
    const WorkCounter *counter =
        root->header.workers.count() > 0 ? root->header.workers[0].work.work : nullptr;
    if (!run->running || counter != nullptr) return timer_snapshot(run, counter);
    return run->seconds + (run->with_clock ? wall_clock() : 0.0);
}

// The share of each phase Timer in the time of all threads in use, and the
// search's active cuts by type (none for a search rerun from its
// improvement phase).
void read_search_profile(MipSearch *search, double *m) {
    MipSearch *root = mip_root_search(search);
    const double total = run_seconds(root) * root->header.workers_in_use;
    if (total > 0) {
        for (int32_t i = 0; i < MIP_PHASE_TIMERS; i++)
            m[MEASURE_PHASES + i] = 100.0 * mip_phase_time(root, i) / total;
    }
    const CutManager *cuts = search->parts.cut_manager;
    if (search->header.status == MIP_IMPROVE_START || cuts == nullptr) return;
    const CutPoolList &active = cuts->active.list;
    for (int32_t k = 0; k < active.count; k++) {
        const PoolCut *cut = active.cuts[k];
        if (cut != nullptr && cut->type >= 0 && cut->type < MIP_CUT_TYPE_SLOTS)
            m[MEASURE_CUTS + cut->type] += 1;
    }
}

}  // namespace

int tune_model_mip_like(Model *model) {
    ModelData *data = model->data;
    if (data == nullptr || !data->multiobj_flag) return model_is_mip_like(model);
    // A multi-objective model is judged by its single-objective form; a pure
    // QCP among them counts as MIP-like.
    data->multiobj_flag = 0;
    const int mip = model_is_mip_like(model);
    data->multiobj_flag = 1;
    return mip || model_is_pure_qcp(model);
}

void tune_measure_init(double *m, int sense) {
    for (int i = 0; i < MEASURE_SLOTS; i++) m[i] = 0;
    m[MEASURE_STATUS] = 1;
    m[MEASURE_RUNTIME] = TUNE_INF;
    m[MEASURE_GAP] = TUNE_INF;
    m[MEASURE_OBJ] = sense * TUNE_INF;
    m[MEASURE_BOUND] = -sense * TUNE_INF;
    m[MEASURE_COUNTER_DIFF] = COUNT_CAP;
    m[MEASURE_NODES] = COUNT_CAP;
    m[MEASURE_FIRST_SOL_NODE] = TUNE_INF;
    m[MEASURE_ROOT_ROUNDS] = COUNT_CAP;
    m[MEASURE_THREADS_SQRT] = 1;
    for (int i = 0; i < 3; i++) m[MEASURE_VIOLATIONS + i] = TUNE_INF;
}

int tune_read_run_measures(Model *model, double *m) {
    const int s = model->data != nullptr && model->data->model_sense < 0 ? -1 : 1;
    tune_measure_init(m, s);
    Env *env = model->env;
    int status = 0;
    KSM_TRY(KSMgetintattr(model, "Status", &status));
    m[MEASURE_STATUS] = status;
    KSM_TRY(KSMgetdblattr(model, "Runtime", &m[MEASURE_RUNTIME]));
    if (status == KSM_NUMERIC) return 0;
    if (env->pv.OptimalityTarget == 1) {
        m[MEASURE_OBJ] = 0;
        m[MEASURE_BOUND] = 0;
        return 0;
    }
    const int multiobj = model->data != nullptr && model->data->multiobj_flag;
    if (!tune_model_mip_like(model)) {
        if (status == KSM_OPTIMAL || status == KSM_SUBOPTIMAL) {
            KSM_TRY(KSMgetdblattr(model, "ObjVal", &m[MEASURE_OBJ]));
            m[MEASURE_BOUND] = m[MEASURE_OBJ];
        } else if (multiobj) {
            int passes = 0;
            KSM_TRY(KSMgetintattr(model, "NumObjPasses", &passes));
            m[MEASURE_OPEN_PASSES] = multiobj_count_priority_levels(model) - passes;
        }
        return 0;
    }
    if (status == KSM_UNBOUNDED) {
        m[MEASURE_OBJ] = -s * TUNE_INF;
    } else if (status == KSM_INF_OR_UNBD) {
        // nothing is known
    } else if (status == KSM_INFEASIBLE) {
        m[MEASURE_BOUND] = s * TUNE_INF;
    } else {
        int solutions = 0;
        KSM_TRY(KSMgetintattr(model, "SolCount", &solutions));
        m[MEASURE_SOLCOUNT] = solutions;
        if (solutions > 0) KSM_TRY(KSMgetdblattr(model, "FirstSolNode", &m[MEASURE_FIRST_SOL_NODE]));
        if (multiobj) {
            if (status == KSM_OPTIMAL) {
                m[MEASURE_GAP] = env->pv.MIPGap;
                m[MEASURE_OPEN_PASSES] = 0;
            } else {
                int passes = 0;
                KSM_TRY(KSMgetintattr(model, "NumObjPasses", &passes));
                KSM_TRY(set_int_param(env, "ObjPassNumber", passes - 1, 1, 0));
                m[MEASURE_OPEN_PASSES] = multiobj_count_priority_levels(model) - passes;
                KSM_TRY(KSMgetdblattr(model, "ObjPassNMIPGap", &m[MEASURE_GAP]));
            }
            if (m[MEASURE_GAP] < TUNE_INF) m[MEASURE_BOUND] = 0;
            if (solutions > 0) m[MEASURE_OBJ] = 0;
        } else {
            double gap = TUNE_INF;
            // No gap without a solution: the attribute is then unavailable.
            if (KSMgetdblattr(model, "MIPGap", &gap) != 0) gap = TUNE_INF;
            m[MEASURE_GAP] = gap > env->pv.MIPGap ? gap : env->pv.MIPGap;
            KSM_TRY(KSMgetdblattr(model, "ObjBound", &m[MEASURE_BOUND]));
            if (solutions > 0) KSM_TRY(KSMgetdblattr(model, "ObjVal", &m[MEASURE_OBJ]));
            m[MEASURE_OPEN_PASSES] = 0;
        }
    }
    // The search profile, from the search the model or its presolved model
    // keeps after the run.
    double nodes = 0;
    if (KSMgetdblattr(model, "NodeCount", &nodes) == 0) {
        m[MEASURE_NODES] = capped(nodes);
        m[MEASURE_COUNTER_DIFF] = capped(nodes);
    }
    const Model *owner = model->mip_search != nullptr ? model : model->presolve_link.presolved;
    MipSearch *search = owner != nullptr ? owner->mip_search : nullptr;
    if (search != nullptr) {
        read_search_profile(search, m);
        const MipSearch *root = mip_root_search(search);
        const MipSymmetry *symmetry = root->symmetry.symmetry;
        if (symmetry != nullptr && symmetry->generator_count > 0)
            m[MEASURE_SYMMETRY] = symmetry->generator_count;
        m[MEASURE_NODES] = capped(root->nodes.explored_nodes);
        m[MEASURE_COUNTER_DIFF] = capped(root->nodes.explored_nodes - root->nodes.resume_nodes);
        m[MEASURE_ROOT_ROUNDS] = root->root.root_round;
        const int threads = root->header.thread_count;
        m[MEASURE_THREADS_SQRT] = threads > 0 ? std::sqrt(double(threads)) : 1;
    } else {
        const int threads = env->pv.Threads;
        m[MEASURE_THREADS_SQRT] = threads > 0 ? std::sqrt(double(threads)) : 1;
    }
    static const char *const VIOLATIONS[3] = {"BoundVio", "ConstrVio", "IntVio"};
    for (int i = 0; i < 3; i++) {
        double v = 0;
        // A run without a solution has no violations to measure.
        if (KSMgetdblattr(model, VIOLATIONS[i], &v) != 0) v = 0;
        m[MEASURE_VIOLATIONS + i] = v;
    }
    m[MEASURE_IS_MIP] = 1;
    return 0;
}
