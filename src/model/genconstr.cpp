// The general-constraint adders and KSMdelgenconstrs.  Every adder ends in
// model_add_genconstr, which hands the arguments to the record builder of
// the general-constraint store and, when anything fails, discards every
// pending change of the model.
#include "model/genconstr.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/pending.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/text.h"

namespace {

// Turns the arguments of each public adder into one GenConstrArgs record and passes it down a
// single path. An exported function fills the fields its constraint type uses, directly or through
// add_operands or model_add_funcconstr, and model_add_genconstr then runs the edit check, the
// count checks and the record builder. Function constraints first have their option string parsed,
// and a bad string returns before that path is entered. A failure inside the path discards the
// model's pending changes, earlier ones included, so a caller has to repeat them. Deletion follows
// the same discipline with its own checks.
constexpr int OPTION_MAX_TOKENS = 5;
// Counts characters without the terminating zero, so the token buffer is one larger.
constexpr int OPTION_TOKEN_WIDTH = 50;
// Both the threshold above which a norm argument means infinity and the value then stored for it.
constexpr double NORM_INFINITY = 1e100;

// The position of a key is its index into the option values and into FUNC_OPTION_DEFAULTS, so the
// three must keep the same order. The order also decides which key an abbreviation selects in
// parse_option_token.
const char *const FUNC_OPTION_KEYS[FUNC_NUM_OPTIONS] = {
    "FUNCPIECES", "FUNCPIECELENGTH", "FUNCPIECEERROR", "FUNCPIECERATIO", "FUNCNONLINEAR",
};

// Error paths call this before they touch the model's fields, because the failure being handled
// may be that the pointer is null or not a live model.
bool model_is_usable(Model *model) {
    return model != nullptr && check_model(model, 0) == 0;
}

// The failure path of an adder: the scratch array the indicator test used
// is released, the operation is named (unless a more specific message was
// recorded) and every pending change is discarded.
void genconstr_add_failed(Model *model, int code) {
    PendingUpdate *p = model->pending;
    if (p != nullptr) {
        // Freed here and nulled on the next line, so that nothing reached through the pending
        // update still refers to the released array.
        env_free(model->env, p->col_scratch);
        p->col_scratch = nullptr;
    }
    set_model_error(model, code, 0, "Problem adding general constraint");
    // Clears everything pending, not just the constraint that failed: after two good adders and a
    // bad third, the first two are gone as well.
    pending_update_clear(model->env, p);
}

// Reads one option token; false when it is invalid.
bool parse_option_token(char *token, double *values) {
    // The key, the sign and the value must form one word. In "FUNCPIECES = 3" the first token is
    // "FUNCPIECES" alone, has no '=' and makes the whole string invalid.
    char *eq = std::strchr(token, '=');
    if (eq == nullptr) return false;
    // Upper-cases the key in place, which is why the token is a writable copy. The value after '='
    // is left as it was written.
    for (char *c = token; c < eq; c++)
        if (*c >= 'a' && *c <= 'z') *c = char(*c - 'a' + 'A');
    size_t key_length = size_t(eq - token);
    int option = -1;
    // Compares only as many characters as the key has, so a leading part of a name is enough and
    // the first match in array order wins. "funcpiecel=0.1" selects FUNCPIECELENGTH, while
    // "FUNCPIECE=3" fits four names and selects FUNCPIECES. A key longer than a name fails at that
    // name's terminating zero.
    for (int k = 0; k < FUNC_NUM_OPTIONS && option < 0; k++)
        if (std::strncmp(FUNC_OPTION_KEYS[k], token, key_length) == 0) option = k;
    if (option < 0) return false;

    char *end = nullptr;
    double value = std::strtod(eq + 1, &end);
    // strtod leaves end at its start when it finds no number, as in "FUNCPIECES=". NaN has to be
    // refused explicitly, since the comparison below is false for it.
    if (end == eq + 1 || std::isnan(value)) return false;
    // These two options are integers held in doubles. "3.0" becomes 3, and 3.00000000001 also
    // becomes 3 because it is off by only 1e-11, but 2.5 differs from 2 by 0.5 and is refused.
    if (option == FUNC_OPT_PIECES || option == FUNC_OPT_NONLINEAR) {
        double truncated = std::trunc(value);
        if (std::fabs(truncated - value) > 1e-10) return false;
        value = truncated;
    }
    // A key given twice keeps its last value: "FUNCPIECES=1 FUNCPIECES=3" yields 3.
    values[option] = value;
    return true;
}

// The same six characters that isspace accepts in the C locale.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// Values are written as the tokens are read, so after an error the array holds a mixture of
// defaults and parsed values and must not be used.
int funcconstr_parse_options(const char *options, double *values) {
    // All defaults go in first. A null or blank string is therefore valid and gives exactly the
    // defaults, and each token only overwrites its own entry.
    for (int k = 0; k < FUNC_NUM_OPTIONS; k++) values[k] = FUNC_OPTION_DEFAULTS[k];
    if (options == nullptr) return 0;
    // At most five blank-separated tokens of at most 50 characters; a longer
    // word continues as the next token, and text after the fifth is ignored.
    const char *at = options;
    for (int t = 0; t < OPTION_MAX_TOKENS; t++) {
        while (is_blank(*at)) at++;
        // Reached after trailing blanks too, so "FUNCPIECES=3  " ends here instead of producing an
        // empty token, which would be refused for lacking '='.
        if (*at == '\0') break;
        char token[OPTION_TOKEN_WIDTH + 1];
        int length = 0;
        while (length < OPTION_TOKEN_WIDTH && *at != '\0' && !is_blank(*at)) token[length++] = *at++;
        token[length] = '\0';
        if (!parse_option_token(token, values)) return ERR_INVALID_ARGUMENT;
    }
    return 0;
}

namespace {

// The counts of the adders, refused when negative under the name each
// adder gives its argument.  A negative operand or term count is a value
// out of range (10008) for the general-constraint adders; an NL
// constraint without nodes is the expression validation's to refuse.
int genconstr_check_counts(Model *model, const GenConstrArgs *args) {
    // One code serves all four counts; only the argument name in the message differs. An adder
    // that does not use a count leaves it at its initial value, and it is still tested here.
    const int code = ERR_VALUE_OUT_OF_RANGE;
    KSM_TRY(check_model_count_code(model, "nvars", args->nvars, code));
    KSM_TRY(check_model_count_code(model, "nnodes", args->nnodes, code));
    KSM_TRY(check_model_count_code(model, "npts", args->npts, code));
    return check_model_count_code(model, "plen", args->ncoef, code);
}

// The addition of a general constraint after the model's and the counts'
// checks.
int genconstr_add_checked(Model *model, const char *name, int type, const GenConstrArgs *args) {
    // Must come first: the lines below read the environment through the model.
    KSM_TRY(begin_model_edit(model));
    KSM_TRY(genconstr_check_counts(model, args));
    // With IgnoreNames set, the constraint is stored as if the caller had passed no name.
    const char *given = model->env->pv.IgnoreNames ? nullptr : name;
    return genconstr_add_pending(model, given, type, args);
}

}  // namespace

int model_add_genconstr(Model *model, const char *name, int type, const GenConstrArgs *args) {
    // The checks sit in a function of their own so that each early return inside it lands in rc
    // here and passes through the same clean-up.
    const int rc = genconstr_add_checked(model, name, type, args);
    // A model that failed the check because it is not a live model at all
    // cannot be cleaned up.
    if (rc != 0 && model_is_usable(model)) genconstr_add_failed(model, rc);
    set_model_default_error_message(model, rc);
    return rc;
}

// Parses the options before model_add_genconstr is entered. That ordering is what keeps earlier
// pending changes alive when only the option string is wrong.
int model_add_funcconstr(Model *model, const char *name, int xvar, int yvar, int type, double a,
                         int ncoef, const double *coefs, const char *options) {
    // Runs before model->env is used for the locale and the error message. model_add_genconstr
    // performs the same check again later.
    KSM_TRY(begin_model_edit(model));

    // The braces value-initialise the record, so fields not set here, such as nvars and npts, have
    // defined values when genconstr_check_counts reads them.
    GenConstrArgs args{};
    args.xvar = xvar;
    args.yvar = yvar;
    args.a = a;
    args.ncoef = ncoef;
    args.poly = coefs;
    LocaleGuard guard{};
    // strtod follows the locale's decimal separator. Under a locale with a decimal comma, "0.5"
    // would stop at the point and be read as 0.
    KSM_TRY(push_c_locale(model->env, &guard));
    int rc = funcconstr_parse_options(options, args.options);
    // Restored before rc is examined, so the error return below cannot leave the C locale in
    // force.
    pop_c_locale(&guard);
    if (rc != 0) {
        // options cannot be null here, since the parser returns 0 for a null string.
        set_env_error(model->env, rc, 1, "invalid options '%s' for function constraint", options);
        return rc;
    }
    return model_add_genconstr(model, name, type, &args);
}

// Returns through the common path, so an invalid expression discards pending changes just as the
// exported adder does.
int model_add_genconstr_nl(Model *model, const char *name, int resvar, int nnodes,
                           const int *opcode, const double *data, const int *parent) {
    GenConstrArgs args{};
    args.resvar = resvar;
    args.nnodes = nnodes;
    args.opcode = opcode;
    args.data = data;
    args.parent = parent;
    return model_add_genconstr(model, name, GENCONSTR_NL, &args);
}

int model_add_genconstr_typed(Model *model, const char *name, int xvar, int yvar, int type,
                              double a, int ncoef, const double *coefs, int func_pieces,
                              double func_piece_length, double func_piece_error,
                              double func_piece_ratio, int func_nonlinear) {
    GenConstrArgs args{};
    args.xvar = xvar;
    args.yvar = yvar;
    args.a = a;
    args.ncoef = ncoef;
    args.poly = coefs;
    // The integer options travel as doubles because the array holds all five in one type. No
    // option string is involved, so the parser's defaults do not apply and the caller must supply
    // all five values.
    args.options[FUNC_OPT_PIECES] = double(func_pieces);
    args.options[FUNC_OPT_PIECE_LENGTH] = func_piece_length;
    args.options[FUNC_OPT_PIECE_ERROR] = func_piece_error;
    args.options[FUNC_OPT_PIECE_RATIO] = func_piece_ratio;
    args.options[FUNC_OPT_NONLINEAR] = double(func_nonlinear);
    return model_add_genconstr(model, name, type, &args);
}

int genconstrs_copy_to_model(Model *model, int count, const GenConstr *const *records,
                             int with_names) {
    const bool names = with_names && !model->env->pv.IgnoreNames;
    for (int i = 0; i < count; i++) {
        const GenConstr *g = records[i];
        // Stops at the first record with a type outside the public range. Records before it have
        // already been handed to genconstr_add_copy, and this function does not take them back.
        if (g->type < 0 || g->type > GENCONSTR_LAST_PUBLIC) return ERR_INVALID_ARGUMENT;
        KSM_TRY(genconstr_add_copy(model, g, names ? g->name : nullptr));
    }
    return 0;
}

// ---- Exported adders ----

namespace {

// Shared by the types made of a resultant and an operand list. MAX and MIN use constant, NORM uses
// which, and AND and OR pass 0 for both.
int add_operands(KSMmodel *model, const char *name, int type, int resvar, int nvars,
                 const int *vars, double constant, double which) {
    GenConstrArgs args{};
    args.resvar = resvar;
    args.nvars = nvars;
    args.vars = vars;
    args.constant = constant;
    args.which = which;
    return model_add_genconstr(model, name, type, &args);
}

}  // namespace

extern "C" KSM_API int KSMaddgenconstrMax(KSMmodel *model, const char *name, int resvar,
                                          int nvars, const int *vars, double constant) {
    return add_operands(model, name, GENCONSTR_MAX, resvar, nvars, vars, constant, 0.0);
}

extern "C" KSM_API int KSMaddgenconstrMin(KSMmodel *model, const char *name, int resvar,
                                          int nvars, const int *vars, double constant) {
    return add_operands(model, name, GENCONSTR_MIN, resvar, nvars, vars, constant, 0.0);
}

extern "C" KSM_API int KSMaddgenconstrAbs(KSMmodel *model, const char *name, int resvar,
                                          int argvar) {
    GenConstrArgs args{};
    args.resvar = resvar;
    args.argvar = argvar;
    return model_add_genconstr(model, name, GENCONSTR_ABS, &args);
}

extern "C" KSM_API int KSMaddgenconstrAnd(KSMmodel *model, const char *name, int resvar,
                                          int nvars, const int *vars) {
    return add_operands(model, name, GENCONSTR_AND, resvar, nvars, vars, 0.0, 0.0);
}

extern "C" KSM_API int KSMaddgenconstrOr(KSMmodel *model, const char *name, int resvar,
                                         int nvars, const int *vars) {
    return add_operands(model, name, GENCONSTR_OR, resvar, nvars, vars, 0.0, 0.0);
}

extern "C" KSM_API int KSMaddgenconstrNorm(KSMmodel *model, const char *name, int resvar,
                                           int nvars, const int *vars, double which) {
    // Any value at or above 1e100 is the infinity norm; other norms are
    // refused before anything else, leaving the pending changes alone.
    // A NaN norm is refused as well.
    double clipped = std::isnan(which) || which < NORM_INFINITY ? which : NORM_INFINITY;
    // The comparisons are exact: 1.5 and -1 are refused, while 3e200 has already been clipped to
    // 1e100 and passes. Without the isnan test in the clipping, a NaN would compare false with the
    // threshold and turn into the infinity norm.
    if (!(clipped == 0.0 || clipped == 1.0 || clipped == 2.0 || clipped == NORM_INFINITY)) {
        // The message needs a usable model to be recorded in; the return code is the same either
        // way.
        if (model_is_usable(model))
            set_model_error(model, ERR_VALUE_OUT_OF_RANGE, 1,
                            "Only 0, 1, 2, and INF norms supported");
        return ERR_VALUE_OUT_OF_RANGE;
    }
    return add_operands(model, name, GENCONSTR_NORM, resvar, nvars, vars, 0.0, clipped);
}

extern "C" KSM_API int KSMaddgenconstrNL(KSMmodel *model, const char *name, int resvar,
                                         int nnodes, const int *opcode, const double *data,
                                         const int *parent) {
    return model_add_genconstr_nl(model, name, resvar, nnodes, opcode, data, parent);
}

// ind and val become vars and coefs, parallel arrays that share the count nvars. The binary column
// has its own field and is not part of that list.
extern "C" KSM_API int KSMaddgenconstrIndicator(KSMmodel *model, const char *name, int binvar,
                                                int binval, int nvars, const int *ind,
                                                const double *val, char sense, double rhs) {
    GenConstrArgs args{};
    args.binvar = binvar;
    args.binval = binval;
    args.nvars = nvars;
    args.vars = ind;
    args.coefs = val;
    args.sense = sense;
    args.rhs = rhs;
    return model_add_genconstr(model, name, GENCONSTR_INDICATOR, &args);
}

// The single count npts covers both coordinate arrays, entry k of each forming one breakpoint.
extern "C" KSM_API int KSMaddgenconstrPWL(KSMmodel *model, const char *name, int xvar, int yvar,
                                          int npts, const double *xpts, const double *ypts) {
    GenConstrArgs args{};
    args.xvar = xvar;
    args.yvar = yvar;
    args.npts = npts;
    args.xpts = xpts;
    args.ypts = ypts;
    return model_add_genconstr(model, name, GENCONSTR_PWL, &args);
}

extern "C" KSM_API int KSMaddgenconstrPoly(KSMmodel *model, const char *name, int xvar,
                                           int yvar, int plen, const double *p,
                                           const char *options) {
    // The only function adder that passes coefficients. plen travels as ncoef, and a negative one
    // is reported under the name "plen".
    return model_add_funcconstr(model, name, xvar, yvar, GENCONSTR_POLY, 0.0, plen, p, options);
}

extern "C" KSM_API int KSMaddgenconstrExp(KSMmodel *model, const char *name, int xvar, int yvar,
                                          const char *options) {
    return model_add_funcconstr(model, name, xvar, yvar, GENCONSTR_EXP, 0.0, 0, nullptr, options);
}

extern "C" KSM_API int KSMaddgenconstrExpA(KSMmodel *model, const char *name, int xvar,
                                           int yvar, double a, const char *options) {
    // The parameter a is handed on untested at this level; a refusal by the record builder comes
    // back as the return code.
    return model_add_funcconstr(model, name, xvar, yvar, GENCONSTR_EXPA, a, 0, nullptr, options);
}

extern "C" KSM_API int KSMaddgenconstrLog(KSMmodel *model, const char *name, int xvar, int yvar,
                                          const char *options) {
    return model_add_funcconstr(model, name, xvar, yvar, GENCONSTR_LOG, 0.0, 0, nullptr, options);
}

extern "C" KSM_API int KSMaddgenconstrLogA(KSMmodel *model, const char *name, int xvar,
                                           int yvar, double a, const char *options) {
    return model_add_funcconstr(model, name, xvar, yvar, GENCONSTR_LOGA, a, 0, nullptr, options);
}

extern "C" KSM_API int KSMaddgenconstrPow(KSMmodel *model, const char *name, int xvar, int yvar,
                                          double a, const char *options) {
    return model_add_funcconstr(model, name, xvar, yvar, GENCONSTR_POW, a, 0, nullptr, options);
}

extern "C" KSM_API int KSMaddgenconstrSin(KSMmodel *model, const char *name, int xvar, int yvar,
                                          const char *options) {
    return model_add_funcconstr(model, name, xvar, yvar, GENCONSTR_SIN, 0.0, 0, nullptr, options);
}

extern "C" KSM_API int KSMaddgenconstrCos(KSMmodel *model, const char *name, int xvar, int yvar,
                                          const char *options) {
    return model_add_funcconstr(model, name, xvar, yvar, GENCONSTR_COS, 0.0, 0, nullptr, options);
}

extern "C" KSM_API int KSMaddgenconstrTan(KSMmodel *model, const char *name, int xvar, int yvar,
                                          const char *options) {
    return model_add_funcconstr(model, name, xvar, yvar, GENCONSTR_TAN, 0.0, 0, nullptr, options);
}

extern "C" KSM_API int KSMaddgenconstrLogistic(KSMmodel *model, const char *name, int xvar,
                                               int yvar, const char *options) {
    return model_add_funcconstr(model, name, xvar, yvar, GENCONSTR_LOGISTIC, 0.0, 0, nullptr,
                                options);
}

// ---- Deleting ----

namespace {

// The deletion of KSMdelgenconstrs after its checks.
int genconstr_delete_checked(Model *model, int numdel, const int *ind) {
    KSM_TRY(check_model_count(model, "numdel", numdel));
    // A null index list is accepted only together with a count of 0, which the next line treats as
    // a successful no-op.
    if (numdel >= 1 && ind == nullptr) return ERR_NULL_ARGUMENT;
    if (numdel == 0) return 0;
    return genconstr_mark_deleted(model, numdel, ind);
}

}  // namespace

extern "C" KSM_API int KSMdelgenconstrs(KSMmodel *model, int numdel, const int *ind) {
    // A failure here returns at once, before model->pending is read, so the pending changes stay
    // as they are.
    KSM_TRY(begin_model_edit(model));
    const int rc = genconstr_delete_checked(model, numdel, ind);
    if (rc != 0) {
        set_model_error(model, rc, 0, "Problem deleting general constraints");
        // As with the adders, a failed deletion throws away all pending changes of the model and
        // not just the deletions.
        pending_update_clear(model->env, model->pending);
    }
    return rc;
}
