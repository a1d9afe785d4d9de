import { describe, expect, it } from "vitest";
import type { Entity, Finding } from "../data/records";
import {
  contradictionFinding,
  entityFacts,
  findingKey,
  findRedites,
  parseVerdict,
  passageText,
  queryText,
  topMatches,
  verdictPrompt,
  VERDICT_SYSTEM,
  type DecodedChunk,
  type Fact,
} from "./findings";
import { dotProduct } from "./vectors";

describe("entityFacts", () => {
  const twelve = Object.fromEntries(Array.from({ length: 12 }, (_, i) => [`Champ ${i + 1}`, `valeur ${i + 1}`]));
  it.each<{ name: string; entity: Pick<Entity, "summary" | "fields">; facts: Fact[] }>([
    {
      name: "blank summary and blank fields are left out; values are trimmed",
      entity: { summary: "  ", fields: { Âge: "", Yeux: "  verts  " } },
      facts: [{ label: "Yeux", value: "verts" }],
    },
    {
      name: "the summary first, then seven fields of twelve",
      entity: { summary: " Pêcheur du port. ", fields: twelve },
      facts: [
        { label: "En résumé", value: "Pêcheur du port." },
        ...Array.from({ length: 7 }, (_, i) => ({ label: `Champ ${i + 1}`, value: `valeur ${i + 1}` })),
      ],
    },
    {
      name: "fields in the object's key order (names of digits first)",
      entity: { summary: null, fields: { Yeux: "verts", "2": "deux", Âge: "40", "1": "un" } },
      facts: [
        { label: "1", value: "un" },
        { label: "2", value: "deux" },
        { label: "Yeux", value: "verts" },
        { label: "Âge", value: "40" },
      ],
    },
    { name: "nothing filled, nothing to check", entity: { summary: null, fields: {} }, facts: [] },
  ])("$name", ({ entity, facts }) => {
    expect(entityFacts(entity)).toEqual(facts);
  });

  it("gives the embedding model its passage and query forms", () => {
    expect(passageText("Il pleut.")).toBe("passage: Il pleut.");
    expect(queryText({ label: "Yeux", value: "verts" })).toBe("query: Yeux : verts");
  });
});

describe("verdictPrompt", () => {
  const passage = "Marie avait les yeux bleus.\n\nElle riait.";
  const prompt = verdictPrompt({ label: "Yeux", value: "verts" }, passage);

  it("asks in three steps, in nineteen lines without a final line feed", () => {
    expect(prompt.temperature).toBe(0.1);
    expect(prompt.maxTokens).toBe(200);
    expect(prompt.system).toBe(VERDICT_SYSTEM);
    expect(prompt.prompt.endsWith("\n")).toBe(false);
    const lines = prompt.prompt.replace(passage, "<passage>").split("\n");
    expect(lines).toHaveLength(19);
    expect(lines[1]).toBe("<passage>");
    expect([2, 5, 9, 14].map((i) => lines[i])).toEqual(["", "", "", ""]);
    expect(lines.filter((l) => l === "")).toHaveLength(4);
    expect(lines[0]).toBe("PASSAGE DU MANUSCRIT");
    expect(lines[3]).toBe("Première étape — au sujet de « Yeux », que dit ce passage ?");
    expect(lines[10]).toBe("Troisième étape — la fiche indique « Yeux : verts ».");
    expect(lines.slice(15)).toEqual([
      "Répondez exactement ainsi, sur trois lignes :",
      "PASSAGE : les mots recopiés, ou RIEN",
      "SOURCE : RECIT ou AUTRE",
      "VERDICT : ACCORD ou CONTRAIRE",
    ]);
  });

  it("uses plain apostrophes and spaces only", () => {
    expect(prompt.prompt + prompt.system).not.toMatch(/[\u2019\u00a0\u202f]/);
  });
});

describe("parseVerdict", () => {
  const answer = (passage: string, source = "RECIT", verdict = "CONTRAIRE") =>
    `PASSAGE : ${passage}\nSOURCE : ${source}\nVERDICT : ${verdict}`;
  it.each([
    { name: "the narrative contradicts", text: answer("« il avait les yeux bleus »"), contradicts: true, quote: "il avait les yeux bleus" },
    { name: "RÉCIT with its accent, lower case", text: answer("« bleus »", "récit", "contraire"), contradicts: true, quote: "bleus" },
    { name: "a character says so", text: answer("« il avait les yeux bleus »", "AUTRE"), contradicts: false, quote: "il avait les yeux bleus" },
    { name: "the quote RIEN", text: answer("RIEN"), contradicts: false, quote: "RIEN" },
    { name: "the quote rien.", text: answer("rien."), contradicts: false, quote: "rien." },
    { name: "the quote Riens ne bouge", text: answer("Riens ne bouge"), contradicts: true, quote: "Riens ne bouge" },
    {
      name: "labels in Markdown bold",
      text: "**PASSAGE** : « il avait les yeux bleus »\n**SOURCE** : RECIT\n**VERDICT** : CONTRAIRE",
      contradicts: false,
      quote: ": « il avait les yeux bleus",
    },
    {
      name: "the words on the line after the label",
      text: "PASSAGE :\n« il avait les yeux bleus »\nSOURCE : RECIT\nVERDICT : CONTRAIRE",
      contradicts: false,
      quote: "",
    },
    { name: "ACCORD puis CONTRAIRE", text: answer("« bleus »", "RECIT", "ACCORD puis CONTRAIRE"), contradicts: false, quote: "bleus" },
    {
      name: "the template line repeated first",
      text: `VERDICT : ACCORD ou CONTRAIRE\n${answer("« bleus »")}`,
      contradicts: false,
      quote: "bleus",
    },
    {
      name: "no-break spaces, no colon and marks around the words",
      text: "PASSAGE\t« bleus »\nSOURCE\u00a0*RECIT*\nverdict \u202f\"CONTRAIRE\"",
      contradicts: true,
      quote: "bleus",
    },
    { name: "no verdict at all", text: "PASSAGE : « bleus »\nSOURCE : RECIT", contradicts: false, quote: "bleus" },
    { name: "no PASSAGE at all", text: "SOURCE : RECIT\nVERDICT : CONTRAIRE", contradicts: false, quote: "" },
    { name: "a quote of marks only", text: answer("** « » **"), contradicts: false, quote: "" },
    { name: "line ends CR LF", text: "PASSAGE : bleus\r\nSOURCE : RECIT\r\nVERDICT : CONTRAIRE\r\n", contradicts: true, quote: "bleus" },
  ])("$name", ({ text, contradicts, quote }) => {
    expect(parseVerdict(text)).toEqual({ contradicts, quote });
  });
});

describe("topMatches", () => {
  const candidates = [
    { vector: [0, 1], value: "a" },
    { vector: [1, 0], value: "b" },
    { vector: [0, 1], value: "c" },
    { vector: [-1, 0], value: "d" },
  ];
  it.each([
    { n: 2, query: [0, 1], values: ["a", "c"] },
    { n: 3, query: [0, 1], values: ["a", "c", "b"] },
    { n: 2, query: [-1, -1], values: ["d", "a"] },
    { n: 10, query: [1, 0], values: ["b", "a", "c", "d"] },
    { n: 0, query: [1, 0], values: [] },
  ])("answers the $n best for $query, equal scores in order, however weak", ({ n, query, values }) => {
    const matches = topMatches(query, candidates, n);
    expect(matches.map((m) => m.value)).toEqual(values);
    for (const m of matches) expect(m.score).toBe(dotProduct(query, candidates.find((c) => c.value === m.value)!.vector));
  });
});

describe("findRedites", () => {
  const chunk = (id: string, nodeId: string, text = `texte ${id}`): DecodedChunk => ({
    id,
    nodeId,
    position: 0,
    text,
    vector: "",
    values: Float32Array.of(id.charCodeAt(0)),
  });
  /** Similarity from a table of pairs; every comparison is recorded. */
  function table(scores: Record<string, number>) {
    const asked: string[] = [];
    const similarity = (a: Float32Array, b: Float32Array) => {
      const pair = String.fromCharCode(a[0]) + String.fromCharCode(b[0]);
      asked.push(pair);
      return scores[pair] ?? 0;
    };
    return { asked, similarity };
  }

  it("serves each passage once, its closest partner first, never within one node", () => {
    const chunks = [chunk("A", "1"), chunk("B", "1"), chunk("C", "2"), chunk("D", "2")];
    const { asked, similarity } = table({ AB: 0.99, AC: 0.97, BC: 0.96, BD: 0.95, AD: 0.5 });
    const found = findRedites(chunks, 0.94, similarity);
    expect(found).toEqual([
      { kind: "redite", entityId: null, nodeId: "1", claim: null, excerpt: "texte A", detail: "texte C" },
      { kind: "redite", entityId: null, nodeId: "1", claim: null, excerpt: "texte B", detail: "texte D" },
    ]);
    expect(asked.sort()).toEqual(["AC", "AD", "BC", "BD"]);
  });

  it.each([
    [0.94, 1],
    [0.9399999, 0],
  ])("a similarity of %f against 0.94 gives %i", (score, n) => {
    const { similarity } = table({ AB: score });
    expect(findRedites([chunk("A", "1"), chunk("B", "2")], 0.94, similarity)).toHaveLength(n);
  });

  it("reports twenty at most, the best ones", () => {
    // 25 disjoint pairs across two nodes, each pair scoring higher than the next.
    const chunks: DecodedChunk[] = [];
    const scores: Record<string, number> = {};
    for (let i = 0; i < 25; i++) {
      const a = String.fromCharCode(0x100 + 2 * i);
      const b = String.fromCharCode(0x101 + 2 * i);
      chunks.push(chunk(a, "1"), chunk(b, "2"));
      scores[a + b] = 0.999 - i * 0.001;
    }
    const { similarity } = table(scores);
    const found = findRedites(chunks, 0.94, similarity);
    expect(found).toHaveLength(20);
    expect(found.map((f) => f.excerpt)).toEqual(chunks.filter((_, i) => i % 2 === 0 && i < 40).map((c) => c.text));
  });

  it("finds identical passages of two chapters with real vectors", () => {
    const same = Float32Array.of(0.6, 0.8);
    const chunks = [
      { ...chunk("A", "1", "La pluie tombait."), values: same },
      { ...chunk("B", "2", "Marie riait."), values: Float32Array.of(0.8, -0.6) },
      { ...chunk("C", "3", "La pluie tombait."), values: same },
    ];
    expect(findRedites(chunks, 0.94, dotProduct).map((f) => [f.excerpt, f.detail])).toEqual([
      ["La pluie tombait.", "La pluie tombait."],
    ]);
  });
});

describe("findingKey and contradictionFinding", () => {
  const finding = (over: Partial<Finding>): Finding => ({
    id: "f1",
    projectId: "p1",
    kind: "redite",
    entityId: null,
    nodeId: "n1",
    claim: null,
    excerpt: "La pluie tombait.",
    detail: "ailleurs",
    dismissed: true,
    createdAt: "2025-01-01T00:00:00.000Z",
    ...over,
  });
  it.each([
    [finding({}), "redite  La pluie tombait."],
    [finding({ detail: "autre part", id: "f2", nodeId: null }), "redite  La pluie tombait."],
    [finding({ kind: "contradiction", claim: "Yeux : verts", excerpt: "Ses yeux bleus." }), "contradiction Yeux : verts Ses yeux bleus."],
  ])("keys %#", (f, key) => {
    expect(findingKey(f)).toBe(key);
  });

  it("makes a contradiction of a fact and a passage", () => {
    const draft = contradictionFinding({ id: "e1" }, { label: "Yeux", value: "verts" }, { nodeId: "n2", text: "Ses yeux bleus." }, "yeux bleus");
    expect(draft).toEqual({
      kind: "contradiction",
      entityId: "e1",
      nodeId: "n2",
      claim: "Yeux : verts",
      excerpt: "Ses yeux bleus.",
      detail: "yeux bleus",
    });
    expect(findingKey(draft)).toBe("contradiction Yeux : verts Ses yeux bleus.");
  });
});
