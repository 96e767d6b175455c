// Reading a configuration file at start-up: 32 scans, each with a filter of
// three clauses, its own sort and eight columns, beside every option's key.
#include "app.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

// Scans differ only in name and float limit: i = 0 gives "scan 1" with "float < 10M", i = 1 gives
// "scan 2" with "float < 11M".
std::string config_with_scans(int scans) {
    // The top-level keys must stay ahead of [theme]: in TOML, a key after a table header belongs
    // to that table.
    std::string text =
        "url = \"wss://feed.example/api/ws/scanner\"\nmax_rows = 100\nmouse = true\ncolors = \"auto\"\n"
        "max_fps = 60\nalerts = [\"hod:5\", \"scan 1:3\"]\n\n[theme]\nbase = \"dark\"\nup = \"#00d75f\"\n\n"
        "[tab.volume]\ncolumns = [\"sym\", \"name\", \"last\", \"chg\", \"vol\", \"mcap\", \"tc\"]\n";
    for (int i = 0; i < scans; ++i) {
        text += "\n[[scan]]\nname = \"scan " + std::to_string(i + 1) + "\"\nfilter = \"float < " +
            std::to_string(10 + i) +
            "M and rvol >= 5 and (chg >= 10 or sector ~ \\\"tech\\\")\"\n"
            "sort = \"chg desc\"\ncolumns = [\"sym\", \"name\", \"last\", \"chg\", \"rvol\", \"float\", \"vol\", "
            "\"sector\"]\n";
    }
    return text;
}

// From the file, as the program reads it.
void BM_LoadConfig32Scans(benchmark::State& bench) {
    const std::string text = config_with_scans(static_cast<int>(qw::MAX_SCANS));
    // The process id keeps two runs at the same time from writing to the same file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("qw-config-bench-" + std::to_string(::getpid()) + ".toml")).string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the loop reads it.
    std::ofstream(path, std::ios::binary) << text;
    for (auto _ : bench) {
        qw::Result<qw::ConfigSettings> settings = qw::read_config_file(path);
        // Counting the scans keeps a partial read from being timed as a full one; the break still
        // reaches the file's removal below.
        if (!settings || settings->tabs.scans.size() != qw::MAX_SCANS) {
            bench.SkipWithError("the configuration was not read");
            break;
        }
        benchmark::DoNotOptimize(settings);
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * text.size()));
    std::remove(path.c_str());
}

BENCHMARK(BM_LoadConfig32Scans)->Unit(benchmark::kMicrosecond);

}  // namespace
