// Node side of the SQL test host: starts `ardel-sql-host` (the real bridge and the real
// migrations behind JSON lines on standard input and output) with a configuration folder of
// its own, and offers an InvokeFn that behaves like the shell's: it resolves with the answer
// or rejects with the bridge's text, a plain string. For tests only; never in the page bundle.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import type { InvokeArgs, InvokeFn } from "../ipc";

const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");

/** The host binary: $ARDEL_SQL_HOST (relative to the repository root), else the test build's. */
export function sqlHostPath(): string {
  const chosen = process.env.ARDEL_SQL_HOST;
  return chosen
    ? path.resolve(REPO_ROOT, chosen)
    : path.join(REPO_ROOT, "build/test/tests/hosts/sql_host/ardel-sql-host");
}

export function sqlHostAvailable(): boolean {
  return existsSync(sqlHostPath());
}

export interface SqlTestHost {
  /** Sends "plugin:sql|..." calls to the host. */
  invoke: InvokeFn;
  /** Closes the host's input (it closes its pools and exits), waits for it, cleans up. */
  stop(): Promise<void>;
  /** The XDG_CONFIG_HOME given to the host. */
  dir: string;
  /** Where the host keeps its database files: `dir`/digital.corvane.ardel. */
  dbDir: string;
}

export interface SqlTestHostOptions {
  /** Reuse this XDG_CONFIG_HOME (kept on stop) instead of a fresh temporary one (removed). */
  configHome?: string;
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: string) => void;
}

export async function startSqlTestHost(options: SqlTestHostOptions = {}): Promise<SqlTestHost> {
  const binary = sqlHostPath();
  if (!existsSync(binary)) {
    throw new Error(
      `SQL test host not found at ${binary}: build it (ninja -C build/test ardel-sql-host) or set ARDEL_SQL_HOST`,
    );
  }
  const ownDir = options.configHome === undefined;
  const dir = options.configHome ?? mkdtempSync(path.join(tmpdir(), "ardel-sql-host-"));
  const child = spawn(binary, [], {
    env: { ...process.env, XDG_CONFIG_HOME: dir, XDG_DATA_HOME: path.join(dir, "data") },
    stdio: ["pipe", "pipe", "pipe"],
  });
  try {
    await once(child, "spawn");
  } catch (err) {
    if (ownDir) rmSync(dir, { recursive: true, force: true });
    throw err;
  }

  const pending = new Map<number, Pending>();
  let nextId = 1;
  let stderr = "";
  let ended: string | null = null;
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (chunk: string) => {
    stderr += chunk;
  });

  // Writing to a host that has just died fails with EPIPE; its exit rejects every call.
  child.stdin.on("error", () => undefined);

  const lines = createInterface({ input: child.stdout, crlfDelay: Infinity });
  lines.on("line", (line) => {
    let message: { id?: unknown; ok?: unknown; err?: unknown };
    try {
      message = JSON.parse(line) as typeof message;
    } catch {
      return; // not an answer of ours
    }
    const waiting = typeof message.id === "number" ? pending.get(message.id) : undefined;
    if (!waiting) return;
    pending.delete(message.id as number);
    if (typeof message.err === "string") waiting.reject(message.err);
    else waiting.resolve(message.ok);
  });

  const exited = new Promise<void>((resolve) => {
    child.once("exit", (code, signal) => {
      ended = `ardel-sql-host exited (${signal ?? `code ${code}`})${stderr ? `: ${stderr.trim()}` : ""}`;
      for (const waiting of pending.values()) waiting.reject(ended);
      pending.clear();
      resolve();
    });
  });

  const invoke: InvokeFn = (cmd: string, args?: InvokeArgs) =>
    new Promise<unknown>((resolve, reject) => {
      if (ended !== null) {
        reject(ended);
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject });
      child.stdin.write(`${JSON.stringify({ id, cmd, args: args ?? {} })}\n`);
    });

  let stopping: Promise<void> | null = null;
  const stop = () => {
    stopping ??= (async () => {
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGKILL"), 10_000);
      await exited;
      clearTimeout(timer);
      if (ownDir) rmSync(dir, { recursive: true, force: true });
    })();
    return stopping;
  };

  return { invoke, stop, dir, dbDir: path.join(dir, "digital.corvane.ardel") };
}
