// A stand-in for `window.__ardel` in the page's unit tests: it records every call, answers
// from per-command handlers (a handler's thrown text becomes the rejection, as the shell
// rejects with plain strings) and delivers events the way the shell does. Not part of the
// page bundle: only tests import it.
import { afterEach } from "vitest";
import type { ArdelBridge, BeforeCloseHook, InvokeArgs } from "../ipc";

export interface RecordedCall {
  cmd: string;
  args: InvokeArgs | undefined;
}

type Handler = (args: InvokeArgs | undefined) => unknown;

export class FakeShell implements ArdelBridge {
  readonly calls: RecordedCall[] = [];
  readonly #handlers = new Map<string, Handler>();
  readonly #listeners = new Map<number, { event: string; handler: (payload: unknown) => void }>();
  readonly #hooks = new Set<BeforeCloseHook>();
  #nextId = 1;

  /** Answers `cmd` with the handler's value; a thrown value becomes the rejection. */
  on(cmd: string, handler: Handler): this {
    this.#handlers.set(cmd, handler);
    return this;
  }

  invoke(cmd: string, args?: InvokeArgs): Promise<unknown> {
    this.calls.push({ cmd, args });
    const handler = this.#handlers.get(cmd);
    if (!handler) return Promise.reject(`Command ${cmd} not found`);
    return new Promise((resolve, reject) => {
      try {
        resolve(handler(args));
      } catch (err) {
        reject(err);
      }
    });
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<number> {
    const id = this.#nextId++;
    this.#listeners.set(id, { event, handler });
    return Promise.resolve(id);
  }

  unlisten(_event: string, id: number): Promise<void> {
    this.#listeners.delete(id);
    return Promise.resolve();
  }

  onBeforeClose(hook: BeforeCloseHook): () => void {
    this.#hooks.add(hook);
    return () => {
      this.#hooks.delete(hook);
    };
  }

  /** Delivers an event to every listener of that name, in registration order. */
  emit(event: string, payload: unknown): void {
    for (const l of [...this.#listeners.values()]) if (l.event === event) l.handler(payload);
  }

  listenerCount(event: string): number {
    return [...this.#listeners.values()].filter((l) => l.event === event).length;
  }

  /** Runs every close hook and waits for all of them, as the shell does on a close request. */
  async close(): Promise<void> {
    await Promise.allSettled([...this.#hooks].map((hook) => Promise.resolve().then(hook)));
  }

  /** Puts this fake in place of the shell's bridge; returns the function that removes it. */
  install(): () => void {
    window.__ardel = this;
    return () => {
      delete window.__ardel;
    };
  }
}

/**
 * For a test file: answers a function that installs a fresh fake on the window; whatever
 * a test installed is taken away after it.
 */
export function useFakeShell(): () => FakeShell {
  let uninstall: (() => void) | null = null;
  afterEach(() => {
    uninstall?.();
    uninstall = null;
  });
  return () => {
    const fake = new FakeShell();
    uninstall = fake.install();
    return fake;
  };
}
