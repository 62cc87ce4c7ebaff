/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// Inside libzorb40: the short integer names, the record types of the tables,
// the byte-order helpers, and the role names of the library's functions and
// tables. Each role is defined in one file, which also binds its export
// number with ZORB_EXPORT_OF; everything else stays local to the library.
#pragma once

#include <stdint.h>

#include "zorb40.h"

using u8 = uint8_t;
using u32 = uint32_t;

// Tables are records holding a fixed array, so that a consteval function can
// compute one whole and it still lands in read-only data.
template <unsigned n> struct word_table {
    u32 word[n];
};
struct sbox_p_blocks {
    u32 block[8][64];
};
// sbox_p_table's blocks widened to 256 entries, entry i holding entry
// i & 63 (rotated, see f_tables.cpp): indexed by a whole byte whose top two
// bits are not the group's.
struct sbox_p_byte_blocks {
    u32 block[8][256];
};
// sbox_p_table in the form of the deciphering step on x86_64 (see
// round_engine.h): block j serves byte j of a keyed 64-bit half, and entry
// g, 16 bytes apart so that a 16-byte XOR from memory may take it, holds
// the block's 32-bit value v as rotate_left(v, 10) << 32 | rotate_right(v, 10)
// in its low 8 bytes and zeros in the high 8.
struct alignas(64) sbox_p_wide_blocks {
    uint64_t entry[8][64][2];
};
struct pc2_blocks {
    u32 block[4][64];
};

// Binds an export number to the role function or table defined in the same
// file; the compiler checks the role against the public prototype.
#define ZORB_EXPORT_OF(role) __attribute__((alias(#role), visibility("default")))

#define ZORB_INLINE inline __attribute__((always_inline))

constexpr u32 rotate_right(u32 x, unsigned n) { return x >> n | x << (32 - n); }
constexpr u32 rotate_left(u32 x, unsigned n) { return x << n | x >> (32 - n); }

// A half h in the form of x86_64's deciphering step and of sbox_p_wide's
// entries: the round function's Y and X, each rotated left by 1 more.
constexpr uint64_t to_wide_form(u32 h) { return uint64_t(rotate_left(h, 10)) << 32 | rotate_right(h, 10); }

// Bytes 0 to 3 as a word, byte 0 most significant, whatever the host.
ZORB_INLINE u32 load_be32(const u8 *p)
{
    return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | u32(p[3]);
}

ZORB_INLINE void store_be32(u8 *p, u32 v)
{
    p[0] = u8(v >> 24);
    p[1] = u8(v >> 16);
    p[2] = u8(v >> 8);
    p[3] = u8(v);
}

// 1 if the four low bits of x hold an odd number of ones, by folding.
ZORB_INLINE u32 nibble_parity(u32 x)
{
    x = (x >> 2 ^ x) & 3;
    return (x >> 1 ^ x) & 1;
}

// Hidden: references from one file to another go straight to the symbol,
// with no GOT or PLT in between.
#pragma GCC visibility push(hidden)
extern "C" {

extern const word_table<256> final_permutation_table;    // export 00
extern const word_table<256> initial_permutation_table;  // export 01
extern const sbox_p_blocks sbox_p_table;                 // export 02
extern const sbox_p_byte_blocks sbox_p_bytes_x;          // the same, by bytes, rotated
#if defined(__x86_64__)
extern const sbox_p_wide_blocks sbox_p_wide;  // the same, 64-bit form
#endif

// Permuted choice 1 by key-byte groups, and permuted choice 2 by six-bit
// groups of C and D; used only by build_key_schedule.
extern const word_table<8> PC1_CL;
extern const word_table<16> PC1_DL;
extern const word_table<16> PC1_CR;
extern const word_table<8> PC1_DR;
extern const pc2_blocks PC2_C;
extern const pc2_blocks PC2_D;

// The 4 weak and 12 semi-weak keys with odd parity, each semi-weak key
// followed by its partner.
extern const des_key weak[16];

int build_key_schedule(const des_key key, key_schedule *schedule);  // 03
uint32_t cbc_checksum(const u8 *input, u8 *output, int32_t length, const key_schedule *schedule,
                      const u8 *iv);  // 04
int cbc_cipher(const u8 *input, u8 *output, int32_t length, const key_schedule *schedule, const u8 *iv,
               int encrypt);                                            // 05
int key_has_odd_parity(const des_key key);                              // 06
void set_odd_parity(des_key key);                                       // 07
int key_is_weak(const des_key key);                                     // 08
int validated_key_schedule(const des_key key, key_schedule *schedule);  // 09
uint32_t derive_key_from_string(uint16_t key_type, key_record *key, const data_record *string,
                                const data_record *salt);  // 10
uint32_t api_cbc_checksum(const u8 *input, u8 *output, int32_t length, const key_schedule *schedule,
                          const u8 *iv);  // 11
int api_cbc_cipher(const u8 *input, u8 *output, int32_t length, const key_schedule *schedule, const u8 *iv,
                   int encrypt);                                // 12
void api_set_odd_parity(des_key key);                           // 13
int api_key_is_weak(const des_key key);                         // 14
void reduce_key_to_40_bits(des_key key);                        // 15
int reduced_key_schedule(des_key key, key_schedule *schedule);  // 16
uint32_t api_derive_key_from_string(uint32_t key_type, key_record *key, const data_record *string,
                                    const data_record *salt);  // 17
uint32_t library_constant(void);                               // 19
}
#pragma GCC visibility pop
