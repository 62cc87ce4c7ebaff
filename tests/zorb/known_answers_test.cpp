// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// Published known answers: NIST SP 800-17 (variable plaintext and key,
// inverse permutation, permutation operation, substitution tables), the
// FIPS 81 examples, a zero-filled short last block, the weak keys of FIPS 74,
// parity rows and fan-fold string-to-key answers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include <string>

#include "test_util.h"
#include "vectors.h"

namespace {

// Runs the rows of a vector file through the block cipher, CBC, the checksum, the weak-key and
// parity tests and string-to-key. vector_fields gives the single fields of a tag and vector_lines
// its whole rows, both with the line number that at_line adds to a failure. Block answers are
// mostly checked in both directions, enciphering to the published ciphertext and deciphering back.
// This key consists of parity bits only, so the cipher sees 56 zero key bits.
const bytes key_0101 = from_hex("0101010101010101");
const bytes zero_block(8, 0);

// Names the data file's line in every failure while it lives.
struct at_line {
    // The trace lasts as long as the object, so at_line has to be a named local; a temporary would
    // be gone before the first check.
    testing::ScopedTrace trace;
    explicit at_line(int line, const std::string &what = "") : trace(ZORB_VECTORS_FILE, line, what) {}
};

// Bits are counted from the top of byte 0: bit 0 is 0x80 there, and bit 9 is 0x40 in byte 1.
bytes single_bit(int bit)
{
    bytes b(8, 0);
    b[bit / 8] = uint8_t(0x80 >> (bit % 8));
    return b;
}

// One answer per bit of the block (VP) or of the key (VK): the row's place
// says which bit, so these two counts are the data's meaning.
TEST(known_answers, variable_plaintext)
{
    std::vector<vector_field> ct = vector_fields("VP");
    // The loop indexes by bit number, so a wrong count has to stop the test before it reads past
    // the end.
    ASSERT_EQ(ct.size(), 64u);
    for (int i = 0; i < 64; ++i) {
        at_line at(ct[i].line, "plaintext bit " + std::to_string(i));
        EXPECT_EQ(des_block_of(single_bit(i), key_0101, true), from_hex(ct[i].text));
        EXPECT_EQ(des_block_of(from_hex(ct[i].text), key_0101, false), single_bit(i));
    }
}

// 0101010101010101 is weak, so enciphering each ciphertext gives its plaintext.
TEST(known_answers, inverse_permutation)
{
    std::vector<vector_field> ct = vector_fields("VP");
    ASSERT_EQ(ct.size(), 64u);
    for (int i = 0; i < 64; ++i) {
        at_line at(ct[i].line, "plaintext bit " + std::to_string(i));
        EXPECT_EQ(des_block_of(from_hex(ct[i].text), key_0101, true), single_bit(i));
    }
}

TEST(known_answers, variable_key)
{
    std::vector<vector_field> ct = vector_fields("VK");
    ASSERT_EQ(ct.size(), 56u);
    for (int i = 0; i < 56; ++i) {
        bytes key = key_0101;
        // Replaces the whole byte, its 0x01 included, so the byte again has a single bit set and
        // stays odd. i counts key bits without parity: i = 8 puts 0x40 in byte 1.
        key[i / 7] = uint8_t(0x80 >> (i % 7));
        at_line at(ct[i].line, "key bit " + std::to_string(i));
        EXPECT_EQ(des_block_of(zero_block, key, true), from_hex(ct[i].text));
        EXPECT_EQ(des_block_of(from_hex(ct[i].text), key, false), zero_block);
    }
}

TEST(known_answers, permutation_operation)
{
    for (const vector_line &l : vector_lines("PO")) {
        at_line at(l.line);
        ASSERT_EQ(l.fields.size(), 2u);
        // The rows hold a key and the ciphertext it gives for a block of zeros.
        bytes key = from_hex(l.fields[0]);
        EXPECT_EQ(des_block_of(zero_block, key, true), from_hex(l.fields[1]));
        EXPECT_EQ(des_block_of(from_hex(l.fields[1]), key, false), zero_block);
    }
}

TEST(known_answers, substitution_tables)
{
    for (const vector_line &l : vector_lines("ST")) {
        at_line at(l.line);
        ASSERT_EQ(l.fields.size(), 3u);
        // The three fields are key, plaintext and ciphertext.
        bytes key = from_hex(l.fields[0]);
        EXPECT_EQ(des_block_of(from_hex(l.fields[1]), key, true), from_hex(l.fields[2]));
        EXPECT_EQ(des_block_of(from_hex(l.fields[2]), key, false), from_hex(l.fields[1]));
    }
}

// The two examples share key and plaintext, so one record serves both tests, with a line number
// for each row.
struct fips81 {
    int ecb_line, cbc_line;
    bytes key, plain, ecb, iv, cbc;
};

fips81 fips81_example()
{
    fips81 f{};
    std::vector<vector_line> ecb = vector_lines("ECB");
    std::vector<vector_line> cbc = vector_lines("CBC");
    // These checks can't be ASSERT_EQ, which returns without a value and so needs a void function.
    // They only record the failure, and the condition below does the stopping.
    EXPECT_EQ(ecb.size(), 1u);
    EXPECT_EQ(cbc.size(), 1u);
    // ECB key p1 p2 p3 -> c1 c2 c3; CBC key iv IV -> c1 c2 c3
    if (ecb.size() != 1 || cbc.size() != 1 || ecb[0].fields.size() != 8 || cbc[0].fields.size() != 7) {
        ADD_FAILURE() << "the ECB and CBC lines are not as their comment says";
        // The record is still empty here, and the callers stop at their own ASSERT_EQ on its
        // contents.
        return f;
    }
    f.ecb_line = ecb[0].line;
    f.cbc_line = cbc[0].line;
    f.key = from_hex(ecb[0].fields[0]);
    f.plain = from_hex(ecb[0].fields[1] + ecb[0].fields[2] + ecb[0].fields[3]);
    // Field 4 is the arrow between plaintext and ciphertext, so the ciphertext starts at 5.
    f.ecb = from_hex(ecb[0].fields[5] + ecb[0].fields[6] + ecb[0].fields[7]);
    // In this row field 1 is the word iv and field 3 the arrow; the values are fields 2 and 4 to
    // 6.
    f.iv = from_hex(cbc[0].fields[2]);
    f.cbc = from_hex(cbc[0].fields[4] + cbc[0].fields[5] + cbc[0].fields[6]);
    return f;
}

TEST(known_answers, fips81_ecb)
{
    fips81 f = fips81_example();
    at_line at(f.ecb_line);
    ASSERT_EQ(f.plain, bytes(reinterpret_cast<const uint8_t *>("Now is the time for all "),
                             reinterpret_cast<const uint8_t *>("Now is the time for all ") + 24));
    // ECB treats each block on its own, so the three are checked one by one: b = 1 covers bytes 8
    // to 15.
    for (int b = 0; b < 3; ++b) {
        bytes p(f.plain.begin() + 8 * b, f.plain.begin() + 8 * b + 8);
        bytes c(f.ecb.begin() + 8 * b, f.ecb.begin() + 8 * b + 8);
        EXPECT_EQ(des_block_of(p, f.key, true), c) << b;
        EXPECT_EQ(des_block_of(c, f.key, false), p) << b;
    }
}

TEST(known_answers, fips81_cbc_and_its_checksum)
{
    fips81 f = fips81_example();
    at_line at(f.cbc_line);
    ASSERT_EQ(f.cbc.size(), 24u);
    EXPECT_EQ(encipher(f.plain, f.key.data(), f.iv.data()), f.cbc);
    EXPECT_EQ(decipher(f.cbc, 24, f.key.data(), f.iv.data()), f.plain);

    key_schedule s = schedule_of(f.key.data());
    uint8_t sum[8];
    uint32_t word = cbc_checksum(f.plain.data(), sum, 24, &s, f.iv.data());
    EXPECT_EQ(bytes(sum, sum + 8), bytes(f.cbc.end() - 8, f.cbc.end()));
    // The last four bytes of the ciphertext, 9a 7c 05 f6, read as a big-endian number.
    EXPECT_EQ(word, 0x9a7c05f6u);
}

TEST(known_answers, zero_filled_short_last_block)
{
    std::vector<vector_line> cbc = vector_lines("CBC29");
    std::vector<vector_line> cksum = vector_lines("CKSUM");
    ASSERT_EQ(cbc.size(), 1u);
    ASSERT_EQ(cksum.size(), 1u);
    ASSERT_EQ(cbc[0].fields.size(), 4u);
    ASSERT_EQ(cksum[0].fields.size(), 3u);
    bytes key = from_hex("0123456789abcdef");
    bytes iv = from_hex("fedcba9876543210");
    const char text[] = "7654321 Now is the time for ";  // and its terminating zero
    // 28 characters and the zero make 29 bytes, which fill up to 32 when enciphered: the four
    // blocks of the row.
    bytes data(text, text + 29);
    bytes expected = from_hex(cbc[0].fields[0] + cbc[0].fields[1] + cbc[0].fields[2] + cbc[0].fields[3]);

    {
        // The inner scope ends this trace before the checksum part, so a failure there names only
        // the row it belongs to.
        at_line at(cbc[0].line);
        EXPECT_EQ(encipher(data, key.data(), iv.data()), expected);
        // Asking for 29 bytes drops the three filler bytes of the last block.
        EXPECT_EQ(decipher(expected, 29, key.data(), iv.data()), data);
    }

    // 28 bytes: the last block is 4 bytes filled up with zeros.
    key_schedule s = schedule_of(key.data());
    uint8_t sum[8];
    uint32_t word = cbc_checksum(data.data(), sum, 28, &s, iv.data());
    at_line at(cksum[0].line);
    EXPECT_EQ(bytes(sum, sum + 8), from_hex(cksum[0].fields[0]));
    // The row gives the returned word as hex digits in field 2, hence base 16.
    EXPECT_EQ(word, std::stoul(cksum[0].fields[2], nullptr, 16));
}

TEST(known_answers, weak_and_semi_weak_keys)
{
    std::vector<vector_line> weak_lines = vector_lines("WEAK");
    std::vector<vector_line> pairs = vector_lines("SEMIWEAK");
    // FIPS 74 has four weak keys and six semi-weak pairs, the library's
    // table their sixteen keys.
    ASSERT_EQ(weak_lines.size(), 1u);
    ASSERT_EQ(weak_lines[0].fields.size(), 4u);
    ASSERT_EQ(pairs.size(), 6u);
    const bytes samples[] = {zero_block, from_hex("0123456789abcdef"), from_hex("ffffffffffffffff")};

    // Gathers 4 weak and 6 * 2 semi-weak keys, 16 in all, to compare with the library's table
    // afterwards.
    std::vector<bytes> published;
    for (const std::string &k : weak_lines[0].fields) {
        at_line at(weak_lines[0].line, k);
        bytes key = from_hex(k);
        published.push_back(key);
        EXPECT_EQ(key_is_weak(key.data()), 1);
        // Under a weak key enciphering is its own inverse, so doing it twice has to give the block
        // back.
        for (const bytes &x : samples)
            EXPECT_EQ(des_block_of(des_block_of(x, key, true), key, true), x);
    }
    for (const vector_line &l : pairs) {
        at_line at(l.line);
        ASSERT_EQ(l.fields.size(), 2u);
        bytes k1 = from_hex(l.fields[0]), k2 = from_hex(l.fields[1]);
        published.push_back(k1);
        published.push_back(k2);
        EXPECT_EQ(key_is_weak(k1.data()), 1) << l.fields[0];
        EXPECT_EQ(key_is_weak(k2.data()), 1) << l.fields[1];
        // Each key of a pair undoes the other, so the check runs in both orders.
        for (const bytes &x : samples) {
            EXPECT_EQ(des_block_of(des_block_of(x, k1, true), k2, true), x) << l.fields[0];
            EXPECT_EQ(des_block_of(des_block_of(x, k2, true), k1, true), x) << l.fields[0];
        }
    }

    // The library's table holds exactly the published keys, a semi-weak key
    // always directly followed by its partner.
    for (int i = 0; i < 16; ++i) {
        bytes row(weak[i], weak[i] + 8);
        // Sixteen rows that are all published and all different can only be the sixteen published
        // keys, so the table needs no check in the other direction.
        EXPECT_NE(std::find(published.begin(), published.end(), row), published.end()) << i;
        for (int j = 0; j < i; ++j)
            EXPECT_NE(row, bytes(weak[j], weak[j] + 8)) << i << " repeats " << j;
    }
    EXPECT_EQ(bytes(weak[0], weak[0] + 8), from_hex("0101010101010101"));
    EXPECT_EQ(bytes(weak[1], weak[1] + 8), from_hex("fefefefefefefefe"));
    // Rows 4 to 15 are taken two at a time, 4 with 5 up to 14 with 15. Enciphering under one and
    // then the other returns the block only if the two are partners, which fixes their places in
    // the table.
    for (int i = 4; i < 16; i += 2) {
        bytes x = from_hex("0123456789abcdef");
        bytes k1(weak[i], weak[i] + 8), k2(weak[i + 1], weak[i + 1] + 8);
        EXPECT_EQ(des_block_of(des_block_of(x, k1, true), k2, true), x) << "row " << i;
    }
}

TEST(known_answers, parity_rows)
{
    // The fields stand alone, one key each, and the trace carries the key's text to tell apart
    // keys that share a line.
    for (const vector_field &k : vector_fields("ODD")) {
        at_line at(k.line, k.text);
        EXPECT_EQ(key_has_odd_parity(from_hex(k.text).data()), 1);
    }
    for (const vector_field &k : vector_fields("NOT_ODD")) {
        at_line at(k.line, k.text);
        EXPECT_EQ(key_has_odd_parity(from_hex(k.text).data()), 0);
    }
}

TEST(known_answers, fan_fold_string_to_key)
{
    for (const vector_line &l : vector_lines("S2K")) {
        at_line at(l.line);
        ASSERT_EQ(l.fields.size(), 2u);
        const std::string &s = l.fields[0];
        // The record holds a length and a pointer into s, so s has to outlive the call; the row l
        // keeps it alive.
        data_record string{0, uint32_t(s.size()), reinterpret_cast<const uint8_t *>(s.data())};
        // Starts out zeroed; the call sets contents to a buffer that the caller has to free, as is
        // done below for each row.
        key_record key{};
        ASSERT_EQ(derive_key_from_string(KEYTYPE_DES, &key, &string, nullptr), 0u);
        EXPECT_EQ(to_hex(key.contents, 8), l.fields[1]);
        free(key.contents);
    }
}

}  // namespace
