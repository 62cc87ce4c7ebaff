// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

#include "cbc_blocks.h"

#include <openssl/des.h>
#include <string.h>

std::vector<uint8_t> openssl_cbc(const std::vector<uint8_t> &in, int32_t length, const uint8_t key[8],
                                 const uint8_t iv[8], bool encipher)
{
    DES_cblock k;
    memcpy(k, key, 8);
    DES_key_schedule s;
    DES_set_key_unchecked(&k, &s);
    // DES_ncbc_encrypt advances its iv, so it gets a copy; both buffers hold
    // whole blocks, whichever way it runs.
    DES_cblock ivec;
    memcpy(ivec, iv, 8);
    std::vector<uint8_t> padded = in, out(whole_blocks(length));
    padded.resize(whole_blocks(length));
    if (length > 0)
        DES_ncbc_encrypt(padded.data(), out.data(), length, &s, &ivec, encipher ? DES_ENCRYPT : DES_DECRYPT);
    out.resize(encipher ? whole_blocks(length) : length > 0 ? size_t(length) : 0);
    return out;
}
