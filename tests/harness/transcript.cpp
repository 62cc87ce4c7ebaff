// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

#include "transcript.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

// Reads the simulator's log of JSON lines and answers questions about it, from single command
// blocks to whole downloads. Most queries filter the event list by kind or by the short tag from
// tag_of, keeping the order of the log. A download is an index range found by download_range;
// download_events copies that range and download_steps reduces it to tags. The functions share no
// state, so they can be called in any order on a loaded transcript.
std::vector<event> read_transcript(const std::string &path)
{
    std::vector<event> lines;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty())
            continue;
        // The last argument turns exceptions off: a malformed line yields a discarded value, which
        // is replaced below so that the line still shows up in the transcript.
        event e = event::parse(line, nullptr, false);
        if (e.is_discarded())
            e = event{{"ev", "unparsable"}, {"line", line}};
        lines.push_back(e);
    }
    return lines;
}

std::vector<event> events_of(const std::vector<event> &transcript, const std::string &ev)
{
    std::vector<event> out;
    for (const event &e : transcript)
        if (e.value("ev", "") == ev)
            out.push_back(e);
    return out;
}

std::vector<std::string> opened_paths(const std::vector<event> &transcript)
{
    std::vector<std::string> paths;
    // rfind with position 0 tests only for a prefix, so a path is dropped when it begins with
    // /dev/sg, not when it merely contains it.
    for (const event &e : events_of(transcript, "open"))
        if (e.value("path", "").rfind("/dev/sg", 0) != 0)  // the host layer's generic node
            paths.push_back(e.value("path", ""));
    return paths;
}

// The field holds hexadecimal bytes parted by blanks: "3b 05 00" becomes {59, 5, 0}. An event
// without the field gives an empty vector, which callers must check before they index it.
std::vector<int> cdb_of(const event &e)
{
    std::vector<int> out;
    std::istringstream in(e.value("cdb", ""));
    std::string byte;
    while (in >> byte)
        out.push_back(static_cast<int>(std::strtol(byte.c_str(), nullptr, 16)));
    return out;
}

std::vector<event> commands(const std::vector<event> &transcript, int opcode)
{
    std::vector<event> out;
    for (const event &e : events_of(transcript, "sg_io")) {
        std::vector<int> cdb = cdb_of(e);
        if (!cdb.empty() && cdb[0] == opcode)
            out.push_back(e);
    }
    return out;
}

// Offset and length are split into three bytes each, highest first, as the 10-byte command block
// wants them. A length of 4096 (0x001000) becomes 0x00, 0x10, 0x00. Bits above the 24th are cut
// off, and any nonzero control_bit sets the top bit of the last byte.
std::vector<int> write_buffer_cdb(int mode, int offset, int length, int control_bit)
{
    return {op_write_buffer,
            mode,
            0,
            (offset >> 16) & 0xff,
            (offset >> 8) & 0xff,
            offset & 0xff,
            (length >> 16) & 0xff,
            (length >> 8) & 0xff,
            length & 0xff,
            control_bit ? 0x80 : 0x00};
}

// The special kinds are tested first and anything else keeps its own kind as the tag.
// download_range, download_steps and slept_between compare these strings exactly, so a changed tag
// must be changed there too.
std::string tag_of(const event &e)
{
    std::string ev = e.value("ev", "");
    if (ev == "system") {
        std::string command = e.value("command", "");
        if (command.rfind("mt ", 0) == 0)
            return "mt";
        if (command.rfind("/bin/clear", 0) == 0)
            return "clear";
        return "system";
    }
    if (ev == "sg_io") {
        std::vector<int> cdb = cdb_of(e);
        char op[8];
        // An empty command block is shown as "sg_io 00", the same tag as operation code 0.
        std::snprintf(op, sizeof op, "%02x", cdb.empty() ? 0 : cdb[0]);
        return "sg_io " + std::string(op);
    }
    if (ev == "sleep")
        return "sleep " + std::to_string(e.value("seconds", -1));
    // The host layer opens the drive's generic node for each tape descriptor.
    if ((ev == "open" && e.value("path", "").rfind("/dev/sg", 0) == 0) ||
        (ev == "close" && e.value("node", "").rfind("sg", 0) == 0))
        return ev + " sg";
    return ev;
}

// Index range [begin, end) of download `which`: the eject up to and including
// the close of the descriptor opened after it.
static bool download_range(const std::vector<event> &transcript, int which, size_t *begin, size_t *end)
{
    // seen goes up only at an "mt" event, because && skips the increment otherwise. For which = 1
    // the first eject compares 0 and the second compares 1, which stops the loop there.
    int seen = 0;
    size_t i = 0;
    for (; i < transcript.size(); i++)
        if (tag_of(transcript[i]) == "mt" && seen++ == which)
            break;
    if (i == transcript.size())
        return false;
    *begin = i;
    // Stays -1 until a descriptor is opened after the eject. Opens of the generic node are tagged
    // "open sg" and so do not count; from then on only a close of this same number ends the range.
    long fd = -1;
    for (size_t j = i + 1; j < transcript.size(); j++) {
        const event &e = transcript[j];
        if (fd < 0 && tag_of(e) == "open") {
            if (!e.contains("fd")) {  // the open failed: the download ends here
                *end = j + 1;
                return true;
            }
            fd = e["fd"].get<long>();
        } else if (fd >= 0 && tag_of(e) == "close" && e.value("fd", -2L) == fd) {
            *end = j + 1;
            return true;
        } else if (tag_of(e) == "mt") {
            *end = j;
            // Another eject came before the close. It belongs to the next download, so the range
            // stops just short of it.
            return true;
        }
    }
    *end = transcript.size();
    // Neither a close nor another eject followed, so the download runs to the end of the
    // transcript.
    return true;
}

std::vector<event> download_events(const std::vector<event> &transcript, int which)
{
    // Both are set only when download_range returns true, so they must not be read before that
    // check.
    size_t begin, end;
    if (!download_range(transcript, which, &begin, &end))
        return {};
    return std::vector<event>(transcript.begin() + static_cast<long>(begin),
                              transcript.begin() + static_cast<long>(end));
}

std::vector<std::string> download_steps(const std::vector<event> &transcript, int which)
{
    std::vector<std::string> out;
    for (const event &e : download_events(transcript, which)) {
        std::string tag = tag_of(e);
        if (tag != "buffer" && tag != "signal" && tag != "open sg" && tag != "close sg")
            out.push_back(tag);
    }
    return out;
}

double seconds_slept(const std::vector<event> &events)
{
    // Summed in whole nanoseconds, so that 900 sleeps of 50 ms make 45 s exactly.
    long long total_ns = 0;
    // Adds up the "slept" field, not the "seconds" that tag_of shows; a sleep without it counts as
    // 0.
    for (const event &e : events)
        if (e.value("ev", "") == "sleep")
            total_ns += std::llround(e.value("slept", 0.0) * 1e9);
    return static_cast<double>(total_ns) / 1e9;
}

double slept_between(const std::vector<event> &events, const std::string &from, const std::string &to)
{
    // The loop runs on to the last match, so i ends at the latest `from` event; with no match it
    // stays 0 and the span begins at the first event.
    size_t i = 0;
    for (size_t j = 0; j < events.size(); j++)
        if (tag_of(events[j]) == from)
            i = j;
    std::vector<event> span;
    // The j == i test keeps the starting event even if it also carries the tag `to`, so from and
    // to may be equal. For "mt", "sleep 45", "open", the span from "mt" to "open" holds the first
    // two events. A `from` that is itself a sleep is counted.
    for (size_t j = i; j < events.size() && (j == i || tag_of(events[j]) != to); j++)
        span.push_back(events[j]);
    return seconds_slept(span);
}

event last_buffer(const std::vector<event> &transcript, const std::string &drive)
{
    // Starts as JSON null and is overwritten by each match, so the last one remains.
    event found;
    for (const event &e : events_of(transcript, "buffer"))
        if (e.value("drive", "") == drive)
            found = e;
    return found;
}

int open_flags(const event &e)
{
    constexpr int large_file = 0100000;
    // An event without flags gives -1 & ~0100000, which is -32769 and not -1.
    return e.value("flags", -1) & ~large_file;
}

std::string dump(const std::vector<event> &transcript)
{
    std::string out;
    for (const event &e : transcript) {
        // Works on a copy, so shortening the data leaves the caller's transcript whole. Two
        // characters stand for one byte: a text of 8192 characters is shown as "4096 bytes".
        event shown = e;
        // WRITE BUFFER data and download buffers would drown everything else.
        if (shown.contains("bytes"))
            shown["bytes"] = std::to_string(shown["bytes"].get<std::string>().size() / 2) + " bytes";
        out += shown.dump() + "\n";
    }
    return out;
}
