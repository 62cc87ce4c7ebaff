// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// Key parity: bit 0 of each key byte makes the byte's count of ones odd.
#include "zorb_types.h"

namespace {

// 1 if bits 7 to 1 of b hold an odd number of ones: fold the byte's two
// nibbles into one, then that nibble down to a bit.
ZORB_INLINE u32 key_bits_parity(u8 b) { return nibble_parity(u32(b >> 4) ^ u32(b & 0x0E)); }

}  // namespace

extern "C" {

// The same folding on all eight bytes at once, each in its lane of one
// word: bits 7..1 of every byte XORed down into its bit 0.
void set_odd_parity(des_key key)
{
    uint64_t k;
    __builtin_memcpy(&k, key, 8);
    uint64_t bits = k & 0xFEFEFEFEFEFEFEFEull;
    uint64_t p = (bits ^ bits >> 4) & 0x0F0F0F0F0F0F0F0Full;
    p ^= p >> 2;
    p ^= p >> 1;
    k = bits | ((p & 0x0101010101010101ull) ^ 0x0101010101010101ull);
    __builtin_memcpy(key, &k, 8);
}

int key_has_odd_parity(const des_key key)
{
    for (int i = 0; i < 8; ++i)
        if ((key[i] & 1u) == key_bits_parity(key[i]))
            return 0;
    return 1;
}

extern void zorb_symbol_07(des_key key) ZORB_EXPORT_OF(set_odd_parity);
extern int zorb_symbol_06(const des_key key) ZORB_EXPORT_OF(key_has_odd_parity);
}
