// velmora-ctl mcp driven by the v2 MCP TypeScript SDK as client, negotiating 2026-07-28 through
// server/discover, once over stdio and once over Streamable HTTP (velmora-ctl mcp --listen), on
// the private X session x_session_runner starts. One fixture window serves both transports.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { Client, StreamableHTTPClientTransport } from "@modelcontextprotocol/client";
import { StdioClientTransport, getDefaultEnvironment } from "@modelcontextprotocol/client/stdio";
import { Fixture, sleep } from "./fixture_window.mjs";
import { Listener } from "./http_listener.mjs";

const modernVersion = "2026-07-28";
const versionKey = "io.modelcontextprotocol/protocolVersion";
const [program, ...programArgs] = JSON.parse(process.env.VELMORA_MCP_COMMAND);
const allTools = ["click", "cursor_position", "drag", "focus_window", "key", "launch_app", "list_apps",
                  "list_displays", "list_windows", "move_pointer", "screenshot", "scroll", "type_text", "wait"];

let alpha, alphaId;

before(async () => {
  alpha = new Fixture("Alpha", "300x200+40+50");
  alphaId = await alpha.window();
});

after(() => alpha?.stop());

// How each transport is opened and closed, and how a cancellation goes on the wire.
const transports = [
  {
    name: "stdio",
    cancelledBy: "notifications/cancelled",
    // The SDK sends server/discover to a sibling process it spawns and ends, then starts this one.
    probesInPlace: false,
    async open() {
      return { transport: new StdioClientTransport({ command: program, args: programArgs, stderr: "inherit",
                                                     env: { ...getDefaultEnvironment(), DISPLAY: process.env.DISPLAY } }),
               async stop() {} };
    },
  },
  {
    name: "Streamable HTTP",
    cancelledBy: "disconnect",
    probesInPlace: true,
    async open(wire) {
      const listener = await Listener.start(["--listen", "127.0.0.1:0"]);
      // What each POST carried in its headers and was answered as.
      const recording = async (url, init) => {
        const response = await fetch(url, init);
        wire.http.push({ headers: new Headers(init?.headers), status: response.status,
                         contentType: response.headers.get("content-type") });
        return response;
      };
      return { transport: new StreamableHTTPClientTransport(listener.url, { fetch: recording }),
               async stop() { assert.equal(await listener.stop(), 0, "velmora-ctl ends on SIGTERM with status 0"); } };
    },
  },
];

for (const kind of transports) {
  describe(`over ${kind.name}`, () => {
    const wire = { sent: [], http: [] };
    let client, opened;
    const errors = [];
    const call = (name, args = {}, options) => client.callTool({ name, arguments: args }, options);
    const text = (result) => result.content.filter((c) => c.type === "text").map((c) => c.text).join("\n");
    const rows = async () => (await call("list_windows")).structuredContent.windows;

    before(async () => {
      opened = await kind.open(wire);
      const send = opened.transport.send.bind(opened.transport);
      opened.transport.send = (message, options) => {
        wire.sent.push(message);
        return send(message, options);
      };
      client = new Client({ name: "velmora-sdk2-test", version: "1.0.0" }, { versionNegotiation: { mode: "auto" } });
      client.onerror = (error) => errors.push(error);
      await client.connect(opened.transport);
    });

    after(async () => {
      await client?.close();
      await opened?.stop();
    });

    test("connects on 2026-07-28 through server/discover, no initialize", () => {
      assert.equal(client.getNegotiatedProtocolVersion(), modernVersion);
      assert.equal(client.getProtocolEra(), "modern");
      assert.ok(client.getDiscoverResult().supportedVersions.includes(modernVersion));
      assert.equal(client.getServerVersion().name, "velmora-ctl");
      assert.ok(!wire.sent.some((m) => m.method === "initialize"));
      if (!kind.probesInPlace) return;
      assert.equal(wire.sent[0].method, "server/discover");
      assert.equal(wire.sent[0].params._meta[versionKey], modernVersion);
      assert.equal(wire.http[0].status, 200);
    });

    test("lists every tool", async () => {
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((t) => t.name).sort(), allTools);
    });

    test("list_windows sees the fixture; focus_window then type_text arrives exactly there", async () => {
      for (let i = 0; i < 100 && !(await rows()).some((r) => r.windowId === alphaId); ++i) await sleep(50);
      assert.ok((await rows()).some((r) => r.windowId === alphaId), "the fixture is listed");
      const focused = await call("focus_window", { window_id: alphaId });
      assert.equal(focused.isError, undefined, text(focused));
      const before = alpha.keyTexts().length;
      const typed = await call("type_text", { text: "Mcp v2!", window_id: alphaId });
      assert.equal(typed.isError, undefined, text(typed));
      const expected = ["M", "c", "p", " ", "v", "2", "!"];
      await alpha.until(() => alpha.keyTexts().slice(before).filter((t) => t !== "").length >= expected.length);
      assert.deepEqual(alpha.keyTexts().slice(before).filter((t) => t !== ""), expected);
    });

    test("a screenshot decodes to the display's size", async () => {
      const main = (await call("list_displays")).structuredContent.displays.find((d) => d.isMain);
      const shot = await call("screenshot", { display_id: "main" });
      const image = shot.content.find((c) => c.type === "image");
      assert.equal(image.mimeType, "image/png");
      const bytes = Buffer.from(image.data, "base64");
      assert.equal(bytes.subarray(0, 8).toString("hex"), "89504e470d0a1a0a");
      assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [main.bounds.width, main.bounds.height]);
    });

    test(`a long type_text reports progress, and aborting it (${kind.cancelledBy}) stops the typing`, async () => {
      await call("focus_window", { window_id: alphaId });
      const before = alpha.keyTexts().length;
      const long = "abcdefghij".repeat(400);
      const controller = new AbortController();
      const progress = [];
      const typing = call("type_text", { text: long, window_id: alphaId }, {
        signal: controller.signal,
        timeout: 60000,
        onprogress: (p) => {
          progress.push(p);
          controller.abort();
        },
      });
      await assert.rejects(typing);
      assert.ok(progress.length >= 1);
      assert.equal(progress[0].total, long.length);
      assert.ok(progress[0].progress > 0 && progress[0].progress < long.length);
      const settled = await alpha.keysSettled();
      assert.ok(settled - before < long.length / 2, `${settled - before} keys arrived`);
      const cancels = wire.sent.filter((m) => m.method === "notifications/cancelled");
      assert.equal(cancels.length, kind.cancelledBy === "notifications/cancelled" ? 1 : 0);
      // The server goes on serving.
      assert.ok((await rows()).some((r) => r.windowId === alphaId));
    });

    test("every request named 2026-07-28 in its _meta (and over HTTP in its headers)", () => {
      const requests = wire.sent.filter((m) => "id" in m && m.method);
      assert.ok(requests.length >= 8);
      for (const request of requests) {
        assert.equal(request.params?._meta?.[versionKey], modernVersion, request.method);
        assert.equal(typeof request.params._meta["io.modelcontextprotocol/clientCapabilities"], "object", request.method);
      }
      assert.deepEqual(errors, []);
      if (kind.cancelledBy !== "disconnect") return;
      assert.ok(wire.http.length >= requests.length);
      for (const { headers } of wire.http) assert.equal(headers.get("mcp-protocol-version"), modernVersion);
      // A tool call is answered as an event stream, a listing as JSON.
      const byMethod = (method) => wire.http.filter((h) => h.headers.get("mcp-method") === method);
      assert.ok(byMethod("tools/call").every((h) => h.status === 200 && h.contentType.startsWith("text/event-stream")));
      assert.ok(byMethod("tools/list").every((h) => h.status === 200 && h.contentType.startsWith("application/json")));
    });
  });
}
