// The reset after a download: a reset request the host fails, with any error
// number (EIO is how Linux says the reset did not happen), is followed by the
// bus reset; when both fail the operator is told to power the drive off and on.
#include <gtest/gtest.h>

#include "session.h"
#include "scenario_keys.h"

namespace {

const std::string path = "/dev/rmt/0ln";
const drive_identity hp = {"HP", "C1537A", "L708", "HP0000000002"};
const std::string inquiry_trace = trace_cdb("inquiry", {0x12, 0, 0, 0, 0x30, 0});
const std::string block_limits_trace = trace_cdb("read block limits", {5, 0, 0, 0, 0, 0});
// The sense report of a reset whose request failed with EIO: the host has no
// sense data, and the reset has no command to name.
const std::string reset_sense_report = "No sense during device reset\n";
const std::string power_cycle = "Device reset failed: power the drive off and on before using it \n";

struct reset_case {
    const char *name;
    bool trace;
    nlohmann::json faults;
    std::vector<std::string> kinds;  // the resets the drive saw
    std::string after_reset_line;    // between "Sending scsi-reset ..." and "Waiting ..."
    std::string err;
};

void PrintTo(const reset_case &c, std::ostream *os) { *os << c.name; }

nlohmann::json reset_fault(int count, int error)
{
    return {{key_call, "reset"}, {key_count, count}, {key_errno, error}};
}

const reset_case reset_cases[] = {
    {"done", false, nlohmann::json::array(), {"target"}, "", ""},
    {"target_fails_with_eio", false, {reset_fault(1, 5)}, {"target", "bus"}, reset_sense_report, ""},
    {"target_fails_with_eio_traced",
     true,
     {reset_fault(1, 5)},
     {"target", "bus"},
     reset_sense_report,
     "Reset Succeeded \n"},
    {"target_refused_with_ebusy", false, {reset_fault(1, 16)}, {"target", "bus"}, "", ""},
    {"both_fail_with_eio",
     false,
     {reset_fault(2, 5)},
     {"target", "bus"},
     reset_sense_report + reset_sense_report + power_cycle,
     ""},
    {"both_fail_with_eio_traced",
     true,
     {reset_fault(2, 5)},
     {"target", "bus"},
     reset_sense_report + reset_sense_report + power_cycle,
     "Reset Failed \n"},
    {"both_refused", false, {reset_fault(2, 16)}, {"target", "bus"}, power_cycle, ""},
};

using post_download_reset = testing::TestWithParam<reset_case>;

TEST_P(post_download_reset, a_failed_reset_is_followed_by_the_bus_reset_and_told)
{
    const reset_case &c = GetParam();
    nlohmann::json drive = identity_json(hp);
    drive[key_max_block] = 65536;
    drive[key_faults] = c.faults;
    download_dialogue d;
    if (c.trace)
        d.options = {"-t"};
    outcome o = run_download(one_drive(drive), image_bytes(1000), d);
    ASSERT_EQ(o.missed, "") << describe(o);
    EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);

    std::string line = drive_line(path, hp);
    std::string scan = c.trace ? inquiry_trace : "";
    std::string download = scan + eject_single;
    if (c.trace)
        download += opening_device(path) + inquiry_trace + block_limits_trace + block_limit_trace(65536);
    download += final_chunk(1000);
    if (c.trace)
        download += trace_cdb("Write Buffer", write_buffer_cdb(4, 0, 1000, 0)) + command_time(0);
    download += success_single;
    if (c.trace)
        download += reset_trace;
    download += reset_line + c.after_reset_line + waiting_line;
    EXPECT_EQ(o.out, start_text(o.image_path, 1000) + scan + list_text({line}) + prompt_text(1) + "\n" +
                         line + confirm_question + download + press_enter + scan + list_text({line}) +
                         prompt_text(1));
    EXPECT_EQ(o.err, c.err);

    std::vector<std::string> kinds;
    for (const event &e : events_of(o.transcript, "reset"))
        kinds.push_back(e.value("kind", ""));
    EXPECT_EQ(kinds, c.kinds) << dump(o.transcript);
    // The waits and the closing REQUEST SENSE follow in every case.
    std::vector<std::string> steps = download_steps(o.transcript);
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(steps.end() - 3, steps.end()),
              (std::vector<std::string>{"sleep 30", "sg_io 03", "close"}))
        << dump(o.transcript);
}

INSTANTIATE_TEST_SUITE_P(failures, post_download_reset, testing::ValuesIn(reset_cases),
                         [](const testing::TestParamInfo<reset_case> &info) { return info.param.name; });

}  // namespace
