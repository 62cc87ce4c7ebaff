// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// A drive's identity on the operator's terminal: bytes a terminal acts on
// (0x01 to 0x1F, DEL and the C1 controls 0x80 to 0x9F) are shown as '.', wherever they stand in the four
// fields, in the list and in the line shown after a choice; a zero byte still
// ends vendor and product and is still written within revision and serial;
// every other byte is written as it came. Node names are only ever those the
// scan accepts, so a name with a control byte never reaches the terminal.
#include "expect.h"
#include "scenario_keys.h"
#include "scenario.h"
#include "session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

namespace {

struct identity_field {
    const char *name;
    size_t offset, width;
    bool ends_at_zero;  // vendor and product; revision and serial are written whole
};

constexpr identity_field fields[] = {
    {key_vendor, 8, 8, true},
    {key_product, 16, 16, true},
    {key_revision, 32, 4, false},
    {key_serial, 36, 12, false},
};

// Bytes 8 to 47 of a drive's plain identity.
const std::string plain_identity = "VENDOR01PRODUCT-NAME-016RV01SERIAL000001";

std::string field_of(const std::string &identity, const identity_field &f)
{
    return identity.substr(f.offset - 8, f.width);
}

// The drive's 48 INQUIRY bytes: a sequential-access header, then identity.
std::string inquiry_hex(const std::string &identity)
{
    std::string hex = "01 80 02 02 2b 00 00 00";
    for (unsigned char c : identity) {
        char byte[4];
        std::snprintf(byte, sizeof byte, " %02x", c);
        hex += byte;
    }
    return hex;
}

// The identity with byte `byte` at place 2 of field f.
std::string with_byte(const identity_field &f, char byte)
{
    std::string identity = plain_identity;
    identity[f.offset - 8 + 2] = byte;
    return identity;
}

// The line the list shows for a drive at node 0ln with this identity, as a
// terminal may be given it: `shown` is the byte at place 2 of field f as it
// is to appear, `ends` whether a zero byte there ends the field.
std::string expected_line(const identity_field &f, char shown, bool ends)
{
    std::string out = "/dev/rmt/0ln\t";
    for (const identity_field &g : fields) {
        std::string text = field_of(plain_identity, g);
        if (&g == &f) {
            text[2] = shown;
            if (ends)
                text.resize(2);
        }
        out += text;
        out += &g == &fields[0] ? "    " : &g == &fields[3] ? " \n" : "\t";
    }
    return out;
}

json drive_with(const std::string &identity)
{
    return {{key_entries, json::array({{{key_name, "0ln"}, {key_drive, "d"}}})},
            {key_drives, {{"d", {{key_inquiry_hex, inquiry_hex(identity)}}}}}};
}

struct byte_case {
    const char *name;
    char byte;
    char shown;  // for a zero byte: what revision and serial write
};

const byte_case bytes[] = {
    {"ESC", '\x1b', '.'},
    {"BEL", '\x07', '.'},
    {"BS", '\x08', '.'},
    {"DEL", '\x7f', '.'},
    {"TAB", '\t', '.'},
    {"NUL", '\0', '\0'},
    {"US", '\x1f', '.'},
    {"SOH", '\x01', '.'},
    // The C1 controls, which an 8-bit terminal acts on as ESC and a letter:
    // 9B is CSI.
    {"0x80", '\x80', '.'},
    {"CSI", '\x9b', '.'},
    {"0x9F", '\x9f', '.'},
    // Printable ASCII and bytes from 0xA0 on (Latin-1 or UTF-8 text) stay as they are.
    {"tilde", '~', '~'},
    {"blank", ' ', ' '},
    {"0xA0", '\xa0', '\xa0'},
    {"0xE9", '\xe9', '\xe9'},
};

TEST(identity_bytes, the_list_shows_control_bytes_as_dots_in_every_field)
{
    for (const byte_case &b : bytes)
        for (const identity_field &f : fields) {
            SCOPED_TRACE(std::string(b.name) + " in the " + f.name);
            outcome run = run_to_end("", {}, drive_with(with_byte(f, b.byte)));
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
            const bool ends = b.byte == '\0' && f.ends_at_zero;
            EXPECT_EQ(run.out, list_header + "0:" + expected_line(f, b.shown, ends));
        }
}

// The screen-clearing and hiding sequences of the first report, a bell with a
// backspace, and C1's "report cursor position" (9B 36 6E, which an 8-bit
// terminal answers into the program's input), in the line shown after the
// drive is chosen.
TEST(identity_bytes, the_chosen_drive_line_shows_them_as_dots_too)
{
    std::string identity = plain_identity;
    identity.replace(0, 8, "\x1b[2JEXA\x07");
    identity.replace(8, 16, "\x1b[8mHIDDEN\x08\x7f\tPR ");
    identity.replace(28, 12,
                     "SER\x9b"
                     "6n000001");
    ASSERT_EQ(identity.size(), plain_identity.size());
    const std::string shown = "/dev/rmt/0ln\t.[2JEXA.    .[8mHIDDEN...PR \tRV01\tSER.6n000001 \n";
    mc_dir_ptr dir_owner = mc_own_temp_dir();
    const std::string &dir = *dir_owner;
    mc_write_file(dir, "fw.bin", "x");
    mc_run_ptr run_owner = mc_start_in(dir, {"fw.bin"}, drive_with(identity).dump());
    mc_run *run = run_owner.get();
    ASSERT_TRUE(mc_expect(run, prompt_text(1))) << mc_stdout(run);
    mc_send(run, "0");
    ASSERT_TRUE(mc_expect(run, "(Y/N): ")) << mc_stdout(run);
    mc_send(run, "n");
    ASSERT_TRUE(mc_expect(run, press_enter)) << mc_stdout(run);
    mc_send(run, "");
    ASSERT_TRUE(mc_expect(run, prompt_text(1))) << mc_stdout(run);
    mc_send(run, "-1");
    int status = mc_wait(run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string list = list_header + "0:" + shown;
    EXPECT_EQ(mc_stdout(run), start_text("fw.bin", 1) + list + prompt_text(1) + "\n" + shown +
                                  default_mode_question + press_enter + list + prompt_text(1));
}

// Directory entries whose names hold a line end or an escape are not tape
// nodes: they are never probed, and nothing of their names is shown.
TEST(identity_bytes, a_node_name_with_a_line_end_is_neither_probed_nor_shown)
{
    json scenario = one_drive(standard_drive(), {"0ln"});
    for (const char *name : {"1\nln", "a\nmcload: 9 drives\n2ln", "3ln\n", "\x1b[2J4ln"})
        scenario[key_entries].push_back({{key_name, name}, {key_drive, "d"}});
    outcome run = run_to_end("", {}, scenario);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_EQ(run.out, list_header + standard_line(0, "0ln"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(opened_paths(run.transcript), std::vector<std::string>{"/dev/rmt/0ln"});
}

}  // namespace
