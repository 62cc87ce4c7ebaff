/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// Black-box runs of the real mcload binary on a pseudo-terminal, with the
// drive simulator preloaded into the child's environment only.
#pragma once
#include <memory>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>
#include <sys/types.h>

// One run of the real mcload binary on a pseudo-terminal, with the drive
// simulator preloaded into the child's environment only.
struct mc_run;

// Kills the child if still running, reaps it, removes its temp files.
void mc_free(mc_run *run);
// The owner of a run: a test that stops on a failed assertion still kills
// and reaps its child and removes its files.
struct mc_run_free {
    void operator()(mc_run *run) const { mc_free(run); }
};
using mc_run_ptr = std::unique_ptr<mc_run, mc_run_free>;

// The owner of a temp dir made by mc_temp_dir: removes it with all it holds.
void mc_remove_dir(const std::string &dir);
struct mc_dir_free {
    void operator()(std::string *dir) const;
};
using mc_dir_ptr = std::unique_ptr<std::string, mc_dir_free>;

// Starts MCLOAD_BIN with args (argv[0] is "mcload", then args) on a new pty
// (the child is a session leader with the pty as controlling terminal, canonical
// mode and ISIG on, ECHO off, so "\x03" raises SIGINT). scenario_json is written
// to a fresh temp file; the child's environment gets LD_PRELOAD=<MCLOAD_SIM_LIB>,
// MCLOAD_SIM=<that file>, MCLOAD_SIM_LOG=<a fresh temp file> (and, only when
// mcload is built with AddressSanitizer, ASAN_OPTIONS=verify_asan_link_order=0...).
// Standard error goes to a pipe of its own. Files the run needs (a firmware
// image) are made first with mc_temp_dir + mc_write_file, and the run started
// with mc_start_in in that dir; mc_start makes its own temp dir.
// A child that could not be started (no temp dir, no pty, exec failed) fails
// the calling test at once; mc_wait then gives mc_not_started and
// mc_start_error tells why.
mc_run_ptr mc_start(const std::vector<std::string> &args, const std::string &scenario_json);
mc_run_ptr mc_start_in(const std::string &dir, const std::vector<std::string> &args,
                       const std::string &scenario_json);  // same, in a dir you made
// Same, but standard error is the terminal too (as an operator's is): what
// mcload writes there shows in mc_stdout, in order, and mc_stderr stays empty.
mc_run_ptr mc_start_on_terminal(const std::string &dir, const std::vector<std::string> &args,
                                const std::string &scenario_json);
// Same, but with pipes instead of a terminal: standard input and standard
// output are pipes (no controlling terminal), so a test can close either end.
mc_run_ptr mc_start_piped(const std::string &dir, const std::vector<std::string> &args,
                          const std::string &scenario_json);
// How a child is started beyond what mc_start_in does, for the hosts an
// operator may start mcload from.
struct mc_child_setup {
    bool err_on_terminal = false;  // standard error the terminal too (as mc_start_on_terminal)
    // Standard output a pipe (mc_stdout reads it), standard input and error
    // the terminal: what mcload writes to standard error shows in mc_stderr,
    // raw, as the terminal carried it.
    bool out_piped = false;
    // Standard error a second terminal of its own (another window), read as
    // mc_stderr; standard input and output stay on the first.
    bool err_on_other_terminal = false;
    std::vector<int> closed;  // of 0, 1 and 2: closed when mcload starts
    long stack_bytes = 0;     // the stack's size limit (RLIMIT_STACK); 0: the test's own
    int columns = 0;          // the terminal's width; 0: as a new pty has it (unset, 0)
};
mc_run_ptr mc_start_with(const std::string &dir, const std::vector<std::string> &args,
                         const std::string &scenario_json, const mc_child_setup &setup);
// The terminal's window made this many columns wide (the kernel tells the
// foreground process group with SIGWINCH).
void mc_resize(mc_run *run, int columns);
// A fresh temp dir. A dir that cannot be made fails the calling test and
// gives "", which mc_write_file and mc_start_in refuse (nothing is ever
// written to "/name").
std::string mc_temp_dir();
mc_dir_ptr mc_own_temp_dir();  // the same, removed when the handle goes
// Writes the file; returns its path, or "" (and fails the calling test) when
// it cannot be written.
std::string mc_write_file(const std::string &dir, const std::string &name, const std::string &bytes);

// Waits until `text` appears in standard output after the point the previous
// expect matched; returns true and moves past it, or false after timeout_ms
// (the failure message of the calling test should show mc_stdout(run)).
bool mc_expect(mc_run *run, const std::string &text, int timeout_ms = 5000);
// Waits until any of `texts` appears after the previous match; returns the
// index of the one that comes first (moving past it), or -1 when none came
// within timeout_ms or the output ended.
int mc_expect_any(mc_run *run, const std::vector<std::string> &texts, int timeout_ms = 5000);
// Waits for `next` as mc_expect does, and tells whether it came with no
// `absent` between the previous match and it: what must not appear is looked
// for up to a text that must, with no guess at how long "never" takes.
bool mc_expect_absent_before(mc_run *run, const std::string &absent, const std::string &next,
                             int timeout_ms = 5000);
void mc_send(mc_run *run, const std::string &line);       // writes line + "\n"
void mc_send_raw(mc_run *run, const std::string &bytes);  // e.g. "\x03" (SIGINT), "\x1c" (SIGQUIT)
void mc_send_eof(mc_run *run);                            // end of input at the start of a line (VEOF)
void mc_hang_up(mc_run *run);  // closes the pty's master side: the terminal is gone (the kernel sends SIGHUP)
void mc_close_output(mc_run *run);  // piped run: stops reading standard output (writes then fail with EPIPE)
void mc_close_input(mc_run *run);   // piped run: end of standard input
int mc_kill(mc_run *run, int sig);  // sends sig to the child; kill's result

// Waits for the child to end (hard timeout; on timeout it is killed and the
// result is mc_timed_out); reads all remaining output. Returns the raw wait
// status (use WIFEXITED/WEXITSTATUS/WIFSIGNALED/WTERMSIG), or mc_not_started.
inline constexpr int mc_timed_out = -2;
inline constexpr int mc_not_started = -3;
int mc_wait(mc_run *run, int timeout_ms = 10000);
// A wait status as text for messages: "exit 0", "signal 9", "timeout", "not started".
std::string mc_status_text(int status);
// Whether a wait status is a normal exit with this code (a timeout or a
// child that never started is not).
bool mc_exited_with(int status, int code);
std::string mc_start_error(mc_run *run);  // why the child never ran mcload; "" when it did
pid_t mc_pid(mc_run *run);                // the child's process id, -1 when there is none

std::string mc_stdout(
    mc_run *run);  // everything the pty carried (the program's standard output), "\r\n" turned back into "\n"
std::string mc_stderr(mc_run *run);                      // everything written to standard error
std::vector<nlohmann::json> mc_transcript(mc_run *run);  // the simulator's transcript lines, parsed

// The monotonic clock in milliseconds, for the harness's own deadlines.
long long now_ms();
