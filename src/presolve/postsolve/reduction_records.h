// The reduction records of presolve: the common head and the payload of
// every record type.
//
// Every reduction that presolve applies is written down as one typed record
// so that postsolve can map solutions, bases and duals of the presolved
// model back, and crush can map original vectors forward.  A record is one
// block of the record pool: the head, the payload's fixed fields, then its
// arrays (each int32 array padded to a multiple of 8 bytes, then the double
// arrays).  The payload holds a pointer to each of its arrays, so readers
// never compute positions.  Records are never changed after they are written
// and never freed one by one: the pool goes at once.
//
// Column and row indices are those of the PresolveModel unless a field says
// "presolved".  Where the payload of a type has an array whose length is not
// one of its listed counts, a count field of its own says how long it is.
#pragma once

#include <cstdint>

enum : int32_t {
    REDREC_FIX_COL = 1,           // column fixed at a value
    REDREC_SUBST_COL = 2,         // column substituted out through a row
    REDREC_COL_FROM_ROWS = 3,     // column removed with its rows; its value follows from them
    REDREC_PARALLEL_MERGE = 4,    // two parallel columns merged
    REDREC_PARALLEL_ROW_EQ = 5,   // two parallel inequalities replaced by one equality
    REDREC_AGG_BOUND = 6,         // column bound implied through an aggregation
    REDREC_BOUND_CHANGE = 7,      // column bound tightened from a row
    REDREC_FORCING_ROW = 8,       // forcing row removed with its entries
    REDREC_COL_AFFINE = 9,        // column replaced by an affine image of a new one
    REDREC_CANCEL = 10,           // column rewritten through another (nonzero cancellation)
    REDREC_AGG_PAIR = 11,         // pair record of the aggregator
    REDREC_FIX_COL_Q = 12,        // quadratic terms of a fixed column
    REDREC_SEMICONT_BIGM = 13,    // semi-continuous column: indicator and two rows
    REDREC_SEMICONT_SOS = 14,     // semi-continuous column: indicator, one row and an SOS1
    REDREC_RANGED_ROW = 15,       // two opposite parallel inequalities made one ranged row
    REDREC_ROW_SLACK = 16,        // inequality made an equality with a slack column
    REDREC_SUBST_BILINEAR = 17,   // column substituted out through linear and bilinear terms
    REDREC_SPLIT_COL = 18,        // column split into a positive and a negative part
    REDREC_GENCONSTR = 19,        // column defined by a rule over groups of columns
    REDREC_SYMMETRY = 20,         // a class of symmetric columns
    REDREC_PARALLEL_ROWS = 21,    // row with removed entries from the parallel-objects pass
    REDREC_AGG_DOUBLE = 22,       // two columns substituted out through one row
    REDREC_SPARSIFY = 23,         // one sparsification step between two rows
    REDREC_Q_FACTOR = 24,         // columns behind presolved columns added by factoring Q
    REDREC_CRUSH = 25,            // column removed together with its rows
    REDREC_XOR = 26,              // parity rows removed with their entries
    REDREC_GENCONSTR_B = 27,      // column defined by a nonlinear expression
    REDREC_NUM_TYPES = 27,
};

// The two forms of the types with a short form (1, 2 and 22, which in the
// short form is written as two short type-2 records).  All records of one
// log have one form: primal-only when the MIP presolve loaded the model or
// dual postsolve is ruled out.
enum : int32_t {
    REDREC_FORM_FULL = 0,
    REDREC_FORM_SHORT = 1,
};

// The head of every record.
struct ReductionRecord {
    int32_t type;  // REDREC_...
    int32_t form;  // REDREC_FORM_...
    void *payload;  // the record's own payload, right behind the head
    ReductionRecord *next;  // the next older record, or null
};

// Kinds of the general-constraint layout (types 3 and 19): the low three
// bits of kind_word; the flag is kind_word >> 3.
enum : int32_t {
    REDGROUP_MIN = 0,       // minimum over the groups, from the start value
    REDGROUP_MAX = 1,       // maximum over the groups, from the start value
    REDGROUP_COUNT = 2,     // weighted count of nonzero terms
    REDGROUP_L1 = 3,        // weighted sum of absolute values
    REDGROUP_L2 = 4,        // weighted Euclidean norm
    REDGROUP_LINF = 5,      // largest absolute value
    REDGROUP_NL_EXPR = 6,   // nonlinear expression in prefix-array form
    REDGROUP_ZERO = 7,      // the constant 0
};
constexpr int32_t REDGROUP_KIND_MASK = 0x7;
constexpr int32_t REDGROUP_FLAG_SHIFT = 3;

// Bound sides of a fixed column (type 1; type 12 uses -1, -2 and 0).
enum : int32_t {
    REDSIDE_LOWER = -1,  // value at or below the lower bound
    REDSIDE_UPPER = -2,  // value at or above the upper bound
    REDSIDE_BETWEEN = -3,
    REDSIDE_FIXED = -4,  // upper minus lower bound below 1e-10
};

// Flag added to the kind of types 6 and 7 when the column has a
// piecewise-linear objective.
constexpr int32_t REDREC_KIND_PWL = 8;

// Type 1, short form.
struct RedFixColShort {
    int32_t column;
    double value;
};

// Type 1, full form (begins like the short form).
struct RedFixCol {
    int32_t column;
    double value;
    double obj;  // objective coefficient of the column
    int32_t bound_side;  // REDSIDE_...
    int32_t n;  // the column's live entries
    int32_t *rows;
    double *coefs;
};

// Type 2, short form: column = constant + sum coefs[k] * columns[k].
struct RedSubstColShort {
    int32_t column;
    double constant;
    int32_t n;
    int32_t *columns;
    double *coefs;
};

// Type 2, full form.
struct RedSubstCol {
    int32_t column;
    int32_t row;
    double row_constant;  // the caller's right-hand-side term
    double pivot;         // a_col
    double obj;           // objective coefficient of the column
    int32_t n;            // the row's other live entries
    int32_t *row_cols;
    double *row_factors;  // -a_j / pivot
    // The caller's code negated when it gives one, else the column length
    // minus 1.
    int32_t m;
    int32_t num_other;  // entries of other_rows / other_coefs
    int32_t *other_rows;  // the column's other rows (the row itself excluded)
    double *other_coefs;
};

// Types 3 and 19: the column follows from groups of terms.
struct RedGroups {
    int32_t column;
    int32_t kind_word;  // kind in the low three bits, flag above them
    double start_value;
    int32_t n;  // groups (kind 6: the expression's node count)
    int32_t num_terms;  // entries of term_cols / term_coefs
    int32_t *starts;  // n + 1 entries into the term arrays (kind 6: the parents)
    int32_t *group_rows;
    int32_t *term_cols;   // kind 6: the opcodes
    double *term_coefs;   // kind 6: the data
    double *group_constants;
};

// Type 4: the merged column stands for x_kept + ratio * x_removed.
struct RedParallelMerge {
    int32_t kept;
    int32_t removed;
    double lb_kept;
    double lb_removed;
    double ub_kept;
    double ub_removed;
    double ratio;
    int32_t int_mode;  // 0 none, 1 both integral, 2 the removed column integral
};

// Type 5.
struct RedParallelRowEq {
    int32_t row;  // the row made an equality
    int32_t parallel_row;
    double ratio;
};

// Type 6: a bound of column c implied through an aggregation with column a
// over row b.
struct RedAggBound {
    int32_t flags;  // 1 lower, 2 upper bound of c; + REDREC_KIND_PWL
    int32_t col_a;
    int32_t col_c;
    int32_t row_b;
    double alpha;
    double beta;
    double gamma;
    double lb_c;  // bounds of c at writing time (only with REDREC_KIND_PWL)
    double ub_c;
};

// Type 7.
struct RedBoundChange {
    int32_t column;
    int32_t row;
    int32_t kind;  // 1 lower bound, 2 upper bound from the row; + REDREC_KIND_PWL
    double coef;   // of the column in the row
    double bound;  // the new bound
};

// Type 8.
struct RedForcingRow {
    double side;  // +1 forced at its smallest activity, -1 at its largest
    int32_t row;
    int32_t n;
    int32_t *columns;
    double *coefs;
};

// Type 9: original value = scale * new value + offset.
struct RedColAffine {
    int32_t column;
    double offset;
    double scale;
};

// Type 10: the original a is s * a + t * b + c.
struct RedCancel {
    int32_t col_a;
    int32_t col_b;
    double s;
    double t;
    double c;
};

// Type 11.
struct RedAggPair {
    int32_t row;
    int32_t column;
    double factor;  // magnitude of the column's coefficient in the row
};

// Type 12: the column itself first when its diagonal term is nonzero, then
// its off-diagonal partners.
struct RedFixColQ {
    int32_t column;
    int32_t bound_side;  // -1, -2 or 0
    int32_t n;
    int32_t *partners;
    double *values;
};

// Types 13 and 14.
struct RedSemicont {
    int32_t column;
    int32_t indicator;  // presolved index of the indicator column
};

// Type 15.
struct RedRangedRow {
    int32_t kept_row;
    int32_t removed_row;
    int32_t range_slot;  // index of the range slack among the range slacks
    int32_t n;
    double rhs_kept;
    double rhs_removed_scaled;  // ratio * right-hand side of the removed row
    double ratio;  // the removed row's factor over the kept row's
    int32_t *columns;  // the kept row's live entries
    double *coefs;
};

// Type 16.
struct RedRowSlack {
    int32_t slack;  // presolved index of the slack column
    double rhs;
    int32_t n;
    int32_t *columns;
    double *coefs;
};

// Type 17: column = constant + sum linear + sum coef * first * second.
struct RedSubstBilinear {
    int32_t column;
    int32_t n_lin;
    int32_t n_bil;
    double constant;
    int32_t *lin_cols;
    double *lin_coefs;
    int32_t *bil_col1;
    int32_t *bil_col2;
    double *bil_coefs;
};

// Type 18.
struct RedSplitCol {
    int32_t pos_col;
    int32_t neg_col;
};

// Type 20.
struct RedSymmetry {
    int32_t class_index;
    int32_t n;  // at least 2
    int32_t *columns;  // in the order presolve found them
};

// Type 21: a row sum coefs * columns >= rhs whose last m entries were
// removed.
struct RedParallelRows {
    int32_t f;  // entries that stay known
    int32_t m;  // removed entries
    double rhs;
    int32_t *columns;  // f + m; -1 stands for a slack
    double *coefs;     // f + m
    double *lbs;       // m: bounds of the removed entries at writing time
    double *ubs;       // m
};

// Type 22, full form.
struct RedAggDouble {
    int32_t row;
    int32_t len1;  // other rows of the first column (its length minus 1)
    int32_t len2;  // the same for the second column
    int32_t col1;
    int32_t col2;
    int32_t recv1;
    int32_t recv2;
    double factor1;
    double factor2;
    double coef1;  // coefficients of the two columns in the shared row
    double coef2;
    double obj1;
    double obj2;
    double ub1;
    double ub2;
    int32_t *rows;  // len1 rows of the first column, then len2 of the second
    double *coefs;
};

// Type 23: the LP-solution postsolve adds mult times the second row's value
// to the first row's.
struct RedSparsify {
    int32_t row1;
    int32_t row2;
    double mult;
};

// Type 24.
struct RedQFactor {
    int32_t first;   // first column whose presolved index equals the start
    int32_t second;  // one past the column whose presolved index is end - 1
};

// Type 25.
struct RedCrush {
    int32_t column;
    double lb;
    double ub;
    char vtype;  // 'C' for a continuous column
    int32_t dual_row;   // -1 when none
    double dual_amount;  // 0 when none
    int32_t n;  // the column's live rows
    int32_t *starts;  // n + 1 into the entry arrays
    int32_t *row_index;  // n rows, or null
    char *senses;  // '<' or '='
    double *rhs;
    int32_t *columns;  // each row's live entries, the column's own included
    double *coefs;
};

// Type 26.
struct RedXor {
    int32_t *columns;  // the first is the column that postsolve restores
    int32_t ncols;
    int32_t *rows;
    int32_t nrows;
    int32_t parity;  // 0 or 1
    int32_t mode;    // 0, negative or positive
    int32_t *starts;  // nrows + 1
    int32_t *entry_cols;
    double *entry_vals;
    double *rhs;
};

// Type 27: an expression in prefix-array form.
struct RedGenconstrB {
    int32_t column;
    int32_t n;  // node count
    int32_t *opcodes;
    double *data;
    int32_t *parents;
};

// The payload of a record, typed; the caller knows the record's type.
template <typename T>
inline T *redrec_payload(const ReductionRecord *rec) {
    return static_cast<T *>(rec->payload);
}
