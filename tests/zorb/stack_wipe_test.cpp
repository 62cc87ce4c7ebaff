// No key material is left on the stack once a call returns. Each call runs
// on a stack of its own (a painted buffer entered with swapcontext), so that
// afterwards the whole of that stack, dead frames included, can be searched
// for the words of the schedule: as built, and in the forms the loops derive
// from them (shifted left by 1 or 2 for deciphering, rotated for
// enciphering).
//
// The sanitizer build compiles the library for the test with its own frame
// layout and fake stacks, which is not what ships; the test runs in the
// release and i386 builds, on the shipped objects.
#include <gtest/gtest.h>
#include <string.h>
#include <ucontext.h>

#include <random>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

constexpr size_t stack_size = 64 * 1024;
constexpr uint8_t paint = 0xA5;

alignas(64) uint8_t call_stack[stack_size];
ucontext_t test_context, call_context;
void (*call_on_stack)();

// The gap keeps the call's frames clear of what setcontext pushes when
// enter_call returns through uc_link; touched after the call, so that the
// call is not made as a jump from a frame already torn down.
void enter_call()
{
    [[maybe_unused]] volatile uint8_t gap[256];  // set, never read (-Wunused-but-set-variable)
    call_on_stack();
    gap[0] = 0;
}

// Runs f on call_stack, painted first.
void run_on_painted_stack(void (*f)())
{
    memset(call_stack, paint, sizeof call_stack);
    call_on_stack = f;
    getcontext(&call_context);
    call_context.uc_stack.ss_sp = call_stack;
    call_context.uc_stack.ss_size = sizeof call_stack;
    call_context.uc_link = &test_context;
    makecontext(&call_context, enter_call, 0);
    swapcontext(&test_context, &call_context);
}

uint32_t rotl(uint32_t x, int n) { return x << n | x >> (32 - n); }

// The schedule's words found anywhere on call_stack, at any byte offset.
std::vector<std::string> schedule_words_left(const key_schedule &s)
{
    std::vector<std::string> found;
    for (int i = 0; i < 16; ++i)
        for (int w = 0; w < 2; ++w) {
            uint32_t k = s.pair[i][w];
            const uint32_t forms[] = {k, k << 1, k << 2, rotl(k, 11), rotl(k, 12), rotl(k, 23)};
            for (uint32_t form : forms) {
                if (form == 0)
                    continue;
                for (size_t at = 0; at + 4 <= stack_size; ++at) {
                    uint32_t v;
                    memcpy(&v, call_stack + at, 4);
                    if (v == form) {
                        char text[80];
                        snprintf(text, sizeof text, "pair %d word %d as %08x at stack end - %zu", i, w, form,
                                 stack_size - at);
                        found.push_back(text);
                    }
                }
            }
        }
    return found;
}

// What one case calls, in globals so that the call needs no arguments.
alignas(64) uint8_t input[4096 + 8];
alignas(64) uint8_t output[4096 + 8];
uint8_t key[8], iv[8];
key_schedule schedule;
int32_t length;

void encipher_call() { cbc_cipher(input, output, length, &schedule, iv, 1); }
void decipher_call() { cbc_cipher(input, output, length, &schedule, iv, 0); }
void checksum_call() { cbc_checksum(input, output, length, &schedule, iv); }
void build_call() { build_key_schedule(key, &schedule); }

// An 8-byte string folds into the key whose byte k is string byte k shifted
// left by 1, with parity set: the schedule string-to-key builds inside.
uint8_t string_bytes[8];
void string_to_key_call()
{
    data_record string{0, 8, string_bytes};
    key_record k{};
    if (derive_key_from_string(KEYTYPE_DES, &k, &string, nullptr) == 0)
        free(k.contents);
}

struct wipe_case {
    const char *name;
    void (*call)();
    int32_t length;
};

const wipe_case cases[] = {
    {"encipher 8", encipher_call, 8},       {"encipher 13", encipher_call, 13},
    {"encipher 4096", encipher_call, 4096}, {"decipher 8", decipher_call, 8},
    {"decipher 13", decipher_call, 13},     {"decipher 36", decipher_call, 36},
    {"decipher 4096", decipher_call, 4096}, {"checksum 8", checksum_call, 8},
    {"checksum 4096", checksum_call, 4096},
};

TEST(stack_wipe, no_schedule_word_is_left_by_the_cbc_routines)
{
    if (sanitized)
        GTEST_SKIP() << "the sanitized library's frames are not the shipped ones";
    std::mt19937 rng(4711);
    for (const wipe_case &c : cases) {
        SCOPED_TRACE(c.name);
        bytes k = random_bytes(rng, 8), v = random_bytes(rng, 8), in = random_bytes(rng, sizeof input);
        memcpy(key, k.data(), 8);
        memcpy(iv, v.data(), 8);
        memcpy(input, in.data(), sizeof input);
        build_key_schedule(key, &schedule);
        length = c.length;
        run_on_painted_stack(c.call);
        std::vector<std::string> left = schedule_words_left(schedule);
        EXPECT_TRUE(left.empty()) << left.size() << " found, first " << left[0];
    }
}

TEST(stack_wipe, build_key_schedule_and_string_to_key_leave_no_schedule_word)
{
    if (sanitized)
        GTEST_SKIP() << "the sanitized library's frames are not the shipped ones";
    std::mt19937 rng(815);
    bytes k = random_bytes(rng, 8);
    memcpy(key, k.data(), 8);
    run_on_painted_stack(build_call);
    // build_call wrote the schedule into its global.
    std::vector<std::string> left = schedule_words_left(schedule);
    EXPECT_TRUE(left.empty()) << "build_key_schedule: " << left.size() << " found, first " << left[0];

    bytes s = random_bytes(rng, 8);
    memcpy(string_bytes, s.data(), 8);
    uint8_t folded[8];
    for (int i = 0; i < 8; ++i)
        folded[i] = uint8_t(string_bytes[i] << 1);
    set_odd_parity(folded);
    build_key_schedule(folded, &schedule);
    run_on_painted_stack(string_to_key_call);
    left = schedule_words_left(schedule);
    EXPECT_TRUE(left.empty()) << "string-to-key: " << left.size() << " found, first " << left[0];
}

// The search itself finds what it looks for: a schedule copied onto the
// painted stack is reported.
__attribute__((noinline)) void copy_schedule_call()
{
    key_schedule copy;
    memcpy(&copy, &schedule, sizeof schedule);
    __asm__ __volatile__("" : : "r"(&copy) : "memory");
}

TEST(stack_wipe, the_search_finds_a_schedule_left_on_the_stack)
{
    std::mt19937 rng(99);
    bytes k = random_bytes(rng, 8);
    memcpy(key, k.data(), 8);
    build_key_schedule(key, &schedule);
    run_on_painted_stack(copy_schedule_call);
    std::vector<std::string> found = schedule_words_left(schedule);
    EXPECT_GE(found.size(), 32u) << found.size() << " found";
}

}  // namespace
