// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// libzorb40's key entries against OpenSSL and against their definitions:
// parity (test and repair), the weak-key test, the key schedule with and
// without the checks, and the 40-bit reduction with its schedule. Keys and
// schedules sit against an inaccessible page; a key an entry must not change
// is read-only while it runs.
#include <openssl/des.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "guarded.h"
#include "zorb40.h"
#include "zorb_inputs.h"

namespace {

struct areas {
    guarded_area key, schedule;
};

areas &the_areas()
{
    static areas a{guarded_area_make(8), guarded_area_make(sizeof(key_schedule))};
    return a;
}

[[noreturn]] void fail(const char *what, const uint8_t key[8])
{
    fprintf(stderr, "zorb_keys_fuzz: %s, key", what);
    for (int i = 0; i < 8; ++i)
        fprintf(stderr, " %02x", key[i]);
    fprintf(stderr, "\n");
    abort();
}

uint8_t *place_key(const uint8_t key[8], placement where, bool read_only)
{
    areas &a = the_areas();
    uint8_t *k = guarded_place(&a.key, 8, where);
    memcpy(k, key, 8);
    if (read_only)
        guarded_read_only(&a.key);
    return k;
}

key_schedule *place_schedule(bool at_start, const bytes &fill)
{
    areas &a = the_areas();
    auto *s =
        reinterpret_cast<key_schedule *>(guarded_place(&a.schedule, sizeof(key_schedule), {at_start, 0}));
    memcpy(s, fill.data(), sizeof(key_schedule));
    return s;
}

void release()
{
    guarded_release(&the_areas().key);
    guarded_release(&the_areas().schedule);
}

// One block through the schedule (CBC with a zero iv is ECB) and through
// OpenSSL under key.
bool enciphers_like_openssl(const key_schedule *schedule, const uint8_t key[8], const uint8_t block[8])
{
    static const uint8_t zero_iv[8] = {};
    uint8_t ours[8];
    zorb_symbol_05(block, ours, 8, schedule, zero_iv, 1);
    DES_cblock k, in, theirs;
    memcpy(k, key, 8);
    memcpy(in, block, 8);
    DES_key_schedule os;
    DES_set_key_unchecked(&k, &os);
    DES_ecb_encrypt(&in, &theirs, &os, DES_ENCRYPT);
    return memcmp(ours, theirs, 8) == 0;
}

// The 40-bit reduction as defined: in bytes 0, 2, 4 and 6 the high nibble is
// cleared and the parity bit flips when that nibble held an odd number of ones.
void reduce_by_definition(uint8_t key[8])
{
    for (int i = 0; i < 8; i += 2)
        key[i] = uint8_t((key[i] & 0x0F) ^ (__builtin_popcount(key[i] >> 4) & 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    uint8_t key[8];
    draw_key(in, key);
    const placement where = draw_placement(in);
    const bool schedule_at_start = in.ConsumeBool();
    const bytes fill = draw_bytes(in, sizeof(key_schedule));
    const bytes block = draw_bytes(in, 8);
    DES_cblock ck;
    memcpy(ck, key, 8);

    // The tests read the key and nothing else.
    const uint8_t *k = place_key(key, where, true);
    if (zorb_symbol_06(k) != DES_check_key_parity(&ck))
        fail("parity test differs from OpenSSL's", key);
    if (zorb_symbol_08(k) != DES_is_weak_key(&ck) || zorb_symbol_14(k) != DES_is_weak_key(&ck))
        fail("weak-key test differs from OpenSSL's", key);
    release();

    // Setting parity, by both entries.
    DES_cblock with_parity;
    memcpy(with_parity, key, 8);
    DES_set_odd_parity(&with_parity);
    for (int entry = 0; entry < 2; ++entry) {
        uint8_t *w = place_key(key, where, false);
        (entry ? zorb_symbol_13 : zorb_symbol_07)(w);
        if (memcmp(w, with_parity, 8) != 0)
            fail("set parity differs from OpenSSL's", key);
        release();
    }

    // The plain schedule: every word keeps bits 31, 30, 23, 22, 15, 14, 7
    // and 6 clear, parity bits are ignored, and it enciphers as OpenSSL does.
    k = place_key(key, where, true);
    key_schedule *s = place_schedule(schedule_at_start, fill);
    if (zorb_symbol_03(k, s) != 0)
        fail("build_key_schedule returned other than 0", key);
    const key_schedule plain = *s;
    release();
    for (const auto &pair : plain.pair)
        for (uint32_t word : pair)
            if (word & 0xC0C0C0C0u)
                fail("a schedule word has a bit set outside its six-bit groups", key);
    uint8_t flipped[8];
    memcpy(flipped, key, 8);
    for (uint8_t &b : flipped)
        b ^= 1;
    key_schedule other;
    zorb_symbol_03(flipped, &other);
    if (memcmp(&other, &plain, sizeof plain) != 0)
        fail("parity bits changed the schedule", key);
    if (!enciphers_like_openssl(&plain, key, block.data()))
        fail("the schedule does not encipher as OpenSSL does", key);

    // The checked schedule: OpenSSL's DES_set_key_checked gives the same
    // codes (-1 parity, -2 weak); on a refusal the schedule is untouched.
    DES_key_schedule os;
    const int theirs = DES_set_key_checked(&ck, &os);
    k = place_key(key, where, true);
    s = place_schedule(schedule_at_start, fill);
    const int ours = zorb_symbol_09(k, s);
    if (ours != theirs)
        fail("validated_key_schedule's result differs from OpenSSL's", key);
    if (ours == 0 && memcmp(s, &plain, sizeof plain) != 0)
        fail("validated_key_schedule built another schedule", key);
    if (ours != 0 && memcmp(s, fill.data(), sizeof(key_schedule)) != 0)
        fail("validated_key_schedule wrote a refused key's schedule", key);
    release();

    // The 40-bit entries.
    uint8_t reduced[8];
    memcpy(reduced, key, 8);
    reduce_by_definition(reduced);
    uint8_t *w = place_key(key, where, false);
    zorb_symbol_15(w);
    if (memcmp(w, reduced, 8) != 0)
        fail("reduce_key_to_40_bits differs from its definition", key);
    if (zorb_symbol_06(w) != zorb_symbol_06(key))
        fail("the reduction changed a byte's parity", key);
    zorb_symbol_15(w);
    if (memcmp(w, reduced, 8) != 0)
        fail("reducing twice differs from reducing once", key);
    release();

    w = place_key(key, where, false);
    s = place_schedule(schedule_at_start, fill);
    if (zorb_symbol_16(w, s) != 0)
        fail("reduced_key_schedule returned other than 0", key);
    if (memcmp(w, reduced, 8) != 0)
        fail("reduced_key_schedule left the key other than reduced", key);
    key_schedule expected;
    zorb_symbol_03(reduced, &expected);
    if (memcmp(s, &expected, sizeof expected) != 0)
        fail("reduced_key_schedule differs from the schedule of the reduced key", key);
    if (!enciphers_like_openssl(s, reduced, block.data()))
        fail("the reduced schedule does not encipher as OpenSSL does under the reduced key", key);
    release();

    if (zorb_symbol_19() != 0x03010028u)
        fail("library_constant", key);
    return 0;
}
