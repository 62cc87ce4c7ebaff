// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// libzorb40's string-to-key (both entries) against an independent fold of
// the string and salt, keyed into OpenSSL's CBC checksum. The string and the
// salt sit read-only against an inaccessible page, each exactly as long as
// its record says.
#include <openssl/des.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "guarded.h"
#include "zorb40.h"
#include "zorb_inputs.h"

namespace {

struct areas {
    guarded_area string, salt;
};

areas &the_areas()
{
    static areas a{guarded_area_make(4104), guarded_area_make(4104)};
    return a;
}

[[noreturn]] void fail(const char *what, size_t n)
{
    fprintf(stderr, "zorb_string2key_fuzz: %s (%zu bytes of string and salt)\n", what, n);
    abort();
}

// Bits 0 to 6 of every byte, least significant first, go through 56 cells:
// forward for bytes 1 to 8, backward for bytes 9 to 16, and so on; key byte
// k takes cells 7k to 7k + 6 in its bits 1 to 7. Then odd parity, and the
// checksum of all the bytes under that key with the key as iv.
void expected_key(const bytes &all, uint8_t out[8])
{
    uint8_t cell[56] = {};
    int p = 0;
    bool forward = true;
    for (size_t i = 1; i <= all.size(); ++i) {
        for (int j = 0; j < 7; ++j) {
            const uint8_t bit = all[i - 1] >> j & 1;
            if (forward)
                cell[p++] ^= bit;
            else
                cell[--p] ^= bit;
        }
        if (i % 8 == 0)
            forward = !forward;
    }
    DES_cblock key = {};
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 7; ++j)
            key[k] = uint8_t(key[k] + (cell[7 * k + j] << (j + 1)));
    DES_set_odd_parity(&key);
    DES_key_schedule s;
    DES_set_key_unchecked(&key, &s);
    DES_cblock iv;
    memcpy(iv, key, 8);
    DES_cbc_cksum(all.data(), &key, long(all.size()), &s, &iv);
    DES_set_odd_parity(&key);
    memcpy(out, key, 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    areas &a = the_areas();
    const bool api = in.ConsumeBool();
    // Type 1 mostly; the wide entry counts only the low 16 bits.
    uint32_t key_type = 1;
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        key_type = in.ConsumeIntegral<uint32_t>();
        break;
    case 1:
        key_type = 0x10001;
        break;
    }
    const int salt_kind = in.ConsumeIntegralInRange(0, 2);  // none, empty, some bytes
    const placement string_where = draw_placement(in), salt_where = draw_placement(in);
    const size_t string_length = in.ConsumeIntegralInRange<size_t>(0, 4104);
    const size_t salt_length = salt_kind == 2 ? in.ConsumeIntegralInRange<size_t>(0, 64) : 0;
    const uint32_t header = in.ConsumeIntegral<uint32_t>();
    const bytes string_bytes = draw_bytes(in, string_length);
    const bytes salt_bytes = draw_bytes(in, salt_length);

    uint8_t *s = guarded_place(&a.string, string_length, string_where);
    std::copy_n(string_bytes.begin(), string_length, s);
    guarded_read_only(&a.string);
    uint8_t *t = guarded_place(&a.salt, salt_length, salt_where);
    std::copy_n(salt_bytes.begin(), salt_length, t);
    guarded_read_only(&a.salt);
    const data_record string{header, uint32_t(string_length), s};
    const data_record salt{~header, uint32_t(salt_length), t};

    // A pointer already in contents is overwritten, not released.
    uint8_t *const old_contents = reinterpret_cast<uint8_t *>(uintptr_t(0xDEAD0000u));
    key_record record{};
    record.header = header;
    record.key_type = 0x7777;
    record.length = 0x5555;
    record.contents = old_contents;
    const key_record before = record;

    const data_record *salt_record = salt_kind == 0 ? nullptr : &salt;
    const uint32_t result = api ? zorb_symbol_17(key_type, &record, &string, salt_record)
                                : zorb_symbol_10(uint16_t(key_type), &record, &string, salt_record);
    guarded_release(&a.string);
    guarded_release(&a.salt);

    const size_t n = string_length + salt_length;
    if (uint16_t(key_type) != KEYTYPE_DES) {
        if (result != ERR_KEYTYPE_UNSUPPORTED)
            fail("an unsupported key type was not refused", n);
        if (record.header != before.header || record.key_type != before.key_type ||
            record.length != before.length || record.contents != before.contents)
            fail("a refused call changed the key record", n);
        return 0;
    }
    if (result != 0)
        fail("string-to-key failed", n);
    if (record.header != header || record.key_type != KEYTYPE_DES || record.length != 8 ||
        record.contents == old_contents || record.contents == nullptr)
        fail("the key record is not filled as it should be", n);

    bytes all = string_bytes;
    all.insert(all.end(), salt_bytes.begin(), salt_bytes.end());
    uint8_t expected[8];
    expected_key(all, expected);
    if (memcmp(record.contents, expected, 8) != 0)
        fail("the key differs from the fold and OpenSSL's checksum", n);
    free(record.contents);
    return 0;
}
