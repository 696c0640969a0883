#pragma once

#include <QByteArray>

#include <optional>

namespace tunelo {

// The library file's envelope: a random 16-byte vector, then AES-128-CBC ciphertext of the
// property list followed by 13 to 28 zero bytes and the list's length as a big-endian 32-bit
// word, so that the last plaintext block is always 12 zeros and the length. The key is derived
// from the "LibraryKeyValue" setting at every call and wiped afterwards.

// The file bytes for a property list of N bytes: 16 x (floor(N / 16) + 3) of them. Empty when
// no random vector could be drawn, the cipher failed, or N does not fit the 32-bit length word.
QByteArray encryptLibraryData(const QByteArray &plist);

// The property-list bytes, or nothing when the file is too short, not whole blocks, fails the
// trailer test (which is also what a file written under another key fails) or announces more
// bytes than it holds.
std::optional<QByteArray> decryptLibraryData(const QByteArray &file);

// The same for a file read in two parts, its first 16 bytes and the rest: the rest is
// deciphered where it lies, so that loading a large library needs no second buffer of its size.
std::optional<QByteArray> decryptLibraryData(const QByteArray &vector, QByteArray &&ciphertext);

} // namespace tunelo
