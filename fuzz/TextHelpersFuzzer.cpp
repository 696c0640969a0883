// The text helpers take web answers as they come: none may crash, and a flattened page may hold
// no tag but the plain anchors it rebuilds.
#include "Base64.h"
#include "StringFormat.h"

#include <QRegularExpression>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);

    tunelo::timeString(text);
    tunelo::stringByReplacingNewlineCharactersWithHTMLTags(text);
    const QByteArray decoded = tunelo::dataWithBase64EncodedString(text);
    if (tunelo::dataWithBase64EncodedString(tunelo::base64EncodingWithLineLength(bytes, 76)) != bytes)
        std::abort();
    Q_UNUSED(decoded);

    static const QRegularExpression tag(QStringLiteral("<(?!a href=\"tunelo://[^\"<>]*\">|/a>)"));
    const QString flat = tunelo::flattenHTMLIgnoringTuneloLinks(text);
    if (flat.contains(tag))
        std::abort();
    return 0;
}
