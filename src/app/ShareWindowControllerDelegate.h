#pragma once

namespace tunelo {

class ShareWindowController;

// Who hears that the listener pressed OK in the share dialog.
class ShareWindowControllerDelegate {
public:
    virtual ~ShareWindowControllerDelegate() = default;
    // The dialog's title, description, tags and follow-up are final when this is sent.
    virtual void performShare(ShareWindowController *sender) = 0;
};

} // namespace tunelo
