// The log lines the search prints outside the node lines, each read from
// the search's figures and printed through the value-record routines of
// the node log.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "mip/branching/mip_node.h"
#include "mip/search/component_progress.h"
#include "mip/search/mip_node_line.h"
#include "mip/search/mip_node_log.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// A draw from the random stream of the search's model, which advances.
int32_t model_random(MipSearch *search) {
    // A search without a model draws 0, and no seed moves.
    Model *model = search->header.model;
    if (model == nullptr) return 0;
    // random_int changes the state through the pointer and the result goes back into the model's
    // seed, so an added or skipped draw here shifts the later draws that start from that seed.
    uint64_t state = static_cast<uint64_t>(model->run.seed);
    const int32_t value = random_int(&state);
    model->run.seed = static_cast<int64_t>(state);
    return value;
}

}  // namespace

double mip_log_node_iterations(const MipSearch *search) {
    // A search without a root link is its own root.
    const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    // The root node's own iterations join the total only when it retires;
    // until then the difference would be negative.
    return std::fmax(0.0, mip_total_iterations(root) - root->root.root_lp_iterations_total);
}

// The counts, the incumbent and the time are read from the root search, while the sense and the
// two bounds are asked of the given search. The sense is stored beside the objectives, not applied
// to them; the format routines multiply by it.
void mip_node_line_from_search(MipSearch *search, const WorkCounter *work, MipNodeLine *line) {
    MipSearch *root = mip_root_search(search);
    *line = MipNodeLine{};
    const Model *model = search->header.model;
    line->sense =
        model != nullptr && model->data != nullptr && model->data->model_sense == -1 ? -1 : 1;
    line->explored = mip_explored_nodes(root);
    line->unexplored = mip_log_open_nodes(root);
    // While the pool is being completed, the incumbent column carries the cutoff objective in
    // place of the best one, to match the "Worst" heading of that phase.
    line->incumbent =
        root->log.completing ? mip_cutoff_objective(root, 0) : mip_pool_best_obj(root);
    line->bound = mip_objective_bound(search, 1);
    line->root_bound = mip_objective_bound(search, 0);
    line->iterations = mip_log_node_iterations(root);
    line->seconds = timer_seconds(&root->timing.run_timer, work);
    // While a group of the component decomposition runs, its figures
    // combine with the others'.
    double iterations = 0.0;
    // A nonzero answer means explored and unexplored were replaced through the pointers. The
    // iterations then lose the root's share again: a total of 500 against 620 root iterations
    // gives 0, not -120.
    if (component_progress_figures(search, &line->explored, &line->unexplored, &iterations) != 0)
        line->iterations = std::fmax(0.0, iterations - root->root.root_lp_iterations_total);
}

void mip_report_heuristic_solution(MipSearch *search, WorkCounter *work) {
    MipNodeLine line;
    mip_node_line_from_search(search, work, &line);
    // Without an incumbent no solution became one: nothing to report (the
    // message would show the infinite objective).
    if (line.incumbent >= 1e100) return;
    mip_log_heuristic_solution(search, &line);
}

void mip_print_solution_line(MipSearch *search, int kind, WorkCounter *work) {
    MipNodeLine line;
    mip_node_line_from_search(search, work, &line);
    mip_log_solution_line(search, &line, kind);
}

// The due test here comes before the one inside mip_print_node_line, so through this entry even an
// incumbent line waits for the display interval.
void mip_print_node_line_if_due(MipNode *node, WorkCounter *work) {
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr) return;
    if (!mip_node_log_due(node->record->search, work, 0)) return;
    mip_print_node_line(node, work);
}

void mip_print_root_progress(MipSearch *search, WorkCounter *work) {
    MipNodeLine line;
    mip_node_line_from_search(search, work, &line);
    const Model *model = search->header.model;
    // Rows and integer columns serve as the basis of an estimated IntInf figure when no root
    // fractionality is known.
    const int32_t rows = model != nullptr && model->data != nullptr ? model->data->num_constrs : 0;
    const int32_t ints = model != nullptr && model->data != nullptr ? model->data->num_int_vars : 0;
    mip_log_root_progress(search, &line, rows, ints);
}

// The due test itself is made further down, in mip_log_root_progress.
void mip_log_progress_if_due(MipNode *node, WorkCounter *work) {
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr) return;
    mip_print_root_progress(node->record->search, work);
}

void mip_print_elapsed_time(MipSearch *search, int force, const char *text, WorkCounter *work) {
    MipNodeLine line;
    mip_node_line_from_search(search, work, &line);
    mip_log_elapsed_time(search, &line, force, text);
}

// The counters and the random draws advance before the due test, so the counts and the model's
// seed do not depend on whether a line is printed. Moving the early return up would tie both to
// the clock.
void mip_print_enumeration_line(MipSearch *search, int32_t depth, double nodes,
                                WorkCounter *work) {
    MipSearch *root = mip_root_search(search);
    const Model *model = search->header.model;
    const int32_t cols = model != nullptr && model->data != nullptr ? model->data->num_vars : 0;
    const int32_t rows = model != nullptr && model->data != nullptr ? model->data->num_constrs : 0;
    // The enumeration counts as nodes of the search, each at the search's
    // mean iterations per node so far.
    const double explored = mip_explored_nodes(root);
    // The mean is taken before the new nodes are added, so they do not dilute it: 1000 iterations
    // over 300 nodes give 4, and 50 enumerated nodes then add 200 iterations.
    const double per_node =
        explored > 0.0 ? std::ceil(mip_total_iterations(root) / explored) : 0.0;
    search->nodes.node_lp_iterations[0] += per_node * nodes;
    // A negative depth asks for a drawn one: with 5 columns a draw of 17 gives 1 + 2 = 3. Without
    // columns the depth is 1 and nothing is drawn.
    if (depth < 0) depth = 1 + (cols > 0 ? model_random(search) % cols : 0);
    root->nodes.explored_nodes += nodes;
    const double open = mip_log_open_nodes(root);
    const double span = static_cast<double>(cols) + open;
    // The unexplored figure of this line is drawn, not counted: 10 columns, 4 open nodes and a
    // draw of 31 give 1 + 3 = 4. No counter receives it.
    const double unexplored = 1.0 + (span >= 1.0 ? std::fmod(model_random(search), span) : 0.0);
    // The added 1 keeps the divisor above zero for a model without rows.
    const int32_t int_inf = 1 + model_random(search) % (rows + 1);
    if (!mip_node_log_due(search, work, 0)) return;

    MipNodeLine line;
    // Filled after the counters moved, so the explored column includes the enumerated nodes.
    mip_node_line_from_search(search, work, &line);
    if (!root->log.header_printed) mip_print_node_log_header(search);
    char obj[MIP_LOG_FIELD], int_inf_text[MIP_LOG_FIELD], incumbent[MIP_LOG_FIELD];
    char bound[MIP_LOG_FIELD], gap[MIP_LOG_FIELD], iters[MIP_LOG_FIELD], time[MIP_LOG_FIELD];
    format_objective(obj, line.sense * line.root_bound, 10);
    std::snprintf(int_inf_text, sizeof int_inf_text, "%3d", int_inf);
    mip_log_format_incumbent(incumbent, line.sense, line.incumbent, 12, 1);
    mip_log_format_bound(bound, line.sense, line.bound);
    mip_log_format_gap(gap, line.sense, line.bound, line.incumbent);
    // per_node is already a ratio; dividing by 1.0 borrows the formatting alone.
    mip_log_format_iters_per_node(iters, per_node, 1.0);
    mip_log_format_time(time, line.seconds + line.time_offset);
    log_printf(search->header.env, " %5.0f %5.0f %10s %4d %4s %10s %10s %6s %5s %5s\n",
               line.explored, unexplored, obj, depth, int_inf_text, incumbent, bound, gap, iters,
               time);
    // The next due test of any line in this table measures from here, as after an ordinary node
    // line.
    root->log.last_log_time = line.seconds;
    root->log.force_next_line = 0;
}
