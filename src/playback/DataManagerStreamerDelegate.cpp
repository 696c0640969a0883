/*
 * Passes the streamers' reports on to the data manager, checking the weak pointer on each call, so
 * a report to a destroyed manager is dropped.
 */
#include "DataManagerStreamerDelegate.h"

#include "PWDataManager.h"

namespace tunelo {

DataManagerStreamerDelegate::DataManagerStreamerDelegate(PWDataManager *dataManager) : m_dataManager(dataManager) {}

void DataManagerStreamerDelegate::fileNotFound(const RecordPtr &track)
{
    if (m_dataManager)
        m_dataManager->fileNotFound(track);
}

void DataManagerStreamerDelegate::exportedFile(const RecordPtr &track)
{
    if (m_dataManager)
        m_dataManager->exportedFile(track);
}

} // namespace tunelo
