// sim_load_bench: how long the drive simulator takes to read a scenario of
// many drives, so that a recording of a large host (or a generated test
// host) starts at once. Each case writes its scenario once, then times
// mcload_sim_start on it: reading, parsing, the duplicate-key and
// duplicate-entry checks and the drives' state.
//
// The simulator is linked in, so while a scenario is loaded it owns the
// clocks too: every iteration ends with mcload_sim_start(NULL, NULL), and the
// benchmark's own clock readings (before and after a batch) are the real
// ones.
#include "mcload_sim.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// drives drives, and one entry per drive plus a node of no drive every
// tenth. A bare drive is its id alone (what a host of many unknown drives
// gives); a full one has an identity, its limits and a fault.
std::string scenario_text(int drives, bool full)
{
    std::string text = "{\n \"drives\": {\n";
    char line[512];
    for (int d = 0; d < drives; d++) {
        if (!full) {
            snprintf(line, sizeof line, "  \"d%06d\": {}%s\n", d, d + 1 < drives ? "," : "");
            text += line;
            continue;
        }
        snprintf(line, sizeof line,
                 "  \"d%06d\": {\"vendor\": \"EXABYTE\", \"product\": \"EXB-8505\", \"revision\": \"0A1B\", "
                 "\"serial\": \"S%011d\", \"max_block\": 4096, \"modes\": [5], \"mode5_offsets\": true, "
                 "\"faults\": [{\"call\": \"writebuf\", \"n\": 2, \"status\": 2}]}%s\n",
                 d, d, d + 1 < drives ? "," : "");
        text += line;
    }
    text += " },\n \"entries\": [\n";
    for (int d = 0; d < drives; d++) {
        snprintf(line, sizeof line, "  {\"name\": \"%dln\", \"drive\": \"d%06d\"},\n", d, d);
        text += line;
        if (d % 10 == 0)
            text += "  {\"name\": \"" + std::to_string(d) + "\"},\n";
    }
    text += "  {\"name\": \"last\"}\n ]\n}\n";
    return text;
}

std::string write_scenario(int drives, bool full, size_t *bytes)
{
    char path[] = "/tmp/sim_load_bench.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        perror("sim_load_bench: mkstemp");
        exit(1);
    }
    const std::string text = scenario_text(drives, full);
    *bytes = text.size();
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        perror("sim_load_bench: write");
        exit(1);
    }
    close(fd);
    return path;
}

void load_scenario(benchmark::State &state)
{
    const int drives = static_cast<int>(state.range(0));
    size_t bytes = 0;
    const std::string path = write_scenario(drives, state.range(1) != 0, &bytes);
    for (auto _ : state) {
        if (mcload_sim_start(path.c_str(), nullptr) != 0) {
            state.SkipWithError("the scenario did not load");
            break;
        }
        mcload_sim_start(nullptr, nullptr);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["file_kb"] = static_cast<double>(bytes) / 1000;
    unlink(path.c_str());
}

// {drives, full}
BENCHMARK(load_scenario)
    ->ArgNames({"drives", "full"})
    ->ArgsProduct({{1000, 10000, 40000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
