#pragma once

#include <QString>

#include <functional>

namespace tunelo {

// Shows a file in the desktop's file manager with the file selected: the freedesktop
// FileManager1 interface on the session bus where a file manager offers it, else the file's
// folder opened by the desktop. A path that names no file is left alone; answers whether the
// desktop was asked at all.
bool selectFileInFileViewer(const QString &path);

// Tests put a stand-in here so that no file manager starts; an empty function puts the desktop
// back.
void setFileViewerForTesting(std::function<void(const QString &path)> viewer);

} // namespace tunelo
