#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

#include <optional>

namespace tunelo {

// The library file's envelope: a random 16-byte vector, then AES-128-CBC ciphertext of the
// property list followed by 13 to 28 zero bytes and the list's length as a big-endian 32-bit
// word, so that the last plaintext block is always 12 zeros and the length. The key is derived
// from the "LibraryKeyValue" setting at every call and wiped afterwards.

// The file bytes for a property list of N bytes: 16 x (floor(N / 16) + 3) of them. Empty when
// no random vector could be drawn, the cipher failed, or N does not fit the 32-bit length word.
QByteArray encryptLibraryData(const QByteArray &plist);

// The same bytes for a property list handed over piece by piece as it is made, so that a large
// library is never held whole, in text or in ciphertext: the file's bytes go to `sink` in
// pieces of whole blocks as they are ready (the vector first), the last ones from finish().
class LibraryEncipherer {
public:
    // Answers false when it could not take the bytes; the encipherer then stops.
    using Sink = std::function<bool(const char *bytes, qsizetype size)>;

    explicit LibraryEncipherer(Sink sink);
    ~LibraryEncipherer();
    LibraryEncipherer(const LibraryEncipherer &) = delete;
    LibraryEncipherer &operator=(const LibraryEncipherer &) = delete;

    // Each answers false once anything failed (no vector, the cipher, the sink, a list too
    // long for the length word); nothing more is sent after that.
    bool add(const char *bytes, qsizetype size);
    bool add(const QByteArray &bytes) { return add(bytes.constData(), bytes.size()); }
    bool finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The property-list bytes, or nothing when the file is too short, not whole blocks, fails the
// trailer test (which is also what a file written under another key fails) or announces more
// bytes than it holds.
std::optional<QByteArray> decryptLibraryData(const QByteArray &file);

// The same for a file read in two parts, its first 16 bytes and the rest: the rest is
// deciphered where it lies, so that loading a large library needs no second buffer of its size.
std::optional<QByteArray> decryptLibraryData(const QByteArray &vector, QByteArray &&ciphertext);

} // namespace tunelo
