// The loopback worker's side of the distributed exchange (routines 43 to
// 55): each routine runs on the job's local model through the search's
// own exchange operations, as a worker of a distributed run does, and
// answers in the reply layout of remote/remote_distributed.h.
#include <cstring>
#include <vector>

#include "loopback_job.h"
#include "mip/branching/node_exchange.h"
#include "mip/branching/node_queue.h"
#include "mip/cutpool/cut_exchange.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_log_flat.h"
#include "runtime/alloc.h"

namespace loopback {
namespace detail {

namespace {

Reply status_reply(uint32_t routine, int status) {
    Reply r(routine);
    r.i(status);
    return r;
}

// Copies n elements out of a library array into a vector the reply can hold. A zero or negative n,
// or a null pointer, gives an empty vector, so an export that produced nothing still packs as
// empty arrays.
template <typename T>
std::vector<T> from(const T *p, int64_t n) {
    return n > 0 && p != nullptr ? std::vector<T>(p, p + n) : std::vector<T>();
}

}  // namespace

// Picks a model by stage: 0 is m itself, 1 its presolved model, which may be null, and 2 the model
// of the search that is running. For 2 the search kept on m wins over the one on the presolved
// model, and an active search linked from it replaces both. Any other stage, or no search at all,
// gives null.
KSMmodel *search_stage_model(KSMmodel *m, int which) {
    if (which == 0) return m;
    Model *pre = m->presolve_link.presolved;
    if (which == 1) return pre;
    if (which != 2) return nullptr;
    MipSearch *search = m->mip_search != nullptr ? m->mip_search
                                                 : (pre != nullptr ? pre->mip_search : nullptr);
    if (search == nullptr) return nullptr;
    if (search->links.active != nullptr) search = search->links.active;
    return search->header.model;
}

// Returns false for a routine outside this group, leaving x.replies untouched, and true once the
// replies are queued. 46 lies inside the range but is not part of the exchange, so it is turned
// away with the rest.
bool distributed_routine(Exec &x, const Command &c) {
    if (c.routine < 43 || c.routine > 55 || c.routine == 46) return false;
    Job *job = x.job;
    Args a{c.args, c.routine};
    // Argument 0 names the model in every command handled here, so a routine's own arguments start
    // at position 1.
    KSMmodel *m = model_of(job, a.i(0));
    Env *env = m->env;
    const bool damaged = job->faults->copy().damaged_exchange;
    int status = 0;
    switch (c.routine) {
        case 43: {
            int32_t count = a.i(1);
            uint64_t bytes = 0;
            uint8_t *buffer = nullptr;
            double best = -1e100;
            status = node_queue_export_nodes(m, &count, &bytes, &buffer, &best);
            Reply r(43);
            // With the fault set, 3 packed nodes are announced as 4 while the bytes still hold 3.
            // An empty export keeps its count of 0.
            r.i(status).i(damaged && count > 0 ? count + 1 : count);
            r.raw(A_BYTES, bytes, buffer, bytes);
            r.d(best);
            env_free(env, buffer);
            x.replies.push_back(r);
            return true;
        }
        case 44: {
            const std::vector<char> nodes = a.bytes(2);
            // The import gets a bare pointer and the length the client declared, so that length is
            // checked against the bytes received first.
            need(nodes, a.i(1), "routine 44 nodes");
            status = node_queue_import_nodes(m, static_cast<uint64_t>(a.i(1)),
                                             reinterpret_cast<const uint8_t *>(nodes.data()));
            x.replies.push_back(status_reply(44, status));
            return true;
        }
        case 45:
            x.replies.push_back(status_reply(45, node_queue_clear(m)));
            return true;
        case 47: {
            // The pool of the search the model keeps (on its presolved
            // model after a presolved run).
            MipSearch *search = m->mip_search;
            // After a presolved run the search hangs on the presolved model, so m alone is not
            // enough to find the pool.
            if (search == nullptr && m->presolve_link.presolved != nullptr)
                search = m->presolve_link.presolved->mip_search;
            if (search != nullptr && search->links.active != nullptr) search = search->links.active;
            CutRowsOut rows;
            status = search != nullptr ? cut_pool_export(env, nullptr, search, 0, 1, &rows)
                                       : KSM_ERROR_DATA_NOT_AVAILABLE;
            const int32_t n = rows.count;
            // begins holds n + 1 offsets and the last one is the total number of entries: two rows
            // with begins 0, 3, 5 have 5 indices and 5 values. With no rows begins is not read.
            const int64_t nz = n > 0 ? rows.begins[n] : 0;
            Reply r(47);
            r.i(status).i(n);
            r.ia(from(rows.begins, n > 0 ? n + 1 : 0));
            r.ia(from(rows.ind, nz));
            r.da(from(rows.val, nz));
            r.ba(from(rows.senses, n));
            r.da(from(rows.rhs, n));
            r.ia(from(rows.types, n));
            r.ia(from(rows.ranks, n));
            // Frees the exported arrays only after from() has copied each of them into the reply.
            cut_rows_out_free(env, &rows);
            x.replies.push_back(r);
            return true;
        }
        case 48: {
            int32_t columns = 0, cuts = 0, rule = 0;
            double v[11] = {};
            double timers[SEARCH_STAT_TIMERS] = {};
            // The doubles land in v in reply order, with the two integers between them: v[0] to
            // v[5], then cuts, v[6] to v[8], then rule, v[9] and v[10]. The packing below must
            // keep this order.
            status = mip_get_search_stats(m, &columns, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                                          &cuts, &v[6], &v[7], &v[8], &rule, &v[9], &v[10],
                                          timers);
            Reply r(48);
            r.i(status).i(columns);
            for (int k = 0; k < 6; k++) r.d(v[k]);
            r.i(cuts);
            for (int k = 6; k < 9; k++) r.d(v[k]);
            r.i(rule).d(v[9]).d(v[10]);
            r.da(std::vector<double>(timers, timers + SEARCH_STAT_TIMERS));
            x.replies.push_back(r);
            return true;
        }
        case 49: {
            const std::vector<double> timers = a.dbls(4);
            need(timers, SEARCH_STAT_TIMERS, "routine 49 timers");
            status = mip_set_search_stats(m, a.d(1), a.d(2), a.d(3), timers.data());
            x.replies.push_back(status_reply(49, status));
            return true;
        }
        case 50: {
            // The table covers the columns of the search's model.
            int32_t columns = 0;
            // Only the column count is wanted, to size the arrays below; the other outputs are
            // declined with null. The status is not looked at, as columns starts at 0.
            mip_get_search_stats(m, &columns, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
            // A negative count would turn into a huge size in the cast to size_t.
            if (columns < 0) columns = 0;
            // Two entries per column in each array: 3 columns give 6 counts and 6 sums.
            std::vector<int> counts(2 * static_cast<size_t>(columns));
            std::vector<double> sums(2 * static_cast<size_t>(columns));
            int32_t reliability = 0, mode = 0;
            double iterations = 0;
            status = pseudocost_get_all(m, columns, &reliability, &mode, &iterations,
                                        counts.data(), sums.data());
            Reply r(50);
            r.i(status).i(reliability).i(mode).d(iterations);
            // On failure the arrays go out empty, so the zeros they were created with are not
            // taken for data.
            if (status != 0) {
                counts.clear();
                sums.clear();
            }
            // Leaves counts one shorter than sums, for instance 5 against 6.
            if (damaged && !counts.empty()) counts.pop_back();
            r.ia(counts).da(sums);
            x.replies.push_back(r);
            return true;
        }
        case 51: {
            const std::vector<int> counts = a.ints(4);
            const std::vector<double> sums = a.dbls(5);
            // The command carries no column count; it is half the array length, so 6 counts and 6
            // sums mean 3 columns. Unequal or odd lengths have no such reading and are refused
            // before the library sees the pointers.
            if (counts.size() != sums.size() || counts.size() % 2 != 0)
                throw ProtocolError("routine 51: arrays of " + std::to_string(counts.size()) +
                                    " and " + std::to_string(sums.size()));
            status = pseudocost_set_all(m, static_cast<int32_t>(counts.size() / 2), a.i(1),
                                        a.i(2), a.d(3), counts.data(), sums.data());
            x.replies.push_back(status_reply(51, status));
            return true;
        }
        case 52: {
            const int32_t n = a.i(1);
            const std::vector<int> begins = a.ints(2);
            // Must come before begins[n] is read on the next line; n rows need n + 1 offsets.
            need(begins, n > 0 ? n + 1 : 0, "routine 52 begins");
            const int64_t nz = n > 0 ? begins[n] : 0;
            const std::vector<int> ind = a.ints(3);
            const std::vector<double> val = a.dbls(4);
            const std::vector<char> senses = a.bytes(5);
            const std::vector<double> rhs = a.dbls(6);
            const std::vector<int> types = a.ints(7), ranks = a.ints(8);
            // The import receives only n and bare pointers, so every array's length is checked
            // here: entries against nz, per-row arrays against n.
            need(ind, nz, "routine 52 indices");
            need(val, nz, "routine 52 values");
            need(senses, n, "routine 52 senses");
            need(rhs, n, "routine 52 rhs");
            need(types, n, "routine 52 types");
            need(ranks, n, "routine 52 ranks");
            status = cut_pool_import(m, n, begins.data(), ind.data(), val.data(), senses.data(),
                                     rhs.data(), types.data(), ranks.data(), 0);
            x.replies.push_back(status_reply(52, status));
            return true;
        }
        case 53: {
            const std::vector<double> point = a.dbls(1);
            // The length passed on is the number of values received, not a count declared by the
            // client.
            status = mip_search_offer_solution(m, static_cast<int32_t>(point.size()),
                                               point.data());
            x.replies.push_back(status_reply(53, status));
            return true;
        }
        case 54: {
            double count = 0;
            status = node_queue_count_below(m, a.d(1), &count);
            Reply r(54);
            r.i(status).d(count);
            x.replies.push_back(r);
            return true;
        }
        case 55: {
            int32_t k = 0;
            ReductionLog **logs = nullptr;
            status = mip_export_reduction_logs(m, &k, &logs);
            Reply head(55);
            // This routine answers with several replies: a head with the number of logs, then one
            // reply per log. Two logs make three replies; a failed export sends the head alone
            // with a count of 0.
            head.i(status).i(status == 0 ? k : 0);
            x.replies.push_back(head);
            for (int32_t i = 0; status == 0 && i < k; i++) {
                std::vector<char> flat(reduction_log_flat_size(logs[i]));
                // Each log reports its own flattening status, so one that fails does not stop
                // those after it.
                const int rc = reduction_log_flatten(logs[i], reinterpret_cast<uint8_t *>(flat.data()));
                if (damaged) flat.resize(flat.size() - 4);
                Reply r(55);
                r.i(rc).ba(flat);
                x.replies.push_back(r);
            }
            // Comes after the loop because flattening reads the logs.
            mip_free_reduction_logs(m, k, logs);
            return true;
        }
        // Not reached as long as each routine that passes the test at the top has a case; a
        // routine added to the range without one is reported as not handled.
        default:
            return false;
    }
}

}  // namespace detail
}  // namespace loopback
