// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// Runs mcload as an operator would meet it: on a terminal of its own, with
// the drive simulator preloaded into that one child and nowhere else.
//
//   run record          mc_run
//   files and dirs      mc_temp_dir, mc_remove_dir, mc_write_file
//   start               preload_env (launch.h), mc_start_in, mc_start
//   reading             pump, mc_expect, mc_wait, mc_stdout, mc_stderr
//   typing              mc_send, mc_send_raw, mc_send_eof
//   transcript, end     mc_transcript, mc_free
#include "expect.h"

#include "launch.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

struct mc_run {
    pid_t pid = -1;
    int master = -1;  // the pty: the child's standard input and output (piped: its output)
    int in = -1;      // piped: write end of the child's standard input
    int err = -1;     // read end of the child's standard error
    int tty = -1;     // the pty's master side, whichever field above owns it
    bool reaped = false;
    int status = 0;
    std::string out;  // raw bytes from the pty ("\r\n" line ends)
    std::string errout;
    size_t pos = 0;         // where the next mc_expect starts, in mc_stdout's text
    std::string files_dir;  // scenario and transcript; removed by mc_free
    std::string own_dir;    // the working dir mc_start made, or empty
    std::string log_path;
    std::string start_error;  // why the child never ran mcload
};

long long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

std::string mc_temp_dir()
{
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (ec || base.empty())
        base = "/tmp";
    std::string templ = base + "/mcload-test-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        ADD_FAILURE() << "mc_temp_dir: cannot make " << templ << ": " << strerror(errno);
        return "";
    }
    return templ;
}

void mc_remove_dir(const std::string &dir)
{
    if (dir.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void mc_dir_free::operator()(std::string *dir) const
{
    mc_remove_dir(*dir);
    delete dir;
}

mc_dir_ptr mc_own_temp_dir() { return mc_dir_ptr(new std::string(mc_temp_dir())); }

std::string mc_write_file(const std::string &dir, const std::string &name, const std::string &bytes)
{
    // No dir: the path would be "/name", at the root, and tests run as root.
    if (dir.empty()) {
        ADD_FAILURE() << "mc_write_file: no dir for " << name;
        return "";
    }
    std::string path = dir + "/" + name;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.close();
    if (!f) {
        ADD_FAILURE() << "mc_write_file: cannot write " << path;
        return "";
    }
    return path;
}

// A terminal as an operator's: whole lines, ^C and ^\ raise signals, no echo
// (so standard output holds only what mcload wrote). NOFLSH keeps the line
// discipline from throwing away output not yet read when a signal key is typed.
static void set_terminal_modes(int fd)
{
    termios t{};
    tcgetattr(fd, &t);
    t.c_iflag |= ICRNL;
    t.c_iflag &= ~(IXON | IXOFF);
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ISIG | NOFLSH;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL);
    t.c_cc[VINTR] = 0x03;
    t.c_cc[VQUIT] = 0x1c;
    t.c_cc[VEOF] = 0x04;
    tcsetattr(fd, TCSANOW, &t);
}

// Records why the child never ran mcload, and fails the calling test.
static mc_run *not_started(mc_run *run, const std::string &why)
{
    run->start_error = why;
    ADD_FAILURE() << "mcload never started: " << why;
    return run;
}

// What the child tells the parent through the exec pipe when it cannot run
// mcload: the step and its errno. The pipe closes on exec, so no bytes
// means that mcload runs.
struct exec_failure {
    char step[24];
    int error;
};

[[noreturn]] static void child_failed(int fd, const char *step)
{
    exec_failure f{};
    strncpy(f.step, step, sizeof f.step - 1);
    f.error = errno;
    ssize_t ignored = write(fd, &f, sizeof f);
    (void)ignored;
    _exit(127);
}

static mc_run *start_child(const std::string &dir, const std::vector<std::string> &args,
                           const std::string &scenario_json, bool piped, const mc_child_setup &setup = {})
{
    const bool err_on_terminal = setup.err_on_terminal;
    mc_run *run = new mc_run;
    if (dir.empty())
        return not_started(run, "no working dir");
    run->files_dir = mc_temp_dir();
    if (run->files_dir.empty())
        return not_started(run, "no temp dir for the scenario and the transcript");
    std::string scenario = mc_write_file(run->files_dir, "scenario.json", scenario_json);
    run->log_path = run->files_dir + "/transcript.jsonl";
    if (scenario.empty() || mc_write_file(run->files_dir, "transcript.jsonl", "").empty())
        return not_started(run, "cannot write the scenario or the transcript in " + run->files_dir);

    // Everything the child needs is made before the fork.
    std::vector<std::string> argv_s{"mcload"};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    preload_child child;
    child.scenario = scenario;
    child.log = run->log_path;
#ifdef MCLOAD_ASAN
    child.sanitized = true;
#endif
    std::vector<std::string> env_s = preload_env(child);
    std::vector<char *> envp;
    for (auto &e : env_s)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Piped: master reads the child's standard output, slave is its write
    // end, and in_pipe carries its standard input.
    int master = -1, slave = -1;
    int in_pipe[2] = {-1, -1};
    std::string slave_name;
    // Output piped, input and error on the terminal: out_pipe carries the
    // child's standard output, tty_master is the pty (typed into, and read
    // as standard error).
    int out_pipe[2] = {-1, -1};
    int tty_master = -1;
    // Standard error on a terminal of its own: other_master is read as
    // standard error, other_slave becomes the child's descriptor 2.
    int other_master = -1, other_slave = -1;
    if (setup.err_on_other_terminal && !piped) {
        other_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (other_master < 0 || grantpt(other_master) != 0 || unlockpt(other_master) != 0 ||
            ptsname_r(other_master, name, sizeof name) != 0 ||
            (other_slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
            int error = errno;
            if (other_master >= 0)
                close(other_master);
            return not_started(run, std::string("second pty: ") + strerror(error));
        }
        set_terminal_modes(other_slave);
    }
    if (setup.out_piped && !piped) {
        if (pipe2(out_pipe, O_CLOEXEC) != 0)
            return not_started(run, std::string("pipe: ") + strerror(errno));
    }
    if (piped) {
        int out_pipe[2];
        if (pipe2(out_pipe, O_CLOEXEC) != 0)
            return not_started(run, std::string("pipe: ") + strerror(errno));
        if (pipe2(in_pipe, O_CLOEXEC) != 0) {
            int error = errno;
            close(out_pipe[0]);
            close(out_pipe[1]);
            return not_started(run, std::string("pipe: ") + strerror(error));
        }
        master = out_pipe[0];
        slave = out_pipe[1];
    } else {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            int error = errno;
            if (master >= 0)
                close(master);
            return not_started(run, std::string("pty: ") + strerror(error));
        }
        // ptsname_r: ptsname's static buffer would be shared by runs started
        // at once from several threads (the soak), and a child would open
        // another run's terminal.
        char name[128];
        if (ptsname_r(master, name, sizeof name) != 0) {
            int error = errno;
            close(master);
            return not_started(run, std::string("ptsname: ") + strerror(error));
        }
        slave_name = name;
        slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) {
            int error = errno;
            close(master);
            return not_started(run, "open " + slave_name + ": " + strerror(error));
        }
        set_terminal_modes(slave);
        if (setup.columns > 0) {
            winsize size{};
            size.ws_row = 24;
            size.ws_col = static_cast<unsigned short>(setup.columns);
            ioctl(slave, TIOCSWINSZ, &size);
        }
        if (setup.out_piped) {
            tty_master = master;
            master = out_pipe[0];
        }
    }
    int errpipe[2] = {-1, -1};
    int execpipe[2] = {-1, -1};
    if (pipe2(errpipe, O_CLOEXEC) != 0 || pipe2(execpipe, O_CLOEXEC) != 0) {
        int error = errno;
        for (int fd : {slave, master, errpipe[0], errpipe[1], in_pipe[0], in_pipe[1]})
            if (fd >= 0)
                close(fd);
        return not_started(run, std::string("pipe: ") + strerror(error));
    }

    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (piped) {
            dup2(in_pipe[0], 0);
            dup2(slave, 1);
        } else {
            int tty = open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
            if (tty < 0)
                child_failed(execpipe[1], "open the terminal");
            ioctl(tty, TIOCSCTTY, 0);
            dup2(tty, 0);
            dup2(setup.out_piped ? out_pipe[1] : tty, 1);
            if (err_on_terminal || setup.out_piped)
                dup2(tty, 2);
            if (tty > 2)
                close(tty);
        }
        if (other_slave >= 0)
            dup2(other_slave, 2);
        else if (piped || !(err_on_terminal || setup.out_piped))
            dup2(errpipe[1], 2);
        for (int fd : setup.closed)
            close(fd);
        if (setup.stack_bytes > 0) {
            rlimit stack{static_cast<rlim_t>(setup.stack_bytes), static_cast<rlim_t>(setup.stack_bytes)};
            setrlimit(RLIMIT_STACK, &stack);
        }
        // A test run started in the background may have these ignored or
        // blocked; mcload must meet the host's defaults.
        for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP})
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (chdir(dir.c_str()) != 0)
            child_failed(execpipe[1], "chdir");
        execve(MCLOAD_BIN, argv.data(), envp.data());
        child_failed(execpipe[1], "exec " MCLOAD_BIN);
    }
    int fork_error = errno;
    close(slave);
    if (out_pipe[1] >= 0)
        close(out_pipe[1]);
    if (other_slave >= 0)
        close(other_slave);
    close(errpipe[1]);
    close(execpipe[1]);
    if (in_pipe[0] >= 0)
        close(in_pipe[0]);
    if (pid < 0) {
        close(master);
        if (tty_master >= 0)
            close(tty_master);
        if (other_master >= 0)
            close(other_master);
        close(errpipe[0]);
        close(execpipe[0]);
        if (in_pipe[1] >= 0)
            close(in_pipe[1]);
        return not_started(run, std::string("fork: ") + strerror(fork_error));
    }
    run->pid = pid;
    run->master = master;
    run->in = in_pipe[1];
    run->err = errpipe[0];
    run->tty = piped ? -1 : master;
    if (tty_master >= 0) {
        // The terminal is typed into through `in` and read as standard
        // error through `err`; the unused error pipe goes.
        close(errpipe[0]);
        run->in = tty_master;
        run->err = dup(tty_master);
        run->tty = tty_master;
    }
    if (other_master >= 0) {
        close(errpipe[0]);
        run->err = other_master;
    }
    // The exec pipe's write end closes on a successful exec: until then the
    // read waits; a failure arrives as one record.
    exec_failure failure{};
    ssize_t got;
    do
        got = read(execpipe[0], &failure, sizeof failure);
    while (got < 0 && errno == EINTR);
    close(execpipe[0]);
    if (got > 0) {
        while (waitpid(pid, &run->status, 0) < 0 && errno == EINTR) {
        }
        run->reaped = true;
        failure.step[sizeof failure.step - 1] = '\0';
        return not_started(run, std::string(failure.step) + ": " + strerror(failure.error));
    }
    return run;
}

mc_run_ptr mc_start_in(const std::string &dir, const std::vector<std::string> &args,
                       const std::string &scenario_json)
{
    return mc_run_ptr(start_child(dir, args, scenario_json, false));
}

mc_run_ptr mc_start_on_terminal(const std::string &dir, const std::vector<std::string> &args,
                                const std::string &scenario_json)
{
    mc_child_setup setup;
    setup.err_on_terminal = true;
    return mc_run_ptr(start_child(dir, args, scenario_json, false, setup));
}

mc_run_ptr mc_start_with(const std::string &dir, const std::vector<std::string> &args,
                         const std::string &scenario_json, const mc_child_setup &setup)
{
    return mc_run_ptr(start_child(dir, args, scenario_json, false, setup));
}

void mc_resize(mc_run *run, int columns)
{
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    if (run->tty >= 0)
        ioctl(run->tty, TIOCSWINSZ, &size);
}

mc_run_ptr mc_start_piped(const std::string &dir, const std::vector<std::string> &args,
                          const std::string &scenario_json)
{
    return mc_run_ptr(start_child(dir, args, scenario_json, true));
}

mc_run_ptr mc_start(const std::vector<std::string> &args, const std::string &scenario_json)
{
    std::string dir = mc_temp_dir();
    mc_run_ptr run = mc_start_in(dir, args, scenario_json);
    run->own_dir = dir;
    return run;
}

// Reads whatever the child has written, waiting at most timeout_ms for the
// first byte. A pty whose other side is closed reads as EIO: then it is done.
static void pump(mc_run *run, int timeout_ms)
{
    pollfd fds[2];
    int n = 0;
    if (run->master >= 0)
        fds[n++] = {run->master, POLLIN, 0};
    if (run->err >= 0)
        fds[n++] = {run->err, POLLIN, 0};
    if (n == 0)
        return;
    if (poll(fds, n, timeout_ms < 0 ? 0 : timeout_ms) <= 0)
        return;
    for (int i = 0; i < n; ++i) {
        if (fds[i].revents == 0)
            continue;
        char buf[4096];
        ssize_t got = read(fds[i].fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        bool is_master = fds[i].fd == run->master;
        if (got <= 0) {
            close(fds[i].fd);
            (is_master ? run->master : run->err) = -1;
            continue;
        }
        (is_master ? run->out : run->errout).append(buf, static_cast<size_t>(got));
    }
}

std::string mc_stdout(mc_run *run)
{
    pump(run, 0);
    std::string text;
    text.reserve(run->out.size());
    for (size_t i = 0; i < run->out.size(); ++i) {
        if (run->out[i] == '\r' && i + 1 < run->out.size() && run->out[i + 1] == '\n')
            continue;
        text += run->out[i];
    }
    return text;
}

std::string mc_stderr(mc_run *run)
{
    pump(run, 0);
    return run->errout;
}

int mc_expect_any(mc_run *run, const std::vector<std::string> &texts, int timeout_ms)
{
    long long deadline = now_ms() + timeout_ms;
    for (;;) {
        std::string seen = mc_stdout(run);
        int first = -1;
        size_t first_at = std::string::npos;
        for (size_t i = 0; i < texts.size(); ++i) {
            size_t at = seen.find(texts[i], run->pos);
            if (at < first_at) {
                first_at = at;
                first = static_cast<int>(i);
            }
        }
        if (first >= 0) {
            run->pos = first_at + texts[static_cast<size_t>(first)].size();
            return first;
        }
        long long left = deadline - now_ms();
        if (run->master < 0 || left <= 0)
            return -1;
        pump(run, static_cast<int>(left < 50 ? left : 50));
    }
}

bool mc_expect_absent_before(mc_run *run, const std::string &absent, const std::string &next, int timeout_ms)
{
    size_t from = run->pos;
    if (!mc_expect(run, next, timeout_ms))
        return false;
    std::string seen = mc_stdout(run);
    size_t at = seen.find(absent, from);
    return at == std::string::npos || at + absent.size() > run->pos - next.size();
}

bool mc_expect(mc_run *run, const std::string &text, int timeout_ms)
{
    long long deadline = now_ms() + timeout_ms;
    for (;;) {
        std::string seen = mc_stdout(run);
        size_t at = seen.find(text, run->pos);
        if (at != std::string::npos) {
            run->pos = at + text.size();
            return true;
        }
        long long left = deadline - now_ms();
        if (run->master < 0 || left <= 0)
            return false;
        pump(run, static_cast<int>(left < 50 ? left : 50));
    }
}

static void write_all(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// Where typed text goes: the pty, or the piped run's input.
static int input_of(mc_run *run) { return run->in >= 0 ? run->in : run->master; }

void mc_send(mc_run *run, const std::string &line) { write_all(input_of(run), line + "\n"); }
void mc_send_raw(mc_run *run, const std::string &bytes) { write_all(input_of(run), bytes); }
void mc_send_eof(mc_run *run) { write_all(input_of(run), "\x04"); }

void mc_hang_up(mc_run *run)
{
    pump(run, 0);
    if (run->master >= 0)
        close(run->master);
    run->master = -1;
}

void mc_close_output(mc_run *run) { mc_hang_up(run); }

void mc_close_input(mc_run *run)
{
    if (run->in >= 0)
        close(run->in);
    run->in = -1;
}

int mc_kill(mc_run *run, int sig) { return run->pid > 0 && !run->reaped ? kill(run->pid, sig) : -1; }

std::string mc_status_text(int status)
{
    if (status == mc_timed_out)
        return "timeout";
    if (status == mc_not_started)
        return "not started";
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

bool mc_exited_with(int status, int code)
{
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

std::string mc_start_error(mc_run *run) { return run->start_error; }

pid_t mc_pid(mc_run *run) { return run->pid; }

int mc_wait(mc_run *run, int timeout_ms)
{
    if (!run->start_error.empty() || run->pid < 0)
        return mc_not_started;
    long long deadline = now_ms() + timeout_ms;
    bool timed_out = false;
    while (!run->reaped) {
        pid_t r = waitpid(run->pid, &run->status, WNOHANG);
        if (r == run->pid) {
            run->reaped = true;
            break;
        }
        long long left = deadline - now_ms();
        if (left <= 0) {
            timed_out = true;
            kill(run->pid, SIGKILL);
            while (waitpid(run->pid, &run->status, 0) < 0 && errno == EINTR) {
            }
            run->reaped = true;
            break;
        }
        pump(run, static_cast<int>(left < 20 ? left : 20));
    }
    // The child is gone: what it wrote is still in the pty and the pipe.
    long long drain_deadline = now_ms() + 2000;
    while ((run->master >= 0 || run->err >= 0) && now_ms() < drain_deadline)
        pump(run, 50);
    return timed_out ? mc_timed_out : run->status;
}

std::vector<nlohmann::json> mc_transcript(mc_run *run) { return read_transcript(run->log_path); }

void mc_free(mc_run *run)
{
    if (run == nullptr)
        return;
    if (run->pid > 0 && !run->reaped) {
        kill(run->pid, SIGKILL);
        while (waitpid(run->pid, &run->status, 0) < 0 && errno == EINTR) {
        }
    }
    if (run->master >= 0)
        close(run->master);
    if (run->in >= 0)
        close(run->in);
    if (run->err >= 0)
        close(run->err);
    mc_remove_dir(run->files_dir);
    mc_remove_dir(run->own_dir);
    delete run;
}
