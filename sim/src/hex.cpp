// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// Hex text for CDBs, data and sense bytes in the transcript.
#include "sim.h"

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

}  // namespace

std::string hex_spaced(const uint8_t *bytes, size_t length)
{
    std::string text;
    text.reserve(length * 3);
    for (size_t i = 0; i < length; i++) {
        // A space goes only between bytes, so 0x12, 0x00 gives "12 00".
        if (i > 0)
            text += ' ';
        // The high nibble comes first: 0x3B becomes "3b".
        text += hex_digits[bytes[i] >> 4];
        text += hex_digits[bytes[i] & 15];
    }
    return text;
}

// Leading zeros stay, so byte i starts at character 2 * i; zero length gives an empty string.
std::string hex_plain(const uint8_t *bytes, size_t length)
{
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; i++) {
        text += hex_digits[bytes[i] >> 4];
        text += hex_digits[bytes[i] & 15];
    }
    return text;
}
