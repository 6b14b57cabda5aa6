// The node log of the MIP search: the table header, the node lines, the
// '*' line of a node whose LP solution became the incumbent, the column
// formats shared by the table lines, the interval rule that decides when a
// periodic line is printed, the summary of the cuts in the LP and the
// statistics of the presolved model.  Everything goes through log_printf on
// the search's environment.
//
// The line routines take the values a line shows in a MipNodeLine record,
// filled by the caller from the search, the node and its component record;
// the decisions (which kind of line, whether one is due) are functions of
// plain values, so that callers with a clock of their own (tests, nested
// drivers) reach the same answers.
#pragma once

#include <cstdint>

#include "mip/search/mip_timers.h"
#include "runtime/work.h"

struct Env;
struct Model;
struct MipNode;
struct MipSearch;
struct MipNodeLogState;

// Buffer size that holds any formatted column.
constexpr int32_t MIP_LOG_FIELD = 40;

// The value in a column of the given width (10 or 12): exponent form for
// magnitudes of 1e7 and above, else fixed with as many decimals as fit.
// buf holds at least MIP_LOG_FIELD bytes.
void format_objective(char *buf, double value, int width);

// Incumbent column: sense * incumbent in width; "-" (width 10) or empty
// (blank_when_none, the lines marked '*' and 'H') when incumbent is 1e100
// or more.
void mip_log_format_incumbent(char *buf, int sense, double incumbent, int width,
                              int blank_when_none);
// BestBd column: "infeasible" for a bound of 1e100, "-" for -1e100, else
// sense * bound in width 10.
void mip_log_format_bound(char *buf, int sense, double bound);
// Gap column of the relative gap between bound and incumbent (both in the
// search's minimization form): "-" when unknown or 100 or more, else a
// percentage with 0, 1 or 2 decimals.
void mip_log_format_gap(char *buf, int sense, double bound, double incumbent);
// It/Node column: iterations per explored node, "-" without nodes.
void mip_log_format_iters_per_node(char *buf, double iterations, double explored);
// Time column: whole seconds and 's'.
void mip_log_format_time(char *buf, double seconds);

// 1 when a periodic line is due at seconds of the run timer: OutputFlag
// above 1, the force mark set, or a DisplayInterval boundary crossed since
// the last printed line.  strict (the elapsed-time lines) is the boundary
// test alone, with two boundaries to cross.
int mip_log_line_due(const MipNodeLogState *log, double seconds, int display_interval,
                     int output_flag, int strict);

// The interval test of the search at the seconds of its root search's run
// timer, with the environment's DisplayInterval and OutputFlag.
int mip_node_log_due(MipSearch *search, const WorkCounter *counter, int strict);

// What decides the kind of line a retired node gets.
struct MipNodeLineChoice {
    int32_t new_incumbent = 0;  // the node's own LP solution became the incumbent
    int32_t completing = 0;     // the search is completing
    int32_t always_test = 0;    // components are being solved
    int32_t is_root_node = 0;   // the node is the search's root node
    int32_t due = 0;            // the interval test passes
    double explored = 0.0;
    double resume_nodes = 0.0;
    double nodes_at_requested_restart = 0.0;
};

enum {
    MIP_LOG_LINE_NONE = 0,
    MIP_LOG_LINE_NODE = 1,
    MIP_LOG_LINE_INCUMBENT = 2,  // the '*' line
};

// MIP_LOG_LINE_NONE, _NODE or _INCUMBENT for a retired node.
int mip_node_line_kind(const MipNodeLineChoice *choice);

// The values one table line shows, in the search's minimization form
// (sense applied when printed).
struct MipNodeLine {
    int32_t sense = 1;
    double explored = 0.0;
    double unexplored = 0.0;
    int32_t state = 0;    // the node's state
    double objective = 0.0;  // the node's LP objective raised to the level-0 bound
    int32_t depth = 0;    // depth plus the search's depth offset
    int32_t int_inf = 0;  // sum of the node's fractionality counts
    double incumbent = 1e100;  // or the gap objective while completing
    double bound = -1e100;     // at level 1
    double root_bound = -1e100;  // at level 0, read by the root-progress line
    double iterations = 0.0;   // total minus the root's own
    double seconds = 0.0;      // of the run timer
    double time_offset = 0.0;  // of the parent optimization, added to the Time column
};

// The Obj value of a node line: the node's LP objective raised to the
// level-0 bound, except while a restart asked from outside is pending
// (requested_restarts positive and explored not past the nodes at that
// request).
double mip_log_node_objective(double lp_objective, double root_bound, int requested_restarts,
                              double explored, double nodes_at_requested_restart);

// The table header, preceded by a blank line; the pool or scenario form
// while the search is completing.  Sets header_printed.
void mip_print_node_log_header(MipSearch *search);

// Prints the line of kind (MIP_LOG_LINE_NODE or _INCUMBENT), the header
// first when not yet printed; then last_log_time := line->seconds and the
// force mark is cleared.  Nothing for MIP_LOG_LINE_NONE.
void mip_log_node_line(MipSearch *search, const MipNodeLine *line, int kind);

// The progress line of the root processing, when due (line->seconds
// against the environment's DisplayInterval and OutputFlag) and the
// explored count has moved since the last restart asked from outside.
// Depth and bound come from the root search's open-node sample, entry
// (explored mod sample count), else depth 9 and line->root_bound; the Obj
// column shows that bound kept between line->root_bound and the
// incumbent.  IntInf is the search's fractional count of the root, else
// the root search's, else half of the smaller of rows and integer_cols.
// In a concurrent-optimization member the concurrent line is printed
// instead.  Formats as an ordinary node line; 1 when printed.
int mip_log_root_progress(MipSearch *search, const MipNodeLine *line, int32_t rows,
                          int32_t integer_cols);

// The line of a solution that was not found at a node: kind 0 marks a
// heuristic solution with 'H' and a 12-wide incumbent, kind 1 is a plain
// progress line with a 10-wide one.  The header first when not yet
// printed; then last_log_time := line->seconds and the force mark :=
// kind.  Reads explored, unexplored, incumbent, bound, iterations and the
// times of line.
void mip_log_solution_line(MipSearch *search, const MipNodeLine *line, int kind);

// A heuristic or callback solution became the incumbent (line->incumbent):
// nothing while the search is completing; the 'H' line once the table has
// begun or the root relaxation was solved, else "Found heuristic
// solution: objective ...".
void mip_log_heuristic_solution(MipSearch *search, const MipNodeLine *line);

// The elapsed-time line.  Unless force is set or OutputFlag is above 1,
// nothing unless two DisplayInterval boundaries were crossed since the
// last line.  Once the table has begun it is a plain progress line; before
// that "Total elapsed time = ...s", with " (text)" when text is given, and
// the next line is forced.
void mip_log_elapsed_time(MipSearch *search, const MipNodeLine *line, int force,
                          const char *text);

// The line of a member of a concurrent optimization: the better of its own
// incumbent and bound and those shared by the members, no node columns.
// line->unexplored below zero (v) prints as min(-1 - v, 8) blanks and "-".
void mip_log_concurrent_line(MipSearch *search, const MipNodeLine *line,
                             double shared_incumbent, double shared_bound);
// 1 when the search runs in an instance of a concurrent MIP run (its root
// search's environment is the instance's own), whose node and progress
// lines are concurrent lines and which prints no solution lines.
int mip_log_concurrent_member(const MipSearch *search);
// The concurrent line with the figures the instances share.
void mip_log_concurrent_progress(MipSearch *search, const MipNodeLine *line);

// The table header of the distributed manager.
void mip_print_log_header(Env *env);
// The figures of a line of the distributed manager.
struct DistributedLogLine {
    int kind = 0;   // 0 a node line with the state column, 1 a '*' line, 2 and up an 'H' line
    int sense = 1;  // the model's sense: values are shown times sense
    double explored = 0.0;
    double unexplored = 0.0;  // below zero (v): min(-v, 9) blanks
    int state = 0;            // the node's state, for a node line
    double objective = 0.0;   // the node's objective, for a fractional node
    int depth = 0;
    int int_inf = 0;
    double incumbent = 1e100;
    double bound = -1e100;
    double utilization = 0.0;
    double seconds = 0.0;
};

// A line of the distributed manager.
void mip_print_distributed_line(Env *env, const DistributedLogLine *line);

// The simplex iterations the It/Node column divides: those of the whole
// search past the root processing's own (the root search's count of its
// root relaxation solves), never below 0.
double mip_log_node_iterations(const MipSearch *search);

// The lines printed from the search's own figures.  The values every line
// shows: the sense of the search's model, the root's explored and (log)
// open nodes, the incumbent (the cutoff objective while completing), the
// bounds at levels 1 and 0, the iterations past the root's own and the
// seconds of the root's run timer at counter work.
void mip_node_line_from_search(MipSearch *search, const WorkCounter *work, MipNodeLine *line);
// A heuristic or callback solution became the incumbent: its line (see
// mip_log_heuristic_solution); nothing while the search has no incumbent.
void mip_report_heuristic_solution(MipSearch *search, WorkCounter *work);
// The 'H' line (kind 0) or a plain progress line (kind 1).
void mip_print_solution_line(MipSearch *search, int kind, WorkCounter *work);
// The node's line (mip_print_node_line), only when the interval test of
// the node's root search passes: for searches that run nodes of their own
// beside the main tree and print only at the display interval.
void mip_print_node_line_if_due(MipNode *node, WorkCounter *work);
// The progress line of the root processing when one is due, with the
// search model's rows and integer columns for the IntInf fallback.
void mip_print_root_progress(MipSearch *search, WorkCounter *work);
// The progress line of the node's search while it processes its root
// (mip_print_root_progress), when the display interval has passed since
// the last line or a line is forced; nothing for a node without a search.
void mip_log_progress_if_due(MipNode *node, WorkCounter *work);
// The elapsed-time line (see mip_log_elapsed_time).
void mip_print_elapsed_time(MipSearch *search, int force, const char *text, WorkCounter *work);
// The progress line of a small model's enumeration: nodes more explored
// nodes at the search's mean iterations per node so far (rounded up),
// which the search's iterations grow by; depth, or for a negative depth 1
// plus a draw modulo the columns; the unexplored and IntInf columns are
// draws as well, from the random stream of the search's model (1 plus a
// draw modulo the columns plus the open nodes, and modulo the rows plus
// one).  Printed when the interval test passes, as an ordinary node line
// with the level-0 bound as Obj and a 12-wide incumbent.
void mip_print_enumeration_line(MipSearch *search, int32_t depth, double nodes,
                                WorkCounter *work);

// The summary of the cuts in the LP, from counts indexed by cut type
// (MIP_CUT_TYPE_SLOTS entries); nothing when every type other than those
// never reported (11, 22 and 29) counts 0.
void mip_print_cut_stats(Env *env, const int32_t *counts);

// The size of the presolved model of user (its presolve slot) and each of
// its special parts present.  Nothing without a presolved model.
void mip_print_presolved_stats(Env *env, const Model *user);
