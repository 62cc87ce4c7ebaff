// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// libzorb40's CBC routine (both ways, both entries) and checksum (both
// entries) against OpenSSL. Every buffer the call gets is exactly as large as
// what the call owes and touches an inaccessible page; input, iv and schedule
// are read-only while the call runs. Afterwards the bytes owed must equal
// OpenSSL's, and nothing else may have changed.
#include <openssl/des.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "cbc_blocks.h"
#include "guarded.h"
#include "zorb40.h"
#include "zorb_inputs.h"

namespace {

constexpr size_t max_bytes = 4104;

struct areas {
    guarded_area input, output, iv, schedule;
};

areas &the_areas()
{
    static areas a{guarded_area_make(max_bytes), guarded_area_make(max_bytes), guarded_area_make(8),
                   guarded_area_make(sizeof(key_schedule))};
    return a;
}

[[noreturn]] void fail(const char *what, int32_t length)
{
    fprintf(stderr, "zorb_cbc_fuzz: %s (length %d)\n", what, length);
    abort();
}

DES_key_schedule openssl_schedule(const uint8_t key[8])
{
    DES_cblock k;
    memcpy(k, key, 8);
    DES_key_schedule s;
    DES_set_key_unchecked(&k, &s);
    return s;
}

void fuzz_cipher(FuzzedDataProvider &in, const uint8_t key[8], const key_schedule *schedule,
                 const bytes &iv_bytes, const uint8_t *iv, int32_t length)
{
    areas &a = the_areas();
    const bool encrypt = in.ConsumeBool();
    static constexpr int nonzero_flags[] = {1, 2, -1, 0x100, INT32_MIN};
    const int flag = encrypt ? in.PickValueInArray(nonzero_flags) : 0;
    const bool api = in.ConsumeBool();
    const bool in_place = in.ConsumeBool();
    const placement in_where = draw_placement(in), out_where = draw_placement(in);

    // Enciphering reads length bytes and writes whole blocks; deciphering
    // reads whole blocks and writes length bytes.
    const size_t blocks = whole_blocks(length);
    const size_t owed_in = encrypt ? (length > 0 ? size_t(length) : 0) : blocks;
    const size_t owed_out = encrypt ? blocks : (length > 0 ? size_t(length) : 0);
    const bytes source = draw_bytes(in, blocks);
    const bytes expected = openssl_cbc(source, length, key, iv_bytes.data(), encrypt);

    uint8_t *input, *output;
    bytes before;
    if (in_place) {
        // One buffer of whole blocks: the input's bytes, then (enciphering a
        // short tail) bytes the call must neither read nor change.
        input = output = guarded_place(&a.output, blocks, out_where);
        std::copy_n(source.begin(), blocks, output);
        if (encrypt)
            for (size_t i = owed_in; i < blocks; ++i)
                output[i] = uint8_t(0xA5 ^ i);
        before.assign(output, output + blocks);
    } else {
        input = guarded_place(&a.input, owed_in, in_where);
        std::copy_n(source.begin(), owed_in, input);
        guarded_read_only(&a.input);
        output = guarded_place(&a.output, owed_out, out_where);
        memset(output, 0x5A, owed_out);
    }

    const int result = api ? zorb_symbol_12(input, output, length, schedule, iv, flag)
                           : zorb_symbol_05(input, output, length, schedule, iv, flag);
    if (result != 0)
        fail("the CBC routine returned other than 0", length);

    if (!same_bytes(output, expected.data(), owed_out))
        fail(encrypt ? "enciphered bytes differ from OpenSSL's" : "deciphered bytes differ from OpenSSL's",
             length);
    if (in_place && !encrypt && !same_bytes(output + owed_out, before.data() + owed_out, blocks - owed_out))
        fail("deciphering in place wrote past length", length);
    if (!in_place && !same_bytes(input, source.data(), owed_in))
        fail("the input changed", length);
    guarded_release(&a.input);
    guarded_release(&a.output);
}

void fuzz_checksum(FuzzedDataProvider &in, const uint8_t key[8], const key_schedule *schedule,
                   const bytes &iv_bytes, uint8_t *iv, int32_t length)
{
    areas &a = the_areas();
    const bool api = in.ConsumeBool();
    // The output may be the iv itself; string-to-key passes it so.
    const bool onto_iv = in.ConsumeBool();
    const placement in_where = draw_placement(in), out_where = draw_placement(in);

    const size_t owed_in = length > 0 ? size_t(length) : 0;
    const bytes source = draw_bytes(in, owed_in);
    DES_key_schedule os = openssl_schedule(key);
    DES_cblock their_out, ivec;
    memcpy(ivec, iv_bytes.data(), 8);
    const uint32_t their_word = uint32_t(DES_cbc_cksum(source.data(), &their_out, length, &os, &ivec));

    uint8_t *input = guarded_place(&a.input, owed_in, in_where);
    std::copy_n(source.begin(), owed_in, input);
    guarded_read_only(&a.input);
    uint8_t *output = iv;
    if (!onto_iv) {
        guarded_read_only(&a.iv);
        output = guarded_place(&a.output, 8, out_where);
        memset(output, 0x5A, 8);
    }

    const uint32_t word = api ? zorb_symbol_11(input, output, length, schedule, iv)
                              : zorb_symbol_04(input, output, length, schedule, iv);
    if (memcmp(output, their_out, 8) != 0)
        fail("checksum block differs from OpenSSL's", length);
    if (word != their_word)
        fail("checksum word differs from OpenSSL's", length);
    if (word !=
        (uint32_t(output[4]) << 24 | uint32_t(output[5]) << 16 | uint32_t(output[6]) << 8 | output[7]))
        fail("checksum word is not bytes 4 to 7 of the block", length);
    if (!onto_iv && memcmp(iv, iv_bytes.data(), 8) != 0)
        fail("the iv changed", length);
    guarded_release(&a.input);
    guarded_release(&a.output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    areas &a = the_areas();
    uint8_t key[8];
    draw_key(in, key);
    const int32_t length = draw_length(in);
    const bool checksum = in.ConsumeIntegralInRange(0, 3) == 0;
    const bytes iv_bytes = draw_bytes(in, 8);

    // A schedule is a record of words, so it stays aligned.
    key_schedule *schedule = reinterpret_cast<key_schedule *>(
        guarded_place(&a.schedule, sizeof(key_schedule), placement{in.ConsumeBool(), 0}));
    zorb_symbol_03(key, schedule);
    guarded_read_only(&a.schedule);
    uint8_t *iv = guarded_place(&a.iv, 8, draw_placement(in));
    memcpy(iv, iv_bytes.data(), 8);

    if (checksum) {
        fuzz_checksum(in, key, schedule, iv_bytes, iv, length);
    } else {
        guarded_read_only(&a.iv);
        fuzz_cipher(in, key, schedule, iv_bytes, iv, length);
        if (memcmp(iv, iv_bytes.data(), 8) != 0)
            fail("the iv changed", length);
    }
    guarded_release(&a.iv);
    guarded_release(&a.schedule);
    return 0;
}
