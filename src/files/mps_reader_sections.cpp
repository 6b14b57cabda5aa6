// Readers of the MPS sections INDICATORS, NLOBJ, NLCONS and GENCONS.  Each
// starts on the line after its section line and stops on the first line
// that does not belong to it, leaving that line in the parser's buffer.
#include <cctype>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "files/mps_format.h"
#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

namespace {

// The cast is needed because %llu reads an unsigned long long from the variable arguments, while
// uint64_t may be a different type, such as unsigned long, on some platforms.
unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

// Logs a message whose placeholders are the line number and the current
// line, then records "MPS read error at line %llu:\n%s".  Returns 10012.
int error_at(MpsParser *p, const char *format) {
    return mps_line_error_log(p->env, p->line_no, p->line, format, ull(p->line_no), p->line);
}

// The start of a section whose entries need the column index: builds the
// index and reads the first line, with `expected` as the error for a
// section without one.  0 or an error code.
int section_start(MpsParser *p, const char *expected) {
    // The index comes first, since find_col searches it for the entries that follow. A failure
    // here returns before a line has been read.
    KSM_TRY(mps_need_col_index(p));
    if (mps_next_line(p) != 0) return error_at(p, expected);
    return 0;
}

// The same with a name in place of the line.
int error_name(MpsParser *p, const char *format, const char *name) {
    return mps_line_error_log(p->env, p->line_no, name, format, ull(p->line_no), name);
}

// Stops at the terminator as well, so a line with nothing but blanks yields an empty string and
// not a null pointer.
const char *skip_blanks(const char *s) {
    while (*s == ' ' || *s == '\t') s++;
    return s;
}

// Copies the token at s (up to a blank, a tab or the end) into out; returns
// the position after it, or null when it is longer than MPS_MAX_WORD.
const char *take_token(const char *s, char *out) {
    size_t n = strcspn(s, " \t");
    // The length is checked before the copy, so out needs room for MPS_MAX_WORD characters and the
    // terminator. On a null return out has not been written and must not be read. A token of
    // length zero is accepted and gives an empty string.
    if (n > size_t(MPS_MAX_WORD)) return nullptr;
    memcpy(out, s, n);
    out[n] = '\0';
    return s + n;
}

// Column index for the name, negative when it is unknown. It searches p->col_index, so the section
// reader must have called mps_need_col_index before.
int find_col(MpsParser *p, const char *name) {
    return mps_name_index_find(&p->col_index, p->r->col_name.data(), name);
}

// Copies the text with its terminator into the name pool of the result, because the parser's line
// and the local word buffers are overwritten or gone by the next entry. Null when the pool cannot
// supply the bytes.
char *pool_copy(MpsParser *p, const char *text) {
    size_t n = strlen(text);
    char *s = static_cast<char *>(pool_alloc(p->env, p->r->name_pool, n + 1));
    if (s != nullptr) memcpy(s, text, n + 1);
    return s;
}

// A line of a nonlinear expression: an opcode name, a data field (a column
// name for VARIABLE, else a number) and the parent index.  Appends the node
// to the three arrays.
int read_node_line(MpsParser *p, EnvArray<int32_t> *opcode, EnvArray<double> *data,
                   EnvArray<int32_t> *parent,
                   int64_t *capacity, int64_t *count) {
    char words[4][MPS_WORD_BUFFER];
    int n = mps_split_words(p->line, words, 3);
    if (n < 0) return mps_field_too_long(p->env, p->line_no, p->line);
    if (n < 3) return error_at(p, "Error at line %llu, expecting a triple of values:\n%s\n");
    int op = mps_nl_opcode_by_name(words[0]);
    double value = 0;
    // VARIABLE is tested first because its second word is a name, which would fail as a number.
    // For the other opcodes an unknown name, a malformed number and NaN share one error.
    if (op == MPS_NL_OP_VARIABLE) {
        int j = find_col(p, words[1]);
        if (j < 0) return error_name(p, "Error at line %llu, unknown variable name:\n%s\n", words[1]);
        // The column index travels in the double array next to true constants. A double holds an
        // int exactly, so nothing is lost, and the opcode tells which of the two is meant.
        value = double(j);
    } else if (op < 0 || mps_parse_number(words[1], &value) != 0 || std::isnan(value)) {
        return error_at(p, "Error at line %llu, unknown opcode:\n%s\n");
    }
    double parent_value;
    // The comparison with floor rejects fractions and also NaN, which is unequal to itself.
    // Infinity passes that test but fails the 2e9 limit, which also keeps the cast to int32_t
    // below within range.
    if (mps_parse_number(words[2], &parent_value) != 0 || parent_value != std::floor(parent_value) ||
        std::fabs(parent_value) > 2e9)
        return error_at(p, "Error at line %llu, expecting a triple of values:\n%s\n");
    if (*count >= *capacity) {
        // Grows by a fifth, with a floor of 100 entries. An empty array gets 100, and at count 100
        // the new capacity is int(101 * 1.2) = 121. The capacity is stored only after all three
        // arrays have grown, so it never promises more than the smallest one holds.
        int64_t cap = int64_t(double(*count + 1) * 1.2);
        if (cap < 100) cap = 100;
        if (cap > MPS_MAX_COUNT) return ERR_EXCEED_2B_NONZEROS;
        if (opcode->reserve(p->env, cap) != 0 || data->reserve(p->env, cap) != 0 ||
            parent->reserve(p->env, cap) != 0)
            return ERR_OUT_OF_MEMORY;
        *capacity = cap;
    }
    (*opcode)[*count] = op;
    (*data)[*count] = value;
    (*parent)[*count] = int32_t(parent_value);
    (*count)++;
    return 0;
}

int empty_expression(MpsParser *p) {
    return error_at(p, "Error around line %llu, NL expression is empty or missing white space\n%s\n");
}

// The node lines of NLOBJ and NLCONS (each begins with two spaces); at
// least one must follow.  Appends to the given arrays.
int read_expression(MpsParser *p, EnvArray<int32_t> *opcode, EnvArray<double> *data,
                    EnvArray<int32_t> *parent,
                    int64_t *capacity, int64_t *count) {
    // The arrays may already hold the nodes of earlier constraints, so an empty expression is
    // detected by comparing with the count on entry, not with zero.
    int64_t first = *count;
    // Two spaces mark a node line, while a line with a single space ends the expression. The
    // second character is read only when the first is a space, so an empty line is not read past
    // its terminator.
    while (mps_next_line(p) == 0 && p->line[0] == ' ' && p->line[1] == ' ') {
        KSM_TRY(read_node_line(p, opcode, data, parent, capacity, count));
    }
    if (*count == first) return empty_expression(p);
    return 0;
}

}  // namespace

// ---- INDICATORS ----

int mps_read_indicators(MpsParser *p) {
    MpsParseResult *r = p->r;
    Env *env = p->env;
    KSM_TRY(section_start(p, "Error at line %llu, expected indicator constraint:\n%s\n"));
    EnvArray<char> used;
    // One flag per row, all zero at the start, records which rows already have an indicator.
    if (used.reserve_zeroed(env, r->num_rows) != 0) return ERR_OUT_OF_MEMORY;
    int skipped = 0;
    int rc = 0;
    // The step expression also runs on continue, so a skipped row still moves on to the next line.
    // A break leaves the loop without reading, and the normal end leaves the foreign line in the
    // buffer.
    for (; rc == 0 && !p->at_eof && p->line[0] == ' '; mps_next_line(p)) {
        const char *s = skip_blanks(p->line + 1);
        // The keyword is matched without regard to case. The second character is looked at only if
        // the first matched, so the test does not run past the end of a short line.
        if (toupper(static_cast<unsigned char>(s[0])) != 'I' ||
            toupper(static_cast<unsigned char>(s[1])) != 'F') {
            rc = error_at(p, "Error at line %llu, expected indicator keyword 'IF'\n%s\n");
            break;
        }
        char row_name[MPS_WORD_BUFFER], col_name[MPS_WORD_BUFFER];
        s = take_token(skip_blanks(s + 2), row_name);
        if (s == nullptr) {
            rc = mps_line_error(env, p->line_no, p->line);
            break;
        }
        int row = mps_name_index_find(&p->row_index, r->row_name.data(), row_name);
        // Rows that cannot carry an indicator are skipped with a warning and don't fail the read.
        // The checks run in this order because an unknown row has a negative index, which must not
        // reach row_sense or ranged.
        const char *warning = nullptr;
        const char *shown = row_name;
        if (row < 0) {
            warning = "Warning: indicator row %s isn't defined in row section and will be skipped.\n";
        } else if (row < r->num_objectives || r->row_sense[row] == 'N' || row == 0) {
            warning = "Warning: indicator row %s for objective isn't supported and will be skipped\n";
        } else if (!p->ranged.empty() && p->ranged[row]) {
            warning = "Warning: range row as indicator row %s not supported and will be skipped\n";
            shown = r->row_name[row];
        }
        if (warning != nullptr) {
            // The counter rises for each skipped row but only the first MPS_WARNING_LIMIT are
            // logged, so a file with many such rows does not flood the log.
            if (skipped++ < MPS_WARNING_LIMIT) log_printf(env, warning, shown);
            continue;
        }
        s = take_token(skip_blanks(s), col_name);
        // When the token was too long col_name has not been filled, so the lookup is bypassed and
        // -1 leads to the same error as an unknown name.
        int col = s == nullptr ? -1 : find_col(p, col_name);
        if (col < 0) {
            rc = error_at(p, "Error at line %llu, unknown indicator variable name:\n%s\n");
            break;
        }
        s = skip_blanks(s);
        if (s[0] != '0' && s[0] != '1') {
            rc = error_at(p, "Error at line %llu, indicator variable value incorrect:\n%s\n");
            break;
        }
        // A row can be conditioned by one indicator at most. The flag is set only after the
        // variable and value have been accepted, and rows skipped with a warning never set it.
        if (used[row]) {
            rc = mps_line_error_log(env, p->line_no, p->line,
                                    "Error at line %llu, indicator row %s appears more than once:\n%s\n",
                                    ull(p->line_no), r->row_name[row], p->line);
            break;
        }
        used[row] = 1;
        if (r->num_indicators >= p->ind_cap) {
            int64_t cap = mps_next_capacity(p->ind_cap, r->num_indicators);
            if (r->ind_col.reserve(env, cap) != 0 ||
                r->ind_value.reserve(env, cap) != 0 ||
                r->ind_row.reserve(env, cap) != 0) {
                rc = ERR_OUT_OF_MEMORY;
                break;
            }
            // Raised only once all three arrays have grown, because this single capacity guards
            // the writes to each of them.
            p->ind_cap = cap;
        }
        r->ind_col[r->num_indicators] = col;
        r->ind_value[r->num_indicators] = s[0] == '1' ? 1 : 0;
        r->ind_row[r->num_indicators] = row;
        r->num_indicators++;
    }
    // The test is on stored indicators, so the warning also appears when the section had lines but
    // all of them were skipped.
    if (rc == 0 && r->num_indicators == 0) log_printf(env, "Warning: empty indicator section skipped\n");
    return rc;
}

// ---- NLOBJ and NLCONS ----

int mps_read_nlobj(MpsParser *p) {
    MpsParseResult *r = p->r;
    // Unlike the other sections, this one does not use section_start: read_expression fetches the
    // first line itself, and a line read here would be lost.
    KSM_TRY(mps_need_col_index(p));
    int64_t count = 0;
    KSM_TRY(read_expression(p, &r->nlobj_opcode, &r->nlobj_data, &r->nlobj_parent, &p->nlobj_cap,
                            &count));
    // Set only after the whole expression has been read, so a failed read does not announce an
    // objective.
    r->has_nlobj = 1;
    r->nlobj_nodes = int32_t(count);
    return 0;
}

// Each constraint is a header line with name, sense and right-hand side, followed by its node
// lines. The nodes of all constraints lie one after another in shared arrays, and nlcons_start
// marks where each begins. With 3 and then 4 nodes the starts are 0, 3 and 7.
int mps_read_nlcons(MpsParser *p) {
    MpsParseResult *r = p->r;
    Env *env = p->env;
    KSM_TRY(section_start(p, "Error at line %llu, expected general constraint:\n%s\n"));
    while (!p->at_eof && p->line[0] == ' ') {
        char name[MPS_WORD_BUFFER];
        const char *s = take_token(skip_blanks(p->line), name);
        if (s == nullptr) return mps_line_error(env, p->line_no, p->line);
        char words[3][MPS_WORD_BUFFER];
        int n = mps_split_words(s, words, 3);
        double rhs = 0;
        // The name is empty when the line has only blanks. The test n < 2 also catches a negative
        // result from the split, before words is looked at.
        if (name[0] == '\0' || n < 2 || mps_parse_number(words[1], &rhs) != 0 || std::isnan(rhs)) {
            log_printf(env, "Error at line %llu:\n%s\n", ull(p->line_no), p->line);
            return error_at(p, "Missing name, sense or right-hand-side in nonlinear constraint definition\n");
        }
        char sense = char(toupper(static_cast<unsigned char>(words[0][0])));
        // The sense must be exactly one letter, in either case. A longer word is refused even when
        // its first letter would fit.
        if (words[0][1] != '\0' || (sense != 'E' && sense != 'G' && sense != 'L')) {
            log_printf(env, "Error at line %llu:\n%s\n", ull(p->line_no), p->line);
            return error_at(p, "Field sense is not a valid value\n");
        }
        if (r->num_nlcons + 1 >= p->nlcons_cap) {
            int64_t cap = mps_next_capacity(p->nlcons_cap, r->num_nlcons + 1);
            if (cap > MPS_MAX_COUNT) {
                set_env_error(env, ERR_EXCEED_2B_NONZEROS, 1,
                              "Number of nonlinear constraints exceeds two billion");
                return ERR_EXCEED_2B_NONZEROS;
            }
            // nlcons_start gets one entry more than the others, for the end of the last
            // constraint.
            if (r->nlcons_name.reserve(env, cap) != 0 ||
                r->nlcons_sense.reserve(env, cap) != 0 ||
                r->nlcons_rhs.reserve(env, cap) != 0 ||
                r->nlcons_start.reserve(env, cap + 1) != 0)
                return ERR_OUT_OF_MEMORY;
            p->nlcons_cap = cap;
        }
        int32_t k = r->num_nlcons;
        r->nlcons_name[k] = pool_copy(p, name);
        if (r->nlcons_name[k] == nullptr) return ERR_OUT_OF_MEMORY;
        r->nlcons_sense[k] = sense == 'E' ? '=' : sense == 'G' ? '>' : '<';
        // Values beyond 1e100 in size, infinities included, are cut to that bound: 1e200 becomes
        // 1e100 and -1e200 becomes -1e100.
        r->nlcons_rhs[k] = rhs > 1e100 ? 1e100 : rhs < -1e100 ? -1e100 : rhs;
        r->nlcons_start[k] = p->nlcons_nodes;
        // This also moves the parser on to the line after the last node, which the loop condition
        // then examines as a possible next header.
        KSM_TRY(read_expression(p, &r->nlcons_opcode, &r->nlcons_data, &r->nlcons_parent,
                                &p->nlcons_node_cap, &p->nlcons_nodes));
        // The count rises only after the expression is complete, so entry k of a failed constraint
        // is never counted. The end written next is also the start of the constraint that may
        // follow.
        r->num_nlcons++;
        r->nlcons_start[r->num_nlcons] = p->nlcons_nodes;
    }
    return 0;
}

// ---- GENCONS ----

namespace {

// Type code of the first token of a line cut to 9 characters, -1 when none.
int header_type(const char *line) {
    // Nine characters and the terminator. A longer first token is cut, so only its first nine
    // characters take part in the lookup.
    char token[10];
    const char *s = line + 1;
    int n = 0;
    while (s[n] != '\0' && s[n] != ' ' && s[n] != '\t' && n < 9) {
        token[n] = s[n];
        n++;
    }
    token[n] = '\0';
    return mps_genconstr_type_by_name(token);
}

// A line that begins with a space and is no header of the next constraint.
int is_body_line(const MpsParser *p) {
    if (p->at_eof || p->line[0] != ' ') return 0;
    // After two blanks a line is body text whatever it says. After a single space the first token
    // decides, so a column with the name of a constraint type must be indented further to be read
    // as an operand.
    if (p->line[1] == ' ' || p->line[1] == '\t') return 1;
    return header_type(p->line) < 0;
}

struct Slice {
    MpsParser *p;
    int64_t start;
};

// Makes room for `extra` more slice entries; returns the first new position.
int slice_grow(MpsParser *p, int64_t extra, int64_t *at) {
    MpsParseResult *r = p->r;
    // The integer and double arrays share one length and one capacity, and an entry occupies the
    // same position in both, even if a constraint uses only one of them there.
    int64_t needed = p->gc_slice_len + extra;
    if (needed > MPS_MAX_COUNT * 4) return ERR_OUT_OF_MEMORY;
    if (needed > p->gc_slice_cap) {
        int64_t cap = int64_t(double(needed + 1) * 1.2);
        if (r->genconstr_int.reserve(p->env, cap) != 0 ||
            r->genconstr_dbl.reserve(p->env, cap) != 0)
            return ERR_OUT_OF_MEMORY;
        p->gc_slice_cap = cap;
    }
    *at = p->gc_slice_len;
    // Clearing both arrays lets callers fill in just the positions they use. POLY relies on this
    // for the powers that have no term line.
    for (int64_t k = 0; k < extra; k++) {
        r->genconstr_int[*at + k] = 0;
        r->genconstr_dbl[*at + k] = 0.0;
    }
    p->gc_slice_len = needed;
    return 0;
}

// Reads the body of types 0 to 5, one name or constant per line, the resultant first. Columns go
// into the slice in file order, while constants are folded into genconstr_const[k] and take no
// slice entry. The caller must have set that constant to its start value.
int read_operands(MpsParser *p, int type, int32_t k) {
    MpsParseResult *r = p->r;
    int64_t start = p->gc_slice_len;
    int lines = 0;
    while (mps_next_line(p) == 0 && is_body_line(p)) {
        // The rest of the line is taken as one name, not split at blanks, so a name with a blank
        // inside can still be found.
        const char *text = skip_blanks(p->line);
        if (strlen(text) > size_t(MPS_MAX_WORD)) return mps_line_error(p->env, p->line_no, p->line);
        // The name lookup comes before the number parse, so a column whose name is 5 is read as
        // that column and not as the constant.
        int j = find_col(p, text);
        lines++;
        if (j >= 0) {
            int64_t at;
            if (slice_grow(p, 1, &at) != 0) return ERR_OUT_OF_MEMORY;
            r->genconstr_int[at] = j;
            continue;
        }
        double value;
        if (mps_parse_number(text, &value) != 0)
            return error_at(p, "Error at line %llu, unknown variable name:\n%s\n");
        if (type != 0 && type != 1)
            return mps_line_error_log(
                p->env, p->line_no, p->line,
                "Error at line %llu, general constraint of type %s does not support constants:\n%s\n",
                ull(p->line_no), genconstr_function_name(type), p->line);
        // Nothing stored yet means that this is the first line, where the resultant has to stand.
        if (p->gc_slice_len == start)
            return error_at(p,
                            "Error at line %llu, general constraint has to start with known resultant "
                            "variable, not with a constant:\n%s\n");
        if (std::isnan(value)) return mps_line_error(p->env, p->line_no, p->line);
        double &c = r->genconstr_const[k];
        // Type 0 keeps the largest constant and type 1 the smallest. For type 0, which starts at
        // -1e30, the constants 3, 7 and 5 leave 7.
        if (type == 0 && value > c) c = value;
        if (type == 1 && value < c) c = value;
    }
    if (lines == 0) return error_at(p, "Error at line %llu, no variables nor constants read:\n%s\n");
    if (lines == 1 && type == 2)
        return error_at(p, "Error at line %llu, ABS constraint without argument variable:\n%s\n");
    // A constant counts as a line, so a resultant with one constant has two lines and passes. Here
    // a single line is the resultant alone, because a constant in first place was refused above.
    if (lines == 1 && (type == 0 || type == 1)) {
        log_printf(p->env, "Error, read general MIN or MAX constraint with no operands and no finite constant\n");
        return mps_line_error_log(p->env, p->line_no, p->line, "%s", "");
    }
    if (lines == 1) {
        const char *name = r->genconstr_name[k];
        if (std::fabs(r->genconstr_const[k]) >= 1e30)
            log_printf(p->env, "Warning: general constraint <%s> has nothing but a resultant variable\n", name);
        else
            log_printf(p->env, "Warning: resultant variable of general constraint <%s> depends only on constants\n",
                       name);
    }
    if (type == 2 && lines > 2)
        return error_at(p, "Error at line %llu, ABS constraint with multiple argument variables:\n%s\n");
    return 0;
}

// Reads the resultant line with its optional sense, then the node lines. The slice holds the
// resultant, the sense, the node count, the opcodes and then the parents in its integer part.
int read_nl_body(MpsParser *p) {
    MpsParseResult *r = p->r;
    if (mps_next_line(p) != 0 || p->line[0] != ' ') return empty_expression(p);
    char words[2][MPS_WORD_BUFFER];
    int n = mps_split_words(p->line, words, 2);
    if (n < 0) return mps_field_too_long(p->env, p->line_no, p->line);
    if (n < 1) return error_at(p, "Error at line %llu, expecting one variable:\n%s\n");
    int resultant = find_col(p, words[0]);
    if (resultant < 0) return error_name(p, "Error at line %llu, unknown variable name:\n%s\n", words[0]);
    // The sense may be left out, and a word that begins with none of L, G or E also gives
    // MPS_SENSE_CODE_NONE, without an error.
    int sense = MPS_SENSE_CODE_NONE;
    if (n >= 2) {
        char c = char(toupper(static_cast<unsigned char>(words[1][0])));
        sense = c == 'L' ? MPS_SENSE_CODE_LE : c == 'G' ? MPS_SENSE_CODE_GE
                : c == 'E' ? MPS_SENSE_CODE_EQ : MPS_SENSE_CODE_NONE;
    }
    // Nodes go to scratch arrays first: the slice needs their count.
    EnvArray<int32_t> opcode, parent;
    EnvArray<double> data;
    int64_t capacity = 0, count = 0;
    int rc = 0;
    while (mps_next_line(p) == 0 && is_body_line(p)) {
        rc = read_node_line(p, &opcode, &data, &parent, &capacity, &count);
        if (rc != 0) break;
    }
    if (rc == 0 && count == 0) rc = empty_expression(p);
    int64_t at = 0;
    if (rc == 0 && slice_grow(p, 3 + 2 * count, &at) != 0) rc = ERR_OUT_OF_MEMORY;
    if (rc == 0) {
        r->genconstr_int[at] = resultant;
        r->genconstr_int[at + 1] = sense;
        r->genconstr_int[at + 2] = int32_t(count);
        // The parents follow the opcodes directly. With at = 20 and 4 nodes the opcodes take 23 to
        // 26, the parents 27 to 30, and the slice has grown by 11.
        for (int64_t k = 0; k < count; k++) {
            r->genconstr_int[at + 3 + k] = opcode[k];
            r->genconstr_int[at + 3 + count + k] = parent[k];
            r->genconstr_dbl[at + k] = data[k];
        }
    }
    return rc;
}

int fewer_than_two_points(MpsParser *p) {
    return error_at(p,
                    "Error around line %llu, less than 2 points in PWL constraint or missing white space\n%s\n");
}

// Reads the line with the two columns and then one point per line. The points are gathered in
// scratch arrays, because the y values are stored after all x values and their place depends on
// the number of points.
int read_pwl_body(MpsParser *p) {
    MpsParseResult *r = p->r;
    if (mps_next_line(p) != 0 || p->line[0] != ' ') return fewer_than_two_points(p);
    char words[3][MPS_WORD_BUFFER];
    int n = mps_split_words(p->line, words, 2);
    if (n < 0) return mps_field_too_long(p->env, p->line_no, p->line);
    if (n < 2) return error_at(p, "Error at line %llu, expecting two variable:\n%s\n");
    int x = find_col(p, words[0]);
    if (x < 0) return error_name(p, "Error at line %llu, unknown variable name:\n%s\n", words[0]);
    int y = find_col(p, words[1]);
    if (y < 0) return error_name(p, "Error at line %llu, unknown variable name:\n%s\n", words[1]);
    EnvArray<double> xs, ys;
    int64_t count = 0;
    int rc = 0;
    while (mps_next_line(p) == 0 && is_body_line(p)) {
        n = mps_split_words(p->line, words, 3);
        double px, py;
        if (n < 2 || mps_parse_number(words[0], &px) != 0 || mps_parse_number(words[1], &py) != 0 ||
            std::isnan(px) || std::isnan(py)) {
            rc = error_at(p, "Error at line %llu, expecting a pair of values:\n%s\n");
            break;
        }
        // Both arrays are reserved with the same size, so the capacity of xs stands for ys too.
        if (count >= xs.capacity()) {
            int64_t cap = mps_next_capacity(xs.capacity(), count);
            if (xs.reserve(p->env, cap) != 0 || ys.reserve(p->env, cap) != 0) {
                rc = ERR_OUT_OF_MEMORY;
                break;
            }
        }
        xs[count] = px;
        ys[count] = py;
        count++;
    }
    if (rc == 0 && count < 2) rc = fewer_than_two_points(p);
    int64_t at = 0;
    if (rc == 0 && slice_grow(p, 3 + 2 * count, &at) != 0) rc = ERR_OUT_OF_MEMORY;
    if (rc == 0) {
        r->genconstr_int[at] = x;
        r->genconstr_int[at + 1] = y;
        r->genconstr_int[at + 2] = int32_t(count);
        for (int64_t k = 0; k < count; k++) {
            // The integer head takes three positions, so the doubles begin at at + 3 to match.
            // Three points with at = 0 put x at 3 to 5 and y at 6 to 8, for a slice of 9 entries.
            r->genconstr_dbl[at + 3 + k] = xs[k];
            r->genconstr_dbl[at + 3 + count + k] = ys[k];
        }
    }
    return rc;
}

const char *const SPACE_MISSING =
    "Error at line %llu, space at beginning of line in general function constraint section missing.\n%s\n";

// Takes the lines in fixed order: options, the two variables, the base for the types that have
// one, and the terms for type 9. The slice gets a head of five entries, followed for type 9 by the
// coefficients.
int read_function_body(MpsParser *p, int type) {
    MpsParseResult *r = p->r;
    // Options line.
    if (mps_next_line(p) != 0)
        return error_at(p, "Error at line %llu, expecting general function options:\n%s\n");
    if (p->line[0] != ' ') return error_at(p, SPACE_MISSING);
    char words[7][MPS_WORD_BUFFER];
    int n = mps_split_words(p->line, words, 6);
    // The last value is optional on the line, and -1 remains when it is absent.
    double v[5] = {0, 0, 0, 0, -1};
    bool ok = n >= 5 && strcasecmp(words[0], MPS_FUNC_OPTIONS) == 0;
    for (int k = 0; ok && k < 4; k++) ok = mps_parse_number(words[k + 1], &v[k]) == 0 && !std::isnan(v[k]);
    if (ok && n >= 6) ok = mps_parse_number(words[5], &v[4]) == 0;
    // The first and last values are stored as int32_t, so they must be whole and within 2e9. For
    // v[4] this is also where NaN is caught, since the parse above does not test it.
    if (ok) ok = v[0] == std::floor(v[0]) && std::fabs(v[0]) <= 2e9 && v[4] == std::floor(v[4]) &&
                 std::fabs(v[4]) <= 2e9;
    if (!ok) return error_at(p, "Error at line %llu, expecting general function options:\n%s\n");
    // Variables line.
    if (mps_next_line(p) != 0) return error_at(p, "Error at line %llu, expecting two variable:\n%s\n");
    if (p->line[0] != ' ') return error_at(p, SPACE_MISSING);
    n = mps_split_words(p->line, words, 2);
    if (n < 0) return mps_field_too_long(p->env, p->line_no, p->line);
    if (n < 2)
        return error_at(p, "Error at line %llu, expecting two variable in general function constraint section:\n%s\n");
    const char *unknown = "Error at line %llu, unknown variable names in general function constraint section:\n%s\n";
    int x = find_col(p, words[0]);
    if (x < 0) return error_name(p, unknown, words[0]);
    int y = find_col(p, words[1]);
    if (y < 0) return error_name(p, unknown, words[1]);
    double a = 0.0;
    // Only these types have a further line with a constant. For the others a stays 0 and the
    // double entry at the head of the slice holds that 0.
    if (type == 11 || type == 13 || type == 14 || type == 20) {
        bool have = mps_next_line(p) == 0 && p->line[0] == ' ';
        if (have) {
            n = mps_split_words(p->line, words, 2);
            have = n >= 1 && mps_parse_number(words[0], &a) == 0 && !std::isnan(a);
        }
        if (!have) return error_at(p, "Error at line %llu, expecting function base a:\n%s\n");
    }
    int64_t at;
    if (slice_grow(p, 5, &at) != 0) return ERR_OUT_OF_MEMORY;
    r->genconstr_int[at] = x;
    r->genconstr_int[at + 1] = y;
    r->genconstr_int[at + 2] = int32_t(v[0]);
    r->genconstr_int[at + 3] = 0;
    r->genconstr_int[at + 4] = int32_t(v[4]);
    r->genconstr_dbl[at] = a;
    r->genconstr_dbl[at + 1] = v[1];
    r->genconstr_dbl[at + 2] = v[2];
    r->genconstr_dbl[at + 3] = v[3];
    r->genconstr_dbl[at + 4] = 0.0;
    if (type != 9) {
        // The result can be ignored, because is_body_line returns 0 at the end of the file. The
        // line read here stays in the buffer for the caller as the next header or section.
        mps_next_line(p);
        if (is_body_line(p))
            return error_at(p, "Error at line %llu, unexpected line after general function constraint:\n%s\n");
        return 0;
    }
    // POLY terms: power and coefficient, powers decreasing after the first.
    int64_t degree = -1;
    while (mps_next_line(p) == 0 && is_body_line(p)) {
        n = mps_split_words(p->line, words, 3);
        double power, coef;
        if (n < 2 || mps_parse_number(words[0], &power) != 0 || mps_parse_number(words[1], &coef) != 0 ||
            power != std::floor(power) || std::isnan(coef))
            return error_at(p,
                            "Error at line %llu, expecting a pair of integer and float for polynom in general "
                            "function constraint section:\n%s\n");
        if (power < 0 || power > 2e9)
            return error_at(p, "Error at line %llu, wrong term order for polynomial function:\n%s\n");
        // The first term fixes the degree and reserves a coefficient for each power down to zero.
        // Nothing else is appended in between, so the new entries begin at at + 5. Since at is an
        // index and not a pointer, it stays valid when the arrays are moved.
        if (degree < 0) {
            degree = int64_t(power);
            int64_t first;
            if (slice_grow(p, degree + 1, &first) != 0) return ERR_OUT_OF_MEMORY;
            r->genconstr_int[at + 3] = int32_t(degree + 1);
        } else if (int64_t(power) >= degree) {
            return error_at(p, "Error at line %llu, wrong term order for polynomial function:\n%s\n");
        }
        // Coefficients are stored from the highest power down. Terms 3 with 2.0 and 1 with 5.0
        // give degree 3 and four entries: 2.0 at offset 5, 5.0 at offset 7, and zeros for powers 2
        // and 0. A later power below the degree keeps the offset inside the reserved entries.
        r->genconstr_dbl[at + 5 + (degree - int64_t(power))] = coef;
    }
    return 0;
}

}  // namespace

// Each round parses a header, writes the name, type, constant and start of constraint k, and
// passes control to the reader for its body. That reader appends to the shared slice and stops on
// the next header, which this loop then takes up.
int mps_read_gencons(MpsParser *p) {
    MpsParseResult *r = p->r;
    Env *env = p->env;
    int rc = 0;
    KSM_TRY(section_start(p, "Error at line %llu, expected general constraint:\n%s\n"));
    // Only the first call sets up the arrays. If they already exist, new constraints are appended
    // after the stored ones.
    if (r->genconstr_start.empty()) {
        int64_t cap = 10;
        if (r->genconstr_name.reserve(env, cap) != 0 || r->genconstr_type.reserve(env, cap) != 0 ||
            r->genconstr_start.reserve(env, cap + 1) != 0 ||
            r->genconstr_const.reserve(env, cap) != 0)
            return ERR_OUT_OF_MEMORY;
        p->gc_cap = cap;
        r->genconstr_start[0] = 0;
    }
    while (!p->at_eof && p->line[0] == ' ') {
        int type = header_type(p->line);
        // The type must follow the first space directly. A line with more blanks is body text, and
        // at this place there is no constraint for it to belong to.
        if (type < 0 || p->line[1] == ' ' || p->line[1] == '\t')
            return error_at(p, "Error at line %llu, unknown general constraint type:\n%s\n");
        if (type == 7)
            return error_at(p, "Error at line %llu, parsing general constraint type not implemented:\n%s\n");
        const char *s = p->line + 1 + strcspn(p->line + 1, " \t");
        s = skip_blanks(s);
        double norm = 0.0;
        // This type carries the norm between its type word and its name. A field that begins with
        // a letter is not parsed as a number: INF in either case gives 1e100, other words give 0.
        if (type == 5) {
            char field[MPS_WORD_BUFFER];
            s = take_token(s, field);
            if (s == nullptr) return mps_line_error(env, p->line_no, p->line);
            if (isalpha(static_cast<unsigned char>(field[0]))) {
                norm = strncasecmp(field, "INF", 3) == 0 ? 1e100 : 0.0;
            } else if (mps_parse_number(field, &norm) != 0 || std::isnan(norm)) {
                return mps_line_error(env, p->line_no, p->line);
            }
            s = skip_blanks(s);
        }
        if (strlen(s) > size_t(MPS_MAX_WORD)) return mps_line_error(env, p->line_no, p->line);
        if (r->num_genconstrs + 1 >= p->gc_cap) {
            // With 9 constraints stored and room for 10 the arrays grow here, to int(11 * 1.2) + 1
            // = 14.
            int64_t cap = int64_t(double(r->num_genconstrs + 2) * 1.2) + 1;
            if (cap > MPS_MAX_COUNT) return error_at(p, "Error at line %llu, too many general constraints:\n%s\n");
            if (r->genconstr_name.reserve(env, cap) != 0 ||
                r->genconstr_type.reserve(env, cap) != 0 ||
                r->genconstr_start.reserve(env, cap + 1) != 0 ||
                r->genconstr_const.reserve(env, cap) != 0)
                return ERR_OUT_OF_MEMORY;
            p->gc_cap = cap;
        }
        int32_t k = r->num_genconstrs;
        r->genconstr_name[k] = pool_copy(p, s);
        if (r->genconstr_name[k] == nullptr) return ERR_OUT_OF_MEMORY;
        r->genconstr_type[k] = type;
        // The start value for type 0 is very low and for type 1 very high, so the first ordinary
        // constant replaces it in read_operands. For type 5 the field holds the norm instead.
        r->genconstr_const[k] = type == 0 ? -1e30 : type == 5 ? norm : 1e30;
        r->genconstr_start[k] = p->gc_slice_len;
        if (type <= 5) rc = read_operands(p, type, k);
        else if (type == 6) rc = read_nl_body(p);
        else if (type == 8) rc = read_pwl_body(p);
        else rc = read_function_body(p, type);
        if (rc != 0) return rc;
        // Reached only when the body was read in full. The end of the slice is recorded as the
        // next start, so constraint k covers the positions from start k up to, but not including,
        // start k + 1.
        r->num_genconstrs++;
        r->genconstr_start[r->num_genconstrs] = p->gc_slice_len;
    }
    return 0;
}
