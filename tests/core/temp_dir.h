// A fresh folder per test under the test framework's temporary folder,
// removed with everything in it (read-only entries included) at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/fs.h"

namespace ezu::testing_support {

class TempDir {
public:
    explicit TempDir(const std::filesystem::path& base = ::testing::TempDir()) {
        std::string tmpl = (base / "ezu-core-XXXXXX").native();
        if (::mkdtemp(tmpl.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp " << tmpl << " failed";
            return;
        }
        path_ = tmpl;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        if (path_.empty()) return;
        auto removed = ezu::remove_tree(path_);
        EXPECT_TRUE(removed) << "cleaning " << path_ << ": " << removed.error().to_string();
    }

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

} // namespace ezu::testing_support
