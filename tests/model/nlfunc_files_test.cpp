// Nonlinear function constraints in model files: the LP and MPS writers
// write them in the form their readers take back (a FuncNonlinear option
// below -1 in LP files, a sense code in MPS files), so that a written and
// read model holds the same records, node for node, with the same
// fingerprint.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/fingerprint.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "model/polynomial.h"

namespace fs = std::filesystem;

namespace {

// x0 * x1 + 2.5 and sin(x2), in prefix order.
const int SUM_OP[5] = {NL_OP_PLUS, NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE, NL_OP_CONSTANT};
const double SUM_DATA[5] = {-1, -1, 0, 1, 2.5};
const int SUM_PARENT[5] = {-1, 0, 1, 1, 0};
const int SIN_OP[2] = {NL_OP_SIN, NL_OP_VARIABLE};
const double SIN_DATA[2] = {-1, 2};
const int SIN_PARENT[2] = {-1, 0};
const double POLY_COEFS[3] = {1, 0, -3};

// One line per record: type, sense, columns, parameter, coefficients and
// nodes.
std::string describe(const Model *m) {
    std::ostringstream out;
    const NLFuncConstrList *list = m->data->nl.nlfunc;
    out << "count " << m->data->num_nlfunc << "\n";
    for (int32_t i = 0; list != nullptr && i < list->len; i++) {
        const NLFuncConstr *f = list->items[i];
        int32_t type = 0, res = 0, arg = 0, n = 0;
        char sense = 0;
        double a = 0;
        const double *coefs = nullptr;
        nlfunc_get(f, &type, &sense, &res, &arg, &a, &n, &coefs);
        out << type << ' ' << sense << ' ' << res << ' ' << arg << ' ' << a << " |";
        for (int32_t k = 0; k < n; k++) out << ' ' << coefs[k];
        const NLExpr *e = nlfunc_expr(f);
        for (int32_t k = 0; e != nullptr && k < e->node_count; k++)
            out << " (" << e->opcode[k] << ',' << e->data[k] << ',' << e->parent[k] << ')';
        out << "\n";
    }
    return out.str();
}

std::vector<std::string> names(const Model *m) {
    std::vector<std::string> all;
    const NLFuncConstrList *list = m->data->nl.nlfunc;
    for (int32_t i = 0; list != nullptr && i < list->len; i++) {
        char name[256];
        nlfunc_name(list->items[i], name);
        all.push_back(name);
    }
    return all;
}

class NlFuncFilesTest : public ModelEditTest {
public:
    // Seven records of every kind a writer distinguishes, around a MAX
    // general constraint that opens the section before them.
    void add_records() {
        int v01[2] = {0, 1};
        ASSERT_EQ(KSMaddgenconstrMax(model, "mx", 3, 2, v01, -1e30), 0) << message();
        NLFuncArgs sum{};
        sum.n = 5;
        sum.opcode = SUM_OP;
        sum.data = SUM_DATA;
        sum.parent = SUM_PARENT;
        NLFuncArgs sine{};
        sine.n = 2;
        sine.opcode = SIN_OP;
        sine.data = SIN_DATA;
        sine.parent = SIN_PARENT;
        NLFuncArgs poly{};
        poly.n = 3;
        poly.coefs = POLY_COEFS;
        const auto param = [](double a) {
            NLFuncArgs args{};
            args.a = a;
            return args;
        };
        const NLFuncArgs none{};
        ASSERT_EQ(model_add_nlfunc(model, "nl_le", GENCONSTR_NL, '<', 3, -1, &sum), 0);
        ASSERT_EQ(model_add_nlfunc(model, "poly", GENCONSTR_POLY, '=', 2, 0, &poly), 0);
        const NLFuncArgs base = param(2);
        ASSERT_EQ(model_add_nlfunc(model, nullptr, GENCONSTR_LOGA, '>', 1, 0, &base), 0);
        const NLFuncArgs exponent = param(1.5);
        ASSERT_EQ(model_add_nlfunc(model, "sp", GENCONSTR_SIGNPOW, '=', 3, 2, &exponent), 0);
        ASSERT_EQ(model_add_nlfunc(model, "th", GENCONSTR_TANH, '<', 2, 1, &none), 0);
        ASSERT_EQ(model_add_nlfunc(model, nullptr, GENCONSTR_NL, '>', 0, -1, &sine), 0);
        const NLFuncArgs expa = param(3);
        ASSERT_EQ(model_add_nlfunc(model, "ex a", GENCONSTR_EXPA, '=', 1, 3, &expa), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0) << message();
        ASSERT_EQ(model->data->num_nlfunc, 7);
    }

    std::string temp_file(const char *suffix) {
        return (fs::temp_directory_path() /
                ("nlfunc_files_" + std::to_string(getpid()) + suffix))
            .string();
    }
};

TEST_F(NlFuncFilesTest, WrittenAndReadBackRecordForRecord) {
    ASSERT_NO_FATAL_FAILURE(add_records());
    const std::string records = describe(model);
    uint32_t print = 0;
    ASSERT_EQ(model_fingerprint(model, &print), 0);
    struct Case {
        const char *suffix;
        std::vector<std::string> names;
    };
    // Unnamed records read back under the LP writer's default labels; the
    // generic forms (.rlp, .rew) write no names at all.
    const std::vector<Case> cases = {
        {".lp", {"nl_le", "poly", "NLC2", "sp", "th", "GC5", "ex_a"}},
        {".mps", {"nl_le", "poly", "", "sp", "th", "", "ex_a"}},
        {".rlp", {"GC0", "NLC1", "NLC2", "NLC3", "NLC4", "GC5", "NLC6"}},
        {".rew", {"", "", "", "", "", "", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.suffix);
        const std::string path = temp_file(c.suffix);
        ASSERT_EQ(KSMwrite(model, path.c_str()), 0) << message();
        KSMmodel *back = nullptr;
        const int rc = KSMreadmodel(env, path.c_str(), &back);
        std::ifstream in(path);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fs::remove(path);
        ASSERT_EQ(rc, 0) << KSMgeterrormsg(env) << "\n" << text;
        EXPECT_EQ(describe(back), records) << text;
        EXPECT_EQ(names(back), c.names) << text;
        EXPECT_EQ(back->data->num_gen_constrs, 1);
        uint32_t read_print = 0;
        ASSERT_EQ(model_fingerprint(back, &read_print), 0);
        EXPECT_EQ(read_print, print);
        KSMfreemodel(back);
    }
    // The writers leave the records' names as they were.
    EXPECT_EQ(names(model),
              (std::vector<std::string>{"nl_le", "poly", "", "sp", "th", "", "ex_a"}));
}

}  // namespace
