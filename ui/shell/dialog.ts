// The native save dialog ("plugin:dialog|save"). WebDriver cannot drive GTK dialogs, so the
// test build answers it from ARDEL_TEST_SAVE_PATH instead of showing it; the page does not
// know the difference.
import { invoke, type InvokeFn } from "./ipc";

/** One file-type choice of the dialog: its label and the extensions it allows (no dot). */
export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface SaveDialogOptions {
  /** The dialog's title; the system's own when absent. */
  title?: string;
  /** A file name alone, or a full path whose folder the dialog opens in. */
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** Asks the writer where to save. Resolves with the chosen path, or null when cancelled. */
export async function save(
  options: SaveDialogOptions = {},
  call: InvokeFn = invoke,
): Promise<string | null> {
  const args: Record<string, unknown> = {};
  if (options.title !== undefined) args.title = options.title;
  if (options.defaultPath !== undefined) args.defaultPath = options.defaultPath;
  if (options.filters !== undefined) args.filters = options.filters;
  const answer = await call("plugin:dialog|save", args);
  return typeof answer === "string" && answer !== "" ? answer : null;
}
