// Attribute files: the per-object data a user can set on a model (MIP
// starts, hints, priorities, IIS force flags, lazy flags, warm starts and
// tags) together with the solution and the model's fingerprint, one section
// per kind of data, so that they can be saved beside a model file and read
// back into the model.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/basis_files.h"
#include "files/file_formats.h"
#include "files/name_value_list.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/solution.h"
#include "model/written_names.h"
#include "runtime/alloc.h"
#include "runtime/compressed_file.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/file_stream.h"
#include "runtime/logging.h"
#include "runtime/params.h"
#include "runtime/text.h"

namespace {

// The three parts are printed as two digits each, so 14, 0 and 0 become 140000 in the header.
// Reading accepts any number from ATTR_FILE_VERSION_MIN to ATTR_FILE_VERSION_MAX, and 149999
// leaves room for every minor and technical number of major version 14. Raising the major number
// without the maximum would make the reader refuse files written here.
constexpr int ATTR_FILE_VERSION_MAJOR = 14;
constexpr int ATTR_FILE_VERSION_MINOR = 0;
constexpr int ATTR_FILE_VERSION_TECHNICAL = 0;
constexpr long ATTR_FILE_VERSION_MIN = 80909;
constexpr long ATTR_FILE_VERSION_MAX = 149999;

constexpr const char *READ_FAILED = "Problem reading problem attribute";

// An integer attribute section: its name, the attribute it holds, the
// object kind, the value that is not written, and the format text of
// reading errors.
struct IntSection {
    const char *section;
    const char *attr;
    int kind;
    // A value equal to this is left out on writing, and a section whose values all equal it gets
    // no header either. A reader therefore learns nothing about the omitted objects, so this must
    // be the value the attribute has when nobody set it.
    int skip_value;
    const char *format;
};

// The table drives both directions: attr_read_section finds a row by section name, and
// attr_write_body writes the rows in table order. PARTITION must stay first, because the writer
// takes row 0 by itself, ahead of the hints and priorities, and loops from row 1 afterwards.
const IntSection INT_SECTIONS[] = {
    {"PARTITION", "Partition", LIST_KIND_VAR, -1, "[var_name] [integer_value]"},
    {"POOLIGNORE", "PoolIgnore", LIST_KIND_VAR, 0, "[var_name] [integer_value]"},
    {"IISLBFORCE", "IISLBForce", LIST_KIND_VAR, -1, "[var_name] [integer_value]"},
    {"IISUBFORCE", "IISUBForce", LIST_KIND_VAR, -1, "[var_name] [integer_value]"},
    {"IISCONSTRFORCE", "IISConstrForce", LIST_KIND_CONSTR, -1, "[constr_name] [integer_value]"},
    {"IISSOSFORCE", "IISSOSForce", LIST_KIND_SOS, -1, "[sos_idx] [integer_value]"},
    {"IISQCONSTRFORCE", "IISQConstrForce", LIST_KIND_QCONSTR, -1,
     "[qconstr_name] [integer_value]"},
    {"IISGENCONSTRFORCE", "IISGenConstrForce", LIST_KIND_GENCONSTR, -1,
     "[genconstr_idx] [integer_value]"},
    {"IISNLCONSTRFORCE", "IISNLConstrForce", LIST_KIND_NLCONSTR, -1,
     "[nlconstr_idx] [integer_value]"},
    {"LAZYCONSTRS", "Lazy", LIST_KIND_CONSTR, 0, "[constr_name] [integer_value]"},
};

// A tag section: its name, the tag attribute, the object kind and the
// format text of reading errors.
struct TagSection {
    const char *section;
    const char *attr;
    int kind;
    const char *format;
};

// Shared by reading and writing like INT_SECTIONS. No skip value is needed, since an empty tag
// counts as unset.
const TagSection TAG_SECTIONS[] = {
    {"VTAG", "VTag", LIST_KIND_VAR, "[var_name] \"[VTag]\""},
    {"CTAG", "CTag", LIST_KIND_CONSTR, "[constr_name] \"[CTag]\""},
    {"QCTAG", "QCTag", LIST_KIND_QCONSTR, "[qconstr_name] \"[QCTag]\""},
    {"NLCTAG", "NLCTag", LIST_KIND_NLCONSTR, "[nlconstr_name] \"[NLCTag]\""},
};

// ---------------------------------------------------------------------------
// Reading

// Reads lines until one has tokens or the file ends.
int attr_read_nonempty(Env *env, ListLine *line, FILE *file) {
    do {
        // The loop goes on for a count of exactly 0, so the end of the file has to arrive as a
        // nonzero count. The loop in attr_read_stream stops at any count that is not positive,
        // which makes a negative count the one that ends both.
        KSM_TRY(list_read_line(env, line, file, 0));
    } while (line->token_count == 0);
    return 0;
}

// True when text is a whole decimal integer; its value in *value.
bool attr_parse_long(const char *text, long *value) {
    if (text == nullptr || *text == '\0') return false;
    char *end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so a value left by
    // an earlier call would otherwise reject a good number.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // end == text means no digits were found, and a character left at end means trailing text:
    // "140000" passes, "14.0" stops at the point and fails. On failure *value keeps what it had.
    if (errno != 0 || end == text || *end != '\0') return false;
    *value = v;
    return true;
}

// True when text is "0x" followed by one to eight hexadecimal digits.
bool attr_parse_fingerprint(const char *text, uint32_t *value) {
    // text must not be null. An empty string or a lone "0" fails here without a read past its
    // terminator, because the second character is looked at only after the first matched.
    if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    const char *digits = text + 2;
    size_t n = std::strlen(digits);
    // Eight hexadecimal digits are exactly 32 bits, so with this limit the multiplication below
    // cannot lose high digits.
    if (n == 0 || n > 8) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < n; i++) {
        char c = digits[i];
        uint32_t d;
        if (c >= '0' && c <= '9') d = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f') d = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = uint32_t(c - 'A' + 10);
        else return false;
        // Digits are taken from the most significant down: for "0x1F", v goes 0, then 1, then 1 *
        // 16 + 15 = 31.
        v = v * 16 + d;
    }
    *value = v;
    return true;
}

// Reads one section whose header line is in line; leaves the next section
// line (or the end of the file) in line.
int attr_read_section(Model *model, FILE *file, ListLine *line, int *have_fingerprint,
                      uint32_t *fingerprint) {
    Env *env = model->env;
    char type[64];
    const size_t type_len = std::strlen(line->tokens[1]);
    // The name has to fit type with its terminator, so 63 characters is the longest accepted. The
    // message cuts an overlong name to 40 characters.
    if (type_len >= sizeof type) {
        set_model_error(model, ERR_FILE_READ, 1, "Unrecognized SECTION type `%.40s...` (line %ld)",
                        line->tokens[1], line->line_number);
        return ERR_FILE_READ;
    }
    std::memcpy(type, line->tokens[1], type_len + 1);

    // Where a SOLUTION goes depends on the model being read into, not on the one that wrote the
    // file: a MIP-like model takes it as another MIP start, any other model as PStart through the
    // next test. This test must therefore come before the plain SOLUTION test.
    if (std::strcmp(type, "MIPSTART") == 0 ||
        (std::strcmp(type, "SOLUTION") == 0 && model_is_mip_like(model))) {
        return list_read_doubles(model, file, line, "Start", LIST_KIND_VAR,
                                 "[var_name] [float_value]", 1);
    }
    if (std::strcmp(type, "SOLUTION") == 0 || std::strcmp(type, "PSTART") == 0) {
        return list_read_doubles(model, file, line, "PStart", LIST_KIND_VAR,
                                 "[var_name] [float_value]", 1);
    }
    // Duals written under PI come back as a dual start, the same as a DSTART section. If a file
    // holds both, they are handed over in file order.
    if (std::strcmp(type, "DSTART") == 0 || std::strcmp(type, "PI") == 0) {
        return list_read_doubles(model, file, line, "DStart", LIST_KIND_CONSTR,
                                 "[constr_name] [float_value]", 1);
    }
    // The value is just remembered here and compared at the end of attr_read_stream. With several
    // FINGERPRINT sections the last one counts. A malformed value is an error even when the strict
    // check is off.
    if (std::strcmp(type, "FINGERPRINT") == 0) {
        KSM_TRY(attr_read_nonempty(env, line, file));
        uint32_t value = 0;
        if (line->token_count != 1 || !attr_parse_fingerprint(line->tokens[0], &value))
            return list_format_error(env, ERR_FILE_READ, line, "hex_number");
        *fingerprint = value;
        *have_fingerprint = 1;
        // The handler has used up its single value line, so it must fetch the following header
        // itself to leave line as the caller expects.
        return attr_read_nonempty(env, line, file);
    }
    if (std::strcmp(type, "BRANCHPRIORITY") == 0) {
        return list_read_ints(model, file, line, "BranchPriority", LIST_KIND_VAR,
                              "[var_name] [integer_value]", 1);
    }
    for (const IntSection &s : INT_SECTIONS) {
        if (std::strcmp(type, s.section) == 0)
            return list_read_ints(model, file, line, s.attr, s.kind, s.format, 1);
    }
    if (std::strcmp(type, "VARHINTS") == 0) return list_read_hints(model, file, line, 1);
    if (std::strcmp(type, "BASIS") == 0) {
        // The basis lines run through their ENDATA line; names are looked
        // up among the model's own.
        WrittenNames own = {};
        own.var = model->data->names.var_name;
        own.constr = model->data->names.constr_name;
        // The basis reader takes lines straight from file and knows nothing of line, which still
        // holds the BASIS header afterwards. The read that follows replaces it with the next
        // section's header.
        KSM_TRY(basis_read_lines(model, &own, file));
        return attr_read_nonempty(env, line, file);
    }
    for (const TagSection &s : TAG_SECTIONS) {
        if (std::strcmp(type, s.section) == 0)
            return list_read_tags(model, file, line, s.attr, s.kind, s.format);
    }
    set_model_error(model, ERR_FILE_READ, 1, "Unrecognized SECTION type `%s` (line %ld)", type,
                    line->line_number);
    return ERR_FILE_READ;
}

// Reads the version line and every section of an open file.
int attr_read_stream(Model *model, FILE *file, ListLine *line, const char *filename) {
    Env *env = model->env;
    KSM_TRY(attr_read_nonempty(env, line, file));
    long version = 0;
    // The version header is optional. When the first line is something else, it stays in line and
    // is treated as the first section header. A header whose number does not parse also lands in
    // the warning branch, and then fails below because its first word is not SECTION.
    if (line->token_count == 2 && std::strcmp(line->tokens[0], "KSM_ATTR_FILE_VERSION") == 0 &&
        attr_parse_long(line->tokens[1], &version)) {
        if (version < ATTR_FILE_VERSION_MIN || version > ATTR_FILE_VERSION_MAX) {
            set_model_error(model, ERR_FILE_READ, 1,
                            "Version %s of attribute file unsupported (line %ld)", line->tokens[1],
                            line->line_number);
            return ERR_FILE_READ;
        }
        KSM_TRY(attr_read_nonempty(env, line, file));
    } else {
        log_printf(env,
                   "Warning: no KSM_ATTR_FILE_VERSION header in file %s, assuming version "
                   "%02d%02d%02d\n",
                   filename, ATTR_FILE_VERSION_MAJOR, ATTR_FILE_VERSION_MINOR,
                   ATTR_FILE_VERSION_TECHNICAL);
    }

    int have_fingerprint = 0;
    uint32_t fingerprint = 0;
    // Each pass starts with a section header in line, and the section reader leaves the next one
    // there. An empty file skips the loop and succeeds unless the strict check is on.
    while (line->token_count > 0) {
        if (line->token_count != 2 || std::strcmp(line->tokens[0], "SECTION") != 0)
            return list_format_error(env, ERR_FILE_READ, line, "SECTION [section_name]");
        KSM_TRY(attr_read_section(model, file, line, &have_fingerprint, &fingerprint));
        // A section reader may stop on an empty line. Without this step the loop condition would
        // take that line for the end of the file and drop the remaining sections.
        if (line->token_count == 0) {
            KSM_TRY(attr_read_nonempty(env, line, file));
        }
    }

    // The check waits until all sections are read because a FINGERPRINT section may stand anywhere
    // in the file. A mismatch is thus reported after the other sections have already been handed
    // to the model.
    if (env->pv.KEST_PAR_STRICTATTRFILE == 1) {
        if (!have_fingerprint) {
            set_model_error(model, ERR_INVALID_ARGUMENT, 1, "Attribute file lacks fingerprint");
            return ERR_INVALID_ARGUMENT;
        }
        // Pending model changes are applied first, so that the fingerprint compared is that of the
        // updated model.
        KSM_TRY(model_update_apply(model));
        int current = 0;
        KSM_TRY(KSMgetintattr(model, "Fingerprint", &current));
        // The attribute is a signed int while the file holds 32 unsigned bits. The cast compares
        // the bit patterns, so an attribute of -1 matches 0xffffffff.
        if (uint32_t(current) != fingerprint) {
            set_model_error(model, ERR_INVALID_ARGUMENT, 1,
                            "Attribute file fingerprint 0x%08x and model fingerprint 0x%08x "
                            "mismatch",
                            fingerprint, uint32_t(current));
            return ERR_INVALID_ARGUMENT;
        }
        log_printf(env, "Fingerprint check OK\n");
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Writing

// Writes text with the escapes of tag sections.
void attr_write_escaped(OutFile *out, const char *text) {
    // Text is gathered in pieces and passed on through "%s", so a percent sign in a tag is printed
    // as it is, and a tag of any length needs no allocation.
    char chunk[256];
    size_t used = 0;
    for (const char *p = text; *p != '\0'; p++) {
        char escape = 0;
        switch (*p) {
            case '\b': escape = 'b'; break;
            case '\t': escape = 't'; break;
            case '\n': escape = 'n'; break;
            case '\f': escape = 'f'; break;
            case '\r': escape = 'r'; break;
            case '"': escape = '"'; break;
            case '\\': escape = '\\'; break;
            default: break;
        }
        // Room is kept for the longest step, a backslash and its letter, plus the terminator. At
        // used = 253 these fill bytes 253 to 255 exactly; at 254 the piece is flushed first.
        if (used + 3 > sizeof chunk) {
            chunk[used] = '\0';
            outfile_printf(out, "%s", chunk);
            used = 0;
        }
        if (escape != 0) {
            chunk[used++] = '\\';
            chunk[used++] = escape;
        } else {
            chunk[used++] = *p;
        }
    }
    chunk[used] = '\0';
    if (used > 0) outfile_printf(out, "%s", chunk);
}

// The counts of every object kind of the model.
struct AttrCounts {
    int vars;
    int constrs;
    int sos;
    int qconstrs;
    int genconstrs;
    int nlconstrs;
};

int attr_kind_count(const AttrCounts &c, int kind) {
    switch (kind) {
        case LIST_KIND_VAR: return c.vars;
        case LIST_KIND_CONSTR: return c.constrs;
        case LIST_KIND_SOS: return c.sos;
        case LIST_KIND_QCONSTR: return c.qconstrs;
        case LIST_KIND_GENCONSTR: return c.genconstrs;
        // Any kind without a case of its own gets the nonlinear constraint count, so a new kind
        // needs its own case here.
        default: return c.nlconstrs;
    }
}

// The name a section prints for an object; buf holds NAME_BUFFER bytes.
void attr_object_name(Model *model, const WrittenNames *names, int kind, int index, char *buf) {
    if (kind == LIST_KIND_VAR) {
        written_var_name(model->data, names, index, buf);
    } else if (kind == LIST_KIND_CONSTR) {
        written_constr_name(names, index, buf);
    } else if (kind == LIST_KIND_QCONSTR) {
        written_qconstr_name(names, index, buf);
    } else {
        char *name = nullptr;
        // A nonlinear constraint's name is asked of the model, as names has no use for it here. If
        // the query fails, or the name is empty or too long for buf, the object is written by
        // position, such as nlc7 for index 7. The length test is what allows the plain copy below.
        if (kind == LIST_KIND_NLCONSTR && KSMgetstrattrelement(model, "NLCName", index, &name) == 0 &&
            name != nullptr && name[0] != '\0' && std::strlen(name) < size_t(NAME_BUFFER)) {
            std::strcpy(buf, name);
        } else {
            std::snprintf(buf, NAME_BUFFER, "nlc%d", index);
        }
    }
}

// Writes "%s %s\n" lines of a vector; values equal to skip are left out
// when skip_undefined is set.
void attr_write_value_lines(Model *model, const WrittenNames *names, OutFile *out, int kind, int count, const double *values,
                            int skip_undefined) {
    char name[NAME_BUFFER];
    char number[32];
    for (int i = 0; i < count; i++) {
        // The undefined marker is an exact stored value, so plain equality finds it. Start vectors
        // pass skip_undefined as 1 and lose their unset entries; solutions and duals pass 0 and
        // write a line for every object.
        if (skip_undefined && values[i] == MODEL_UNDEFINED) continue;
        attr_object_name(model, names, kind, i, name);
        format_double(number, values[i]);
        outfile_printf(out, "%s %s\n", name, number);
    }
}

// The SOLUTION section: the model's current solution, written when one
// exists.
int attr_write_solution(Model *model, const WrittenNames *names, OutFile *out, const AttrCounts &c, int *written) {
    *written = 0;
    const SimplexHooks &lp = model_hooks()->simplex;
    // A model that is merely loaded, or has neither primal nor dual simplex values, may still hold
    // solutions, so SolCount decides. Without any, the function succeeds with *written at 0, and
    // attr_write_body then leaves out the duals as well.
    if (model->status == KSM_LOADED || (!lp.solution_available(model, LP_SOLUTION_PRIMAL) &&
                                        !lp.solution_available(model, LP_SOLUTION_DUAL))) {
        int sol_count = 0;
        KSM_TRY(KSMgetintattr(model, "SolCount", &sol_count));
        if (sol_count < 1) return 0;
    }
    // One extra element keeps the request above zero bytes when the model has no variables, so a
    // null result can be read as lack of memory.
    double *x = static_cast<double *>(env_malloc(model->env, sizeof(double) * size_t(c.vars + 1)));
    if (x == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = c.vars > 0 ? KSMgetdblattrarray(model, "X", 0, c.vars, x) : 0;
    if (rc != 0) {
        env_free(model->env, x);
        return rc;
    }
    outfile_printf(out, "SECTION SOLUTION\n");
    if (names->model_name != nullptr && names->model_name[0] != '\0')
        outfile_printf(out, "# Solution for model %s\n", names->model_name);
    double obj = 0.0;
    // The objective is just a comment line in the file, so failing to get it drops that line and
    // not the section.
    if (KSMgetdblattr(model, "ObjVal", &obj) == 0) {
        char number[32];
        format_double(number, obj);
        outfile_printf(out, "# Objective value = %s\n", number);
    }
    attr_write_value_lines(model, names, out, LIST_KIND_VAR, c.vars, x, 0);
    env_free(model->env, x);
    *written = 1;
    return 0;
}

// The PI section: the duals of an LP solution.
void attr_write_duals(Model *model, const WrittenNames *names, OutFile *out, const AttrCounts &c) {
    // Models that are MIP-like or QP are passed over, as are models with no dual values or no
    // constraints. The function returns nothing: if memory or the duals cannot be had, the PI
    // section is simply missing and the file is still written.
    if (model_is_mip_like(model) || model_is_qp(model) ||
        !model_hooks()->simplex.solution_available(model, LP_SOLUTION_DUAL) || c.constrs == 0)
        return;
    double *pi = static_cast<double *>(env_malloc(model->env, sizeof(double) * size_t(c.constrs)));
    if (pi == nullptr) return;
    int rc;
    // The duals come from the simplex workspace when there is one, or when no stored solution
    // vectors exist to use instead. The stored vectors serve once the workspace is gone.
    if (model->simplex != nullptr || model->solution_vectors == nullptr)
        rc = model_hooks()->simplex.workspace_pi(model, 0, c.constrs, nullptr, pi);
    else
        rc = model_hooks()->simplex.solution_pi(model, 0, c.constrs, nullptr, pi);
    if (rc == 0) {
        outfile_printf(out, "SECTION PI\n");
        attr_write_value_lines(model, names, out, LIST_KIND_CONSTR, c.constrs, pi, 0);
    }
    env_free(model->env, pi);
}

// One MIPSTART section per stored MIP start, each read by its number.
int attr_write_mip_starts(Model *model, const WrittenNames *names, OutFile *out, const AttrCounts &c) {
    int num_start = 0;
    if (KSMgetintattr(model, "NumStart", &num_start) != 0 || num_start <= 0 || c.vars <= 0)
        return 0;
    int rc = 0;
    for (int k = 0; rc == 0 && k < num_start; k++) {
        outfile_printf(out, "SECTION MIPSTART\n");
        // Each start gets a section of its own, which the reader turns into a separate Start. For
        // a MIP-like model a SOLUTION section adds one more ahead of them: a solution and two
        // stored starts set Start three times on reading.
        rc = write_mip_start_lines(model, names, out, 0, k);
    }
    return rc;
}

// The hint and priority sections, written when the model holds the arrays.
int attr_write_hints(Model *model, const WrittenNames *names, OutFile *out, const AttrCounts &c) {
    if (model->elem_attrs.var_hint_val == nullptr || c.vars == 0) return 0;
    Env *env = model->env;
    double *val = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(c.vars)));
    int *pri = static_cast<int *>(env_malloc(env, sizeof(int) * size_t(c.vars)));
    int rc = (val == nullptr || pri == nullptr) ? ERR_OUT_OF_MEMORY : 0;
    // Both buffers are released at cleanup, so a failure of one allocation must go there too and
    // not return directly.
    if (rc != 0) goto cleanup;
    KSM_TRY_GOTO(KSMgetdblattrarray(model, "VarHintVal", 0, c.vars, val));
    KSM_TRY_GOTO(KSMgetintattrarray(model, "VarHintPri", 0, c.vars, pri));
    outfile_printf(out, "SECTION VARHINTS\n# MIP variable hints\n");
    for (int j = 0; j < c.vars; j++) {
        // A variable without a hint value gets no line, and its hint priority is left out with it.
        // The header is already written, so the section can be empty.
        if (val[j] == MODEL_UNDEFINED) continue;
        char name[NAME_BUFFER];
        char number[32];
        written_var_name(model->data, names, j, name);
        format_double(number, val[j]);
        outfile_printf(out, "%s %s %d\n", name, number, pri[j]);
    }
cleanup:
    env_free(env, val);
    env_free(env, pri);
    return rc;
}

// Works like attr_write_hints: the array's presence decides whether the section appears, and
// priorities of 0 are skipped line by line, so a model whose priorities are all 0 yields a bare
// header.
int attr_write_priorities(Model *model, const WrittenNames *names, OutFile *out, const AttrCounts &c) {
    if (model->elem_attrs.branch_priority == nullptr || c.vars == 0) return 0;
    Env *env = model->env;
    int *pri = static_cast<int *>(env_malloc(env, sizeof(int) * size_t(c.vars)));
    if (pri == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = KSMgetintattrarray(model, "BranchPriority", 0, c.vars, pri);
    if (rc == 0) {
        outfile_printf(out, "SECTION BRANCHPRIORITY\n# MIP branch priorities\n");
        char name[NAME_BUFFER];
        for (int j = 0; j < c.vars; j++) {
            if (pri[j] == 0) continue;
            written_var_name(model->data, names, j, name);
            outfile_printf(out, "%s %d\n", name, pri[j]);
        }
    }
    env_free(env, pri);
    return rc;
}

// An integer section, written when some object holds a value other than
// the section's default.  An attribute the model cannot give is left out.
int attr_write_int_section(Model *model, const WrittenNames *names, OutFile *out, const AttrCounts &c, const IntSection &s) {
    const int n = attr_kind_count(c, s.kind);
    if (n <= 0) return 0;
    Env *env = model->env;
    int *values = static_cast<int *>(env_malloc(env, sizeof(int) * size_t(n)));
    if (values == nullptr) return ERR_OUT_OF_MEMORY;
    // A failed query leaves the section out and still returns 0, so one attribute the model does
    // not offer does not stop the rest of the file.
    if (KSMgetintattrarray(model, s.attr, 0, n, values) == 0) {
        int header = 0;
        char name[NAME_BUFFER];
        for (int i = 0; i < n; i++) {
            if (values[i] == s.skip_value) continue;
            // The header waits for the first value worth writing, so an all-default attribute
            // leaves no trace in the file.
            if (!header) {
                outfile_printf(out, "SECTION %s\n", s.section);
                header = 1;
            }
            // These kinds are identified by their position counted from 0, in line with the index
            // formats of INT_SECTIONS. The lines therefore fit a model whose objects are in the
            // same order.
            if (s.kind == LIST_KIND_SOS || s.kind == LIST_KIND_GENCONSTR ||
                s.kind == LIST_KIND_NLCONSTR) {
                outfile_printf(out, "%d %d\n", i, values[i]);
            } else {
                attr_object_name(model, names, s.kind, i, name);
                outfile_printf(out, "%s %d\n", name, values[i]);
            }
        }
    }
    env_free(env, values);
    return 0;
}

// BASIS: the current basis in the lines of a basis file, when the model
// has one.
int attr_write_basis(Model *model, const WrittenNames *names, OutFile *out, const AttrCounts &c) {
    if (c.vars <= 0 || c.constrs <= 0) return 0;
    Env *env = model->env;
    int *vbasis = static_cast<int *>(env_malloc(env, sizeof(int) * size_t(c.vars)));
    int *cbasis = static_cast<int *>(env_malloc(env, sizeof(int) * size_t(c.constrs)));
    int rc = (vbasis == nullptr || cbasis == nullptr) ? ERR_OUT_OF_MEMORY : 0;
    // A nonzero result here means there is no basis to write, which is not an error: rc stays 0
    // and no section appears. An error while writing the lines is passed on.
    if (rc == 0 && model_hooks()->simplex.solution_basis(model, vbasis, cbasis) == 0) {
        outfile_printf(out, "SECTION BASIS\n");
        rc = basis_write_lines(model, names, out, vbasis, cbasis);
    }
    env_free(env, vbasis);
    env_free(env, cbasis);
    return rc;
}

// PSTART and DSTART from the start vector of the stored basis record: its
// primal part (one value per variable), then its dual part (one value per
// constraint).
int attr_write_starts(Model *model, const WrittenNames *names, OutFile *out, const AttrCounts &c) {
    const double *start = nullptr;
    if (start_vector_get(model, &start) != 0) return 0;
    // Unless a warm start is ready, the vector is taken to hold primal values alone. Otherwise the
    // recorded state decides: complete writes both sections, primal just PSTART, dual just DSTART.
    int primal = 1;
    int dual = 0;
    if (model_hooks()->simplex.warm_start_ready(model)) {
        const int kind = model->basis->start_state;
        primal = kind == START_STATE_COMPLETE || kind == START_STATE_PRIMAL;
        dual = kind == START_STATE_COMPLETE || kind == START_STATE_DUAL;
    }
    if (primal && c.vars > 0) {
        outfile_printf(out, "SECTION PSTART\n");
        attr_write_value_lines(model, names, out, LIST_KIND_VAR, c.vars, start, 1);
    }
    // The dual part follows the primal part in the same vector. With 3 variables and 2
    // constraints, start[0] to start[2] are primal and the constraint lines begin at start[3].
    if (dual && c.constrs > 0) {
        outfile_printf(out, "SECTION DSTART\n");
        attr_write_value_lines(model, names, out, LIST_KIND_CONSTR, c.constrs,
                               start + model->data->num_vars, 1);
    }
    return 0;
}

// The tag sections; a header comes before the first non-empty tag.
void attr_write_tags(Model *model, const WrittenNames *names, OutFile *out, const AttrCounts &c) {
    char name[NAME_BUFFER];
    for (const TagSection &s : TAG_SECTIONS) {
        const int n = attr_kind_count(c, s.kind);
        int header = 0;
        for (int i = 0; i < n; i++) {
            char *tag = nullptr;
            // A tag attribute that cannot be read ends its own section, and the outer loop goes on
            // with the next kind of tag.
            if (KSMgetstrattrelement(model, s.attr, i, &tag) != 0) break;
            if (tag == nullptr || tag[0] == '\0') continue;
            if (!header) {
                outfile_printf(out, "SECTION %s\n", s.section);
                header = 1;
            }
            attr_object_name(model, names, s.kind, i, name);
            outfile_printf(out, "%s \"", name);
            attr_write_escaped(out, tag);
            outfile_printf(out, "\"\n");
        }
    }
}

// Sets the order of the file, and the reader applies sections in the order it meets them. The
// version line must come before any section, since attr_read_stream looks for it on the first line
// with tokens. The first failing section ends the writing with its error.
int attr_write_body(Model *model, const WrittenNames *names, OutFile *out, const AttrCounts &c) {
    const char *model_name = names->model_name;
    // The placeholder also appears when names are ignored, because attr_file_write then leaves
    // model_name null.
    if (model_name == nullptr || model_name[0] == '\0')
        outfile_printf(out, "# Attribute file for model [noname]\n");
    else
        outfile_printf(out, "# Attribute file for model %s\n", model_name);
    outfile_printf(out, "KSM_ATTR_FILE_VERSION %02d%02d%02d\n", ATTR_FILE_VERSION_MAJOR,
                   ATTR_FILE_VERSION_MINOR, ATTR_FILE_VERSION_TECHNICAL);
    int fingerprint = 0;
    KSM_TRY(KSMgetintattr(model, "Fingerprint", &fingerprint));
    // Eight zero-padded digits after 0x are the longest form attr_parse_fingerprint accepts, so
    // every 32-bit value can be read back.
    outfile_printf(out, "SECTION FINGERPRINT\n0x%08x\n", uint32_t(fingerprint));

    int solution_written = 0;
    KSM_TRY(attr_write_solution(model, names, out, c, &solution_written));
    // The duals belong to the solution just written, so they are skipped when there was none.
    if (solution_written) attr_write_duals(model, names, out, c);
    KSM_TRY(attr_write_mip_starts(model, names, out, c));
    KSM_TRY(attr_write_int_section(model, names, out, c, INT_SECTIONS[0]));  // PARTITION
    KSM_TRY(attr_write_hints(model, names, out, c));
    KSM_TRY(attr_write_priorities(model, names, out, c));
    for (size_t i = 1; i < sizeof INT_SECTIONS / sizeof INT_SECTIONS[0]; i++)
        KSM_TRY(attr_write_int_section(model, names, out, c, INT_SECTIONS[i]));
    KSM_TRY(attr_write_basis(model, names, out, c));
    KSM_TRY(attr_write_starts(model, names, out, c));
    attr_write_tags(model, names, out, c);
    return 0;
}

int attr_counts(Model *model, AttrCounts *c) {
    *c = AttrCounts{};
    KSM_TRY(KSMgetintattr(model, "NumVars", &c->vars));
    KSM_TRY(KSMgetintattr(model, "NumConstrs", &c->constrs));
    KSM_TRY(KSMgetintattr(model, "NumSOS", &c->sos));
    KSM_TRY(KSMgetintattr(model, "NumQConstrs", &c->qconstrs));
    KSM_TRY(KSMgetintattr(model, "NumGenConstrs", &c->genconstrs));
    // NumNLConstrs counts as 0 when it cannot be read.
    if (KSMgetintattr(model, "NumNLConstrs", &c->nlconstrs) != 0) c->nlconstrs = 0;
    return 0;
}

}  // namespace

int attr_file_read(Model *model, const char *filename) {
    int rc = 0;
    KSM_TRY(check_model(model, 0));
    Env *env = model->env;
    if (filename == nullptr) {
        set_model_error(model, ERR_NULL_ARGUMENT, 1, "No file name given");
        return ERR_NULL_ARGUMENT;
    }

    // Every Start section appends a MIP start while StartNumber is -1.
    const int saved_start_number = env->pv.StartNumber;
    // From here on the parameter may be changed, so later failures set rc and run on to the end of
    // the function, where the old value is put back. An early return below would leave StartNumber
    // at -1 for the caller.
    if (saved_start_number != -1) {
        KSM_TRY(set_int_param(env, "StartNumber", -1, 1, 0));
    }

    char kind = 'f';
    char explanation[COMPRESSED_ERROR_TEXT];
    explanation[0] = '\0';
    FILE *file = file_open_maybe_compressed(filename, "r", &kind, explanation);
    ListLine *line = nullptr;
    if (file == nullptr) {
        // An explanation filled in by the opening routine says more than the general message, so
        // it is preferred when present.
        if (explanation[0] != '\0')
            set_model_error(model, ERR_FILE_READ, 1, "%s", explanation);
        else
            set_model_error(model, ERR_FILE_READ, 1, "Unable to open file '%s' for input",
                            filename);
        rc = ERR_FILE_READ;
    } else {
        line = static_cast<ListLine *>(env_calloc(env, 1, sizeof(ListLine)));
        rc = line == nullptr ? ERR_OUT_OF_MEMORY : attr_read_stream(model, file, line, filename);
        env_free(env, line);
        // After a complete read the file is closed by the routine that reads to the end, and a bad
        // status turns success into an error. After a failed read the closing status is ignored,
        // so the first error is the one returned.
        const int close_status = rc == 0 ? file_close_read_to_end(file, kind)
                                         : file_close_maybe_compressed(file, kind);
        if (rc == 0 && close_status != 0) {
            set_model_error(model, ERR_FILE_READ, 1, "Unable to close file '%s'", filename);
            rc = ERR_FILE_READ;
        }
    }
    if (rc != 0) set_model_error(model, rc, 0, "%s", READ_FAILED);

    if (saved_start_number != -1) {
        // Setting the parameter resets the environment's message; the
        // message of a failed read is kept.
        char message[512];
        message[0] = '\0';
        // The text is copied because it lives in the environment, whose message the next call
        // resets. Anything beyond 511 characters is cut.
        if (rc != 0 && env->shared.error_text != nullptr)
            std::snprintf(message, sizeof message, "%s", env->shared.error_text);
        // The result is ignored so that restoring the parameter cannot replace the outcome of the
        // read.
        set_int_param(env, "StartNumber", saved_start_number, 1, 0);
        if (rc != 0) set_model_error(model, rc, 1, "%s", message);
    }
    return rc;
}

// The caller can use opened to tell a failure before the output was opened from one after it. It
// may be null. When the model check itself fails, *opened is left untouched.
int attr_file_write(Model *model, const char *filename, int *opened) {
    KSM_TRY(check_model(model, 0));
    Env *env = model->env;
    if (opened != nullptr) *opened = 0;
    if (filename == nullptr) {
        set_model_error(model, ERR_NULL_ARGUMENT, 1, "No file name given");
        return ERR_NULL_ARGUMENT;
    }
    AttrCounts counts;
    // Counting comes before opening, so a model whose counts cannot be read fails without the
    // output file being opened.
    KSM_TRY(attr_counts(model, &counts));

    OutFile *out = outfile_open(model->env, filename);
    if (out == nullptr) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 0, "Unable to open file '%s' for output",
                        filename);
        return ERR_INVALID_ARGUMENT;
    }
    if (opened != nullptr) *opened = 1;

    // Names that cannot be written faithfully are written as default names.
    // Ignored names leave every name default and the model unnamed.
    const ModelData *d = model->data;
    WrittenNames names = {};
    int rc = 0;
    if (!written_names_ignored(model)) {
        names.model_name = d->model_name;
        names.var = d->names.var_name;
        names.constr = d->names.constr_name;
        names.qc = d->names.qc_name;
        rc = written_names_check(env, d, 1, 1, 0, 0, 0, &names);
        // The check clears a name array it will not have written. An array present in the model
        // but null in names is therefore the sign that default names are in use, and that is worth
        // a warning because such a file may not match the model's names on reading.
        if (rc == 0 && d->names.var_name != nullptr && names.var == nullptr)
            log_printf(env, "Warning: default variable names used to write attributes file\n");
        if (rc == 0 && d->names.constr_name != nullptr && names.constr == nullptr)
            log_printf(env, "Warning: default constraint names used to write attributes file\n");
    }
    if (rc == 0) {
        rc = attr_write_body(model, &names, out, counts);
    }

    // The printing calls do not report their results one by one. The stream's error flag stays set
    // once a write fails, so a single test at the end covers them all. It is made for the plain
    // and pipe kinds, whose output goes through out->file.
    if (rc == 0 && (out->kind == OUTFILE_PLAIN || out->kind == OUTFILE_PIPE) &&
        std::ferror(out->file)) {
        set_model_error(model, ERR_FILE_WRITE, 1, "Unable to write to file '%s'", filename);
        rc = ERR_FILE_WRITE;
    }
    // On any failure the output is discarded instead of closed normally, and the first error is
    // returned.
    if (rc != 0) {
        outfile_discard(env, out);
        return rc;
    }
    // Buffered output may reach the disk only at closing, so a full disk can first show up here
    // and must still fail the call.
    if (outfile_close(env, out) != 0) {
        set_model_error(model, ERR_FILE_WRITE, 1, "Unable to write to file '%s'", filename);
        return ERR_FILE_WRITE;
    }
    return 0;
}
