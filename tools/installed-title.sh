# Sourced by the install and package tests: starts an installed program in a
# tmux window of 80x25 and waits for its title screen, then leaves with Esc.
# Usage: check_title_and_leave SOCKET DIRECTORY COMMAND
check_title_and_leave() {
  tmux -L "$1" -f /dev/null new-session -d -x 80 -y 25 -c "$2" "$3"
  i=0
  until tmux -L "$1" capture-pane -p 2>/dev/null | grep -q "Druk op de spatiebalk"; do
    i=$((i + 1))
    [ $i -lt 50 ] || fail "the installed program did not show its title screen"
    sleep 0.1
  done
  tmux -L "$1" send-keys Escape
  i=0
  while tmux -L "$1" has-session 2>/dev/null; do
    i=$((i + 1))
    [ $i -lt 50 ] || fail "the installed program did not end on Esc"
    sleep 0.1
  done
}
