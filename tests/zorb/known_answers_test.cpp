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

// Every byte is just its parity bit, so all 56 effective key bits are zero. The variable-key test
// starts from it and sets one of them at a time.
const bytes key_0101 = from_hex("0101010101010101");
const bytes zero_block(8, 0);

// The fields of all lines with this tag, in order; fails if there are not
// exactly `count`, so a lost data file cannot pass quietly.
std::vector<std::string> fields_of(const std::string &tag, size_t count)
{
    std::vector<std::string> all;
    for (const vector_line &line : vector_lines(tag))
        all.insert(all.end(), line.fields.begin(), line.fields.end());
    // ASSERT macros cannot be used in a function that returns a value, so this failure does not
    // stop the caller. Tests that index the result assert its size again first.
    EXPECT_EQ(all.size(), count) << tag;
    return all;
}

bytes single_bit(int bit)
{
    bytes b(8, 0);
    // Bit 0 is the highest bit of the first byte, so bit 9 gives 0x40 in byte 1.
    b[bit / 8] = uint8_t(0x80 >> (bit % 8));
    return b;
}

TEST(known_answers, variable_plaintext)
{
    std::vector<std::string> ct = fields_of("VP", 64);
    ASSERT_EQ(ct.size(), 64u);
    for (int i = 0; i < 64; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(des_block_of(single_bit(i), key_0101, true), from_hex(ct[i]));
        EXPECT_EQ(des_block_of(from_hex(ct[i]), key_0101, false), single_bit(i));
    }
}

// 0101010101010101 is weak, so enciphering each ciphertext gives its plaintext.
TEST(known_answers, inverse_permutation)
{
    // Uses the variable-plaintext answers again, this time as input to encipherment.
    std::vector<std::string> ct = fields_of("VP", 64);
    ASSERT_EQ(ct.size(), 64u);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(des_block_of(from_hex(ct[i]), key_0101, true), single_bit(i)) << i;
}

TEST(known_answers, variable_key)
{
    std::vector<std::string> ct = fields_of("VK", 56);
    ASSERT_EQ(ct.size(), 56u);
    for (int i = 0; i < 56; ++i) {
        bytes key = key_0101;
        // The assignment replaces the whole byte, parity bit included: for i = 8 byte 1 goes from
        // 0x01 to 0x40. One bit is set either way, so the parity stays odd.
        key[i / 7] = uint8_t(0x80 >> (i % 7));
        SCOPED_TRACE(i);
        EXPECT_EQ(des_block_of(zero_block, key, true), from_hex(ct[i]));
        EXPECT_EQ(des_block_of(from_hex(ct[i]), key, false), zero_block);
    }
}

TEST(known_answers, permutation_operation)
{
    std::vector<vector_line> lines = vector_lines("PO");
    ASSERT_EQ(lines.size(), 32u);
    for (const vector_line &l : lines) {
        // Each line holds a key and the ciphertext of the zero block under it.
        bytes key = from_hex(l.fields[0]);
        EXPECT_EQ(des_block_of(zero_block, key, true), from_hex(l.fields[1])) << l.fields[0];
        EXPECT_EQ(des_block_of(from_hex(l.fields[1]), key, false), zero_block) << l.fields[0];
    }
}

TEST(known_answers, substitution_tables)
{
    std::vector<vector_line> lines = vector_lines("ST");
    ASSERT_EQ(lines.size(), 19u);
    for (const vector_line &l : lines) {
        // Each line holds key, plaintext and ciphertext, and is checked in both directions.
        bytes key = from_hex(l.fields[0]);
        EXPECT_EQ(des_block_of(from_hex(l.fields[1]), key, true), from_hex(l.fields[2])) << l.fields[0];
        EXPECT_EQ(des_block_of(from_hex(l.fields[2]), key, false), from_hex(l.fields[1])) << l.fields[0];
    }
}

struct fips81 {
    bytes key, plain, ecb, iv, cbc;
};

fips81 fips81_example()
{
    fips81 f;
    std::vector<vector_line> ecb = vector_lines("ECB");
    std::vector<vector_line> cbc = vector_lines("CBC");
    EXPECT_EQ(ecb.size(), 1u);
    EXPECT_EQ(cbc.size(), 1u);
    // With a line missing or repeated the struct is returned empty. Both callers assert on plain
    // or cbc before they slice anything, so the empty vectors are not indexed.
    if (ecb.size() != 1 || cbc.size() != 1)
        return f;
    // ECB key p1 p2 p3 -> c1 c2 c3; CBC key iv IV -> c1 c2 c3
    f.key = from_hex(ecb[0].fields[0]);
    f.plain = from_hex(ecb[0].fields[1] + ecb[0].fields[2] + ecb[0].fields[3]);
    // Field 4 is the arrow, so the ciphertext starts at field 5. In the CBC line the arrow is
    // field 3 and the ciphertext starts at 4.
    f.ecb = from_hex(ecb[0].fields[5] + ecb[0].fields[6] + ecb[0].fields[7]);
    f.iv = from_hex(cbc[0].fields[2]);
    f.cbc = from_hex(cbc[0].fields[4] + cbc[0].fields[5] + cbc[0].fields[6]);
    return f;
}

TEST(known_answers, fips81_ecb)
{
    fips81 f = fips81_example();
    // Compares 24 characters and leaves out the literal's terminating zero. A wrong or empty
    // plaintext stops the test before the slicing below.
    ASSERT_EQ(f.plain, bytes(reinterpret_cast<const uint8_t *>("Now is the time for all "),
                             reinterpret_cast<const uint8_t *>("Now is the time for all ") + 24));
    for (int b = 0; b < 3; ++b) {
        // Each block is enciphered on its own, without chaining: b = 1 takes bytes 8 to 15.
        bytes p(f.plain.begin() + 8 * b, f.plain.begin() + 8 * b + 8);
        bytes c(f.ecb.begin() + 8 * b, f.ecb.begin() + 8 * b + 8);
        EXPECT_EQ(des_block_of(p, f.key, true), c) << b;
        EXPECT_EQ(des_block_of(c, f.key, false), p) << b;
    }
}

TEST(known_answers, fips81_cbc_and_its_checksum)
{
    fips81 f = fips81_example();
    ASSERT_EQ(f.cbc.size(), 24u);
    EXPECT_EQ(encipher(f.plain, f.key.data(), f.iv.data()), f.cbc);
    EXPECT_EQ(decipher(f.cbc, 24, f.key.data(), f.iv.data()), f.plain);

    key_schedule s = schedule_of(f.key.data());
    uint8_t sum[8];
    uint32_t word = cbc_checksum(f.plain.data(), sum, 24, &s, f.iv.data());
    EXPECT_EQ(bytes(sum, sum + 8), bytes(f.cbc.end() - 8, f.cbc.end()));
    // The last four bytes of the final ciphertext block, read big-endian.
    EXPECT_EQ(word, 0x9a7c05f6u);
}

TEST(known_answers, zero_filled_short_last_block)
{
    std::vector<vector_line> cbc = vector_lines("CBC29");
    std::vector<vector_line> cksum = vector_lines("CKSUM");
    ASSERT_EQ(cbc.size(), 1u);
    ASSERT_EQ(cksum.size(), 1u);
    bytes key = from_hex("0123456789abcdef");
    bytes iv = from_hex("fedcba9876543210");
    const char text[] = "7654321 Now is the time for ";  // and its terminating zero
    // 28 characters and the terminating zero make 29 bytes, which encipher to 32: the last block
    // has 5 bytes of data and 3 of filling. Hence the four ciphertext fields below.
    bytes data(text, text + 29);
    bytes expected = from_hex(cbc[0].fields[0] + cbc[0].fields[1] + cbc[0].fields[2] + cbc[0].fields[3]);

    EXPECT_EQ(encipher(data, key.data(), iv.data()), expected);
    EXPECT_EQ(decipher(expected, 29, key.data(), iv.data()), data);

    // 28 bytes: the last block is 4 bytes filled up with zeros.
    key_schedule s = schedule_of(key.data());
    uint8_t sum[8];
    // The byte left out is itself zero, so filling up restores it and the checksum equals the last
    // ciphertext block of the 29-byte message.
    uint32_t word = cbc_checksum(data.data(), sum, 28, &s, iv.data());
    EXPECT_EQ(bytes(sum, sum + 8), from_hex(cksum[0].fields[0]));
    // The word is written in hexadecimal, so it is parsed with base 16.
    EXPECT_EQ(word, std::stoul(cksum[0].fields[2], nullptr, 16));
}

TEST(known_answers, weak_and_semi_weak_keys)
{
    std::vector<vector_line> weak_lines = vector_lines("WEAK");
    std::vector<vector_line> pairs = vector_lines("SEMIWEAK");
    ASSERT_EQ(weak_lines.size(), 1u);
    ASSERT_EQ(weak_lines[0].fields.size(), 4u);
    ASSERT_EQ(pairs.size(), 6u);
    const bytes samples[] = {zero_block, from_hex("0123456789abcdef"), from_hex("ffffffffffffffff")};

    // Collects the 4 weak keys and both halves of the 6 semi-weak pairs, 16 in all, for the
    // comparison with the library's table.
    std::vector<bytes> published;
    for (const std::string &k : weak_lines[0].fields) {
        bytes key = from_hex(k);
        published.push_back(key);
        EXPECT_EQ(key_is_weak(key.data()), 1) << k;
        for (const bytes &x : samples)
            EXPECT_EQ(des_block_of(des_block_of(x, key, true), key, true), x) << k;
    }
    for (const vector_line &l : pairs) {
        bytes k1 = from_hex(l.fields[0]), k2 = from_hex(l.fields[1]);
        published.push_back(k1);
        published.push_back(k2);
        EXPECT_EQ(key_is_weak(k1.data()), 1) << l.fields[0];
        EXPECT_EQ(key_is_weak(k2.data()), 1) << l.fields[1];
        for (const bytes &x : samples) {
            // The keys of a pair undo each other, so enciphering with one and then the other
            // returns the block, in either order.
            EXPECT_EQ(des_block_of(des_block_of(x, k1, true), k2, true), x) << l.fields[0];
            EXPECT_EQ(des_block_of(des_block_of(x, k2, true), k1, true), x) << l.fields[0];
        }
    }

    // The library's table holds exactly the published keys, a semi-weak key
    // always directly followed by its partner.
    for (int i = 0; i < 16; ++i) {
        bytes row(weak[i], weak[i] + 8);
        EXPECT_NE(std::find(published.begin(), published.end(), row), published.end()) << i;
        // No row may repeat. Sixteen different rows, each found among the sixteen published keys,
        // leave none of those keys out.
        for (int j = 0; j < i; ++j)
            EXPECT_NE(row, bytes(weak[j], weak[j] + 8)) << i << " repeats " << j;
    }
    EXPECT_EQ(bytes(weak[0], weak[0] + 8), from_hex("0101010101010101"));
    EXPECT_EQ(bytes(weak[1], weak[1] + 8), from_hex("fefefefefefefefe"));
    // Partners sit at an even row and the one after it, from 4 and 5 up to 14 and 15. Rows 0 to 3
    // are left out because a weak key is its own partner.
    for (int i = 4; i < 16; i += 2) {
        bytes x = from_hex("0123456789abcdef");
        bytes k1(weak[i], weak[i] + 8), k2(weak[i + 1], weak[i + 1] + 8);
        EXPECT_EQ(des_block_of(des_block_of(x, k1, true), k2, true), x) << "row " << i;
    }
}

TEST(known_answers, parity_rows)
{
    std::vector<std::string> odd = fields_of("ODD", 1);
    std::vector<std::string> not_odd = fields_of("NOT_ODD", 8);
    for (const std::string &k : odd)
        EXPECT_EQ(key_has_odd_parity(from_hex(k).data()), 1) << k;
    for (const std::string &k : not_odd)
        EXPECT_EQ(key_has_odd_parity(from_hex(k).data()), 0) << k;
}

TEST(known_answers, fan_fold_string_to_key)
{
    std::vector<vector_line> lines = vector_lines("S2K");
    ASSERT_EQ(lines.size(), 4u);
    for (const vector_line &l : lines) {
        // The string is the first field in quotes; "" has no blank inside.
        std::string quoted = l.fields[0];
        // Guards the subtraction below: with fewer than two characters size() - 2 would wrap to a
        // huge count. A field of just two quotes gives an empty string of length 0.
        ASSERT_GE(quoted.size(), 2u);
        std::string s = quoted.substr(1, quoted.size() - 2);
        // The record only points into s, so s has to outlive the call.
        data_record string{0, uint32_t(s.size()), reinterpret_cast<const uint8_t *>(s.data())};
        key_record key{};
        ASSERT_EQ(derive_key_from_string(KEYTYPE_DES, &key, &string, nullptr), 0u) << quoted;
        EXPECT_EQ(to_hex(key.contents, 8), l.fields[1]) << quoted;
        // Each successful call hands over a newly allocated key, which is released before the next
        // line is read.
        free(key.contents);
    }
}

}  // namespace
