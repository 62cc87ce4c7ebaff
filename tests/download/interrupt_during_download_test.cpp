// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The interrupt and quit keys during a download: at every phase the warning box
// appears and the download runs to its end, every wait its full length; the
// next interrupt at the menu ends the program.
#include <gtest/gtest.h>

#include "session.h"
#include "scenario_keys.h"

namespace {

struct phase_case {
    const char *name;
    const char *at;      // the simulator's event kind
    int n;               // its count over the whole run
    int after;           // seconds of a sleep that pass first
    const char *signal;  // "SIGINT" or "SIGQUIT"
    std::string before;  // the download's lines up to the interrupt ...
    std::string rest;    // ... and after it
    int count = 1;       // signals at calls n, n + 1, ... (a resumed sleep is a new call)
};

// Test names and messages show the case by its name.
void PrintTo(const phase_case &c, std::ostream *os) { *os << c.name; }

const drive_identity exabyte = {"EXABYTE", "EXB-8505", "0A1B", "S00000000001"};

std::vector<phase_case> phase_cases()
{
    const std::string sent =
        eject_chunked + partial_chunk(4096) + partial_chunk(4096) + final_chunk(1808) + success_chunked;
    // Sleeps of the run: the first is the pause after the image is loaded,
    // then the 45 seconds, then the 30. REQUEST SENSE 1 is the probe's, 2 the
    // check before the eject.
    return {
        {"write_buffer", "writebuf", 2, 0, "SIGINT",
         eject_chunked + partial_chunk(4096) + partial_chunk(4096),
         final_chunk(1808) + success_chunked + post_text},
        {"self_test_wait", "sleep", 2, 10, "SIGINT", sent, post_text},
        {"self_test_wait_quit_key", "sleep", 2, 0, "SIGQUIT", sent, post_text},
        {"reset", "reset", 1, 0, "SIGINT", sent + reset_line, device_reset_done + waiting_line},
        {"ready_wait", "sleep", 3, 20, "SIGINT", sent + post_text, ""},
        {"self_test_wait_three_times", "sleep", 2, 5, "SIGINT", sent, post_text, 3},
        {"closing_request_sense", "request_sense", 3, 0, "SIGQUIT", sent + post_text, ""},
    };
}

using phase_test = testing::TestWithParam<phase_case>;

TEST_P(phase_test, shows_the_warning_and_completes_the_download)
{
    const phase_case &c = GetParam();
    nlohmann::json scenario = one_drive(identity_json(exabyte));
    scenario[key_drives]["d"][key_max_block] = 4096;
    scenario[key_drives]["d"][key_new_revision] = "NEW1";
    scenario[key_signals] = nlohmann::json::array();
    for (int i = 0; i < c.count; i++) {
        nlohmann::json signal = {{key_at, c.at}, {key_n, c.n + i}, {key_signal, c.signal}};
        if (c.after)
            signal["after"] = c.after;
        scenario[key_signals].push_back(signal);
    }
    std::string image = image_bytes(10000);
    download_dialogue d;
    d.quit_by_interrupt = true;
    outcome o = run_download(scenario, image, d);
    ASSERT_EQ(o.missed, "") << describe(o);
    EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);

    const std::string path = "/dev/rmt/0ln";
    drive_identity updated = exabyte;
    updated.revision = "NEW1";
    std::string boxes;
    for (int i = 0; i < c.count; i++)
        boxes += warning_box;
    EXPECT_EQ(o.out, start_text(o.image_path, 10000) + list_text({drive_line(path, exabyte)}) +
                         prompt_text(1) + "\n" + drive_line(path, exabyte) + confirm_question + c.before +
                         boxes + c.rest + press_enter + list_text({drive_line(path, updated)}) +
                         prompt_text(1) + farewell);

    std::vector<event> download = download_events(o.transcript);
    EXPECT_EQ(events_of(download, "signal").size(), static_cast<size_t>(c.count)) << dump(o.transcript);
    // The same steps as without the interrupt, whatever became of the waits ...
    std::vector<std::string> steps;
    for (const std::string &tag : download_steps(o.transcript))
        if (tag.rfind("sleep", 0) != 0)
            steps.push_back(tag);
    EXPECT_EQ(steps, (std::vector<std::string>{"mt", "open", "sg_io 12", "sg_io 05", "sg_io 3b", "sg_io 3b",
                                               "sg_io 3b", "reset", "sg_io 03", "close"}))
        << dump(o.transcript);
    // ... and the waits are whole.
    EXPECT_EQ(slept_between(download, "sg_io 3b", "reset"), 45.0) << dump(o.transcript);
    EXPECT_EQ(slept_between(download, "reset", "sg_io 03"), 30.0) << dump(o.transcript);
    EXPECT_EQ(last_buffer(o.transcript, "d").value("bytes", ""), to_hex(image));
}

INSTANTIATE_TEST_SUITE_P(interrupts, phase_test, testing::ValuesIn(phase_cases()),
                         [](const testing::TestParamInfo<phase_case> &info) { return info.param.name; });

// The interrupt or quit key while mt ejects (an empty drive's eject waits two
// minutes in the tape driver) ends mt, not mcload, for system ignores both
// keys meanwhile: told by the eject's status, the operator sees the box all
// the same, and the download goes on. mt failing, or ended by another's
// signal, is no keystroke of the operator's: no box.
TEST(interrupted_eject, shows_the_warning_and_completes_the_download)
{
    struct eject_case {
        const char *what;
        int system_status;  // as wait reports it
        bool box;
    };
    const eject_case cases[] = {
        {"mt ended by the interrupt key", 2, true},
        {"mt ended by the quit key, with a core dump", 3 | 0x80, true},
        {"a shell that outlived mt reports 130", 130 << 8, true},
        {"a shell that outlived mt reports 131", 131 << 8, true},
        {"mt failed (no tape)", 1 << 8, false},
        {"mt ended by a kill from elsewhere", 15, false},
        {"the shell could not be started", 127 << 8, false},
    };
    for (const eject_case &c : cases) {
        SCOPED_TRACE(c.what);
        nlohmann::json scenario = one_drive(identity_json(exabyte));
        scenario[key_drives]["d"][key_max_block] = 4096;
        scenario[key_system_status] = c.system_status;
        std::string image = image_bytes(10000);
        outcome o = run_download(scenario, image, download_dialogue{});
        ASSERT_EQ(o.missed, "") << describe(o);
        EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);
        const std::string sent =
            partial_chunk(4096) + partial_chunk(4096) + final_chunk(1808) + success_chunked;
        const std::string path = "/dev/rmt/0ln";
        EXPECT_EQ(o.out, start_text(o.image_path, 10000) + list_text({drive_line(path, exabyte)}) +
                             prompt_text(1) + "\n" + drive_line(path, exabyte) + confirm_question +
                             eject_chunked + (c.box ? warning_box : "") + sent + post_text + press_enter +
                             list_text({drive_line(path, exabyte)}) + prompt_text(1));
        std::vector<std::string> steps;
        for (const std::string &tag : download_steps(o.transcript))
            if (tag.rfind("sleep", 0) != 0)
                steps.push_back(tag);
        EXPECT_EQ(steps, (std::vector<std::string>{"mt", "open", "sg_io 12", "sg_io 05", "sg_io 3b",
                                                   "sg_io 3b", "sg_io 3b", "reset", "sg_io 03", "close"}))
            << dump(o.transcript);
        EXPECT_EQ(last_buffer(o.transcript, "d").value("bytes", ""), to_hex(image));
    }
}

// The virtual time of the first event tagged `tag` at or after `from`, and its index.
double time_of(const std::vector<event> &events, const std::string &tag, size_t *from)
{
    for (size_t j = *from; j < events.size(); j++)
        if (tag_of(events[j]) == tag) {
            *from = j;
            return events[j].value("t", -1.0);
        }
    *from = events.size();
    return -1;
}

// A held interrupt key: 45 interrupts 50 ms apart, from 50 ms into the self
// test wait (the second sleep of the run) or into the wait after the reset
// (the third). Neither wait may be the shorter for them.
TEST(held_interrupt_key, does_not_shorten_the_waits)
{
    struct held_case {
        const char *wait;
        int sleep;
    };
    for (const held_case &c : {held_case{"self test", 2}, held_case{"ready", 3}}) {
        SCOPED_TRACE(c.wait);
        nlohmann::json scenario = one_drive(identity_json(exabyte));
        scenario[key_drives]["d"][key_max_block] = 4096;
        scenario[key_signals] = nlohmann::json::array({{{key_at, "sleep"},
                                                        {key_n, c.sleep},
                                                        {key_signal, "SIGINT"},
                                                        {key_after, 0.05},
                                                        {key_every_ms, 50},
                                                        {key_count, 45}}});
        std::string image = image_bytes(10000);
        outcome o = run_download(scenario, image, download_dialogue{});
        ASSERT_EQ(o.missed, "") << describe(o);
        EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);

        std::vector<event> download = download_events(o.transcript);
        EXPECT_EQ(events_of(download, "signal").size(), 45u) << dump(o.transcript);
        size_t at = 0;
        for (size_t j = 0; j < download.size(); j++)
            if (tag_of(download[j]) == "sg_io 3b")
                at = j;
        const double last_write_buffer = download[at].value("t", -1.0);
        const double reset = time_of(download, "reset", &at);
        const double request_sense = time_of(download, "sg_io 03", &at);
        EXPECT_GE(reset - last_write_buffer, 45.0) << dump(o.transcript);
        EXPECT_GE(request_sense - reset, 30.0) << dump(o.transcript);
        std::string boxes;
        for (int i = 0; i < 45; i++)
            boxes += warning_box;
        const std::string sent =
            eject_chunked + partial_chunk(4096) + partial_chunk(4096) + final_chunk(1808) + success_chunked;
        const std::string path = "/dev/rmt/0ln";
        EXPECT_EQ(o.out, start_text(o.image_path, 10000) + list_text({drive_line(path, exabyte)}) +
                             prompt_text(1) + "\n" + drive_line(path, exabyte) + confirm_question + sent +
                             (c.sleep == 2 ? boxes + post_text : post_text + boxes) + press_enter +
                             list_text({drive_line(path, exabyte)}) + prompt_text(1));
        EXPECT_EQ(last_buffer(o.transcript, "d").value("bytes", ""), to_hex(image));
    }
}

}  // namespace
