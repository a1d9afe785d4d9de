// The page side of the channel to the native shell.
//
// Inside the desktop application the shell puts `window.__ardel` into our page before any of
// our script runs. Everything the page asks of the native side goes through it: the
// application's own commands (`engine_status`, `write_export`, ...) and the facilities, named
// "plugin:" + facility + "|" + operation. A call resolves with the JSON answer or rejects with
// the error text itself, a plain string (never an Error object), so callers can show it as it
// is. In an ordinary browser there is no bridge and the page falls back on its own means;
// `inDesktopShell()` is the one test for that.

/** Arguments of a call: one JSON object, keys as the native side reads them (camelCase). */
export type InvokeArgs = Record<string, unknown>;

/** The shape of a call, so modules can be handed another channel (tests, test hosts). */
export type InvokeFn = (cmd: string, args?: InvokeArgs) => Promise<unknown>;

/** Removes a listener registered with `listen`. */
export type UnlistenFn = () => Promise<void>;

/** A flush hook run when the window is asked to close. */
export type BeforeCloseHook = () => Promise<void> | void;

/** What the shell injects into the page as `window.__ardel`. */
export interface ArdelBridge {
  invoke(cmd: string, args?: InvokeArgs): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
  onBeforeClose(hook: BeforeCloseHook): () => void;
}

declare global {
  interface Window {
    __ardel?: ArdelBridge;
  }
}

/** The text a call rejects with when the page runs outside the desktop application. */
export const NO_SHELL = "cette action n'existe que dans l'application";

/** True when the page runs inside the desktop shell (false too when there is no window). */
export function inDesktopShell(): boolean {
  return typeof window !== "undefined" && !!window.__ardel;
}

function bridge(): ArdelBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__ardel;
}

/**
 * Calls a command or a facility operation. Resolves with the answer, rejects with a text.
 * The bridge is looked up at each call, never cached: it belongs to the document.
 */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const shell = bridge();
  if (!shell) return Promise.reject(NO_SHELL);
  try {
    return shell.invoke(cmd, args) as Promise<T>;
  } catch (err) {
    // The shell never throws synchronously; should it ever, keep the promise contract.
    return Promise.reject(typeof err === "string" ? err : String(err));
  }
}

/**
 * Registers a handler for a native event ("engine://status", ...). Resolves, once the shell
 * has registered it, with the function that removes it. Removing twice is harmless.
 */
export async function listen<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<UnlistenFn> {
  const shell = bridge();
  if (!shell) throw NO_SHELL;
  const id = await shell.listen(event, handler as (payload: unknown) => void);
  let removed = false;
  return async () => {
    if (removed) return;
    removed = true;
    await shell.unlisten(event, id);
  };
}

/**
 * Registers a hook that must finish before the window closes (pending saves). The shell waits
 * for every hook, for a bounded time. In a browser the hook runs when the page is hidden for
 * good, without anyone waiting for it: the best a browser offers. Returns the unregister
 * function.
 */
export function onBeforeClose(hook: BeforeCloseHook): () => void {
  const shell = bridge();
  if (shell) return shell.onBeforeClose(hook);
  if (typeof window === "undefined") return () => {};
  const onHide = (event: PageTransitionEvent) => {
    if (event.persisted) return; // kept in the back-forward cache: the page lives on
    void Promise.resolve()
      .then(hook)
      .catch((err: unknown) => console.warn("fermeture : enregistrement inachevé", err));
  };
  window.addEventListener("pagehide", onHide);
  return () => window.removeEventListener("pagehide", onHide);
}
