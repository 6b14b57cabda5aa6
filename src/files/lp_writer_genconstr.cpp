// LP writer sections beyond linear and quadratic rows: the multi-objective
// section, indicator constraints inside "Subject To", the "General
// Constraints" section with the nonlinear function constraints, and the
// scenario blocks.  Numbers and line breaks follow lp_writer.cpp.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "files/lp_names.h"
#include "files/lp_writer.h"
#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "model/written_names.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/row_store.h"

namespace {

// The written name of general constraint k with ':' and ' ' replaced by
// '_'; "gen%d" in generic-name mode, where every general constraint is
// written under its index; empty when it has no name.
void genconstr_label(const LpWriter *w, int k, char *buf) {
    // An empty result tells the callers to invent a label: start_genconstr_line uses its fallback
    // prefix plus the index, lp_write_indicators uses "gen" plus the index.
    buf[0] = '\0';
    if (w->names->gen == nullptr) {
        snprintf(buf, LP_NAME_SIZE, "gen%d", k);
        return;
    }
    const char *name = w->names->gen[k];
    if (name == nullptr) return;
    // The replacement below works on this copy, so the stored name keeps its ':' and ' '. For
    // example "cap: north" is written as "cap__north". A name longer than the buffer is cut to
    // LP_NAME_SIZE - 1 characters.
    snprintf(buf, LP_NAME_SIZE, "%s", name);
    for (char *p = buf; *p != '\0'; p++)
        if (*p == ':' || *p == ' ') *p = '_';
}

// Starts the line of general constraint k: " label:", or " <fallback>k:"
// when it has no name.
void start_genconstr_line(LpWriter *w, int k, const char *fallback) {
    char label[LP_NAME_SIZE], piece[LP_PIECE_SIZE];
    genconstr_label(w, k, label);
    // Each constraint begins a fresh output line, so the length must restart before the label is
    // put. Otherwise lp_put_piece would break the line on the length of the previous constraint.
    w->L = 0;
    if (label[0] != '\0')
        snprintf(piece, sizeof(piece), " %s:", label);
    else
        snprintf(piece, sizeof(piece), " %s%d:", fallback, k);
    lp_put_piece(w, piece);
}

// Writes the types up to GENCONSTR_NORM as " label: res = OP ( arg , arg , constant )". The
// operands are put one piece at a time so that a long list can wrap between them, and the closing
// piece ends the line.
int lp_write_minmax_family(LpWriter *w, const GenConstr *g, int index) {
    char res[LP_NAME_SIZE], name[LP_NAME_SIZE];
    char piece[LP_PIECE_SIZE], num[LP_NUMBER_SIZE];
    start_genconstr_line(w, index, "GC");
    KSM_TRY(lp_var_name(w, g->resvar, res));
    if (g->type == GENCONSTR_NORM) {
        // An order of 1e100 or more counts as the infinity norm and is written as the word Inf.
        // Smaller orders print without decimals, so 2.0 gives "NORM ( 2 ) (".
        if (g->which >= 1e100)
            snprintf(piece, sizeof(piece), " %s = %s ( Inf ) (", res, "NORM");
        else
            snprintf(piece, sizeof(piece), " %s = %s ( %.0f ) (", res, "NORM", g->which);
    } else {
        snprintf(piece, sizeof(piece), " %s = %s (", res, genconstr_type_name(g->type));
    }
    lp_put_piece(w, piece);
    // ABS keeps its single operand in argvar, so nvars and vars are not consulted for it.
    int count = g->type == GENCONSTR_ABS ? 1 : g->nvars;
    for (int k = 0; k < count; k++) {
        KSM_TRY(lp_var_name(w, g->type == GENCONSTR_ABS ? g->argvar : g->vars[k], name));
        // The comma travels with the name before it, so a line break falls after a comma and never
        // ahead of one. Three operands give " x ,", " y ," and " z".
        snprintf(piece, sizeof(piece), k + 1 < count ? " %s ," : " %s", name);
        lp_put_piece(w, piece);
    }
    // A constant at or below -1e30 cannot raise a maximum, and one at or above 1e30 cannot lower a
    // minimum, so these mean "no constant" and are left out. The other types write no constant
    // here.
    if ((g->type == GENCONSTR_MAX && g->constant > -1e30) ||
        (g->type == GENCONSTR_MIN && g->constant < 1e30)) {
        lp_format_number(num, g->constant, 1);
        // The separating comma is needed only after at least one variable: "( x , 5 )" with
        // operands, "( 5 )" without.
        snprintf(piece, sizeof(piece), count > 0 ? " , %s" : " %s", num);
        lp_put_piece(w, piece);
    }
    lp_put_piece(w, " )\n");
    return 0;
}

// Writes " label: y = PWL ( x ) : (x1, y1) (x2, y2)" and a newline. The points keep their stored
// order.
int lp_write_genconstr_pwl(LpWriter *w, const GenConstr *g, int index) {
    char x[LP_NAME_SIZE], y[LP_NAME_SIZE];
    char piece[LP_PIECE_SIZE], a[LP_NUMBER_SIZE], b[LP_NUMBER_SIZE];
    start_genconstr_line(w, index, "GC");
    KSM_TRY(lp_var_name(w, g->yvar, y));
    KSM_TRY(lp_var_name(w, g->xvar, x));
    snprintf(piece, sizeof(piece), " %s = PWL ( %s ) : ", y, x);
    lp_put_piece(w, piece);
    for (int k = 0; k < g->npts; k++) {
        lp_format_number(a, g->xpts[k], 1);
        lp_format_number(b, g->ypts[k], 1);
        // A whole point is one piece, so a line break cannot separate its two coordinates. The
        // last point carries the newline that ends the constraint.
        snprintf(piece, sizeof(piece), k + 1 < g->npts ? "(%s, %s) " : "(%s, %s)\n", a, b);
        lp_put_piece(w, piece);
    }
    // With no points the loop above writes no newline, so the line is ended here.
    if (g->npts <= 0) lp_put_piece(w, "\n");
    return 0;
}

// " name: y = NL : " and the expression's nodes.
int lp_write_genconstr_nl(LpWriter *w, const GenConstr *g, int index) {
    char res[LP_NAME_SIZE], piece[LP_PIECE_SIZE];
    start_genconstr_line(w, index, "GC");
    KSM_TRY(lp_var_name(w, g->resvar, res));
    snprintf(piece, sizeof(piece), " %s = NL : ", res);
    lp_put_piece(w, piece);
    // opcode, data and parent are parallel arrays of nnodes entries, one entry for each node of
    // the expression.
    return lp_write_nl_nodes(w, g->nnodes, g->opcode, g->data, g->parent, "\n");
}

// The text y = f(x) of a function constraint with argument x, resultant y,
// parameter a and, for POLY, ncoef coefficients from the highest power
// down.
int lp_write_func_expr(LpWriter *w, int type, int xcol, int ycol, double param, int ncoef,
                       const double *coefs) {
    // Shared by general function constraints and nonlinear function constraints. The caller has
    // already put the label and any options, so this continues the same line from the current w->L
    // and finishes it with a newline.
    char x[LP_NAME_SIZE], y[LP_NAME_SIZE], piece[LP_PIECE_SIZE], a[LP_NUMBER_SIZE];
    KSM_TRY(lp_var_name(w, ycol, y));
    KSM_TRY(lp_var_name(w, xcol, x));
    snprintf(piece, sizeof(piece), " %s =", y);
    lp_put_piece(w, piece);
    // The parameter is formatted for every type, but only EXPA, LOGA, POW and SIGNPOW print it.
    lp_format_number(a, param, 1);
    switch (type) {
    case GENCONSTR_POLY: {
        lp_put_piece(w, " POLY (");
        int written = 0;
        // The power follows from the position, so skipping a zero coefficient does not shift the
        // others. With coefs {2, 0, -1} and ncoef 3, k = 0 gives " 2 x ^ 2", k = 1 is skipped and
        // k = 2 gives " - 1 x ^ 0".
        for (int k = 0; k < ncoef; k++) {
            double c = coefs[k];
            if (c == 0.0) continue;
            int power = ncoef - 1 - k;
            char num[LP_NUMBER_SIZE];
            // The first written term keeps its sign inside the number. Later terms print the
            // absolute value, because their sign is a separate "+ " or "- ".
            lp_format_number(num, written ? std::fabs(c) : c, 1);
            const char *sign = !written ? "" : c > 0.0 ? "+ " : "- ";
            snprintf(piece, sizeof(piece), " %s%s %s ^ %d", sign, num, x, power);
            lp_put_piece(w, piece);
            written = 1;
        }
        // When every coefficient is zero, or there are none, an explicit " 0 x ^ 0" keeps the
        // parentheses from being empty.
        if (!written) {
            snprintf(piece, sizeof(piece), " 0 %s ^ %d", x, 0);
            lp_put_piece(w, piece);
        }
        lp_put_piece(w, " )");
        break;
    }
    case GENCONSTR_EXPA:
        snprintf(piece, sizeof(piece), " %s ( %s ^ %s )", "EXPA", a, x);
        lp_put_piece(w, piece);
        break;
    case GENCONSTR_LOGA:
        // The base is part of the function's name: a = 10 gives " LOG_10 ( x )".
        snprintf(piece, sizeof(piece), " LOG_%s ( %s )", a, x);
        lp_put_piece(w, piece);
        break;
    case GENCONSTR_POW:
    case GENCONSTR_SIGNPOW:
        // Here the variable is the base and the parameter the exponent, the reverse of EXPA: a = 3
        // gives "POW ( x ^ 3 )" but "EXPA ( 3 ^ x )".
        snprintf(piece, sizeof(piece), " %s ( %s ^ %s )",
                 type == GENCONSTR_POW ? "POW" : "SIGNPOW", x, a);
        lp_put_piece(w, piece);
        break;
    default:
        snprintf(piece, sizeof(piece), " %s ( %s )", genconstr_function_name(type), x);
        lp_put_piece(w, piece);
        break;
    }
    // A line that has grown past 74 characters gets a continuation break before its final newline,
    // so the constraint then ends with a line of two blanks.
    if (w->L > 74) lp_out_text(w, "\n  ");
    lp_out_text(w, "\n");
    return 0;
}

// Writes the label, then the function options that differ from the values tested below, then the
// expression. An option equal to its tested value is simply not mentioned.
int lp_write_genconstr_func(LpWriter *w, const GenConstr *g, int index) {
    char piece[LP_PIECE_SIZE], num[LP_NUMBER_SIZE];
    start_genconstr_line(w, index, "GFC");
    // These tests must match the single tests below one for one. An option missing here would be
    // lost when it is the only one changed, and one missing below could leave an empty "( )".
    int differs = g->func_pieces != 0 || g->func_piece_length != 0.01 ||
                  g->func_piece_error != 0.001 || g->func_piece_ratio != -1.0 ||
                  g->func_nonlinear != -1;
    if (differs) {
        lp_put_piece(w, " (");
        if (g->func_pieces != 0) {
            snprintf(piece, sizeof(piece), " FuncPieces=%d", g->func_pieces);
            lp_put_piece(w, piece);
        }
        if (g->func_piece_length != 0.01) {
            lp_format_number(num, g->func_piece_length, 1);
            snprintf(piece, sizeof(piece), " FuncPieceLength=%s", num);
            lp_put_piece(w, piece);
        }
        if (g->func_piece_error != 0.001) {
            lp_format_number(num, g->func_piece_error, 1);
            snprintf(piece, sizeof(piece), " FuncPieceError=%s", num);
            lp_put_piece(w, piece);
        }
        if (g->func_piece_ratio != -1.0) {
            lp_format_number(num, g->func_piece_ratio, 1);
            snprintf(piece, sizeof(piece), " FuncPieceRatio=%s", num);
            lp_put_piece(w, piece);
        }
        if (g->func_nonlinear != -1) {
            snprintf(piece, sizeof(piece), " FuncNonlinear=%d", g->func_nonlinear);
            lp_put_piece(w, piece);
        }
        lp_put_piece(w, " )");
    }
    // ncoef and poly matter only for POLY, and a only for the types with a parameter; the others
    // ignore them.
    return lp_write_func_expr(w, g->type, g->xvar, g->yvar, g->a, g->ncoef, g->poly);
}

// The FuncNonlinear value by which the reader tells a nonlinear function
// constraint y (sense) f(x) from a general constraint.
int nlfunc_sense_code(char sense) { return sense == '=' ? -2 : sense == '<' ? -3 : -4; }

// One nonlinear function constraint: its label (the name, or "GC%d" for an
// expression and "NLC%d" for a function, with its index), the sense as a
// FuncNonlinear option, then y = NL : nodes or y = f(x).
int lp_write_nlfunc(LpWriter *w, const NLFuncConstr *f, int index) {
    char label[LP_NAME_SIZE], res[LP_NAME_SIZE], piece[LP_PIECE_SIZE];
    label[0] = '\0';
    // In generic mode the label stays empty and so takes the default form below.
    if (!w->generic) {
        nlfunc_name(f, label);
        // A name that could not be parsed back as a label is dropped in favour of the default one.
        if (label[0] != '\0' && !lp_name_reads_back(label, LP_NAME_LABEL)) label[0] = '\0';
    }
    if (label[0] == '\0')
        snprintf(label, sizeof(label), nlfunc_is_nl(f) ? "GC%d" : "NLC%d", index);
    w->L = 0;
    // The option is written even for an equality. A '<' constraint with default label and index 3
    // that is a plain function starts " NLC3: ( FuncNonlinear=-3 )".
    snprintf(piece, sizeof(piece), " %s: ( FuncNonlinear=%d )", label,
             nlfunc_sense_code(nlfunc_sense(f)));
    lp_put_piece(w, piece);
    if (nlfunc_is_nl(f)) {
        const NLExpr *e = nlfunc_expr(f);
        KSM_TRY(lp_var_name(w, nlfunc_resvar(f), res));
        snprintf(piece, sizeof(piece), " %s = NL : ", res);
        lp_put_piece(w, piece);
        return lp_write_nl_nodes(w, e->node_count, e->opcode, e->data, e->parent, "\n");
    }
    int32_t type = 0, ncoef = 0;
    double a = 0.0;
    const double *coefs = nullptr;
    // The null arguments are outputs not needed here; the argument and resultant variables come
    // from their own accessors in the next call.
    nlfunc_get(f, &type, nullptr, nullptr, nullptr, &a, &ncoef, &coefs);
    return lp_write_func_expr(w, type, nlfunc_argvar(f), nlfunc_resvar(f), a, ncoef, coefs);
}

// One general constraint that is not an indicator.
int lp_write_genconstr(LpWriter *w, const GenConstr *g, int index) {
    int type = g->type;
    // Without this check an unknown type would slip into the dispatch below: a negative one into
    // the min/max family, one above GENCONSTR_TANH into the function writer.
    if (type < 0 || type > GENCONSTR_TANH) {
        set_model_error(w->model, ERR_INVALID_ARGUMENT, 0,
                        "Unknown type %d of general constraint %d", type, index);
        return ERR_INVALID_ARGUMENT;
    }
    // This test depends on the numeric order of the type constants, with GENCONSTR_NORM the last
    // of its family. Whatever is not picked out by the three tests is written as a function
    // constraint, so a new type needs a test of its own if its form differs.
    if (type <= GENCONSTR_NORM) return lp_write_minmax_family(w, g, index);
    if (type == GENCONSTR_PWL) return lp_write_genconstr_pwl(w, g, index);
    if (type == GENCONSTR_NL) return lp_write_genconstr_nl(w, g, index);
    return lp_write_genconstr_func(w, g, index);
}

// Sorted-by-column merge of a scenario's lower and upper bound changes.
int lp_write_scenario_bounds(LpWriter *w, int s) {
    ModelData *d = w->model->data;
    Env *env = w->model->env;
    int32_t nl = 0, nu = 0, *il = nullptr, *iu = nullptr;
    double *vl = nullptr, *vu = nullptr;
    KSM_TRY(row_store_get_row(env, d->scen.lb, s, &nl, &il, &vl));
    KSM_TRY(row_store_get_row(env, d->scen.ub, s, &nu, &iu, &vu));
    // A stored entry equal to its store's default means "not changed by this scenario", the same
    // as having no entry.
    double dl = row_store_default(d->scen.lb), du = row_store_default(d->scen.ub);
    int any = 0;
    // Looks for one real change before anything is written, so a scenario without bound changes
    // gets no "Bounds" header.
    for (int k = 0; k < nl && !any; k++) any = vl[k] != dl;
    for (int k = 0; k < nu && !any; k++) any = vu[k] != du;
    if (!any) return 0;
    lp_out_text(w, "Bounds\n");
    // The backslash starts a comment in the LP format, so readers skip this line.
    lp_out_text(w, "\\ Note: variable lower bounds are 0 unless specified otherwise\n");
    char name[LP_NAME_SIZE], a[LP_NUMBER_SIZE], b[LP_NUMBER_SIZE];
    int p = 0, q = 0;
    while (p < nl || q < nu) {
        // Takes the smaller of the two front columns, which relies on both rows being sorted by
        // column. Lower changes at {2, 5} and an upper change at {5} give column 2, then column 5
        // once with both sides.
        int col = p < nl && (q >= nu || il[p] <= iu[q]) ? il[p] : iu[q];
        int has_l = p < nl && il[p] == col && vl[p] != dl;
        int has_u = q < nu && iu[q] == col && vu[q] != du;
        double lb = p < nl && il[p] == col ? vl[p] : dl;
        double ub = q < nu && iu[q] == col ? vu[q] : du;
        // Both positions move when both rows hold this column. This has to come before the skip
        // below, or an entry equal to the default would be visited forever.
        if (p < nl && il[p] == col) p++;
        if (q < nu && iu[q] == col) q++;
        if (!has_l && !has_u) continue;
        KSM_TRY(lp_var_name(w, col, name));
        if (lb <= -1e30)
            strcpy(a, "-infinity");
        else
            lp_format_number(a, lb, 1);
        if (ub >= 1e30)
            strcpy(b, "infinity");
        else
            lp_format_number(b, ub, 1);
        // A single changed side gives a one-sided line. The remaining forms apply when both sides
        // changed: 3 and 3 give " x = 3", two infinite bounds give " x free", and 1 and 4 give " 1
        // <= x <= 4".
        if (has_u && !has_l)
            lp_out(w, " %s <= %s\n", name, b);
        else if (has_l && !has_u)
            lp_out(w, " %s >= %s\n", name, a);
        else if (lb == ub)
            lp_out(w, " %s = %s\n", name, a);
        else if (lb <= -1e30 && ub >= 1e30)
            lp_out(w, " %s free\n", name);
        else
            lp_out(w, " %s <= %s <= %s\n", a, name, b);
    }
    return 0;
}

}  // namespace

// Writes the "multi-objectives" header and, for each objective, a line of attributes followed by
// its terms. A first pass over the matrix and the objectives finds the variables used in neither,
// which objective 0 then lists with a zero coefficient.
int lp_write_multiobj(LpWriter *w, int num_vars) {
    Model *model = w->model;
    Env *env = model->env;
    ModelData *d = model->data;
    int sense = 1;
    int rc = 0;
    KSM_TRY(KSMgetintattr(model, "ModelSense", &sense));
    // The extra byte keeps the request above zero for a model without variables. From here on
    // errors are carried in rc instead of returned at once, so that every path reaches env_free.
    char *marked = static_cast<char *>(env_calloc(env, size_t(num_vars) + 1, 1));
    if (marked == nullptr) return ERR_OUT_OF_MEMORY;
    int unmarked = 0;
    for (int j = 0; j < num_vars; j++) {
        // A variable counts as used when its matrix column has entries.
        marked[j] = d->matrix.col_len[j] > 0;
        if (!marked[j]) unmarked++;
    }
    // The scan stops early once every variable is marked. The count drops only on a first marking,
    // so a variable shared by several objectives is counted once.
    for (int i = 0; rc == 0 && i < d->num_obj && unmarked > 0; i++) {
        int32_t len = 0, *ind = nullptr;
        double *val = nullptr;
        rc = row_store_get_row(env, d->objn.rows, i, &len, &ind, &val);
        for (int k = 0; rc == 0 && k < len; k++) {
            if (std::fabs(val[k]) > 1e-100 && !marked[ind[k]]) {
                marked[ind[k]] = 1;
                unmarked--;
            }
        }
    }
    if (rc == 0) lp_out(w, "%s %s\n", sense == 1 ? "Minimize" : "Maximize", "multi-objectives");
    char name[LP_NAME_SIZE], w1[LP_NUMBER_SIZE], w2[LP_NUMBER_SIZE], w3[LP_NUMBER_SIZE];
    for (int i = 0; rc == 0 && i < d->num_obj; i++) {
        const char *objname = w->names->objn != nullptr ? w->names->objn[i] : nullptr;
        // The writer shows only objective names that read back.
        if (!w->generic && objname != nullptr)
            lp_out(w, "  %s: ", objname);
        else
            lp_out(w, "  OBJ%d: ", i);
        // A missing attribute array stands for the default of every objective: weight 1, priority
        // 0 and both tolerances 0.
        double weight = d->objn.weight != nullptr ? d->objn.weight[i] : 1.0;
        lp_out(w, "Priority=%d ", d->objn.priority != nullptr ? d->objn.priority[i] : 0);
        // The minus sign comes from the format string, so the number itself is printed without
        // sign: -2 gives "Weight=-2 ".
        lp_format_number(w1, std::fabs(weight), 1);
        lp_out(w, weight < 0.0 ? "Weight=-%s " : "Weight=%s ", w1);
        lp_format_number(w2, std::fabs(d->objn.abstol != nullptr ? d->objn.abstol[i] : 0.0), 1);
        lp_format_number(w3, std::fabs(d->objn.reltol != nullptr ? d->objn.reltol[i] : 0.0), 1);
        lp_out(w, "AbsTol=%s RelTol=%s\n", w2, w3);
        // The terms start on their own line below the attributes, with the length counted from
        // zero.
        lp_out_text(w, "  ");
        w->L = 0;
        int32_t len = 0, *ind = nullptr;
        double *val = nullptr;
        rc = row_store_get_row(env, d->objn.rows, i, &len, &ind, &val);
        int written = 0;
        // Objective 0 also names every variable that occurs nowhere else.
        int k = 0;
        // Walks all variables rather than only the stored entries, because objective 0 may need
        // ones that have no entry. k only moves forward, which relies on ind being sorted by
        // column.
        for (int j = 0; rc == 0 && j < num_vars; j++) {
            while (k < len && ind[k] < j) k++;
            double c = k < len && ind[k] == j ? val[k] : 0.0;
            int zero_term = i == 0 && !marked[j];
            // Written as a negated comparison, so a NaN coefficient also counts as no coefficient.
            if (!(std::fabs(c) > 1e-100) && !zero_term) continue;
            rc = lp_var_name(w, j, name);
            if (rc != 0) break;
            // A coefficient of magnitude 1e-100 or less is passed as exactly zero. It gets here
            // only as a placeholder for an unused variable.
            lp_put_term(w, !written, 0, std::fabs(c) > 1e-100 ? c : 0.0, name);
            written = 1;
        }
        double con = d->objn.con != nullptr ? d->objn.con[i] : 0.0;
        if (rc == 0 && std::fabs(con) > 1e-100) {
            char num[LP_NUMBER_SIZE], piece[LP_PIECE_SIZE];
            lp_format_number(num, std::fabs(con), 1);
            // The objective's index is appended to the constant's name, which keeps the constants
            // of different objectives apart.
            snprintf(piece, sizeof(piece), " %s %s %s%d", con > 0.0 ? "+" : "-", num,
                     LP_CONSTANT_NAME, i);
            lp_put_piece(w, piece);
        }
        lp_out_text(w, "\n");
    }
    env_free(env, marked);
    return rc;
}

// Writes each indicator as " label: bin = value -> row". It skips the other types, which
// lp_write_genconstrs writes later; both loops number constraints by their position in the full
// list.
int lp_write_indicators(LpWriter *w) {
    ModelData *d = w->model->data;
    char label[LP_NAME_SIZE], bin[LP_NAME_SIZE];
    for (int k = 0; k < d->num_gen_constrs; k++) {
        const GenConstr *g = d->nl.gen_constrs[k];
        if (g->type != GENCONSTR_INDICATOR) continue;
        genconstr_label(w, k, label);
        if (label[0] == '\0') snprintf(label, sizeof(label), "gen%d", k);
        w->L = 0;
        lp_out(w, " %s:", label);
        // lp_put_piece is not used for this prefix, so its length is added by hand: the leading
        // blank and the colon make up the 2.
        w->L += int(strlen(label)) + 2;
        KSM_TRY(lp_var_name(w, g->binvar, bin));
        lp_out(w, " %s = %d ->", bin, g->binval);
        // The 8 is the text around the name for a one-digit value: a blank, " = ", the digit and "
        // ->". The row body continues from this length when it decides where to wrap.
        w->L += int(strlen(bin)) + 8;
        lp_write_row_body(w, g->nvars, g->vars, g->coefs, g->sense, g->rhs);
    }
    // The output calls return no status, so a write error shows up only in w->failed.
    return w->failed ? ERR_FILE_WRITE : 0;
}

int lp_write_genconstrs(LpWriter *w) {
    ModelData *d = w->model->data;
    int header = 0;
    for (int k = 0; k < d->num_gen_constrs; k++) {
        const GenConstr *g = d->nl.gen_constrs[k];
        if (g->type == GENCONSTR_INDICATOR) continue;
        // The header waits for the first constraint to be written, so a model with only indicators
        // gets no empty section. The flag is shared with the second loop, which must not print the
        // header again.
        if (!header) lp_out_text(w, "General Constraints\n");
        header = 1;
        KSM_TRY(lp_write_genconstr(w, g, k));
    }
    // The nonlinear function constraints follow in the same section.
    const NLFuncConstrList *list = d->num_nlfunc > 0 ? d->nl.nlfunc : nullptr;
    // The index passed on is the position in this list, counted separately from the general
    // constraints above.
    for (int32_t k = 0; list != nullptr && k < list->len; k++) {
        if (!header) lp_out_text(w, "General Constraints\n");
        header = 1;
        KSM_TRY(lp_write_nlfunc(w, list->items[k], k));
    }
    return w->failed ? ERR_FILE_WRITE : 0;
}

// Writes one block for each scenario holding only its differences from the base model: objective
// coefficients, right-hand sides, then bounds. Each subsection appears only if it has a change.
int lp_write_scenarios(LpWriter *w) {
    Model *model = w->model;
    ModelData *d = model->data;
    Env *env = model->env;
    if (d->num_scenarios <= 0) return 0;
    int sense = 1;
    int rc = KSMgetintattr(model, "ModelSense", &sense);
    char name[LP_NAME_SIZE], num[LP_NUMBER_SIZE];
    for (int s = 0; rc == 0 && s < d->num_scenarios; s++) {
        const char *sname = w->names->scen != nullptr ? w->names->scen[s] : nullptr;
        // The writer shows only scenario names that read back.
        if (!w->generic && sname != nullptr)
            lp_out(w, "Scenario %s\n", sname);
        else
            lp_out(w, "Scenario %d\n", s);
        int32_t len = 0, *ind = nullptr;
        double *val = nullptr;
        if (d->scen.obj != nullptr) {
            rc = row_store_get_row(env, d->scen.obj, s, &len, &ind, &val);
            double dflt = row_store_default(d->scen.obj);
            int header = 0;
            for (int k = 0; rc == 0 && k < len; k++) {
                // Compares with the store's default and not with zero, so a coefficient changed to
                // 0 is still written whenever the default is some other value.
                if (val[k] == dflt) continue;
                if (!header) lp_out(w, "%s\n", sense == 1 ? "Minimize" : "Maximize");
                header = 1;
                rc = lp_var_name(w, ind[k], name);
                lp_format_number(num, val[k], 1);
                // Each change has a line of its own with the name before the value, unlike a term
                // of an ordinary objective.
                if (rc == 0) lp_out(w, " %s %s\n", name, num);
            }
        }
        if (rc == 0 && d->scen.rhs != nullptr) {
            rc = row_store_get_row(env, d->scen.rhs, s, &len, &ind, &val);
            double dflt = row_store_default(d->scen.rhs);
            int header = 0;
            for (int k = 0; rc == 0 && k < len; k++) {
                if (val[k] == dflt) continue;
                if (!header) lp_out_text(w, "Subject To\n");
                header = 1;
                written_constr_name(w->names, ind[k], name);
                lp_format_number(num, val[k], 1);
                // The sense is that of the base model's row; the scenario supplies only the new
                // right-hand side. The row's terms are not repeated.
                lp_out(w, " %s: %s %s\n", name, lp_sense_text(d->lin.sense[ind[k]]), num);
            }
        }
        // The bounds writer merges both stores, so it runs only when both exist.
        if (rc == 0 && d->scen.lb != nullptr && d->scen.ub != nullptr)
            rc = lp_write_scenario_bounds(w, s);
    }
    // An earlier error keeps its own code; the write failure is reported only when nothing else
    // went wrong.
    if (rc == 0 && w->failed) rc = ERR_FILE_WRITE;
    return rc;
}
