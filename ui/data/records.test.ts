import { afterEach, describe, expect, it, vi } from "vitest";
import { dayOf, newId, nowIso, parseFields } from "./records";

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

describe("parseFields", () => {
  it("never lets a parsed key become the map's prototype", () => {
    const fields = parseFields('{"__proto__":{"polluted":"1"}}');
    expect(Object.getPrototypeOf(fields)).toBe(Object.prototype);
    expect(Object.keys(fields)).toEqual(["__proto__"]);
    expect(JSON.stringify(fields)).toBe('{"__proto__":"{\\"polluted\\":\\"1\\"}"}');
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});
