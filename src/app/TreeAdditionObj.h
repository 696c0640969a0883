#pragma once

#include "BaseNode.h"

#include <QString>

#include <optional>

namespace tunelo {

// What the source list's controller asks for when it adds a node: the id (null for a group or
// the separator), the title, and whether the parent is to be selected again afterwards so that
// the next addition lands in the same group. It lives for one add operation.
class TreeAdditionObj {
public:
    TreeAdditionObj(const QString &url, const QString &name, bool selectItsParent)
        : m_nodeURL(url), m_nodeName(name), m_selectItsParent(selectItsParent)
    {
    }

    QString nodeURL() const { return m_nodeURL; }
    QString nodeName() const { return m_nodeName; }
    bool selectItsParent() const { return m_selectItsParent; }
    // Additions always go where the selection says; no caller gives a path.
    std::optional<IndexPath> indexPath() const { return std::nullopt; }

private:
    QString m_nodeURL;
    QString m_nodeName;
    bool m_selectItsParent = false;
};

} // namespace tunelo
