#pragma once

#include "BaseNode.h"

#include <QTextDocumentFragment>

#include <memory>

class QTextDocument;

namespace tunelo {

class ChildNode;
using ChildNodePtr = std::shared_ptr<ChildNode>;

// The node every entry, group and separator of the source list is made of. Beside the base keys
// it has a free description and a free, editable rich text ("text", a QTextDocumentFragment as a
// keyed value; a plain QString is accepted too).
class ChildNode : public BaseNode {
public:
    static ChildNodePtr create();     // init
    static ChildNodePtr createLeaf(); // initLeaf
    static ChildNodePtr initWithDictionary(const DictionaryPtr &dictionary);
    ~ChildNode() override;

    QStringList mutableKeys() const override;
    QVariant valueForKey(const QString &key) const override;
    void setValueForKey(const QVariant &value, const QString &key) override;

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    QString description() const { return m_description; }
    void setDescription(const QString &description) { m_description = description; }

    // The storage itself, for editing in place.
    QTextDocument &text() const { return *m_text; }
    // Replaces the whole content; plain text takes the format the storage starts with.
    void setText(const QString &plainText);
    // Replaces the whole content with the fragment and its formats.
    void setText(const QTextDocumentFragment &richText);

protected:
    ChildNode();
    NodePtr makeNode() const override;
    QString className() const override;

private:
    QString m_description;
    std::unique_ptr<QTextDocument> m_text;
    bool m_enabled = true;
};

} // namespace tunelo

Q_DECLARE_METATYPE(QTextDocumentFragment)
