// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// main.cpp in-process on a stub pass-through: the family lookup, the node
// name filter, what a probe does when memory runs out, and how the image is
// read when the reads come in pieces or the file changes under them.
#include "main_under_test.h"
#include "mcload.h"
#include "stub_scsi.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A record whose INQUIRY data holds vendor and product as given (bytes
// 8..15 and 16..31, blank-padded unless the text holds its own zero bytes),
// and optional bytes from 32 on.
struct identity_case {
    std::string vendor;   // up to 8 bytes
    std::string product;  // up to 16 bytes
    std::string tail;     // bytes 32.. (revision, serial)
    int mode;
};

struct record_holder {
    uint8_t inquiry[48];
    device_info tape{};
};

void fill_identity(record_holder &r, const identity_case &c)
{
    memset(r.inquiry, ' ', sizeof r.inquiry);
    memset(r.inquiry, 0, 8);
    memcpy(r.inquiry + 8, c.vendor.data(), c.vendor.size());
    memcpy(r.inquiry + 16, c.product.data(), c.product.size());
    memcpy(r.inquiry + 32, c.tail.data(), c.tail.size());
    r.tape.inquiry = r.inquiry;
}

// Test names show the identity, with zero bytes as \0.
void PrintTo(const identity_case &c, std::ostream *os)
{
    for (char ch : c.vendor + "|" + c.product)
        *os << (ch == '\0' ? std::string("\\0") : std::string(1, ch));
}

class family_lookup : public testing::TestWithParam<identity_case> {};

TEST_P(family_lookup, gives_the_mode_of_the_first_matching_row)
{
    record_holder r;
    fill_identity(r, GetParam());
    EXPECT_EQ(get_download_mode(&r.tape), GetParam().mode)
        << "vendor '" << GetParam().vendor << "' product '" << GetParam().product << "'";
}

using std::string_literals::operator""s;

INSTANTIATE_TEST_SUITE_P(
    identities, family_lookup,
    testing::Values(identity_case{"EXABYTE ", "EXB-8505SMBANSH2", "", 5},
                    identity_case{"HP      ", "C1533A          ", "", 4},
                    identity_case{"QUANTUM ", "DLT4000         ", "", 5},  // product names the family
                    identity_case{"TANDBERG", " DLT 1          ", "", 5},  // DLT's row comes first
                    identity_case{"TANDBERG", " TDC 4222       ", "", 7},
                    identity_case{"Exabyte ", "EXB-8505        ", "", -1},  // case matters
                    identity_case{"SEAGATE ", "ULTRIUM HP-TYPE ", "", 4},   // HP inside a product
                    identity_case{"ARCHIVE ", "Python HP 25601 ", "", 4},   // HP's row before ARCHIVE's
                    identity_case{"EXABYTE ", "HP-compatible   ", "", 5},   // EXABYTE's row before HP's
                    identity_case{"ARCHIVE ", "Python 25601-XXX", "", 5},
                    identity_case{"ACME  DL", "T-7000          ", "", 5},     // across the join
                    identity_case{"ACME   H", "P-900           ", "", 4},     // across the join
                    identity_case{"AB\0DEFGH"s, "HP-900          ", "", -1},  // a zero byte ends the key
                    identity_case{"HP\0\0\0\0\0\0"s, "                ", "", 4},
                    identity_case{"SONY    ", "SDX-500C    TAND", "BERG", -1},  // revision is not searched
                    identity_case{"SONY    ", "SDX-500C        ", "", -1},
                    identity_case{"TANDBERG", "                ", "", 7},
                    identity_case{"        ", "                ", "", -1}));

// The families the program knows (mcload.8 describes them), in table order.
// A row added to the program's table fails the build here until it is
// added below too, rather than have the test read past this list.
struct family_row {
    const char *name;
    int mode;
    void (*func)(device_info *);
};
constexpr family_row expected_families[] = {{"EXABYTE", 5, exabyte_download},
                                            {"HP", 4, hp_download},
                                            {"ARCHIVE", 5, archive_download},
                                            {"DLT", 5, dlt_download},
                                            {"TANDBERG", 7, tandberg_download}};
static_assert(std::size(expected_families) == download_entries, "a family of the table is not expected here");

TEST(download_array, holds_the_families_in_order)
{
    const family_row *expected = expected_families;
    for (int i = 0; i < download_entries; ++i) {
        EXPECT_STREQ(download_array[i].name, expected[i].name) << "row " << i;
        EXPECT_EQ(download_array[i].mode, expected[i].mode) << "row " << i;
        EXPECT_EQ(download_array[i].func, expected[i].func) << "row " << i;
        // The name field is zero-padded to its end.
        for (size_t b = strlen(expected[i].name); b < sizeof download_array[i].name; ++b)
            EXPECT_EQ(download_array[i].name[b], '\0') << "row " << i << " byte " << b;
    }
}

TEST(print_all_supported_drives, names_every_family_in_table_order)
{
    testing::internal::CaptureStdout();
    print_all_supported_drives();
    std::string lines;
    for (const family_row &row : expected_families)
        lines += std::string("Tape: ") + row.name + " \n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), lines);
}

TEST(conventional_tape_name, takes_digits_then_ln_and_nothing_else)
{
    for (const char *name : {"0ln", "12ln", "ln", "0123456789ln"})
        EXPECT_NE(conventional_tape_name(name), 0) << name;
    for (const char *name :
         {"0",    "0n",   "0l",   "0lbn", "0lnb", "0LN",  "0lN",  "x0ln",       "l",       "n", "",
          "0ln ", " 0ln", "-1ln", "+1ln", "0nl",  "lnln", "0l n", "\xd9\xa3ln", "0\xffln", "1m"})
        EXPECT_EQ(conventional_tape_name(name), 0) << name;
}

// The lowest free descriptor: what the next open gets.
int next_descriptor()
{
    int fd = open("/dev/null", O_RDONLY);
    close(fd);
    return fd;
}

class probe : public testing::Test {
  protected:
    void SetUp() override
    {
        // The pause after a skipped drive reads the keyboard: here it meets
        // end of input and returns at once.
        ASSERT_NE(freopen("/dev/null", "r", stdin), nullptr);
        remove_all_devices_info();
        stub_fail_malloc = 0;
        stub_fail_calloc = 0;
        stub_drive_type_errno = 0;
        memset(stub_inquiry_data, 0, sizeof stub_inquiry_data);
        memcpy(stub_inquiry_data + 8, "EXABYTE EXB-8505        0A1BS00000000001", 40);
    }
    void TearDown() override
    {
        stub_fail_malloc = 0;
        stub_fail_calloc = 0;
        remove_all_devices_info();
    }
};

TEST_F(probe, appends_a_drive_that_answers)
{
    int free_fd = next_descriptor();
    int sense_before = stub_request_sense_calls;
    testing::internal::CaptureStdout();
    get_device_info("/dev/null", 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(number_of_tape, 1);
    ASSERT_NE(t_head, nullptr);
    EXPECT_EQ(t_head, t_tail);
    EXPECT_STREQ(t_head->path, "/dev/null");
    EXPECT_EQ(memcmp(t_head->inquiry, stub_inquiry_data, 48), 0);
    EXPECT_NE(t_head->drive_type, nullptr);
    EXPECT_EQ(t_head->next, nullptr);
    EXPECT_EQ(stub_request_sense_calls, sense_before + 1);
    EXPECT_EQ(next_descriptor(), free_fd) << "the device was left open";

    get_device_info("/dev/zero", 0);
    ASSERT_EQ(number_of_tape, 2);
    EXPECT_EQ(t_head->next, t_tail);
    EXPECT_STREQ(t_tail->path, "/dev/zero");
}

TEST_F(probe, skips_a_drive_when_memory_runs_out)
{
    struct failure {
        const char *what;
        int *knob;
    };
    for (failure f :
         {failure{"record", &stub_fail_calloc}, failure{"drive-type buffer", &stub_fail_malloc}}) {
        int free_fd = next_descriptor();
        *f.knob = 1;
        testing::internal::CaptureStdout();
        get_device_info("/dev/null", 0);
        std::string out = testing::internal::GetCapturedStdout();
        *f.knob = 0;
        EXPECT_EQ(out, "Unable to get Drive Info for /dev/null\n\nPress <Enter> to Continue \n") << f.what;
        EXPECT_EQ(number_of_tape, 0) << f.what;
        EXPECT_EQ(t_head, nullptr) << f.what;
        EXPECT_EQ(t_tail, nullptr) << f.what;
        EXPECT_EQ(next_descriptor(), free_fd) << f.what << ": the device was left open";
    }
}

TEST_F(probe, emptying_the_list_forgets_the_chosen_drive)
{
    get_device_info("/dev/null", 0);
    get_device_info("/dev/null", 0);
    ASSERT_EQ(number_of_tape, 2);
    current_tape = t_tail;
    remove_all_devices_info();
    EXPECT_EQ(t_head, nullptr);
    EXPECT_EQ(t_tail, nullptr);
    EXPECT_EQ(number_of_tape, 0);
    EXPECT_EQ(current_tape, nullptr);
}

// ---------------------------------------------------------------------------
// Reading the image.

std::string image_path;  // the file the current test reads
int image_reads;         // reads of it so far

std::string make_image(const std::string &bytes)
{
    char pattern[] = "/tmp/mcload-image-XXXXXX";
    int fd = mkstemp(pattern);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    image_path = pattern;
    image_reads = 0;
    return image_path;
}

// At most 7 bytes a read, and the first read broken off by a signal.
ssize_t in_pieces(int fd, void *buffer, size_t count)
{
    if (image_reads++ == 0) {
        errno = EINTR;
        return -1;
    }
    return read(fd, buffer, count < 7 ? count : 7);
}

// The file gets longer after its length was taken.
ssize_t growing(int fd, void *buffer, size_t count)
{
    if (image_reads++ == 0) {
        int out = open(image_path.c_str(), O_WRONLY | O_APPEND);
        EXPECT_EQ(write(out, "more", 4), 4);
        close(out);
    }
    return read(fd, buffer, count);
}

// The file is cut to half its length after its length was taken.
ssize_t shrinking(int fd, void *buffer, size_t count)
{
    if (image_reads++ == 0) {
        struct stat st {};
        stat(image_path.c_str(), &st);
        EXPECT_EQ(truncate(image_path.c_str(), st.st_size / 2), 0);
    }
    return read(fd, buffer, count);
}

// The disk fails on the second read.
ssize_t failing(int fd, void *buffer, size_t count)
{
    if (image_reads++ == 1) {
        errno = EIO;
        return -1;
    }
    return read(fd, buffer, count < 100 ? count : 100);
}

// A regular expression that matches text as it stands.
std::string literal_regex(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (strchr("\\^$.|?*+()[]{}", c) != nullptr)
            out += '\\';
        out += c;
    }
    return out;
}

class image_read : public testing::Test {
  protected:
    void TearDown() override
    {
        mcload_hooks.read = read;
        free(firmware.data);
        firmware.data = nullptr;
        if (!image_path.empty())
            unlink(image_path.c_str());
        image_path.clear();
    }
};

TEST_F(image_read, takes_as_many_reads_as_the_image_needs)
{
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes += static_cast<char>(i * 7 + i / 256);
    std::string path = make_image(bytes);
    mcload_hooks.read = in_pieces;
    int waits = stub_waits;
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_firmware_info(path.c_str()), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "opening firmware file: " + path + " \nfilename " + path + " found, has size 1000 bytes \n");
    ASSERT_EQ(firmware.stat_buf.st_size, 1000);
    ASSERT_NE(firmware.data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(firmware.data), 1000), bytes);
    // 1000 bytes in sevens, the interrupted first read, and the read that finds the end.
    EXPECT_EQ(image_reads, 1 + 143 + 1);
    EXPECT_EQ(stub_waits, waits + 1) << "the pause after the load";
}

// Whatever goes wrong while the image is read, the program ends with status
// 1 and one line, before it goes on to the drives.
TEST_F(image_read, a_file_that_changes_or_fails_while_it_is_read_is_refused)
{
    struct change_case {
        const char *what;
        ssize_t (*reads)(int, void *, size_t);
        const char *line;
    };
    const change_case cases[] = {
        {"grows", growing, "Read of firmware file failed: the file changed while it was read \n"},
        {"shrinks", shrinking, "Read of firmware file failed: the file shrank while it was read \n"},
        {"read error", failing, "Read of firmware file failed Input/output error \n"},
    };
    for (const change_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = make_image(std::string(1000, 'x'));
        mcload_hooks.read = c.reads;
        const std::string expected = "opening firmware file: " + path + " \nfilename " + path +
                                     " found, has size 1000 bytes \n" + c.line;
        // The child writes its standard output where the death test reads its standard error.
        EXPECT_EXIT(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                get_firmware_info(path.c_str());
                fprintf(stderr, "returned\n");
                exit(0);
            },
            testing::ExitedWithCode(1), literal_regex(expected));
        unlink(path.c_str());
    }
}

}  // namespace
