// MD5 names: the RFC 1321 digest of a text's bytes, written as 32
// lowercase hexadecimal digits. Store sections and frame-cache folders are
// named this way, so names stay short, safe for paths and record lines,
// and equal on every run for the same text.
#pragma once

// An MD5 computation in progress. Start it with _MD5Init, feed it with
// _MD5Update and end it with _MD5Final or _MD5FinalPrintableHash, which
// also clear it.
struct TarkuMD5Context {
  void* state;
  int failed;  // non-zero once a step failed
};

enum { kTarkuMD5DigestSize = 16, kTarkuMD5NameSize = 33 };

void _MD5Init(TarkuMD5Context* context);
void _MD5Update(TarkuMD5Context* context, const unsigned char* bytes, unsigned int length);
// Writes the 16-byte digest; 1 on success, 0 when the digest could not be
// made (the system's MD5 is unavailable), with the digest zeroed.
int _MD5Final(unsigned char digest[kTarkuMD5DigestSize], TarkuMD5Context* context);
// Writes the 32-digit name and its NUL (33 bytes); 1 on success, 0 when
// the digest could not be made, with out empty.
int _MD5FinalPrintableHash(char* out, TarkuMD5Context* context);

// The MD5 name of a NUL-terminated text (without the NUL) into out, which
// holds at least 33 bytes. A null text is hashed as the empty text. 1 on
// success; 0 when the digest could not be made (logged), with out empty,
// so that no two texts ever share a made-up name.
int _MD5GetPrintableHash(const char* text, char* out);

// The MD5 name of a whole file's contents; 1 on success, 0 when the file
// does not open, cannot be read or its digest cannot be made (out
// untouched).
int _generateMD5ForFile(const char* path, char* out);
