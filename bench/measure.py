"""Runs one command and measures it: wall time, CPU time and peak memory.

The figures come from measure_run (measure_run.cc), a small program that
forks the command, waits for it with wait4 and writes what it cost: the peak
is the largest resident set of the command and of every process it waited
for, so a shell script that runs one patch tool per file reports its largest
tool.

The applier shows a press-any-key prompt after the container's info text and
waits up to 10 seconds for a key; without a terminal no key ever comes. It is
therefore run on a pseudo-terminal, as a user runs it, and a key is typed as
soon as the prompt is on the screen. The time from the prompt to the
program's "Ok." is recorded beside the whole run (nothing is subtracted).
"""

import os
import pty
import shutil
import select
import subprocess
import tempfile
import time

PROMPT = b"Please press any key... "
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "measure_run.cc")
_wrapper = None
_result_file = None
KEY_REPEAT_SECONDS = 0.03


class Sample:
    def __init__(self, wall, cpu, peak_kib, key_wait=None):
        self.wall = wall
        self.cpu = cpu
        self.peak_kib = peak_kib
        self.key_wait = key_wait


class CommandFailed(RuntimeError):
    pass


def build_wrapper(work):
    """Compiles measure_run into the work folder when it is missing or old;
    its reports go to a file beside it (one command runs at a time)."""
    global _wrapper, _result_file
    _wrapper = os.path.join(work, "measure_run")
    _result_file = os.path.join(work, "measure_run.out")
    if not os.path.exists(_wrapper) or os.path.getmtime(_wrapper) < os.path.getmtime(SOURCE):
        os.makedirs(work, exist_ok=True)
        compiler = os.environ.get("CXX") or shutil.which("c++") or "g++"
        subprocess.run([compiler, "-O2", "-o", _wrapper, SOURCE], check=True)


def _sample(key_wait=None):
    with open(_result_file) as f:
        wall_ns, user_us, system_us, peak_kib = (int(x) for x in f.read().split())
    os.remove(_result_file)
    return Sample(wall_ns / 1e9, (user_us + system_us) / 1e6, peak_kib, key_wait)


def _check(argv, code, output):
    if code != 0:
        text = output.decode("utf-8", "replace")[-2000:]
        raise CommandFailed("%s ended with %d:\n%s" % (" ".join(argv), code, text))


def run_plain(argv, cwd=None, env=None):
    """Runs argv with no terminal, standard input empty, output dropped."""
    with tempfile.TemporaryFile() as errors:
        process = subprocess.Popen([_wrapper, _result_file, *argv], cwd=cwd, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
        code = process.wait()
        errors.seek(0)
        _check(argv, code, errors.read())
    return _sample()


def run_on_terminal(argv, cwd, env):
    """Runs argv on a new pseudo-terminal that is its controlling terminal,
    typing a key whenever the press-any-key prompt waits for one."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            os.execve(_wrapper, [_wrapper, _result_file, *argv], env)
        finally:
            os._exit(127)
    output = bytearray()
    prompt_at = answered_at = last_key_at = None
    try:
        while True:
            waiting = prompt_at is not None and answered_at is None
            ready, _, _ = select.select([fd], [], [], KEY_REPEAT_SECONDS if waiting else None)
            if ready:
                try:
                    chunk = os.read(fd, 1 << 16)
                except OSError:  # the program closed the terminal: it has ended
                    break
                if not chunk:
                    break
                output += chunk
            now = time.perf_counter()
            if prompt_at is None and PROMPT in output:
                prompt_at = now
            if prompt_at is not None and answered_at is None:
                if output.find(b"Ok.", output.rfind(PROMPT)) >= 0:
                    answered_at = now
                elif last_key_at is None or now - last_key_at >= KEY_REPEAT_SECONDS:
                    os.write(fd, b" ")
                    last_key_at = now
    finally:
        os.close(fd)
    _, status = os.waitpid(pid, 0)
    _check(argv, os.waitstatus_to_exitcode(status), bytes(output))
    key_wait = answered_at - prompt_at if answered_at is not None else None
    return _sample(key_wait)
