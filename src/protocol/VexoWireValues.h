// Text forms of the numbers that messages carry. Integers keep 32-bit wire
// semantics whatever the width of long: a value is written as the signed
// decimal of its 32 bits and any text read back is taken modulo 2^32.
// Doubles are written in fixed point with six decimals and always with "."
// as the decimal point, whatever the process locale.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexowire {

// Longest text formatInt32 writes, terminator included.
constexpr int kIntTextSize = 16;
// Longest text formatDouble writes, terminator included (fixed point of the
// largest double with six decimals).
constexpr int kDoubleTextSize = 400;

// "%i" of the value; buffer of at least kIntTextSize bytes.
void formatInt32(int32_t value, char* buffer);
// "%ld" of an unsigned 32-bit value: the signed decimal of the same bits.
void formatUnsigned32(uint32_t value, char* buffer);
// "%lf": fixed point, six decimals; buffer of kDoubleTextSize bytes.
void formatDouble(double value, char* buffer);

// Reads a leading integer the way atoi (base 10) or scanning with "%i"/"%li"
// (base 0: also "0x" hexadecimal and leading-zero octal) does: leading blanks
// and a sign allowed, 0 when no digits. The result is the low 32 bits.
int32_t parseInt32(const char* text, int base);
// Reads a leading double the way scanning with "%lf" does; 0.0 when none.
double parseDouble(const char* text);

}  // namespace vexowire
