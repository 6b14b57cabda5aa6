// MPS data lines read against the names the file has defined.  A data line
// is read as blank-separated words when its words look like free form, else
// in fixed columns; but a fixed-format line whose names hold blanks can
// split into words that also look like free form, with parts of the names
// taken for names and numbers ("A   22 1  R1  5" as the column A with the
// pairs 22 = 1 and R1 = 5).  Such a reading names rows or columns that do
// not exist.  These readers take the fixed-column reading instead when the
// free one names something unknown and the fixed one names only known
// rows and columns, in every section whose lines the fixed columns cover.
#include <cstring>

#include "files/mps_format.h"
#include "runtime/errors.h"

namespace {

int find_row(const MpsParser *p, const char *name) {
    return mps_name_index_find(&p->row_index, p->r->row_name.data(), name);
}

int find_col(const MpsParser *p, const char *name) {
    return mps_name_index_find(&p->col_index, p->r->col_name.data(), name);
}

// The names of an entry line looked up by kind: found[0] the column (-1
// when not looked up), found[1] and found[2] the names of the pairs.
// True when every name looked up is known.
bool entry_names_known(const MpsParser *p, int kind, const char *first, const MpsNamePair *names,
                       int count, int32_t *found) {
    bool known = true;
    found[0] = -1;
    if (kind != MPS_ENTRY_ROWS) {
        found[0] = find_col(p, first);
        known = found[0] >= 0;
    }
    for (int k = 0; k < count; k++) {
        const char *name = k == 0 ? names->first : names->second;
        found[k + 1] = kind == MPS_ENTRY_COLUMNS ? find_col(p, name) : find_row(p, name);
        known = known && found[k + 1] >= 0;
    }
    return known;
}

}  // namespace

int mps_read_entry(MpsParser *p, int kind, int32_t *found, int *count) {
    found[0] = found[1] = found[2] = -1;
    KSM_TRY(mps_read_entry_line(p->env, p->line, p->line_no, p->first_name, &p->names, p->values,
                                count));
    if (entry_names_known(p, kind, p->first_name, &p->names, *count, found) || *count == 0 ||
        strlen(p->line) < 25)
        return 0;
    char first[MPS_WORD_BUFFER];
    MpsNamePair names;
    double values[2];
    int fixed_count = 0;
    int32_t fixed_found[3];
    if (mps_read_entry_fixed(nullptr, p->line, p->line_no, first, &names, values,
                             &fixed_count) != 0 ||
        fixed_count == 0 || !entry_names_known(p, kind, first, &names, fixed_count, fixed_found))
        return 0;
    strcpy(p->first_name, first);
    p->names = names;
    p->values[0] = values[0];
    p->values[1] = values[1];
    *count = fixed_count;
    memcpy(found, fixed_found, sizeof(fixed_found));
    return 0;
}

int mps_read_values(MpsParser *p, int mode, int *count) {
    if (mps_read_rhs_line(p->env, mode, p->line, p->line_no, &p->names, p->values, count) != 0)
        return ERR_FILE_READ;
    auto known = [&](const char *name) {
        return mode == 3 ? find_col(p, name) >= 0 : find_row(p, name) >= 0;
    };
    bool all_known = true;
    for (int k = 0; k < *count; k++)
        all_known = all_known && known(k == 0 ? p->names.first : p->names.second);
    if (all_known || strlen(p->line) < 25) return 0;
    MpsNamePair fixed;
    double values[2];
    int fixed_count = 0;
    if (mps_read_rhs_fixed(nullptr, p->line, p->line_no, &fixed, values, &fixed_count) != 0)
        return 0;
    for (int k = 0; k < fixed_count; k++)
        if (!known(k == 0 ? fixed.first : fixed.second)) return 0;
    p->names = fixed;
    p->values[0] = values[0];
    p->values[1] = values[1];
    *count = fixed_count;
    return 0;
}

int mps_bound_column(MpsParser *p, const char *name, int *resolved) {
    int j = find_col(p, name);
    if (j >= 0) return j;
    // The column name in fixed columns 15-22 (a name that ends in a number
    // splits into a name and a word that reads as a value).
    char fixed[MPS_WORD_BUFFER];
    if (strlen(p->line) >= 15 && mps_fixed_name(p->line, 15, 22, fixed) == 0) {
        j = find_col(p, fixed);
        if (j >= 0) return j;
    }
    // The line cut after column 23: text beyond the fixed fields dropped.
    if (strlen(p->line) < 24) return -1;
    char cut[MPS_LINE_BUFFER];
    MpsNamePair retry;
    int count = 0;
    mps_cut_line(p->line, cut);
    if (mps_read_bound_name_line(nullptr, cut, p->line_no, &retry, &count) != 0) return -1;
    j = find_col(p, retry.first);
    if (j >= 0) (*resolved)++;
    return j;
}
