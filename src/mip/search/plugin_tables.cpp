// The plugin tables of the MIP search: the installed rows, each search's
// copy of them in priority order, and the loops of the core over them.
// The three kinds differ only in the call their exec takes, so one
// template serves them all.
#include "mip/search/plugin_tables.h"

#include <cmath>

#include "mip/branching/mip_node.h"
#include "runtime/errors.h"

namespace {

// Turns one shared set of plugin rows into tables owned by a search, and runs them. Creating the
// tables copies the installed rows in place and builds a separate index array for priority order.
// A run walks that index, filters rows by call and then by depth, and keeps the strongest outcome.
// Private data hang on the copied rows, so freeing the tables must come last.
constexpr MipPluginRows NO_PLUGINS = {};
const MipPluginRows *installed_rows = &NO_PLUGINS;

// The table's copy of `count` rows with null private data and their
// order: by descending priority, rows of equal priority in table order
// (an insertion sort: tables are short and the order must be stable).
template <typename Row>
int table_create(Env *env, const Row *rows, int32_t count, PluginTable<Row> *table) {
    // Stays 0 until every row is filled, so after a failed reserve table_free walks no unfilled
    // rows.
    table->count = 0;
    if (count <= 0) return 0;
    KSM_TRY(table->rows.reserve(env, count));
    KSM_TRY(table->order.reserve(env, count));
    for (int32_t i = 0; i < count; i++) {
        table->rows[i] = rows[i];
        table->rows[i].data = nullptr;
        int32_t k = i;
        // The strict comparison keeps ties in table order: priorities 5, 9, 5 give order [0], then
        // [1, 0], then [1, 0, 2].
        while (k > 0 && table->rows[table->order[k - 1]].schedule.priority <
                            rows[i].schedule.priority) {
            table->order[k] = table->order[k - 1];
            k--;
        }
        table->order[k] = i;
    }
    table->count = count;
    return 0;
}

template <typename Row>
void table_free(Env *env, PluginTable<Row> *table) {
    for (int32_t i = 0; i < table->count; i++) {
        Row &row = table->rows[i];
        if (row.data != nullptr && row.free_data != nullptr) row.free_data(env, row.data);
        row.data = nullptr;
    }
    table->rows.reset();
    table->order.reset();
    table->count = 0;
}

// Every row is asked by every call, but a branching row only at its step
// and for the VarBranch values it serves.
bool row_asked(const SeparatorPlugin &, const SeparatorCall &) { return true; }
// Point 0 asks the whole table and reads neither call_points nor applies. Otherwise the mask is
// tested first, so applies sees only calls at the row's own points.
bool row_asked(const HeuristicPlugin &row, const HeuristicCall &call) {
    if (call.point == 0) return true;
    if ((row.call_points & call.point) == 0) return false;
    return row.applies == nullptr || row.applies(&row, &call);
}
bool row_asked(const BranchingPlugin &row, const BranchingCall &call) {
    // The range test must precede the shift, which is undefined for a negative count or one of 32
    // or more.
    return row.step == call.step && call.var_branch >= 0 && call.var_branch < 32 &&
           (row.var_branch & var_branch_bit(call.var_branch)) != 0;
}

// The loop over one table; it also ends after a row whose outcome reaches
// `final`.
template <typename Row, typename Call>
int table_run(PluginTable<Row> *table, const Call *call, PluginOutcome final,
              PluginOutcome *outcome, WorkCounter *work) {
    *outcome = PLUGIN_DID_NOT_RUN;
    for (int32_t k = 0; k < table->count; k++) {
        Row *row = &table->rows[table->order[k]];
        if (!row_asked(*row, *call)) continue;
        if (!plugin_schedule_due(&row->schedule, call->site.depth)) continue;
        PluginOutcome found = PLUGIN_DID_NOT_RUN;
        const int rc = row->exec(row, call, &found, work);
        // Merged before rc is tested, so the caller also sees what a failing row reported.
        if (found > *outcome) *outcome = found;
        if (rc != 0) return rc;
        if (found >= final) break;
    }
    return 0;
}

}  // namespace

void mip_plugins_install(const MipPluginRows *rows) {
    // Only the pointer is kept, so the rows must outlive their use; null restores the empty set.
    installed_rows = rows != nullptr ? rows : &NO_PLUGINS;
}

const MipPluginRows *mip_plugins_installed(void) { return installed_rows; }

int mip_plugins_create(Env *env, const MipPluginRows *rows, MipPlugins *plugins) {
    int rc = 0;
    KSM_TRY_GOTO(table_create(env, rows->separators, rows->separator_count, &plugins->separators));
    KSM_TRY_GOTO(table_create(env, rows->heuristics, rows->heuristic_count, &plugins->heuristics));
    KSM_TRY_GOTO(table_create(env, rows->branching, rows->branching_count, &plugins->branching));
    return 0;
cleanup:
    // Releases the tables already built; the failed one and those not reached have count 0,
    // provided plugins came in empty.
    mip_plugins_free(env, plugins);
    return rc;
}

void mip_plugins_free(Env *env, MipPlugins *plugins) {
    table_free(env, &plugins->separators);
    table_free(env, &plugins->heuristics);
    table_free(env, &plugins->branching);
}

SeparatorPlugin *mip_separator_of_type(MipPlugins *plugins, int32_t cut_type) {
    PluginTable<SeparatorPlugin> &table = plugins->separators;
    // Searches in table order, not by priority; the returned row belongs to the search's table.
    for (int32_t k = 0; k < table.count; k++)
        if (table.rows[k].cut_type == cut_type && table.rows[k].exec != nullptr)
            return &table.rows[k];
    return nullptr;
}

int plugin_schedule_due(const PluginSchedule *schedule, int32_t depth) {
    if (schedule->frequency < 0) return 0;
    if (schedule->max_depth >= 0 && depth > schedule->max_depth) return 0;
    if (schedule->frequency == 0) return depth == 0;
    // A negative multiple also leaves remainder 0: with offset 6 and frequency 5, depth 1 would
    // pass as -5 % 5. Offset 2 and frequency 5 give depths 2, 7, 12.
    if (depth < schedule->frequency_offset) return 0;
    return (depth - schedule->frequency_offset) % schedule->frequency == 0;
}

int heuristic_node_schedule_due(const HeuristicNodeSchedule *schedule, uint64_t n, double nodes,
                                int32_t root, int32_t root_final) {
    if (schedule->at_root == HEUR_ROOT_ALWAYS && root) return 1;
    if (schedule->at_root == HEUR_ROOT_LAST_CALL && root_final) return 1;
    if (root && !schedule->terms_at_root) return 0;
    for (int32_t k = 0; k < schedule->term_count; k++) {
        const HeuristicNodeTerm &t = schedule->terms[k];
        const bool above = std::isinf(t.above) ? t.above < 0.0 : nodes > t.above;
        const bool upto = std::isinf(t.upto) ? t.upto > 0.0 : nodes <= t.upto;
        // With above 100, upto inf, period 20 and offset 5, count 105 is due, but 85 is not,
        // although its remainder is also 5. The period test prevents a division by zero.
        if (above && upto && t.period != 0 && n % t.period == t.offset) return 1;
    }
    return 0;
}

int mip_run_separators(MipPlugins *plugins, const SeparatorCall *call, PluginOutcome *outcome,
                       WorkCounter *work) {
    return table_run(&plugins->separators, call, PLUGIN_CUTOFF, outcome, work);
}

int mip_run_heuristics(MipPlugins *plugins, const HeuristicCall *call, PluginOutcome *outcome,
                       WorkCounter *work) {
    return table_run(&plugins->heuristics, call, PLUGIN_CUTOFF, outcome, work);
}

HeuristicCall heuristic_call_at(MipSearch *search, MipWorker *worker, MipNode *node,
                                uint32_t point) {
    // Zeroed first, so without a node or its record the depth is 0 and rows are scheduled as at
    // the root.
    HeuristicCall call{};
    call.site.search = search;
    call.site.worker = worker;
    if (node != nullptr && node->record != nullptr) {
        call.site.x = node->record->lp_data != nullptr ? node->record->lp_data->x : nullptr;
        call.site.depth = node->record->depth;
    }
    call.point = point;
    call.node = node;
    return call;
}

int mip_run_branching(MipPlugins *plugins, const BranchingCall *call, PluginOutcome *outcome,
                      WorkCounter *work) {
    // Outcomes 4 to 6 end the loop; after PLUGIN_SEPARATED (3) or less the next rule is still
    // asked.
    return table_run(&plugins->branching, call, PLUGIN_REDUCED_DOMAIN, outcome, work);
}
