// Snapshot of an install folder: 20,000 files in 1,000 folders listed into a list file, once
// without and once with backup copies (what the install worker does with an existing install
// folder before copying over it).
#include "installer/core/FileLists.h"
#include "installer/core/FileOps.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The install folder is built once on first use and shared by both snapshot variants. The
// destructor deletes the whole base folder, including list and backup files.
struct Tree {
    Tree()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/karvel-snapshot-bench-XXXXXX";
        base = mkdtemp(pattern.data());
        base += '/';
        const std::string root = base + "install/";
        // 1,000 folders (10 top folders of 99 subfolders each, plus the top ones), 20 files each.
        std::string content(2048, 'x');
        int folders = 0;
        for (int top = 0; top < 10; ++top) {
            // 10 top folders times 100 gives exactly 1,000, so the folders limit is only reached
            // on the last pass.
            for (int sub = 0; sub < 100 && folders < 1000; ++sub, ++folders) {
                // For sub 0 the files go into the top folder itself (for example part3). Otherwise
                // they go into a subfolder such as part3/sub7.
                const std::string dir = root + "part" + std::to_string(top) + (sub == 0 ? "" : "/sub" + std::to_string(sub));
                std::filesystem::create_directories(dir);
                // 20 files of 2,048 bytes per folder make 20,000 files and 40,960,000 bytes.
                for (int f = 0; f < 20; ++f) {
                    std::ofstream out(dir + "/File" + std::to_string(f) + ".dat", std::ios::binary);
                    out.write(content.data(), static_cast<std::streamsize>(content.size()));
                }
            }
        }
    }
    ~Tree() { std::filesystem::remove_all(base); }
    std::string base;
};

Tree& TheTree()
{
    static Tree tree;
    return tree;
}

void BM_Snapshot(benchmark::State& state)
{
    Tree& t = TheTree();
    const bool backup = state.range(0) != 0;
    std::size_t records = 0;
    for (auto _ : state) {
        int err = 0;
        // Left empty for the plain variant. When set, it views bk, which lives until the end of
        // the iteration and so outlasts the call.
        std::optional<std::string_view> backupFolder;
        const std::string bk = t.base + "backup/";
        if (backup)
            backupFolder = bk;
        const int r = Installer::SnapshotFolder(t.base + "list1", t.base + "install/", backupFolder, true, err);
        // Any nonzero result marks the benchmark as failed.
        if (r != 0)
            state.SkipWithError("snapshot failed");
        // The list file holds fixed-size records, so its size divided by the record size gives the
        // count reported as records.
        records = std::filesystem::file_size(t.base + "list1") / sizeof(Installer::ListRecord);
        state.PauseTiming();
        // Removing the backups outside the timing makes each timed snapshot copy into an absent
        // backup folder.
        std::filesystem::remove_all(bk);
        state.ResumeTiming();
    }
    state.counters["records"] = static_cast<double>(records);
}

} // namespace

BENCHMARK(BM_Snapshot)->Arg(0)->Name("Snapshot/20000files_1000folders/plain")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Snapshot)->Arg(1)->Name("Snapshot/20000files_1000folders/withBackup")->Unit(benchmark::kMillisecond)->Iterations(2);
