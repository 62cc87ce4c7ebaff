// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

#include "session.h"

#include <sys/wait.h>

#include "dialogue.h"

// Starts mcload on a simulated scenario, plays the operator's side of its dialogue and collects
// what the run leaves behind. The start functions write the image into a fresh temp dir and pass
// its path as the last argument; converse then answers each prompt through reply, which waits for
// a text before typing. run_download joins these steps and gathers the results after the wait,
// while run_to_end skips the dialogue.
session_ptr start_session(const std::string &image, const std::vector<std::string> &options,
                          const nlohmann::json &scenario, bool err_on_terminal)
{
    session_ptr s(new session{});
    s->dir = mc_own_temp_dir();
    s->image_path = mc_write_file(*s->dir, "firmware.bin", image);
    std::vector<std::string> args = options;
    args.push_back(s->image_path);
    s->run = err_on_terminal ? mc_start_on_terminal(*s->dir, args, scenario.dump())
                             : mc_start_in(*s->dir, args, scenario.dump());
    return s;
}

// Takes the same steps as start_session, except that setup decides how the child is started. The
// image must be on disk before the start, since mcload gets its path as an argument.
session_ptr start_session_with(const std::string &image, const std::vector<std::string> &options,
                               const nlohmann::json &scenario, const mc_child_setup &setup)
{
    session_ptr s(new session{});
    s->dir = mc_own_temp_dir();
    s->image_path = mc_write_file(*s->dir, "firmware.bin", image);
    std::vector<std::string> args = options;
    args.push_back(s->image_path);
    s->run = mc_start_with(*s->dir, args, scenario.dump(), setup);
    return s;
}

bool reply(mc_run *run, const std::string &text, const std::string &line, int timeout_ms)
{
    // Nothing is typed when the text fails to show, so a missed prompt cannot put an answer into a
    // later one.
    if (!mc_expect(run, text, timeout_ms))
        return false;
    mc_send(run, line);
    return true;
}

// Runs the dialogue; returns the first text that never came, or "".
static std::string converse(mc_run *run, const download_dialogue &d)
{
    std::string first = prompt_text(d.drives);
    if (!reply(run, first, std::to_string(d.choice), d.timeout_ms))
        return first;
    // The question is awaited only when unknown_family is set; otherwise the dialogue goes
    // straight from the drive choice to the confirmation.
    if (d.unknown_family && !reply(run, default_mode_question, "y", d.timeout_ms))
        return default_mode_question;
    if (!reply(run, confirm_question, "y", d.timeout_ms))
        return confirm_question;
    if (!reply(run, press_enter, "", d.timeout_ms))
        return press_enter;
    // With no drives left there is no second prompt to answer, so the dialogue is complete without
    // a quit.
    if (d.drives_after == 0)
        return "";
    std::string again = prompt_text(d.drives_after);
    if (!mc_expect(run, again, d.timeout_ms))
        return again;
    // Byte 0x03 is Ctrl-C, which needs no Enter, hence the raw send; the other branch types -1 as
    // a normal line.
    if (d.quit_by_interrupt)
        mc_send_raw(run, "\x03");
    else
        mc_send(run, "-1");
    return "";
}

// Both passes and the final quit wait for prompt_text(1), so the rebuilt list must again hold
// exactly one drive. Each wait uses reply's default of 5000 ms.
std::string download_twice_then_quit(mc_run *run)
{
    for (int pass = 0; pass < 2; pass++) {
        if (!reply(run, prompt_text(1), "0"))
            return prompt_text(1);
        if (!reply(run, confirm_question, "y"))
            return confirm_question;
        if (!reply(run, press_enter, ""))
            return press_enter;
    }
    if (!reply(run, prompt_text(1), "-1"))
        return prompt_text(1);
    return "";
}

outcome run_download(const nlohmann::json &scenario, const std::string &image, const download_dialogue &d)
{
    session_ptr s = start_session(image, d.options, scenario, d.err_on_terminal);
    outcome o;
    // A missed text does not end the function: it is recorded, and the status, output and
    // transcript are still collected for the failure message.
    o.missed = converse(s->run.get(), d);
    // The end may take twice the limit of a single text, 10000 ms with the default of 5000.
    o.status = mc_wait(s->run.get(), 2 * d.timeout_ms);
    o.out = mc_stdout(s->run.get());
    o.err = mc_stderr(s->run.get());
    o.transcript = mc_transcript(s->run.get());
    o.image_path = s->image_path;
    return o;
}

outcome run_to_end(const std::string &dir, const std::vector<std::string> &args, const json &scenario)
{
    mc_run_ptr owner =
        dir.empty() ? mc_start(args, scenario.dump()) : mc_start_in(dir, args, scenario.dump());
    // A borrowed pointer: owner keeps the run alive until the outcome has been filled. The
    // outcome's image_path and missed stay empty, since no image is written and no dialogue held.
    mc_run *run = owner.get();
    outcome o;
    o.status = mc_wait(run);
    o.out = mc_stdout(run);
    o.err = mc_stderr(run);
    o.transcript = mc_transcript(run);
    return o;
}

std::string describe(const outcome &o)
{
    return mc_status_text(o.status) + "\n--- stdout:\n" + o.out + "\n--- stderr:\n" + o.err;
}
