// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// sim_load_bench: how long the drive simulator takes to read a scenario of
// many drives, so that a recording of a large host (or a generated test
// host) starts at once. Each case writes its scenario once, then times
// mcload_sim_start on it: reading, parsing, the duplicate-key and
// duplicate-entry checks and the drives' state.
//
// list_only: a whole list-only run of the real mcload with the simulator
// preloaded, 1,000 to 8,000 drives, so that every lookup the program's scan
// makes (each open, stat and sysfs readlink of every node) is timed too; its
// time must grow no faster than the drives times their logarithm.
//
// The simulator is linked in, so while a scenario is loaded it owns the
// clocks too: every iteration ends with mcload_sim_start(NULL, NULL), and the
// benchmark's own clock readings (before and after a batch) are the real
// ones.
#include "mcload_sim.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>
#include <unistd.h>

extern char **environ;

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

// One list-only run of mcload (no image: it lists the drives and ends) on
// the scenario, its output thrown away; the exit status.
int list_only_run(const std::string &scenario)
{
    std::vector<std::string> env = {"LD_PRELOAD=" MCLOAD_SIM_LIB, "MCLOAD_SIM=" + scenario};
    for (char **e = environ; *e != nullptr; e++)
        if (strncmp(*e, "LD_PRELOAD=", 11) != 0 && strncmp(*e, "MCLOAD_SIM", 10) != 0)
            env.push_back(*e);
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char program[] = MCLOAD_BIN;
    char *argv[] = {program, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (failed != 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void list_only(benchmark::State &state)
{
    const int drives = static_cast<int>(state.range(0));
    size_t bytes = 0;
    const std::string path = write_scenario(drives, true, &bytes);
    for (auto _ : state) {
        if (list_only_run(path) != 0) {
            state.SkipWithError("mcload did not end its list-only run with status 0");
            break;
        }
    }
    state.SetComplexityN(drives);
    unlink(path.c_str());
}

BENCHMARK(list_only)
    ->ArgName("drives")
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Complexity(benchmark::oNLogN);

}  // namespace

BENCHMARK_MAIN();
