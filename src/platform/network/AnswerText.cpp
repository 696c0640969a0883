/*
 * Decoding text here takes two stages: settle on one encoding, then decode strictly with it. A
 * declared name counts only if it is well formed and Qt has a decoder for it, so an unusable name
 * falls through to the next source. The functions share no state and work on the raw bytes.
 */
#include "AnswerText.h"

#include <QStringDecoder>

#include <cctype>

namespace tunelo {

namespace {

// An XML declaration is short; one that does not end within this is no declaration.
constexpr qsizetype kDeclarationSearch = 1024;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// XML's EncName: a letter, then letters, digits, '.', '_' and '-'.
bool isEncodingName(const QByteArray &name)
{
    // The cast matters: std::isalpha is undefined for negative values, which a byte above 127
    // gives where char is signed.
    if (name.isEmpty() || !std::isalpha(static_cast<unsigned char>(name.front())))
        return false;
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

bool isKnown(const QByteArray &name)
{
    // The syntax check runs first because the decoder takes a C string: a name with an embedded
    // NUL would otherwise be judged only by its front part.
    return isEncodingName(name) && QStringDecoder(name.constData()).isValid();
}

bool startsWithByteOrderMark(const QByteArray &data)
{
    return QStringConverter::encodingForData(data).has_value();
}

} // namespace

QByteArray xmlDeclarationEncoding(const QByteArray &data)
{
    // The size test guards at(5). Requiring a space there turns away "<?xml-stylesheet".
    if (!data.startsWith("<?xml") || data.size() < 6 || !isSpace(data.at(5)))
        return {};
    const qsizetype end = data.indexOf("?>");
    if (end < 0 || end > kDeclarationSearch)
        return {};
    const QByteArray declaration = data.left(end);
    qsizetype at = 0;
    while ((at = declaration.indexOf("encoding", at)) >= 0) {
        const bool standsAlone = at > 0 && isSpace(declaration.at(at - 1));
        qsizetype i = at + 8;
        // Moved past the word before any continue, or the search would find the same match
        // forever.
        at = i;
        if (!standsAlone)
            continue;
        while (i < declaration.size() && isSpace(declaration.at(i)))
            ++i;
        if (i >= declaration.size() || declaration.at(i) != '=')
            continue;
        ++i;
        while (i < declaration.size() && isSpace(declaration.at(i)))
            ++i;
        if (i >= declaration.size() || (declaration.at(i) != '"' && declaration.at(i) != '\''))
            continue;
        const char quote = declaration.at(i);
        const qsizetype close = declaration.indexOf(quote, i + 1);
        if (close < 0)
            return {};
        // For <?xml version="1.0" encoding="UTF-8"?> the quotes sit at 29 and 35, so this takes 5
        // bytes from 30.
        return declaration.mid(i + 1, close - i - 1);
    }
    return {};
}

QByteArray declaredTextEncoding(const QByteArray &data, const QString &contentTypeCharset)
{
    if (startsWithByteOrderMark(data))
        return {};
    const QByteArray charset = contentTypeCharset.trimmed().toLatin1();
    if (isKnown(charset))
        return charset;
    const QByteArray declared = xmlDeclarationEncoding(data);
    if (isKnown(declared))
        return declared;
    return {};
}

std::optional<QString> answerText(const QByteArray &data, const QString &contentTypeCharset)
{
    const std::optional<QStringConverter::Encoding> byteOrder = QStringConverter::encodingForData(data);
    const QByteArray declared = declaredTextEncoding(data, contentTypeCharset);
    // The mark must be tested first: declared is empty then too, and UTF-16 would be decoded as
    // UTF-8.
    QStringDecoder decoder = byteOrder ? QStringDecoder(*byteOrder)
        : declared.isEmpty()           ? QStringDecoder(QStringConverter::Utf8)
                                       : QStringDecoder(declared.constData());
    // Naming QString forces the conversion here; with auto it would be deferred, and hasError()
    // would be asked too early.
    QString text = decoder(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace tunelo
