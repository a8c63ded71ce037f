// UTF-8: the one decoder and encoder of every name, text and key that
// crosses between UTF-8 and code points (code page conversion, mask
// matching, the console's cells and keys, foreign archives' UTF-16 names).
// Header-only and free of the C library, so the self-extracting programs
// share it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zok {

// The bytes of the sequence that a lead byte starts when it can start a
// valid one: 2 for 0xC2..0xDF, 3 for 0xE0..0xEF, 4 for 0xF0..0xF4; 1 for
// ASCII and for every byte that starts none (a continuation byte, 0xC0,
// 0xC1, 0xF5..0xFF). Taken as an int so a byte read from input fits.
constexpr size_t utf8SequenceLength(int lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

constexpr bool isUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Decodes the character at `s`, of which at most `available` bytes (> 0) may
// be read. Returns its length (1..4) with the code point in `cp`, or 0 when
// the bytes there are no valid, shortest-form sequence: a stray or
// truncated one, an overlong form, a surrogate (U+D800..U+DFFF) or a value
// beyond U+10FFFF. Reading stops at the first byte that is not a
// continuation, so a NUL-terminated text may pass kUtf8Unbounded: its NUL
// ends a truncated sequence before anything past it is read.
constexpr size_t kUtf8Unbounded = 4;
constexpr size_t decodeUtf8(const unsigned char* s, size_t available, uint32_t& cp) {
  const unsigned char lead = s[0];
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  const size_t length = utf8SequenceLength(lead);
  if (length == 1 || length > available) return 0;
  constexpr uint32_t kLeadBits[5] = {0, 0, 0x1F, 0x0F, 0x07};
  constexpr uint32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
  uint32_t value = lead & kLeadBits[length];
  for (size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (s[i] & 0x3F);
  }
  if (value < kShortest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  cp = value;
  return length;
}

// The UTF-8 form of `cp` (at most U+10FFFF) into `out`; returns its length.
constexpr size_t encodeUtf8(uint32_t cp, unsigned char (&out)[4]) {
  if (cp < 0x80) {
    out[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | ((cp >> 18) & 0x07));
  out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

// Appends the UTF-8 form of `cp` to `out` at `pos` when it fits before the
// terminator of a `size`-byte buffer, and advances `pos`; false (nothing
// written) when it does not. The terminator is the caller's to write.
constexpr bool putUtf8(uint32_t cp, char* out, size_t size, size_t& pos) {
  unsigned char bytes[4] = {};
  const size_t n = encodeUtf8(cp, bytes);
  if (pos + n > size - 1) return false;
  for (size_t i = 0; i < n; ++i) out[pos + i] = static_cast<char>(bytes[i]);
  pos += n;
  return true;
}

// Where to cut `text` so that at most `length` bytes stay and no character
// is split: `length` itself, or less when text[length] continues a
// character that starts before it. `text` must hold more than `length` bytes.
constexpr size_t utf8CutPoint(const char* text, size_t length) {
  while (length > 0 && isUtf8Continuation(text[length])) --length;
  return length;
}

}  // namespace zok
