// The system's default handlers ("plugin:opener|..."). The shell checks every address on its
// side (http, https, mailto and tel only) and never goes through a shell command line; the
// page does not filter beforehand, so a refusal comes back as the shell's own text.
import { invoke, type InvokeFn } from "./ipc";

/** Opens an address with the system's default handler (browser, mail program, telephony). */
export async function openUrl(url: string, call: InvokeFn = invoke): Promise<void> {
  await call("plugin:opener|open_url", { url });
}

/** Shows a file in its folder in the system's file manager, selected where it can be. */
export async function revealItemInDir(path: string, call: InvokeFn = invoke): Promise<void> {
  await call("plugin:opener|reveal_item_in_dir", { path });
}
