// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The DES CBC checksum: the input CBC-enciphered as cbc_cipher does it, but
// only the last block is kept. It is written after the whole input has been
// read, so output may be the iv or lie inside the input.
#include "round_engine.h"
#include "wipe.h"

namespace {

// Calls up to this many bytes take the keys straight from the caller's
// schedule (see round_engine.h), longer ones from a per-call copy.
constexpr int32_t short_call = 64;

// The chaining value stays in the permuted domain from the iv to the last
// block (see round_engine.h), so FP runs once, at the end; for a length of
// 0 or less FP(IP(iv)) gives back the iv.
// A short call takes its first block through IP together with the iv (IP
// is linear over XOR), one IP fewer; a long one keeps the loop whole, which
// measured some 3 % faster there on x86_64 than with a first block of its own.
template <bool first_with_iv, typename keys>
ZORB_INLINE block_halves checksum_under(const u8 *input, int32_t length, keys k, const u8 *iv)
{
    block_halves chain = block_halves{load_be32(iv), load_be32(iv + 4)};
    if (first_with_iv && length > 0) {
        chain = into_x_form(apply_initial_permutation(xor_halves(chain, take_input_block(input, length))));
        chain = exchange_halves(run_rounds(chain, k));
    } else {
        chain = into_x_form(apply_initial_permutation(chain));
    }
    while (length > 0) {
        chain = xor_halves(chain, into_x_form(apply_initial_permutation(take_input_block(input, length))));
        chain = exchange_halves(run_rounds(chain, k));
    }
    return apply_final_permutation(exchange_halves(from_x_form(chain)));
}

}  // namespace

extern "C" {

// The workers, each in a frame of its own and wiped after by its own wipe
// (see wipe.h); C names, as in f_cbc.cpp.
static __attribute__((noinline)) block_halves checksum_long(const u8 *input, int32_t length,
                                                            const key_schedule *schedule, const u8 *iv)
{
    forward_schedule keys;
    prepare_forward_schedule(schedule, &keys);
    return checksum_under<false>(input, length, &keys, iv);
}

static __attribute__((noinline)) block_halves checksum_short(const u8 *input, int32_t length,
                                                             const key_schedule *schedule, const u8 *iv)
{
    return checksum_under<true>(input, length, caller_keys<false>{schedule}, iv);
}

// The checksum without the wipes, for string-to-key, whose own wipe covers
// what it leaves.
__attribute__((noinline)) void checksum_unwiped(const u8 *input, u8 *output, int32_t length,
                                                const key_schedule *schedule, const u8 *iv)
{
    block_halves last = length <= short_call ? checksum_short(input, length, schedule, iv)
                                             : checksum_long(input, length, schedule, iv);
    store_be32(output, last.left);
    store_be32(output + 4, last.right);
}

uint32_t cbc_checksum(const u8 *input, u8 *output, int32_t length, const key_schedule *schedule, const u8 *iv)
{
    // The output is written before the wipe, which then ends the call.
    if (length <= short_call) {
        block_halves last = checksum_short(input, length, schedule, iv);
        store_be32(output, last.left);
        store_be32(output + 4, last.right);
        return wipe_after_checksum_short(last.right);
    }
    block_halves last = checksum_long(input, length, schedule, iv);
    store_be32(output, last.left);
    store_be32(output + 4, last.right);
    return wipe_after_checksum_long(last.right);
}

extern uint32_t zorb_symbol_04(const uint8_t *input, uint8_t *output, int32_t length,
                               const key_schedule *schedule, const uint8_t *iv) ZORB_EXPORT_OF(cbc_checksum);
}
