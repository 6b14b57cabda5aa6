// Clique cuts: the clique separator of the cut loop and the clique
// machinery below it.
//
// A literal is a column c >= 0 (x_c = 1) or its complement ~c (x_c = 0);
// its LP value is x_c or 1 - x_c.  Two literals conflict when setting both
// to 1 pushes some row beyond its right-hand side at the bounds of a
// CliqueView; the conflict graph is never built, conflicts are tested on
// the fly through the rows.
//
// Literal slots: arrays over literals have 2n entries, a plain literal c
// at c and a complemented literal ~c at n + c (clique_literal_slot).  The
// conflict accumulators and the member bits both use that layout, in
// arrays of their own.
//
// Validity: a CliqueView made at a node below the root whose bounds are
// tighter than the global ones is local.  What is derived from it holds in
// that node's subtree only: such cliques never enter the search's clique
// table, and their cuts are added as local cuts of the node.
#pragma once

#include <cstdint>

#include "mip/search/plugin_tables.h"
#include "runtime/env_array.h"

struct CliqueTable;
struct Env;
struct HashTable;
struct MipNode;
struct MipSearch;
struct ModelData;
struct WorkCounter;

inline int32_t clique_literal_column(int32_t literal) { return literal >= 0 ? literal : ~literal; }
inline int32_t clique_literal_slot(int32_t literal, int32_t n) {
    return literal >= 0 ? literal : n + ~literal;
}
inline int32_t clique_slot_literal(int32_t slot, int32_t n) {
    return slot < n ? slot : ~(slot - n);
}
inline double clique_literal_value(int32_t literal, const double *x) {
    return literal >= 0 ? x[literal] : 1.0 - x[~literal];
}

// The bounds and the row activities conflicts are read at.  Rows are read
// as '<' rows: a '>' row held as given is negated (row_sign -1); an '='
// row also has its second side.  min_act and max_act are the row's
// minimum and maximum activity minus its right-hand side over the finite
// contributions, min_inf and max_inf the numbers of infinite ones.
struct CliqueView {
    MipSearch *search = nullptr;
    const ModelData *data = nullptr;
    int32_t n = 0;  // columns
    int32_t m = 0;  // rows
    const double *lb = nullptr;  // per column
    const double *ub = nullptr;
    const uint32_t *row_class = nullptr;  // per row, null when not classified
    // 1: the bounds are a node's below the root, tighter than the global
    // ones; what is derived holds only in that node's subtree.
    int32_t local = 0;
    EnvArray<double> own_lb;  // the node's bounds when they are used
    EnvArray<double> own_ub;
    EnvArray<double> row_sign;
    EnvArray<double> min_act;
    EnvArray<double> max_act;
    EnvArray<int32_t> min_inf;
    EnvArray<int32_t> max_inf;
};

// The view at node: the node's bounds (columns), each intersected with the
// global bounds of the search domain; without a node or its bound arrays
// the global bounds.  local is set when the node is below the root and a
// bound differs from the global one.  The activities are computed over
// these bounds (work 1 per column and 2 per entry).  0, 10002 without a
// model or its row-wise copy, or 10001.
int clique_view_build(CliqueView *view, MipNode *node, MipSearch *search, WorkCounter *work);

// In how many cliques each literal was seen (n each, zeroed).
struct LiteralCounts {
    EnvArray<int32_t> plain;
    EnvArray<int32_t> complemented;
};
int literal_counts_make(Env *env, LiteralCounts *counts, int32_t n);
inline int32_t &literal_count(LiteralCounts *counts, int32_t literal) {
    return literal >= 0 ? counts->plain[literal] : counts->complemented[~literal];
}

// The probe record of the hash set of tried cliques: room for n literals.
struct CliqueKey {
    int32_t length = 0;
    EnvArray<int32_t> literals;
};

// The cliques collected by one separator call, each sorted ascending with
// its fingerprint; the literals of clique k are literals[begin[k] ..
// begin[k + 1]).
struct CliqueCollection {
    int32_t count = 0;
    EnvArray<int32_t> begin;  // count + 1
    EnvArray<double> fingerprint;
    EnvArray<int32_t> literals;
    int64_t literal_count = 0;
};

// The scratch of the conflict search, sized for a view (all zero between
// uses): marks (row marks, max(2n, m)), member bits (2n), conflict
// accumulators (2n), the touched list (2n), the step scratch (2m), the
// double keys (2 max(n, m)) and the row lists.
struct CliqueScratch {
    EnvArray<int32_t> marks;
    EnvArray<int32_t> member_bits;
    EnvArray<int32_t> conflicts;
    EnvArray<int32_t> touched;
    EnvArray<double> steps;
    EnvArray<double> keys;
    EnvArray<int32_t> rows;
    EnvArray<int32_t> slow_rows;
};
int clique_scratch_make(Env *env, CliqueScratch *scratch, const CliqueView *view);

// --- The clique machinery below the separator ---------------------------

// Over the table's cliques: a clique whose LP value exceeds 1.01, none of
// whose literals lies beyond the n columns, adds 1 to the counts of its
// literals (counts given: counting mode) or becomes the cut sum of its
// plain literals minus its complemented ones <= 1 - (complemented
// literals), of type CUT_CLIQUE, raising *found (counts null: cut mode).
// A clique holding a column and its complement gives the cut with the
// two entries merged.  The table's cliques hold in the whole tree: their
// cuts are global.  0 or the first error of the cut's addition (10001).
int clique_table_separate(MipNode *node, int32_t n, Env *env, const CliqueTable *table,
                          const double *x, LiteralCounts *counts, int32_t *found,
                          WorkCounter *work);

// Greedy extension of the clique list[0 .. *size) by the candidates
// list[*size .. *candidate_end), each of which conflicts with all
// members: candidates become members in order when they conflict with
// the members taken before them in the batch, in batches of up to 30,
// while *effort stays below budget.  On return the members are list[0 ..
// *size).  0 or 10001.
int clique_extend_greedy(const CliqueView *view, CliqueScratch *scratch, int32_t *size,
                         int32_t *candidate_end, int32_t *list, double budget, double *effort,
                         WorkCounter *work);

// Hash of the key's literals in order: h = 31 h + l in 32 bits; 0 for an
// empty key.  The compare callback of the tried set reports every stored
// entry equal: two cliques count as the same when their hashes are.
int32_t clique_key_hash(void *owner, int32_t index, const void *probe);
int32_t clique_key_equal(void *owner, int32_t stored, int32_t probe, const void *probe_data);

// The sum of the literals' LP values; work 2 per literal.
double clique_lp_sum(int32_t length, const int32_t *literals, const double *x, WorkCounter *work);

// Sorts the literals ascending and stores them in the collection unless a
// clique of the same literals is there already.  0 or 10001.
int clique_record(Env *env, CliqueCollection *collection, int32_t length, int32_t *literals,
                  WorkCounter *work);

// The conflicts of the batch members (member bits set) in one side of
// row: sign +1 reads the row as '<' with threshold (min_act - 1e-6), sign
// -1 its second side of an equality with threshold (-1e-6 - max_act).
// Each literal stepping the side up by enough to conflict with a member
// ORs that member's bit into its accumulator; a literal is appended to
// touched on its first change.  Returns the effort raised by 12 per
// binary entry.
double clique_row_conflicts(const CliqueView *view, int32_t row, int32_t sign, double threshold,
                            const int32_t *member_bits, int32_t *conflicts, int32_t *touched,
                            int32_t *touched_count, double effort, WorkCounter *work);

// What the candidates of one separator call share: the hashes of the
// cliques tried, the key the hash is read through, the scratch, the
// collection and the count of each collected literal, and the effort
// spent.
struct CliqueCandidateRun {
    HashTable *tried = nullptr;
    CliqueKey *key = nullptr;
    CliqueScratch *scratch = nullptr;
    CliqueCollection *collection = nullptr;
    LiteralCounts *collected = nullptr;
    double *effort = nullptr;
};

// One candidate clique of the separator (list has room for its length
// plus 2n): cut to its 30 literals of largest LP value, skipped when its
// hash was tried, extended by its common conflicts ordered by LP value
// less C, and collected when its LP value then exceeds 1.05 (C counting
// every collected literal).  0 or 10001.
int clique_extend_candidate(Env *env, const CliqueView *view, const double *x,
                            const CliqueCandidateRun *run, int32_t *length, int32_t *list,
                            WorkCounter *work);

// --- The separator ---------------------------------------------------------

// The clique of a row's binary part at the view (entries by decreasing
// |coefficient|): the leading entries on free columns that pairwise
// exclude each other, a plain literal for a positive coefficient when its
// LP value exceeds 0.05, a complemented one for a negative coefficient
// below 0.95; the last may give way to a later entry of larger LP value
// that conflicts with all the others.  The literals go to lits (room for
// the row's binary entries); their number is returned.  The row's minimum
// activity must be finite.  Work 6 per entry scanned.
int32_t clique_row_literals(const CliqueView *view, int32_t row, const double *x, int32_t *lits,
                            WorkCounter *work);

// When *length exceeds 30: the literals ordered by decreasing LP value
// (keys is scratch of at least *length doubles, cleared again) and *length
// set to 30.  Work 4 per literal.
void clique_keep_top_literals(const double *x, int32_t *length, int32_t *literals, double *keys,
                              WorkCounter *work);

// The literals conflicting with every member list[first .. end) (at most
// 32): with first 0 they are appended from end on and *candidate_end set
// past them; with first > 0 the candidates list[end .. *candidate_end)
// that conflict with every one of these members are kept, in order.  Only
// columns of bound width exactly 1 are appended.  effort grows by the row
// entries visited.  0 or 10001.
int clique_common_conflicts(const CliqueView *view, CliqueScratch *scratch, int32_t first,
                            int32_t end, int32_t *candidate_end, int32_t *list, double *effort,
                            WorkCounter *work);

// Extends (extend 1) and stores the clique of the given literals (not
// changed): into the search's clique table when the view is global (at
// once outside a parallel phase, through the node's buffer inside one);
// for a local view only as a local cut of the node when the point x
// violates it by more than 0.01 (*found raised; found may be null).
// Nothing is stored when a literal lies beyond the columns, or when every
// literal's count exceeds the level threshold (counts given).  0 or
// 10001.
int clique_extend_and_submit(MipNode *node, const CliqueView *view, const double *x,
                             const double *reduced_costs, LiteralCounts *counts, int32_t length,
                             const int32_t *literals, int32_t extend, int32_t *found,
                             WorkCounter *work);

// The counting pass over the search's clique table (the violated
// cliques' literals counted in counts).  0 or 10001.
int clique_count_violated(MipNode *node, MipSearch *search, const double *x, LiteralCounts *counts,
                          WorkCounter *work);

// The clique separator: cliques read off the rows and the clique table at
// the view of the node, extended by conflicting literals and stored, then
// the table's cliques that x violates added as cuts of type CUT_CLIQUE
// (*found raised by their number).  0 or 10001; a limit ends it quietly.
int separate_clique_cuts(MipNode *node, MipSearch *search, const double *x,
                         const double *reduced_costs, int32_t *found, WorkCounter *work);

// The exec of the probe-clique separator row (SEPARATOR_PROBE_CLIQUE):
// begin makes the session (the clique view at the call's node, its
// scratch and, when asked, the counts of the violated stored cliques);
// a pair is extended and stored like the separator's own cliques; end
// frees the session.  A list step, outside any session, extends and
// stores the call's clique once at the view of the call's node.  Without
// a probe-clique step it does not run.  0 or 10001.
int probe_clique_exec(SeparatorPlugin *self, const SeparatorCall *call, PluginOutcome *outcome,
                      WorkCounter *work);

// The cut loop's row of the clique class: reads the call's cut round.
int clique_separator_exec(SeparatorPlugin *self, const SeparatorCall *call, PluginOutcome *outcome,
                          WorkCounter *work);
