// velmora-ctl mcp --listen with plain HTTP requests, no SDK: what it refuses (another site's
// page, a foreign Host, a missing or wrong token, an oversized body, a method it has no use for,
// headers that contradict the body), that a stalled client holds no one up, and how a call ends
// when its client hangs up or the server is told to stop. On the private X session
// x_session_runner starts, typing into a fixture window.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import net from "node:net";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { spawn } from "node:child_process";
import { Fixture, sleep } from "./fixture_window.mjs";
import { Listener } from "./http_listener.mjs";

const modernVersion = "2026-07-28";
const [program, ...programArgs] = JSON.parse(process.env.VELMORA_MCP_COMMAND);

let alpha, alphaId, listener;
let nextId = 1;

// A modern request: its body, and the headers that must agree with it.
function modern(method, params = {}, meta = {}) {
  const body = {
    jsonrpc: "2.0", id: nextId++, method,
    params: { ...params, _meta: { "io.modelcontextprotocol/protocolVersion": modernVersion,
                                  "io.modelcontextprotocol/clientCapabilities": {}, ...meta } },
  };
  const headers = { "Content-Type": "application/json", Accept: "application/json, text/event-stream",
                    "MCP-Protocol-Version": modernVersion, "Mcp-Method": method };
  if (method === "tools/call") headers["Mcp-Name"] = params.name;
  return { body, headers };
}
const toolCall = (name, args, meta) => modern("tools/call", { name, arguments: args }, meta);

// The messages of an event stream's text, each event's data lines joined.
function events(text) {
  return text.split("\n\n").map((event) => event.split("\n").filter((l) => l.startsWith("data: "))
    .map((l) => l.slice(6)).join("\n")).filter((data) => data).map((data) => JSON.parse(data));
}

// One request on a connection of its own; the whole answer, the body parsed when it is JSON.
function send({ method = "POST", target = "/mcp", headers = {}, body, to = listener }) {
  return new Promise((resolve, reject) => {
    const payload = body === undefined ? undefined : typeof body === "string" || Buffer.isBuffer(body) ? body : JSON.stringify(body);
    const request = http.request({ host: "127.0.0.1", port: to.port, method, path: target, agent: false, headers }, (response) => {
      let text = "";
      response.setEncoding("utf8");
      response.on("data", (chunk) => (text += chunk));
      response.on("end", () => {
        let json;
        if (/^text\/event-stream/.test(response.headers["content-type"] ?? "")) {
          // The stream's last message is the response.
          json = events(text).at(-1);
        } else {
          try { json = JSON.parse(text); } catch { json = undefined; }
        }
        resolve({ status: response.statusCode, headers: response.headers, text, json });
      });
    });
    request.on("error", reject);
    request.end(payload);
  });
}

// A tool call answered as an event stream, its messages as they arrive.
function streamCall(request, to = listener) {
  const messages = [];
  let waiters = [];
  let ended;
  const done = new Promise((resolve) => (ended = resolve));
  const payload = JSON.stringify(request.body);
  const posted = http.request({ host: "127.0.0.1", port: to.port, method: "POST", path: "/mcp", agent: false,
                               headers: { ...request.headers, "Content-Length": Buffer.byteLength(payload) } });
  const head = new Promise((resolve, reject) => {
    posted.on("error", reject);
    posted.on("response", (response) => {
      let buffered = "";
      response.setEncoding("utf8");
      response.on("data", (chunk) => {
        buffered += chunk;
        for (let end; (end = buffered.indexOf("\n\n")) >= 0; buffered = buffered.slice(end + 2)) {
          messages.push(...events(buffered.slice(0, end)));
          for (const waiter of waiters) waiter();
        }
      });
      response.on("end", () => { stream.ended = true; ended(); for (const waiter of waiters) waiter(); });
      response.on("close", () => ended());
      response.on("error", () => {});
      resolve(response);
    });
  });
  posted.end(payload);
  const stream = {
    messages, head, done, ended: false,
    // The first message predicate accepts, once it has come.
    next: (predicate, timeoutMs = 10000) => new Promise((resolve, reject) => {
      const check = () => {
        const found = messages.find(predicate);
        if (found) { waiters = waiters.filter((w) => w !== check); clearTimeout(timer); resolve(found); }
        else if (stream.ended) { clearTimeout(timer); reject(new Error(`the stream ended: ${JSON.stringify(messages)}`)); }
      };
      const timer = setTimeout(() => reject(new Error(`nothing like it in time: ${JSON.stringify(messages)}`)), timeoutMs);
      waiters.push(check);
      check();
    }),
    hangUp: () => posted.destroy(),
  };
  return stream;
}
const isProgress = (m) => m.method === "notifications/progress";
const isResult = (m) => "id" in m && !m.method;
const long = "abcdefghij".repeat(400);

async function focusAlpha(to = listener) {
  const focused = await send({ ...toolCall("focus_window", { window_id: alphaId }), to });
  assert.equal(focused.status, 200, focused.text);
  assert.equal(focused.json?.result?.isError, undefined, focused.text);
}

// A directory and token file the server's user can read (it may run as another user than we).
function tokenFile(token) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-mcp-token-"));
  fs.chmodSync(dir, 0o755);
  const file = path.join(dir, "token");
  fs.writeFileSync(file, token + "\n", { mode: 0o644 });
  return { file, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

before(async () => {
  alpha = new Fixture("Alpha", "300x200+40+50");
  alphaId = await alpha.window();
  listener = await Listener.start(["--listen", "127.0.0.1:0"]);
  for (let i = 0; i < 100; ++i) {
    const listed = await send(toolCall("list_windows", {}));
    if (listed.text.includes(`"windowId":"${alphaId}"`)) break;
    await sleep(50);
  }
  await focusAlpha();
});

after(async () => {
  if (listener) assert.equal(await listener.stop(), 0);
  alpha?.stop();
});

test("another site's page or a foreign Host is refused with 403 before the call runs", async () => {
  const before = alpha.keyTexts().length;
  const own = `127.0.0.1:${listener.port}`;
  const cases = [
    { name: "Origin of another site", headers: { Origin: "http://evil.example.com" }, status: 403, message: /another origin/ },
    { name: "Origin null", headers: { Origin: "null" }, status: 403, message: /another origin/ },
    { name: "Host evil.example.com", headers: { Host: "evil.example.com" }, status: 403, message: /only requests for localhost/ },
    { name: "Host evil.example.com with a loopback Origin", headers: { Host: "evil.example.com", Origin: `http://${own}` }, status: 403, message: /only requests for localhost/ },
    { name: "Origin of this listener", headers: { Origin: `http://localhost:${listener.port}` }, status: 200 },
  ];
  for (const { name, headers, status, message } of cases) {
    // The refused ones would type into the focused fixture; the allowed one lists windows.
    const request = status === 200 ? toolCall("list_windows", {}) : toolCall("type_text", { text: "q" });
    const answer = await send({ ...request, headers: { ...request.headers, ...headers } });
    assert.equal(answer.status, status, `${name}: ${answer.text}`);
    if (message) assert.match(answer.json.error.message, message, name);
  }
  await sleep(300);
  assert.deepEqual(alpha.keyTexts().slice(before), []);
});

test("with --token-file every request needs that bearer token", async () => {
  const token = tokenFile("s3cret-token");
  const guarded = await Listener.start(["--listen", "127.0.0.1:0", "--token-file", token.file]);
  try {
    const cases = [
      { name: "no token", authorization: undefined, status: 401, challenge: 'Bearer realm="velmora-ctl"' },
      { name: "wrong token", authorization: "Bearer s3cret-tokem", status: 401, challenge: 'Bearer realm="velmora-ctl", error="invalid_token"' },
      { name: "a prefix of it", authorization: "Bearer s3cret", status: 401, challenge: 'Bearer realm="velmora-ctl", error="invalid_token"' },
      { name: "another scheme", authorization: "Basic czNjcmV0LXRva2Vu", status: 401, challenge: 'Bearer realm="velmora-ctl", error="invalid_token"' },
      { name: "the right token", authorization: "Bearer s3cret-token", status: 200 },
    ];
    for (const { name, authorization, status, challenge } of cases) {
      const request = modern("tools/list");
      if (authorization) request.headers.Authorization = authorization;
      const answer = await send({ ...request, to: guarded });
      assert.equal(answer.status, status, `${name}: ${answer.text}`);
      assert.equal(answer.headers["www-authenticate"], challenge, name);
      if (status === 200) assert.ok(answer.json.result.tools.length > 0);
    }
  } finally {
    assert.equal(await guarded.stop(), 0);
    token.remove();
  }
});

test("a listener other machines can reach is refused without --token-file", async () => {
  for (const address of ["0.0.0.0:0", "[::]:0"]) {
    const server = spawn(program, [...programArgs, "--listen", address], { env: process.env, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    server.stderr.on("data", (chunk) => (stderr += chunk));
    const status = await new Promise((resolve) => server.on("exit", (code, signal) => resolve(signal ?? code)));
    assert.equal(status, 2, `${address}: ${stderr}`);
    assert.match(stderr, /can be reached from other machines: give --token-file/, address);
  }
});

test("a body of 4 MiB and one byte is refused with 413, and the server goes on", async () => {
  const request = toolCall("type_text", { text: "x" });
  const bodyText = JSON.stringify(request.body);
  const padded = bodyText.slice(0, -1) + " ".repeat((4 << 20) + 1 - bodyText.length) + "}";
  assert.equal(Buffer.byteLength(padded), (4 << 20) + 1);
  const answer = await send({ ...request, body: padded });
  assert.equal(answer.status, 413, answer.text);
  assert.match(answer.json.error.message, /bounded at 4 MiB/);
  assert.equal((await send({ method: "GET", target: "/health" })).status, 200);
});

test("while a client stalls halfway through its headers, another is served at once", async () => {
  const stalled = net.connect(listener.port, "127.0.0.1");
  await new Promise((resolve) => stalled.on("connect", resolve));
  let closed = false;
  stalled.on("close", () => (closed = true));
  stalled.on("error", () => {});
  stalled.write(`POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:${listener.port}\r\nContent-Type: appl`);
  await sleep(100);
  try {
    const health = await send({ method: "GET", target: "/health" });
    assert.equal(health.status, 200);
    assert.deepEqual(health.json, { status: "ok" });
    const listed = await send(modern("tools/list"));
    assert.equal(listed.status, 200, listed.text);
    assert.equal(closed, false, "the stalled client is still waited for");
  } finally {
    stalled.destroy();
  }
});

test("GET and DELETE on /mcp answer 405, allowing POST", async () => {
  for (const method of ["GET", "DELETE"]) {
    const answer = await send({ method, headers: { Accept: "text/event-stream", "MCP-Protocol-Version": modernVersion } });
    assert.equal(answer.status, 405, method);
    assert.equal(answer.headers.allow, "POST", method);
  }
});

test("headers that contradict the body answer 400 HeaderMismatch and run nothing", async () => {
  const before = alpha.keyTexts().length;
  const cases = [
    { name: "MCP-Protocol-Version of another revision", headers: { "MCP-Protocol-Version": "2025-11-25" }, message: /MCP-Protocol-Version header says '2025-11-25'/ },
    { name: "MCP-Protocol-Version missing", headers: { "MCP-Protocol-Version": undefined }, message: /MCP-Protocol-Version header is missing/ },
    { name: "Mcp-Method of another method", headers: { "Mcp-Method": "tools/list" }, message: /Mcp-Method header says 'tools\/list'/ },
    { name: "Mcp-Name of another tool", headers: { "Mcp-Name": "wait" }, message: /Mcp-Name header says 'wait'/ },
  ];
  for (const { name, headers, message } of cases) {
    const request = toolCall("type_text", { text: "m" });
    const merged = { ...request.headers, ...headers };
    for (const key of Object.keys(merged)) if (merged[key] === undefined) delete merged[key];
    const answer = await send({ ...request, headers: merged });
    assert.equal(answer.status, 400, `${name}: ${answer.text}`);
    assert.equal(answer.json.error.code, -32020, name);
    assert.equal(answer.json.id, request.body.id, name);
    assert.match(answer.json.error.message, message, name);
  }
  await sleep(300);
  assert.deepEqual(alpha.keyTexts().slice(before), []);
});

test("a client hanging up mid-call stops the typing, and the next call is served", async () => {
  await focusAlpha();
  const before = alpha.keyTexts().length;
  const typing = streamCall(toolCall("type_text", { text: long, window_id: alphaId }, { progressToken: "hang-up" }));
  const head = await typing.head;
  assert.equal(head.statusCode, 200);
  assert.match(head.headers["content-type"], /^text\/event-stream/);
  const progress = await typing.next(isProgress);
  assert.equal(progress.params.progressToken, "hang-up");
  assert.equal(progress.params.total, long.length);
  typing.hangUp();
  const settled = await alpha.keysSettled();
  assert.ok(settled - before < long.length / 2, `${settled - before} keys arrived`);

  const next = await send(toolCall("type_text", { text: "ok", window_id: alphaId }));
  assert.equal(next.status, 200, next.text);
  assert.equal(next.json.result.isError, undefined, next.text);
  await alpha.until(() => alpha.keyTexts().slice(settled).includes("k"));
  assert.deepEqual(alpha.keyTexts().slice(settled).filter((t) => t !== ""), ["o", "k"]);
});

test("SIGTERM during a call answers it as cancelled on its stream, then the server exits 0", async () => {
  const stopping = await Listener.start(["--listen", "127.0.0.1:0"]);
  await focusAlpha(stopping);
  const typing = streamCall(toolCall("type_text", { text: long, window_id: alphaId }, { progressToken: 7 }), stopping);
  await typing.next(isProgress);
  const exited = stopping.stop();
  const answer = await typing.next(isResult);
  assert.equal(answer.result.isError, true);
  assert.match(answer.result.content[0].text, /^type_text: cancelled.*the first \d+ of 4000 characters were typed/);
  assert.equal(answer.result.resultType, "complete");
  await typing.done;
  assert.equal(typing.ended, true, "the stream ended in order");
  assert.equal(await exited, 0);
  await alpha.keysSettled();
});
