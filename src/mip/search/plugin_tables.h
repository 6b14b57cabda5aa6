// The plugin tables of the MIP search: the separators, the heuristics and
// the branching rules that the search core runs without knowing them.  One
// record type per kind; each row holds a name, its priority and frequency
// settings, an exec function and its private data with the routine that
// frees it.  A plugin lives in a folder above the core (cuts/,
// heuristics/, branching/) and the core never includes it: its
// row is filled in optimize/layer_hooks_install.cpp, the one file that
// knows every layer, which installs the tables once at library load.
// Every search copies the installed rows into its own tables (MipPlugins),
// so that private data belong to one search, and loops over them in
// priority order.
//
// An exec function returns 0 or an error code, and says what it did
// through its outcome, apart: whether it worked and what it found are two
// things.  A plugin that needs private data makes it on its first call
// (its row's data is null until then); the search frees it with the row's
// free_data when the search goes.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct CutAskCall;
struct CutPool;
struct CutRound;
struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct NodeDomain;
struct WorkCounter;

// What one run of a plugin did at its node, from nothing to the strongest;
// a loop over a table reports the strongest outcome among its rows.
enum PluginOutcome : int32_t {
    PLUGIN_DID_NOT_RUN = 0,     // not due at this node, or its own test said no
    PLUGIN_FOUND_NOTHING = 1,   // it ran and found nothing
    PLUGIN_FOUND_SOLUTION = 2,  // a heuristic submitted a solution
    PLUGIN_SEPARATED = 3,       // cuts were added
    PLUGIN_REDUCED_DOMAIN = 4,  // bounds of the node were tightened
    PLUGIN_BRANCHED = 5,        // a branching rule made the node's children
    PLUGIN_CUTOFF = 6,          // the node is infeasible or cannot beat the incumbent
};

// When a row runs, by the depth of the node (0 at the root).
struct PluginSchedule {
    int32_t priority;  // higher runs first; rows of equal priority run in table order
    // -1 never, 0 at the root only, k > 0 at the depths offset, offset + k,
    // offset + 2k, ...
    int32_t frequency;
    int32_t frequency_offset;
    int32_t max_depth;  // the deepest node it runs at; -1 no limit
};

// Where a plugin runs.
struct MipPluginSite {
    MipSearch *search;
    MipWorker *worker;   // the worker at the node; null at the root before the workers run
    NodeDomain *domain;  // the node's bounds
    // The node's relaxation point (columns, then row slacks); null when it
    // is not solved.
    const double *x;
    int32_t depth;       // 0 at the root
};

// One row handed to the probe-row separator by the probing of a binary
// column: the row, read as multiplier times sum coefs * x <= rhs, and the
// bounds of the two probe domains (index 0: the column at 0, 1: at 1).
// The separator writes at most one cut, out_coefs * x <= *out_rhs over
// *out_len entries (0: none); out_cols and out_coefs have room for len + 1.
struct ProbeRowCutCall {
    int32_t binary;
    const double *x;  // the node's LP values
    const double *lower[2];
    const double *upper[2];
    int32_t len;
    const int32_t *cols;
    const double *coefs;
    double rhs;
    double multiplier;  // 1 or -1
    int32_t *out_len;
    int32_t *out_cols;
    double *out_coefs;
    double *out_rhs;
};

// The cut_type of the separator row that binary probing calls outside the
// cut loop, once per row its probes touched; its schedule never makes it
// due in a loop over the table.
constexpr int32_t SEPARATOR_PROBE_ROW = -2;

// The two-literal cliques binary probing finds at the search's root node,
// handed to the probe-clique separator to be extended and stored.  One
// probing call begins a session (the separator's own record, kept in
// *session), hands each clique in a step of its own, and ends the session.
constexpr int32_t PROBE_CLIQUE_BEGIN = 0;
constexpr int32_t PROBE_CLIQUE_PAIR = 1;
constexpr int32_t PROBE_CLIQUE_END = 2;
// Outside a session: the clique list[0 .. length) of the call, extended and
// stored once (the root's reduced-cost clique).
constexpr int32_t PROBE_CLIQUE_LIST = 3;

struct ProbeCliqueCall {
    int32_t step;
    void **session;
    MipNode *node;
    const double *x;              // the node's LP values
    const double *reduced_costs;  // the node's reduced costs, may be null
    // Begin: count the literals of the stored cliques the LP values
    // violate, so that cliques they already cover are not stored again.
    int32_t count_violated;
    int32_t literals[2];  // pair: the clique, smaller literal first
    // List: the clique's literals.
    int32_t length = 0;
    const int32_t *list = nullptr;
};

// The cut_type of the probe-clique separator row (never due in a loop).
constexpr int32_t SEPARATOR_PROBE_CLIQUE = -3;

// The cut_type of the separator row that node processing calls when a
// node's relaxation came back infeasible with a proof row (never due in a
// loop).
constexpr int32_t SEPARATOR_NODE_INF_PROOF = -4;

struct SeparatorCall {
    MipPluginSite site;
    CutPool *cuts;  // where the separator puts the cuts it finds; null inside the cut loop
    int32_t round;  // root cutting round, 100 at other nodes
    // Inside the cut loop: the round's prepared data (point, bound tables,
    // found counter); cuts then go to the node's deferred buffer.  Null
    // elsewhere.
    const CutRound *cut_round;
    // The probe-row separator's row; null elsewhere.
    const ProbeRowCutCall *probe_row = nullptr;
    // The probe-clique separator's step; null elsewhere.
    const ProbeCliqueCall *probe_clique = nullptr;
    // The node whose relaxation proved infeasible, for the node-proof
    // separator; null elsewhere.
    MipNode *proof_node = nullptr;
};

struct DispatchCall;
struct Model;
struct NodeRelaxation;
struct Timer;

// The arguments of the call points of the search core that hand a row
// more than the node (HeuristicCallPoint says which point takes which);
// what a row finds comes back through the same record.

// The heuristics that look for a first incumbent (HEUR_POINT_BEFORE_ROOT,
// _ROOT_FIRST, _ROOT_ROUNDS): full 0 runs them with a quarter of the work
// limit and without the binary local search and the feasibility jump;
// final allows the feasibility jump.
struct HeurNoIncumbentArgs {
    int32_t full = 0;
    int32_t final = 0;
};

// The node heuristics (HEUR_POINT_NODE): the explored node and iteration
// counts as the caller sees them; the caller's outcome values (RINS step
// counter, improvement count and log sum, zeroed by the caller), the
// enable flags of the three RINS modes and the improvement heuristic; the
// caller's 23 main Timers, the heuristic Timers (one per source id) and
// the statistics block the run charges.
struct HeurNodeArgs {
    double nodes = 0.0;
    double iterations = 0.0;
    int32_t *rins_adjust = nullptr;
    const int32_t *heur_enable = nullptr;
    int32_t *improve_runs = nullptr;
    double *improve_log_sum = nullptr;
    Timer *search_timers = nullptr;
    Timer *heuristic_timers = nullptr;
    double *stats = nullptr;
};

// The outcomes of the node heuristics since the last adaptation
// (HEUR_POINT_FREQUENCY): the RINS step counter, the improvement count and
// the sum of its logs.
struct HeurFrequencyArgs {
    int32_t rins_adjust = 0;
    int32_t improve_runs = 0;
    double improve_log_sum = 0.0;
};

// A point to repair in place into a feasible point of the search
// (HEUR_POINT_REPAIR), with its objective; repaired receives the objective
// of the repaired point, and stays 1e101 when no row repaired it.
struct HeurRepairArgs {
    double *point = nullptr;
    double objective = 0.0;
    double repaired = 1e101;
};

// The random shift walk (HEUR_POINT_SHIFT_WALK) on point (in and out) of
// model, which it only reads, within lower/upper toward a point that
// satisfies every linear row with its objective at most cutoff, in at
// most iteration_limit steps, under timer (may be null).  best_point (may
// be null) receives the best point seen, best_score its count of violated
// rows (0 feasible); a walk that no row took leaves best_score at
// 2000000000 and best_point unwritten.
struct HeurShiftWalkArgs {
    Model *model = nullptr;
    uint64_t *rng = nullptr;
    double *point = nullptr;
    const char *col_types = nullptr;
    const double *lower = nullptr;
    const double *upper = nullptr;
    double cutoff = 1e100;
    double *best_point = nullptr;
    int32_t best_score = 2000000000;
    int32_t iteration_limit = 0;
    Timer *timer = nullptr;
};

// Fix-and-propagate over a fixing list (HEUR_POINT_START_RETRY): count
// columns and their values (both may be reordered), fixed in order with
// propagation; the enough-fixed test starts after the first stop_start
// entries; fraction is the share of the free columns to fix.  The rest is
// solved as a sub-MIP whose solutions are submitted under source.
struct HeurFixListArgs {
    int32_t source = 0;
    int32_t count = 0;
    int32_t *columns = nullptr;
    double *values = nullptr;
    int32_t stop_start = 0;
    double fraction = 0.0;
};

struct HeuristicCall {
    MipPluginSite site;
    int32_t final_root_call;  // 1 on the root processing's last call
    // Inside the heuristic dispatcher: its call record (budgets, Timers,
    // statistics), the work limit of this run (1e100 none) and where the
    // heuristic puts the objective of the best solution it submitted
    // (left at 1e100 when none).  Null elsewhere: a dispatcher row then
    // does not run.
    DispatchCall *dispatch = nullptr;
    double work_limit = 1e100;
    double *best = nullptr;
    // At a call point of the search core (HeuristicCallPoint): the point
    // and the node the rows run on; 0 and null when a loop asks the whole
    // table.
    uint32_t point = 0;
    MipNode *node = nullptr;
    // The node's relaxation where the core hands it (the node heuristics,
    // the LP-point fixing); null elsewhere.
    NodeRelaxation *relaxation = nullptr;
    // The arguments of the core's points that take more (null elsewhere).
    const HeurNoIncumbentArgs *no_incumbent = nullptr;
    HeurNodeArgs *node_heuristics = nullptr;
    const HeurFrequencyArgs *frequency = nullptr;
    HeurRepairArgs *repair = nullptr;
    HeurShiftWalkArgs *shift_walk = nullptr;
    const HeurFixListArgs *fix_list = nullptr;
};

// The steps of the branching funnel (select_branching) that ask the
// branching rows, in the funnel's order.  At each step the funnel asks the
// rows of that step which serve the VarBranch in force.
enum BranchingStep : int32_t {
    // Before the pre-filters: a rule may strong-branch candidates, fix
    // bounds, prove the node infeasible or pick the candidate to branch on.
    BRANCHING_STEP_PREPARE = 0,
    // After the pre-filters: the rule of the VarBranch in force scores the
    // candidates and keeps the best at the front.
    BRANCHING_STEP_SCORE = 1,
    // The final choice among the candidates and SOS still in play; when no
    // rule writes a branching, the funnel branches on the one candidate
    // left at the front.
    BRANCHING_STEP_CHOOSE = 2,
    // After the final choice, for a node whose relaxation violates
    // product-term rows or function constraints: a rule may split the
    // domain of a column instead (BRANCH_SPATIAL), or prove the node
    // infeasible.  The funnel asks it with one candidate left at the front
    // (whose column branching stands unless the rule writes a branching)
    // or with none.
    BRANCHING_STEP_SPATIAL = 3,
};

// The VarBranch values (0 .. 3) a branching row serves, one bit each.
constexpr uint32_t var_branch_bit(int32_t var_branch) { return 1u << var_branch; }
constexpr uint32_t VAR_BRANCH_ALL = 0xfu;

struct BranchSelection;

struct BranchingCall {
    MipPluginSite site;
    const int32_t *candidates;  // the fractional branching candidates
    int32_t candidate_count;
    int32_t step = BRANCHING_STEP_PREPARE;  // the funnel's step asking
    int32_t var_branch = 0;                 // the VarBranch in force (0 .. 3)
    // The funnel's working state (mip/branching/branch_selection.h): the
    // candidates in play, their estimates, and the branching a rule
    // writes.  Null outside the funnel.
    BranchSelection *selection = nullptr;
};

// Where in a call of the cut loop a separator row is asked.
enum SeparatorStep : int32_t {
    SEPARATOR_OUTSIDE_LOOP = 0,  // called by its user (probing, node processing), never by the loop
    SEPARATOR_IN_PASSES = 1,     // in each separation pass, at the pass's point
    SEPARATOR_AFTER_PASSES = 2,  // once after the passes, at the LP point
};

// Whether the cut loop checks the search's status (limits, interrupts,
// the user's callback) before it asks a row.
enum SeparatorStatusCheck : int32_t {
    SEPARATOR_CHECK_BEFORE = 0,   // always, whether the row is then asked or not
    SEPARATOR_CHECK_WHEN_ON = 1,  // only while the row's class is switched on
    SEPARATOR_CHECK_SHARED = 2,   // never: the check before the row ahead of it serves both
};

struct SeparatorPlugin;

// How the cut loop asks a row, beside its schedule (priority, and the
// depths by frequency, offset and maxdepth).
struct SeparatorLoopAsk {
    int32_t step = SEPARATOR_OUTSIDE_LOOP;
    // Handed to the separator as the round's variant, for a class asked
    // by more than one row.
    int32_t variant = 0;
    // The rounds it is asked in, by the round number of the call (root
    // rounds from 0, 100 at other nodes); last_round -1: no limit.
    int32_t first_round = 0;
    int32_t last_round = -1;
    int32_t status_check = SEPARATOR_CHECK_BEFORE;
    // 1: the row's cuts never count as a success of its class (the
    // separator gets a found counter of its own).
    int32_t uncounted = 0;
    // The row's own test whether it is asked in this call (*ask 1), which
    // may make first, through the loop's services, what its class needs
    // and set the variant it is called with (mip/cutpool/cut_loop_ask.h);
    // null: asked while its class is switched on.  0 or an error code.
    int (*asks)(const SeparatorPlugin *self, CutAskCall *call, int32_t *ask) = nullptr;
};

struct SeparatorPlugin {
    const char *name;
    // The cut class the row serves (the CUT_* type): its timer and call
    // counts, and the switch and gate the loop keeps for it.  A class may
    // be served by several rows told apart by their variant.  Negative: a
    // row outside the cut loop, found by its type.
    int32_t cut_type;
    PluginSchedule schedule;
    int (*exec)(SeparatorPlugin *self, const SeparatorCall *call, PluginOutcome *outcome,
                WorkCounter *work);
    void *data;                                // the plugin's own, null until it makes it
    void (*free_data)(Env *env, void *data);  // null when the plugin keeps none
    SeparatorLoopAsk loop = {};
};

// Where the heuristic dispatcher asks its table, one bit each: the
// cost-ordered step at the root and at the nodes, whose due rows run in
// the order of the work they have spent so far (least first; equal work
// in priority order).
// The early step, before the cost-ordered one, asks its due rows in
// priority order, each followed by its own test of whether the call ends.
// The late steps after the cost-ordered one ask their due rows in
// priority order too: first under the no-incumbent Timer, then outside it
// (the rows that charge main Timers of their own), then under it again.
// A row of a fixed-order call point that reports PLUGIN_CUTOFF ends the
// dispatcher's call: its heuristic proved the search infeasible.
enum HeuristicCallPoint : uint32_t {
    HEUR_POINT_COST_ORDERED = 1u << 0,
    HEUR_POINT_EARLY = 1u << 1,
    HEUR_POINT_LATE = 1u << 2,
    HEUR_POINT_LATE_OWN_TIMERS = 1u << 3,
    HEUR_POINT_LAST = 1u << 4,
    // The root processing's own points, where the search core asks the
    // rows through mip_run_heuristics: after the root's probing, once the
    // cutting rounds are over; before the root's first LP, once the
    // feasibility helper started; where the root improves the incumbent
    // it has before its first LP (after its first heuristics, and after
    // NoRel).
    HEUR_POINT_ROOT_PROBED = 1u << 5,
    HEUR_POINT_ROOT_BEFORE_LP = 1u << 6,
    HEUR_POINT_ROOT_IMPROVE = 1u << 7,
    // The dispatcher's steps after the cost-ordered one, before the late
    // ones: a repair step (its rows in priority order, the stop test after
    // each due or not), then the improvement-only mode, whose row ends the
    // call when it ran (HEUR_AFTER_END).
    HEUR_POINT_AFTER_COST_ORDERED = 1u << 8,
    HEUR_POINT_IMPROVE_ONLY = 1u << 9,
    // The other points where the search core asks the rows through
    // mip_run_heuristics, each under the gates the core keeps there (the
    // functions that ask them in parentheses).
    // On the root node: the heuristics that look for a first incumbent
    // (HeuristicCall.no_incumbent), before the root once the model's
    // analyses are done (mip_heuristics_before_root), at the root
    // processing's start before its first LP (root_start) and in its
    // cutting rounds, the first one and the later ones while no incumbent
    // is known (root_round), each under the no-incumbent Timer; the
    // partition heuristic just before those of the start, with bit 16 of
    // PartitionPlace (root_start); NoRel before the root LP, stage 0
    // (root_start), and after the rounds on a settled root, stage 2
    // (last_heuristics); the LP-point fixing under its Timer, before the
    // rounds and after them on a postponed root (root_lp_point_fixing,
    // HeuristicCall.relaxation set).
    HEUR_POINT_BEFORE_ROOT = 1u << 10,
    HEUR_POINT_ROOT_FIRST = 1u << 11,
    HEUR_POINT_ROOT_ROUNDS = 1u << 24,
    HEUR_POINT_ROOT_PARTITION = 1u << 12,
    HEUR_POINT_ROOT_NOREL_BEFORE_LP = 1u << 13,
    HEUR_POINT_ROOT_NOREL_AFTER_ROUNDS = 1u << 14,
    HEUR_POINT_ROOT_LP_POINT = 1u << 15,
    // The node heuristics on a fractional node (HeuristicCall.
    // node_heuristics and relaxation): at the root, after each round and
    // on its last call (root_node_heuristics), at the nodes of the tree by
    // the loop of one worker (one_node) and by each worker of a
    // deterministic phase (phase_node).  Then, with their outcomes
    // (HeuristicCall.frequency), the adaptation of the heuristic
    // frequencies: after each root call, after each node of the loop of
    // one worker (single_worker_loop), after each deterministic phase
    // (one_phase).
    HEUR_POINT_NODE = 1u << 16,
    HEUR_POINT_FREQUENCY = 1u << 17,
    // Between the nodes of the tree, without a node: before each node of
    // the loop of one worker (single_worker_loop) and before each
    // deterministic phase (one_phase).
    HEUR_POINT_BETWEEN_NODES = 1u << 18,
    // After the search, on the root node it still holds, with bit 0 of
    // PartitionPlace (the optimize path's MIP solve).
    HEUR_POINT_AFTER_SEARCH = 1u << 19,
    // After a tree restart, on the new solved root node while the search
    // has a point: a fixing toward it within HeuristicCall.work_limit
    // (restart_root_heuristics).
    HEUR_POINT_RESTART = 1u << 20,
    // The tools the core's own steps call with their data: the candidate
    // check's repair of a violated original point (screen_point,
    // HeuristicCall.repair, no node); the degenerate moves' walk from a
    // rounded point (degenerate_shift_walk, HeuristicCall.shift_walk); the
    // MIP start retry's fixing list on the root node
    // (retry_mip_start_at_root, HeuristicCall.fix_list and work_limit).
    HEUR_POINT_REPAIR = 1u << 21,
    HEUR_POINT_SHIFT_WALK = 1u << 22,
    HEUR_POINT_START_RETRY = 1u << 23,
};

// What the dispatcher tests after a row of a fixed-order call point ran:
// nothing, whether the search still runs, or its full stop test (the
// search's status and the worker's phase budget); or the stop test after
// the row whether it ran or not.
enum HeuristicAfterRun : int32_t {
    HEUR_AFTER_NOTHING = 0,
    HEUR_AFTER_STATUS = 1,
    HEUR_AFTER_STOP = 2,
    HEUR_AFTER_STOP_ALWAYS = 3,
    HEUR_AFTER_END = 4,  // the call ends once the row ran
};

// One term of a node-count schedule: due when the explored node count
// lies in (above, upto] and count % period == offset.  -inf and inf leave
// a side open.
struct HeuristicNodeTerm {
    double above;
    double upto;
    uint32_t period;  // 0: the term never holds
    uint32_t offset;
};

// When a row of the dispatcher is due, by the explored node count n: at
// the root (or only at the root processing's last call), else when one of
// its terms holds; terms_at_root 0 keeps the terms to the nodes below the
// root.  A schedule without terms and with at_root 0 is never due.
enum HeuristicRootRun : int32_t {
    HEUR_ROOT_BY_TERMS = 0,  // the root as any node: its terms decide
    HEUR_ROOT_ALWAYS = 1,    // every call at the root
    HEUR_ROOT_LAST_CALL = 2,  // the root processing's last call
};

struct HeuristicNodeSchedule {
    int32_t at_root;        // HeuristicRootRun
    int32_t terms_at_root;  // 1: the terms are read at the root too
    int32_t term_count;
    HeuristicNodeTerm terms[3];
};

struct HeuristicPlugin {
    const char *name;
    PluginSchedule schedule;
    int (*exec)(HeuristicPlugin *self, const HeuristicCall *call, PluginOutcome *outcome,
                WorkCounter *work);
    void *data;
    void (*free_data)(Env *env, void *data);
    // The rows the dispatcher asks.  source: the solution source whose
    // heuristic Timer and statistics slots the dispatcher charges each run
    // to; call_points: a mask of HeuristicCallPoint (0: none, a row of the
    // core's own loop only).
    int32_t source = 0;
    uint32_t call_points = 0;
    HeuristicNodeSchedule node_schedule = {};
    // The row's own test of the model and the search (null: it always
    // applies); read after the schedule said the row is due.
    int (*applies)(const HeuristicPlugin *self, const HeuristicCall *call) = nullptr;
    // 1: at the root processing's last call and while no cutoff is known,
    // the row still runs after the call's work budget is spent.
    int32_t beyond_budget = 0;
    // At a fixed-order call point: the stop test before the row, due or
    // not (1), and the test after it ran (HeuristicAfterRun).
    int32_t stop_before = 0;
    int32_t after = HEUR_AFTER_NOTHING;
    // The main Timer the dispatcher runs around the row's heuristic Timer
    // (-1: none).
    int32_t search_timer = -1;
    // 1: the row's exec charges the Timers and statistics of what it runs
    // itself (source -1: of several sources); the dispatcher only calls it.
    // An exec that reports PLUGIN_DID_NOT_RUN counts as not due.
    int32_t charges_itself = 0;
    // The work limit of the row's run, read before its Timers start (null:
    // none, or the cost-ordered step's own).
    double (*work_limit)(const HeuristicPlugin *self, const HeuristicCall *call) = nullptr;
};

struct BranchingPlugin {
    const char *name;
    int32_t step;         // the funnel's step that asks it (BRANCHING_STEP_*)
    uint32_t var_branch;  // the VarBranch values it serves (var_branch_bit, VAR_BRANCH_ALL)
    PluginSchedule schedule;
    int (*exec)(BranchingPlugin *self, const BranchingCall *call, PluginOutcome *outcome,
                WorkCounter *work);
    void *data;
    void (*free_data)(Env *env, void *data);
};

// The installed rows of every kind (static data of the install file).
struct MipPluginRows {
    const SeparatorPlugin *separators;
    int32_t separator_count;
    const HeuristicPlugin *heuristics;
    int32_t heuristic_count;
    const BranchingPlugin *branching;
    int32_t branching_count;
};

// One search's table of one kind: its copy of the rows and their order.
template <typename Row>
struct PluginTable {
    EnvArray<Row> rows;
    EnvArray<int32_t> order;  // row indices by descending priority, ties in table order
    int32_t count = 0;
};

struct MipPlugins {
    PluginTable<SeparatorPlugin> separators;
    PluginTable<HeuristicPlugin> heuristics;
    PluginTable<BranchingPlugin> branching;
};

// Installs the rows every search copies; called once at library load, the
// rows are read without locks from then on.  Before that the tables are
// empty.
void mip_plugins_install(const MipPluginRows *rows);
const MipPluginRows *mip_plugins_installed(void);

// Copies the rows into a search's tables (private data null) and orders
// them by priority.  0, or 10001 with the tables empty.
int mip_plugins_create(Env *env, const MipPluginRows *rows, MipPlugins *plugins);
// Frees each row's private data with its free_data, then the tables.
void mip_plugins_free(Env *env, MipPlugins *plugins);

// The search's first row serving cut_type with an exec, or null.
SeparatorPlugin *mip_separator_of_type(MipPlugins *plugins, int32_t cut_type);

// Whether a row with this schedule runs at a node of this depth.
int plugin_schedule_due(const PluginSchedule *schedule, int32_t depth);

// Whether a dispatcher row of this node schedule is due after n explored
// nodes (nodes as counted, n as the unsigned count the schedules test); root
// and root_final say where the call is.
int heuristic_node_schedule_due(const HeuristicNodeSchedule *schedule, uint64_t n, double nodes,
                                int32_t root, int32_t root_final);

// The loops of the core over one table: every row due at the call's depth,
// in priority order, gets one exec; a row that is not due counts as not
// run.  A heuristic call with a call point asks only the rows of that
// point whose own test holds.  *outcome is the strongest outcome of the rows that were called.
// The loop ends at once with a row's nonzero code, which it returns, and
// after a row that reported a cutoff.  The branching loop asks only the
// rows of the call's step that serve its VarBranch, and ends as well after
// the first rule that reduced the domain or branched: that rule has
// decided what becomes of the node.
int mip_run_separators(MipPlugins *plugins, const SeparatorCall *call, PluginOutcome *outcome,
                       WorkCounter *work);
int mip_run_heuristics(MipPlugins *plugins, const HeuristicCall *call, PluginOutcome *outcome,
                       WorkCounter *work);
// The call of the rows of one of the core's points by the search's worker
// (may be null) on node (may be null): the node's LP point and depth as
// the site; the arguments of the point are the caller's to add.
HeuristicCall heuristic_call_at(MipSearch *search, MipWorker *worker, MipNode *node,
                                uint32_t point);
int mip_run_branching(MipPlugins *plugins, const BranchingCall *call, PluginOutcome *outcome,
                      WorkCounter *work);
