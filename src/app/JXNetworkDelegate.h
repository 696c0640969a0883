#pragma once

namespace tunelo {

// What the network watcher tells its delegate. Every callback is optional: a delegate overrides a
// callback together with its implements...() twin, and the watcher sends only those whose twin
// answers true.
class JXNetworkDelegate {
public:
    virtual ~JXNetworkDelegate() = default;

    virtual bool implementsConnectedToInternetNotification() const { return false; }
    virtual void connectedToInternetNotification() {}

    virtual bool implementsDisconnectedFromInternetNotification() const { return false; }
    virtual void disconnectedFromInternetNotification() {}

    // The machine is about to sleep.
    virtual bool implementsPause() const { return false; }
    virtual void pause() {}
};

} // namespace tunelo
