// The cost of one letter-case decision, as the rename pays it once per name
// whose lower-case spelling is taken: on the disk, on tmpfs, and on FUSE
// mounts (as root), both as the program asks (file-system facts remembered
// per mount) and with every fact read afresh.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "media.h"
#include "platform/case_rule.h"
#include "platform/linux_case_gather.h"

namespace {

// Selects the call that decide's timed loop makes.
enum class Ask { as_the_program_does, every_fact_afresh };

// Opening and closing stay outside the loop, so only the decision is timed. A path that will not
// open marks the run as skipped with an error.
void decide(benchmark::State& state, const std::string& path, Ask ask) {
    // O_PATH gives a handle on the directory without needing read permission on it.
    const int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError(("cannot open " + path).c_str());
        return;
    }
    for (auto _ : state) {
        if (ask == Ask::as_the_program_does) {
            // DoNotOptimize keeps the compiler from dropping a result that nothing reads.
            benchmark::DoNotOptimize(platform::directory_case_rule(fd));
        } else {
            benchmark::DoNotOptimize(
                platform::gather_case_facts(fd, platform::FactSources{}, nullptr));
        }
    }
    close(fd);
}

// The parent picks the file system under test. The temporary directory has to outlive decide,
// which opens it by path.
void on_directory(benchmark::State& state, const char* parent, Ask ask) {
    media::TempDir dir(parent);
    decide(state, dir.path(), ask);
}

void on_medium(benchmark::State& state, media::Medium medium, Ask ask) {
    media::TempDir dir;
    const std::string mount_point = dir.path() + "/mnt";
    // With an empty path mount_point would be "/mnt" at the root, so that case is caught before
    // mkdir runs.
    if (dir.path().empty() || mkdir(mount_point.c_str(), 0755) != 0) {
        state.SkipWithError("no temporary directory");
        return;
    }
    // Declared after dir, so it is destroyed before the directory that holds its mount point.
    media::MediumMount mount(medium, mount_point);
    // Without the mount, decide would time the plain directory beneath and report it as the
    // medium.
    if (!mount.mounted()) {
        state.SkipWithError(mount.failure().c_str());
        return;
    }
    decide(state, mount_point, ask);
}

void BM_CaseRuleDisk(benchmark::State& state) {
    on_directory(state, "/var/tmp", Ask::as_the_program_does);
}
void BM_CaseRuleTmpfs(benchmark::State& state) {
    on_directory(state, "/dev/shm", Ask::as_the_program_does);
}
void BM_CaseRuleFusefat(benchmark::State& state) {
    on_medium(state, media::Medium::fusefat, Ask::as_the_program_does);
}
void BM_CaseRuleFusefatAfresh(benchmark::State& state) {
    on_medium(state, media::Medium::fusefat, Ask::every_fact_afresh);
}
void BM_CaseRuleExfatFuse(benchmark::State& state) {
    on_medium(state, media::Medium::exfat_fuse, Ask::as_the_program_does);
}
void BM_CaseRuleExfatFuseAfresh(benchmark::State& state) {
    on_medium(state, media::Medium::exfat_fuse, Ask::every_fact_afresh);
}

}  // namespace

BENCHMARK(BM_CaseRuleDisk);
BENCHMARK(BM_CaseRuleTmpfs);
BENCHMARK(BM_CaseRuleFusefat);
BENCHMARK(BM_CaseRuleFusefatAfresh);
BENCHMARK(BM_CaseRuleExfatFuse);
BENCHMARK(BM_CaseRuleExfatFuseAfresh);

BENCHMARK_MAIN();
