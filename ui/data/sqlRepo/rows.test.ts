import { describe, expect, it } from "vitest";
import { mapEntity, mapEvent, mapFinding, mapNote, mapProject } from "./rows";

describe("row mappers", () => {
  const times = { created_at: "2025-01-01T00:00:00.000Z", updated_at: "2025-01-02T00:00:00.000Z" };

  it("maps a project row from before the author and daily-target columns with nulls", () => {
    const row = { id: "p", title: "T", subtitle: null, genre: null, synopsis: null, target_words: 5000, ...times };
    expect(mapProject(row)).toEqual({
      id: "p",
      title: "T",
      subtitle: null,
      genre: null,
      synopsis: null,
      targetWords: 5000,
      author: null,
      dailyTarget: null,
      createdAt: times.created_at,
      updatedAt: times.updated_at,
    });
  });

  it.each([
    ["pas du JSON", {}],
    ["[]", {}],
    ["[1]", {}],
    ["7", {}],
    ["null", {}],
    ['"texte"', {}],
    ["{}", {}],
    ['{"b":"2","a":"1"}', { b: "2", a: "1" }],
    ['{"n":3,"t":true,"x":null,"o":{"k":1}}', { n: "3", t: "true", x: "", o: '{"k":1}' }],
  ])("reads entity fields %j as %j, with no tags", (fields, expected) => {
    const entity = mapEntity({
      id: "e",
      project_id: "p",
      kind: "character",
      name: "N",
      summary: null,
      fields,
      avatar_path: null,
      group_name: "G",
      ...times,
    });
    expect(entity.fields).toEqual(expected);
    expect(Object.keys(entity.fields)).toEqual(Object.keys(expected));
    expect(entity.tags).toEqual([]);
    expect(entity).not.toHaveProperty("groupName");
  });

  it.each([
    [0, false],
    [1, true],
    [null, false],
    ["1", false],
  ])("maps dismissed %j to %j", (dismissed, expected) => {
    const f = mapFinding({
      id: "f",
      project_id: "p",
      kind: "redite",
      entity_id: null,
      node_id: null,
      claim: null,
      excerpt: "e",
      detail: "d",
      dismissed,
      created_at: times.created_at,
    });
    expect(f.dismissed).toBe(expected);
  });

  it("drops the event's dead node column and keeps nulls as nulls", () => {
    const e = mapEvent({
      id: "v",
      project_id: "p",
      title: "T",
      description: null,
      story_date: null,
      sort_key: 2,
      node_id: "n",
      created_at: times.created_at,
    });
    expect(e).toEqual({
      id: "v",
      projectId: "p",
      title: "T",
      description: null,
      storyDate: null,
      sortKey: 2,
      createdAt: times.created_at,
    });
  });

  it("maps a note's anchor columns", () => {
    const n = mapNote({
      id: "i",
      project_id: "p",
      title: null,
      body: "",
      color: null,
      node_id: null,
      anchor_from: 3,
      anchor_to: 9,
      anchor_text: "passage",
      ...times,
    });
    expect(n).toMatchObject({ anchorFrom: 3, anchorTo: 9, anchorText: "passage", title: null, body: "" });
  });
});
