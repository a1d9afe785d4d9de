// The SQL repository's one connection: the database handle, opened once, and the
// statement shapes that several methods share.
//
// Each method runs its statements one at a time, each awaited before the next,
// and never opens a transaction: the bridge serves every call from a pool of
// connections, so a BEGIN and its COMMIT could land on different connections.
// Methods that replace a set therefore write in an order that loses nothing if
// a statement fails halfway (new members first, stale ones removed after).

import { nowIso } from "../records";
import type { Row } from "./rows";

/** The database the page opens through the SQL bridge. */
export const DB_URL = "sqlite:ardel.db";

/** What the repository needs of the bridge's database handle. */
export interface SqlDatabase {
  execute(query: string, values?: unknown[]): Promise<{ rowsAffected: number }>;
  select<T = Record<string, unknown>>(query: string, values?: unknown[]): Promise<T[]>;
}

/** Opens the database; called at most once per repository. */
export type DatabaseLoader = () => Promise<SqlDatabase>;

/**
 * One patch member: the record member the caller names and the column it writes.
 * Column names come only from these tables, never from the patch's own keys.
 */
export interface PatchColumn<P> {
  member: keyof P & string;
  column: string;
  encode?: (value: unknown) => unknown;
}

/**
 * Most parameters one statement may bind. SQLite's limit is 32,766 since 3.32 (999 before);
 * Debian's 3.40 is built with 250,000, but the bridge may run on another build.
 */
export const MAX_BOUND_PARAMETERS = 32_766;

/**
 * Most characters of text one statement carries: every statement crosses the page's channel
 * to the shell as one message, which has a bound of its own (64 MiB).
 */
export const MAX_BOUND_CHARS = 8 * 1024 * 1024;

/**
 * Cuts rows into runs that each fit one statement: at most `MAX_BOUND_PARAMETERS` parameters
 * (`fixed` shared by the statement, `perRow` for each row) and about `MAX_BOUND_CHARS`
 * characters (`size` of each row). A run has at least one row; an empty list gives no run.
 */
export function statementRuns<T>(
  rows: readonly T[],
  perRow: number,
  fixed: number,
  size: (row: T) => number = () => 0,
): T[][] {
  const most = Math.max(1, Math.floor((MAX_BOUND_PARAMETERS - fixed) / perRow));
  const runs: T[][] = [];
  let run: T[] = [];
  let chars = 0;
  for (const row of rows) {
    const n = size(row);
    if (run.length > 0 && (run.length >= most || chars + n > MAX_BOUND_CHARS)) {
      runs.push(run);
      run = [];
      chars = 0;
    }
    run.push(row);
    chars += n;
  }
  if (run.length > 0) runs.push(run);
  return runs;
}

/** `$first, $first+1, ...` for `count` parameters. */
export function placeholders(first: number, count: number): string {
  return Array.from({ length: count }, (_, i) => `$${first + i}`).join(", ");
}

/** Keeps the first of each repeated member, in list order. */
function unique(items: readonly string[]): string[] {
  return [...new Set(items)];
}

/** Undefined is "not given"; null is given and clears the column. */
export function given(value: unknown): unknown {
  return value === undefined ? null : value;
}

/** The start of the refusal of a write to a database found damaged. */
export const DAMAGED_DATABASE = "base endommagée, rien n'y est plus écrit";

// SQLite's primary result codes that say the file itself is damaged: SQLITE_CORRUPT and
// SQLITE_NOTADB. The bridge words a failure "error returned from database: (code: N) ...",
// N being the extended code, whose low byte is the primary one.
const DAMAGE_CODES = new Set([11, 26]);
const RESULT_CODE = /\(code: (\d+)\)/;

/** Whether a failure of the bridge says that the database file is damaged. */
export function tellsDamage(failure: unknown): boolean {
  const code = typeof failure === "string" ? RESULT_CODE.exec(failure) : null;
  return code !== null && DAMAGE_CODES.has(Number(code[1]) & 0xff);
}

/**
 * The handle as the methods use it. Once a statement has found the file damaged, every
 * later write is refused before it reaches the bridge: what can still be read stays
 * as it is, and nothing is written over pages that cannot be trusted.
 */
class GuardedDatabase implements SqlDatabase {
  readonly #db: SqlDatabase;
  #damage: string | null = null;

  constructor(db: SqlDatabase) {
    this.#db = db;
  }

  async execute(query: string, values?: unknown[]): Promise<{ rowsAffected: number }> {
    if (this.#damage !== null) throw `${DAMAGED_DATABASE} : ${this.#damage}`;
    try {
      return await this.#db.execute(query, values);
    } catch (err) {
      this.#noteDamage(err);
      throw err;
    }
  }

  async select<T = Record<string, unknown>>(query: string, values?: unknown[]): Promise<T[]> {
    try {
      return await this.#db.select<T>(query, values);
    } catch (err) {
      this.#noteDamage(err);
      throw err;
    }
  }

  #noteDamage(err: unknown): void {
    if (this.#damage === null && tellsDamage(err)) this.#damage = err as string;
  }
}

export class SqlConnection {
  /** The opened handle, once the load has succeeded. */
  #db: SqlDatabase | null = null;
  /** The one load of the page's life; a failed one is kept and answers every later call. */
  #opening: Promise<SqlDatabase> | null = null;
  readonly #load: DatabaseLoader;

  constructor(load: DatabaseLoader) {
    this.#load = load;
  }

  /** The opened handle; null before the load and after a failed one. */
  get db(): SqlDatabase | null {
    return this.#db;
  }

  conn(): Promise<SqlDatabase> {
    if (this.#db) return Promise.resolve(this.#db);
    if (!this.#opening) {
      this.#opening = new Promise<SqlDatabase>((resolve) => resolve(this.#load())).then((db) => {
        const guarded = new GuardedDatabase(db);
        this.#db = guarded;
        return guarded;
      });
    }
    return this.#opening;
  }

  async all<T>(query: string, values: unknown[], map: (row: Row) => T): Promise<T[]> {
    const db = await this.conn();
    const rows = await db.select<Row>(query, values);
    return rows.map(map);
  }

  /**
   * One UPDATE from the members present in the patch, in the fixed order of
   * `columns`; then `updated_at` when the record has one; the row id last. An
   * empty patch issues nothing.
   */
  async patchRow<P extends object>(
    table: string,
    id: string,
    patch: P,
    columns: PatchColumn<P>[],
    bumpUpdatedAt: boolean,
  ): Promise<void> {
    const db = await this.conn();
    const sets: string[] = [];
    const values: unknown[] = [];
    for (const { member, column, encode } of columns) {
      if (!Object.prototype.hasOwnProperty.call(patch, member)) continue;
      const value = (patch as Record<string, unknown>)[member];
      if (value === undefined) continue;
      values.push(encode ? encode(value) : value);
      sets.push(`${column} = $${values.length}`);
    }
    if (sets.length === 0) return;
    if (bumpUpdatedAt) {
      values.push(nowIso());
      sets.push(`updated_at = $${values.length}`);
    }
    values.push(id);
    await db.execute(`UPDATE ${table} SET ${sets.join(", ")} WHERE id = $${values.length}`, values);
  }

  /**
   * Makes the members of one owner exactly `members`: inserts the missing ones
   * first (present ones are left alone), then deletes those not in the list. If
   * an insert fails, nothing of the old set has been lost.
   */
  async replaceSet(
    table: string,
    ownerColumn: string,
    memberColumn: string,
    owner: string,
    members: readonly string[],
  ): Promise<void> {
    const db = await this.conn();
    const wanted = unique(members);
    for (const member of wanted) {
      await db.execute(
        `INSERT OR IGNORE INTO ${table} (${ownerColumn}, ${memberColumn}) VALUES ($1, $2)`,
        [owner, member],
      );
    }
    if (wanted.length === 0) {
      await db.execute(`DELETE FROM ${table} WHERE ${ownerColumn} = $1`, [owner]);
    } else {
      await db.execute(
        `DELETE FROM ${table} WHERE ${ownerColumn} = $1 AND ${memberColumn} NOT IN (${placeholders(2, wanted.length)})`,
        [owner, ...wanted],
      );
    }
  }
}
