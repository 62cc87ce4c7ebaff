// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The firmware image: what is refused, with which line, and that nothing
// touches a drive before the image is in memory.
#include "expect.h"
#include "scenario.h"
#include "session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long size_of(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// A file of this size that holds no data (a hole), made without filling the disk.
std::string sparse_file(const std::string &dir, const std::string &name, long long size)
{
    std::string path = dir + "/" + name;
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_LARGEFILE, 0644);
    if (fd < 0 || ftruncate64(fd, size) != 0)
        ADD_FAILURE() << "sparse file " << path << ": " << strerror(errno);
    if (fd >= 0)
        close(fd);
    return name;
}

struct refusal {
    const char *what;
    std::function<std::string(const std::string &dir)> make;  // returns the name to pass
    std::function<std::string(const std::string &dir, const std::string &name)> expected;
};

std::string stat_failed(const std::string &name, int error)
{
    return "opening firmware file: " + name + " \nfirmware_open: stat failed : " + strerror(error) + " \n";
}

// Every refusal ends with status 1 before the drives are looked at.
TEST(image, unusable_files_are_refused)
{
    const refusal cases[] = {
        {"missing file", [](const std::string &) { return std::string("nosuch.bin"); },
         [](const std::string &, const std::string &name) { return stat_failed(name, ENOENT); }},
        {"missing directory on the way", [](const std::string &) { return std::string("nodir/fw.bin"); },
         [](const std::string &, const std::string &name) { return stat_failed(name, ENOENT); }},
        // A socket passes stat and cannot be opened, also by root.
        {"socket",
         [](const std::string &dir) {
             int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             std::string path = dir + "/fw.sock";
             strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
             if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
                 ADD_FAILURE() << "bind " << path << ": " << strerror(errno);
             close(s);
             return std::string("fw.sock");
         },
         [](const std::string &, const std::string &name) {
             return "opening firmware file: " + name + " \nfirmware_open: open failed : " + strerror(ENXIO) +
                    " \n";
         }},
        // A directory opens read-only, and then the read fails.
        {"directory",
         [](const std::string &dir) {
             // An entry inside gives the directory a size on every file system.
             mkdir((dir + "/fw.d").c_str(), 0755);
             mc_write_file(dir + "/fw.d", "entry", "x");
             return std::string("fw.d");
         },
         [](const std::string &dir, const std::string &name) {
             return start_text(name, size_of(dir + "/" + name)) + "Read of firmware file failed " +
                    strerror(EISDIR) + " \n";
         }},
        // Opened without blocking, a FIFO shows no length and is refused as
        // empty, instead of waiting in open for a writer.
        {"FIFO",
         [](const std::string &dir) {
             if (mkfifo((dir + "/fw.fifo").c_str(), 0644) != 0)
                 ADD_FAILURE() << "mkfifo: " << strerror(errno);
             return std::string("fw.fifo");
         },
         [](const std::string &, const std::string &name) {
             return start_text(name, 0) + "firmware_open: file is empty, nothing to download \n";
         }},
        {"empty file",
         [](const std::string &dir) {
             mc_write_file(dir, "empty.bin", "");
             return std::string("empty.bin");
         },
         [](const std::string &, const std::string &name) {
             return start_text(name, 0) + "firmware_open: file is empty, nothing to download \n";
         }},
        // 2 GiB do not fit the signed 32-bit length, nor do 3 GiB: the same
        // text on the 32-bit build, whose stat reports such sizes too.
        {"2 GiB file", [](const std::string &dir) { return sparse_file(dir, "huge.bin", 2147483648LL); },
         [](const std::string &, const std::string &name) {
             return "opening firmware file: " + name +
                    " \nfirmware_open: file too large : 2147483648 bytes, at most 2147483647 \n";
         }},
        {"3 GiB file", [](const std::string &dir) { return sparse_file(dir, "larger.bin", 3221225472LL); },
         [](const std::string &, const std::string &name) {
             return "opening firmware file: " + name +
                    " \nfirmware_open: file too large : 3221225472 bytes, at most 2147483647 \n";
         }},
        // The name field holds 1023 characters: a longer name that the host
        // would take is refused as a name the host cannot take.
        {"name of 1024 characters",
         [](const std::string &dir) {
             mc_write_file(dir, "fw.bin", "x");
             std::string name;
             for (int i = 0; i < 509; ++i)
                 name += "./";
             name += "fw.bin";
             if (name.size() != 1024 || size_of(dir + "/" + name) != 1)
                 ADD_FAILURE() << "fixture: name of " << name.size() << " characters";
             return name;
         },
         [](const std::string &, const std::string &name) { return stat_failed(name, ENAMETOOLONG); }},
    };
    for (const refusal &c : cases) {
        mc_dir_ptr dir_owner = mc_own_temp_dir();
        const std::string &dir = *dir_owner;
        std::string name = c.make(dir);
        outcome f = run_to_end(dir, {name}, one_drive(standard_drive(), {"0ln"}));
        EXPECT_TRUE(WIFEXITED(f.status) && WEXITSTATUS(f.status) == 1) << c.what << ": status " << f.status;
        EXPECT_EQ(f.out, c.expected(dir, name)) << c.what;
        EXPECT_EQ(f.err, "") << c.what;
        EXPECT_TRUE(events_of(f.transcript, "opendir").empty()) << c.what << ": drives were scanned";
        EXPECT_TRUE(events_of(f.transcript, "sleep").empty()) << c.what << ": paused";
    }
}

// A file that ends before the length its status gave: sysfs reports a size
// of a page for a line of text. (tests/mcload/routines_in_process_test.cpp makes files
// shrink and grow while they are read.)
TEST(image, a_file_shorter_than_its_length_is_refused)
{
    const std::string path = "/sys/devices/system/cpu/online";
    long long size = size_of(path);
    if (size <= 0)
        GTEST_SKIP() << path << " is not there to give a short read";
    outcome f = run_to_end("", {path}, one_drive(standard_drive(), {"0ln"}));
    EXPECT_TRUE(WIFEXITED(f.status) && WEXITSTATUS(f.status) == 1) << f.status;
    EXPECT_EQ(f.out,
              start_text(path, size) + "Read of firmware file failed: the file shrank while it was read \n");
    EXPECT_TRUE(events_of(f.transcript, "opendir").empty());
    EXPECT_TRUE(events_of(f.transcript, "sleep").empty());
}

TEST(image, is_loaded_then_ten_seconds_pass_before_the_scan)
{
    mc_dir_ptr dir_owner = mc_own_temp_dir();
    const std::string &dir = *dir_owner;
    mc_write_file(dir, "fw.bin", std::string(1000, '\x5a'));
    mc_run_ptr run_owner = mc_start_in(dir, {"fw.bin"}, one_drive(standard_drive(), {"0ln"}).dump());
    mc_run *run = run_owner.get();
    EXPECT_TRUE(mc_expect(run, prompt_text(1))) << mc_stdout(run);
    mc_send(run, "-1");
    int status = mc_wait(run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(mc_stdout(run),
              start_text("fw.bin", 1000) + list_header + standard_line(0, "0ln") + prompt_text(1));
    std::vector<json> t = mc_transcript(run);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t[0].value("ev", ""), "sleep") << t[0].dump();
    EXPECT_EQ(t[0].value("seconds", -1), 10) << t[0].dump();
    EXPECT_EQ(events_of(t, "sleep").size(), 1u);
}

// The longest name the record keeps, 1023 characters, still loads.
TEST(image, a_name_of_1023_characters_is_kept)
{
    mc_dir_ptr dir_owner = mc_own_temp_dir();
    const std::string &dir = *dir_owner;
    mc_write_file(dir, "fw.binx", "12345");
    std::string name;
    for (int i = 0; i < 508; ++i)
        name += "./";
    name += "fw.binx";
    ASSERT_EQ(name.size(), 1023u);
    mc_run_ptr run_owner = mc_start_in(dir, {name}, one_drive(standard_drive(), {"0ln"}).dump());
    mc_run *run = run_owner.get();
    EXPECT_TRUE(mc_expect(run, prompt_text(1))) << mc_stdout(run);
    mc_send(run, "-1");
    int status = mc_wait(run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(mc_stdout(run), start_text(name, 5) + list_header + standard_line(0, "0ln") + prompt_text(1));
}

}  // namespace
