// The extended simplex build computes with the x87 80-bit format: the
// machine code of its instantiations (disassembled from the library's
// objects with objdump of Debian's binutils) holds x87 arithmetic and
// calls no soft-float routine of the IEEE quadruple format.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// What the disassembly of one object shows.
struct ObjectCode {
    bool read = false;
    int extended_functions = 0;  // functions of the long double instantiation
    int x87_arithmetic = 0;      // fldt, fmulp, faddp in those functions
    std::vector<std::string> soft_float;  // lines that call __multf3 or __addtf3
};

ObjectCode disassemble(const std::string &object) {
    ObjectCode code;
    const std::string command = "objdump -d -r -C --no-show-raw-insn '" + object + "' 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return code;
    std::string line;
    bool in_extended = false;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        line = buffer;
        code.read = true;
        // A function starts with "<address> <name>:".
        const size_t open = line.find(" <");
        if (open != std::string::npos && line.size() > 2 && line[0] != ' ' &&
            line.find(">:") != std::string::npos) {
            in_extended = line.find("long double") != std::string::npos;
            if (in_extended) code.extended_functions++;
            continue;
        }
        if (line.find("__multf3") != std::string::npos || line.find("__addtf3") != std::string::npos)
            code.soft_float.push_back(line);
        if (!in_extended) continue;
        for (const char *op : {"fldt", "fmulp", "faddp"})
            if (line.find(std::string("\t") + op) != std::string::npos) code.x87_arithmetic++;
    }
    const int status = pclose(pipe);
    if (status != 0) code.read = false;
    return code;
}

TEST(ExtendedBuildCode, FactorAndSolvesComputeWithX87Arithmetic) {
    const std::filesystem::path dir = KSM_SIMPLEX_OBJECT_DIR;
    for (const char *source : {"lu_factorize", "lu_triangular", "lu_dense", "lu_ftran", "lu_btran",
                               "lu_update", "basis_condition"}) {
        SCOPED_TRACE(source);
        const std::filesystem::path object = dir / (std::string(source) + ".cpp.o");
        ASSERT_TRUE(std::filesystem::exists(object)) << object;
        const ObjectCode code = disassemble(object.string());
        ASSERT_TRUE(code.read) << "objdump (binutils) could not disassemble " << object;
        EXPECT_GT(code.extended_functions, 0);
        EXPECT_GT(code.x87_arithmetic, 0);
        EXPECT_TRUE(code.soft_float.empty()) << code.soft_float.front();
    }
}

}  // namespace
