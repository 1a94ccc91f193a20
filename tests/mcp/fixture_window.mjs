// A fixture window client on the test's X session (VELMORA_FIXTURE_WINDOW), and its reports: one
// line per event it receives.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class Fixture {
  constructor(title, geometry, extra = []) {
    this.lines = [];
    this.waiters = [];
    this.process = spawn(process.env.VELMORA_FIXTURE_WINDOW, ["--title", title, "--geometry", geometry, ...extra],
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
  // The text of every key press so far ("" for a key without text).
  keyTexts() {
    return this.lines.filter((l) => l.startsWith("key press"))
      .map((l) => /text="((?:[^"\\]|\\.)*)"/.exec(l)?.[1] ?? "");
  }
  // Resolves once no key has arrived for quietMs: whatever was typing has stopped.
  async keysSettled(quietMs = 700, timeoutMs = 10000) {
    const end = Date.now() + timeoutMs;
    let count = this.keyTexts().length;
    for (;;) {
      await sleep(quietMs);
      const now = this.keyTexts().length;
      if (now === count) return now;
      if (Date.now() > end) throw new Error(`fixture: keys still arriving after ${timeoutMs} ms`);
      count = now;
    }
  }
  stop() { this.process.kill("SIGKILL"); }
}
