/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// The DES round engine, carried inline into the block loops of cbc_cipher and
// cbc_checksum so that no call is made per block or per round:
//
//   apply_initial_permutation  block words -> L0, R0
//   run_rounds                 the 16 rounds forward under a schedule
//   round_function             one round's f(R, K), on halves already keyed
//   apply_final_permutation    L16, R16 -> output block words
//
// and, for the loops' own use, run_steps_forward (a stretch of the forward
// rounds, with round_function), run_rounds_backward (several blocks
// side by side under a backward_schedule, with round_function_offsets),
// run_blocks_backward (blocks_side_by_side of them, written out in
// assembly for x86_64 and i386) and exchange_halves. Deciphering runs the
// rounds backward with those two.
//
// A block is held as two words read big-endian: left = bytes 0 to 3,
// right = bytes 4 to 7. DES bit 1 is the most significant bit of left.
//
// Why the loops look as they do. Enciphering and the checksum are chained:
// each block waits for the one before, so what counts is the latency of a
// round, and IP and FP would add theirs to every block. Both are bit
// permutations, linear over XOR, so the loops keep the chaining value in the
// permuted domain: IP(FP(L16, R16)) is just (R16, L16), and IP(chain XOR P)
// is IP(chain) XOR IP(P). The IP of the next plaintext and the FP of the
// last output then run beside the rounds instead of on the chain.
// Deciphering is not chained through the cipher (each plaintext block is
// D(C_i) XOR C_(i-1)), so several blocks go through the rounds side by side.
#pragma once

#include "zorb_types.h"

// The i386 deciphering step written out in assembly (below) takes seven
// registers, which a build keeping a frame pointer (-O0, or
// -fno-omit-frame-pointer) or GCC's -Os does not leave it. The build tries
// it with the flags given and, where it does not compile, defines
// ZORB_NO_I386_ASM (libzorb40/CMakeLists.txt): those builds run the C++ form.
#if defined(__i386__) && !defined(ZORB_PORTABLE) && !defined(ZORB_NO_I386_ASM)
#define ZORB_I386_ASM 1
#else
#define ZORB_I386_ASM 0
#endif

struct block_halves {
    u32 left;
    u32 right;
};

// An empty instruction that claims to change x: the compiler must take the
// value as computed at this point, so it can neither fold a balanced OR
// tree back into one long chain nor move an XOR to another place in it.
#define ZORB_KEEP(x) __asm__("" : "+r"(x))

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
    // The four shifted entries share no bit, so their OR is their sum, and
    // a sum of scaled terms is what the processor's address arithmetic
    // (lea) does in one instruction: three of them instead of three shifts
    // and three ORs.
    out.left = (t[a >> 24] + 2 * t[(a >> 16) & 0xFF]) + 4 * (t[(a >> 8) & 0xFF] + 2 * t[a & 0xFF]);
    out.right = (t[b >> 24] + 2 * t[(b >> 16) & 0xFF]) + 4 * (t[(b >> 8) & 0xFF] + 2 * t[b & 0xFF]);
    return out;
}

// Rotating R right by 11 puts the expansion's inputs of S7, S1, S3 and S5 at
// bits 29..24, 21..16, 13..8 and 5..0; rotating it left by 9 does the same
// for S4, S6, S8 and S2. The schedule words carry the subkey groups in that
// layout, and sbox_p_table's blocks come in that order, so one round is two
// rotations, two XORs and eight lookups. The eight values share no bit; they
// are combined as a balanced tree, three ORs deep rather than seven.
//
// For the chained loops, where the latency of a round is all that counts,
// the halves are kept rotated right by 11 (the x form, into_x_form below):
// rotations are linear over XOR, so with sbox_p_bytes_x, whose entries are
// rotated the same way, L ^ f stays in that form. A half in the x form XORed
// with k0 is X itself, whose bytes hold S5, S3 and S7 ready to index (a byte
// move or a shift each, no rotation first); Y is the half XORed with k1
// rotated right by 20, rotated left by 20, since rotate_left(r, 9) is
// rotate_left(rotate_right(r, 11), 20). The subkey XOR thus comes ahead of
// the rotations, and the half that enters the round after next is L ^ f,
// so L ^ key can be formed while f is being looked up, and the new half
// leaves the OR tree already keyed: one XOR between the lookups and the
// next indexes. The two load ports then start on three lookups a cycle
// earlier than when every index waits for a rotation.
//
// Long calls of the chained loops take the key words in that form from a
// copy of the schedule made once per call (forward_schedule): on i386 the
// copy is reached from the stack pointer, which frees the register that
// held the schedule's address. Short calls read the caller's schedule.
struct forward_schedule {
    u32 pair[16][2];
};

ZORB_INLINE void prepare_forward_schedule(const key_schedule *schedule, forward_schedule *out)
{
    for (int i = 0; i < 16; ++i) {
        // In general registers: left to itself, GCC rotates the words in
        // vector registers and keeps them there, where the dynamic linker's
        // first resolution of a routine called later (memset, free) saves
        // them on the stack, out of reach of the wipe.
        u32 k0 = schedule->pair[i][0];
        u32 k1 = rotate_right(schedule->pair[i][1], 20);
        ZORB_KEEP(k0);
        ZORB_KEEP(k1);
        out->pair[i][0] = k0;
        out->pair[i][1] = k1;
    }
}

// Round i's two key words in that form, from the copy. A short call takes
// them straight from the caller's schedule instead (caller_keys, forward or
// backward): one rotation a round more, off the chain, for no copy to make
// and wipe, which at one block costs more than the rotations.
ZORB_INLINE u32 key_x(const forward_schedule *s, int i) { return s->pair[i][0]; }
ZORB_INLINE u32 key_y(const forward_schedule *s, int i) { return s->pair[i][1]; }

template <bool backward> struct caller_keys {
    const key_schedule *schedule;
};

// The keys as read afresh for each block: the compiler would otherwise
// hoist the caller's words, rotated, out of the loop over the blocks and
// spill them, making the very copy a short call goes without.
ZORB_INLINE forward_schedule *keys_for_block(forward_schedule *s) { return s; }

template <bool backward> ZORB_INLINE caller_keys<backward> keys_for_block(caller_keys<backward> k)
{
    ZORB_KEEP(k.schedule);
    return k;
}

template <bool backward> ZORB_INLINE u32 key_x(caller_keys<backward> k, int i)
{
    return k.schedule->pair[backward ? 15 - i : i][0];
}

template <bool backward> ZORB_INLINE u32 key_y(caller_keys<backward> k, int i)
{
    return rotate_right(k.schedule->pair[backward ? 15 - i : i][1], 20);
}

// The halves of a block in the x form, and back.
ZORB_INLINE block_halves into_x_form(block_halves h)
{
    return block_halves{rotate_right(h.left, 11), rotate_right(h.right, 11)};
}

ZORB_INLINE block_halves from_x_form(block_halves h)
{
    return block_halves{rotate_left(h.left, 11), rotate_left(h.right, 11)};
}

// On halves in the x form, keyed: rx is X, ry rotated left by 20 is Y. The
// result is in the x form too.
ZORB_INLINE u32 round_function(u32 rx, u32 ry)
{
    // Each group is taken as a whole byte of X or Y (or of Y rotated by 16
    // more), and sbox_p_bytes_x ignores the byte's two top bits: one byte
    // move or shift per group instead of a rotation and a mask.
    const sbox_p_byte_blocks &s = sbox_p_bytes_x;
    u32 x = rx;
    u32 y = rotate_left(ry, 20), yh = rotate_left(ry, 4);
    u32 a = s.block[0][x >> 24] | s.block[1][x >> 16 & 255];
    u32 b = s.block[2][x >> 8 & 255] | s.block[3][x & 255];
    u32 c = s.block[4][yh >> 8 & 255] | s.block[5][yh & 255];
    u32 d = s.block[6][y >> 8 & 255] | s.block[7][y & 255];
    ZORB_KEEP(a);
    ZORB_KEEP(b);
    ZORB_KEEP(c);
    ZORB_KEEP(d);
    u32 ab = a | b;
    u32 cd = c | d;
    ZORB_KEEP(ab);
    ZORB_KEEP(cd);
    return ab | cd;
}

// Two rounds per step, so the halves are never exchanged: after step j the
// pair holds the standard's L(2j) and R(2j). Runs steps first to last - 1
// of the eight, forward; the loops split a block's rounds to place other
// work between them.
template <typename keys>
ZORB_INLINE block_halves run_steps_forward(block_halves h, keys k, int first, int last)
{
    k = keys_for_block(k);
    u32 l = h.left;
    u32 r = h.right;
    u32 rx = r ^ key_x(k, 2 * first);
    u32 ry = r ^ key_y(k, 2 * first);
#pragma GCC unroll 8
    for (int j = first; j < last; ++j) {
        u32 f = round_function(rx, ry);
        // Keyed for the second round before f is known; ZORB_KEEP stops the
        // compiler from putting the key XOR back after f.
        u32 lx = l ^ key_x(k, 2 * j + 1);
        u32 ly = l ^ key_y(k, 2 * j + 1);
        ZORB_KEEP(lx);
        ZORB_KEEP(ly);
        l ^= f;
        f = round_function(lx ^ f, ly ^ f);
        if (j + 1 < last) {
            rx = r ^ key_x(k, 2 * j + 2);
            ry = r ^ key_y(k, 2 * j + 2);
            ZORB_KEEP(rx);
            ZORB_KEEP(ry);
            rx ^= f;
            ry ^= f;
        }
        r ^= f;
    }
    return block_halves{l, r};
}

// All sixteen rounds: enciphers, or under caller_keys<true>, which takes the
// pairs last to first, deciphers one block. Blocks deciphered side by side
// have their own loops (run_rounds_backward and run_blocks_backward below).
template <typename keys> ZORB_INLINE block_halves run_rounds(block_halves h, keys k)
{
    return run_steps_forward(h, k, 0, 8);
}

// Deciphering is throughput-bound (several blocks side by side keep the
// ALUs busy), so what counts there is the number of operations per round.
// The loop keeps a copy of the schedule made once per call: the pairs in the
// order the backward rounds take them, each word shifted left by 2. Rotating
// R by 2 less then leaves every 6-bit group at bits 7..2 of its byte after
// the key XOR, so one AND with 0xFCFCFCFC turns the word into four byte
// offsets into the 64-word blocks of sbox_p_table: each is a byte of the
// word (or of the word shifted down by 16), with no mask of its own.
struct backward_schedule {
    u32 pair[16][2];
};

ZORB_INLINE void prepare_backward_schedule(const key_schedule *schedule, backward_schedule *out)
{
    // The two top bits of every byte of a schedule word are 0, so the shift
    // loses nothing.
    for (int i = 0; i < 16; ++i) {
        out->pair[i][0] = schedule->pair[15 - i][0] << 2;
        out->pair[i][1] = schedule->pair[15 - i][1] << 2;
    }
}

// The entry of a block of sbox_p_table at a byte offset (4 times its
// index). The table's address is passed in, held in a register: taken from
// its symbol each time, the compiler would keep the address of each block in
// a register of its own and have too few left for the blocks' halves.
ZORB_INLINE u32 sbox_p_at(const u8 *table, int block, uintptr_t offset)
{
    return *reinterpret_cast<const u32 *>(table + 256 * block + offset);
}

// round_function for a backward_schedule pair; table is sbox_p_table.
// Its OR tree is written out here again on purpose: shared through one
// helper, the compiler allocated registers worse in the deciphering loop.
ZORB_INLINE u32 round_function_offsets(u32 r, const u32 pair[2], const u8 *t)
{
    u32 x = (rotate_right(r, 9) ^ pair[0]) & 0xFCFCFCFCu;
    u32 y = (rotate_left(r, 11) ^ pair[1]) & 0xFCFCFCFCu;
    // Kept as masked words: the compiler would otherwise mask each byte on
    // its own after its shift.
    ZORB_KEEP(x);
    ZORB_KEEP(y);
    uintptr_t xl = x, yl = y, xh = x >> 16, yh = y >> 16;
    u32 a = sbox_p_at(t, 0, xh >> 8) | sbox_p_at(t, 1, xh & 0xFF);
    u32 b = sbox_p_at(t, 2, (xl >> 8) & 0xFF) | sbox_p_at(t, 3, xl & 0xFF);
    u32 c = sbox_p_at(t, 4, yh >> 8) | sbox_p_at(t, 5, yh & 0xFF);
    u32 d = sbox_p_at(t, 6, (yl >> 8) & 0xFF) | sbox_p_at(t, 7, yl & 0xFF);
    ZORB_KEEP(a);
    ZORB_KEEP(b);
    ZORB_KEEP(c);
    ZORB_KEEP(d);
    u32 ab = a | b;
    u32 cd = c | d;
    ZORB_KEEP(ab);
    ZORB_KEEP(cd);
    return ab | cd;
}

// n blocks deciphered side by side, step by step: the rounds of one fill
// the time the others wait for their lookups. The step loop is kept rolled;
// several blocks' rounds written out in full would outgrow the processor's
// cache of decoded instructions.
template <int n> ZORB_INLINE void run_rounds_backward(block_halves (&h)[n], const backward_schedule *schedule)
{
    const u8 *t = reinterpret_cast<const u8 *>(&sbox_p_table);
    ZORB_KEEP(t);
    u32 l[n], r[n];
    for (int b = 0; b < n; ++b) {
        l[b] = h[b].left;
        r[b] = h[b].right;
    }
#pragma GCC unroll 1
    for (int i = 0; i < 16; i += 2) {
        for (int b = 0; b < n; ++b)
            l[b] ^= round_function_offsets(r[b], schedule->pair[i], t);
        for (int b = 0; b < n; ++b)
            r[b] ^= round_function_offsets(l[b], schedule->pair[i + 1], t);
    }
    for (int b = 0; b < n; ++b)
        h[b] = block_halves{l[b], r[b]};
}

#if defined(__x86_64__) && !defined(ZORB_PORTABLE)
#define ZORB_SSE2_STEP 1
// On x86_64 deciphering holds each half h in an SSE2 register, as the
// 64-bit word rotate_left(h, 10) << 32 | rotate_right(h, 10): the round
// function's Y and X, each rotated left by 1 more. Rotations are linear over
// XOR and sbox_p_wide holds its entries in the same form, so XORing them
// into a half keeps the form. A copy of the schedule made once per call
// holds each pair as one 64-bit word, (k0 | k1 << 32) << 1, so one XOR keys
// X and Y at once, and one AND leaves every byte twice its group: with the
// index scaled by 8, that reaches entries 16 bytes apart, which a 16-byte
// XOR from memory may take straight into the other half. The general
// registers only cut the word into its bytes, so the integer units, which
// set the pace of the 32-bit form, have some 13 operations per round and
// block instead of 24, and the halves of eight blocks fit in the sixteen
// SSE2 registers.
struct wide_schedule {
    uint64_t pair[16];
};

// The pairs in the order the backward rounds take them.
ZORB_INLINE void prepare_wide_schedule(const key_schedule *schedule, wide_schedule *out)
{
    for (int i = 0; i < 16; ++i) {
        // In general registers, as in prepare_forward_schedule.
        uint64_t k = (uint64_t(schedule->pair[15 - i][1]) << 32 | schedule->pair[15 - i][0]) << 1;
        ZORB_KEEP(k);
        out->pair[i] = k;
    }
}

ZORB_INLINE u32 from_wide_form(uint64_t w) { return rotate_left(u32(w), 10); }

// One backward round of one block, from the half in SSE2 register from
// into the one in into: the keyed and masked half in rax, each byte taken
// from al or ah (again after each shift by 16) and XORed from its block of
// sbox_p_wide into the other half. Nothing on the stack is touched in the
// step.
#define ZORB_ROUND_SSE2(into, from, key)                                                                     \
    "movq %%xmm" from ", %%rax\n\t"                                                                          \
    "xor " key "(%[k]), %%rax\n\t"                                                                           \
    "and %[mask], %%rax\n\t"                                                                                 \
    "movzbl %%al, %%ecx\n\t"                                                                                 \
    "pxor 0x0000(%[t],%%rcx,8), %%xmm" into "\n\t"                                                           \
    "movzbl %%ah, %%ecx\n\t"                                                                                 \
    "pxor 0x0400(%[t],%%rcx,8), %%xmm" into "\n\t"                                                           \
    "shr $16, %%rax\n\t"                                                                                     \
    "movzbl %%al, %%ecx\n\t"                                                                                 \
    "pxor 0x0800(%[t],%%rcx,8), %%xmm" into "\n\t"                                                           \
    "movzbl %%ah, %%ecx\n\t"                                                                                 \
    "pxor 0x0C00(%[t],%%rcx,8), %%xmm" into "\n\t"                                                           \
    "shr $16, %%rax\n\t"                                                                                     \
    "movzbl %%al, %%ecx\n\t"                                                                                 \
    "pxor 0x1000(%[t],%%rcx,8), %%xmm" into "\n\t"                                                           \
    "movzbl %%ah, %%ecx\n\t"                                                                                 \
    "pxor 0x1400(%[t],%%rcx,8), %%xmm" into "\n\t"                                                           \
    "shr $16, %%rax\n\t"                                                                                     \
    "movzbl %%al, %%ecx\n\t"                                                                                 \
    "pxor 0x1800(%[t],%%rcx,8), %%xmm" into "\n\t"                                                           \
    "movzbl %%ah, %%ecx\n\t"                                                                                 \
    "pxor 0x1C00(%[t],%%rcx,8), %%xmm" into "\n\t"

// Blocks deciphered side by side: eight on x86_64, whose step below holds
// them all in registers; four elsewhere.
constexpr int blocks_side_by_side = 8;

// All sixteen backward rounds of eight blocks, the step loop in the
// assembly too, so that the compiler has nothing to place between steps.
// Block b's left half is in xmm b, its right half in xmm 8 + b; they come
// in and go out through w, which holds no key material.
ZORB_INLINE void run_blocks_backward(block_halves (&h)[blocks_side_by_side], const wide_schedule *keys,
                                     const key_schedule *)
{
    const u8 *t = reinterpret_cast<const u8 *>(&sbox_p_wide);
    const uint64_t *k = keys->pair;
    const uint64_t *end = keys->pair + 16;
    uint64_t mask = 0x7E7E7E7E7E7E7E7Eu;
    uint64_t w[16];
    for (int b = 0; b < 8; ++b) {
        w[b] = to_wide_form(h[b].left);
        w[8 + b] = to_wide_form(h[b].right);
    }
    __asm__(
        "movq 0x00(%[w]), %%xmm0\n\t"
        "movq 0x08(%[w]), %%xmm1\n\t"
        "movq 0x10(%[w]), %%xmm2\n\t"
        "movq 0x18(%[w]), %%xmm3\n\t"
        "movq 0x20(%[w]), %%xmm4\n\t"
        "movq 0x28(%[w]), %%xmm5\n\t"
        "movq 0x30(%[w]), %%xmm6\n\t"
        "movq 0x38(%[w]), %%xmm7\n\t"
        "movq 0x40(%[w]), %%xmm8\n\t"
        "movq 0x48(%[w]), %%xmm9\n\t"
        "movq 0x50(%[w]), %%xmm10\n\t"
        "movq 0x58(%[w]), %%xmm11\n\t"
        "movq 0x60(%[w]), %%xmm12\n\t"
        "movq 0x68(%[w]), %%xmm13\n\t"
        "movq 0x70(%[w]), %%xmm14\n\t"
        "movq 0x78(%[w]), %%xmm15\n\t"
        ".p2align 4\n"
        "1:\n\t" ZORB_ROUND_SSE2("0", "8", "0") ZORB_ROUND_SSE2("1", "9", "0") ZORB_ROUND_SSE2("2", "10", "0")
            ZORB_ROUND_SSE2("3", "11", "0") ZORB_ROUND_SSE2("4", "12", "0") ZORB_ROUND_SSE2("5", "13", "0")
                ZORB_ROUND_SSE2("6", "14", "0") ZORB_ROUND_SSE2("7", "15", "0") ZORB_ROUND_SSE2("8", "0", "8")
                    ZORB_ROUND_SSE2("9", "1", "8") ZORB_ROUND_SSE2("10", "2", "8")
                        ZORB_ROUND_SSE2("11", "3", "8") ZORB_ROUND_SSE2("12", "4", "8")
                            ZORB_ROUND_SSE2("13", "5", "8") ZORB_ROUND_SSE2("14", "6", "8")
                                ZORB_ROUND_SSE2("15", "7", "8") "add $16, %[k]\n\t"
                                                                "cmp %[end], %[k]\n\t"
                                                                "jne 1b\n\t"
                                                                "movq %%xmm0, 0x00(%[w])\n\t"
                                                                "movq %%xmm1, 0x08(%[w])\n\t"
                                                                "movq %%xmm2, 0x10(%[w])\n\t"
                                                                "movq %%xmm3, 0x18(%[w])\n\t"
                                                                "movq %%xmm4, 0x20(%[w])\n\t"
                                                                "movq %%xmm5, 0x28(%[w])\n\t"
                                                                "movq %%xmm6, 0x30(%[w])\n\t"
                                                                "movq %%xmm7, 0x38(%[w])\n\t"
                                                                "movq %%xmm8, 0x40(%[w])\n\t"
                                                                "movq %%xmm9, 0x48(%[w])\n\t"
                                                                "movq %%xmm10, 0x50(%[w])\n\t"
                                                                "movq %%xmm11, 0x58(%[w])\n\t"
                                                                "movq %%xmm12, 0x60(%[w])\n\t"
                                                                "movq %%xmm13, 0x68(%[w])\n\t"
                                                                "movq %%xmm14, 0x70(%[w])\n\t"
                                                                "movq %%xmm15, 0x78(%[w])\n\t"
        : [k] "+r"(k), "+m"(w)
        : [w] "r"(w), [t] "r"(t), [end] "r"(end), [mask] "r"(mask), "m"(sbox_p_wide), "m"(*keys)
        : "rax", "rcx", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
          "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
    for (int b = 0; b < 8; ++b)
        h[b] = block_halves{from_wide_form(w[b]), from_wide_form(w[8 + b])};
}
#else
#define ZORB_SSE2_STEP 0
// Four blocks side by side elsewhere, under the per-call copy; the i386
// step reads the caller's schedule and needs none.
constexpr int blocks_side_by_side = 4;
#if ZORB_I386_ASM
struct wide_schedule {};
ZORB_INLINE void prepare_wide_schedule(const key_schedule *, wide_schedule *) {}
#else
using wide_schedule = backward_schedule;
ZORB_INLINE void prepare_wide_schedule(const key_schedule *schedule, wide_schedule *out)
{
    prepare_backward_schedule(schedule, out);
}
#endif
#endif

#if ZORB_I386_ASM
// One backward round of one block on i386, with the halves of the four
// blocks in memory: seven registers hold the table's address, the pair's
// address, X and Y (eax and edx, for their byte registers), an index and two
// accumulators. The round is the same computation as round_function, on
// halves in the x form: X is the half keyed straight from the caller's
// schedule, Y the half rotated and keyed, each of their bytes taken whole
// (sbox_p_bytes_x ignores a byte's two top bits, so no mask), the lookups of X
// XORed into the half itself and those of Y into a second accumulator, so
// that neither chain is eight XORs long. Some 21 ALU operations a round,
// where GCC's code for run_rounds_backward<4>, short of registers, spends
// about 37 instructions with its spills.
#define ZORB_ROUND_I386(into, from, key)                                                                     \
    "mov " from ", %%eax\n\t"                                                                                \
    "mov %%eax, %%edx\n\t"                                                                                   \
    "xor " key "(%[k]), %%eax\n\t"                                                                           \
    "rol $20, %%edx\n\t"                                                                                     \
    "xor 4+" key "(%[k]), %%edx\n\t"                                                                         \
    "mov " into ", %%edi\n\t"                                                                                \
    "movzbl %%al, %%esi\n\t"                                                                                 \
    "xor 0xC00(%[t],%%esi,4), %%edi\n\t"                                                                     \
    "movzbl %%dl, %%esi\n\t"                                                                                 \
    "mov 0x1C00(%[t],%%esi,4), %%ecx\n\t"                                                                    \
    "movzbl %%ah, %%esi\n\t"                                                                                 \
    "xor 0x800(%[t],%%esi,4), %%edi\n\t"                                                                     \
    "movzbl %%dh, %%esi\n\t"                                                                                 \
    "xor 0x1800(%[t],%%esi,4), %%ecx\n\t"                                                                    \
    "shr $16, %%eax\n\t"                                                                                     \
    "shr $16, %%edx\n\t"                                                                                     \
    "movzbl %%al, %%esi\n\t"                                                                                 \
    "xor 0x400(%[t],%%esi,4), %%edi\n\t"                                                                     \
    "movzbl %%dl, %%esi\n\t"                                                                                 \
    "xor 0x1400(%[t],%%esi,4), %%ecx\n\t"                                                                    \
    "shr $8, %%eax\n\t"                                                                                      \
    "shr $8, %%edx\n\t"                                                                                      \
    "xor 0x000(%[t],%%eax,4), %%edi\n\t"                                                                     \
    "xor 0x1000(%[t],%%edx,4), %%ecx\n\t"                                                                    \
    "xor %%ecx, %%edi\n\t"                                                                                   \
    "mov %%edi, " into "\n\t"

// The halves as words of one operand: left of block b at 8 * b, right at
// 8 * b + 4.
#define ZORB_HALF_I386(b, w) ZORB_STR(8 * b + 4 * w) "+%[h]"
#define ZORB_STR2(x) #x
#define ZORB_STR(x) ZORB_STR2(x)
#define ZORB_ROUNDS_I386(into, from, key)                                                                    \
    ZORB_ROUND_I386(ZORB_HALF_I386(0, into), ZORB_HALF_I386(0, from), key)                                   \
    ZORB_ROUND_I386(ZORB_HALF_I386(1, into), ZORB_HALF_I386(1, from), key)                                   \
    ZORB_ROUND_I386(ZORB_HALF_I386(2, into), ZORB_HALF_I386(2, from), key)                                   \
    ZORB_ROUND_I386(ZORB_HALF_I386(3, into), ZORB_HALF_I386(3, from), key)

#define ZORB_ROUNDS_TWO_I386(into, from, key)                                                                \
    ZORB_ROUND_I386(ZORB_HALF_I386(0, into), ZORB_HALF_I386(0, from), key)                                   \
    ZORB_ROUND_I386(ZORB_HALF_I386(1, into), ZORB_HALF_I386(1, from), key)

// The sixteen backward rounds of four blocks (or two, for a short call),
// eight steps in a loop: step i takes pair 15 - 2i and then pair 14 - 2i of
// the caller's schedule. The halves go through the rounds in the x form.
template <int n> ZORB_INLINE void run_blocks_backward_i386(block_halves (&h)[n], const key_schedule *schedule)
{
    static_assert(n == 4 || n == 2);
    for (block_halves &b : h)
        b = into_x_form(b);
    const u8 *t = reinterpret_cast<const u8 *>(&sbox_p_bytes_x);
    const u32 *k = schedule->pair[14];
    u32 steps = 8;
    // The schedule and the table are read through k and t but not named as
    // operands: either would take a register to address, and there is none
    // left. Neither is written while deciphering.
    if constexpr (n == 4)
        __asm__("1:\n\t" ZORB_ROUNDS_I386(0, 1, "8") ZORB_ROUNDS_I386(1, 0, "0") "sub $16, %[k]\n\t"
                                                                                 "decl %[steps]\n\t"
                                                                                 "jnz 1b\n\t"
                : [h] "+m"(h), [k] "+r"(k), [steps] "+m"(steps)
                : [t] "r"(t)
                : "eax", "ecx", "edx", "esi", "edi", "cc");
    else
        __asm__("1:\n\t" ZORB_ROUNDS_TWO_I386(0, 1, "8") ZORB_ROUNDS_TWO_I386(1, 0, "0") "sub $16, %[k]\n\t"
                                                                                         "decl %[steps]\n\t"
                                                                                         "jnz 1b\n\t"
                : [h] "+m"(h), [k] "+r"(k), [steps] "+m"(steps)
                : [t] "r"(t)
                : "eax", "ecx", "edx", "esi", "edi", "cc");
    for (block_halves &b : h)
        b = from_x_form(b);
}
#define ZORB_I386_STEP 1
#else
#define ZORB_I386_STEP 0
#endif

#if !ZORB_SSE2_STEP
// Four blocks deciphered side by side: run_rounds_backward<4>, except on
// i386, where the rounds are written out in assembly. From the C++ form GCC,
// short of registers, spills halves and indexes; the written-out step runs
// 4 to 5 % faster there. It reads the caller's schedule (pairs 15 - i and
// 14 - i for step i), the C++ form the per-call copy. Results are the same
// bit for bit; the shipped objects are tested with the assembly, and a
// build with ZORB_PORTABLE tests the C++ form on x86_64 and i386.
ZORB_INLINE void run_blocks_backward(block_halves (&h)[4], const wide_schedule *copy,
                                     const key_schedule *schedule)
{
#if ZORB_I386_ASM
    (void)copy;
    run_blocks_backward_i386(h, schedule);
#else
    (void)schedule;
    run_rounds_backward(h, copy);
#endif
}
#endif

// The inverse of the initial permutation, applied to R16 followed by L16:
// the standard's last exchange of halves is folded into the interleave.
ZORB_INLINE block_halves apply_final_permutation(block_halves h)
{
    const u32 *f = final_permutation_table.word;
    u32 m = (h.right & 0x0F0F0F0Fu) << 4 | (h.left & 0x0F0F0F0Fu);
    u32 n = (h.right & 0xF0F0F0F0u) | (h.left & 0xF0F0F0F0u) >> 4;
    block_halves out;
    // A sum rather than an OR, as in apply_initial_permutation: the shifted
    // entries share no bit.
    out.left = ((f[m >> 24] * 4 + f[(m >> 16) & 0xFF]) * 4 + f[(m >> 8) & 0xFF]) * 4 + f[m & 0xFF];
    out.right = ((f[n >> 24] * 4 + f[(n >> 16) & 0xFF]) * 4 + f[(n >> 8) & 0xFF]) * 4 + f[n & 0xFF];
    return out;
}

// IP(FP(h)): FP takes R16 before L16, so in the permuted domain the output
// block of the rounds is their two halves exchanged.
ZORB_INLINE block_halves exchange_halves(block_halves h) { return block_halves{h.right, h.left}; }

ZORB_INLINE block_halves xor_halves(block_halves a, block_halves b)
{
    return block_halves{a.left ^ b.left, a.right ^ b.right};
}

// The next input block of the enciphering loops, advancing input and
// length. A short last block counts as filled up with zeros; no byte past
// length is read, and length ends at 0.
ZORB_INLINE block_halves take_input_block(const u8 *&input, int32_t &length)
{
    block_halves b{0, 0};
    if (length >= 8) {
        b.left = load_be32(input);
        b.right = load_be32(input + 4);
        input += 8;
        length -= 8;
        return b;
    }
    for (int k = 0; k < length; ++k) {
        if (k < 4)
            b.left |= u32(input[k]) << (24 - 8 * k);
        else
            b.right |= u32(input[k]) << (56 - 8 * k);
    }
    length = 0;
    return b;
}
