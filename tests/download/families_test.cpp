// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// A confirmed download for each drive family and for a drive of no known
// family: what the operator reads, what the drive receives, and in which order.
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include <gtest/gtest.h>

#include "mcload.h"
#include "session.h"
#include "scenario_keys.h"

namespace {

struct chunk {
    int offset;
    int length;
};

struct family_case {
    const char *name;
    drive_identity identity;
    int max_block;
    int mode;         // in every WRITE BUFFER
    int control_bit;  // bit 7 of every control byte
    bool chunked;     // multiple_download (else one command)
    bool unknown;     // no family: the default-mode question is asked
    std::vector<chunk> chunks;
};

// Test names and messages show the case by its name.
void PrintTo(const family_case &c, std::ostream *os) { *os << c.name; }

constexpr int image_size = 10000;
const std::vector<chunk> three_chunks = {{0, 4096}, {4096, 4096}, {8192, 1808}};
const std::vector<chunk> whole_image = {{0, image_size}};

// One case per row of the program's table and one of no family (below).
const family_case family_cases[] = {
    {"exabyte", {"EXABYTE", "EXB-8505", "0A1B", "S00000000001"}, 4096, 5, 1, true, false, three_chunks},
    {"hp", {"HP", "C1537A", "L708", "HP0000000002"}, 65536, 4, 0, false, false, whole_image},
    {"archive", {"ARCHIVE", "Python 25601", "5.45", "AR0000000003"}, 65536, 5, 0, false, false, whole_image},
    {"dlt", {"QUANTUM", "DLT7000", "2561", "QU0000000004"}, 65536, 5, 0, false, false, whole_image},
    {"tandberg", {"TANDBERG", "TDC 4222", "07:0", "TA0000000005"}, 4096, 7, 0, true, false, three_chunks},
    {"no_family", {"SONY", "SDT-9000", "0100", "SO0000000006"}, 65536, 5, 0, false, true, whole_image},
};
static_assert(std::size(family_cases) == download_entries + 1, "a family of the program's table has no case");

using family_test = testing::TestWithParam<family_case>;

nlohmann::json family_scenario(const family_case &c)
{
    nlohmann::json drive = identity_json(c.identity);
    drive[key_max_block] = c.max_block;
    drive[key_new_revision] = "NEW1";
    // A second node that never opens: reported by the first scan only, since
    // the rebuild after the download is quiet.
    return {{key_entries, nlohmann::json::array({{{key_name, "0ln"}, {key_drive, "d"}},
                                                 {{key_name, "1ln"}, {key_open_errno, EBUSY}}})},
            {key_drives, {{"d", drive}}}};
}

std::string download_text(const family_case &c)
{
    std::string out = c.chunked ? eject_chunked : eject_single;
    for (size_t i = 0; i < c.chunks.size(); i++)
        out += i + 1 < c.chunks.size() ? partial_chunk(c.chunks[i].length) : final_chunk(c.chunks[i].length);
    out += c.chunked ? success_chunked : success_single;
    return out + post_text;
}

TEST_P(family_test, downloads_the_image_and_shows_the_new_revision)
{
    const family_case &c = GetParam();
    std::string image = image_bytes(image_size);
    download_dialogue d;
    d.unknown_family = c.unknown;
    outcome o = run_download(family_scenario(c), image, d);
    ASSERT_EQ(o.missed, "") << describe(o);
    EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);

    // The operator's side, whole.
    const std::string path = "/dev/rmt/0ln";
    drive_identity updated = c.identity;
    updated.revision = "NEW1";
    std::string expected = start_text(o.image_path, image_size) + list_text({drive_line(path, c.identity)}) +
                           prompt_text(1) + "\n" + drive_line(path, c.identity) +
                           (c.unknown ? default_mode_question : "") + confirm_question + download_text(c) +
                           press_enter + list_text({drive_line(path, updated)}) + prompt_text(1);
    EXPECT_EQ(o.out, expected);
    EXPECT_EQ(o.err, unable_to_probe + "/dev/rmt/1ln, <Error:> " + std::strerror(EBUSY) + "\n");

    // The drive's side: the boundary sequence of the download.
    std::vector<std::string> steps = {"mt", "open", "sg_io 12", "sg_io 05"};
    for (size_t i = 0; i < c.chunks.size(); i++)
        steps.push_back("sg_io 3b");
    for (const char *s : {"sleep 45", "reset", "sleep 30", "sg_io 03", "close"})
        steps.push_back(s);
    EXPECT_EQ(download_steps(o.transcript), steps) << dump(o.transcript);

    std::vector<event> download = download_events(o.transcript);
    ASSERT_GE(download.size(), 2u) << dump(o.transcript);
    EXPECT_EQ(download[0].value("command", ""), "mt -f /dev/rmt/0ln offline  2>/dev/null \n");
    EXPECT_EQ(download[1].value("path", ""), path);
    EXPECT_EQ(open_flags(download[1]), O_RDWR | O_NDELAY);

    // Every WRITE BUFFER: its command block and the bytes it carried.
    std::vector<event> sent = commands(o.transcript, op_write_buffer);
    ASSERT_EQ(sent.size(), c.chunks.size()) << dump(o.transcript);
    for (size_t i = 0; i < sent.size(); i++) {
        const chunk &k = c.chunks[i];
        SCOPED_TRACE("chunk " + std::to_string(i));
        EXPECT_EQ(cdb_of(sent[i]), write_buffer_cdb(c.mode, k.offset, k.length, c.control_bit));
        EXPECT_EQ(sent[i].value("dir", ""), "to_dev");
        EXPECT_EQ(sent[i].value("len", -1), k.length);
        EXPECT_EQ(sent[i].value("bytes", ""),
                  to_hex(image.substr(static_cast<size_t>(k.offset), static_cast<size_t>(k.length))));
    }
    event buffer = last_buffer(o.transcript, "d");
    ASSERT_FALSE(buffer.is_null()) << dump(o.transcript);
    EXPECT_EQ(buffer.value("bytes", ""), to_hex(image));
}

INSTANTIATE_TEST_SUITE_P(families, family_test, testing::ValuesIn(family_cases),
                         [](const testing::TestParamInfo<family_case> &info) { return info.param.name; });

}  // namespace
