/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// The published known answers in des_vectors.txt. A data line is a tag and
// its fields, separated by blanks; a field in double quotes is a string that
// may hold blanks, with the escapes \" \\ \t \n and \xHH. Lines starting
// with # are comments. Each line keeps its number, so that a failure names
// the line it came from.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct vector_line {
    int line;  // in des_vectors.txt, from 1
    std::string tag;
    std::vector<std::string> fields;  // a string without its quotes, its escapes undone
};

// One field and the line it is on.
struct vector_field {
    std::string text;
    int line;
};

// All data lines with the given tag, in file order. A file that cannot be
// read, a malformed line (at its line) and a tag with no line at all fail
// the calling test, so a lost or cut file cannot pass quietly.
std::vector<vector_line> vector_lines(const std::string &tag);

// The fields of all lines with the given tag, in order.
std::vector<vector_field> vector_fields(const std::string &tag);

// Hex digits (blanks allowed) as bytes.
std::vector<uint8_t> from_hex(const std::string &hex);
std::string to_hex(const uint8_t *p, size_t n);
