// The self-updater ("plugin:updater|..."). The shell reads the release manifest, verifies each
// package against the key compiled into it and installs; the page only says when.
//
// A check that finds a newer version answers a description of it with a resource id (`rid`):
// the shell keeps the update (and, once downloaded, its package) under that id until the page
// closes it ("plugin:resources|close") or the application ends. A check that finds nothing
// answers null.
import { invoke, type InvokeFn } from "./ipc";

/** What the shell answers for an available update. */
export interface UpdateDescription {
  rid: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

/** The text a check rejects with when the shell's answer is not an update description. */
export const BAD_CHECK_ANSWER = "mise à jour : réponse inattendue de l'application";

function describe(answer: unknown): UpdateDescription | null {
  if (answer === null || answer === undefined) return null;
  if (typeof answer !== "object") throw BAD_CHECK_ANSWER;
  const a = answer as Record<string, unknown>;
  if (typeof a.rid !== "number" || typeof a.version !== "string") throw BAD_CHECK_ANSWER;
  return {
    rid: a.rid,
    version: a.version,
    currentVersion: typeof a.currentVersion === "string" ? a.currentVersion : "",
    date: typeof a.date === "string" ? a.date : null,
    body: typeof a.body === "string" ? a.body : null,
  };
}

/** A newer version that the shell holds for the page. */
export class Update {
  readonly rid: number;
  readonly version: string;
  readonly currentVersion: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly #call: InvokeFn;

  constructor(description: UpdateDescription, call: InvokeFn = invoke) {
    this.rid = description.rid;
    this.version = description.version;
    this.currentVersion = description.currentVersion;
    this.date = description.date;
    this.body = description.body;
    this.#call = call;
  }

  /** Downloads and verifies the package; the shell keeps it for `install`. */
  async download(): Promise<void> {
    await this.#call("plugin:updater|download", { rid: this.rid });
  }

  /** Installs the downloaded package (on Windows the application ends inside this call). */
  async install(): Promise<void> {
    await this.#call("plugin:updater|install", { rid: this.rid });
  }

  /** Both steps in one call. */
  async downloadAndInstall(): Promise<void> {
    await this.#call("plugin:updater|download_and_install", { rid: this.rid });
  }

  /** Lets the shell forget this update and its package. */
  async close(): Promise<void> {
    await this.#call("plugin:resources|close", { rid: this.rid });
  }
}

/** Asks the update server for a newer version: its handle, or null when this one is current. */
export async function check(call: InvokeFn = invoke): Promise<Update | null> {
  const description = describe(await call("plugin:updater|check", {}));
  return description ? new Update(description, call) : null;
}
