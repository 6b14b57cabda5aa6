// Flat reduction logs built by hand: a log whose records and maps postsolve
// can use is copied, and a flat form that would make postsolve read outside
// its vectors is refused with 10022 before the copy can be used.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/node_exchange.h"
#include "mip_answer_check.h"
#include "model/nl_store.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_block.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_log_flat.h"
#include "presolve/postsolve/reduction_records.h"
#include "runtime/alloc.h"
#include "sanitizer_build.h"

namespace {

constexpr int ERR_PROTOCOL = 10022;

// Byte offsets of the flat form's head.
constexpr size_t AT_PRESOLVED_VARS = 52;  // group C, first value
constexpr size_t AT_PRESOLVED_COLS = 64;  // group C, fourth value
constexpr size_t AT_MAPS = 112;           // the row map, then the column map

// A log of three original columns: column 1 removed (fixed), columns 0 and
// 2 kept as presolved columns 0 and 1; the presolved model has a third
// column (a slack) that no original column maps to.
class HandLog : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(KSMemptyenv(&env_), 0);
        KSMsetintparam(env_, "OutputFlag", 0);
        ASSERT_EQ(KSMstartenv(env_), 0);
        ASSERT_EQ(reduction_log_create(env_, &log_), 0);
        log_->num_cols = 3;
        log_->primal_only = 1;
        log_->presolved_num_cols = 3;
        log_->presolved_num_vars = 3;
        log_->inf_bound = 1e100;
        log_->col_map = static_cast<int32_t *>(env_malloc(env_, 3 * sizeof(int32_t)));
        log_->col_map[0] = 0;
        log_->col_map[1] = -1;
        log_->col_map[2] = 1;
        RecordBlock b{};
        ASSERT_EQ(redrec_take<RedFixColShort>(env_, &log_->arena, 0, REDREC_FIX_COL,
                                              REDREC_FORM_SHORT, RecordSize::of<RedFixColShort>(),
                                              &b),
                  0);
        b.payload<RedFixColShort>()->column = 1;
        b.payload<RedFixColShort>()->value = 4.0;
        redrec_push(&log_->records, b.rec);
    }
    void TearDown() override {
        reduction_log_release(env_, log_);
        KSMfreeenv(env_);
    }
    std::vector<uint8_t> flatten() const {
        std::vector<uint8_t> flat(reduction_log_flat_size(log_));
        EXPECT_EQ(reduction_log_flatten(log_, flat.data()), 0);
        return flat;
    }
    // unflatten's code; a copy made is released.
    int unflatten(const std::vector<uint8_t> &flat) {
        ReductionLog *copy = nullptr;
        const int rc = reduction_log_unflatten(env_, flat.data(), flat.size(), &copy);
        if (rc != 0) {
            EXPECT_EQ(copy, nullptr);
        }
        reduction_log_release(env_, copy);
        return rc;
    }
    // The offset of the first record entry's type word (no third map).
    size_t first_entry() const {
        return AT_MAPS + 4 * static_cast<size_t>(log_->num_rows + log_->num_cols) + 4 + 4 + 4 +
               8 + 8;
    }

    KSMenv *env_ = nullptr;
    ReductionLog *log_ = nullptr;
};

// The inverse column map, once built, holds -1 for the presolved columns
// that no original column maps to: such a log travels like any other.
TEST_F(HandLog, InverseMapWithUnmappedColumnsIsCopied) {
    const int32_t *inverse = nullptr;
    int32_t count = 0;
    ASSERT_EQ(reduction_log_inverse_col_map(env_, log_, &inverse, &count), 0);
    ASSERT_EQ(count, 3);
    ASSERT_EQ(inverse[2], -1);
    const std::vector<uint8_t> flat = flatten();
    ReductionLog *copy = nullptr;
    ASSERT_EQ(reduction_log_unflatten(env_, flat.data(), flat.size(), &copy), 0);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->num_inverse_cols, 3);
    EXPECT_EQ(std::vector<int32_t>(copy->inverse_col_map, copy->inverse_col_map + 3),
              std::vector<int32_t>(inverse, inverse + 3));
    const double presolved[3] = {1.5, 2.5, 9.0};
    std::vector<double> x1(3, -7), x2(3, -7);
    ASSERT_EQ(uncrush_primal(env_, log_, presolved, x1.data(), 3), 0);
    ASSERT_EQ(uncrush_primal(env_, copy, presolved, x2.data(), 3), 0);
    EXPECT_EQ(x1, (std::vector<double>{1.5, 4.0, 2.5}));
    EXPECT_EQ(x1, x2);
    reduction_log_release(env_, copy);
}

// A column-map entry is checked against the presolved columns the log
// states, also when the stated counts are negative.
TEST_F(HandLog, ColumnMapPastAnyPresolvedColumnIsRefused) {
    std::vector<uint8_t> flat = flatten();
    ASSERT_EQ(unflatten(flat), 0);
    const int32_t minus_one = -1, far = 1 << 30;
    std::memcpy(flat.data() + AT_PRESOLVED_VARS, &minus_one, 4);
    std::memcpy(flat.data() + AT_PRESOLVED_COLS, &minus_one, 4);
    std::memcpy(flat.data() + AT_MAPS + 4 * 2, &far, 4);  // column map entry of column 2
    EXPECT_EQ(unflatten(flat), ERR_PROTOCOL);
}

// A row with removed entries: the known entries are read as columns of x,
// so only the removed part may hold -1 (a slack).
TEST_F(HandLog, ParallelRowKnownEntryAtMinusOneIsRefused) {
    RecordBlock b{};
    ASSERT_EQ(redrec_take<RedParallelRows>(env_, &log_->arena, 0, REDREC_PARALLEL_ROWS,
                                           REDREC_FORM_SHORT,
                                           RecordSize::of<RedParallelRows>()
                                               .array<int32_t>(2)
                                               .array<double>(2)
                                               .array<double>(1)
                                               .array<double>(1),
                                           &b),
              0);
    RedParallelRows *p = b.payload<RedParallelRows>();
    p->f = 1;
    p->m = 1;
    p->rhs = 3.0;
    p->columns = b.carve<int32_t>(2);
    p->coefs = b.carve<double>(2);
    p->lbs = b.carve<double>(1);
    p->ubs = b.carve<double>(1);
    p->columns[0] = 0;
    p->columns[1] = -1;  // the slack of the row
    p->coefs[0] = 1.0;
    p->coefs[1] = 1.0;
    p->lbs[0] = 0.0;
    p->ubs[0] = 1e30;
    redrec_push(&log_->records, b.rec);
    std::vector<uint8_t> flat = flatten();
    ASSERT_EQ(unflatten(flat), 0);
    // type, f, m, rhs, then the first known column.
    const size_t at = first_entry() + 4 + 4 + 4 + 8;
    int32_t was = 7;
    std::memcpy(&was, flat.data() + at, 4);
    ASSERT_EQ(was, 0);
    const int32_t minus_one = -1;
    std::memcpy(flat.data() + at, &minus_one, 4);
    EXPECT_EQ(unflatten(flat), ERR_PROTOCOL);
}

// An expression record keeps its opcodes and data in the term arrays, one
// entry per node: fewer terms than nodes would have postsolve read past
// them.
TEST_F(HandLog, ExpressionWithFewerTermsThanNodesIsRefused) {
    // x1 = x0 + x2 as an expression of three nodes.
    const int32_t parents[3] = {-1, 0, 0};
    const int32_t opcodes[3] = {NL_OP_PLUS, NL_OP_VARIABLE, NL_OP_VARIABLE};
    const double data[3] = {0.0, 0.0, 2.0};
    for (int32_t terms : {3, 1}) {
        SCOPED_TRACE(terms);
        ReductionLog *log = nullptr;
        ASSERT_EQ(reduction_log_create(env_, &log), 0);
        log->num_cols = 3;
        log->primal_only = 1;
        log->inf_bound = 1e100;
        RecordBlock b{};
        ASSERT_EQ(redrec_take<RedGroups>(env_, &log->arena, 0, REDREC_GENCONSTR,
                                         REDREC_FORM_SHORT,
                                         RecordSize::of<RedGroups>()
                                             .array<int32_t>(4)
                                             .array<int32_t>(3)
                                             .array<int32_t>(terms)
                                             .array<double>(terms)
                                             .array<double>(3),
                                         &b),
                  0);
        RedGroups *g = b.payload<RedGroups>();
        g->column = 1;
        // Flag 2: the column takes the expression's value.
        g->kind_word = REDGROUP_NL_EXPR | (2 << REDGROUP_FLAG_SHIFT);
        g->n = 3;
        g->num_terms = terms;
        g->starts = b.carve<int32_t>(4);
        g->group_rows = b.carve<int32_t>(3);
        g->term_cols = b.carve<int32_t>(terms);
        g->term_coefs = b.carve<double>(terms);
        g->group_constants = b.carve<double>(3);
        for (int k = 0; k < 3; k++) {
            g->starts[k] = parents[k];
            g->group_rows[k] = 0;
            g->group_constants[k] = 0.0;
        }
        g->starts[3] = 0;
        for (int k = 0; k < terms; k++) {
            g->term_cols[k] = opcodes[k];
            g->term_coefs[k] = data[k];
        }
        redrec_push(&log->records, b.rec);
        log->genconstr_max_nodes = 3;
        std::vector<uint8_t> flat(reduction_log_flat_size(log));
        ASSERT_EQ(reduction_log_flatten(log, flat.data()), 0);
        ReductionLog *copy = nullptr;
        const int rc = reduction_log_unflatten(env_, flat.data(), flat.size(), &copy);
        if (terms == 3) {
            ASSERT_EQ(rc, 0);
            std::vector<double> x = {1.0, 0.0, 5.0};
            ASSERT_EQ(uncrush_primal(env_, copy, nullptr, x.data(), 3), 0);
            EXPECT_EQ(x[1], 6.0);
        } else {
            EXPECT_EQ(rc, ERR_PROTOCOL);
            EXPECT_EQ(copy, nullptr);
        }
        reduction_log_release(env_, copy);
        reduction_log_release(env_, log);
    }
}

}  // namespace

namespace {

// A copy rebuilt from a damaged flat form is either refused or safe to use:
// postsolve on vectors of the sizes the copy states stays inside them (the
// sanitizer builds check this).
TEST(ReductionLogFlatReview, AcceptedDamageUncrushesInsideItsVectors) {
    for (const char *name : {"p0548", "bell5", "misc03"}) {
        SCOPED_TRACE(name);
        KSMenv *env = nullptr;
        ASSERT_EQ(KSMemptyenv(&env), 0);
        KSMsetintparam(env, "OutputFlag", 0);
        KSMsetintparam(env, "Threads", 1);
        ASSERT_EQ(KSMstartenv(env), 0);
        KSMmodel *model = nullptr;
        const std::string path = (miplib_folder() / (std::string(name) + ".mps.gz")).string();
        ASSERT_EQ(KSMreadmodel(env, path.c_str(), &model), 0) << path;
        KSMsetdblparam(KSMgetenv(model), "NodeLimit", 2);
        ASSERT_EQ(KSMoptimize(model), 0);
        int32_t count = 0;
        ReductionLog **logs = nullptr;
        ASSERT_EQ(mip_export_reduction_logs(model, &count, &logs), 0);
        ASSERT_GE(count, 1);
        const ReductionLog *log = logs[0];
        std::vector<uint8_t> flat(reduction_log_flat_size(log));
        ASSERT_EQ(reduction_log_flatten(log, flat.data()), 0);
        std::mt19937 rng(5);
        const int rounds = SANITIZER_BUILD ? 150 : 600;
        int accepted = 0;
        for (int k = 0; k < rounds; k++) {
            std::vector<uint8_t> v = flat;
            // Whole words at 4-byte steps from the head on: counts, indices
            // and type words rather than stray bits of a value.
            const size_t at = 8 + 4 * (rng() % ((v.size() - 12) / 4));
            const int32_t values[] = {-1, 0, 1, 2, 1 << 20, static_cast<int32_t>(rng())};
            const int32_t value = values[rng() % 6];
            std::memcpy(v.data() + at, &value, 4);
            ReductionLog *copy = nullptr;
            const int rc = reduction_log_unflatten(env, v.data(), v.size(), &copy);
            ASSERT_TRUE(rc == 0 || rc == ERR_PROTOCOL) << rc;
            if (rc != 0) continue;
            accepted++;
            const int64_t pn = std::max({copy->presolved_num_cols, copy->presolved_num_vars, 1});
            const int64_t n = std::max(copy->num_cols, 1);
            std::vector<double> presolved(pn, 0.5), x(n, 0.0), lb(pn, 0.0), ub(pn, 1.0);
            std::vector<double> xl(n, 0.0), xu(n, 0.0);
            uncrush_primal(env, copy, presolved.data(), x.data(), static_cast<int>(n));
            uncrush_vector_pair(env, copy, lb.data(), ub.data(), xl.data(), xu.data(),
                                static_cast<int>(n));
            reduction_log_release(env, copy);
        }
        EXPECT_GT(accepted, 0);
        mip_free_reduction_logs(model, count, logs);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

}  // namespace
