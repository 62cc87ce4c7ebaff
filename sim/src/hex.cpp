// Hex text for CDBs, data and sense bytes, in the transcript and the scenario.
#include "sim.h"

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string hex_spaced(const uint8_t *bytes, size_t length)
{
    std::string text;
    text.reserve(length * 3);
    for (size_t i = 0; i < length; i++) {
        if (i > 0)
            text += ' ';
        text += hex_digits[bytes[i] >> 4];
        text += hex_digits[bytes[i] & 15];
    }
    return text;
}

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

int parse_hex(const std::string &text, std::vector<uint8_t> *bytes)
{
    bytes->clear();
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n')
            continue;
        int v = hex_value(c);
        if (v < 0)
            return -1;
        if (high < 0) {
            high = v;
        } else {
            bytes->push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return high < 0 ? 0 : -1;
}
