#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tunelo {

// Standard Base64 (RFC 4648 alphabet, "=" padding). With a line length k other than 0, a line
// feed follows each group of four characters that brings the line to k or more characters, so
// lines hold a multiple of four characters and the text may end in a line feed.
QString base64EncodingWithLineLength(const QByteArray &data, unsigned lineLength);

// Base64 on a single line.
QString base64Encoding(const QByteArray &data);

// Lenient decoding: characters outside the alphabet are skipped, the first "=" ends the data,
// and an incomplete group at the end without "=" is dropped. No string gives empty data.
QByteArray dataWithBase64EncodedString(const std::optional<QString> &string);
QByteArray dataWithBase64EncodedString(const QString &string);

} // namespace tunelo
