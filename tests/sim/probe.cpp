// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// A tiny program that the simulator tests run with libmcload-sim.so
// preloaded: each argument is one action, each printed as one line, so a
// test sees what the program saw through the C library. "main" comes first,
// so a test can tell whether the program got as far as main.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

// What a program built with _FORTIFY_SOURCE calls for open().
extern "C" int __open_2(const char *path, int flags);

namespace {

void list(const char *path)
{
    DIR *dir = opendir(path);
    if (!dir) {
        printf("opendir errno %d\n", errno);
        return;
    }
    while (dirent64 *entry = readdir64(dir))
        printf("entry %s\n", entry->d_name);
    closedir(dir);
}

void inquiry(const char *path, bool fortified)
{
    int fd = fortified ? __open_2(path, O_RDONLY | O_NONBLOCK) : open64(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        printf("open errno %d\n", errno);
        return;
    }
    unsigned char cdb[6] = {0x12, 0, 0, 0, 48, 0};
    unsigned char data[48] = {};
    unsigned char sense[32] = {};
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.cmdp = cdb;
    h.cmd_len = sizeof cdb;
    h.dxfer_direction = SG_DXFER_FROM_DEV;
    h.dxferp = data;
    h.dxfer_len = sizeof data;
    h.sbp = sense;
    h.mx_sb_len = sizeof sense;
    h.timeout = 120000;
    if (ioctl(fd, SG_IO, &h) != 0)
        printf("sg_io errno %d\n", errno);
    else
        printf("inquiry %.8s|%.16s|%.4s status %d resid %d\n", data + 8, data + 16, data + 32, h.status,
               h.resid);
    close(fd);
}

// A descriptor closed while the process exits, after main has returned.
int exit_fd = -1;
void close_at_exit()
{
    unsigned char reply[255] = {};
    unsigned char cdb[6] = {0x03, 0, 0, 0, 255, 0};
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.cmdp = cdb;
    h.cmd_len = sizeof cdb;
    h.dxfer_direction = SG_DXFER_FROM_DEV;
    h.dxferp = reply;
    h.dxfer_len = sizeof reply;
    ioctl(exit_fd, SG_IO, &h);
    close(exit_fd);
}

}  // namespace

int main(int argc, char **argv)
{
    printf("main\n");
    for (int i = 1; i < argc; i++) {
        std::string action = argv[i];
        std::string operand =
            action.find(':') == std::string::npos ? "" : action.substr(action.find(':') + 1);
        if (action.rfind("list:", 0) == 0) {
            list(operand.c_str());
        } else if (action.rfind("inquiry:", 0) == 0) {
            inquiry(operand.c_str(), false);
        } else if (action.rfind("fortified:", 0) == 0) {
            inquiry(operand.c_str(), true);
        } else if (action.rfind("system:", 0) == 0) {
            printf("system %d\n", system(operand.c_str()));
        } else if (action.rfind("close-at-exit:", 0) == 0) {
            exit_fd = open(operand.c_str(), O_RDWR | O_NONBLOCK);
            atexit(close_at_exit);
            printf("opened %s\n", exit_fd >= 0 ? "yes" : "no");
        } else if (action == "euid") {
            printf("euid %u\n", static_cast<unsigned>(geteuid()));
        } else if (action == "sleep") {
            timeval before{}, after{};
            gettimeofday(&before, nullptr);
            unsigned left = sleep(30);
            gettimeofday(&after, nullptr);
            printf("sleep %u slept %ld\n", left, static_cast<long>(after.tv_sec - before.tv_sec));
        } else {
            printf("unknown action %s\n", action.c_str());
        }
        fflush(stdout);
    }
    return 0;
}
