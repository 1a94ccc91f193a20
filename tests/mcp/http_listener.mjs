// velmora-ctl mcp --listen as the test starts it: the server command of VELMORA_MCP_COMMAND with
// the given arguments, its address read from the line it prints, stopped by its pid.
import { spawn } from "node:child_process";

const [program, ...programArgs] = JSON.parse(process.env.VELMORA_MCP_COMMAND);

export class Listener {
  constructor(args) {
    this.stderr = "";
    this.process = spawn(program, [...programArgs, ...args], { env: process.env, stdio: ["ignore", "ignore", "pipe"] });
    this.exited = new Promise((resolve) => this.process.on("exit", (code, signal) => resolve(signal ?? code)));
    this.process.stderr.setEncoding("utf8");
    this.ready = new Promise((resolve, reject) => {
      this.process.stderr.on("data", (chunk) => {
        process.stderr.write(chunk);
        this.stderr += chunk;
        const served = /serving MCP at (http:\/\/\S+\/mcp)/.exec(this.stderr);
        if (served) {
          this.url = new URL(served[1]);
          resolve(this);
        }
      });
      this.exited.then((status) => reject(new Error(`velmora-ctl exited (${status}) before serving: ${this.stderr}`)));
    });
  }
  static start(args) { return new Listener(args).ready; }
  get port() { return Number(this.url.port); }
  // SIGTERM, then the exit status (or the signal's name if it died of one).
  async stop() {
    if (this.process.exitCode === null && this.process.signalCode === null) this.process.kill("SIGTERM");
    return this.exited;
  }
}
