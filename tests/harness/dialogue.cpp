// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

#include "dialogue.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

// Builds the texts a test expects from the program, along with the firmware images it feeds in.
// The builders keep no state between calls and return complete strings, so a test can join them in
// the order the operator would see them. Fixed-width drive fields come from one padding helper,
// which the list line and the refusal message share. Blanks and newlines belong to the expected
// bytes: tidying them here breaks exact comparisons in the tests.
std::string padded(const std::string &text, size_t width)
{
    std::string out = text;
    out.resize(width, ' ');
    return out;
}

static std::string format_int(const char *format, int value)
{
    // The format must hold exactly one int conversion. A result over 127 characters would be cut
    // without notice, so a longer format needs a larger buffer.
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string start_text(const std::string &image_path, int image_size)
{
    return "opening firmware file: " + image_path + " \n" + "filename " + image_path + " found, has size " +
           std::to_string(image_size) + " bytes \n";
}

std::string other_drive_refused(const std::string &path, const drive_identity *now)
{
    // A null identity gives the bare words "no answer", without padding; otherwise the four fields
    // and their single blanks fill 8 + 1 + 16 + 1 + 4 + 1 + 12 = 43 characters.
    const std::string shown = now == nullptr ? "no answer"
                                             : padded(now->vendor, 8) + " " + padded(now->product, 16) + " " +
                                                   padded(now->revision, 4) + " " + padded(now->serial, 12);
    return "The drive at " + path + " is no longer the one listed (now: " + shown +
           "); nothing was sent. Rescan and choose again.\n";
}

std::string drive_line(const std::string &path, const drive_identity &drive)
{
    // The line brings its own newline, which is why the list can join lines without adding one.
    return path + "\t" + padded(drive.vendor, 8) + "    " + padded(drive.product, 16) + "\t" +
           padded(drive.revision, 4) + "\t" + padded(drive.serial, 12) + " \n";
}

std::string list_text(const std::vector<std::string> &lines)
{
    std::string out = list_header;
    // Numbers start at 0, so the last one equals the upper bound in the prompt; with no lines the
    // header stands alone.
    for (size_t i = 0; i < lines.size(); i++)
        out += std::to_string(i) + ":" + lines[i];
    return out;
}

std::string prompt_text(int number_of_drives)
{
    // One drive gives "0 - 0", two give "0 - 1".
    return "\nSelect Tape Device[ 0 - " + std::to_string(number_of_drives - 1) + " (-1 to quit)]: ";
}

std::string final_chunk(int length) { return format_int("Downloading firmware of size: %d \n", length); }

std::string partial_chunk(int length)
{
    return format_int("Downloading firmware of size(partial): %d \n", length);
}

std::string open_failed(const std::string &path, int error)
{
    return "Unable to Open device <" + path + "> : error: " + std::strerror(error) + " \n" +
           "Please Try Again Later \n";
}

std::string too_big_for_one_command(int image_size, int block_limit)
{
    // Unlike the host limit's message, this text ends without a newline.
    return "Cannot Download Firmware, since size of firmware " + std::to_string(image_size) +
           " > maximum allowable limit " + std::to_string(block_limit) + " \n" +
           "And the tape drive does not support Multiple Write Buffer Commands";
}

std::string too_big_for_the_host(int image_size, long long host_limit)
{
    return "Cannot Download Firmware, since size of firmware " + std::to_string(image_size) +
           " > transfer limit of the host " + std::to_string(host_limit) + " \n";
}

std::string write_buffer_rejected()
{
    return "uscsi_cmd: command Write Buffer failed - uscsi_status = 2\n"
           "Illegal request during Write Buffer\n"
           "ASC: 0x24   ASCQ: 0x0\n";
}

std::string write_buffer_gave_up() { return "\nwrite_buf failed: 1 - 2\n" + download_failed; }

std::string opening_device(const std::string &path) { return "Opening Device : " + path + " \n"; }

std::string trace_cdb(const std::string &name, const std::vector<int> &cdb)
{
    std::string out = "uscsi " + name + " [";
    for (size_t i = 0; i < cdb.size(); i++) {
        // Room for two hex digits and the terminating null, so each value must be a byte, 0 to
        // 255.
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x", cdb[i]);
        out += i ? " " : "";
        out += byte;
    }
    return out + "]\n";
}

std::string block_limit_trace(int limit) { return format_int("Maximum block length limit: %d\n", limit); }

std::string transfer_limit_trace(long long host_limit, int chunk)
{
    char line[96];
    // A limit of 0 or less prints as "unknown", while the chunk size is still shown.
    if (host_limit > 0)
        std::snprintf(line, sizeof line, "Host transfer limit: %lld, chunk size: %d\n", host_limit, chunk);
    else
        std::snprintf(line, sizeof line, "Host transfer limit: unknown, chunk size: %d\n", chunk);
    return line;
}

std::string command_time(int seconds) { return format_int("\nWrite_buffer command time %d sec\n", seconds); }

std::string image_bytes(int n)
{
    // A 32-bit xorshift stream: no period anywhere near the image sizes.
    std::string out(static_cast<size_t>(n), '\0');
    // The seed must not be zero: xorshift maps 0 to 0, and the image would be all zero bytes.
    // Being fixed, it gives the same image on every run, and a shorter image is a prefix of a
    // longer one.
    uint32_t x = 0x2545F491u;
    for (int i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[static_cast<size_t>(i)] = static_cast<char>(x >> 24);
    }
    return out;
}

std::string to_hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, because a plain char may be negative from 0x80 up and would then index before the
    // table. For 0xa7 the high half gives 10, 'a', and the low half 7.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
