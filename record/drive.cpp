// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// A probed node as a scenario drive: the identity as text where the
// simulator's text form gives back every byte, as raw INQUIRY bytes where it
// would not; the block limits; the pending sense; a command that failed as a
// fault that fails it the same way every time; and, in the drive's comment,
// what could not be read and what stands in its place.
#include "record.h"
#include "scenario_keys.h"
#include "scenario_model.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mtio.h>

namespace {

constexpr size_t header_length = 8;

struct field {
    const char *name;
    std::optional<std::string> scenario_drive::*text;
    size_t at;
    size_t width;
};
// INQUIRY bytes 8-15, 16-31, 32-35 and 36-47, the scenario's four texts.
constexpr field fields[] = {{key_vendor, &scenario_drive::vendor, 8, 8},
                            {key_product, &scenario_drive::product, 16, 16},
                            {key_revision, &scenario_drive::revision, 32, 4},
                            {key_serial, &scenario_drive::serial, 36, 12}};

bool printable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// A field's bytes that the drive sent, or an empty span past the end.
std::vector<uint8_t> field_bytes(const std::vector<uint8_t> &data, const field &f)
{
    if (f.at >= data.size())
        return {};
    size_t end = f.at + f.width < data.size() ? f.at + f.width : data.size();
    return std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(f.at),
                                data.begin() + static_cast<std::ptrdiff_t>(end));
}

// The simulator's INQUIRY data for these texts, as its scenario reader builds it.
std::vector<uint8_t> text_form_data(const std::string texts[4], size_t length)
{
    std::vector<uint8_t> data(48, 0);
    const uint8_t header[header_length] = {
        0x01, 0x80, 0x02, 0x02, static_cast<uint8_t>(length >= 5 ? length - 5 : 0), 0, 0, 0};
    memcpy(data.data(), header, sizeof header);
    for (int i = 0; i < 4; i++)
        for (size_t k = 0; k < fields[i].width; k++)
            data[fields[i].at + k] = k < texts[i].size() ? static_cast<uint8_t>(texts[i][k]) : ' ';
    data.resize(length > 48 ? length : 48, 0);
    return data;
}

// Fills texts and returns true when the text form gives back the drive's data
// byte for byte; otherwise adds to *reasons why not.
bool as_text(const std::vector<uint8_t> &data, std::string texts[4], std::vector<std::string> *reasons)
{
    bool zero = false, other = false;
    for (int i = 0; i < 4; i++) {
        std::vector<uint8_t> bytes = field_bytes(data, fields[i]);
        for (uint8_t c : bytes) {
            zero = zero || c == 0;
            other = other || (c != 0 && !printable(c));
        }
        // Trailing blanks come back as the padding.
        size_t end = bytes.size();
        while (end > 0 && bytes[end - 1] == ' ')
            end--;
        texts[i].assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
    if (zero)
        reasons->push_back("zero bytes in the identity");
    if (other)
        reasons->push_back("bytes outside printable ASCII in the identity");
    if (zero || other)
        return false;
    const std::vector<uint8_t> rebuilt = text_form_data(texts, data.size());
    if (!std::equal(data.begin(),
                    data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), header_length)),
                    rebuilt.begin()))
        reasons->push_back("a header (bytes 0-7) other than the text form's 01 80 02 02 <n-5> 00 00 00");
    for (size_t i = 48; i < data.size(); i++)
        if (data[i] != 0) {
            reasons->push_back("vendor data after byte 47");
            break;
        }
    return std::equal(data.begin(), data.end(), rebuilt.begin());
}

// The longest sense data a device returns: 8 header bytes and 244 more.
constexpr size_t most_sense = 252;

// Fixed (70h/71h) or descriptor (72h/73h) format, which say their length in byte 7.
bool sense_format(const std::vector<uint8_t> &sense, bool *descriptor)
{
    if (sense.empty() || (sense[0] & 0x7F) < 0x70 || (sense[0] & 0x7F) > 0x73)
        return false;
    *descriptor = (sense[0] & 0x7F) >= 0x72;
    return true;
}

// Sense data as a scenario holds it: what the device wrote, no more than
// byte 7 says follows the first eight and no more than 252 bytes; byte 7
// then says the length truly, as the scenario reader wants (a header cut
// short is filled with zeros). *note says what was changed, or stays empty.
std::vector<uint8_t> sense_for_scenario(std::vector<uint8_t> sense, std::string *note = nullptr)
{
    bool descriptor;
    if (!sense_format(sense, &descriptor)) {
        if (sense.size() > most_sense) {
            sense.resize(most_sense);
            if (note)
                *note = "cut to 252 bytes";
        }
        return sense;
    }
    const size_t sent = sense.size();
    if (sense.size() < header_length)
        sense.resize(header_length, 0);
    const size_t said = header_length + sense[7];
    const size_t length = std::min({said, std::max(sent, header_length), most_sense});
    if (length != said && note)
        *note = "the drive said " + std::to_string(sense[7]) + " bytes follow byte 7 and sent " +
                std::to_string(sent > header_length ? sent - header_length : 0) +
                "; cut to what it sent (at most 252 bytes), byte 7 set to match";
    sense.resize(length);
    sense[7] = static_cast<uint8_t>(length - header_length);
    return sense;
}

std::string outcome_text(const scsi_outcome &o)
{
    char text[96];
    switch (o.kind) {
    case outcome_errno:
        snprintf(text, sizeof text, "failed: %s (errno %d)", strerror(o.error), o.error);
        break;
    case outcome_status:
        snprintf(text, sizeof text, "failed with status 0x%02x, sense ", o.status);
        return text + (o.sense.empty() ? std::string("none") : scenario_hex(sense_for_scenario(o.sense)));
    case outcome_transport:
        snprintf(text, sizeof text, "failed in the host (host_status 0x%02x, driver_status 0x%02x)",
                 o.host_status, o.driver_status);
        break;
    default:
        snprintf(text, sizeof text, "answered");
        break;
    }
    return text;
}

// A fault that fails every call of this kind the way the drive failed it.
scenario_fault outcome_fault(const char *call, const scsi_outcome &o)
{
    scenario_fault fault{};
    fault.call = call;
    fault.count = 0;
    if (o.kind == outcome_errno) {
        fault.error = o.error;
    } else if (o.kind == outcome_status) {
        fault.status = o.status;
        if (!o.sense.empty())
            fault.sense = sense_for_scenario(o.sense);
    } else {
        fault.transport = o.host_status != 0 ? "host" : "driver";
    }
    return fault;
}

}  // namespace

bool sense_says_something(const std::vector<uint8_t> &sent)
{
    const std::vector<uint8_t> sense = sense_for_scenario(sent);  // nothing past its length counts
    if (sense.size() < 3)
        return false;
    bool descriptor;
    if (sense_format(sense, &descriptor) && descriptor)
        return (sense[1] & 0x0F) != 0 || (sense.size() > 3 && (sense[2] != 0 || sense[3] != 0));
    const uint8_t asc = sense.size() > 12 ? sense[12] : 0, ascq = sense.size() > 13 ? sense[13] : 0;
    return (sense[2] & 0x0F) != 0 || asc != 0 || ascq != 0;
}

bool unit_attention_sense(const std::vector<uint8_t> &sense)
{
    constexpr uint8_t key_unit_attention = 6;
    bool descriptor;
    if (!sense_format(sense, &descriptor) || sense.size() < 3)
        return false;
    return ((descriptor ? sense[1] : sense[2]) & 0x0F) == key_unit_attention;
}

bool met_unit_attention(const scsi_outcome &o)
{
    constexpr int check_condition = 0x02;
    return o.kind == outcome_status && (o.status & 0x3E) == check_condition && unit_attention_sense(o.sense);
}

std::string visible_text(const uint8_t *bytes, size_t length)
{
    std::string text;
    for (size_t i = 0; i < length; i++) {
        if (printable(bytes[i]) && bytes[i] != '\\') {
            text += static_cast<char>(bytes[i]);
        } else if ((bytes[i] >= 0x01 && bytes[i] <= 0x1F) || bytes[i] == 0x7F) {
            text += '.';
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", bytes[i]);
            text += escaped;
        }
    }
    return text;
}

std::string visible_name(const std::string &name)
{
    std::string text = name;
    // C1 controls too (0x80-0x9F): an 8-bit terminal acts on them as on ESC sequences.
    for (char &c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= 0x01 && byte <= 0x1F) || (byte >= 0x7F && byte <= 0x9F))
            c = '.';
    }
    return text;
}

bool answers_no_ioctl(const node_record &r)
{
    for (const scsi_outcome *o : {&r.request_sense, &r.inquiry, &r.block_limits})
        if (o->kind != outcome_errno || o->error != ENOTTY)
            return false;
    return r.mtiocget_errno == ENOTTY;
}

scenario_drive recorded_drive(const node_record &r, std::string *summary)
{
    scenario_drive drive{};
    std::vector<scenario_fault> &faults = drive.faults;
    std::vector<std::string> &comment = drive.comment;
    std::string line;

    // Pending sense: the first the drive gave up (to the recorder's REQUEST
    // SENSE, or to a command that met it); every unit attention given up is
    // listed, since a real drive may hold several.
    if (r.request_sense.kind != outcome_good) {
        faults.push_back(outcome_fault("request_sense", r.request_sense));
        comment.push_back("faults: REQUEST SENSE " + outcome_text(r.request_sense) + " when recorded.");
        line += "REQUEST SENSE " + outcome_text(r.request_sense) + ", ";
    }
    if (!r.held.empty()) {
        std::string note;
        drive.pending_sense = sense_for_scenario(r.held[0].sense, &note);
        comment.push_back("pending_sense: what the drive held when recorded (the recorder's " + r.held[0].by +
                          " cleared it on the drive)" + (note.empty() ? "" : "; " + note) + ".");
        int attentions = 0;
        for (const held_sense &h : r.held)
            if (h.attention)
                comment.push_back("unit attention " + std::to_string(++attentions) + ", given up to " + h.by +
                                  ": " + scenario_hex(sense_for_scenario(h.sense)) + ".");
        for (size_t i = 1; i < r.held.size(); i++)
            if (!r.held[i].attention)
                comment.push_back("sense given up afterwards to " + r.held[i].by + ": " +
                                  scenario_hex(sense_for_scenario(r.held[i].sense)) + ".");
        if (r.attentions_left)
            comment.push_back(
                "REQUEST SENSE still returned a unit attention the eighth time; the recorder went on.");
        line += "sense pending";
        if (attentions > 0)
            line += " (" + std::to_string(attentions) + " unit attention" + (attentions == 1 ? "" : "s") +
                    " consumed)";
        line += ", ";
    }

    // Identity: the fullest INQUIRY data that came in.
    const bool full = r.asked_full && r.full_inquiry.kind == outcome_good;
    const std::vector<uint8_t> &data = full ? r.full_inquiry.data : r.inquiry.data;
    if (r.inquiry.kind == outcome_good) {
        std::string texts[4];
        std::vector<std::string> reasons;
        const bool text = as_text(data, texts, &reasons);
        if (text) {
            for (int i = 0; i < 4; i++)
                drive.*fields[i].text = texts[i];
        } else {
            drive.inquiry_hex = data.empty() ? std::vector<uint8_t>{0} : data;
            std::string why;
            for (const std::string &reason : reasons)
                why += (why.empty() ? "" : "; ") + reason;
            comment.push_back("inquiry_hex: the INQUIRY data as the drive sent it, since the text form would "
                              "change it (" +
                              (why.empty() ? std::string("short data") : why) + ").");
        }
        drive.inquiry_length = static_cast<int>(data.size());
        for (int i = 0; i < 4; i++) {
            std::vector<uint8_t> bytes = field_bytes(data, fields[i]);
            if (i > 0)
                line += ' ';
            line += fields[i].name;
            line += " \"" + visible_text(bytes.data(), bytes.size()) + "\"";
        }
        line += ", " + std::to_string(data.size()) + " bytes of INQUIRY data" +
                (text ? " (as text)" : " (as raw bytes)");
        if (r.asked_full && !full)
            comment.push_back(
                "inquiry_length: the drive offers more than 48 bytes, but asked for all of them it " +
                outcome_text(r.full_inquiry) + "; the first 48 are kept.");
    } else {
        faults.push_back(outcome_fault("inquiry", r.inquiry));
        comment.push_back("faults: INQUIRY " + outcome_text(r.inquiry) +
                          " when recorded; here every INQUIRY fails so.");
        line += "INQUIRY " + outcome_text(r.inquiry);
    }

    // The serial number page, which mcload lists for a drive whose INQUIRY
    // bytes 36-47 are blank: kept as the page gave it (text of printable
    // ASCII; other bytes are not kept), or, when the drive gives none, a
    // drive without vital product data.
    if (r.inquiry.kind == outcome_good) {
        if (r.serial_listed && r.serial.kind == outcome_good && r.serial.data.size() >= 4) {
            size_t length =
                r.serial.data[3] < r.serial.data.size() - 4 ? r.serial.data[3] : r.serial.data.size() - 4;
            const std::string serial = visible_text(r.serial.data.data() + 4, length);
            comment.push_back("unit serial number (page 80h): \"" + serial + "\".");
            line += ", unit serial number \"" + serial + "\"";
            const uint8_t *bytes = r.serial.data.data() + 4;
            if (std::all_of(bytes, bytes + length, [](uint8_t b) { return b >= 0x20 && b < 0x7F; }))
                drive.vpd_serial = std::string(reinterpret_cast<const char *>(bytes), length);
        } else if (r.serial_listed) {
            comment.push_back("the drive lists a unit serial number page (80h), but reading it " +
                              outcome_text(r.serial) + ".");
            drive.evpd = false;
        } else if (r.pages.kind == outcome_good) {
            comment.push_back("the drive lists no unit serial number page (80h).");
            drive.evpd = false;
        } else {
            comment.push_back("asked for its list of pages (00h), the drive " + outcome_text(r.pages) + ".");
            drive.evpd = false;
        }
    }

    // Block limits: the text form is a maximum with a minimum of 1 and no granularity.
    if (r.block_limits.kind == outcome_good) {
        std::vector<uint8_t> limits = r.block_limits.data;
        if (limits.size() < 6)
            comment.push_back("block_limits_hex: the drive sent " + std::to_string(limits.size()) +
                              " of the 6 bytes of READ BLOCK LIMITS; the rest are zero here.");
        limits.resize(6, 0);
        const unsigned max = limits[1] << 16 | limits[2] << 8 | limits[3];
        if (limits[0] == 0 && limits[4] == 0 && limits[5] == 1 && r.block_limits.data.size() >= 6)
            drive.max_block = max;
        else
            drive.block_limits_hex = limits;
        line += ", max block " + std::to_string(max);
    } else {
        faults.push_back(outcome_fault("block_limits", r.block_limits));
        comment.push_back("faults: READ BLOCK LIMITS " + outcome_text(r.block_limits) +
                          " when recorded; here it always fails so, and a download stops there.");
        line += ", READ BLOCK LIMITS " + outcome_text(r.block_limits);
    }

    // Whether a tape is in: the tape driver's status tells, when it answers.
    if (r.mtiocget_errno == 0 && GMT_ONLINE(r.gstat)) {
        drive.tape_loaded = true;
        line += ", a tape loaded";
    } else if (r.mtiocget_errno == 0 && GMT_DR_OPEN(r.gstat)) {
        drive.tape_loaded = false;
        line += ", no tape";
    } else {
        comment.push_back("tape_loaded: the tape driver did not say whether a tape is in; absent, one is.");
    }

    if (r.mtiocget_errno != 0) {
        scsi_outcome refused{};
        refused.kind = outcome_errno;
        refused.error = r.mtiocget_errno;
        faults.push_back(outcome_fault("mtiocget", refused));
        comment.push_back("faults: the tape driver refused MTIOCGET (" +
                          std::string(strerror(r.mtiocget_errno)) + ") when recorded; mcload ends at that.");
        line += ", MTIOCGET refused: " + std::string(strerror(r.mtiocget_errno));
    }

    // What no command that changes nothing can tell.
    drive.modes = {4, 5, 7};
    comment.push_back(
        "modes: which WRITE BUFFER modes the drive accepts cannot be read without sending one. "
        "[4, 5, 7], the modes of mcload's families, stand in; keep those the drive's manual names.");
    drive.mode5_offsets = true;
    comment.push_back(
        "mode5_offsets: whether the drive takes buffer offsets in mode 5 (mcload's chunks) shows only "
        "when it is written to. true lets the rehearsal's chunks through, as EXABYTE's drives take "
        "them; set false for a drive that keeps to the standard and refuses them.");
    comment.push_back(
        "new_revision: unknown until a download is done; absent, the drive shows its old revision "
        "afterwards. Set it to the image's revision to see the new one in the rebuilt list.");
    comment.push_back(
        "writebuf_seconds, buffer_size, missing_after_reset: unknown; absent, each WRITE BUFFER "
        "takes no time, the download buffer holds 64 MiB, and the drive answers again at once after "
        "its reset.");
    *summary = line;
    return drive;
}
