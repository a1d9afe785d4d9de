// A browser-mode repository for store tests, with a log of the calls that reach it
// and a way to hold back or fail one method: the stores' interleaving rules are
// only visible when answers come late or not at all.

import { DevStoreRepo } from "../../devStoreRepo";
import type { Repo } from "../../repoTypes";
import { createBibleStore } from "../bibleStore";
import { createManuscriptStore } from "../manuscriptStore";

export type RepoMethod = keyof Repo;

export interface Call {
  method: RepoMethod;
  args: unknown[];
}

export interface TestRepo {
  repo: Repo;
  /** The underlying store, for arranging data without going through the log. */
  base: DevStoreRepo;
  calls: Call[];
  /** Calls of one method, in order. */
  callsOf(method: RepoMethod): unknown[][];
  /** Replaces a method until `restore`; the replacement gets the real method. */
  override(method: RepoMethod, fn: (real: (...args: unknown[]) => Promise<unknown>, ...args: unknown[]) => Promise<unknown>): void;
  /** Holds the next calls of a method until the returned release is called. */
  hold(method: RepoMethod): { release(): void; waiting(): number };
  restore(method?: RepoMethod): void;
}

export function testRepo(): TestRepo {
  localStorage.clear();
  const base = new DevStoreRepo(localStorage);
  const calls: Call[] = [];
  const overrides = new Map<RepoMethod, (real: (...args: unknown[]) => Promise<unknown>, ...args: unknown[]) => Promise<unknown>>();
  const repo = new Proxy(base, {
    get(target, key, receiver) {
      const member = Reflect.get(target, key, receiver);
      if (typeof member !== "function") return member;
      const method = key as RepoMethod;
      const real = (...args: unknown[]) => (member as (...a: unknown[]) => Promise<unknown>).apply(target, args);
      return (...args: unknown[]) => {
        calls.push({ method, args });
        const o = overrides.get(method);
        return o ? o(real, ...args) : real(...args);
      };
    },
  }) as Repo;
  return {
    repo,
    base,
    calls,
    callsOf: (method) => calls.filter((c) => c.method === method).map((c) => c.args),
    override: (method, fn) => void overrides.set(method, fn),
    hold(method) {
      const gates: (() => void)[] = [];
      overrides.set(method, (real, ...args) => new Promise<void>((go) => gates.push(go)).then(() => real(...args)));
      return {
        release: () => gates.splice(0).forEach((go) => go()),
        waiting: () => gates.length,
      };
    },
    restore: (method) => (method ? overrides.delete(method) : overrides.clear()) as unknown as void,
  };
}

/** Fresh stores over a fresh browser-mode repository. */
export function freshStores() {
  const t = testRepo();
  const bible = createBibleStore(t.repo);
  const manuscript = createManuscriptStore(t.repo, bible);
  return { ...t, bible, manuscript, ms: () => manuscript.getState(), bs: () => bible.getState() };
}

/** Lets every queued promise callback run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
}
