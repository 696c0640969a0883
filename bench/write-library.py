#!/usr/bin/env python3
# Writes a Tunelo library of N songs into FOLDER/Music/Tunelo, with an implementation of the
# format of its own: the XML property list from Python's plistlib, the cipher from the openssl
# tool (AES-128-CBC under the first 16 bytes of SHA-1 of the 8-byte key value, the list followed
# by zeros and its length so that the last block is 12 zeros and the big-endian length).
# usage: write-library.py FOLDER N [SONG FILE]  (the song file, when given, is one more song)
import hashlib, os, plistlib, random, subprocess, sys, datetime
folder, count = sys.argv[1], int(sys.argv[2])
song = sys.argv[3] if len(sys.argv) > 3 else ""
rng = random.Random(count)
library = {}
artists = ["Björk", "Sigur Rós", "Boards of Canada", "Radiohead", "坂本龍一", "Mogwai", "Múm"]
epoch = datetime.datetime(2009, 1, 1)
for i in range(count):
    sid = "%016X" % rng.getrandbits(64)
    artist = artists[i % len(artists)]
    library[sid] = {
        "ID": sid, "Name": "Track %d of the session" % i, "Artist": artist,
        "Album": "%s – Album %d" % (artist, i // 12), "Genre": "Electronic", "Year": 1990 + i % 30,
        "Position": i % 12 + 1, "Duration": 180 + rng.randrange(240),
        "Location": "http://media.example.com/audio/%s.mp3" % sid,
        "Info": "http://www.example.com/track?id=%s&ref=library" % sid,
        "Hotness": rng.randrange(100), "Familiarity": rng.randrange(100),
        "Found Date": epoch + datetime.timedelta(seconds=rng.randrange(31536000)),
        "Play Count": rng.randrange(50),
    }
if song:
    library["00000000000000AA"] = {"ID": "00000000000000AA", "Name": "Tone", "Artist": "Test",
                                   "Album": "Tones", "Duration": 60, "Location": "file://" + song}
root = {"Application Version": "1.0", "Library": library, "Playlists": [], "Recent Searches": []}
plist = plistlib.dumps(root, fmt=plistlib.FMT_XML, sort_keys=True)
n = len(plist)
plain = plist + bytes(n + 32 - n % 16 - n - 4) + n.to_bytes(4, "big")
key = hashlib.sha1(bytes.fromhex("a3f05c1e9b7d2846")).digest()[:16]
iv = os.urandom(16)
cipher = subprocess.run(["openssl", "enc", "-aes-128-cbc", "-nopad", "-K", key.hex(), "-iv", iv.hex()],
                        input=plain, capture_output=True, check=True).stdout
os.makedirs(os.path.join(folder, "Music", "Tunelo"), exist_ok=True)
with open(os.path.join(folder, "Music", "Tunelo", "Tunelo Music Library.tunelo"), "wb") as f:
    f.write(iv + cipher)
