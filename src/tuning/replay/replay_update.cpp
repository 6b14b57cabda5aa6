// The replay of a recorded model update: the records between routine 7
// and routine 8 (the remote update's commands, remote/remote_update.h)
// turned back into the add, change and delete calls that made them, then
// the update.  Each record's arrays are checked against its counts and its
// indices against the replayed model's elements before the call is made;
// an index out of range is 10006 with the record's message.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kestrum_c.h"
#include "model/add_items.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/multi_model_data.h"
#include "model/pending.h"
#include "model/quadratic.h"
#include "remote/remote_update.h"
#include "remote/remote_update_genconstr.h"
#include "remote/remote_update_nl.h"
#include "runtime/call_args.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "tuning/replay/replay.h"

namespace {

// One value of MIP start `number` (selected through StartNumber).
int set_numbered_start(KSMenv *env, KSMmodel *m, int number, int index, double value) {
    // StartNumber stays at this number after the call. set_starts therefore saves the parameter
    // before its loop and puts it back afterwards; another caller would have to do the same.
    KSM_TRY(KSMsetintparam(env, "StartNumber", number));
    return KSMsetdblattrelement(m, "Start", index, value);
}

// The name of scenario `scenario` (selected through ScenarioNumber).
int set_scenario_name(KSMenv *env, KSMmodel *m, int scenario, const char *name) {
    // ScenarioNumber stays changed here too. set_scenarios saves it beforehand and restores it
    // once the bounds, right-hand sides and names are through.
    KSM_TRY(KSMsetintparam(env, "ScenarioNumber", scenario));
    return KSMsetstrattr(m, "ScenNName", name);
}

// The order is shared: these values index MISMATCH and Counts::n, and replay_update_model fills
// the counts in the same order. A new kind has to be added in the same position in the three
// places.
enum Kind { ROWS, COLS, QCONSTRS, SOS };

// One message per Kind, in the order of the enum. Some records in apply_record pass a differently
// worded message of their own instead, so the texts here are not the whole set.
const char *const MISMATCH[] = {
    "\n*Replay* Internal solver state mismatch (invalid row id)\n",
    "\n*Replay* Internal solver state mismatch (invalid column id)\n",
    "\n*Replay* Internal solver state mismatch (invalid quadratic constraint id)\n",
    "\n*Replay* Internal solver state mismatch (invalid sos id)\n",
};

// The replayed model's element counts that indices are checked against:
// those at the start of the update, grown by its additions under
// UpdateMode 1.
struct Counts {
    // Indexed by Kind. Only ROWS and COLS grow while records are applied, in add_constrs and
    // add_vars; the quadratic constraint and SOS counts keep their values from the start of the
    // update, and deletions lower none of the four.
    int n[4];
};

// The record, its arguments after the model handle (a[i] is argument i + 1).
struct Rec {
    // Borrowed from the read loop in replay_update_model, which frees the record once its step has
    // returned. Pointers got through p() or texts_of() point into that record, so they must not be
    // kept beyond the step.
    const ReplayCall *call;
    // The check that has to come before the accessors below, since they cast and dereference
    // without looking at the type or length. A count of -1 is passed where the length is free; the
    // handlers then read it with count() and judge it themselves.
    bool is(int i, int type, int64_t count) const { return replay_arg_is(call, i + 1, type, count); }
    int64_t count(int i) const { return call->count[i + 1]; }
    int i(int k) const { return *static_cast<const int32_t *>(call->data[k + 1]); }
    int64_t l(int k) const { return *static_cast<const int64_t *>(call->data[k + 1]); }
    double d(int k) const { return *static_cast<const double *>(call->data[k + 1]); }
    template <typename T>
    const T *p(int k) const {
        // The pointer is const, while most interface calls take plain pointers, hence the
        // const_casts throughout the handlers.
        return static_cast<const T *>(call->data[k + 1]);
    }
    // Leaves out the model handle, which is argument 0 of the call. A record with nargs 11
    // therefore has args() 10, the number add_vars and add_constrs ask for.
    int args() const { return call->nargs - 1; }
};

// A code private to this file for a record whose shape is wrong. The helpers return it without
// printing; replay_update_model prints the routine number and turns it into ERR_FILE_READ. A
// replayed call that itself returned -1 would be reported the same way.
constexpr int DAMAGED = -1;

// Prints at once and returns a real error code rather than DAMAGED, so replay_update_model passes
// the code on and adds no second message.
int mismatch(const char *message) {
    replay_print("%s", message);
    return ERR_INDEX_OUT_OF_RANGE;
}

// A constraint sense of a record that the interface would refuse.
int invalid_sense(Model *m, char sense) {
    // The character is reported as it stood in the record, before normalizing, so the message
    // shows what was read. The code returned is not DAMAGED, so the record is not reported as a
    // damaged one.
    set_env_error(m->env, ERR_INVALID_ARGUMENT, 1, "Invalid constraint sense: '%c'", sense);
    return ERR_INVALID_ARGUMENT;
}

// Every index of an array within 0 .. bound - 1.
int check_indices(const int *ind, int64_t n, int bound, const char *message) {
    // With bound 3 the index 2 passes, while 3 and -1 are refused. A bound of 0 refuses the first
    // entry there is, and with n = 0 the array is not touched, so an empty list may come without
    // data.
    for (int64_t k = 0; k < n; k++)
        if (ind[k] < 0 || ind[k] >= bound) return mismatch(message);
    return 0;
}

// Begins of n items over nnz entries: within them and not decreasing.
bool begins_ok(const int64_t *beg, int n, int64_t nnz) {
    // A begin equal to nnz is allowed and marks an empty item at the end: with nnz = 5, the begins
    // 0, 2, 5 give items of 2, 3 and 0 entries. The begins 0, 3, 2 are refused, as the second item
    // would have a negative length. The test j > 0 keeps the first item from reading before the
    // array.
    for (int j = 0; j < n; j++)
        if (beg[j] < 0 || beg[j] > nnz || (j > 0 && beg[j] < beg[j - 1])) return false;
    return true;
}

bool int_begins_ok(const int *beg, int n, int64_t nnz) {
    // The same rule for int begins. Callers with an end entry pass n + 1 and so have the end
    // checked along with the starts; add_sos passes just the starts.
    for (int j = 0; j < n; j++)
        if (beg[j] < 0 || beg[j] > nnz || (j > 0 && beg[j] < beg[j - 1])) return false;
    return true;
}

// Argument k holds n packed texts (or nothing): the pointers, in texts.
int texts_of(const Rec &r, int k, int n, std::vector<char *> *texts) {
    // Cleared first, so that an empty list afterwards means that no texts came. Callers test
    // names.empty() for this and pass a null name pointer instead.
    texts->clear();
    if (!r.is(k, ARG_BYTES, -1)) return DAMAGED;
    // An empty block is accepted for any n and leaves the list empty. A caller that needs exactly
    // n texts has to compare the size itself, as set_names and set_objectives do.
    if (r.count(k) == 0 || n <= 0) return 0;
    char *block = static_cast<char *>(r.call->data[k + 1]);
    const int64_t size = r.count(k);
    int64_t at = 0;
    for (int j = 0; j < n; j++) {
        // The search stops at the end of the block, so a last text without its terminator is found
        // as damage and not read past. For n = 2 and the five bytes a, b, NUL, c, NUL, the texts
        // start at 0 and 3 and the position ends at 5; a third text would find nothing left and
        // give DAMAGED.
        const void *end = at < size ? std::memchr(block + at, '\0', size_t(size - at)) : nullptr;
        if (end == nullptr) return DAMAGED;
        texts->push_back(block + at);
        at = static_cast<const char *>(end) - block + 1;
    }
    return 0;
}

// The marked form: k, k indices and (value_type not 0) k values.
int marked_list(const Rec &r, int value_type, int *k) {
    // The count has to be known before the arrays can be checked, since their lengths must equal
    // it exactly. Once this returns 0, the caller may read k entries from argument 1 and, if it
    // named a value type, from argument 2.
    if (!r.is(0, ARG_INT, 1)) return DAMAGED;
    *k = r.i(0);
    if (*k < 0 || !r.is(1, ARG_INT_ARRAY, *k)) return DAMAGED;
    if (value_type != 0 && !r.is(2, value_type, *k)) return DAMAGED;
    return 0;
}

int set_marked(Model *m, const Rec &r, const char *attr, int type, int bound,
               const char *message) {
    int k = 0;
    // The type letter decides both how the record's values are checked and which list call
    // receives them: d for doubles, c for characters, and otherwise integers. The two choices must
    // agree, or the values would be read with the wrong element size.
    const int value_type = type == 'd' ? ARG_DOUBLE_ARRAY : type == 'c' ? ARG_BYTES : ARG_INT_ARRAY;
    KSM_TRY(marked_list(r, value_type, &k));
    KSM_TRY(check_indices(r.p<int>(1), k, bound, message));
    // Nothing is marked, so no call is made. The shape of the record has been checked by then, so
    // a malformed empty record is still reported.
    if (k == 0) return 0;
    int *ind = const_cast<int *>(r.p<int>(1));
    if (type == 'd') return KSMsetdblattrlist(m, attr, k, ind, const_cast<double *>(r.p<double>(2)));
    if (type == 'c') return KSMsetcharattrlist(m, attr, k, ind, const_cast<char *>(r.p<char>(2)));
    return KSMsetintattrlist(m, attr, k, ind, const_cast<int *>(r.p<int>(2)));
}

// The name form: k, k indices, the packed texts of all n entries.
int set_names(Model *m, const Rec &r, const char *attr, int bound, const char *message) {
    int k = 0;
    KSM_TRY(marked_list(r, 0, &k));
    KSM_TRY(check_indices(r.p<int>(1), k, bound, message));
    if (k == 0) return 0;
    // The block holds the texts of the entries up to the last marked one
    // at least (the sender packs the entries it selected over).
    int needed = 0;
    // The texts are stored by element position and not by place in the index list. For the indices
    // 4 and 1, needed is 5: five texts are unpacked, and the names taken are number 4 and then
    // number 1. The index list need not be sorted.
    for (int j = 0; j < k; j++) needed = std::max(needed, r.p<int>(1)[j] + 1);
    std::vector<char *> all;
    KSM_TRY(texts_of(r, 2, needed, &all));
    // An empty block makes texts_of succeed with no texts. Without this test the loop below would
    // index an empty vector.
    if (int(all.size()) != needed) return DAMAGED;
    std::vector<char *> names;
    for (int j = 0; j < k; j++) names.push_back(all[size_t(r.p<int>(1)[j])]);
    return KSMsetstrattrlist(m, attr, k, const_cast<int *>(r.p<int>(1)), names.data());
}

// The counts are left as they are, so later records of the same update are still checked against
// the numbering from before the deletion.
int delete_marked(Model *m, const Rec &r, int routine, int bound, const char *message) {
    int k = 0;
    KSM_TRY(marked_list(r, 0, &k));
    KSM_TRY(check_indices(r.p<int>(1), k, bound, message));
    if (k == 0) return 0;
    int *ind = const_cast<int *>(r.p<int>(1));
    if (routine == 120) return KSMdelconstrs(m, k, ind);
    if (routine == 121) return KSMdelvars(m, k, ind);
    if (routine == 122) return KSMdelsos(m, k, ind);
    // Reached by routine 123, the remaining one that apply_record sends here. A further delete
    // routine would need its own branch above, or it would delete quadratic constraints.
    return KSMdelqconstrs(m, k, ind);
}

int add_vars(Model *m, const Rec &r, Counts *c) {
    if (r.args() != 10 || !r.is(0, ARG_INT, 1) || !r.is(1, ARG_SIZE, 1)) return DAMAGED;
    const int n = r.i(0);
    const int64_t nnz = r.l(1);
    if (n < 0 || nnz < 0 || !r.is(3, ARG_INT_ARRAY, nnz) || !r.is(4, ARG_DOUBLE_ARRAY, nnz))
        return DAMAGED;
    // The begins may be left out only if there are no entries to divide; otherwise there must be
    // at least n of them. More than n is accepted and the surplus is not read.
    if (!r.is(2, ARG_SIZE_ARRAY, -1) || (r.count(2) != 0 && r.count(2) < n) ||
        (nnz > 0 && r.count(2) == 0))
        return DAMAGED;
    // Argument 5 holds bytes and 6 to 8 hold doubles. Each of the four is optional: it is either
    // empty or has exactly one value per variable.
    for (int k = 5; k <= 8; k++)
        if (!r.is(k, k == 5 ? ARG_BYTES : ARG_DOUBLE_ARRAY, -1) ||
            (r.count(k) != 0 && r.count(k) != n))
            return DAMAGED;
    const int64_t *beg = r.p<int64_t>(2);
    if (beg != nullptr && !begins_ok(beg, n, nnz)) return DAMAGED;
    std::vector<char *> names;
    KSM_TRY(texts_of(r, 9, n, &names));
    replay_print("*Replay* Add %d new variables\n", n);
    // The entries of a new column name rows, so they are checked against the row count. Rows added
    // earlier in the same update are included only if add_constrs has raised that count.
    KSM_TRY(check_indices(r.p<int>(3), nnz, c->n[ROWS], MISMATCH[ROWS]));
    if (n == 0) return 0;
    // The record holds 64-bit signed begins and the call takes size_t, so they are converted;
    // begins_ok has already excluded negative ones. Without begins they stay zero, which fits
    // because nnz is then 0.
    std::vector<size_t> b(size_t(n), 0);
    for (int j = 0; beg != nullptr && j < n; j++) b[size_t(j)] = size_t(beg[j]);
    // The order of the arguments differs from that of the record: the double arrays 6, 7 and 8
    // come first and the byte array 5 follows them.
    KSM_TRY(KSMXaddvars(m, n, size_t(nnz), b.data(), const_cast<int *>(r.p<int>(3)),
                        const_cast<double *>(r.p<double>(4)), const_cast<double *>(r.p<double>(6)),
                        const_cast<double *>(r.p<double>(7)), const_cast<double *>(r.p<double>(8)),
                        const_cast<char *>(r.p<char>(5)), names.empty() ? nullptr : names.data()));
    // Raised only after the call has succeeded, so that later records may name the new columns.
    // With 10 columns and 3 added, the indices 10 to 12 pass from the next record on.
    if (m->env->pv.UpdateMode == 1) c->n[COLS] += n;
    return 0;
}

int add_constrs(Model *m, const Rec &r, Counts *c) {
    if (r.args() != 10 || !r.is(0, ARG_INT, 1) || !r.is(1, ARG_INT, 1) || !r.is(2, ARG_SIZE, 1))
        return DAMAGED;
    const int n = r.i(0), ranges = r.i(1);
    const int64_t nnz = r.l(2);
    // Unlike the optional arrays of add_vars, the senses, right-hand sides and upper ends must
    // have exactly n values here, even if the record has no range rows and the upper ends go
    // unused.
    if (n < 0 || nnz < 0 || !r.is(4, ARG_INT_ARRAY, nnz) || !r.is(5, ARG_DOUBLE_ARRAY, nnz) ||
        !r.is(6, ARG_BYTES, n) || !r.is(7, ARG_DOUBLE_ARRAY, n) || !r.is(8, ARG_DOUBLE_ARRAY, n))
        return DAMAGED;
    if (!r.is(3, ARG_SIZE_ARRAY, -1) || (r.count(3) != 0 && r.count(3) < n) ||
        (nnz > 0 && r.count(3) == 0))
        return DAMAGED;
    const int64_t *beg = r.p<int64_t>(3);
    if (beg != nullptr && !begins_ok(beg, n, nnz)) return DAMAGED;
    std::vector<char *> names;
    KSM_TRY(texts_of(r, 9, n, &names));
    replay_print("*Replay* Add %d new constraints\n", n);
    KSM_TRY(check_indices(r.p<int>(4), nnz, c->n[COLS], MISMATCH[COLS]));
    if (n == 0) return 0;
    std::vector<size_t> b(size_t(n), 0);
    for (int j = 0; beg != nullptr && j < n; j++) b[size_t(j)] = size_t(beg[j]);
    int *ind = const_cast<int *>(r.p<int>(4));
    double *val = const_cast<double *>(r.p<double>(5));
    const char *sense = r.p<char>(6);
    const double *rhs = r.p<double>(7), *upper = r.p<double>(8);
    char **nm = names.empty() ? nullptr : names.data();
    // One range row is enough to send the whole batch through the range call, so the ordinary rows
    // have to be written as ranges as well.
    if (ranges > 0) {
        // A range row comes with its lower end as the right-hand side and
        // its upper end in the range values.
        std::vector<double> lo(static_cast<size_t>(n)), hi(static_cast<size_t>(n));
        // A row with sense < and right-hand side 4 becomes -1e100 to 4, and one with > becomes 4
        // to 1e100. A row with = runs from its right-hand side to its upper value: 2 and 5 give
        // the range 2 to 5, while equal values keep it an equality.
        for (int j = 0; j < n; j++) {
            const char sj = constr_sense_normalize(sense[j]);
            if (sj == 0) return invalid_sense(m, sense[j]);
            lo[size_t(j)] = sj == '<' ? -1e100 : rhs[j];
            hi[size_t(j)] = sj == '>' ? 1e100 : (sj == '=' ? upper[j] : rhs[j]);
        }
        KSM_TRY(KSMXaddrangeconstrs(m, n, size_t(nnz), b.data(), ind, val, lo.data(), hi.data(), nm));
    } else {
        // The senses go on unnormalized here; only the range branch has to interpret them itself.
        KSM_TRY(KSMXaddconstrs(m, n, size_t(nnz), b.data(), ind, val, const_cast<char *>(sense),
                               const_cast<double *>(rhs), nm));
    }
    if (m->env->pv.UpdateMode == 1) c->n[ROWS] += n;
    return 0;
}

int add_qconstrs(Model *m, const Rec &r, const Counts &c) {
    if (r.args() != 13 || !r.is(0, ARG_INT, 1)) return DAMAGED;
    const int q = r.i(0);
    // The begins have q + 1 entries, so that item j ends where item j + 1 starts. The sum is
    // formed in 64 bits because q comes from the record and q + 1 could overflow an int.
    if (q < 0 || !r.is(3, ARG_INT_ARRAY, int64_t(q) + 1) || !r.is(4, ARG_INT_ARRAY, int64_t(q) + 1) ||
        !r.is(5, ARG_BYTES, q) || !r.is(6, ARG_DOUBLE_ARRAY, q))
        return DAMAGED;
    const int *lbeg = r.p<int>(3), *qbeg = r.p<int>(4);
    // The last begin serves as the limit for the others, so a begin above the end is refused, and
    // a negative end fails on its own entry. Only then are lbeg[q] and qbeg[q] usable as the
    // lengths of the entry arrays checked below.
    if (q > 0 && (!int_begins_ok(lbeg, q + 1, lbeg[q]) || !int_begins_ok(qbeg, q + 1, qbeg[q])))
        return DAMAGED;
    const int64_t lnz = q > 0 ? lbeg[q] : 0, qnz = q > 0 ? qbeg[q] : 0;
    if (!r.is(7, ARG_INT_ARRAY, lnz) || !r.is(8, ARG_DOUBLE_ARRAY, lnz) ||
        !r.is(9, ARG_INT_ARRAY, qnz) || !r.is(10, ARG_INT_ARRAY, qnz) ||
        !r.is(11, ARG_DOUBLE_ARRAY, qnz))
        return DAMAGED;
    std::vector<char *> names;
    KSM_TRY(texts_of(r, 12, q, &names));
    replay_print("*Replay* Add %d new quadratic constraints\n", q);
    const int cols = c.n[COLS];
    KSM_TRY(check_indices(r.p<int>(7), lnz, cols, MISMATCH[COLS]));
    KSM_TRY(check_indices(r.p<int>(9), qnz, cols, MISMATCH[COLS]));
    KSM_TRY(check_indices(r.p<int>(10), qnz, cols, MISMATCH[COLS]));
    // The constraints are added one by one, each with its slice of the shared arrays. With linear
    // begins 0, 2, 5 the second constraint gets 3 entries from position 2. If a call fails, the
    // earlier ones have already been made; replay_update_model then discards the pending changes.
    for (int j = 0; j < q; j++) {
        // A missing block and an empty text are treated alike: the constraint is added with a null
        // name.
        const char *name = names.empty() || names[size_t(j)][0] == '\0' ? nullptr : names[size_t(j)];
        KSM_TRY(KSMaddqconstr(m, lbeg[j + 1] - lbeg[j], const_cast<int *>(r.p<int>(7)) + lbeg[j],
                              const_cast<double *>(r.p<double>(8)) + lbeg[j], qbeg[j + 1] - qbeg[j],
                              const_cast<int *>(r.p<int>(9)) + qbeg[j],
                              const_cast<int *>(r.p<int>(10)) + qbeg[j],
                              const_cast<double *>(r.p<double>(11)) + qbeg[j], r.p<char>(5)[j],
                              r.p<double>(6)[j], name));
    }
    return 0;
}

int add_bilinear(Model *m, const Rec &r, const Counts &c) {
    if (r.args() != 11 || !r.is(0, ARG_INT, 1) || !r.is(1, ARG_INT, 1)) return DAMAGED;
    const int b = r.i(0), nnz = r.i(1);
    if (b < 0 || nnz < 0 || !r.is(2, ARG_INT_ARRAY, -1) || !r.is(3, ARG_INT_ARRAY, nnz) ||
        !r.is(4, ARG_DOUBLE_ARRAY, nnz) || !r.is(5, ARG_INT_ARRAY, b) ||
        !r.is(6, ARG_INT_ARRAY, b) || !r.is(7, ARG_DOUBLE_ARRAY, b) || !r.is(8, ARG_BYTES, b) ||
        !r.is(9, ARG_DOUBLE_ARRAY, b))
        return DAMAGED;
    const int *beg = r.p<int>(2);
    // The begins are checked only if there are constraints, so an empty record may bring them in
    // any length. The last begin may be below nnz; the entries after it belong to no constraint.
    if (b > 0 && (r.count(2) != int64_t(b) + 1 || !int_begins_ok(beg, b + 1, nnz))) return DAMAGED;
    std::vector<char *> names;
    KSM_TRY(texts_of(r, 10, b, &names));
    replay_print("*Replay* Add %d new bilinear constraints\n", b);
    const int cols = c.n[COLS];
    KSM_TRY(check_indices(r.p<int>(3), nnz, cols, MISMATCH[COLS]));
    KSM_TRY(check_indices(r.p<int>(5), b, cols, MISMATCH[COLS]));
    KSM_TRY(check_indices(r.p<int>(6), b, cols, MISMATCH[COLS]));
    // The store below takes the senses as they come: each is checked as
    // the interface checks a constraint's sense.
    for (int k = 0; k < b; k++) {
        if (constr_sense_normalize(r.p<char>(8)[k]) == 0) return invalid_sense(m, r.p<char>(8)[k]);
    }
    // A separate loop after the sense check, so a bad sense in the last constraint is found before
    // the first one has been queued.
    for (int k = 0; k < b; k++) {
        const char *name = names.empty() || names[size_t(k)][0] == '\0' ? nullptr : names[size_t(k)];
        // This goes straight into the model's pending store and not through an interface call, so
        // what is checked above in this function is what stands between the record and the store.
        KSM_TRY(pending_bilinear_add(m->env, m, beg[k + 1] - beg[k], r.p<int>(3) + beg[k],
                                     r.p<double>(4) + beg[k], r.p<int>(5)[k], r.p<int>(6)[k],
                                     r.p<double>(7)[k], constr_sense_normalize(r.p<char>(8)[k]),
                                     r.p<double>(9)[k], name,
                                     0));
    }
    return 0;
}

int change_coefs(Model *m, const Rec &r, const Counts &c) {
    if (r.args() != 4 || !r.is(0, ARG_SIZE, 1)) return DAMAGED;
    const int64_t n = r.l(0);
    if (n < 0 || !r.is(1, ARG_INT_ARRAY, n) || !r.is(2, ARG_INT_ARRAY, n) ||
        !r.is(3, ARG_DOUBLE_ARRAY, n))
        return DAMAGED;
    replay_print("*Replay* Change %lld coefficients\n", static_cast<long long>(n));
    // The coefficients come as row, column and value in three parallel arrays. Both index arrays
    // are checked in full before the single call, so a bad entry means that none of the changes is
    // passed on.
    KSM_TRY(check_indices(r.p<int>(1), n, c.n[ROWS], MISMATCH[ROWS]));
    KSM_TRY(check_indices(r.p<int>(2), n, c.n[COLS], MISMATCH[COLS]));
    if (n == 0) return 0;
    return KSMXchgcoeffs(m, size_t(n), const_cast<int *>(r.p<int>(1)),
                         const_cast<int *>(r.p<int>(2)), const_cast<double *>(r.p<double>(3)));
}

int add_sos(Model *m, const Rec &r, const Counts &c) {
    if (r.args() != 6 || !r.is(0, ARG_INT, 1) || !r.is(1, ARG_INT, 1)) return DAMAGED;
    const int s = r.i(0), nnz = r.i(1);
    if (s < 0 || nnz < 0 || !r.is(2, ARG_INT_ARRAY, s) || !r.is(3, ARG_INT_ARRAY, -1) ||
        !r.is(4, ARG_INT_ARRAY, nnz) || !r.is(5, ARG_DOUBLE_ARRAY, nnz))
        return DAMAGED;
    // Only s begins are needed, without an end entry: the last set runs to nnz. With s = 2, nnz =
    // 5 and the begins 0 and 3, the sets have 3 and 2 members.
    if (s > 0 && (r.count(3) < s || !int_begins_ok(r.p<int>(3), s, nnz))) return DAMAGED;
    replay_print("*Replay* Add %d SOS constraints\n", s);
    KSM_TRY(check_indices(r.p<int>(4), nnz, c.n[COLS], MISMATCH[COLS]));
    if (s == 0) return 0;
    return KSMaddsos(m, s, nnz, const_cast<int *>(r.p<int>(2)), const_cast<int *>(r.p<int>(3)),
                     const_cast<int *>(r.p<int>(4)), const_cast<double *>(r.p<double>(5)));
}

int change_bounds(Model *m, const Rec &r, const Counts &c) {
    if (r.args() != 6 || !r.is(0, ARG_INT, 1) || !r.is(1, ARG_INT, 1)) return DAMAGED;
    const int nlb = r.i(0), nub = r.i(1);
    if (nlb < 0 || nub < 0 || !r.is(2, ARG_INT_ARRAY, nlb) || !r.is(3, ARG_INT_ARRAY, nub) ||
        !r.is(4, ARG_DOUBLE_ARRAY, nlb) || !r.is(5, ARG_DOUBLE_ARRAY, nub))
        return DAMAGED;
    replay_print("*Replay* Change %d variable bounds\n", nlb + nub);
    // Both lists are checked before either is applied, so a bad upper bound index does not leave
    // the lower bounds already set.
    KSM_TRY(check_indices(r.p<int>(2), nlb, c.n[COLS], MISMATCH[COLS]));
    KSM_TRY(check_indices(r.p<int>(3), nub, c.n[COLS], MISMATCH[COLS]));
    if (nlb > 0)
        KSM_TRY(KSMsetdblattrlist(m, "LB", nlb, const_cast<int *>(r.p<int>(2)),
                                  const_cast<double *>(r.p<double>(4))));
    if (nub > 0)
        KSM_TRY(KSMsetdblattrlist(m, "UB", nub, const_cast<int *>(r.p<int>(3)),
                                  const_cast<double *>(r.p<double>(5))));
    return 0;
}

int add_q_terms(Model *m, const Rec &r, const Counts &c) {
    if (r.args() != 4 || !r.is(0, ARG_INT, 1)) return DAMAGED;
    const int n = r.i(0);
    if (n < 0 || !r.is(1, ARG_INT_ARRAY, n) || !r.is(2, ARG_INT_ARRAY, n) ||
        !r.is(3, ARG_DOUBLE_ARRAY, n))
        return DAMAGED;
    replay_print("*Replay* Add %d Q matrix coefficients\n", n);
    KSM_TRY(check_indices(r.p<int>(1), n, c.n[COLS], MISMATCH[COLS]));
    KSM_TRY(check_indices(r.p<int>(2), n, c.n[COLS], MISMATCH[COLS]));
    if (n == 0) return 0;
    return KSMaddqpterms(m, n, const_cast<int *>(r.p<int>(1)), const_cast<int *>(r.p<int>(2)),
                         const_cast<double *>(r.p<double>(3)));
}

int set_pwl(Model *m, const Rec &r, const Counts &c) {
    if (r.args() != 5 || !r.is(0, ARG_INT, 1)) return DAMAGED;
    const int total = r.i(0);
    // Arguments 1 and 2 give, by column position, where the column's points start and how many
    // there are. Arguments 3 and 4 hold the points' two coordinates, total values each.
    if (total < 0 || !r.is(1, ARG_INT_ARRAY, -1) || !r.is(2, ARG_INT_ARRAY, r.count(1)) ||
        !r.is(3, ARG_DOUBLE_ARRAY, total) || !r.is(4, ARG_DOUBLE_ARRAY, total))
        return DAMAGED;
    replay_print("*Replay* Set PWL objective\n");
    const int64_t n = r.count(1);
    // The list may cover fewer columns than the model has, but not more, because the position j is
    // itself used as the column index below.
    if (n > c.n[COLS]) return mismatch(MISMATCH[COLS]);
    for (int64_t j = 0; j < n; j++) {
        const int start = r.p<int>(1)[j], count = r.p<int>(2)[j];
        // A column without points is skipped before its start is looked at, so the start may then
        // hold any value.
        if (count <= 0) continue;
        // The sum is formed in 64 bits so that a large start and count cannot wrap around and pass
        // the test. This is checked column by column, so earlier columns may have been set when a
        // later one turns out damaged.
        if (start < 0 || int64_t(start) + count > total) return DAMAGED;
        KSM_TRY(KSMsetpwlobj(m, int(j), count, const_cast<double *>(r.p<double>(3)) + start,
                             const_cast<double *>(r.p<double>(4)) + start));
    }
    return 0;
}

int set_starts(Model *m, const Rec &r, const Counts &c) {
    if (r.args() != 4 || !r.is(0, ARG_INT, 1)) return DAMAGED;
    const int t = r.i(0);
    if (t < 1 || !r.is(1, ARG_INT_ARRAY, -1) || !r.is(2, ARG_INT_ARRAY, r.count(1)) ||
        !r.is(3, ARG_DOUBLE_ARRAY, r.count(1)))
        return DAMAGED;
    replay_print("*Replay* Change %d MIP start values\n", t);
    const int64_t n = r.count(1);
    // The start ids are checked against the record's own number of starts, not against the
    // model's, because NumStart is raised to at least that number below.
    KSM_TRY(check_indices(r.p<int>(1), n, t,
                          "\n*Replay* Internal solver state mismatch (invalid MIP start id)\n"));
    KSM_TRY(check_indices(r.p<int>(2), n, c.n[COLS], MISMATCH[COLS]));
    int have = 0;
    KSMgetintattr(m, "NumStart", &have);
    // NumStart is only raised, and before the values are set, so that each id below t can be
    // selected. Starts beyond t that the model already has are kept.
    if (have < t) KSM_TRY(KSMsetintattr(m, "NumStart", t));
    KSMenv *env = KSMgetenv(m);
    int saved = 0;
    KSMgetintparam(env, "StartNumber", &saved);
    int rc = 0;
    // Each value selects its start anew, so the entries may come in any order of start ids. The
    // loop ends at the first error but still falls through to the restore of StartNumber, and the
    // error is what gets returned.
    for (int64_t k = 0; k < n && rc == 0; k++)
        rc = set_numbered_start(env, m, r.p<int>(1)[k], r.p<int>(2)[k], r.p<double>(3)[k]);
    KSMsetintparam(env, "StartNumber", saved);
    return rc;
}

// 129 and 130: the stored basis or start, the variables' values first.
int set_basis(Model *m, const Rec &r, int routine, const Counts &c) {
    // One value per column followed by one per row, in a single array. With 3 columns and 2 rows,
    // positions 0 to 2 go to the variables and 3 to 4 to the constraints.
    const int size = c.n[ROWS] + c.n[COLS];
    const int type = routine == 129 ? ARG_INT_ARRAY : ARG_DOUBLE_ARRAY;
    if (r.args() != 2 || !r.is(0, ARG_INT, 1) || !r.is(1, type, -1)) return DAMAGED;
    replay_print(routine == 129 ? "*Replay* Load basis\n" : "*Replay* Load PStart/DStart\n");
    // A zero flag means that there is nothing to load; the record then succeeds whatever the
    // length of its array.
    if (r.i(0) == 0) return 0;
    if (r.count(1) != size) return mismatch(MISMATCH[COLS]);
    const int nv = m->data->num_vars, nc = m->data->num_constrs;
    // The array is split by the counts held in the model data, not by those of this update. If the
    // two sums differ, the split would not match the array, so the record is refused.
    if (nv + nc != size) return mismatch(MISMATCH[COLS]);
    if (routine == 129) {
        int *v = const_cast<int *>(r.p<int>(1));
        KSM_TRY(KSMsetintattrarray(m, "VBasis", 0, nv, v));
        return KSMsetintattrarray(m, "CBasis", 0, nc, v + nv);
    }
    double *v = const_cast<double *>(r.p<double>(1));
    KSM_TRY(KSMsetdblattrarray(m, "PStart", 0, nv, v));
    return KSMsetdblattrarray(m, "DStart", 0, nc, v + nv);
}

// Routine 131: o objectives, each applying only the settings its changed
// flag names.
int set_objectives(Model *m, const Rec &r, const Counts &c) {
    if (!r.is(0, ARG_INT, 1)) return DAMAGED;
    const int o = r.i(0);
    replay_print("*Replay* Set %d multi-objectives\n", o);
    // Zero objectives removes those the model has, and the call is left out if it has none. A
    // negative number changes nothing and is not an error. Neither case looks at the other
    // arguments.
    if (o <= 0) {
        int have = 0;
        KSMgetintattr(m, "NumObj", &have);
        return o == 0 && have > 0 ? KSMsetintattr(m, "NumObj", 0) : 0;
    }
    if (r.args() != 12 || !r.is(2, ARG_INT_ARRAY, o) || !r.is(3, ARG_DOUBLE_ARRAY, o) ||
        !r.is(4, ARG_DOUBLE_ARRAY, o) || !r.is(5, ARG_INT_ARRAY, o) ||
        !r.is(6, ARG_DOUBLE_ARRAY, o) || !r.is(7, ARG_DOUBLE_ARRAY, o) ||
        !r.is(8, ARG_INT_ARRAY, o) || !r.is(9, ARG_INT_ARRAY, -1) ||
        !r.is(10, ARG_DOUBLE_ARRAY, r.count(9)))
        return DAMAGED;
    std::vector<char *> names;
    KSM_TRY(texts_of(r, 11, o, &names));
    // Refuses an empty block, which texts_of lets through; names[i] below relies on there being
    // one text per objective.
    if (int(names.size()) != o) return DAMAGED;
    const int *count = r.p<int>(8);
    int64_t total = 0;
    for (int i = 0; i < o; i++) {
        if (count[i] < 0) return DAMAGED;
        total += count[i];
    }
    // The counts must use up the index array exactly, since the loop below walks through it by
    // adding them. The sum is 64-bit, so many large counts cannot wrap to a matching total.
    if (total != r.count(9)) return DAMAGED;
    KSM_TRY(check_indices(r.p<int>(9), total, c.n[COLS], MISMATCH[COLS]));
    int have = 0;
    KSMgetintattr(m, "NumObj", &have);
    if (have != o) KSM_TRY(KSMsetintattr(m, "NumObj", o));
    KSMenv *env = KSMgetenv(m);
    int saved = 0;
    KSMgetintparam(env, "ObjNumber", &saved);
    int rc = 0;
    int64_t at = 0;
    for (int i = 0; i < o && rc == 0; i++) {
        const int bits = r.p<int>(2)[i];
        const int64_t from = at;
        // The position moves on before the unchanged objectives are skipped, since their entries
        // still take up room in the arrays. With counts 2, 1, 3 the third objective reads from
        // position 3 even if the second one has no flags set.
        at += count[i];
        if (bits == 0) continue;
        rc = KSMsetintparam(env, "ObjNumber", i);
        if (rc == 0 && (bits & REMOTE_OBJN_COEFS) && count[i] > 0)
            rc = KSMsetdblattrlist(m, "ObjN", count[i], const_cast<int *>(r.p<int>(9)) + from,
                                   const_cast<double *>(r.p<double>(10)) + from);
        // This and the settings below act on the objective chosen through ObjNumber, so that
        // parameter has to be set first. Once rc is not 0 the remaining settings are passed over
        // and the loop ends.
        if (rc == 0 && (bits & MULTIOBJ_GIVEN_CON)) rc = KSMsetdblattr(m, "ObjNCon", r.p<double>(3)[i]);
        if (rc == 0 && (bits & MULTIOBJ_GIVEN_WEIGHT))
            rc = KSMsetdblattr(m, "ObjNWeight", r.p<double>(4)[i]);
        if (rc == 0 && (bits & MULTIOBJ_GIVEN_PRIORITY))
            rc = KSMsetintattr(m, "ObjNPriority", r.p<int>(5)[i]);
        if (rc == 0 && (bits & MULTIOBJ_GIVEN_RELTOL))
            rc = KSMsetdblattr(m, "ObjNRelTol", r.p<double>(6)[i]);
        if (rc == 0 && (bits & MULTIOBJ_GIVEN_ABSTOL))
            rc = KSMsetdblattr(m, "ObjNAbsTol", r.p<double>(7)[i]);
        if (rc == 0 && (bits & MULTIOBJ_GIVEN_NAME))
            rc = KSMsetstrattr(m, "ObjNName", names[size_t(i)]);
    }
    // Runs after success and failure alike, so the environment does not keep the last objective
    // replayed as its ObjNumber.
    KSMsetintparam(env, "ObjNumber", saved);
    return rc;
}

// Routine 109: s scenarios; the changed ones bring their lower and upper
// bounds, objective and right-hand sides as per-scenario counts, indices
// and values.
int set_scenarios(Model *m, const Rec &r, const Counts &c) {
    if (!r.is(0, ARG_INT, 1)) return DAMAGED;
    const int s = r.i(0);
    replay_print("*Replay* Set %d scenarios\n", s);
    // Zero clears the scenarios, a negative number is ignored, and neither needs the rest of the
    // record.
    if (s <= 0) return s == 0 ? KSMsetintattr(m, "NumScenarios", 0) : 0;
    if (r.args() != 17 || !r.is(3, ARG_INT_ARRAY, s)) return DAMAGED;
    std::vector<char *> names;
    KSM_TRY(texts_of(r, 16, s, &names));
    // The first three groups index columns and the last, the right-hand sides, indexes rows. The
    // order must stay in step with attrs below and with the message chosen by g == 3.
    const int bounds[4] = {c.n[COLS], c.n[COLS], c.n[COLS], c.n[ROWS]};
    for (int g = 0; g < 4; g++) {
        // Each group takes three arguments: counts per scenario, indices, values. Group 0 is at 4
        // to 6 and group 3 at 13 to 15, which leaves 16 for the names. All four groups are checked
        // before NumScenarios is changed.
        const int k = 4 + 3 * g;
        if (!r.is(k, ARG_INT_ARRAY, s) || !r.is(k + 1, ARG_INT_ARRAY, -1) ||
            !r.is(k + 2, ARG_DOUBLE_ARRAY, r.count(k + 1)))
            return DAMAGED;
        int64_t total = 0;
        for (int i = 0; i < s; i++) {
            if (r.p<int>(k)[i] < 0) return DAMAGED;
            total += r.p<int>(k)[i];
        }
        if (total != r.count(k + 1)) return DAMAGED;
        KSM_TRY(check_indices(r.p<int>(k + 1), total, bounds[g], MISMATCH[g == 3 ? ROWS : COLS]));
    }
    KSM_TRY(KSMsetintattr(m, "NumScenarios", s));
    static const char *const attrs[4] = {"ScenNLB", "ScenNUB", "ScenNObj", "ScenNRHS"};
    KSMenv *env = KSMgetenv(m);
    int saved = 0;
    KSMgetintparam(env, "ScenarioNumber", &saved);
    const int *changed = r.p<int>(3);
    int rc = 0;
    // Goes group by group, as the arrays are laid out, and so selects a scenario up to four times.
    // The position at starts over for each group.
    for (int g = 0; g < 4 && rc == 0; g++) {
        const int k = 4 + 3 * g;
        int64_t at = 0;
        for (int i = 0; i < s && rc == 0; i++) {
            const int n = r.p<int>(k)[i];
            if (changed[i] && n > 0) {
                rc = KSMsetintparam(env, "ScenarioNumber", i);
                if (rc == 0)
                    rc = KSMsetdblattrlist(m, attrs[g], n, const_cast<int *>(r.p<int>(k + 1)) + at,
                                           const_cast<double *>(r.p<double>(k + 2)) + at);
            }
            // Added for unchanged scenarios too, because their entries are still in the arrays.
            // Leaving them out would give the following scenarios the wrong slice.
            at += n;
        }
    }
    // The names are optional: an empty block gives no texts and the loop does not start. An empty
    // text leaves that scenario's name as it is, even if the scenario is marked as changed.
    for (int i = 0; i < s && rc == 0 && int(names.size()) == s; i++) {
        if (!changed[i] || names[size_t(i)][0] == '\0') continue;
        rc = set_scenario_name(env, m, i, names[size_t(i)]);
    }
    KSMsetintparam(env, "ScenarioNumber", saved);
    return rc;
}

// The general-constraint and nonlinear records, rebuilt by the decoders of
// the remote update.
int decoded(Model *m, const ReplayCall *call, int routine) {
    RemoteArgs args{};
    // Skips the model handle, so that the decoders find their first argument at position 0. The
    // calls below pass the model being replayed instead.
    if (!replay_call_args(call, 1, &args)) return DAMAGED;
    // Used only for the printed messages. A record without a single integer in front prints 0 and
    // still goes to its decoder, which gets the full argument list.
    int k = 0;
    if (args.nargs > 0 && args.arg[0].type == ARG_INT && args.arg[0].count == 1)
        k = *static_cast<const int *>(args.arg[0].data);
    switch (routine) {
        case 132: replay_print("*Replay* Add general constraint\n"); return genconstr_add_from_args(m, &args);
        case 133:
            replay_print("*Replay* Delete %d general constraints\n", k);
            return genconstr_delete_from_args(m, &args);
        case 134:
            replay_print("*Replay* Change %d general constraint names\n", k);
            return genconstr_names_from_args(m, &args);
        case 143: return genconstr_option_from_args(m, &args);
        case 150:
            replay_print("*Replay* Change %d IIS general constraint force flags\n", k);
            return genconstr_iis_force_from_args(m, &args);
        case 152: replay_print("*Replay* Add nonlinear constraint\n"); return nlfunc_add_from_args(m, &args);
        case 153: replay_print("*Replay* Add nonlinear objective\n"); return nl_objective_from_args(m, &args);
        case 154: replay_print("*Replay* Add nonlinear constraint\n"); return nlconstr_add_from_args(m, &args);
        default: break;
    }
    static const struct {
        int routine;
        const char *message;
    } changes[] = {
        {155, "*Replay* Delete %d nonlinear constraints\n"},
        {156, "*Replay* Change %d NLC sense values\n"},
        {157, "*Replay* Change %d NLC RHS values\n"},
        {151, "*Replay* Change %d IIS nonlinear constraint force flags\n"},
        {158, "*Replay* Change %d NLC names\n"},
        {142, "*Replay* Change %d NLC tags\n"},
    };
    // These routines share one decoder, which is given the routine number to tell them apart. A
    // new one needs both a row here and a case in apply_record; with the case alone it would end
    // in ERR_DATA_NOT_AVAILABLE.
    for (const auto &ch : changes) {
        if (ch.routine != routine) continue;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        replay_print(ch.message, k);
#pragma GCC diagnostic pop
        return nlconstr_change_from_args(m, routine, &args);
    }
    return ERR_DATA_NOT_AVAILABLE;
}

// The option record 143: its name printed, the integer options truncated.
int option_record(Model *m, const ReplayCall *call) {
    // By the option numbers of the update commands (model/genconstr_store.h).
    const char *names[FUNC_NUM_OPTIONS] = {};
    names[FUNC_OPT_PIECES] = "FuncPieces";
    names[FUNC_OPT_PIECE_LENGTH] = "FuncPieceLength";
    names[FUNC_OPT_PIECE_ERROR] = "FuncPieceError";
    names[FUNC_OPT_PIECE_RATIO] = "FuncPieceRatio";
    names[FUNC_OPT_NONLINEAR] = "FuncNonlinear";
    Rec r{call};
    if (!r.is(0, ARG_INT, 1) || !r.is(1, ARG_INT, 1)) return DAMAGED;
    const int option = r.i(0);
    // Must come before the message, since the option number from the record is used as an index
    // into names.
    if (option < 0 || option >= FUNC_NUM_OPTIONS) return DAMAGED;
    replay_print("*Replay* Change %d general constraint option %s\n", r.i(1), names[option]);
    return decoded(m, call, 143);
}

bool names_kept(Model *m) {
    int ignore = 0;
    // Read from the model's environment for each record, so a change of IgnoreNames during the
    // replay takes effect at the next one.
    KSMgetintparam(KSMgetenv(m), "IgnoreNames", &ignore);
    return ignore == 0;
}

// One record of the group (not 7, 8): its step.
int apply_record(Model *m, const ReplayCall *call, Counts *c) {
    const Rec r{call};
    // Copies of the counts before this record. What add_vars or add_constrs adds shows up when the
    // next record is applied.
    const int R = c->n[ROWS], C = c->n[COLS], Q = c->n[QCONSTRS], S = c->n[SOS];
    int k = 0;
    // The leading count, for the messages only. It is read just when the first argument really is
    // one integer; the handlers check the record again for themselves and take their own count.
    if (call->nargs > 1 && call->type[1] == ARG_INT && call->count[1] == 1) k = r.i(0);
    const bool names = names_kept(m);
    switch (call->routine) {
        case 100:
            if (!r.is(0, ARG_INT, 1)) return DAMAGED;
            replay_print("*Replay* Change objective sense to %d\n", r.i(0));
            return KSMsetintattr(m, "ModelSense", r.i(0));
        case 101: return add_vars(m, r, c);
        case 102: return add_constrs(m, r, c);
        case 103: return add_qconstrs(m, r, *c);
        case 141:
            replay_print("*Replay* Change %d quadratic constrain tag names\n", k);
            // With names ignored the record counts as done without its contents being checked. The
            // message is still printed, so the output shows the same steps either way. The other
            // name and tag cases that test this flag here follow the same rule.
            return names ? set_names(m, r, "QCTag", Q,
                                     "\n*Replay* Internal solver state mismatch (invalid quadratic row id)\n")
                         : 0;
        case 114:
            replay_print("*Replay* Change %d QC RHS values\n", k);
            return set_marked(m, r, "QCRHS", 'd', Q, MISMATCH[QCONSTRS]);
        case 115:
            replay_print("*Replay* Change %d QC sense values\n", k);
            return set_marked(m, r, "QCSense", 'c', Q, MISMATCH[QCONSTRS]);
        case 116:
            replay_print("*Replay* Change %d QC names\n", k);
            return names ? set_names(m, r, "QCName", Q, MISMATCH[QCONSTRS]) : 0;
        case 138: return add_bilinear(m, r, *c);
        case 104: return change_coefs(m, r, *c);
        case 120:
            replay_print("*Replay* Delete %d rows\n", k);
            return delete_marked(m, r, 120, R, MISMATCH[ROWS]);
        case 121:
            replay_print("*Replay* Delete %d colums\n", k);
            return delete_marked(m, r, 121, C, MISMATCH[COLS]);
        case 105: return add_sos(m, r, *c);
        case 122:
            replay_print("*Replay* Delete %d SOS constraints\n", k);
            return delete_marked(m, r, 122, S, MISMATCH[SOS]);
        case 123:
            replay_print("*Replay* Delete %d quadratic constraints\n", k);
            return delete_marked(m, r, 123, Q, MISMATCH[QCONSTRS]);
        case 143: return option_record(m, call);
        case 132:
        case 133:
        case 134:
        case 150:
        case 152:
        case 153:
        case 154:
        case 155:
        case 156:
        case 157:
        case 151:
        case 158:
        case 142:
            // Among the decoded routines only these three carry names or tags, so they alone are
            // dropped when names are ignored; this happens before their message is printed.
            if (!names && (call->routine == 134 || call->routine == 158 || call->routine == 142))
                return 0;
            return decoded(m, call, call->routine);
        case 106: return change_bounds(m, r, *c);
        case 107:
            replay_print("*Replay* Change %d RHS values\n", k);
            return set_marked(m, r, "RHS", 'd', R, MISMATCH[ROWS]);
        case 108:
            replay_print("*Replay* Change %d objective coefficients\n", k);
            return set_marked(m, r, "Obj", 'd', C, MISMATCH[COLS]);
        case 110:
            replay_print("*Replay* Change %d branch priorities\n", k);
            return set_marked(m, r, "BranchPriority", 'i', C, MISMATCH[COLS]);
        case 128:
            replay_print("*Replay* Change %d variable hint values\n", k);
            return set_marked(m, r, "VarHintVal", 'd', C, MISMATCH[COLS]);
        case 127:
            replay_print("*Replay* Change %d variable hint priorities\n", k);
            return set_marked(m, r, "VarHintPri", 'i', C, MISMATCH[COLS]);
        case 137:
            replay_print("*Replay* Change %d variable partitions\n", k);
            return set_marked(m, r, "Partition", 'i', C, MISMATCH[COLS]);
        case 144:
            replay_print("*Replay* Change %d pool ignore flags\n", k);
            return set_marked(m, r, "PoolIgnore", 'i', C, MISMATCH[COLS]);
        case 145:
            replay_print("*Replay* Change %d IIS LB force flags\n", k);
            return set_marked(m, r, "IISLBForce", 'i', C, MISMATCH[COLS]);
        case 146:
            replay_print("*Replay* Change %d IIS UB force flags\n", k);
            return set_marked(m, r, "IISUBForce", 'i', C, MISMATCH[COLS]);
        case 147:
            replay_print("*Replay* Change %d IIS constraint force flags\n", k);
            return set_marked(m, r, "IISConstrForce", 'i', R, MISMATCH[ROWS]);
        case 148:
            replay_print("*Replay* Change %d IIS SOS constraint force flags\n", k);
            return set_marked(m, r, "IISSOSForce", 'i', S,
                              "\n*Replay* Internal solver state mismatch (invalid SOS id)\n");
        case 149:
            replay_print("*Replay* Change %d IIS quadratic constraint force flags\n", k);
            return set_marked(m, r, "IISQConstrForce", 'i', Q,
                              "\n*Replay* Internal solver state mismatch (invalid QC id)\n");
        case 135:
            replay_print("*Replay* Change %d lazy attributes\n", k);
            return set_marked(m, r, "Lazy", 'i', R, MISMATCH[ROWS]);
        case 111:
            if (!r.is(0, ARG_DOUBLE, 1)) return DAMAGED;
            replay_print("*Replay* Change objective constant to %g\n", r.d(0));
            return KSMsetdblattr(m, "ObjCon", r.d(0));
        case 117: {
            // The text must end in a NUL within its own length, because it is printed and passed
            // on as a C string. The length test comes first, as an empty argument has no last byte
            // to look at.
            if (!r.is(0, ARG_STRING, -1) || r.count(0) == 0 ||
                r.p<char>(0)[r.count(0) - 1] != '\0')
                return DAMAGED;
            replay_print("*Replay* Change model name to %s\n", r.p<char>(0));
            return KSMsetstrattr(m, "ModelName", r.p<char>(0));
        }
        case 112:
            replay_print("*Replay* Change %d variable types\n", k);
            return set_marked(m, r, "VType", 'c', C, MISMATCH[COLS]);
        case 113:
            replay_print("*Replay* Change %d constraint senses\n", k);
            return set_marked(m, r, "Sense", 'c', R, MISMATCH[ROWS]);
        case 118:
            replay_print("*Replay* Change %d variable names\n", k);
            return names ? set_names(m, r, "VarName", C, MISMATCH[COLS]) : 0;
        case 140:
            replay_print("*Replay* Change %d linear constrain tag names\n", k);
            return names ? set_names(m, r, "CTag", R, MISMATCH[ROWS]) : 0;
        case 139:
            replay_print("*Replay* Change %d variable tag names\n", k);
            return names ? set_names(m, r, "VTag", C, MISMATCH[COLS]) : 0;
        case 119:
            replay_print("*Replay* Change %d constraint names\n", k);
            return names ? set_names(m, r, "ConstrName", R, MISMATCH[ROWS]) : 0;
        case 124: replay_print("*Replay* Discard Q matrix\n"); return KSMdelq(m);
        case 125: return add_q_terms(m, r, *c);
        case 126: return set_pwl(m, r, *c);
        case 131: return set_objectives(m, r, *c);
        case 109: return set_scenarios(m, r, *c);
        case 136: return set_starts(m, r, *c);
        case 129:
        case 130: return set_basis(m, r, call->routine, *c);
        default:
            // An unknown routine ends the replay with an error instead of being skipped, because
            // later records may depend on what it did.
            replay_print("\n*Replay* Unknown routine call (possible version mismatch)\n");
            return ERR_DATA_NOT_AVAILABLE;
    }
}

}  // namespace

int replay_update_model(FILE *stream, Model *model) {
    replay_print("*Replay* Update Kestrum model\n");
    const ModelData *d = model->data;
    // Taken once, in the order of Kind. From here on the counts are kept by the add steps and not
    // read again from the model data.
    Counts counts{{d->num_constrs, d->num_vars, d->num_qconstrs, d->num_sos}};
    ReplayCall call{};
    int rc = 0;
    for (;;) {
        rc = replay_read_call(stream, &call);
        if (rc != 0) break;
        // A record of the group must start with one handle. Its value is not used: the steps work
        // on the model passed in, so the test serves only to show that the record has the expected
        // form.
        const bool handled = call.nargs >= 1 && call.type[0] == ARG_HANDLE && call.count[0] == 1;
        if (!handled) {
            rc = ERR_FILE_READ;
            break;
        }
        // Routine 8 closes the group. The update runs here, after the steps before it have
        // succeeded, and its result becomes the result of the replay.
        if (call.routine == 8) {
            rc = KSMupdatemodel(model);
            break;
        }
        rc = apply_record(model, &call, &counts);
        // The one place where the private code is translated, so DAMAGED does not reach the
        // caller.
        if (rc == DAMAGED) {
            replay_print("\n*Replay* Damaged record of routine %d\n", call.routine);
            rc = ERR_FILE_READ;
        }
        if (rc != 0) break;
        // Frees the record before the next one is read into the same struct. It must come after
        // apply_record, whose name pointers and arrays lie within the record.
        replay_call_free(&call);
    }
    // Each break above leaves the loop before the free at its end, so the last record is released
    // here, including one whose reading failed.
    replay_call_free(&call);
    // After a failure, which includes a failing KSMupdatemodel, the changes queued so far are
    // dropped. Otherwise a later update of this model would apply half of the recorded one.
    if (rc != 0) pending_update_free(model->env, &model->pending);
    return rc;
}
