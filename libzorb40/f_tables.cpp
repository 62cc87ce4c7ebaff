// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The round engine's three tables, exported as data. They are computed at
// compile time from the arrays of FIPS 46-3, so they sit in read-only memory
// that every process shares, and loading the library initialises nothing.
#include "zorb_types.h"

namespace {

using u64 = uint64_t;

// clang-format off: the published tables keep their rows.
// S-boxes S1 to S8: s_box[s - 1][row][column].
constexpr u8 s_box[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};

// P: output bit i + 1 is input bit p_perm[i] (bits numbered 1 to 32).
constexpr u8 p_perm[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                           2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// IP: output bit i + 1 is input bit ip_perm[i] (bits numbered 1 to 64).
constexpr u8 ip_perm[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                            62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                            57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                            61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// E: output bit i + 1 is input bit e_perm[i]; six bits per S-box, S1 first.
constexpr u8 e_perm[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                           12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                           22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
// clang-format on

// The S-box each block of sbox_p_table serves, in the round function's order.
constexpr int block_sbox[8] = {7, 1, 3, 5, 4, 6, 8, 2};

consteval u32 permute_p(u32 v)
{
    u32 out = 0;
    for (int i = 0; i < 32; ++i)
        if (v >> (32 - p_perm[i]) & 1)
            out |= u32(1) << (31 - i);
    return out;
}

// Entry x of the block for S-box s: P applied to s(x) in the nibble that s
// feeds (S1 the most significant). The row is x's outer bits, the column
// its middle four.
consteval sbox_p_blocks make_sbox_p_table()
{
    sbox_p_blocks t{};
    for (int b = 0; b < 8; ++b) {
        int s = block_sbox[b];
        for (int x = 0; x < 64; ++x) {
            int row = (x >> 4 & 2) | (x & 1);
            int column = x >> 1 & 15;
            t.block[b][x] = permute_p(u32(s_box[s - 1][row][column]) << (4 * (8 - s)));
        }
    }
    return t;
}

// Bit n XOR 1 of x goes to word bit 4n: the eight bits spread over the
// lowest bit of each nibble, each pair swapped.
consteval word_table<256> make_initial_permutation_table()
{
    word_table<256> t{};
    for (u32 x = 0; x < 256; ++x)
        for (int n = 0; n < 8; ++n)
            if (x >> (n ^ 1) & 1)
                t.word[x] |= u32(1) << (4 * n);
    return t;
}

// Bit i of x goes to word bit 8(3 - i) + 1 and bit i + 4 to word bit 8(3 - i):
// two bits at the bottom of each byte.
consteval word_table<256> make_final_permutation_table()
{
    word_table<256> t{};
    for (u32 x = 0; x < 256; ++x)
        for (int i = 0; i < 4; ++i) {
            if (x >> i & 1)
                t.word[x] |= u32(1) << (8 * (3 - i) + 1);
            if (x >> (i + 4) & 1)
                t.word[x] |= u32(1) << (8 * (3 - i));
        }
    return t;
}

constexpr sbox_p_blocks sbox_p = make_sbox_p_table();
constexpr word_table<256> ip_words = make_initial_permutation_table();
constexpr word_table<256> fp_words = make_final_permutation_table();

// The published rows of the three tables.
static_assert(ip_words.word[0x01] == 0x00000010 && ip_words.word[0x02] == 0x00000001 &&
              ip_words.word[0x80] == 0x01000000 && ip_words.word[0xFF] == 0x11111111);
static_assert(fp_words.word[0x01] == 0x02000000 && fp_words.word[0x10] == 0x01000000 &&
              fp_words.word[0x80] == 0x00000001 && fp_words.word[0xFF] == 0x03030303);

// clang-format off: the published tables keep their rows.
constexpr u32 sbox_p_rows[8][3] = {
    {0x00100000, 0x02100001, 0x00100001}, {0x00808200, 0x00000000, 0x00808002},
    {0x00000104, 0x04010100, 0x00010100}, {0x00000080, 0x01040080, 0x20000080},
    {0x80401000, 0x80001040, 0x00401040}, {0x10000008, 0x10200000, 0x10002008},
    {0x08000820, 0x00000800, 0x08020800}, {0x40084010, 0x40004000, 0x00084000},
};
// clang-format on

consteval bool sbox_p_rows_hold()
{
    for (int b = 0; b < 8; ++b)
        if (sbox_p.block[b][0] != sbox_p_rows[b][0] || sbox_p.block[b][1] != sbox_p_rows[b][1] ||
            sbox_p.block[b][63] != sbox_p_rows[b][2])
            return false;
    return true;
}
static_assert(sbox_p_rows_hold());

// The table-driven permutations equal the standard's IP and its inverse.
// Both sides move bits without mixing them, so the 64 single-bit blocks
// prove it for every block.
consteval u64 standard_ip(u64 in)
{
    u64 out = 0;
    for (int i = 0; i < 64; ++i)
        if (in >> (64 - ip_perm[i]) & 1)
            out |= u64(1) << (63 - i);
    return out;
}

consteval u64 standard_ip_inverse(u64 in)
{
    u64 out = 0;
    for (int i = 0; i < 64; ++i)
        if (in >> (63 - i) & 1)
            out |= u64(1) << (64 - ip_perm[i]);
    return out;
}

consteval u32 spread(const u32 *t, u32 a)
{
    return t[a >> 24] | t[(a >> 16) & 0xFF] << 1 | t[(a >> 8) & 0xFF] << 2 | t[a & 0xFF] << 3;
}

consteval u32 gather(const u32 *f, u32 m)
{
    return f[m >> 24] << 6 | f[(m >> 16) & 0xFF] << 4 | f[(m >> 8) & 0xFF] << 2 | f[m & 0xFF];
}

consteval bool permutations_match_standard()
{
    for (int bit = 0; bit < 64; ++bit) {
        u64 block = u64(1) << bit;
        u32 left = u32(block >> 32);
        u32 right = u32(block);
        u32 a = (left & 0x55555555u) << 1 | (right & 0x55555555u);
        u32 b = (left & 0xAAAAAAAAu) | (right & 0xAAAAAAAAu) >> 1;
        u64 ip = u64(spread(ip_words.word, a)) << 32 | spread(ip_words.word, b);
        if (ip != standard_ip(block))
            return false;

        // Halves L16 (high) and R16 (low) after the rounds; the preoutput is R16 L16.
        u32 l = u32(block >> 32);
        u32 r = u32(block);
        u32 m = (r & 0x0F0F0F0Fu) << 4 | (l & 0x0F0F0F0Fu);
        u32 n = (r & 0xF0F0F0F0u) | (l & 0xF0F0F0F0u) >> 4;
        u64 fp = u64(gather(fp_words.word, m)) << 32 | gather(fp_words.word, n);
        if (fp != standard_ip_inverse(u64(r) << 32 | l))
            return false;
    }
    return true;
}
static_assert(permutations_match_standard());

// The two rotations of the round function realise E: the six bits each block
// is indexed by are the six bits E feeds into that block's S-box.
consteval bool rotations_match_expansion()
{
    for (int b = 0; b < 8; ++b) {
        int s = block_sbox[b];
        int low = 24 - 8 * (b % 4);  // bits low + 5 .. low of X or Y
        for (int k = 0; k < 6; ++k) {
            int word_bit = low + 5 - k;
            // X = R rotated right by 11, Y = R rotated left by 9.
            int r_word_bit = b < 4 ? (word_bit + 11) % 32 : (word_bit + 32 - 9) % 32;
            if (32 - r_word_bit != e_perm[6 * (s - 1) + k])
                return false;
        }
    }
    return true;
}
static_assert(rotations_match_expansion());

// The eight values of one round never share a bit, so OR equals XOR.
consteval bool blocks_are_disjoint()
{
    u32 seen = 0;
    for (int b = 0; b < 8; ++b) {
        u32 bits = 0;
        for (int x = 0; x < 64; ++x)
            bits |= sbox_p.block[b][x];
        if (seen & bits)
            return false;
        seen |= bits;
    }
    return seen == 0xFFFFFFFFu;
}
static_assert(blocks_are_disjoint());

// sbox_p_table's blocks widened to 256 entries, entry i holding entry i & 63
// rotated right by 11: indexed by a whole byte whose top two bits are not
// the group's, it gives the round function's value in the form the chained
// loops and the i386 deciphering step keep their halves in (see
// round_engine.h).
consteval sbox_p_byte_blocks make_sbox_p_bytes_x()
{
    sbox_p_byte_blocks t{};
    for (int b = 0; b < 8; ++b)
        for (int i = 0; i < 256; ++i)
            t.block[b][i] = rotate_right(sbox_p.block[b][i & 63], 11);
    return t;
}

#if defined(__x86_64__)

// The block of sbox_p_table whose group byte j of a keyed 64-bit half
// holds: bytes 0 to 3 are X's (S5, S3, S1, S7), bytes 4 to 7 Y's (S2, S8,
// S6, S4).
constexpr int block_of_byte[8] = {3, 2, 1, 0, 7, 6, 5, 4};

consteval sbox_p_wide_blocks make_sbox_p_wide()
{
    sbox_p_wide_blocks t{};
    for (int j = 0; j < 8; ++j)
        for (int g = 0; g < 64; ++g)
            t.entry[j][g][0] = to_wide_form(sbox_p.block[block_of_byte[j]][g]);
    return t;
}

constexpr sbox_p_wide_blocks sbox_p_wide_table = make_sbox_p_wide();

// A round in the 64-bit form gives the round function's value in that
// form: for halves R spread over all bits and key pairs with bits 7..6 of
// every byte clear, the XOR of the eight entries picked by the bytes of
// (to_wide_form(R) ^ (k0 | k1 << 32) << 1) & 0x7E7E7E7E7E7E7E7E, each byte
// twice a group, equals wide_form of the OR of the round function's eight
// lookups.
consteval bool wide_round_matches()
{
    u32 seed = 0x2545F491u;
    for (int n = 0; n < 2000; ++n) {
        seed = seed * 1664525u + 1013904223u;
        u32 r = seed;
        seed = seed * 1664525u + 1013904223u;
        u32 k0 = seed & 0x3F3F3F3Fu;
        seed = seed * 1664525u + 1013904223u;
        u32 k1 = seed & 0x3F3F3F3Fu;
        u32 x = rotate_right(r, 11) ^ k0;
        u32 y = rotate_left(r, 9) ^ k1;
        u32 f = 0;
        for (int b = 0; b < 4; ++b) {
            f |= sbox_p.block[b][x >> (24 - 8 * b) & 63];
            f |= sbox_p.block[b + 4][y >> (24 - 8 * b) & 63];
        }
        u64 keyed = (to_wide_form(r) ^ (u64(k1) << 32 | k0) << 1) & 0x7E7E7E7E7E7E7E7Eu;
        u64 wide = 0;
        for (int j = 0; j < 8; ++j) {
            u64 g = (keyed >> (8 * j) & 255) / 2;
            wide ^= sbox_p_wide_table.entry[j][g][0] ^ sbox_p_wide_table.entry[j][g][1];
        }
        if (wide != to_wide_form(f) || rotate_left(u32(wide), 10) != f)
            return false;
    }
    return true;
}
static_assert(wide_round_matches());
#endif

}  // namespace

extern "C" {
#if defined(__x86_64__)
// Not exported: the deciphering step on x86_64 (see round_engine.h).
constinit const sbox_p_wide_blocks sbox_p_wide = sbox_p_wide_table;
#endif

// Not exported: the chained loops and the i386 deciphering step index it
// with a byte of a keyed half, which saves masking each group (see
// round_engine.h).
constinit const sbox_p_byte_blocks sbox_p_bytes_x = make_sbox_p_bytes_x();

constinit const word_table<256> final_permutation_table = fp_words;
constinit const word_table<256> initial_permutation_table = ip_words;
constinit const sbox_p_blocks sbox_p_table = sbox_p;

extern const uint32_t zorb_symbol_00[256] ZORB_EXPORT_OF(final_permutation_table);
extern const uint32_t zorb_symbol_01[256] ZORB_EXPORT_OF(initial_permutation_table);
extern const uint32_t zorb_symbol_02[8][64] ZORB_EXPORT_OF(sbox_p_table);
}
