#pragma once

// Code 128 symbols for the barcode labels.
//
// encodeCode128 writes the bar and space widths of the symbol of `text` into
// `out` as a NUL-terminated string of the digits 1 to 4: the widths in
// modules of alternating bars and spaces, starting with a bar (start symbol,
// data and code-set switches, the check symbol when asked for, the stop
// symbol). `text` is 1 to 32 bytes of ASCII; codeSet is 1 (set A), 2 (set B),
// 3 (set C) or 4 (automatic: the encoder switches sets as it goes, packing
// runs of four or more digits in set C). `out` must hold kCode128BufferSize
// bytes. No allocation, no state.
//
// Result: 0 on success; 1 for a byte the chosen set cannot encode (or any
// byte above 127); 2 for an empty text, a text over 32 bytes, or an automatic
// encoding that grows too long; 4 for an unknown code set. `out` is only
// meaningful after 0.
constexpr int kCode128BufferSize = 1024;

int encodeCode128(char *out, const char *text, int codeSet, bool addCheck);
