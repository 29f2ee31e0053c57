#!/bin/sh
# The real executable, built with ThreadSanitizer, runs the game in
# tests/games/tsan/ for about ten seconds in a private X server, while
# xdotool presses keys, moves and clicks the mouse and resizes the window.
# Fails when the executable exits non-zero, when ThreadSanitizer printed
# anything, or when the game did not see the keys, the mouse and the resizes.
#
#   tools/tsan-game.sh [path/to/marrowlark]     (default build-tsan/marrowlark)
#
# Needs Xvfb and xdotool (tools/install-deps.sh installs both). OpenGL's own
# threads stay out of the run, so that what is reported is the engine's: the
# renderer is SDL's software one, and its window surface is X's shared memory,
# not a texture (SDL otherwise makes a throwaway OpenGL context, llvmpipe
# threads and all, to decide between the two, at start and after every resize).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
EXE=${1:-$ROOT/build-tsan/marrowlark}
TITLE="Marrowlark TSan Game"   # the game's gametitle, which names its window
LIMIT=180                      # seconds before a run that does not end is stopped

fail() {
    echo "tsan-game: $*" >&2
    echo "tsan-game: 0 passed, 1 failed"
    exit 1
}

[ -x "$EXE" ] || fail "no executable at $EXE"
grep -qa __tsan_init "$EXE" || fail "$EXE is not built with ThreadSanitizer (-DMLK_TSAN=ON)"
if ! command -v Xvfb > /dev/null || ! command -v xdotool > /dev/null; then
    fail "Xvfb and xdotool are needed: run tools/install-deps.sh"
fi

work=$(mktemp -d)
xvfb_pid=""
game_pid=""
cleanup() {
    [ -z "$game_pid" ] || kill "$game_pid" 2> /dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display itself and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
xvfb_pid=$!
i=0
while [ ! -s "$work/display" ]; do
    kill -0 "$xvfb_pid" 2> /dev/null || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
    i=$((i + 1))
    [ "$i" -le 100 ] || fail "Xvfb did not start within 10 s"
    sleep 0.1
done
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY

# The game runs from a copy, in which it writes what it saw.
cp -R "$ROOT/tests/games/tsan" "$work/game"
(
    cd "$work/game"
    exec env SDL_VIDEODRIVER=x11 SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0 \
        ALSOFT_DRIVERS=null SDL_AUDIODRIVER=dummy \
        TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=66" \
        "$EXE" "$work/game" > "$work/engine.log" 2>&1
) &
game_pid=$!
start=$(date +%s)

running() { kill -0 "$game_pid" 2> /dev/null; }
elapsed() { echo $(($(date +%s) - start)); }

window=""
while [ -z "$window" ] && running; do
    [ "$(elapsed)" -lt "$LIMIT" ] || fail "the window never appeared"
    window=$(xdotool search --name "^$TITLE\$" 2> /dev/null | head -n 1) || true
    [ -n "$window" ] || sleep 0.5
done

# Input until the game quits by itself. Without a window manager the window
# gets what it is given: the sizes as asked, the keys while the pointer is in it.
sizes="1280x720 960x540 800x600 1440x810 640x360 1024x768 1366x768 720x720"
round=0
while running; do
    if [ "$(elapsed)" -ge "$LIMIT" ]; then
        fail "the game did not quit within $LIMIT s; its output ends:
$(tail -n 20 "$work/engine.log")"
    fi
    # shellcheck disable=SC2086  # the list is split into its sizes on purpose
    set -- $sizes
    shift $((round % 8))
    w=${1%x*}
    h=${1#*x}
    xdotool windowsize "$window" "$w" "$h" 2> /dev/null || true
    xdotool mousemove --window "$window" $((round * 37 % w)) $((round * 23 % h)) 2> /dev/null || true
    xdotool windowfocus "$window" 2> /dev/null || true
    xdotool key --delay 30 a Right space 2> /dev/null || true
    xdotool click 1 2> /dev/null || true
    xdotool mousemove_relative -- 5 -5 2> /dev/null || true
    round=$((round + 1))
    sleep 0.3
done

status=0
wait "$game_pid" || status=$?
game_pid=""

if grep -q "ThreadSanitizer" "$work/engine.log"; then
    cat "$work/engine.log" >&2
    fail "ThreadSanitizer reported the above (exit status $status)"
fi
[ "$status" -eq 0 ] || fail "the executable exited with status $status; its output ends:
$(tail -n 40 "$work/engine.log")"
[ -f "$work/game/seen.txt" ] || fail "the game wrote no seen.txt; its output ends:
$(tail -n 40 "$work/engine.log")"

seen() { sed -n "s/^$1=//p" "$work/game/seen.txt"; }
keys=$(seen keys)
moves=$(seen moves)
clicks=$(seen clicks)
window_sizes=$(seen sizes)
echo "tsan-game: $round rounds of input in $(elapsed) s; the game saw keys $keys, $moves mouse moves," \
    "$clicks clicks, $window_sizes window sizes in $(seen ticks) ticks"
case ",$keys," in
*,a,*) ;;
*) fail "the game saw no press of the a key" ;;
esac
[ "${moves:-0}" -ge 1 ] || fail "the game saw no mouse motion"
[ "${clicks:-0}" -ge 1 ] || fail "the game saw no click"
[ "${window_sizes:-0}" -ge 3 ] || fail "the game saw $window_sizes window sizes, fewer than 3"
echo "tsan-game: 1 passed, 0 failed"
