/*
 * Reads tagged lines of whitespace-separated fields from a text file and converts between bytes
 * and hex text. vector_lines rescans the file on each call and returns fields as plain strings,
 * which from_hex can turn into bytes.
 */
#include "vectors.h"

#include <fstream>
#include <sstream>

std::vector<vector_line> vector_lines(const std::string &tag)
{
    // A file that cannot be opened gives an empty list, not an error.
    std::ifstream in(ZORB_VECTORS_FILE);
    std::vector<vector_line> lines;
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#')
            continue;
        std::istringstream words(text);
        vector_line line;
        words >> line.tag;
        if (line.tag != tag)
            continue;
        for (std::string w; words >> w;)
            line.fields.push_back(w);
        lines.push_back(line);
    }
    return lines;
}

std::vector<uint8_t> from_hex(const std::string &hex)
{
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        // high is -1 between bytes, so blanks may even split a pair: "0 1 2f" gives 01 2f.
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

std::string to_hex(const uint8_t *p, size_t n)
{
    // Lower case, so strings compared with the result must be too.
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
