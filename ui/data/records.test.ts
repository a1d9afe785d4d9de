import { afterEach, describe, expect, it, vi } from "vitest";
import {
  dayOf,
  mapEntity,
  mapEvent,
  mapFinding,
  mapNote,
  mapProject,
  newId,
  nowIso,
  parseFields,
} from "./records";

afterEach(() => {
  vi.useRealTimers();
});

describe("newId", () => {
  it("makes lower-case version-4 UUIDs, all different", () => {
    const ids = Array.from({ length: 500 }, newId);
    for (const id of ids) {
      expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    }
    expect(new Set(ids).size).toBe(ids.length);
  });

  it("needs only getRandomValues, not randomUUID (absent outside secure contexts)", () => {
    const spy = vi.spyOn(crypto, "randomUUID");
    newId();
    expect(spy).not.toHaveBeenCalled();
  });
});

describe("nowIso and dayOf", () => {
  it("writes UTC time with milliseconds in 24 characters", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2025-01-02T03:04:05.006Z"));
    expect(nowIso()).toBe("2025-01-02T03:04:05.006Z");
    expect(nowIso()).toHaveLength(24);
  });

  it("orders as text in the order of time; one millisecond apart or equal", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    const times: string[] = [];
    for (const ms of [Date.UTC(2024, 11, 31, 23, 59, 59, 999), Date.UTC(2025, 0, 1), Date.UTC(2025, 0, 1, 0, 0, 0, 1)]) {
      vi.setSystemTime(new Date(ms));
      times.push(nowIso());
    }
    expect([...times].sort()).toEqual(times);
    vi.setSystemTime(new Date(Date.UTC(2025, 0, 1)));
    expect(nowIso()).toBe(nowIso());
  });

  it("counts a save at 00:30 east of UTC for the previous UTC day", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2025-03-11T00:30:00+02:00"));
    expect(dayOf(nowIso())).toBe("2025-03-10");
  });
});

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

  it("never lets a parsed key become the map's prototype", () => {
    const fields = parseFields('{"__proto__":{"polluted":"1"}}');
    expect(Object.getPrototypeOf(fields)).toBe(Object.prototype);
    expect(Object.keys(fields)).toEqual(["__proto__"]);
    expect(JSON.stringify(fields)).toBe('{"__proto__":"{\\"polluted\\":\\"1\\"}"}');
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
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
