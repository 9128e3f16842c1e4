// Text conversions of the platform's profile reader, which reads every file as UTF-16 and hands
// values back in the ANSI code page (1252 in an English or C locale): files that begin with a
// UTF-16 byte-order mark (FF FE little-endian, FE FF big-endian) or the UTF-8 one (EF BB BF)
// are decoded as such, every other file byte for byte through the code page.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// A code-page byte as a UTF-16 unit; every byte has one, and AnsiFromUnit gives the byte back.
char16_t UnitFromAnsi(unsigned char byte);

// The code-page byte for a UTF-16 unit, with the platform's best-fit choices (U+3000 and U+FF11
// become ' ' and '1'); '?' for a unit the code page cannot show, surrogates included.
unsigned char AnsiFromUnit(char16_t unit);

// A whole file's bytes as the reader sees them: the byte-order mark removed and the rest decoded.
// UTF-8 is decoded as the platform does: a bad sequence becomes U+FFFD, one per lead byte with
// the continuation bytes taken before the fault, one per stray byte, and one for whatever is left
// after a lead too near the end for its sequence.
std::vector<char16_t> DecodeProfileText(const char* bytes, size_t size);
