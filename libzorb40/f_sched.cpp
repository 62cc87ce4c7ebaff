// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The key schedule: the sixteen subkeys of a key in the layout the round
// function needs. C and D are built from the key bytes with sixteen lookups
// and each subkey with eight more, so expanding a key costs about as much as
// enciphering a few blocks. The tables are computed at compile time from the
// standard's permuted choices PC-1 and PC-2.
#include "wipe.h"
#include "zorb_types.h"

namespace {

using u64 = uint64_t;

// clang-format off: the published tables keep their rows.
// PC-1: C bit i + 1 is key bit pc1_perm[i], D bit i + 1 is key bit
// pc1_perm[28 + i] (key bits numbered 1 to 64, bit 1 the top of byte 0).
constexpr u8 pc1_perm[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                             35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                             46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// PC-2: subkey bit j + 1 is bit pc2_perm[j] of C followed by D (1 to 56).
constexpr u8 pc2_perm[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                             26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                             51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// clang-format on

// Left rotations per round: bit r - 1 set means 2, clear means 1.
constexpr u32 shift_pattern = 0x7EFC;

constexpr u8 standard_shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

consteval bool shift_pattern_matches()
{
    for (int r = 0; r < 16; ++r)
        if ((shift_pattern >> r & 1) + 1 != standard_shifts[r])
            return false;
    return true;
}
static_assert(shift_pattern_matches());

// C (half 0) or D (half 1) of a key, in bits 27..0, DES bit 1 at bit 27.
consteval u32 pc1_half(u64 key, int half)
{
    u32 out = 0;
    for (int i = 0; i < 28; ++i)
        if (key >> (64 - pc1_perm[28 * half + i]) & 1)
            out |= u32(1) << (27 - i);
    return out;
}

// Entry i is the half that key byte `byte` = i << shift gives alone.
template <unsigned n> consteval word_table<n> make_pc1(int byte, int shift, int half)
{
    word_table<n> t{};
    for (unsigned i = 0; i < n; ++i)
        t.word[i] = pc1_half(u64(i << shift) << (8 * (7 - byte)), half);
    return t;
}

// The six C (or D) bits behind each block's index, from its top bit down.
// C bits 9, 18, 22, 25 and D bits 7, 10, 15, 26 are the ones PC-2 drops.
constexpr u8 pc2_c_bits[4][6] = {
    {1, 2, 3, 4, 5, 6}, {7, 8, 10, 11, 12, 13}, {14, 15, 16, 17, 23, 24}, {19, 20, 21, 26, 27, 28}};
constexpr u8 pc2_d_bits[4][6] = {
    {1, 2, 3, 4, 5, 6}, {8, 9, 11, 12, 13, 14}, {16, 17, 18, 19, 20, 21}, {22, 23, 24, 25, 27, 28}};

// Where each subkey group G1..G8 sits in the word a table gives: C feeds
// G4 G1 G3 G2 (bits 29..24, 21..16, 13..8, 5..0), D feeds G7 G6 G8 G5. The
// build below mixes the two words into the engine's G7 G1 G3 G5 / G4 G6 G8 G2.
constexpr int group_low_bit[8] = {16, 0, 8, 24, 0, 16, 24, 8};

// The subkey bit j (0 to 47) that carries C/D bit cd, or -1 if PC-2 drops it.
consteval int pc2_position(int cd)
{
    for (int j = 0; j < 48; ++j)
        if (pc2_perm[j] == cd)
            return j;
    return -1;
}

consteval pc2_blocks make_pc2(const u8 (&bits)[4][6], int offset)
{
    pc2_blocks t{};
    for (int b = 0; b < 4; ++b)
        for (int x = 0; x < 64; ++x)
            for (int k = 0; k < 6; ++k) {
                if (!(x >> (5 - k) & 1))
                    continue;
                int j = pc2_position(bits[b][k] + offset);
                int group = j / 6;
                t.block[b][x] |= u32(1) << (group_low_bit[group] + 5 - j % 6);
            }
    return t;
}

// Every bit the blocks read reaches the subkey, each group from its own half.
consteval bool pc2_bits_are_used(const u8 (&bits)[4][6], int offset)
{
    for (int b = 0; b < 4; ++b)
        for (int k = 0; k < 6; ++k) {
            int j = pc2_position(bits[b][k] + offset);
            if (j < 0 || (j < 24) != (offset == 0))
                return false;
        }
    return true;
}
static_assert(pc2_bits_are_used(pc2_c_bits, 0) && pc2_bits_are_used(pc2_d_bits, 28));
static_assert(pc2_position(9) < 0 && pc2_position(18) < 0 && pc2_position(22) < 0 && pc2_position(25) < 0 &&
              pc2_position(28 + 7) < 0 && pc2_position(28 + 10) < 0 && pc2_position(28 + 15) < 0 &&
              pc2_position(28 + 26) < 0);

constexpr word_table<8> pc1_cl = make_pc1<8>(0, 5, 0);
constexpr word_table<16> pc1_dl = make_pc1<16>(0, 1, 1);
constexpr word_table<16> pc1_cr = make_pc1<16>(4, 4, 0);
constexpr word_table<8> pc1_dr = make_pc1<8>(4, 1, 1);
constexpr pc2_blocks pc2_c = make_pc2(pc2_c_bits, 0);
constexpr pc2_blocks pc2_d = make_pc2(pc2_d_bits, 28);

template <unsigned n> consteval bool equals(const word_table<n> &t, const u32 (&expected)[n])
{
    for (unsigned i = 0; i < n; ++i)
        if (t.word[i] != expected[i])
            return false;
    return true;
}

// clang-format off: the published tables keep their rows.
// The published contents of the PC-1 tables.
constexpr u32 pc1_cl_rows[8] = {0x0, 0x10, 0x1000, 0x1010, 0x100000, 0x100010, 0x101000, 0x101010};
constexpr u32 pc1_dl_rows[16] = {0x0, 0x100000, 0x1000, 0x101000, 0x10, 0x100010, 0x1010, 0x101010,
                                 0x1, 0x100001, 0x1001, 0x101001, 0x11, 0x100011, 0x1011, 0x101011};
constexpr u32 pc1_cr_rows[16] = {0x0,       0x1,       0x100,     0x101,     0x10000,   0x10001,
                                 0x10100,   0x10101,   0x1000000, 0x1000001, 0x1000100, 0x1000101,
                                 0x1010000, 0x1010001, 0x1010100, 0x1010101};
constexpr u32 pc1_dr_rows[8] = {0x0, 0x1000000, 0x10000, 0x1010000, 0x100, 0x1000100, 0x10100, 0x1010100};
static_assert(equals(pc1_cl, pc1_cl_rows) && equals(pc1_dl, pc1_dl_rows) && equals(pc1_cr, pc1_cr_rows) &&
              equals(pc1_dr, pc1_dr_rows));

// The published single-bit rows of the PC-2 blocks, x = 32, 16, 8, 4, 2, 1;
// every other entry is the OR of these, which make_pc2 gives by construction.
constexpr u32 pc2_c_rows[4][6] = {{0x00020000, 0x01000000, 0x00000020, 0x00000400, 0x00010000, 0x00000004},
                                  {0x10000000, 0x00000100, 0x00000001, 0x00080000, 0x00000800, 0x02000000},
                                  {0x00200000, 0x00000008, 0x20000000, 0x00100000, 0x00002000, 0x00040000},
                                  {0x00001000, 0x04000000, 0x00000002, 0x00000200, 0x08000000, 0x00000010}};
constexpr u32 pc2_d_rows[4][6] = {{0x00000200, 0x00200000, 0x00000008, 0x00000100, 0x00020000, 0x02000000},
                                  {0x00000400, 0x00000004, 0x08000000, 0x00100000, 0x00000020, 0x00001000},
                                  {0x20000000, 0x00040000, 0x00002000, 0x00000002, 0x00010000, 0x10000000},
                                  {0x00000800, 0x00080000, 0x00000010, 0x01000000, 0x00000001, 0x04000000}};
// clang-format on

consteval bool pc2_rows_hold(const pc2_blocks &t, const u32 (&rows)[4][6])
{
    for (int b = 0; b < 4; ++b)
        for (int k = 0; k < 6; ++k)
            if (t.block[b][32 >> k] != rows[b][k])
                return false;
    return true;
}
static_assert(pc2_rows_hold(pc2_c, pc2_c_rows) && pc2_rows_hold(pc2_d, pc2_d_rows));

// C and D are each held twice side by side in a 64-bit word, in bits 55..28
// and 27..0. C rotated left by s within its 28 bits is then the low 28 bits
// of the word shifted right by 28 - s, so a round reads its PC-2 fields at
// fixed offsets from one shift, with no rotation steps between rounds.
// Entry r is that shift for round r + 1: 28 less the sum of the first r + 1
// rotations that shift_pattern gives (1 + bit r).
struct round_offsets {
    u8 offset[16];
};

consteval round_offsets make_round_offsets()
{
    round_offsets t{};
    unsigned total = 0;
    for (int r = 0; r < 16; ++r) {
        total += (shift_pattern >> r & 1) + 1;
        t.offset[r] = u8(28 - total);
    }
    return t;
}
constexpr round_offsets round_offset = make_round_offsets();
static_assert(round_offset.offset[0] == 27 && round_offset.offset[15] == 0);

ZORB_INLINE u64 doubled(u32 half) { return u64(half) << 28 | half; }

// PC-1 by key byte: every key byte gives C bits (PC1_CL or PC1_CR) and D
// bits (PC1_DL or PC1_DR), so the build reads both from one entry indexed
// by the byte's seven key bits: C's share in bits 59..32, D's in 27..0.
// Shifting the entry by the byte's place shifts both shares, and neither
// reaches the other's bits (the shares take bits 20..0 and 24..0 before a
// shift of at most 3).
struct pc1_pairs {
    u64 entry[128];
};

consteval pc1_pairs make_pc1_pairs(const word_table<8> &c3, const word_table<16> &d4,
                                   const word_table<16> &c4, const word_table<8> &d3, bool left)
{
    pc1_pairs t{};
    for (unsigned i = 0; i < 128; ++i) {
        // i is the byte shifted right by 1: the byte's bits 7..5 are i >> 4,
        // its bits 4..1 i & 15; bits 7..4 are i >> 3, bits 3..1 i & 7.
        u64 c = left ? c3.word[i >> 4] : c4.word[i >> 3];
        u64 d = left ? d4.word[i & 15] : d3.word[i & 7];
        t.entry[i] = c << 32 | d;
    }
    return t;
}

// The build reads wider tables made from PC2_C and PC2_D: each indexed by
// one byte of C (or D) held in bits 31..4 of a word (DES bit 1 at bit 31),
// the dropped bits among them, so that an index is a byte of the word. The
// runs, as DES bits first .. first + 7 of the half: 1-8, 9-16, 17-24 and
// 25-32, where 29 to 32 stand for the word's four low bits, which hold
// nothing of the half and count for nothing. A run's word holds its bits'
// shares of v (or u), taken from the single-bit entries of the PC-2 blocks;
// the blocks are linear, so the OR of the four runs' words is the OR of the
// four blocks' words.
struct bit_run {
    u8 first;
    u8 width;
};
constexpr bit_run c_runs[4] = {{1, 8}, {9, 8}, {17, 8}, {25, 8}};
constexpr bit_run d_runs[4] = {{1, 8}, {9, 8}, {17, 8}, {25, 8}};

// Where a run sits in a half held in bits 31..4.
consteval unsigned run_shift(bit_run run) { return 33 - run.first - run.width; }

struct wide_pc2 {
    u32 run[4][256];
};

// The share of C (or D) bit `bit` (1 to 28) in v (or u): 0 for a dropped bit.
consteval u32 bit_share(const pc2_blocks &t, const u8 (&bits)[4][6], int bit)
{
    for (int b = 0; b < 4; ++b)
        for (int k = 0; k < 6; ++k)
            if (bits[b][k] == bit)
                return t.block[b][32 >> k];
    return 0;
}

consteval wide_pc2 make_wide(const pc2_blocks &t, const u8 (&bits)[4][6], const bit_run (&runs)[4])
{
    wide_pc2 w{};
    for (int r = 0; r < 4; ++r)
        for (unsigned x = 0; x < (1u << runs[r].width); ++x)
            for (int k = 0; k < runs[r].width; ++k)
                if (x >> (runs[r].width - 1 - k) & 1)
                    w.run[r][x] |= bit_share(t, bits, runs[r].first + k);
    return w;
}

// Every bit of the word is in exactly one run.
consteval bool runs_cover(const bit_run (&runs)[4])
{
    int next = 1;
    for (const bit_run &r : runs) {
        if (r.first != next)
            return false;
        next += r.width;
    }
    return next == 33;
}
static_assert(runs_cover(c_runs) && runs_cover(d_runs));

constexpr pc1_pairs pc1_left = make_pc1_pairs(pc1_cl, pc1_dl, pc1_cr, pc1_dr, true);
constexpr pc1_pairs pc1_right = make_pc1_pairs(pc1_cl, pc1_dl, pc1_cr, pc1_dr, false);
static_assert(pc1_left.entry[127] >> 32 == 0x101010 && u32(pc1_left.entry[127]) == 0x101011 &&
              pc1_right.entry[127] >> 32 == 0x1010101 && u32(pc1_right.entry[127]) == 0x1010100);

constexpr wide_pc2 wide_c = make_wide(pc2_c, pc2_c_bits, c_runs);
constexpr wide_pc2 wide_d = make_wide(pc2_d, pc2_d_bits, d_runs);

// The wide tables give the blocks' words: for any C (or D), the four runs'
// words OR to the four blocks' words (checked on every single bit and on
// a spread of whole halves).
consteval u32 blocks_v(u32 c)
{
    return pc2_c.block[0][c >> 22 & 63] | pc2_c.block[1][(c >> 20 & 3) << 4 | (c >> 15 & 15)] |
           pc2_c.block[2][(c >> 11 & 15) << 2 | (c >> 4 & 3)] | pc2_c.block[3][(c >> 7 & 7) << 3 | (c & 7)];
}
consteval u32 blocks_u(u32 d)
{
    return pc2_d.block[0][d >> 22 & 63] | pc2_d.block[1][(d >> 19 & 3) << 4 | (d >> 14 & 15)] |
           pc2_d.block[2][d >> 7 & 63] | pc2_d.block[3][(d >> 3 & 15) << 2 | (d & 3)];
}
consteval u32 wide_word(const wide_pc2 &w, const bit_run (&runs)[4], u32 half)
{
    u32 out = 0;
    for (int r = 0; r < 4; ++r)
        out |= w.run[r][half >> run_shift(runs[r]) & ((1u << runs[r].width) - 1)];
    return out;
}
consteval bool wide_tables_agree()
{
    u32 x = 0x2545F491u;
    for (int i = 0; i < 28 + 2000; ++i) {
        u32 half = i < 28 ? u32(1) << i : (x = x * 1664525u + 1013904223u) >> 4;
        u32 word = half << 4 | (x & 15);
        if (wide_word(wide_c, c_runs, word) != blocks_v(half) ||
            wide_word(wide_d, d_runs, word) != blocks_u(half))
            return false;
    }
    return true;
}
static_assert(wide_tables_agree());
static_assert(run_shift(c_runs[0]) == 24 && run_shift(c_runs[3]) == 0);

}  // namespace

// The wide tables, local to this file; read-only data like the others.
// A 32-bit target reads PC-1 through the four small tables instead, and
// clang, seeing the two pc1 tables unused there, would say so.
namespace {
[[maybe_unused]] constinit const pc1_pairs pc1_key_left = pc1_left;
[[maybe_unused]] constinit const pc1_pairs pc1_key_right = pc1_right;
constinit const wide_pc2 pc2_wide_c = wide_c;
constinit const wide_pc2 pc2_wide_d = wide_d;
}  // namespace

extern "C" {

constinit const word_table<8> PC1_CL = pc1_cl;
constinit const word_table<16> PC1_DL = pc1_dl;
constinit const word_table<16> PC1_CR = pc1_cr;
constinit const word_table<8> PC1_DR = pc1_dr;
constinit const pc2_blocks PC2_C = pc2_c;
constinit const pc2_blocks PC2_D = pc2_d;

// The worker of build_key_schedule (see wipe.h): C, D and the subkeys pass
// through its frame wherever the compiler spills them.
static __attribute__((noinline)) void expand_key(const des_key key, key_schedule *schedule)
{
    // C and D of PC-1: on x86_64 from one lookup per key byte (see
    // pc1_pairs). Bit 0 of each byte, the parity bit, is never read.
    u32 c, d;
    if constexpr (sizeof(void *) == 8) {
        const u64 *pl = pc1_key_left.entry, *pr = pc1_key_right.entry;
        u64 cd = (pl[key[0] >> 1] | pl[key[1] >> 1] << 1) | (pl[key[2] >> 1] << 2 | pl[key[3] >> 1] << 3) |
                 (pr[key[4] >> 1] | pr[key[5] >> 1] << 1) | (pr[key[6] >> 1] << 2 | pr[key[7] >> 1] << 3);
        c = u32(cd >> 32);
        d = u32(cd);
    } else {
        // A 32-bit target has no 64-bit shifts; the four tables cost fewer
        // instructions there.
        const u32 *cl = PC1_CL.word, *dl = PC1_DL.word, *cr = PC1_CR.word, *dr = PC1_DR.word;
        c = cl[key[0] >> 5] | cl[key[1] >> 5] << 1 | cl[key[2] >> 5] << 2 | cl[key[3] >> 5] << 3 |
            cr[key[4] >> 4] | cr[key[5] >> 4] << 1 | cr[key[6] >> 4] << 2 | cr[key[7] >> 4] << 3;
        d = dl[key[0] >> 1 & 15] | dl[key[1] >> 1 & 15] << 1 | dl[key[2] >> 1 & 15] << 2 |
            dl[key[3] >> 1 & 15] << 3 | dr[key[4] >> 1 & 7] | dr[key[5] >> 1 & 7] << 1 |
            dr[key[6] >> 1 & 7] << 2 | dr[key[7] >> 1 & 7] << 3;
    }

    const wide_pc2 &wc = pc2_wide_c;
    const wide_pc2 &wd = pc2_wide_d;
    u64 cc = doubled(c), dd = doubled(d);
    // Fully unrolled, so that every shift below is a constant. The rotated
    // half is taken into bits 31..4 (its bits 3..0 hold more of the
    // doubled half, which the tables ignore), so each run is a byte.
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
        int off = round_offset.offset[r];
        c = off >= 4 ? u32(cc >> (off - 4)) : u32(cc << (4 - off));
        d = off >= 4 ? u32(dd >> (off - 4)) : u32(dd << (4 - off));
        u32 v =
            (wc.run[0][c >> 24] | wc.run[1][c >> 16 & 255]) | (wc.run[2][c >> 8 & 255] | wc.run[3][c & 255]);
        u32 u =
            (wd.run[0][d >> 24] | wd.run[1][d >> 16 & 255]) | (wd.run[2][d >> 8 & 255] | wd.run[3][d & 255]);
        // Word 0 takes the G7 and G5 bytes of u and the rest of v, word 1
        // the other way round; one mask of the difference gives both.
        u32 swap = (u ^ v) & 0xFF0000FFu;
        schedule->pair[r][0] = v ^ swap;
        schedule->pair[r][1] = u ^ swap;
    }
}

// expand_key for string-to-key, whose own wipe covers it. A routine of its
// own, so that expand_key stays local to this file: on i386 GCC then passes
// its arguments in registers.
__attribute__((noinline)) void key_schedule_unwiped(const des_key key, key_schedule *schedule)
{
    expand_key(key, schedule);
}

int build_key_schedule(const des_key key, key_schedule *schedule)
{
    expand_key(key, schedule);
    return int(wipe_after_expand_key(0));
}

extern int zorb_symbol_03(const des_key key, key_schedule *schedule) ZORB_EXPORT_OF(build_key_schedule);
}
