import { describe, expect, it } from "vitest";
import { CHILD_KINDS, canNest, templateFields, WORDS_PER_PAGE } from "./kinds";
import type { Node, NodeKind } from "./records";
import { buildTree, descendantsOf, dropParent, isDescendant, pageCount, siblingsOf, totalWords, type DropPlace } from "./tree";

function node(id: string, parentId: string | null, position: number, extra: Partial<Node> = {}): Node {
  return {
    id,
    projectId: "p",
    parentId,
    kind: "chapter",
    title: id,
    position,
    content: "",
    wordCount: 0,
    status: "draft",
    synopsis: null,
    targetWords: null,
    createdAt: "2024-01-01T00:00:00.000Z",
    updatedAt: "2024-01-01T00:00:00.000Z",
    ...extra,
  };
}

/** The tree as nested ids, to compare shapes at a glance. */
function shape(trees: ReturnType<typeof buildTree>): unknown[] {
  return trees.map((t) => (t.children.length ? { [t.id]: shape(t.children) } : t.id));
}

describe("pageCount", () => {
  it.each([
    [0, 0],
    [1, 1],
    [124, 1],
    [125, 1],
    [250, 1],
    [374, 1],
    [375, 2],
    [625, 3],
    [100_000, 400],
  ])("%i words make %i pages", (words, pages) => {
    expect(pageCount(words)).toBe(pages);
  });

  it("counts pages of 250 words", () => {
    expect(WORDS_PER_PAGE).toBe(250);
  });
});

describe("canNest", () => {
  const kinds: (NodeKind | null)[] = [null, "part", "chapter", "scene"];
  const allowed: Record<string, NodeKind[]> = {
    root: ["part", "chapter"],
    part: ["chapter"],
    chapter: ["scene"],
    scene: [],
  };
  for (const parent of kinds) {
    for (const kind of ["part", "chapter", "scene"] as NodeKind[]) {
      const expected = allowed[parent ?? "root"].includes(kind);
      it(`${kind} under ${parent ?? "the root"}: ${expected}`, () => {
        expect(canNest(parent, kind)).toBe(expected);
      });
    }
  }

  it("matches the child-kind table", () => {
    expect(CHILD_KINDS).toEqual(allowed);
  });
});

describe("templateFields", () => {
  it("gives a new character its six empty fields in order", () => {
    const fields = templateFields("character");
    expect(Object.keys(fields)).toEqual(["Âge", "Rôle", "Apparence", "Voix", "Désir", "Faille"]);
    expect(Object.values(fields).every((v) => v === "")).toBe(true);
  });
});

describe("buildTree", () => {
  it("nests by parent and sorts every level by position, stably", () => {
    const input = [
      node("c2", "p1", 1),
      node("p1", null, 0, { kind: "part" }),
      node("s1", "c1", 0, { kind: "scene" }),
      node("c1", "p1", 0),
      node("c3", null, 1),
      node("c4", null, 1),
    ];
    const frozen = JSON.stringify(input);
    const tree = buildTree(input);
    expect(shape(tree)).toEqual([{ p1: [{ c1: ["s1"] }, "c2"] }, "c3", "c4"]);
    expect(JSON.stringify(input)).toBe(frozen);
    expect(tree[0]).not.toBe(input[1]);
  });

  it("makes a node whose parent is missing a top-level node", () => {
    expect(shape(buildTree([node("a", "gone", 0), node("b", null, 1)]))).toEqual(["a", "b"]);
  });

  it("lets a later node with the same id replace an earlier one", () => {
    const tree = buildTree([node("a", null, 0, { title: "old" }), node("a", null, 0, { title: "new" })]);
    expect(tree.map((t) => t.title)).toEqual(["new"]);
  });

  it("keeps nodes of a parent cycle at the top instead of losing them", () => {
    const tree = buildTree([node("a", "b", 0), node("b", "a", 1), node("c", "a", 0)]);
    expect(shape(tree)).toEqual([{ a: ["c"] }, "b"]);
    expect(totalWords(tree)).toBe(0);
  });
});

describe("totalWords", () => {
  it("counts parts, chapters and scenes at every depth", () => {
    const tree = buildTree([
      node("p", null, 0, { kind: "part", wordCount: 5 }),
      node("c", "p", 0, { wordCount: 100 }),
      node("s", "c", 0, { kind: "scene", wordCount: 20 }),
      node("c2", null, 1, { wordCount: 7 }),
    ]);
    expect(totalWords(tree)).toBe(132);
    expect(totalWords([])).toBe(0);
  });
});

describe("siblingsOf", () => {
  const nodes = [
    node("b", null, 2),
    node("a", null, 0),
    node("x", "a", 0),
    node("c", null, 1),
  ];
  it.each([
    [null, null, ["a", "c", "b"]],
    [null, "c", ["a", "b"]],
    ["a", null, ["x"]],
    ["a", "x", []],
    ["none", null, []],
  ] as const)("under %s without %s", (parent, exclude, ids) => {
    expect(siblingsOf(nodes, parent, exclude).map((n) => n.id)).toEqual(ids);
  });
});

describe("isDescendant", () => {
  const nodes = [
    node("p", null, 0, { kind: "part" }),
    node("c", "p", 0),
    node("s", "c", 0, { kind: "scene" }),
    node("o", "outside", 0),
    node("loop1", "loop2", 0),
    node("loop2", "loop1", 0),
  ];
  it.each([
    ["p", "s", true],
    ["c", "s", true],
    ["p", "c", true],
    ["s", "p", false],
    ["s", "s", false],
    ["p", "p", false],
    ["p", "missing", false],
    ["outside", "o", true],
    ["p", "loop1", false],
    ["loop2", "loop1", true],
  ] as const)("%s above %s: %s", (ancestor, id, expected) => {
    expect(isDescendant(nodes, ancestor, id)).toBe(expected);
  });
});

describe("descendantsOf", () => {
  const nodes = [
    node("p", null, 0, { kind: "part" }),
    node("c", "p", 0),
    node("s1", "c", 0, { kind: "scene" }),
    node("s2", "c", 1, { kind: "scene" }),
    node("c2", "p", 1),
    node("top", null, 1),
    node("loop1", "loop2", 0),
    node("loop2", "loop1", 0),
    node("under-loop", "loop1", 0),
  ];
  it.each([
    ["p", ["c", "c2", "s1", "s2"]],
    ["c", ["s1", "s2"]],
    ["s1", []],
    ["top", []],
    ["missing", []],
    ["loop1", ["loop2", "under-loop"]],
  ] as const)("under %s: %j", (id, expected) => {
    expect([...descendantsOf(nodes, id)].sort()).toEqual(expected);
  });
});

describe("dropParent", () => {
  const nodes = [
    node("p1", null, 0, { kind: "part" }),
    node("c1", "p1", 0),
    node("s1", "c1", 0, { kind: "scene" }),
    node("c2", null, 1),
    node("p2", null, 2, { kind: "part" }),
    node("lost", "gone", 0),
  ];
  it.each<[string, string, DropPlace, string | null | undefined]>([
    ["c2", "p2", "inside", "p2"],
    ["c2", "c1", "before", "p1"],
    ["c1", "c2", "after", null],
    ["s1", "c2", "inside", "c2"],
    ["p2", "c2", "before", null],
    // Refused: onto itself, under itself, a nesting the kinds forbid, a node not in the list.
    ["c2", "c2", "inside", undefined],
    ["p1", "c1", "before", undefined],
    ["p1", "s1", "after", undefined],
    ["c2", "c1", "inside", undefined],
    ["p2", "p1", "inside", undefined],
    ["missing", "c2", "after", undefined],
    ["c2", "lost", "after", undefined],
  ])("%s dropped %s %s goes under %s", (dragged, target, place, parent) => {
    const decision = dropParent(nodes, dragged, target, place);
    expect(decision === undefined ? undefined : decision.parentId).toBe(parent);
  });
});
