// The process facility ("plugin:process|..."). Only a restart is allowed to the page: it
// leaves through the normal exit path (pending saves flushed, database closed, inference
// servers stopped) and then starts the program again with the same arguments.
import { invoke, type InvokeFn } from "./ipc";

/** Restarts the application. On success the page goes away before the promise settles. */
export async function restart(call: InvokeFn = invoke): Promise<void> {
  await call("plugin:process|restart", {});
}
