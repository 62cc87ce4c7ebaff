/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

/* Derives a DES key from a passphrase and a salt, reduces it to 40 bits,
   builds its schedule, enciphers a buffer in CBC mode and takes the buffer's
   CBC checksum; then deciphers the buffer again.
   cc zorb40_example.c $(pkg-config --cflags --libs zorb40) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zorb40.h>

static void print_hex(const char *label, const uint8_t *bytes, int count)
{
    printf("%s", label);
    for (int i = 0; i < count; i++)
        printf("%02x", bytes[i]);
    printf("\n");
}

int main(void)
{
    const char *passphrase = "correct horse battery staple";
    const char *salt_text = "EXAMPLE.ORGoperator";
    data_record string = {0, (uint32_t)strlen(passphrase), (const uint8_t *)passphrase};
    data_record salt = {0, (uint32_t)strlen(salt_text), (const uint8_t *)salt_text};

    /* String-to-key: an 8-byte key with odd parity, allocated for us. */
    key_record key;
    if (zorb_symbol_17(KEYTYPE_DES, &key, &string, &salt) != 0) {
        fprintf(stderr, "string-to-key failed\n");
        return 1;
    }
    print_hex("key:        ", key.contents, 8);

    /* Reduce the key to 40 bits in place and build its schedule. */
    key_schedule schedule;
    zorb_symbol_16(key.contents, &schedule);
    print_hex("40-bit key: ", key.contents, 8);

    const uint8_t iv[8] = {0};
    const uint8_t message[32] = "Rewind the tape before you go.\n";
    uint8_t cipher[32], back[32], checksum[8];
    zorb_symbol_12(message, cipher, sizeof message, &schedule, iv, 1);
    uint32_t sum = zorb_symbol_11(message, checksum, sizeof message, &schedule, iv);
    print_hex("enciphered: ", cipher, sizeof cipher);
    print_hex("checksum:   ", checksum, 8);
    printf("checksum word: %08lx\n", (unsigned long)sum);

    zorb_symbol_12(cipher, back, sizeof cipher, &schedule, iv, 0);
    printf("deciphered: %s\n", memcmp(back, message, sizeof message) == 0 ? "as sent" : "WRONG");

    free(key.contents);
    return memcmp(back, message, sizeof message) == 0 ? 0 : 1;
}
