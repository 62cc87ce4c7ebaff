// The library's tables: the three exported ones as callers see them, and the
// key schedule's PC-1 and PC-2 tables, each entry checked against its rule
// or against the bit-by-bit reference, plus the published rows.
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
    EXPECT_EQ(zorb_symbol_01[0x01], 0x00000010u);
    EXPECT_EQ(zorb_symbol_01[0x02], 0x00000001u);
    EXPECT_EQ(zorb_symbol_01[0x80], 0x01000000u);
    EXPECT_EQ(zorb_symbol_01[0xFF], 0x11111111u);
}

TEST(tables, final_permutation_table_follows_its_rule)
{
    for (uint32_t x = 0; x < 256; ++x) {
        uint32_t expected = 0;
        for (int i = 0; i < 4; ++i)
            expected |= (x >> i & 1) << (8 * (3 - i) + 1) | (x >> (i + 4) & 1) << (8 * (3 - i));
        EXPECT_EQ(zorb_symbol_00[x], expected) << x;
    }
    EXPECT_EQ(zorb_symbol_00[0x01], 0x02000000u);
    EXPECT_EQ(zorb_symbol_00[0x10], 0x01000000u);
    EXPECT_EQ(zorb_symbol_00[0x80], 0x00000001u);
    EXPECT_EQ(zorb_symbol_00[0xFF], 0x03030303u);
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

    // block: entry 0, entry 1, entry 63
    const uint32_t published[8][3] = {
        {0x00100000, 0x02100001, 0x00100001}, {0x00808200, 0x00000000, 0x00808002},
        {0x00000104, 0x04010100, 0x00010100}, {0x00000080, 0x01040080, 0x20000080},
        {0x80401000, 0x80001040, 0x00401040}, {0x10000008, 0x10200000, 0x10002008},
        {0x08000820, 0x00000800, 0x08020800}, {0x40084010, 0x40004000, 0x00084000},
    };
    for (int b = 0; b < 8; ++b) {
        EXPECT_EQ(zorb_symbol_02[b][0], published[b][0]) << b;
        EXPECT_EQ(zorb_symbol_02[b][1], published[b][1]) << b;
        EXPECT_EQ(zorb_symbol_02[b][63], published[b][2]) << b;
    }
}

TEST(tables, pc1_tables_hold_the_halves_of_single_key_bytes)
{
    const uint32_t cl[8] = {0x0, 0x10, 0x1000, 0x1010, 0x100000, 0x100010, 0x101000, 0x101010};
    const uint32_t dl[16] = {0x0, 0x100000, 0x1000, 0x101000, 0x10, 0x100010, 0x1010, 0x101010,
                             0x1, 0x100001, 0x1001, 0x101001, 0x11, 0x100011, 0x1011, 0x101011};
    const uint32_t cr[16] = {0x0,       0x1,       0x100,     0x101,     0x10000,   0x10001,
                             0x10100,   0x10101,   0x1000000, 0x1000001, 0x1000100, 0x1000101,
                             0x1010000, 0x1010001, 0x1010100, 0x1010101};
    const uint32_t dr[8] = {0x0, 0x1000000, 0x10000, 0x1010000, 0x100, 0x1000100, 0x10100, 0x1010100};
    for (int i = 0; i < 16; ++i) {
        uint32_t c, d;
        uint8_t key[8] = {};
        if (i < 8) {
            key[0] = uint8_t(i * 32);
            ref::pc1_halves(key, &c, &d);
            EXPECT_EQ(PC1_CL.word[i], c) << i;
            EXPECT_EQ(PC1_CL.word[i], cl[i]) << i;
            key[0] = 0;
            key[4] = uint8_t(i * 2);
            ref::pc1_halves(key, &c, &d);
            EXPECT_EQ(PC1_DR.word[i], d) << i;
            EXPECT_EQ(PC1_DR.word[i], dr[i]) << i;
        }
        key[0] = uint8_t(i * 2);
        key[4] = 0;
        ref::pc1_halves(key, &c, &d);
        EXPECT_EQ(PC1_DL.word[i], d) << i;
        EXPECT_EQ(PC1_DL.word[i], dl[i]) << i;
        key[0] = 0;
        key[4] = uint8_t(i * 16);
        ref::pc1_halves(key, &c, &d);
        EXPECT_EQ(PC1_CR.word[i], c) << i;
        EXPECT_EQ(PC1_CR.word[i], cr[i]) << i;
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
    const int c_bits[4][6] = {{1, 2, 3, 4, 5, 6}, {7, 8, 10, 11, 12, 13}, {14, 15, 16, 17, 23, 24},
                              {19, 20, 21, 26, 27, 28}};
    const int d_bits[4][6] = {{1, 2, 3, 4, 5, 6}, {8, 9, 11, 12, 13, 14}, {16, 17, 18, 19, 20, 21},
                              {22, 23, 24, 25, 27, 28}};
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

TEST(tables, pc2_blocks_are_linear_with_the_published_single_bit_rows)
{
    const uint32_t c_rows[4][6] = {
        {0x00020000, 0x01000000, 0x00000020, 0x00000400, 0x00010000, 0x00000004},
        {0x10000000, 0x00000100, 0x00000001, 0x00080000, 0x00000800, 0x02000000},
        {0x00200000, 0x00000008, 0x20000000, 0x00100000, 0x00002000, 0x00040000},
        {0x00001000, 0x04000000, 0x00000002, 0x00000200, 0x08000000, 0x00000010}};
    const uint32_t d_rows[4][6] = {
        {0x00000200, 0x00200000, 0x00000008, 0x00000100, 0x00020000, 0x02000000},
        {0x00000400, 0x00000004, 0x08000000, 0x00100000, 0x00000020, 0x00001000},
        {0x20000000, 0x00040000, 0x00002000, 0x00000002, 0x00010000, 0x10000000},
        {0x00000800, 0x00080000, 0x00000010, 0x01000000, 0x00000001, 0x04000000}};
    for (int b = 0; b < 4; ++b)
        for (int x = 0; x < 64; ++x) {
            uint32_t c = 0, d = 0;
            for (int k = 0; k < 6; ++k)
                if (x & (32 >> k)) {
                    c |= c_rows[b][k];
                    d |= d_rows[b][k];
                }
            EXPECT_EQ(PC2_C.block[b][x], c) << b << " " << x;
            EXPECT_EQ(PC2_D.block[b][x], d) << b << " " << x;
        }
}

} // namespace
