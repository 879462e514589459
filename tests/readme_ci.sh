#!/bin/bash
# Runs the CI step the README prints, as printed, with quorvane-run the only
# program of ours on PATH, against a stand-in for "my-service": it must pass
# on a service that answers as the requests expect, and fail, after running
# every call, on one that does not.
# Usage: readme_ci.sh README QUORVANE_RUN_FOLDER WORK_FOLDER
set -euo pipefail
readme=$1
bin=$2
work=$3

# Only what is ours may be replaced: a folder of our own under the build tree.
rm -rf "$work"
mkdir -p "$work/bin"
ln -s "$bin/quorvane-run" "$work/bin/quorvane-run"

# The block after "A CI step that starts the service", between ```bash and ```.
awk '/^A CI step that starts the service/ { found = 1 }
     found && /^```bash$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$readme" >"$work/step.sh"
grep -q 'quorvane-run' "$work/step.sh" || { echo "no CI step found in $readme" >&2; exit 1; }

# A free port for this run instead of 8080, so parallel tests cannot meet.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed -i "s/8080/$port/g" "$work/step.sh"

# The stand-in service: /create-order answers 201 with "status":"created"
# unless told to break, /list-orders 200, anything else 404.
cat >"$work/my-service" <<'PY'
#!/usr/bin/env python3
import http.server, os, sys
port = int(sys.argv[sys.argv.index("--port") + 1])
broken = os.environ.get("SERVICE_BROKEN") == "1"
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.path == "/create-order":
            code, body = (500, b'{"error":"down"}') if broken else (201, b'{"status":"created"}')
        elif self.path == "/list-orders":
            code, body = 200, b"[]"
        else:
            code, body = 404, b'{"error":"no such order"}'
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
http.server.HTTPServer(("127.0.0.1", port), Handler).serve_forever()
PY
chmod +x "$work/my-service"

for name in create-order list-orders unknown-order; do
    mkdir -p "$work/requests/$name"
    printf 'http://127.0.0.1:%s/%s\n' "$port" "$name" >"$work/requests/$name/set_url.txt"
    printf 'Content-Type: application/json\n' >"$work/requests/$name/set_headers.txt"
    printf '{}\n' >"$work/requests/$name/set_body.txt"
done

run_step() {
    (cd "$work" && rm -rf results report.xml report-negative.xml &&
        PATH="$work/bin:/usr/bin:/bin" bash step.sh)
}

status=0
run_step >"$work/pass.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    cat "$work/pass.log" >&2
    echo "the README's CI step failed ($status) on a service that answers as expected" >&2
    exit 1
fi
[ -s "$work/report.xml" ] && [ -s "$work/report-negative.xml" ] ||
    { echo "the step did not write both reports" >&2; exit 1; }

status=0
SERVICE_BROKEN=1 run_step >"$work/fail.log" 2>&1 || status=$?
if [ "$status" -eq 0 ]; then
    cat "$work/fail.log" >&2
    echo "the README's CI step passed on a service that answers 500" >&2
    exit 1
fi
# The negative call still ran, and wrote its report.
[ -s "$work/report-negative.xml" ] ||
    { echo "a failing call kept the negative call from running" >&2; exit 1; }
grep -q '404 Not Found.*as expected' "$work/fail.log" ||
    { cat "$work/fail.log" >&2; echo "the negative call's line is missing" >&2; exit 1; }
echo "the README's CI step passes and fails as it should"
