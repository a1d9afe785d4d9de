// The browser-mode repository: the whole manuscript database in local storage. It lets
// the page be built and tried in an ordinary browser, without the native side, and
// answers exactly as the SQL form does (the few differences are noted where they occur),
// one file per domain of the contract over the one store.

import type { Repo } from "../repoTypes";
import { bibleRecords } from "./bible";
import { coherenceRecords } from "./coherence";
import { manuscriptRecords } from "./manuscript";
import { DevStore, defaultStorage, type KeyValueStorage } from "./store";

export {
  DEV_STORE_BACKUP_KEY,
  DEV_STORE_KEY,
  STORAGE_FULL,
  StorageFullError,
  type DevStoreData,
  type KeyValueStorage,
} from "./store";

/** Every method of the contract, each domain's over the one store, each starting from what is stored. */
function records(store: DevStore): Repo {
  const methods: Record<string, (...args: never[]) => Promise<unknown>> = {
    ...manuscriptRecords(store),
    ...bibleRecords(store),
    ...coherenceRecords(store),
  };
  for (const [name, method] of Object.entries(methods)) {
    methods[name] = (...args) => {
      store.refresh();
      return method(...args);
    };
  }
  return methods as unknown as Repo;
}

// The class carries the contract's methods, set from `records` by its constructor.
export interface DevStoreRepo extends Repo {}

export class DevStoreRepo {
  readonly #store: DevStore;

  constructor(storage: KeyValueStorage | null = defaultStorage()) {
    this.#store = new DevStore(storage);
    Object.assign(this, records(this.#store));
  }
}
