// Key parity: bit 0 of each key byte makes the byte's count of ones odd.
#include "zorb_types.h"

namespace {

// 1 if bits 7 to 1 of b hold an odd number of ones: fold the byte's two
// nibbles into one, then that nibble down to a bit.
ZORB_INLINE u32 key_bits_parity(u8 b)
{
    return nibble_parity(u32(b >> 4) ^ u32(b & 0x0E));
}

} // namespace

extern "C" {

void set_odd_parity(des_key key)
{
    for (int i = 0; i < 8; ++i)
        key[i] = u8((key[i] & 0xFE) | (key_bits_parity(key[i]) ^ 1));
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
