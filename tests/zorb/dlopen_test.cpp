// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// libzorb40.so as its callers load it: dlopen, all 19 names by dlsym, and a
// round trip through them checked against published answers. The .so finds
// malloc and the other four routines in this process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "zorb40.h"

namespace {

struct library {
    void *handle = nullptr;
    void *symbol[20] = {};
};

std::string export_name(int n)
{
    // Two digits with a leading zero, so 6 gives zorb_symbol_06.
    char name[32];
    snprintf(name, sizeof name, "zorb_symbol_%02d", n);
    return name;
}

library open_library()
{
    library lib;
    // RTLD_NOW binds every undefined function at once, so a routine this process fails to supply
    // shows up here and not at some later call. RTLD_LOCAL keeps the exports out of the global
    // lookup, leaving dlsym on the handle as the way to them.
    lib.handle = dlopen(ZORB40_SO, RTLD_NOW | RTLD_LOCAL);
    if (!lib.handle)
        ADD_FAILURE() << dlerror();
    for (int n = 0; lib.handle && n < 20; ++n)
        if (n != 18)
            lib.symbol[n] = dlsym(lib.handle, export_name(n).c_str());
    return lib;
}

template <typename F> F *entry(const library &lib, int n) { return reinterpret_cast<F *>(lib.symbol[n]); }

// The export numbered n, typed from its prototype in zorb40.h ("1##n - 100"
// keeps 08 and 09 from reading as octal).
#define ZORB(lib, n) entry<decltype(zorb_symbol_##n)>(lib, 1##n - 100)

TEST(loaded_library, resolves_all_19_names_and_no_18)
{
    library lib = open_library();
    ASSERT_NE(lib.handle, nullptr);
    for (int n = 0; n < 20; ++n) {
        if (n != 18) {
            EXPECT_NE(lib.symbol[n], nullptr) << export_name(n);
        }
    }
    EXPECT_EQ(dlsym(lib.handle, "zorb_symbol_18"), nullptr);
    // Internal names must stay hidden, or they could clash with symbols of a program that loads
    // the library.
    EXPECT_EQ(dlsym(lib.handle, "build_key_schedule"), nullptr);
    EXPECT_EQ(dlsym(lib.handle, "sbox_p_table"), nullptr);

    // The first three exports are tables of words, not functions, so their addresses are used as
    // data.
    auto fp = static_cast<const uint32_t *>(lib.symbol[0]);
    auto ip = static_cast<const uint32_t *>(lib.symbol[1]);
    auto sp = static_cast<const uint32_t *>(lib.symbol[2]);
    EXPECT_EQ(fp[0x01], 0x02000000u);
    EXPECT_EQ(fp[0xFF], 0x03030303u);
    EXPECT_EQ(ip[0x80], 0x01000000u);
    EXPECT_EQ(ip[0xFF], 0x11111111u);
    EXPECT_EQ(sp[0 * 64 + 1], 0x02100001u);   // S7
    // Seen as boxes of 64 words laid end to end, this is word 511, the last one of the eighth box.
    EXPECT_EQ(sp[7 * 64 + 63], 0x00084000u);  // S2
    dlclose(lib.handle);
}

TEST(loaded_library, round_trip_through_the_exports)
{
    library lib = open_library();
    ASSERT_NE(lib.handle, nullptr);
    // A call through a null slot would crash the test program, so a name that is not found ends
    // the test here.
    for (int n = 0; n < 20; ++n) {
        if (n != 18) {
            ASSERT_NE(lib.symbol[n], nullptr) << export_name(n);
        }
    }

    EXPECT_EQ(ZORB(lib, 19)(), 0x03010028u);

    // String-to-key through both entries, the 32-bit one with type 0x10001.
    const char *pw = "password";
    data_record string{0, 8, reinterpret_cast<const uint8_t *>(pw)};
    key_record k10{}, k17{};
    ASSERT_EQ(ZORB(lib, 10)(KEYTYPE_DES, &k10, &string, nullptr), 0u);
    ASSERT_EQ(ZORB(lib, 17)(0x10001, &k17, &string, nullptr), 0u);
    const uint8_t expected_key[8] = {0x89, 0x10, 0x85, 0x6e, 0xba, 0x8c, 0xe6, 0xd5};
    EXPECT_EQ(memcmp(k10.contents, expected_key, 8), 0);
    EXPECT_EQ(memcmp(k17.contents, expected_key, 8), 0);
    EXPECT_EQ(ZORB(lib, 17)(2, &k17, &string, nullptr), ERR_KEYTYPE_UNSUPPORTED);
    // The library allocated these bytes with this process's malloc, so the process's free releases
    // them.
    free(k10.contents);
    free(k17.contents);

    // The FIPS 81 CBC example with a validated schedule.
    const uint8_t key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const uint8_t iv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef};
    const uint8_t *plain = reinterpret_cast<const uint8_t *>("Now is the time for all ");
    const uint8_t expected[24] = {0xe5, 0xc7, 0xcd, 0xde, 0x87, 0x2b, 0xf2, 0x7c, 0x43, 0xe9, 0x34, 0x00,
                                  0x8c, 0x38, 0x9c, 0x0f, 0x68, 0x37, 0x88, 0x49, 0x9a, 0x7c, 0x05, 0xf6};
    // The key has odd parity and is not weak, which the validating schedule call below needs to
    // return 0.
    EXPECT_EQ(ZORB(lib, 06)(key), 1);
    EXPECT_EQ(ZORB(lib, 08)(key), 0);
    EXPECT_EQ(ZORB(lib, 14)(key), 0);
    key_schedule s, t;
    ASSERT_EQ(ZORB(lib, 09)(key, &s), 0);
    ASSERT_EQ(ZORB(lib, 03)(key, &t), 0);
    EXPECT_EQ(memcmp(&s, &t, sizeof s), 0);

    uint8_t cipher[24], back[24];
    ZORB(lib, 05)(plain, cipher, 24, &s, iv, 1);
    EXPECT_EQ(memcmp(cipher, expected, 24), 0);
    // Cleared so that the next comparison can't pass on what the previous call left behind.
    memset(cipher, 0, sizeof cipher);
    ZORB(lib, 12)(plain, cipher, 24, &s, iv, 1);
    EXPECT_EQ(memcmp(cipher, expected, 24), 0);
    ZORB(lib, 05)(cipher, back, 24, &s, iv, 0);
    EXPECT_EQ(memcmp(back, plain, 24), 0);
    memset(back, 0, sizeof back);
    ZORB(lib, 12)(cipher, back, 24, &s, iv, 0);
    EXPECT_EQ(memcmp(back, plain, 24), 0);

    uint8_t sum[8];
    EXPECT_EQ(ZORB(lib, 04)(plain, sum, 24, &s, iv), 0x9a7c05f6u);
    EXPECT_EQ(memcmp(sum, expected + 16, 8), 0);
    EXPECT_EQ(ZORB(lib, 11)(plain, sum, 24, &s, iv), 0x9a7c05f6u);

    // Parity and the 40-bit reduction.
    uint8_t zero[8] = {};
    // Setting parity turns eight zero bytes into eight 0x01 bytes. That is a weak key, so the test
    // below answers 1 and the validated schedule is refused with -2.
    ZORB(lib, 07)(zero);
    EXPECT_EQ(ZORB(lib, 08)(zero), 1);
    EXPECT_EQ(ZORB(lib, 09)(zero, &t), -2);
    uint8_t other[8] = {};
    ZORB(lib, 13)(other);
    EXPECT_EQ(memcmp(zero, other, 8), 0);

    uint8_t reduced[8] = {0xFE, 0xFE, 0x80, 0x80, 0x1F, 0x1F, 0xE0, 0xE0};
    // Bytes 0, 2, 4 and 6 keep only their low four bits and then get odd parity: 0xFE gives 0x0E,
    // 0x80 gives 0x00 and then 0x01, and 0x1F gives 0x0F and then 0x0E. The other bytes stay,
    // which leaves 4 * 3 + 4 * 7 = 40 key bits.
    const uint8_t reduced_expected[8] = {0x0E, 0xFE, 0x01, 0x80, 0x0E, 0x1F, 0x01, 0xE0};
    uint8_t direct[8];
    memcpy(direct, reduced, 8);
    ZORB(lib, 15)(direct);
    EXPECT_EQ(memcmp(direct, reduced_expected, 8), 0);
    // This entry reduces the caller's key in place and builds the schedule from the reduced key,
    // so both are checked.
    ASSERT_EQ(ZORB(lib, 16)(reduced, &s), 0);
    EXPECT_EQ(memcmp(reduced, reduced_expected, 8), 0);
    ZORB(lib, 03)(reduced_expected, &t);
    EXPECT_EQ(memcmp(&s, &t, sizeof s), 0);

    dlclose(lib.handle);
}

}  // namespace
