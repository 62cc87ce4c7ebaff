// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The status line on a terminal: with standard error on the operator's
// terminal, each wait counts its seconds and the chunked send its bytes on one
// line redrawn with "\r", erased before any other text; the fixed lines stay
// exactly as without it, and so do the waits. (With standard error a pipe the
// other download tests pin that nothing of it is written.)
#include <regex>

#include <gtest/gtest.h>

#include "session.h"
#include "scenario_keys.h"

namespace {

const std::string path = "/dev/rmt/0ln";
const drive_identity exabyte = {"EXABYTE", "EXB-8505", "0A1B", "S00000000001"};
const drive_identity hp = {"HP", "C1537A", "L708", "HP0000000002"};
constexpr int image_size = 10000;
constexpr int limit = 4096;

// The status line's own bytes: a draw, and the erase of what a draw showed.
std::string drawn(const std::string &text) { return "\r" + text; }

std::string erased(const std::string &text)
{
    std::string out = "\r";
    out.append(text.size(), ' ');
    return out + "\r";
}

std::string wait_text(const std::string &label, int n, int total)
{
    return label + ": " + std::to_string(n) + "/" + std::to_string(total) + " s";
}

// A wait from its first draw up to its erase, counting from `from` (0: the
// whole wait) to its total.
std::string counted(const std::string &label, int total, int from = 0)
{
    std::string out;
    for (int n = from; n <= total; n++)
        out += drawn(wait_text(label, n, total));
    return out + erased(wait_text(label, total, total));
}

std::string sent(int bytes)
{
    return "sent: " + std::to_string(bytes) + " of " + std::to_string(image_size) + " bytes (" +
           std::to_string(bytes * 100 / image_size) + "%)";
}

// While a chunk travels the line shows what went before it; when the chunk
// has gone, what went with it.
std::string chunk_sent(int before, int after)
{
    return drawn(sent(before)) + drawn(sent(after)) + erased(sent(after));
}

nlohmann::json scenario_for(const drive_identity &identity)
{
    nlohmann::json drive = identity_json(identity);
    drive[key_max_block] = identity.vendor == "EXABYTE" ? limit : 65536;
    return one_drive(drive);
}

outcome download_on_terminal(const nlohmann::json &scenario, const std::vector<std::string> &options)
{
    download_dialogue d;
    d.options = options;
    d.err_on_terminal = true;
    return run_download(scenario, image_bytes(image_size), d);
}

// Each phase: the fixed text the status line follows, what the terminal gets
// during the phase, and the fixed text that comes next.
struct status_phase {
    const char *name;
    drive_identity drive;
    std::vector<std::string> options;
    std::string before, during, after;
};

void PrintTo(const status_phase &c, std::ostream *os) { *os << c.name; }

std::vector<status_phase> status_phases()
{
    const std::string list_head = "\nAVAILABLE SCSI  TAPE DEVICES:\n";
    const std::string size_line = "has size " + std::to_string(image_size) + " bytes \n";
    return {
        {"image_pause", exabyte, {}, size_line, counted("waiting", 10), list_head},
        {"chunked_send",
         exabyte,
         {},
         eject_chunked + partial_chunk(limit),
         chunk_sent(0, 4096) + partial_chunk(limit) + chunk_sent(4096, 8192) + final_chunk(1808) +
             chunk_sent(8192, 10000),
         success_chunked},
        {"self_test", exabyte, {}, success_chunked, counted("self test", 45), reset_line},
        {"drive_restart", exabyte, {}, waiting_line, counted("drive restart", 30), press_enter},
        // Under -t the trace of the chunk's command comes at once, the line
        // erased before it; the command time follows on a line of its own.
        {"chunked_send_traced",
         exabyte,
         {"-t"},
         partial_chunk(limit),
         drawn(sent(0)) + erased(sent(0)),
         trace_cdb("Write Buffer", write_buffer_cdb(5, 0, limit, 1)) + command_time(0) + drawn(sent(4096)) +
             erased(sent(4096)) + partial_chunk(limit)},
        {"self_test_traced", exabyte, {"-t"}, success_chunked, counted("self test", 45), reset_trace},
        // One command: no byte count, the waits as after a chunked send.
        {"single_command_self_test",
         hp,
         {},
         final_chunk(image_size),
         "",
         success_single + counted("self test", 45) + reset_line},
    };
}

using status_phase_test = testing::TestWithParam<status_phase>;

TEST_P(status_phase_test, counts_up_to_its_total_between_intact_lines)
{
    const status_phase &c = GetParam();
    outcome o = download_on_terminal(scenario_for(c.drive), c.options);
    ASSERT_EQ(o.missed, "") << describe(o);
    EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);
    const std::string expected = c.before + c.during + c.after;
    EXPECT_NE(o.out.find(expected), std::string::npos) << "expected:\n" << expected << "\n" << describe(o);
}

INSTANTIATE_TEST_SUITE_P(progress, status_phase_test, testing::ValuesIn(status_phases()),
                         [](const testing::TestParamInfo<status_phase> &info) { return info.param.name; });

// What a terminal shows once the status line's draws and erases are taken
// out. A draw is followed only by another draw or an erase, so a fixed text
// written over a status line is swallowed with it and shows as missing.
std::string without_status_line(const std::string &out)
{
    static const std::regex draw("\r(waiting|sent|self test|drive restart): [^\r]*");
    static const std::regex erase("\r +\r");
    return std::regex_replace(std::regex_replace(out, draw, ""), erase, "");
}

TEST(progress, leaves_every_fixed_text_as_it_is)
{
    const std::string inquiry_trace = trace_cdb("inquiry", {0x12, 0, 0, 0, 0x30, 0});
    for (bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "-t" : "no options");
        outcome o = download_on_terminal(scenario_for(exabyte), traced ? std::vector<std::string>{"-t"}
                                                                       : std::vector<std::string>{});
        ASSERT_EQ(o.missed, "") << describe(o);
        EXPECT_EQ(o.err, "");
        std::string probe = traced ? inquiry_trace : "";
        std::string download = probe + eject_chunked;
        if (traced)
            download += opening_device(path) + inquiry_trace +
                        trace_cdb("read block limits", {5, 0, 0, 0, 0, 0}) + block_limit_trace(limit) +
                        transfer_limit_trace(0, limit);
        int offset = 0;
        for (int length : {limit, limit, 1808}) {
            download += length == limit ? partial_chunk(length) : final_chunk(length);
            if (traced)
                download +=
                    trace_cdb("Write Buffer", write_buffer_cdb(5, offset, length, 1)) + command_time(0);
            offset += length;
        }
        download += success_chunked;
        // The reset's trace goes to standard error, here the same terminal.
        download += traced ? reset_trace + reset_line + device_reset_done + reset_succeeded + waiting_line
                           : post_text;
        const std::string line = drive_line(path, exabyte);
        EXPECT_EQ(without_status_line(o.out), start_text(o.image_path, image_size) + probe +
                                                  list_text({line}) + prompt_text(1) + "\n" + line +
                                                  confirm_question + download + press_enter + probe +
                                                  list_text({line}) + prompt_text(1));
    }
}

// The redraws are sleeps to each whole second on the wait's own clock: the
// waits are exactly as long as without the status line.
TEST(progress, keeps_every_wait_its_length)
{
    outcome o = download_on_terminal(scenario_for(exabyte), {});
    ASSERT_EQ(o.missed, "") << describe(o);
    double opendir = -1, last_write_buffer = -1, reset = -1, request_sense = -1;
    for (const event &e : o.transcript) {
        const std::string tag = tag_of(e);
        const double t = e.value("t", -1.0);
        if (e.value("ev", "") == "opendir" && opendir < 0)
            opendir = t;
        else if (tag == "sg_io 3b")
            last_write_buffer = t;
        else if (tag == "reset")
            reset = t;
        else if (tag == "sg_io 03" && reset >= 0 && request_sense < 0)
            request_sense = t;
    }
    std::vector<event> start;
    for (const event &e : o.transcript) {
        if (e.value("ev", "") == "opendir")
            break;
        start.push_back(e);
    }
    EXPECT_DOUBLE_EQ(seconds_slept(start), 10.0) << dump(o.transcript);
    EXPECT_DOUBLE_EQ(reset - last_write_buffer, 45.0) << dump(o.transcript);
    EXPECT_DOUBLE_EQ(request_sense - reset, 30.0) << dump(o.transcript);
}

// An interrupt during the self test: the status line is erased, the warning
// box stands on lines of its own, and the count goes on below it to 45.
TEST(progress, an_interrupt_in_the_self_test_shows_the_box_on_clean_lines)
{
    struct interrupt_case {
        const char *name;
        int count;  // interrupts, 100 ms apart, in the 21st second
    };
    for (const interrupt_case &c : {interrupt_case{"one", 1}, interrupt_case{"three", 3}}) {
        SCOPED_TRACE(c.name);
        nlohmann::json scenario = scenario_for(exabyte);
        // The pause after the image takes sleeps 1 to 10, one a second; the
        // self test's second from 20 to 21 is sleep 31.
        nlohmann::json signal = {{key_at, "sleep"}, {key_n, 31}, {key_signal, "SIGINT"}, {key_after, 0.5}};
        if (c.count > 1) {
            signal[key_every_ms] = 100;
            signal["count"] = c.count;
        }
        scenario[key_signals] = nlohmann::json::array({signal});
        outcome o = download_on_terminal(scenario, {});
        ASSERT_EQ(o.missed, "") << describe(o);
        EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);

        std::string shown;
        for (int n = 0; n <= 20; n++)
            shown += drawn(wait_text("self test", n, 45));
        // Each box is preceded by an erase: the first clears the line, a
        // later one only blanks the empty line below a box.
        std::string boxes;
        for (int i = 0; i < c.count; i++)
            boxes += erased(wait_text("self test", 20, 45)) + warning_box;
        const std::string expected =
            success_chunked + shown + boxes + counted("self test", 45, 21) + reset_line;
        EXPECT_NE(o.out.find(expected), std::string::npos) << "expected:\n"
                                                           << expected << "\n"
                                                           << describe(o);
        EXPECT_EQ(events_of(o.transcript, "signal").size(), static_cast<size_t>(c.count));
    }
}

}  // namespace
