// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// zorb_bench: how fast libzorb40 enciphers, deciphers, checksums and sets up
// keys, beside OpenSSL's and Nettle's DES in the same run, and the ratio of
// libzorb40's rate to OpenSSL's for each operation.
//
//   1. the work of one iteration of every case
//   2. the case table
//   3. the Google Benchmark harness and its summary (x86_64)
//   4. the plain timing loop, for builds without Google Benchmark and for
//      `zorb_bench --plain`
//   5. `zorb_bench --ab A.so B.so [alternations]`: two builds of libzorb40
//      loaded side by side with the peers and timed in turn in one process,
//      so that both meet the same stack, the same neighbours and the same
//      load on the host; each is judged by its best batch
//   6. `zorb_bench --short A.so B.so [alternations]`: the same method for
//      short messages, 8 to 1024 bytes, and a fresh key per message; --ab
//      without a length runs it after its own table
//
// libzorb40 is called through its public header and shared object only, the
// way any caller loads it. Bulk cases run over 64 KiB and count MB/s
// (10^6 bytes); key cases count keys per second.
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zorb40.h"

#if ZORB_BENCH_PEERS
// OpenSSL 3 deprecates its DES interface; it is still the reference here.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <nettle/cbc.h>
#include <nettle/des.h>
#include <openssl/des.h>
#endif

#if ZORB_BENCH_GOOGLE
#include <benchmark/benchmark.h>
#endif

// A peer's routine where the peers are built in, else nothing.
#if ZORB_BENCH_PEERS
#define PEER(f) f
#else
#define PEER(f) nullptr
#endif

namespace {

using u8 = uint8_t;

// ---------------------------------------------------------------- 1. work

constexpr int32_t bulk_bytes = 64 * 1024;

alignas(64) u8 plain_text[bulk_bytes];
alignas(64) u8 cipher_text[bulk_bytes];
alignas(64) u8 result_text[bulk_bytes];

// The key of the classic worked example of DES, and an arbitrary iv.
const u8 bench_key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
const u8 bench_iv[8] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
// 16 bytes for string-to-key; OpenSSL reads it up to the terminating zero.
const char bench_string[17] = "correct horse ba";

key_schedule zorb_schedule;
key_schedule zorb_schedule_out;
u8 zorb_checksum_out[8];

// Tells the compiler that memory was read and written, so that no call's
// result is thought unused.
inline void keep_memory() { __asm__ volatile("" ::: "memory"); }

void zorb_encrypt() { zorb_symbol_05(plain_text, result_text, bulk_bytes, &zorb_schedule, bench_iv, 1); }

void zorb_decrypt() { zorb_symbol_05(cipher_text, result_text, bulk_bytes, &zorb_schedule, bench_iv, 0); }

void zorb_checksum() { zorb_symbol_04(plain_text, zorb_checksum_out, bulk_bytes, &zorb_schedule, bench_iv); }

void zorb_key_schedule() { zorb_symbol_03(bench_key, &zorb_schedule_out); }

void zorb_string_to_key()
{
    data_record string{0, 16, reinterpret_cast<const u8 *>(bench_string)};
    key_record key{};
    if (zorb_symbol_10(KEYTYPE_DES, &key, &string, nullptr) == 0)
        free(key.contents);
}

#if ZORB_BENCH_PEERS
DES_key_schedule openssl_schedule;
DES_key_schedule openssl_schedule_out;
des_ctx nettle_schedule;
des_ctx nettle_schedule_out;

void openssl_encrypt()
{
    DES_cblock iv;
    memcpy(iv, bench_iv, 8);
    DES_ncbc_encrypt(plain_text, result_text, bulk_bytes, &openssl_schedule, &iv, DES_ENCRYPT);
}

void openssl_decrypt()
{
    DES_cblock iv;
    memcpy(iv, bench_iv, 8);
    DES_ncbc_encrypt(cipher_text, result_text, bulk_bytes, &openssl_schedule, &iv, DES_DECRYPT);
}

void openssl_checksum()
{
    DES_cblock iv, out;
    memcpy(iv, bench_iv, 8);
    DES_cbc_cksum(plain_text, &out, bulk_bytes, &openssl_schedule, &iv);
    memcpy(zorb_checksum_out, out, 8);
}

void openssl_key_schedule()
{
    DES_cblock key;
    memcpy(key, bench_key, 8);
    DES_set_key_unchecked(&key, &openssl_schedule_out);
}

void openssl_string_to_key()
{
    DES_cblock key;
    DES_string_to_key(bench_string, &key);
    memcpy(zorb_checksum_out, key, 8);
}

void nettle_encrypt()
{
    u8 iv[8];
    memcpy(iv, bench_iv, 8);
    nettle_cbc_encrypt(&nettle_schedule, reinterpret_cast<nettle_cipher_func *>(nettle_des_encrypt),
                       DES_BLOCK_SIZE, iv, bulk_bytes, result_text, plain_text);
}

void nettle_decrypt()
{
    u8 iv[8];
    memcpy(iv, bench_iv, 8);
    nettle_cbc_decrypt(&nettle_schedule, reinterpret_cast<nettle_cipher_func *>(nettle_des_decrypt),
                       DES_BLOCK_SIZE, iv, bulk_bytes, result_text, cipher_text);
}

void nettle_key_schedule() { nettle_des_set_key(&nettle_schedule_out, bench_key); }
#endif

// Fills the input and builds every schedule once. Returns 0, or -1 when
// libzorb40 and OpenSSL disagree on the data the bulk cases use.
int set_up()
{
    uint32_t x = 0x9E3779B9u;
    for (u8 &b : plain_text) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = u8(x >> 24);
    }
    zorb_symbol_03(bench_key, &zorb_schedule);
    zorb_symbol_05(plain_text, cipher_text, bulk_bytes, &zorb_schedule, bench_iv, 1);
#if ZORB_BENCH_PEERS
    DES_cblock key;
    memcpy(key, bench_key, 8);
    DES_set_key_unchecked(&key, &openssl_schedule);
    nettle_des_set_key(&nettle_schedule, bench_key);
    openssl_encrypt();
    if (memcmp(result_text, cipher_text, bulk_bytes) != 0)
        return -1;
#endif
    return 0;
}

// ---------------------------------------------------------------- 2. cases

// The operations in the order of the summary, and what each one times.
enum operation { op_encrypt, op_decrypt, op_checksum, op_key_schedule, op_string_to_key, op_count };

const char *const operation_name[op_count] = {"encrypt", "decrypt", "checksum", "key_schedule",
                                              "string_to_key"};
const char *const operation_text[op_count] = {"CBC encipher, 64 KiB", "CBC decipher, 64 KiB",
                                              "CBC checksum, 64 KiB", "key schedule",
                                              "string-to-key, 16 bytes"};

enum peer { peer_zorb, peer_openssl, peer_nettle, peer_count };

const char *const peer_name[peer_count] = {"libzorb40", "OpenSSL", "Nettle"};

inline bool counts_keys(int op) { return op == op_key_schedule || op == op_string_to_key; }

struct bench_case {
    int op;
    int peer;
    void (*once)();
};

const bench_case cases[] = {
    {op_encrypt, peer_zorb, zorb_encrypt},
    {op_decrypt, peer_zorb, zorb_decrypt},
    {op_checksum, peer_zorb, zorb_checksum},
    {op_key_schedule, peer_zorb, zorb_key_schedule},
    {op_string_to_key, peer_zorb, zorb_string_to_key},
#if ZORB_BENCH_PEERS
    {op_encrypt, peer_openssl, openssl_encrypt},
    {op_decrypt, peer_openssl, openssl_decrypt},
    {op_checksum, peer_openssl, openssl_checksum},
    {op_key_schedule, peer_openssl, openssl_key_schedule},
    {op_string_to_key, peer_openssl, openssl_string_to_key},
    {op_encrypt, peer_nettle, nettle_encrypt},
    {op_decrypt, peer_nettle, nettle_decrypt},
    {op_key_schedule, peer_nettle, nettle_key_schedule},
#endif
};
constexpr int case_count = sizeof cases / sizeof cases[0];

// Measured rate of each operation and peer, bytes or keys per second; 0 when
// not measured.
double measured_rate[op_count][peer_count];

std::string case_name(const bench_case &c)
{
    return std::string(operation_name[c.op]) + "/" + peer_name[c.peer];
}

// Builds without OpenSSL and Nettle show libzorb40's column alone.
#if ZORB_BENCH_PEERS
constexpr int shown_peers = peer_count;
#else
constexpr int shown_peers = 1;
#endif

void print_summary(const char *how)
{
    printf("\nlibzorb40 beside its peers (%s; MB/s = 10^6 bytes per second)\n", how);
    printf("%-26s", "operation");
    for (int p = 0; p < shown_peers; ++p)
        printf(" %14s", peer_name[p]);
    printf("%s\n", shown_peers > 1 ? "  / OpenSSL  / Nettle" : "");
    for (int op = 0; op < op_count; ++op) {
        printf("%-26s", operation_text[op]);
        for (int p = 0; p < shown_peers; ++p) {
            double rate = measured_rate[op][p];
            if (rate <= 0)
                printf(" %14s", "-");
            else if (counts_keys(op))
                printf(" %7.3f Mkey/s", rate / 1e6);
            else
                printf(" %9.2f MB/s", rate / 1e6);
        }
        double ours = measured_rate[op][peer_zorb];
        for (int p = peer_openssl; p < shown_peers; ++p)
            if (ours > 0 && measured_rate[op][p] > 0)
                printf("  %9.2f", ours / measured_rate[op][p]);
        printf("\n");
    }
}

// ------------------------------------------------------ 3. Google Benchmark

#if ZORB_BENCH_GOOGLE

template <void (*once)(), bool keys> void google_case(benchmark::State &state)
{
    for (auto _ : state) {
        once();
        keep_memory();
    }
    if (keys)
        state.SetItemsProcessed(state.iterations());
    else
        state.SetBytesProcessed(state.iterations() * int64_t(bulk_bytes));
}

// The harness of each case, in the order of cases[].
void (*const google_harness[])(benchmark::State &) = {
    google_case<zorb_encrypt, false>,         google_case<zorb_decrypt, false>,
    google_case<zorb_checksum, false>,        google_case<zorb_key_schedule, true>,
    google_case<zorb_string_to_key, true>,
#if ZORB_BENCH_PEERS
    google_case<openssl_encrypt, false>,      google_case<openssl_decrypt, false>,
    google_case<openssl_checksum, false>,     google_case<openssl_key_schedule, true>,
    google_case<openssl_string_to_key, true>, google_case<nettle_encrypt, false>,
    google_case<nettle_decrypt, false>,       google_case<nettle_key_schedule, true>,
#endif
};
static_assert(sizeof google_harness / sizeof google_harness[0] == case_count);

// Prints as the console reporter does and keeps each case's median (or its
// one result when a case runs once) for the summary. Google Benchmark hands
// results only to a reporter object, hence this one derived struct.
struct summary_reporter : benchmark::ConsoleReporter {
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            bool usable =
                run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : run.repetitions <= 1;
            if (!usable || run.error_occurred)
                continue;
            for (const bench_case &c : cases) {
                if (run.run_name.function_name != case_name(c))
                    continue;
                const char *counter = counts_keys(c.op) ? "items_per_second" : "bytes_per_second";
                auto found = run.counters.find(counter);
                if (found != run.counters.end())
                    measured_rate[c.op][c.peer] = found->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

bool has_option(int argc, char **argv, const char *option)
{
    for (int i = 1; i < argc; ++i)
        if (strncmp(argv[i], option, strlen(option)) == 0)
            return true;
    return false;
}

int run_benchmarks(int argc, char **argv)
{
    // Five repetitions in shuffled order unless told otherwise, so that a
    // passing load on the host spreads over all cases alike; the summary
    // takes the medians.
    std::vector<char *> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=5";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_display_aggregates_only=true";
    if (!has_option(argc, argv, "--benchmark_repetitions")) {
        args.push_back(repetitions);
        if (!has_option(argc, argv, "--benchmark_enable_random_interleaving"))
            args.push_back(interleave);
        if (!has_option(argc, argv, "--benchmark_display_aggregates_only"))
            args.push_back(aggregates);
    }
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;

    for (int i = 0; i < case_count; ++i)
        benchmark::RegisterBenchmark(case_name(cases[i]).c_str(), google_harness[i]);
    summary_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_summary("Google Benchmark, medians of the repetitions");
    return 0;
}

#endif

// ------------------------------------------------------- 4. plain timing loop

// The thread's own CPU time, not the wall clock: on a host shared with
// other builds the thread is often not running, and that time is not the
// routine's.
double thread_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double seconds_for(void (*once)(), long iterations)
{
    double start = thread_seconds();
    for (long i = 0; i < iterations; ++i) {
        once();
        keep_memory();
    }
    return thread_seconds() - start;
}

// Finds an iteration count that takes about 0.2 s, then keeps the median
// rate of five runs of it.
double plain_rate(const bench_case &c)
{
    long iterations = 1;
    double spent = seconds_for(c.once, iterations);
    while (spent < 0.02) {
        iterations *= 4;
        spent = seconds_for(c.once, iterations);
    }
    iterations = std::max(1L, long(iterations * (0.2 / spent)));
    double rates[5];
    double per_iteration = counts_keys(c.op) ? 1.0 : double(bulk_bytes);
    for (double &rate : rates)
        rate = iterations * per_iteration / seconds_for(c.once, iterations);
    std::sort(rates, rates + 5);
    return rates[2];
}

int run_plain()
{
    for (const bench_case &c : cases) {
        double rate = plain_rate(c);
        measured_rate[c.op][c.peer] = rate;
        if (counts_keys(c.op))
            printf("%-28s %10.3f Mkey/s\n", case_name(c).c_str(), rate / 1e6);
        else
            printf("%-28s %10.2f MB/s\n", case_name(c).c_str(), rate / 1e6);
        fflush(stdout);
    }
    print_summary("medians of five timed runs");
    return 0;
}

// ------------------------------------------------- the core's own speed

// This host's processors are hardware threads, and at times the host runs
// other work on the other thread of the same core. Code that keeps the
// core's ALUs busy (deciphering, several blocks side by side) then drops to
// some 60 % of its speed, while code bound by latency (the chained loops,
// and mostly the peers) hardly changes: the ratios to the peers move from
// run to run with the host, not with the library. A fixed loop of four
// independent ALU chains, timed right before and after each batch, shows
// when that happened: a batch counts as clean when both probes reach 90 %
// of the best probe of the run. On a free core the probe runs four
// additions a cycle, its ceiling, every time (13.08 G/s here, against 7 to
// 9 G/s while shared), so its best is the core's own speed and not luck.
constexpr double clean_fraction = 0.90;

__attribute__((noinline)) void probe_chains(long n)
{
    uint32_t a = 0, b = 0, c = 0, d = 0;
    for (long i = 0; i < n; ++i)
        __asm__ __volatile__("add $1, %0\n\tadd $1, %1\n\tadd $1, %2\n\tadd $1, %3\n\t"
                             "add $1, %0\n\tadd $1, %1\n\tadd $1, %2\n\tadd $1, %3\n\t"
                             "add $1, %0\n\tadd $1, %1\n\tadd $1, %2\n\tadd $1, %3\n\t"
                             "add $1, %0\n\tadd $1, %1\n\tadd $1, %2\n\tadd $1, %3"
                             : "+r"(a), "+r"(b), "+r"(c), "+r"(d));
}

// Additions per second over about half a millisecond.
double probe_rate()
{
    constexpr long rounds = 400000;
    double start = thread_seconds();
    probe_chains(rounds);
    return 16.0 * rounds / (thread_seconds() - start);
}

// ------------------------------------------------------------ 5. A against B

// The entries of one loaded build of libzorb40.
struct zorb_build {
    const char *path;
    int (*schedule)(const des_key, key_schedule *);
    uint32_t (*checksum)(const uint8_t *, uint8_t *, int32_t, const key_schedule *, const uint8_t *);
    int (*cipher)(const uint8_t *, uint8_t *, int32_t, const key_schedule *, const uint8_t *, int);
    uint32_t (*string_to_key)(uint16_t, key_record *, const data_record *, const data_record *);
};

zorb_build ab_build[2];

// The length of the bulk cases in --ab: 64 KiB unless a fifth argument says
// otherwise (down to 8, to see what a call costs beside its blocks). The
// peers' columns keep 64 KiB.
int32_t ab_bytes = bulk_bytes;

// RTLD_LOCAL keeps the two builds' symbols apart; each file is a new object
// to the loader even though both carry the same soname.
int load_build(const char *path, zorb_build *b)
{
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        fprintf(stderr, "zorb_bench: %s\n", dlerror());
        return -1;
    }
    b->path = path;
    b->schedule = reinterpret_cast<decltype(b->schedule)>(dlsym(handle, "zorb_symbol_03"));
    b->checksum = reinterpret_cast<decltype(b->checksum)>(dlsym(handle, "zorb_symbol_04"));
    b->cipher = reinterpret_cast<decltype(b->cipher)>(dlsym(handle, "zorb_symbol_05"));
    b->string_to_key = reinterpret_cast<decltype(b->string_to_key)>(dlsym(handle, "zorb_symbol_10"));
    if (!b->schedule || !b->checksum || !b->cipher || !b->string_to_key) {
        fprintf(stderr, "zorb_bench: %s lacks an export\n", path);
        return -1;
    }
    return 0;
}

template <int i> void ab_encrypt()
{
    ab_build[i].cipher(plain_text, result_text, ab_bytes, &zorb_schedule, bench_iv, 1);
}

template <int i> void ab_decrypt()
{
    ab_build[i].cipher(cipher_text, result_text, ab_bytes, &zorb_schedule, bench_iv, 0);
}

template <int i> void ab_checksum()
{
    ab_build[i].checksum(plain_text, zorb_checksum_out, ab_bytes, &zorb_schedule, bench_iv);
}

template <int i> void ab_key_schedule() { ab_build[i].schedule(bench_key, &zorb_schedule_out); }

template <int i> void ab_string_to_key()
{
    data_record string{0, 16, reinterpret_cast<const u8 *>(bench_string)};
    key_record key{};
    if (ab_build[i].string_to_key(KEYTYPE_DES, &key, &string, nullptr) == 0)
        free(key.contents);
}

// Columns of the comparison: A, B, then the peers.
enum ab_column { col_a, col_b, col_openssl, col_nettle, col_count };
const char *const ab_column_name[col_count] = {"A", "B", "OpenSSL", "Nettle"};

void (*const ab_work[op_count][col_count])() = {
    {ab_encrypt<0>, ab_encrypt<1>, PEER(openssl_encrypt), PEER(nettle_encrypt)},
    {ab_decrypt<0>, ab_decrypt<1>, PEER(openssl_decrypt), PEER(nettle_decrypt)},
    {ab_checksum<0>, ab_checksum<1>, PEER(openssl_checksum), nullptr},
    {ab_key_schedule<0>, ab_key_schedule<1>, PEER(openssl_key_schedule), PEER(nettle_key_schedule)},
    {ab_string_to_key<0>, ab_string_to_key<1>, PEER(openssl_string_to_key), nullptr},
};

// Both builds must give the bytes of the bench's own cipher text, or the
// comparison means nothing.
int check_builds()
{
    for (int i = 0; i < 2; ++i) {
        key_schedule s;
        ab_build[i].schedule(bench_key, &s);
        if (memcmp(&s, &zorb_schedule, sizeof s) != 0)
            return -1;
        ab_build[i].cipher(plain_text, result_text, bulk_bytes, &s, bench_iv, 1);
        if (memcmp(result_text, cipher_text, bulk_bytes) != 0)
            return -1;
        ab_build[i].cipher(cipher_text, result_text, bulk_bytes, &s, bench_iv, 0);
        if (memcmp(result_text, plain_text, bulk_bytes) != 0)
            return -1;
    }
    return 0;
}

// One timed batch and the core probes around it.
struct ab_batch {
    double rate;
    double probe;  // the lower of the two probes
};

// Each alternation times one batch (about 5 ms) of every operation and
// column in turn, starting at a different column each time. A column's
// best batch is shown (on a shared host a batch is only ever slowed), and
// the median of its clean batches (see probe_rate), which the ratios use:
// that median can be compared from run to run.
int run_ab(const char *a, const char *b, int alternations)
{
    if (load_build(a, &ab_build[0]) != 0 || load_build(b, &ab_build[1]) != 0)
        return 1;
    if (check_builds() != 0) {
        fprintf(stderr, "zorb_bench: a build gives other bytes than the bench's reference\n");
        return 1;
    }
    long iterations[op_count][col_count] = {};
    std::vector<ab_batch> batches[op_count][col_count];
    std::vector<double> probes;
    for (int op = 0; op < op_count; ++op)
        for (int c = 0; c < col_count; ++c) {
            if (!ab_work[op][c])
                continue;
            long n = 1;
            while (seconds_for(ab_work[op][c], n) < 0.005)
                n *= 2;
            iterations[op][c] = n;
        }
    for (int k = 0; k < alternations; ++k)
        for (int op = 0; op < op_count; ++op)
            for (int j = 0; j < col_count; ++j) {
                int c = (j + k) % col_count;
                if (!ab_work[op][c])
                    continue;
                double per_iteration = counts_keys(op) ? 1.0
                                       : c <= col_b    ? double(ab_bytes)
                                                       : double(bulk_bytes);
                long n = iterations[op][c];
                double before = probe_rate();
                double rate = n * per_iteration / seconds_for(ab_work[op][c], n);
                double after = probe_rate();
                batches[op][c].push_back(ab_batch{rate, std::min(before, after)});
                probes.push_back(before);
                probes.push_back(after);
            }
    double best_probe = probes.empty() ? 0 : *std::max_element(probes.begin(), probes.end());
    int clean = 0, all = 0;
    for (int op = 0; op < op_count; ++op)
        for (int c = 0; c < col_count; ++c)
            for (const ab_batch &batch : batches[op][c]) {
                ++all;
                clean += batch.probe >= clean_fraction * best_probe;
            }
    printf("A = %s\nB = %s\n%d alternations, libzorb40's bulk cases over %d bytes; best batch "
           "(median of the clean batches in brackets), MB/s or Mkey/s; the ratios are of the "
           "clean medians (of the best batches where a column has no clean one)\n",
           a, b, alternations, int(ab_bytes));
    printf("clean batches (the core not shared, by the probe): %d of %d\n", clean, all);
    printf("%-14s", "operation");
    for (int c = 0; c < col_count; ++c)
        printf(" %17s", ab_column_name[c]);
    printf("    B/A  A/OpenSSL  B/OpenSSL  A/Nettle  B/Nettle\n");
    for (int op = 0; op < op_count; ++op) {
        double best[col_count] = {}, typical[col_count] = {};
        printf("%-14s", operation_name[op]);
        for (int c = 0; c < col_count; ++c) {
            std::vector<double> r, clean_rates;
            for (const ab_batch &batch : batches[op][c]) {
                r.push_back(batch.rate);
                if (batch.probe >= clean_fraction * best_probe)
                    clean_rates.push_back(batch.rate);
            }
            if (r.empty()) {
                printf(" %17s", "-");
                continue;
            }
            std::sort(r.begin(), r.end());
            std::sort(clean_rates.begin(), clean_rates.end());
            best[c] = r.back() / 1e6;
            if (clean_rates.empty()) {
                typical[c] = best[c];
                printf(" %8.2f (%6s)", best[c], "-");
            } else {
                typical[c] = clean_rates[clean_rates.size() / 2] / 1e6;
                printf(" %8.2f (%6.2f)", best[c], typical[c]);
            }
        }
        printf("  %5.3f", typical[col_b] / typical[col_a]);
        for (int peer = col_openssl; peer < col_count; ++peer)
            for (int c = col_a; c <= col_b; ++c) {
                if (typical[peer] > 0)
                    printf("  %9.2f", typical[c] / typical[peer]);
                else
                    printf("  %9s", "-");
            }
        printf("\n");
    }
    return 0;
}

// ------------------------------------------------------ 6. short messages

// Tickets, authenticators and keys: calls of 8 to 1024 bytes, where what a
// call costs beside its blocks counts. Each call takes its input (and, for
// "new key", its key) from a window that slides over the random buffer, so
// that neither side meets the same bytes at the same address every time.
constexpr int32_t short_lengths[] = {8, 16, 64, 256, 1024};
constexpr int short_length_count = sizeof short_lengths / sizeof short_lengths[0];

enum short_operation { short_encrypt, short_decrypt, short_checksum, short_new_key, short_op_count };
const char *const short_operation_name[short_op_count] = {"encrypt", "decrypt", "checksum", "new key"};

int32_t short_bytes = 8;
uint32_t window_offset = 0;

// Steps of 72 bytes: every call starts 8 bytes further into a 64-byte line.
inline uint32_t next_window()
{
    window_offset += 72;
    if (window_offset > uint32_t(bulk_bytes - 1024 - 8))
        window_offset = 0;
    return window_offset;
}

template <int i> void short_zorb_encrypt()
{
    ab_build[i].cipher(plain_text + next_window(), result_text, short_bytes, &zorb_schedule, bench_iv, 1);
}

template <int i> void short_zorb_decrypt()
{
    ab_build[i].cipher(cipher_text + next_window(), result_text, short_bytes, &zorb_schedule, bench_iv, 0);
}

template <int i> void short_zorb_checksum()
{
    ab_build[i].checksum(plain_text + next_window(), zorb_checksum_out, short_bytes, &zorb_schedule,
                         bench_iv);
}

// build_key_schedule of a key from the window, then CBC encipher of the
// message after it under that key.
template <int i> void short_zorb_new_key()
{
    const u8 *p = plain_text + next_window();
    key_schedule s;
    ab_build[i].schedule(p, &s);
    ab_build[i].cipher(p + 8, result_text, short_bytes, &s, bench_iv, 1);
}

#if ZORB_BENCH_PEERS
void short_openssl_encrypt()
{
    DES_cblock iv;
    memcpy(iv, bench_iv, 8);
    DES_ncbc_encrypt(plain_text + next_window(), result_text, short_bytes, &openssl_schedule, &iv,
                     DES_ENCRYPT);
}

void short_openssl_decrypt()
{
    DES_cblock iv;
    memcpy(iv, bench_iv, 8);
    DES_ncbc_encrypt(cipher_text + next_window(), result_text, short_bytes, &openssl_schedule, &iv,
                     DES_DECRYPT);
}

void short_openssl_checksum()
{
    DES_cblock iv, out;
    memcpy(iv, bench_iv, 8);
    DES_cbc_cksum(plain_text + next_window(), &out, short_bytes, &openssl_schedule, &iv);
    memcpy(zorb_checksum_out, out, 8);
}

void short_openssl_new_key()
{
    const u8 *p = plain_text + next_window();
    DES_cblock key, iv;
    DES_key_schedule s;
    memcpy(key, p, 8);
    memcpy(iv, bench_iv, 8);
    DES_set_key_unchecked(&key, &s);
    DES_ncbc_encrypt(p + 8, result_text, short_bytes, &s, &iv, DES_ENCRYPT);
}
#endif

void (*const short_work[short_op_count][3])() = {
    {short_zorb_encrypt<0>, short_zorb_encrypt<1>, PEER(short_openssl_encrypt)},
    {short_zorb_decrypt<0>, short_zorb_decrypt<1>, PEER(short_openssl_decrypt)},
    {short_zorb_checksum<0>, short_zorb_checksum<1>, PEER(short_openssl_checksum)},
    {short_zorb_new_key<0>, short_zorb_new_key<1>, PEER(short_openssl_new_key)},
};

// The ratio of the libzorb40 column c to OpenSSL at each length, checked
// first on the bytes: every call of every column must give OpenSSL's.
int check_short_builds()
{
#if ZORB_BENCH_PEERS
    for (int32_t length : short_lengths)
        for (int i = 0; i < 2; ++i) {
            u8 ours[1024], theirs[1024];
            DES_cblock iv, out;
            memcpy(iv, bench_iv, 8);
            DES_ncbc_encrypt(cipher_text + 72, theirs, length, &openssl_schedule, &iv, DES_DECRYPT);
            ab_build[i].cipher(cipher_text + 72, ours, length, &zorb_schedule, bench_iv, 0);
            if (memcmp(ours, theirs, size_t(length)) != 0)
                return -1;
            memcpy(iv, bench_iv, 8);
            DES_cbc_cksum(plain_text + 72, &out, length, &openssl_schedule, &iv);
            ab_build[i].checksum(plain_text + 72, ours, length, &zorb_schedule, bench_iv);
            if (memcmp(ours, out, 8) != 0)
                return -1;
            DES_cblock key;
            DES_key_schedule s;
            key_schedule z;
            memcpy(key, plain_text + 144, 8);
            memcpy(iv, bench_iv, 8);
            DES_set_key_unchecked(&key, &s);
            DES_ncbc_encrypt(plain_text + 152, theirs, length, &s, &iv, DES_ENCRYPT);
            ab_build[i].schedule(plain_text + 144, &z);
            ab_build[i].cipher(plain_text + 152, ours, length, &z, bench_iv, 1);
            if (memcmp(ours, theirs, size_t(length)) != 0)
                return -1;
        }
#endif
    return 0;
}

// Batches of about 2 ms, every length, operation and column in turn and
// each alternation starting at another column, with the core probes of
// --ab around each batch. Shows nanoseconds a call (median of the clean
// batches) and OpenSSL's time over ours: above 1, libzorb40 is faster.
int run_short(const char *a, const char *b, int alternations)
{
    if (load_build(a, &ab_build[0]) != 0 || load_build(b, &ab_build[1]) != 0)
        return 1;
    if (check_builds() != 0 || check_short_builds() != 0) {
        fprintf(stderr, "zorb_bench: a build gives other bytes than OpenSSL on short messages\n");
        return 1;
    }
#if ZORB_BENCH_PEERS
    constexpr int columns = 3;
#else
    constexpr int columns = 2;
#endif
    long iterations[short_length_count][short_op_count][3] = {};
    std::vector<ab_batch> batches[short_length_count][short_op_count][3];
    double best_probe = 0;
    for (int l = 0; l < short_length_count; ++l)
        for (int op = 0; op < short_op_count; ++op)
            for (int c = 0; c < columns; ++c) {
                short_bytes = short_lengths[l];
                long n = 1;
                while (seconds_for(short_work[op][c], n) < 0.002)
                    n *= 2;
                iterations[l][op][c] = n;
            }
    for (int k = 0; k < alternations; ++k)
        for (int l = 0; l < short_length_count; ++l)
            for (int op = 0; op < short_op_count; ++op)
                for (int j = 0; j < columns; ++j) {
                    int c = (j + k) % columns;
                    short_bytes = short_lengths[l];
                    long n = iterations[l][op][c];
                    double before = probe_rate();
                    double ns = 1e9 * seconds_for(short_work[op][c], n) / double(n);
                    double after = probe_rate();
                    // The rate field holds nanoseconds a call here.
                    batches[l][op][c].push_back(ab_batch{ns, std::min(before, after)});
                    best_probe = std::max({best_probe, before, after});
                }
    double typical[short_length_count][short_op_count][3] = {};
    int clean = 0, all = 0;
    for (int l = 0; l < short_length_count; ++l)
        for (int op = 0; op < short_op_count; ++op)
            for (int c = 0; c < columns; ++c) {
                std::vector<double> clean_ns, every_ns;
                for (const ab_batch &batch : batches[l][op][c]) {
                    ++all;
                    every_ns.push_back(batch.rate);
                    if (batch.probe >= clean_fraction * best_probe)
                        clean_ns.push_back(batch.rate);
                }
                clean += int(clean_ns.size());
                std::vector<double> &use = clean_ns.empty() ? every_ns : clean_ns;
                std::sort(use.begin(), use.end());
                typical[l][op][c] = use[use.size() / 2];
            }
    printf("\nshort messages: A = %s, B = %s\n%d alternations; nanoseconds a call, median of the clean "
           "batches (%d of %d clean); \"new key\" is build_key_schedule and then CBC encipher\n",
           a, b, alternations, clean, all);
    printf("%-9s %6s %9s %9s %9s  %9s %9s %6s\n", "operation", "bytes", "A ns", "B ns",
           columns > 2 ? "OpenSSL" : "-", "OpenSSL/A", "OpenSSL/B", "B/A");
    for (int op = 0; op < short_op_count; ++op)
        for (int l = 0; l < short_length_count; ++l) {
            const double *t = typical[l][op];
            printf("%-9s %6d %9.1f %9.1f", short_operation_name[op], int(short_lengths[l]), t[0], t[1]);
            if (columns > 2)
                printf(" %9.1f  %9.2f %9.2f", t[2], t[2] / t[0], t[2] / t[1]);
            else
                printf(" %9s  %9s %9s", "-", "-", "-");
            printf(" %6.3f\n", t[0] / t[1]);
        }
    if (columns > 2) {
        printf("\nOpenSSL's time over B's (above 1 = faster)\n| bytes |");
        for (const char *name : short_operation_name)
            printf(" %s |", name);
        printf("\n|---|---|---|---|---|\n");
        for (int l = 0; l < short_length_count; ++l) {
            printf("| %d |", int(short_lengths[l]));
            for (int op = 0; op < short_op_count; ++op)
                printf(" %.2f |", typical[l][op][2] / typical[l][op][1]);
            printf("\n");
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (set_up() != 0) {
        fprintf(stderr, "zorb_bench: libzorb40 and OpenSSL encipher the bench data differently\n");
        return 1;
    }
    printf("zorb_bench: %d-bit build\n", int(8 * sizeof(void *)));
    if (argc >= 4 && strcmp(argv[1], "--short") == 0)
        return run_short(argv[2], argv[3], argc > 4 ? atoi(argv[4]) : 20);
    if (argc >= 4 && strcmp(argv[1], "--ab") == 0) {
        int alternations = argc > 4 ? atoi(argv[4]) : 40;
        if (argc > 5)
            ab_bytes = std::clamp(atoi(argv[5]), 1, int(bulk_bytes));
        int status = run_ab(argv[2], argv[3], alternations);
        // Without a length, as `make bench` runs it, the short messages
        // follow the 64 KiB table.
        if (status == 0 && argc <= 5)
            status = run_short(argv[2], argv[3], alternations);
        return status;
    }
#if ZORB_BENCH_GOOGLE
    // --plain times with the plain loop instead, as a 32-bit build does.
    if (!(argc == 2 && strcmp(argv[1], "--plain") == 0))
        return run_benchmarks(argc, argv);
#else
    (void)argc;
    (void)argv;
#endif
    return run_plain();
}
