// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// Many threads call every entry of libzorb40 at once: CBC both ways, apart
// and in place, the checksum, string-to-key with and without salt, and the
// key tests and schedules. They share one key schedule, one iv and their
// inputs, all read-only; each writes only its own buffers. Every answer must
// equal the one computed on one thread before they start.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cbc_blocks.h"
#include "zorb40.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr int thread_count = 8;
constexpr int rounds = 40;
// Zero and a negative length stand beside lengths on and around the 8-byte and 32-byte boundaries.
// The largest, 4099, must stay within max_length.
constexpr int32_t lengths[] = {0, -1, 1, 7, 8, 9, 31, 32, 33, 100, 1000, 4099};
// 4099 rounded up to a multiple of eight: 513 * 8 = 4104. A longer entry in lengths needs a larger
// value here, since the shared inputs and the work buffer are sized from it.
constexpr size_t max_length = 4104;

// Keys for the key tests: parity good and bad, weak and semi-weak, ordinary.
constexpr uint8_t test_keys[][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00}, {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1},
    {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE},
};
constexpr int key_count = sizeof test_keys / sizeof test_keys[0];

const char *const strings[] = {"", "a", "password", "ATHENA.MIT.EDUraeburn", "0123456789abcdef0123"};
constexpr int string_count = sizeof strings / sizeof strings[0];
// The length 6 leaves out the literal's terminating zero.
const data_record salt{0, 6, reinterpret_cast<const uint8_t *>("pepper")};

// What the threads share, all read-only once the threads run.
struct shared_data {
    key_schedule schedule;
    uint8_t iv[8];
    bytes plain, cipher;
};

// The answers of one thread working alone.
struct answers {
    bytes enciphered[std::size(lengths)], deciphered[std::size(lengths)];
    uint8_t checksum[std::size(lengths)][8];
    uint32_t checksum_word[std::size(lengths)];
    // Second index: 0 without salt, 1 with salt.
    uint8_t derived[string_count][2][8];
    int parity[key_count], weak[key_count], validated[key_count];
    uint8_t with_parity[key_count][8], reduced[key_count][8];
    key_schedule schedule[key_count], reduced_schedule[key_count];
};

// Bytes of deciphered text to keep: 9 stays 9, while 0 and -1 both give 0. Without the test, -1
// would turn into a huge size_t.
size_t owed(int32_t length) { return length > 0 ? size_t(length) : 0; }

// One pass over every entry, into `out`; with in_place the CBC calls run on
// one buffer. Nothing shared is written.
void compute(const shared_data &s, answers *out, bool in_place)
{
    // Private to this call and reused for each length, so bytes past the blocks just copied in may
    // be left from an earlier length.
    bytes buffer(max_length + 8);
    for (size_t i = 0; i < std::size(lengths); ++i) {
        const int32_t length = lengths[i];
        if (in_place) {
            memcpy(buffer.data(), s.plain.data(), whole_blocks(length));
            // In place, 05 enciphers and 12 deciphers; apart, the two swap roles. Comparing the
            // two modes therefore also compares the two entries with each other.
            zorb_symbol_05(buffer.data(), buffer.data(), length, &s.schedule, s.iv, 1);
            out->enciphered[i].assign(buffer.begin(), buffer.begin() + long(whole_blocks(length)));
            memcpy(buffer.data(), s.cipher.data(), whole_blocks(length));
            zorb_symbol_12(buffer.data(), buffer.data(), length, &s.schedule, s.iv, 0);
            // Only the owed bytes are kept, so that the rest of the last block, which the caller
            // did not ask for, cannot count as a difference from the run apart.
            out->deciphered[i].assign(buffer.begin(), buffer.begin() + long(owed(length)));
        } else {
            out->enciphered[i].assign(whole_blocks(length), 0);
            zorb_symbol_12(s.plain.data(), out->enciphered[i].data(), length, &s.schedule, s.iv, 1);
            // Sized to the exact length, not to whole blocks: for length 9 the call gets room for
            // 9 bytes.
            out->deciphered[i].assign(owed(length), 0);
            zorb_symbol_05(s.cipher.data(), out->deciphered[i].data(), length, &s.schedule, s.iv, 0);
        }
        // Even indexes go to 11 and odd ones to 04, in both modes, so a given length always meets
        // the same entry.
        out->checksum_word[i] = (i % 2 ? zorb_symbol_04 : zorb_symbol_11)(s.plain.data(), out->checksum[i],
                                                                          length, &s.schedule, s.iv);
    }
    for (int i = 0; i < string_count; ++i) {
        const data_record string{0, uint32_t(strlen(strings[i])),
                                 reinterpret_cast<const uint8_t *>(strings[i])};
        for (int with_salt = 0; with_salt < 2; ++with_salt) {
            key_record key{};
            const data_record *salt_record = with_salt ? &salt : nullptr;
            const uint32_t result = with_salt ? zorb_symbol_17(KEYTYPE_DES, &key, &string, salt_record)
                                              : zorb_symbol_10(KEYTYPE_DES, &key, &string, salt_record);
            // A failed derivation leaves a fixed pattern, so a pass that fails where the reference
            // succeeded shows up as a difference. On success the key bytes are copied out first,
            // because this caller has to free the contents.
            if (result != 0 || key.contents == nullptr) {
                memset(out->derived[i][with_salt], 0xEE, 8);
            } else {
                memcpy(out->derived[i][with_salt], key.contents, 8);
                free(key.contents);
            }
        }
    }
    for (int k = 0; k < key_count; ++k) {
        const uint8_t *key = test_keys[k];
        out->parity[k] = zorb_symbol_06(key);
        // Packs two answers into one int: with results of 0 or 1, the values 0 to 3 tell every
        // combination apart.
        out->weak[k] = zorb_symbol_08(key) + 2 * zorb_symbol_14(key);
        // A known fill makes any byte the next call leaves unwritten equal in every pass, since
        // the whole schedule is compared with memcmp.
        memset(&out->schedule[k], 0xA5, sizeof(key_schedule));
        out->validated[k] = zorb_symbol_09(key, &out->schedule[k]);
        if (out->validated[k] != 0)
            zorb_symbol_03(key, &out->schedule[k]);
        // The call changes the key where it lies, so it gets a copy; test_keys is constant and
        // shared by the threads.
        memcpy(out->with_parity[k], key, 8);
        (k % 2 ? zorb_symbol_07 : zorb_symbol_13)(out->with_parity[k]);
        memcpy(out->reduced[k], key, 8);
        zorb_symbol_16(out->reduced[k], &out->reduced_schedule[k]);
    }
}

// Field by field, so that padding never counts.
int differences(const answers &a, const answers &b)
{
    // Counts differing groups, not bytes; callers only ask whether the result is zero.
    int n = 0;
    for (size_t i = 0; i < std::size(lengths); ++i) {
        n += a.enciphered[i] != b.enciphered[i];
        n += a.deciphered[i] != b.deciphered[i];
        n += memcmp(a.checksum[i], b.checksum[i], 8) != 0 || a.checksum_word[i] != b.checksum_word[i];
    }
    n += memcmp(a.derived, b.derived, sizeof a.derived) != 0;
    for (int k = 0; k < key_count; ++k) {
        n += a.parity[k] != b.parity[k] || a.weak[k] != b.weak[k] || a.validated[k] != b.validated[k];
        n += memcmp(a.with_parity[k], b.with_parity[k], 8) != 0 || memcmp(a.reduced[k], b.reduced[k], 8) != 0;
        n += memcmp(&a.schedule[k], &b.schedule[k], sizeof(key_schedule)) != 0;
        n += memcmp(&a.reduced_schedule[k], &b.reduced_schedule[k], sizeof(key_schedule)) != 0;
    }
    return n;
}

}  // namespace

// Fills the shared data and computes the reference answers before any thread exists, which is why
// the threads can read both without a lock. Returns 1 if the two modes disagree on one thread or
// if any threaded pass differs from the reference.
int main()
{
    static shared_data s;
    const uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    zorb_symbol_03(key, &s.schedule);
    for (int i = 0; i < 8; ++i)
        s.iv[i] = uint8_t(0x10 * i + 7);
    s.plain.resize(max_length + 8);
    s.cipher.resize(max_length + 8);
    // The cipher bytes are a pattern of their own, not the enciphered plain text; the test needs
    // only repeatable answers. Values wrap at 256: plain[7] is 270 - 256 = 14.
    for (size_t i = 0; i < s.plain.size(); ++i) {
        s.plain[i] = uint8_t(i * 37 + 11);
        s.cipher[i] = uint8_t(i * 101 + 3);
    }

    static answers expected;
    compute(s, &expected, false);
    static answers expected_in_place;
    compute(s, &expected_in_place, true);
    // Must hold before the threads start, because they check passes of both modes against expected
    // alone.
    if (differences(expected, expected_in_place) != 0) {
        fprintf(stderr, "zorb_race_test: in place differs from apart on one thread\n");
        return 1;
    }

    std::atomic<int> ready{0}, failures{0};
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it while the threads run;
    // everything else is captured by reference and outlives them through the joins below.
    for (int t = 0; t < thread_count; ++t)
        threads.emplace_back([&, t] {
            auto *mine = new answers;
            ready.fetch_add(1);
            // Spins until all the threads have arrived, so that their passes overlap. Starting
            // fewer than thread_count threads would leave this loop waiting forever.
            while (ready.load() < thread_count) {
            }
            for (int r = 0; r < rounds; ++r) {
                // Neighbouring threads take opposite modes and each thread alternates: in round 0,
                // thread 0 runs apart and thread 1 in place; in round 1 they swap.
                compute(s, mine, (t + r) % 2 == 1);
                // A pass adds at most one failure however many groups differ, so the total cannot
                // exceed 8 * 40 = 320.
                if (differences(*mine, expected) != 0)
                    failures.fetch_add(1);
            }
            delete mine;
        });
    for (std::thread &thread : threads)
        thread.join();

    if (failures.load() != 0) {
        fprintf(stderr, "zorb_race_test: %d of %d passes differ from the answers of one thread\n",
                failures.load(), thread_count * rounds);
        return 1;
    }
    printf("zorb_race_test: %d threads, %d passes over every entry each, all answers as on one thread\n",
           thread_count, rounds);
    return 0;
}
