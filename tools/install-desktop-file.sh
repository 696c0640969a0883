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

# An Exec= that names a build folder rather than an installed program: point it there.
if [ -n "${TUNELO_EXECUTABLE:-}" ]; then
    escaped=$(printf '%s' "$TUNELO_EXECUTABLE" | sed 's/[\\&|]/\\&/g')
    sed -i "s|^Exec=tunelo |Exec=\"$escaped\" |; s|^TryExec=tunelo\$|TryExec=$escaped|" "$applications/tunelo.desktop"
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
