// Test support for the repository suites (never imported by the page): a
// local-storage double, a statement recorder, and a session with the native SQL
// test host (the real bridge and migrations behind standard input and output).

import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import type { KeyValueStorage } from "./devStoreRepo";
import type { SqlDatabase } from "./sqlRepo";

/** Web Storage over a map, counting writes; `failWrites` makes `setItem` throw like a full store. */
export class MemoryStorage implements KeyValueStorage {
  readonly items = new Map<string, string>();
  writes = 0;
  failWrites = false;

  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    if (this.failWrites) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    this.writes++;
    this.items.set(key, String(value));
  }
}

export interface Statement {
  query: string;
  values: unknown[];
}

/** Passes every statement on, keeping a copy of its text and values. */
export function recordingDatabase(db: SqlDatabase, log: Statement[]): SqlDatabase {
  return {
    execute(query, values = []) {
      log.push({ query, values: structuredClone(values) });
      return db.execute(query, values);
    },
    select<T>(query: string, values: unknown[] = []) {
      log.push({ query, values: structuredClone(values) });
      return db.select<T>(query, values);
    },
  };
}

export type InvokeFn = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface HostSession {
  /** Sends one request to the host; rejects with the host's error text. */
  invoke: InvokeFn;
  /** The database "sqlite:ardel.db", loaded once for the session. */
  database(): Promise<SqlDatabase>;
  /** A database handle over `invoke` for the given URL, as the page's handle makes one. */
  handle(url: string, invoke?: InvokeFn): SqlDatabase;
  stop(): Promise<void>;
}

const DB_URL = "sqlite:ardel.db";

export function sqlHostPath(): string {
  return process.env.ARDEL_SQL_HOST ?? resolve("build/test/tests/hosts/sql_host/ardel-sql-host");
}

/**
 * Starts the SQL test host over fresh configuration and data folders. `configHome`
 * replaces the configuration folder (a path that cannot be a folder makes every
 * load fail, as on a machine whose profile is unwritable).
 */
export async function startHost(options: { configHome?: string } = {}): Promise<HostSession> {
  const binary = sqlHostPath();
  if (!existsSync(binary)) {
    throw new Error(
      `SQL test host not found at ${binary}: build it (ninja -C build/test ardel-sql-host) or set ARDEL_SQL_HOST`,
    );
  }
  const home = mkdtempSync(join(tmpdir(), "ardel-repo-"));
  const child: ChildProcessWithoutNullStreams = spawn(binary, [], {
    env: {
      ...process.env,
      XDG_CONFIG_HOME: options.configHome ?? join(home, "config"),
      XDG_DATA_HOME: join(home, "data"),
    },
    stdio: ["pipe", "pipe", "pipe"],
  });
  const pending = new Map<number, { resolve(v: unknown): void; reject(e: unknown): void }>();
  let nextId = 1;
  let exited = false;
  const exit = new Promise<void>((done) =>
    child.on("exit", () => {
      exited = true;
      for (const p of pending.values()) p.reject("the SQL test host exited");
      pending.clear();
      done();
    }),
  );
  child.stderr.resume();
  createInterface({ input: child.stdout }).on("line", (line) => {
    const answer = JSON.parse(line) as { id: number; ok?: unknown; err?: string };
    const waiter = pending.get(answer.id);
    if (!waiter) return;
    pending.delete(answer.id);
    if ("err" in answer) waiter.reject(answer.err);
    else waiter.resolve(answer.ok);
  });

  const invoke: InvokeFn = (cmd, args = {}) => {
    if (exited) return Promise.reject("the SQL test host exited");
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      child.stdin.write(JSON.stringify({ id, cmd, args }) + "\n");
    });
  };

  const handle = (url: string, via: InvokeFn = invoke): SqlDatabase => ({
    async execute(query, values = []) {
      const [rowsAffected, lastInsertId] = (await via("plugin:sql|execute", { db: url, query, values })) as [
        number,
        number,
      ];
      return { rowsAffected, lastInsertId };
    },
    async select<T>(query: string, values: unknown[] = []) {
      return (await via("plugin:sql|select", { db: url, query, values })) as T[];
    },
  });

  let loaded: Promise<SqlDatabase> | null = null;
  return {
    invoke,
    handle,
    database() {
      loaded ??= invoke("plugin:sql|load", { db: DB_URL }).then((url) => handle(url as string));
      return loaded;
    },
    async stop() {
      if (!exited) {
        child.stdin.end();
        await exit;
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}
