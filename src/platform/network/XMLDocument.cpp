/*
 * Parses a web service's answer into a pugixml tree and reads it through light node handles.
 * fromData() checks size and blankness, settles the encoding, parses, and then checks the top
 * level and the depth, so an XMLDocument it returns has exactly one root element. Each XMLNode
 * pairs raw pugixml pointers with a shared pointer to the tree, which keeps those pointers valid.
 * Queries start at a node and wrap what they find in the same way.
 */
#include "XMLDocument.h"

#include "AnswerText.h"

#include <QStringDecoder>

#include <pugixml.hpp>

#include <algorithm>
#include <exception>

namespace tunelo {

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QString text(const pugi::char_t *utf8)
{
    return QString::fromUtf8(utf8);
}

// Text content gathered without recursion: a hostile document may be deep, and the walk
// follows pugixml's parent and sibling links instead of the native stack.
QString textContent(pugi::xml_node root)
{
    // Gathered as UTF-8 bytes and decoded once at the end. For <a>x<b>y</b>z</a> the walk goes x,
    // b, y, climbs back to b, and moves on to z, giving "xyz".
    QByteArray content;
    pugi::xml_node node = root.first_child();
    while (node && node != root) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
            content.append(node.value());
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        // Climbs until some ancestor has a next sibling. Stopping at root matters: its own
        // siblings are outside the content asked for.
        while (node != root && !node.next_sibling())
            node = node.parent();
        if (node != root)
            node = node.next_sibling();
    }
    return QString::fromUtf8(content);
}

// The deepest level of nodes, walked the same way; stops once past the limit.
int depthOf(const pugi::xml_document &document, int limit)
{
    // Top-level nodes are level 1 and text counts as a level too: <a><b>x</b></a> gives 3.
    int depth = 1;
    int deepest = 1;
    pugi::xml_node node = document.first_child();
    while (node) {
        if (node.first_child()) {
            node = node.first_child();
            deepest = std::max(deepest, ++depth);
            // One level past the limit is enough for the caller to refuse, so the rest of the tree
            // is not walked.
            if (deepest > limit)
                return deepest;
            continue;
        }
        while (!node.next_sibling()) {
            node = node.parent();
            --depth;
            // Back at the document node, the last top-level branch is done. Without this test the
            // climb would go on from a null parent.
            if (node == document)
                return deepest;
        }
        node = node.next_sibling();
    }
    return deepest;
}

bool isBlank(const QByteArray &data)
{
    for (const char c : data)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    return true;
}

} // namespace

XMLNode::Kind XMLNode::kind() const
{
    // Asked before m_node, since an attribute's handle carries its element there as well and would
    // pass for that element.
    if (m_attribute)
        return Kind::Attribute;
    if (!m_node)
        return Kind::Null;
    switch (pugi::xml_node(m_node).type()) {
    case pugi::node_document:
        return Kind::Document;
    case pugi::node_element:
        return Kind::Element;
    default:
        return Kind::Text;
    }
}

QString XMLNode::name() const
{
    if (m_attribute)
        return text(pugi::xml_attribute(m_attribute).name());
    if (m_node && pugi::xml_node(m_node).type() == pugi::node_element)
        return text(pugi::xml_node(m_node).name());
    return {};
}

QString XMLNode::stringValue() const
{
    if (m_attribute)
        return text(pugi::xml_attribute(m_attribute).value());
    if (!m_node)
        return {};
    const pugi::xml_node node(m_node);
    switch (node.type()) {
    case pugi::node_document:
    case pugi::node_element:
        return textContent(node);
    default:
        return text(node.value());
    }
}

QString XMLNode::attribute(const QString &name) const
{
    if (m_attribute || !m_node)
        return {};
    // A missing attribute is a null handle in pugixml, whose value is an empty string;
    // hasAttribute() tells that from an attribute present but empty.
    return text(pugi::xml_node(m_node).attribute(name.toUtf8().constData()).value());
}

bool XMLNode::hasAttribute(const QString &name) const
{
    if (m_attribute || !m_node)
        return false;
    return bool(pugi::xml_node(m_node).attribute(name.toUtf8().constData()));
}

QList<std::pair<QString, QString>> XMLNode::attributes() const
{
    QList<std::pair<QString, QString>> result;
    if (m_attribute || !m_node)
        return result;
    for (const pugi::xml_attribute attribute : pugi::xml_node(m_node).attributes())
        result.append({text(attribute.name()), text(attribute.value())});
    return result;
}

XMLNode XMLNode::child(const QString &name) const
{
    if (m_attribute || !m_node)
        return {};
    const pugi::xml_node found = pugi::xml_node(m_node).child(name.toUtf8().constData());
    return found ? XMLNode(m_document, found.internal_object()) : XMLNode();
}

QList<XMLNode> XMLNode::children() const
{
    QList<XMLNode> result;
    if (m_attribute || !m_node)
        return result;
    for (const pugi::xml_node node : pugi::xml_node(m_node).children())
        if (node.type() == pugi::node_element)
            result.append(XMLNode(m_document, node.internal_object()));
    return result;
}

QList<XMLNode> XMLNode::nodesForXPath(const QString &query, QString *error) const
{
    QList<XMLNode> result;
    if (!m_node) {
        setError(error, QStringLiteral("There is no node to query."));
        return result;
    }
    // XPath needs the owning element beside the attribute, or steps such as ".." would have
    // nowhere to go.
    const pugi::xpath_node context = m_attribute
        ? pugi::xpath_node(pugi::xml_attribute(m_attribute), pugi::xml_node(m_node))
        : pugi::xpath_node(pugi::xml_node(m_node));
    try {
        const pugi::xpath_query compiled(query.toUtf8().constData());
        // An expression like count(item) compiles but yields a number; checking first gives it a
        // message of its own instead of an exception.
        if (compiled.return_type() != pugi::xpath_type_node_set) {
            setError(error, QStringLiteral("The XPath expression \"%1\" does not select nodes.").arg(query));
            return result;
        }
        const pugi::xpath_node_set nodes = compiled.evaluate_node_set(context);
        result.reserve(qsizetype(nodes.size()));
        for (const pugi::xpath_node &node : nodes) {
            // For an attribute, parent() is the element that carries it, which is what XMLNode
            // keeps in m_node.
            if (node.attribute())
                result.append(XMLNode(m_document, node.parent().internal_object(), node.attribute().internal_object()));
            else
                result.append(XMLNode(m_document, node.node().internal_object()));
        }
    } catch (const pugi::xpath_exception &exception) {
        setError(error, QStringLiteral("The XPath expression \"%1\" is malformed: %2.")
                            .arg(query, text(exception.result().description())));
        result.clear();
    } catch (const std::exception &) {
        setError(error, QStringLiteral("The XPath expression \"%1\" could not be evaluated.").arg(query));
        result.clear();
    }
    return result;
}

QString XMLNode::stringForXPath(const QString &query) const
{
    if (!m_node)
        return {};
    const pugi::xpath_node context = m_attribute
        ? pugi::xpath_node(pugi::xml_attribute(m_attribute), pugi::xml_node(m_node))
        : pugi::xpath_node(pugi::xml_node(m_node));
    try {
        const pugi::xpath_query compiled(query.toUtf8().constData());
        // Works for every result type, unlike nodesForXPath(): count(item) over three items gives
        // "3".
        return text(compiled.evaluate_string(context).c_str());
    } catch (const std::exception &) {
        return {};
    }
}

std::optional<XMLDocument> XMLDocument::fromData(const QByteArray &data, QString *error)
{
    return fromData(data, QString(), error);
}

std::optional<XMLDocument> XMLDocument::fromData(const QByteArray &data, const QString &contentTypeCharset,
                                                 QString *error)
{
    // Counted in bytes as received; exactly 67108864 still passes, and the shift by 20 turns that
    // into the 64 of the message.
    if (data.size() > maximumSize) {
        setError(error, QStringLiteral("The answer is larger than %1 MB.").arg(maximumSize >> 20));
        return std::nullopt;
    }
    if (isBlank(data)) {
        setError(error, QStringLiteral("The answer is empty."));
        return std::nullopt;
    }
    // pugixml reads only the Unicode encodings and Latin-1 by itself: text in any other
    // declared encoding reaches it as UTF-8. Without a declaration (or with a byte-order mark)
    // it finds the encoding in the bytes.
    const QByteArray encoding = declaredTextEncoding(data, contentTypeCharset);
    QByteArray utf8;
    pugi::xml_encoding readAs = pugi::encoding_auto;
    const bool isUtf8 = QStringConverter::encodingForName(encoding.constData()) == QStringConverter::Utf8;
    if (!encoding.isEmpty()) {
        // Fixed rather than detected, because converted text still carries its old declaration:
        // ISO-8859-1 text already turned into UTF-8 would otherwise be decoded a second time.
        readAs = pugi::encoding_utf8;
        if (!isUtf8) {
            QStringDecoder decoder(encoding.constData());
            utf8 = QString(decoder(data)).toUtf8();
        }
    }
    // Refers to one of the two arrays without copying. load_buffer() makes its own copy, so
    // neither has to outlive this call.
    const QByteArray &input = encoding.isEmpty() || isUtf8 ? data : utf8;

    auto document = std::make_shared<pugi::xml_document>();
    // The default options (character data, entity and character references, normalised line
    // ends and attribute white space; a DOCTYPE skipped, never interpreted), as a fragment:
    // pugixml would otherwise drop text outside the root element silently, and XML forbids it.
    const pugi::xml_parse_result parsed = document->load_buffer(
        input.constData(), size_t(input.size()), pugi::parse_default | pugi::parse_fragment, readAs);
    if (!parsed) {
        if (parsed.status == pugi::status_no_document_element)
            setError(error, QStringLiteral("The answer holds no XML element."));
        else
            setError(error, QStringLiteral("The answer is not well-formed XML: %1 at byte %2.")
                                .arg(text(parsed.description()))
                                .arg(qint64(parsed.offset)));
        return std::nullopt;
    }
    int elements = 0;
    // White space around the root does not count as text here: the default options drop runs that
    // hold nothing else.
    for (const pugi::xml_node node : document->children()) {
        if (node.type() == pugi::node_element) {
            ++elements;
        } else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            setError(error, QStringLiteral("The answer is not well-formed XML: text outside the root element."));
            return std::nullopt;
        }
    }
    if (elements != 1) {
        setError(error, elements ? QStringLiteral("The answer is not well-formed XML: more than one root element.")
                                 : QStringLiteral("The answer holds no XML element."));
        return std::nullopt;
    }
    // Exactly 1024 levels pass. With text in the innermost element, 1023 nested elements fit and
    // 1024 are refused, as the text makes level 1025.
    if (depthOf(*document, maximumDepth) > maximumDepth) {
        setError(error, QStringLiteral("The answer is nested more than %1 levels deep.").arg(maximumDepth));
        return std::nullopt;
    }
    XMLDocument result;
    result.m_document = std::move(document);
    return result;
}

XMLNode XMLDocument::documentNode() const
{
    // pugixml's node handles are not const-aware; the document is never changed through them.
    auto *document = const_cast<pugi::xml_document *>(m_document.get());
    return XMLNode(m_document, document->internal_object());
}

XMLNode XMLDocument::rootElement() const
{
    // Not null for a document from fromData(), which has already insisted on one root element.
    return XMLNode(m_document, m_document->document_element().internal_object());
}

} // namespace tunelo
