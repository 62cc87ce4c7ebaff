// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// Key parity, the weak-key test and the two key schedules. The schedule is
// compared word for word with one laid out from the bit-by-bit reference's
// subkeys (PC-1, the shifts and PC-2 as the standard gives them), so any bit
// a faster build_key_schedule gets wrong shows. Parity and the weak-key test
// are checked through their exports of the outer layer too.
#include <gtest/gtest.h>
#include <string.h>

#include <random>

#include "reference_des.h"
#include "test_util.h"
#include "vectors.h"

namespace {

// Drives the key functions with exhaustive byte values, the weak-key table and seeded random keys.
// Where an inner function has an outer export, a small table pairs each name with its pointer, so
// one test body covers both and the trace names the one that failed. The schedule tests fill the
// output with a pattern before the call, which exposes words left unwritten or written when they
// should not be. The last test goes on from the schedule to the cipher, one block at a time.
bool odd(uint8_t b) { return __builtin_popcount(b) % 2 == 1; }

// Keeps the low byte of each draw and leaves parity as it falls, so these keys suit only calls
// that don't check it.
bytes random_key(std::mt19937 &rng)
{
    bytes k(8);
    for (uint8_t &b : k)
        b = uint8_t(rng());
    return k;
}

// Each inner function beside the export of the outer layer that callers
// reach for it.
struct parity_setter {
    const char *name;
    void (*set)(des_key key);
};
const parity_setter parity_setters[] = {{"set_odd_parity", set_odd_parity},
                                        {"zorb_symbol_13", zorb_symbol_13}};

struct weak_test {
    const char *name;
    int (*is_weak)(const des_key key);
};
const weak_test weak_tests[] = {{"key_is_weak", key_is_weak}, {"zorb_symbol_14", zorb_symbol_14}};

TEST(parity, set_odd_parity_fixes_bit_0_and_keeps_the_key_bits)
{
    for (const parity_setter &entry : parity_setters) {
        SCOPED_TRACE(entry.name);
        for (int pos = 0; pos < 8; ++pos)
            for (int v = 0; v < 256; ++v) {
                // Each of these bytes has a single bit set and so is already odd; only the byte at
                // pos can need a change.
                uint8_t key[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
                uint8_t before[8];
                key[pos] = uint8_t(v);
                memcpy(before, key, 8);
                entry.set(key);
                for (int i = 0; i < 8; ++i) {
                    EXPECT_TRUE(odd(key[i])) << pos << " " << v;
                    // Bit 0 is left out of the comparison because it is the one bit that may
                    // change: 0x03 has two bits set and becomes 0x02, while 0x02 stays.
                    EXPECT_EQ(key[i] & 0xFE, before[i] & 0xFE) << pos << " " << v;
                }
            }

        uint8_t zero[8] = {};
        entry.set(zero);
        EXPECT_EQ(bytes(zero, zero + 8), bytes(weak[0], weak[0] + 8));
    }
}

TEST(parity, key_has_odd_parity_checks_every_byte)
{
    for (int pos = 0; pos < 8; ++pos)
        for (int v = 0; v < 256; ++v) {
            uint8_t key[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
            key[pos] = uint8_t(v);
            uint8_t before[8];
            memcpy(before, key, 8);
            // The other seven bytes are odd, so the answer for the whole key depends on the byte
            // at pos alone.
            EXPECT_EQ(key_has_odd_parity(key), odd(uint8_t(v)) ? 1 : 0) << pos << " " << v;
            EXPECT_EQ(memcmp(key, before, 8), 0);
        }
    // Only the last byte is even, 0x03 with two bits set, which catches a loop that ends one byte
    // early.
    const uint8_t last_even[8] = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x03};
    EXPECT_EQ(key_has_odd_parity(last_even), 0);
}

TEST(weak_keys, every_row_is_reported_and_no_near_miss)
{
    for (const weak_test &entry : weak_tests) {
        SCOPED_TRACE(entry.name);
        for (int row = 0; row < 16; ++row) {
            uint8_t key[8];
            memcpy(key, weak[row], 8);
            EXPECT_EQ(entry.is_weak(key), 1) << row;
            EXPECT_EQ(key_has_odd_parity(key), 1) << row;
            for (int i = 0; i < 8; ++i) {
                key[i] ^= 1;  // the parity bit counts in the comparison
                EXPECT_EQ(entry.is_weak(key), 0) << row << " " << i;
                key[i] ^= 1;
                // Flips a key bit this time. Each change is undone by repeating the same XOR, so
                // the next byte starts from the exact table row again.
                key[i] ^= 0x10;
                EXPECT_EQ(entry.is_weak(key), 0) << row << " " << i;
                key[i] ^= 0x10;
            }
        }
        EXPECT_EQ(entry.is_weak(from_hex("0123456789abcdef").data()), 0);
    }
}

TEST(key_schedule, equals_the_reference_subkeys_in_the_engine_layout)
{
    std::mt19937 rng(4601);
    std::vector<bytes> keys;
    for (int i = 0; i < 16; ++i)
        keys.emplace_back(weak[i], weak[i] + 8);
    keys.push_back(bytes(8, 0));
    keys.push_back(bytes(8, 0xFF));
    for (int i = 0; i < 56; ++i) {  // each key bit alone
        bytes k(8, 0);
        // Seven key bits to a byte, from the top down: i = 7 sets 0x80 in byte 1 and i = 55 sets
        // 0x02 in byte 7. The shift never exceeds 6, so the parity bit is never chosen.
        k[i / 7] = uint8_t(0x80 >> (i % 7));
        keys.push_back(k);
    }
    for (int i = 0; i < 300; ++i)
        keys.push_back(random_key(rng));

    for (const bytes &k : keys) {
        key_schedule s;
        // A word that is never written would keep 0xA5A5A5A5, which also fails the mask test
        // below.
        memset(&s, 0xA5, sizeof s);
        EXPECT_EQ(build_key_schedule(k.data(), &s), 0);
        key_schedule expected = ref::schedule_words(k.data());
        for (int r = 0; r < 16; ++r)
            for (int w = 0; w < 2; ++w) {
                EXPECT_EQ(s.pair[r][w], expected.pair[r][w])
                    << to_hex(k.data(), 8) << " round " << r + 1 << " word " << w;
                // Each byte of a schedule word carries six subkey bits, so its top two bits have
                // to be clear.
                EXPECT_EQ(s.pair[r][w] & 0xC0C0C0C0u, 0u);
            }
    }
}

TEST(key_schedule, parity_bits_change_nothing)
{
    std::mt19937 rng(77);
    for (int i = 0; i < 200; ++i) {
        bytes k = random_key(rng);
        bytes flipped = k;
        // The low eight bits of one draw decide, byte by byte, whether the parity bit is flipped;
        // a mask of 0x05 flips it in bytes 0 and 2.
        uint32_t mask = rng();
        for (int b = 0; b < 8; ++b)
            flipped[b] ^= uint8_t(mask >> b & 1);
        key_schedule a = schedule_of(k.data()), b = schedule_of(flipped.data());
        EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << to_hex(k.data(), 8);
    }
}

struct validated_case {
    const char *key;
    int result;
};

TEST(key_schedule, validated_tests_parity_then_weakness)
{
    // The results are -1 for a byte of even parity, -2 for a weak key whose parity is right, and 0
    // when a schedule was built.
    const validated_case cases[] = {
        {"0000000000000000", -1},  // even parity and weak once fixed: parity first
        {"fefefefefefefefe", -2}, {"0101010101010101", -2}, {"e0fee0fef1fef1fe", -2},
        {"0123456789abcdee", -1},  // only the last byte even
        {"0123456789abcdef", 0},  {"133457799bbcdff1", 0},  {"49e95d6d4ca229bf", 0},
    };
    for (const validated_case &c : cases) {
        bytes k = from_hex(c.key);
        key_schedule s, untouched;
        memset(&s, 0x5A, sizeof s);
        // A copy of the filled schedule, to show further down that a refused key leaves the
        // caller's schedule as it was, byte for byte.
        memcpy(&untouched, &s, sizeof s);
        EXPECT_EQ(validated_key_schedule(k.data(), &s), c.result) << c.key;
        if (c.result == 0) {
            key_schedule expected = schedule_of(k.data());
            EXPECT_EQ(memcmp(&s, &expected, sizeof s), 0) << c.key;
        } else {
            EXPECT_EQ(memcmp(&s, &untouched, sizeof s), 0) << c.key;
        }
    }
}

TEST(engine, forward_and_backward_are_inverses_and_match_the_reference)
{
    std::mt19937 rng(1046);
    // With an iv of zeros the XOR before the first block changes nothing, so CBC over 8 bytes is
    // the bare block cipher and can be compared with ref::des.
    static const uint8_t zero_iv[8] = {};
    for (int i = 0; i < 400; ++i) {
        // The first 16 rounds go through the weak-key table, the rest use random keys.
        bytes k = i < 16 ? bytes(weak[i], weak[i] + 8) : random_key(rng);
        bytes block = random_key(rng);
        bytes c = encipher(block, k.data(), zero_iv);
        uint8_t expected[8];
        ref::store64(expected, ref::des(ref::load64(block.data()), k.data(), true));
        EXPECT_EQ(c, bytes(expected, expected + 8)) << to_hex(k.data(), 8) << " " << to_hex(block.data(), 8);
        EXPECT_EQ(decipher(c, 8, k.data(), zero_iv), block);
    }
}

}  // namespace
