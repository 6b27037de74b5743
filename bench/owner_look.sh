#!/usr/bin/env bash
# The cost of the agent's look at who owns a connection, against the connection alone, in one
# run; writes bench/RESULTS-owner.md. Not part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build/bench
cxx=(g++)
command -v ccache >/dev/null && cxx=(ccache g++)
"${cxx[@]}" -std=c++20 -O2 -Wall -Wextra -I. bench/owner_look.cpp desktop/posix/socket_owner.cpp \
  desktop/peer_user.cpp -o build/bench/owner-look
out=bench/RESULTS-owner.md
{
  echo "# Who owns a connection: the cost of the look"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)," \
       "$(wc -l < /proc/net/tcp) lines in /proc/net/tcp, commit $(git rev-parse --short HEAD)."
  echo
  build/bench/owner-look "${COUNT:-20000}"
} > "$out"
cat "$out"
