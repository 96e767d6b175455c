// A folder of a test's own under the system's temporary folder, removed with
// everything in it when the test is done. Plain std::filesystem, so the
// Windows build's tests use it too.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qw::testkit {

class TempDir {
public:
    explicit TempDir(std::string_view prefix = "qw-test") {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        std::random_device random;
        // create_directory says false for a folder that exists already, so a
        // name another process holds is never shared: the next name is tried.
        for (int attempt = 0; attempt < 100; ++attempt) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "-%08x", static_cast<unsigned>(random()));
            path_ = base / (std::string(prefix) + suffix);
            std::error_code error;
            if (std::filesystem::create_directory(path_, error)) return;
        }
        throw std::runtime_error("no temporary folder could be made under " + base.string());
    }
    ~TempDir() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Paths are given with forward slashes on every system (Windows takes
    // them too), so a test can build the same path by appending "/name".
    std::string path() const { return path_.generic_string(); }
    // The path of `name` in the folder, made or not.
    std::string file(const std::string& name) const { return (path_ / name).generic_string(); }
    // Writes `data` to the file `name` in the folder (its folders made) and gives its path.
    std::string write(const std::string& name, std::string_view data) const {
        const std::filesystem::path file = path_ / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        return file.generic_string();
    }

private:
    std::filesystem::path path_;
};

}  // namespace qw::testkit
