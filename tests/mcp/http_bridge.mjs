// velmora-ctl mcp behind Streamable HTTP on 127.0.0.1, for clients that speak only that (the
// conformance runner): every session gets a velmora-ctl mcp child of its own, whose stdio lines
// are relayed both ways; the session's end closes the child's input.
import { createServer } from "node:http";
import { spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { createInterface } from "node:readline";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { isInitializeRequest } from "@modelcontextprotocol/sdk/types.js";

export async function startBridge(command, args, env) {
  const sessions = new Map();
  const children = new Set();

  async function openSession() {
    const child = spawn(command, args, { env, stdio: ["pipe", "pipe", "inherit"] });
    children.add(child);
    child.on("exit", () => children.delete(child));
    // Progress belongs to the request that asked for it; the transport routes by that request.
    const progressOwners = new Map();
    const transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      onsessioninitialized: (id) => sessions.set(id, transport),
    });
    transport.onmessage = (message) => {
      const token = message.params?._meta?.progressToken;
      if (token !== undefined && message.id !== undefined) progressOwners.set(token, message.id);
      child.stdin.write(JSON.stringify(message) + "\n");
    };
    transport.onclose = () => {
      if (transport.sessionId) sessions.delete(transport.sessionId);
      child.stdin.end();
    };
    createInterface({ input: child.stdout }).on("line", (line) => {
      const message = JSON.parse(line);
      const token = message.params?.progressToken;
      const relatedRequestId = message.id ?? (token !== undefined ? progressOwners.get(token) : undefined);
      transport.send(message, relatedRequestId !== undefined ? { relatedRequestId } : undefined)
        .catch(() => {});
    });
    await transport.start();
    return transport;
  }

  const server = createServer(async (request, response) => {
    try {
      let body;
      if (request.method === "POST") {
        const chunks = [];
        for await (const chunk of request) chunks.push(chunk);
        body = JSON.parse(Buffer.concat(chunks).toString("utf8"));
      }
      const id = request.headers["mcp-session-id"];
      let transport = id ? sessions.get(id) : undefined;
      if (!transport) {
        if (id || !isInitializeRequest(body)) {
          response.writeHead(id ? 404 : 400, { "content-type": "application/json" });
          response.end(JSON.stringify({ jsonrpc: "2.0", id: null,
                                        error: { code: -32000, message: "no such session" } }));
          return;
        }
        transport = await openSession();
      }
      await transport.handleRequest(request, response, body);
    } catch (error) {
      if (!response.headersSent) response.writeHead(400);
      response.end(String(error));
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/mcp`,
    async close() {
      for (const transport of sessions.values()) await transport.close();
      await new Promise((resolve) => server.close(resolve));
      // Every child has had its input closed; wait for each to end on its own.
      await Promise.all([...children].map((child) => new Promise((resolve) => {
        if (child.exitCode !== null) resolve();
        else child.on("exit", resolve);
      })));
    },
  };
}
