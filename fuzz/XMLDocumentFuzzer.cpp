// Any bytes given as a web-service answer must load as a document or give an error, never a
// crash or a hang; and whatever loads must answer the clients' kinds of query.
#include "XMLDocument.h"

#include <cstdint>
#include <cstdlib>

using tunelo::XMLDocument;
using tunelo::XMLNode;

namespace {

// Touches everything a client reads of a node, and a child query below it.
void visit(const XMLNode &node)
{
    (void)node.name();
    (void)node.stringValue();
    (void)node.attributes();
    (void)node.attribute(QStringLiteral("id"));
    (void)node.child(QStringLiteral("name")).stringValue();
    for (const XMLNode &audio : node.nodesForXPath(QStringLiteral("audio/audio")))
        (void)audio.child(QStringLiteral("url")).stringValue();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const auto document = XMLDocument::fromData(bytes, &error);
    if (!document) {
        if (error.isEmpty())
            std::abort(); // a refusal always says why
        return 0;
    }
    if (document->rootElement().isNull())
        std::abort();
    (void)document->stringForXPath(QStringLiteral("response/status/message"));
    (void)document->stringForXPath(QStringLiteral("count(//*)"));
    for (const XMLNode &node : document->nodesForXPath(QStringLiteral("response/artists/artist")))
        visit(node);
    int visited = 0;
    for (const XMLNode &node : document->nodesForXPath(QStringLiteral("//*|//@*"))) {
        if (++visited > 256)
            break;
        visit(node);
    }
    return 0;
}
