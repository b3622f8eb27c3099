#!/bin/sh
# Records what real programs write to an 80x24 terminal, with tmux's
# pipe-pane, into the *.vt fixtures the comparison tests replay.
# Run from this folder: ./record.sh
set -eu
here=$(pwd)
n=0
rec() {  # name, shell command
  n=$((n + 1)); sock=vt-record-$$-$n
  rm -f "$here/$1.vt"
  tmux -L $sock -f /dev/null new-session -d -x 80 -y 24 -s rec "sh"
  tmux -L $sock pipe-pane -o -t rec "cat > '$here/$1.vt'"
  cmd=$(printf '%s' "$2" | sed "s/@SOCK@/$sock/g")
  tmux -L $sock send-keys -t rec "export LANG=C.UTF-8 TERM=screen-256color; $cmd; tmux -L $sock wait-for -S done" Enter
  tmux -L $sock wait-for done
  sleep 0.3
  tmux -L $sock kill-server
  rm -f "/tmp/tmux-$(id -u)/$sock"
  sleep 0.5
}
rec ls "cd /usr/share/doc && ls --color=always -la | head -60 && ls --color=always -C /usr/bin | head -40"
rec gitlog "cd '$here/../../..' && git --no-pager log --graph --oneline --decorate --color=always -40 --all"
rec unicode "printf 'cjk: 漢字テスト 한국어\ncombining: e\314\201 a\314\210 n\314\203\nemoji: \360\237\230\200 \360\237\221\215\360\237\217\275 \342\235\244\357\270\217\nbox: \342\224\214\342\224\200\342\224\220\n'; for i in 1 2 3; do printf '\033[1;3%dmbold %d\033[0m \033[4munder\033[24m \033[7mrev\033[27m \033[38;5;%dm256\033[39m \033[48;2;10;%d;200mrgb\033[m\n' \$i \$i \$((i*40)) \$((i*60)); done"
# Full-screen programs are recorded while they still show their screen.
rec redraw "(sleep 2; tmux -L @SOCK@ wait-for -S done) & python3 '$here/redraw.py' hold"
rec less "(sleep 1; tmux -L @SOCK@ wait-for -S done) & LESS= less -R +G /usr/share/common-licenses/GPL-3"
rec vim "(sleep 1.5; tmux -L @SOCK@ wait-for -S done) & vim -u NONE -c 'syntax on' -c 'set number' '$here/redraw.py'"

# Hand-made cases: sequences programs rarely send, written as they are.
wide=$(printf '\344\270\200')  # U+4E00, two columns
{
  printf '\033[2J\033[H'
  printf 'ICH on a wide character: a%sb\033[3D\033[@\r\n' "$wide"
  printf 'ICH 2 on two wide characters: a%s%sb\033[5D\033[2@\r\n' "$wide" "$wide"
  printf 'IRM before a wide character: a%sb\033[4h\033[3Dz\033[4l\r\n' "$wide"
  printf 'IRM wide before a wide character: a%sb\033[4h\033[3D%s\033[4l\r\n' "$wide" "$wide"
  printf 'IRM after a cluster: e\314\201abc\033[4h\033[2Dz\033[4l\r\n'
} > wideinsert.vt
{
  # The cursor saved by DECSC must not come back when 47 or 1047 ends.
  printf '\033[2J\033[Hmain screen\033[3;5H\0337'
  printf '\033[?47h\033[6;20Halt\033[31m\033[?47lA\033[m'
  printf '\033[?1047h\033[8;10Hx\033[?1047lB'
  printf '\033[10;3H\033[?1049h\033[12;30Hy\033[?1049lC'
  printf '\033[14;7H\033[?1047h\033[16;40H\033[?1047l'
} > altscreen.vt
