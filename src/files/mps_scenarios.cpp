// Reader of the MPS SCENARIOS section: per scenario a NAME line and the
// optional COLUMNS (objective), RHS and BOUNDS sub-sections of its changes.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "files/mps_format.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

namespace {

// Turns the section's text into four change lists (objective, right-hand side, lower and upper
// bounds) that the scenarios share, with start arrays that give scenario s the entries start[s] to
// start[s+1]-1. mps_read_scenarios makes the first room and hands over to read_section, which
// looks at the parser's current line, opens a scenario at NAME and passes sub-section lines to the
// reader for their kind. Those readers look names up and append through change_append. The line
// that ends a sub-section stays current in the shared parser, so the main loop must examine it
// before reading on.
unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

// The format must take a %llu and then a %s, in that order, for the line number and the line text.
int error_at(MpsParser *p, const char *format) {
    return mps_line_error_log(p->env, p->line_no, p->line, format, ull(p->line_no), p->line);
}

// First token of a line, upper-cased and cut to `cut` characters.
void line_token(const char *line, char *out, int cut) {
    const char *s = line;
    while (*s == ' ' || *s == '\t') s++;
    int n = 0;
    // The buffer needs cut + 1 bytes: callers pass 7 with char[8], just enough for COLUMNS and the
    // terminator.
    while (s[n] != '\0' && s[n] != ' ' && s[n] != '\t' && n < cut) {
        // The cast keeps toupper defined for bytes above 127, which are negative where char is
        // signed.
        out[n] = char(toupper(static_cast<unsigned char>(s[n])));
        n++;
    }
    out[n] = '\0';
}

int change_append(Env *env, MpsChangeList *list, int32_t index, double value) {
    if (list->count >= list->capacity) {
        // Grows by about a fifth, with at least 1000 entries: the first append computes 1 and gets
        // 1000, and the append at count 1000 gets int(1001 * 1.2) = 1201.
        int64_t cap = int64_t(double(list->count + 1) * 1.2);
        if (cap < 1000) cap = 1000;
        if (list->index.reserve(env, cap) != 0 ||
            list->value.reserve(env, cap) != 0)
            return ERR_OUT_OF_MEMORY;
        // Raised only after both arrays have grown, so a failed reserve never leaves a capacity
        // that one of them lacks.
        list->capacity = cap;
    }
    list->index[list->count] = index;
    list->value[list->count] = value;
    list->count++;
    return 0;
}

// The values also index seen, lists and messages in read_section, so their order must match those
// arrays.
enum { SUB_COLUMNS = 0, SUB_RHS = 1, SUB_BOUNDS = 2 };

// A line that ends the data lines of a sub-section.
bool ends_subsection(const MpsParser *p, int kind) {
    if (p->at_eof || p->line[0] != ' ') return true;
    char token[8];
    line_token(p->line, token, 7);
    if (strcmp(token, "NAME") == 0 || strcmp(token, "ENDATA") == 0 || strcmp(token, "BOUNDS") == 0)
        return true;
    // RHS ends only COLUMNS, since a data line of an RHS sub-section may itself begin with RHS as
    // its set name. COLUMNS ends the other two kinds.
    if (kind == SUB_COLUMNS) return strcmp(token, "RHS") == 0;
    return strcmp(token, "COLUMNS") == 0;
}

int read_columns_line(MpsParser *p, int32_t scenario) {
    MpsParseResult *r = p->r;
    (void)scenario;
    int count = 0;
    int32_t found[3];
    int rc = mps_read_entry(p, MPS_ENTRY_COLUMN_ROWS, found, &count);
    if (rc == 1) return ERR_FILE_READ;
    if (rc != 0 || count != 1 || p->first_name[0] == '\0')
        return error_at(p, "Error at line %llu, expected line with VarName OBJNAME Value in scenario section:\n%s\n");
    int j = found[0];
    if (j < 0) return error_at(p, "Error at line %llu, unknown column in scenario section:\n%s\n");
    // Only the objective in row 0 can be changed here; a coefficient for another row is an error.
    if (r->num_objectives == 0 || strcmp(p->names.first, r->row_name[0]) != 0)
        return error_at(p, "Error at line %llu, unexpected row in column scenario section:\n%s\n");
    if (std::isnan(p->values[0])) return mps_line_error(p->env, p->line_no, p->line);
    return change_append(p->env, &r->scen_obj, j, p->values[0]);
}

int read_rhs_line(MpsParser *p) {
    MpsParseResult *r = p->r;
    int count = 0;
    if (mps_read_values(p, 1, &count) != 0) return ERR_FILE_READ;
    if (count < 1 || count > 2)
        return error_at(p,
                        "Error at line %llu, expected line with RHS1 VarName Value (VarName Value) in scenario "
                        "section:\n%s\n");
    for (int k = 0; k < count; k++) {
        const char *name = k == 0 ? p->names.first : p->names.second;
        int row = mps_name_index_find(&p->row_index, r->row_name.data(), name);
        // Below 1 covers both an unknown name and row 0, the objective; other free rows (sense N)
        // have no right-hand side to change.
        if (row < 1 || r->row_sense[row] == 'N')
            return error_at(p, "Error at line %llu, unknown row in scenario section:\n%s\n");
        if (std::isnan(p->values[k])) return mps_line_error(p->env, p->line_no, p->line);
        // Stored without the objective row, so row 3 of the name table becomes constraint 2.
        KSM_TRY(change_append(p->env, &r->scen_rhs, row - 1, p->values[k]));
    }
    return 0;
}

int read_bounds_line(MpsParser *p, uint8_t *changed, int *resolved) {
    MpsParseResult *r = p->r;
    char type[MPS_WORD_BUFFER];
    line_token(p->line, type, MPS_MAX_WORD);
    static const char *const invalid[] = {"BV", "LI", "UI", "SC", "SI"};
    for (const char *t : invalid)
        if (strcmp(type, t) == 0)
            return error_at(p, "Error at line %llu, invalid BOUND keyword in scenario section:\n%s\n");
    int kind = -1;
    static const char *const valid[] = {"LO", "UP", "FX", "FR", "MI", "PL"};
    // The position in this table becomes kind, which the value test, the bits table and the
    // infinity choices below rely on: 0 to 2 (LO, UP, FX) carry a value, 3 to 5 do not.
    for (int k = 0; k < 6; k++)
        if (strcmp(type, valid[k]) == 0) kind = k;
    if (kind < 0) return error_at(p, "Error at line %llu, expected BOUND keyword in scenario section:\n%s\n");
    int count = 0;
    bool with_value = kind <= 2;
    char cut[MPS_LINE_BUFFER];
    size_t length = strlen(p->line);
    if (with_value) {
        if (mps_read_values(p, 3, &count) != 0) return ERR_FILE_READ;
    } else {
        const char *text = p->line;
        // The count is kept by the caller for one whole BOUNDS sub-section, so the same text can
        // be read uncut early on and cut later.
        if (*resolved > 10 && length > 23) {
            mps_cut_line(p->line, cut);
            text = cut;
        }
        if (mps_read_bound_name_line(p->env, text, p->line_no, &p->names, &count) != 0)
            return ERR_FILE_READ;
    }
    double inf = p->inf_bound;
    for (int k = 0; k < count; k++) {
        const char *name = k == 0 ? p->names.first : p->names.second;
        int j = with_value ? mps_name_index_find(&p->col_index, r->col_name.data(), name)
                           : mps_bound_column(p, name, resolved);
        if (j < 0) return error_at(p, "Error at line %llu, unknown column in scenario section:\n%s\n");
        // Bits of the bounds this line changes: 1 lower, 2 upper.
        static const uint8_t bits[] = {1, 2, 3, 3, 1, 2};
        // LO and then UP on one column is accepted (bits 1 and 2), but a following FX needs both
        // bits and is refused.
        if (changed[j] & bits[kind])
            return error_at(p, "Error at line %llu, column appears multiple times in scenario BOUNDS section:\n%s\n");
        double v = with_value ? p->values[k] : 0.0;
        if (std::isnan(v)) return mps_line_error(p->env, p->line_no, p->line);
        // Both values are computed for every kind, but only those named in bits are stored: MI
        // gives upper 0 here, and that 0 is never appended.
        double lower = kind == 3 || kind == 4 ? -inf : v;
        double upper = kind == 3 || kind == 5 ? inf : v;
        int rc = 0;
        if (bits[kind] & 1) rc = change_append(p->env, &r->scen_lb, j, lower);
        if (rc == 0 && (bits[kind] & 2)) rc = change_append(p->env, &r->scen_ub, j, upper);
        if (rc != 0) return rc;
        // Set inside the loop, so a column named twice on the same line is caught as well.
        changed[j] |= bits[kind];
    }
    return 0;
}

// Room for scenario s in the scenario arrays (its name and the starts of
// its change lists).  The arrays grow with the scenarios the file holds
// rather than with the count it declares, so that a huge count in a short
// file fails as missing scenarios instead of allocating for all of them.
int scenario_room(MpsParser *p, int count, int32_t s) {
    MpsParseResult *r = p->r;
    // Scenario s writes start[s] and start[s + 1], hence s + 2 entries.
    const int64_t need = int64_t(s) + 2;
    // Testing one start array is enough because all four are grown together to the same room.
    if (need <= r->scen_lb.start.capacity() && s < r->scen_name.capacity()) return 0;
    // Doubling is capped at count + 1, which still covers need because the caller ensures s <
    // count. With 1000 declared and room for 64, s = 63 needs 65 and asks for 130. The 64-bit sum
    // cannot overflow for the largest int count.
    const int64_t room = std::min<int64_t>(int64_t(count) + 1, 2 * need);
    if (r->scen_name.reserve_zeroed(p->env, room) != 0) return ERR_OUT_OF_MEMORY;
    MpsChangeList *all[4] = {&r->scen_obj, &r->scen_rhs, &r->scen_lb, &r->scen_ub};
    for (MpsChangeList *l : all)
        if (l->start.reserve_zeroed(p->env, room) != 0) return ERR_OUT_OF_MEMORY;
    return 0;
}

// The current line on entry is the section header, so one line is read before the loop. The array
// changed must hold at least num_cols bytes.
int read_section(MpsParser *p, int count, uint8_t *changed) {
    MpsParseResult *r = p->r;
    Env *env = p->env;
    // BOUNDS has no single list, as it fills both the lower and the upper one; its ends are set
    // separately below.
    MpsChangeList *lists[3] = {&r->scen_obj, &r->scen_rhs, nullptr};
    int32_t scenario = -1;
    int seen[3] = {0, 0, 0};
    mps_next_line(p);
    for (;;) {
        if (p->at_eof) return 0;  // the parser reports the missing ENDATA
        char token[8];
        line_token(p->line, token, 7);
        // ENDATA counts only in the first column; an indented one ends a sub-section but is then
        // refused as an unexpected line.
        if (p->line[0] != ' ' && strcmp(token, "ENDATA") == 0) {
            if (scenario + 1 == count) return 0;
            return mps_line_error_log(env, p->line_no, p->line,
                                      "Error at line %llu, missing scenarios, expected %d found %d:\n%s\n",
                                      ull(p->line_no), count, scenario + 1, p->line);
        }
        if (p->line[0] != ' ')
            return error_at(p, "Error at line %llu, space at beginning of line in scenario section missing:\n%s\n");
        if (strcmp(token, "NAME") == 0) {
            // Checked before the increment, so scenario stays below count and the room computed
            // for it suffices.
            if (scenario + 1 >= count)
                return error_at(p, "Error at line %llu, scenario section should have finished:\n%s\n");
            scenario++;
            KSM_TRY(scenario_room(p, count, scenario));
            char words[2][MPS_WORD_BUFFER];
            int n = mps_split_words(p->line, words, 2);
            if (n < 0) return mps_field_too_long(p->env, p->line_no, p->line);
            // A NAME line without a second word gives the scenario an empty name.
            const char *name = n >= 2 ? words[1] : "";
            size_t len = strlen(name);
            // The words buffer is local to this block, so the name is copied into the result's
            // name pool.
            char *copy = static_cast<char *>(pool_alloc(env, r->name_pool, len + 1));
            if (copy == nullptr) return ERR_OUT_OF_MEMORY;
            memcpy(copy, name, len + 1);
            r->scen_name[scenario] = copy;
            MpsChangeList *all[4] = {&r->scen_obj, &r->scen_rhs, &r->scen_lb, &r->scen_ub};
            for (MpsChangeList *l : all) {
                l->start[scenario] = l->count;
                // Start and end are made equal first, so a kind without a sub-section leaves an
                // empty range. With 5 entries stored, scenario 2 gets start[2] = start[3] = 5;
                // three RHS changes later move start[3] to 8.
                l->start[scenario + 1] = l->count;
            }
            seen[0] = seen[1] = seen[2] = 0;
            mps_next_line(p);
            continue;
        }
        int kind = strcmp(token, "COLUMNS") == 0 ? SUB_COLUMNS
                   : strcmp(token, "RHS") == 0   ? SUB_RHS
                   : strcmp(token, "BOUNDS") == 0 ? SUB_BOUNDS
                                                  : -1;
        if (kind < 0) return error_at(p, "Error at line %llu, unexpected line in scenario section:\n%s\n");
        // A sub-section needs an open scenario, and each kind may occur once in it, since its
        // entries must form one contiguous range.
        if (scenario < 0 || seen[kind]) {
            static const char *const messages[] = {
                "Error at line %llu, scenario has multiple COLUMNS sections or missing NAME section:\n%s\n",
                "Error at line %llu, scenario has multiple RHS sections or missing NAME section:\n%s\n",
                "Error at line %llu, scenario has multiple BOUNDS sections or missing NAME section:\n%s\n",
            };
            return error_at(p, messages[kind]);
        }
        seen[kind] = 1;
        int resolved = 0;
        // Repeats are judged within one scenario, so marks from the previous one must not remain.
        if (kind == SUB_BOUNDS) memset(changed, 0, size_t(r->num_cols));
        // Reads past the keyword line first, then stops on the ending line without consuming it.
        while (mps_next_line(p) == 0 && !ends_subsection(p, kind)) {
            KSM_TRY(kind == SUB_COLUMNS ? read_columns_line(p, scenario)
                    : kind == SUB_RHS   ? read_rhs_line(p)
                                        : read_bounds_line(p, changed, &resolved));
        }
        if (kind == SUB_BOUNDS) {
            r->scen_lb.start[scenario + 1] = r->scen_lb.count;
            r->scen_ub.start[scenario + 1] = r->scen_ub.count;
        } else {
            lists[kind]->start[scenario + 1] = lists[kind]->count;
        }
    }
}

}  // namespace

int mps_read_scenarios(MpsParser *p, int count) {
    MpsParseResult *r = p->r;
    Env *env = p->env;
    // Column names are looked up in COLUMNS and BOUNDS lines, so the index must exist before any
    // line is read.
    KSM_TRY(mps_need_col_index(p));
    r->num_scenarios = count;
    // The first scenarios' room; more as the file brings them.
    const int64_t first = std::min<int64_t>(int64_t(count) + 1, 64);
    if (r->scen_name.reserve_zeroed(env, first) != 0) return ERR_OUT_OF_MEMORY;
    MpsChangeList *all[4] = {&r->scen_obj, &r->scen_rhs, &r->scen_lb, &r->scen_ub};
    for (MpsChangeList *l : all)
        if (l->start.reserve_zeroed(env, first) != 0) return ERR_OUT_OF_MEMORY;
    EnvArray<uint8_t> changed;
    // One extra byte keeps the request above zero for a model without columns.
    if (changed.reserve_zeroed(env, int64_t(r->num_cols) + 1) != 0) return ERR_OUT_OF_MEMORY;
    return read_section(p, count, changed.data());
}
