/*
 * Computes MD5 digests with OpenSSL and prints them as lowercase hex digits with a terminating
 * zero. A context goes through _MD5Init(), any number of _MD5Update() calls and one _MD5Final();
 * the text and file functions wrap that sequence. A context that could not be set up has a null
 * state, which the later steps accept.
 */
#include "TarkuPISSMD5.h"

#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>

namespace {

// Writes the high four bits first, so byte 0xA7 becomes "a7".
void toHex(const unsigned char* digest, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < kTarkuMD5DigestSize; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 15];
  }
  out[2 * kTarkuMD5DigestSize] = 0;
}

}  // namespace

void _MD5Init(TarkuMD5Context* context) {
  if (!context) return;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    ctx = nullptr;
  }
  context->state = ctx;
}

void _MD5Update(TarkuMD5Context* context, const unsigned char* bytes, unsigned int length) {
  if (!context || !context->state || (!bytes && length)) return;
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context->state), bytes, length);
}

// Every initialised context must end here, since this frees what _MD5Init() allocated. On failure
// the digest is zeroed, so toHex() does not read unset bytes.
void _MD5Final(unsigned char digest[kTarkuMD5DigestSize], TarkuMD5Context* context) {
  if (!context) return;
  EVP_MD_CTX* ctx = static_cast<EVP_MD_CTX*>(context->state);
  unsigned int size = 0;
  if (!ctx || EVP_DigestFinal_ex(ctx, digest, &size) != 1 || size != kTarkuMD5DigestSize)
    memset(digest, 0, kTarkuMD5DigestSize);
  EVP_MD_CTX_free(ctx);
  context->state = nullptr;
}

void _MD5FinalPrintableHash(char* out, TarkuMD5Context* context) {
  unsigned char digest[kTarkuMD5DigestSize];
  _MD5Final(digest, context);
  toHex(digest, out);
}

void _MD5GetPrintableHash(const char* text, char* out) {
  if (!out) return;
  TarkuMD5Context context;
  _MD5Init(&context);
  if (text) _MD5Update(&context, reinterpret_cast<const unsigned char*>(text), static_cast<unsigned>(strlen(text)));
  _MD5FinalPrintableHash(out, &context);
}

int _generateMD5ForFile(const char* path, char* out) {
  if (!path || !out) return 0;
  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  TarkuMD5Context context;
  _MD5Init(&context);
  unsigned char block[16384];
  size_t n;
  while ((n = fread(block, 1, sizeof block, f)) > 0) _MD5Update(&context, block, static_cast<unsigned>(n));
  bool failed = ferror(f) != 0;
  fclose(f);
  // The result goes to a local first, so the context is freed even after a read error while out
  // stays untouched.
  char name[kTarkuMD5NameSize];
  _MD5FinalPrintableHash(name, &context);
  if (failed) return 0;
  memcpy(out, name, sizeof name);
  return 1;
}
