// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

#include "operator.h"

#include <csignal>
#include <cstdlib>
#include <ctime>

#include <unistd.h>

#include "dialogue.h"
#include "expect.h"

namespace {

// What mcload waits on, by the end of its text.
enum prompt_kind { menu_prompt, mode_question, confirm, enter_pause, outside_text };

// The order must match prompt_kind, for run_session compares the index mc_expect_any returns with
// those names. The two (Y/N) entries differ only by the blank before the colon. outside_text has
// no entry here: it equals 4, the index of a text appended after these four.
const std::vector<std::string> prompt_ends = {"(-1 to quit)]: ", "(Y/N): ", "(Y/N) : ", press_enter};

// run stays null until the program has started, because random is needed earlier, to choose the
// program's arguments. run and record are borrowed from run_session, which outlives every use.
struct operator_state {
    mc_run *run;
    soak_random random;
    session_record *record;
};

void type_line(operator_state *o, const std::string &line)
{
    mc_send(o->run, line);
    o->record->typed.push_back(line);
}

void type_key(operator_state *o, char key)
{
    mc_send_raw(o->run, std::string(1, key));
    if (key == '\x03') {
        o->record->keys_interrupt++;
        o->record->typed.push_back("^C");
    } else if (key == '\x1c') {
        o->record->keys_quit++;
        o->record->typed.push_back("^\\");
    } else {
        o->record->ended_input = true;
        o->record->typed.push_back("^D");
    }
}

// The highest number the prompt just shown offers.
int offered(mc_run *run)
{
    std::string seen = mc_stdout(run);
    // The output holds every menu so far, so the search runs from the end. The marker is 6
    // characters long: after "[ 0 - 3 (-1 to quit)]: " atoi starts at the 3 and stops at the
    // blank. Without a marker the answer is 0.
    size_t at = seen.rfind("[ 0 - ");
    return at == std::string::npos ? 0 : std::atoi(seen.c_str() + at + 6);
}

// One roll of 0 to 99 picks the kind of answer by rising limits: below 58 a number on offer, 58 to
// 62 the quit answer, 63 to 70 a number out of range, and so on. A roll of 82 types two numbers on
// one line, and 97 a number with blanks before it and letters after.
void answer_menu(operator_state *o)
{
    soak_random *r = &o->random;
    int highest = offered(o->run);
    int roll = pick(r, 0, 99);
    if (roll < 58)
        type_line(o, std::to_string(pick(r, 0, highest < 0 ? 0 : highest)));
    else if (roll < 63)
        type_line(o, "-1");
    else if (roll < 71) {
        // Numbers at and past the edges of a 32-bit int. 4294967296 is 2^32, whose low 32 bits are
        // 0, so a careless conversion would take it for the first choice.
        static const char *const invalid[] = {"-5", "99999999999", "-2147483649", "4294967296", "2147483647"};
        type_line(o, chance(r, 30) ? std::to_string(highest + 1) : invalid[pick(r, 0, 4)]);
    } else if (roll < 76) {
        static const char *const letters[] = {"abc", "q", "y", "x1", "+"};
        type_line(o, letters[pick(r, 0, 4)]);
    } else if (roll < 80) {
        // A blank line is skipped by the number's read: a number follows.
        type_line(o, "");
        // The range takes in -1, which quits, and one number past the last: with a highest of 2 it
        // is -1 to 3.
        type_line(o, std::to_string(pick(r, -1, highest + 1)));
    } else if (roll < 85)
        type_line(o, std::to_string(pick(r, 0, highest)) + " " + std::to_string(pick(r, 0, highest)));
    else if (roll < 89)
        type_key(o, '\x03');
    else if (roll < 92)
        type_key(o, '\x1c');
    else if (roll < 95)
        type_key(o, '\x04');
    else
        type_line(o, "  " + std::to_string(pick(r, 0, highest)) + "xyz");
}

// Yes takes 68 of 100 rolls, so sessions often get past the questions. The rest are a refusal, odd
// spellings, a blank line and the three control keys.
void answer_question(operator_state *o)
{
    soak_random *r = &o->random;
    int roll = pick(r, 0, 99);
    static const char *const yes[] = {"y", "Y", "yes"};
    if (roll < 68)
        type_line(o, yes[pick(r, 0, 2)]);
    else if (roll < 76)
        type_line(o, "n");
    else if (roll < 80)
        type_line(o, " y");
    else if (roll < 84)
        type_line(o, "");
    else if (roll < 87)
        type_line(o, "maybe");
    else if (roll < 93)
        type_key(o, '\x03');
    else if (roll < 95)
        type_key(o, '\x1c');
    else
        type_key(o, '\x04');
}

// A bare Enter takes 70 of 100 rolls. The x and the 0 put a character before the Enter, which the
// program has to get rid of or meet again at a later read.
void answer_pause(operator_state *o)
{
    soak_random *r = &o->random;
    int roll = pick(r, 0, 99);
    if (roll < 70)
        type_line(o, "");
    else if (roll < 78)
        type_line(o, "x");
    else if (roll < 84)
        type_line(o, "0");
    else if (roll < 92)
        type_key(o, '\x03');
    else if (roll < 95)
        type_key(o, '\x1c');
    else
        type_key(o, '\x04');
}

void strike(operator_state *o, const session_plan &plan)
{
    if (plan.outside_delay_ms > 0)
        usleep(static_cast<useconds_t>(plan.outside_delay_ms) * 1000);
    // The record, not the plan, tells the verdict what struck: a planned strike whose moment never
    // comes leaves this at -1.
    o->record->outside_signal = plan.outside_signal;
    if (plan.outside_signal == 0)
        mc_hang_up(o->run);
    else
        mc_kill(o->run, plan.outside_signal);
}

}  // namespace

// Starts the program, then answers prompt after prompt until the planned inputs are used up, the
// output ends or the terminal is hung up. The strike comes at most once, at the moment the plan
// names, and the record is filled from the run at the end.
session_record run_session(const session_plan &plan, int limit_ms)
{
    session_record record;
    // One deadline covers the dialogue and the final wait together.
    long long deadline = now_ms() + limit_ms;
    mc_dir_ptr dir = mc_own_temp_dir();
    mc_write_file(*dir, "fw.bin", plan.image);
    // The plan was drawn from the same seed. The constant gives the operator a different start, or
    // its draws would repeat the plan's first ones.
    operator_state o{nullptr, soak_random{plan.seed ^ 0x6F70657261746F72ull}, &record};
    record.traced = chance(&o.random, 20);
    std::vector<std::string> args;
    if (record.traced)
        args.push_back("-t");
    args.push_back("fw.bin");
    // Standard error on the terminal too, as an operator's is: the waits then
    // draw their status line there.
    record.err_on_terminal = chance(&o.random, 25);
    // Or started with standard error closed (a wrapper that closed it): the
    // drives must never get its number.
    record.err_closed = !record.err_on_terminal && chance(&o.random, 10);
    mc_child_setup setup;
    setup.err_on_terminal = record.err_on_terminal;
    if (record.err_closed)
        setup.closed = {2};
    mc_run_ptr run = mc_start_with(*dir, args, plan.scenario.dump(), setup);
    o.run = run.get();
    record.start_error = mc_start_error(o.run);

    // A copy, so that the strike's text can be added as the last entry and taken away again.
    std::vector<std::string> waited = prompt_ends;
    bool struck = false;
    if (plan.outside == outside_when::after_text)
        waited.push_back(plan.outside_text);
    if (plan.outside == outside_when::at_start) {
        strike(&o, plan);
        struck = true;
    }
    int inputs = 0;
    // After a hang-up there is no terminal left to type on, so both the loop and the final ^D are
    // skipped.
    while (record.start_error.empty() && !(struck && plan.outside_signal == 0)) {
        long long left = deadline - now_ms();
        long long asked = now_ms();
        int seen = mc_expect_any(o.run, waited, static_cast<int>(left < 10000 ? left : 10000));
        if (seen < 0) {
            // The output ended, or nothing more is asked.
            record.stalled = now_ms() - asked >= 10000;
            break;
        }
        if (seen == outside_text) {
            // Removed once seen: the text stays in the output and must not set off a second
            // strike. This round is not counted as an input.
            waited.pop_back();
            strike(&o, plan);
            struck = true;
            continue;
        }
        // With 3 planned inputs the fourth prompt gets ^D, and so does each prompt after it. Once
        // input has ended, the count stands still.
        if (record.ended_input || ++inputs > plan.inputs) {
            type_key(&o, '\x04');
            continue;
        }
        if (seen == menu_prompt)
            answer_menu(&o);
        else if (seen == enter_pause)
            answer_pause(&o);
        else
            answer_question(&o);
        // Typed ahead, before the program asks again.
        if (chance(&o.random, 8))
            type_line(&o, chance(&o.random, 50) ? "y" : "0");
        // outside_input lies between 1 and inputs, but a session that ends sooner is never struck.
        if (plan.outside == outside_when::after_input && inputs == plan.outside_input && !struck) {
            strike(&o, plan);
            struck = true;
        }
    }
    // Whatever was asked last, the operator ends the input: the program must
    // then end by itself.
    if (record.start_error.empty() && !(struck && plan.outside_signal == 0))
        type_key(&o, '\x04');
    long long left = deadline - now_ms();
    // Past the deadline the wait is 0 ms, never negative. The outputs and the transcript are read
    // after it, so they include what the program wrote while ending.
    record.status = mc_wait(o.run, static_cast<int>(left > 0 ? left : 0));
    record.out = mc_stdout(o.run);
    record.err = mc_stderr(o.run);
    record.transcript = mc_transcript(o.run);
    return record;
}
