/*
 * Wraps OpenSSL's EVP digest calls in an init, update and final sequence and turns digests into
 * printable names. Init and update return nothing: a failure is remembered in the context, as a
 * null state or a set flag, and comes out at the final step. That step also frees the OpenSSL
 * context, so each started computation must be ended or it leaks.
 */
#include "TarkuPISSMD5.h"

#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>

#include "Vexo_Logging.h"

namespace {

// The high half of each byte comes first: 175 gives 175 >> 4 = 10, 'a', then 175 & 15 = 15, 'f'.
// out needs 33 bytes.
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
  context->failed = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    ctx = nullptr;
  }
  context->state = ctx;
}

void _MD5Update(TarkuMD5Context* context, const unsigned char* bytes, unsigned int length) {
  if (!context || !context->state || (!bytes && length)) return;
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context->state), bytes, length) != 1) context->failed = 1;
}

int _MD5Final(unsigned char digest[kTarkuMD5DigestSize], TarkuMD5Context* context) {
  if (!context) return 0;
  EVP_MD_CTX* ctx = static_cast<EVP_MD_CTX*>(context->state);
  unsigned int size = 0;
  // A context whose start or any update failed holds no digest.
  int ok = ctx && context->failed == 0 && EVP_DigestFinal_ex(ctx, digest, &size) == 1 &&
           size == kTarkuMD5DigestSize;
  if (!ok) memset(digest, 0, kTarkuMD5DigestSize);
  // Freeing accepts null, so a failed start needs no case of its own. The cleared state makes a
  // second final call return 0 instead of using freed memory.
  EVP_MD_CTX_free(ctx);
  context->state = nullptr;
  context->failed = 0;
  return ok ? 1 : 0;
}

int _MD5FinalPrintableHash(char* out, TarkuMD5Context* context) {
  unsigned char digest[kTarkuMD5DigestSize];
  if (!_MD5Final(digest, context)) {
    if (out) out[0] = 0;
    return 0;
  }
  if (out) toHex(digest, out);
  return 1;
}

int _MD5GetPrintableHash(const char* text, char* out) {
  if (!out) return 0;
  TarkuMD5Context context;
  _MD5Init(&context);
  if (text) _MD5Update(&context, reinterpret_cast<const unsigned char*>(text), static_cast<unsigned>(strlen(text)));
  if (_MD5FinalPrintableHash(out, &context)) return 1;
  vexo_logError("_MD5GetPrintableHash: the MD5 digest could not be made; no name for '%s'", text ? text : "");
  return 0;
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
  char name[kTarkuMD5NameSize];
  // The final call stands first in the condition because it frees the context; testing failed
  // first would skip it after a read error. The local name keeps out untouched on failure.
  if (!_MD5FinalPrintableHash(name, &context) || failed) return 0;
  memcpy(out, name, sizeof name);
  return 1;
}
