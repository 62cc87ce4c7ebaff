// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// CBC encipherment, decipherment and the CBC checksum: against the
// bit-by-bit reference over seeded random keys (weak ones among them), ivs
// and every length from 0 to 300, and the edges callers rely on: how many
// bytes are read and written, the iv never written, in-place operation.
// Buffers are sized exactly, so the sanitizer build catches any access past
// the bytes a call may touch.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <random>

#include "cbc_blocks.h"
#include "reference_des.h"
#include "test_util.h"

namespace {

// Holds the CBC calls against the reference, against each other and against guard bytes around
// their output. The fixture gives each test that uses it the same key, iv and schedule, since its
// generator restarts from one seed, and the tests draw their data from that generator afterwards.
// The first test works without the fixture and draws a key and iv for each length. Results are
// compared as whole byte vectors, so a difference in size fails as well.
struct cbc_and_checksum : ::testing::Test {
    // Members are initialised in the order of declaration: rng has to come before key and iv,
    // which draw from it, and key before schedule, which is built from it.
    std::mt19937 rng{8117};
    bytes key = random_bytes(rng, 8);
    bytes iv = random_bytes(rng, 8);
    key_schedule schedule = schedule_of(key.data());
};

TEST(cbc, matches_the_reference_for_every_length_up_to_300)
{
    std::mt19937 rng(2024);
    for (int length = 0; length <= 300; ++length) {
        // Every 25th length takes a weak key instead of a random one: 0 uses row 0, 25 row 1, and
        // 300 row 12.
        bytes key = length % 25 == 0 ? bytes(weak[length / 25 % 16], weak[length / 25 % 16] + 8)
                                     : random_bytes(rng, 8);
        bytes iv = random_bytes(rng, 8);
        bytes plain = random_bytes(rng, size_t(length));
        SCOPED_TRACE(length);

        bytes expected = ref::cbc_encipher(plain, key.data(), iv.data());
        bytes cipher = encipher(plain, key.data(), iv.data());
        // Stops the test on a mismatch, because the decipherments below start from this
        // ciphertext.
        ASSERT_EQ(cipher, expected);
        EXPECT_EQ(decipher(cipher, plain.size(), key.data(), iv.data()), plain);
        EXPECT_EQ(decipher(cipher, plain.size(), key.data(), iv.data()),
                  ref::cbc_decipher(cipher, plain.size(), key.data(), iv.data()));

        key_schedule s = schedule_of(key.data());
        uint8_t sum[8];
        uint32_t word = cbc_checksum(plain.data(), sum, length, &s, iv.data());
        bytes ref_sum = ref::cbc_checksum(plain, key.data(), iv.data());
        EXPECT_EQ(bytes(sum, sum + 8), ref_sum);
        // The returned word is the second half of the checksum, bytes 4 to 7, read as a big-endian
        // number.
        EXPECT_EQ(word, load_be32(ref_sum.data() + 4));

        // The same through the outer layer's entries, as callers reach them.
        bytes outer(expected.size()), back(plain.size());
        // The last argument picks the direction, 1 to encipher and 0 to decipher. The outer entry
        // starts from the reference's ciphertext when it deciphers, so an error in one direction
        // can't hide one in the other.
        EXPECT_EQ(zorb_symbol_12(plain.data(), outer.data(), length, &s, iv.data(), 1), 0);
        EXPECT_EQ(outer, expected);
        EXPECT_EQ(zorb_symbol_12(expected.data(), back.data(), length, &s, iv.data(), 0), 0);
        EXPECT_EQ(back, plain);
        uint8_t outer_sum[8];
        EXPECT_EQ(zorb_symbol_11(plain.data(), outer_sum, length, &s, iv.data()), word);
        EXPECT_EQ(bytes(outer_sum, outer_sum + 8), ref_sum);
    }
}

TEST_F(cbc_and_checksum, nothing_is_written_for_a_length_of_zero_or_less)
{
    // INT_MIN is the length at which negating or subtracting a block size would overflow an int.
    for (int length : {0, -1, -8, INT_MIN}) {
        for (int encrypt : {0, 1}) {
            uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            uint8_t out[16];
            memset(out, 0xEE, sizeof out);
            EXPECT_EQ(cbc_cipher(in, out, length, &schedule, iv.data(), encrypt), 0);
            EXPECT_EQ(bytes(out, out + 16), bytes(16, 0xEE)) << length;
        }
        uint8_t sum[8];
        memset(sum, 0xEE, sizeof sum);
        // The null input shows that no byte is read for these lengths. With no block to encipher
        // the chaining value stays the iv, so the iv itself comes out as the checksum.
        uint32_t word = cbc_checksum(nullptr, sum, length, &schedule, iv.data());
        EXPECT_EQ(bytes(sum, sum + 8), iv) << length;
        EXPECT_EQ(word, load_be32(iv.data() + 4));
    }
}

TEST_F(cbc_and_checksum, enciphering_writes_whole_blocks_and_reads_only_length)
{
    for (int length = 1; length <= 33; ++length) {
        bytes in = random_bytes(rng, size_t(length));  // nothing readable past it
        // Eight guard bytes follow the blocks that are owed. For a length of 9 that is 16 bytes of
        // output and 8 that must still read 0xEE.
        bytes out(whole_blocks(length) + 8, 0xEE);
        cbc_cipher(in.data(), out.data(), length, &schedule, iv.data(), 1);
        size_t n = whole_blocks(length);
        EXPECT_EQ(bytes(out.begin() + long(n), out.end()), bytes(8, 0xEE)) << length;

        // The short last block is filled up with zeros.
        bytes padded = in;
        padded.resize(n, 0);
        bytes full(n);
        cbc_cipher(padded.data(), full.data(), int32_t(n), &schedule, iv.data(), 1);
        EXPECT_EQ(bytes(out.begin(), out.begin() + long(n)), full) << length;
    }
}

TEST_F(cbc_and_checksum, deciphering_reads_whole_blocks_and_writes_exactly_length)
{
    for (int length = 1; length <= 33; ++length) {
        size_t n = whole_blocks(length);
        bytes in = random_bytes(rng, n);
        // Here the guard starts right after the last plaintext byte, inside the last block: for a
        // length of 9 the call reads 16 bytes, may write bytes 0 to 8 and must leave 9 to 16
        // alone.
        bytes out(size_t(length) + 8, 0xEE);
        cbc_cipher(in.data(), out.data(), length, &schedule, iv.data(), 0);
        EXPECT_EQ(bytes(out.begin() + length, out.end()), bytes(8, 0xEE)) << length;

        bytes full(n);
        cbc_cipher(in.data(), full.data(), int32_t(n), &schedule, iv.data(), 0);
        // The short result has to be the front part of what deciphering the whole blocks gives.
        EXPECT_EQ(bytes(out.begin(), out.begin() + length), bytes(full.begin(), full.begin() + length));
    }
}

TEST_F(cbc_and_checksum, the_iv_is_never_written)
{
    bytes plain = random_bytes(rng, 40);
    bytes out(40);
    bytes iv_copy = iv;
    for (int encrypt : {1, 0}) {
        // 37 is not a multiple of 8, so both directions go through their short last block; the
        // buffers hold 40 bytes because enciphering writes whole blocks.
        cbc_cipher(plain.data(), out.data(), 37, &schedule, iv.data(), encrypt);
        EXPECT_EQ(iv, iv_copy);
    }
    uint8_t sum[8];
    cbc_checksum(plain.data(), sum, 37, &schedule, iv.data());
    EXPECT_EQ(iv, iv_copy);
}

TEST_F(cbc_and_checksum, in_place_gives_the_same_bytes_as_separate_buffers)
{
    for (int length = 0; length <= 41; ++length) {
        // The one buffer needs room for whole blocks even when length is short, since enciphering
        // in place also writes the filled-up block: 41 bytes of input become 48.
        size_t n = whole_blocks(length);
        bytes plain = random_bytes(rng, n);
        bytes separate(n);
        cbc_cipher(plain.data(), separate.data(), length, &schedule, iv.data(), 1);
        bytes buffer = plain;
        cbc_cipher(buffer.data(), buffer.data(), length, &schedule, iv.data(), 1);
        EXPECT_EQ(buffer, separate) << length;

        bytes back(n);
        cbc_cipher(separate.data(), back.data(), length, &schedule, iv.data(), 0);
        cbc_cipher(buffer.data(), buffer.data(), length, &schedule, iv.data(), 0);
        // Only the first length bytes are compared. Past them deciphering writes nothing, so
        // buffer still holds ciphertext there while back holds its initial zeros.
        EXPECT_EQ(bytes(buffer.begin(), buffer.begin() + length), bytes(back.begin(), back.begin() + length));
        EXPECT_EQ(bytes(buffer.begin(), buffer.begin() + length),
                  bytes(plain.begin(), plain.begin() + length));
    }
}

TEST_F(cbc_and_checksum, any_nonzero_flag_enciphers)
{
    bytes plain = random_bytes(rng, 24);
    bytes expected = ref::cbc_encipher(plain, key.data(), iv.data());
    // Each value catches a different shortcut: 2 a test of bit 0 alone, -1 and INT_MIN a test for
    // greater than zero, and 0x100 a flag cut down to its low byte.
    for (int flag : {1, 2, -1, INT_MIN, 0x100}) {
        bytes out(24);
        cbc_cipher(plain.data(), out.data(), 24, &schedule, iv.data(), flag);
        EXPECT_EQ(out, expected) << flag;
    }
}

// A stream continued over several calls, each with the last ciphertext
// block of the one before as its iv, gives the bytes of a single call.
TEST_F(cbc_and_checksum, a_stream_can_be_split_at_block_boundaries)
{
    bytes plain = random_bytes(rng, 64);
    bytes whole(64), parts(64);
    cbc_cipher(plain.data(), whole.data(), 64, &schedule, iv.data(), 1);
    cbc_cipher(plain.data(), parts.data(), 24, &schedule, iv.data(), 1);
    // The first call wrote ciphertext to bytes 0 to 23, so its last block starts at 16 and serves
    // as the iv for the remaining 40 bytes.
    cbc_cipher(plain.data() + 24, parts.data() + 24, 40, &schedule, parts.data() + 16, 1);
    EXPECT_EQ(parts, whole);

    bytes back(64);
    cbc_cipher(whole.data(), back.data(), 16, &schedule, iv.data(), 0);
    // When deciphering, the iv for the second part comes from the input: bytes 8 to 15 of the
    // ciphertext, not of the plaintext just recovered.
    cbc_cipher(whole.data() + 16, back.data() + 16, 48, &schedule, whole.data() + 8, 0);
    EXPECT_EQ(back, plain);
}

TEST_F(cbc_and_checksum, checksum_is_the_last_block_of_cbc_cipher)
{
    for (int length = 1; length <= 64; ++length) {
        bytes plain = random_bytes(rng, size_t(length));
        bytes cipher(whole_blocks(length));
        cbc_cipher(plain.data(), cipher.data(), length, &schedule, iv.data(), 1);
        uint8_t sum[8];
        uint32_t word = cbc_checksum(plain.data(), sum, length, &schedule, iv.data());
        // The cipher vector is sized to whole blocks, so its last 8 bytes are the final block even
        // for a short length; at length 1 they are all of it.
        EXPECT_EQ(bytes(sum, sum + 8), bytes(cipher.end() - 8, cipher.end())) << length;
        EXPECT_EQ(word, load_be32(sum + 4)) << length;
    }
}

TEST_F(cbc_and_checksum, a_short_checksum_block_counts_as_zero_filled)
{
    bytes eight = random_bytes(rng, 8);
    for (int length = 1; length < 8; ++length) {
        bytes part(eight.begin(), eight.begin() + length);
        // For a length of 3, bytes 3 to 7 become zero here, while part simply ends after byte 2.
        bytes filled = part;
        filled.resize(8, 0);
        uint8_t a[8], b[8];
        uint32_t wa = cbc_checksum(part.data(), a, length, &schedule, iv.data());
        uint32_t wb = cbc_checksum(filled.data(), b, 8, &schedule, iv.data());
        EXPECT_EQ(bytes(a, a + 8), bytes(b, b + 8)) << length;
        EXPECT_EQ(wa, wb);
    }
}

TEST_F(cbc_and_checksum, checksum_output_may_be_the_iv_or_inside_the_input)
{
    bytes plain = random_bytes(rng, 29);
    uint8_t separate[8];
    uint32_t expected = cbc_checksum(plain.data(), separate, 29, &schedule, iv.data());

    // One buffer is both iv and output, which works only if the iv has been taken in before the
    // checksum is stored.
    bytes shared = iv;
    EXPECT_EQ(cbc_checksum(plain.data(), shared.data(), 29, &schedule, shared.data()), expected);
    EXPECT_EQ(shared, bytes(separate, separate + 8));

    bytes inside = plain;
    // The output covers bytes 3 to 10, which lie in the first two input blocks. Storing anything
    // there before all 29 bytes are read would change the result.
    EXPECT_EQ(cbc_checksum(inside.data(), inside.data() + 3, 29, &schedule, iv.data()), expected);
    EXPECT_EQ(bytes(inside.begin() + 3, inside.begin() + 11), bytes(separate, separate + 8));
}

}  // namespace
