// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The outer layer of the export table: forwarding entries, the reduction of
// a key to 40 effective bits, the key schedule that applies it, and a fixed
// word. The full-strength functions stay exported beside them.
#include "zorb_types.h"

extern "C" {

uint32_t api_cbc_checksum(const u8 *input, u8 *output, int32_t length, const key_schedule *schedule,
                          const u8 *iv)
{
    return cbc_checksum(input, output, length, schedule, iv);
}

int api_cbc_cipher(const u8 *input, u8 *output, int32_t length, const key_schedule *schedule, const u8 *iv,
                   int encrypt)
{
    return cbc_cipher(input, output, length, schedule, iv, encrypt);
}

void api_set_odd_parity(des_key key) { set_odd_parity(key); }

int api_key_is_weak(const des_key key) { return key_is_weak(key); }

// Clears key bits 7 to 4 of bytes 0, 2, 4 and 6, leaving 4 x 3 + 4 x 7 = 40
// key bits. The parity bit flips when the cleared nibble held an odd number
// of ones, so each byte keeps its parity.
void reduce_key_to_40_bits(des_key key)
{
    for (int i = 0; i < 8; i += 2)
        key[i] = u8((key[i] & 0x0F) ^ nibble_parity(key[i] >> 4));
}

// Neither parity nor weakness is tested; the caller's key is left reduced.
int reduced_key_schedule(des_key key, key_schedule *schedule)
{
    reduce_key_to_40_bits(key);
    return build_key_schedule(key, schedule);
}

uint32_t api_derive_key_from_string(uint32_t key_type, key_record *key, const data_record *string,
                                    const data_record *salt)
{
    return derive_key_from_string(uint16_t(key_type), key, string, salt);
}

// 0x03, 0x01, 0x00 and 40 from the top byte down; nothing reads it.
uint32_t library_constant(void) { return 0x03010028u; }

extern uint32_t zorb_symbol_11(const uint8_t *input, uint8_t *output, int32_t length,
                               const key_schedule *schedule, const uint8_t *iv)
    ZORB_EXPORT_OF(api_cbc_checksum);
extern int zorb_symbol_12(const uint8_t *input, uint8_t *output, int32_t length, const key_schedule *schedule,
                          const uint8_t *iv, int encrypt) ZORB_EXPORT_OF(api_cbc_cipher);
extern void zorb_symbol_13(des_key key) ZORB_EXPORT_OF(api_set_odd_parity);
extern int zorb_symbol_14(const des_key key) ZORB_EXPORT_OF(api_key_is_weak);
extern void zorb_symbol_15(des_key key) ZORB_EXPORT_OF(reduce_key_to_40_bits);
extern int zorb_symbol_16(des_key key, key_schedule *schedule) ZORB_EXPORT_OF(reduced_key_schedule);
extern uint32_t zorb_symbol_17(uint32_t key_type, key_record *key, const data_record *string,
                               const data_record *salt) ZORB_EXPORT_OF(api_derive_key_from_string);
extern uint32_t zorb_symbol_19(void) ZORB_EXPORT_OF(library_constant);
}
