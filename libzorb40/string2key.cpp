// String-to-key: a string and an optional salt become a DES key with odd
// parity. Their bits are fan-folded into 56 key bits, which key a DES CBC
// checksum of the whole string and salt with the folded key as iv; the
// checksum with its parity set is the key. This gives the same keys as the
// fan-fold string-to-key of other DES libraries.
#include <stdlib.h>
#include <string.h>

#include "wipe.h"
#include "zorb_types.h"

namespace {

using u64 = uint64_t;

// Bits 0 to 6 of up to eight bytes side by side: bits 0 to 6 of byte g
// become bits 7g to 7g + 6 of the result, and bit 7 of every byte is left
// out; missing bytes count as zeros. Three halvings close the gaps: first
// between the two bytes of each 16-bit lane, then between the two 14-bit
// units of each 32-bit lane, then between the two 28-bit halves.
ZORB_INLINE u64 pack_seven_bits(const u8 *bytes, u32 count)
{
    u64 x = 0;
    if (count == 8) {
        for (int k = 0; k < 8; ++k)
            x |= u64(bytes[k]) << (8 * k);
    } else {
        for (u32 k = 0; k < count; ++k)
            x |= u64(bytes[k]) << (8 * k);
    }
    x &= 0x7F7F7F7F7F7F7F7Full;
    x = (x & 0x007F007F007F007Full) | (x >> 1 & 0x3F803F803F803F80ull);
    x = (x & 0x00003FFF00003FFFull) | (x >> 2 & 0x0FFFC0000FFFC000ull);
    x = (x & 0x000000000FFFFFFFull) | (x >> 4 & 0x00FFFFFFF0000000ull);
    return x;
}

// Bit j of a 56-bit value moved to bit 55 - j.
ZORB_INLINE u64 reverse_56_bits(u64 x)
{
    x = __builtin_bswap64(x);
    x = (x >> 1 & 0x5555555555555555ull) | (x & 0x5555555555555555ull) << 1;
    x = (x >> 2 & 0x3333333333333333ull) | (x & 0x3333333333333333ull) << 2;
    x = (x >> 4 & 0x0F0F0F0F0F0F0F0Full) | (x & 0x0F0F0F0F0F0F0F0Full) << 4;
    return x >> 8;
}

// Bits 0 to 6 of each byte run forward through the 56 cells for bytes 1 to
// 8, backward for bytes 9 to 16, and so on; bit 7 is left out. Cell j is bit
// j of the result. Going forward, byte g of its group of eight (g = 0 to 7)
// fills cells 7g to 7g + 6 with its bits 0 to 6 in order: the group packed
// by pack_seven_bits. Going backward, bit j of it goes to cell 55 - 7g - j,
// the mirror image of the forward cell: the packed group reversed. Eight
// bytes at a time, with no shift by a variable count, which a 32-bit
// processor does in several steps.
u64 fold(const u8 *bytes, u32 n)
{
    u64 cells = 0;
    for (u32 i = 0; i < n; i += 8) {
        u32 count = n - i < 8 ? n - i : 8;
        u64 group = pack_seven_bits(bytes + i, count);
        cells ^= i & 8 ? reverse_56_bits(group) : group;
    }
    return cells;
}

} // namespace

extern "C" {

uint32_t derive_key_from_string(uint16_t key_type, key_record *key, const data_record *string,
                                const data_record *salt)
{
    if (key_type != KEYTYPE_DES)
        return ERR_KEYTYPE_UNSUPPORTED;

    u8 *out = static_cast<u8 *>(malloc(8));
    key->contents = out;
    if (!out)
        return ERR_NO_MEMORY;
    key->key_type = KEYTYPE_DES;
    key->length = 8;

    // The checksum takes a signed 32-bit length: a string and salt longer
    // than that together, or whose lengths wrap, cannot be handled.
    u32 n = string->length;
    u32 salt_length = salt ? salt->length : 0;
    u8 *copy = nullptr;
    if (n <= 0x7FFFFFFFu && salt_length <= 0x7FFFFFFFu - n) {
        n += salt_length;
        copy = static_cast<u8 *>(malloc(n));
    }
    if (!copy) {
        free(out);
        key->contents = nullptr;
        return ERR_NO_MEMORY;
    }
    if (string->length)
        memcpy(copy, string->bytes, string->length);
    if (salt_length)
        memcpy(copy + string->length, salt->bytes, salt_length);

    // Key byte k takes cells 7k to 7k + 6 in its bits 1 to 7.
    u64 cells = fold(copy, n);
    for (int k = 0; k < 8; ++k)
        out[k] = u8((cells >> (7 * k) & 0x7F) << 1);
    set_odd_parity(out);

    // A folded key may be weak (an empty string gives one); it is used as it
    // is, with the schedule build_key_schedule gives for it. Its parity was
    // just set, so validated_key_schedule would build this very schedule or
    // refuse the key as weak: the schedule is built straight away.
    key_schedule schedule;
    build_key_schedule(out, &schedule);
    cbc_checksum(copy, out, int32_t(n), &schedule, out);

    wipe(&schedule, sizeof schedule);
    wipe(copy, n);
    free(copy);

    set_odd_parity(out);
    return 0;
}

extern uint32_t zorb_symbol_10(uint16_t key_type, key_record *key, const data_record *string,
                               const data_record *salt) ZORB_EXPORT_OF(derive_key_from_string);
}
