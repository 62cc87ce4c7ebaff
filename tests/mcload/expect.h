// Black-box runs of the real mcload binary on a pseudo-terminal, with the
// drive simulator preloaded into the child's environment only.
#pragma once
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

// One run of the real mcload binary on a pseudo-terminal, with the drive
// simulator preloaded into the child's environment only.
struct mc_run;

// Starts MCLOAD_BIN with args (argv[0] is "mcload", then args) on a new pty
// (the child is a session leader with the pty as controlling terminal, canonical
// mode and ISIG on, ECHO off, so "\x03" raises SIGINT). scenario_json is written
// to a fresh temp file; the child's environment gets LD_PRELOAD=<MCLOAD_SIM_LIB>,
// MCLOAD_SIM=<that file>, MCLOAD_SIM_LOG=<a fresh temp file> (and, only when
// mcload is built with AddressSanitizer, ASAN_OPTIONS=verify_asan_link_order=0...).
// Standard error goes to a pipe of its own. Files the run needs (a firmware
// image) are made first with mc_temp_dir + mc_write_file, and the run started
// with mc_start_in in that dir; mc_start makes its own temp dir.
mc_run *mc_start(const std::vector<std::string> &args, const std::string &scenario_json);
mc_run *mc_start_in(const std::string &dir, const std::vector<std::string> &args, const std::string &scenario_json); // same, in a dir you made
// Same, but with pipes instead of a terminal: standard input and standard
// output are pipes (no controlling terminal), so a test can close either end.
mc_run *mc_start_piped(const std::string &dir, const std::vector<std::string> &args, const std::string &scenario_json);
std::string mc_temp_dir();                                  // a fresh temp dir, removed by mc_remove_dir
void mc_remove_dir(const std::string &dir);
std::string mc_write_file(const std::string &dir, const std::string &name, const std::string &bytes); // returns the path

// Waits until `text` appears in standard output after the point the previous
// expect matched; returns true and moves past it, or false after timeout_ms
// (the failure message of the calling test should show mc_stdout(run)).
bool mc_expect(mc_run *run, const std::string &text, int timeout_ms = 5000);
void mc_send(mc_run *run, const std::string &line);         // writes line + "\n"
void mc_send_raw(mc_run *run, const std::string &bytes);    // e.g. "\x03" (SIGINT), "\x1c" (SIGQUIT)
void mc_send_eof(mc_run *run);                              // end of input at the start of a line (VEOF)
void mc_hang_up(mc_run *run);        // closes the pty's master side: the terminal is gone (the kernel sends SIGHUP)
void mc_close_output(mc_run *run);   // piped run: stops reading standard output (writes then fail with EPIPE)
void mc_close_input(mc_run *run);    // piped run: end of standard input
int mc_kill(mc_run *run, int sig);   // sends sig to the child; kill's result

// Waits for the child to end (hard timeout; on timeout it is killed and the
// result is -2); reads all remaining output. Returns the raw wait status
// (use WIFEXITED/WEXITSTATUS/WIFSIGNALED/WTERMSIG).
int mc_wait(mc_run *run, int timeout_ms = 10000);

std::string mc_stdout(mc_run *run);   // everything the pty carried (the program's standard output), "\r\n" turned back into "\n"
std::string mc_stderr(mc_run *run);   // everything written to standard error
std::vector<nlohmann::json> mc_transcript(mc_run *run);   // the simulator's transcript lines, parsed
void mc_free(mc_run *run);            // kills the child if still running, reaps it, removes its temp files
