// The MPS parser: reads a file once from top to bottom into an
// MpsParseResult (header, rows, columns and the core sections after them),
// calling the readers of the extended sections in their place.
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <strings.h>

#include "files/file_formats.h"
#include "files/mps_format.h"
#include "model/row_matrix.h"
#include "runtime/alloc.h"
#include "runtime/compressed_file.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/sort.h"
#include "runtime/text.h"

namespace {

// Right-hand sides are clamped to this magnitude in both directions, so an infinite value in the
// RHS section is stored as a finite 1e100 with its sign.
constexpr double MPS_RHS_LIMIT = 1e100;

// Working state that the section readers do not need.
struct MpsState {
    MpsParser *p;
    // Counts dropped N rows too, so 0 means that the file has no objective row at all, which
    // read_rows and read_columns answer with a placeholder.
    int n_rows_seen;      // N rows read so far
    // One dropped N row silences the warning for every unknown row name in COLUMNS, since the
    // names of dropped rows are not kept for comparison.
    int drop_unknown;     // dropped N rows: unknown rows in COLUMNS are silent
    // LAZYCONS of level 1 to 3 uses index level - 1, USERCUTS uses index 3. A second section of
    // the same kind is an error because there is one start value for each.
    int lazy_seen[4];     // LAZYCONS 1..3, USERCUTS
    // Per column: 0 outside a marker set, otherwise twice the number of the set plus 1 for type 2.
    // The array stays empty until the first marker set, and that emptiness is tested as "this file
    // has no marker sets".
    EnvArray<int32_t> col_sos_code;
    // Per column: bit 1 is set once a lower bound was given, bit 2 once an upper bound was given.
    // It stays empty until after_ranges creates it.
    EnvArray<uint8_t> bound_flags;
    EnvArray<int32_t> entry_mark;  // per row: 1 + the last column with an entry in it
    // Marker sets opened so far. It also numbers them from 1, so the code of a member column
    // cannot be 0.
    int32_t marker_sets;
    // finish_bounds runs before several sections; this keeps it from building the marker sets
    // twice.
    int marker_sets_built;
};

// The formats print with %llu, while uint64_t is a plain unsigned long on some platforms, so the
// cast has to be explicit.
unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

// Passes both texts through "%s", so a percent sign in them is not taken for a format. It returns
// the error code so that a caller can fail in one statement. With a null log_line only the
// environment's error is set.
int fail_text(MpsParser *p, const char *log_line, const char *error_text) {
    if (log_line != nullptr) log_printf(p->env, "%s", log_line);
    set_env_error(p->env, ERR_FILE_READ, 1, "%s", error_text);
    return ERR_FILE_READ;
}

// Quotes the current line, so it must be called before the next line overwrites p->line.
int line_error(MpsParser *p) { return mps_line_error(p->env, p->line_no, p->line); }

// Counts a warning of the shared kind; 1 when it may still be printed.
int warn_ok(MpsParser *p) { return p->warnings++ < MPS_WARNING_LIMIT; }

// First word of the current line (at most MPS_MAX_WORD characters; a longer
// word is cut, which is harmless for keyword comparisons).
void first_word(const char *line, char *out) {
    // A line without words gives an empty string. The buffer needs room for MPS_MAX_WORD
    // characters and the terminator.
    const char *s = line;
    while (*s == ' ' || *s == '\t') s++;
    int n = 0;
    while (s[n] != '\0' && s[n] != ' ' && s[n] != '\t' && n < MPS_MAX_WORD) {
        out[n] = s[n];
        n++;
    }
    out[n] = '\0';
}

// Copies a name into the pool of the parse result. The text need not be terminated: row_data_line
// passes a piece of the current line, which the next read overwrites. Names are released together
// with the pool, not one by one.
char *pool_name(MpsParser *p, const char *text, size_t length) {
    char *s = static_cast<char *>(pool_alloc(p->env, p->r->name_pool, length + 1));
    if (s == nullptr) return nullptr;
    memcpy(s, text, length);
    s[length] = '\0';
    return s;
}

// ---- Growing the row, column and nonzero arrays ----

int grow_rows(MpsParser *p, int64_t needed) {
    // `needed` is the index about to be written, hence the strict comparison. With a capacity of
    // 100, index 99 fits, while index 100 grows the arrays to 150.
    if (needed < p->row_cap) return 0;
    MpsParseResult *r = p->r;
    int64_t cap = mps_next_capacity(p->row_cap, needed);
    if (cap > MPS_MAX_COUNT) cap = MPS_MAX_COUNT;
    // Reached with a capacity cut down to MPS_MAX_COUNT: if the index still does not fit, the
    // model is too large.
    if (needed >= cap) {
        log_printf(p->env, "Warning: number of constraints exceeds two billion\n");
        return fail_text(p, nullptr, "MPS reader: number of constraints exceeds two billion");
    }
    if (r->row_name.reserve(p->env, cap) != 0 ||
        r->row_sense.reserve(p->env, cap) != 0)
        return ERR_OUT_OF_MEMORY;
    // Recorded only after both arrays have grown, so the capacity does not promise more than the
    // shorter of them holds.
    p->row_cap = cap;
    return 0;
}

// Grows all per-column arrays together. `needed` is a column index, as in grow_rows. col_start
// gets one place more than the others because it also holds the end of the last column.
int grow_cols(MpsParser *p, MpsState *st, int64_t needed) {
    if (needed < p->col_cap) return 0;
    MpsParseResult *r = p->r;
    int64_t cap = mps_next_capacity(p->col_cap, needed);
    if (cap > MPS_MAX_COUNT) cap = MPS_MAX_COUNT;
    if (needed >= cap) {
        log_printf(p->env, "Warning: number of variables exceeds two billion\n");
        return fail_text(p, nullptr, "MPS reader: number of variables exceeds two billion");
    }
    Env *env = p->env;
    if (r->col_start.reserve(env, cap + 1) != 0 ||
        r->lb.reserve(env, cap) != 0 || r->ub.reserve(env, cap) != 0 ||
        r->col_type.reserve(env, cap) != 0 || r->col_name.reserve(env, cap) != 0)
        return ERR_OUT_OF_MEMORY;
    // The two optional arrays are grown only when they exist already. Creating them here would
    // make their emptiness useless as a sign, for example for "no marker sets".
    if (!st->col_sos_code.empty() && st->col_sos_code.reserve_zeroed(env, cap) != 0)
        return ERR_OUT_OF_MEMORY;
    if (!st->bound_flags.empty() && st->bound_flags.reserve_zeroed(env, cap) != 0)
        return ERR_OUT_OF_MEMORY;
    p->col_cap = cap;
    return 0;
}

// Here `needed` is the number of entries wanted, not an index, so one place remains spare. There
// is no two billion limit, as positions in the matrix are 64-bit.
int grow_nz(MpsParser *p, int64_t needed) {
    if (needed < p->nz_cap) return 0;
    int64_t cap = mps_next_capacity(p->nz_cap, needed);
    if (p->r->row_index.reserve(p->env, cap) != 0 ||
        p->r->coef.reserve(p->env, cap) != 0)
        return ERR_OUT_OF_MEMORY;
    p->nz_cap = cap;
    return 0;
}

// ---- Header ----

int read_header(MpsParser *p) {
    // Accepts header lines in any order until ROWS. It leaves with ROWS as the current line, and
    // read_rows starts with the line after it.
    MpsParseResult *r = p->r;
    char word[MPS_WORD_BUFFER];
    for (;;) {
        if (mps_next_line(p) != 0) {
            // The line number is still 0 when not even one line could be read. A file of comment
            // lines alone has counted lines and gets the message about the missing row section.
            if (p->line_no == 0) return fail_text(p, nullptr, "Unable to read file");
            return fail_text(p, "Error: no row section.\n", "MPS reader: no row section");
        }
        // A leading blank marks a data line, and the header has none of its own: the data lines of
        // OBJSENSE and OBJNAME are consumed in their branches.
        if (p->line[0] == ' ') return line_error(p);
        first_word(p->line, word);
        if (strcasecmp(word, "NAME") == 0) {
            char words[2][MPS_WORD_BUFFER];
            // The split counts all words but stores two, so a model name with blanks keeps its
            // first word: "NAME my model" gives "my". Without a second word the name stays as it
            // was.
            int n = mps_split_words(p->line, words, 2);
            if (n < 0) return mps_field_too_long(p->env, p->line_no, p->line);
            if (n >= 2) strcpy(r->model_name, words[1]);
        } else if (strcasecmp(word, "OBJSENSE") == 0) {
            char words[2][MPS_WORD_BUFFER];
            int n = mps_split_words(p->line, words, 2);
            if (n < 0) return mps_field_too_long(p->env, p->line_no, p->line);
            // The sense may stand on the keyword's line or on the line after it. Both ways end
            // with the word in words[1].
            if (n < 2) {
                if (mps_next_line(p) != 0)
                    return fail_text(p, "Error: no row section.\n", "MPS reader: no row section");
                first_word(p->line, words[1]);
            }
            // Comparing three letters accepts MAX, MAXIMIZE and MAXIMUM. Anything else keeps the
            // sense 1 that mps_parse_file has set.
            if (strncasecmp(words[1], "MAX", 3) == 0) r->obj_sense = -1;
        } else if (strcasecmp(word, "OBJNAME") == 0) {
            // The line after OBJNAME is consumed without being looked at, so the name given there
            // has no effect on the choice of the objective.
            if (mps_next_line(p) != 0)
                return fail_text(p, "Error: no row section.\n", "MPS reader: no row section");
        } else if (strcasecmp(word, "ROWS") == 0) {
            return 0;
        } else {
            return line_error(p);
        }
    }
}

// ---- Rows ----

// The four numbers of an objective's N line (priority, weight, absolute
// and relative tolerance) after its name; 1 when they are not there.
int objective_numbers(const char *rest, int32_t *priority, double *numbers) {
    // With " 2 1 1e-6 0" the priority is 2, the weight 1, the absolute tolerance 1e-6 and the
    // relative one 0. Any other number of words, or a word too long to split, counts as "no
    // numbers" and leaves the outputs untouched.
    char words[5][MPS_WORD_BUFFER];
    int n = mps_split_words(rest, words, 5);
    if (n != 4) return 1;
    double v[4];
    for (int k = 0; k < 4; k++)
        if (mps_parse_number(words[k], &v[k]) != 0 || std::isnan(v[k])) return 1;
    // The priority must be whole and within 2e9 so that the cast to int32_t is defined. An
    // infinite value equals its own floor and is stopped by the second test.
    if (v[0] != std::floor(v[0]) || std::fabs(v[0]) > 2e9) return 1;
    *priority = int32_t(v[0]);
    numbers[0] = v[1];
    numbers[1] = v[2];
    numbers[2] = v[3];
    return 0;
}

// Appends one objective to four parallel arrays. The caller decides the row: the first objective
// takes row 0, later ones are stored among the constraints until reorder_objective_rows moves
// them.
int add_objective(MpsParser *p, int32_t priority, const double *numbers) {
    MpsParseResult *r = p->r;
    int64_t k = r->num_objectives;
    if (k >= p->obj_cap) {
        int64_t cap = mps_next_capacity(p->obj_cap, k);
        if (r->obj_priority.reserve(p->env, cap) != 0 ||
            r->obj_weight.reserve(p->env, cap) != 0 ||
            r->obj_abstol.reserve(p->env, cap) != 0 ||
            r->obj_reltol.reserve(p->env, cap) != 0)
            return ERR_OUT_OF_MEMORY;
        p->obj_cap = cap;
    }
    r->obj_priority[k] = priority;
    r->obj_weight[k] = numbers[0];
    r->obj_abstol[k] = numbers[1];
    r->obj_reltol[k] = numbers[2];
    r->num_objectives++;
    return 0;
}

// Handles a line of the ROWS section that starts without a blank: COLUMNS ends the section,
// LAZYCONS and USERCUTS record where their group of rows begins, and anything else is an error.
int row_section_line(MpsParser *p, MpsState *st, int *done) {
    char words[3][MPS_WORD_BUFFER];
    int n = mps_split_words(p->line, words, 3);
    if (n < 0) return mps_field_too_long(p->env, p->line_no, p->line);
    MpsParseResult *r = p->r;
    // Rows stored after row 0. With the objective and three constraints num_rows is 4 and this is
    // 3, the index among the constraints that the next row will get.
    int32_t stored = r->num_rows - 1;
    if (strcasecmp(words[0], "COLUMNS") == 0) {
        *done = 1;
        return 0;
    }
    if (strcasecmp(words[0], "LAZYCONS") == 0) {
        // A missing level and level 0 both mean 1. The floor test refuses 1.5 and also NaN, which
        // is unequal to everything.
        int level = 1;
        if (n >= 2) {
            double v;
            if (mps_parse_number(words[1], &v) != 0 || v != std::floor(v) || v < 0 || v > 3)
                return line_error(p);
            level = v == 0 ? 1 : int(v);
        }
        if (st->lazy_seen[level - 1]) {
            log_printf(p->env, "Error at line %llu (second LAZYCONS section with same lazyness):\n %s\n",
                       ull(p->line_no), p->line);
            // The specific message is already in the log, so the log text passed here is empty and
            // the call serves to set the environment's error.
            return mps_line_error_log(p->env, p->line_no, p->line, "%s", "");
        }
        st->lazy_seen[level - 1] = 1;
        int32_t *start = level == 1 ? &r->lazy1_start : level == 2 ? &r->lazy2_start : &r->lazy3_start;
        *start = stored;
        return 0;
    }
    if (strcasecmp(words[0], "USERCUTS") == 0) {
        if (st->lazy_seen[3]) {
            log_printf(p->env, "Error at line %llu (second USERCUTS section):\n %s\n",
                       ull(p->line_no), p->line);
            return mps_line_error_log(p->env, p->line_no, p->line, "%s", "");
        }
        st->lazy_seen[3] = 1;
        r->usercut_start = stored;
        return 0;
    }
    return line_error(p);
}

// Reads one row line: finds the sense, then the name, then chooses the slot. Row 0 belongs to the
// first N row; constraints and the further objectives of a multi-objective file are appended.
int row_data_line(MpsParser *p, MpsState *st) {
    MpsParseResult *r = p->r;
    const char *line = p->line;
    size_t length = strlen(line);
    // The shortest row line is a blank, the sense, a blank and a name of one character. This also
    // keeps line + 3 inside the text below.
    if (length < 4) return line_error(p);
    char sense;
    const char *name;
    bool fixed_sense = true;
    // The sense in column 2 or 3 selects the fixed layout. When both are blank, the first word of
    // the line is taken, wherever it starts.
    if (line[1] != ' ') {
        sense = line[1];
    } else if (line[2] != ' ') {
        sense = line[2];
    } else {
        fixed_sense = false;
        const char *s = line;
        while (*s == ' ' || *s == '\t') s++;
        sense = *s;
        // Tests s[1] before s[2] so as not to read past the terminator when the sense is the last
        // character.
        if (s[1] == '\0' || s[2] == '\0') return line_error(p);
        name = s + 2;
    }
    if (fixed_sense) {
        name = line + 3;
        while (*name == ' ') name++;
    } else {
        while (*name == ' ' || *name == '\t') name++;
    }
    size_t name_length;
    // On a short fixed line everything after the sense is the name, blanks included: " E  MY ROW"
    // names the row "MY ROW". On longer lines the name ends at the first blank or tab, because the
    // numbers of an objective may follow it.
    if (fixed_sense && length <= 13) {
        name_length = strlen(name);
    } else {
        name_length = strcspn(name, " \t");
    }
    if (name_length == 0) return line_error(p);
    // A row name obeys the limit of every other word: a longer one could
    // not be referred to in the sections that follow.
    if (name_length > size_t(MPS_MAX_WORD)) return mps_field_too_long(p->env, p->line_no, line);
    const char *rest = name + name_length;
    sense = char(toupper(static_cast<unsigned char>(sense)));
    int32_t slot;
    if (sense == 'N') {
        int32_t priority = 0;
        double numbers[3];
        int has_numbers = objective_numbers(rest, &priority, numbers) == 0;
        st->n_rows_seen++;
        // The first N row decides the kind of file: with four numbers it becomes a multi-objective
        // model, without them the model has a single objective.
        if (st->n_rows_seen == 1) {
            slot = 0;
            // Starts from 0 since add_objective does the counting; the branch without numbers sets
            // the count to 1 itself.
            r->num_objectives = 0;
            if (has_numbers) {
                r->multiobj = 1;
                if (add_objective(p, priority, numbers) != 0) return ERR_OUT_OF_MEMORY;
            } else {
                r->num_objectives = 1;
            }
        } else if (r->multiobj) {
            // Once the file is multi-objective, each further N row must bring its numbers. It is
            // stored like a constraint for now, with slot -1.
            if (!has_numbers) {
                log_printf(p->env, "Error at line %llu:\n%s\n", ull(p->line_no), line);
                return mps_line_error_log(
                    p->env, p->line_no, line, "%s",
                    "Missing priority, weight, absolute or relative tolerance in multi-objective line\n");
            }
            if (add_objective(p, priority, numbers) != 0) return ERR_OUT_OF_MEMORY;
            slot = -1;
        } else {
            // In a single-objective file later N rows are dropped unstored. The warning comes with
            // the second one and is not repeated for others.
            if (st->n_rows_seen == 2) {
                log_printf(p->env, "Warning: more than one unconstrained row,\n");
                log_printf(p->env, "         using the first one as the objective.\n");
            }
            st->drop_unknown = 1;
            return 0;
        }
    } else if (sense == 'E' || sense == 'L' || sense == 'G') {
        slot = -1;
    } else {
        return line_error(p);
    }
    if (slot < 0) {
        // Ensures that index num_rows exists before it is handed out.
        KSM_TRY(grow_rows(p, r->num_rows));
        slot = r->num_rows++;
    }
    char *stored = pool_name(p, name, name_length);
    if (stored == nullptr) return ERR_OUT_OF_MEMORY;
    r->row_name[slot] = stored;
    r->row_sense[slot] = sense == 'E' ? '=' : sense == 'L' ? '<' : sense == 'G' ? '>' : 'N';
    return 0;
}

// All N rows first (row 0, then the others in file order), then the
// constraint rows in file order.  The LAZYCONS and USERCUTS starts, which
// count the rows stored after row 0, are recounted over constraint rows only
// (in every file they are then the constraint index of the group's first row).
int reorder_objective_rows(MpsParser *p) {
    // Makes the objectives rows 0 to num_objectives - 1, which the tests `row < num_objectives` in
    // the later sections rely on. For example N a, E b, N c, L d becomes a, c, b, d. It must run
    // before the name index is built, because the index stores row positions.
    MpsParseResult *r = p->r;
    int32_t m = r->num_rows;
    char **names = static_cast<char **>(env_malloc(p->env, sizeof(char *) * size_t(m)));
    char *senses = static_cast<char *>(env_malloc(p->env, size_t(m)));
    int32_t *before = static_cast<int32_t *>(env_malloc(p->env, sizeof(int32_t) * size_t(m + 1)));
    if (names == nullptr || senses == nullptr || before == nullptr) {
        env_free(p->env, names);
        env_free(p->env, senses);
        env_free(p->env, before);
        return ERR_OUT_OF_MEMORY;
    }
    int32_t at = 0;
    names[at] = r->row_name[0];
    senses[at++] = 'N';
    for (int32_t i = 1; i < m; i++)
        if (r->row_sense[i] == 'N') {
            names[at] = r->row_name[i];
            senses[at++] = 'N';
        }
    // before[k]: number of N rows among the first k stored rows after row 0.
    before[0] = 0;
    // With the rows a(N), b(E), c(N), d(L) this gives 0, 0, 1, 1 for k = 0 to 3.
    for (int32_t i = 1; i < m; i++) before[i] = before[i - 1] + (r->row_sense[i] == 'N');
    before[m] = before[m - 1];
    for (int32_t i = 1; i < m; i++)
        if (r->row_sense[i] != 'N') {
            names[at] = r->row_name[i];
            senses[at++] = r->row_sense[i];
        }
    int32_t *starts[] = {&r->lazy1_start, &r->lazy2_start, &r->lazy3_start, &r->usercut_start};
    for (int32_t *s : starts) {
        // A group that does not occur keeps its absent mark, which must not be shifted. In the
        // example above a group starting at d has k = 2, and 2 - before[2] = 1 is the index of d
        // among the constraints b, d.
        if (*s == MPS_ABSENT_START) continue;
        int32_t k = *s;  // stored rows after row 0 before the group
        *s = k - before[k < m - 1 ? k : m - 1];
    }
    memcpy(r->row_name.data(), names, sizeof(char *) * size_t(m));
    memcpy(r->row_sense.data(), senses, size_t(m));
    env_free(p->env, names);
    env_free(p->env, senses);
    env_free(p->env, before);
    return 0;
}

// Works only after read_rows has built the index. A negative result means that the name is
// unknown.
int find_row(MpsParser *p, const char *name) {
    return mps_name_index_find(&p->row_index, p->r->row_name.data(), name);
}

// Reads the rows and then prepares what the later sections need: the right-hand sides, the marks
// for duplicate entries and the name index.
int read_rows(MpsParser *p, MpsState *st) {
    MpsParseResult *r = p->r;
    // Row 0 is reserved before any line is read, so constraints start at row 1 even when they come
    // before the N line. Its name is filled in by the first N row or by the placeholder below, in
    // time for the index.
    r->num_rows = 1;
    r->row_name[0] = nullptr;
    for (;;) {
        if (mps_next_line(p) != 0)
            return fail_text(p, "Error: no column section.\n", "MPS reader: no column section");
        if (p->line[0] != ' ') {
            int done = 0;
            KSM_TRY(row_section_line(p, st, &done));
            if (done) break;
            continue;
        }
        KSM_TRY(row_data_line(p, st));
    }
    if (st->n_rows_seen == 0) {
        log_printf(p->env, "Warning: no linear objective.\n");
        // The words and fixed fields of later lines have no surrounding blanks, so no line can
        // refer to a row named by a single blank.
        r->row_name[0] = pool_name(p, " ", 1);
        if (r->row_name[0] == nullptr) return ERR_OUT_OF_MEMORY;
        r->row_sense[0] = '=';
        r->num_objectives = 0;
    } else {
        r->row_sense[0] = 'N';
        if (r->num_objectives >= 2) {
            KSM_TRY(reorder_objective_rows(p));
        }
    }
    // The arrays start at zero because zero has a meaning: read_rhs takes a nonzero value as
    // "already set", and a mark of 0 says that no column has an entry in the row yet.
    if (r->rhs.reserve_zeroed(p->env, r->num_rows) != 0 ||
        st->entry_mark.reserve_zeroed(p->env, r->num_rows) != 0)
        return ERR_OUT_OF_MEMORY;
    KSM_TRY(mps_name_index_build(p->env, &p->row_index, r->row_name.data(), r->num_rows));
    // A name finds its first row: a later row of the same name gets no
    // entries and no right-hand side, which changes the model unseen.
    for (int32_t k = 0; k < r->num_rows; k++) {
        if (find_row(p, r->row_name[k]) != k && warn_ok(p))
            log_printf(p->env, "Warning: duplicate row name %s in row section.\n", r->row_name[k]);
    }
    return 0;
}

// ---- Columns ----

int read_columns(MpsParser *p, MpsState *st) {
    // Columns are stored one after another: col_start[j] is the position of column j's first entry
    // in row_index and coef. The line that ends the section remains current for read_sections.
    MpsParseResult *r = p->r;
    Env *env = p->env;
    int in_int = 0;
    int sos_open = 0;  // 0 none, 1 or 2: type of the open marker set
    int64_t small = 0;
    int32_t current = -1;
    // With this entry at position 0, col_start of the first column is 1, so the entry belongs to
    // no column.
    if (r->num_objectives == 0 && st->n_rows_seen == 0) {
        // The placeholder entry of the empty objective lies before column 0.
        r->row_index[0] = 0;
        r->coef[0] = 1.0;
        p->nnz = 1;
    }
    for (;;) {
        if (mps_next_line(p) != 0) break;
        if (p->line[0] != ' ') break;
        int count = 0;
        int32_t found[3];
        int rc = mps_read_entry(p, MPS_ENTRY_ROWS, found, &count);
        // Result codes of the entry reader as used here: 1 is an error already reported, 0 a data
        // line, -1 a marker with its word in names.first, -2 and -3 the start of a marker set of
        // type 1 and 2.
        if (rc == 1) return ERR_FILE_READ;
        if (rc == -2 || rc == -3) {
            // Created at the first marker set, zeroed, so that the columns read before it count as
            // outside any set.
            if (st->col_sos_code.empty() &&
                st->col_sos_code.reserve_zeroed(env, p->col_cap) != 0)
                return ERR_OUT_OF_MEMORY;
            sos_open = rc == -2 ? 1 : 2;
            st->marker_sets++;
            continue;
        }
        if (rc == -1) {
            if (strcasecmp(p->names.first, MPS_MARKER_INTORG) == 0) {
                in_int = 1;
            } else if (strcasecmp(p->names.first, MPS_MARKER_INTEND) == 0) {
                in_int = 0;
            } else if (strcasecmp(p->names.first, MPS_MARKER_SOSEND) == 0) {
                sos_open = 0;
            } else {
                log_printf(env, "Warning: marker at line %llu is wrong.\n", ull(p->line_no));
            }
            continue;
        }
        // The name is compared with the current column alone, so the lines of a column must follow
        // each other. A name that returns after another column opens a new column.
        if (current < 0 || strcmp(p->first_name, r->col_name[current]) != 0) {
            rc = grow_cols(p, st, r->num_cols);
            if (rc != 0) return rc;
            current = r->num_cols++;
            r->col_start[current] = p->nnz;
            // The third marker set gives its columns the code 6 when it is of type 1 and 7 when it
            // is of type 2.
            if (!st->col_sos_code.empty())
                st->col_sos_code[current] =
                    sos_open == 0 ? 0 : 2 * st->marker_sets + (sos_open == 2 ? 1 : 0);
            r->col_type[current] = in_int ? 'I' : 'C';
            r->lb[current] = 0.0;
            // A column between integer markers starts as [0, 1]. The upper bound of 1 gives way to
            // infinity in apply_bound when a lower bound is the first bound given.
            r->ub[current] = in_int ? 1.0 : p->inf_bound;
            r->col_name[current] = pool_name(p, p->first_name, strlen(p->first_name));
            if (r->col_name[current] == nullptr) return ERR_OUT_OF_MEMORY;
        }
        // A line with a column name alone declares the column without adding an entry.
        if (count == 0) continue;
        rc = grow_nz(p, p->nnz + count);
        if (rc != 0) return rc;
        for (int k = 0; k < count; k++) {
            const char *row_name = k == 0 ? p->names.first : p->names.second;
            double value = p->values[k];
            // The k-th pair of the line has its row in found[k + 1]; found[0] belongs to the first
            // name of the line, which the quadratic sections use.
            int row = found[k + 1];
            if (row < 0) {
                if (!st->drop_unknown && warn_ok(p))
                    log_printf(env, "Warning: row name %s in column section at line %llu not defined.\n",
                               row_name, ull(p->line_no));
                continue;
            }
            if (std::isinf(value)) return line_error(p);
            // The mark holds the column number plus 1, so it needs no clearing between columns: a
            // mark left by column 4 is 5 and cannot match column 5, which looks for 6. The first
            // entry of a row is the one kept.
            if (st->entry_mark[row] == current + 1) {
                if (warn_ok(p))
                    log_printf(env, "Warning: duplicate nonzeros for column %s and row %s.\n",
                               r->col_name[current], row_name);
                continue;
            }
            // Zero and tiny values are dropped before the row is marked, so a later usable entry
            // for the same row is not taken for a duplicate.
            if (value == 0.0) continue;
            // Small coefficients are kept in objective rows and ignored in constraints.
            if (std::fabs(value) < p->zero_tol && r->row_sense[row] != 'N') {
                small++;
                continue;
            }
            st->entry_mark[row] = current + 1;
            r->row_index[p->nnz] = row;
            r->coef[p->nnz] = value;
            p->nnz++;
        }
    }
    // Closes the last column; without it the length of that column would be undefined.
    r->col_start[r->num_cols] = p->nnz;
    if (small > 0)
        log_printf(env, "Warning: mps file contains small (< %g) coefficients, ignored\n", p->zero_tol);
    return 0;
}

// ---- RHS and RANGES ----

int read_rhs(MpsParser *p) {
    // Stops at the first line that is no data line and leaves it current, as the other section
    // readers do, so that read_sections can take it as the next keyword.
    MpsParseResult *r = p->r;
    while (mps_next_line(p) == 0 && p->line[0] == ' ') {
        int count = 0;
        if (mps_read_values(p, 1, &count) != 0) return ERR_FILE_READ;
        for (int k = 0; k < count; k++) {
            const char *name = k == 0 ? p->names.first : p->names.second;
            int row = find_row(p, name);
            if (row < 0) {
                if (warn_ok(p))
                    log_printf(p->env, "Warning: row name %s in rhs section not defined.\n", name);
                continue;
            }
            // A nonzero value stands for "already set", so the first nonzero right-hand side wins.
            // An explicit 0 before it is not noticed as a first entry.
            if (r->rhs[row] != 0.0) {
                if (warn_ok(p))
                    log_printf(p->env, "Warning: duplicate row %s in rhs section.\n", name);
                continue;
            }
            double v = p->values[k];
            r->rhs[row] = v > MPS_RHS_LIMIT ? MPS_RHS_LIMIT : v < -MPS_RHS_LIMIT ? -MPS_RHS_LIMIT : v;
        }
    }
    return 0;
}

// Turns a ranged row into an equality with an extra column between 0 and |range|. A row <= 10 with
// range 4 becomes a + s = 10, so a lies in [6, 10]; a row >= 10 becomes a - s = 10, so a lies in
// [10, 14]. The right-hand side must be known by now, because an equality row may shift it.
int add_range_column(MpsParser *p, MpsState *st, int row, double range) {
    MpsParseResult *r = p->r;
    KSM_TRY(grow_cols(p, st, r->num_cols + 1));
    KSM_TRY(grow_nz(p, p->nnz + 1));
    int32_t j = r->num_cols;
    size_t n = strlen(r->row_name[row]);
    // Six characters of prefix, the n characters of the row name and the terminator make n + 7.
    char *name = static_cast<char *>(pool_alloc(p->env, r->name_pool, n + 7));
    if (name == nullptr) return ERR_OUT_OF_MEMORY;
    memcpy(name, MPS_RANGE_PREFIX, 6);
    memcpy(name + 6, r->row_name[row], n + 1);
    char sense = r->row_sense[row];
    r->col_name[j] = name;
    r->col_type[j] = 'C';
    r->lb[j] = 0.0;
    r->ub[j] = std::fabs(range);
    // The new column belongs to no marker set and has no bounds given yet, whatever the arrays
    // held at this place.
    if (!st->col_sos_code.empty()) st->col_sos_code[j] = 0;
    if (!st->bound_flags.empty()) st->bound_flags[j] = 0;
    // The entry goes to the end of the matrix, which is also the end of the new last column. That
    // works because COLUMNS is complete.
    r->col_start[j] = p->nnz;
    r->row_index[p->nnz] = row;
    r->coef[p->nnz] = sense == '>' ? -1.0 : 1.0;
    p->nnz++;
    r->num_cols++;
    r->col_start[r->num_cols] = p->nnz;
    // The sign of the range matters for equality rows alone. A row = 10 with range 4 gets the
    // right-hand side 14, hence [10, 14]; with range -4 it stays at 10, hence [6, 10].
    if (sense == '=' && range > 0) {
        double b = r->rhs[row] + range;
        r->rhs[row] = b > MPS_RHS_LIMIT ? MPS_RHS_LIMIT : b;
    }
    // After this the row looks like any equality, so `ranged` is what tells that a range was
    // applied. A second range would add another column.
    r->row_sense[row] = '=';
    p->ranged[row] = 1;
    return 0;
}

int read_ranges(MpsParser *p, MpsState *st) {
    MpsParseResult *r = p->r;
    // Kept in the parser, not in this function, so that a RANGES section read in a second pass
    // still sees the rows ranged in the first.
    if (p->ranged.empty()) {
        if (p->ranged.reserve_zeroed(p->env, r->num_rows) != 0) return ERR_OUT_OF_MEMORY;
    }
    while (mps_next_line(p) == 0 && p->line[0] == ' ') {
        int count = 0;
        if (mps_read_values(p, 2, &count) != 0) return ERR_FILE_READ;
        for (int k = 0; k < count; k++) {
            const char *name = k == 0 ? p->names.first : p->names.second;
            int row = find_row(p, name);
            if (row < 0) {
                if (warn_ok(p))
                    log_printf(p->env, "Warning: range row %s isn't defined in row section.\n", name);
                continue;
            }
            // Objectives lie below num_objectives after the reordering, and their rows must keep
            // the sense N.
            if (row < r->num_objectives || r->row_sense[row] == 'N') {
                if (warn_ok(p))
                    log_printf(p->env, "Warning: range row %s for objective isn't supported.\n", name);
                continue;
            }
            if (p->ranged[row]) {
                if (warn_ok(p)) log_printf(p->env, "Warning: duplicate range row %s.\n", name);
                continue;
            }
            KSM_TRY(add_range_column(p, st, row, p->values[k]));
        }
    }
    return 0;
}

// ---- BOUNDS ----

int bound_type_of(const char *line) {
    // Takes the first two characters that are neither blank nor tab, in any case, so the type
    // needs no fixed column and a longer word counts by its first two letters: "upper" reads as
    // UP. The result is an index into MPS_BOUND_KEYWORDS.
    char t[3];
    int n = 0;
    for (const char *s = line; *s != '\0' && n < 2; s++) {
        if (*s == ' ' || *s == '\t') continue;
        t[n++] = char(toupper(static_cast<unsigned char>(*s)));
    }
    if (n < 2) return -1;
    t[2] = '\0';
    for (int k = 0; k < MPS_BOUND_COUNT; k++)
        if (strcmp(t, MPS_BOUND_KEYWORDS[k].word) == 0) return k;
    return -1;
}

// Applies one bound to column j; 1 when it was a duplicate, 10012 for BV
// on bounds outside [0, 1].
int apply_bound(MpsParser *p, MpsState *st, int j, int type, double v) {
    MpsParseResult *r = p->r;
    uint8_t &flags = st->bound_flags[j];
    double inf = p->inf_bound;
    // The first bound of a column starts from the defaults of its type: lower bound 0, upper bound
    // 1 for an integer column and infinity for others.
    if (flags == 0) {
        r->lb[j] = 0.0;
        r->ub[j] = r->col_type[j] == 'I' ? 1.0 : inf;
    }
    // Must be taken before the flags change, because the lower-bound case asks for it.
    bool first = flags == 0;
    switch (type) {
    case MPS_BOUND_LO:
    case MPS_BOUND_MI:
    case MPS_BOUND_LI:
        if (flags & 1) return 1;
        if (type == MPS_BOUND_LI) {
            // An integer bound turns a semi-continuous column (S) into a semi-integer one (N) and
            // a continuous column (C) into an integer one (I); other types stay as they are.
            if (r->col_type[j] == 'S') r->col_type[j] = 'N';
            else if (r->col_type[j] == 'C') r->col_type[j] = 'I';
        }
        r->lb[j] = type == MPS_BOUND_MI ? -inf : v;
        // A lower bound given first lifts the default upper bound of 1: LO 3 on an integer column
        // gives [3, infinity], not the empty [3, 1]. An upper bound that was given earlier is left
        // alone.
        if (first && r->col_type[j] == 'I') r->ub[j] = inf;
        flags |= 1;
        return 0;
    case MPS_BOUND_UP:
    case MPS_BOUND_PL:
    case MPS_BOUND_UI:
    case MPS_BOUND_SC:
    case MPS_BOUND_SI:
        if (flags & 2) return 1;
        if (type == MPS_BOUND_UI) {
            if (r->col_type[j] == 'S') r->col_type[j] = 'N';
            else if (r->col_type[j] == 'C') r->col_type[j] = 'I';
        } else if (type == MPS_BOUND_SC) {
            // SC keeps integrality: I, B and N become semi-integer, the others semi-continuous.
            r->col_type[j] = (r->col_type[j] == 'I' || r->col_type[j] == 'B' || r->col_type[j] == 'N') ? 'N' : 'S';
        } else if (type == MPS_BOUND_SI) {
            r->col_type[j] = 'N';
        }
        r->ub[j] = type == MPS_BOUND_PL ? inf : v;
        flags |= 2;
        return 0;
    case MPS_BOUND_FX:
    case MPS_BOUND_FR:
        // FX and FR set both sides, so either earlier bound makes them duplicates.
        if (flags & 3) return 1;
        r->lb[j] = type == MPS_BOUND_FR ? -inf : v;
        r->ub[j] = type == MPS_BOUND_FR ? inf : v;
        flags |= 3;
        return 0;
    case MPS_BOUND_BV:
        // BV has no duplicate check. It narrows the present bounds to [0, 1] and fails when
        // nothing would remain: after LO 2 the column cannot be binary, while after LO 1 it
        // becomes [1, 1].
        if (r->lb[j] > 1.0 || r->ub[j] < 0.0) {
            set_env_error(p->env, ERR_FILE_READ, 1,
                          "MPS reader: invalid bounds [%g, %g] for binary variable %s", r->lb[j],
                          r->ub[j], r->col_name[j]);
            return ERR_FILE_READ;
        }
        r->col_type[j] = 'B';
        if (r->lb[j] < 0.0) r->lb[j] = 0.0;
        if (r->ub[j] > 1.0) r->ub[j] = 1.0;
        // Both sides now count as given, so a later bound other than BV, or the type changes SC
        // and SI bring, is reported as a duplicate.
        flags |= 3;
        return 0;
    default:
        return 0;
    }
}

// Applies the bounds line by line through apply_bound. It needs bound_flags, which after_ranges
// creates first, and a column index that includes the columns added by RANGES.
int read_bounds(MpsParser *p, MpsState *st) {
    MpsParseResult *r = p->r;
    Env *env = p->env;
    int rc = 0;
    KSM_TRY(mps_need_col_index(p));
    char set_name[MPS_WORD_BUFFER];
    set_name[0] = '\0';
    int have_set = 0, set_warned = 0, resolved = 0;
    while (mps_next_line(p) == 0 && p->line[0] == ' ') {
        int type = bound_type_of(p->line);
        if (type < 0) return line_error(p);
        char words[3][MPS_WORD_BUFFER];
        int n = mps_split_words(p->line, words, 3);
        if (n < 0) return mps_field_too_long(p->env, p->line_no, p->line);
        if (n >= 3 && !set_warned) {
            // The name of the first bound vector is remembered. A different name is reported once,
            // and the bounds of all vectors are applied to the same columns.
            if (!have_set) {
                strcpy(set_name, words[1]);
                have_set = 1;
            } else if (strcmp(set_name, words[1]) != 0) {
                log_printf(env,
                           "Warning: found different names for bound vectors (%s and %s), names are ignored\n",
                           set_name, words[1]);
                set_warned = 1;
            }
        }
        int count = 0;
        int with_value = MPS_BOUND_KEYWORDS[type].has_value;
        char cut[MPS_LINE_BUFFER];
        if (with_value) {
            if (mps_read_values(p, 3, &count) != 0) return ERR_FILE_READ;
        } else {
            const char *text = p->line;
            // Once `resolved` has passed 10, a long line is cut to 23 characters. The fixed name
            // field, columns 15 to 22, is still whole, and text behind it can no longer become
            // part of the name.
            if (resolved > 10 && strlen(p->line) >= 24) {
                mps_cut_line(p->line, cut);
                text = cut;
            }
            if (mps_read_bound_name_line(env, text, p->line_no, &p->names, &count) != 0)
                return ERR_FILE_READ;
            // Gives apply_bound a defined number for the types whose keyword carries no value.
            p->values[0] = 0.0;
        }
        for (int k = 0; k < count; k++) {
            const char *name = k == 0 ? p->names.first : p->names.second;
            int j = with_value ? mps_name_index_find(&p->col_index, r->col_name.data(), name)
                               : mps_bound_column(p, name, &resolved);
            if (j < 0) {
                if (warn_ok(p))
                    log_printf(env, "Warning: column name %s in bound section not defined\n", name);
                continue;
            }
            // A duplicate leaves the column as the first bound made it and is just warned about;
            // the BV error ends the reading.
            rc = apply_bound(p, st, j, type, p->values[k]);
            if (rc == 1) {
                if (warn_ok(p)) log_printf(env, "Warning: duplicate bounds for column %s.\n", r->col_name[j]);
            } else if (rc != 0) {
                return rc;
            }
        }
    }
    return 0;
}

// After BOUNDS (also without one): negative upper bounds without a lower
// bound make a column free below; the marker sets of COLUMNS become SOS sets.
int finish_bounds(MpsParser *p, MpsState *st) {
    // May run repeatedly: a lower bound moved to minus infinity is no longer 0, so the first loop
    // does not touch it again, and the sets are built once. UP -5 without a lower bound gives
    // [-infinity, -5] instead of the empty [0, -5].
    MpsParseResult *r = p->r;
    for (int32_t j = 0; j < r->num_cols; j++)
        if (!(st->bound_flags[j] & 1) && r->lb[j] == 0.0 && r->ub[j] < 0.0) r->lb[j] = -p->inf_bound;
    if (st->marker_sets_built || st->col_sos_code.empty()) return 0;
    st->marker_sets_built = 1;
    int64_t members = 0;
    for (int32_t j = 0; j < r->num_cols; j++) members += st->col_sos_code[j] != 0;
    int64_t sets = st->marker_sets;
    // One place more than counted, which also avoids an empty array when the marker sets turn out
    // to have no columns.
    p->sos_cap = sets + 1;
    p->sos_member_cap = members + 1;
    if (r->sos_type.reserve(p->env, p->sos_cap) != 0 ||
        r->sos_start.reserve(p->env, p->sos_cap + 1) != 0 ||
        r->sos_member.reserve(p->env, p->sos_member_cap) != 0 ||
        r->sos_weight.reserve(p->env, p->sos_member_cap) != 0)
        return ERR_OUT_OF_MEMORY;
    // Neighbouring columns with the same code form one set, and a change of code starts the next.
    // The codes 0, 2, 2, 5 give a type 1 set with columns 1 and 2 and a type 2 set with column 3;
    // sos_start becomes 0, 2, 3. A marker set without columns leaves no trace.
    int32_t previous = 0;
    double weight = 0;
    for (int32_t j = 0; j < r->num_cols; j++) {
        int32_t code = st->col_sos_code[j];
        if (code == 0) {
            previous = 0;
            continue;
        }
        if (code != previous) {
            r->sos_type[r->num_sos] = (code & 1) ? 2 : 1;
            r->sos_start[r->num_sos] = r->num_sos_members;
            r->num_sos++;
            weight = 0;
            previous = code;
        }
        r->sos_member[r->num_sos_members] = j;
        // The weights are 1, 2, 3 and so on in column order, restarting with each set, because
        // markers carry no weights.
        r->sos_weight[r->num_sos_members] = ++weight;
        r->num_sos_members++;
    }
    r->sos_start[r->num_sos] = r->num_sos_members;
    return 0;
}

// ---- SOS ----

// The column and weight of an SOS member line: set name, column and weight,
// or column and weight, or a column alone (weight 0), as words; where that
// reading names no known column with a number for its weight, in fixed
// columns: the column in 15-22 with its weight from column 25 after the
// set name, or the column in 5-12 with its weight from column 15.  The
// column, or -1.
int sos_member(MpsParser *p, double *weight) {
    // For the column "MY X" in columns 5 to 8 and the weight 3 in column 15, the split gives MY, X
    // and 3. If no column is named X, the word reading fails and the second fixed layout finds "MY
    // X".
    MpsParseResult *r = p->r;
    const char *line = p->line;
    char words[3][MPS_WORD_BUFFER];
    int n = mps_split_words(line, words, 3);
    if (n < 0) return -1;
    *weight = 0.0;
    if (n >= 1) {
        const char *column = n == 3 ? words[1] : words[0];
        int j = mps_name_index_find(&p->col_index, r->col_name.data(), column);
        if (n < 2) return j;
        // A known column is not enough: its weight must be a finite number as well, or the line is
        // tried in fixed columns.
        if (j >= 0 && mps_parse_number(n == 3 ? words[2] : words[1], weight) == 0 &&
            std::isfinite(*weight))
            return j;
    }
    static const int NAME_FROM[2] = {15, 5}, NAME_TO[2] = {22, 12}, VALUE_AT[2] = {25, 15};
    char name[MPS_WORD_BUFFER];
    for (int f = 0; f < 2; f++) {
        // The length test keeps a layout from being tried on a line that ends before its weight
        // column.
        if (strlen(line) < size_t(VALUE_AT[f]) ||
            mps_fixed_name(line, NAME_FROM[f], NAME_TO[f], name) != 0 ||
            mps_fixed_value(line, VALUE_AT[f], weight) != 0 || !std::isfinite(*weight))
            continue;
        int j = mps_name_index_find(&p->col_index, r->col_name.data(), name);
        if (j >= 0) return j;
    }
    return -1;
}

// Reads SOS sets behind those already built from markers: read_sections calls finish_bounds first,
// so the two kinds share the arrays without overlapping.
int read_sos(MpsParser *p) {
    MpsParseResult *r = p->r;
    KSM_TRY(mps_need_col_index(p));
    int open = 0;
    while (mps_next_line(p) == 0 && p->line[0] == ' ') {
        const char *line = p->line;
        // An S in column 2 opens a set, so member lines must keep that column free of it. The
        // digit 1 in column 3 means type 1, everything else type 2.
        if (line[1] == 'S' || line[1] == 's') {
            if (r->num_sos + 1 >= p->sos_cap) {
                int64_t cap = mps_next_capacity(p->sos_cap, r->num_sos + 1);
                if (cap > MPS_MAX_COUNT) return line_error(p);
                if (r->sos_type.reserve(p->env, cap) != 0 ||
                    r->sos_start.reserve(p->env, cap + 1) != 0)
                    return ERR_OUT_OF_MEMORY;
                p->sos_cap = cap;
            }
            r->sos_type[r->num_sos] = line[2] == '1' ? 1 : 2;
            r->sos_start[r->num_sos] = r->num_sos_members;
            r->num_sos++;
            // The end of the open set is written at once and moved with each member, so sos_start
            // is consistent after every line, also for a set without members.
            r->sos_start[r->num_sos] = r->num_sos_members;
            open = 1;
            continue;
        }
        // `open` starts at 0 in each section, so a member line cannot extend a set from an earlier
        // section or from the markers.
        if (!open) return line_error(p);
        double weight = 0.0;
        int j = sos_member(p, &weight);
        if (j < 0) return line_error(p);
        if (r->num_sos_members >= p->sos_member_cap) {
            int64_t cap = mps_next_capacity(p->sos_member_cap, r->num_sos_members);
            if (cap > MPS_MAX_COUNT) return line_error(p);
            if (r->sos_member.reserve(p->env, cap) != 0 ||
                r->sos_weight.reserve(p->env, cap) != 0)
                return ERR_OUT_OF_MEMORY;
            p->sos_member_cap = cap;
        }
        r->sos_member[r->num_sos_members] = j;
        r->sos_weight[r->num_sos_members] = weight;
        r->num_sos_members++;
        r->sos_start[r->num_sos] = r->num_sos_members;
    }
    return 0;
}

// ---- Quadratic sections ----

struct QuadState {
    int32_t sections;   // sections read so far
    // Stays at 0 as long as there are objective sections only; the arrays and the record of an
    // earlier objective section are made when the first constraint section arrives.
    int32_t recorded;   // sections recorded in qsection_start / qsection_row
    int empty_warnings;
};

// For errors found after a section has been read: the current line is then already the next
// keyword and would mislead in a message.
int quad_error(MpsParser *p, const char *log_line, const char *text) {
    log_printf(p->env, "%s", log_line);
    set_env_error(p->env, ERR_FILE_READ, 1, "%s", text);
    return ERR_FILE_READ;
}

int quad_line_error(MpsParser *p, const char *log_line) {
    log_printf(p->env, "%s", log_line);
    set_env_error(p->env, ERR_FILE_READ, 1, "MPS read error at line %llu:\n%s", ull(p->line_no),
                  p->line);
    return ERR_FILE_READ;
}

// Stores the smaller column first, so that x*y and y*x give the same pair. finish_quad_section
// depends on that to find mirror elements and duplicates.
int add_qterm(MpsParser *p, int32_t i, int32_t j, double v) {
    MpsParseResult *r = p->r;
    if (r->num_qterms >= p->qterm_cap) {
        int64_t cap = mps_next_capacity(p->qterm_cap, r->num_qterms);
        if (cap > MPS_MAX_COUNT) {
            log_printf(p->env, "Warning: number of q terms exceeds two billion\n");
            return fail_text(p, nullptr, "MPS reader: number of q terms exceeds two billion");
        }
        if (r->qterm_col1.reserve(p->env, cap) != 0 ||
            r->qterm_col2.reserve(p->env, cap) != 0 ||
            r->qterm_value.reserve(p->env, cap) != 0)
            return ERR_OUT_OF_MEMORY;
        p->qterm_cap = cap;
    }
    r->qterm_col1[r->num_qterms] = i < j ? i : j;
    r->qterm_col2[r->num_qterms] = i < j ? j : i;
    r->qterm_value[r->num_qterms] = v;
    r->num_qterms++;
    return 0;
}

// Checks and compacts the terms from `start` on, in place, leaving the terms of earlier sections
// alone.
int finish_quad_section(MpsParser *p, int64_t start, bool full) {
    MpsParseResult *r = p->r;
    int64_t n = r->num_qterms - start;
    int32_t *c1 = r->qterm_col1.data() + start;
    int32_t *c2 = r->qterm_col2.data() + start;
    double *v = r->qterm_value.data() + start;
    if (full) {
        // Sorting puts the two mirror elements of a full matrix next to each other. Their values
        // were already doubled on reading, so keeping one is right: 3 at (x, y) and 3 at (y, x)
        // arrive as 6 and 6 and leave as the single term 6xy.
        sort_int_pair_asc_dbl(n, c1, c2, v);
        int64_t kept = 0;
        for (int64_t k = 0; k < n;) {
            if (c1[k] == c2[k]) {
                c1[kept] = c1[k];
                c2[kept] = c2[k];
                v[kept++] = v[k];
                k++;
                continue;
            }
            // An element without its mirror, or a mirror that differs by more than 1e-10, makes
            // the matrix unsymmetric. A pair listed four times passes here as two terms and is
            // caught by the duplicate check below.
            if (k + 1 >= n || c1[k + 1] != c1[k] || c2[k + 1] != c2[k] ||
                std::fabs(v[k + 1] - v[k]) > 1e-10)
                return quad_error(p, "Error: qmatrix isn't symmetric\n", "Qmatrix isn't symmetric");
            c1[kept] = c1[k];
            c2[kept] = c2[k];
            v[kept++] = v[k];
            k += 2;
        }
        n = kept;
    } else {
        if (normalize_q_terms(p->env, &n, c1, c2, v) != 0) return ERR_OUT_OF_MEMORY;
    }
    for (int64_t k = 1; k < n; k++)
        if (c1[k] == c1[k - 1] && c2[k] == c2[k - 1])
            return quad_error(p, "Error: duplicate quadratic elements\n", "Duplicate quadratic elements");
    // Gives back the places of the removed mirror elements, so the next section starts directly
    // after the kept terms.
    r->num_qterms = start + n;
    return 0;
}

int read_quad_section(MpsParser *p, QuadState *q, int kind) {
    MpsParseResult *r = p->r;
    Env *env = p->env;
    int rc = 0;
    KSM_TRY(mps_need_col_index(p));
    if (r->qterm_col1.empty()) {
        p->qterm_cap = r->num_cols + 1;
        if (r->qterm_col1.reserve(env, p->qterm_cap) != 0 ||
            r->qterm_col2.reserve(env, p->qterm_cap) != 0 ||
            r->qterm_value.reserve(env, p->qterm_cap) != 0)
            return ERR_OUT_OF_MEMORY;
    }
    // Allows one section for the objective and one per constraint: with an objective and two
    // constraints a fourth section fails.
    if (q->sections > r->num_rows - 1)
        return quad_line_error(p, "Error: too many quadratic sections\n");
    char words[2][MPS_WORD_BUFFER];
    int nw = mps_split_words(p->line, words, 2);
    if (nw < 0) return mps_field_too_long(p->env, p->line_no, p->line);
    // QCMATRIX must name a row, and a missing name fails below. QSECTION without a name is an
    // objective section.
    bool row_section = (kind == MPS_SEC_QCMATRIX) || (kind == MPS_SEC_QSECTION && nw >= 2);
    // QMATRIX and QCMATRIX list both triangles of the matrix, the other kinds one.
    bool full = kind == MPS_SEC_QMATRIX || kind == MPS_SEC_QCMATRIX;
    double factor = 1.0;
    int64_t start = r->num_qterms;
    if (row_section) {
        int row = nw >= 2 ? find_row(p, words[1]) : -1;
        // Only the first objective row may carry quadratic terms.
        if (row < 0 || (row > 0 && r->row_sense[row] == 'N'))
            return quad_line_error(p, "Error: a quadratic constraint isn't defined in row section.\n");
        if (row == 0) {
            if (r->num_qterms > 0)
                return quad_line_error(
                    p, "Error: quadratic objective must be the first quadrartic part in the MPS format\n");
            row_section = false;  // an objective section of its kind
        } else {
            // The section table is created with the first constraint section. If one objective
            // section came before, it is entered afterwards as section 0: QUADOBJ with 4 terms
            // followed by a section for row 7 gives the starts 0, 4 and the rows 0, 7.
            if (r->qsection_start.empty()) {
                if (r->qsection_start.reserve(env, int64_t(r->num_rows) + 2) != 0 ||
                    r->qsection_row.reserve(env, int64_t(r->num_rows) + 2) != 0)
                    return ERR_OUT_OF_MEMORY;
                if (q->sections >= 2)
                    return quad_line_error(p, "Error: two or more quadratic objective sections\n");
                if (q->sections == 1) {
                    r->qsection_start[0] = 0;
                    r->qsection_row[0] = 0;
                    q->recorded = 1;
                }
            }
            r->qsection_start[q->recorded] = int32_t(start);
            r->qsection_row[q->recorded] = row;
            q->recorded++;
            // In a QSECTION for a constraint the values count half. Together with the doubling of
            // mixed pairs below, 2 at (x, x) is stored as 1 and 2 at (x, y) as 2.
            if (kind == MPS_SEC_QSECTION) factor = 0.5;
        }
    }
    if (!row_section && !r->qsection_start.empty()) {
        r->qsection_start[q->recorded] = int32_t(start);
        r->qsection_row[q->recorded] = 0;
        q->recorded++;
    }
    q->sections++;
    char section_line[MPS_LINE_BUFFER];
    // Reading the terms overwrites p->line, and the warning about an empty section must still
    // quote the keyword line.
    strcpy(section_line, p->line);
    uint64_t section_line_no = p->line_no;
    while (mps_next_line(p) == 0 && p->line[0] == ' ') {
        int count = 0;
        int32_t found[3];
        rc = mps_read_entry(p, MPS_ENTRY_COLUMNS, found, &count);
        if (rc == 1) return ERR_FILE_READ;
        if (rc != 0 || count == 0) return line_error(p);
        int32_t col1 = found[0];
        for (int k = 0; k < count; k++) {
            int32_t col2 = found[k + 1];
            if (col1 < 0 || col2 < 0) {
                log_printf(env, "Error at line %llu:\n%s\n", ull(p->line_no), p->line);
                return quad_line_error(p, "  variable name in the quadratic section not found\n");
            }
            double v = p->values[k];
            if (std::isinf(v)) return line_error(p);
            if (v == 0.0) continue;
            v *= factor;
            // One element off the diagonal stands for two equal products, x*y and y*x. In a full
            // matrix the second one is removed by finish_quad_section.
            if (col1 != col2) v *= 2.0;
            rc = add_qterm(p, col1, col2, v);
            if (rc != 0) return rc;
        }
    }
    if (r->num_qterms == start && q->empty_warnings++ < MPS_WARNING_LIMIT)
        log_printf(env, "Warning: Empty quadratic constraint section at line %llu after %s\n",
                   ull(section_line_no), section_line);
    return finish_quad_section(p, start, full);
}

// ---- BILINEAR ----

int read_bilinear(MpsParser *p) {
    // Reads one bilinear term for the constraint named on the keyword line. A section holds
    // exactly one data line with one pair; more terms need more BILINEAR sections.
    MpsParseResult *r = p->r;
    Env *env = p->env;
    KSM_TRY(mps_need_col_index(p));
    char words[2][MPS_WORD_BUFFER];
    int nw = mps_split_words(p->line, words, 2);
    if (nw < 0) return mps_field_too_long(p->env, p->line_no, p->line);
    int row = nw >= 2 ? find_row(p, words[1]) : -1;
    // Covers an unknown or missing name and the objectives, which lie below num_objectives.
    if (row < 0 || row < r->num_objectives)
        return quad_line_error(p, "Error: a bilinear constraint isn't defined in row section.\n");
    auto exactly_one = [&]() {
        log_printf(env, "Error at line %llu:\n%s\n", ull(p->line_no), p->line);
        return quad_line_error(p, "  must specify exactly one quadratic term in the bilinear section\n");
    };
    if (mps_next_line(p) != 0 || p->line[0] != ' ') return exactly_one();
    int count = 0;
    int32_t found[3];
    int rc = mps_read_entry(p, MPS_ENTRY_COLUMNS, found, &count);
    if (rc == 1) return ERR_FILE_READ;
    if (rc != 0 || count != 1) return exactly_one();
    int32_t c1 = found[0];
    int32_t c2 = found[1];
    if (c1 < 0 || c2 < 0) {
        log_printf(env, "Error at line %llu:\n%s\n", ull(p->line_no), p->line);
        return quad_line_error(p, "  variable name in the bilinear section not found\n");
    }
    if (!std::isfinite(p->values[0])) return line_error(p);
    if (r->num_bilinear >= p->bilinear_cap) {
        int64_t cap = mps_next_capacity(p->bilinear_cap, r->num_bilinear);
        if (r->bilinear_col1.reserve(env, cap) != 0 ||
            r->bilinear_col2.reserve(env, cap) != 0 ||
            r->bilinear_value.reserve(env, cap) != 0 ||
            r->bilinear_row.reserve(env, cap) != 0)
            return ERR_OUT_OF_MEMORY;
        p->bilinear_cap = cap;
    }
    int32_t k = r->num_bilinear++;
    r->bilinear_col1[k] = c1;
    r->bilinear_col2[k] = c2;
    r->bilinear_value[k] = p->values[0];
    r->bilinear_row[k] = row;
    // Reads on to be sure that no second term follows. This also makes the next keyword the
    // current line, as read_sections expects.
    if (mps_next_line(p) == 0 && p->line[0] == ' ') return exactly_one();
    return 0;
}

// ---- PWLOBJ ----

int pwl_error(MpsParser *p, const char *format, const char *text) {
    // The format must hold exactly one %llu, which receives the line number.
    log_printf(p->env, format, ull(p->line_no));
    set_env_error(p->env, ERR_FILE_READ, 1, "%s", text);
    return ERR_FILE_READ;
}

// Collects the points of piecewise-linear objectives. The points of all columns share two arrays;
// pwl_start and pwl_count say which part belongs to a column.
int read_pwlobj(MpsParser *p) {
    MpsParseResult *r = p->r;
    Env *env = p->env;
    KSM_TRY(mps_need_col_index(p));
    // Sized for the columns at this point, including those from RANGES. A count of 0 means that
    // the column has no points.
    if (r->pwl_start.empty() && (r->pwl_start.reserve_zeroed(env, int64_t(r->num_cols) + 1) != 0 ||
                                 r->pwl_count.reserve_zeroed(env, int64_t(r->num_cols) + 1) != 0))
        return ERR_OUT_OF_MEMORY;
    int32_t current = -1;
    char current_name[MPS_WORD_BUFFER];
    current_name[0] = '\0';
    while (mps_next_line(p) == 0 && p->line[0] == ' ') {
        char words[3][MPS_WORD_BUFFER];
        int n = mps_split_words(p->line, words, 3);
        if (n < 0) return mps_field_too_long(p->env, p->line_no, p->line);
        double x, y;
        if (n < 3 || mps_parse_number(words[1], &x) != 0 || mps_parse_number(words[2], &y) != 0 ||
            std::isnan(x) || std::isnan(y))
            return pwl_error(p, "Error in the piecewise-linear objective section at line %llu\n",
                             "MPS reader: in the piecewise-linear objective section");
        // A new name closes the previous column by storing its number of points and opens the
        // next.
        if (current < 0 || strcmp(current_name, words[0]) != 0) {
            if (current >= 0) r->pwl_count[current] = int32_t(r->num_pwl_points - r->pwl_start[current]);
            current = mps_name_index_find(&p->col_index, r->col_name.data(), words[0]);
            if (current < 0)
                return pwl_error(p, "Error the piecewise-linear objective section at line %llu\n",
                                 "MPS reader: in the piecewise-linear objective section");
            // A count other than 0 shows that the column had its points earlier. They must be
            // consecutive, since one start and one count cannot describe two separate parts.
            if (r->pwl_count[current] != 0)
                return fail_text(p, "Error: objective pieces are separated for a variable\n",
                                 "MPS reader: objective pieces are separated for a variable");
            r->pwl_count[current] = -1;  // open
            r->pwl_start[current] = int32_t(r->num_pwl_points);
            strcpy(current_name, words[0]);
        }
        if (r->num_pwl_points >= p->pwl_cap) {
            int64_t cap = mps_next_capacity(p->pwl_cap, r->num_pwl_points);
            if (cap > MPS_MAX_COUNT) {
                log_printf(env, "Warning: number of objective pieces exceeds two billion\n");
                return fail_text(p, nullptr, "MPS reader: number of objective pieces exceeds two billion");
            }
            if (r->pwl_x.reserve(env, cap) != 0 ||
                r->pwl_y.reserve(env, cap) != 0)
                return ERR_OUT_OF_MEMORY;
            p->pwl_cap = cap;
        }
        r->pwl_x[r->num_pwl_points] = x;
        r->pwl_y[r->num_pwl_points] = y;
        r->num_pwl_points++;
    }
    // The last column has no following name to close it, and its count would stay at -1.
    if (current >= 0) r->pwl_count[current] = int32_t(r->num_pwl_points - r->pwl_start[current]);
    return 0;
}

// ---- The sections after COLUMNS ----

// Position of a section in the order after COLUMNS; -1 for any other.
int section_position(int section) {
    // Kinds with the same number share a place: SOS with SETS, and the four quadratic sections.
    // read_sections compares these numbers with its stage.
    switch (section) {
    case MPS_SEC_RHS: return 0;
    case MPS_SEC_RANGES: return 1;
    case MPS_SEC_BOUNDS: return 2;
    case MPS_SEC_SOS:
    case MPS_SEC_SETS: return 3;
    case MPS_SEC_QUADOBJ:
    case MPS_SEC_QMATRIX:
    case MPS_SEC_QSECTION:
    case MPS_SEC_QCMATRIX: return 4;
    case MPS_SEC_BILINEAR: return 5;
    case MPS_SEC_INDICATORS: return 6;
    case MPS_SEC_PWLOBJ: return 7;
    case MPS_SEC_NLOBJ: return 8;
    case MPS_SEC_NLCONS: return 9;
    case MPS_SEC_GENCONS: return 10;
    case MPS_SEC_SCENARIOS: return 11;
    case MPS_SEC_ENDATA: return 12;
    default: return -1;
    }
}

// Creates the bound flags once, when the position after RANGES is reached, also in files without
// BOUNDS. It must come before finish_bounds, which reads the flag of every column.
int after_ranges(MpsParser *p, MpsState *st) {
    if (!st->bound_flags.empty()) return 0;
    return st->bound_flags.reserve_zeroed(p->env, p->col_cap + 1);
}

int no_endata(MpsParser *p) {
    log_printf(p->env, "Error: line %llu not right or no ENDATA.\n", ull(p->line_no));
    set_env_error(p->env, ERR_FILE_READ, 1, "MPS reader: line %llu not right or no ENDATA",
                  ull(p->line_no));
    return ERR_FILE_READ;
}

// Refuses multi-objective models and checks the count on the keyword line before handing over to
// the scenario reader. The count must be whole and between 1 and MPS_MAX_COUNT, so that the cast
// to int is defined.
int read_scenarios_section(MpsParser *p) {
    MpsParseResult *r = p->r;
    if (r->num_objectives >= 2)
        return fail_text(p, "Error scenario feature is incompatible with multi-objective feature\n",
                         "MPS reader: scenario feature is incompatible with multi-objective feature");
    char words[2][MPS_WORD_BUFFER];
    int n = mps_split_words(p->line, words, 2);
    double count = 0;
    if (n < 2 || mps_parse_number(words[1], &count) != 0 || count != std::floor(count) ||
        count < 1 || count > MPS_MAX_COUNT) {
        log_printf(p->env, "Error reading number of scenarios at line %llu\n", ull(p->line_no));
        set_env_error(p->env, ERR_FILE_READ, 1, "MPS reader: failed to read number of scenarios");
        return ERR_FILE_READ;
    }
    return mps_read_scenarios(p, int(count));
}

// One pass over the sections in their order.  Quadratic sections may
// repeat, and so may BILINEAR sections.  A section out of order starts a
// second pass once, when the pass did not begin with RHS and the file has
// SOS sets (a file that puts BOUNDS and SOS before RHS).
int read_sections(MpsParser *p, MpsState *st) {
    MpsParseResult *r = p->r;
    // The lowest position that may come next; a section below it is out of order.
    int stage = 0;
    int second_pass = 0;
    int began_with_rhs = -1;
    QuadState quad{};
    char word[MPS_WORD_BUFFER];
    for (;;) {
        if (p->at_eof) return no_endata(p);
        first_word(p->line, word);
        int section = mps_section_by_word(word);
        // A line that starts with a blank here is data without a section and gets -1 even if its
        // first word is a keyword.
        int position = p->line[0] == ' ' ? -1 : section_position(section);
        if (began_with_rhs < 0) began_with_rhs = position == 0;
        if (position < 0) return no_endata(p);
        // Take BOUNDS, SOS, RHS: the stage is 4 after SOS, and RHS has position 0. The file did
        // not begin with RHS and has a set, so it goes on as the second pass with stage 1 after
        // RHS. Another step back is an error.
        if (position < stage) {
            bool any_sos = st->marker_sets > 0 || r->num_sos > 0;
            if (second_pass || began_with_rhs || !any_sos) return no_endata(p);
            second_pass = 1;
        }
        int rc = 0;
        // Any section behind RANGES needs the flags, and any behind BOUNDS needs the finished
        // bounds and marker sets, also when those sections are absent. Repeated calls return early
        // or change nothing.
        if (position > 1) KSM_TRY(after_ranges(p, st));
        if (position > 2) KSM_TRY(finish_bounds(p, st));
        switch (position) {
        case 0: rc = read_rhs(p); break;
        case 1: rc = read_ranges(p, st); break;
        case 2:
            KSM_TRY(after_ranges(p, st));
            rc = read_bounds(p, st);
            break;
        case 3: rc = read_sos(p); break;
        case 4:
            rc = read_quad_section(p, &quad, section);
            // The entry after the last recorded section holds the end of its terms. The next
            // section overwrites it with its own start, which is the same number.
            if (rc == 0 && !r->qsection_start.empty()) {
                r->num_qsections = quad.recorded;
                r->qsection_start[quad.recorded] = int32_t(r->num_qterms);
            }
            break;
        case 5: rc = read_bilinear(p); break;
        case 6: rc = mps_read_indicators(p); break;
        case 7: rc = read_pwlobj(p); break;
        case 8: rc = mps_read_nlobj(p); break;
        case 9: rc = mps_read_nlcons(p); break;
        case 10: rc = mps_read_gencons(p); break;
        case 11: rc = read_scenarios_section(p); break;
        default: return 0;  // ENDATA
        }
        if (rc != 0) return rc;
        // Quadratic and BILINEAR sections keep their stage and may repeat; the others move past
        // themselves, so a repetition is out of order.
        stage = position == 4 || position == 5 ? position : position + 1;
    }
}

}  // namespace

// ---- Shared parser services ----

int mps_next_line(MpsParser *p) {
    // Once the input has ended it stays ended. The line is emptied then, so the loops that test
    // for a leading blank stop and no old text is taken for a new line.
    if (p->at_eof) return 1;
    int zero_byte = 0;
    if (mps_read_line(p->file, p->line, &p->line_no, &zero_byte) == nullptr) {
        // A line with a zero byte ends the input like the end of the file;
        // the read fails with its own message when it ends.
        if (zero_byte) {
            p->zero_byte_line = p->line_no;
            log_printf(p->env, "Error at line %llu: the line holds a zero byte\n", ull(p->line_no));
        }
        p->at_eof = 1;
        p->line[0] = '\0';
        return 1;
    }
    return 0;
}

// Builds the column index when there is none or when the number of columns has changed, as it does
// when RANGES adds columns. Comparing the count suffices because columns are appended and keep
// their names.
int mps_need_col_index(MpsParser *p) {
    if (p->col_index.buckets != nullptr && p->col_index_cols == p->r->num_cols) return 0;
    p->col_index_cols = p->r->num_cols;
    return mps_name_index_build(p->env, &p->col_index, p->r->col_name.data(), p->r->num_cols);
}

namespace {

// Estimates the size of the uncompressed text from the file size and the suffix, for the first
// capacities only; the arrays still grow when the guess is too low. A .gz file of 1 MB counts as
// 15 MB.
double estimate_text_size(const char *path, double file_size) {
    size_t n = strlen(path);
    auto ends = [&](const char *suffix) {
        size_t k = strlen(suffix);
        return n >= k && strcasecmp(path + n - k, suffix) == 0;
    };
    double factor = 1.05;
    if (ends(".gz")) factor = 15;
    else if (ends(".bz2") || ends(".zip")) factor = 20;
    else if (ends(".7z")) factor = 10;
    double e = file_size * factor;
    // The minimum yields room for 16 rows, 38 columns and 60 nonzeros. read_rows and read_columns
    // rely on this when they write index 0 without growing the arrays first.
    if (e < 1600) e = 1600;
    if (e > 4e10) e = 4e10;
    return e;
}

// The file could not be read whole: the stream ended in an error, or its
// decompression found the data cut short or damaged.
int report_unreadable_end(Env *env, char kind, const char *path) {
    const char *why = kind == 'p' ? ": the compressed data are damaged or incomplete" : "";
    log_printf(env, "Error: unable to read file %s to its end%s\n", path, why);
    set_env_error(env, ERR_FILE_READ, 1, "MPS reader: unable to read file %s to its end%s", path,
                  why);
    return ERR_FILE_READ;
}

int parse_open_file(MpsParser *p, const char *path) {
    Env *env = p->env;
    MpsParseResult *r = p->r;
    struct stat info;
    // Directories are refused here because opening one for reading can succeed on Unix and fail
    // only when data are read.
    if (stat(path, &info) != 0 || S_ISDIR(info.st_mode)) {
        log_printf(env, "Error: Unable to open file %s\n", path);
        set_env_error(env, ERR_FILE_READ, 1, "Unable to open file %s", path);
        return ERR_FILE_READ;
    }
    double e = estimate_text_size(path, double(info.st_size));
    char error_text[COMPRESSED_ERROR_TEXT];
    error_text[0] = '\0';
    p->file = file_open_maybe_compressed(path, "r", &p->kind, error_text);
    if (p->file == nullptr) {
        // A text from the opener is more precise than the general message and is shown in its
        // place.
        if (error_text[0] != '\0') {
            log_printf(env, "Error: %s\n", error_text);
            set_env_error(env, ERR_FILE_READ, 1, "%s", error_text);
        } else {
            log_printf(env, "Error: Unable to open file %s\n", path);
            set_env_error(env, ERR_FILE_READ, 1, "Unable to open file %s", path);
        }
        return ERR_FILE_READ;
    }
    double pool = e / 72 + 2 * e / 100;
    // Small files get a small first chunk, about 244 bytes for the minimum estimate; from a pool
    // estimate of 11112 the chunk is 50000 bytes.
    uint64_t chunk = pool >= 11112 ? 50000 : uint64_t(4.5 * pool);
    r->name_pool = pool_create(env, chunk);
    p->row_cap = int64_t(e / 100);
    p->col_cap = int64_t(e / 100 + e / 72);
    p->nz_cap = int64_t(e / 100 + e / 36);
    if (r->name_pool == nullptr || r->row_name.reserve(env, p->row_cap) != 0 ||
        r->row_sense.reserve(env, p->row_cap) != 0 ||
        r->col_start.reserve(env, p->col_cap + 1) != 0 ||
        r->lb.reserve(env, p->col_cap) != 0 || r->ub.reserve(env, p->col_cap) != 0 ||
        r->col_type.reserve(env, p->col_cap) != 0 ||
        r->col_name.reserve(env, p->col_cap) != 0 ||
        r->row_index.reserve(env, p->nz_cap) != 0 ||
        r->coef.reserve(env, p->nz_cap) != 0)
        return ERR_OUT_OF_MEMORY;
    return 0;
}

// The file opened and its header read.
int open_and_read_header(MpsParser *p, const char *path) {
    KSM_TRY(parse_open_file(p, path));
    return read_header(p);
}

}  // namespace

// Parses into a record of its own and hands it over only on success. After a failure the caller's
// result has just the objective sense set, and there is nothing else in it to release.
int mps_parse_file(Env *env, const char *path, MpsParseResult *result, double inf_bound) {
    MpsParser *p = env_new<MpsParser>(env);
    MpsParseResult *r = env_new<MpsParseResult>(env);
    MpsState st{};
    if (p == nullptr || r == nullptr) {
        env_delete(env, p);
        env_delete(env, r);
        return mps_out_of_memory(env);
    }
    p->env = env;
    p->r = r;
    p->inf_bound = inf_bound;
    p->zero_tol = env->pv.KEST_PAR_ZERO;
    r->obj_sense = 1;
    // The starts must differ from 0 when a group is absent, since 0 is a valid start: a group
    // before the first constraint.
    r->lazy1_start = r->lazy2_start = r->lazy3_start = r->usercut_start = MPS_ABSENT_START;
    st.p = p;

    int rc = open_and_read_header(p, path);
    // The sense of the header is passed on even when the file fails later.
    result->obj_sense = r->obj_sense;
    if (rc != 0) goto cleanup;
    KSM_TRY_GOTO(read_rows(p, &st));
    KSM_TRY_GOTO(read_columns(p, &st));
    KSM_TRY_GOTO(read_sections(p, &st));
    KSM_TRY_GOTO(after_ranges(p, &st));
    KSM_TRY_GOTO(finish_bounds(p, &st));
    if (r->num_sos > 0 && !r->sos_start.empty()) r->sos_start[r->num_sos] = r->num_sos_members;

cleanup:
    // The section readers return the memory error without a message; it is reported here once for
    // all of them.
    if (rc == ERR_OUT_OF_MEMORY) mps_out_of_memory(env);
    // Whatever a section made of the cut input, the zero byte is the error.
    if (p->zero_byte_line != 0 && rc != ERR_OUT_OF_MEMORY) {
        set_env_error(env, ERR_FILE_READ, 1, "MPS read error at line %llu: the line holds a zero byte",
                      ull(p->zero_byte_line));
        rc = ERR_FILE_READ;
    }
    if (p->file != nullptr) {
        // After ENDATA a compressed stream is still read to its end and
        // checked, so that data cut short or damaged anywhere give no
        // model.  A failed read does not read on; but where the
        // decompression has already reported damage, that is the error
        // to show rather than what the damaged text made of the line.
        int closed = rc == 0 ? file_close_read_to_end(p->file, p->kind)
                             : file_close_maybe_compressed(p->file, p->kind);
        if (closed != 0 && (rc == 0 || (rc == ERR_FILE_READ && p->kind == 'p')))
            rc = report_unreadable_end(env, p->kind, path);
        p->file = nullptr;
    }
    // The indexes hold positions for use during parsing and are not part of the result, so they go
    // on success as well as on failure.
    mps_name_index_free(env, &p->row_index);
    mps_name_index_free(env, &p->col_index);
    if (rc == 0) {
        *result = std::move(*r);
    } else {
        mps_parse_result_free(env, r);
    }
    env_delete(env, r);
    env_delete(env, p);
    return rc;
}

// Parses the file, builds the model from the result and releases the result whether or not the
// build succeeded.
int mps_read_model(Env *env, const char *filename, Model **out) {
    // Checked before the other arguments so that the output can be set to null for every later
    // failure.
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (env == nullptr || filename == nullptr) return ERR_NULL_ARGUMENT;
    LocaleGuard guard{};
    // strtod follows the decimal point of the locale, so in a locale with a decimal comma "1.5"
    // would not be read whole. From here on the function must leave through the end, where the
    // caller's locale is restored.
    push_c_locale(env, &guard);
    MpsParseResult result{};
    int rc = mps_parse_file(env, filename, &result, env->pv.KEST_PAR_INFBOUND);
    if (rc == 0) {
        rc = mps_build_model(env, &result, out);
        mps_parse_result_free(env, &result);
    }
    pop_c_locale(&guard);
    return rc;
}
