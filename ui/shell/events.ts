// Native events as the page subscribes to them. Every event travels in the same ordered queue
// as the command answers, so a handler never sees an event before the answer of a call that
// the native side finished before emitting it.
import { listen, type UnlistenFn } from "./ipc";

export { listen, type UnlistenFn } from "./ipc";

/** The engine's events, by the names the native side emits. */
export const ENGINE_STATUS = "engine://status";
export const ENGINE_DOWNLOAD = "engine://download";
export const ENGINE_TOKEN = "engine://token";
export const ENGINE_DONE = "engine://done";

/**
 * Runs the handler for the first delivery of the event only, then removes the listener.
 * Resolves with a function that removes it early.
 */
export async function once<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<UnlistenFn> {
  let fired = false;
  let stop: UnlistenFn | null = null;
  stop = await listen<T>(event, (payload) => {
    if (fired) return;
    fired = true;
    handler(payload);
    if (stop) void stop().catch((err: unknown) => console.warn(`${event} : retrait impossible`, err));
  });
  // Delivered while the registration was still on its way back: remove it now.
  if (fired) await stop();
  return stop;
}
