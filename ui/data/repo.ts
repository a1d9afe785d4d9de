// The one `Repo` of the page, chosen once when the script starts: the SQL bridge
// inside the desktop shell, the local-storage store in an ordinary browser. It
// is never replaced, so every store and screen shares one open database.

import { inDesktopShell } from "../shell/ipc";
import { DevStoreRepo } from "./devStoreRepo";
import type { Repo } from "./repoTypes";
import { SqlRepo, type SqlDatabase } from "./sqlRepo";

export type { Repo } from "./repoTypes";
export { DevStoreRepo } from "./devStoreRepo";
export { SqlRepo } from "./sqlRepo";

/** The database the page opens through the SQL bridge. */
export const DB_URL = "sqlite:ardel.db";

function openBridgeDatabase(): Promise<SqlDatabase> {
  return Promise.reject("SqlRepo: the SQL bridge is not wired yet");
}

export const repo: Repo = inDesktopShell() ? new SqlRepo(openBridgeDatabase) : new DevStoreRepo();
