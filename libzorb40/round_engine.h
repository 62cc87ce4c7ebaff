// The DES round engine, carried inline into the block loops of cbc_cipher and
// cbc_checksum so that no call is made per block or per round:
//
//   apply_initial_permutation  block words -> L0, R0
//   run_rounds                 16 rounds under a schedule, forward or backward
//   round_function             one round's f(R, K)
//   apply_final_permutation    L16, R16 -> output block words
//
// A block is held as two words read big-endian: left = bytes 0 to 3,
// right = bytes 4 to 7. DES bit 1 is the most significant bit of left.
#pragma once

#include "zorb_types.h"

struct block_halves {
    u32 left;
    u32 right;
};

ZORB_INLINE u32 rotate_right(u32 x, unsigned n) { return x >> n | x << (32 - n); }
ZORB_INLINE u32 rotate_left(u32 x, unsigned n) { return x << n | x >> (32 - n); }

// The even-numbered DES bits of a block (masks 0x55) make up L0 and the odd
// ones (0xAA) R0. Interleaving the two words gathers each set into one word
// in an order where every byte of it needs a single lookup, each of the four
// shifted by one more bit.
ZORB_INLINE block_halves apply_initial_permutation(block_halves in)
{
    const u32 *t = initial_permutation_table.word;
    u32 a = (in.left & 0x55555555u) << 1 | (in.right & 0x55555555u);
    u32 b = (in.left & 0xAAAAAAAAu) | (in.right & 0xAAAAAAAAu) >> 1;
    block_halves out;
    out.left = t[a >> 24] | t[(a >> 16) & 0xFF] << 1 | t[(a >> 8) & 0xFF] << 2 | t[a & 0xFF] << 3;
    out.right = t[b >> 24] | t[(b >> 16) & 0xFF] << 1 | t[(b >> 8) & 0xFF] << 2 | t[b & 0xFF] << 3;
    return out;
}

// Rotating R right by 11 puts the expansion's inputs of S7, S1, S3 and S5 at
// bits 29..24, 21..16, 13..8 and 5..0; rotating it left by 9 does the same
// for S4, S6, S8 and S2. The schedule words carry the subkey groups in that
// layout, and sbox_p_table's blocks come in that order, so one round is two
// rotations, two XORs and eight lookups.
ZORB_INLINE u32 round_function(u32 r, u32 k0, u32 k1)
{
    const sbox_p_blocks &s = sbox_p_table;
    u32 x = rotate_right(r, 11) ^ k0;
    u32 y = rotate_left(r, 9) ^ k1;
    return s.block[0][(x >> 24) & 63] | s.block[1][(x >> 16) & 63] |
           s.block[2][(x >> 8) & 63] | s.block[3][x & 63] |
           s.block[4][(y >> 24) & 63] | s.block[5][(y >> 16) & 63] |
           s.block[6][(y >> 8) & 63] | s.block[7][y & 63];
}

// Two rounds per step, so the halves are never exchanged: after step j the
// pair holds the standard's L(2j) and R(2j). Backward takes the subkeys from
// the end, which deciphers.
ZORB_INLINE block_halves run_rounds(block_halves h, const key_schedule *schedule, bool forward)
{
    const u32(*k)[2] = schedule->pair;
    u32 l = h.left;
    u32 r = h.right;
    if (forward) {
        for (int i = 0; i < 16; i += 2) {
            l ^= round_function(r, k[i][0], k[i][1]);
            r ^= round_function(l, k[i + 1][0], k[i + 1][1]);
        }
    } else {
        for (int i = 15; i > 0; i -= 2) {
            l ^= round_function(r, k[i][0], k[i][1]);
            r ^= round_function(l, k[i - 1][0], k[i - 1][1]);
        }
    }
    return block_halves{l, r};
}

// The inverse of the initial permutation, applied to R16 followed by L16:
// the standard's last exchange of halves is folded into the interleave.
ZORB_INLINE block_halves apply_final_permutation(block_halves h)
{
    const u32 *f = final_permutation_table.word;
    u32 m = (h.right & 0x0F0F0F0Fu) << 4 | (h.left & 0x0F0F0F0Fu);
    u32 n = (h.right & 0xF0F0F0F0u) | (h.left & 0xF0F0F0F0u) >> 4;
    block_halves out;
    out.left = f[m >> 24] << 6 | f[(m >> 16) & 0xFF] << 4 | f[(m >> 8) & 0xFF] << 2 | f[m & 0xFF];
    out.right = f[n >> 24] << 6 | f[(n >> 16) & 0xFF] << 4 | f[(n >> 8) & 0xFF] << 2 | f[n & 0xFF];
    return out;
}

// One block through the whole engine.
ZORB_INLINE block_halves encipher_block(block_halves b, const key_schedule *schedule)
{
    return apply_final_permutation(run_rounds(apply_initial_permutation(b), schedule, true));
}

ZORB_INLINE block_halves decipher_block(block_halves b, const key_schedule *schedule)
{
    return apply_final_permutation(run_rounds(apply_initial_permutation(b), schedule, false));
}
