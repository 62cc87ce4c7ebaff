// The DES CBC checksum: the input CBC-enciphered as cbc_cipher does it, but
// only the last block is kept. It is written after the whole input has been
// read, so output may be the iv or lie inside the input.
#include "round_engine.h"

extern "C" {

uint32_t cbc_checksum(const u8 *input, u8 *output, int32_t length, const key_schedule *schedule,
                      const u8 *iv)
{
    block_halves chain{load_be32(iv), load_be32(iv + 4)};

    while (length > 0) {
        if (length >= 8) {
            chain.left ^= load_be32(input);
            chain.right ^= load_be32(input + 4);
            input += 8;
            length -= 8;
        } else {
            for (int k = 0; k < length; ++k) {
                if (k < 4)
                    chain.left ^= u32(input[k]) << (24 - 8 * k);
                else
                    chain.right ^= u32(input[k]) << (56 - 8 * k);
            }
            length = 0;
        }
        chain = encipher_block(chain, schedule);
    }

    store_be32(output, chain.left);
    store_be32(output + 4, chain.right);
    return chain.right;
}

extern uint32_t zorb_symbol_04(const uint8_t *input, uint8_t *output, int32_t length,
                               const key_schedule *schedule, const uint8_t *iv)
    ZORB_EXPORT_OF(cbc_checksum);
}
