// CBC encipherment and decipherment (FIPS 81). Each direction is one loop
// over the blocks with the round engine inline in it; the chaining value
// lives in two words of the call and the iv is only read.
#include "round_engine.h"
#include "wipe.h"

namespace {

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
__attribute__((noinline)) void encipher(const u8 *input, u8 *output, int32_t length, const key_schedule *schedule,
              const u8 *iv)
{
    forward_schedule keys;
    prepare_forward_schedule(schedule, &keys);
    block_halves chain = apply_initial_permutation(block_halves{load_be32(iv), load_be32(iv + 4)});
    chain = xor_halves(chain, apply_initial_permutation(take_input_block(input, length)));
    chain = run_rounds(into_x_form(chain), &keys);
    while (length > 0) {
        block_halves done = chain;
        chain = xor_halves(exchange_halves(done),
                           into_x_form(apply_initial_permutation(take_input_block(input, length))));
        chain = run_steps_forward(chain, &keys, 0, 1);
        store_block(output, apply_final_permutation(from_x_form(done)));
        output += 8;
        chain = run_steps_forward(chain, &keys, 1, 8);
    }
    store_block(output, apply_final_permutation(from_x_form(chain)));
}

// blocks_side_by_side blocks at a time (eight on x86_64, four elsewhere:
// see round_engine.h) while more than that less one remain, with
// run_blocks_backward, then one at a time with run_rounds_backward under a
// backward_schedule. The blocks' input is read before any output is
// written, so input and output may be one buffer; a last block of fewer
// than 8 bytes writes only those bytes, so the zero fill added when
// enciphering is not written out.
__attribute__((noinline)) void decipher(const u8 *input, u8 *output, int32_t length, const key_schedule *schedule,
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
    if (length <= 0)
        return;
#if ZORB_SSE2_STEP
    backward_schedule backward;
    prepare_backward_schedule(schedule, &backward);
#else
    const backward_schedule &backward = keys;
#endif
    while (length > 0) {
        block_halves cipher{load_be32(input), load_be32(input + 4)};
        block_halves h[1] = {apply_initial_permutation(cipher)};
        run_rounds_backward(h, &backward);
        block_halves plain = xor_halves(apply_final_permutation(h[0]), chain);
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

} // namespace

extern "C" {

int cbc_cipher(const u8 *input, u8 *output, int32_t length, const key_schedule *schedule,
               const u8 *iv, int encrypt)
{
    if (length <= 0)
        return 0;
    // Each direction runs in a frame of its own, which is wiped once it has
    // returned: the rounds spill schedule words there, and deciphering
    // keeps a copy of the whole schedule. Enciphering's frame is some 80
    // bytes on i386 and 176 on x86_64; deciphering's 330 and 410.
    if (encrypt) {
        encipher(input, output, length, schedule, iv);
        wipe_dead_stack<256>();
    } else {
        decipher(input, output, length, schedule, iv);
        wipe_dead_stack<512>();
    }
    return 0;
}

extern int zorb_symbol_05(const uint8_t *input, uint8_t *output, int32_t length,
                          const key_schedule *schedule, const uint8_t *iv, int encrypt)
    ZORB_EXPORT_OF(cbc_cipher);
}
