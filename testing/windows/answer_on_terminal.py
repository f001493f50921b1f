#!/usr/bin/env python3
"""Runs a program on a fresh pseudo-terminal (its keyboard and console) with
standard output going to a file, and types one answer the first time the
standard output shows the question.

    answer_on_terminal.py STDOUT_FILE QUESTION ANSWER COMMAND...

Everything the program showed on the terminal goes to standard error. Exits
with the program's exit code; 124 when it takes longer than two minutes.
"""
import os
import pty
import select
import sys
import time


def main():
    stdout_file, question, answer = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
    command = sys.argv[4:]
    out = os.open(stdout_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    pid, terminal = pty.fork()
    if pid == 0:
        os.dup2(out, 1)
        os.execvp(command[0], command)
    os.close(out)
    answered = False
    deadline = time.monotonic() + 120
    shown = bytearray()
    while time.monotonic() < deadline:
        ready, _, _ = select.select([terminal], [], [], 0.1)
        if ready:
            try:
                shown += os.read(terminal, 4096)
            except OSError:
                pass
        if not answered:
            with open(stdout_file, "rb") as written:
                if question in written.read():
                    os.write(terminal, answer)
                    answered = True
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            sys.stderr.buffer.write(bytes(shown))
            sys.exit(os.waitstatus_to_exitcode(status))
    os.kill(pid, 9)
    sys.exit(124)


main()
