/*
 * Keeps a mutex-guarded list of registrations and delivers each posted notification synchronously,
 * on the posting thread, to the handlers that match its name and object. Posting first copies the
 * matches under the lock, then calls them one by one in registration order. Observers and objects
 * are only compared as addresses, never dereferenced.
 */
#include "NotificationCenter.h"

#include <QMutexLocker>

#include <algorithm>

namespace tunelo {

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

void NotificationCenter::addObserver(const void *observer, const QString &name, const void *object, Handler handler)
{
    QMutexLocker locker(&m_mutex);
    // Adding the same observer twice makes two registrations with different serials, and both are
    // called.
    m_registrations.push_back(
        {observer, name, object, std::make_shared<Handler>(std::move(handler)), m_nextSerial++});
}

void NotificationCenter::removeObserver(const void *observer)
{
    QMutexLocker locker(&m_mutex);
    std::erase_if(m_registrations, [&](const Registration &r) { return r.observer == observer; });
}

void NotificationCenter::removeObserver(const void *observer, const QString &name, const void *object)
{
    QMutexLocker locker(&m_mutex);
    std::erase_if(m_registrations, [&](const Registration &r) {
        // An empty name or null object widens the removal; a specific object leaves registrations
        // made with a null object in place.
        return r.observer == observer && (name.isEmpty() || r.name == name)
            && (!object || r.object == object);
    });
}

void NotificationCenter::postNotification(const QString &name, const void *object, DictionaryPtr userInfo)
{
    // Handlers run without the lock, so that they may add or remove observers (themselves
    // included); one removed by an earlier handler of this post is no longer called.
    std::vector<std::pair<quint64, std::shared_ptr<Handler>>> matching;
    {
        QMutexLocker locker(&m_mutex);
        // Sharing the handler keeps it alive even if it removes its own registration while
        // running.
        for (const Registration &r : m_registrations)
            if ((r.name.isEmpty() || r.name == name) && (!r.object || r.object == object))
                matching.emplace_back(r.serial, r.handler);
    }
    const Notification notification{name, object, std::move(userInfo)};
    for (const auto &[serial, handler] : matching) {
        {
            QMutexLocker locker(&m_mutex);
            // Comparing serials rather than observers keeps a handler removed and added again
            // during this post from passing for the old one.
            const bool stillRegistered = std::any_of(m_registrations.begin(), m_registrations.end(),
                                                     [serial = serial](const Registration &r) { return r.serial == serial; });
            if (!stillRegistered)
                continue;
        }
        (*handler)(notification);
    }
}

} // namespace tunelo
