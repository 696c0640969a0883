#pragma once

#include "WebStreamerDelegate.h"

#include <QPointer>

namespace tunelo {

class PWDataManager;

// The data manager is the streamers' delegate in the program. It is a QObject owned elsewhere,
// so a streamer's counted reference goes to this forwarder, which outlives a manager that is
// gone. (A header of its own: the data manager's headers and the read stream's do not mix.)
class DataManagerStreamerDelegate : public WebStreamerDelegate {
public:
    explicit DataManagerStreamerDelegate(PWDataManager *dataManager);

    void fileNotFound(const RecordPtr &track) override;
    void exportedFile(const RecordPtr &track) override;

private:
    QPointer<PWDataManager> m_dataManager;
};

} // namespace tunelo
