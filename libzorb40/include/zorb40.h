/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

/*
 * libzorb40: table-driven DES (FIPS 46-3) for callers that load the shared
 * object libzorb40.so: CBC encipherment and decipherment (FIPS 81), the DES
 * CBC checksum, key parity, the weak-key test, the key schedule, a
 * string-to-key function and a reduction of keys to 40 effective bits.
 *
 * The library keeps no state. Blocks, keys and chaining values are byte
 * strings; where words are formed from them they are read big-endian on
 * every host. Pointers and lengths are not validated.
 *
 * The entry points carry numbered names; the comment beside each gives the
 * name it has inside the library. There is no export numbered 18.
 */
#ifndef ZORB40_H
#define ZORB40_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An 8-byte DES block. */
typedef uint8_t des_block[8];

/* An 8-byte DES key: bits 7 to 1 of each byte are key bits, bit 0 is the
   byte's parity bit (odd parity). */
typedef uint8_t des_key[8];

/* The sixteen round subkeys, pair 0 serving the first round; 128 bytes. */
typedef struct key_schedule {
    uint32_t pair[16][2];
} key_schedule;

/* Filled by string-to-key; the record belongs to the caller, and so does the
   8-byte buffer at contents, to be released with free(). */
typedef struct key_record {
    uint32_t header;   /* the caller's; never read or written */
    uint16_t key_type; /* KEYTYPE_DES */
    uint32_t length;   /* 8 */
    uint8_t *contents; /* the key */
} key_record;

/* A counted byte string, only read; no terminating zero is needed. */
typedef struct data_record {
    uint32_t header; /* the caller's; never read */
    uint32_t length;
    const uint8_t *bytes;
} data_record;

#define KEYTYPE_DES 1
#define ERR_KEYTYPE_UNSUPPORTED UINT32_C(0x96C73A97)
#define ERR_NO_MEMORY UINT32_C(0x96C73AC4)

/* final_permutation_table: 256 words indexed by a byte. */
extern const uint32_t zorb_symbol_00[256];
/* initial_permutation_table: 256 words indexed by a byte. */
extern const uint32_t zorb_symbol_01[256];
/* sbox_p_table: S-boxes merged with P, blocks for S7 S1 S3 S5 S4 S6 S8 S2,
   each indexed by the S-box's 6-bit input. */
extern const uint32_t zorb_symbol_02[8][64];

/* build_key_schedule: expands all 56 key bits, ignores parity and
   weakness; returns 0. */
int zorb_symbol_03(const des_key key, key_schedule *schedule);

/* cbc_checksum: CBC-enciphers length bytes (a short last block zero-filled),
   writes only the last block to output (the iv when length <= 0) and returns
   its bytes 4 to 7 read big-endian. output may be iv. */
uint32_t zorb_symbol_04(const uint8_t *input, uint8_t *output, int32_t length, const key_schedule *schedule,
                        const uint8_t *iv);

/* cbc_cipher: enciphers (encrypt != 0) length bytes into length rounded up
   to whole blocks, or deciphers whole blocks into exactly length bytes.
   input and output may be the same buffer; iv is never written. Returns 0. */
int zorb_symbol_05(const uint8_t *input, uint8_t *output, int32_t length, const key_schedule *schedule,
                   const uint8_t *iv, int encrypt);

/* key_has_odd_parity: 1 if every byte holds an odd number of ones, else 0. */
int zorb_symbol_06(const des_key key);

/* set_odd_parity: rewrites bit 0 of each byte so that it has odd parity. */
void zorb_symbol_07(des_key key);

/* key_is_weak: 1 if the key is one of the 4 weak or 12 semi-weak keys
   (compared with their parity bits), else 0. */
int zorb_symbol_08(const des_key key);

/* validated_key_schedule: 0 schedule built; -1 the key lacks odd parity;
   -2 the key is weak or semi-weak. On -1 and -2 the schedule is untouched. */
int zorb_symbol_09(const des_key key, key_schedule *schedule);

/* derive_key_from_string: folds string and salt (salt may be null) into a
   key with odd parity, returned in *key. Returns 0, ERR_KEYTYPE_UNSUPPORTED
   or ERR_NO_MEMORY. */
uint32_t zorb_symbol_10(uint16_t key_type, key_record *key, const data_record *string,
                        const data_record *salt);

/* api_cbc_checksum: as zorb_symbol_04. */
uint32_t zorb_symbol_11(const uint8_t *input, uint8_t *output, int32_t length, const key_schedule *schedule,
                        const uint8_t *iv);

/* api_cbc_cipher: as zorb_symbol_05. */
int zorb_symbol_12(const uint8_t *input, uint8_t *output, int32_t length, const key_schedule *schedule,
                   const uint8_t *iv, int encrypt);

/* api_set_odd_parity: as zorb_symbol_07. */
void zorb_symbol_13(des_key key);

/* api_key_is_weak: as zorb_symbol_08. */
int zorb_symbol_14(const des_key key);

/* reduce_key_to_40_bits: clears the key bits 7 to 4 of bytes 0, 2, 4 and 6,
   keeping every byte's parity. */
void zorb_symbol_15(des_key key);

/* reduced_key_schedule: reduces the caller's key to 40 bits in place, then
   builds its schedule; returns 0. */
int zorb_symbol_16(des_key key, key_schedule *schedule);

/* api_derive_key_from_string: as zorb_symbol_10; only the low 16 bits of
   key_type count. */
uint32_t zorb_symbol_17(uint32_t key_type, key_record *key, const data_record *string,
                        const data_record *salt);

/* library_constant: 0x03010028. */
uint32_t zorb_symbol_19(void);

#ifdef __cplusplus
}
#endif

#endif
