// LP format reader: the general-constraints section (MAX, MIN, ABS, AND,
// OR, NORM, PWL, NL and the function constraints with their options), the
// node lists of the nonlinear sections, and the hand-over of the general
// constraints (indicators included) to the model.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "files/lp_reader_internal.h"
#include "kestrum_c.h"
#include "model/genconstr.h"
#include "model/genconstr_store.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

namespace {



// Function-constraint option keywords, in the order of FUNC_OPT_*.
const char *const FUNC_OPTION_NAMES[] = {
    "funcpieces", "funcpiecelength", "funcpieceerror", "funcpieceratio", "funcnonlinear",
};

// Highest accepted exponent of a polynomial: its coefficient list has one
// entry per exponent, so the exponent bounds an allocation.
constexpr int POLY_MAX_EXPONENT = 1000000;

// A null token means the end of the file; the word returned here keeps a null pointer out of the
// %s of the error messages.
const char *or_eof(const char *token) { return token != nullptr ? token : "<EOF>"; }

// A variable read where an operand is expected; a number is still a name,
// with a warning.
int operand_var(LpReader *r, const char *token, int *index, const char *warning) {
    // A null warning switches the message off. The lookup below runs either way, so a token such
    // as 3 is looked up as a variable called 3 and the warning is the one trace the user gets.
    if (warning != nullptr && lp_token_is_number(token)) log_printf(r->env, warning, token);
    return lp_var_index(r, token, index, nullptr);
}

// Variable indices, counts, opcodes and parents of the general constraints share this one int
// list. A record finds its part by the start offset it stored, so the order of the pushes is the
// record's layout.
int push_int(LpReader *r, int32_t v) { return lp_push(r->env, &r->gc_int, v); }
int push_dbl(LpReader *r, double v) { return lp_push(r->env, &r->gc_dbl, v); }

// "(" exactly, or a token beginning with "(" whose rest stays as the token.
int open_paren(LpTokenQueue *q, const char *message) {
    // The const is cast away because a glued token is shortened in place in the queue's own
    // buffer.
    char *t = const_cast<char *>(lp_peek(q, 0));
    if (t == nullptr || t[0] != '(') return lp_syntax_error(q, message, or_eof(t));
    if (t[1] == '\0') return lp_take(q, 1);
    // strlen(t) bytes counted from t + 1 cover the rest and its terminator: "(x" has length 2, and
    // the two bytes moved are the x and the zero byte. The token is not taken, so the next peek
    // returns "x".
    memmove(t, t + 1, strlen(t));
    return 0;
}

// Reads the function options "( Key = value ... )" in any split.
int read_options(LpTokenQueue *q, double *options) {
    // The tokens are first joined into one text with a space after each, so it no longer matters
    // where the file had blanks. The second loop then scans that text alone.
    char text[2048];
    size_t length = 0;
    for (;;) {
        const char *t = lp_peek(q, 0);
        // A section keyword stops the collecting, so a forgotten ")" is reported here instead of
        // swallowing the sections that follow.
        if (t == nullptr || lp_keyword_code(q, t) >= 0)
            return lp_syntax_error(q, "General function broken, too few tokens");
        size_t n = strlen(t);
        // The 2 leaves room for the blank and the terminator written behind the token.
        if (length + n + 2 >= sizeof text)
            return lp_syntax_error(
                q, "Invalid general function options or missing closing bracket, read %s", t);
        memcpy(text + length, t, n);
        length += n;
        text[length++] = ' ';
        text[length] = '\0';
        // The bracket is looked for before lp_take moves the queue on, while t is still the
        // current token.
        bool closing = strchr(t, ')') != nullptr;
        KSM_TRY(lp_take(q, 1));
        if (closing) break;
    }
    // One flag per option, so that a second value for the same keyword is an error and not a
    // silent overwrite.
    bool seen[FUNC_NUM_OPTIONS] = {};
    const char *p = text + 1;  // behind "("
    char word[sizeof text];
    for (;;) {
        while (*p == ' ') p++;
        if (*p == ')') break;
        // A keyword is a run of letters, so "FuncPieces=5" stops at the "=". If no letter comes
        // first, everything up to a blank or ")" is taken instead, which gives the error message
        // something to show.
        size_t n = strspn(p, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
        if (n == 0) n = strcspn(p, " )");
        snprintf(word, sizeof word, "%.*s", int(n), p);
        p += n;
        int which = -1;
        // Case is ignored, and k is also the index into options, so the name table and the option
        // array must keep the same order.
        for (int k = 0; k < FUNC_NUM_OPTIONS; k++) {
            if (strcasecmp(word, FUNC_OPTION_NAMES[k]) == 0) which = k;
        }
        if (which < 0)
            return lp_syntax_error(
                q, "Invalid general function options or missing closing bracket, read %s", word);
        if (seen[which])
            return lp_syntax_error(q, "General function options appears multiple times, read %s",
                                   word);
        seen[which] = true;
        while (*p == ' ') p++;
        if (*p != '=')
            return lp_syntax_error(q, "Missing '=' after general function option keyword, read %s",
                                   word);
        p++;
        while (*p == ' ') p++;
        // This catches "FuncPieces= )", where the value would otherwise be read as an empty string
        // and reported less clearly.
        if (*p == ')')
            return lp_syntax_error(
                q, "Missing value after '=' in general function options, read \"%s\"", word);
        n = strcspn(p, " )");
        char value[sizeof text];
        snprintf(value, sizeof value, "%.*s", int(n), p);
        p += n;
        double v;
        if (!lp_parse_number(value, &v) || *p == '\0')
            return lp_syntax_error(
                q, "Invalid general function options or missing closing bracket, read %s", value);
        // Options that are not named keep what the caller put into the array, which is the default
        // set.
        options[which] = v;
    }
    return 0;
}

// Operands "x1 , x2 , ... )" of MAX and MIN (numbers are constants) or of
// ABS, AND, OR and NORM (numbers are variable names).
int read_operands(LpTokenQueue *q, LpReader *r, int type, int32_t *count, double *constant) {
    // Types 0 and 1 are MAX and MIN. For the other types constant is not touched, which is why the
    // NORM caller may pass a null pointer.
    bool minmax = type == 0 || type == 1;
    for (;;) {
        const char *t = lp_peek(q, 0);
        if (t == nullptr)
            return lp_syntax_error(
                q, "Missing separator ' , ' or end ' ) ' in general constraint, read '%s'",
                "<EOF>");
        // An empty list is accepted here with a count of 0. Whether that is allowed depends on the
        // type, and lp_read_genconstr decides it after the call.
        if (strcmp(t, ")") == 0 && *count == 0) return lp_take(q, 1);
        // This is reached on the second turn, after a comma, so "ABS ( x , y )" fails at y.
        if (type == 2 && *count == 1)
            return lp_syntax_error(
                q, "General ABS constraint can only have one operand variable, read '%s'", t);
        double value;
        int index;
        // A known variable wins over a number of the same spelling. Otherwise the number is folded
        // into the constant and not counted: "MAX ( x , 3 , 5 )" starts at -LP_INF, moves to 3 and
        // then 5, and ends with a count of 1.
        if (minmax && lp_var_find(r, t) < 0 && lp_parse_number(t, &value)) {
            *constant = type == 0 ? std::fmax(*constant, value) : std::fmin(*constant, value);
        } else {
            KSM_TRY(minmax ? lp_var_index(r, t, &index, nullptr)
                           : operand_var(r, t, &index,
                                         "Warning: read number '%s' as operand variable\n"));
            KSM_TRY(push_int(r, index));
            (*count)++;
        }
        // The token is taken after its last use, since the lookup and the messages above still
        // read it.
        KSM_TRY(lp_take(q, 1));
        t = lp_peek(q, 0);
        if (t != nullptr && strcmp(t, ",") == 0) {
            KSM_TRY(lp_take(q, 1));
            continue;
        }
        if (t != nullptr && strcmp(t, ")") == 0) return lp_take(q, 1);
        return lp_syntax_error(
            q, "Missing separator ' , ' or end ' ) ' in general constraint, read '%s'", or_eof(t));
    }
}

// True when a token is the one character c.
bool is_char_token(const char *token, char c) { return token[0] == c && token[1] == '\0'; }

// A node list "( OPCODE , data , parent ) ..." into the node buffers.
int read_nodes(LpTokenQueue *q, LpReader *r, const char *context) {
    // The node buffers belong to the reader and are reused, so the nodes of one call must be
    // copied or handed on before the next call.
    r->node_opcode.count = r->node_parent.count = r->node_data.count = 0;
    int rc;
    // The token taken last, for the message when the file ends behind it.
    const char *previous = nullptr;
    for (;;) {
        const char *t = lp_peek(q, 0);
        // The list has no closing mark: it ends at the first token that does not begin with "(".
        // That may be at once, so a caller that needs a node has to test for an empty list.
        if (t == nullptr || t[0] != '(') break;
        if (t[1] != '\0')
            return lp_syntax_error(q, "Expected opening ' ( ' in %s, read '%s'", context, t);
        // Taking with lp_take_keep remembers the token for the messages that report a file ending
        // in the middle of a node.
        KSM_TRY(lp_take_keep(q, &previous));
        // Opcode.
        t = lp_peek(q, 0);
        if (t == nullptr)
            return lp_syntax_error(q, "Missing opcode after '%s' in %s", previous, context);
        int opcode = -1;
        // The first row of a name wins: "POW" is code 12.
        for (int k = 0; k < NL_NUM_OPCODES && opcode < 0; k++) {
            const char *name = NL_OPCODE_TABLE[k].name;
            // Opcode names are compared with their case, unlike the option keywords and the type
            // words.
            if (t[0] == name[0] && strcmp(t, name) == 0) opcode = k;
        }
        if (opcode < 0) return lp_syntax_error(q, "Unknown opcode ' %s ' in %s", t, context);
        KSM_TRY(lp_take_keep(q, &previous));
        // Separator, data.
        t = lp_peek(q, 0);
        if (t == nullptr)
            return lp_syntax_error(q, "Missing separator after '%s' in %s", previous, context);
        if (!is_char_token(t, ','))
            return lp_syntax_error(q, "Expected separator ' , ' in %s, read '%s'", context, t);
        KSM_TRY(lp_take(q, 1));
        t = lp_peek(q, 0);
        if (t == nullptr) return lp_syntax_error(q, "Missing data after '%s' in %s", ",", context);
        double data;
        // For a variable node the data field carries the variable's index, stored as a double next
        // to the plain numbers of the other opcodes. A double holds a 32-bit index exactly.
        if (opcode == NL_OP_VARIABLE) {
            int index;
            KSM_TRY(operand_var(r, t, &index, "Warning: read number '%s' as operand variable\n"));
            data = index;
        } else if (!lp_parse_number(t, &data)) {
            return lp_syntax_error(q, "Invalid data value in %s, read '%s'", context, t);
        }
        KSM_TRY(lp_take_keep(q, &previous));
        // Separator, parent.
        t = lp_peek(q, 0);
        if (t == nullptr)
            return lp_syntax_error(q, "Missing separator after '%s' in %s", previous, context);
        if (!is_char_token(t, ','))
            return lp_syntax_error(q, "Expected separator ' , ' in %s, read '%s'", context, t);
        KSM_TRY(lp_take(q, 1));
        t = lp_peek(q, 0);
        if (t == nullptr)
            return lp_syntax_error(q, "Missing parent value after '%s' in %s", ",", context);
        double parent;
        // The lowest parent accepted is -1. The comparison with floor also turns away a NaN, which
        // is unequal to itself, and an infinity fails the upper bound, so the cast to int32_t
        // below gets a whole number.
        if (!lp_parse_number(t, &parent) || parent != std::floor(parent) ||
            parent < -1.0 || parent >= double(LP_MAX_COUNT))
            return lp_syntax_error(q, "Invalid parent value in %s, read '%s'", context, t);
        KSM_TRY(lp_take_keep(q, &previous));
        t = lp_peek(q, 0);
        if (t == nullptr)
            return lp_syntax_error(q, "Missing closing parentheses after '%s' in %s", previous,
                                   context);
        if (!is_char_token(t, ')'))
            return lp_syntax_error(q, "Expected closing ' ) ' in %s, read '%s'", context, t);
        KSM_TRY(lp_take(q, 1));
        // The three buffers run in parallel, with entry k of each describing node k, so they have
        // to grow together and in the same step. The size-limit code of lp_push is turned into the
        // out-of-memory code on the way out.
        if ((rc = lp_push(r->env, &r->node_opcode, int32_t(opcode))) != 0 ||
            (rc = lp_push(r->env, &r->node_parent, int32_t(parent))) != 0 ||
            (rc = lp_push(r->env, &r->node_data, data)) != 0)
            return rc == ERR_EXCEED_2B_NONZEROS ? ERR_OUT_OF_MEMORY : rc;
    }
    return 0;
}

// A token that may carry the closing ")"; *closed tells whether it did.
// The name of a known variable is that name, ")" and all ("f(x)", and the
// default names "C0(1)"; a written file names every variable before its
// general constraints).
void split_closing(LpReader *r, const char *token, char *out, bool *closed) {
    // out needs room for LP_TOKEN_LEN + 1 characters. With no variable called "x)", the token "x)"
    // gives "x" and *closed true; if such a variable exists, the token stays whole and a separate
    // ")" is still expected. The token itself is left unchanged.
    snprintf(out, LP_TOKEN_LEN + 1, "%s", token);
    size_t n = strlen(out);
    *closed = n > 0 && out[n - 1] == ')' && lp_var_find(r, token) < 0;
    if (*closed) out[n - 1] = '\0';
}

// "( x )" in any split: the argument of EXP, LOG, LOGA, SIN, COS, TAN,
// LOGISTIC and TANH.
int read_single_argument(LpTokenQueue *q, LpReader *r, int *arg) {
    const char *t = lp_peek(q, 0);
    if (t == nullptr || t[0] != '(') return lp_syntax_error(q, "Missing '(', read %s", or_eof(t));
    // Together with split_closing this accepts "(x)", "( x)", "(x )" and "( x )" alike.
    KSM_TRY(open_paren(q, "Missing '(', read %s"));
    t = lp_peek(q, 0);
    // "()" ends here as well, because open_paren has already cut it down to ")".
    if (t == nullptr || strcmp(t, ")") == 0)
        return lp_syntax_error(q, "General function broken, missing closing bracket");
    char name[LP_TOKEN_LEN + 1];
    bool closed;
    split_closing(r, t, name, &closed);
    // name is a local copy, so the queue can move on while the lookup waits until the bracket has
    // been checked.
    KSM_TRY(lp_take(q, 1));
    if (!closed) {
        t = lp_peek(q, 0);
        if (t == nullptr || strcmp(t, ")") != 0)
            return lp_syntax_error(q, "General function broken, missing closing bracket");
        KSM_TRY(lp_take(q, 1));
    }
    return operand_var(r, name, arg, "Warning: read number '%s' as resultant variable\n");
}

// The counterpart of split_closing: when the last token carried the bracket there is nothing left
// to take, otherwise the next token has to be exactly ")".
int require_closing(LpTokenQueue *q, bool closed) {
    if (closed) return 0;
    const char *t = lp_peek(q, 0);
    if (t == nullptr || strcmp(t, ")") != 0)
        return lp_syntax_error(q, "General function broken, missing closing bracket");
    return lp_take(q, 1);
}

// The finite test is separate because the parser may accept an infinity word, which has no place
// as a base, exponent or coefficient.
int read_number_field(LpTokenQueue *q, const char *text, double *value) {
    if (!lp_parse_number(text, value) || !std::isfinite(*value))
        return lp_syntax_error(
            q, "Cannot parse general function constraint, found \"%s\" expected a (valid) number",
            text);
    return 0;
}

// "( a ^ x )" (EXPA: base first) or "( x ^ a )" (POW, SIGNPOW).
int read_power(LpTokenQueue *q, LpReader *r, bool base_first, int *arg, double *a) {
    int rc = 0;
    KSM_TRY(open_paren(q, "Missing '(', read %s"));
    const char *t = lp_peek(q, 0);
    if (t == nullptr) return lp_syntax_error(q, "General function broken, missing closing bracket");
    // For EXPA, as in "( 2 ^ x )", the number goes to *a first and the variable follows; for POW
    // and SIGNPOW, as in "( x ^ 3 )", it is the reverse. Both end in the same two outputs.
    if (base_first) {
        KSM_TRY(read_number_field(q, t, a));
    } else if ((rc = lp_var_index(r, t, arg, nullptr)) != 0) {
        return rc;
    }
    KSM_TRY(lp_take(q, 1));
    t = lp_peek(q, 0);
    // The "^" has to be a token of its own.
    if (t == nullptr || strcmp(t, "^") != 0)
        return lp_syntax_error(
            q, "Cannot parse general function constraint, found \"%s\" expected a (valid) number",
            or_eof(t));
    KSM_TRY(lp_take(q, 1));
    t = lp_peek(q, 0);
    if (t == nullptr) return lp_syntax_error(q, "General function broken, missing closing bracket");
    char text[LP_TOKEN_LEN + 1];
    bool closed;
    // Only the second operand can carry the closing bracket, so the split is done here and not on
    // the first one.
    split_closing(r, t, text, &closed);
    if (base_first)
        KSM_TRY(lp_var_index(r, text, arg, nullptr));
    else
        KSM_TRY(read_number_field(q, text, a));
    KSM_TRY(lp_take(q, 1));
    return require_closing(q, closed);
}

// "POLY ( 3 x ^ 2 + 2 x + 1 )": *arg gets the variable (-1 when there is
// none) and the coefficients are appended from the highest exponent down.
int read_poly(LpTokenQueue *q, LpReader *r, int *arg, int32_t *ncoef) {
    KSM_TRY(open_paren(q, "Missing '(', read %s"));
    *arg = -1;
    int last = -1;  // last exponent read
    // The coefficients go to the end of the shared double list. Positions are kept as offsets from
    // base, since growing the list may move its storage.
    int64_t base = r->gc_dbl.count;
    for (;;) {
        char *t = const_cast<char *>(lp_peek(q, 0));
        if (t == nullptr)
            return lp_syntax_error(q, "General function broken, missing closing bracket");
        // Reached when the bracket follows the last term as a separate token. If no term came
        // before it, the test of last at the end reports the empty polynomial.
        if (strcmp(t, ")") == 0) {
            KSM_TRY(lp_take(q, 1));
            break;
        }
        double sign = 1.0;
        // A sign may stand alone or be glued to its term. In the second case it is cut off in
        // place, so "-3" becomes "3" with sign -1 and is then read like any other term.
        if (strcmp(t, "+") == 0 || strcmp(t, "-") == 0) {
            if (t[0] == '-') sign = -1.0;
            KSM_TRY(lp_take(q, 1));
            t = const_cast<char *>(lp_peek(q, 0));
            if (t == nullptr)
                return lp_syntax_error(q, "General function broken, missing closing bracket");
        } else if (t[0] == '+' || t[0] == '-') {
            if (t[0] == '-') sign = -1.0;
            memmove(t, t + 1, strlen(t));
        }
        char text[LP_TOKEN_LEN + 1];
        bool closed;
        split_closing(r, t, text, &closed);
        double coef = 1.0;
        int exponent = -1;
        bool have_var = true;
        // A number that is not the name of a known variable is a coefficient. What follows decides
        // its meaning: with ")" next it is the constant term, otherwise the next token must be the
        // variable.
        if (lp_name_is_numeric(text) && lp_var_find(r, text) < 0) {
            KSM_TRY(read_number_field(q, text, &coef));
            KSM_TRY(lp_take(q, 1));
            const char *next = lp_peek(q, 0);
            // The bracket can be part of the number, as in "1)", or be the next token, and in the
            // second case it is taken here. A constant is therefore recognised only as the last
            // term.
            if (closed || (next != nullptr && strcmp(next, ")") == 0)) {
                have_var = false;
                exponent = 0;
                if (!closed) KSM_TRY(lp_take(q, 1));
                closed = true;
                // With no variable so far *arg stays -1, and lp_read_genconstr then uses the
                // resultant as the argument.
                if (*arg < 0) {
                    log_printf(r->env,
                               "Warning: Missing variable in general polynomial function\n");
                }
            } else {
                if (next == nullptr)
                    return lp_syntax_error(q, "General function broken, missing closing bracket");
                split_closing(r, next, text, &closed);
            }
        }
        if (have_var) {
            // The first term that has a variable fixes *arg. Later terms must name the same one,
            // so "x ^ 2 + y" is an error.
            int index = lp_var_find(r, text);
            if (*arg < 0) {
                KSM_TRY(operand_var(r, text, &index,
                                    "Warning: read number '%s' as operand variable\n"));
                *arg = index;
            } else if (index != *arg) {
                return lp_syntax_error(q, "Expected variable %d, found token \"%s\" = %d", *arg,
                                       text, index);
            }
            KSM_TRY(lp_take(q, 1));
            exponent = 1;
            const char *next = lp_peek(q, 0);
            // A variable that carried the ")" ends the polynomial, so a "^" behind it would not
            // belong to this term.
            if (!closed && next != nullptr && strcmp(next, "^") == 0) {
                KSM_TRY(lp_take(q, 1));
                next = lp_peek(q, 0);
                if (next == nullptr)
                    return lp_syntax_error(q, "General function broken, missing closing bracket");
                split_closing(r, next, text, &closed);
                double e;
                // A NaN fails the comparison with floor. The upper bound must be tested before the
                // cast and before the allocation that depends on the exponent.
                if (!lp_parse_number(text, &e) || e < 0 || e != std::floor(e) ||
                    e > POLY_MAX_EXPONENT)
                    return lp_syntax_error(q, "Expected positive integer exponent, read \"%s\"",
                                           text);
                exponent = int(e);
                KSM_TRY(lp_take(q, 1));
            }
        }
        // Strictly falling exponents mean that no slot is written twice and that the first term
        // has the largest exponent, which is what lets it fix the size of the list.
        if (last >= 0 && exponent >= last)
            return lp_syntax_error(q,
                                   "Exponents need to be ordered decreasingly, read \"%s\" as "
                                   "exponent but last one was %d",
                                   have_var ? text : "0", last);
        // A zero coefficient is only logged; it is stored and takes part in the ordering like the
        // others.
        if (coef == 0.0)
            log_printf(r->env, "Read zero coefficient in general function polynomial\n");
        // Coefficients are stored from the highest exponent down.
        if (last < 0) {
            // The first term sizes the list. The slots are set to zero because exponents missing
            // from the text are never written later.
            KSM_TRY(lp_reserve(r->env, &r->gc_dbl, base + exponent + 1));
            for (int k = 0; k <= exponent; k++) r->gc_dbl[base + k] = 0.0;
            r->gc_dbl.count = base + exponent + 1;
            *ncoef = exponent + 1;
        }
        // For "3 x ^ 2 + 1" the first term makes *ncoef 3 and goes to slot 3 - 1 - 2 = 0, and the
        // constant goes to slot 3 - 1 - 0 = 2. With the zero left between them the list is 3, 0,
        // 1.
        r->gc_dbl[base + (*ncoef - 1 - exponent)] = sign * coef;
        last = exponent;
        if (closed) {
            if (have_var) KSM_TRY(require_closing(q, true));
            break;
        }
    }
    if (last < 0)
        return lp_syntax_error(q, "Error, read empty general constraint or wrongly placed '::'");
    return 0;
}

}  // namespace

// Reads one constraint "label: (options) resultant = TYPE ..." and appends one record to r->gc.
// Its numbers go to the int and double lists in a layout that build_one reads back by position, so
// the pushes here and the indices there must be changed together.
int lp_read_genconstr(LpTokenQueue *q, LpReader *r) {
    Env *env = r->env;
    char label[LP_TOKEN_LEN + 1];
    int has = lp_read_label(q, label, sizeof label);
    // A negative result of lp_read_label is an error code with its sign turned.
    if (has < 0) return -has;
    double options[FUNC_NUM_OPTIONS];
    for (int k = 0; k < FUNC_NUM_OPTIONS; k++) options[k] = FUNC_OPTION_DEFAULTS[k];
    const char *t = lp_peek(q, 0);
    int rc;
    // Options are accepted in front of any type, but they are stored only for NL and the function
    // constraints; the other records have no place for them.
    if (t != nullptr && t[0] == '(') KSM_TRY(read_options(q, options));
    // Resultant and "=".
    t = lp_peek(q, 0);
    // A section keyword here means that the constraint broke off before its resultant.
    if (t == nullptr || lp_keyword_code(q, t) >= 0)
        return lp_syntax_error(
            q, "Last line broken or missing '=', a space or a resultant variable, read %s",
            or_eof(t));
    int res;
    if ((rc = operand_var(r, t, &res, "Warning: read number '%s' as resultant variable\n")) != 0)
        return rc;
    KSM_TRY(lp_take(q, 1));
    char *eq = const_cast<char *>(lp_peek(q, 0));
    if (eq == nullptr || eq[0] != '=')
        return lp_syntax_error(
            q, "Last line broken or missing '=', a space or a resultant variable, read %s",
            or_eof(eq));
    // "=" may be glued to the type word. "=MAX" is shortened to "MAX" and stays in the queue as
    // the next token.
    if (eq[1] == '\0') {
        KSM_TRY(lp_take(q, 1));
    } else {
        memmove(eq, eq + 1, strlen(eq));
    }
    // Type word.
    char *type_token = const_cast<char *>(lp_peek(q, 0));
    if (type_token == nullptr || (lp_keyword_code(q, type_token) >= 0 &&
                                  lp_keyword_code(q, type_token) > LP_KW_OBJECTIVE_LAST))
        return lp_syntax_error(q, "Error, read empty general constraint or wrongly placed '::'");
    char word[LP_TOKEN_LEN + 1];
    // The type word ends at "(" or at a blank, so "MAX(" gives the word MAX and a wlen of 3. wlen
    // is needed again below to cut the word off the token.
    size_t wlen = strcspn(type_token, "( \t");
    snprintf(word, sizeof word, "%.*s", int(wlen), type_token);
    int type = -1;
    double loga_base = 0.0;
    // LOGA carries its base inside the type word: "log_10" parses the 10 behind the four leading
    // characters. This has to come before the table lookup, which does not know the base.
    if (lp_starts_with_nocase(word, "log_")) {
        type = 13;
        if (!lp_parse_number(word + 4, &loga_base) || loga_base == 0.0 ||
            !std::isfinite(loga_base))
            return lp_syntax_error(
                q, "Last line broken, invalid value or missing base, read \"%s\"", word);
    } else {
        // Room for nine letters and the terminator. Longer words are not looked up at all, so a
        // cut-off word cannot match a type by accident.
        char upper[10];
        size_t n = wlen > 9 ? 9 : wlen;
        for (size_t i = 0; i < n; i++)
            upper[i] = char(toupper(static_cast<unsigned char>(word[i])));
        upper[n] = '\0';
        if (wlen <= 9) type = genconstr_type_by_name(upper);
        // Type 13 is the logarithm with a base, so finding it by its plain name means that the
        // base is missing.
        if (type < 0 || type == 13)
            return lp_syntax_error(q, "Missing general function type specifier, read %s", word);
    }
    // Type 7 is the indicator constraint, which build_one handles but which cannot be written in
    // this form.
    if (type == 7)
        return lp_syntax_error(q, "Parsing of this general constraint type not implemented");
    // Only the type word is removed from a glued token, so "MAX(" leaves "(" for the bracket test
    // below. With no bracket attached, the whole token is taken.
    if (type_token[wlen] == '(')
        memmove(type_token, type_token + wlen, strlen(type_token + wlen) + 1);
    else if ((rc = lp_take(q, 1)) != 0)
        return rc;

    // The record; its data follow at the ends of the int and double lists.
    LpGenConstr g{};
    g.type = type;
    // Offsets are stored instead of pointers because both lists keep growing while further
    // constraints are read.
    g.int_start = r->gc_int.count;
    g.dbl_start = r->gc_dbl.count;
    g.constant = 0.0;
    // The resultant is the first int of the record, and build_one relies on that for the types
    // read here.
    KSM_TRY(push_int(r, res));
    // MAX to NORM and PWL need their "(" as a token of its own. NL has none before its colon, and
    // the function constraints open theirs through open_paren, which also accepts a glued one.
    const bool needs_paren = type <= 5 || type == 8;
    if (needs_paren) {
        t = lp_peek(q, 0);
        if (t == nullptr || strcmp(t, "(") != 0)
            return lp_syntax_error(q, "Missing ' ( ' in general constraint, read '%s'", or_eof(t));
        KSM_TRY(lp_take(q, 1));
    }
    if (type <= 4) {
        // The count is known only after the operands, but it stands in front of them, so its slot
        // is pushed as 0 and filled in later by index. "AND ( x , y )" ends as resultant, 2, x, y.
        int64_t count_at = r->gc_int.count;
        KSM_TRY(push_int(r, 0));
        int32_t count = 0;
        // -LP_INF and LP_INF are the neutral start values of a maximum and a minimum. For ABS, AND
        // and OR the value is not passed on.
        g.constant = type == 0 ? -LP_INF : LP_INF;
        KSM_TRY(read_operands(q, r, type, &count, &g.constant));
        r->gc_int[count_at] = count;
        // ABS with one operand is guaranteed from here on, and build_one reads that operand
        // without looking at the count.
        if (type == 2 && count == 0)
            return lp_syntax_error(q, "Error, read general ABS constraint with no operands");
        // Without operands a finite constant must remain: "MAX ( 4 )" is accepted, while "MAX ( )"
        // still holds -LP_INF and is rejected.
        if (type <= 1 && count == 0 && std::fabs(g.constant) >= LP_INF)
            return lp_syntax_error(q,
                                   "Error, read general MIN or MAX constraint with no operands and "
                                   "no finite constant");
    } else if (type == 5) {
        // The order: the whole token is 0, 1 or 2, or an infinity word.
        t = lp_peek(q, 0);
        double order = -1.0;
        // A positive infinity word selects the infinity norm, which the record holds as 1e100.
        // Other orders than 0, 1 and 2 are refused.
        if (t != nullptr && lp_infinity_word(t) > 0)
            g.constant = 1e100;
        else if (t != nullptr && lp_parse_number(t, &order) &&
                 (order == 0.0 || order == 1.0 || order == 2.0))
            g.constant = order;
        else
            return lp_syntax_error(q, "Unrecognized norm");
        KSM_TRY(lp_take(q, 1));
        t = lp_peek(q, 0);
        if (t == nullptr || strcmp(t, ")") != 0)
            return lp_syntax_error(q, "Norm missing closing bracket");
        KSM_TRY(lp_take(q, 1));
        t = lp_peek(q, 0);
        if (t == nullptr || strcmp(t, "(") != 0)
            return lp_syntax_error(q, "Norm missing opening bracket");
        // NORM has two bracket pairs, as in "NORM ( 2 ) ( x , y )". The first one was opened by
        // the common test above, and this is the second.
        KSM_TRY(lp_take(q, 1));
        int64_t count_at = r->gc_int.count;
        KSM_TRY(push_int(r, 0));
        int32_t count = 0;
        KSM_TRY(read_operands(q, r, type, &count, nullptr));
        r->gc_int[count_at] = count;
    } else if (type == 8) {
        t = lp_peek(q, 0);
        if (t == nullptr)
            return lp_syntax_error(q,
                                   "Error, read empty general constraint or wrongly placed '::'");
        int arg;
        if ((rc = operand_var(r, t, &arg, "Warning: read number '%s' as operand variable\n")) != 0)
            return rc;
        KSM_TRY(lp_take(q, 1));
        t = lp_peek(q, 0);
        if (t == nullptr || strcmp(t, ")") != 0)
            return lp_syntax_error(
                q, "Missing closing character ' ) ' in general constraint, read '%s'", or_eof(t));
        KSM_TRY(lp_take(q, 1));
        t = lp_peek(q, 0);
        if (t == nullptr || strcmp(t, ":") != 0)
            return lp_syntax_error(q, "Missing separator ' : ' in general constraint, read '%s'",
                                   or_eof(t));
        KSM_TRY(lp_take(q, 1));
        // Points go to temporaries first: x values then y values.
        int64_t first = r->pwl_x.count;
        for (;;) {
            t = lp_peek(q, 0);
            if (t == nullptr || t[0] != '(') break;
            double x, y;
            KSM_TRY(lp_read_point(q, &x, &y, "Malformed PWL term"));
            if ((rc = lp_push(env, &r->pwl_x, x)) != 0 || (rc = lp_push(env, &r->pwl_y, y)) != 0)
                return rc;
        }
        int64_t npts = r->pwl_x.count - first;
        // On this error the scratch lists are cut back to their old length, as they are after a
        // successful copy.
        if (npts < 2) {
            r->pwl_x.count = r->pwl_y.count = first;
            return lp_syntax_error(q, "Error, less than 2 points for PWL constraint");
        }
        // The ints are resultant, argument and point count. The double list is reserved for both
        // halves in one go, so the two loops below can append without checking.
        if ((rc = push_int(r, arg)) != 0 || (rc = push_int(r, int32_t(npts))) != 0 ||
            (rc = lp_reserve(env, &r->gc_dbl, r->gc_dbl.count + 2 * npts)) != 0)
            return rc;
        // The points (0, 1) and (2, 3) are stored as 0, 2, 1, 3, and build_one finds the y values
        // at an offset of the point count.
        for (int64_t k = 0; k < npts; k++)
            r->gc_dbl[r->gc_dbl.count++] = r->pwl_x[first + k];
        for (int64_t k = 0; k < npts; k++)
            r->gc_dbl[r->gc_dbl.count++] = r->pwl_y[first + k];
        r->pwl_x.count = r->pwl_y.count = first;
    } else if (type == 6) {
        t = lp_peek(q, 0);
        if (t == nullptr || strcmp(t, ":") != 0)
            return lp_syntax_error(q, "Missing separator ' : ' in general constraint, read '%s'",
                                   or_eof(t));
        KSM_TRY(lp_take(q, 1));
        KSM_TRY(read_nodes(q, r, "general constraint NL"));
        int64_t n = r->node_opcode.count;
        if (n == 0)
            return lp_syntax_error(q,
                                   "Error, read empty general constraint or wrongly placed '::'");
        // The ints are resultant, node count, opcodes and parents; the doubles are the options and
        // then the node data. The int reservation comes after the count was pushed, so it covers
        // exactly the two arrays that follow.
        if ((rc = push_int(r, int32_t(n))) != 0 ||
            (rc = lp_reserve(env, &r->gc_int, r->gc_int.count + 2 * n)) != 0 ||
            (rc = lp_reserve(env, &r->gc_dbl, r->gc_dbl.count + FUNC_NUM_OPTIONS + n)) != 0)
            return rc;
        for (int64_t k = 0; k < n; k++) r->gc_int[r->gc_int.count++] = r->node_opcode[k];
        for (int64_t k = 0; k < n; k++) r->gc_int[r->gc_int.count++] = r->node_parent[k];
        for (int k = 0; k < FUNC_NUM_OPTIONS; k++) r->gc_dbl[r->gc_dbl.count++] = options[k];
        for (int64_t k = 0; k < n; k++) r->gc_dbl[r->gc_dbl.count++] = r->node_data[k];
    } else {
        // Function constraints: int data (argument, coefficient count),
        // double data (options, parameter, coefficients).
        for (int k = 0; k < FUNC_NUM_OPTIONS; k++) {
            KSM_TRY(push_dbl(r, options[k]));
        }
        // The parameter's slot is claimed before the parser runs, because read_poly appends its
        // coefficients directly behind it. Its value is filled in by index afterwards.
        int64_t param_at = r->gc_dbl.count;
        KSM_TRY(push_dbl(r, 0.0));
        int arg = -1;
        int32_t ncoef = 0;
        double a = 0.0;
        if (type == 9) {
            rc = read_poly(q, r, &arg, &ncoef);
            // A polynomial without a variable, such as "POLY ( 5 )", still needs an argument
            // index, and the resultant serves as one.
            if (rc == 0 && arg < 0) arg = res;
        } else if (type == 11) {
            rc = read_power(q, r, true, &arg, &a);
        } else if (type == 14 || type == 20) {
            rc = read_power(q, r, false, &arg, &a);
        } else {
            rc = read_single_argument(q, r, &arg);
            // The base was read from the type word long before the argument.
            if (type == 13) a = loga_base;
        }
        if (rc != 0) return rc;
        r->gc_dbl[param_at] = a;
        // The argument and the coefficient count follow the resultant. The count stays 0 for every
        // type but POLY.
        KSM_TRY(push_int(r, arg));
        KSM_TRY(push_int(r, ncoef));
    }
    if (has) {
        // The copy belongs to the record and is released by lp_free_genconstrs. It is made last,
        // so the error returns above have no name to free.
        g.name = lp_copy_name(env, label);
        if (g.name == nullptr) return ERR_OUT_OF_MEMORY;
    }
    if ((rc = lp_push(env, &r->gc, g)) != 0) {
        // No record took the name over, so it has to be freed here.
        env_free(env, g.name);
        return rc;
    }
    return 0;
}

int lp_read_nl_objective(LpTokenQueue *q, LpReader *r) {
    const char *t = lp_peek(q, 0);
    if (t[0] != '(')
        return lp_syntax_error(
            q, "Nonlinear objective section, broken or missing node definition, read %s", t);
    KSM_TRY(read_nodes(q, r, "nonlinear objective"));
    // The pending store is created on first use and shared with the nonlinear constraints,
    // whichever section comes first.
    if (r->nl == nullptr) KSM_TRY(nl_pending_reset(r->env, nullptr, &r->nl));
    KSM_TRY(nl_objective_build(r->env, r->nl, r->num_vars, int32_t(r->node_opcode.count),
                               r->node_opcode.data(), r->node_data.data(), r->node_parent.data()));
    // Set only after the objective was built, so a failed read leaves the flag as it was.
    r->has_nl_objective = 1;
    return 0;
}

int lp_read_nl_constraint(LpTokenQueue *q, LpReader *r) {
    char label[LP_TOKEN_LEN + 1];
    int has = lp_read_label(q, label, sizeof label);
    if (has < 0) return -has;
    const char *t = lp_peek(q, 0);
    if (t == nullptr || t[0] != '(')
        return lp_syntax_error(q, "Expected opening ' ( ' in %s, read '%s'", "nonlinear constraint",
                               or_eof(t));
    int rc = 0;
    // The nodes stay in the reader's shared buffers while the sense and the right-hand side are
    // read, and are passed on further down.
    KSM_TRY(read_nodes(q, r, "nonlinear constraint"));
    t = lp_peek(q, 0);
    // The node list ends at any token that does not open a bracket, so this test makes sure that
    // the token is the start of a sense.
    if (t == nullptr || (t[0] != '<' && t[0] != '=' && t[0] != '>'))
        return lp_syntax_error(q, "Incomplete constraint or incorrect sense");
    char sense;
    double rhs;
    if ((rc = lp_read_sense_rhs(q, r, &sense, &rhs, "Incomplete constraint or incorrect sense")) !=
        0)
        return rc;
    if (r->nl == nullptr) KSM_TRY(nl_pending_reset(r->env, nullptr, &r->nl));
    // A constraint without a label, or any under IgnoreNames, gets the
    // default name of its index.
    bool named = has && label[0] != '\0' && !r->env->pv.IgnoreNames;
    char fallback[32];
    // With next_index at 4 the name becomes NLC4. It must be formed before the add call, which
    // receives it.
    if (!named) snprintf(fallback, sizeof fallback, "NLC%d", r->nl->next_index);
    KSM_TRY(nl_pending_add_constr(r->env, r->nl, r->num_vars, int32_t(r->node_opcode.count),
                                  r->node_opcode.data(), r->node_data.data(), r->node_parent.data(),
                                  sense, rhs, named ? label : fallback));
    // Counted only after the constraint was added without an error.
    r->num_nl_constraints++;
    return 0;
}

namespace {

// Sums repeated variables of an indicator's terms into their first
// occurrence and drops entries not above the zero tolerance.
int merge_indicator_terms(LpReader *r, const char *name, int32_t *ind, double *val, int *count) {
    Env *env = r->env;
    // Indexed by variable and left uninitialised; the first loop below sets just the entries that
    // this constraint uses, which is cheaper than clearing the array for every variable.
    int32_t *position =
        static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(r->num_vars + 1)));
    char *merged = static_cast<char *>(env_calloc(env, size_t(r->num_vars + 1), 1));
    if (position == nullptr || merged == nullptr) {
        env_free(env, position);
        env_free(env, merged);
        return ERR_OUT_OF_MEMORY;
    }
    int n = *count, write = 0, repeats = 0, cancel = 0, small = 0;
    // The entries must all be -1 before the merging starts, since a value of 0 or more means that
    // the variable already has a slot.
    for (int k = 0; k < n; k++) position[ind[k]] = -1;
    for (int k = 0; k < n; k++) {
        int32_t j = ind[k];
        if (position[j] >= 0) {
            // Terms 2 x, 3 y, -2 x become x with 0 and y with 3 after this loop, with one repeat.
            // The loop below then counts one cancellation and keeps only y.
            val[position[j]] += val[k];
            merged[j] = 1;
            repeats++;
        } else {
            position[j] = write;
            ind[write] = j;
            val[write] = val[k];
            write++;
        }
    }
    int kept = 0;
    // Packing in place works because kept never exceeds k, so no unread entry is overwritten. The
    // tolerance is applied here and not earlier, so that small terms are judged by their sum.
    for (int k = 0; k < write; k++) {
        int32_t j = ind[k];
        // A cancellation is a merged sum of exactly zero. A single zero coefficient is dropped
        // without being counted, and nonzero values within the tolerance count as small.
        if (merged[j] && val[k] == 0.0) cancel++;
        if (std::fabs(val[k]) <= r->zero) {
            if (val[k] != 0.0) small++;
            continue;
        }
        ind[kept] = j;
        val[kept] = val[k];
        kept++;
    }
    *count = kept;
    env_free(env, position);
    env_free(env, merged);
    if (repeats > 0)
        log_printf(env,
                   "Warning: indicator constraint %s contains %d repeated variable(s), grouped "
                   "them, %d cancellation\n",
                   name, repeats, cancel);
    if (small > 0)
        log_printf(
            env,
            "Warning: indicator constraint %s contains %d small (<= %g) coefficient(s), ignored\n",
            name, small, r->zero);
    return 0;
}

// A FuncNonlinear option below -1 makes an NL or function constraint a
// nonlinear function constraint resultant (sense) f(argument).
char nlfunc_sense_of(double code) { return code == -2.0 ? '=' : code == -3.0 ? '<' : '>'; }

int build_one(LpReader *r, Model *model, const LpGenConstr *g) {
    // Both pointers stay valid during the call because nothing is appended to the lists while
    // constraints are built.
    int32_t *ip = r->gc_int.data() + g->int_start;
    double *dp = r->gc_dbl.data() + g->dbl_start;
    const char *name = g->name;
    int res = ip[0];
    switch (g->type) {
    case 0: return KSMaddgenconstrMax(model, name, res, ip[1], ip + 2, g->constant);
    case 1: return KSMaddgenconstrMin(model, name, res, ip[1], ip + 2, g->constant);
    // ip[1] is the operand count, known to be 1, so the operand itself is at ip[2].
    case 2: return KSMaddgenconstrAbs(model, name, res, ip[2]);
    case 3: return KSMaddgenconstrAnd(model, name, res, ip[1], ip + 2);
    case 4: return KSMaddgenconstrOr(model, name, res, ip[1], ip + 2);
    case 5: return KSMaddgenconstrNorm(model, name, res, ip[1], ip + 2, g->constant);
    case 6: {
        int n = ip[1];
        // dp[4] is the last option, funcnonlinear. With -2 the sense is '=', with -3 it is '<',
        // and any other value below -1 gives '>'; values from -1 up take the ordinary route below.
        if (dp[4] < -1.0) {
            NLFuncArgs args{};
            args.n = n;
            args.opcode = ip + 2;
            args.data = dp + FUNC_NUM_OPTIONS;
            // The parents start behind the n opcodes, which themselves start at ip[2].
            args.parent = ip + 2 + n;
            // The -1 stands in the place where the function constraints pass their argument; here
            // the variables are inside the node list.
            return model_add_nlfunc(model, name, GENCONSTR_NL, nlfunc_sense_of(dp[4]), res, -1,
                                    &args);
        }
        return model_add_genconstr_nl(model, name, res, n, ip + 2, dp + FUNC_NUM_OPTIONS,
                                      ip + 2 + n);
    }
    case 7: {
        int count = ip[2];
        // The terms are merged directly in the reader's lists, while the reduced count lives only
        // in the local variable. A missing name is replaced because the warnings print it.
        KSM_TRY(merge_indicator_terms(r, name != nullptr ? name : "", ip + 3, dp + 1, &count));
        // In this record g->constant carries a character code, and dp[0] is a single value in
        // front of the coefficients.
        return KSMaddgenconstrIndicator(model, name, ip[0], ip[1], count, ip + 3, dp + 1,
                                        char(g->constant), dp[0]);
    }
    case 8: {
        int npts = ip[2];
        return KSMaddgenconstrPWL(model, name, ip[1], res, npts, dp, dp + npts);
    }
    default: {
        // Function constraints: ints (resultant, argument, coefficient
        // count), doubles (five options, parameter, coefficients).
        int ncoef = ip[2];
        if (dp[4] < -1.0) {
            NLFuncArgs args{};
            // For types other than POLY ncoef is 0, and the coefficient pointer then refers to no
            // stored entries.
            args.n = ncoef;
            args.coefs = dp + 6;
            args.a = dp[5];
            return model_add_nlfunc(model, name, g->type, nlfunc_sense_of(dp[4]), res, ip[1],
                                    &args);
        }
        // The options are passed one by one in the order of the keyword table; the first and the
        // last are cast to int, and the three between them stay doubles.
        return model_add_genconstr_typed(model, name, ip[1], res, g->type, dp[5], ncoef, dp + 6,
                                         int(dp[0]), dp[1], dp[2], dp[3], int(dp[4]));
    }
    }
}

}  // namespace

// Adds the constraints in the order of their records and stops at the first error. The records and
// their names remain the reader's, so lp_free_genconstrs is still needed after a failure.
int lp_build_genconstrs(LpReader *r, Model *model) {
    for (int64_t k = 0; k < r->gc.count; k++) {
        KSM_TRY(build_one(r, model, &r->gc[k]));
    }
    return 0;
}

void lp_free_genconstrs(LpReader *r) {
    // Releases the name copies and nothing else, neither the records nor the int and double lists.
    // It must follow lp_build_genconstrs, which still reads the names, and must not run twice,
    // because the pointers are not cleared.
    for (int64_t k = 0; k < r->gc.count; k++) env_free(r->env, r->gc[k].name);
}
