#pragma once

#include "PWDataManagerDelegate.h"
#include "RecordKeys.h"

#include <QStringList>

namespace tunelo::test {

// A stand-in for the main window's controller: the now-playing state is whatever the test sets,
// and every call is written down.
class TestDataManagerDelegate : public PWDataManagerDelegate {
public:
    RecordPtr playing;
    DictionaryPtr nowPlayingSnapshot;
    int playlistUID = -1;
    int sourceType = -1;
    bool online = true;
    QStringList calls;

    RecordPtr nowplayingTrack() override { return playing; }
    QString nowplayingTrackID() override { return playing ? playing->string(key::ID) : QString(); }
    int nowplayingTrackIndex() override { return playing ? int(playing->integer(key::Index, -1)) : -1; }
    int nowplayingPlaylistUID() override { return playing ? playlistUID : -1; }
    int nowplayingSourceType() override { return playing ? sourceType : -1; }
    DictionaryPtr snapshot() override { return nowPlayingSnapshot; }
    bool connectedToInternet() override { return online; }
    void updateURLField() override { calls << QStringLiteral("updateURLField"); }
    void updateNowplayingTrack(const RecordPtr &track) override
    {
        calls << QStringLiteral("updateNowplayingTrack");
        if (nowPlayingSnapshot)
            nowPlayingSnapshot->set(key::Track, track);
    }
    void stop() override
    {
        calls << QStringLiteral("stop");
        playing.reset();
        nowPlayingSnapshot.reset();
    }
    void songSelected(QObject *) override { calls << QStringLiteral("songSelected"); }

    // Makes `track` the playing song of the list `uid` shown as `source`.
    void play(const RecordPtr &track, int uid, int source)
    {
        playing = track;
        playlistUID = uid;
        sourceType = source;
        nowPlayingSnapshot = Dictionary::create({{key::Track, track}, {key::PlaylistUID, uid}, {key::SourceType, source}});
    }
};

} // namespace tunelo::test
