// The pass driver of the expression graph: the simplification passes in
// their fixed order, then, when anything changed, compaction of the node
// table and the merging of equal nodes; and the second entry, which
// restates nonlinear equations and lets the first group clean up.
#include "model/nlfunc.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/nlgraph/nl_graph.h"
#include "presolve/nlgraph/nl_passes_first.h"
#include "presolve/nlgraph/nl_passes_level2.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

using PassFn = int (*)(Env *, PresolveModel *, int32_t *, WorkCounter *);

// One step of a pass table: its switch (null: none), whether the graph has
// nodes it could rewrite, and the pass.
struct PassStep {
    const char *label;
    // A null switch is accepted in LEVEL2_STEPS; nl_presolve_basic_group calls it without a test,
    // so an entry of FIRST_STEPS must have one.
    int32_t (*switch_of)(const Env *);
    // A cheap screen on the per-op counts. It may let a pass run that finds nothing, but must not
    // hold back one that has work.
    bool (*applies)(const NLGraph *);
    PassFn exec;
};

bool always(const NLGraph *) { return true; }
// Nodes that are dead but still in the order are counted until the sweep takes them out, so the
// count can be too high for a while.
int32_t kc(const NLGraph *g, int32_t op) { return g->kind_count[op]; }

int32_t sw_fixings(const Env *e) { return e->pv.KEST_PAR_NLDAGFIXINGS; }
int32_t sw_neutral(const Env *e) { return e->pv.KEST_PAR_NLDAGREMNEUTRAL; }
int32_t sw_chains(const Env *e) { return e->pv.KEST_PAR_NLDAGREMCHAINS; }
int32_t sw_plusmult(const Env *e) { return e->pv.KEST_PAR_NLDAGSIMPLPLUSMULT; }
int32_t sw_distmult(const Env *e) { return e->pv.KEST_PAR_NLDAGDISTMULTCONST; }
int32_t sw_divsum(const Env *e) { return e->pv.KEST_PAR_NLDAGSIMPLDIVIDESUM; }
int32_t sw_pulldiv(const Env *e) { return e->pv.KEST_PAR_NLDAGPULLOUTDIVIDE; }
int32_t sw_npow(const Env *e) { return e->pv.KEST_PAR_NLDAGNPOWDIVIDE; }
int32_t sw_expandpoly(const Env *e) { return e->pv.KEST_PAR_NLDAGEXPANDPOLY; }
int32_t sw_coefimprov(const Env *e) { return e->pv.KEST_PAR_NLDAGCOEFIMPROV; }
int32_t sw_flattenlog(const Env *e) { return e->pv.KEST_PAR_NLDAGFLATTENLOG; }
int32_t sw_flattenexp(const Env *e) { return e->pv.KEST_PAR_NLDAGFLATTENEXP; }
int32_t sw_sigreform(const Env *e) { return e->pv.KEST_PAR_NLDAGSIGREFORM; }
int32_t sw_standsincos(const Env *e) { return e->pv.KEST_PAR_NLDAGSTANDSINCOS; }
int32_t sw_sin2cos2(const Env *e) { return e->pv.KEST_PAR_NLDAGFINDSIN2COS2; }

// A chain needs two nodes of the same kind, one below the other, so a single PLUS or a single POW
// is no reason to run the pass.
bool has_chains(const NLGraph *g) {
    return kc(g, NLG_OP_PLUS) > 1 || kc(g, NLG_OP_MULTIPLY) > 1 || kc(g, NLG_OP_POW) > 1 ||
           kc(g, NLG_OP_DIVIDE) > 1;
}
bool has_plus_or_mult(const NLGraph *g) {
    return kc(g, NLG_OP_PLUS) > 0 || kc(g, NLG_OP_MULTIPLY) > 0;
}
bool has_plus_and_mult(const NLGraph *g) {
    return kc(g, NLG_OP_PLUS) > 0 && kc(g, NLG_OP_MULTIPLY) > 0;
}
bool has_div_and_plus(const NLGraph *g) {
    return kc(g, NLG_OP_DIVIDE) > 0 && kc(g, NLG_OP_PLUS) > 0;
}
// A POW counts as a product here, since the pass pulls quotients out of powers as well as out of
// products.
bool has_div_and_product(const NLGraph *g) {
    return kc(g, NLG_OP_DIVIDE) > 0 && (kc(g, NLG_OP_MULTIPLY) > 0 || kc(g, NLG_OP_POW) > 0);
}

// Steps 1 to 8 of the first group; steps 9 and 10 depend on what step 7
// did and follow in the code.
const PassStep FIRST_STEPS[] = {
    {"number of fixings", sw_fixings, always, nl_presolve_fixings},
    {"neutral operations removed", sw_neutral, always, nl_presolve_remove_neutral},
    {"chains removed", sw_chains, has_chains, nl_presolve_remove_chains},
    {"PLUS/MULTIPLY simplified", sw_plusmult, has_plus_or_mult, nl_presolve_simplify_plusmult},
    {"Mults pulled in", sw_distmult, has_plus_and_mult, nl_presolve_distribute_mult},
    {"DIVIDE simplified (sum)", sw_divsum, has_div_and_plus, nl_presolve_divide_sum},
    {"DIVIDE pulled out", sw_pulldiv, has_div_and_product, nl_presolve_pullout_divide},
    {"Neg Pows handled via DIVIDE", sw_npow, always, nl_presolve_negpow_divide},
};
// Index into FIRST_STEPS, counted from 0, of the entry with nl_presolve_pullout_divide. It must
// follow when entries are inserted or moved, because the constant-quotient step depends on that
// pass's count.
constexpr int PULL_OUT_DIVIDE_STEP = 6;

// Steps 2 to 9 of the driver (KEST_PAR_PRENL 2), in their order; the
// recognition pass reads its own switches.  Step 4 is its two passes.
const PassStep LEVEL2_STEPS[] = {
    {"POWs recognized", nullptr, always, nl_recognize_special_functions},
    {"Poly expanded", sw_expandpoly, has_plus_and_mult, nl_presolve_expand_poly},
    {"coefs adjusted prep", sw_coefimprov, always, nl_presolve_coef_prep},
    {"coefs adjusted", sw_coefimprov, always, nl_presolve_coef_adjust},
    {"Logs flattened", sw_flattenlog, always, nl_presolve_flatten_log},
    {"Exp flattened", sw_flattenexp, always, nl_presolve_flatten_exp},
    {"Signomials reformulated", sw_sigreform, always, nl_presolve_signomials},
    {"COS/SIN standardized", sw_standsincos, always, nl_presolve_standardize_sincos},
    {"sin^2 + cos^2 found", sw_sin2cos2, always, nl_presolve_find_sin2cos2},
};

// Runs one pass; the running total grows by its rewrites.
int run_pass(Env *env, PresolveModel *pm, PassFn exec, int32_t *total, int32_t *own,
             WorkCounter *work) {
    // The pass adds to the total it is given, so its own rewrites are the difference: a total
    // going from 5 to 8 adds 3 to own.
    const int32_t before = *total;
    const int rc = exec(env, pm, total, work);
    *own += *total - before;
    // The count is updated before a failure is passed on, and own is added to rather than set, so
    // the caller must start it at 0.
    return rc;
}

}  // namespace

// Runs the first group once and adds its rewrites to total. With force set the parameter switches
// are ignored, but the screens on the node counts still apply.
int nl_presolve_basic_group(Env *env, PresolveModel *pm, int32_t *total, int force,
                            WorkCounter *work) {
    int32_t pulled_out = 0;
    const int n = static_cast<int>(sizeof(FIRST_STEPS) / sizeof(FIRST_STEPS[0]));
    for (int s = 0; s < n; s++) {
        const PassStep &step = FIRST_STEPS[s];
        // The screen is asked right before the step, not up front, because an earlier pass may
        // have added or removed nodes of the kinds it looks at.
        if (!(force || step.switch_of(env)) || !step.applies(pm->nl.graph)) continue;
        int32_t own = 0;
        KSM_TRY(run_pass(env, pm, step.exec, total, &own, work));
        // Stays 0 when the step is skipped, so the constant-quotient step further down is then
        // free to run.
        if (s == PULL_OUT_DIVIDE_STEP) pulled_out = own;
    }
    // Quotients of products, then the fixings again whatever their switch:
    // a complete cancellation leaves powers 0 that the fixings make 1.
    if (force || env->pv.KEST_PAR_NLDAGSIMPLDIVIDEPROD) {
        // own is required by run_pass but not read here; the rewrites still reach the caller
        // through total.
        int32_t own = 0;
        KSM_TRY(run_pass(env, pm, nl_presolve_divide_prod, total, &own, work));
        KSM_TRY(run_pass(env, pm, nl_presolve_fixings, total, &own, work));
    }
    // Constant quotients pulled out, unless quotients were pulled out of
    // products and powers above.
    if (pulled_out == 0 && (force || env->pv.KEST_PAR_NLDAGPULLOUTCONSTDIV)) {
        int32_t own = 0;
        KSM_TRY(run_pass(env, pm, nl_presolve_divide_const, total, &own, work));
    }
    return 0;
}

// Level 0 does nothing, level 1 runs the first group, and from level 2 on the second table
// follows. A nonzero code from a pass ends the run before the clean-up.
int nl_presolve_passes(Env *env, PresolveModel *pm, WorkCounter *work) {
    const int32_t level = env->pv.KEST_PAR_PRENL;
    if (level == 0 || pm->nl.graph == nullptr) return 0;
    int32_t total = 0;
    KSM_TRY(nl_presolve_basic_group(env, pm, &total, 0, work));
    if (level >= 2) {
        for (const PassStep &step : LEVEL2_STEPS) {
            // The order of the two tests is free, but the null test must come before the call.
            if (step.switch_of != nullptr && !step.switch_of(env)) continue;
            if (!step.applies(pm->nl.graph)) continue;
            int32_t own = 0;
            KSM_TRY(run_pass(env, pm, step.exec, &total, &own, work));
        }
    }
    // Without rewrites there are no new equal nodes and no new dead ones, so the clean-up is
    // saved.
    if (total <= 0) return 0;
    // Compaction goes first because it renumbers the nodes and drops the lookup tables; the
    // merging then builds its tables on the final ids.
    KSM_TRY(nl_graph_compact(env, pm->nl.graph, work));
    return nl_graph_dedup(env, pm->nl.graph, work);
}

// Restates equations and, if that changed something, repeats the first group until a round finds
// nothing, at most three times.
int nl_manipulation_passes(Env *env, PresolveModel *pm, WorkCounter *work) {
    if (env->pv.KEST_PAR_PRENL != 2 || env->pv.KEST_PAR_NLDAGMANIPEQ == 0) return 0;
    if (pm->nl.graph == nullptr) return 0;
    int32_t count = 0;
    KSM_TRY(nl_manipulate_equations(env, pm, &count, work));
    if (count <= 0) return 0;
    // Run before the clean-up so that the nodes the restatements made have propagated bounds when
    // the passes look at them. It can end the call with 3 when the bounds contradict each other.
    KSM_TRY(nl_graph_propagate(env, pm, work));
    // The first group cleans up the products the restatements made.
    for (int round = 0; round < 3; round++) {
        int32_t total = 0;
        // Forced, because the clean-up is needed even where the user has switched single passes
        // off.
        KSM_TRY(nl_presolve_basic_group(env, pm, &total, 1, work));
        if (total <= 0) break;
    }
    KSM_TRY(nl_graph_compact(env, pm->nl.graph, work));
    return nl_graph_dedup(env, pm->nl.graph, work);
}

// Removes dead nodes from the table and renumbers the rest without changing their relative order.
// Ids held outside the graph are invalid afterwards.
int nl_graph_compact(Env *env, NLGraph *g, WorkCounter *work) {
    // Small tables are left alone, and so are those less than half dead: 12000 nodes with 5000
    // dead stay, with 6000 dead they are compacted.
    if (g->node_count < 10000 || static_cast<double>(g->dead_count) / g->node_count < 0.5)
        return 0;
    int32_t *map = env_calloc_n<int32_t>(env, g->node_count);
    // The map is obtained before the first change, so running out of memory leaves the graph as it
    // was.
    if (map == nullptr) return ERR_OUT_OF_MEMORY;
    // The tables store node ids, which are about to change; nl_graph_dedup makes them anew.
    nl_graph_drop_tables(env, g);
    // A fixed node that a living node still uses as a child stays.
    int32_t kept = 0;
    for (int32_t i = 0; i < g->node_count; i++) {
        NLGraphNode *n = g->nodes[i];
        if (n->dead == NLG_SWEPT || (n->dead == NLG_FIXED && n->parent_count == 0)) {
            nl_node_free(env, g, &g->nodes[i]);
            map[i] = -1;
            continue;
        }
        // kept never exceeds i, so a node moves down into a place already read. The map remembers
        // the new id for the references rewritten below.
        map[i] = kept;
        g->nodes[kept] = n;
        n->id = kept;
        kept++;
    }
    // The tail still points to nodes that moved down; clearing it leaves one pointer for each
    // node.
    for (int32_t i = kept; i < g->node_count; i++) g->nodes[i] = nullptr;
    work_counter_charge(work, g->node_count);
    g->node_count = kept;
    // Order and roots must name surviving nodes here, as a removed one would map to -1. The sweep
    // and nl_graph_drop_root take dead nodes off these lists beforehand.
    for (int32_t i = 0; i < g->order_count; i++) g->order[i] = map[g->order[i]];
    for (int32_t i = 0; i < g->root_count; i++) g->roots[i] = map[g->roots[i]];
    for (int32_t i = 0; i < kept; i++) {
        NLGraphNode *n = g->nodes[i];
        for (int32_t k = 0; k < n->child_count; k++)
            if (!nlg_is_column_ref(n->children[k])) n->children[k] = map[n->children[k]];
        // The parent and child slots need no change, since the positions inside the arrays stay
        // the same; just the ids move.
        for (int32_t k = 0; k < n->parent_count; k++) n->parents[k] = map[n->parents[k]];
        work_counter_charge(work, n->child_count + n->parent_count);
    }
    // The count starts anew, so fixed nodes that stayed do not count toward the next compaction.
    g->dead_count = 0;
    env_free(env, map);
    return 0;
}

// Merges nodes that the tables find equal. The order puts children first, so equal children are
// already one node when their parents are compared: if node 9 equals node 4, a parent of 9 is
// looked up with child 4, and whole equal subtrees merge in one walk.
int nl_graph_dedup(Env *env, NLGraph *g, WorkCounter *work) {
    KSM_TRY(nl_graph_make_tables(env, g));
    int32_t kept = 0;
    for (int32_t i = 0; i < g->order_count; i++) {
        const int32_t id = g->order[i];
        NLGraphNode *n = g->nodes[id];
        work_counter_charge(work, 2 + n->child_count);
        NLGraphTable **slot = nullptr;
        nl_graph_table_for(g, &slot, n->op, n->child_count);
        NLGraphTable *table = slot != nullptr ? *slot : nullptr;
        // An operation without a table is never matched and simply stays in the order.
        const int32_t match = table != nullptr ? nl_graph_table_find(g, table, id) : -1;
        if (match < 0) {
            // Inserted after its children were merged, so the entry is made from the final child
            // ids.
            if (table != nullptr) KSM_TRY(nl_graph_table_insert(env, g, table, id));
            g->order[kept++] = id;
            continue;
        }
        // The merged node leaves the order in this loop, where nl_graph_sweep_dead will not meet
        // it, so its op count has to drop here.
        g->kind_count[n->op]--;
        for (int32_t p = 0; p < n->parent_count; p++)
            KSM_TRY(nl_node_set_child(env, g, n->parents[p], match, n->parent_slot[p]));
        // The parents now point to match, and set_child has entered them in its parent list; the
        // old list is emptied as a whole, so no single unlink is needed.
        n->parent_count = 0;
        for (int32_t k = 0; k < n->child_count; k++)
            nl_node_unlink_parent(g, n, n->children[k], k, work);
        // The columns bound to the duplicate are bound to match, which also takes the duplicate
        // off the root list.
        KSM_TRY(nl_graph_move_refs(env, g, n, match, work));
        n->dead = NLG_SWEPT;
        g->dead_count++;
    }
    g->order_count = kept;
    return 0;
}
