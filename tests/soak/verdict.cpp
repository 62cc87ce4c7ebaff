// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

#include "verdict.h"

#include <csignal>
#include <cstring>

#include <sys/wait.h>

#include "dialogue.h"
#include "expect.h"
#include "transcript.h"

using nlohmann::json;

namespace {

int signal_number(const std::string &name)
{
    static const struct {
        const char *name;
        int number;
    } names[] = {{"SIGINT", SIGINT},
                 {"SIGQUIT", SIGQUIT},
                 {"SIGHUP", SIGHUP},
                 {"SIGTERM", SIGTERM},
                 {"SIGPIPE", SIGPIPE}};
    for (const auto &n : names)
        if (name == n.name)
            return n.number;
    return -1;
}

// Did anything raise this signal in the session: the simulator, the test, a
// key on the terminal, or the terminal going away?
bool raised(const session_record &record, int sig)
{
    for (const json &e : events_of(record.transcript, "signal"))
        if (signal_number(e.value("signal", "")) == sig)
            return true;
    if (record.outside_signal == sig || (record.outside_signal == 0 && sig == SIGHUP))
        return true;
    return (sig == SIGINT && record.keys_interrupt > 0) || (sig == SIGQUIT && record.keys_quit > 0);
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

const planned_drive *planned(const session_plan &plan, const std::string &id)
{
    for (const planned_drive &d : plan.drives)
        if (d.id == id)
            return &d;
    return nullptr;
}

void check_status(const session_record &record, verdict *v)
{
    int status = record.status;
    if (status == mc_not_started) {
        v->problems.push_back("mcload never started: " + record.start_error);
        return;
    }
    if (status == mc_timed_out) {
        v->problems.push_back("did not end by itself within its time limit (killed)");
        return;
    }
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        bool refused = false;
        for (const json &e : events_of(record.transcript, "mtiocget"))
            refused = refused || e.contains("errno");
        // The message is lost with the terminal when standard error was on it.
        bool seen = has(record.err + record.out, "MTIOCGETDRIVETYPE failed") || record.err_closed ||
                    (record.err_on_terminal && record.outside_signal == 0);
        if (code == 255 && !refused)
            v->problems.push_back("exit 255 without a refused drive-type query");
        else if (code == 255 && !seen)
            v->problems.push_back("exit 255 without its message");
        else if (code != 0 && code != 255)
            v->problems.push_back("exit status " + std::to_string(code) + " is none the program gives here");
        return;
    }
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        bool handled = sig == SIGINT || sig == SIGQUIT || sig == SIGHUP || sig == SIGTERM;
        // The handlers are in before the first prompt; until then these
        // signals end the process by their default action.
        bool before_handlers =
            !has(record.out, "(-1 to quit)]: ") && events_of(record.transcript, "system").empty();
        if (!handled || !raised(record, sig) || !before_handlers)
            v->problems.push_back(std::string("ended by signal ") + strsignal(sig) +
                                  (handled ? " after the handlers were in" : ""));
    }
}

// The events of drive `id`, with their index, from `begin` on.
bool of_drive(const json &e, const std::string &id) { return e.value("drive", "") == id; }

bool request_sense_attempt(const json &e)
{
    if (e.value("ev", "") == "sg_io") {
        std::vector<int> cdb = cdb_of(e);
        return !cdb.empty() && cdb[0] == op_request_sense;
    }
    // The tape driver refuses every ioctl while the tape's position is lost.
    return e.value("ev", "") == "ioctl" && !e.contains("request");
}

// Every drive that took a WRITE BUFFER was then reset (the bus when the
// target reset failed), left its 45 s after a success and its 30 s after
// the reset, and sent REQUEST SENSE before its descriptor was closed. A
// drive gone after its reset (missing_after_reset) answers these on the
// generic node kept open for it with ENODEV: a failed request still counts.
// Every request after the WRITE BUFFER reaches that drive, never another.
void check_download(const std::vector<json> &steps, bool succeeded, int which, verdict *v)
{
    std::string where = "download " + std::to_string(which) + ": ";
    const json &last = steps.back();
    bool closed =
        last.value("ev", "") == "close" || (last.value("ev", "") == "open" && last.contains("errno"));
    if (!closed)
        v->problems.push_back(where + "the program ended inside the download");
    long last_write = -1;
    std::string drive;
    for (size_t i = 0; i < steps.size(); ++i) {
        std::vector<int> cdb = cdb_of(steps[i]);
        if (steps[i].value("ev", "") == "sg_io" && !cdb.empty() && cdb[0] == op_write_buffer) {
            last_write = static_cast<long>(i);
            drive = steps[i].value("drive", "");
        }
    }
    if (last_write < 0)
        return;
    v->written++;
    for (size_t k = static_cast<size_t>(last_write) + 1; k < steps.size(); ++k) {
        const std::string ev = steps[k].value("ev", "");
        if ((ev == "sg_io" || ev == "reset") && !of_drive(steps[k], drive)) {
            v->problems.push_back(where + "a request after the WRITE BUFFER to " + drive +
                                  " reached another drive: " + steps[k].dump());
            return;
        }
    }
    size_t i = static_cast<size_t>(last_write) + 1;
    while (i < steps.size() && !(steps[i].value("ev", "") == "reset" && of_drive(steps[i], drive)))
        ++i;
    if (i == steps.size()) {
        v->problems.push_back(where + "WRITE BUFFER to " + drive + " and no reset after it");
        return;
    }
    double self_test =
        seconds_slept(std::vector<json>(steps.begin() + last_write, steps.begin() + static_cast<long>(i)));
    if (succeeded && self_test < 45.0 - 1e-6)
        v->problems.push_back(where + "reset after " + std::to_string(self_test) + " s of self test");
    size_t reset = i;
    if (steps[i].contains("errno") && steps[i].value("kind", "") == "target") {
        ++i;
        while (i < steps.size() && !(steps[i].value("ev", "") == "reset" && of_drive(steps[i], drive)))
            ++i;
        if (i == steps.size() || steps[i].value("kind", "") != "bus") {
            v->problems.push_back(where + "the target reset of " + drive +
                                  " failed and no bus reset followed");
            return;
        }
        v->bus_resets++;
        reset = i;
    }
    size_t j = reset + 1;
    while (j < steps.size() && !(request_sense_attempt(steps[j]) && of_drive(steps[j], drive)))
        ++j;
    if (j == steps.size()) {
        v->problems.push_back(where + "no REQUEST SENSE to " + drive + " after its reset");
        return;
    }
    double ready = seconds_slept(
        std::vector<json>(steps.begin() + static_cast<long>(reset), steps.begin() + static_cast<long>(j)));
    if (ready < 30.0 - 1e-6)
        v->problems.push_back(where + "REQUEST SENSE " + std::to_string(ready) + " s after the reset");
}

// Where each download's text begins on the screen: its eject line.
std::vector<size_t> eject_lines(const std::string &out)
{
    std::vector<size_t> at;
    for (size_t p = out.find("Ejecting Tape "); p != std::string::npos; p = out.find("Ejecting Tape ", p + 1))
        at.push_back(p);
    return at;
}

}  // namespace

verdict judge(const session_plan &plan, const session_record &record)
{
    verdict v;
    v.outcome = mc_status_text(record.status);
    check_status(record, &v);
    // Standard error may have gone to the terminal.
    const std::string errors = record.err + (record.err_on_terminal ? record.out : "");
    if (has(errors, "Sanitizer") || has(errors, "runtime error:"))
        v.problems.push_back("a sanitizer report on standard error");
    if (has(errors, "mcload-sim:"))
        v.problems.push_back("the simulator refused the scenario");
    for (const json &e : record.transcript)
        if (e.value("ev", "") == "unparsable")
            v.problems.push_back("a transcript line that is not JSON");
    v.signals_raised = static_cast<int>(events_of(record.transcript, "signal").size());
    // Nothing the program opens takes a standard descriptor's number, even
    // when it was started with one closed.
    for (const json &e : record.transcript)
        if (e.contains("fd") && e["fd"].is_number() && e["fd"].get<long>() <= 2) {
            v.problems.push_back("a drive descriptor numbered " + std::to_string(e["fd"].get<long>()) + ": " +
                                 e.dump());
            break;
        }
    // No identity byte reaches the terminal that it would act on.
    for (char c : {'\x1b', '\x07', '\x08', '\x7f', '\x01', '\x1f'})
        if (record.out.find(c) != std::string::npos) {
            v.problems.push_back("a control byte " + std::to_string(static_cast<int>(c)) + " on the screen");
            break;
        }
    for (size_t p = record.out.find("IGNORING KEYSTROKES"); p != std::string::npos;
         p = record.out.find("IGNORING KEYSTROKES", p + 1))
        v.boxes++;

    // Every drive's buffer holds a prefix of the image, of whole chunks.
    std::string image_hex = to_hex(plan.image);
    for (const json &e : events_of(record.transcript, "buffer")) {
        std::string id = e.value("drive", "");
        std::string bytes = e.value("bytes", "");
        const planned_drive *d = planned(plan, id);
        if (d == nullptr)
            continue;
        if (image_hex.compare(0, bytes.size(), bytes) != 0 || bytes.size() > image_hex.size())
            v.problems.push_back(id + " holds bytes that are not the start of the image");
        else if (!whole_chunks(*d, plan.image.size(), bytes.size() / 2))
            v.problems.push_back(id + " holds " + std::to_string(bytes.size() / 2) +
                                 " bytes of the image: not whole chunks of " + std::to_string(d->max_block));
    }

    // The downloads, by their ejects: on the screen and in the transcript.
    std::vector<size_t> screen = eject_lines(record.out);
    std::vector<size_t> ejects;
    for (size_t i = 0; i < record.transcript.size(); ++i)
        if (tag_of(record.transcript[i]) == "mt")
            ejects.push_back(i);
    v.downloads = static_cast<int>(ejects.size());
    v.successes = 0;
    for (size_t k = 0; k < ejects.size(); ++k) {
        bool on_screen = k < screen.size();
        std::string text;
        if (on_screen)
            text = record.out.substr(screen[k],
                                     k + 1 < screen.size() ? screen[k + 1] - screen[k] : std::string::npos);
        bool succeeded = has(text, "Downloading Successful");
        v.successes += succeeded;
        check_download(download_events(record.transcript, static_cast<int>(k)), succeeded,
                       static_cast<int>(k), &v);
        // What the drive holds after this download: its last buffer line
        // before the next eject.
        size_t end = k + 1 < ejects.size() ? ejects[k + 1] : record.transcript.size();
        std::string held;
        for (size_t i = ejects[k]; i < end; ++i)
            if (record.transcript[i].value("ev", "") == "buffer")
                held = record.transcript[i].value("bytes", "");
        bool whole = held == image_hex;
        v.whole_images += whole;
        if (succeeded && !whole)
            v.problems.push_back(
                "download " + std::to_string(k) + ": \"Downloading Successful\" but the drive holds " +
                std::to_string(held.size() / 2) + " of " + std::to_string(plan.image.size()) + " bytes");
        // Unless the terminal went away, the screen shows every download.
        bool screen_complete = record.outside_signal != 0;
        if (screen_complete && !on_screen)
            v.problems.push_back("download " + std::to_string(k) + " not on the screen");
        else if (screen_complete && whole && !succeeded && has(text, "Waiting for device"))
            v.problems.push_back("download " + std::to_string(k) +
                                 ": the drive holds the whole image, no success line");
    }
    if (record.outside_signal != 0 && screen.size() > ejects.size())
        v.problems.push_back("more downloads on the screen than the drives saw");
    return v;
}
