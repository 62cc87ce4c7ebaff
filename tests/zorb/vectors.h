// The published known answers in des_vectors.txt: each data line is a tag
// followed by fields; lines starting with # are comments.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct vector_line {
    std::string tag;
    std::vector<std::string> fields;
};

// All data lines with the given tag, in file order.
std::vector<vector_line> vector_lines(const std::string &tag);

// Hex digits (blanks allowed) as bytes.
std::vector<uint8_t> from_hex(const std::string &hex);
std::string to_hex(const uint8_t *p, size_t n);
