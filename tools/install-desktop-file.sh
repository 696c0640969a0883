#!/bin/sh
# Declares Tunelo to the desktop for the current user: the .desktop entry (the "tunelo" address
# scheme and the audio types it opens) and the icon. Safe to run again; never needs root.
# Without the freedesktop tools the files are still installed: the desktop picks them up at its
# next start.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
resources="$here/../resources"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
applications="$data/applications"
icons="$data/icons/hicolor"

mkdir -p "$applications" "$icons/scalable/apps"
install -m 0644 "$resources/tunelo.desktop" "$applications/tunelo.desktop"
install -m 0644 "$resources/images/tunelo.svg" "$icons/scalable/apps/tunelo.svg"

# A value as the Desktop Entry rules write a string: backslash, newline, tab and carriage return
# escaped.
desktop_string() {
    printf '%s' "$1" | sed -z 's/\\/\\\\/g; s/\n/\\n/g; s/\t/\\t/g; s/\r/\\r/g'
}

# The program's path as the first word of Exec=. It is quoted only when it holds a character that
# the rules reserve, since launchers that split the line at blanks (xdg-open without a desktop
# environment) take a quote for part of the name; inside the quotes " ` $ and \ are escaped.
# A % is doubled, as it would otherwise start a field code.
desktop_exec_word() {
    word=$1
    case $word in
        *[[:space:]]* | *[\"\'\\\<\>\~\|\&\;\$\*\?\#\(\)\`]*)
            word=\"$(printf '%s' "$word" | sed -z 's/[\\"`$]/\\&/g')\" ;;
    esac
    desktop_string "$(printf '%s' "$word" | sed -z 's/%/%%/g')"
}

# An Exec= that names a build folder rather than an installed program: point it there.
if [ -n "${TUNELO_EXECUTABLE:-}" ]; then
    exec_word=$(desktop_exec_word "$TUNELO_EXECUTABLE")
    try_exec=$(desktop_string "$TUNELO_EXECUTABLE")
    while IFS= read -r line || [ -n "$line" ]; do
        case $line in
            "Exec=tunelo "*) printf 'Exec=%s %s\n' "$exec_word" "${line#Exec=tunelo }" ;;
            "TryExec=tunelo") printf 'TryExec=%s\n' "$try_exec" ;;
            *) printf '%s\n' "$line" ;;
        esac
    done <"$resources/tunelo.desktop" >"$applications/tunelo.desktop"
fi

if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database -q "$applications" || true
fi
if command -v gtk-update-icon-cache >/dev/null 2>&1; then
    gtk-update-icon-cache -q -t -f "$icons" >/dev/null 2>&1 || true
fi
if command -v xdg-mime >/dev/null 2>&1; then
    xdg-mime default tunelo.desktop x-scheme-handler/tunelo >/dev/null 2>&1 || true
fi

echo "Tunelo is declared in $applications/tunelo.desktop"
