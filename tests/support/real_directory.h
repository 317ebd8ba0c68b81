// A fresh temporary directory for each test of the real platform layer,
// which is also the current directory, so that names can be written as the
// program gets them; and small helpers to fill and read it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fs = std::filesystem;

class RealDirectory : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lowren-layer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        previous_ = fs::current_path();
        fs::current_path(root_);
        // Nothing that an earlier test left open in the layer may stand in
        // for this test's directories.
        platform::end_run();
    }

    void TearDown() override {
        platform::end_run();
        fs::current_path(previous_);
        fs::remove_all(root_);
    }

    // "name" a file holding its own name, "name/" a directory.
    static void make(const std::vector<std::string>& entries) {
        for (const std::string& entry : entries) {
            fs::path path(entry);
            if (entry.back() == '/') {
                fs::create_directories(path);
                continue;
            }
            if (path.has_parent_path()) fs::create_directories(path.parent_path());
            std::ofstream(path) << entry;
        }
    }

    static std::string content(const std::string& path) {
        std::ifstream file(path);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // The names in `directory`, sorted.
    static std::set<std::string> listing(const std::string& directory = ".") {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // Points the link `path` at `target` in one step, as another process
    // might while the program runs.
    static void repoint_link(const std::string& path, const std::string& target) {
        fs::create_directory_symlink(target, path + ".new");
        ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    }

private:
    fs::path root_;
    fs::path previous_;
};
