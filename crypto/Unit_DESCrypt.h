// Prefix encoding: DES (FIPS 46-3) in ECB mode over zero-filled 8-byte blocks, written as
// upper-case hexadecimal. Number prefixes are stored in the database only in this form, so the
// lookup enciphers the typed prefix and searches for the text; every rule here (key folding,
// block filling, byte and bit order, digit case) decides whether a stored prefix is found.
//
// Threads: the subkey table and working registers live in per-thread unit storage. Calls on one
// thread must not overlap (they cannot: nothing here calls back), calls on different threads are
// independent. Nothing here fails: every input and key text, empty ones included, is accepted.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace crypto {

using DesKey = std::array<std::uint8_t, 8>;
using DesBlock = std::array<std::uint8_t, 8>;

// Enciphers `input` (8-bit text, read as bytes) under the key folded from `key_text`; gives
// 16 hexadecimal digits per block and max(1, ceil(n / 8)) blocks. An empty input still gives
// one block, the encipherment of eight zero bytes.
std::string EncipherToHex(std::string_view input, std::string_view key_text);

// Adds key-text byte p (1-based) onto key byte p mod 8: the first byte lands in byte 1.
DesKey FoldKeyText(std::string_view key_text);

// Builds the 16 subkeys of `key` into the unit's table: subkey i at place i when `direction` is
// non-zero (enciphering order), at place 17 - i when it is zero. Parity bits are ignored.
void BuildSubkeys(const DesKey& key, std::uint8_t direction);

// The DES forward function of `block` under the subkeys last built on this thread.
// REQUIRES: BuildSubkeys has run on this thread.
DesBlock EncipherBlock(const DesBlock& block);

}  // namespace crypto
