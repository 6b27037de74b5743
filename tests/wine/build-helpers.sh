#!/usr/bin/env bash
# Builds the Win32 helper programs of the Wine end-to-end tests into build/wine-helpers/.
# Each helper is one source file (common.c is included, not built on its own); a helper is
# rebuilt only when its source or common.c is newer than the executable.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
out="$top/build/wine-helpers"
cc=x86_64-w64-mingw32-gcc-posix
mkdir -p "$out"

# GUI-subsystem helpers (no console of their own when the agent starts them).
gui=" fakebrowser "
for src in "$here"/helpers/*.c; do
  name=$(basename "$src" .c)
  [ "$name" = common ] && continue
  exe="$out/$name.exe"
  if [ -f "$exe" ] && [ "$exe" -nt "$src" ] && [ "$exe" -nt "$here/helpers/common.c" ]; then
    continue
  fi
  subsystem=-mconsole
  case "$gui" in *" $name "*) subsystem=-mwindows ;; esac
  echo "build-helpers: $name.exe"
  "$cc" -std=c11 -O2 -Wall -Wextra -Werror -municode "$subsystem" -static -o "$exe.$$.tmp" "$src" -lshell32 -lgdi32
  mv "$exe.$$.tmp" "$exe"
done

# desktopprobe links the agent's own Win32 binding, so it needs the windows build first.
lib="$top/build/windows/libtandrel_win32.a"
desktopLib="$top/build/windows/libtandrel_desktop.a"
probe="$out/desktopprobe.exe"
probeSrc="$here/helpers/desktopprobe.cpp"
if [ -f "$lib" ] && [ -f "$desktopLib" ]; then
  if [ ! -f "$probe" ] || [ "$probeSrc" -nt "$probe" ] || [ "$lib" -nt "$probe" ] || [ "$desktopLib" -nt "$probe" ]; then
    echo "build-helpers: desktopprobe.exe"
    x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -Werror -municode -mconsole -static \
      -I"$top" -o "$probe.$$.tmp" "$probeSrc" "$lib" "$desktopLib"
    mv "$probe.$$.tmp" "$probe"
  fi
else
  echo "build-helpers: build/windows is not built, desktopprobe.exe skipped"
fi
