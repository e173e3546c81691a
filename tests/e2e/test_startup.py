"""Start-up lines, the symlinked working directory and the port already taken."""
import os
import socket
import tempfile
import unittest

from harness import HOST, PORT, Velmar, main

STARTED = ["Starting the backend.", "Backend started successfully.", "Web view started."]


class StartUp(unittest.TestCase):
    def check_normal_start(self, workdir, shown):
        with Velmar(workdir=workdir, wait=False) as app:
            app.wait_for_line("Web view started.")
            self.assertEqual(app.stdout_lines, ['Working directory: ' + shown] + STARTED)
            self.assertEqual(app.stderr_lines, [])

    def test_lines_in_order_with_the_canonical_directory(self):
        with tempfile.TemporaryDirectory() as d:
            real = os.path.realpath(d)
            self.check_normal_start(d, '"' + real + '"')

    def test_directory_reached_through_a_symlink_is_shown_resolved(self):
        with tempfile.TemporaryDirectory() as d:
            real = os.path.realpath(d)
            target = os.path.join(real, "target")
            os.mkdir(target)
            link = os.path.join(real, "link")
            os.symlink(target, link)
            self.check_normal_start(link, '"' + target + '"')

    def test_quotes_and_backslashes_in_the_path_are_escaped(self):
        with tempfile.TemporaryDirectory() as d:
            odd = os.path.join(os.path.realpath(d), 'my "best" clip\'s\\x')
            os.mkdir(odd)
            shown = '"' + odd.replace("\\", "\\\\").replace('"', '\\"') + '"'
            self.check_normal_start(odd, shown)

    def test_port_taken_writes_the_failure_line_and_exits_without_window(self):
        holder = socket.socket()
        holder.bind((HOST, PORT))
        holder.listen()
        try:
            with Velmar(wait=False) as app:
                code = app.wait_exit()
                self.assertNotEqual(code, 0)
                self.assertEqual(app.stdout_lines[1:], ["Starting the backend."])
                self.assertTrue(app.stdout_lines[0].startswith('Working directory: "'))
                self.assertEqual(app.stderr_lines[0],
                                 'Failed to start the backend: Os { code: 98, kind: AddrInUse, '
                                 'message: "Address already in use" }')
                self.assertNotIn("Web view started.", app.stdout_lines)
        finally:
            holder.close()

    def test_second_copy_cannot_bind(self):
        with Velmar() as first:
            with Velmar(wait=False) as second:
                self.assertNotEqual(second.wait_exit(), 0)
                self.assertTrue(second.stderr_lines[0].startswith("Failed to start the backend: Os { code: 98,"))
            self.assertIsNone(first.proc.poll())

    def test_started_without_a_static_folder_serves_404(self):
        with Velmar() as app:
            self.assertFalse(os.path.exists(os.path.join(app.workdir, "static")))
            self.assertEqual(app.request("GET", "/static/index.html").status, 404)


if __name__ == "__main__":
    main()
