// The page's handle on a database of the native SQL bridge.
//
// The bridge runs one statement per call on a SQLite file in the application's configuration
// folder. `loadDatabase` opens it (the native side creates the file and applies the schema's
// migrations on the first load of the process), and the handle then carries the URL the
// bridge answered with every statement. Parameters are written $1, $2, ... and take the
// value at that position in `values`. Every failure rejects with the bridge's text, a plain
// string that contains SQLite's own message, passed on unchanged.
import { invoke as shellInvoke, type InvokeFn } from "./ipc";

export type { InvokeFn };

export interface QueryResult {
  rowsAffected: number;
  lastInsertId: number;
}

export interface Database {
  /** The database URL as the bridge answered it ("sqlite:ardel.db"). */
  readonly path: string;
  /** Runs one statement that returns no rows the caller needs. */
  execute(query: string, values?: unknown[]): Promise<QueryResult>;
  /** Runs one statement and answers its rows, keyed by column name in column order. */
  select<T = Record<string, unknown>>(query: string, values?: unknown[]): Promise<T[]>;
  /** Closes the database's connections; later statements on it fail. */
  close(): Promise<boolean>;
}

class BridgeDatabase implements Database {
  readonly path: string;
  readonly #invoke: InvokeFn;

  constructor(path: string, invoke: InvokeFn) {
    this.path = path;
    this.#invoke = invoke;
  }

  async execute(query: string, values: unknown[] = []): Promise<QueryResult> {
    const [rowsAffected, lastInsertId] = (await this.#invoke("plugin:sql|execute", {
      db: this.path,
      query,
      values,
    })) as [number, number];
    return { lastInsertId, rowsAffected };
  }

  async select<T = Record<string, unknown>>(query: string, values: unknown[] = []): Promise<T[]> {
    return (await this.#invoke("plugin:sql|select", { db: this.path, query, values })) as T[];
  }

  async close(): Promise<boolean> {
    return (await this.#invoke("plugin:sql|close", { db: this.path })) as boolean;
  }
}

/**
 * Opens the database at `url` ("sqlite:" followed by a file name ending in .db) through the bridge. Each
 * load opens a new set of connections in place of the earlier one, so a page loads once and
 * shares the handle. `invoke` defaults to the desktop shell's call; tests pass another.
 */
export async function loadDatabase(url: string, invoke: InvokeFn = shellInvoke): Promise<Database> {
  const answered = await invoke("plugin:sql|load", { db: url });
  return new BridgeDatabase(typeof answered === "string" ? answered : url, invoke);
}

/** A failed load as the bridge words it: the database file it names, if it names one, and why. */
export interface LoadFailure {
  file: string | null;
  cause: string;
}

// The bridge names the file first, as a JSON string, then gives the cause.
const CANNOT_OPEN = /^cannot open the database file ("(?:[^"\\]|\\.)*"): ([\s\S]*)$/;

/** Splits a rejection of `load` into the file and the cause; any other text is all cause. */
export function readLoadFailure(text: string): LoadFailure {
  const named = CANNOT_OPEN.exec(text);
  if (named) {
    try {
      return { file: JSON.parse(named[1]) as string, cause: named[2] };
    } catch {
      // Not the bridge's form after all: the whole text is the cause.
    }
  }
  return { file: null, cause: text };
}
