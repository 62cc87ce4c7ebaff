// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The outer layer's own work: the 32-bit key type of its string-to-key
// entry, the 40-bit key reduction, the key schedule that applies it and the
// fixed word; and that the public header's prototypes are the library's own.
// Its other entries only forward, and are checked beside the functions they
// forward to (cbc_test.cpp, key_test.cpp) and as loaded (dlopen_test.cpp).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <type_traits>

#include "test_util.h"
#include "vectors.h"

namespace {

// What callers are given in zorb40.h is what the library defines.
static_assert(std::is_same_v<decltype(zorb_symbol_03), decltype(build_key_schedule)>);
static_assert(std::is_same_v<decltype(zorb_symbol_04), decltype(cbc_checksum)>);
static_assert(std::is_same_v<decltype(zorb_symbol_05), decltype(cbc_cipher)>);
static_assert(std::is_same_v<decltype(zorb_symbol_06), decltype(key_has_odd_parity)>);
static_assert(std::is_same_v<decltype(zorb_symbol_07), decltype(set_odd_parity)>);
static_assert(std::is_same_v<decltype(zorb_symbol_08), decltype(key_is_weak)>);
static_assert(std::is_same_v<decltype(zorb_symbol_09), decltype(validated_key_schedule)>);
static_assert(std::is_same_v<decltype(zorb_symbol_10), decltype(derive_key_from_string)>);
static_assert(std::is_same_v<decltype(zorb_symbol_11), decltype(api_cbc_checksum)>);
static_assert(std::is_same_v<decltype(zorb_symbol_12), decltype(api_cbc_cipher)>);
static_assert(std::is_same_v<decltype(zorb_symbol_13), decltype(api_set_odd_parity)>);
static_assert(std::is_same_v<decltype(zorb_symbol_14), decltype(api_key_is_weak)>);
static_assert(std::is_same_v<decltype(zorb_symbol_15), decltype(reduce_key_to_40_bits)>);
static_assert(std::is_same_v<decltype(zorb_symbol_16), decltype(reduced_key_schedule)>);
static_assert(std::is_same_v<decltype(zorb_symbol_17), decltype(api_derive_key_from_string)>);
static_assert(std::is_same_v<decltype(zorb_symbol_19), decltype(library_constant)>);
// 1024 bytes are 256 entries of four bytes; 2048 are 8 blocks of 64 such entries.
static_assert(sizeof zorb_symbol_00 == sizeof final_permutation_table && sizeof zorb_symbol_00 == 1024);
static_assert(sizeof zorb_symbol_01 == sizeof initial_permutation_table && sizeof zorb_symbol_01 == 1024);
static_assert(sizeof zorb_symbol_02 == sizeof sbox_p_table && sizeof zorb_symbol_02 == 2048);
// 128 bytes leave 8 for each of the 16 DES rounds.
static_assert(sizeof(key_schedule) == 128);

TEST(wrapper, derive_entry_takes_the_low_16_bits_of_its_key_type)
{
    bytes s = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
    data_record string{0, 8, s.data()};
    struct type_case {
        uint32_t type;
        uint32_t result;
    };
    // The upper half of the type must not matter either way: 0x10001 and 0xFFFF0001 both reduce to
    // 1 and are accepted, while 0x10002 reduces to 2 and 0x10000 to 0, which are refused.
    const type_case cases[] = {{1, 0},
                               {0x10001, 0},
                               {0xFFFF0001u, 0},
                               {2, ERR_KEYTYPE_UNSUPPORTED},
                               {0x10002, ERR_KEYTYPE_UNSUPPORTED},
                               {0x10000, ERR_KEYTYPE_UNSUPPORTED}};
    for (const type_case &c : cases) {
        // Contents start out null, so finding them null after a refused type shows that the call
        // left no buffer behind.
        key_record key{};
        EXPECT_EQ(api_derive_key_from_string(c.type, &key, &string, nullptr), c.result) << c.type;
        if (c.result == 0) {
            ASSERT_NE(key.contents, nullptr);
            EXPECT_EQ(to_hex(key.contents, 8), "8910856eba8ce6d5");
            // On success the buffer belongs to the caller, who releases it with free.
            free(key.contents);
        } else {
            EXPECT_EQ(key.contents, nullptr);
        }
    }
}

TEST(reduction, published_rows)
{
    struct row {
        uint8_t in, out;
    };
    // Bit 0 is recomputed so that the count of ones stays odd or even as before. 0xFE has seven
    // ones and its kept bits 0x0E have three, both odd, so bit 0 stays clear; 0x80 loses its only
    // one, so bit 0 is set and gives 0x01.
    const row rows[] = {{0xFE, 0x0E}, {0x80, 0x01}, {0x1F, 0x0E}, {0xE0, 0x01}, {0x01, 0x01}};
    for (const row &r : rows)
        for (int pos = 0; pos < 8; ++pos) {
            uint8_t key[8] = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
            key[pos] = r.in;
            reduce_key_to_40_bits(key);
            EXPECT_EQ(key[pos], pos % 2 == 0 ? r.out : r.in) << int(r.in) << " at " << pos;
        }
}

// For every byte value: an even position loses key bits 7 to 4, keeps bits
// 3 to 1 and keeps its parity; an odd position keeps the byte.
TEST(reduction, clears_four_key_bits_of_even_bytes_and_keeps_parity)
{
    // Four even bytes losing four key bits each take 16 from the 56 bits of a DES key, which
    // leaves 40. For example 0x35, with four ones, keeps 0x04 and needs bit 0 set to stay even,
    // giving 0x05.
    for (int pos = 0; pos < 8; ++pos)
        for (int v = 0; v < 256; ++v) {
            uint8_t key[8] = {};
            key[pos] = uint8_t(v);
            reduce_key_to_40_bits(key);
            uint8_t b = key[pos];
            if (pos % 2) {
                EXPECT_EQ(b, v);
            } else {
                EXPECT_EQ(b & 0xF0, 0) << v;
                EXPECT_EQ(b & 0x0E, v & 0x0E) << v;
                EXPECT_EQ(__builtin_popcount(b) % 2, __builtin_popcount(v) % 2) << v;
            }
            // A reduced byte already has a clear high nibble and the right bit 0, so a second pass
            // must find nothing to change. Callers may therefore pass a key that was reduced
            // before.
            uint8_t again[8];
            memcpy(again, key, 8);
            reduce_key_to_40_bits(again);
            EXPECT_EQ(memcmp(again, key, 8), 0) << "twice differs from once: " << v;
        }
}

TEST(reduction, reduced_schedule_reduces_the_callers_key_first)
{
    std::mt19937 rng(4040);
    for (int i = 0; i < 100; ++i) {
        bytes key = random_bytes(rng, 8);
        // Reduction keeps each byte's parity as it finds it, so the odd parity expected of k
        // further down depends on this call.
        set_odd_parity(key.data());
        bytes reduced = key;
        reduce_key_to_40_bits(reduced.data());

        // reduced_key_schedule writes the reduced key back into its argument. Working on a copy
        // keeps the full key for building the variant below.
        bytes k = key;
        key_schedule s;
        EXPECT_EQ(reduced_key_schedule(k.data(), &s), 0);
        EXPECT_EQ(k, reduced);
        EXPECT_EQ(key_has_odd_parity(k.data()), 1);
        key_schedule expected = schedule_of(reduced.data());
        EXPECT_EQ(memcmp(&s, &expected, sizeof s), 0);

        // High nibbles of the even bytes and the parity bits no longer count.
        bytes other = key;
        uint32_t noise = rng();
        // Mask 0xF1 flips only the high nibble and bit 0 of even bytes, and odd bytes change in
        // bit 0 alone. The reduced keys may still differ in bit 0, because parity is carried over,
        // but the schedules must match since PC-1 skips that bit.
        for (int b = 0; b < 8; ++b)
            other[b] ^= uint8_t(b % 2 == 0 ? (noise >> (4 * b)) & 0xF1 : (noise >> b) & 1);
        key_schedule t;
        reduced_key_schedule(other.data(), &t);
        EXPECT_EQ(memcmp(&s, &t, sizeof s), 0);
    }
}

TEST(reduction, weak_key_0101_is_unchanged_and_expanded)
{
    // The call may write to its key argument, so it gets a copy and weak[0] stays intact for the
    // comparisons.
    uint8_t key[8];
    memcpy(key, weak[0], 8);
    key_schedule s;
    // All key bits of this key are zero, and so are its DES subkeys. The filler tells a schedule
    // that was really written from memory that merely happened to be zero.
    memset(&s, 0xA5, sizeof s);
    EXPECT_EQ(reduced_key_schedule(key, &s), 0);
    EXPECT_EQ(memcmp(key, weak[0], 8), 0);
    key_schedule expected = schedule_of(weak[0]);
    EXPECT_EQ(memcmp(&s, &expected, sizeof s), 0);
}

TEST(wrapper, library_constant)
{
    // The static_assert on this pair compares only signatures, so the value is checked through
    // both the internal function and the exported entry.
    EXPECT_EQ(library_constant(), 0x03010028u);
    EXPECT_EQ(zorb_symbol_19(), 0x03010028u);
}

}  // namespace
