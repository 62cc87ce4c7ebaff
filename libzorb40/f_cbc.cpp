// CBC encipherment and decipherment (FIPS 81). Each direction is one loop
// over the blocks with the round engine inline in it; the chaining value
// lives in two words of the call and the iv is only read.
#include "round_engine.h"

extern "C" {

int cbc_cipher(const u8 *input, u8 *output, int32_t length, const key_schedule *schedule,
               const u8 *iv, int encrypt)
{
    block_halves chain{load_be32(iv), load_be32(iv + 4)};

    if (encrypt) {
        while (length > 0) {
            if (length >= 8) {
                chain.left ^= load_be32(input);
                chain.right ^= load_be32(input + 4);
                input += 8;
                length -= 8;
            } else {
                // A short last block counts as filled up with zeros; no byte
                // past length is read.
                for (int k = 0; k < length; ++k) {
                    if (k < 4)
                        chain.left ^= u32(input[k]) << (24 - 8 * k);
                    else
                        chain.right ^= u32(input[k]) << (56 - 8 * k);
                }
                length = 0;
            }
            chain = encipher_block(chain, schedule);
            store_be32(output, chain.left);
            store_be32(output + 4, chain.right);
            output += 8;
        }
    } else {
        while (length > 0) {
            // The whole block is read before any output is written, so input
            // and output may be one buffer.
            block_halves cipher{load_be32(input), load_be32(input + 4)};
            block_halves plain = decipher_block(cipher, schedule);
            plain.left ^= chain.left;
            plain.right ^= chain.right;
            chain = cipher;
            if (length > 8) {
                store_be32(output, plain.left);
                store_be32(output + 4, plain.right);
                input += 8;
                output += 8;
                length -= 8;
            } else {
                // The last block: only the bytes the caller asked for, so the
                // zero fill added when enciphering is not written out.
                for (int k = 0; k < length; ++k)
                    output[k] = u8(k < 4 ? plain.left >> (24 - 8 * k) : plain.right >> (56 - 8 * k));
                length = 0;
            }
        }
    }
    return 0;
}

extern int zorb_symbol_05(const uint8_t *input, uint8_t *output, int32_t length,
                          const key_schedule *schedule, const uint8_t *iv, int encrypt)
    ZORB_EXPORT_OF(cbc_cipher);
}
