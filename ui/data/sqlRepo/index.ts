// The repository of the desktop application: SQL statements over the database handle
// of the SQL bridge, one file per domain of the contract, all on one connection.

import type { Repo } from "../repoTypes";
import { bibleStatements } from "./bible";
import { coherenceStatements } from "./coherence";
import { SqlConnection, type DatabaseLoader, type SqlDatabase } from "./connection";
import { manuscriptStatements } from "./manuscript";

export { DB_URL, type DatabaseLoader, type SqlDatabase } from "./connection";

/** Every method of the contract, each domain's statements over the one connection. */
function statements(sql: SqlConnection): Repo {
  return { ...manuscriptStatements(sql), ...bibleStatements(sql), ...coherenceStatements(sql) };
}

// The class carries the contract's methods, set from `statements` by its constructor.
export interface SqlRepo extends Repo {}

export class SqlRepo {
  readonly #sql: SqlConnection;

  constructor(load: DatabaseLoader) {
    this.#sql = new SqlConnection(load);
    Object.assign(this, statements(this.#sql));
  }

  /** The opened handle; null before the load and after a failed one. */
  get db(): SqlDatabase | null {
    return this.#sql.db;
  }

  /** The handle, loaded by the first call of the page's life; every later call shares it. */
  conn(): Promise<SqlDatabase> {
    return this.#sql.conn();
  }
}
