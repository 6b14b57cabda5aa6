// A fresh folder under the system's temporary folder, removed with the
// record and everything in it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// The constructor has mkdtemp create the folder and stores its name, by which the destructor
// deletes the tree.
class TempFolder {
  public:
    TempFolder() {
        const std::string pattern =
            (std::filesystem::temp_directory_path() / "ksm_nodefile_XXXXXX").string();
        // mkdtemp rewrites the trailing X's in place, so it needs a writable, null-terminated
        // copy.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const char *made = mkdtemp(name.data());
        // ASSERT_NE would not compile in a constructor.
        EXPECT_NE(made, nullptr);
        path_ = made != nullptr ? made : "";
    }
    ~TempFolder() {
        // With an error_code, a failed removal does not throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy's destructor would delete the folder while the other still uses it.
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};
