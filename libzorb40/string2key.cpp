// String-to-key: a string and an optional salt become a DES key with odd
// parity. Their bits are fan-folded into 56 key bits, which key a DES CBC
// checksum of the whole string and salt with the folded key as iv; the
// checksum with its parity set is the key. This gives the same keys as the
// fan-fold string-to-key of other DES libraries.
#include <stdlib.h>
#include <string.h>

#include "zorb_types.h"

namespace {

// Zeroes n bytes in a way the compiler may not drop as a dead store: the
// empty asm could read the memory after the memset.
void wipe(void *p, size_t n)
{
    memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Bits 0 to 6 of each byte run forward through the 56 cells for bytes 1 to 8,
// backward for bytes 9 to 16, and so on; bit 7 is left out.
void fold(const u8 *bytes, u32 n, u8 (&cell)[56])
{
    for (int i = 0; i < 56; ++i)
        cell[i] = 0;
    u32 p = 0;
    bool forward = true;
    for (u32 i = 1; i <= n; ++i) {
        u32 c = bytes[i - 1];
        for (int j = 0; j < 7; ++j) {
            u8 bit = u8(c >> j & 1);
            if (forward)
                cell[p++] ^= bit;
            else
                cell[--p] ^= bit;
        }
        if ((i & 7) == 0)
            forward = !forward;
    }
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

    u8 cell[56];
    fold(copy, n, cell);
    for (int k = 0; k < 8; ++k) {
        u32 b = 0;
        for (int j = 0; j < 7; ++j)
            b |= u32(cell[7 * k + j]) << (j + 1);
        out[k] = u8(b);
    }
    set_odd_parity(out);

    // A folded key may be weak (an empty string gives one); it is used as it
    // is, with the schedule build_key_schedule gives for it.
    key_schedule schedule;
    if (validated_key_schedule(out, &schedule) != 0)
        build_key_schedule(out, &schedule);
    cbc_checksum(copy, out, int32_t(n), &schedule, out);

    wipe(&schedule, sizeof schedule);
    wipe(cell, sizeof cell);
    wipe(copy, n);
    free(copy);

    set_odd_parity(out);
    return 0;
}

extern uint32_t zorb_symbol_10(uint16_t key_type, key_record *key, const data_record *string,
                               const data_record *salt) ZORB_EXPORT_OF(derive_key_from_string);
}
