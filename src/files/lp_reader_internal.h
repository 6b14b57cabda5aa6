// Private records of the LP format reader: the token queue, the collected
// model and the helpers shared by its section readers (lp_reader.cpp,
// lp_reader_sections.cpp, lp_reader_genconstr.cpp).
#pragma once

#include <cstdint>
#include <cstdio>

#include "kestrum_c.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

struct Env;
struct StringTable;
struct NLPending;

constexpr int LP_MAX_TOKENS = 10;
// Slots of the token ring: a power of two above LP_MAX_TOKENS, so that a
// slot is found with a mask and dropping the front token moves nothing.
constexpr int LP_TOKEN_SLOTS = 16;
static_assert((LP_TOKEN_SLOTS & (LP_TOKEN_SLOTS - 1)) == 0 && LP_TOKEN_SLOTS >= LP_MAX_TOKENS);
constexpr int LP_TOKEN_LEN = 255;        // longest token, without its NUL
constexpr int LP_READ_BUFFER = 1 << 16;  // bytes of the read buffer
constexpr int LP_MESSAGE_LEN = 1000;  // bytes of the error message
constexpr int64_t LP_MAX_COUNT = 2000000000;
constexpr double LP_INF = 1e30;
constexpr double LP_RHS_LIMIT = 1e100;
constexpr int LP_OBJ_NAME_LEN = 254;  // longest objective or scenario name
// Longest run of blank space, line ends and zero bytes (also inside
// comments) without a token: no file is made of megabytes of nothing, and
// an endless source of zero bytes or blank lines must end the read.
constexpr int64_t LP_MAX_BLANK_RUN = int64_t(16) << 20;
// The word that begins an objective's settings in the multi-objective
// section ("Priority=2").
constexpr const char *LP_PRIORITY_WORD = "priority";

// Section ranks; a section may only follow one of lower or equal rank.
enum {
    LP_RANK_NONE = 0,
    LP_RANK_MULTIOBJ = 1,
    LP_RANK_OBJECTIVE = 2,
    LP_RANK_CONSTRAINTS = 3,
    LP_RANK_LAZY = 4,
    LP_RANK_CONES = 5,
    LP_RANK_BOUNDS = 6,
    LP_RANK_BINARIES = 7,
    LP_RANK_GENERALS = 8,
    LP_RANK_SEMIS = 9,
    LP_RANK_SOS = 10,
    LP_RANK_PWLOBJ = 11,
    LP_RANK_NL_OBJECTIVE = 12,
    LP_RANK_NL_CONSTRAINTS = 13,
    LP_RANK_GENCONS = 14,
    LP_RANK_SCENARIO = 15,
    LP_RANK_SCEN_OBJECTIVE = 16,
    LP_RANK_SCEN_CONSTRAINTS = 17,
    LP_RANK_SCEN_BOUNDS = 18,
    LP_RANK_END = 19,
};

// Keyword codes (positions in the keyword list) that the readers test.
enum {
    LP_KW_MAXIMIZE_FIRST = 3,
    LP_KW_OBJECTIVE_LAST = 5,
    LP_KW_END = 40,
};

// Modes of lp_read_expression.
enum { LP_EXPR_OBJECTIVE = 0, LP_EXPR_CONSTRAINT = 1, LP_EXPR_MULTIOBJ = 2 };

// The tokens held are a ring: token i (0 the front, line ends included) is
// in slot (head + i) % LP_TOKEN_SLOTS; lp_queue_token gives it.  A line end
// is the token "\n"; no other token holds a line end.
struct LpTokenQueue {
    int count;  // tokens held, at most LP_MAX_TOKENS
    int head;   // slot of the front token
    char tokens[LP_TOKEN_SLOTS][LP_TOKEN_LEN + 1];
    FILE *file;
    char file_kind;  // 'f' plain file, 'p' pipe
    char buffer[LP_READ_BUFFER];
    int pos;
    int len;
    int file_ended;
    uint64_t line;
    int64_t blank_run;  // blank bytes read since the last text
    char message[LP_MESSAGE_LEN];
    int warned_double_equal;
    int scenario_name_expected;
    StringTable *keywords;
    // tolower of every byte in the locale the file is read in, filled once
    // so that the tests of every token need no call.
    unsigned char lower[256];
};

// A growing array of T with its count and capacity.
// A growing array of the reader: an owned array and the entries in use.
template <typename T>
struct LpArray : EnvArray<T> {
    int64_t count = 0;
};

struct LpGenConstr {
    int type;
    char *name;         // env_malloc'ed, or null
    int64_t int_start;  // into LpReader::gc_int
    int64_t dbl_start;  // into LpReader::gc_dbl
    double constant;
};

struct LpMultiObj {
    char name[LP_OBJ_NAME_LEN + 1];
    int priority;
    double weight;
    double abstol;
    double reltol;
    int64_t term_start;  // into LpReader::mo_var / mo_val
};

struct LpScenario {
    char name[LP_OBJ_NAME_LEN + 1];
    int64_t obj_start, rhs_start, lb_start, ub_start;
};

struct LpReader {
    Env *env;
    StringTable *var_names;  // names -> index; its names list is the variable names
    StringTable *row_names;  // first row of each name
    double zero;             // KEST_PAR_ZERO

    // Variables.
    LpArray<double> obj, lb, ub;
    LpArray<char> vtype;
    int32_t num_vars;

    // Linear rows and their terms.
    LpArray<int64_t> row_start;
    LpArray<char> row_sense;
    LpArray<double> row_rhs;
    LpArray<char *> row_name;
    LpArray<int32_t> row_lazy;  // created with the first lazy section
    int has_lazy;
    LpArray<int32_t> term_var;
    LpArray<double> term_val;

    // Term buffers of the expression being read.
    LpArray<int32_t> lin_var;
    LpArray<double> lin_val;
    LpArray<int32_t> quad_row, quad_col;
    LpArray<double> quad_val;
    int had_bracket;

    // Quadratic objective.
    LpArray<int32_t> qobj_row, qobj_col;
    LpArray<double> qobj_val;

    // Quadratic constraints.
    LpArray<int64_t> qc_lin_start, qc_quad_start;
    LpArray<int32_t> qc_lin_var;
    LpArray<double> qc_lin_val;
    LpArray<int32_t> qc_quad_row, qc_quad_col;
    LpArray<double> qc_quad_val;
    LpArray<char> qc_sense;
    LpArray<double> qc_rhs;
    LpArray<char *> qc_name;

    // SOS and cones.
    LpArray<int32_t> sos_type;
    LpArray<int32_t> sos_start;
    LpArray<int32_t> sos_var;
    LpArray<double> sos_weight;
    LpArray<int64_t> cone_start;
    LpArray<int32_t> cone_var;

    // PWL objective.
    LpArray<int32_t> pwl_var;
    LpArray<int64_t> pwl_start;
    LpArray<double> pwl_x, pwl_y;

    // General constraints (indicators included).
    LpArray<LpGenConstr> gc;
    LpArray<int32_t> gc_int;
    LpArray<double> gc_dbl;

    // Nonlinear objective and constraints, as read.
    int has_nl_objective;
    int64_t num_nl_constraints;
    NLPending *nl;  // objective and constraints, installed into the model built
    LpArray<int32_t> node_opcode, node_parent;
    LpArray<double> node_data;

    // Multiple objectives and scenarios.
    int multiobj;
    LpArray<LpMultiObj> mo;
    LpArray<int32_t> mo_var;
    LpArray<double> mo_val;
    LpArray<LpScenario> scen;
    LpArray<int32_t> scen_obj_ind, scen_rhs_ind, scen_lb_ind, scen_ub_ind;
    LpArray<double> scen_obj_val, scen_rhs_val, scen_lb_val, scen_ub_val;
    int32_t *scen_mark_obj, *scen_mark_lb, *scen_mark_ub, *scen_mark_free, *scen_mark_rhs;
    int32_t scen_mark_vars, scen_mark_rows;

    // Set once a size limit (10025) was reported with its own message.
    int limit_reported;

    // Objective label and sense.
    char obj_label[LP_TOKEN_LEN + 1];
    int sense;  // 1 minimize, -1 maximize
};

// Growing arrays: room for `need` entries, growing to 1.5 x (need + 50).
// 0, 10001, or 10025 when need exceeds 2,000,000,000.
int64_t lp_grown_capacity(int64_t need);
template <typename T>
inline int lp_reserve(Env *env, LpArray<T> *array, int64_t need) {
    if (need <= array->capacity()) return 0;
    const int64_t capacity = lp_grown_capacity(need);
    if (capacity < 0) return ERR_EXCEED_2B_NONZEROS;
    return array->reserve(env, capacity);
}
template <typename T>
inline int lp_push(Env *env, LpArray<T> *array, T value) {
    KSM_TRY(lp_reserve(env, array, array->count + 1));
    (*array)[array->count++] = value;
    return 0;
}

// Reports a size-limit failure (10025) of the named kind; returns rc.
int lp_limit_error(LpReader *r, int rc, const char *message);

// Token i held in the queue (0 the front, line ends included).
inline char *lp_queue_token(LpTokenQueue *q, int i) {
    return q->tokens[(q->head + i) & (LP_TOKEN_SLOTS - 1)];
}
inline const char *lp_queue_token(const LpTokenQueue *q, int i) {
    return q->tokens[(q->head + i) & (LP_TOKEN_SLOTS - 1)];
}
inline bool lp_is_line_end(const char *token) { return token[0] == '\n'; }

// Tokens.  lp_peek gives the k-th held token that is not a line end (null
// past the held tokens); lp_take drops the front such token (and the line
// ends before it) and refills the queue.
const char *lp_peek(LpTokenQueue *q, int k);
int lp_take(LpTokenQueue *q, int n);
// lp_take(q, 1), and *taken the text of the token dropped.  It stays
// readable until the next take: the ring has more slots than the queue
// holds tokens, and the refill after one take (at most a line end and a
// token dropped) does not reach the slots just dropped.
int lp_take_keep(LpTokenQueue *q, const char **taken);
static_assert(LP_TOKEN_SLOTS - LP_MAX_TOKENS >= 2);
// True when the front held token (line ends included) is a line end or the
// queue is empty.
int lp_at_line_end(const LpTokenQueue *q);
// Keyword code of a token (-1 when it is no keyword).
int lp_keyword_code(const LpTokenQueue *q, const char *token);
// Sets the queue's message; returns 10012.
int lp_syntax_error(LpTokenQueue *q, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Numbers: a token read as a number is the decimal syntax of the format
// from its first to its last character (1, else 0 and *value untouched).
// lp_token_is_number tells whether a token is such a number;
// lp_name_is_numeric whether a token begins like one (a sign or a point,
// then a digit), which decides where the syntax allows a name or a number.
int lp_parse_number(const char *token, double *value);
int lp_token_is_number(const char *token);
int lp_name_is_numeric(const char *name);
// 1 for "inf", "infinity", "+inf", "+infinity", -1 for "-inf",
// "-infinity" (any case), else 0.
int lp_infinity_word(const char *token);
int lp_starts_with_nocase(const char *text, const char *prefix);

// Variables.  lp_var_index finds or creates; *created tells whether it was
// new (may be null).
int lp_var_find(LpReader *r, const char *name);
int lp_var_index(LpReader *r, const char *name, int *index, int *created);

int lp_read_label(LpTokenQueue *q, char *label, int size);
int lp_read_expression(LpTokenQueue *q, LpReader *r, int mode);
int lp_read_point(LpTokenQueue *q, double *x, double *y, const char *error);
int lp_parse_bound_value(const char *token, double *value);
// A sense token and a right-hand side that ends its line; `missing` is the
// message when no sense follows.
int lp_read_sense_rhs(LpTokenQueue *q, LpReader *r, char *sense, double *rhs, const char *missing);
// The tokens of the one-line bound at the front of the queue (at most 5);
// more than 5 gives LP_MAX_TOKENS + 1.
int lp_bound_line_tokens(LpTokenQueue *q, const char **tokens);
char *lp_copy_name(Env *env, const char *name);

// Sections in lp_reader_sections.cpp.  Each reads one item (or one run of
// items) and stops at the next keyword.
int lp_read_objective(LpTokenQueue *q, LpReader *r);
int lp_read_constraint(LpTokenQueue *q, LpReader *r, int lazy);
int lp_read_cone(LpTokenQueue *q, LpReader *r);
int lp_read_bound(LpTokenQueue *q, LpReader *r);
int lp_read_types(LpTokenQueue *q, LpReader *r, char kind);
int lp_read_sos(LpTokenQueue *q, LpReader *r);
int lp_read_pwlobj(LpTokenQueue *q, LpReader *r);
int lp_read_multiobj(LpTokenQueue *q, LpReader *r);
int lp_read_scenario_header(LpTokenQueue *q, LpReader *r);
int lp_read_scenario_objective(LpTokenQueue *q, LpReader *r);
int lp_read_scenario_rows(LpTokenQueue *q, LpReader *r);
int lp_read_scenario_bounds(LpTokenQueue *q, LpReader *r);
int lp_build_multiobj(LpReader *r, struct Model *model, int *deleted);
// Sets NumScenarios and every scenario's name and changes on the built model.
int lp_build_scenarios(LpReader *r, struct Model *model);

// Sections in lp_reader_genconstr.cpp.
int lp_read_genconstr(LpTokenQueue *q, LpReader *r);
int lp_read_nl_objective(LpTokenQueue *q, LpReader *r);
int lp_read_nl_constraint(LpTokenQueue *q, LpReader *r);
int lp_build_genconstrs(LpReader *r, struct Model *model);
void lp_free_genconstrs(LpReader *r);
