#include "LibraryCipher.h"

#include "LibrarySettings.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace tunelo {

namespace {

constexpr qsizetype kBlock = 16;
constexpr qsizetype kVectorSize = 16;
constexpr qsizetype kKeySize = 16;
// The last plaintext block: 12 zero bytes, then N.
constexpr qsizetype kTrailerZeros = 12;
// EVP counts in int; a library of more than a gigabyte is fed in slices.
constexpr qsizetype kSlice = qsizetype(1) << 30;

// Key material lives only here, for one call, and is wiped however the call ends.
class LibraryKey {
public:
    LibraryKey()
    {
        QByteArray value = settings::libraryKeyValue();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestSize = 0;
        m_valid = value.size() == 8
            && EVP_Digest(value.constData(), size_t(value.size()), digest, &digestSize, EVP_sha1(), nullptr) == 1
            && digestSize >= kKeySize;
        if (m_valid)
            std::memcpy(m_key, digest, kKeySize);
        OPENSSL_cleanse(digest, sizeof digest);
        OPENSSL_cleanse(value.data(), size_t(value.size()));
    }
    ~LibraryKey() { OPENSSL_cleanse(m_key, sizeof m_key); }
    LibraryKey(const LibraryKey &) = delete;
    LibraryKey &operator=(const LibraryKey &) = delete;

    bool isValid() const { return m_valid; }
    const unsigned char *bytes() const { return m_key; }

private:
    unsigned char m_key[kKeySize] = {};
    bool m_valid = false;
};

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

const unsigned char *bytesOf(const char *data)
{
    return reinterpret_cast<const unsigned char *>(data);
}

unsigned char *bytesOf(char *data)
{
    return reinterpret_cast<unsigned char *>(data);
}

// AES-128-CBC over whole blocks, without padding; `in` and `out` may be the same buffer (EVP
// allows exact overlap), which saves a copy of the whole library on every save.
bool runCipher(bool encipher, const unsigned char *vector, const unsigned char *in, unsigned char *out,
               qsizetype size)
{
    const LibraryKey key;
    if (!key.isValid())
        return false;
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context
        || EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.bytes(), vector, encipher ? 1 : 0) != 1
        || EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
        return false;
    for (qsizetype done = 0; done < size;) {
        const int slice = int(std::min(kSlice, size - done));
        int written = 0;
        if (EVP_CipherUpdate(context.get(), out + done, &written, in + done, slice) != 1 || written != slice)
            return false;
        done += slice;
    }
    int finalBytes = 0;
    return EVP_CipherFinal_ex(context.get(), out + size, &finalBytes) == 1 && finalBytes == 0;
}

} // namespace

struct LibraryEncipherer::State {
    Sink sink;
    CipherContext context;
    // Plaintext not yet enciphered, less than a piece.
    QByteArray pending;
    quint64 length = 0;
    bool started = false;
    bool failed = false;
};

namespace {

// Plaintext is enciphered and handed on a piece at a time, so that the save holds no more than
// this much of the file at once.
constexpr qsizetype kPiece = 256 * 1024;

} // namespace

LibraryEncipherer::LibraryEncipherer(Sink sink) : m_state(std::make_unique<State>())
{
    m_state->sink = std::move(sink);
    m_state->pending.reserve(kPiece + kBlock);
}

LibraryEncipherer::~LibraryEncipherer()
{
    // Key material may sit in the context and the plaintext in the buffer.
    m_state->context.reset();
    if (!m_state->pending.isEmpty())
        OPENSSL_cleanse(m_state->pending.data(), size_t(m_state->pending.size()));
}

namespace {

bool encipherAndSend(LibraryEncipherer::Sink &sink, EVP_CIPHER_CTX *context, QByteArray &pending, qsizetype size)
{
    unsigned char *bytes = bytesOf(pending.data());
    int written = 0;
    if (EVP_CipherUpdate(context, bytes, &written, bytes, int(size)) != 1 || written != size)
        return false;
    if (!sink(pending.constData(), size))
        return false;
    pending.truncate(0); // keeps the buffer for the next piece
    return true;
}

} // namespace

bool LibraryEncipherer::add(const char *bytes, qsizetype size)
{
    State &state = *m_state;
    if (state.failed)
        return false;
    if (!state.started) {
        state.started = true;
        unsigned char vector[kVectorSize];
        const LibraryKey key;
        state.context.reset(EVP_CIPHER_CTX_new());
        state.failed = !key.isValid() || !state.context || RAND_bytes(vector, int(kVectorSize)) != 1
            || EVP_CipherInit_ex(state.context.get(), EVP_aes_128_cbc(), nullptr, key.bytes(), vector, 1) != 1
            || EVP_CIPHER_CTX_set_padding(state.context.get(), 0) != 1
            || !state.sink(reinterpret_cast<const char *>(vector), kVectorSize);
        if (state.failed)
            return false;
    }
    state.length += quint64(size);
    if (state.length > std::numeric_limits<quint32>::max()) {
        state.failed = true;
        return false;
    }
    while (size > 0) {
        const qsizetype take = std::min(size, kPiece - state.pending.size());
        state.pending.append(bytes, take);
        bytes += take;
        size -= take;
        if (state.pending.size() == kPiece && !encipherAndSend(state.sink, state.context.get(), state.pending, kPiece)) {
            state.failed = true;
            return false;
        }
    }
    return true;
}

bool LibraryEncipherer::finish()
{
    if (!add(nullptr, 0))
        return false;
    State &state = *m_state;
    // 13 to 28 zero bytes, then the length, so that the last block is 12 zeros and the length.
    const qsizetype n = qsizetype(state.length % kBlock);
    state.pending.append(QByteArray(2 * kBlock - n - 4, '\0'));
    const quint32 length = quint32(state.length);
    const char word[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    state.pending.append(word, 4);
    int finalBytes = 0;
    unsigned char last[kBlock];
    state.failed = !encipherAndSend(state.sink, state.context.get(), state.pending, state.pending.size())
        || EVP_CipherFinal_ex(state.context.get(), last, &finalBytes) != 1 || finalBytes != 0;
    return !state.failed;
}

QByteArray encryptLibraryData(const QByteArray &plist)
{
    const qsizetype n = plist.size();
    if (quint64(n) > std::numeric_limits<quint32>::max())
        return {};
    const qsizetype p = n + 2 * kBlock - n % kBlock;

    // Vector and plaintext are laid out in the output itself and enciphered in place.
    QByteArray file(kVectorSize + p, Qt::Uninitialized);
    unsigned char *vector = bytesOf(file.data());
    unsigned char *plain = vector + kVectorSize;
    if (RAND_bytes(vector, int(kVectorSize)) != 1)
        return {};
    if (n > 0)
        std::memcpy(plain, plist.constData(), size_t(n));
    std::memset(plain + n, 0, size_t(p - n));
    const quint32 length = quint32(n);
    plain[p - 4] = static_cast<unsigned char>(length >> 24);
    plain[p - 3] = static_cast<unsigned char>(length >> 16);
    plain[p - 2] = static_cast<unsigned char>(length >> 8);
    plain[p - 1] = static_cast<unsigned char>(length);
    if (!runCipher(true, vector, plain, plain, p))
        return {};
    return file;
}

std::optional<QByteArray> decryptLibraryData(const QByteArray &file)
{
    const qsizetype l = file.size();
    if (l < 2 * kBlock || l % kBlock != 0)
        return std::nullopt;
    return decryptLibraryData(file.first(kVectorSize), file.sliced(kVectorSize));
}

std::optional<QByteArray> decryptLibraryData(const QByteArray &vector, QByteArray &&ciphertext)
{
    const qsizetype p = ciphertext.size();
    if (vector.size() != kVectorSize || p < kBlock || p % kBlock != 0)
        return std::nullopt;
    QByteArray plain = std::move(ciphertext);
    unsigned char *bytes = bytesOf(plain.data());
    if (!runCipher(false, bytesOf(vector.constData()), bytes, bytes, p))
        return std::nullopt;
    const unsigned char *trailer = bytes + p - kBlock;
    for (qsizetype i = 0; i < kTrailerZeros; ++i)
        if (trailer[i] != 0)
            return std::nullopt;
    const quint64 n = (quint64(bytes[p - 4]) << 24) | (quint64(bytes[p - 3]) << 16) | (quint64(bytes[p - 2]) << 8)
        | quint64(bytes[p - 1]);
    // L - 32 = P - 16: the list cannot reach into the last block.
    if (n > quint64(p - kBlock))
        return std::nullopt;
    plain.truncate(qsizetype(n));
    return plain;
}

} // namespace tunelo
