import { describe, expect, it } from "vitest";
import type { Note } from "../data/records";
import { effectiveFilter, listedNotes, noteLabel } from "./notes";

describe("the idea box's rules", () => {
  const notes = [{ id: "a", nodeId: "n1" }, { id: "b", nodeId: null }, { id: "c", nodeId: "n1" }] as Note[];

  it.each([
    ["all", "n1", ["a", "b", "c"], "all"],
    ["chapter", "n1", ["a", "c"], "chapter"],
    ["chapter", "n2", [], "chapter"],
    // With no node open the chapter filter lists everything, and is kept for later.
    ["chapter", null, ["a", "b", "c"], "all"],
  ] as const)("filter %s with node %s lists %j", (filter, open, ids, shown) => {
    expect(listedNotes(notes, filter, open).map((n) => n.id)).toEqual(ids);
    expect(effectiveFilter(filter, open)).toBe(shown);
  });

  it.each([
    [null, "Sans titre"],
    ["   ", "Sans titre"],
    ["  Le phare ", "Le phare"],
  ])("an idea titled %j is listed as %j", (title, label) => {
    expect(noteLabel(title)).toBe(label);
  });
});
