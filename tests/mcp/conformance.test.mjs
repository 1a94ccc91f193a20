// The official conformance runner's server scenarios against velmora-ctl mcp --listen, for the
// stateless revision and for the handshake one. VELMORA_CTL names the built velmora-ctl.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = (path) => fileURLToPath(new URL(path, import.meta.url));
const runner = here("./node_modules/@modelcontextprotocol/conformance/dist/index.js");
const baseline = here("./conformance-baseline.yml");
let server;
let url;
let results;

before(async () => {
  // No display: these scenarios never reach the helper, and a call that would answers an error.
  server = spawn(process.env.VELMORA_CTL, ["mcp", "--listen", "127.0.0.1:0"],
                 { env: { PATH: process.env.PATH, HOME: process.env.HOME }, stdio: ["ignore", "ignore", "pipe"] });
  url = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: server.stderr });
    lines.on("line", (line) => {
      const served = /serving MCP at (http:\/\/\S+)/.exec(line);
      if (served) resolve(served[1].replace("127.0.0.1", "localhost"));
    });
    server.on("exit", (code) => reject(new Error(`velmora-ctl mcp --listen exited with ${code}`)));
  });
  results = mkdtempSync(join(tmpdir(), "velmora-conformance-"));
});

after(async () => {
  if (server && server.exitCode === null) {
    const exited = new Promise((resolve) => server.on("exit", (code, signal) => resolve({ code, signal })));
    server.kill("SIGTERM");
    assert.deepEqual(await exited, { code: 0, signal: null });
  }
  if (results) rmSync(results, { recursive: true, force: true });
});

const scenarios = {
  "2026-07-28": ["server-stateless", "tools-list", "http-header-validation", "dns-rebinding-protection", "caching"],
  "2025-11-25": ["server-initialize", "ping", "tools-list", "logging-set-level", "dns-rebinding-protection"],
};

for (const [version, names] of Object.entries(scenarios)) {
  for (const scenario of names) {
    test(`${version} ${scenario}`, async () => {
      const outcome = await new Promise((resolve) => {
        execFile(process.execPath,
                 [runner, "server", "--url", url, "--scenario", scenario, "--spec-version", version,
                  "--expected-failures", baseline, "-o", results],
                 { timeout: 60000 }, (error, stdout, stderr) => resolve({ error, stdout, stderr }));
      });
      const output = outcome.stdout + outcome.stderr;
      assert.equal(outcome.error, null, output);
      assert.match(output, /Passed: [1-9]\d*\/\d+/, output);
    });
  }
}
