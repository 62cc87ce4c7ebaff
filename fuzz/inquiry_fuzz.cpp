// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// mcload's drive line printer and family lookup on arbitrary 48-byte INQUIRY
// data, which sits read-only against an inaccessible page. The line must be
// the path, the vendor and product texts up to their first zero byte, and
// the revision and serial bytes one for one, each byte a terminal would act
// on (C0 but the zero byte, DEL, C1) shown as a dot; the mode must be that
// of the first family whose name occurs in vendor and product joined.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>

#include "capture.h"
#include "guarded.h"
#include "mcload.h"

namespace {

constexpr size_t inquiry_size = 48;

[[noreturn]] void fail(const char *what, const std::string &printed)
{
    fprintf(stderr, "inquiry_fuzz: %s; printed:\n%s\n", what, printed.c_str());
    abort();
}

// The bytes as the terminal gets them.
std::string shown(const uint8_t *bytes, size_t n)
{
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        const bool control = (b >= 0x01 && b < 0x20) || b == 0x7F || (b >= 0x80 && b < 0xA0);
        text += control ? '.' : static_cast<char>(b);
    }
    return text;
}

std::string text_up_to_zero(const uint8_t *bytes, size_t n)
{
    size_t length = 0;
    while (length < n && bytes[length] != 0)
        ++length;
    return std::string(reinterpret_cast<const char *>(bytes), length);
}

std::string shown_up_to_zero(const uint8_t *bytes, size_t n)
{
    const std::string text = text_up_to_zero(bytes, n);
    return shown(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

// The program's own table, whose rows the in-process tests hold to the
// families the program knows; here only the lookup is in question.
int expected_mode(const uint8_t *inquiry)
{
    const std::string key = text_up_to_zero(inquiry + 8, 24);
    for (const download_entry &family : download_array)
        if (key.find(family.name) != std::string::npos)
            return family.mode;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    static guarded_area area = guarded_area_make(inquiry_size);
    const placement where = draw_placement(in);
    std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(inquiry_size);
    bytes.resize(inquiry_size);
    const std::string path = in.ConsumeRandomLengthString(64);

    static device_info tape;
    memset(&tape, 0, sizeof tape);
    snprintf(tape.path, sizeof tape.path, "/dev/rmt/%s", path.c_str());
    uint8_t *inquiry = guarded_place(&area, inquiry_size, where);
    memcpy(inquiry, bytes.data(), inquiry_size);
    guarded_read_only(&area);
    tape.inquiry = inquiry;

    start_capture_out();
    print_scsi_info(&tape);
    const std::string printed = stop_capture_out();
    const int mode = get_download_mode(&tape);
    guarded_release(&area);

    const std::string path_text = tape.path;
    std::string expected =
        shown_up_to_zero(reinterpret_cast<const uint8_t *>(path_text.data()), path_text.size()) + "\t" +
        shown_up_to_zero(bytes.data() + 8, 8) + "    " + shown_up_to_zero(bytes.data() + 16, 16) + "\t" +
        shown(bytes.data() + 32, 4) + "\t" + shown(bytes.data() + 36, 12) + " \n";
    if (printed != expected)
        fail("the drive line is not as it should be", printed);
    if (mode != expected_mode(bytes.data()))
        fail("the family lookup gave another mode", printed);
    return 0;
}
