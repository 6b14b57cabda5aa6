// CBC as the reference of the differential MIP tests: the model written as
// MPS by the library into a folder, solved by the program with a time limit.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "differential_mip.h"
#include "files/peer_programs.h"
#include "kestrum_c.h"

// The solution file of CBC (`program`) with `options` on m, written into
// `folder`; "" when the model could not be written or CBC did not run.
inline std::string diff_cbc_solve(KSMenv *env, const DiffMip &m,
                                  const std::vector<std::string> &options,
                                  const std::string &program, const std::string &folder) {
    KSMmodel *model = nullptr;
    const std::string mps = folder + "/model.mps";
    const std::string sol = folder + "/model.sol";
    std::remove(sol.c_str());
    int rc = diff_build(env, m, &model);
    if (rc == 0) rc = KSMwrite(model, mps.c_str());
    KSMfreemodel(model);
    if (rc != 0) return "";
    std::vector<std::string> args{program, mps, "-sec", "20"};
    args.insert(args.end(), options.begin(), options.end());
    for (const char *a : {"-solve", "-solu"}) args.push_back(a);
    args.push_back(sol);
    rc = peer_run(args, folder, folder + "/cbc.log", 60);
    return rc == 0 ? sol : "";
}
