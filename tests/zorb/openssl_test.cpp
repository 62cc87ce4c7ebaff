// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// OpenSSL's low-level DES as an independent oracle: seeded random keys (weak
// keys among them), ivs and lengths 0 to 300, short final blocks, in-place
// operation, the checksum and its word, parity, the weak-key test and the
// fan-fold string-to-key.
#include <gtest/gtest.h>
#include <openssl/des.h>
#include <string.h>

#include <random>
#include <string>

#include "cbc_blocks.h"
#include "test_util.h"
#include "vectors.h"

namespace {

// Gives the zorb40 calls and OpenSSL the same seeded input and expects equal bytes, so no stored
// answers are needed. The CBC test gets OpenSSL's side from openssl_cbc, while the other tests
// call its DES_ functions directly. The checksum test builds its OpenSSL schedule here, unchecked,
// because weak keys have to get through. Each test seeds its own generator, so its data depends on
// the order of its draws and not on the other tests.
DES_key_schedule openssl_schedule(const bytes &key)
{
    DES_cblock k;
    memcpy(k, key.data(), 8);
    DES_key_schedule s;
    DES_set_key_unchecked(&k, &s);
    return s;
}

// Indexes divisible by 19 take an entry of weak and draw nothing from rng. Over 0 to 300 these run
// from 0 to 285, so each of the 16 entries comes up once.
bytes key_for(int i, std::mt19937 &rng)
{
    if (i % 19 == 0) {
        const uint8_t *w = weak[i / 19 % 16];
        return bytes(w, w + 8);
    }
    return random_bytes(rng, 8);
}

TEST(openssl_oracle, cbc_both_ways_for_lengths_0_to_300)
{
    std::mt19937 rng(31337);
    for (int length = 0; length <= 300; ++length) {
        bytes key = key_for(length, rng), iv = random_bytes(rng, 8);
        size_t n = whole_blocks(length);
        bytes plain = random_bytes(rng, size_t(length));
        SCOPED_TRACE(length);

        bytes expected = openssl_cbc(plain, length, key.data(), iv.data(), true);
        key_schedule s = schedule_of(key.data());
        bytes cipher(n);
        // The same iv serves every call of this pass, so the later comparisons hold only if
        // cbc_cipher leaves it unchanged.
        cbc_cipher(plain.data(), cipher.data(), length, &s, iv.data(), 1);
        ASSERT_EQ(cipher, expected);

        // Deciphering random whole blocks into exactly length bytes.
        bytes blocks = random_bytes(rng, n);
        bytes theirs = openssl_cbc(blocks, length, key.data(), iv.data(), false);
        bytes ours(theirs.size());
        cbc_cipher(blocks.data(), ours.data(), length, &s, iv.data(), 0);
        EXPECT_EQ(ours, theirs);

        // In place, both ways.
        bytes buffer = plain;
        // The cipher text fills whole blocks even when the plain text does not, so the buffer
        // grows, with zeros, to hold the last one.
        buffer.resize(n);
        cbc_cipher(buffer.data(), buffer.data(), length, &s, iv.data(), 1);
        EXPECT_EQ(buffer, expected);
        cbc_cipher(buffer.data(), buffer.data(), length, &s, iv.data(), 0);
        EXPECT_EQ(bytes(buffer.begin(), buffer.begin() + length), plain);
    }
}

TEST(openssl_oracle, checksum_and_its_word)
{
    std::mt19937 rng(2718);
    for (int length = 0; length <= 300; ++length) {
        bytes key = key_for(length, rng), iv = random_bytes(rng, 8);
        bytes data = random_bytes(rng, size_t(length));
        DES_key_schedule os = openssl_schedule(key);
        DES_cblock their_out, ivec;
        memcpy(ivec, iv.data(), 8);
        DES_LONG their_word = DES_cbc_cksum(data.data(), &their_out, length, &os, &ivec);

        key_schedule s = schedule_of(key.data());
        uint8_t our_out[8];
        uint32_t our_word = cbc_checksum(data.data(), our_out, length, &s, iv.data());
        EXPECT_EQ(bytes(our_out, our_out + 8), bytes(their_out, their_out + 8)) << length;
        EXPECT_EQ(our_word, uint32_t(their_word)) << length;
    }
}

TEST(openssl_oracle, parity_and_weak_keys)
{
    std::mt19937 rng(161);
    std::vector<bytes> keys;
    for (int i = 0; i < 16; ++i) {
        bytes w(weak[i], weak[i] + 8);
        keys.push_back(w);
        // DES ignores parity bits, so the subkeys stay those of the weak key although the key
        // bytes now differ.
        w[i % 8] ^= 1;
        keys.push_back(w);
    }
    for (int i = 0; i < 2000; ++i)
        keys.push_back(random_bytes(rng, 8));

    for (const bytes &k : keys) {
        DES_cblock c;
        memcpy(c, k.data(), 8);
        EXPECT_EQ(key_is_weak(k.data()), DES_is_weak_key(&c)) << to_hex(k.data(), 8);
        EXPECT_EQ(key_has_odd_parity(k.data()), DES_check_key_parity(&c)) << to_hex(k.data(), 8);
        bytes ours = k;
        set_odd_parity(ours.data());
        // Overwrites c, so the weak-key and parity checks have to come first.
        DES_set_odd_parity(&c);
        EXPECT_EQ(ours, bytes(c, c + 8));
    }
}

// DES_string_to_key takes a C string and no salt, so the strings here have
// no zero byte.
TEST(openssl_oracle, string_to_key)
{
    std::mt19937 rng(99);
    // Sixteen 'A's cancel out in the fold: 0x41 shifted left is 0x82, and 0x41 bit-reversed is
    // 0x82 as well, which leaves only parity bits.
    std::vector<std::string> strings = {"", "a", "password", std::string(16, 'A'), std::string(100, 'z')};
    for (int i = 0; i < 300; ++i) {
        std::string s(rng() % 80, ' ');
        for (char &ch : s)
            ch = char(1 + rng() % 255);
        strings.push_back(s);
    }
    for (const std::string &s : strings) {
        DES_cblock theirs;
        DES_string_to_key(s.c_str(), &theirs);
        data_record string{0, uint32_t(s.size()), reinterpret_cast<const uint8_t *>(s.data())};
        key_record key{};
        // Stops the test on failure, since the lines below read key.contents.
        ASSERT_EQ(derive_key_from_string(KEYTYPE_DES, &key, &string, nullptr), 0u);
        EXPECT_EQ(bytes(key.contents, key.contents + 8), bytes(theirs, theirs + 8)) << s.size();
        free(key.contents);
    }
}

}  // namespace
