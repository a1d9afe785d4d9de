// The one `Repo` of the page, chosen once when the script starts: the SQL bridge
// inside the desktop shell, the local-storage store in an ordinary browser.

import type { Repo } from "./repoTypes";

export type { Repo } from "./repoTypes";

/** The database the page opens through the SQL bridge. */
export const DB_URL = "sqlite:ardel.db";

function desktopShellPresent(): boolean {
  return typeof window !== "undefined" && !!(window as unknown as { __ardel?: unknown }).__ardel;
}

function pending(kind: string): Repo {
  return new Proxy({} as Repo, {
    get(_target, member) {
      return () => Promise.reject(`${kind}.${String(member)}: not implemented`);
    },
  });
}

export const repo: Repo = desktopShellPresent() ? pending("SqlRepo") : pending("DevStoreRepo");
