#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <chrono>
#include <thread>

namespace tunelo::test {

// A network namespace of the test's own: made by a thread of its own with unshare() and held only
// by a file descriptor, so it vanishes when the value goes, and also when the test program dies
// on the way; the machine's own links and routes are never touched. Needs root and iproute2's `ip`.
class ScratchNetworkNamespace {
public:
    // None when it cannot be made; `whyNot` then says why, for the skip message.
    static std::unique_ptr<ScratchNetworkNamespace> make(QString *whyNot)
    {
        if (::geteuid() != 0) {
            *whyNot = QStringLiteral("needs root to make a network namespace");
            return nullptr;
        }
        QString ip = QStandardPaths::findExecutable(QStringLiteral("ip"));
        if (ip.isEmpty())
            ip = QStandardPaths::findExecutable(QStringLiteral("ip"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        if (ip.isEmpty()) {
            *whyNot = QStringLiteral("needs iproute2's ip");
            return nullptr;
        }
        int descriptor = -1;
        int error = 0;
        std::thread([&] {
            if (::unshare(CLONE_NEWNET) != 0) {
                error = errno;
                return;
            }
            descriptor = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
            if (descriptor < 0)
                error = errno;
        }).join();
        if (descriptor < 0) {
            *whyNot = QStringLiteral("cannot make a network namespace: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
            return nullptr;
        }
        auto scratch = std::unique_ptr<ScratchNetworkNamespace>(new ScratchNetworkNamespace(descriptor, ip));
        const QString failure = scratch->ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")});
        if (!failure.isEmpty()) {
            *whyNot = QStringLiteral("ip does not work in a network namespace: ") + failure;
            return nullptr;
        }
        return scratch;
    }

    ~ScratchNetworkNamespace() { ::close(m_descriptor); }
    ScratchNetworkNamespace(const ScratchNetworkNamespace &) = delete;
    ScratchNetworkNamespace &operator=(const ScratchNetworkNamespace &) = delete;

    // Runs `ip` with the arguments inside the namespace: empty when it succeeded, else what it said.
    QString ip(const QStringList &arguments) const
    {
        QProcess process;
        const int descriptor = m_descriptor;
        // A child that cannot enter the namespace ends before it could change the machine's network.
        process.setChildProcessModifier([descriptor] {
            if (::setns(descriptor, CLONE_NEWNET) != 0)
                ::_exit(125);
        });
        process.start(m_ip, arguments);
        if (!process.waitForFinished(30000))
            return QStringLiteral("ip %1 did not finish").arg(arguments.join(QLatin1Char(' ')));
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return QStringLiteral("ip %1: %2").arg(arguments.join(QLatin1Char(' ')),
                                                   QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        return {};
    }

    // Waits until the kernel reports the link's operational state as up (or as anything else):
    // it follows a carrier change a little later, from a kernel worker, so a check right after the
    // `ip` command that caused it may still see the old state. False at the time-out.
    bool waitForOperationalState(const QString &link, bool up, int timeoutMs = 10000) const
    {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            QProcess process;
            const int descriptor = m_descriptor;
            process.setChildProcessModifier([descriptor] {
                if (::setns(descriptor, CLONE_NEWNET) != 0)
                    ::_exit(125);
            });
            process.start(m_ip, {QStringLiteral("-o"), QStringLiteral("link"), QStringLiteral("show"), QStringLiteral("dev"), link});
            if (process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
                const bool isUp = QString::fromLocal8Bit(process.readAllStandardOutput()).contains(QStringLiteral(" state UP "));
                if (isUp == up)
                    return true;
            }
            if (waited.elapsed() > timeoutMs)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Runs `make` with the calling thread inside the namespace: what it opens belongs to it. False
    // when the thread could not enter it (and `make` did not run).
    template<typename Make>
    [[nodiscard]] bool inside(Make make) const
    {
        const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (home < 0)
            return false;
        if (::setns(m_descriptor, CLONE_NEWNET) != 0) {
            ::close(home);
            return false;
        }
        make();
        // A test thread left in the scratch namespace would go on with the wrong network.
        if (::setns(home, CLONE_NEWNET) != 0)
            std::abort();
        ::close(home);
        return true;
    }

private:
    ScratchNetworkNamespace(int descriptor, QString ip)
        : m_descriptor(descriptor)
        , m_ip(std::move(ip))
    {
    }

    int m_descriptor;
    QString m_ip;
};

} // namespace tunelo::test
