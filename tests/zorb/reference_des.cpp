// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

#include "reference_des.h"

namespace ref {

namespace {

// Computes DES on 64-bit integers whose top bit is bit 1, the numbering the tables use, so that
// permute can apply each permutation directly. load64 and store64 convert between bytes and that
// form; subkeys turns a key into 16 round keys, and des runs the rounds through f. The CBC
// functions chain des block by block, and string_to_key folds its input into a key for
// cbc_checksum. Nothing is kept between calls: each des call derives its subkeys again.
const uint8_t ip[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                        62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                        57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                        61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// Undoes ip: ip puts input bit 58 first, and entry 58 here is 1, which sends it back.
const uint8_t fp[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                        38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                        36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                        34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

// Widens 32 bits to 48 by using the bits at the edges of each group of four twice: 4 and 5 end the
// first group of six and begin the second. Bits 32 and 1 wrap round.
const uint8_t e[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                       12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                       22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

const uint8_t p[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                       2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Leaves out 8, 16 and so on up to 64, the parity bits. The first 28 entries make C, the last 28
// D.
const uint8_t pc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                         35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                         46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// Picks 48 of the 56 bits; the first 24 entries draw on C alone (1 to 28), the last 24 on D.
const uint8_t pc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                         26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                         51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

const uint8_t s_rows[8][4][16] = {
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

// The shifts add up to 28, so after round 16 both halves are back where PC-1 left them.
const int shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Output bit i + 1 (of n, counted from the top) is input bit table[i] (of
// width bits, counted from the top).
uint64_t permute(uint64_t in, const uint8_t *table, int n, int width)
{
    uint64_t out = 0;
    // Entries must lie between 1 and width: with width 64, entry 1 shifts by 63 to reach the top
    // bit and entry 64 shifts by 0.
    for (int i = 0; i < n; ++i)
        out = out << 1 | (in >> (width - table[i]) & 1);
    return out;
}

uint32_t f(uint32_t r, uint64_t k)
{
    uint64_t x = permute(r, e, 48, 32) ^ k;
    uint32_t s_out = 0;
    // S-box 1 takes the top six bits (shift 42) and S-box 8 the lowest six (shift 0); their
    // four-bit results line up in the same order.
    for (int i = 0; i < 8; ++i)
        s_out = s_out << 4 | s_box(i + 1, int(x >> (42 - 6 * i) & 63));
    return permute_p(s_out);
}

// x must fit in 28 bits. The mask drops what moves past bit 27: 0x8000001 rotated by 1 gives
// 0x0000003.
uint64_t rotate28(uint64_t x, int n) { return (x << n | x >> (28 - n)) & 0x0FFFFFFF; }

}  // namespace

// The outer two bits choose the row and the middle four the column. For s 1 and x 27 (011011) that
// is row 1, column 13, which holds 5.
int s_box(int s, int x) { return s_rows[s - 1][(x >> 4 & 2) | (x & 1)][x >> 1 & 15]; }

uint32_t permute_p(uint32_t v) { return uint32_t(permute(v, p, 32, 32)); }

uint64_t load64(const uint8_t *b)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | b[i];
    return v;
}

void store64(uint8_t *b, uint64_t v)
{
    for (int i = 7; i >= 0; --i, v >>= 8)
        b[i] = uint8_t(v);
}

// These are the halves before any rotation; subkeys rotates them once before it takes K1.
void pc1_halves(const uint8_t key[8], uint32_t *c, uint32_t *d)
{
    uint64_t cd = permute(load64(key), pc1, 56, 64);
    *c = uint32_t(cd >> 28);
    *d = uint32_t(cd & 0x0FFFFFFF);
}

// d must fit in 28 bits, or its upper bits would run into c.
uint64_t pc2_of(uint32_t c, uint32_t d) { return permute(uint64_t(c) << 28 | d, pc2, 48, 56); }

void subkeys(const uint8_t key[8], uint64_t k[16])
{
    uint64_t cd = permute(load64(key), pc1, 56, 64);
    uint64_t c = cd >> 28, d = cd & 0x0FFFFFFF;
    // Rotations accumulate and come before PC-2, so K3 is taken after a total shift of 1 + 1 + 2 =
    // 4.
    for (int r = 0; r < 16; ++r) {
        c = rotate28(c, shifts[r]);
        d = rotate28(d, shifts[r]);
        k[r] = permute(c << 28 | d, pc2, 48, 56);
    }
}

uint64_t des(uint64_t block, const uint8_t key[8], bool encipher)
{
    uint64_t k[16];
    subkeys(key, k);
    uint64_t x = permute(block, ip, 64, 64);
    uint32_t l = uint32_t(x >> 32), r = uint32_t(x);
    for (int i = 0; i < 16; ++i) {
        // Deciphering is the same loop with the subkeys taken from K16 down to K1.
        uint32_t next = l ^ f(r, k[encipher ? i : 15 - i]);
        l = r;
        r = next;
    }
    // The halves go in swapped, r on top; without this the same rounds in reverse key order would
    // not undo the block.
    return permute(uint64_t(r) << 32 | l, fp, 64, 64);
}

key_schedule schedule_words(const uint8_t key[8])
{
    uint64_t k[16];
    subkeys(key, k);
    key_schedule s;
    for (int r = 0; r < 16; ++r) {
        // G1 is the top six bits of the subkey (shift 42) and G8 the lowest (shift 0).
        auto g = [&](int n) { return uint32_t(k[r] >> (48 - 6 * n) & 63); };
        s.pair[r][0] = g(7) << 24 | g(1) << 16 | g(3) << 8 | g(5);
        s.pair[r][1] = g(4) << 24 | g(6) << 16 | g(8) << 8 | g(2);
    }
    return s;
}

bytes cbc_encipher(const bytes &in, const uint8_t key[8], const uint8_t iv[8])
{
    bytes padded = in;
    // Rounds up to a multiple of 8: 13 bytes become 16, 16 stay 16, and empty input gives no
    // blocks.
    padded.resize((in.size() + 7) / 8 * 8, 0);
    bytes out(padded.size());
    uint64_t chain = load64(iv);
    for (size_t i = 0; i < padded.size(); i += 8) {
        chain = des(chain ^ load64(&padded[i]), key, true);
        store64(&out[i], chain);
    }
    return out;
}

bytes cbc_decipher(const bytes &in, size_t length, const uint8_t key[8], const uint8_t iv[8])
{
    bytes out(in.size());
    uint64_t chain = load64(iv);
    for (size_t i = 0; i + 8 <= in.size(); i += 8) {
        uint64_t c = load64(&in[i]);
        store64(&out[i], des(c, key, false) ^ chain);
        // The next block is XORed with this cipher block, not with the plain text just stored.
        chain = c;
    }
    out.resize(length);
    return out;
}

bytes cbc_checksum(const bytes &in, const uint8_t key[8], const uint8_t iv[8])
{
    // With no blocks, all.end() - 8 below would point before the start of the vector.
    if (in.empty())
        return bytes(iv, iv + 8);
    bytes all = cbc_encipher(in, key, iv);
    return bytes(all.end() - 8, all.end());
}

void set_parity(uint8_t key[8])
{
    for (int i = 0; i < 8; ++i) {
        // Counts only the upper seven bits, so the old parity bit has no effect: 0x06 has two ones
        // and becomes 0x07, while 0x02 has one and stays.
        int ones = __builtin_popcount(key[i] >> 1);
        key[i] = uint8_t((key[i] & 0xFE) | (ones % 2 == 0));
    }
}

bytes string_to_key(const bytes &s)
{
    uint8_t key[8] = {};
    for (size_t i = 0; i < s.size(); ++i) {
        uint8_t c = s[i];
        if (i % 16 < 8) {
            key[i % 8] ^= uint8_t(c << 1);
        } else {
            uint8_t reversed = 0;
            for (int b = 0; b < 8; ++b)
                reversed |= uint8_t((c >> b & 1) << (7 - b));
            // Byte 8 goes into key[7] and byte 15 into key[0]. The top bit of a character lands in
            // bit 0, which set_parity overwrites, and the shift above drops it too, so the fold
            // ignores it.
            key[7 - i % 8] ^= reversed;
        }
    }
    set_parity(key);
    // The folded key is also the iv, where parity bits do count, so its parity has to be set
    // first.
    bytes sum = cbc_checksum(s, key, key);
    set_parity(sum.data());
    return sum;
}

}  // namespace ref
