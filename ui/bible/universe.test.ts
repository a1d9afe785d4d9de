import { describe, expect, it } from "vitest";
import { freshEntity, freshNode, type Entity, type Mention, type Node, type Relation } from "../data/records";
import { appearances, entityLinks, knownTags, mentionCounts, tagSuggestions } from "./universe";

const entity = (id: string, tags: string[] = []): Entity => ({
  ...freshEntity(id, { projectId: "p", kind: "character", name: id, fields: {} }, ""),
  tags,
});
const relation = (id: string, fromEntity: string, toEntity: string, label: string): Relation => ({
  id,
  fromEntity,
  toEntity,
  label,
  createdAt: "",
});
const node = (id: string, parentId: string | null, position: number): Node =>
  freshNode(id, { projectId: "p", parentId, kind: parentId ? "scene" : "chapter", title: id, position }, "");

describe("an entry's links", () => {
  it("read the same from both ends, keep repeated relations, and skip a vanished other end", () => {
    const entities = [entity("Anne"), entity("Brest"), entity("Marc")];
    const relations = [
      relation("r1", "Anne", "Brest", "née à"),
      relation("r2", "Marc", "Anne", "frère de"),
      relation("r3", "Anne", "Gone", "rival de"),
      relation("r4", "Anne", "Brest", "fuit"),
      relation("r5", "Marc", "Brest", "vit à"),
    ];
    const seen = (id: string) => entityLinks(id, relations, entities).map((l) => [l.relation.label, l.other.id]);
    expect(seen("Anne")).toEqual([
      ["née à", "Brest"],
      ["frère de", "Marc"],
      ["fuit", "Brest"],
    ]);
    expect(seen("Marc")).toEqual([
      ["frère de", "Anne"],
      ["vit à", "Brest"],
    ]);
  });
});

describe("tags", () => {
  it("known once each, in code-point order (accented and astral initials after z)", () => {
    const known = knownTags([entity("a", ["zèle", "été"]), entity("b", ["exil", "zèle", "𝒜rt", "ancre"])]);
    expect(known).toEqual(["ancre", "exil", "zèle", "été", "𝒜rt"]);
    expect(tagSuggestions(known, ["exil", "été"])).toEqual(["ancre", "zèle", "𝒜rt"]);
  });
});

describe("appearances and counts", () => {
  it("list the mentioning nodes by rank, stable across parents, and count them per entry", () => {
    const nodes = [node("c2", null, 1), node("s1", "c1", 0), node("c1", null, 0), node("s2", "c2", 0)];
    const mentions: Mention[] = [
      { nodeId: "c2", entityId: "Anne" },
      { nodeId: "s2", entityId: "Anne" },
      { nodeId: "s1", entityId: "Anne" },
      { nodeId: "c1", entityId: "Marc" },
    ];
    expect(appearances("Anne", mentions, nodes).map((n) => n.id)).toEqual(["s1", "s2", "c2"]);
    expect(appearances("Lise", mentions, nodes)).toEqual([]);
    expect(Object.fromEntries(mentionCounts(mentions))).toEqual({ Anne: 3, Marc: 1 });
  });
});
