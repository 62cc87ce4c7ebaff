// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

#include "launch.h"

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Runs a program in a child process with a prepared environment, waits for it and gathers its raw
// status and redirected output. run_preloaded takes the environment from preload_env, builds the
// argument and pointer arrays before it forks, and reads the output files through read_file once
// the child has ended. The parent's own environment is only read.
extern char **environ;

std::vector<std::string> preload_env(const preload_child &child)
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string s = *e;
        // Each prefix ends in "=", so "MCLOAD_SIM=" does not match MCLOAD_SIM_LOG, which needs its
        // own test. An inherited entry left in would give the child two values for one name.
        if (s.rfind("LD_PRELOAD=", 0) == 0 || s.rfind("MCLOAD_SIM=", 0) == 0 ||
            s.rfind("MCLOAD_SIM_LOG=", 0) == 0 || s.rfind("ASAN_OPTIONS=", 0) == 0)
            continue;
        env.push_back(s);
    }
    std::string preload = "LD_PRELOAD=";
    for (const std::string &lib : child.preload_first)
        preload += lib + ":";
    // The simulator comes last in the list: preload_first {"a.so"} gives LD_PRELOAD=a.so: followed
    // by MCLOAD_SIM_LIB.
    env.push_back(preload + MCLOAD_SIM_LIB);
    env.insert(env.end(), child.env.begin(), child.env.end());
    if (!child.scenario.empty())
        env.push_back("MCLOAD_SIM=" + child.scenario);
    if (!child.log.empty())
        env.push_back("MCLOAD_SIM_LOG=" + child.log);
    if (child.sanitized)
        env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1");
    return env;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

preloaded_run run_preloaded(const preload_child &child)
{
    std::vector<std::string> env = preload_env(child);
    std::vector<std::string> argv_text = {child.argv0.empty() ? child.program : child.argv0};
    argv_text.insert(argv_text.end(), child.args.begin(), child.args.end());
    std::vector<char *> argv, envp;
    // These pointers lead into the strings of argv_text, so that vector must stay unchanged until
    // execve has used them; the same holds for env and envp.
    for (std::string &s : argv_text)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (std::string &s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    // Writes out pending stdio text first, so it comes before what the child prints to a shared
    // output.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!child.dir.empty() && chdir(child.dir.c_str()) != 0)
            _exit(126);
        if (!child.out_path.empty()) {
            const int fd = open(child.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, STDOUT_FILENO);
        }
        if (!child.err_path.empty()) {
            const int fd = open(child.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, STDERR_FILENO);
        }
        execve(child.program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    preloaded_run run{};
    // A failed fork reads like a failed exec: WEXITSTATUS(127 << 8) is 127.
    if (pid < 0)
        run.status = 127 << 8;
    else
        waitpid(pid, &run.status, 0);
    if (!child.out_path.empty())
        run.out = read_file(child.out_path);
    if (!child.err_path.empty())
        run.err = read_file(child.err_path);
    return run;
}
