// MPS line, word and number readers, name indexes, growing arrays and the
// release of a parse result.  Every routine works on caller-owned buffers
// and keeps no state between calls.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "files/mps_format.h"
#include "model/genconstr_store.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "runtime/text.h"

// ---- Keyword lookups ----

int mps_genconstr_type_by_name(const char *word) {
    char upper[MPS_WORD_BUFFER];
    size_t n = 0;
    for (; word[n] != '\0' && n + 1 < sizeof upper; n++)
        upper[n] = char(toupper(static_cast<unsigned char>(word[n])));
    if (word[n] != '\0') return -1;
    upper[n] = '\0';
    return genconstr_type_by_name(upper);
}

int mps_nl_opcode_by_name(const char *word) {
    for (int k = 0; k < MPS_NUM_NL_OPCODES; k++)
        if (strcasecmp(word, MPS_NL_OPCODE_NAMES[k]) == 0) return k;
    return -1;
}

int mps_section_by_word(const char *word) {
    size_t length = strlen(word);
    for (int k = 0; k < MPS_SEC_COUNT; k++) {
        const MpsKeyword &key = MPS_SECTION_KEYWORDS[k];
        if (key.compare_length == 0 || k == MPS_SEC_SOS || k == MPS_SEC_SETS ||
            k == MPS_SEC_QUADOBJ || k == MPS_SEC_QMATRIX) {
            // Whole-word keywords (SOS, SETS, QUADOBJ and QMATRIX must be
            // the whole word although their cut length is longer).
            if (strcasecmp(word, key.word) == 0) return k;
            continue;
        }
        size_t n = length < size_t(key.compare_length) ? length : size_t(key.compare_length);
        if (n >= strlen(key.word) && strncasecmp(word, key.word, strlen(key.word)) == 0) return k;
    }
    return -1;
}

// ---- Parse result ----

void mps_parse_result_free(Env *env, MpsParseResult *r) {
    if (r == nullptr) return;
    pool_free(env, &r->name_pool);
    // The arrays free themselves with the record they are replaced by.
    const int32_t sense = r->obj_sense;
    *r = MpsParseResult{};
    r->obj_sense = sense;
}

// ---- Name index ----

int mps_name_index_build(Env *env, MpsNameIndex *index, const char *const *names,
                         int32_t count) {
    mps_name_index_free(env, index);
    int64_t want = int64_t(count) * 14 / 10 + 1;
    if (want > 2000000000) want = 2000000000;
    uint32_t size = uint32_t(next_prime(int32_t(want)));
    if (size == 0) size = 1;
    int32_t *bucket_of = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(count + 1)));
    int32_t *buckets = static_cast<int32_t *>(env_calloc(env, size, sizeof(int32_t)));
    int32_t *overflow = nullptr;
    int64_t overflow_size = 2;
    int64_t offset = 2;
    if (bucket_of == nullptr || buckets == nullptr) goto cleanup;
    for (int32_t k = 0; k < count; k++) {
        bucket_of[k] = int32_t(name_hash(names[k], size));
        buckets[bucket_of[k]]++;
    }
    for (uint32_t b = 0; b < size; b++)
        if (buckets[b] >= 2) overflow_size += buckets[b] + 1;
    overflow = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(overflow_size)));
    if (overflow == nullptr) goto cleanup;
    overflow[0] = overflow[1] = 0;
    for (uint32_t b = 0; b < size; b++) {
        int32_t k = buckets[b];
        if (k == 0) {
            buckets[b] = -1;
        } else if (k >= 2) {
            buckets[b] = -int32_t(offset);
            overflow[offset] = 0;
            offset += k + 1;
        }
    }
    for (int32_t k = 0; k < count; k++) {
        int32_t b = bucket_of[k];
        if (buckets[b] < -1) {
            int32_t a = -buckets[b];
            overflow[a + 1 + overflow[a]] = k;
            overflow[a]++;
        } else {
            buckets[b] = k;
        }
    }
    env_free(env, bucket_of);
    index->buckets = buckets;
    index->overflow = overflow;
    index->size = size;
    return 0;

cleanup:
    env_free(env, bucket_of);
    env_free(env, buckets);
    return ERR_OUT_OF_MEMORY;
}

// In a bucket of one name the entry is that name's position; the build
// writes the count 1 first and the position over it, so a single-name
// bucket always holds a position >= 0.
int mps_name_index_find(const MpsNameIndex *index, const char *const *names, const char *name) {
    if (index == nullptr || index->buckets == nullptr) return -1;
    return name_hash_lookup(name, names, index->buckets, index->overflow, index->size);
}

void mps_name_index_free(Env *env, MpsNameIndex *index) {
    env_free(env, index->buckets);
    env_free(env, index->overflow);
    index->buckets = nullptr;
    index->overflow = nullptr;
    index->size = 0;
}

// ---- Growing arrays ----

int64_t mps_next_capacity(int64_t capacity, int64_t needed) {
    int64_t grown = capacity + capacity / 2;
    if (grown < needed + 1) grown = needed + 1;
    if (grown < 16) grown = 16;
    return grown;
}

// ---- Lines ----

char *mps_read_line(FILE *file, char *line, uint64_t *line_no, int *zero_byte) {
    *zero_byte = 0;
    for (;;) {
        if (fgets(line, MPS_LINE_BUFFER, file) == nullptr) return nullptr;
        (*line_no)++;
        size_t n = strlen(line);
        // fgets stops after a line end, at the end of the buffer or at the
        // end of the file: a text that stops short of all three was cut by
        // a zero byte, and the rest of its line would be lost.
        if (n < size_t(MPS_LINE_BUFFER - 1) && (n == 0 || line[n - 1] != '\n') && !feof(file) &&
            !ferror(file)) {
            *zero_byte = 1;
            return nullptr;
        }
        // A line of exactly the buffer's length: its end of line belongs to
        // it and is no line of its own.
        if (n == size_t(MPS_LINE_BUFFER - 1) && line[n - 1] != '\n') {
            int c = fgetc(file);
            if (c != '\n' && c != EOF) ungetc(c, file);
        }
        if (line[0] == '*') continue;
        while (n > 0 && isspace(static_cast<unsigned char>(line[n - 1]))) n--;
        // Empty, white space only, or one character: not significant.
        if (n <= 1) continue;
        line[n] = '\0';
        return line;
    }
}

int mps_out_of_memory(Env *env) {
    log_printf(env, "Error: out of memory.\n");
    set_env_error(env, ERR_OUT_OF_MEMORY, 1, "Out of memory in MPS reader");
    return ERR_OUT_OF_MEMORY;
}

int mps_field_too_long(Env *env, uint64_t line_no, const char *line) {
    return mps_line_error_log(env, line_no, line,
                              "Error at line %llu, MPS data field longer than %d characters:\n%s\n",
                              static_cast<unsigned long long>(line_no), MPS_MAX_WORD, line);
}

int mps_line_error(Env *env, uint64_t line_no, const char *line) {
    return mps_line_error_log(env, line_no, line, "Error at line %llu:\n%s\n",
                              static_cast<unsigned long long>(line_no), line);
}

void mps_cut_line(const char *line, char *out) {
    size_t n = strlen(line);
    if (n > 23) n = 23;
    memcpy(out, line, n);
    while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\t')) n--;
    out[n] = '\0';
}

int mps_line_error_log(Env *env, uint64_t line_no, const char *shown, const char *format, ...) {
    if (env == nullptr) return ERR_FILE_READ;
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    log_printf(env, "%s", text);
    set_env_error(env, ERR_FILE_READ, 1, "MPS read error at line %llu:\n%s",
                  static_cast<unsigned long long>(line_no), shown);
    return ERR_FILE_READ;
}

// ---- Numbers ----

int mps_parse_number(const char *text, double *value) {
    *value = 0.0;
    if (text == nullptr || text[0] == '\0') return 1;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        uint64_t bits = 0;
        int digits = 0;
        const char *s = text + 2;
        for (; *s != '\0'; s++, digits++) {
            int c = static_cast<unsigned char>(*s);
            if (!isxdigit(c) || digits >= 16) return 1;
            int d = isdigit(c) ? c - '0' : (tolower(c) - 'a' + 10);
            bits = (bits << 4) | uint64_t(d);
        }
        if (digits == 0) return 1;
        double v;
        memcpy(&v, &bits, sizeof(v));
        *value = v;
        return 0;
    }
    // A number must start the field: strtod would skip leading white space.
    if (isspace(static_cast<unsigned char>(text[0]))) return 1;
    char *end = nullptr;
    errno = 0;
    double v = strtod(text, &end);
    if (end == text || *end != '\0') return 1;
    *value = v;
    return 0;
}

// ---- Words ----

int mps_split_words(const char *line, char (*words)[MPS_WORD_BUFFER], int max_words) {
    int count = 0;
    const char *s = line;
    if (max_words > 0) words[0][0] = '\0';
    for (;;) {
        while (*s == ' ' || *s == '\t') s++;
        if (*s == '\0') break;
        const char *start = s;
        while (*s != '\0' && *s != ' ' && *s != '\t') s++;
        size_t n = size_t(s - start);
        if (count < max_words) {
            if (n > size_t(MPS_MAX_WORD)) return -1;
            memcpy(words[count], start, n);
            words[count][n] = '\0';
        }
        count++;
    }
    return count;
}

namespace {

int starts_with_letter(const char *word) {
    return isalpha(static_cast<unsigned char>(word[0])) != 0;
}

// A name in fixed columns from..to (1-based): from its first non-blank
// character at `from` or later to its last non-blank at `to` or before.
// 1 when the field is blank (its last character would lie before `from`).
int fixed_name(const char *line, size_t length, int from, int to, char *out) {
    int last = to < int(length) ? to : int(length);
    while (last >= from && line[last - 1] == ' ') last--;
    if (last < from) return 1;
    int first = from;
    while (first <= last && line[first - 1] == ' ') first++;
    size_t n = size_t(last - first + 1);
    memcpy(out, line + first - 1, n);
    out[n] = '\0';
    return 0;
}

// The number that starts at column `column` (1-based) after blanks, up to
// the next blank or tab, read as a whole field.
int fixed_value(const char *line, size_t length, int column, double *value) {
    if (size_t(column) > length) return 1;
    const char *s = line + column - 1;
    while (*s == ' ') s++;
    const char *start = s;
    while (*s != '\0' && *s != ' ' && *s != '\t') s++;
    size_t n = size_t(s - start);
    if (n == 0 || n > size_t(MPS_MAX_WORD)) return 1;
    char word[MPS_WORD_BUFFER];
    memcpy(word, start, n);
    word[n] = '\0';
    return mps_parse_number(word, value);
}

int report(Env *env, int which, uint64_t line_no, const char *line) {
    if (env == nullptr) return 1;
    log_printf(env, "%d: Error at line %llu:\n%s\n", which,
               static_cast<unsigned long long>(line_no), line);
    set_env_error(env, ERR_FILE_READ, 1, "MPS read error at line %llu:\n%s",
                  static_cast<unsigned long long>(line_no), line);
    return 1;
}

// A value is usable when it is a number; NaN never is.  Infinite values
// are judged by the callers (matrix entries refuse them).
int bad_values(const double *values, int count) {
    for (int k = 0; k < count; k++)
        if (std::isnan(values[k])) return 1;
    return 0;
}

}  // namespace

int mps_read_entry_line(Env *env, const char *line, uint64_t line_no, char *first_name,
                        MpsNamePair *names, double *values, int *count) {
    char words[6][MPS_WORD_BUFFER];
    int n = mps_split_words(line, words, 6);
    *count = 0;
    if (n < 0) {
        if (env != nullptr) mps_field_too_long(env, line_no, line);
        return 1;
    }
    strcpy(first_name, words[0]);
    if (n >= 2) strcpy(names->first, words[1]);
    if (n >= 4) strcpy(names->second, words[3]);
    if (n == 1) return 0;
    if (n == 3) {
        if (!starts_with_letter(words[2]) && words[1][0] != '\'') {
            if (mps_parse_number(words[2], &values[0]) != 0 || bad_values(values, 1))
                return report(env, 1, line_no, line);
            *count = 1;
            return 0;
        }
        if (strncasecmp(words[1], MPS_MARKER, 8) == 0) {
            strcpy(names->first, words[2]);
            return -1;
        }
    } else if (n == 4) {
        if ((words[0][0] == 'S' || words[0][0] == 's') &&
            strcasecmp(words[2], MPS_MARKER) == 0 && strcasecmp(words[3], MPS_MARKER_SOSORG) == 0) {
            if (words[0][1] == '1') return -2;
            if (words[0][1] == '2') return -3;
        }
    } else if (n == 5) {
        if (!starts_with_letter(words[2]) && !starts_with_letter(words[4])) {
            if (mps_parse_number(words[2], &values[0]) != 0 ||
                mps_parse_number(words[4], &values[1]) != 0 || bad_values(values, 2))
                return report(env, 1, line_no, line);
            *count = 2;
            return 0;
        }
    }
    return mps_read_entry_fixed(env, line, line_no, first_name, names, values, count);
}

int mps_read_entry_fixed(Env *env, const char *line, uint64_t line_no, char *first_name,
                         MpsNamePair *names, double *values, int *count) {
    *count = 0;
    size_t length = strlen(line);
    if (length < 25) return report(env, 1, line_no, line);
    if (fixed_name(line, length, 5, 12, first_name) != 0 ||
        fixed_name(line, length, 15, 22, names->first) != 0)
        return report(env, 1, line_no, line);
    // A marker line whose marker name holds blanks: 'MARKER' in field 3,
    // the marker word in field 5 (after an S1 or S2 in field 1 for a set).
    if (strcasecmp(names->first, MPS_MARKER) == 0) {
        if (fixed_name(line, length, 40, 47, names->first) != 0) {
            names->first[0] = '\0';
            return -1;
        }
        bool set_type = line[1] == 'S' || line[1] == 's';
        if (set_type && strcasecmp(names->first, MPS_MARKER_SOSORG) == 0) {
            if (line[2] == '1') return -2;
            if (line[2] == '2') return -3;
        }
        return -1;
    }
    if (fixed_value(line, length, 25, &values[0]) != 0) return report(env, 1, line_no, line);
    *count = 1;
    if (length >= 50) {
        if (fixed_name(line, length, 40, 47, names->second) != 0 ||
            fixed_value(line, length, 50, &values[1]) != 0)
            return report(env, 1, line_no, line);
        *count = 2;
    }
    if (bad_values(values, *count)) return report(env, 1, line_no, line);
    return 0;
}

int mps_fixed_name(const char *line, int from, int to, char *out) {
    return fixed_name(line, strlen(line), from, to, out);
}

int mps_fixed_value(const char *line, int column, double *value) {
    return fixed_value(line, strlen(line), column, value);
}

int mps_read_rhs_line(Env *env, int mode, const char *line, uint64_t line_no,
                      MpsNamePair *names, double *values, int *count) {
    char words[7][MPS_WORD_BUFFER];
    const int which = 2;
    *count = 0;
    int n;
    const char *v1 = nullptr, *v2 = nullptr;
    if (mode == 3) {
        int total = mps_split_words(line, words, 7);
        if (total < 0) {
            if (env != nullptr) mps_field_too_long(env, line_no, line);
            return 1;
        }
        n = total - 1;
        if (total >= 3) strcpy(names->first, words[2]);
        if (total >= 5) strcpy(names->second, words[4]);
        v1 = words[3];
        v2 = words[5];
        if (n == 2 && strcasecmp(words[0], "FX") == 0) {
            values[0] = 0.0;
            *count = 1;
            return 0;
        }
    } else {
        n = mps_split_words(line, words, 6);
        if (n < 0) {
            if (env != nullptr) mps_field_too_long(env, line_no, line);
            return 1;
        }
        if (n >= 2) strcpy(names->first, words[1]);
        if (n >= 4) strcpy(names->second, words[3]);
        v1 = words[2];
        v2 = words[4];
    }
    // Free form when the value words are numbers.  A fixed-format line
    // whose names hold blanks can split into three or five words with a
    // name where a value stands: it is read in fixed columns.
    if (n == 3 && mps_parse_number(v1, &values[0]) == 0) {
        if (bad_values(values, 1)) return report(env, which, line_no, line);
        *count = 1;
        return 0;
    }
    if (n == 5 && mps_parse_number(v1, &values[0]) == 0 &&
        mps_parse_number(v2, &values[1]) == 0) {
        if (bad_values(values, 2)) return report(env, which, line_no, line);
        *count = 2;
        return 0;
    }
    return mps_read_rhs_fixed(env, line, line_no, names, values, count);
}

int mps_read_rhs_fixed(Env *env, const char *line, uint64_t line_no, MpsNamePair *names,
                       double *values, int *count) {
    const int which = 2;
    *count = 0;
    size_t length = strlen(line);
    if (length < 25) return report(env, which, line_no, line);
    if (fixed_name(line, length, 15, 22, names->first) != 0 ||
        fixed_value(line, length, 25, &values[0]) != 0)
        return report(env, which, line_no, line);
    *count = 1;
    if (length >= 50) {
        if (fixed_name(line, length, 40, 47, names->second) != 0 ||
            fixed_value(line, length, 50, &values[1]) != 0)
            return report(env, which, line_no, line);
        *count = 2;
    }
    if (bad_values(values, *count)) return report(env, which, line_no, line);
    return 0;
}

int mps_read_bound_name_line(Env *env, const char *line, uint64_t line_no, MpsNamePair *names,
                             int *count) {
    char words[4][MPS_WORD_BUFFER];
    *count = 0;
    int n = mps_split_words(line, words, 4);
    if (n < 0) {
        if (env != nullptr) mps_field_too_long(env, line_no, line);
        return 1;
    }
    size_t length = strlen(line);
    double ignored;
    if (n == 3 || (n > 3 && (length > 22 || mps_parse_number(words[3], &ignored) == 0))) {
        strcpy(names->first, words[2]);
        *count = 1;
        return 0;
    }
    if (length < 16) return report(env, 3, line_no, line);
    const char *s = line + 14;
    while (*s == ' ') s++;
    size_t k = strlen(s);
    if (k == 0) return report(env, 3, line_no, line);
    if (k > size_t(MPS_MAX_WORD)) {
        if (env != nullptr) mps_field_too_long(env, line_no, line);
        return 1;
    }
    memcpy(names->first, s, k + 1);
    *count = 1;
    return 0;
}
