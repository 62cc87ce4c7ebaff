// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// mcload's sense report on arbitrary sense data, residual counts and command
// blocks, fixed and descriptor format. The device's sense bytes (the request's
// sense length less its residue) sit against an inaccessible page, so the
// report can read no byte the device did not write; the command block is as
// long as the request says. The report must be its key line, then at most
// the ASC line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <string>

#include "capture.h"
#include "guarded.h"
#include "mcload.h"

namespace {

const char *const key_texts[16] = {
    "No sense",          "Recoverable error",   "Not ready error",      "Medium error",
    "Hardware error",    "Illegal request",     "Unit attention error", "Write protect error",
    "Blank check error", "Vendor unique error", "Copy aborted error",   "Aborted command",
    "Equal error",       "Volume overflow",     "Miscompare error",     "Reserved error",
};

struct areas {
    guarded_area sense, cdb;
};

areas &the_areas()
{
    static areas a{guarded_area_make(256), guarded_area_make(256)};
    return a;
}

[[noreturn]] void fail(const char *what, const std::string &printed)
{
    fprintf(stderr, "sense_fuzz: %s; printed:\n%s\n", what, printed.c_str());
    abort();
}

bool is_hex_number(const std::string &s, size_t *at)
{
    if (s.compare(*at, 2, "0x") != 0)
        return false;
    size_t end = *at + 2;
    while (end < s.size() && isxdigit(static_cast<unsigned char>(s[end])) && !isupper(s[end]))
        ++end;
    if (end == *at + 2)
        return false;
    *at = end;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    areas &a = the_areas();
    uscsi_request request{};
    request.uscsi_rqlen = in.ConsumeIntegral<uint8_t>();
    // Mostly a residue no larger than the length, as a driver reports it.
    request.uscsi_rqresid = in.ConsumeBool() ? in.ConsumeIntegral<uint8_t>()
                                             : in.ConsumeIntegralInRange<uint8_t>(0, request.uscsi_rqlen);
    const bool has_cdb = in.ConsumeIntegralInRange(0, 7) != 0;
    request.uscsi_cdblen = in.ConsumeIntegralInRange<uint8_t>(0, 16);
    const uint8_t opcode = in.ConsumeIntegral<uint8_t>();
    const placement sense_where = draw_placement(in), cdb_where = draw_placement(in);
    // Steer the response code towards the two formats.
    static constexpr uint8_t responses[] = {0x70, 0x71, 0x72, 0x73, 0xF0, 0xF1, 0xF2, 0xF3};
    const int response_choice = in.ConsumeIntegralInRange(0, 8);

    const int count =
        request.uscsi_rqlen > request.uscsi_rqresid ? request.uscsi_rqlen - request.uscsi_rqresid : 0;
    std::vector<uint8_t> written = in.ConsumeBytes<uint8_t>(size_t(count));
    written.resize(size_t(count));
    if (count > 0 && response_choice < 8)
        written[0] = responses[response_choice];

    uint8_t *sense = guarded_place(&a.sense, size_t(count), sense_where);
    std::copy_n(written.begin(), count, sense);
    guarded_read_only(&a.sense);
    if (has_cdb) {
        request.uscsi_cdb = guarded_place(&a.cdb, request.uscsi_cdblen, cdb_where);
        memset(request.uscsi_cdb, 0, request.uscsi_cdblen);
        if (request.uscsi_cdblen > 0)
            request.uscsi_cdb[0] = opcode;
        guarded_read_only(&a.cdb);
    }

    start_capture_out();
    scsi_printerr(&request, sense);
    const std::string printed = stop_capture_out();
    guarded_release(&a.sense);
    guarded_release(&a.cdb);

    // The key of the format the device answered in, if it wrote that byte;
    // an unwritten buffer reads as zeros.
    auto at = [&](int i) { return i < count ? written[size_t(i)] : 0; };
    const int response = at(0) & 0x7F;
    const int key = (response == 0x72 || response == 0x73 ? at(1) : at(2)) & 0x0F;
    const std::string name = has_cdb && request.uscsi_cdblen > 0 ? scsi_find_command_name(opcode) : "";

    std::string head = std::string(key_texts[key]) + " during ";
    if (printed.compare(0, head.size(), head) != 0)
        fail("the report does not begin with the key's text", printed);
    if (!name.empty() && printed.compare(head.size(), name.size(), name) != 0)
        fail("the report does not name the command", printed);
    const size_t first_end = printed.find('\n');
    if (first_end == std::string::npos)
        fail("the report has no line end", printed);
    if (first_end + 1 < printed.size()) {
        // The ASC line, and nothing after it.
        size_t p = first_end + 1;
        if (printed.compare(p, 5, "ASC: ") != 0)
            fail("the second line is not the ASC line", printed);
        p += 5;
        if (!is_hex_number(printed, &p) || printed.compare(p, 9, "   ASCQ: ") != 0)
            fail("the ASC line is malformed", printed);
        p += 9;
        if (!is_hex_number(printed, &p) || p + 1 != printed.size() || printed[p] != '\n')
            fail("the ASC line is malformed", printed);
    }
    // No field may come from bytes the device did not write: in fixed format
    // the information field is bytes 3 to 6 and ASC, ASCQ bytes 12 and 13; in
    // descriptor format ASC and ASCQ are bytes 2 and 3.
    const bool descriptor = response == 0x72 || response == 0x73;
    const bool has_block = printed.find(" block ", head.size() + name.size()) < first_end;
    const bool has_asc = first_end + 1 < printed.size();
    if (!descriptor && has_block && count < 7)
        fail("a block number from information bytes the device did not write", printed);
    if (has_asc && count < (descriptor ? 4 : 14))
        fail("an ASC line from bytes the device did not write", printed);
    return 0;
}
