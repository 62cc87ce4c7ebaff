/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// A plain, bit-by-bit DES written straight from FIPS 46-3 and FIPS 81, for
// the tests only: slow, obvious, and sharing no table or code with the
// library, so that it can judge the library's table-driven engine.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "zorb40.h"

namespace ref {

using bytes = std::vector<uint8_t>;

uint64_t load64(const uint8_t *p);
void store64(uint8_t *p, uint64_t v);

// The 48-bit subkeys K1..K16 of a key (parity bits ignored), bit 1 at bit 47.
void subkeys(const uint8_t key[8], uint64_t k[16]);

// PC-1 of a key: C and D in bits 27..0, bit 1 at bit 27.
void pc1_halves(const uint8_t key[8], uint32_t *c, uint32_t *d);

// PC-2 of C and D: the 48-bit subkey, bit 1 at bit 47.
uint64_t pc2_of(uint32_t c, uint32_t d);

// One block, enciphered or deciphered.
uint64_t des(uint64_t block, const uint8_t key[8], bool encipher);

// The library's schedule layout, built from the subkeys: word 0 of a pair
// holds G7 G1 G3 G5, word 1 holds G4 G6 G8 G2, six bits at the bottom of
// each byte.
key_schedule schedule_words(const uint8_t key[8]);

// CBC over whole blocks, the last one zero-filled when short; enciphering
// returns whole blocks, deciphering returns exactly `length` bytes.
bytes cbc_encipher(const bytes &in, const uint8_t key[8], const uint8_t iv[8]);
bytes cbc_decipher(const bytes &in, size_t length, const uint8_t key[8], const uint8_t iv[8]);

// The last block of cbc_encipher, or the iv for empty input.
bytes cbc_checksum(const bytes &in, const uint8_t key[8], const uint8_t iv[8]);

// Odd parity in bit 0 of every byte.
void set_parity(uint8_t key[8]);

// Fan-fold string-to-key, written the way other DES libraries state it:
// bytes 0-7 of every 16 shifted left by one into key bytes 0-7, bytes 8-15
// bit-reversed into key bytes 7-0; then the checksum under that key.
bytes string_to_key(const bytes &s);

// S-box s (1 to 8) at its 6-bit input x, and the permutation P; for
// checking the library's merged table.
int s_box(int s, int x);
uint32_t permute_p(uint32_t v);

}  // namespace ref
