// Test support for the repository suites (never imported by the page): a
// local-storage double, a statement recorder, and a session with the native SQL
// test host (the real bridge and migrations behind standard input and output).

import type { InvokeFn } from "../../shell/ipc";
import { loadDatabase, type Database } from "../../shell/sql";
import { startSqlTestHost } from "../../shell/testing/sqlTestHost";
import type { KeyValueStorage } from "../devStoreRepo";
import { DB_URL, type SqlDatabase } from "../sqlRepo";

/**
 * Web Storage over a map, counting writes; `failWrites` makes `setItem` throw like a full
 * store, and so does a write past `quota`, counted as browsers count it: the UTF-16 units of
 * every key and value.
 */
export class MemoryStorage implements KeyValueStorage {
  readonly items = new Map<string, string>();
  writes = 0;
  failWrites = false;
  quota: number | null = null;

  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }

  /** The units stored, or that would be stored with `value` under `key`. */
  used(key?: string, value?: string): number {
    let units = 0;
    for (const [k, v] of this.items) if (k !== key) units += k.length + v.length;
    return key === undefined ? units : units + key.length + (value ?? "").length;
  }

  setItem(key: string, value: string): void {
    if (this.failWrites || (this.quota !== null && this.used(key, String(value)) > this.quota)) {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    }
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

export type { InvokeFn };

export interface HostSession {
  /** Sends one request to the host; rejects with the host's error text. */
  invoke: InvokeFn;
  /** The database "sqlite:ardel.db", loaded once for the session through the page's handle. */
  database(): Promise<Database>;
  /** A database handle whose calls go through `invoke` (to count or watch them). */
  handle(invoke?: InvokeFn): Promise<Database>;
  stop(): Promise<void>;
}

/**
 * Starts the SQL test host over fresh folders. `configHome` replaces the
 * configuration folder (a path that cannot be a folder makes every load fail, as
 * on a machine whose profile is unwritable).
 */
export async function startHost(options: { configHome?: string } = {}): Promise<HostSession> {
  const host = await startSqlTestHost(options);
  let loaded: Promise<Database> | null = null;
  return {
    invoke: host.invoke,
    database() {
      loaded ??= loadDatabase(DB_URL, host.invoke);
      return loaded;
    },
    handle(via = host.invoke) {
      return loadDatabase(DB_URL, via);
    },
    stop: host.stop,
  };
}
