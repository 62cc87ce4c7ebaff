// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// String-to-key: against the fan-fold string-to-key as other DES libraries
// state it (the reference), the salt as concatenation, the record fields on
// success and failure, and what it allocates, frees and wipes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>

#include "alloc_hooks.h"
#include "reference_des.h"
#include "test_util.h"
#include "vectors.h"

namespace {

data_record record_of(const bytes &b) { return data_record{0xC0FFEE, uint32_t(b.size()), b.data()}; }

// The key for string and salt, or an empty result if the call failed.
bytes derive(const bytes &string, const bytes *salt)
{
    data_record s = record_of(string);
    data_record t = salt ? record_of(*salt) : data_record{};
    key_record key{};
    if (derive_key_from_string(KEYTYPE_DES, &key, &s, salt ? &t : nullptr) != 0)
        return {};
    bytes out(key.contents, key.contents + 8);
    free(key.contents);
    return out;
}

bytes text(const char *s) { return bytes(s, s + strlen(s)); }

TEST(string_to_key, matches_the_reference_fan_fold)
{
    std::mt19937 rng(5005);
    for (int i = 0; i < 300; ++i) {
        bytes s(rng() % 70);
        for (uint8_t &b : s)
            b = uint8_t(rng());  // zero bytes and bit 7 included
        bytes key = derive(s, nullptr);
        ASSERT_EQ(key, ref::string_to_key(s)) << to_hex(s.data(), s.size());
        EXPECT_EQ(key_has_odd_parity(key.data()), 1);
    }
}

TEST(string_to_key, empty_string_gives_the_first_weak_key)
{
    bytes empty;
    bytes expected = from_hex("0101010101010101");
    EXPECT_EQ(derive(empty, nullptr), expected);
    EXPECT_EQ(derive(empty, &empty), expected);
}

TEST(string_to_key, salt_is_appended_to_the_string)
{
    struct split {
        const char *string, *salt;
    };
    const split cases[] = {{"pass", "word"},
                           {"", "password"},
                           {"password", ""},
                           {"ATHENA.MIT.EDU", "raeburn"},
                           {"1234567", "89abcdefghijklmnopq"}};
    for (const split &c : cases) {
        bytes s = text(c.string), t = text(c.salt);
        bytes joined = s;
        joined.insert(joined.end(), t.begin(), t.end());
        EXPECT_EQ(derive(s, &t), derive(joined, nullptr)) << c.string << "+" << c.salt;
    }
    bytes empty;
    bytes s = text("password");
    EXPECT_EQ(derive(s, nullptr), derive(s, &empty));
}

// Bit 7 of a byte does not reach the fold, but the checksum covers it.
TEST(string_to_key, bit_7_changes_the_key)
{
    bytes a = text("password"), b = a;
    b[3] |= 0x80;
    EXPECT_NE(derive(a, nullptr), derive(b, nullptr));
}

// Sixteen bytes whose seven low bits read the same both ways fold to zero,
// the weak key 0101010101010101; it keys the checksum as it is.
TEST(string_to_key, a_weak_folded_key_is_used_as_it_is)
{
    bytes s(16, 0x41);
    key_schedule weak_schedule = schedule_of(weak[0]);
    uint8_t expected[8];
    cbc_checksum(s.data(), expected, 16, &weak_schedule, weak[0]);
    set_odd_parity(expected);
    EXPECT_EQ(derive(s, nullptr), bytes(expected, expected + 8));
    EXPECT_EQ(derive(s, nullptr), ref::string_to_key(s));
}

TEST(string_to_key, fills_the_record_and_leaves_its_header)
{
    bytes s = text("password");
    data_record string = record_of(s);
    key_record key{0xDEADBEEF, 7, 99, nullptr};
    ASSERT_EQ(derive_key_from_string(1, &key, &string, nullptr), 0u);
    EXPECT_EQ(key.header, 0xDEADBEEFu);
    EXPECT_EQ(key.key_type, KEYTYPE_DES);
    EXPECT_EQ(key.length, 8u);
    ASSERT_NE(key.contents, nullptr);
    EXPECT_EQ(to_hex(key.contents, 8), "8910856eba8ce6d5");
    free(key.contents);
}

TEST(string_to_key, other_key_types_leave_the_record_as_it_was)
{
    bytes s = text("password");
    data_record string = record_of(s);
    for (uint16_t type : {0, 2, 3, 0x101, 0xFFFF}) {
        uint8_t marker;
        key_record key{0x11111111, 0x2222, 0x33333333, &marker};
        alloc_watch_start(0);
        uint32_t rc = derive_key_from_string(type, &key, &string, nullptr);
        alloc_watch seen = alloc_watch_stop();
        EXPECT_EQ(rc, ERR_KEYTYPE_UNSUPPORTED) << type;
        EXPECT_EQ(key.header, 0x11111111u);
        EXPECT_EQ(key.key_type, 0x2222);
        EXPECT_EQ(key.length, 0x33333333u);
        EXPECT_EQ(key.contents, &marker);
        EXPECT_EQ(seen.mallocs, 0);
    }
}

// The working copy of string and salt is wiped before it is freed; only the
// key buffer stays allocated, and a pointer the record held is not freed.
TEST(string_to_key, frees_only_a_wiped_working_copy)
{
    bytes s = text("a secret pass phrase"), t = text("NaCl");
    data_record string = record_of(s), salt = record_of(t);
    uint8_t earlier[8];
    key_record key{0, 0, 0, earlier};
    alloc_watch_start(0);
    uint32_t rc = derive_key_from_string(1, &key, &string, &salt);
    alloc_watch seen = alloc_watch_stop();
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(seen.mallocs, 2);
    EXPECT_EQ(seen.frees, 1);
    EXPECT_EQ(seen.last_freed_size, s.size() + t.size());
    EXPECT_EQ(seen.freed_dirty, 0);
    EXPECT_EQ(seen.live, 1);
    EXPECT_NE(key.contents, earlier);
    free(key.contents);
}

struct failure_case {
    int fail_at;
    uint16_t key_type_after;
    uint32_t length_after;
};

TEST(string_to_key, no_memory_leaves_nothing_allocated)
{
    bytes s = text("password");
    data_record string = record_of(s);
    // The key buffer (first call) fails: the record keeps its fields. The
    // working copy (second) fails: the key buffer is released again.
    const failure_case cases[] = {{1, 0x7777, 0x55555555}, {2, 1, 8}};
    for (const failure_case &c : cases) {
        uint8_t marker;
        key_record key{0xABCD, 0x7777, 0x55555555, &marker};
        alloc_watch_start(c.fail_at);
        uint32_t rc = derive_key_from_string(1, &key, &string, nullptr);
        alloc_watch seen = alloc_watch_stop();
        EXPECT_EQ(rc, ERR_NO_MEMORY) << c.fail_at;
        EXPECT_EQ(key.contents, nullptr);
        EXPECT_EQ(key.header, 0xABCDu);
        EXPECT_EQ(key.key_type, c.key_type_after);
        EXPECT_EQ(key.length, c.length_after);
        EXPECT_EQ(seen.mallocs, c.fail_at);
        EXPECT_EQ(seen.live, 0) << c.fail_at;
    }
}

// Lengths whose sum does not fit the checksum's signed 32-bit count, or
// wraps, are refused before anything is copied; the bytes are never read.
TEST(string_to_key, lengths_too_long_together_are_refused)
{
    uint8_t few[4] = {1, 2, 3, 4};
    struct lengths {
        uint32_t string, salt;
    };
    const lengths cases[] = {{0xFFFFFFFFu, 2}, {0x80000000u, 0}, {4, 0xFFFFFFFDu}, {0x7FFFFFFFu, 1}};
    for (const lengths &c : cases) {
        data_record string{0, c.string, few};
        data_record salt{0, c.salt, few};
        key_record key{};
        alloc_watch_start(0);
        uint32_t rc = derive_key_from_string(1, &key, &string, &salt);
        alloc_watch seen = alloc_watch_stop();
        EXPECT_EQ(rc, ERR_NO_MEMORY) << c.string << "+" << c.salt;
        EXPECT_EQ(key.contents, nullptr);
        EXPECT_EQ(seen.live, 0);
        EXPECT_EQ(seen.mallocs, 1);
    }
}

}  // namespace
