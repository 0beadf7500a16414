// aes: the AES block cipher (FIPS-197) with CFB8 and CBC modes (SP 800-38A).
//
// A key record is built once by a set-up function and used read-only after
// that. It carries its own S-boxes and GF(2^8) product tables, so the
// software block functions are pure table lookups and XORs, and a hardware
// flag chosen at set-up: when the processor has AES and SSSE3 the dispatching
// operations take the AES-NI path in `accel`. Both paths give identical
// results. AES-128 keys work in every mode; AES-256 keys (14 rounds) are for
// single blocks and the *_soft modes only: the dispatching modes refuse them.
//
// CFB8 shift registers and CBC IVs are 16 bytes owned by the caller; every
// call leaves them updated so that consecutive calls continue one stream.
// Input and output may be the same buffer. Nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace aes {

struct AesKey {
  uint8_t round_keys[240];  // 11 round keys for AES-128, 15 for AES-256
  uint64_t rounds;          // 10 or 14
  uint8_t sbox[256];
  uint8_t inv_sbox[256];
  uint8_t t2[256], t3[256];
  uint8_t t9[256], t11[256], t13[256], t14[256];
  uint8_t hardware;  // operations of this key take the AES-NI path
};

// Product in GF(2^8) reduced by the AES polynomial.
uint8_t gmul(uint8_t a, uint8_t b);
// Fills out with the FIPS-197 S-box.
void sbox_table(uint8_t out[256]);

// Key set-up. The *_soft variants never take the hardware path.
AesKey aes128_new(const uint8_t key[16]);
AesKey aes256_new(const uint8_t key[32]);
AesKey aes128_new_soft(const uint8_t key[16]);
AesKey aes256_new_soft(const uint8_t key[32]);

// One block, for the key's number of rounds. Decryption is software only.
void aes_encrypt_block(const AesKey& key, const uint8_t in[16], uint8_t out[16]);
void aes_encrypt_block_soft(const AesKey& key, const uint8_t in[16], uint8_t out[16]);
void aes_decrypt_block(const AesKey& key, const uint8_t in[16], uint8_t out[16]);
void add_round_key(uint8_t state[16], const AesKey& key, uint64_t round);

// CFB8 over len bytes. The dispatching pair returns false, touching neither
// output nor register, unless the key is AES-128 (10 rounds).
bool aes_cfb8_encrypt(const AesKey& key, uint8_t reg[16], const uint8_t* in, size_t len, uint8_t* out);
bool aes_cfb8_decrypt(const AesKey& key, uint8_t reg[16], const uint8_t* in, size_t len, uint8_t* out);
// Software CFB8 for any number of rounds.
void aes_cfb8_encrypt_soft(const AesKey& key, uint8_t reg[16], const uint8_t* in, size_t len, uint8_t* out);
void aes_cfb8_decrypt_soft(const AesKey& key, uint8_t reg[16], const uint8_t* in, size_t len, uint8_t* out);

// CBC: false, writing nothing, when len is not a multiple of 16; the
// dispatching pair also refuses keys that are not AES-128.
bool aes_cbc_encrypt(const AesKey& key, uint8_t iv[16], const uint8_t* in, size_t len, uint8_t* out);
bool aes_cbc_decrypt(const AesKey& key, uint8_t iv[16], const uint8_t* in, size_t len, uint8_t* out);
bool aes_cbc_encrypt_soft(const AesKey& key, uint8_t iv[16], const uint8_t* in, size_t len, uint8_t* out);
bool aes_cbc_decrypt_soft(const AesKey& key, uint8_t iv[16], const uint8_t* in, size_t len, uint8_t* out);

}  // namespace aes
