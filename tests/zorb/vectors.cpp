// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

#include "vectors.h"

#include <ctype.h>
#include <string.h>

#include <gtest/gtest.h>

#include <fstream>

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// A hex digit's value (either case), or -1.
int hex_value(char c)
{
    const char *at = c ? strchr(hex_digits, tolower(static_cast<unsigned char>(c))) : nullptr;
    return at ? int(at - hex_digits) : -1;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The quoted string at text[*at] (the opening quote), its escapes undone;
// *at then points past the closing quote. Empty `why` on success.
std::string unquote(const std::string &text, size_t *at, std::string *why)
{
    std::string out;
    size_t i = *at + 1;
    while (i < text.size() && text[i] != '"') {
        char c = text[i++];
        if (c != '\\') {
            out += c;
            continue;
        }
        char e = i < text.size() ? text[i++] : '\0';
        if (e == '"' || e == '\\') {
            out += e;
        } else if (e == 't') {
            out += '\t';
        } else if (e == 'n') {
            out += '\n';
        } else if (e == 'x' && i + 1 < text.size() && hex_value(text[i]) >= 0 &&
                   hex_value(text[i + 1]) >= 0) {
            out += char(hex_value(text[i]) << 4 | hex_value(text[i + 1]));
            i += 2;
        } else {
            *why = "a bad escape in a string";
            return out;
        }
    }
    if (i == text.size())
        *why = "a string without its closing quote";
    else if (i + 1 < text.size() && !is_blank(text[i + 1]))
        *why = "text straight after a string";
    *at = i + 1;
    return out;
}

// The words of a data line; empty `why` unless one is malformed.
std::vector<std::string> words_of(const std::string &text, std::string *why)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (why->empty()) {
        while (i < text.size() && is_blank(text[i]))
            ++i;
        if (i >= text.size())
            break;
        if (text[i] == '"') {
            words.push_back(unquote(text, &i, why));
        } else {
            size_t start = i;
            while (i < text.size() && !is_blank(text[i]))
                ++i;
            words.push_back(text.substr(start, i - start));
        }
    }
    return words;
}

}  // namespace

std::vector<vector_line> vector_lines(const std::string &tag)
{
    std::ifstream in(ZORB_VECTORS_FILE);
    if (!in) {
        ADD_FAILURE() << "cannot read " << ZORB_VECTORS_FILE;
        return {};
    }
    std::vector<vector_line> lines;
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        if (text.empty() || text[0] == '#')
            continue;
        std::string why;
        std::vector<std::string> words = words_of(text, &why);
        if (!why.empty())
            ADD_FAILURE_AT(ZORB_VECTORS_FILE, number) << why << ": " << text;
        if (words.empty() || words[0] != tag)
            continue;
        lines.push_back({number, tag, std::vector<std::string>(words.begin() + 1, words.end())});
    }
    if (lines.empty())
        ADD_FAILURE() << ZORB_VECTORS_FILE << " has no line tagged " << tag;
    return lines;
}

std::vector<vector_field> vector_fields(const std::string &tag)
{
    std::vector<vector_field> fields;
    for (const vector_line &line : vector_lines(tag))
        for (const std::string &field : line.fields)
            fields.push_back({field, line.line});
    return fields;
}

std::vector<uint8_t> from_hex(const std::string &hex)
{
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : hex) {
        int v = hex_value(c);
        if (v < 0)
            continue;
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
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += hex_digits[p[i] >> 4];
        s += hex_digits[p[i] & 15];
    }
    return s;
}
