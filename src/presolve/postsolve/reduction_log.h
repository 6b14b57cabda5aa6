// The reduction log of one presolve and the writers of its records.
//
// While presolve runs, every writer pushes its record in front of the
// PresolveModel's list, so the list runs newest first.  The presolved-model
// build moves the record pool, the list and the index maps into a
// ReductionLog that hangs in the original model's PresolveLink
// (model/presolve_link.h); records written after the build (types 9 and 24)
// go directly on the log and appear before all presolve records.
//
// Every writer returns 0, or 10001 when the pool cannot supply the block,
// and then leaves everything as it was (list and counters; work may have
// been charged).  Writers that walk entry lists skip deleted entries
// (negative column) and charge per entry walked to the PresolveModel's
// WorkCounter.  The writers count removed rows and columns in the
// PresolveModel's counts.rows_removed and counts.cols_removed where said.
#pragma once

#include <cstdint>

#include "model/presolve_link.h"
#include "presolve/postsolve/reduction_records.h"

struct Env;
struct MemPool;
struct PresolveModel;
struct PresolveNode;

struct ReductionLog {
    // Result code of the presolve run (0, an error code or a status).
    int32_t status;
    int32_t orig_num_vars;  // of the model that was presolved
    int32_t orig_num_constrs;
    int32_t num_cols;  // of the PresolveModel's index space
    int32_t num_rows;
    int32_t presolved_num_vars;  // set when the build completes
    int32_t presolved_num_constrs;
    int32_t has_quadratic;  // the original model has quadratic parts
    int32_t marked_col_first;  // the original model data's marked column range
    int32_t marked_col_count;
    // Counters copied from the PresolveModel.
    int32_t bound_changes;
    int32_t coef_changes;
    int32_t ineqs_to_eqs;
    int32_t rows_removed;  // as the writers counted them
    int32_t cols_removed;
    int32_t num_kept_cols;  // PresolveModel columns kept in the presolved model
    // Columns of the presolved model (kept, range slacks, make-equal slacks,
    // semi-continuous indicators); overwritten by the MIP presolve after its
    // quadratic follow-up.
    int32_t presolved_num_cols;
    int32_t num_semicont;
    int32_t num_qlin_cols;  // added by a quadratic linearization
    int32_t num_range_slacks;
    int32_t num_pwl_expansion_cols;
    int32_t num_makeeq_slacks;
    // Variables that the reformulation of quadratic parts added to the
    // presolved model (behind its columns from presolve).
    int32_t reform_added_vars;
    // 1 when the reformulation split or moved switched squares of the
    // objective (a perspective treatment of them pays in the search).
    int32_t perspective_moved;
    int32_t q_factor;  // 1 once a REDREC_Q_FACTOR record was written
    int32_t col_transforms;  // a further PresolveModel counter
    // 1: a general-constraint record whose column has objective terms, any
    // dual-redundant record, or a replaced presolved model.
    int32_t replaced_model;
    // 1: presolve changed the quadratic objective of the presolved model
    // to make it positive semidefinite (a diagonal adjustment).
    int32_t q_adjusted;
    int32_t early_stop;  // the MIP presolve stopped by its stop test
    // 1 when presolve changed the model: it wrote a reduction record or
    // counted a removed row or column, a bound, coefficient or sense
    // change, or a column transform.  A restart reads it to choose its
    // log lines.
    int32_t model_changed;
    double fixing_state;  // a further PresolveModel value, as it stands

    MemPool *arena;
    ReductionRecord *records;  // newest first

    int32_t *row_map;  // per PresolveModel row: presolved row, or -1 / -2 when removed
    int32_t *col_map;  // per PresolveModel column: presolved column, or negative
    int32_t *inverse_col_map;  // per presolved column: its PresolveModel column; on first use
    int32_t num_inverse_cols;  // entries of inverse_col_map

    // Crush's column map and counts, computed on first use.
    int32_t num_derived_cols;
    int32_t num_affine_records;  // type 9
    int32_t num_cancel_records;  // type 10
    int32_t num_symmetry_records;  // type 20
    int32_t num_agg_pair_records;  // type 11
    int32_t *crush_col_map;

    // Columns added by the disaggregation of nonlinear expressions.
    int32_t num_disagg;
    int32_t *disagg;

    // Largest node count of a kind-6 REDREC_GENCONSTR record.
    int32_t genconstr_max_nodes;

    // The array form of the list, oldest first (-1 until crush builds it).
    int32_t num_array_records;
    int32_t *array_types;
    void **array_payloads;
    int32_t *col_first_record;  // per PresolveModel column: its oldest record
    int32_t *record_next_same_col;  // per record: the next newer one of its column
    int32_t *array_scratch;

    // Crush's row workspace.
    int32_t crush_row_word;
    double *crush_row_dense;
    int32_t *crush_row_index;
    int32_t *crush_row_mark;

    double obj_constant;  // of the PresolveModel
    int32_t presolve_steps;  // presolve passes run (accumulating over restarts)
    double inf_bound;  // KEST_PAR_INFBOUND at build time
    // 1 when the records are in primal-only form (REDREC_FORM_SHORT).
    int32_t primal_only;
};

// 1 when the PresolveModel writes its records in primal-only form.
int reduction_log_primal_only(const PresolveModel *pm);

// A new zeroed log (num_array_records -1); 0 or 10001.
int reduction_log_create(Env *env, ReductionLog **out);
// Frees a log and everything it owns (the presolved model is not in it);
// null accepted.  Installed as the model's hook behind reduction_log_free.
void reduction_log_release(Env *env, ReductionLog *log);

// Accessors.
const int *reduction_log_col_map(const ReductionLog *log);  // null without log
const int *reduction_log_row_map(const ReductionLog *log);  // null without log
double reduction_log_obj_constant(const ReductionLog *log);  // 0 without log
// The newest record, null when none or without log.
const ReductionRecord *reduction_log_records(const ReductionLog *log);
// Per presolved column its PresolveModel column, built on first use from
// the column map; *count gets the number of presolved columns.  Several
// threads may ask at once: the first builds the map under a lock and
// publishes it complete.  0, 10001 (the log as it was, a later call builds
// again), 10005 without a log, 10002 for null outputs.
int reduction_log_inverse_col_map(Env *env, ReductionLog *log, const int32_t **map,
                                  int32_t *count);

// ---- Writers on the PresolveModel's list ----

// Type 1; counts one removed column.
int reduction_log_fix_col(Env *env, PresolveModel *pm, int32_t column, double value);
// Type 12 when the column has quadratic objective terms and the model
// writes the full form; nothing otherwise.
int reduction_log_fix_col_q(Env *env, PresolveModel *pm, int32_t column, double value);

// Type 2 from a row entry list (the substituted column's own entry taken
// out by the caller).  The full form when the model writes it, else the
// short form.  code 0 for none.  Counts one removed row and one removed
// column and tightens the substitution factor bounds of the row's columns.
int reduction_log_subst_col(Env *env, PresolveModel *pm, int32_t code, int32_t column,
                            int32_t row, double constant, double pivot,
                            const PresolveNode *row_entries, int32_t n);
// Type 2 for a column replaced by the scaled slack t of an inequality row
// and kept in the model for t: the column's own entry, its value made
// |pivot| by the caller, stays among the terms (x = constant + sum of the
// terms - sign(pivot) t), so that postsolve reads t from the column's
// presolved value.  Counts as above; reduction_log_agg_pair follows.
int reduction_log_subst_col_slack(Env *env, PresolveModel *pm, int32_t column, int32_t row,
                                  double constant, double pivot,
                                  const PresolveNode *row_entries);
// Type 2, short form, from a row entry list; counts as above.
int reduction_log_subst_col_short(Env *env, PresolveModel *pm, int32_t column, double constant,
                                  double pivot, const PresolveNode *row_entries, int32_t n);
// One-term type 2: column = factor * other + constant.  Tightens the other
// column's factor bounds when the factor is not 1; counts nothing.
int reduction_log_subst_col_single(Env *env, PresolveModel *pm, int32_t column, int32_t other,
                                   double factor, double constant);
// The same without the factor bounds; counts one removed column.
int reduction_log_subst_col_single_counted(Env *env, PresolveModel *pm, int32_t column,
                                           int32_t other, double factor, double constant);
// Type 22 (full form), or two short one-term type-2 records in primal-only
// form; counts one row and two columns removed.
int reduction_log_subst_pair(Env *env, PresolveModel *pm, int32_t row, int32_t col1,
                             int32_t recv1, double factor1, int32_t col2, int32_t recv2,
                             double factor2, double coef1, double coef2);

// Type 3 from the column and its live rows; kind word and start value are
// the caller's.  Counts one column and its rows removed.
int reduction_log_col_from_rows(Env *env, PresolveModel *pm, int32_t column, double value,
                                int32_t kind_word);
// The array-form twins of the two writers above, for the LP presolve
// loop: the same records from the column-wise and row-wise arrays, keeping
// only entries in rows (of columns) that are not removed.  10005 when the
// arrays they read are absent.
int reduction_log_fix_col_arrays(Env *env, PresolveModel *pm, int32_t column, double value);
int reduction_log_col_from_rows_arrays(Env *env, PresolveModel *pm, int32_t column,
                                       double value, int32_t kind_word);
// Type 2 of a column substituted out through `row` (array form): the
// row's other live entries with factors -a_k / pivot, the column's other
// live rows, and side 0 (the row goes with the column) or 1 / 2 (the row
// stays as an inequality with the column at its lower / upper bound).  The
// short form when the model writes it.  Counts one removed row and one
// removed column; the substitution factor bounds stay as they are.
int reduction_log_subst_singleton(Env *env, PresolveModel *pm, int32_t side, int32_t column,
                                  int32_t row, double constant, double pivot);
// Type 2, short form, from the row-wise arrays; counts as above.
int reduction_log_subst_col_short_arrays(Env *env, PresolveModel *pm, int32_t column,
                                         int32_t row, double constant, double pivot);
// Type 4; counts one removed column.
int reduction_log_merge_cols(Env *env, PresolveModel *pm, int32_t kept, int32_t removed,
                             double lb_kept, double lb_removed, double ub_kept,
                             double ub_removed, double ratio, int32_t int_mode);
// Type 5; written only when the model was not loaded by the MIP presolve.
int reduction_log_parallel_row_eq(Env *env, PresolveModel *pm, int32_t row,
                                  int32_t parallel_row, double ratio);
// Type 6; the flag REDREC_KIND_PWL and the bounds of c are added when c
// has a piecewise-linear objective.
int reduction_log_agg_bound(Env *env, PresolveModel *pm, int32_t flags, int32_t col_a,
                            int32_t col_c, int32_t row_b, double alpha, double beta,
                            double gamma);
// Type 7; the kind gains REDREC_KIND_PWL when the column has COLFLAG_PWL.
int reduction_log_bound_change(Env *env, PresolveModel *pm, int32_t column, int32_t row,
                               int32_t kind, double coef, double bound);
// Type 8 from the row's live entries; counts one removed row.
int reduction_log_forcing_row(Env *env, PresolveModel *pm, int32_t row, double side);
// The same from the row-wise arrays (entries of live columns, in row
// order), for the LP presolve loop; 10005 without the row-wise arrays.
int reduction_log_forcing_row_arrays(Env *env, PresolveModel *pm, int32_t row, double side);
// Type 9.
int reduction_log_push_col_affine(Env *env, PresolveModel *pm, int32_t column, double offset,
                                  double scale);
// Type 10.
int reduction_log_cancel(Env *env, PresolveModel *pm, int32_t col_a, int32_t col_b, double s,
                         double t, double c);
// Type 11; takes one removed column back off the count.
int reduction_log_agg_pair(Env *env, PresolveModel *pm, int32_t row, int32_t column,
                           double factor);
// Type 15 from the kept row's live entries; ratio = num / den.
int reduction_log_ranged_row(Env *env, PresolveModel *pm, int32_t kept_row,
                             int32_t removed_row, int32_t slot, double ratio_num,
                             double ratio_den);
// The same from the row-wise arrays (entries of live columns, in row
// order), for the LP presolve loop; 10005 without the row-wise arrays.
int reduction_log_ranged_row_arrays(Env *env, PresolveModel *pm, int32_t kept_row,
                                    int32_t removed_row, int32_t slot, double ratio_num,
                                    double ratio_den);
// Type 17 with one bilinear term: column = coef * x_i * x_j + constant.
int reduction_log_subst_product(Env *env, PresolveModel *pm, int32_t column, int32_t col_i,
                                int32_t col_j, double coef, double constant);
// Type 17 in full: n_lin linear and n_bil bilinear terms.
int reduction_log_subst_bilinear(Env *env, PresolveModel *pm, int32_t column, double constant,
                                 int32_t n_lin, const int32_t *lin_cols,
                                 const double *lin_coefs, int32_t n_bil, const int32_t *bil_col1,
                                 const int32_t *bil_col2, const double *bil_coefs);
// Type 18.
int reduction_log_split_col(Env *env, PresolveModel *pm, int32_t pos_col, int32_t neg_col);
// Type 19, one argument column per group (coefs null: weights 1).  Marks
// the model when the column has objective or quadratic terms.
int reduction_log_genconstr(Env *env, PresolveModel *pm, int32_t column, int32_t kind,
                            int32_t flag, double start_value, int32_t n, const int32_t *cols,
                            const double *coefs);
// Type 19 of kind 6: an expression of n nodes (parents, opcodes, data).
// Marks as above and raises the largest node count.
int reduction_log_genconstr_groups(Env *env, PresolveModel *pm, int32_t column, int32_t flag,
                                   int32_t n, const int32_t *parents, const int32_t *opcodes,
                                   const double *data);
// Type 19 from the column's rows: flag 0 a lower-bound record (kind 1,
// rows where the column's coefficient is negative), flag 1 an upper-bound
// record (kind 0 with flag 1, positive coefficients).  Marks the model.
int reduction_log_dual_redundant(Env *env, PresolveModel *pm, int32_t column, int32_t flag);
// Type 20.
int reduction_log_symmetry(Env *env, PresolveModel *pm, int32_t class_index, int32_t n,
                           const int32_t *cols);
// Type 21.
int reduction_log_parallel_rows(Env *env, PresolveModel *pm, int32_t f, int32_t m, double rhs,
                                const int32_t *cols, const double *coefs, const double *lbs,
                                const double *ubs);
// Type 23.
int reduction_log_sparsify(Env *env, PresolveModel *pm, int32_t row1, int32_t row2,
                           double mult);
// Type 25 from the column's live rows, dual row -1, dual amount 0, no row
// indices.
int reduction_log_col_with_rows(Env *env, PresolveModel *pm, int32_t column);
// Type 25 with the dual row, the dual amount and the row indices.
int reduction_log_derived_col(Env *env, PresolveModel *pm, int32_t column, int32_t dual_row,
                              double dual_amount);
// Type 26 from the rows' live entries; counts nrows removed rows.
int reduction_log_xor(Env *env, PresolveModel *pm, int32_t parity, const int32_t *cols,
                      int32_t ncols, const int32_t *rows, int32_t nrows, int32_t mode);
// Type 27.
int reduction_log_genconstr_b(Env *env, PresolveModel *pm, int32_t column, int32_t n,
                              const int32_t *opcodes, const double *data,
                              const int32_t *parents);

// ---- Writers on a finished log ----

// Type 16 from a row entry list (live entries).
int reduction_log_row_slack(Env *env, ReductionLog *log, int32_t slack, double rhs,
                            const PresolveNode *row_entries, int32_t n);
// Type 16 from the PresolveModel's row-wise arrays, keeping the entries
// whose column is live; charges the PresolveModel's counter.
int reduction_log_row_slack_arrays(Env *env, ReductionLog *log, PresolveModel *pm,
                                   int32_t slack, double rhs, int32_t row, int32_t row_len);
// Types 13 and 14.
int reduction_log_semicont(Env *env, ReductionLog *log, int32_t type, int32_t column,
                           int32_t indicator);
// Type 9 on the log.
int reduction_log_push_col_affine_log(Env *env, ReductionLog *log, int32_t column,
                                      double offset, double scale);
// Type 24 from the column map; sets the log's Q-factor flag.
int reduction_log_q_factor(Env *env, ReductionLog *log, int32_t start, int32_t end);
// Type 24 for a presolved column fixed at 0 in a complement-symmetric
// binary quadratic program of `count` presolved columns: the record names
// the column's position in the column map and reaches past the position of
// the last presolved column, so that crush complements every kept column of
// a point whose named column is at 1.
int reduction_log_push_q_factor(Env *env, ReductionLog *log, int32_t column, int32_t count);
