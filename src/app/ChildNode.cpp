/*
 * Adds a description and an editable rich text to a tree node, reachable both through typed
 * accessors and through string keys. Keyed reads and writes handle the two keys here and pass any
 * other key to BaseNode. The factories are the way in, as the constructor is protected, and they
 * hand out shared pointers.
 */
#include "ChildNode.h"

#include <QTextCursor>
#include <QTextDocument>

namespace tunelo {

namespace {
const QString kDescription = QStringLiteral("description");
const QString kText = QStringLiteral("text");
} // namespace

ChildNode::ChildNode()
    : m_description(QStringLiteral("- empty description -")), m_text(std::make_unique<QTextDocument>())
{
    setNodeTitle(QString(QLatin1String("")));
}

ChildNode::~ChildNode() = default;

ChildNodePtr ChildNode::create()
{
    return ChildNodePtr(new ChildNode);
}

ChildNodePtr ChildNode::createLeaf()
{
    ChildNodePtr node = create();
    node->setLeaf(true);
    return node;
}

ChildNodePtr ChildNode::initWithDictionary(const DictionaryPtr &dictionary)
{
    ChildNodePtr node = create();
    node->takeDictionary(dictionary);
    return node;
}

NodePtr ChildNode::makeNode() const
{
    return create();
}

QString ChildNode::className() const
{
    return QStringLiteral("ChildNode");
}

QStringList ChildNode::mutableKeys() const
{
    return BaseNode::mutableKeys() << kDescription << kText;
}

QVariant ChildNode::valueForKey(const QString &key) const
{
    // A null description reads as an invalid QVariant; an empty one that is not null still reads
    // as a string.
    if (key == kDescription)
        return m_description.isNull() ? QVariant() : QVariant(m_description);
    // The fragment is a copy of the content, so later edits of the document do not change a value
    // already handed out.
    if (key == kText)
        return QVariant::fromValue(QTextDocumentFragment(m_text.get()));
    return BaseNode::valueForKey(key);
}

void ChildNode::setValueForKey(const QVariant &value, const QString &key)
{
    if (key == kDescription)
        setDescription(value.toString());
    else if (key == kText) {
        // The fragment type must be tested first: QVariant::toString() would give an empty string
        // for it and wipe the text.
        if (value.metaType() == QMetaType::fromType<QTextDocumentFragment>())
            setText(value.value<QTextDocumentFragment>());
        else
            setText(value.toString());
    } else
        BaseNode::setValueForKey(value, key);
}

void ChildNode::setText(const QString &plainText)
{
    QTextCursor cursor(m_text.get());
    cursor.movePosition(QTextCursor::Start);
    // The format has to be read before the selection is made, while the cursor still stands at the
    // start.
    const QTextCharFormat format = cursor.charFormat();
    cursor.select(QTextCursor::Document);
    cursor.insertText(plainText, format);
}

void ChildNode::setText(const QTextDocumentFragment &richText)
{
    QTextCursor cursor(m_text.get());
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.insertFragment(richText);
}

} // namespace tunelo
