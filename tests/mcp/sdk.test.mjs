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
import { Fixture, sleep } from "./fixture_window.mjs";

const [program, ...programArgs] = JSON.parse(process.env.VELMORA_MCP_COMMAND);
const serverEnv = { ...getDefaultEnvironment(), DISPLAY: process.env.DISPLAY };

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
                     type_text: false, key: false, launch_app: false, cursor_position: true, wait: true };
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
    ["key", { keys: "ctrl+f13" }, /cannot press 'f13' in 'ctrl\+f13'/],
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

// A server of its own on raw lines, for cases that end or break things; its answers by id.
function rawServer() {
  const server = spawn(program, programArgs, { env: serverEnv, stdio: ["pipe", "pipe", "inherit"] });
  const answers = new Map();
  const waiting = new Map();
  const notices = [];
  let noticed = () => {};
  createInterface({ input: server.stdout }).on("line", (line) => {
    const message = JSON.parse(line);
    if (!("id" in message)) {
      notices.push(message);
      noticed();
      return;
    }
    answers.set(message.id, message);
    waiting.get(message.id)?.(message);
  });
  // The first notification that predicate accepts.
  const notice = (predicate) => new Promise((resolve) => {
    const check = () => {
      const found = notices.find(predicate);
      if (found) resolve(found);
      return found;
    };
    if (!check()) noticed = check;
  });
  const sendLine = (line) => server.stdin.write(line + "\n");
  const ask = (id, method, params) => {
    const answered = new Promise((resolve) => {
      if (answers.has(id)) resolve(answers.get(id));
      waiting.set(id, resolve);
    });
    if (method) sendLine(JSON.stringify({ jsonrpc: "2.0", id, method, params }));
    return answered;
  };
  const stop = async () => {
    server.stdin.end();
    return new Promise((resolve) => server.on("exit", resolve));
  };
  return { server, sendLine, ask, stop, notice };
}

// The pids of a process's children.
function childPids(pid) {
  const fs = process.getBuiltinModule("node:fs");
  const out = [];
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    const text = fs.readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim();
    if (text) out.push(...text.split(/\s+/).map(Number));
  }
  return out;
}

test("a line nesting arrays 200000 deep is refused as an invalid request, and the server goes on", async () => {
  const raw = rawServer();
  const depth = 200000;
  // The refusal carries no id: the line was never parsed.
  const refused = raw.ask(null);
  raw.sendLine(`{"jsonrpc":"2.0","id":1,"method":"ping","params":{"d":${"[".repeat(depth)}${"]".repeat(depth)}}}`);
  assert.equal((await refused).error.code, -32600);
  assert.match((await refused).error.message, /nested deeper than 64 levels/);
  assert.deepEqual((await raw.ask(2, "ping", {})).result, {});
  assert.equal(await raw.stop(), 0);
});

test("a helper killed while idle is replaced before the next call, which succeeds", async () => {
  const raw = rawServer();
  raw.ask(1, "initialize", { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "t", version: "1" } });
  const listed = await raw.ask(2, "tools/call", { name: "list_windows", arguments: {} });
  assert.equal(listed.result.isError, undefined);
  const [helper] = childPids(raw.server.pid);
  assert.ok(helper, "the server has a helper child");
  process.kill(helper, "SIGKILL");
  await sleep(200);
  const again = await raw.ask(3, "tools/call", { name: "list_windows", arguments: {} });
  assert.equal(again.result.isError, undefined, JSON.stringify(again.result));
  assert.ok(again.result.structuredContent.windows.some((r) => r.windowId === ids.alpha));
  assert.equal(await raw.stop(), 0);
});

test("tools describe what they take: keyboard targets, key names, scroll directions, hints and output schemas", async () => {
  const { tools } = await client.listTools();
  const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
  for (const name of ["type_text", "key"]) {
    assert.doesNotMatch(byName[name].description, /display that holds the point/, name);
    assert.match(byName[name].description, /whatever has the focus/, name);
  }
  for (const alias of ["Return", "BackSpace", "Page_Down", "ctrl", "cmd", "super", "Control_L"]) {
    assert.match(byName.key.description, new RegExp(alias), alias);
  }
  assert.match(byName.scroll.description, /dy < 0 scrolls down/);
  const rowFields = (name, member) => Object.keys(byName[name].outputSchema.properties[member].items.properties).sort();
  assert.deepEqual(rowFields("list_windows", "windows"), ["bounds", "enabled", "focused", "processId", "title", "windowId"]);
  assert.deepEqual(rowFields("list_displays", "displays"), ["bounds", "displayId", "isMain", "pixelHeight", "pixelWidth", "scaleFactor"]);
  assert.deepEqual(rowFields("list_apps", "apps"), ["bundleId", "name", "path"]);
  assert.deepEqual(byName.launch_app.outputSchema.required, ["launched", "windows"]);
  assert.equal(byName.click.annotations.destructiveHint, true);
  assert.equal(byName.focus_window.annotations.idempotentHint, true);
  assert.equal(byName.list_windows.annotations.openWorldHint, false);
  assert.equal(byName.type_text.annotations.openWorldHint, true);
});

test("key takes the names models write, types a lone digit as text and refuses the rest in one sentence", async () => {
  await focus(ids.alpha);
  const before = alpha.keyTexts().length;
  const pressed = await call("key", { keys: "Shift_L+b 5 Page_Down minus", window_id: ids.alpha });
  assert.equal(pressed.isError, undefined, text(pressed));
  await alpha.until(() => alpha.keyTexts().slice(before).includes("-"));
  assert.deepEqual(alpha.keyTexts().slice(before).filter((t) => t !== ""), ["B", "5", "-"]);
  for (const keys of ["F5", "ctrl+1", "alt+F4", "KP_Enter"]) {
    const refused = await call("key", { keys });
    assert.equal(refused.isError, true, keys);
    assert.match(text(refused), /^cannot press '[^']+'( in '[^']+')?: the helper presses only the letters a to z, .*type_text types any text/, keys);
    assert.equal(text(refused).split(". ").length, 1, keys);
  }
});

// The RGB pixels of a PNG of 8-bit RGB or RGBA, as the server encodes them.
function decodePng(base64) {
  const zlib = process.getBuiltinModule("node:zlib");
  const bytes = Buffer.from(base64, "base64");
  let at = 8, width = 0, height = 0, channels = 3;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at), type = bytes.toString("latin1", at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      [width, height] = [body.readUInt32BE(0), body.readUInt32BE(4)];
      assert.equal(body[8], 8);
      channels = body[9] === 6 ? 4 : 3;
    }
    if (type === "IDAT") data.push(body);
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels, out = Buffer.alloc(width * height * 3);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const row = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? row[i - channels] : 0, b = previous[i], c = i >= channels ? previous[i - channels] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predicted = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      row[i] = (row[i] + predicted) & 255;
    }
    for (let x = 0; x < width; ++x) row.copy(out, (y * width + x) * 3, x * channels, x * channels + 3);
    previous = row;
  }
  return { width, height, pixels: out };
}

test("a screenshot shrinks to the size asked, zooms to a region and encodes JPEG, saying what it shows", async () => {
  const main = (await call("list_displays")).structuredContent.displays.find((d) => d.isMain);
  const half = await call("screenshot", { max_width: main.bounds.width / 2 });
  assert.equal(half.isError, undefined, text(half));
  const shown = half.structuredContent;
  assert.deepEqual([shown.imageWidth, shown.imageHeight], [main.bounds.width / 2, main.bounds.height / 2]);
  assert.deepEqual(pngSize(half.content[0].data), [shown.imageWidth, shown.imageHeight]);
  assert.equal(shown.scale, 0.5);
  assert.deepEqual(shown.rect, main.bounds);
  assert.match(text(half), /shown as 640x400 pixels, 0\.5 image pixels per point/);

  const zoom = await call("screenshot", { region: { x: 100, y: 120, width: 200, height: 100 }, format: "jpeg", quality: 60 });
  assert.equal(zoom.isError, undefined, text(zoom));
  assert.equal(zoom.content[0].mimeType, "image/jpeg");
  assert.equal(Buffer.from(zoom.content[0].data, "base64").subarray(0, 2).toString("hex"), "ffd8");
  assert.deepEqual(zoom.structuredContent.rect, { left: 100, top: 120, width: 200, height: 100 });
  assert.deepEqual([zoom.structuredContent.imageWidth, zoom.structuredContent.imageHeight], [200, 100]);

  const outside = await call("screenshot", { region: { x: 5000, y: 0, width: 10, height: 10 } });
  assert.equal(outside.isError, true);
  assert.match(text(outside), /lies outside display main/);
});

test("a target found in a shrunk screenshot is clicked where it was seen, with shift held", async () => {
  const target = new Fixture("Target", "40x30+900+600", ["--fill", "ff0000"]);
  let id;
  try {
    id = await target.window();
    await target.until((lines) => lines.includes("mapped"));
    for (let i = 0; i < 100 && !(await row(id)); ++i) await sleep(50);
    const bounds = (await row(id)).bounds;
    const shot = await call("screenshot", { scale: 0.3 });
    const image = decodePng(shot.content[0].data);
    // The target's pixels are the only pure red ones on the desktop.
    let [sx, sy, n] = [0, 0, 0];
    for (let y = 0; y < image.height; ++y) {
      for (let x = 0; x < image.width; ++x) {
        const p = (y * image.width + x) * 3;
        if (image.pixels[p] > 200 && image.pixels[p + 1] < 60 && image.pixels[p + 2] < 60) [sx, sy, n] = [sx + x, sy + y, n + 1];
      }
    }
    assert.ok(n > 0, "the target shows in the screenshot");
    const [ix, iy] = [Math.round(sx / n), Math.round(sy / n)];
    const clicked = await call("click", { x: ix, y: iy, coordinate_space: "screenshot", modifiers: ["shift"] });
    assert.equal(clicked.isError, undefined, text(clicked));
    const press = await target.until((lines) => lines.find((l) => l.startsWith("button press 1 ")));
    const [, rx, ry, state] = /root_x=(-?\d+) root_y=(-?\d+) state=0x([0-9a-f]+)/.exec(press);
    assert.ok(Number(rx) >= bounds.left && Number(rx) < bounds.left + bounds.width, press);
    assert.ok(Number(ry) >= bounds.top && Number(ry) < bounds.top + bounds.height, press);
    assert.equal(Number.parseInt(state, 16) & 1, 1, "shift was held");
    const position = await call("cursor_position");
    assert.equal(position.structuredContent.x, Number(rx));
    assert.match(text(position), /may have moved it since/);
  } finally {
    target.stop();
    // Gone before the next test focuses its window: the manager hands the focus on as it closes.
    for (let i = 0; id && i < 100 && (await row(id)); ++i) await sleep(50);
  }
});

test("a drag along a path presses once, passes every point and releases at the last", async () => {
  await focus(ids.beta);
  const { left, top } = (await row(ids.beta)).bounds;
  // Below the frame's title bar, whose height follows the desktop's fonts: a press there moves
  // the window.
  const path = [[20, 70], [60, 90], [100, 130], [140, 80]].map(([x, y]) => ({ x: left + x, y: top + y }));
  const dragged = await call("drag", { path, window_id: ids.beta });
  assert.equal(dragged.isError, undefined, text(dragged));
  const last = path.at(-1);
  await beta.until((lines) => lines.some((l) => l.startsWith("button release 1 ") && l.includes(`root_x=${last.x} root_y=${last.y} `)));
  for (const p of path.slice(1, -1)) {
    // Button 1 held: 0x100 in the motion's state.
    const seen = beta.lines.find((l) => l.startsWith("motion ") && l.includes(`root_x=${p.x} root_y=${p.y} `));
    assert.ok(seen && (Number.parseInt(/state=0x([0-9a-f]+)/.exec(seen)[1], 16) & 0x100), JSON.stringify(p));
  }
  const both = await call("drag", { path, from: path[0], to: path[1] });
  assert.match(text(both), /not both/);
});

test("wait waits and is cancelled at once, delay_ms paces typing, screenshot_after adds the desktop after an action", async () => {
  const started = Date.now();
  const waited = await call("wait", { ms: 200 });
  assert.equal(waited.isError, undefined, text(waited));
  assert.ok(Date.now() - started >= 200);
  const controller = new AbortController();
  const long = call("wait", { ms: 30000 }, { signal: controller.signal });
  await sleep(100);
  controller.abort();
  await assert.rejects(long);
  await client.ping();

  await focus(ids.alpha);
  const before = alpha.keyTexts().length;
  const paced = Date.now();
  const typed = await call("type_text", { text: "xyz", delay_ms: 100, window_id: ids.alpha });
  assert.equal(typed.isError, undefined, text(typed));
  assert.ok(Date.now() - paced >= 200, "two pauses between three characters");
  await alpha.until(() => alpha.keyTexts().slice(before).includes("z"));
  assert.deepEqual(alpha.keyTexts().slice(before).filter((t) => t !== ""), ["x", "y", "z"]);

  const { left, top } = (await row(ids.beta)).bounds;
  const moved = await call("move_pointer", { x: left + 5, y: top + 5, screenshot_after: true, settle_ms: 50 });
  assert.equal(moved.isError, undefined, text(moved));
  assert.deepEqual(moved.content.map((c) => c.type), ["text", "image", "text"]);
});

test("a cancelled type_text says how much of the text was typed", async () => {
  const raw = rawServer();
  await raw.ask(1, "initialize", { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "t", version: "1" } });
  const focused = await raw.ask(2, "tools/call", { name: "focus_window", arguments: { window_id: ids.alpha } });
  assert.equal(focused.result.isError, undefined, JSON.stringify(focused.result));
  const long = "abcdefghij".repeat(400);
  const typing = (id, token) => raw.ask(id, "tools/call", { name: "type_text", arguments: { text: long, window_id: ids.alpha }, _meta: { progressToken: token } });
  const progressOf = (token) => raw.notice((m) => m.method === "notifications/progress" && m.params.progressToken === token);

  // Cancelled by the client: no answer, and a log message with the count.
  typing(3, "one");
  await progressOf("one");
  raw.sendLine(JSON.stringify({ jsonrpc: "2.0", method: "notifications/cancelled", params: { requestId: 3 } }));
  const logged = await raw.notice((m) => m.method === "notifications/message" && /type_text was cancelled/.test(m.params.data));
  assert.match(logged.params.data, /the first \d+ of 4000 characters were typed \(up to "[a-j]+"\)/);

  // Cancelled by the end of input: answered, with the count.
  const answered = typing(4, "two");
  await progressOf("two");
  raw.server.stdin.end();
  const result = (await answered).result;
  assert.equal(result.isError, true);
  assert.match(result.content[0].text, /^type_text: cancelled, the input ended; the first \d+ of 4000 characters were typed/);
  await new Promise((resolve) => raw.server.on("exit", resolve));
});
