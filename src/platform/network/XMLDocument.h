#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace pugi {
class xml_document;
struct xml_node_struct;
struct xml_attribute_struct;
} // namespace pugi

namespace tunelo {

// One node of an XMLDocument: the document itself, an element, an attribute or a run of text.
// A node keeps its document alive, so nodes may outlive the XMLDocument value they came from.
// A null node (a missing child, an empty result) answers empty strings and no children.
class XMLNode {
public:
    enum class Kind { Null, Document, Element, Attribute, Text };

    XMLNode() = default;

    Kind kind() const;
    bool isNull() const { return kind() == Kind::Null; }

    // The element's or attribute's name as written (with any prefix); empty for the others.
    QString name() const;
    // The XPath string value: an element's or the document's text content (all text below it,
    // in document order), an attribute's value, a text node's text.
    QString stringValue() const;

    // An attribute of an element, empty when it has none of that name.
    QString attribute(const QString &name) const;
    bool hasAttribute(const QString &name) const;
    QList<std::pair<QString, QString>> attributes() const;

    // The first child element of that name (a null node when there is none), and all child elements.
    XMLNode child(const QString &name) const;
    QList<XMLNode> children() const;

    // The nodes an XPath 1.0 expression selects with this node as the context, in document
    // order. An expression that does not parse, or does not give a node set, gives no nodes
    // and the reason in *error.
    QList<XMLNode> nodesForXPath(const QString &query, QString *error = nullptr) const;
    // The expression's value as an XPath string: for a node set, the string value of its first
    // node; empty when the expression does not parse.
    QString stringForXPath(const QString &query) const;

private:
    friend class XMLDocument;
    XMLNode(std::shared_ptr<const pugi::xml_document> document, pugi::xml_node_struct *node,
            pugi::xml_attribute_struct *attribute = nullptr)
        : m_document(std::move(document)), m_node(node), m_attribute(attribute)
    {
    }

    std::shared_ptr<const pugi::xml_document> m_document;
    pugi::xml_node_struct *m_node = nullptr;           // for an attribute: its element
    pugi::xml_attribute_struct *m_attribute = nullptr;
};

// A parsed XML document queried with XPath, for the answers of web services.
//
// Loading refuses, with a one-line description: an empty body, input that is not well-formed
// XML (an HTML page usually is not), a document with text or more than one element at the top
// level, nesting deeper than maximumDepth, and input larger than maximumSize. A document type
// declaration is skipped without being read, so no entity of the document's own is ever
// expanded; only the five predefined entities and character references are.
class XMLDocument {
public:
    static constexpr qsizetype maximumSize = 64 * 1024 * 1024;
    static constexpr int maximumDepth = 1024;

    // The bytes are read in the encoding the answer declares (the charset of its Content-Type,
    // else its XML declaration, see declaredTextEncoding), UTF-8 when it declares none.
    static std::optional<XMLDocument> fromData(const QByteArray &data, QString *error = nullptr);
    static std::optional<XMLDocument> fromData(const QByteArray &data, const QString &contentTypeCharset,
                                               QString *error = nullptr);

    XMLNode documentNode() const;
    XMLNode rootElement() const;

    // Queries with the document node as the context, so "response/status" starts at the root
    // element "response".
    QList<XMLNode> nodesForXPath(const QString &query, QString *error = nullptr) const
    {
        return documentNode().nodesForXPath(query, error);
    }
    QString stringForXPath(const QString &query) const { return documentNode().stringForXPath(query); }

private:
    XMLDocument() = default;
    std::shared_ptr<const pugi::xml_document> m_document;
};

} // namespace tunelo
