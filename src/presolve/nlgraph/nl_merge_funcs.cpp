// Merging univariate function constraints that apply the same function to
// the same argument: y1 s1 f(x) and y2 s2 f(x) relate y1 and y2 directly.
// With an equality in one of them the resultants are tied by a row, and two
// opposite inequalities on one resultant make an equality; one constraint
// of each such pair is kept.
#include <cmath>

#include "model/genconstr_store.h"
#include "model/nlfunc.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/nlgraph/nl_graph.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

struct Key {
    int32_t type;
    int32_t resvar;
    int32_t argvar;
    double param;
    int32_t n;  // POLY: coefficient count
    const double *coefs;
    char sense;
    NLFuncConstr *item;
};

struct Link {
    int32_t first;
    int32_t second;
    char sense;
};

struct MergeWork {
    EnvArray<Key> keys;
    int64_t key_count = 0;
    EnvArray<Link> links;
    int64_t link_count = 0;
    HashTable *table = nullptr;
};

int push_link(Env *env, MergeWork &w, Link l) {
    KSM_TRY(w.links.grow(env, w.link_count + 1));
    w.links[w.link_count++] = l;
    return 0;
}

bool param_type(int32_t t) {
    return t == GENCONSTR_EXPA || t == GENCONSTR_LOGA || t == GENCONSTR_POW ||
           t == GENCONSTR_SIGNPOW;
}

int32_t key_hash(void *owner, int32_t index, const void *) {
    const Key &k = static_cast<MergeWork *>(owner)->keys[index];
    const uint32_t t = static_cast<uint32_t>(k.type), a = static_cast<uint32_t>(k.argvar);
    if (k.type == GENCONSTR_POLY) {
        double s = 0.0;
        for (int32_t i = 0; i < k.n; i++) s += 1.0 / (k.coefs[i] + 1.3712);
        return static_cast<int32_t>(t * 16777215u + a * 65535u + static_cast<uint32_t>(hash_double(s)));
    }
    if (param_type(k.type))
        return static_cast<int32_t>(static_cast<uint32_t>(hash_double(k.param)) + a * 65535u +
                                    t * 16777215u);
    return static_cast<int32_t>(t * 65535u + a);
}

int32_t key_equal(void *owner, int32_t stored, int32_t probe, const void *) {
    const MergeWork *w = static_cast<MergeWork *>(owner);
    const Key &a = w->keys[stored], &b = w->keys[probe];
    if (a.type != b.type || a.argvar != b.argvar) return 1;
    if (a.type == GENCONSTR_POLY) {
        if (a.n != b.n) return 1;
        for (int32_t i = 0; i < a.n; i++)
            if (!(std::fabs(a.coefs[i] - b.coefs[i]) < 1e-10)) return 1;
        return 0;
    }
    if (param_type(a.type)) return std::fabs(a.param - b.param) < 1e-9 ? 0 : 1;
    return 0;
}

Key key_of(NLFuncConstr *f) {
    Key k{};
    char sense = '=';
    nlfunc_get(f, &k.type, &sense, &k.resvar, &k.argvar, &k.param, &k.n, &k.coefs);
    k.sense = sense;
    k.item = f;
    return k;
}

enum class Outcome { Keep, KeepUnstored, Drop };

// The rule for a constraint (sense c, resultant J) whose key equals the
// stored key k (sense s, resultant I).
Outcome merge_rule(Key &k, char c, int32_t J, MergeWork &w, int *rc, Env *env) {
    const char s = k.sense;
    const int32_t I = k.resvar;
    if (s == '=') {
        if (I != J) *rc = push_link(env, w, Link{J, I, c});
        return Outcome::Drop;
    }
    if (c == '=') {
        if (I != J) {
            *rc = push_link(env, w, Link{I, J, s});
            k.resvar = J;
        }
        k.sense = '=';
        return Outcome::Drop;
    }
    if (s != c) {
        if (I != J) return Outcome::KeepUnstored;
        k.sense = '=';
        return Outcome::Drop;
    }
    return I == J ? Outcome::Drop : Outcome::KeepUnstored;
}

int add_rows(Env *env, PresolveModel *pm, const MergeWork &w, WorkCounter *work) {
    const int32_t count = static_cast<int32_t>(w.link_count);
    if (count == 0) return 0;
    const int32_t first = pm->num_rows;
    KSM_TRY(presolve_reserve_rows(env, pm, count));
    for (int32_t j = 0; j < count; j++) {
        const Link &l = w.links[j];
        const int32_t row = first + j;
        // Rows are held in '<' or '=' form.
        const double sign = l.sense == '>' ? -1.0 : 1.0;
        KSM_TRY(presolve_insert_nonzero(env, pm, row, l.first, sign, nullptr));
        KSM_TRY(presolve_insert_nonzero(env, pm, row, l.second, -sign, nullptr));
        presolve_mark_col(pm->worklist, l.first);
        presolve_mark_col(pm->worklist, l.second);
        pm->row_sense[row] = l.sense == '=' ? '=' : '<';
        pm->row_rhs[row] = 0.0;
        work_counter_charge(work, 4);
    }
    for (int32_t j = 0; j < count; j++) {
        const int32_t row = first + j;
        presolve_compute_row_activity(pm, env, 1, &row);
        work_counter_charge(work, 1);
    }
    return 0;
}

}  // namespace

int nl_merge_duplicate_funcs(Env *env, PresolveModel *pm, WorkCounter *work) {
    PresolveNonlinear &nl = pm->nl;
    if (nl.num_funcs == 0) return 0;
    int32_t *flags = reinterpret_cast<int32_t *>(pm->col_flags);
    nlfuncs_unmark_vars(nl.num_funcs, nl.funcs, flags);
    MergeWork w;
    const int32_t room = nl.num_funcs > 128 ? nl.num_funcs : 128;
    int rc = w.keys.reserve(env, static_cast<int64_t>(room) + 1);
    if (rc == 0)
        rc = hash_table_create(env, &w.table, 1024, static_cast<uint32_t>(next_prime(room)), &w,
                               key_hash, key_equal);
    int32_t kept = 0, dropped = 0, i = 0;
    for (; i < nl.num_funcs && rc == 0; i++) {
        NLFuncConstr *f = nl.funcs[i];
        work_counter_charge(work, 8);
        if (nlfunc_type(f) <= 8) {
            nl.funcs[kept++] = f;
            continue;
        }
        // The probe sits after the stored keys while it is looked up.
        rc = w.key_count >= 1999999999 ? ERR_OUT_OF_MEMORY : w.keys.grow(env, w.key_count + 1);
        if (rc != 0) break;
        const int32_t probe = static_cast<int32_t>(w.key_count);
        w.keys[probe] = key_of(f);
        const int32_t match = hash_table_find(w.table, probe, nullptr);
        if (match == HASH_NOT_FOUND) {
            rc = hash_table_insert(env, w.table, probe);
            if (rc == 0) w.key_count++;
            nl.funcs[kept++] = f;
            continue;
        }
        const Key probe_key = w.keys[probe];
        const Outcome o = merge_rule(w.keys[match], probe_key.sense, probe_key.resvar, w, &rc, env);
        if (o == Outcome::Drop) {
            nlfunc_free(env, &f);
            nl.funcs[i] = nullptr;
            dropped++;
        } else {
            nl.funcs[kept++] = f;
        }
    }
    // On failure the constraints not looked at yet close up behind the kept.
    for (; i < nl.num_funcs; i++) nl.funcs[kept++] = nl.funcs[i];
    for (int32_t r = kept; r < nl.num_funcs; r++) nl.funcs[r] = nullptr;
    nl.num_funcs = kept;
    pm->counts.nl_removed += dropped;
    if (rc == 0 && dropped > 0) {
        for (int64_t k = 0; k < w.key_count; k++) {
            nlfunc_set_sense(w.keys[k].item, w.keys[k].sense);
            nlfunc_set_resvar(w.keys[k].item, w.keys[k].resvar);
        }
        work_counter_charge(work, 3.0 * kept);
        rc = add_rows(env, pm, w, work);
    }
    nlfuncs_mark_vars(nl.num_funcs, nl.funcs, flags);
    hash_table_free(env, &w.table);
    return rc;
}
