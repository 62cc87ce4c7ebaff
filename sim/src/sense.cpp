// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The sense data the drive builds itself: fixed format, 18 bytes.
#include "sim.h"

namespace {

constexpr uint8_t key_unit_attention = 0x06;

}  // namespace

// Response code 0x70, sense key, additional length 10, ASC, ASCQ.
std::vector<uint8_t> fixed_sense(uint8_t key, uint8_t asc, uint8_t ascq)
{
    std::vector<uint8_t> sense(18, 0);
    sense[0] = 0x70;
    sense[2] = key;
    sense[7] = 10;
    sense[12] = asc;
    sense[13] = ascq;
    return sense;
}

std::vector<uint8_t> unit_attention(uint8_t asc, uint8_t ascq)
{
    return fixed_sense(key_unit_attention, asc, ascq);
}
