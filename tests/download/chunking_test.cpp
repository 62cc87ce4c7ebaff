// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The chunked procedure: how an image is cut at the drive's block limit, what
// a rejected chunk does to the rest of the download, and where each chunk's
// data comes from.
#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

#include "session.h"
#include "scenario_keys.h"

namespace {

struct attempt {
    int offset;
    int length;
    bool accepted;
};

struct chunk_case {
    std::string name;
    int image_size;
    int fault_n;                    // first WRITE BUFFER the drive rejects (0: none)
    int fault_count;                // how many in a row
    std::vector<attempt> attempts;  // every WRITE BUFFER the drive receives
    std::string text;               // the download's lines
    bool revised;                   // the drive reports its new revision afterwards
};

// Test names and messages show the case by its name.
void PrintTo(const chunk_case &c, std::ostream *os) { *os << c.name; }

constexpr int limit = 4096;

std::vector<chunk_case> chunk_cases()
{
    const std::string ok = success_chunked + post_text;
    return {
        {"equal_to_the_limit",
         limit,
         0,
         0,
         {{0, limit, true}},
         eject_chunked + final_chunk(limit) + ok,
         true},
        {"two_and_a_half_limits",
         10240,
         0,
         0,
         {{0, limit, true}, {4096, limit, true}, {8192, 2048, true}},
         eject_chunked + partial_chunk(limit) + partial_chunk(limit) + final_chunk(2048) + ok,
         true},
        {"exactly_two_limits",
         8192,
         0,
         0,
         {{0, limit, true}, {4096, limit, true}},
         eject_chunked + partial_chunk(limit) + final_chunk(limit) + ok,
         true},
        {"second_of_three_rejected_twice",
         10240,
         2,
         2,
         {{0, limit, true}, {4096, limit, false}, {4096, limit, false}},
         eject_chunked + partial_chunk(limit) + partial_chunk(limit) + write_buffer_rejected() +
             write_buffer_rejected() + write_buffer_gave_up() + post_text,
         false},
        {"last_of_three_rejected_twice",
         10240,
         3,
         2,
         {{0, limit, true}, {4096, limit, true}, {8192, 2048, false}, {8192, 2048, false}},
         eject_chunked + partial_chunk(limit) + partial_chunk(limit) + final_chunk(2048) +
             write_buffer_rejected() + write_buffer_rejected() + write_buffer_gave_up() + post_text,
         false},
        // The drive takes no new microcode after a rejected command since the
        // open, so it keeps its revision although the download completed.
        {"second_of_three_rejected_once",
         10240,
         2,
         1,
         {{0, limit, true}, {4096, limit, false}, {4096, limit, true}, {8192, 2048, true}},
         eject_chunked + partial_chunk(limit) + partial_chunk(limit) + write_buffer_rejected() +
             final_chunk(2048) + ok,
         false},
    };
}

using chunk_test = testing::TestWithParam<chunk_case>;

const drive_identity exabyte = {"EXABYTE", "EXB-8505", "0A1B", "S00000000001"};

TEST_P(chunk_test, sends_the_chunks_the_limit_allows)
{
    const chunk_case &c = GetParam();
    std::string image = image_bytes(c.image_size);
    nlohmann::json drive = identity_json(exabyte);
    drive[key_max_block] = limit;
    drive[key_new_revision] = "NEW1";
    if (c.fault_n)
        drive[key_faults] = nlohmann::json::array({{{key_call, "writebuf"},
                                                    {key_n, c.fault_n},
                                                    {key_count, c.fault_count},
                                                    {key_status, 2},
                                                    {key_sense, illegal_request}}});
    outcome o = run_download(one_drive(drive), image, download_dialogue{});
    ASSERT_EQ(o.missed, "") << describe(o);
    EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);

    const std::string path = "/dev/rmt/0ln";
    drive_identity after = exabyte;
    if (c.revised)
        after.revision = "NEW1";
    EXPECT_EQ(o.out, start_text(o.image_path, c.image_size) + list_text({drive_line(path, exabyte)}) +
                         prompt_text(1) + "\n" + drive_line(path, exabyte) + confirm_question + c.text +
                         press_enter + list_text({drive_line(path, after)}) + prompt_text(1));

    bool all_sent = c.attempts.back().accepted;
    std::vector<std::string> steps = {"mt", "open", "sg_io 12", "sg_io 05"};
    for (size_t i = 0; i < c.attempts.size(); i++)
        steps.push_back("sg_io 3b");
    if (all_sent)
        steps.push_back("sleep 45");
    for (const char *s : {"reset", "sleep 30", "sg_io 03", "close"})
        steps.push_back(s);
    EXPECT_EQ(download_steps(o.transcript), steps) << dump(o.transcript);

    std::vector<event> sent = commands(o.transcript, op_write_buffer);
    ASSERT_EQ(sent.size(), c.attempts.size()) << dump(o.transcript);
    for (size_t i = 0; i < sent.size(); i++) {
        const attempt &a = c.attempts[i];
        SCOPED_TRACE("WRITE BUFFER " + std::to_string(i));
        EXPECT_EQ(cdb_of(sent[i]), write_buffer_cdb(5, a.offset, a.length, 1));
        EXPECT_EQ(sent[i].value("len", -1), a.length);
        EXPECT_EQ(sent[i].value("status", -1), a.accepted ? 0 : 2);
        EXPECT_EQ(sent[i].value("bytes", ""),
                  to_hex(image.substr(static_cast<size_t>(a.offset), static_cast<size_t>(a.length))));
        // Chunks go out straight from the loaded image: the data pointer
        // advances by the chunk length, and a retry sends the same bytes.
        EXPECT_EQ(sent[i].value("data", uint64_t{0}) - sent[0].value("data", uint64_t{0}),
                  static_cast<uint64_t>(a.offset));
    }

    // What the drive holds: everything up to the end of the last accepted chunk.
    int held = 0;
    for (const attempt &a : c.attempts)
        if (a.accepted)
            held = std::max(held, a.offset + a.length);
    event buffer = last_buffer(o.transcript, "d");
    ASSERT_FALSE(buffer.is_null()) << dump(o.transcript);
    EXPECT_EQ(buffer.value("bytes", ""), to_hex(image.substr(0, static_cast<size_t>(held))));
}

INSTANTIATE_TEST_SUITE_P(chunking, chunk_test, testing::ValuesIn(chunk_cases()),
                         [](const testing::TestParamInfo<chunk_case> &info) { return info.param.name; });

// The host adapter's limits as the generic driver reports them: the largest
// request (bytes) and its scatter-gather entries (a page each at worst). A
// command past them fails in the host every time and reaches the drive not
// at all, so chunks are the largest power of two within both the block limit
// and the adapter's limit; where the host says nothing, the block limit.
struct host_limit_case {
    std::string name;
    int max_block;
    int blksectget;  // 0: the host does not answer
    int tablesize;   // 0: the host does not answer
    int image_size;
    int chunk;  // every chunk but the last
    std::string limit_trace;
};

void PrintTo(const host_limit_case &c, std::ostream *os) { *os << c.name; }

const host_limit_case host_limit_cases[] = {
    // 128 page-sized entries: 512 KiB, a quarter of the drive's 2 MiB.
    {"table_below_the_block_limit", 2097152, 1310720, 128, 1228800, 524288,
     transfer_limit_trace(524288, 524288)},
    {"largest_request_below_the_block_limit", 65536, 12288, 2048, 40000, 8192,
     transfer_limit_trace(12288, 8192)},
    {"block_limit_below_the_host_limit", 10000, 2097152, 2048, 25000, 8192,
     transfer_limit_trace(2097152, 8192)},
    {"only_the_largest_request", 65536, 20480, 0, 40000, 16384, transfer_limit_trace(20480, 16384)},
    {"limits_unavailable", 10000, 0, 0, 25000, 10000, transfer_limit_trace(0, 10000)},
};

using host_limit_test = testing::TestWithParam<host_limit_case>;

TEST_P(host_limit_test, every_chunk_fits_the_host_adapter_and_the_image_arrives_whole)
{
    const host_limit_case &c = GetParam();
    std::string image = image_bytes(c.image_size);
    nlohmann::json drive = identity_json(exabyte);
    drive[key_max_block] = c.max_block;
    if (c.blksectget)
        drive[key_blksectget] = c.blksectget;
    if (c.tablesize)
        drive[key_sg_tablesize] = c.tablesize;
    download_dialogue d;
    d.options = {"-t"};
    d.timeout_ms = 20000;
    outcome o = run_download(one_drive(drive), image, d);
    ASSERT_EQ(o.missed, "") << describe(o);
    EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);
    EXPECT_NE(o.out.find(block_limit_trace(c.max_block) + c.limit_trace), std::string::npos) << o.out;

    std::vector<event> sent = commands(o.transcript, op_write_buffer);
    const size_t chunks = static_cast<size_t>((c.image_size + c.chunk - 1) / c.chunk);
    ASSERT_EQ(sent.size(), chunks) << dump(o.transcript);
    for (size_t i = 0; i < sent.size(); i++) {
        SCOPED_TRACE("WRITE BUFFER " + std::to_string(i));
        const int offset = static_cast<int>(i) * c.chunk;
        const int length = i + 1 < chunks ? c.chunk : c.image_size - offset;
        EXPECT_EQ(cdb_of(sent[i]), write_buffer_cdb(5, offset, length, 1));
        EXPECT_FALSE(sent[i].contains("errno")) << sent[i].dump();
        EXPECT_EQ(sent[i].value("status", -1), 0);
    }
    EXPECT_NE(o.out.find(success_chunked), std::string::npos) << o.out;
    EXPECT_EQ(last_buffer(o.transcript, "d").value("bytes", ""), to_hex(image));
}

INSTANTIATE_TEST_SUITE_P(chunking, host_limit_test, testing::ValuesIn(host_limit_cases),
                         [](const testing::TestParamInfo<host_limit_case> &info) { return info.param.name; });

}  // namespace
