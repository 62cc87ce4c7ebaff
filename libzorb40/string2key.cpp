// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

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

// Entry c is the 7-bit value c with its bits in reverse order.
struct reversal_table {
    u8 value[128];
};

consteval reversal_table make_reversal_table()
{
    reversal_table t{};
    for (int c = 0; c < 128; ++c)
        for (int j = 0; j < 7; ++j)
            if (c >> j & 1)
                t.value[c] |= u8(1 << (6 - j));
    return t;
}
constexpr reversal_table reversed_7_bits = make_reversal_table();
static_assert(reversed_7_bits.value[0x01] == 0x40 && reversed_7_bits.value[0x07] == 0x70 &&
              reversed_7_bits.value[0x2A] == 0x2A && reversed_7_bits.value[0x7F] == 0x7F);

// Bits 0 to 6 of each byte run forward through the 56 cells for bytes 1 to
// 8, backward for bytes 9 to 16, and so on; bit 7 is left out. Cell j is bit
// j of the result. Going forward, byte g of its group of eight (g = 0 to 7)
// fills cells 7g to 7g + 6 with its bits 0 to 6 in order; going backward it
// fills cells 55 - 7g down to 49 - 7g, which is its bits reversed placed at
// cell 49 - 7g.
u64 fold(const u8 *bytes, u32 n)
{
    u64 cells = 0;
    for (u32 i = 0; i < n; ++i) {
        u32 c = bytes[i] & 0x7Fu;
        u32 g = i & 7;
        if (i & 8)
            cells ^= u64(reversed_7_bits.value[c]) << (49 - 7 * g);
        else
            cells ^= u64(c) << (7 * g);
    }
    return cells;
}

}  // namespace

extern "C" {

// The worker of derive_key_from_string (see wipe.h): the folded key, its
// schedule and the checksum that becomes the key pass through its frame and
// those of what it calls.
static __attribute__((noinline)) uint32_t string_to_key(key_record *key, const data_record *string,
                                                        const data_record *salt)
{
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
    // The schedule and the checksum come from the workers of
    // build_key_schedule and cbc_checksum, which leave what they spill for
    // this call's own wipe.
    key_schedule schedule;
    key_schedule_unwiped(out, &schedule);
    checksum_unwiped(copy, out, int32_t(n), &schedule, out);

    wipe(&schedule, sizeof schedule);
    wipe(copy, n);
    free(copy);

    set_odd_parity(out);
    return 0;
}

uint32_t derive_key_from_string(uint16_t key_type, key_record *key, const data_record *string,
                                const data_record *salt)
{
    if (key_type != KEYTYPE_DES)
        return ERR_KEYTYPE_UNSUPPORTED;
    return wipe_after_string_to_key(string_to_key(key, string, salt));
}

extern uint32_t zorb_symbol_10(uint16_t key_type, key_record *key, const data_record *string,
                               const data_record *salt) ZORB_EXPORT_OF(derive_key_from_string);
}
