/*
 * Converts between bytes and Base64 text by passing groups of three bytes through an integer as
 * four 6-bit values. Encoding indexes one alphabet string, and decoding uses a table computed from
 * that same string at compile time, so the two directions agree. The decoder keeps its partial
 * group while it skips characters, so line feeds may fall anywhere in the text.
 */
#include "Base64.h"

#include <array>
#include <cstdint>

namespace tunelo {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Both markers are negative, so they cannot collide with a decoded value, which is 0 to 63.
constexpr int kNotInAlphabet = -1;
constexpr int kPadding = -2;

constexpr std::array<int, 256> makeDecodeTable()
{
    std::array<int, 256> table{};
    for (int &entry : table)
        entry = kNotInAlphabet;
    for (int value = 0; value < 64; ++value)
        table[static_cast<unsigned char>(kAlphabet[value])] = value;
    table[static_cast<unsigned char>('=')] = kPadding;
    return table;
}

constexpr std::array<int, 256> kDecodeTable = makeDecodeTable();

} // namespace

QString base64EncodingWithLineLength(const QByteArray &data, unsigned lineLength)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    const qsizetype size = data.size();

    QByteArray text;
    const qsizetype groups = (size + 2) / 3;
    text.reserve(groups * 4 + (lineLength ? groups * 4 / qsizetype(lineLength) + 1 : 0));

    unsigned sinceLineFeed = 0;
    for (qsizetype i = 0; i < size; i += 3) {
        const qsizetype left = size - i;
        // Bytes past the end are not read and count as zero. For "Ma" (0x4d 0x61) the triple is
        // 0x4d6100, which gives the values 19, 22 and 4 and the text "TWE=".
        const std::uint32_t triple = std::uint32_t(bytes[i]) << 16
            | (left > 1 ? std::uint32_t(bytes[i + 1]) << 8 : 0u)
            | (left > 2 ? std::uint32_t(bytes[i + 2]) : 0u);
        text.append(kAlphabet[(triple >> 18) & 0x3f]);
        text.append(kAlphabet[(triple >> 12) & 0x3f]);
        text.append(left > 1 ? kAlphabet[(triple >> 6) & 0x3f] : '=');
        text.append(left > 2 ? kAlphabet[triple & 0x3f] : '=');

        if (lineLength != 0) {
            sinceLineFeed += 4;
            if (sinceLineFeed >= lineLength) {
                text.append('\n');
                sinceLineFeed = 0;
            }
        }
    }
    return QString::fromLatin1(text);
}

QString base64Encoding(const QByteArray &data)
{
    return base64EncodingWithLineLength(data, 0);
}

QByteArray dataWithBase64EncodedString(const std::optional<QString> &string)
{
    if (!string)
        return {};
    // The dereferenced value is a QString, so this picks the other overload and does not call
    // itself.
    return dataWithBase64EncodedString(*string);
}

QByteArray dataWithBase64EncodedString(const QString &string)
{
    const QByteArray utf8 = string.toUtf8();

    QByteArray data;
    data.reserve(utf8.size() / 4 * 3 + 2);

    std::uint32_t pending = 0; // the 6-bit values of the current group, oldest highest
    int count = 0;
    for (const char c : utf8) {
        // The cast keeps the index within 0 to 255 where char is signed. The UTF-8 bytes of
        // non-ASCII characters are 0x80 or above, so they are skipped.
        const int value = kDecodeTable[static_cast<unsigned char>(c)];
        if (value == kNotInAlphabet)
            continue;
        if (value == kPadding) {
            // A lone value carries only 6 bits, less than a byte: that group gives nothing.
            if (count == 2) {
                data.append(char((pending >> 4) & 0xff));
            } else if (count == 3) {
                // Three values hold 18 bits, and the lowest 2 are dropped: 19, 22 and 4 from
                // "TWE=" give back 0x4d and 0x61.
                data.append(char((pending >> 10) & 0xff));
                data.append(char((pending >> 2) & 0xff));
            }
            return data;
        }
        pending = (pending << 6) | std::uint32_t(value);
        if (++count == 4) {
            data.append(char((pending >> 16) & 0xff));
            data.append(char((pending >> 8) & 0xff));
            data.append(char(pending & 0xff));
            pending = 0;
            count = 0;
        }
    }
    return data;
}

} // namespace tunelo
