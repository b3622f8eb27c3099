#!/usr/bin/env python3
"""A small full-screen program: curses redraws a box, a moving marker, colours,
a status line and wide and combining text, like an editor or a monitor."""
import curses, sys, time

def main(scr):
    curses.start_color()
    curses.use_default_colors()
    for i in range(1, 8):
        curses.init_pair(i, i, -1)
    curses.init_pair(8, curses.COLOR_BLACK, curses.COLOR_CYAN)
    h, w = scr.getmaxyx()
    for frame in range(12):
        scr.erase()
        scr.border()
        scr.addstr(1, 2, "frame %d" % frame, curses.A_BOLD)
        for i in range(1, 8):
            scr.addstr(1 + i, 4, "colour %d " % i + "#" * (frame + i), curses.color_pair(i))
        scr.addstr(10, 4, "wide: 漢字かな, marks: e\u0301 a\u0308, emoji: \U0001F600")
        scr.addstr(11, 4 + frame * 2, "<>", curses.A_REVERSE)
        scr.addstr(12, 4, "underline", curses.A_UNDERLINE)
        scr.addstr(h - 1, 0, (" status %02d " % frame).ljust(w - 1), curses.color_pair(8))
        scr.refresh()
        time.sleep(0.02)
    scr.scrollok(True)
    scr.setscrreg(3, 8)
    for i in range(5):
        scr.move(8, 0)
        scr.scroll(1)
        scr.refresh()

    if len(sys.argv) > 1 and sys.argv[1] == "hold":
        time.sleep(5)  # still on screen while it is recorded

curses.wrapper(main)
