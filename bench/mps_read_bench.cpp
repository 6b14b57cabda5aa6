// Reads the largest MPS model of the shared data folder (or the file named
// on the command line) several times and reports the reading speed in MB
// of decompressed text per second.
//
//   mps_read_bench [file.mps[.gz]] [repetitions]
#include <dirent.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestrum_c.h"

namespace {

// Picks by size on disk, so the compressed files are compared, not their text. Returns an empty
// string when neither folder yields a match; on equal sizes the first one met stays.
std::string largest_model() {
    std::string best;
    long long best_size = -1;
    const char *folders[] = {"netlib", "miplib"};
    for (const char *folder : folders) {
        std::string dir = std::string(KSM_BENCH_DATA_DIR) + "/" + folder;
        DIR *d = opendir(dir.c_str());
        if (d == nullptr) continue;
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            // The length test must come first: size() is unsigned, so subtracting 7 from a shorter
            // name would wrap around.
            if (name.size() < 7 || name.compare(name.size() - 7, 7, ".mps.gz") != 0) continue;
            std::string path = dir + "/" + name;
            struct stat info;
            if (stat(path.c_str(), &info) == 0 && info.st_size > best_size) {
                best_size = info.st_size;
                best = path;
            }
        }
        closedir(d);
    }
    return best;
}

// Size of the text after decompression.
double text_megabytes(const std::string &path) {
    // gzopen also reads files that are not compressed, unchanged, so a plain .mps path works here
    // too.
    gzFile f = gzopen(path.c_str(), "rb");
    if (f == nullptr) return 0;
    char buffer[1 << 16];
    double total = 0;
    // Signed, because gzread returns 0 at the end and a negative value on an error; either ends
    // the loop.
    int n;
    while ((n = gzread(f, buffer, sizeof buffer)) > 0) total += n;
    gzclose(f);
    return total / 1e6;
}

}  // namespace

int main(int argc, char **argv) {
    std::string path = argc > 1 ? argv[1] : largest_model();
    int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
    if (path.empty()) {
        std::printf("no MPS model found under %s\n", KSM_BENCH_DATA_DIR);
        return 0;
    }
    // atoi gives 0 for text that is not a number, so such an argument leads to one read.
    if (repetitions < 1) repetitions = 1;
    KSMenv *env = nullptr;
    if (KSMemptyenv(&env) != 0 || KSMsetintparam(env, "OutputFlag", 0) != 0 || KSMstartenv(env) != 0) {
        std::printf("cannot start an environment\n");
        return 1;
    }
    // Runs before the clock starts, so this extra pass over the file is not part of any measured
    // time.
    double megabytes = text_megabytes(path);
    double best = 1e100;
    for (int k = 0; k < repetitions; k++) {
        KSMmodel *model = nullptr;
        auto start = std::chrono::steady_clock::now();
        int rc = KSMreadmodel(env, path.c_str(), &model);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (rc != 0) {
            std::printf("reading %s failed: %d %s\n", path.c_str(), rc, KSMgeterrormsg(env));
            KSMfreeenv(env);
            return 1;
        }
        KSMfreemodel(model);
        // The fastest read counts: 20 MB read in 0.50, 0.40 and 0.45 s is reported as 50 MB/s.
        if (seconds < best) best = seconds;
    }
    std::printf("%s: %.2f MB of text, best of %d reads %.3f s, %.1f MB/s\n", path.c_str(), megabytes,
                repetitions, best, megabytes / best);
    KSMfreeenv(env);
    return 0;
}
