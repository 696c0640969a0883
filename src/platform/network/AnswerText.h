#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tunelo {

// The encoding an outside answer declares for its text, as a name QStringDecoder knows: the
// charset of its Content-Type first (the server's word stands over the document's, as HTTP
// has it), then the encoding in its XML declaration. Empty when the bytes begin with a
// byte-order mark, which says it for itself, and when nothing names an encoding that is known:
// the text is then UTF-8.
QByteArray declaredTextEncoding(const QByteArray &data, const QString &contentTypeCharset);

// The encoding named in the XML declaration at the start of the bytes, as written; empty
// without a declaration or an encoding in it.
QByteArray xmlDeclarationEncoding(const QByteArray &data);

// The answer read as text in the encoding it declares (see above). Nothing when its bytes are
// not valid text in that encoding.
std::optional<QString> answerText(const QByteArray &data, const QString &contentTypeCharset);

} // namespace tunelo
