// LP format reader: the section readers of the objective, the constraints
// (indicators included), cones, bounds, type sections, SOS and the PWL
// objective; the multi-objective section and the scenario sections, and the
// hand-over of the multiple objectives to the model.
#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "files/lp_names.h"
#include "files/lp_reader_internal.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/scenario_data.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/logging.h"

// ---- Objective, constraints, cones, bounds, types, SOS, PWL objective ----

static bool is_sense_char(char c) { return c == '<' || c == '=' || c == '>'; }

// Returns a copy that the caller owns and releases with env_free, or null when the allocation
// fails. The NUL counts in the length, so an empty name still gives a one-byte string and stays
// distinct from null, which the reader's records use for "no name".
char *lp_copy_name(Env *env, const char *name) {
    size_t n = strlen(name) + 1;
    char *copy = static_cast<char *>(env_malloc(env, n));
    if (copy != nullptr) memcpy(copy, name, n);
    return copy;
}

// Reads an optional label and then the expression, which lands in the reader's term buffers. From
// there the linear part is added into r->obj and the quadratic part is appended to qobj_row,
// qobj_col and qobj_val, where the same position in all three arrays describes one term.
int lp_read_objective(LpTokenQueue *q, LpReader *r) {
    char label[LP_TOKEN_LEN + 1];
    int has = lp_read_label(q, label, sizeof label);
    // lp_read_label reports a failure as a negated error code, so a negative result is turned back
    // into the positive code the readers return. Zero means that there was no label.
    if (has < 0) return -has;
    if (has) snprintf(r->obj_label, sizeof r->obj_label, "%s", label);
    int rc = 0;
    KSM_TRY(lp_read_expression(q, r, LP_EXPR_OBJECTIVE));
    const char *t = lp_peek(q, 0);
    // A sense left after the expression means that a constraint stands where the objective was
    // expected. Without this test the leftover token would be handed to whatever reads next.
    if (t != nullptr && is_sense_char(t[0]))
        return lp_syntax_error(q, "Objective function contains sense '%c'\n", t[0]);
    // Adds instead of assigning: if the buffers hold 2 x and 3 x as separate entries, the
    // coefficient of x grows by 5.
    for (int64_t k = 0; k < r->lin_var.count; k++)
        r->obj[r->lin_var[k]] += r->lin_val[k];
    bool small = false;
    for (int64_t k = 0; k < r->quad_val.count; k++) {
        double v = r->quad_val[k];
        // The comparison is strict: with r->zero at 1e-9, a coefficient of 1e-10 is dropped and
        // one of exactly 1e-9 is kept. The flag lets the warning be logged once after the loop
        // instead of once per term. Linear terms are not filtered here.
        if (std::fabs(v) < r->zero) {
            small = true;
            continue;
        }
        // A failure between these pushes leaves the three arrays with different counts, so the
        // error has to end the read.
        if ((rc = lp_push(r->env, &r->qobj_row, r->quad_row[k])) != 0 ||
            (rc = lp_push(r->env, &r->qobj_col, r->quad_col[k])) != 0 ||
            (rc = lp_push(r->env, &r->qobj_val, v)) != 0) {
            return lp_limit_error(r, rc, "Quadratic objective has more than 2 billion non-zeros");
        }
    }
    if (small)
        log_printf(r->env,
                   "Warning: lp file contains small (< %g) quadratic objective coefficients, "
                   "ignored\n",
                   r->zero);
    return 0;
}

// A sense token and the right-hand side, which must end its line.
int lp_read_sense_rhs(LpTokenQueue *q, LpReader *r, char *sense, double *rhs, const char *missing) {
    (void)r;
    const char *t = lp_peek(q, 0);
    // lp_peek passes over line ends, so the sense may stand on a later line than the expression.
    // The end of the input or a section word here means that the constraint has no sense at all,
    // which gets the caller's own message.
    if (t == nullptr || lp_keyword_code(q, t) >= 0) return lp_syntax_error(q, "%s", missing);
    // Strict and non-strict senses mean the same: "<" and "<=" are both stored as '<', and ">" and
    // ">=" as '>'.
    if (strcmp(t, "<") == 0 || strcmp(t, "<=") == 0)
        *sense = '<';
    else if (strcmp(t, ">") == 0 || strcmp(t, ">=") == 0)
        *sense = '>';
    else if (strcmp(t, "=") == 0)
        *sense = '=';
    else if (strcmp(t, "==") == 0) {
        *sense = '=';
        // The flag lives in the token queue, so one read logs this warning once, however many rows
        // use "==".
        if (!q->warned_double_equal) {
            q->warned_double_equal = 1;
            log_printf(r->env, "Warning: '==' read as '=' in LP file\n");
        }
    } else {
        return lp_syntax_error(q, "Unrecognized constraint RHS or sense");
    }
    KSM_TRY(lp_take(q, 1));
    t = lp_peek(q, 0);
    double sign = 1.0;
    // The sign may be a token of its own, as in ">= - 5". It is remembered and applied after the
    // number is parsed.
    if (t != nullptr && (strcmp(t, "-") == 0 || strcmp(t, "+") == 0)) {
        if (t[0] == '-') sign = -1.0;
        KSM_TRY(lp_take(q, 1));
        t = lp_peek(q, 0);
    }
    double value = 0.0;
    if (t == nullptr || !lp_parse_number(t, &value))
        return lp_syntax_error(q, "Unrecognized constraint RHS or sense");
    KSM_TRY(lp_take(q, 1));
    // lp_at_line_end looks at the front token with line ends included, while lp_peek would step
    // over them. So "x >= 1 y" is rejected, and a right-hand side that is the last token of the
    // input is accepted.
    if (!lp_at_line_end(q)) return lp_syntax_error(q, "Unrecognized constraint RHS or sense");
    // The sign goes in before the clamp, so both directions are limited alike: "- 1e200" is stored
    // as -1e100.
    value *= sign;
    *rhs = value > LP_RHS_LIMIT ? LP_RHS_LIMIT : (value < -LP_RHS_LIMIT ? -LP_RHS_LIMIT : value);
    return 0;
}

// Reads "b = 1 -> expression sense rhs" and stores it as a general constraint. lp_read_constraint
// calls this after it has seen "->" as the fourth token, so the three peeks below cannot give
// null. An empty label is stored as a null name.
static int read_indicator(LpTokenQueue *q, LpReader *r, const char *label) {
    const char *bin = lp_peek(q, 0);
    const char *eq = lp_peek(q, 1);
    const char *val = lp_peek(q, 2);
    double value = -1.0;
    // The parsed value is compared, not the text, so "1.0" is as good as "1", while "2" or a word
    // is refused. The later cast to int32_t is therefore exact.
    if (!lp_parse_number(val, &value) || (value != 0.0 && value != 1.0))
        return lp_syntax_error(
            q, "Invalid binary value in indicator expression (expected '1' or '0')");
    if (eq[0] != '=')
        return lp_syntax_error(q, "Invalid sense in indicator expression (expected '=')");
    int binvar;
    int rc = 0;
    // bin points into the token queue, so the variable is looked up before lp_take drops the four
    // tokens "b", "=", "1" and "->". With null for the created flag, a variable first met here is
    // added without a warning.
    KSM_TRY(lp_var_index(r, bin, &binvar, nullptr));
    KSM_TRY(lp_take(q, 4));
    KSM_TRY(lp_read_expression(q, r, LP_EXPR_CONSTRAINT));
    // The expression reader accepts brackets for ordinary constraints too, so the linear form is
    // enforced here, after the whole expression has been read.
    if (r->had_bracket) return lp_syntax_error(q, "Indicator constraint has to be linear");
    char sense;
    double rhs;
    KSM_TRY(lp_read_sense_rhs(q, r, &sense, &rhs, "Incomplete constraint"));
    LpGenConstr g{};
    g.type = 7;
    g.name = label[0] != '\0' ? lp_copy_name(r->env, label) : nullptr;
    if (label[0] != '\0' && g.name == nullptr) return ERR_OUT_OF_MEMORY;
    // Both offsets are recorded before anything is appended, so they mark where this constraint's
    // own data begins. The constant field carries the sense character for this type.
    g.int_start = r->gc_int.count;
    g.dbl_start = r->gc_dbl.count;
    g.constant = sense;
    // Until this push succeeds the name belongs to this function. Afterwards the record in r->gc
    // holds it, so the failures further down must not free it.
    if ((rc = lp_push(r->env, &r->gc, g)) != 0) {
        env_free(r->env, g.name);
        return rc;
    }
    int64_t n = r->lin_var.count;
    // Room for everything is reserved first, so the appends below need no checks. For "b = 1 -> 2
    // x + 3 y <= 5", gc_int receives b, 1, 2 (the number of terms), x, y, and gc_dbl receives 5,
    // 2, 3. The code that builds these constraints has to read them in the same order.
    KSM_TRY(lp_reserve(r->env, &r->gc_int, r->gc_int.count + 3 + n));
    KSM_TRY(lp_reserve(r->env, &r->gc_dbl, r->gc_dbl.count + 1 + n));
    r->gc_int[r->gc_int.count++] = binvar;
    r->gc_int[r->gc_int.count++] = int32_t(value);
    r->gc_int[r->gc_int.count++] = int32_t(n);
    r->gc_dbl[r->gc_dbl.count++] = rhs;
    for (int64_t k = 0; k < n; k++) {
        r->gc_int[r->gc_int.count++] = r->lin_var[k];
        r->gc_dbl[r->gc_dbl.count++] = r->lin_val[k];
    }
    return 0;
}

// Reads one constraint and files it in one of three places: an indicator in the general
// constraints, an expression with a bracket in the qc_ arrays, anything else in the row_ and term_
// arrays. The lazy argument is 0 for an ordinary constraint, positive for a lazy one and negative
// for a user cut, which is how lp_read_scenario_rows tells them apart.
int lp_read_constraint(LpTokenQueue *q, LpReader *r, int lazy) {
    char label[LP_TOKEN_LEN + 1];
    int has = lp_read_label(q, label, sizeof label);
    if (has < 0) return -has;
    // The label is already gone from the queue, so "c1: b = 1 -> x <= 5" now shows b, =, 1, -> and
    // the arrow is at position 3. In a lazy or user cut section the indicator form is not tried.
    const char *arrow = lp_peek(q, 3);
    if (lazy == 0 && arrow != nullptr && strcmp(arrow, "->") == 0)
        return read_indicator(q, r, label);
    int rc = 0;
    KSM_TRY(lp_read_expression(q, r, LP_EXPR_CONSTRAINT));
    char sense;
    double rhs;
    KSM_TRY(lp_read_sense_rhs(q, r, &sense, &rhs, "Incomplete constraint"));
    Env *env = r->env;
    // Stays null for a constraint without a label. The null is pushed like a real name, which
    // keeps the name array in step with the other arrays of the constraint.
    char *name = nullptr;
    if (has) {
        name = lp_copy_name(env, label);
        if (name == nullptr) return ERR_OUT_OF_MEMORY;
    }
    // The bracket decides, not the number of quadratic terms, so the choice holds even when nq is
    // 0. A lazy or user cut mark is dropped with a log message, and the constraint itself is kept.
    if (r->had_bracket) {
        if (lazy != 0)
            log_printf(
                env, "Lazy constraints and user cuts must be linear - ignoring lazy designation\n");
        int64_t nl = r->lin_var.count, nq = r->quad_val.count;
        // The name is pushed first and alone: if this fails it is freed here, and after it
        // succeeds qc_name holds the pointer and the later failures leave it alone.
        rc = lp_push(env, &r->qc_name, name);
        if (rc != 0) {
            env_free(env, name);
            return rc;
        }
        // The starts are the counts before this constraint's terms are appended, so its terms run
        // up to the start of the next constraint or the end of the array. The reserves in the same
        // chain guarantee that the copy loops below cannot run out of room.
        if ((rc = lp_push(env, &r->qc_lin_start, r->qc_lin_var.count)) != 0 ||
            (rc = lp_push(env, &r->qc_quad_start, r->qc_quad_val.count)) != 0 ||
            (rc = lp_push(env, &r->qc_sense, sense)) != 0 ||
            (rc = lp_push(env, &r->qc_rhs, rhs)) != 0 ||
            (rc = lp_reserve(env, &r->qc_lin_var, r->qc_lin_var.count + nl)) != 0 ||
            (rc = lp_reserve(env, &r->qc_lin_val, r->qc_lin_val.count + nl)) != 0 ||
            (rc = lp_reserve(env, &r->qc_quad_row, r->qc_quad_row.count + nq)) != 0 ||
            (rc = lp_reserve(env, &r->qc_quad_col, r->qc_quad_col.count + nq)) != 0 ||
            (rc = lp_reserve(env, &r->qc_quad_val, r->qc_quad_val.count + nq)) != 0) {
            return lp_limit_error(r, rc,
                                  "Quadratic constraints have more than 2 billion non-zeros");
        }
        for (int64_t k = 0; k < nl; k++) {
            r->qc_lin_var[r->qc_lin_var.count++] = r->lin_var[k];
            r->qc_lin_val[r->qc_lin_val.count++] = r->lin_val[k];
        }
        for (int64_t k = 0; k < nq; k++) {
            r->qc_quad_row[r->qc_quad_row.count++] = r->quad_row[k];
            r->qc_quad_col[r->qc_quad_col.count++] = r->quad_col[k];
            r->qc_quad_val[r->qc_quad_val.count++] = r->quad_val[k];
        }
        return 0;
    }
    // Taken before the pushes below, so it is the index the new row gets in row_sense, row_rhs,
    // row_lazy and row_name, and the one its label is entered under.
    int64_t row = r->row_sense.count;
    rc = lp_push(env, &r->row_name, name);
    if (rc != 0) {
        env_free(env, name);
        return rc;
    }
    int64_t nl = r->lin_var.count;
    KSM_TRY(lp_push(env, &r->row_start, r->term_var.count));
    KSM_TRY(lp_push(env, &r->row_sense, sense));
    KSM_TRY(lp_push(env, &r->row_rhs, rhs));
    // Stored for ordinary rows too, as 0, because lp_read_scenario_rows indexes row_lazy by row
    // number without a further check.
    KSM_TRY(lp_push(env, &r->row_lazy, int32_t(lazy)));
    KSM_TRY(lp_reserve(env, &r->term_var, r->term_var.count + nl));
    KSM_TRY(lp_reserve(env, &r->term_val, r->term_val.count + nl));
    for (int64_t k = 0; k < nl; k++) {
        r->term_var[r->term_var.count++] = r->lin_var[k];
        r->term_val[r->term_val.count++] = r->lin_val[k];
    }
    // Quadratic and indicator constraints have returned before this point without entering their
    // labels. The table thus leads from a label to a linear row, which is what the scenario
    // section needs.
    if (has) rc = string_table_add(env, r->row_names, label, int32_t(row));
    return rc;
}

// The callers pass a name that still sits in the token queue, so they call this before lp_take
// drops the token.
static void warn_created(LpReader *r, const char *name, const char *section) {
    log_printf(r->env, "Warning: variable %s in %s section is not in the model, created\n", name,
               section);
}

// Reads one cone: an optional label, then its members up to the next keyword or label. Line ends
// do not matter, since lp_peek steps over them. The number of members is not stored; it follows
// from the start of the next cone or the end of cone_var.
int lp_read_cone(LpTokenQueue *q, LpReader *r) {
    char label[LP_TOKEN_LEN + 1];
    int has = lp_read_label(q, label, sizeof label);
    if (has < 0) return -has;
    int rc = 0;
    KSM_TRY(lp_push(r->env, &r->cone_start, r->cone_var.count));
    for (bool first = true;; first = false) {
        const char *t = lp_peek(q, 0);
        if (t == nullptr || lp_keyword_code(q, t) >= 0) break;
        size_t n = strlen(t);
        const char *next = lp_peek(q, 1);
        // The next cone's label can come as one token, "c2:", or as two, "c2" and ":". The second
        // form shows only by looking one token further, and without it c2 would be taken as a
        // member.
        if ((n > 1 && t[n - 1] == ':') || (next != nullptr && strcmp(next, ":") == 0)) {
            // A label that is not one (such as "::") would be met again by
            // the next call: the cone has neither a label nor a member.
            if (first && has == 0) return lp_syntax_error(q, "Malformed cone");
            break;
        }
        int index, created;
        KSM_TRY(lp_var_index(r, t, &index, &created));
        if (created) warn_created(r, t, "cones");
        if ((rc = lp_push(r->env, &r->cone_var, int32_t(index))) != 0) {
            return lp_limit_error(r, rc, "Cone constraints have more than 2 billion non-zeros");
        }
        // Dropped last, because t is used by the lookup and the warning above.
        KSM_TRY(lp_take(q, 1));
    }
    return 0;
}

// The tokens of the bound line at the front of the queue.  Returns the count,
// or LP_MAX_TOKENS + 1 when the line holds more than the queue can see.
int lp_bound_line_tokens(LpTokenQueue *q, const char **tokens) {
    // Line ends before the bound are passed over, since the previous item may have left its own at
    // the front. The pointers stored in tokens lead into the queue, so the callers must be done
    // with them before their next take.
    int i = 0;
    while (i < q->count && lp_is_line_end(lp_queue_token(q, i))) i++;
    int n = 0;
    for (; i < q->count; i++) {
        if (lp_is_line_end(lp_queue_token(q, i))) return n;
        // A sixth token on the line: no bound form has that many, and the caller's array holds 5.
        if (n == 5) return LP_MAX_TOKENS + 1;
        tokens[n++] = lp_queue_token(q, i);
    }
    // The held tokens ran out before a line end. A full queue may hide the rest of the line, so
    // the count cannot be relied on. A queue that is not full could not be refilled, so the input
    // has ended and n is the whole line.
    return q->count == LP_MAX_TOKENS ? LP_MAX_TOKENS + 1 : n;
}

// Finds the variable or creates it with a warning. The scenario counterpart, scenario_column,
// refuses an unknown name instead.
static int bound_variable(LpReader *r, const char *name, int *index) {
    int created;
    int rc = lp_var_index(r, name, index, &created);
    if (rc == 0 && created) warn_created(r, name, "bounds");
    return rc;
}

// The number of tokens on the line selects the form: 2 for "x free", 3 for "x <= 4" or "4 >= x", 5
// for "1 <= x <= 4". Any other count, including the overlong marker, ends in the syntax error at
// the bottom. Each form is checked before bound_variable is called, so a malformed line creates no
// variable.
int lp_read_bound(LpTokenQueue *q, LpReader *r) {
    const char *tokens[5];
    int n = lp_bound_line_tokens(q, tokens);
    int j;
    if (n == 2) {
        if (strcmp(tokens[1], "free") != 0 && strcmp(tokens[1], "Free") != 0 &&
            strcmp(tokens[1], "FREE") != 0)
            return lp_syntax_error(q, "Unrecognized variable bound");
        KSM_TRY(bound_variable(r, tokens[0], &j));
        r->lb[j] = -LP_INF;
        return lp_take(q, 2);
    }
    if (n == 3) {
        char s = tokens[1][0];
        if (!is_sense_char(s)) return lp_syntax_error(q, "Unrecognized variable bound");
        int var_first;
        // Decides which side is the variable. A name already known wins, the left side first, even
        // if it looks like a number. If neither side is known, a left side that begins like a
        // number is the value: "4 >= x" with a new x gives 0.
        if (lp_var_find(r, tokens[0]) >= 0)
            var_first = 1;
        else if (lp_var_find(r, tokens[2]) >= 0)
            var_first = 0;
        else
            var_first = lp_name_is_numeric(tokens[0]) ? 0 : 1;
        const char *name = var_first ? tokens[0] : tokens[2];
        double value;
        if (!lp_parse_bound_value(var_first ? tokens[2] : tokens[0], &value))
            return lp_syntax_error(q, "Unrecognized variable bound");
        KSM_TRY(bound_variable(r, name, &j));
        // With the value on the left the sense is mirrored so that it reads from the variable: "4
        // >= x" becomes x <= 4 and sets the upper bound. An "=" stays and sets both bounds.
        if (!var_first) s = s == '<' ? '>' : (s == '>' ? '<' : s);
        if (s == '<' || s == '=') r->ub[j] = value;
        if (s == '>' || s == '=') r->lb[j] = value;
        return lp_take(q, 3);
    }
    if (n == 5) {
        double lower, upper;
        if (!is_sense_char(tokens[1][0]) || !is_sense_char(tokens[3][0]) ||
            !lp_parse_bound_value(tokens[0], &lower) || !lp_parse_bound_value(tokens[4], &upper))
            return lp_syntax_error(q, "Unrecognized variable bound");
        KSM_TRY(bound_variable(r, tokens[2], &j));
        r->lb[j] = lower;
        r->ub[j] = upper;
        return lp_take(q, 5);
    }
    return lp_syntax_error(q, "Unrecognized variable bound");
}

// Handles one variable per call, with kind 'B' for binaries, 'I' for generals and anything else
// for semi-continuous. The caller must make sure that a token is there, as t is used without a
// null test.
int lp_read_types(LpTokenQueue *q, LpReader *r, char kind) {
    const char *t = lp_peek(q, 0);
    int j, created;
    KSM_TRY(lp_var_index(r, t, &j, &created));
    if (created)
        warn_created(r, t,
                     kind == 'B' ? "binaries" : (kind == 'I' ? "generals" : "semi-continuous"));
    if (kind == 'B') {
        r->vtype[j] = 'B';
        // Lowers the upper bound to 1 but never raises it: a bound of 5 becomes 1, and one of 0
        // set in the bounds section stays. The lower bound is left as it is.
        if (r->ub[j] > 1.0) r->ub[j] = 1.0;
    } else if (kind == 'I') {
        r->vtype[j] = 'I';
    } else {
        // Sections come in rank order, so the generals have been read by now. A variable declared
        // integer there arrives as 'I' and becomes 'N', while a continuous one becomes 'S'.
        r->vtype[j] = r->vtype[j] == 'C' ? 'S' : 'N';
    }
    return lp_take(q, 1);
}

// Tells whether a new set begins at the front. The "::" is at position 1 in "S1 ::", at 2 in "s2:
// S1 ::" and at 3 in "s2 : S1 ::". lp_read_sos needs this because "s2:" alone looks just like the
// start of a member such as "x: 3".
static bool sos_starts_here(LpTokenQueue *q) {
    const char *a = lp_peek(q, 0), *b = lp_peek(q, 1), *c = lp_peek(q, 2), *d = lp_peek(q, 3);
    if (a == nullptr) return false;
    if (b != nullptr && strcmp(b, "::") == 0) return true;
    size_t n = strlen(a);
    if (n > 1 && a[n - 1] == ':' && c != nullptr && strcmp(c, "::") == 0) return true;
    return b != nullptr && strcmp(b, ":") == 0 && d != nullptr && strcmp(d, "::") == 0;
}

// Reads one set: an optional label, the type S1 or S2, then members written as name, colon and
// weight, until a keyword or the next set. The label is consumed but not stored.
int lp_read_sos(LpTokenQueue *q, LpReader *r) {
    char label[LP_TOKEN_LEN + 1];
    int has = lp_read_label(q, label, sizeof label);
    if (has < 0) return -has;
    const char *type = lp_peek(q, 0);
    if (type == nullptr || (strcmp(type, "S1") != 0 && strcmp(type, "S2") != 0))
        return lp_syntax_error(q, "Missing type for SOS constraint");
    // The character after the S gives the number: "S2" yields 2.
    int32_t kind = type[1] - '0';
    int rc = 0;
    KSM_TRY(lp_take(q, 1));
    const char *t = lp_peek(q, 0);
    // The "::" may be absent; the members are read the same way either way.
    if (t != nullptr && strcmp(t, "::") == 0) KSM_TRY(lp_take(q, 1));
    KSM_TRY(lp_push(r->env, &r->sos_type, kind));
    KSM_TRY(lp_push(r->env, &r->sos_start, int32_t(r->sos_var.count)));
    for (;;) {
        t = lp_peek(q, 0);
        if (t == nullptr || lp_keyword_code(q, t) >= 0 || sos_starts_here(q)) break;
        // The name is built in a local buffer because the colon may be part of the token: "x:" has
        // to be looked up as "x". The variable used counts the tokens of the member, 2 for "x:"
        // "3" and 3 for "x" ":" "3".
        char name[LP_TOKEN_LEN + 1];
        size_t n = strlen(t);
        const char *weight;
        int used;
        if (n > 1 && t[n - 1] == ':') {
            snprintf(name, sizeof name, "%.*s", int(n - 1), t);
            weight = lp_peek(q, 1);
            used = 2;
        } else {
            const char *colon = lp_peek(q, 1);
            if (colon == nullptr || strcmp(colon, ":") != 0)
                return lp_syntax_error(q, "Malformed SOS term");
            snprintf(name, sizeof name, "%s", t);
            weight = lp_peek(q, 2);
            used = 3;
        }
        double w;
        // A weight that parsed to infinity is refused as well as one that is no number. The
        // variable is looked up after this test, so a bad member does not create one.
        if (weight == nullptr || !lp_parse_number(weight, &w) || !std::isfinite(w))
            return lp_syntax_error(q, "Malformed SOS term");
        int j;
        KSM_TRY(lp_var_index(r, name, &j, nullptr));
        if ((rc = lp_push(r->env, &r->sos_var, int32_t(j))) != 0 ||
            (rc = lp_push(r->env, &r->sos_weight, w)) != 0) {
            return lp_limit_error(r, rc, "SOS constraints have more than 2 billion non-zeros");
        }
        KSM_TRY(lp_take(q, used));
    }
    return 0;
}

// Reads the points of one variable. The label is not a name for the item but the variable itself,
// as in "x: (0, 0) (1, 2)", and so it is required. Points are collected until a keyword or the
// next label.
int lp_read_pwlobj(LpTokenQueue *q, LpReader *r) {
    char label[LP_TOKEN_LEN + 1];
    int has = lp_read_label(q, label, sizeof label);
    if (has < 0) return -has;
    if (!has) return lp_syntax_error(q, "Malformed PWL term");
    int j;
    int rc = 0;
    KSM_TRY(lp_var_index(r, label, &j, nullptr));
    KSM_TRY(lp_push(r->env, &r->pwl_var, int32_t(j)));
    KSM_TRY(lp_push(r->env, &r->pwl_start, r->pwl_x.count));
    for (;;) {
        const char *t = lp_peek(q, 0);
        if (t == nullptr || lp_keyword_code(q, t) >= 0) break;
        // Whatever is not an opening parenthesis has to be the label of the next variable, in one
        // token or two. It is left in the queue for the next call.
        if (t[0] != '(') {
            size_t n = strlen(t);
            const char *next = lp_peek(q, 1);
            if ((n > 1 && t[n - 1] == ':') || (next != nullptr && strcmp(next, ":") == 0)) break;
            return lp_syntax_error(q, "Malformed PWL term");
        }
        double x, y;
        KSM_TRY(lp_read_point(q, &x, &y, "Malformed PWL term"));
        if ((rc = lp_push(r->env, &r->pwl_x, x)) != 0 ||
            (rc = lp_push(r->env, &r->pwl_y, y)) != 0) {
            return lp_limit_error(r, rc, "PWL objective has more than 2 billion non-zeros");
        }
    }
    return 0;
}

namespace {

// One "Keyword=value" setting of an objective header, in any split at the
// "=".  *value gets the number.
int read_setting(LpTokenQueue *q, const char *keyword, double *value) {
    // The test is on the prefix, since "Priority=2" may be a single token. A longer word such as
    // "Priority2" gets past it and fails at the check for "=" below. Upper and lower case are not
    // told apart.
    const char *t = lp_peek(q, 0);
    if (t == nullptr || !lp_starts_with_nocase(t, keyword))
        return lp_syntax_error(q, "Missing '%s' keyword", keyword);
    char text[LP_TOKEN_LEN + 1];
    const char *rest = t + strlen(keyword);
    // The keyword stands alone, so "=" must begin the next token. After the take, rest points into
    // that new front token, so in both cases the front token is the one with the "=" and the takes
    // below drop the right one.
    if (rest[0] == '\0') {
        KSM_TRY(lp_take(q, 1));
        t = lp_peek(q, 0);
        if (t == nullptr || t[0] != '=')
            return lp_syntax_error(q, "Missing '=' after '%s' keyword", keyword);
        rest = t;
    } else if (rest[0] != '=') {
        return lp_syntax_error(q, "Missing '=' after '%s' keyword", keyword);
    }
    // rest points at "=" (and possibly the value) inside the front token.
    if (rest[1] != '\0') {
        if (strlen(rest + 1) > 99)
            return lp_syntax_error(q, "Invalid %s value after '%s' keyword", keyword, keyword);
        // Copied before the take, because rest points into the token being dropped.
        snprintf(text, sizeof text, "%s", rest + 1);
        KSM_TRY(lp_take(q, 1));
    } else {
        KSM_TRY(lp_take(q, 1));
        t = lp_peek(q, 0);
        // A section word after the "=" means the value was left out, and it gets that message
        // instead of being parsed as a number.
        if (t == nullptr || lp_keyword_code(q, t) >= 0)
            return lp_syntax_error(q, "Missing %s value after '%s' keyword", keyword, keyword);
        snprintf(text, sizeof text, "%s", t);
        KSM_TRY(lp_take(q, 1));
    }
    if (!lp_parse_number(text, value) || !std::isfinite(*value))
        return lp_syntax_error(q, "Invalid %s value after '%s' keyword", keyword, keyword);
    return 0;
}

// The variable "Constant<k>" that carries objective k's constant: it must
// be in the objective, have no constraint entries and both bounds at 1.
int multiobj_constant_var(const LpReader *r, int64_t k) {
    // The number in the name is k itself, counted from 0. The lookup does not create anything, so
    // an objective without such a variable gives -1.
    char name[40];
    snprintf(name, sizeof name, "%s%lld", LP_CONSTANT_NAME, static_cast<long long>(k));
    int j = string_table_find(r->var_names, name);
    // Fixed at 1, the variable contributes exactly its coefficient: 7 times the variable is the
    // constant 7. With other bounds it is an ordinary variable and has to stay in the model.
    if (j < 0 || r->lb[j] != 1.0 || r->ub[j] != 1.0) return -1;
    for (int64_t e = 0; e < r->term_var.count; e++) {
        if (r->term_var[e] == j) return -1;
    }
    // The terms of objective k end where those of the next objective start, and for the last one
    // at the end of mo_var.
    int64_t begin = r->mo[k].term_start;
    int64_t end = k + 1 < r->mo.count ? r->mo[k + 1].term_start : r->mo_var.count;
    for (int64_t e = begin; e < end; e++) {
        if (r->mo_var[e] == j) return j;
    }
    return -1;
}

// Marks of the scenario checks, sized when the first scenario starts; no
// variable or row is added after that point.
int scenario_marks(LpReader *r) {
    // The marks hold the number of the last scenario that changed an entry. Numbers start at 1, so
    // the zeros of env_calloc mean "not yet", and nothing has to be cleared between scenarios. The
    // extra entry keeps the sizes above zero for a model without variables or rows.
    if (r->scen_mark_obj != nullptr) return 0;
    Env *env = r->env;
    size_t n = size_t(r->num_vars) + 1, m = size_t(r->row_sense.count) + 1;
    r->scen_mark_obj = static_cast<int32_t *>(env_calloc(env, n, sizeof(int32_t)));
    r->scen_mark_lb = static_cast<int32_t *>(env_calloc(env, n, sizeof(int32_t)));
    r->scen_mark_ub = static_cast<int32_t *>(env_calloc(env, n, sizeof(int32_t)));
    r->scen_mark_free = static_cast<int32_t *>(env_calloc(env, n, sizeof(int32_t)));
    r->scen_mark_rhs = static_cast<int32_t *>(env_calloc(env, m, sizeof(int32_t)));
    r->scen_mark_vars = r->num_vars;
    r->scen_mark_rows = int32_t(r->row_sense.count);
    if (r->scen_mark_obj == nullptr || r->scen_mark_lb == nullptr || r->scen_mark_ub == nullptr ||
        r->scen_mark_free == nullptr || r->scen_mark_rhs == nullptr)
        return ERR_OUT_OF_MEMORY;
    return 0;
}

}  // namespace

// Reads one objective: an optional name, the settings priority, weight, abstol and reltol in this
// fixed order, then a linear expression. The record and its terms are kept in r->mo, mo_var and
// mo_val until lp_build_multiobj passes them to the model.
int lp_read_multiobj(LpTokenQueue *q, LpReader *r) {
    LpMultiObj o{};
    const char *t = lp_peek(q, 0);
    int rc;
    // A front token that begins with the priority word means that the objective has no name;
    // o.name then stays empty from the zero initialization.
    if (t == nullptr || !lp_starts_with_nocase(t, LP_PRIORITY_WORD)) {
        size_t n = t != nullptr ? strlen(t) : 0;
        if (n == 0 || t[n - 1] != ':')
            return lp_syntax_error(q, "Missing ':' after objective name");
        // Copies the token without its colon, cut to 254 characters if it is longer: "Cost:" gives
        // "Cost".
        snprintf(o.name, sizeof o.name, "%.*s", int(n - 1), t);
        KSM_TRY(lp_take(q, 1));
    }
    double priority;
    KSM_TRY(read_setting(q, LP_PRIORITY_WORD, &priority));
    KSM_TRY(read_setting(q, "weight", &o.weight));
    KSM_TRY(read_setting(q, "abstol", &o.abstol));
    KSM_TRY(read_setting(q, "reltol", &o.reltol));
    // Checked before the cast, since converting a double outside the range of int is undefined.
    // The cast cuts off a fraction, so 2.9 becomes 2.
    if (priority > 2147483647.0 || priority < -2147483648.0)
        return lp_syntax_error(q, "Invalid %s value after '%s' keyword", "priority", "priority");
    o.priority = int(priority);
    KSM_TRY(lp_read_expression(q, r, LP_EXPR_MULTIOBJ));
    const char *after = lp_peek(q, 0);
    if (after != nullptr && (after[0] == '<' || after[0] == '=' || after[0] == '>'))
        return lp_syntax_error(q, "Objective function contains sense '%c'\n", after[0]);
    // Recorded before the terms are appended, so that the range of this objective can be derived
    // from its start and that of the next.
    o.term_start = r->mo_var.count;
    KSM_TRY(lp_push(r->env, &r->mo, o));
    for (int64_t k = 0; k < r->lin_var.count; k++) {
        if ((rc = lp_push(r->env, &r->mo_var, r->lin_var[k])) != 0 ||
            (rc = lp_push(r->env, &r->mo_val, r->lin_val[k])) != 0)
            return rc;
    }
    return 0;
}

// Works in two calls. The first, with deleted set, passes the objectives to the model and reports
// in *deleted whether some constants were carried by variables. The second, with deleted null,
// removes those variables. They have to exist until the objectives are set, because the indices
// passed there count them.
int lp_build_multiobj(LpReader *r, Model *model, int *deleted) {
    Env *env = r->env;
    int64_t count = r->mo.count;
    int rc = 0;
    if (deleted == nullptr) {
        // After the update: remove the variables that carried the constants.
        int32_t *list =
            static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(count + 1)));
        if (list == nullptr) return ERR_OUT_OF_MEMORY;
        int num = 0;
        for (int64_t k = 0; k < count; k++) {
            int j = multiobj_constant_var(r, k);
            if (j >= 0) list[num++] = j;
        }
        // std::unique drops equal neighbours alone, so the list has to be sorted first.
        std::sort(list, list + num);
        num = int(std::unique(list, list + num) - list);
        if (num > 0) rc = KSMdelvars(model, num, list);
        if (rc == 0 && num > 0) rc = KSMupdatemodel(model);
        env_free(env, list);
        return rc;
    }
    *deleted = 0;
    int32_t *ind =
        static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(r->num_vars + 1)));
    double *val = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(r->num_vars + 1)));
    // dense sums the coefficients by variable and used marks those already listed in ind. For the
    // terms 2 x, 1 y, 3 x, ind gets x and y once and dense holds 5 and 1. Both must be all zero
    // when an objective starts.
    double *dense = static_cast<double *>(env_calloc(env, size_t(r->num_vars + 1), sizeof(double)));
    char *used = static_cast<char *>(env_calloc(env, size_t(r->num_vars + 1), 1));
    if (ind == nullptr || val == nullptr || dense == nullptr || used == nullptr)
        rc = ERR_OUT_OF_MEMORY;
    for (int64_t k = 0; rc == 0 && k < count; k++) {
        const LpMultiObj *o = &r->mo[k];
        int64_t begin = o->term_start;
        int64_t end = k + 1 < count ? r->mo[k + 1].term_start : r->mo_var.count;
        int num = 0;
        for (int64_t e = begin; e < end; e++) {
            int32_t j = r->mo_var[e];
            if (!used[j]) {
                used[j] = 1;
                ind[num++] = j;
            }
            dense[j] += r->mo_val[e];
        }
        std::sort(ind, ind + num);
        int constant_var = multiobj_constant_var(r, k);
        double constant = 0.0;
        int kept = 0;
        // Compacts ind in place while taking out the constant's variable. This is possible because
        // kept never gets ahead of e. Resetting just the entries touched leaves dense and used at
        // zero for the next objective without a pass over all variables.
        for (int e = 0; e < num; e++) {
            int32_t j = ind[e];
            if (j == constant_var)
                constant = dense[j];
            else {
                ind[kept] = j;
                val[kept] = dense[j];
                kept++;
            }
            dense[j] = 0.0;
            used[j] = 0;
        }
        if (constant_var >= 0) *deleted = 1;
        rc = KSMsetobjectiven(model, int(k), o->priority, o->weight, o->abstol, o->reltol, o->name,
                              constant, kept, ind, val);
    }
    env_free(env, ind);
    env_free(env, val);
    env_free(env, dense);
    env_free(env, used);
    if (rc == ERR_OUT_OF_MEMORY) set_env_error(env, rc, 1, "Out of memory in LP reader");
    return rc;
}

// Opens a scenario: it records where the scenario's changes will begin in each of the four lists.
// After the push, r->scen.count is the number of this scenario, counted from 1, and the readers
// below use it for marks and messages.
int lp_read_scenario_header(LpTokenQueue *q, LpReader *r) {
    KSM_TRY(scenario_marks(r));
    LpScenario s{};
    snprintf(s.name, sizeof s.name, "%s", lp_peek(q, 0));
    s.obj_start = r->scen_obj_ind.count;
    s.rhs_start = r->scen_rhs_ind.count;
    s.lb_start = r->scen_lb_ind.count;
    s.ub_start = r->scen_ub_ind.count;
    KSM_TRY(lp_push(r->env, &r->scen, s));
    // Cleared before the take, so that the refill inside lp_take already runs without the flag.
    q->scenario_name_expected = 0;
    return lp_take(q, 1);
}

// Reads one pair of variable and coefficient per call, such as "x 5".
int lp_read_scenario_objective(LpTokenQueue *q, LpReader *r) {
    int number = int(r->scen.count);
    char label[LP_TOKEN_LEN + 1];
    int has = lp_read_label(q, label, sizeof label);
    if (has < 0) return -has;
    // The label has been consumed and is of no further use. Returning here leaves the first
    // coefficient to the next call.
    if (has) return 0;
    const char *name = lp_peek(q, 0);
    int j = lp_var_find(r, name);
    // The upper limit protects the mark arrays, which have room for the variables known when the
    // first scenario began. Unlike in the objective of the model, an unknown name is an error and
    // creates nothing.
    if (j < 0 || j >= r->scen_mark_vars)
        return lp_syntax_error(q, "Unknown variable %s in scenario %d objective\n", name, number);
    if (r->scen_mark_obj[j] == number)
        return lp_syntax_error(q, "Objective of variable %s appears twice in scenario %d\n", name,
                               number);
    const char *text = lp_peek(q, 1);
    if (text == nullptr || lp_keyword_code(q, text) >= 0)
        return lp_syntax_error(q, "Missing objective coefficient for a variable in scenario %d\n",
                               number);
    double value;
    if (!lp_parse_number(text, &value) || !std::isfinite(value))
        return lp_syntax_error(q, "Invalid objective coefficient '%s' in scenario %d\n", text,
                               number);
    r->scen_mark_obj[j] = number;
    KSM_TRY(lp_push(r->env, &r->scen_obj_ind, int32_t(j)));
    KSM_TRY(lp_push(r->env, &r->scen_obj_val, value));
    // Both tokens go at once and last, since name and text point into the queue and the messages
    // above print them.
    return lp_take(q, 2);
}

// Reads a new right-hand side for one row, given as label, sense and value, such as "c1: <= 5".
int lp_read_scenario_rows(LpTokenQueue *q, LpReader *r) {
    int number = int(r->scen.count);
    char label[LP_TOKEN_LEN + 1];
    int has = lp_read_label(q, label, sizeof label);
    if (has < 0) return -has;
    // Without a label the line is rejected below in any case; the front token is copied merely so
    // that the message can show it.
    if (!has) snprintf(label, sizeof label, "%s", lp_peek(q, 0));
    int row = string_table_find(r->row_names, label);
    if (!has || row < 0 || row >= r->scen_mark_rows)
        return lp_syntax_error(q, "Unknown row %s in scenario %d\n", label, number);
    // The sign of row_lazy tells the two kinds apart: positive for a lazy row, negative for a user
    // cut. Neither can be changed by a scenario.
    if (r->row_lazy[row] > 0)
        return lp_syntax_error(q, "Lazy row %s in scenario %d not allowed\n", label, number);
    if (r->row_lazy[row] < 0)
        return lp_syntax_error(q, "User cut %s in scenario %d not allowed\n", label, number);
    if (r->scen_mark_rhs[row] == number)
        return lp_syntax_error(q, "Right hand side of constraint %s appears twice in scenario %d\n",
                               label, number);
    const char *t = lp_peek(q, 0);
    if (t == nullptr || (t[0] != '<' && t[0] != '=' && t[0] != '>'))
        return lp_syntax_error(q, "Expected constraint sense in scen %d row %s\n", number, label);
    char sense;
    double rhs;
    KSM_TRY(lp_read_sense_rhs(q, r, &sense, &rhs, "Incomplete constraint"));
    // A scenario stores just the new right-hand side, so the sense given has to be the one the row
    // already has.
    if (sense != r->row_sense[row])
        return lp_syntax_error(
            q, "Constraint sense %c does not match scenario constraint sense %c of row %s\n",
            r->row_sense[row], sense, label);
    r->scen_mark_rhs[row] = number;
    KSM_TRY(lp_push(r->env, &r->scen_rhs_ind, int32_t(row)));
    return lp_push(r->env, &r->scen_rhs_val, rhs);
}

namespace {

// Records one changed bound of the current scenario, lower or upper. The two have separate marks,
// so "x >= 1" and "x <= 4" may stand on two lines, while a second lower bound for x is an error.
int scenario_set_bound(LpTokenQueue *q, LpReader *r, int j, const char *name, bool lower,
                       double value) {
    int number = int(r->scen.count);
    int32_t *mark = lower ? r->scen_mark_lb : r->scen_mark_ub;
    if (mark[j] == number)
        return lp_syntax_error(q,
                               lower ? "Lower bound of variable %s appears twice in scenario %d\n"
                                     : "Upper bound of variable %s appears twice in scenario %d\n",
                               name, number);
    mark[j] = number;
    KSM_TRY(lp_push(r->env, lower ? &r->scen_lb_ind : &r->scen_ub_ind, int32_t(j)));
    return lp_push(r->env, lower ? &r->scen_lb_val : &r->scen_ub_val, value);
}

// Looks the name up without creating it. The limit keeps j inside the mark arrays, which
// scenario_set_bound indexes without a check.
int scenario_column(LpTokenQueue *q, LpReader *r, const char *name, int *j) {
    *j = lp_var_find(r, name);
    if (*j < 0 || *j >= r->scen_mark_vars)
        return lp_syntax_error(q, "Unknown column %s in scenario %d\n", name, int(r->scen.count));
    return 0;
}

}  // namespace

// Accepts the same three line forms as lp_read_bound, but adds the values to the scenario's lists
// and leaves r->lb and r->ub alone.
int lp_read_scenario_bounds(LpTokenQueue *q, LpReader *r) {
    int number = int(r->scen.count);
    const char *tokens[5];
    int n = lp_bound_line_tokens(q, tokens);
    int j, rc;
    if (n == 2) {
        if (strcmp(tokens[1], "free") != 0 && strcmp(tokens[1], "Free") != 0 &&
            strcmp(tokens[1], "FREE") != 0)
            return lp_syntax_error(q, "Unrecognized variable bound");
        if ((rc = scenario_column(q, r, tokens[0], &j)) != 0) return rc;
        // Freeing sets both bounds, so an earlier change to either one is a conflict. Testing here
        // gives a message about the variable instead of one about a single bound.
        if (r->scen_mark_lb[j] == number || r->scen_mark_ub[j] == number)
            return lp_syntax_error(q, "Variable %s appears twice in scenario %d\n", tokens[0],
                                   number);
        if ((rc = scenario_set_bound(q, r, j, tokens[0], true, -LP_INF)) != 0 ||
            (rc = scenario_set_bound(q, r, j, tokens[0], false, LP_INF)) != 0)
            return rc;
        return lp_take(q, 2);
    }
    if (n == 3) {
        char s = tokens[1][0];
        if (s != '<' && s != '=' && s != '>')
            return lp_syntax_error(q, "Unrecognized variable bound");
        int var_first;
        if (lp_var_find(r, tokens[0]) >= 0)
            var_first = 1;
        else if (lp_var_find(r, tokens[2]) >= 0)
            var_first = 0;
        else
            var_first = lp_name_is_numeric(tokens[0]) ? 0 : 1;
        double value;
        if (!lp_parse_bound_value(var_first ? tokens[2] : tokens[0], &value))
            return lp_syntax_error(q, "Unrecognized variable bound");
        const char *name = var_first ? tokens[0] : tokens[2];
        if ((rc = scenario_column(q, r, name, &j)) != 0) return rc;
        // Mirrored as in lp_read_bound: "2 <= x" turns into x >= 2 and is recorded as a lower
        // bound. An "=" passes both tests below and records the value twice, once per bound.
        if (!var_first) s = s == '<' ? '>' : (s == '>' ? '<' : s);
        if ((s == '>' || s == '=') && (rc = scenario_set_bound(q, r, j, name, true, value)) != 0)
            return rc;
        if ((s == '<' || s == '=') && (rc = scenario_set_bound(q, r, j, name, false, value)) != 0)
            return rc;
        return lp_take(q, 3);
    }
    if (n == 5) {
        double lower, upper;
        if (!lp_parse_bound_value(tokens[0], &lower) || !lp_parse_bound_value(tokens[4], &upper))
            return lp_syntax_error(q, "Unrecognized variable bound");
        if ((rc = scenario_column(q, r, tokens[2], &j)) != 0) return rc;
        char name[LP_TOKEN_LEN + 1];
        snprintf(name, sizeof name, "%s", tokens[2]);
        if ((rc = scenario_set_bound(q, r, j, name, true, lower)) != 0 ||
            (rc = scenario_set_bound(q, r, j, name, false, upper)) != 0)
            return rc;
        return lp_take(q, 5);
    }
    return lp_syntax_error(q, "Wrong format in scenario bound section of scenario %d\n", number);
}

// Passes the collected scenarios to the built model. The number of scenarios is set first, because
// the names and changes that follow are written by scenario index. The first error stops the work
// and is returned.
int lp_build_scenarios(LpReader *r, Model *model) {
    int count = int(r->scen.count);
    int rc = KSMsetintattr(model, "NumScenarios", count);
    // Each scenario's values are written for its index: ScenarioNumber,
    // the user's selector, is not touched.
    struct Change {
        int store;
        LpArray<int32_t> *ind;
        LpArray<double> *val;
        int64_t LpScenario::*start;
    };
    // One row per kind of change: the store it goes to, its index and value lists, and the field
    // of LpScenario with its start. The loop below can then treat all four kinds alike.
    Change changes[4] = {
        {SCEN_OBJ, &r->scen_obj_ind, &r->scen_obj_val, &LpScenario::obj_start},
        {SCEN_RHS, &r->scen_rhs_ind, &r->scen_rhs_val, &LpScenario::rhs_start},
        {SCEN_LB, &r->scen_lb_ind, &r->scen_lb_val, &LpScenario::lb_start},
        {SCEN_UB, &r->scen_ub_ind, &r->scen_ub_val, &LpScenario::ub_start},
    };
    for (int k = 0; rc == 0 && k < count; k++) {
        const LpScenario &s = r->scen[k];
        if (s.name[0] != '\0') rc = scenario_set_name_at(model, k, s.name);
        for (const Change &c : changes) {
            if (rc != 0) break;
            // The range of a scenario ends where the next one starts, or at the end of the list
            // for the last. With lb_start 0 and 3 and five entries, scenario 0 gets entries 0 to 2
            // and scenario 1 gets 3 and 4. An empty range makes no call.
            int64_t b = s.*(c.start);
            int64_t e = k + 1 < count ? r->scen[k + 1].*(c.start) : c.ind->count;
            if (e > b)
                rc = scenario_set_changes_at(model, k, c.store, 0, int(e - b), c.ind->data() + b,
                                             c.val->data() + b);
        }
    }
    return rc;
}
