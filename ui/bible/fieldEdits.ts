// Edits of an entry's fields run one after another, each computed from the fields
// as they stand when its turn comes. Two edits in flight (a value handed on as the
// field loses the focus, and the click on another row's "✕" that took the focus)
// would otherwise both start from the same old fields, and the later write would
// bring back what the earlier one changed.

import type { EntityFields } from "../data/records";
import { useBibleStore, type BibleStore } from "../data/stores/bibleStore";

/** A change of the fields: the new fields, or null when nothing is to change. */
export type FieldsChange = (fields: EntityFields) => EntityFields | null;

/** Answers whether the change was stored (false: nothing to change, or the entry is gone). */
export type EditFields = (entityId: string, change: FieldsChange) => Promise<boolean>;

export function createFieldEdits(store: BibleStore): EditFields {
  const queues = new Map<string, Promise<unknown>>();
  return (entityId, change) => {
    const step = async () => {
      const entity = store.getState().entities.find((e) => e.id === entityId);
      if (!entity) return false;
      const fields = change(entity.fields);
      if (fields === null) return false;
      await store.getState().patchEntity(entityId, { fields });
      return true;
    };
    const previous = queues.get(entityId) ?? Promise.resolve();
    // A failed edit does not stop the ones behind it: each reads the fields afresh.
    const run = previous.then(step, step);
    queues.set(entityId, run);
    const forget = () => {
      if (queues.get(entityId) === run) queues.delete(entityId);
    };
    run.then(forget, forget);
    return run;
  };
}

/** The page's field edits, over its one bible store. */
export const editFields: EditFields = createFieldEdits(useBibleStore);
