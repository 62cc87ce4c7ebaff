/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// What a CBC call owes for a length, and OpenSSL's answer for it: for the
// zorb tests, the fuzz target and the race test alike. The length is the
// library's signed one; enciphering writes whole blocks of it and
// deciphering reads them, and a length of 0 or less owes nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

inline size_t whole_blocks(int32_t length) { return length > 0 ? (size_t(length) + 7) / 8 * 8 : 0; }

// OpenSSL's DES_ncbc_encrypt over `in` (the input's bytes, read as far as
// the call reads them): whole blocks out when enciphering, `length` bytes
// when deciphering (openssl_cbc.cpp; links OpenSSL's libcrypto).
std::vector<uint8_t> openssl_cbc(const std::vector<uint8_t> &in, int32_t length, const uint8_t key[8],
                                 const uint8_t iv[8], bool encipher);
