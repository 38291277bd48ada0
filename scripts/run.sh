#!/usr/bin/env bash
# The run command: a whole update on this machine, with nothing from outside it.
#   Builds the Linux programs, makes a demo certificate authority and signs a small demo
#   "new player" with `zemvo-release sign`, writes the release notice with
#   `zemvo-release notice`, serves both from nginx on loopback (slowed, so that the bar is
#   seen moving for a few seconds), starts a dummy player, then the updater with
#   --notice-url= and --trust-anchors=. The window shows the versions, the notes and the
#   moving percentage; the player is ended, the new program starts, the updater exits 0.
# On the user's display when there is one; otherwise under Xvfb, saving screenshots at the
# start, mid-download and the end (the window's last frame before the hand-over closed it)
# to build/run-*.png. Everything lives in build/demo (a
# sample home of its own, so the user's real installation record is never touched).
# ZEMVO_SKIP_INSTALL=1 skips the set-up (apt-get).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "${ZEMVO_SKIP_INSTALL:-0}" != "1" ]; then
  bash scripts/install-deps.sh
fi

say() { printf '\n-- %s\n' "$*"; }

say "building the updater, zemvo-release and the demo programs"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" \
  --target zemvo-updater zemvo-release dummy_player new_player_release >/dev/null
build="$root/build/linux"
release="$build/tools/zemvo-release"

demo="$root/build/demo"
rm -rf "$demo"
# A picture of an earlier run is never taken for this one's.
rm -f "$root/build/run-start.png" "$root/build/run-mid-download.png" "$root/build/run-end.png"
mkdir -p "$demo/run" "$demo/www" "$demo/pki" "$demo/home/Documents/Zemvo" "$demo/player"
cp "$build/app/zemvo-updater" "$demo/run/zemvo-updater"

say "a demo certificate authority and the publisher's code-signing certificate"
pki="$demo/pki"
bash "$root/scripts/make_pki.sh" "$pki" --days=7 "ca:ca:self:Zemvo Demo Root" \
  "publisher:code:ca:Zemvo Software"
echo "root: $pki/ca.pem; publisher: CN=Zemvo Software"

say "the new release: zemvo-player 2.0.1, signed with its version by zemvo-release sign"
# A few MiB of payload after the program, so that the download takes a while.
cp "$build/tests/e2e/new_player_release" "$demo/player2-unsigned"
head -c $((6 * 1024 * 1024)) /dev/urandom >>"$demo/player2-unsigned"
"$release" sign --key="$pki/publisher.key" --cert="$pki/publisher.pem" \
  "$demo/player2-unsigned" --output="$demo/www/player2.exe" --version=2.0.1
"$release" verify --publisher="Zemvo Software" --trust-anchors="$pki/ca.pem" \
  "$demo/www/player2.exe"

say "the release server: nginx on loopback, the program slowed to 100 KiB/s per connection"
ZEMVO_NGINX_SLOW_RATE=100k bash tests/support/nginx.sh start "$demo/server" "$demo/www"
port=$(cat "$demo/server/port")
trap 'bash "$root/tests/support/nginx.sh" stop "$demo/server" >/dev/null 2>&1 || true' EXIT
printf 'Faster start-up\nA new skin\n' >"$demo/notes.txt"
# --program: the notice is written only for the version the program is signed as.
"$release" notice --name=player2 --version=2.0.1 --status=0 \
  --address="http://127.0.0.1:$port/slow/player2.exe" --website=https://zemvo.example.com \
  --notes="$demo/notes.txt" --program="$demo/www/player2.exe" --publisher="Zemvo Software" \
  --trust-anchors="$pki/ca.pem" >"$demo/www/notice.html"
echo "notice: http://127.0.0.1:$port/notice.html"
"$release" check "http://127.0.0.1:$port/notice.html" --installed=2.0.0 || true

say "the installed player: zemvo-player 2.0.0, running"
cat >"$demo/home/Documents/Zemvo/my.q2y" <<'INI'
[Updata]
Exe=zemvo-player.exe
Ver=2.0.0
INI
export HOME="$demo/home"
export XDG_CONFIG_HOME="$demo/home/.config"
cp "$build/tests/e2e/dummy_player" "$demo/player/zemvo-player.exe"

own_display=0
if [ -z "${DISPLAY:-}" ]; then
  own_display=1
  # The tests' display fixture: Xvfb on a number it picks, on an abstract socket only (no
  # file in /tmp that another server could take), with openbox as the window manager.
  bash tests/support/display.sh start "$demo/display" >/dev/null
  trap 'bash "$root/tests/support/display.sh" stop "$demo/display" >/dev/null 2>&1; bash "$root/tests/support/nginx.sh" stop "$demo/server" >/dev/null 2>&1 || true' EXIT
  DISPLAY=$(cat "$demo/display/display")
  export DISPLAY
fi

"$demo/player/zemvo-player.exe" "$demo/player.pid" &
player_pid=$!
for _ in $(seq 100); do [ -s "$demo/player.pid" ] && break; sleep 0.05; done
echo "player running as process $player_pid"

say "the updater"
shot() {
  [ "$own_display" = 1 ] || return 0
  # The centred 340x200 window with a margin of 10 pixels (the screen is 1024x768).
  import -window root -crop 360x220+332+274 +repage "$root/build/run-$1.png" &&
    echo "screenshot: build/run-$1.png"
}
cd "$demo"
"$demo/run/zemvo-updater" --notice-url="http://127.0.0.1:$port/notice.html" \
  --trust-anchors="$pki/ca.pem" "$@" &
updater_pid=$!
sleep 1.5
shot start
sleep 2.5
shot mid-download
# The end: the updater hands over and ends by itself. Its window closes as it ends, so the
# end picture is the last frame that still shows it, taken again and again until then: the
# bar full and the last percentage the timer showed before the download ended and the
# hand-over began. A frame after the close shows the bare black screen.
end_frame="$demo/end-frame.png"
while kill -0 "$updater_pid" 2>/dev/null; do
  [ "$own_display" = 1 ] || { sleep 0.2; continue; }
  import -window root -crop 360x220+332+274 +repage "$end_frame" 2>/dev/null || continue
  if [ "$(convert "$end_frame" -format '%[fx:mean>0.2]' info: 2>/dev/null)" = 1 ]; then
    mv "$end_frame" "$root/build/run-end.png"
  fi
done
wait "$updater_pid" && code=0 || code=$?
if [ "$own_display" = 1 ]; then
  if [ -f "$root/build/run-end.png" ]; then
    echo "screenshot: build/run-end.png (the last frame of the window)"
  else
    echo "no end screenshot: no frame showed the window"
  fi
fi

say "what happened"
echo "updater exited with code $code"
if kill -0 "$player_pid" 2>/dev/null; then echo "the old player still runs"; else
  echo "the old player was ended"; fi
wait "$player_pid" 2>/dev/null || true
if [ -f "$demo/run/new-player-started.txt" ]; then
  echo "the new player started: $(cat "$demo/run/new-player-started.txt")"
else
  echo "no new player started"
fi
echo "run directory: $(ls "$demo/run" | tr '\n' ' ')"
