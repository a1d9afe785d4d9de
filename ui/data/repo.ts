// The one `Repo` of the page, chosen once when the script starts: the SQL bridge
// inside the desktop shell, the local-storage store in an ordinary browser. It
// is never replaced, so every store and screen shares one open database.

import { inDesktopShell } from "../shell/ipc";
import { loadDatabase } from "../shell/sql";
import { DevStoreRepo } from "./devStoreRepo";
import type { Repo } from "./repoTypes";
import { DB_URL, SqlRepo } from "./sqlRepo";

export type { Repo } from "./repoTypes";
export { DevStoreRepo } from "./devStoreRepo";
export { DB_URL, SqlRepo } from "./sqlRepo";

export const repo: Repo = inDesktopShell() ? new SqlRepo(() => loadDatabase(DB_URL)) : new DevStoreRepo();
