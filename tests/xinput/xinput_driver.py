"""Drives the real program under Xvfb with real X input.

Qt Test hands events straight to widgets, so what only the window system
delivers (a close request from a window manager, clicks and keys that arrive
while a post run works) is tested here: the program runs on the xcb platform
against its own Xvfb, input goes in through the XTEST extension exactly as a
mouse and keyboard would send it, and a loopback HTTP server plays the server
under test.

    python3 xinput_driver.py --program build/quorvane --case close_during_run

Exit code 0: passed; 1: failed; 77: skipped (Xvfb could not start).
"""

import argparse
import glob
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

SKIP = 77

# The window's fixed layout, in client-area pixels. There is no window
# manager, so the window has no frame and its origin is the client area's.
GROUP_BOX_HEIGHT = 105
TRY_TO_POST = (411, 74, 150, 25)
SAVE_TO_LOG = (411, 43, 150, 25)
# A patch of the log that the start banner writes into.
LOG_BANNER_PATCH = (10, GROUP_BOX_HEIGHT + 6, 200, 60)

POST_ANSWER_DELAY = 2.0
POST_ANSWER_BODY = b"0123456789"
DUMP_SUCCESS = "[CLIENT] dump success ( %d bytes)" % len(POST_ANSWER_BODY)
VERSION_TEXT = ["", "// VERSION CHECK //", "DATE : 2009-07-17", "Version 1.4.1", ""]


class Failure(Exception):
    pass


def wait_until(condition, timeout, what, step=0.02):
    """Polls condition until it is true; Failure naming what after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(step)


# --- The server under test ------------------------------------------------


class LoopbackServer:
    """HTTP on 127.0.0.1, a free port.

    silent: accepts, reads, never answers (a run waits on it for good).
    slow: answers a TRACE at once with 200 and no body; answers each POST
    after POST_ANSWER_DELAY with 200 and a 10-byte body, then closes.
    """

    def __init__(self, mode):
        self.mode = mode
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.request_lines = []
        self.post_answer_times = []
        self.stopping = threading.Event()
        self.connections = []
        threading.Thread(target=self._accept, daemon=True).start()

    def requests(self, method=None):
        with self.lock:
            return [line for line in self.request_lines
                    if method is None or line.split(" ", 1)[0] == method]

    def answered_posts(self):
        with self.lock:
            return list(self.post_answer_times)

    def close(self):
        self.stopping.set()
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread
        except OSError:
            pass
        self.listener.close()
        with self.lock:
            connections = list(self.connections)
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            connection.close()

    def _accept(self):
        while not self.stopping.is_set():
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.connections.append(connection)
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _serve(self, connection):
        pending = b""
        try:
            while not self.stopping.is_set():
                head, pending = self._read_head(connection, pending)
                if head is None:
                    return
                lines = head.decode("latin-1").split("\r\n")
                length = 0
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    if name.strip().lower() == "content-length":
                        length = int(value.strip() or "0")
                while len(pending) < length:
                    data = connection.recv(65536)
                    if not data:
                        return
                    pending += data
                pending = pending[length:]
                with self.lock:
                    self.request_lines.append(lines[0])
                if self.mode == "silent":
                    continue
                method = lines[0].split(" ", 1)[0]
                if method == "POST":
                    if self.stopping.wait(POST_ANSWER_DELAY):
                        return
                    connection.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n"
                                       b"Content-Length: %d\r\n\r\n%s"
                                       % (len(POST_ANSWER_BODY), POST_ANSWER_BODY))
                    with self.lock:
                        self.post_answer_times.append(time.monotonic())
                    return
                connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
        except OSError:
            return
        finally:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    @staticmethod
    def _read_head(connection, pending):
        while b"\r\n\r\n" not in pending:
            data = connection.recv(65536)
            if not data:
                return None, b""
            pending += data
        head, _, rest = pending.partition(b"\r\n\r\n")
        return head, rest


# --- The X server -----------------------------------------------------------


class Xvfb:
    """An Xvfb of our own on a display it picks itself, no window manager."""

    def __init__(self, folder):
        binary = shutil.which("Xvfb")
        if binary is None:
            raise SkipTest("Xvfb is not installed (Debian package xvfb)")
        read_end, write_end = os.pipe()
        self.log_path = os.path.join(folder, "xvfb.log")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                [binary, "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdout=log, stderr=log)
        os.close(write_end)
        # Xvfb writes the display number once it accepts connections; end of
        # file without it means it gave up.
        number = b""
        deadline = time.monotonic() + 30
        with os.fdopen(read_end, "rb", buffering=0) as reader:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([reader], [], [], left)[0]:
                    break
                chunk = reader.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip().isdigit():
            self.stop()
            with open(self.log_path, "rb") as log:
                detail = log.read().decode("utf-8", "replace").strip()
            raise SkipTest("Xvfb could not start: %s" % (detail or "no display number"))
        self.display = ":" + number.strip().decode()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class SkipTest(Exception):
    pass


class Screen:
    """Finds the main window and sends real input through XTEST."""

    def __init__(self, display_name):
        from Xlib import X, XK, display
        from Xlib.ext import xtest

        self.X, self.XK, self.xtest = X, XK, xtest
        self.display = display.Display(display_name)
        if not self.display.has_extension("XTEST"):
            raise Failure("the X server has no XTEST extension")
        self.root = self.display.screen().root
        self.atom = self.display.intern_atom

    def close(self):
        self.display.close()

    def _title(self, window):
        prop = window.get_full_property(self.atom("_NET_WM_NAME"), self.atom("UTF8_STRING"))
        if prop is not None:
            value = prop.value
            return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
        name = window.get_wm_name()
        return name.decode("latin-1") if isinstance(name, bytes) else name

    def icon_sizes(self, window):
        """The sizes the window's _NET_WM_ICON holds, as (width, height)."""
        prop = window.get_full_property(self.atom("_NET_WM_ICON"), self.X.AnyPropertyType)
        values, sizes = list(prop.value) if prop is not None else [], []
        while len(values) >= 2 and values[0] > 0 and values[1] > 0:
            width, height = values[0], values[1]
            sizes.append((width, height))
            values = values[2 + width * height:]
        return sizes

    def top_windows(self):
        """Viewable top-level windows, with their titles."""
        from Xlib.error import XError

        found = []
        for window in self.root.query_tree().children:
            try:
                if window.get_attributes().map_state != self.X.IsViewable:
                    continue
                found.append((window, self._title(window) or ""))
            except XError:
                continue  # gone while we looked
        return found

    def window_titled(self, title):
        for window, name in self.top_windows():
            if name == title:
                return window
        return None

    def origin(self, window):
        """Screen position of the window's top-left corner."""
        place = window.translate_coords(self.root, 0, 0)
        return -place.x, -place.y

    def click(self, window, rect):
        """One left click in the middle of rect (client coordinates)."""
        x0, y0 = self.origin(window)
        x = x0 + rect[0] + rect[2] // 2
        y = y0 + rect[1] + rect[3] // 2
        self.xtest.fake_input(self.display, self.X.MotionNotify, x=x, y=y)
        self.display.sync()
        self.xtest.fake_input(self.display, self.X.ButtonPress, 1)
        self.display.sync()
        self.xtest.fake_input(self.display, self.X.ButtonRelease, 1)
        self.display.sync()

    def key(self, name):
        code = self.display.keysym_to_keycode(self.XK.string_to_keysym(name))
        if not code:
            raise Failure("the X server has no key for %s" % name)
        self.xtest.fake_input(self.display, self.X.KeyPress, code)
        self.display.sync()
        self.xtest.fake_input(self.display, self.X.KeyRelease, code)
        self.display.sync()

    def request_close(self, window):
        """What a window manager sends when the user closes a window."""
        from Xlib.protocol import event

        message = event.ClientMessage(
            window=window, client_type=self.atom("WM_PROTOCOLS"),
            data=(32, [self.atom("WM_DELETE_WINDOW"), self.X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=self.X.NoEventMask, propagate=False)
        self.display.sync()

    def pixels(self, window, rect):
        """Raw pixels of rect (client coordinates) as shown on the screen."""
        x0, y0 = self.origin(window)
        image = self.root.get_image(x0 + rect[0], y0 + rect[1], rect[2], rect[3],
                                    self.X.ZPixmap, 0xFFFFFFFF)
        return bytes(image.data)

    def save_png(self, path):
        """The whole screen as a PNG, to see where input went."""
        geometry = self.root.get_geometry()
        width, height = geometry.width, geometry.height
        data = bytes(self.root.get_image(0, 0, width, height, self.X.ZPixmap, 0xFFFFFFFF).data)
        rows = bytearray()
        stride = len(data) // height
        for y in range(height):
            rows.append(0)
            row = data[y * stride:y * stride + width * 4]
            for x in range(0, len(row), 4):
                rows += bytes((row[x + 2], row[x + 1], row[x]))

        def chunk(kind, payload):
            return (struct.pack(">I", len(payload)) + kind + payload
                    + struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF))

        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n")
            out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
            out.write(chunk(b"IDAT", zlib.compress(bytes(rows))))
            out.write(chunk(b"IEND", b""))


# --- The program ------------------------------------------------------------


class Program:
    """A copy of the program in a folder of its own, beside its setting files,
    as installed."""

    def __init__(self, program, folder, display, url):
        self.folder = folder
        self.binary = os.path.join(folder, os.path.basename(program))
        shutil.copy2(program, self.binary)
        for name, text in (("set_url.txt", url + "\r\n"),
                           ("set_headers.txt", "Content-Type: text/plain\r\n"),
                           ("set_body.txt", "hello\r\n")):
            with open(os.path.join(folder, name), "w", newline="") as out:
                out.write(text)
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("QT_", "WAYLAND_"))}
        runtime = os.path.join(os.path.dirname(folder), "runtime")
        os.mkdir(runtime, 0o700)
        env.update(DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=runtime)
        self.output_path = os.path.join(folder, "program-output.txt")
        with open(self.output_path, "wb") as output:
            self.process = subprocess.Popen([self.binary], cwd=folder, env=env,
                                            stdout=output, stderr=subprocess.STDOUT)

    def output(self):
        with open(self.output_path, "rb") as output:
            return output.read().decode("utf-8", "replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def log_files(self):
        return sorted(glob.glob(os.path.join(self.folder, "log_*.txt")), key=os.path.getmtime)


class Session:
    """Xvfb, the server, the program and its window, for one case."""

    def __init__(self, mode, folder):
        self.folder = folder
        self.xvfb = Xvfb(folder)
        self.screen = None
        self.program = None
        self.server = LoopbackServer(mode)

    def start(self, program):
        try:
            self.screen = Screen(self.xvfb.display)
        except ImportError:
            raise Failure("python3-xlib is missing (Debian package python3-xlib)")
        app_folder = os.path.join(self.folder, "app")
        os.mkdir(app_folder)
        self.program = Program(program, app_folder, self.xvfb.display,
                               "http://127.0.0.1:%d/xinput" % self.server.port)
        self.window = wait_until(self._main_window, 15, "the window \"Quorvane\"")
        # The start banner is written in the start-up step that enables
        # "Try to POST"; a click sent after it is seen is taken after that
        # step, whatever the timing.
        wait_until(self._banner_shown, 15, "the start banner in the log")
        # The icon follows the first frame; it must still reach the window,
        # in the sizes a title bar and a task bar draw.
        sizes = wait_until(lambda: self.screen.icon_sizes(self.window), 10, "the window's icon")
        if sorted(sizes) != [(16, 16), (32, 32), (48, 48), (64, 64)]:
            raise Failure("the window's icon has the sizes %s" % sorted(sizes))
        self.enabled_save_button = self._settled(SAVE_TO_LOG)

    def _main_window(self):
        if self.program.process.poll() is not None:
            raise Failure("the program ended at start with code %d"
                          % self.program.process.returncode)
        return self.screen.window_titled("Quorvane")

    def _banner_shown(self):
        # The empty log is one plain colour; text makes it more than one.
        data = self.screen.pixels(self.window, LOG_BANNER_PATCH)
        colours = {data[i:i + 3] for i in range(0, len(data), 4)}
        return len(colours) > 1

    def _settled(self, rect):
        previous = [None]

        def same_twice():
            current = self.screen.pixels(self.window, rect)
            settled = current == previous[0]
            previous[0] = current
            return current if settled else None

        return wait_until(same_twice, 5, "the window to finish painting", step=0.05)

    def buttons_enabled(self):
        """True when "Save to log(text)" looks as it did, enabled, at start."""
        return self.screen.pixels(self.window, SAVE_TO_LOG) == self.enabled_save_button

    def saved_log(self):
        """Saves the log with "Save to log(text)" and returns its lines."""
        before = set(self.program.log_files())
        self.screen.click(self.window, SAVE_TO_LOG)
        new_file = wait_until(lambda: [f for f in self.program.log_files() if f not in before],
                              10, "a new log_*.txt in the working folder")[0]
        # The confirmation box opens once the file is written and closed.
        wait_until(lambda: [w for w, _ in self.screen.top_windows() if w.id != self.window.id],
                   10, "the confirmation box after saving the log")
        with open(new_file, "rb") as saved:
            return saved.read().decode("latin-1").split("\r\n")

    def screenshot(self, path):
        if self.screen is not None:
            try:
                self.screen.save_png(path)
                print("screenshot: %s" % path)
            except Exception as error:  # a failed screenshot must not hide the failure
                print("no screenshot: %s" % error)

    def close(self):
        if self.program is not None:
            self.program.stop()
        self.server.close()
        if self.screen is not None:
            self.screen.close()
        self.xvfb.stop()


# --- The cases --------------------------------------------------------------


def close_during_run(session):
    """A close request from the window system ends a waiting run and the program."""
    session.screen.click(session.window, TRY_TO_POST)
    wait_until(lambda: session.server.requests("TRACE"), 10, "the TRACE to reach the server")
    started = time.monotonic()
    session.screen.request_close(session.window)
    process = session.program.process
    try:
        code = process.wait(10)
    except subprocess.TimeoutExpired:
        raise Failure("the program was still running 10 s after the close request")
    elapsed = time.monotonic() - started
    print("the program ended %.3f s after the close request, exit code %d" % (elapsed, code))
    if code != 0:
        raise Failure("exit code %d, expected 0" % code)
    if elapsed >= 5:
        raise Failure("the program took %.1f s to end, expected well under 5 s" % elapsed)


def clicks_during_run(session):
    """Clicks on the disabled "Try to POST" during a run start no other run."""
    server = session.server
    session.screen.click(session.window, TRY_TO_POST)
    wait_until(lambda: server.requests("POST"), 10, "the POST to reach the server")
    for _ in range(3):
        session.screen.click(session.window, TRY_TO_POST)
    sent = time.monotonic()
    answered = wait_until(server.answered_posts, 10, "the answer to the POST")[0]
    if sent >= answered:
        raise Failure("the three clicks were not all sent before the POST was answered")
    # A click that was only held back would start a run as soon as this one
    # ends, so the buttons may never be seen enabled: a second POST ends the
    # wait as well.
    wait_until(lambda: session.buttons_enabled() or len(server.requests("POST")) > 1, 15,
               "the buttons to come back after the run")
    # Nothing may follow: watch 3 s more for any further POST.
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline and len(server.requests("POST")) == 1:
        time.sleep(0.05)
    posts = server.requests("POST")
    print("requests received: %s" % server.requests())
    if len(posts) != 1:
        raise Failure("the server got %d POSTs, expected 1" % len(posts))


def key_during_run(session):
    """F2 pressed during a run is handled after the run's last entry."""
    server = session.server
    session.screen.click(session.window, TRY_TO_POST)
    wait_until(lambda: server.requests("POST"), 10, "the POST to reach the server")
    session.screen.key("F2")
    sent = time.monotonic()
    answered = wait_until(server.answered_posts, 10, "the answer to the POST")[0]
    if sent >= answered:
        raise Failure("F2 was not sent before the POST was answered")
    wait_until(session.buttons_enabled, 10, "the buttons to come back after the run")
    lines = session.saved_log()
    if DUMP_SUCCESS not in lines:
        raise Failure("the saved log has no line %r:\n%s" % (DUMP_SUCCESS, "\n".join(lines)))
    marker = VERSION_TEXT[1]
    if lines.count(marker) != 1:
        raise Failure("the saved log has %d lines %r, expected 1:\n%s"
                      % (lines.count(marker), marker, "\n".join(lines)))
    end = lines.index(DUMP_SUCCESS) + 1
    after_run = lines[end:end + len(VERSION_TEXT)]
    if after_run != VERSION_TEXT:
        raise Failure("expected the version text right after %r; the log from the run on:\n%s"
                      % (DUMP_SUCCESS, "\n".join(lines[lines.index("[CLIENT] Load setting files..."):])))


def escape_during_run(session):
    """Escape during a waiting run ends it through its failure line; the window stays."""
    server = session.server
    session.screen.click(session.window, TRY_TO_POST)
    wait_until(lambda: server.requests("TRACE"), 10, "the TRACE to reach the server")
    # On a busy machine the locked buttons may not be painted yet; seen
    # enabled, they would pass for the run's end before it came.
    wait_until(lambda: not session.buttons_enabled(), 10, "the buttons to look locked")
    session.screen.key("Escape")
    # The server never answers and the time-outs are long: only Escape can
    # bring the buttons back soon.
    wait_until(session.buttons_enabled, 10, "the buttons to come back after Escape")
    if session.program.process.poll() is not None:
        raise Failure("the program ended (code %d) instead of only the run"
                      % session.program.process.returncode)
    if session.screen.window_titled("Quorvane") is None:
        raise Failure("the window is gone after Escape")
    lines = session.saved_log()
    run = lines[lines.index("[CLIENT] Load setting files..."):]
    failure = "[CLIENT] ERROR : Failed to tracing server !"
    if failure not in run or run[run.index(failure) - 1] != "[CLIENT] Tracing server URL ..":
        raise Failure("expected %r right after the TRACE; the log from the run on:\n%s"
                      % (failure, "\n".join(run)))
    if server.requests("POST"):
        raise Failure("a POST was sent after the cancelled TRACE: %s" % server.requests())


CASES = {
    "escape_during_run": ("silent", escape_during_run),
    "close_during_run": ("silent", close_during_run),
    "clicks_during_run": ("slow", clicks_during_run),
    "key_during_run": ("slow", key_during_run),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the built quorvane program")
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    args = parser.parse_args()
    mode, case = CASES[args.case]

    folder = tempfile.mkdtemp(prefix="quorvane-xinput-")
    session = None
    try:
        session = Session(mode, folder)
        session.start(os.path.abspath(args.program))
        case(session)
        print("PASS: %s" % args.case)
        return 0
    except SkipTest as skip:
        print("SKIP: %s: %s" % (args.case, skip))
        return SKIP
    except Failure as failure:
        print("FAIL: %s: %s" % (args.case, failure))
        if session is not None:
            session.screenshot(os.path.abspath("%s-failure.png" % args.case))
            if session.program is not None:
                session.program.stop()
                print("program output:\n%s" % session.program.output())
        return 1
    finally:
        if session is not None:
            session.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
