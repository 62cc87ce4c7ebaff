/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// Small helpers shared by the zorb tests: byte strings and one-line calls of
// the library's CBC routines.
#pragma once

#include <stdint.h>

#include <random>
#include <vector>

#include "zorb_types.h"

using bytes = std::vector<uint8_t>;

// n bytes from a seeded generator, so that a failing case can be replayed.
inline bytes random_bytes(std::mt19937 &rng, size_t n)
{
    bytes b(n);
    for (uint8_t &x : b)
        x = uint8_t(rng());
    return b;
}

inline key_schedule schedule_of(const uint8_t *key)
{
    key_schedule s;
    build_key_schedule(key, &s);
    return s;
}

// cbc_cipher enciphering: whole blocks out.
inline bytes encipher(const bytes &in, const uint8_t *key, const uint8_t *iv)
{
    key_schedule s = schedule_of(key);
    bytes out((in.size() + 7) / 8 * 8);
    cbc_cipher(in.data(), out.data(), int32_t(in.size()), &s, iv, 1);
    return out;
}

// cbc_cipher deciphering whole blocks of `in` into `length` bytes.
inline bytes decipher(const bytes &in, size_t length, const uint8_t *key, const uint8_t *iv)
{
    key_schedule s = schedule_of(key);
    bytes out(length);
    cbc_cipher(in.data(), out.data(), int32_t(length), &s, iv, 0);
    return out;
}

// One block of DES: CBC with a zero iv.
inline bytes des_block_of(const bytes &block, const bytes &key, bool encipher_it)
{
    static const uint8_t zero_iv[8] = {};
    return encipher_it ? encipher(block, key.data(), zero_iv) : decipher(block, 8, key.data(), zero_iv);
}
