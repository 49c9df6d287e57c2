#!/usr/bin/python3
"""The output of a command on the panel, as on a terminal.

    PYTHONPATH=build/linux/python /usr/bin/python3 examples/python/terminal.py --port COM5 -- dmesg -w

Runs the command and shows each line of its output (standard output and
standard error) as it comes, with luma.core's terminal: "$ command" first,
scrolling when the screen is full.  When the command ends, its last screen
stays on the panel and the exit status is the command's.
"""
import argparse
import shlex
import subprocess
import sys

# luma.core and Pillow are Debian's (python3-luma.core, python3-pil), for
# /usr/bin/python3: another python first on PATH may lack them.
try:
    from luma.core.virtual import terminal
    import brell
    from brell.luma import panel
except ImportError as missing:
    sys.exit("%s: %s, in %s; run it with /usr/bin/python3, which has luma.core and Pillow "
             "(python3-luma.core, python3-pil), and PYTHONPATH=build/linux/python for brell"
             % (sys.argv[0], missing, sys.executable))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--port", default="COM5",
                        help="the panel's serial port (default COM5, as the other programs: "
                             "the file COM5 in the working directory, e.g. a link to /dev/ttyUSB0)")
    parser.add_argument("command", nargs="+", help="the command and its arguments (after --)")
    args = parser.parse_args()

    try:
        device = panel(port=args.port)
    except brell.PortError as failure:
        print("%s: %s" % (parser.prog, failure), file=sys.stderr)
        return 2
    device.persist = True
    screen = terminal(device, animate=False)
    screen.println("$ " + " ".join(shlex.quote(a) for a in args.command))
    try:
        child = subprocess.Popen(args.command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL)
    except OSError as failure:
        screen.println(str(failure))
        device.cleanup()
        return 127
    try:
        for line in child.stdout:
            screen.println(line.decode("utf-8", "replace").rstrip("\r\n").expandtabs(8))
    except KeyboardInterrupt:
        child.terminate()
    status = child.wait()
    device.cleanup()
    return status


if __name__ == "__main__":
    sys.exit(main())
