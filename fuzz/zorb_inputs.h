/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// What the libzorb40 fuzzers draw from their input: lengths, keys and byte
// strings longer than the input itself.
#pragma once

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

using bytes = std::vector<uint8_t>;

// The four weak and twelve semi-weak keys with odd parity (FIPS 74).
inline constexpr uint8_t weak_keys[16][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E}, {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}, {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1}, {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1}, {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE}, {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E}, {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE}, {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

// Lengths from 0 to 72 (a few blocks, every short tail), from 0 to 4104
// (around a page), or the edges: nothing, negative, the most negative, and
// the lengths around 4096.
inline int32_t draw_length(FuzzedDataProvider &in)
{
    static constexpr int32_t edges[] = {0,    -1,   -8,   INT32_MIN, 4095, 4096, 4097,
                                        4098, 4099, 4100, 4101,      4102, 4103};
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        return in.ConsumeIntegralInRange<int32_t>(0, 72);
    case 1:
        return in.ConsumeIntegralInRange<int32_t>(0, 4104);
    default:
        return in.PickValueInArray(edges);
    }
}

// Any 8 bytes, a weak or semi-weak key, or one of them with one bit flipped
// (a parity bit or a key bit).
inline void draw_key(FuzzedDataProvider &in, uint8_t key[8])
{
    const int kind = in.ConsumeIntegralInRange(0, 3);
    if (kind <= 1) {
        memcpy(key, weak_keys[in.ConsumeIntegralInRange(0, 15)], 8);
        if (kind == 1) {
            const int bit = in.ConsumeIntegralInRange(0, 63);
            key[bit / 8] ^= uint8_t(1 << (bit % 8));
        }
        return;
    }
    memset(key, 0, 8);
    bytes b = in.ConsumeBytes<uint8_t>(8);
    std::copy(b.begin(), b.end(), key);
}

// n bytes: what the input still holds, then a sequence seeded from it, so
// that lengths beyond the input's own size are still driven by it.
inline bytes draw_bytes(FuzzedDataProvider &in, size_t n)
{
    bytes out = in.ConsumeBytes<uint8_t>(n);
    uint64_t x = 0x9E3779B97F4A7C15u ^ out.size();
    for (uint8_t b : out)
        x = (x ^ b) * 0x100000001B3u;
    while (out.size() < n) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out.push_back(uint8_t(x >> 24));
    }
    return out;
}

// memcmp for n bytes that may be none (where a pointer may then be null).
inline bool same_bytes(const uint8_t *a, const uint8_t *b, size_t n)
{
    return n == 0 || memcmp(a, b, n) == 0;
}
