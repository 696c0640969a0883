#!/usr/bin/env python3
"""Pictures of the window at its edges, in a real X server, with or without a window manager.

Usage: tools/window-scenes.py [--binary PATH] [--out DIR] [--label NAME] [--display N] [--wm] [--scene NAME ...]

The companion of tools/before-after-pictures.py (whose web service, library and settings it
uses): each scene starts the program given in a fresh home folder under Xvfb, with openbox when
--wm is given, and grabs the whole screen into DIR/LABEL-SCENE.png (DIR is build/pictures, LABEL
"after"; with --wm the name ends in "-wm"):

- minimum-width: the main window made as narrow as it lets itself be (the control bar whole?);
- rename: a playlist's name in the source list's editor, all of it selected;
- information: the artist page of a playing song at the window's default width of 1100;
- welcome: the licence at a start without a library;
- offline: a start whose web services cannot be reached, with its alerts;
- busy: the busy panel in front of a playlist's upload that takes its time (its title bar with --wm).

Needs Xvfb, xdotool, ffmpeg, openssl, and openbox for --wm.
"""

import argparse
import importlib.util
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
_spec = importlib.util.spec_from_file_location("before_after", ROOT / "tools" / "before-after-pictures.py")
ba = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(ba)

SCREEN = (1400, 800)
SCENES = ("minimum-width", "rename", "information", "welcome", "offline", "busy")


class SlowService(ba.Service):
    # The sharing service's upload stays unanswered for a while, so that the busy panel stays up.
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        time.sleep(20)
        self.send_error(503)


def grab(screen, path):
    ba.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0",
            "-video_size", f"{SCREEN[0]}x{SCREEN[1]}", "-i", f":{screen.display}+0,0", "-frames:v", "1", str(path)],
           env=screen.environment)
    print(f"window-scenes: {path}")


def find_window(screen, name, seconds=30):
    for _ in range(seconds * 2):
        found = screen.xdotool("search", "--onlyvisible", "--name", name, capture=True).split()
        if found:
            return found[-1]
        time.sleep(0.5)
    return ""


def run_scene(scene, options, out):
    work = Path(tempfile.mkdtemp(prefix="tunelo-scenes-"))
    home = work / "home"
    runtime = work / "runtime"
    runtime.mkdir(mode=0o700, parents=True)
    music = home / "Music" / "Tunelo" / "Tunelo Music"
    music.mkdir(parents=True)

    server = ba.ThreadingServer(("127.0.0.1", 0), SlowService)
    base = f"http://127.0.0.1:{server.server_address[1]}/"
    SlowService.base = base
    SlowService.cover = b""
    threading.Thread(target=server.serve_forever, daemon=True).start()
    if scene == "offline":
        # A port nobody listens on: every request fails at once.
        probe = ba.ThreadingServer(("127.0.0.1", 0), SlowService)
        base = f"http://127.0.0.1:{probe.server_address[1]}/"
        probe.server_close()

    songs, playlists = ba.make_songs(music, base)
    if scene == "offline":
        # A favourite, so that Recommended asks too: two requests fail, two alerts.
        songs[0]["Favorite"] = True
    if scene != "welcome":
        ba.write_library(home / "Music" / "Tunelo" / "Tunelo Music Library.tunelo", songs, playlists)
    ba.write_settings(home / ".config", base, music)

    environment = dict(os.environ)
    environment.update({
        "HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"), "XDG_DATA_HOME": str(home / ".local" / "share"),
        "XDG_CACHE_HOME": str(home / ".cache"), "XDG_RUNTIME_DIR": str(runtime), "DISPLAY": f":{options.display}",
        "TUNELO_AUDIO_OUTPUT": "null", "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu",
        "QT_QPA_PLATFORM": "xcb", "LANG": "C.UTF-8",
    })
    environment.pop("QT_QPA_PLATFORM_PLUGIN_PATH", None)
    if os.geteuid() == 0:
        environment["QTWEBENGINE_DISABLE_SANDBOX"] = "1"

    label = options.label + ("-wm" if options.wm else "")
    xvfb = subprocess.Popen(["Xvfb", f":{options.display}", "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                             "-nolisten", "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wm = None
    program = None
    try:
        time.sleep(1.5)
        if options.wm:
            wm = subprocess.Popen(["openbox"], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1.5)
        screen = ba.Screen(options.display, environment)
        log = open(out / f"{label}-{scene}.log", "w")
        program = subprocess.Popen([options.binary], env=environment, stdout=log, stderr=subprocess.STDOUT)
        picture = out / f"{label}-{scene}.png"

        if scene == "welcome":
            if not find_window(screen, "."):
                sys.exit("window-scenes: no window showed")
            time.sleep(4)
            grab(screen, picture)
            return
        if scene == "offline":
            find_window(screen, "^Tunelo$")
            time.sleep(10)
            grab(screen, out / f"{label}-{scene}-first.png")
            # The first alert's OK, by its default button; then whatever comes next.
            screen.xdotool("key", "Return")
            time.sleep(6)
            grab(screen, picture)
            return

        window = find_window(screen, "^Tunelo$")
        if not window:
            sys.exit("window-scenes: the main window did not show")
        screen.xdotool("windowmove", window, 0, 0)
        width = 400 if scene == "minimum-width" else 1100
        screen.xdotool("windowsize", window, width, 680)
        screen.xdotool("windowfocus", window)
        time.sleep(3)
        list_x, list_top = 90, ba.layout_top(screen)
        playlist_row = list_top + 3 * 46 + 20 + 25 + 25 + 4 * 20 + 25 + 10
        now_playing_row = list_top + 23

        if scene == "minimum-width":
            grab(screen, picture)
        elif scene == "rename":
            screen.click(list_x, playlist_row)
            time.sleep(1)
            # The action button at the source list's foot, then its first item, "Rename Playlist".
            screen.click(62, 680 - 30 - 12)
            time.sleep(0.8)
            screen.xdotool("key", "Down", "Return")
            time.sleep(1.5)
            grab(screen, picture)
        elif scene == "information":
            screen.click(list_x, playlist_row)
            time.sleep(2)
            screen.click(204 + 300, list_top + 30 + 20, count=2)
            time.sleep(3)
            screen.click(list_x, now_playing_row)
            time.sleep(8)
            screen.xdotool("mousemove", 60, 680 - 60)
            time.sleep(1)
            grab(screen, picture)
        elif scene == "busy":
            screen.click(list_x, playlist_row)
            time.sleep(1)
            # The Library menu's "Share Playlist…", past four items and a separator.
            screen.click(121, 47)
            time.sleep(0.8)
            screen.xdotool("key", "Down", "Down", "Down", "Down", "Down", "Return")
            time.sleep(2)
            # Continue past the warning that the playlist's files stay behind.
            screen.xdotool("key", "Return")
            time.sleep(2)
            grab(screen, out / f"{label}-{scene}-share.png")
            screen.xdotool("key", "Return")
            time.sleep(3)
            grab(screen, picture)
    finally:
        if program:
            program.send_signal(signal.SIGTERM)
            try:
                program.wait(10)
            except subprocess.TimeoutExpired:
                program.kill()
        if wm:
            wm.terminate()
            wm.wait()
        xvfb.terminate()
        xvfb.wait()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=str(ROOT / "build" / "src" / "tunelo"))
    parser.add_argument("--out", default=str(ROOT / "build" / "pictures"))
    parser.add_argument("--label", default="after")
    parser.add_argument("--display", type=int, default=151)
    parser.add_argument("--wm", action="store_true")
    parser.add_argument("--scene", action="append", choices=SCENES)
    options = parser.parse_args()
    out = Path(options.out)
    out.mkdir(parents=True, exist_ok=True)
    for scene in options.scene or SCENES:
        run_scene(scene, options, out)


if __name__ == "__main__":
    main()
