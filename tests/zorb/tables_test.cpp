// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The library's tables: the three exported ones as callers see them, and the
// key schedule's PC-1 and PC-2 tables, each entry checked against its rule
// or against the bit-by-bit reference. The published rows are checked where
// the tables are made, at compile time; the whole schedule is checked
// against the reference's PC-1, shifts and PC-2 in key_test.cpp.
#include <gtest/gtest.h>

#include "reference_des.h"
#include "test_util.h"

namespace {

TEST(tables, initial_permutation_table_follows_its_rule)
{
    for (uint32_t x = 0; x < 256; ++x) {
        uint32_t expected = 0;
        for (int n = 0; n < 8; ++n)
            expected |= (x >> (n ^ 1) & 1) << (4 * n);
        EXPECT_EQ(zorb_symbol_01[x], expected) << x;
    }
}

TEST(tables, final_permutation_table_follows_its_rule)
{
    for (uint32_t x = 0; x < 256; ++x) {
        uint32_t expected = 0;
        for (int i = 0; i < 4; ++i)
            expected |= (x >> i & 1) << (8 * (3 - i) + 1) | (x >> (i + 4) & 1) << (8 * (3 - i));
        EXPECT_EQ(zorb_symbol_00[x], expected) << x;
    }
}

TEST(tables, sbox_p_table_is_p_of_each_sbox)
{
    const int sbox_of_block[8] = {7, 1, 3, 5, 4, 6, 8, 2};
    for (int b = 0; b < 8; ++b) {
        int s = sbox_of_block[b];
        for (int x = 0; x < 64; ++x)
            EXPECT_EQ(zorb_symbol_02[b][x], ref::permute_p(uint32_t(ref::s_box(s, x)) << (4 * (8 - s))))
                << "block " << b << " entry " << x;
    }
}

TEST(tables, pc1_tables_hold_the_halves_of_single_key_bytes)
{
    for (int i = 0; i < 16; ++i) {
        uint32_t c, d;
        uint8_t key[8] = {};
        if (i < 8) {
            key[0] = uint8_t(i * 32);
            ref::pc1_halves(key, &c, &d);
            EXPECT_EQ(PC1_CL.word[i], c) << i;
            key[0] = 0;
            key[4] = uint8_t(i * 2);
            ref::pc1_halves(key, &c, &d);
            EXPECT_EQ(PC1_DR.word[i], d) << i;
        }
        key[0] = uint8_t(i * 2);
        key[4] = 0;
        ref::pc1_halves(key, &c, &d);
        EXPECT_EQ(PC1_DL.word[i], d) << i;
        key[0] = 0;
        key[4] = uint8_t(i * 16);
        ref::pc1_halves(key, &c, &d);
        EXPECT_EQ(PC1_CR.word[i], c) << i;
    }
}

// Where a subkey group sits in the word a PC-2 block gives: C feeds G4 G1 G3
// G2 (bits 29..24, 21..16, 13..8, 5..0), D feeds G7 G6 G8 G5.
uint32_t pc2_share(uint64_t subkey, bool from_c)
{
    auto g = [&](int n) { return uint32_t(subkey >> (48 - 6 * n) & 63); };
    return from_c ? g(4) << 24 | g(1) << 16 | g(3) << 8 | g(2) : g(7) << 24 | g(6) << 16 | g(8) << 8 | g(5);
}

TEST(tables, pc2_blocks_give_each_half_its_share_of_the_subkey)
{
    // The six C (or D) bits behind each block's index, its top bit first.
    const int c_bits[4][6] = {
        {1, 2, 3, 4, 5, 6}, {7, 8, 10, 11, 12, 13}, {14, 15, 16, 17, 23, 24}, {19, 20, 21, 26, 27, 28}};
    const int d_bits[4][6] = {
        {1, 2, 3, 4, 5, 6}, {8, 9, 11, 12, 13, 14}, {16, 17, 18, 19, 20, 21}, {22, 23, 24, 25, 27, 28}};
    for (int b = 0; b < 4; ++b)
        for (int x = 0; x < 64; ++x) {
            uint32_t c = 0, d = 0;
            for (int k = 0; k < 6; ++k)
                if (x >> (5 - k) & 1) {
                    c |= uint32_t(1) << (28 - c_bits[b][k]);
                    d |= uint32_t(1) << (28 - d_bits[b][k]);
                }
            EXPECT_EQ(PC2_C.block[b][x], pc2_share(ref::pc2_of(c, 0), true)) << b << " " << x;
            EXPECT_EQ(PC2_D.block[b][x], pc2_share(ref::pc2_of(0, d), false)) << b << " " << x;
        }
}

}  // namespace
