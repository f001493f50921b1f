#!/usr/bin/env python3
"""Runs a program on a fresh pseudo-terminal (its keyboard and console) with
standard output going to a file, and types one answer the first time the
standard output shows the question.

    answer_on_terminal.py STDOUT_FILE QUESTION ANSWER COMMAND...

Everything the program showed on the terminal goes to standard error. Exits
with the program's exit code. It waits for events alone (output, the
program's end), never for a while.
"""
import os
import pty
import select
import sys


def read_into(fd, into):
    """Appends what fd has; false at its end (a terminal gone with its
    program ends so)."""
    try:
        chunk = os.read(fd, 65536)
    except OSError:
        return False
    into += chunk
    return bool(chunk)


def main():
    stdout_file, question, answer = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
    command = sys.argv[4:]
    out_read, out_write = os.pipe()
    pid, terminal = pty.fork()
    if pid == 0:
        os.close(out_read)
        os.dup2(out_write, 1)
        os.execvp(command[0], command)
    os.close(out_write)
    ended = os.pidfd_open(pid)
    streams = {terminal: bytearray(), out_read: bytearray()}
    answered = False
    watched = [terminal, out_read, ended]
    running = True
    while running:
        ready, _, _ = select.select(watched, [], [])
        running = ended not in ready
        for fd in streams:
            if fd in ready and not read_into(fd, streams[fd]):
                watched.remove(fd)
        if not answered and question in streams[out_read]:
            os.write(terminal, answer)
            answered = True
    # The program has ended: what it wrote before is still to be read.
    for fd in streams:
        while fd in watched and select.select([fd], [], [], 0)[0]:
            if not read_into(fd, streams[fd]):
                break
    with open(stdout_file, "wb") as out:
        out.write(streams[out_read])
    _, status = os.waitpid(pid, 0)
    sys.stderr.buffer.write(bytes(streams[terminal]))
    sys.exit(os.waitstatus_to_exitcode(status))


main()
