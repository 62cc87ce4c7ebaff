// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// CBC encipherment and decipherment (FIPS 81). Each direction is one loop
// over the blocks with the round engine inline in it; the chaining value
// lives in two words of the call and the iv is only read.
#include "round_engine.h"
#include "wipe.h"

namespace {

// Calls up to this many bytes encipher straight from the caller's schedule.
constexpr int32_t short_call = 64;

// Calls up to this many bytes decipher their blocks one at a time (two at
// a time on i386) under the caller's schedule; longer ones side by side.
// Eight blocks side by side on x86_64 take about the time of four one at a
// time, four on i386 that of three.
constexpr int32_t short_decipher = ZORB_SSE2_STEP ? 24 : 8 * (blocks_side_by_side - 1);

// GCC merges the eight byte stores of two store_be32 into one 8-byte store
// but then builds its value byte by byte, some forty instructions per block;
// the same bytes taken from one 64-bit word become a single byte swap. A
// 32-bit target has no such word, and two store_be32 are best there.
ZORB_INLINE void store_block(u8 *output, block_halves b)
{
    if constexpr (sizeof(void *) == 8) {
        uint64_t v = uint64_t(b.left) << 32 | b.right;
        for (int k = 0; k < 8; ++k)
            output[k] = u8(v >> (56 - 8 * k));
    } else {
        store_be32(output, b.left);
        store_be32(output + 4, b.right);
    }
}

// The first length bytes of b (byte 0 first), for a last block of fewer
// than 8 bytes that the caller asked for.
ZORB_INLINE void store_block_part(u8 *output, block_halves b, int32_t length)
{
    for (int k = 0; k < length; ++k)
        output[k] = u8(k < 4 ? b.left >> (24 - 8 * k) : b.right >> (56 - 8 * k));
}

// The chaining value is kept in the permuted domain (see round_engine.h).
// The FP of a block's output is placed after the first step of the next
// block's rounds, where it runs in the time the chain waits for its lookups
// (measured a little faster there than further on). Each
// block's input is read before the output of the block before it is
// written, so input and output may be one buffer.
template <typename keys>
ZORB_INLINE void encipher_under(const u8 *input, u8 *output, int32_t length, keys k, const u8 *iv)
{
    // IP is linear over XOR: the first block and the iv go through it once.
    block_halves chain = block_halves{load_be32(iv), load_be32(iv + 4)};
    chain = apply_initial_permutation(xor_halves(chain, take_input_block(input, length)));
    chain = run_rounds(into_x_form(chain), k);
    while (length > 0) {
        block_halves done = chain;
        chain = xor_halves(exchange_halves(done),
                           into_x_form(apply_initial_permutation(take_input_block(input, length))));
        chain = run_steps_forward(chain, k, 0, 1);
        store_block(output, apply_final_permutation(from_x_form(done)));
        output += 8;
        chain = run_steps_forward(chain, k, 1, 8);
    }
    store_block(output, apply_final_permutation(from_x_form(chain)));
}

// Blocks deciphered one at a time: the chained loops' rounds under the
// caller's schedule taken backward, no copy. On i386 two blocks go through
// the assembly step side by side first (in about the time of one on the
// chained rounds there), as long as two are left. For a short call and for
// what is left after the blocks side by side.
ZORB_INLINE void decipher_last_blocks(const u8 *input, u8 *output, int32_t length,
                                      const key_schedule *schedule, block_halves chain)
{
#if ZORB_I386_STEP
    while (length > 8) {
        block_halves cipher[2], h[2];
        for (int i = 0; i < 2; ++i) {
            cipher[i] = block_halves{load_be32(input + 8 * i), load_be32(input + 8 * i + 4)};
            h[i] = apply_initial_permutation(cipher[i]);
        }
        run_blocks_backward_i386(h, schedule);
        block_halves first = xor_halves(apply_final_permutation(h[0]), chain);
        block_halves second = xor_halves(apply_final_permutation(h[1]), cipher[0]);
        chain = cipher[1];
        store_block(output, first);
        if (length < 16) {
            store_block_part(output + 8, second, length - 8);
            return;
        }
        store_block(output + 8, second);
        input += 16;
        output += 16;
        length -= 16;
    }
#endif
    while (length > 0) {
        block_halves cipher{load_be32(input), load_be32(input + 4)};
        block_halves h =
            run_rounds(into_x_form(apply_initial_permutation(cipher)), caller_keys<true>{schedule});
        block_halves plain = xor_halves(apply_final_permutation(from_x_form(h)), chain);
        chain = cipher;
        if (length < 8) {
            store_block_part(output, plain, length);
            return;
        }
        store_block(output, plain);
        input += 8;
        output += 8;
        length -= 8;
    }
}

// blocks_side_by_side blocks at a time (eight on x86_64, four elsewhere:
// see round_engine.h) while more than that less one remain, with
// run_blocks_backward, then decipher_last_blocks. The blocks' input is read
// before any output is written, so input and output may be one buffer; a
// last block of fewer than 8 bytes writes only those bytes, so the zero
// fill added when enciphering is not written out.
ZORB_INLINE void decipher_blocks(const u8 *input, u8 *output, int32_t length, const key_schedule *schedule,
                                 const u8 *iv)
{
    constexpr int n = blocks_side_by_side;
    wide_schedule keys;
    prepare_wide_schedule(schedule, &keys);
    block_halves chain{load_be32(iv), load_be32(iv + 4)};
    while (length > 8 * (n - 1)) {
        block_halves cipher[n], h[n];
        for (int i = 0; i < n; ++i) {
            cipher[i] = block_halves{load_be32(input + 8 * i), load_be32(input + 8 * i + 4)};
            // Taken as loaded: otherwise GCC runs the initial permutations
            // in vector registers, which costs more moves between register
            // files than it saves (measured 3 to 7 %).
            ZORB_KEEP(cipher[i].left);
            ZORB_KEEP(cipher[i].right);
            h[i] = apply_initial_permutation(cipher[i]);
        }
        run_blocks_backward(h, &keys, schedule);
        block_halves plain[n];
        for (int i = 0; i < n; ++i) {
            plain[i] = xor_halves(apply_final_permutation(h[i]), chain);
            chain = cipher[i];
        }
        for (int i = 0; i < n - 1; ++i)
            store_block(output + 8 * i, plain[i]);
        if (length < 8 * n) {
            store_block_part(output + 8 * (n - 1), plain[n - 1], length - 8 * (n - 1));
            return;
        }
        store_block(output + 8 * (n - 1), plain[n - 1]);
        input += 8 * n;
        output += 8 * n;
        length -= 8 * n;
    }
#if ZORB_SSE2_STEP
    // Four to seven blocks left: one step of eight with the missing ones
    // zero, in less time than four of them one at a time.
    if (length > short_decipher) {
        block_halves cipher[n], h[n];
        for (int i = 0; i < n; ++i) {
            cipher[i] = 8 * i < length ? block_halves{load_be32(input + 8 * i), load_be32(input + 8 * i + 4)}
                                       : block_halves{0, 0};
            ZORB_KEEP(cipher[i].left);
            ZORB_KEEP(cipher[i].right);
            h[i] = apply_initial_permutation(cipher[i]);
        }
        run_blocks_backward(h, &keys, schedule);
        for (int i = 0; 8 * i < length; ++i) {
            block_halves plain = xor_halves(apply_final_permutation(h[i]), chain);
            chain = cipher[i];
            if (length - 8 * i < 8) {
                store_block_part(output + 8 * i, plain, length - 8 * i);
                return;
            }
            store_block(output + 8 * i, plain);
        }
        return;
    }
#endif
    decipher_last_blocks(input, output, length, schedule, chain);
}

}  // namespace

extern "C" {

// The workers, each wiped after by its own wipe (see wipe.h). C names, so
// that the compiler's stack usage report names them plainly.

// Under the per-call copy, for long calls.
static __attribute__((noinline)) void encipher_long(const u8 *input, u8 *output, int32_t length,
                                                    const key_schedule *schedule, const u8 *iv)
{
    forward_schedule keys;
    prepare_forward_schedule(schedule, &keys);
    encipher_under(input, output, length, &keys, iv);
}

// Straight from the caller's schedule, for short calls.
static __attribute__((noinline)) void encipher_short(const u8 *input, u8 *output, int32_t length,
                                                     const key_schedule *schedule, const u8 *iv)
{
    encipher_under(input, output, length, caller_keys<false>{schedule}, iv);
}

static __attribute__((noinline)) void decipher_short(const u8 *input, u8 *output, int32_t length,
                                                     const key_schedule *schedule, const u8 *iv)
{
    decipher_last_blocks(input, output, length, schedule, block_halves{load_be32(iv), load_be32(iv + 4)});
}

static __attribute__((noinline)) void decipher_long(const u8 *input, u8 *output, int32_t length,
                                                    const key_schedule *schedule, const u8 *iv)
{
    decipher_blocks(input, output, length, schedule, iv);
}

int cbc_cipher(const u8 *input, u8 *output, int32_t length, const key_schedule *schedule, const u8 *iv,
               int encrypt)
{
    if (length <= 0)
        return 0;
    // The rounds spill what they hold into the worker's frame, and long
    // calls keep a copy of the schedule there. Each wipe covers only its
    // worker's frames: at one block, a fixed 512 bytes cost as much as a
    // few rounds.
    if (encrypt && length <= short_call) {
        encipher_short(input, output, length, schedule, iv);
        return int(wipe_after_encipher_short(0));
    }
    if (encrypt) {
        encipher_long(input, output, length, schedule, iv);
        return int(wipe_after_encipher_long(0));
    }
    if (length <= short_decipher) {
        decipher_short(input, output, length, schedule, iv);
        return int(wipe_after_decipher_short(0));
    }
    decipher_long(input, output, length, schedule, iv);
    return int(wipe_after_decipher_long(0));
}

extern int zorb_symbol_05(const uint8_t *input, uint8_t *output, int32_t length, const key_schedule *schedule,
                          const uint8_t *iv, int encrypt) ZORB_EXPORT_OF(cbc_cipher);
}
