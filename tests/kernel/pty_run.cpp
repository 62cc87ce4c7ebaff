// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// Runs a program on a pseudo-terminal, as an operator at a terminal would:
// each time the next expected text shows on the screen it types the answer
// and Enter. Everything the program printed goes to OUTPUT.
//
//   pty_run OUTPUT SECONDS [EXPECT ANSWER]... -- PROGRAM [ARG]...
//
// An answer "^C@N" types the interrupt key (the terminal's VINTR, no Enter)
// N seconds after its text showed, while the output is still being read.
//
// Exit status: the program's own (128 + the signal when a signal ended it);
// 124 when it ran longer than SECONDS (it is then killed); 125 when it ended
// before every expected text had shown.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

struct exchange {
    const char *expect;
    std::string answer;
    double delay;  // seconds between the text showing and the answer
};

constexpr char interrupt_prefix[] = "^C@";

static int usage()
{
    fprintf(stderr, "usage: pty_run OUTPUT SECONDS [EXPECT ANSWER]... -- PROGRAM [ARG]...\n");
    return 64;
}

static double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int main(int argc, char **argv)
{
    if (argc < 5)
        return usage();
    const char *output_path = argv[1];
    const double limit = atof(argv[2]);
    std::vector<exchange> script;
    int i = 3;
    for (; i + 1 < argc && strcmp(argv[i], "--") != 0; i += 2) {
        if (strncmp(argv[i + 1], interrupt_prefix, strlen(interrupt_prefix)) == 0)
            script.push_back({argv[i], std::string(1, '\x03'), atof(argv[i + 1] + strlen(interrupt_prefix))});
        else
            script.push_back({argv[i], std::string(argv[i + 1]) + "\n", 0});
    }
    if (i >= argc || strcmp(argv[i], "--") != 0 || i + 1 >= argc)
        return usage();
    char **program = argv + i + 1;

    FILE *output = fopen(output_path, "w");
    if (output == nullptr) {
        perror(output_path);
        return 1;
    }
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child < 0) {
        perror("forkpty");
        return 1;
    }
    if (child == 0) {
        execvp(program[0], program);
        perror(program[0]);
        _exit(127);
    }

    std::string screen;  // everything printed so far
    size_t matched = 0;  // the next expected text is looked for after this
    size_t next = 0;
    double due = -1;  // when the matched text's answer is to be typed; -1: none pending
    const double deadline = now() + limit;
    bool timed_out = false;
    for (;;) {
        // The answers whose texts have shown, each at its time.
        for (;;) {
            if (due < 0 && next < script.size()) {
                const size_t at = screen.find(script[next].expect, matched);
                if (at != std::string::npos) {
                    matched = at + strlen(script[next].expect);
                    due = now() + script[next].delay;
                }
            }
            if (due < 0 || now() < due)
                break;
            std::string answer = script[next].answer;
            if (answer == "\x03") {
                termios t{};
                if (tcgetattr(master, &t) == 0)
                    answer = std::string(1, static_cast<char>(t.c_cc[VINTR]));
            }
            if (write(master, answer.data(), answer.size()) < 0)
                perror("write to the terminal");
            next++;
            due = -1;
        }
        const double left = deadline - now();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        const double wait = due >= 0 && due - now() < left ? due - now() : left;
        pollfd p{master, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(wait * 1000) + 1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = read(master, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // EIO: the program has closed the terminal
        fwrite(chunk, 1, static_cast<size_t>(n), output);
        fflush(output);
        screen.append(chunk, static_cast<size_t>(n));
    }
    if (timed_out)
        kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    fclose(output);
    if (timed_out) {
        fprintf(stderr, "pty_run: %s still running after %g s\n", program[0], limit);
        return 124;
    }
    if (next < script.size()) {
        fprintf(stderr, "pty_run: %s ended before \"%s\" showed\n", program[0], script[next].expect);
        return 125;
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
