// Row lifting from the row-slack implications of probing (probe_lifting.h).
//
// Slots.  Each literal that can lift a row has a slot: slot k for x_k = 1
// (fed by records with code ~k: the up probe of x_k left the row slack),
// slot n + k for x_k = 0 (fed by records with code k, the down probe).
// Lifting by x_k = 1 with slack J adds J to the coefficient of x_k; lifting
// by x_k = 0 subtracts J from it and from the right-hand side.
#include "presolve/probing/probe_lifting.h"

#include <cmath>

#include "presolve/cliques/clique_extraction.h"
#include "presolve/cliques/presolve_clique_table.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/probing/probe_driver.h"
#include "presolve/probing/probe_workspace.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

void probe_clique_lists_free(Env *env, ProbeCliqueLists *lists) {
    if (lists == nullptr) return;
    presolve_cliques_free(env, &lists->cliques);
    lists->extracted = 0;
}

namespace {

// Cliques scored per row walk at most this many entries of a column's list.
constexpr int64_t LIFT_CLIQUE_WALK = 1000;

// The clique extraction over all rows of the working model, binary
// members only (the lifting's literals are binaries).
int lift_extract_cliques(Env *env, PresolveModel *pm, ProbeCliqueLists *lists) {
    EnvArray<int32_t> listed;
    const int32_t m = pm->num_rows;
    KSM_TRY(listed.reserve(env, m > 0 ? m : 1));
    int32_t n_listed = 0, max_len = 0;
    KSM_TRY(presolve_extract_cliques(env, pm, m, nullptr, 1, 0, listed.data(), nullptr,
                                     &n_listed, &max_len, &lists->cliques));
    lists->extracted = 1;
    return 0;
}

struct LiftState {
    Env *env;
    PresolveModel *pm;
    ProbeWorkspace *ws;
    WorkCounter *counter;
    int32_t n;  // working-model columns the slots cover

    EnvArray<double> u;           // 2n slot values
    EnvArray<int32_t> touched;    // touched slots of the current row
    int32_t n_touched;
    EnvArray<PresolveNode *> node;  // per column: the row's live node
    EnvArray<double> clique_score;  // per clique
    EnvArray<int32_t> clique_touched;
    int32_t n_clique_touched;
    int clique_ready;

    // Orbits: size per orbit id, state (count of members seen, -1 failed)
    // and first coefficient; the orbits met by the current row.
    int32_t orbit_cols;
    const int32_t *orbit;
    EnvArray<int32_t> orbit_size;
    EnvArray<int32_t> orbit_state;
    EnvArray<double> orbit_coef;
    EnvArray<int32_t> orbit_touched;

    int32_t inserted;  // nonzeros inserted by this call
    int64_t changed;
    int64_t deleted;
};

bool in_orbit(const LiftState &S, int32_t k) {
    return k < S.orbit_cols && S.orbit_size[S.orbit[k]] > 1;
}

// Gathers the records of probing row j of one workspace into the slots.
void gather_records(LiftState &S, const ProbeWorkspace *w, int32_t j) {
    work_counter_charge(S.counter, 2.0);
    if (w == nullptr || w->impl.head == nullptr) return;
    const PresolveModel *pm = S.pm;
    double *u = S.u.data();
    for (int64_t e = w->impl.head[j]; e >= 0; e = w->impl.next[e]) {
        work_counter_charge(S.counter, 5.0);
        const int32_t code = w->impl.code[e];
        const int32_t k = clique_lit_col(code);
        if (k < 0 || k >= S.n || pm->col_len[k] <= 0 || in_orbit(S, k)) continue;
        const int32_t s = code >= 0 ? S.n + k : k;
        if (u[s] == 0.0) S.touched[S.n_touched++] = s;
        if (w->impl.val[e] > u[s]) u[s] = w->impl.val[e];
    }
}

// Scatters row r's live entries into the node array; false when the row
// breaks the orbit rule (it holds some but not all members of an orbit, or
// members with different coefficients).
bool scatter_row(LiftState &S, int32_t r) {
    bool ok = true;
    int32_t n_orbits = 0;
    for (PresolveNode *e = S.pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        work_counter_charge(S.counter, 2.0);
        S.node[e->column] = e;
        if (!in_orbit(S, e->column)) continue;
        const int32_t o = S.orbit[e->column];
        int32_t &state = S.orbit_state[o];
        if (state == 0) {
            state = 1;
            S.orbit_coef[o] = e->value;
            S.orbit_touched[n_orbits++] = o;
        } else if (state > 0) {
            if (std::fabs(e->value - S.orbit_coef[o]) <= 1e-10)
                state++;
            else
                state = -1;
        }
    }
    for (int32_t t = 0; t < n_orbits; t++) {
        const int32_t o = S.orbit_touched[t];
        if (S.orbit_state[o] != S.orbit_size[o]) ok = false;
        S.orbit_state[o] = 0;
    }
    return ok;
}

void clear_row(LiftState &S, int32_t r) {
    double *u = S.u.data();
    for (int32_t t = 0; t < S.n_touched; t++) u[S.touched[t]] = 0.0;
    work_counter_charge(S.counter, 2.0 * S.n_touched);
    S.n_touched = 0;
    for (PresolveNode *e = S.pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        work_counter_charge(S.counter, 2.0);
        S.node[e->column] = nullptr;
    }
}

// The per-clique scratch of the lifting scores; 0 or 10001.
int reserve_clique_scratch(LiftState &S, int32_t num_cliques) {
    KSM_TRY(S.clique_score.reserve_zeroed(S.env, num_cliques));
    return S.clique_touched.reserve(S.env, num_cliques);
}

// The score of lifting by slot s with slack J; 0 when it is of no use.
double slot_score(const LiftState &S, int32_t s, double J, int use_ref) {
    const PresolveModel *pm = S.pm;
    const bool one = s < S.n;  // the literal x_k = 1
    const int32_t k = one ? s : s - S.n;
    const double K = S.ws->n_down != nullptr && S.ws->n_up != nullptr
                         ? double(one ? S.ws->n_down[k] : S.ws->n_up[k])
                         : 0.0;
    const double *ref = pm->scratch.root_vec_a;
    if (ref == nullptr) return (1.0 + 0.1 * J / (J + 100.0)) * K / (K + 100.0);
    double N = one ? ref[k] : 1.0 - ref[k];
    if (N > 1e-5) {
        N += 0.02;
    } else {
        N = 0.0;
        const double *w = pm->scratch.root_vec_b;
        if (use_ref && w != nullptr)
            N = std::fabs(w[k]) <= 1e-10 ? 0.02 : 0.005 / (std::fabs(w[k]) + 1.0) + 0.01;
    }
    return J * N * (1.0 + 0.1 * K / (K + 100.0));
}

// Lifts row r by the chosen slots (one slot, or the members of a clique).
int lift_row(LiftState &S, int32_t r, int32_t n_slots, const int32_t *slots,
             const int32_t *members) {
    PresolveModel *pm = S.pm;
    double *u = S.u.data();
    for (int32_t t = 0; t < n_slots; t++) {
        int32_t s = slots != nullptr ? slots[t] : 0;
        if (members != nullptr) {
            const int32_t m = members[t];
            if (clique_lit_col(m) >= S.n) continue;
            s = m >= 0 ? m : S.n + ~m;
        }
        work_counter_charge(S.counter, 3.0);
        if (s < 0 || s >= 2 * S.n || u[s] == 0.0) continue;
        const double J = u[s];
        const bool one = s < S.n;
        const int32_t k = one ? s : s - S.n;
        presolve_mark_col(pm->worklist, k);
        PresolveNode *e = S.node[k];
        const bool fresh = e == nullptr;
        if (fresh) {
            KSM_TRY(presolve_insert_nonzero(S.env, pm, r, k, 0.0, &e));
            S.node[k] = e;
            S.inserted++;
        } else {
            S.changed++;
        }
        if (one) {
            e->value += J;
        } else {
            e->value -= J;
            pm->row_rhs[r] -= J;
        }
        if (std::fabs(e->value) < 1e-10) {
            // The literal's coefficient cancels: the entry goes.
            e->column = -1;
            pm->row_len[r]--;
            pm->col_len[k]--;
            pm->num_nonzeros--;
            S.node[k] = nullptr;
            S.deleted++;
            if (!fresh) S.changed--;
        }
    }
    presolve_compute_row_activity(pm, S.env, 1, &r);
    presolve_mark_row(pm->worklist, r);
    return 0;
}

int lift_one_row(LiftState &S, int32_t j, int32_t r, int32_t n_jobs, ProbeJob *jobs,
                 ProbeCliqueLists *lists, int32_t fill_limit, int use_ref) {
    PresolveModel *pm = S.pm;
    gather_records(S, S.ws, j);
    for (int32_t t = 1; t < n_jobs; t++) gather_records(S, jobs[t].ws, j);
    if (S.n_touched == 0) return 0;
    int rc = 0;
    // The extraction may fix columns: it runs before the row's nodes are
    // scattered, and the slots of columns it removed are skipped below.
    if (lists != nullptr && !lists->extracted) {
        rc = lift_extract_cliques(S.env, pm, lists);
        if (rc != 0) {
            clear_row(S, r);
            return rc;
        }
    }
    if (pm->row_len[r] <= 0 || !scatter_row(S, r)) {
        clear_row(S, r);
        return 0;
    }
    const PresolveCliques *cl = lists != nullptr ? &lists->cliques : nullptr;
    const bool cliques = cl != nullptr && cl->num_cliques > 0 && cl->col_clique_beg != nullptr;
    if (cliques && !S.clique_ready) {
        rc = reserve_clique_scratch(S, cl->num_cliques);
        if (rc != 0) {
            clear_row(S, r);
            return rc;
        }
        S.clique_ready = 1;
    }

    double *u = S.u.data();
    double best = 0.0;
    int32_t best_slot = -1;
    S.n_clique_touched = 0;
    for (int32_t t = 0; t < S.n_touched; t++) {
        work_counter_charge(S.counter, 5.0);
        const int32_t s = S.touched[t];
        const double J = u[s];
        if (J == 0.0) continue;
        const bool one = s < S.n;
        const int32_t k = one ? s : s - S.n;
        if (pm->col_len[k] <= 0 || (S.inserted >= fill_limit && S.node[k] == nullptr)) {
            u[s] = 0.0;
            continue;
        }
        const double M = slot_score(S, s, J, use_ref);
        if (!(M > 0.0)) {
            u[s] = 0.0;
            continue;
        }
        if (M > best) {
            best = M;
            best_slot = s;
        }
        if (!cliques || k >= cl->num_cols) continue;
        const int64_t begin = cl->col_clique_beg[k], end = cl->col_clique_beg[k + 1];
        const int64_t stop = end - begin > LIFT_CLIQUE_WALK ? begin + LIFT_CLIQUE_WALK : end;
        double *score = S.clique_score.data();
        for (int64_t p = begin; p < stop; p++) {
            work_counter_charge(S.counter, 3.0);
            const int32_t entry = cl->col_clique_ind[p];
            if ((entry >= 0) != one) continue;
            const int32_t q = entry >= 0 ? entry : ~entry;
            if (score[q] == 0.0) S.clique_touched[S.n_clique_touched++] = q;
            score[q] += M;
        }
    }

    int32_t best_clique = -1;
    if (cliques) {
        double *score = S.clique_score.data();
        for (int32_t t = 0; t < S.n_clique_touched; t++) {
            work_counter_charge(S.counter, 2.0);
            const int32_t q = S.clique_touched[t];
            if (score[q] > best) {
                best = score[q];
                best_clique = q;
            }
            score[q] = 0.0;
        }
        S.n_clique_touched = 0;
    }
    if (best_clique >= 0) {
        const int64_t b = cl->clique_beg[best_clique], e = cl->clique_beg[best_clique + 1];
        rc = lift_row(S, r, int32_t(e - b), nullptr, cl->clique_ind + b);
    } else if (best_slot >= 0) {
        rc = lift_row(S, r, 1, &best_slot, nullptr);
    }
    clear_row(S, r);
    return rc;
}

}  // namespace

int presolve_lift_rows_by_implications(Env *env, PresolveModel *pm, ProbeWorkspace *ws,
                                       const int32_t *sel_rows, int32_t n_jobs, ProbeJob *jobs,
                                       ProbeCliqueLists *lists, const ProbeLiftOrbits *orbits,
                                       int32_t fill_limit, int use_ref, WorkCounter *counter) {
    if (ws == nullptr || ws->n_sel_rows <= 0 || ws->impl.head == nullptr) return 0;
    int rc = 0;
    LiftState S{};
    S.env = env;
    S.pm = pm;
    S.ws = ws;
    S.counter = counter;
    S.n = ws->n_cols < pm->num_cols ? ws->n_cols : pm->num_cols;
    if (S.n <= 0) return 0;
    KSM_TRY(S.u.reserve_zeroed(env, 2 * int64_t(S.n)));
    KSM_TRY(S.touched.reserve(env, 2 * int64_t(S.n)));
    KSM_TRY(S.node.reserve_zeroed(env, S.n));
    if (orbits != nullptr && orbits->orbit != nullptr && orbits->num_cols > 0) {
        S.orbit_cols = orbits->num_cols < S.n ? orbits->num_cols : S.n;
        S.orbit = orbits->orbit;
        KSM_TRY(S.orbit_size.reserve_zeroed(env, orbits->num_cols));
        KSM_TRY(S.orbit_state.reserve_zeroed(env, orbits->num_cols));
        KSM_TRY(S.orbit_coef.reserve(env, orbits->num_cols));
        KSM_TRY(S.orbit_touched.reserve(env, orbits->num_cols));
        for (int32_t k = 0; k < orbits->num_cols; k++) {
            const int32_t o = orbits->orbit[k];
            // Orbit ids lie below the column count; others name no orbit.
            if (o >= 0 && o < orbits->num_cols) S.orbit_size[o]++;
        }
        for (int32_t k = 0; k < S.orbit_cols; k++) {
            const int32_t o = orbits->orbit[k];
            if (o < 0 || o >= orbits->num_cols) {
                S.orbit_cols = k;  // a malformed map: trust only the prefix before it
                break;
            }
        }
    }

    double last_check = counter != nullptr ? counter->work : 0.0;
    for (int32_t j = 0; j < ws->n_sel_rows; j++) {
        if (counter != nullptr && counter->work - last_check > 1e7) {
            last_check = counter->work;
            rc = presolve_log_and_check_stop(env, pm);
            if (rc != 0) break;
            if (pm->settings.pass_limit < 0) break;
        }
        const int32_t r = sel_rows[j];
        if (r < 0 || r >= pm->num_rows || pm->row_len[r] <= 0 || pm->row_sense[r] == '=')
            continue;
        rc = lift_one_row(S, j, r, n_jobs, jobs, lists, fill_limit, use_ref);
        if (rc != 0) break;
    }
    pm->counts.coef_changes += int32_t(S.changed + S.inserted + S.deleted);
    return rc;
}
