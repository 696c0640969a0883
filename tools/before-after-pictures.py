#!/usr/bin/env python3
"""Pictures of the main window as a listener sees it in a real X server.

Usage: tools/before-after-pictures.py [--binary PATH] [--out DIR] [--label NAME] [--display N]

Starts Xvfb on its own display, a small web service of its own (the discovery, Last FM,
MusicBrainz and lyrics answers of the test fixtures, a cover image, and a song file that
downloads slowly), writes a library of local and web songs with a playlist into a fresh home
folder, runs the Tunelo program given (build/src/tunelo by default), and drives it with xdotool
as a listener would: the Library with a download in progress, a playlist, and the information
page of a playing song scrolled down. Each window is grabbed with ffmpeg's x11grab into
DIR/LABEL-library-download.png, DIR/LABEL-playlist.png and DIR/LABEL-information-scrolled.png
(DIR is build/pictures by default, LABEL "after"). A build of another branch renders its
own pictures with --binary and --label, so that the two can be compared; for the main branch:

    git archive main | tar -x -C /tmp/tunelo-main
    cmake -S /tmp/tunelo-main -B /tmp/tunelo-main/build -G Ninja -DTUNELO_BUILD_TESTS=OFF -DTUNELO_BUILD_BENCHMARKS=OFF
    cmake --build /tmp/tunelo-main/build --target tunelo
    tools/before-after-pictures.py --binary /tmp/tunelo-main/build/src/tunelo --label before

The clicks are placed by the window's fixed layout (title bar, menu bar, control bar, source-list
rows, column widths), which both builds share closely enough for them to land.

Needs Xvfb, xdotool, ffmpeg and openssl (tools/install-deps.sh installs them).
"""

import argparse
import hashlib
import http.server
import os
import re
import secrets
import shutil
import signal
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FIXTURES = ROOT / "tests" / "webservices" / "fixtures"
WINDOW_SIZE = (1680, 800)
# The library file's key comes from this 8-byte value (the "LibraryKeyValue" default).
LIBRARY_KEY_VALUE = bytes.fromhex("a3f05c1e9b7d2846")
SLOW_SONG_BYTES = 6 * 1024 * 1024
# The slow song's bytes: a real MP3, since a download that is not audio is refused. Made at start.
slow_song_data = b""
# A biography long enough that the artist page is taller than the window.
BIOGRAPHY = "\n".join([
    "Cher is a singer and actress whose career has run for six decades.",
    "She first sang with a partner in a duo whose songs filled the radio in the middle of the sixties, and "
    "went on alone with songs of her own, television shows of her own and films of her own.",
    "In the late nineties a dance song of hers, sung through a voice effect that many records copied "
    "afterwards, went to the top of the charts in more than twenty countries.",
    "She has sold records in every decade since she began, and her tours are among the longest-running "
    "of any singer's.",
    "Her songs have been sung again by many others, and her voice, low and strong, is one that listeners "
    "know from its first notes.",
    "Besides her music she is known for her films, for which she won prizes, and for her work for "
    "causes close to her.",
    "Her farewell tour lasted three years and went around the world twice, and yet she sang again after it.",
    "Her records cross many kinds of music: folk and rock at first, then disco, then ballads and dance.",
    "Few singers have had songs at the top of the charts in so many different decades.",
])


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


# --- The web service the program talks to instead of the real ones

class Service(http.server.BaseHTTPRequestHandler):
    base = ""
    cover = b""

    def log_message(self, *args):
        pass

    def answer(self, body, kind="text/xml; charset=utf-8"):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def fixture(self, name):
        text = (FIXTURES / name).read_text(encoding="utf-8")
        # Images and songs of the answers come from here, not from hosts nobody can reach.
        text = text.replace("http://img.example.org/", self.base + "img/")
        text = text.replace("http://songs.example.org/", self.base + "songs/")
        if name == "lastfm_artist.xml":
            text = re.sub(r"<content>.*?</content>", "<content><![CDATA[" + BIOGRAPHY + "]]></content>", text,
                          flags=re.S)
        return text.encode("utf-8")

    def do_GET(self):
        path = urllib.parse.urlparse(self.path)
        query = urllib.parse.parse_qs(path.query)
        try:
            if path.path.startswith("/img/"):
                self.answer(self.cover, "image/png")
            elif path.path == "/songs/slow.mp3":
                self.slow_song()
            elif path.path == "/api/v4/artist/profile":
                self.answer(self.fixture("profile_full.xml"))
            elif path.path.startswith("/api/v4/"):
                self.answer(self.fixture("discovery_artists.xml"))
            elif path.path.startswith("/2.0/"):
                method = query.get("method", [""])[0]
                name = {"artist.getinfo": "lastfm_artist.xml", "track.getinfo": "lastfm_track.xml"}.get(
                    method, "lastfm_album.xml")
                self.answer(self.fixture(name))
            elif path.path.startswith("/ws/1/release"):
                self.answer(self.fixture("musicbrainz_release.xml"))
            elif path.path.startswith("/apiv1.asmx/SearchLyricDirect"):
                self.answer(self.fixture("lyrics_found.xml"))
            else:
                self.send_error(404)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def slow_song(self):
        # A download that stays in progress for half a minute: 6 MB in small pieces (the
        # downloader reports its progress every 200 pieces), about 200 KB a second.
        self.send_response(200)
        self.send_header("Content-Type", "audio/mpeg")
        self.send_header("Content-Length", str(SLOW_SONG_BYTES))
        self.end_headers()
        sent = 0
        while sent < SLOW_SONG_BYTES:
            self.wfile.write(slow_song_data[sent:sent + 1024])
            self.wfile.flush()
            sent += 1024
            time.sleep(0.005)


class ThreadingServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


# --- The library the program finds at its start

def plist_value(value):
    if isinstance(value, bool):
        return "<true/>" if value else "<false/>"
    if isinstance(value, int):
        return f"<integer>{value}</integer>"
    if isinstance(value, list):
        return "<array>" + "".join(plist_value(item) for item in value) + "</array>"
    if isinstance(value, dict):
        return plist_dict(value)
    text = str(value).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    return f"<string>{text}</string>"


def plist_dict(values):
    return "<dict>" + "".join(f"<key>{key}</key>{plist_value(value)}" for key, value in sorted(values.items())) + "</dict>"


def write_library(path, songs, playlists):
    document = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
                '<plist version="1.0">' + plist_dict({
                    "Application Version": "1.0",
                    "Library": {song["ID"]: song for song in songs},
                    "Playlists": playlists,
                    "Recent Searches": [],
                }) + "</plist>\n").encode("utf-8")
    # A fresh vector, then AES-128-CBC over the document padded with zeros to N + 32 - N % 16
    # bytes, the last four of which hold N.
    size = len(document)
    padded = document + b"\0" * (size + 32 - size % 16 - size - 4) + size.to_bytes(4, "big")
    key = hashlib.sha1(LIBRARY_KEY_VALUE).digest()[:16]
    vector = secrets.token_bytes(16)
    enciphered = run(["openssl", "enc", "-aes-128-cbc", "-nopad", "-K", key.hex(), "-iv", vector.hex()],
                     input=padded, stdout=subprocess.PIPE).stdout
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(vector + enciphered)


def make_songs(music, base):
    local = [("Believe", "Cher", "Believe", "Pop"), ("Strong Enough", "Cher", "Believe", "Pop"),
             ("Sexy Boy", "Air", "Moon Safari", "Electronic"), ("Kelly Watch the Stars", "Air", "Moon Safari", "Electronic"),
             ("Teardrop", "Massive Attack", "Mezzanine", "Trip Hop"), ("Angel", "Massive Attack", "Mezzanine", "Trip Hop"),
             ("Glory Box", "Portishead", "Dummy", "Trip Hop"), ("Roads", "Portishead", "Dummy", "Trip Hop")]
    web = [("First Light", "Viz Ziroz", "The Great Outdoors", 67, 91), ("Far Away", "Viz Ziroz", "The Great Outdoors", 67, 91),
           ("Night Drive", "Low Tide", "Harbour", 44, 58)]
    global slow_song_data
    slow = music.parent / "slow.mp3"
    # 128 kbit/s for 400 s is a little over 6 MB; the answer sends its first 6 MB.
    run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=330:duration=400",
         "-b:a", "128k", str(slow)])
    slow_song_data = slow.read_bytes()[:SLOW_SONG_BYTES]
    slow.unlink()
    songs = []
    tone = music / "tone.mp3"
    run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=240",
         "-q:a", "9", str(tone)])
    for number, (name, artist, album, genre) in enumerate(local):
        folder = music / artist / album
        folder.mkdir(parents=True, exist_ok=True)
        song = folder / f"{name}.mp3"
        shutil.copy(tone, song)
        songs.append({"ID": f"1{number:015x}", "Name": name, "Artist": artist, "Album": album, "Genre": genre,
                      "Duration": 240, "Location": song.as_uri(), "Play Count": number % 3})
    for number, (name, artist, album, hotness, familiarity) in enumerate(web):
        # The web songs sort first: the download starts from the top row.
        songs.append({"ID": f"0{number:015x}", "Name": name, "Artist": artist, "Album": album, "Genre": "Indie",
                      "Duration": 215, "Location": base + "songs/slow.mp3", "Hotness": hotness,
                      "Familiarity": familiarity})
    playlist = {"ID": 400000000, "Kind": 0, "Name": "Road Trip",
                "Tracks": [songs[8]["ID"], songs[0]["ID"], songs[2]["ID"], songs[4]["ID"], songs[9]["ID"], songs[6]["ID"]]}
    return songs, [playlist]


def write_settings(config, base, music):
    lines = ["[General]"]
    for key in ("EchoNestBaseURL", "LastFMBaseURL", "LastFMWebBaseURL", "MusicBrainzBaseURL", "ChartLyricsBaseURL",
                "SharingServiceBaseURL"):
        lines.append(f"{key}={base}")
    lines += [f"MusicFolder={music}", "SupressDialogDownload=true", "SupressDialogTopHot=true",
              "SupressDialogRecommended=true", "SupressDialogFavorites=true"]
    (config / "Tunelo").mkdir(parents=True, exist_ok=True)
    (config / "Tunelo" / "Tunelo.conf").write_text("\n".join(lines) + "\n", encoding="utf-8")


# --- Driving the window

class Screen:
    def __init__(self, display, environment):
        self.display = display
        self.environment = environment

    def xdotool(self, *arguments, capture=False):
        result = subprocess.run(["xdotool", *map(str, arguments)], env=self.environment, check=False,
                                stdout=subprocess.PIPE if capture else subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                text=True)
        return result.stdout if capture else result.returncode

    def click(self, x, y, count=1):
        self.xdotool("mousemove", x, y)
        time.sleep(0.2)
        self.xdotool("click", "--repeat", count, "--delay", 120, 1)
        time.sleep(0.6)

    def grab(self, path):
        run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0",
             "-video_size", f"{WINDOW_SIZE[0]}x{WINDOW_SIZE[1]}",
             "-i", f":{self.display}+0,0", "-frames:v", "1", str(path)], env=self.environment)
        print(f"before-after-pictures: {path}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=str(ROOT / "build" / "src" / "tunelo"))
    parser.add_argument("--out", default=str(ROOT / "build" / "pictures"))
    parser.add_argument("--label", default="after")
    parser.add_argument("--display", type=int, default=141)
    options = parser.parse_args()
    for tool in ("Xvfb", "xdotool", "ffmpeg", "openssl"):
        if not shutil.which(tool):
            sys.exit(f"before-after-pictures: {tool} is missing (tools/install-deps.sh installs it)")
    out = Path(options.out)
    out.mkdir(parents=True, exist_ok=True)

    work = Path(tempfile.mkdtemp(prefix="tunelo-before-after-"))
    home = work / "home"
    runtime = work / "runtime"
    runtime.mkdir(mode=0o700, parents=True)
    music = home / "Music" / "Tunelo" / "Tunelo Music"
    music.mkdir(parents=True)

    server = ThreadingServer(("127.0.0.1", 0), Service)
    base = f"http://127.0.0.1:{server.server_address[1]}/"
    Service.base = base
    cover = work / "cover.png"
    run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=300x300", "-frames:v", "1", str(cover)])
    Service.cover = cover.read_bytes()
    threading.Thread(target=server.serve_forever, daemon=True).start()

    songs, playlists = make_songs(music, base)
    write_library(home / "Music" / "Tunelo" / "Tunelo Music Library.tunelo", songs, playlists)
    write_settings(home / ".config", base, music)

    environment = dict(os.environ)
    environment.update({
        "HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"), "XDG_DATA_HOME": str(home / ".local" / "share"),
        "XDG_CACHE_HOME": str(home / ".cache"), "XDG_RUNTIME_DIR": str(runtime), "DISPLAY": f":{options.display}",
        "TUNELO_AUDIO_OUTPUT": "null", "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu",
        "QT_QPA_PLATFORM": "xcb", "LANG": "C.UTF-8",
    })
    environment.pop("QT_QPA_PLATFORM_PLUGIN_PATH", None)
    if os.geteuid() == 0:
        # The web engine refuses to start its sandbox as root; a listener is never root.
        environment["QTWEBENGINE_DISABLE_SANDBOX"] = "1"

    xvfb = subprocess.Popen(["Xvfb", f":{options.display}", "-screen", "0", f"{WINDOW_SIZE[0]}x{WINDOW_SIZE[1]}x24",
                             "-nolisten", "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    program = None
    try:
        time.sleep(1.5)
        screen = Screen(options.display, environment)
        log = open(out / f"{options.label}-tunelo.log", "w")
        program = subprocess.Popen([options.binary], env=environment, stdout=log, stderr=subprocess.STDOUT)
        window = ""
        for _ in range(60):
            found = screen.xdotool("search", "--onlyvisible", "--name", "^Tunelo$", capture=True).split()
            if found:
                window = found[-1]
                break
            time.sleep(0.5)
        if not window:
            sys.exit("before-after-pictures: the main window did not show")
        screen.xdotool("windowmove", window, 0, 0)
        screen.xdotool("windowsize", window, *WINDOW_SIZE)
        screen.xdotool("windowfocus", window)
        time.sleep(3)

        # Source-list rows, from the list's top: three large entries of 46 points, the separator
        # (20), the two group rows of 25 around Recent Searches (empty) and Library, its four
        # entries of 20, the Playlists row (25) and the first playlist.
        list_x, list_top = 90, layout_top(screen)
        music_row = list_top + 3 * 46 + 20 + 25 + 25 + 10
        playlist_row = list_top + 3 * 46 + 20 + 25 + 25 + 4 * 20 + 25 + 10
        now_playing_row = list_top + 23

        # 1. The Library, with the download of its first song (a web song) under way.
        screen.click(list_x, music_row)
        time.sleep(1.5)
        # The download button of the first row: past the source list (about 204 points with the
        # divider), the two browser lists (178 each), and the marker, favourite, name, artist,
        # album, time, genre, play count and play date columns; the row lies under the header.
        screen.click(204 + 2 * 178 + 930, list_top + 30)
        time.sleep(8)
        screen.grab(out / f"{options.label}-library-download.png")

        # 2. A playlist.
        screen.click(list_x, playlist_row)
        time.sleep(2)
        screen.grab(out / f"{options.label}-playlist.png")

        # 3. A local song of the playlist plays (its second row); Now Playing shows its pages,
        # which the wheel scrolls down.
        screen.click(204 + 300, list_top + 30 + 20, count=2)
        time.sleep(3)
        screen.click(list_x, now_playing_row)
        time.sleep(8)
        screen.xdotool("mousemove", 900, 600)
        time.sleep(0.3)
        screen.xdotool("click", "--repeat", 8, "--delay", 80, 5)
        time.sleep(1)
        # The pointer leaves the page, so that no link under it is hinted in the information line.
        screen.xdotool("mousemove", 60, WINDOW_SIZE[1] - 60)
        time.sleep(1.5)
        screen.grab(out / f"{options.label}-information-scrolled.png")
    finally:
        if program:
            program.send_signal(signal.SIGTERM)
            try:
                program.wait(10)
            except subprocess.TimeoutExpired:
                program.kill()
        xvfb.terminate()
        xvfb.wait()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


def layout_top(screen):
    # The drawn title bar (39), the menu bar (the style's, 23 points with the default font) and
    # the control bar (74) lie above the lists.
    return 39 + 23 + 74


if __name__ == "__main__":
    main()
