// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// No key material is left on the stack once a call into the shipped
// libzorb40.so returns. The library is loaded with dlopen, as a caller
// loads it, and called through its exports; each call runs on a stack of
// its own, painted first: a buffer entered with swapcontext, and the stack
// of a thread started on a buffer. Afterwards the whole of that stack, dead
// frames included, is searched for the words of the schedule, as built and
// in the forms the loops derive from them (shifted left by 1 or 2 for
// deciphering, rotated for enciphering), and after string-to-key also for
// four bytes in a row of the folded key, of the checksum behind the final
// key and of the final key.
//
// A plain program rather than a GoogleTest one: the test's own frames stay
// small and the same from build to build, and the matrix of compilers and
// flags (wipe_matrix.sh) builds and runs it without GoogleTest.
//
//   zorb_stack_wipe path/to/libzorb40.so
//
// Prints each call that left something and what, and exits with 1 if one
// did (or if the search misses a schedule copied onto the stack on purpose).
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ucontext.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "zorb40.h"

namespace {

constexpr size_t stack_size = 64 * 1024;
constexpr uint8_t paint = 0xA5;

alignas(64) uint8_t call_stack[stack_size];
// call_stack as the call left it, taken by the frame that made the call
// before anything else runs there (a thread's exit, setcontext).
alignas(64) uint8_t left_stack[stack_size];
ucontext_t test_context, call_context;
void (*call_on_stack)();

// Makes the call and takes the snapshot with no call in between: a byte at
// a time through volatile, so that the compiler makes no memcpy of it. The
// gap keeps the call's frames clear of what comes after (setcontext when
// the context returns through uc_link, the thread's exit).
void call_and_keep_stack()
{
    volatile uint8_t gap[256];
    gap[0] = 0;
    call_on_stack();
    const volatile uint8_t *from = call_stack;
    for (size_t i = 0; i < stack_size; ++i)
        left_stack[i] = from[i];
    gap[1] = gap[0];
}

void run_with_swapcontext(void (*f)())
{
    memset(call_stack, paint, sizeof call_stack);
    call_on_stack = f;
    getcontext(&call_context);
    call_context.uc_stack.ss_sp = call_stack;
    call_context.uc_stack.ss_size = sizeof call_stack;
    call_context.uc_link = &test_context;
    makecontext(&call_context, call_and_keep_stack, 0);
    swapcontext(&test_context, &call_context);
}

void *thread_call(void *)
{
    call_and_keep_stack();
    return nullptr;
}

// An ordinary thread whose stack is call_stack: the call is made as any
// caller's thread makes it, with no context switch in between.
void run_on_thread(void (*f)())
{
    memset(call_stack, paint, sizeof call_stack);
    call_on_stack = f;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, call_stack, sizeof call_stack);
    pthread_t t;
    if (pthread_create(&t, &attr, thread_call, nullptr) != 0) {
        fprintf(stderr, "pthread_create failed\n");
        exit(2);
    }
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

struct stack_mode {
    const char *name;
    void (*run)(void (*)());
};
const stack_mode modes[] = {{"swapcontext", run_with_swapcontext}, {"thread", run_on_thread}};

// The exports, resolved by name.
struct exports {
    decltype(&zorb_symbol_03) build_key_schedule;
    decltype(&zorb_symbol_04) cbc_checksum;
    decltype(&zorb_symbol_05) cbc_cipher;
    decltype(&zorb_symbol_07) set_odd_parity;
    decltype(&zorb_symbol_09) validated_key_schedule;
    decltype(&zorb_symbol_10) derive_key_from_string;
    decltype(&zorb_symbol_11) api_cbc_checksum;
    decltype(&zorb_symbol_12) api_cbc_cipher;
    decltype(&zorb_symbol_15) reduce_key_to_40_bits;
    decltype(&zorb_symbol_16) reduced_key_schedule;
    decltype(&zorb_symbol_17) api_derive_key_from_string;
} lib;

template <typename F> void resolve(void *handle, F &f, const char *name)
{
    f = reinterpret_cast<F>(dlsym(handle, name));
    if (!f) {
        fprintf(stderr, "%s: %s\n", name, dlerror());
        exit(2);
    }
}

void load(const char *path)
{
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        fprintf(stderr, "%s\n", dlerror());
        exit(2);
    }
    resolve(h, lib.build_key_schedule, "zorb_symbol_03");
    resolve(h, lib.cbc_checksum, "zorb_symbol_04");
    resolve(h, lib.cbc_cipher, "zorb_symbol_05");
    resolve(h, lib.set_odd_parity, "zorb_symbol_07");
    resolve(h, lib.validated_key_schedule, "zorb_symbol_09");
    resolve(h, lib.derive_key_from_string, "zorb_symbol_10");
    resolve(h, lib.api_cbc_checksum, "zorb_symbol_11");
    resolve(h, lib.api_cbc_cipher, "zorb_symbol_12");
    resolve(h, lib.reduce_key_to_40_bits, "zorb_symbol_15");
    resolve(h, lib.reduced_key_schedule, "zorb_symbol_16");
    resolve(h, lib.api_derive_key_from_string, "zorb_symbol_17");
}

uint32_t rotl(uint32_t x, int n) { return x << n | x >> (32 - n); }

// What one search looks for: 32-bit words (as the host stores them) and
// runs of four bytes (as they lie in memory), each with what it stands for.
struct needle {
    uint32_t word;
    std::string what;
};

void add_schedule(std::vector<needle> &needles, const key_schedule &s)
{
    for (int i = 0; i < 16; ++i)
        for (int w = 0; w < 2; ++w) {
            uint32_t k = s.pair[i][w];
            const uint32_t forms[] = {k, k << 1, k << 2, rotl(k, 11), rotl(k, 12), rotl(k, 23)};
            const char *form_names[] = {"", " << 1", " << 2", " rotl 11", " rotl 12", " rotl 23"};
            for (int f = 0; f < 6; ++f) {
                char text[64];
                snprintf(text, sizeof text, "schedule pair %d word %d%s", i, w, form_names[f]);
                needles.push_back({forms[f], text});
            }
        }
}

// Every four bytes in a row of the 8 bytes, in memory order and reversed
// (a word read big-endian and stored by a little-endian host).
void add_bytes(std::vector<needle> &needles, const uint8_t *b, const char *name)
{
    for (int at = 0; at + 4 <= 8; ++at) {
        uint32_t w;
        memcpy(&w, b + at, 4);
        char text[64];
        snprintf(text, sizeof text, "%s bytes %d-%d", name, at, at + 3);
        needles.push_back({w, text});
        needles.push_back({__builtin_bswap32(w), std::string(text) + " reversed"});
    }
}

// The process's mapped memory, from /proc/self/maps.
struct mapping {
    uint64_t from, to;
};

std::vector<mapping> mappings()
{
    std::vector<mapping> found;
    FILE *maps = fopen("/proc/self/maps", "r");
    if (maps == nullptr)
        return found;
    char line[512];
    while (fgets(line, sizeof line, maps) != nullptr) {
        unsigned long long from = 0, to = 0;
        if (sscanf(line, "%llx-%llx", &from, &to) == 2)
            found.push_back({from, to});
    }
    fclose(maps);
    return found;
}

bool is_mapped(const std::vector<mapping> &maps, uint64_t address)
{
    for (const mapping &m : maps)
        if (address >= m.from && address < m.to)
            return true;
    return false;
}

// Whether the word at offset at is (part of) an address of this process: a
// return address or saved pointer that address randomisation has made equal
// to one of the needles (with 192 needles a 32-bit build meets one in a few
// runs out of a hundred, always at the same place). A word of the schedule
// left behind is an address only by a like chance, and a leak leaves many.
bool is_address_at(const std::vector<mapping> &maps, size_t at)
{
    if (sizeof(void *) == 4) {
        uint32_t v;
        memcpy(&v, left_stack + at, 4);
        return is_mapped(maps, v);
    }
    for (size_t from : {at, at - 4}) {
        if (from > at || from + 8 > stack_size)
            continue;
        uint64_t v;
        memcpy(&v, left_stack + from, 8);
        if (is_mapped(maps, v))
            return true;
    }
    return false;
}

// The needles found anywhere on the stack the call left, at any byte
// offset. Words of fewer than 6 bits set are not looked for: they stand for
// small counts, flags and the paint's edges on any stack (a schedule word
// has some 12).
std::vector<std::string> search(std::vector<needle> needles)
{
    const std::vector<mapping> maps = mappings();
    needles.erase(std::remove_if(needles.begin(), needles.end(),
                                 [](const needle &n) {
                                     return __builtin_popcount(n.word) < 6 || n.word == 0xA5A5A5A5u;
                                 }),
                  needles.end());
    std::sort(needles.begin(), needles.end(),
              [](const needle &a, const needle &b) { return a.word < b.word; });
    std::vector<std::string> found;
    for (size_t at = 0; at + 4 <= stack_size; ++at) {
        uint32_t v;
        memcpy(&v, left_stack + at, 4);
        auto it = std::lower_bound(needles.begin(), needles.end(), v,
                                   [](const needle &n, uint32_t w) { return n.word < w; });
        if (it != needles.end() && it->word == v && is_address_at(maps, at))
            continue;
        for (; it != needles.end() && it->word == v; ++it) {
            char where[64];
            snprintf(where, sizeof where, " at %zu below the stack's top", stack_size - at);
            found.push_back(it->what + where);
        }
    }
    return found;
}

// What one call takes, in globals so that the call needs no arguments.
alignas(64) uint8_t input[4096 + 8];
alignas(64) uint8_t output[4096 + 8];
uint8_t key[8], iv[8];
key_schedule schedule, built;
int32_t length;
uint8_t string_bytes[40];
uint32_t string_length;
key_record derived;

void encipher_call() { lib.cbc_cipher(input, output, length, &schedule, iv, 1); }
void decipher_call() { lib.cbc_cipher(input, output, length, &schedule, iv, 0); }
void checksum_call() { lib.cbc_checksum(input, output, length, &schedule, iv); }
void api_encipher_call() { lib.api_cbc_cipher(input, output, length, &schedule, iv, 1); }
void api_decipher_call() { lib.api_cbc_cipher(input, output, length, &schedule, iv, 0); }
void api_checksum_call() { lib.api_cbc_checksum(input, output, length, &schedule, iv); }
void build_call() { lib.build_key_schedule(key, &built); }
void validated_call() { lib.validated_key_schedule(key, &built); }
void reduced_call() { lib.reduced_key_schedule(key, &built); }
void string_to_key_call()
{
    data_record s{0, string_length, string_bytes};
    lib.derive_key_from_string(KEYTYPE_DES, &derived, &s, nullptr);
}
void api_string_to_key_call()
{
    data_record s{0, string_length, string_bytes};
    lib.api_derive_key_from_string(0x10000u | KEYTYPE_DES, &derived, &s, nullptr);
}

// The folded key of a string as the fan fold defines it: bit j of byte i
// (i from 1) goes into the next cell, forward through the 56 cells for
// bytes 1 to 8, backward for bytes 9 to 16, and so on; key byte k takes
// cells 7k to 7k + 6 in its bits 1 to 7.
void fold(const uint8_t *s, uint32_t n, uint8_t out[8])
{
    uint8_t cells[56] = {};
    int p = 0;
    bool forward = true;
    for (uint32_t i = 1; i <= n; ++i) {
        for (int j = 0; j < 7; ++j) {
            uint8_t bit = s[i - 1] >> j & 1;
            if (forward)
                cells[p++] ^= bit;
            else
                cells[--p] ^= bit;
        }
        if (i % 8 == 0)
            forward = !forward;
    }
    for (int k = 0; k < 8; ++k) {
        out[k] = 0;
        for (int j = 0; j < 7; ++j)
            out[k] |= uint8_t(cells[7 * k + j] << (j + 1));
    }
}

int failures = 0;

void report(const char *mode, const char *call, const std::vector<std::string> &found)
{
    if (found.empty())
        return;
    ++failures;
    printf("FAIL %s, %s: %zu found", mode, call, found.size());
    for (size_t i = 0; i < found.size() && i < 4; ++i)
        printf("%s %s", i ? "," : ":", found[i].c_str());
    printf("\n");
}

struct cbc_call {
    const char *name;
    void (*call)();
};
const cbc_call cbc_calls[] = {
    {"encipher", encipher_call},         {"decipher", decipher_call},
    {"checksum", checksum_call},         {"api encipher", api_encipher_call},
    {"api decipher", api_decipher_call}, {"api checksum", api_checksum_call},
};
const int32_t lengths[] = {8, 13, 16, 24, 36, 64, 72, 4096};

// Key, iv and input: fixed ones (a published key, counting bytes) and
// random ones from a seed.
void fill(int variant, std::mt19937 &rng)
{
    static const uint8_t fixed_key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    static const uint8_t fixed_iv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF};
    for (size_t i = 0; i < sizeof input; ++i)
        input[i] = variant == 0 ? uint8_t(i) : uint8_t(rng());
    for (int i = 0; i < 8; ++i) {
        key[i] = variant == 0 ? fixed_key[i] : uint8_t(rng());
        iv[i] = variant == 0 ? fixed_iv[i] : uint8_t(rng());
    }
    for (size_t i = 0; i < sizeof string_bytes; ++i)
        string_bytes[i] = variant == 0 ? uint8_t('a' + i % 26) : uint8_t(rng());
}

void check_cbc(const stack_mode &mode, std::mt19937 &rng)
{
    for (int variant = 0; variant < 2; ++variant)
        for (const cbc_call &c : cbc_calls)
            for (int32_t n : lengths) {
                fill(variant, rng);
                lib.build_key_schedule(key, &schedule);
                length = n;
                mode.run(c.call);
                std::vector<needle> needles;
                add_schedule(needles, schedule);
                char name[64];
                snprintf(name, sizeof name, "%s %d (%s key)", c.name, n, variant ? "random" : "fixed");
                report(mode.name, name, search(needles));
            }
}

void check_key_schedules(const stack_mode &mode, std::mt19937 &rng)
{
    struct schedule_call {
        const char *name;
        void (*call)();
        bool reduces;
    };
    const schedule_call calls[] = {
        {"build_key_schedule", build_call, false},
        {"validated_key_schedule", validated_call, false},
        {"reduced_key_schedule", reduced_call, true},
    };
    for (int variant = 0; variant < 2; ++variant)
        for (const schedule_call &c : calls) {
            fill(variant, rng);
            lib.set_odd_parity(key);
            uint8_t used[8];
            memcpy(used, key, 8);
            if (c.reduces)
                lib.reduce_key_to_40_bits(used);
            key_schedule expected;
            lib.build_key_schedule(used, &expected);
            mode.run(c.call);
            if (memcmp(&built, &expected, sizeof built) != 0) {
                printf("FAIL %s, %s: the schedule is not the one expected\n", mode.name, c.name);
                ++failures;
            }
            std::vector<needle> needles;
            add_schedule(needles, expected);
            char name[64];
            snprintf(name, sizeof name, "%s (%s key)", c.name, variant ? "random" : "fixed");
            report(mode.name, name, search(needles));
        }
}

void check_string_to_key(const stack_mode &mode, std::mt19937 &rng)
{
    const uint32_t string_lengths[] = {8, 13, 24, 40};
    for (int variant = 0; variant < 2; ++variant)
        for (int api = 0; api < 2; ++api)
            for (uint32_t n : string_lengths) {
                fill(variant, rng);
                string_length = n;
                // The folded key, its schedule, and the checksum that
                // becomes the key once its parity is set.
                uint8_t folded[8], checksum[8];
                fold(string_bytes, n, folded);
                lib.set_odd_parity(folded);
                key_schedule s;
                lib.build_key_schedule(folded, &s);
                lib.cbc_checksum(string_bytes, checksum, int32_t(n), &s, folded);
                derived = key_record{};
                mode.run(api ? api_string_to_key_call : string_to_key_call);
                char name[64];
                snprintf(name, sizeof name, "%s of %u bytes (%s)",
                         api ? "api string-to-key" : "string-to-key", n, variant ? "random" : "fixed");
                if (!derived.contents) {
                    printf("FAIL %s, %s: no key\n", mode.name, name);
                    ++failures;
                    continue;
                }
                std::vector<needle> needles;
                add_schedule(needles, s);
                add_bytes(needles, folded, "folded key");
                add_bytes(needles, checksum, "checksum");
                add_bytes(needles, derived.contents, "key");
                free(derived.contents);
                report(mode.name, name, search(needles));
            }
}

// Whatever built the library, it still enciphers: the CBC example of FIPS
// 81 ("Now is the time for all " under key 0123456789ABCDEF and iv
// 1234567890ABCDEF), deciphered back, and its checksum, the last block.
void check_answers()
{
    static const uint8_t k[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    static const uint8_t v[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF};
    static const uint8_t expected[24] = {0xE5, 0xC7, 0xCD, 0xDE, 0x87, 0x2B, 0xF2, 0x7C,
                                         0x43, 0xE9, 0x34, 0x00, 0x8C, 0x38, 0x9C, 0x0F,
                                         0x68, 0x37, 0x88, 0x49, 0x9A, 0x7C, 0x05, 0xF6};
    const uint8_t *plain = reinterpret_cast<const uint8_t *>("Now is the time for all ");
    key_schedule s;
    lib.build_key_schedule(k, &s);
    uint8_t cipher[24], back[24], sum[8];
    lib.cbc_cipher(plain, cipher, 24, &s, v, 1);
    lib.cbc_cipher(cipher, back, 24, &s, v, 0);
    lib.cbc_checksum(plain, sum, 24, &s, v);
    if (memcmp(cipher, expected, 24) != 0 || memcmp(back, plain, 24) != 0 ||
        memcmp(sum, expected + 16, 8) != 0) {
        printf("FAIL the FIPS 81 CBC example does not come out\n");
        ++failures;
    }
}

// The search itself finds what it looks for: a schedule copied onto the
// painted stack is reported, all 32 words of it.
__attribute__((noinline)) void copy_schedule_call()
{
    key_schedule copy;
    memcpy(&copy, &schedule, sizeof schedule);
    __asm__ __volatile__("" : : "r"(&copy) : "memory");
}

void check_the_search(const stack_mode &mode, std::mt19937 &rng)
{
    fill(1, rng);
    lib.build_key_schedule(key, &schedule);
    mode.run(copy_schedule_call);
    std::vector<needle> needles;
    add_schedule(needles, schedule);
    size_t found = search(needles).size();
    if (found < 32) {
        printf("FAIL %s: a schedule copied onto the stack gave %zu words, not 32 or more\n", mode.name,
               found);
        ++failures;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s libzorb40.so\n", argv[0]);
        return 2;
    }
    load(argv[1]);
    check_answers();
    std::mt19937 rng(4711);
    for (const stack_mode &mode : modes) {
        check_the_search(mode, rng);
        check_cbc(mode, rng);
        check_key_schedules(mode, rng);
        check_string_to_key(mode, rng);
    }
    if (failures) {
        printf("%d calls left key material on the stack (%s)\n", failures, argv[1]);
        return 1;
    }
    printf("no key material left on the stack by %s\n", argv[1]);
    return 0;
}
