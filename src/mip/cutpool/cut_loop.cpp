// The cut loop: one round of cut separation at one node.  It decides which
// cut classes take part, prepares the tables several separators share,
// and asks the separator rows of the search's plugin tables in priority
// order, step by step, under their class's switch, Timer and counters.
// Cuts go to the node's deferred buffer through the separators; the loop
// itself writes nothing shared except through lazy-row activation, which
// it runs only outside a parallel phase.

#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_loop_ask.h"
#include "mip/cutpool/cut_loop_parts.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"
#include "mip/cutpool/gub_table.h"
#include "mip/cutpool/variable_bound_tables.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/cut_stats.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/plugin_tables.h"
#include "mip/solutions/lazy_rows.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double kMaxNonzeros = 1333333333.0;

// The arrays of one call; every one is freed on every way out.
struct LoopArrays {
    Env *env = nullptr;
    int32_t *best_lower = nullptr;
    int32_t *best_upper = nullptr;
    VarBoundTables tables;
    int32_t tables_built = 0;
    GubTable *gub = nullptr;
    double *close_point = nullptr;
    int32_t *row_marks = nullptr;
    int32_t *tried = nullptr;

    ~LoopArrays() {
        env_free(env, best_lower);
        env_free(env, best_upper);
        env_free(env, tables.lower_entry);
        env_free(env, tables.upper_entry);
        env_free(env, tables.lower_source);
        env_free(env, tables.upper_source);
        env_free(env, tables.packed_int);
        env_free(env, tables.packed_val);
        if (gub != nullptr) gub_table_free(env, &gub);
        env_free(env, close_point);
        env_free(env, row_marks);
        env_free(env, tried);
    }
};

}  // namespace

// Everything the passes need: the round record handed to the rows, the
// switches and the call's Timers and counters.
struct CutLoopState {
    MipSearch *search = nullptr;
    MipNode *node = nullptr;
    NodeRelaxation *relaxation = nullptr;
    MipWorker *worker = nullptr;
    Timer *timers = nullptr;
    CutStats *stats = nullptr;
    WorkCounter *work = nullptr;
    CutLoopSwitches sw;
    CutRound round;
    LoopArrays *arrays = nullptr;
    int32_t rows_and_cuts = 0;
    // The found count when a row of each class last came up.
    int32_t found_when_asked[MIP_CUT_TYPE_SLOTS] = {};
};

int32_t cut_ask_class_on(const CutAskCall *call, int32_t type) {
    return type >= 0 && type < MIP_CUT_TYPE_SLOTS && call->switches->on[type] != 0 ? 1 : 0;
}

int cut_ask_make_row_marks(CutAskCall *call) {
    CutLoopState *s = call->loop;
    if (s->sw.on[CUT_WIDE_SPLIT] == 0 || s->arrays->row_marks != nullptr) return 0;
    const int32_t count = s->rows_and_cuts > 0 ? s->rows_and_cuts : 1;
    s->arrays->row_marks =
        static_cast<int32_t *>(env_calloc(s->arrays->env, size_t(count), sizeof(int32_t)));
    if (s->arrays->row_marks == nullptr) return ERR_OUT_OF_MEMORY;
    s->round.row_marks = s->arrays->row_marks;
    return 0;
}

int cut_ask_make_tried_list(CutAskCall *call) {
    CutLoopState *s = call->loop;
    LoopArrays *a = s->arrays;
    if (a->tried != nullptr || s->round.candidate_count <= 0) return 0;
    a->tried = static_cast<int32_t *>(
        env_malloc(a->env, sizeof(int32_t) * size_t(s->round.candidate_count)));
    if (a->tried == nullptr) return ERR_OUT_OF_MEMORY;
    s->round.gomory_tried = a->tried;
    return 0;
}

namespace {

// One separator call under the class's Timer and counters.  A row whose
// finds are uncounted gets a found counter of its own, and its call never
// counts as a success.  A class beyond the counted types runs untimed and
// uncounted.
int run_row(CutLoopState *s, SeparatorPlugin *row, int32_t variant) {
    const int32_t type = row->cut_type;
    const bool with_counter = row->loop.uncounted == 0;
    const bool slotted = type >= 0 && type < MIP_CUT_TYPE_SLOTS;
    int32_t *found = s->round.found;
    int32_t own = 0;
    if (!with_counter) s->round.found = &own;
    const int32_t before = *s->round.found;
    s->round.variant = variant;
    SeparatorCall call{};
    call.site.search = s->search;
    call.site.worker = s->worker;
    call.site.domain =
        s->search->parts.implications != nullptr ? s->search->parts.implications->domain : nullptr;
    call.site.x = s->round.lp_point;
    call.site.depth = s->round.depth;
    call.cuts = nullptr;
    call.round = s->round.round;
    call.cut_round = &s->round;
    PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
    Timer *timer = s->timers != nullptr && slotted ? &s->timers[type] : nullptr;
    if (timer != nullptr) timer_start(timer, s->work);
    const int rc = row->exec(row, &call, &outcome, s->work);
    if (timer != nullptr) timer_stop(timer, s->work);
    s->round.variant = 0;
    const bool grew = with_counter && *s->round.found > before;
    s->round.found = found;
    if (s->stats != nullptr && s->stats->calls != nullptr && slotted) {
        s->stats->calls[type] += 1.0;
        if (grew) s->stats->successes[type] += 1.0;
    }
    return rc;
}

// 1 while the search goes on.
bool go_on(CutLoopState *s) { return mip_check_status(s->search, s->work) == 1; }

// Whether the row is asked in this call, and with which variant: by the
// row's own test, else by its class's switch.
int class_asks(CutLoopState *s, const SeparatorPlugin *row, int32_t *variant, bool *ask) {
    const int32_t type = row->cut_type;
    const bool slotted = type >= 0 && type < MIP_CUT_TYPE_SLOTS;
    *variant = row->loop.variant;
    *ask = false;
    if (slotted) s->found_when_asked[type] = *s->round.found;
    if (row->loop.asks == nullptr) {
        *ask = slotted && s->sw.on[type] != 0;
        return 0;
    }
    CutAskCall call;
    call.round = &s->round;
    call.switches = &s->sw;
    call.found_when_asked = s->found_when_asked;
    call.variant = *variant;
    call.loop = s;
    int32_t yes = 0;
    KSM_TRY(row->loop.asks(row, &call, &yes));
    *variant = call.variant;
    *ask = yes != 0;
    return 0;
}

// Whether the row's rounds hold the call's round.
bool in_rounds(const SeparatorLoopAsk &ask, int32_t round) {
    return round >= ask.first_round && (ask.last_round < 0 || round <= ask.last_round);
}

// One step of the loop: the rows of the step in priority order, each
// after the status check it asks for, when due at the node's depth and
// round and its class asks it.  *stopped when a status check ended the
// call.
int run_step(CutLoopState *s, int32_t step, int *stopped) {
    PluginTable<SeparatorPlugin> &table = s->search->plugins.separators;
    *stopped = 1;
    for (int32_t k = 0; k < table.count; k++) {
        SeparatorPlugin *row = &table.rows[table.order[k]];
        if (row->loop.step != step || row->exec == nullptr) continue;
        const int32_t check = row->loop.status_check;
        const bool class_on = row->cut_type >= 0 && row->cut_type < MIP_CUT_TYPE_SLOTS &&
                              s->sw.on[row->cut_type] != 0;
        if (check == SEPARATOR_CHECK_BEFORE || (check == SEPARATOR_CHECK_WHEN_ON && class_on))
            if (!go_on(s)) return 0;
        if (!plugin_schedule_due(&row->schedule, s->round.depth)) continue;
        if (!in_rounds(row->loop, s->round.round)) continue;
        int32_t variant = 0;
        bool ask = false;
        KSM_TRY(class_asks(s, row, &variant, &ask));
        if (ask) KSM_TRY(run_row(s, row, variant));
    }
    *stopped = 0;
    return 0;
}

// One pass of step 6 at s->round.point.  *stopped when a status check
// ended the call.
int separation_pass(CutLoopState *s, int *stopped) {
    return run_step(s, SEPARATOR_IN_PASSES, stopped);
}

// Step 7, at the LP point.  *stopped as for a pass.
int after_passes(CutLoopState *s, int *stopped) {
    s->round.point = s->round.lp_point;
    return run_step(s, SEPARATOR_AFTER_PASSES, stopped);
}

// Step 5: the tables.  *stopped when a status check ended the call.
int prepare_tables(CutLoopState *s, int *stopped) {
    const int32_t *on = s->sw.on;
    MipSearch *search = s->search;
    LoopArrays *a = s->arrays;
    CutRound &r = s->round;
    const ModelData *data = search->header.model->data;
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    *stopped = 1;
    Timer *prep = s->timers != nullptr ? &s->timers[CUT_PREP_SLOT] : nullptr;
    const bool want_best = on[CUT_COVER] || on[CUT_GUB_COVER] || on[CUT_ZERO_HALF] ||
                           on[CUT_MOD_K] || on[CUT_NETWORK] || on[CUT_KNAPSACK] || on[CUT_MIR];
    const ImplicationStore *store =
        search->parts.implications != nullptr ? search->parts.implications->store : nullptr;
    if (want_best && store != nullptr && n + m > 0) {
        a->best_lower = static_cast<int32_t *>(env_malloc(a->env, sizeof(int32_t) * size_t(n + m)));
        a->best_upper = static_cast<int32_t *>(env_malloc(a->env, sizeof(int32_t) * size_t(n + m)));
        if (a->best_lower == nullptr || a->best_upper == nullptr) return ERR_OUT_OF_MEMORY;
        int32_t *const best[2] = {a->best_lower, a->best_upper};
        if (prep != nullptr) timer_start(prep, s->work);
        const int rc = best_variable_bounds_at_point(store, r.lp_point, best, 0, s->work);
        if (prep != nullptr) timer_stop(prep, s->work);
        KSM_TRY(rc);
        r.best_lower_implication = a->best_lower;
        r.best_upper_implication = a->best_upper;
    }
    if (r.at_root && (on[CUT_COVER] || on[CUT_GUB_COVER] || on[CUT_NETWORK]) && n > 0) {
        VarBoundTables &t = a->tables;
        const size_t bytes = sizeof(int32_t) * size_t(n);
        t.lower_entry = static_cast<int32_t *>(env_malloc(a->env, bytes));
        t.upper_entry = static_cast<int32_t *>(env_malloc(a->env, bytes));
        t.lower_source = static_cast<int32_t *>(env_malloc(a->env, bytes));
        t.upper_source = static_cast<int32_t *>(env_malloc(a->env, bytes));
        if (t.lower_entry == nullptr || t.upper_entry == nullptr || t.lower_source == nullptr ||
            t.upper_source == nullptr)
            return ERR_OUT_OF_MEMORY;
        if (prep != nullptr) timer_start(prep, s->work);
        const int rc = build_variable_bound_tables(search, r.lp_point, 1, a->best_lower,
                                                   a->best_upper, &t);
        if (prep != nullptr) timer_stop(prep, s->work);
        KSM_TRY(rc);
        if (t.packed_int == nullptr || t.packed_val == nullptr) {
            for (int32_t **p : {&t.lower_entry, &t.upper_entry, &t.lower_source, &t.upper_source})
                env_free_clear(a->env, *p);
            env_free_clear(a->env, t.packed_int);
            env_free_clear(a->env, t.packed_val);
        } else {
            r.bound_tables = &t;
        }
    }
    if (!go_on(s)) return 0;
    if (on[CUT_GUB_COVER]) {
        if (prep != nullptr) timer_start(prep, s->work);
        const int rc = classify_rows_for_cuts(
            search->header.model, a->best_lower, a->best_upper, search->copies.var_types.data(),
            mip_domain_lb(search), mip_domain_ub(search), data->lin.rhs, &a->gub);
        if (prep != nullptr) timer_stop(prep, s->work);
        KSM_TRY(rc);
        r.gub_table = a->gub;
    }
    if (!go_on(s)) return 0;
    *stopped = 0;
    return 0;
}

}  // namespace

int cut_loop(MipNode *node, NodeRelaxation *relaxation, MipWorker *worker, int32_t round,
             int32_t *found, Timer *timers, CutStats *stats, WorkCounter *work) {
    if (node == nullptr || node->record == nullptr || found == nullptr) return 0;
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    if (search == nullptr || search->header.model == nullptr) return 0;
    NodeLpData *lp = rec->lp_data;
    if (lp == nullptr || lp->x == nullptr) return 0;
    CutManager *manager = search->parts.cut_manager;
    if (manager == nullptr) return 0;
    const ModelData *data = search->header.model->data;

    // Step 1: entry tests.  The gate's work figures of every search are
    // read here, once, before any separator runs.
    CutGateFigures figures;
    cut_gate_figures_read(search, work, &figures);
    if (!mip_in_parallel_phase(search)) {
        int lazy_found = 0;
        KSM_TRY(activate_violated_lazy_rows(search, lp->x, 1, 0, &lazy_found));
    }
    const Model *lp_model = relaxation != nullptr ? relaxation->lp_model : nullptr;
    if (double(data->num_nzs) > kMaxNonzeros ||
        (lp_model != nullptr && lp_model->data != nullptr &&
         double(lp_model->data->num_nzs) > kMaxNonzeros))
        return 0;
    int32_t row_limit = 0;
    int64_t nnz_limit = 0;
    cut_pool_limits(search, &row_limit, &nnz_limit);
    if (manager->active.list.nonzeros >= nnz_limit || manager->active.list.count >= row_limit)
        return 0;
    if (search->symmetry.cuts_off != 0 || cut_manager_stored_over_limit(manager)) return 0;

    // Steps 2 to 4: Gomory rounds, switches, gates.
    CutLoopState s;
    s.search = search;
    s.node = node;
    s.relaxation = relaxation;
    s.worker = worker;
    s.timers = timers;
    s.stats = stats != nullptr && stats->calls != nullptr ? stats : nullptr;
    s.work = work;
    cut_loop_switches(node, worker, round, &s.sw);
    if (s.timers != nullptr && s.stats != nullptr)
        cut_loop_gates(&figures, timers, s.stats, work, &s.sw);

    LoopArrays arrays;
    arrays.env = search->header.env;
    s.arrays = &arrays;
    s.rows_and_cuts = data->num_constrs + manager->active.list.count;
    int32_t tried_count = 0;
    CutRound &r = s.round;
    r.node = node;
    r.search = search;
    r.worker = worker;
    r.relaxation = relaxation;
    r.round = round;
    r.depth = rec->depth;
    r.at_root = round < 100 ? 1 : 0;
    r.lp_point = lp->x;
    r.point = lp->x;
    r.reduced_costs = lp->reduced_costs;
    r.candidate_count = lp->fractional_count > 0 ? lp->fractional_count : 0;
    if (r.candidate_count > lp->candidates.capacity())
        r.candidate_count = int32_t(lp->candidates.capacity());
    r.candidates = r.candidate_count > 0 ? lp->candidates.data() : nullptr;
    r.inf_proof_rows = s.sw.on[CUT_INF_PROOF] ? 1 : 0;
    r.zero_half_level = s.sw.level[CUT_ZERO_HALF];
    r.gomory_rank_limit = s.sw.gomory_rank;
    r.dual_reductions = search->settings.strategy.dual_reductions;
    r.gomory_tried_count = &tried_count;
    r.found = found;

    // Step 5.
    int stopped = 0;
    KSM_TRY(prepare_tables(&s, &stopped));
    if (stopped) return 0;

    // Step 6: the first pass at the close point when close cuts apply and
    // an incumbent exists, a second at the LP point when it found nothing.
    const int32_t closecuts = search->header.env->pv.KEST_PAR_CLOSECUTS;
    const int32_t k = closecuts == -1 ? 0 : (closecuts == 1 ? (r.depth == 0 ? 1 : 0) : closecuts);
    bool close = false;
    if (k != 0 && mip_has_incumbent(search) && mip_incumbent_x(search) != nullptr) {
        const int32_t size = data->num_vars + data->num_constrs + manager->active.list.count;
        const size_t bytes = sizeof(double) * size_t(size > 0 ? size : 1);
        arrays.close_point = static_cast<double *>(env_malloc(arrays.env, bytes));
        if (arrays.close_point == nullptr) return ERR_OUT_OF_MEMORY;
        close_cut_point(search, lp->x, arrays.close_point);
        r.point = arrays.close_point;
        close = true;
    }
    const int32_t before_pass = *found;
    KSM_TRY(separation_pass(&s, &stopped));
    if (stopped) return 0;
    if (close && *found == before_pass) {
        r.point = lp->x;
        KSM_TRY(separation_pass(&s, &stopped));
        if (stopped) return 0;
    }
    // Step 7.
    KSM_TRY(after_passes(&s, &stopped));
    if (stopped) return 0;
    (void)mip_check_status(search, work);
    return 0;
}

void close_cut_point(MipSearch *search, const double *x, double *out) {
    const ModelData *data = search->header.model->data;
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    const double *y = mip_incumbent_x(search);
    const double w = 1.0 - 0.8;
    for (int32_t j = 0; j < n; j++) out[j] = 0.8 * x[j] + w * (y != nullptr ? y[j] : x[j]);
    for (int32_t i = 0; i < m; i++) out[n + i] = data->lin.rhs[i];
    const LinearMatrix &a = data->matrix;
    for (int32_t j = 0; j < n; j++) {
        const double v = out[j];
        if (v == 0.0) continue;
        for (int64_t p = a.col_beg[j]; p < a.col_beg[j] + a.col_len[j]; p++)
            out[n + a.row_ind[p]] -= a.coef[p] * v;
    }
    const CutManager *manager = search->parts.cut_manager;
    if (manager == nullptr) return;
    const CutPoolList &active = manager->active.list;
    for (int32_t q = 0; q < active.count; q++) {
        const PoolCut *cut = active.cuts[q];
        double activity = 0.0;
        for (int32_t e = 0; e < cut->len; e++) activity += cut->val[e] * out[cut->ind[e]];
        out[n + m + q] = cut->rhs - activity;
    }
}

