// Records for unit tests, with only what a test cares about spelled out.
import type { Entity } from "../records";

/** A character of project "p" with no summary, fields or tags unless given. */
export function entityRecord(id: string, name: string, more: Partial<Entity> = {}): Entity {
  return {
    id,
    projectId: "p",
    kind: "character",
    name,
    summary: null,
    fields: {},
    tags: [],
    avatarPath: null,
    createdAt: "2024-01-01T00:00:00.000Z",
    updatedAt: "2024-01-01T00:00:00.000Z",
    ...more,
  };
}
