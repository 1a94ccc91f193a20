// velmora-ctl mcp driven by the official MCP TypeScript SDK as client, on the private X session
// x_session_runner starts (DISPLAY, VELMORA_MCP_COMMAND, VELMORA_FIXTURE_WINDOW). One server and
// two fixture windows serve every case, in order.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport, getDefaultEnvironment } from "@modelcontextprotocol/sdk/client/stdio.js";
import { McpError } from "@modelcontextprotocol/sdk/types.js";

const [program, ...programArgs] = JSON.parse(process.env.VELMORA_MCP_COMMAND);
const serverEnv = { ...getDefaultEnvironment(), DISPLAY: process.env.DISPLAY };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A fixture window client: its reports, one line per event it receives.
class Fixture {
  constructor(title, geometry) {
    this.lines = [];
    this.waiters = [];
    this.process = spawn(process.env.VELMORA_FIXTURE_WINDOW, ["--title", title, "--geometry", geometry],
                         { stdio: ["ignore", "pipe", "inherit"] });
    createInterface({ input: this.process.stdout }).on("line", (line) => {
      this.lines.push(line);
      for (const waiter of [...this.waiters]) waiter();
    });
  }
  // Resolves once predicate holds for the lines so far; rejects after timeoutMs.
  until(predicate, timeoutMs = 5000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = predicate(this.lines);
        if (!found) return false;
        this.waiters = this.waiters.filter((w) => w !== check);
        clearTimeout(timer);
        resolve(found);
        return true;
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        reject(new Error(`fixture: no such report in time; got:\n${this.lines.slice(-20).join("\n")}`));
      }, timeoutMs);
      if (!check()) this.waiters.push(check);
    });
  }
  async window() {
    const line = await this.until((lines) => lines.find((l) => l.startsWith("window ")));
    return line.split(" ")[1];
  }
  keyTexts() {
    return this.lines.filter((l) => l.startsWith("key press"))
      .map((l) => /text="((?:[^"\\]|\\.)*)"/.exec(l)?.[1] ?? "");
  }
  stop() { this.process.kill("SIGKILL"); }
}

let client;
let alpha, beta;
const ids = {};
const errors = [];

const call = (name, args = {}, options) => client.callTool({ name, arguments: args }, undefined, options);
const text = (result) => result.content.filter((c) => c.type === "text").map((c) => c.text).join("\n");
async function rows() {
  const result = await call("list_windows");
  assert.equal(result.isError, undefined, text(result));
  return result.structuredContent.windows;
}
async function row(id) {
  return (await rows()).find((r) => r.windowId === id);
}
async function focus(id) {
  const result = await call("focus_window", { window_id: id });
  assert.equal(result.isError, undefined, text(result));
}
// The size in an encoded PNG's header.
function pngSize(base64) {
  const bytes = Buffer.from(base64, "base64");
  assert.equal(bytes.subarray(0, 8).toString("hex"), "89504e470d0a1a0a");
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

before(async () => {
  alpha = new Fixture("Alpha", "300x200+40+50");
  beta = new Fixture("Beta", "260x180+500+300");
  ids.alpha = await alpha.window();
  ids.beta = await beta.window();
  client = new Client({ name: "velmora-sdk-test", version: "1.0.0" });
  client.onerror = (error) => errors.push(error);
  await client.connect(new StdioClientTransport({ command: program, args: programArgs, env: serverEnv, stderr: "inherit" }));
  // Both windows are listed once the manager has mapped them.
  for (let i = 0; i < 100; ++i) {
    const listed = await rows();
    if (listed.some((r) => r.windowId === ids.alpha) && listed.some((r) => r.windowId === ids.beta)) return;
    await sleep(50);
  }
  assert.fail("the fixture windows never showed up in list_windows");
});

after(async () => {
  await client?.close();
  alpha?.stop();
  beta?.stop();
});

test("the handshake names the server and its tools and logging capabilities", () => {
  assert.equal(client.getServerVersion().name, "velmora-ctl");
  const capabilities = client.getServerCapabilities();
  assert.ok(capabilities.tools);
  assert.ok(capabilities.logging);
  assert.match(client.getInstructions(), /focus_window/);
});

test("every tool is listed with a closed input schema and its read-only hint", async () => {
  const { tools } = await client.listTools();
  const readOnly = { screenshot: true, list_windows: true, list_displays: true, list_apps: true,
                     focus_window: false, click: false, move_pointer: false, drag: false, scroll: false,
                     type_text: false, key: false, launch_app: false };
  assert.deepEqual(tools.map((t) => t.name).sort(), Object.keys(readOnly).sort());
  for (const tool of tools) {
    assert.ok(tool.description.length > 20, tool.name);
    assert.equal(tool.inputSchema.type, "object", tool.name);
    assert.equal(tool.inputSchema.additionalProperties, false, tool.name);
    assert.equal(tool.annotations.readOnlyHint, readOnly[tool.name], tool.name);
  }
  const click = tools.find((t) => t.name === "click");
  assert.deepEqual(click.inputSchema.required, ["x", "y"]);
  assert.deepEqual(click.inputSchema.properties.button.enum, ["left", "right", "middle"]);
});

test("a display screenshot decodes to the display's size, a window's to the window's", async () => {
  const displays = (await call("list_displays")).structuredContent.displays;
  const main = displays.find((d) => d.isMain);
  const screen = await call("screenshot", { display_id: "main" });
  const image = screen.content.find((c) => c.type === "image");
  assert.equal(image.mimeType, "image/png");
  assert.deepEqual(pngSize(image.data), [main.bounds.width, main.bounds.height]);
  assert.match(text(screen), /1280x800 pixels/);

  const bounds = (await row(ids.alpha)).bounds;
  const window = await call("screenshot", { window_id: ids.alpha });
  assert.equal(window.isError, undefined, text(window));
  assert.deepEqual(pngSize(window.content.find((c) => c.type === "image").data), [bounds.width, bounds.height]);
});

test("input aimed at a window that is not focused says to focus it first", async () => {
  await focus(ids.beta);
  const hex = "0x" + Number(ids.alpha).toString(16);
  const refused = await call("type_text", { text: "nope", window_id: hex });
  assert.equal(refused.isError, true);
  assert.equal(text(refused).split(" (")[0], `window ${hex} is not focused: call focus_window first`);
  assert.ok(!alpha.keyTexts().includes("n"));
});

test("focus, then type_text arrives exactly, line feeds and tabs as keys", async () => {
  await focus(ids.alpha);
  const before = alpha.keyTexts().length;
  const typed = await call("type_text", { text: "Hi 5\tok\n", window_id: ids.alpha });
  assert.equal(typed.isError, undefined, text(typed));
  const expected = ["H", "i", " ", "5", "\\x09", "o", "k", "\\x0d"];
  await alpha.until(() => alpha.keyTexts().length >= before + expected.length);
  assert.deepEqual(alpha.keyTexts().slice(before).filter((t) => t !== ""), expected);
});

test("key shift+a arrives as A", async () => {
  const before = alpha.keyTexts().length;
  const pressed = await call("key", { keys: "shift+a", window_id: ids.alpha });
  assert.equal(pressed.isError, undefined, text(pressed));
  await alpha.until(() => alpha.keyTexts().slice(before).includes("A"));
  assert.deepEqual(alpha.keyTexts().slice(before).filter((t) => t !== ""), ["A"]);
});

test("move_pointer and click put the pointer where asked", async () => {
  const { left, top } = (await row(ids.alpha)).bounds;
  const [x, y] = [left + 120, top + 90];
  const moved = await call("move_pointer", { x, y, window_id: ids.alpha });
  assert.equal(moved.isError, undefined, text(moved));
  await alpha.until((lines) => lines.some((l) => l.startsWith("motion ") && l.includes(`root_x=${x} root_y=${y} `)));
  const clicked = await call("click", { x: x + 10, y: y + 5, window_id: ids.alpha });
  assert.equal(clicked.isError, undefined, text(clicked));
  await alpha.until((lines) => lines.some((l) => l.startsWith("button release 1 ") &&
                                                  l.includes(`root_x=${x + 10} root_y=${y + 5} `)));
});

test("bad arguments answer a tool error, an unknown tool a protocol error", async () => {
  const cases = [
    ["click", { x: "left", y: 1 }, /'x' must be a number/],
    ["click", { x: 1, y: 1, count: 4 }, /'count' must be from 1 to 3/],
    ["click", { x: 1 }, /'y' is required/],
    ["scroll", { x: 1, y: 1, dy: 100 }, /multiple of 120/],
    ["list_windows", { limit: 3 }, /unknown argument 'limit'/],
    ["focus_window", { window_id: "seven" }, /not a window id/],
    ["focus_window", { window_id: "0x7ffffff0" }, /not among the on-screen windows/],
    ["key", { keys: "ctrl+f13" }, /unknown key 'f13'/],
    ["type_text", { text: "a\u0007b" }, /control character U\+0007/],
    ["move_pointer", { x: 5000, y: 5000 }, /no display holds the point/],
  ];
  for (const [name, args, message] of cases) {
    const result = await call(name, args);
    assert.equal(result.isError, true, `${name} ${JSON.stringify(args)}`);
    assert.match(text(result), message);
  }
  await assert.rejects(call("no_such_tool"), (error) => error instanceof McpError && error.code === -32602);
});

test("cancelling a long type_text stops the typing and answers nothing", async () => {
  await focus(ids.alpha);
  const before = alpha.keyTexts().length;
  const controller = new AbortController();
  const progress = [];
  const long = "abcdefghij".repeat(400);
  const typing = call("type_text", { text: long, window_id: ids.alpha }, {
    signal: controller.signal,
    onprogress: (p) => {
      progress.push(p);
      controller.abort();
    },
    timeout: 60000,
  });
  await assert.rejects(typing);
  assert.ok(progress.length >= 1);
  assert.equal(progress[0].total, long.length);
  assert.ok(progress[0].progress > 0 && progress[0].progress < long.length);
  // The helper stops before its next character; nothing more arrives after that.
  await sleep(1000);
  const settled = alpha.keyTexts().length;
  await sleep(700);
  assert.equal(alpha.keyTexts().length, settled);
  assert.ok(settled - before < long.length / 2, `${settled - before} keys arrived`);
  await client.ping();
  assert.deepEqual(errors, []);
});

test("at the end of its input the server answers what it was asked and exits with 0", async () => {
  const server = spawn(program, programArgs, { env: serverEnv, stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  createInterface({ input: server.stdout }).on("line", (line) => lines.push(JSON.parse(line)));
  const send = (message) => server.stdin.write(JSON.stringify({ jsonrpc: "2.0", ...message }) + "\n");
  send({ id: 1, method: "initialize", params: { protocolVersion: "2024-01-01", capabilities: {}, clientInfo: { name: "t", version: "1" } } });
  send({ method: "notifications/initialized" });
  send({ id: 2, method: "tools/call", params: { name: "list_windows", arguments: {} } });
  await new Promise((resolve) => { const poll = setInterval(() => { if (lines.length >= 2) { clearInterval(poll); resolve(); } }, 20); });
  server.stdin.end();
  const status = await new Promise((resolve) => server.on("exit", resolve));
  assert.equal(status, 0);
  assert.equal(lines[0].result.protocolVersion, "2025-11-25");
  assert.ok(lines[1].result.structuredContent.windows.some((r) => r.windowId === ids.alpha));
});
