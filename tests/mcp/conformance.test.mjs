// The official conformance runner's server scenarios against velmora-ctl mcp, through the
// Streamable HTTP bridge. VELMORA_CTL names the built velmora-ctl.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { startBridge } from "./http_bridge.mjs";

const runner = fileURLToPath(new URL("./node_modules/@modelcontextprotocol/conformance/dist/index.js", import.meta.url));
let bridge;
let results;

before(async () => {
  // No display: these scenarios never reach the helper.
  const env = { PATH: process.env.PATH, HOME: process.env.HOME };
  bridge = await startBridge(process.env.VELMORA_CTL, ["mcp"], env);
  results = mkdtempSync(join(tmpdir(), "velmora-conformance-"));
});

after(async () => {
  await bridge?.close();
  if (results) rmSync(results, { recursive: true, force: true });
});

for (const scenario of ["server-initialize", "ping", "tools-list", "logging-set-level"]) {
  test(scenario, async () => {
    const outcome = await new Promise((resolve) => {
      execFile(process.execPath, [runner, "server", "--url", bridge.url, "--scenario", scenario, "-o", results],
               { timeout: 60000 }, (error, stdout, stderr) => resolve({ error, stdout, stderr }));
    });
    assert.equal(outcome.error, null, outcome.stdout + outcome.stderr);
    assert.match(outcome.stdout, /Passed: (\d+)\/\1, 0 failed/, outcome.stdout);
  });
}
