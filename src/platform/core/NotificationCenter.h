#pragma once

#include "Dictionary.h"

#include <QMutex>
#include <QString>

#include <functional>
#include <vector>

namespace tunelo {

struct Notification {
    QString name;
    const void *object = nullptr;
    DictionaryPtr userInfo;
};

// Named notifications from one object to any number of observers. A post calls the observers
// synchronously on the posting thread, in the order they were added.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification &)>;

    static NotificationCenter &defaultCenter();

    // `object` null observes the name from any sender; `name` empty observes every name.
    void addObserver(const void *observer, const QString &name, const void *object, Handler handler);
    // Removes every registration of the observer, or only those for a name and sender.
    void removeObserver(const void *observer);
    void removeObserver(const void *observer, const QString &name, const void *object = nullptr);

    void postNotification(const QString &name, const void *object = nullptr, DictionaryPtr userInfo = {});

private:
    struct Registration {
        const void *observer;
        QString name;
        const void *object;
        std::shared_ptr<Handler> handler;
        quint64 serial;
    };

    QMutex m_mutex;
    std::vector<Registration> m_registrations;
    quint64 m_nextSerial = 0;
};

} // namespace tunelo
