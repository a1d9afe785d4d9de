import { describe, expect, it } from "vitest";
import type { Event, Node } from "../data/records";
import { chapterTitles, dropSideAt, storyOrder } from "./timeline";

describe("the timeline's rules", () => {
  it.each([
    [100, "before"],
    [211.9, "before"],
    [212, "after"],
    [324, "after"],
  ])("a pointer at x=%f over a block from 100, 224 wide, drops %s it", (x, side) => {
    expect(dropSideAt(x, 100, 224)).toBe(side);
  });

  it("orders events by sort key, equal keys in list order", () => {
    const ev = (id: string, sortKey: number) => ({ id, sortKey }) as Event;
    expect(storyOrder([ev("c", 2), ev("a", 0), ev("b1", 1), ev("b2", 1)]).map((e) => e.id)).toEqual(["a", "b1", "b2", "c"]);
  });

  it("names an event's chapters in the order of its links, skipping vanished ones", () => {
    const nodes = [{ id: "n1", title: "L'orage" }, { id: "n2", title: "Le port" }] as Node[];
    const links = [
      { eventId: "e", nodeId: "n2" },
      { eventId: "other", nodeId: "n1" },
      { eventId: "e", nodeId: "gone" },
      { eventId: "e", nodeId: "n1" },
    ];
    expect(Object.fromEntries(chapterTitles([...links, { eventId: "lost", nodeId: "gone" }], nodes))).toEqual({
      e: ["Le port", "L'orage"],
      other: ["L'orage"],
    });
  });
});
