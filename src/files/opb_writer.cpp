// Writes a model of binary variables and linear constraints in the OPB
// (pseudo-Boolean) format: one "min:" line with the objective as stored
// (minimization form), then one ">=" or "=" line per linear constraint.
// The writer only reads the model: the names it writes and the row-wise
// matrix it walks are its own when the model's do not serve.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/file_formats.h"
#include "files/row_copy.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_queries.h"
#include "model/written_names.h"
#include "runtime/alloc.h"
#include "runtime/compressed_file.h"
#include "runtime/errors.h"
#include "runtime/file_stream.h"
#include "runtime/logging.h"
#include "runtime/text.h"

namespace {

// Text of one formatted number; "%.*f" of a value near 1e308 needs 310.
constexpr int OPB_NUMBER_TEXT = 400;
// Longest written name: "x" and a number, or a stored name of that form.
constexpr int OPB_NAME_TEXT = NAME_VAR_COPY_LIMIT + 2;
// Line breaking: a piece that would pass this column starts a new line.
constexpr int OPB_LINE_WIDTH = 75;
// Magnitude above which the objective constant is written.
constexpr double OPB_CONSTANT_TOL = 1e-10;

// The user's value of a stored objective coefficient, in minimization form
// (the objective is written as stored, whatever the model sense).
double opb_stored_obj(const ModelData *d, int32_t j) {
    double c = d->lin.obj[j];
    if (d->scaling.col_scale != nullptr) {
        double w = d->scaling.obj_scale != 0.0 ? d->scaling.obj_scale : 1.0;
        c = c / (w * d->scaling.col_scale[j]);
    }
    if (d->cols_flipped != 0 && d->lin.inf_flags != nullptr &&
        d->lin.inf_flags[j] == INF_FLAG_LOWER)
        c = -c;
    return c;
}

// The user's right-hand side of row i.
double opb_user_rhs(const ModelData *d, int32_t i) {
    double b = d->lin.rhs[i];
    if (d->scaling.col_scale != nullptr && d->scaling.row_scale != nullptr)
        b = b / d->scaling.row_scale[i];
    if (d->rows_negated != 0 && d->lin.sense[i] == '>') b = -b;
    return b;
}

bool opb_reads_back(const char *text, double value) {
    double back = strtod(text, nullptr);
    double diff = std::fabs(back - value);
    return diff < 1e-10 || diff / (1.0 + std::fabs(value)) < 1e-15;
}

// Removes trailing zeros of the fraction in text[0 .. end); returns the new
// end.  Text without a decimal point is left alone: its zeros are digits
// of the integer part.
size_t opb_strip_zeros(char *text, size_t end) {
    const char *dot = static_cast<const char *>(memchr(text, '.', end));
    if (dot == nullptr) return end;
    while (end > 0 && text[end - 1] == '0') end--;
    return end;
}

bool opb_is_default_name(const char *name) {
    if (name == nullptr || name[0] != 'x' || name[1] == '\0') return false;
    for (const char *p = name + 1; *p != '\0'; p++)
        if (*p < '0' || *p > '9') return false;
    return true;
}

bool opb_integral(double v) { return std::isfinite(v) && v == std::floor(v); }

struct OpbWriter {
    Model *model;
    const WrittenNames *names;
    OutFile *out;
    int column;
    bool stored_names;  // write the names given (all of the form x<digits>)
};

void opb_var_name(OpbWriter *w, int32_t j, char *buf) {
    if (w->stored_names) {
        written_var_name(w->model->data, w->names, j, buf);
        return;
    }
    snprintf(buf, OPB_NAME_TEXT, "x%d", j + 1);
}

// Formats one number of the file: the shortest of "%g" or a fixed or
// exponent form that reads back exactly enough; integral values as "%d".
void opb_format_number(char *text, double value) {
    snprintf(text, OPB_NUMBER_TEXT, "%g", value);
    if (!opb_reads_back(text, value)) {
        double mag = std::fabs(value);
        if (mag < 0.001) {
            snprintf(text, OPB_NUMBER_TEXT, "%.16e", value);
            char *exp = strchr(text, 'e');
            if (exp != nullptr) {
                size_t mant = opb_strip_zeros(text, size_t(exp - text));
                memmove(text + mant, exp, strlen(exp) + 1);
            }
        } else {
            int t = static_cast<int>(std::log10(10.0 * mag));
            int precision = 16 - t > 0 ? 16 - t : 0;
            snprintf(text, OPB_NUMBER_TEXT, "%.*f", precision, value);
            size_t end = opb_strip_zeros(text, strlen(text));
            if (end > 1 && text[end - 1] == '.') end--;
            text[end] = '\0';
        }
    }
    double back = strtod(text, nullptr);
    if (back == 1.0) {
        snprintf(text, OPB_NUMBER_TEXT, "1");
    } else if (back == -1.0) {
        snprintf(text, OPB_NUMBER_TEXT, "-1");
    } else if (std::fabs(back) < 2147483647.0) {
        // Compared in double precision: a single-precision comparison would
        // cut the fraction of values above 2^24 (1000000000.5 -> 1000000000).
        int as_int = static_cast<int>(back);
        if (static_cast<double>(as_int) == back) snprintf(text, OPB_NUMBER_TEXT, "%d", as_int);
    }
}

// Writes a piece of a statement, starting a new line indented by two blanks
// when the piece would pass the line width.  Returns the new column.
int opb_put_wrapped(OutFile *out, const char *piece, int *column) {
    int len = static_cast<int>(strlen(piece));
    if (*column > 2 && *column + len > OPB_LINE_WIDTH) {
        outfile_printf(out, "\n  ");
        *column = 2;
    }
    outfile_printf(out, "%s", piece);
    *column += len;
    return *column;
}

// One term " <sign> <magnitude> <name>", the sign left out for a positive
// first term.
void opb_write_term(OpbWriter *w, double value, const char *name, bool first,
                    const char *warning) {
    if (!opb_integral(value)) printf("%s\n", warning);
    char number[OPB_NUMBER_TEXT];
    opb_format_number(number, std::fabs(value));
    char piece[OPB_NUMBER_TEXT + OPB_NAME_TEXT + 8];
    if (value < 0.0)
        snprintf(piece, sizeof piece, " - %s %s", number, name);
    else if (first)
        snprintf(piece, sizeof piece, " %s %s", number, name);
    else
        snprintf(piece, sizeof piece, " + %s %s", number, name);
    opb_put_wrapped(w->out, piece, &w->column);
}

// Whether every variable has a name of the form x<digits> in `names`.
bool opb_keeps_names(const ModelData *d, const WrittenNames *names) {
    if (names->var == nullptr) return false;
    for (int32_t j = 0; j < d->num_vars; j++)
        if (!opb_is_default_name(names->var[j])) return false;
    return true;
}

// The objective line: every variable with a non-zero coefficient, and every
// variable without constraint entries so that each variable occurs in the
// file; the objective constant as the term "Constant".
void opb_write_objective(Model *model, const WrittenNames *names, OutFile *out) {
    const ModelData *d = model->data;
    OpbWriter w = {model, names, out, 0, opb_keeps_names(d, names)};

    outfile_printf(out, "min: ");
    w.column = 5;
    bool first = true;
    char name[OPB_NAME_TEXT];
    for (int32_t j = 0; j < d->num_vars; j++) {
        double c = opb_stored_obj(d, j);
        if (c == 0.0 && d->matrix.col_len[j] > 0) continue;
        opb_var_name(&w, j, name);
        opb_write_term(&w, c, name, first,
                       "Warning: printing non-integral value in objective in opb format");
        first = false;
    }
    double constant = d->lin.obj_con;
    if (std::fabs(constant) > OPB_CONSTANT_TOL) {
        if (!opb_integral(constant))
            printf("Warning: printing non-integral value in objective in opb format\n");
        char number[OPB_NUMBER_TEXT];
        opb_format_number(number, std::fabs(constant));
        char piece[OPB_NUMBER_TEXT + 16];
        snprintf(piece, sizeof piece, " %s %s Constant", constant < 0.0 ? "-" : "+", number);
        opb_put_wrapped(out, piece, &w.column);
    }
    opb_put_wrapped(out, " ;", &w.column);
    outfile_printf(out, "\n");
}

void opb_write_constraints(Model *model, const WrittenNames *names, const RowCopy *rows,
                           OutFile *out) {
    const ModelData *d = model->data;
    OpbWriter w = {model, names, out, 0, opb_keeps_names(d, names)};

    char name[OPB_NAME_TEXT];
    for (int32_t i = 0; i < d->num_constrs; i++) {
        // '<' rows are written as their negation with ">=".
        const double sign = d->lin.sense[i] == '<' ? -1.0 : 1.0;
        w.column = 0;
        bool first = true;
        for (int64_t k = rows->beg[i]; k < rows->end[i]; k++) {
            int32_t j = rows->col[k];
            double a = sign * query_user_coef(d, i, j, rows->coef[k]);
            opb_var_name(&w, j, name);
            opb_write_term(&w, a, name, first,
                           "Warning: printing non-integral value in constraint in opb format");
            first = false;
        }
        double b = sign * opb_user_rhs(d, i);
        if (!opb_integral(b))
            printf("Warning: printing non-integral right hand side in constraint in opb format\n");
        char number[OPB_NUMBER_TEXT];
        opb_format_number(number, b);
        char piece[OPB_NUMBER_TEXT + 16];
        snprintf(piece, sizeof piece, " %s %s ;", d->lin.sense[i] == '=' ? "=" : ">=", number);
        opb_put_wrapped(out, piece, &w.column);
        outfile_printf(out, "\n");
    }
}

// The format has no bounds: every variable reads back as a free binary.
// A variable fixed by its bounds, and the objective constant written as the
// term "Constant", are pinned by one more row each, so that reading the
// file back gives a model with the same feasible points and objective.
void opb_write_pins(Model *model, const WrittenNames *names, OutFile *out) {
    const ModelData *d = model->data;
    OpbWriter w = {model, names, out, 0, opb_keeps_names(d, names)};
    char name[OPB_NAME_TEXT];
    for (int32_t j = 0; j < d->num_vars; j++) {
        double lb = 0.0, ub = 1.0;
        KSMgetdblattrelement(model, "LB", j, &lb);
        KSMgetdblattrelement(model, "UB", j, &ub);
        if (lb <= 0.5 && ub >= 0.5) continue;
        opb_var_name(&w, j, name);
        w.column = 0;
        // Fixed at 1: " 1 x >= 1 ;"; fixed at 0: " - 1 x >= 0 ;".
        opb_write_term(&w, lb > 0.5 ? 1.0 : -1.0, name, true, "");
        opb_put_wrapped(out, lb > 0.5 ? " >= 1 ;" : " >= 0 ;", &w.column);
        outfile_printf(out, "\n");
    }
    if (std::fabs(d->lin.obj_con) > OPB_CONSTANT_TOL) outfile_printf(out, " 1 Constant >= 1 ;\n");
}

// Whether the model holds anything but a linear objective and linear rows.
bool opb_has_nonlinear_data(const ModelData *d) {
    return d->num_sos > 0 || d->num_qconstrs > 0 || d->num_bilinear > 0 ||
           d->num_gen_constrs > 0 || d->num_nl_constrs > 0 || d->num_func_constrs > 0 ||
           d->num_cones > 0 || d->num_qnzs > 0 || d->num_pwl_obj_vars > 0;
}

bool opb_all_binary(const ModelData *d) {
    if (d->num_vars == 0) return true;
    if (d->lin.vtype == nullptr) return false;
    for (int32_t j = 0; j < d->num_vars; j++)
        if (d->lin.vtype[j] != 'B') return false;
    return true;
}

}  // namespace

int opb_write(Model *model, const char *filename, int *opened) {
    if (opened != nullptr) *opened = 0;
    if (model == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    if (filename == nullptr) return ERR_NULL_ARGUMENT;
    ModelData *d = model->data;
    Env *env = model->env;

    if (opb_has_nonlinear_data(d)) {
        set_model_error(model, ERR_FILE_WRITE, 1, "Unable to write nonlinear data in OPB format");
        return ERR_FILE_WRITE;
    }
    if (!opb_all_binary(d)) {
        set_model_error(model, ERR_FILE_WRITE, 1,
                        "Unable to write non-binary variables in OPB format");
        return ERR_FILE_WRITE;
    }

    // The name check may set the variable names aside for the write;
    // ignored names are none.
    WrittenNames names = {};
    if (!written_names_ignored(model)) names.var = d->names.var_name;
    bool had_names = false;
    for (int32_t j = 0; names.var != nullptr && j < d->num_vars && !had_names; j++)
        had_names = names.var[j] != nullptr;

    KSM_TRY(written_names_check(env, d, 1, 0, 0, 0, 0, &names));
    if (!opb_keeps_names(d, &names) && had_names)
        log_printf(env, "Warning: default variable names used to write opb file\n");
    RowCopy rows = {};
    KSM_TRY(row_copy_load(env, d, &rows));

    LocaleGuard locale = {nullptr, nullptr};
    OutFile *out = nullptr;
    int rc = 0;
    KSM_TRY_GOTO(push_c_locale(env, &locale));
    out = outfile_open(model->env, filename);
    if (out == nullptr) {
        set_model_error(model, ERR_FILE_WRITE, 1, "Unable to write to file '%s'", filename);
        rc = ERR_FILE_WRITE;
        goto cleanup;
    }
    if (opened != nullptr) *opened = 1;
    opb_write_objective(model, &names, out);
    opb_write_constraints(model, &names, &rows, out);
    opb_write_pins(model, &names, out);
    if (out->file != nullptr && ferror(out->file)) {
        set_model_error(model, ERR_FILE_WRITE, 1, "Unable to write to file '%s'", filename);
        rc = ERR_FILE_WRITE;
    }
    // The output is closed on every way out: kept after a clean write,
    // discarded after a failed one.
    if (rc != 0) {
        outfile_discard(env, out);
    } else if (outfile_close(env, out) != 0) {
        set_model_error(model, ERR_FILE_WRITE, 1, "Unable to write to file '%s'", filename);
        rc = ERR_FILE_WRITE;
    }
cleanup:
    pop_c_locale(&locale);
    return rc;
}
