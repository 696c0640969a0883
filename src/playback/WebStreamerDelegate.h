#pragma once

#include "Dictionary.h"

namespace tunelo {

// What a streamer tells the library about the song it plays. Both calls arrive on the main
// thread, later than the event that caused them.
class WebStreamerDelegate {
public:
    virtual ~WebStreamerDelegate() = default;

    // The song could not be streamed (the streamer's first error).
    virtual void fileNotFound(const RecordPtr &track) = 0;
    // The fully streamed song was written to its file in the music folder.
    virtual void exportedFile(const RecordPtr &track) = 0;
};

} // namespace tunelo
